#!/usr/bin/env bash
# Sets up the machine, builds the platform and runs it on its default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target platform
export SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1
if [ $# -eq 0 ]; then set -- --simlimit 0.001 --stat; fi
exec ./build/bin/platform "$@"
