#!/usr/bin/env bash
# Sets up the machine, builds the platform and runs it on its default (the board demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target platform
export SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1
# The default: the bundled demo on the first cluster's first core, printing on the first
# board UART (standard output) and ending the run itself.
if [ $# -eq 0 ]; then
  set -- -f build/bin/board_demo.params -a css.cluster0.cpu0=build/bin/board_demo.elf --stat
fi
exec ./build/bin/platform "$@"
