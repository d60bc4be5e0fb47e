'use strict';
// What `--before` names for a side-by-side run: a commit (built here on first use), an earlier
// build folder, or, as the benches took it before, the executable (start-up, idle) or the
// resource folder (manager-extensions) of a copied bundle.
//   --before HEAD~1      the tree of that commit, unpacked by `git archive` into
//                        <build>/bench-before/<commit>/ and built there with `make build`
//   --before DIR         a build folder (holds "Brindlewood Console.app")

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const REPOSITORY = path.resolve(__dirname, '..');
const BUNDLE = 'Brindlewood Console.app';

function bundleOf(buildDir) {
  const contents = path.join(buildDir, BUNDLE, 'Contents');
  return {
    buildDir,
    executable: path.join(contents, 'MacOS', 'brindlewood-console'),
    drivenExecutable: path.join(buildDir, 'driven', BUNDLE, 'Contents', 'MacOS', 'brindlewood-console'),
    resources: path.join(contents, 'Resources'),
  };
}

function commitOf(name) {
  try {
    return execFileSync('git', ['-C', REPOSITORY, 'rev-parse', '--verify', '--quiet', `${name}^{commit}`], { encoding: 'utf8' }).trim();
  } catch {
    return null;
  }
}

/** Unpacks and builds the commit once; later runs reuse its build. */
function buildCommit(commit, label) {
  const tree = path.join(REPOSITORY, 'build', 'bench-before', commit.slice(0, 12));
  const built = bundleOf(path.join(tree, 'build'));
  if (fs.existsSync(built.executable)) return built;
  fs.mkdirSync(tree, { recursive: true });
  process.stderr.write(`Building ${label} (${commit.slice(0, 12)}) in ${tree}\n`);
  execFileSync('sh', ['-c', `git -C "$0" archive "$1" | tar -x -C "$2"`, REPOSITORY, commit, tree], { stdio: 'inherit' });
  execFileSync('make', ['-C', tree, 'build'], {
    stdio: ['ignore', process.stderr, process.stderr],
    env: { ...process.env, CMAKE_BUILD_PARALLEL_LEVEL: process.env.CMAKE_BUILD_PARALLEL_LEVEL ?? '4' },
  });
  return built;
}

/**
 * The build `--before` names, as {label, buildDir, executable, drivenExecutable, resources}
 * (a copied executable or resource folder fills in only its own field); null without the option.
 */
function beforeBuild(value) {
  if (!value) return null;
  const given = path.resolve(value);
  if (fs.existsSync(given)) {
    if (fs.existsSync(path.join(given, BUNDLE))) return { label: value, ...bundleOf(given) };
    if (fs.statSync(given).isDirectory()) return { label: value, resources: given };
    return { label: value, executable: given };
  }
  const commit = commitOf(value);
  if (!commit) throw new Error(`--before ${value}: neither a file or folder nor a commit`);
  return { label: `${value} (${commit.slice(0, 8)})`, ...buildCommit(commit, value) };
}

module.exports = { beforeBuild };
