#!/usr/bin/env bash
# Benchmarks, run on demand (make bench), never part of make test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-build}"
node "$here/startup/run.cjs" "$build_dir"
"$build_dir/tests/commands/bwc_probe_runner_bench"
node "$here/ui-log/run.mjs"
