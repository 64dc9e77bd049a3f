#!/usr/bin/env bash
# Builds the release benchmarks and prints one table: every ratio beside its goal, each measured
# against its baseline in the same run.
#   scripts/bench.sh                       every benchmark program, pinned to cores 1-3 (bus_fast_bench 1-4)
#   scripts/bench.sh --only bus_bench,json_bench
#   scripts/bench.sh --cores 4-6 --json rows.json
# A measurement, not a test: run it on a quiet machine and compare runs side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
# Asking for the usage sets up and builds nothing.
case " $* " in *" -h "*|*" --help "*) exec python3 scripts/bench.py --help ;; esac
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target all vp_benchmarks
exec python3 scripts/bench.py "$@"
