'use strict';
// Example extension: each exported function is one tool named in bwc-extension.json.
module.exports = {
  tools: {
    hello: async (args) => `hello ${args.who || 'world'}`,
    clock: async () => ({ now: new Date().toISOString() }),
  },
};
