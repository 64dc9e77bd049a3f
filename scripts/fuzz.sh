#!/usr/bin/env bash
# Fuzzes with libFuzzer under ASan and UBSan, one target after the other:
#   parsers_fuzz   the parameter-text parsers of framework/utils (attribute transforms, bit sets,
#                  call lists, name trees, parameter substitution);
#   decoders_fuzz  the debug server's compact-form readers and description decoders (their input
#                  comes from debug clients over the network);
#   mesh_config_fuzz  the mesh file readers (JSON, YAML-like and '=' forms) and the port-mask parser.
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
targets=${FUZZ_TARGETS:-parsers_fuzz decoders_fuzz mesh_config_fuzz}
mkdir -p "$out/corpus" "$out/corpus-decoders" "$out/corpus-mesh"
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
"$CXX" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Iinterconnect/mesh/include -Iframework/component/include -Iframework/utils/include \
  interconnect/mesh/fuzz/mesh_config_fuzz.cpp \
  interconnect/mesh/src/config.cpp interconnect/mesh/src/config_parsers.cpp \
  interconnect/mesh/src/config_readers.cpp interconnect/mesh/src/port_mask.cpp \
  framework/component/src/json.cpp framework/component/src/json_reader.cpp \
  framework/utils/src/printers.cpp framework/component/src/text.cpp framework/component/src/parameters.cpp \
  -o "$out/mesh_config_fuzz"
# Seeds: the reader byte, then the board's file and small files of each form.
printf '\001' | cat - interconnect/mesh/data/hln310_quorvel_tolvay_topology.yml >"$out/corpus-mesh/board"
printf '\001' | cat - interconnect/mesh/tests/data/cal_mesh.yml >"$out/corpus-mesh/cal"
printf '\000' | cat - interconnect/mesh/tests/data/small_mesh.json >"$out/corpus-mesh/json"
printf '\002{0=4, 1=0x22}' >"$out/corpus-mesh/equals"
printf '\100ff00' >"$out/corpus-mesh/mask"
run() { "$out/$1" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "${@:3}" "$out/$2"; }
for t in $targets; do
  case $t in
    parsers_fuzz) run parsers_fuzz corpus "$@" ;;
    decoders_fuzz) run decoders_fuzz corpus-decoders "$@" ;;
    mesh_config_fuzz) run mesh_config_fuzz corpus-mesh "$@" ;;
    *) echo "unknown fuzz target $t" >&2; exit 2 ;;
  esac
done
