#!/usr/bin/env bash
# Benchmarks, run on demand (make bench), never part of make test.
#   bench/run.sh [BUILD_DIR]    BENCH_RUNS=N repeats the log console and idle runs (medians printed);
#                               BENCH_SOAK_BURSTS and BENCH_SOAK_INTERVAL set the log soak's schedule
# The start-up, log console and idle benches start the application, whose Agent service takes port 43120:
# as root they run in a private network namespace, so another instance on this machine cannot
# answer in its place (elsewhere the port must be free).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-build}" && pwd)"

isolated() { "$here/../scripts/isolated-network.sh" "$@"; }

isolated node "$here/startup/run.cjs" "$build_dir"
"$build_dir/tests/commands/bwc_probe_runner_bench"
isolated node "$here/ui-log/run.mjs" "$build_dir"
# Each build's soak makes its own private network namespace; a shortened schedule by default.
node "$here/log-soak/run.cjs" "$build_dir" --bursts "${BENCH_SOAK_BURSTS:-10}" --interval "${BENCH_SOAK_INTERVAL:-30}"
isolated node "$here/idle/run.cjs" "$build_dir"
isolated node "$here/idle/show.cjs" "$build_dir"
isolated node "$here/idle/costs.cjs" "$build_dir"
node "$here/live-log-load/run.cjs" "$build_dir"
node "$here/service-flood/run.cjs" "$build_dir"
node "$here/manager-extensions/run.cjs" "$build_dir"
isolated node "$here/extension-render/run.cjs" "$build_dir"
isolated node "$here/recovery/run.cjs" "$build_dir"
