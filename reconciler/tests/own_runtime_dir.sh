#!/bin/sh
# Runs one test with a runtime directory of its own (the host's window-system probes look there),
# removed afterwards.
dir=$(mktemp -d "${TMPDIR:-/tmp}/vp-runtime.XXXXXX") || exit 1
XDG_RUNTIME_DIR=$dir "$@"
status=$?
rm -rf "$dir"
exit $status
