'use strict';
require('./main')
  .main()
  .catch((err) => {
    // main logs what it can; this is the last word when even the log could not be set up.
    process.stderr.write(`manager start-up failed: ${(err && err.stack) || err}\n`);
  });
