'use strict';
// The bare WebKitGTK program (startup/bare.c), the floor of the start-up and idle benches,
// compiled with the application build's C compiler and optimisation flags.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function sh(file, args) {
  return execFileSync(file, args, { encoding: 'utf8' }).trim();
}

/** The C compiler and optimisation flags of the application's own build. */
function toolchain(buildDir) {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const entry = (key) => (cache.match(new RegExp(`^${key}:[A-Z]+=(.*)$`, 'm')) || [])[1] || '';
  const buildType = entry('CMAKE_BUILD_TYPE').toUpperCase();
  const compiler = entry('CMAKE_C_COMPILER') || 'cc';
  const flags = `${entry('CMAKE_C_FLAGS')} ${entry(`CMAKE_C_FLAGS_${buildType}`)}`.split(/\s+/).filter(Boolean);
  return { compiler, flags, buildType: buildType || 'default' };
}

/** Compiles one of startup/'s C programs into `output`. */
function compile(tc, source, output, packages) {
  const pkg = sh('pkg-config', ['--cflags', '--libs', ...packages]).split(/\s+/);
  sh(tc.compiler, [...tc.flags, '-Wall', '-Wextra', '-Werror', '-o', output, path.join(__dirname, 'startup', source), ...pkg]);
}

/** The bare program, built into `outDir`; returns its path. */
function compileBare(tc, outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const bare = path.join(outDir, 'bare-webkitgtk');
  compile(tc, 'bare.c', bare, ['gtk+-3.0', 'webkit2gtk-4.1']);
  return bare;
}

module.exports = { toolchain, compile, compileBare };
