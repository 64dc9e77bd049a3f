#!/usr/bin/env bash
# Fuzzes the parameter-text parsers of framework/utils (attribute transforms, bit sets, call
# lists, name trees, parameter substitution) with libFuzzer under ASan and UBSan.
#
#   scripts/fuzz.sh            build, then fuzz for 60 seconds
#   scripts/fuzz.sh 600        fuzz for 600 seconds
#   scripts/fuzz.sh 60 -jobs=4 extra arguments go to libFuzzer
#
# Needs Debian's clang (apt-get install clang). The binary, corpus and any crash inputs
# (crash-*, timeout-*, oom-*) land in build-fuzz/; rerun one with build-fuzz/parsers_fuzz FILE.
# Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=build-fuzz
mkdir -p "$out/corpus"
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
exec "$out/parsers_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "$@" "$out/corpus"
