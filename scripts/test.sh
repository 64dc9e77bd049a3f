#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite through CTest; replays
# every fuzz target's seeds; then runs the whole suite again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# The host graphics stack renders in software, without a display, and writes nothing under the
# home directory; Vulkan finds only lavapipe.
export EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 MESA_SHADER_CACHE_DISABLE=true
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
# setup.sh installed that stack: a test that finds it missing fails instead of skipping.
export VP_HOST_GRAPHICS_REQUIRED=1
# A compiler the machine ends (out of memory, a process limit) prints nothing of its own; what
# the machine had left is printed instead, so such a failure says what ran short.
machine_state() {
  echo "build failed; the machine had:"
  free -m || true
  df -h . /tmp || true
  for f in /sys/fs/cgroup/memory.events /sys/fs/cgroup/memory/memory.oom_control \
           /sys/fs/cgroup/memory/memory.max_usage_in_bytes /sys/fs/cgroup/pids.max \
           /sys/fs/cgroup/pids/pids.max /sys/fs/cgroup/pids/pids.current; do
    [ -r "$f" ] && echo "$f: $(tr '\n' ' ' <"$f")"
  done
  return 1
}
cmake --preset release >/dev/null
# The benchmark programs too: the tests run each once, briefly, so one that no longer runs fails
# here (their ratios are scripts/bench.sh's). Built, none of them may be missing.
cmake --build --preset release -j "$jobs" --target all vp_benchmarks || machine_state
export VP_BENCHMARKS_REQUIRED=1
# The release tests run while the fuzz tree builds: many of them wait on sockets, windows and
# the host graphics stack rather than compute, and they must pass under load anyway. Their
# output follows the build's.
ctest_log=build/ctest-release.log
ctest --test-dir build -j "$jobs" --output-on-failure >"$ctest_log" 2>&1 &
ctest_pid=$!
trap 'kill "$ctest_pid" 2>/dev/null || true' EXIT
# The fuzz tree (clang, the fuzz preset) in one build, so no core waits on the last unit of one
# half before the other starts: every fuzz target and what it links, then every test and what
# the tests run and load.
fuzz_tree=()
[ "${VP_SKIP_FUZZ:-0}" = 1 ] || fuzz_tree+=(vp_fuzz_targets device_fuzz_replay)
[ "${VP_SKIP_SANITIZE:-0}" = 1 ] || fuzz_tree+=(vp_sanitized_tests)
if [ ${#fuzz_tree[@]} -gt 0 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build build-fuzz -j "$jobs" --target "${fuzz_tree[@]}" || machine_state
fi
ctest_rc=0
wait "$ctest_pid" || ctest_rc=$?
trap - EXIT
cat "$ctest_log"
[ "$ctest_rc" -eq 0 ] || exit "$ctest_rc"
# Every fuzz target takes each of its seeds once, so a target that no longer builds or runs
# fails here.
if [ "${VP_SKIP_FUZZ:-0}" != 1 ]; then
  FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh --replay
fi
# Every test again, those that start the SystemC kernel (the board, the rigs of every device)
# included, under the address, leak and undefined-behaviour sanitizers: built in the fuzz tree,
# whose libraries are already instrumented, rather than in a tree of their own (the sanitize
# preset, for a gcc run by hand). Among them the texture codec's tests, whose float rules leave
# the compiler no choice: here they run built by clang too. The kernel tells the address
# sanitizer of each switch between its threads' stacks (Debian's SystemC calls its fiber
# interface), and the stacks are roots of the leak checker (vdl/coroutine_stack.h).
if [ "${VP_SKIP_SANITIZE:-0}" != 1 ]; then
  # Without the dynamic-TLS interception: through it the leak checker walks a stale
  # thread-local entry that the host graphics driver leaves behind, and crashes. Without the
  # fake stacks of use-after-return detection: SystemC hands the sanitizer no place to keep a
  # thread's fake stack across a switch, so each switch frees the one in use.
  ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:detect_stack_use_after_return=0 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-fuzz -j "$jobs" --output-on-failure
fi
