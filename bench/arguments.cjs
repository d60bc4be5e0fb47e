'use strict';
// The command line every bench takes: an optional build folder first, then `--name value` options.

const path = require('node:path');

/** The value given as `--name value`, or `fallback`. */
function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : fallback;
}

/** The build folder named on the command line (the first argument that is no option or value), or the tree's `build`. */
function buildDirArgument() {
  const positional = process.argv.slice(2).find((arg, index, all) => !arg.startsWith('--') && !all[index - 1]?.startsWith('--'));
  return path.resolve(positional ?? path.join(__dirname, '../build'));
}

/**
 * The driven build's executable in `buildDir`: the same sources as the application's own build,
 * which WebDriver needs (it starts the application with --automation, which the other refuses).
 */
function drivenExecutableIn(buildDir) {
  return path.join(buildDir, 'driven', 'Brindlewood Console.app', 'Contents', 'MacOS', 'brindlewood-console');
}

module.exports = { option, buildDirArgument, drivenExecutableIn };
