#!/usr/bin/env bash
# Fuzzes with libFuzzer under ASan and UBSan, one target after the other:
#   parsers_fuzz   the parameter-text parsers of framework/utils (attribute transforms, bit sets,
#                  call lists, name trees, parameter substitution);
#   decoders_fuzz  the debug server's compact-form readers and description decoders (their input
#                  comes from debug clients over the network);
#   device_fuzz    every registered device model through its bus windows, signal inputs and
#                  resets (testing/fuzz), one type after the other; one line per type:
#                  "<type> inputs=<n> findings=<n>". DEVICE_TYPES="RAMDevice KT208_Timer" picks types.
#
#   scripts/fuzz.sh            build, then fuzz each target for 60 seconds
#   scripts/fuzz.sh 600        fuzz each target for 600 seconds
#   scripts/fuzz.sh 60 -jobs=4 extra arguments go to libFuzzer
#   FUZZ_TARGETS=decoders_fuzz scripts/fuzz.sh   only the named targets
#
# Needs Debian's clang (apt-get install clang). The binary, corpus and any crash inputs
# (crash-*, timeout-*, oom-*) land in build-fuzz/; rerun one with build-fuzz/<target> FILE.
# Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=build-fuzz
targets=${FUZZ_TARGETS:-parsers_fuzz decoders_fuzz device_fuzz}
mkdir -p "$out/corpus" "$out/corpus-decoders"
CXX=${CXX:-clang++}
"$CXX" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Iframework/utils/include -Iframework/component/include \
  framework/utils/fuzz/parsers_fuzz.cpp \
  framework/utils/src/strings.cpp framework/utils/src/list_parsers.cpp \
  framework/utils/src/transform_syntax.cpp framework/utils/src/attribute_transform.cpp \
  framework/utils/src/printers.cpp framework/utils/src/substitute.cpp \
  framework/component/src/text.cpp framework/component/src/parameters.cpp \
  -o "$out/parsers_fuzz"
# A few seeds; the five leading bytes are the bit-set maximum (little endian) and the strict flag.
seed() { printf '\037\000\000\000\001%s' "$2" >"$out/corpus/$1"; }
seed msi 'ExtendedID[31:0]=StreamID, MasterID=0xFFFFffff'
seed swap 'MasterID=UserFlags, UserFlags=MasterID'
seed ranges '1-10, 15, 22-23'
seed calls 'f(a, g(b, c)), h()'
seed tree 'config(group0(node(1,2)), group1(x))'
seed subst 'a$x-${name}$$'
"$CXX" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Idebugserver/include \
  debugserver/fuzz/decoders_fuzz.cpp \
  debugserver/src/u64_json_reader.cpp debugserver/src/oniv_error.cpp \
  -o "$out/decoders_fuzz"
# Seeds: a mode byte (0 parameter, 1 register, 2 resource, 3 member search), then little-endian words.
python3 - "$out/corpus-decoders" <<'PY'
import struct, sys
def name(t):
    b = t.encode()
    raw = bytes([len(b)]) + b
    raw += b'\0' * (-len(raw) % 8)
    w = list(struct.unpack('<%dQ' % (len(raw) // 8), raw))
    if len(b) <= 6: w[0] |= 0x2000000000000000
    return w
def obj(*members):
    body = [x for m in members for x in m]
    return [0xB000000000000000 | (len(body) + 2), len(members)] + body
seeds = {
    'empty': (0, obj()),
    'param': (0, obj(name('defaultData') + [0x8000000000000001, 7], name('initOnly') + [1])),
    'reg': (1, obj(name('lsbOffset') + [4], name('canonicalRn') + [0xC000000000000000, 1 << 62])),
    'res': (2, obj(name('parameterInfo') + obj(name('min') + [0xA000000000000003, 1, 5]))),
    'find': (3, obj(name('instName') + [0x2000000000000000], name('a') + [0x8000000000000000])),
}
for f, (mode, words) in seeds.items():
    open(sys.argv[1] + '/' + f, 'wb').write(bytes([mode]) + struct.pack('<%dQ' % len(words), *words))
PY
run() { "$out/$1" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "${@:3}" "$out/$2"; }
# The device harness needs the whole tree: a clang build of its own, instrumented throughout.
build_devices() {
  local dir=$out/devices
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER="$CXX" -DVP_FUZZ=ON -DVP_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$dir" -j "${FUZZ_BUILD_JOBS:-4}" --target device_fuzz device_fuzz_replay
}
fuzz_devices() {
  local bin=$PWD/$out/devices/bin
  local types=${DEVICE_TYPES:-$("$bin/device_fuzz_replay" --list 2>/dev/null)}
  for type in $types; do
    # Crash inputs land in the type's own directory.
    local work=$PWD/$out/device-$type
    mkdir -p "$work/corpus"
    cp testing/fuzz/corpus/* "$work/corpus/"
    # Work per input is bounded by the input's length; -timeout catches loops in host time.
    local log=$work/log
    (cd "$work" && DEVICE_FUZZ_TYPE=$type "$bin/device_fuzz" -max_total_time="$seconds" -max_len=2048 \
      -timeout=10 -rss_limit_mb=2048 "$@" corpus >"$log" 2>&1) || true
    local runs findings
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    [ -n "$runs" ] || runs=$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#')
    findings=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
    echo "$type inputs=${runs:-0} findings=$findings"
  done
}
for t in $targets; do
  case $t in
    parsers_fuzz) run parsers_fuzz corpus "$@" ;;
    decoders_fuzz) run decoders_fuzz corpus-decoders "$@" ;;
    device_fuzz) build_devices && fuzz_devices -print_final_stats=1 "$@" ;;
    *) echo "unknown fuzz target $t" >&2; exit 2 ;;
  esac
done
