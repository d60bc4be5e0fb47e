'use strict';
// Bundles the manager, the Agent and the tool-server module, each into one CommonJS file, laid out
// as in the application bundle's resource folder:
//   <out>/manager/manager.cjs
//   <out>/agent/agent.cjs
//   <out>/agent/node_modules/@quillbeck/hostwright/dist/index.js
// Usage: node build.js [--out <folder>] [--dev-ui]   (default: agent/dist)
// --dev-ui makes a development build, whose manager also admits the interface's development server
// (http://127.0.0.1:5173, http://localhost:5173); a shipped build admits the console's page alone.
const path = require('node:path');
const esbuild = require('esbuild');

const OUTPUTS = {
  'manager/manager.cjs': 'src/manager/entry.js',
  'agent/agent.cjs': 'src/agent/entry.js',
  'agent/node_modules/@quillbeck/hostwright/dist/index.js': 'src/hostwright/index.js',
};

async function build(outDir, { devUi = false } = {}) {
  await Promise.all(
    Object.entries(OUTPUTS).map(([out, entry]) =>
      esbuild.build({
        entryPoints: [path.join(__dirname, entry)],
        outfile: path.join(outDir, out),
        bundle: true,
        platform: 'node',
        format: 'cjs',
        target: 'node20',
        // Optional native speed-ups of ws; it works without them.
        external: ['bufferutil', 'utf-8-validate'],
        logLevel: 'warning',
        logOverride: { 'unsupported-require-call': 'silent' },
        legalComments: 'none',
        define: { BWC_DEV_UI_BUILD: devUi ? 'true' : 'false' },
      }),
    ),
  );
}

if (require.main === module) {
  const i = process.argv.indexOf('--out');
  const outDir = path.resolve(i > 0 ? process.argv[i + 1] : path.join(__dirname, 'dist'));
  build(outDir, { devUi: process.argv.includes('--dev-ui') }).catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
}

module.exports = { build, OUTPUTS };
