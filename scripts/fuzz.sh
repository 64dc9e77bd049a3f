#!/usr/bin/env bash
# Fuzzes with libFuzzer under ASan and UBSan, one target after the other:
#   parsers_fuzz   the parameter-text parsers of framework/utils (attribute transforms, bit sets,
#                  call lists, name trees, parameter substitution);
#   decoders_fuzz  the debug server's compact-form readers and description decoders (their input
#                  comes from debug clients over the network);
#   rsp_fuzz       the GDB stub's framing and packet handler (bytes from a GDB client);
#   trace_fuzz     the trace server's packet splitter and commands (bytes from a trace client);
#   json_fuzz      the JSON reader (checkpoint streams, and what the debug server feeds it), with
#                  a write-and-read-back check of everything it accepts;
#   checkpoint_fuzz a component's checkpoint restored from a damaged stream;
#   config_file_fuzz the configuration-file reader of -f;
#   flash_image_fuzz the flash-image reader (gzip or plain, damaged or truncated files);
#   device_fuzz    every registered device model through its bus windows, signal, value and
#                  P-Channel inputs and resets (testing/fuzz), one type after the other; one line per type:
#                  "<type> inputs=<n> findings=<n>". DEVICE_TYPES="RAMDevice KT208_Timer" picks types.
#   mesh_config_fuzz  the mesh file readers (JSON, YAML-like and '=' forms) and the port-mask parser.
#   cpi_file_fuzz  the cycles-per-instruction class-file reader with its includes (in a temporary
#                  directory), the profile build and cycle lookups;
#   debug_services_fuzz  debugger calls (JSON text) and raw request messages to an in-process instance
#                  with the memory, resource, table, checkpoint and image services (testing/fuzz).
#   olzc_decoder_fuzz, olzc_fileheader_fuzz, winsys_descriptor_fuzz  the OLZC codec (codecs/olzc):
#                  damaged compressed frames, frame files and window-system buffer descriptors.
#   huve_wire_fuzz the remote component-debug wire: every record decoder and every request, reply
#                  and callback layout at every protocol version (bytes from a remote debugger).
#   huve_transport_fuzz  the remote component-debug transport: byte streams into frame reassembly
#                  and routing, first messages of unbound channels, connection-level requests.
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
targets=${FUZZ_TARGETS:-parsers_fuzz decoders_fuzz rsp_fuzz trace_fuzz json_fuzz checkpoint_fuzz config_file_fuzz flash_image_fuzz mesh_config_fuzz device_fuzz debug_services_fuzz olzc_decoder_fuzz olzc_fileheader_fuzz winsys_descriptor_fuzz huve_wire_fuzz huve_transport_fuzz}
mkdir -p "$out/corpus" "$out/corpus-decoders" "$out/corpus-rsp" "$out/corpus-trace" "$out/corpus-json" \
  "$out/corpus-checkpoint" "$out/corpus-config" "$out/corpus-flash" "$out/corpus-mesh"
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
  -Idebugserver/include -Iframework/component/include \
  debugserver/fuzz/decoders_fuzz.cpp \
  debugserver/src/u64_json_reader.cpp debugserver/src/oniv_error.cpp debugserver/src/oniv_value.cpp \
  debugserver/src/u64_json_text.cpp debugserver/src/u64_json_writer.cpp debugserver/src/text_utils.cpp \
  debugserver/src/oniv_request.cpp debugserver/src/oniv_log.cpp debugserver/src/json_text_reader.cpp \
  debugserver/src/oniv_received_request.cpp debugserver/src/oniv_function_decoder.cpp \
  debugserver/src/u64_value_ops.cpp \
  -o "$out/decoders_fuzz"
# Seeds: a mode byte (0 parameter, 1 register, 2 resource, 3 member search, 4 values, 5 value map,
# 6 read result, 7 simulation time, 8 response header, 9 call response, 10-11 JSON text, 12 received
# request, 13 value, 14 path update, 15 retargeting, 16 JSON text reader (the bytes as text),
# 17 decoder dispatch), then little-endian words.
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
    'values': (4, [0xCD00000000000000, 5, 0x1FFFFFFFFFFFFFFF, 0xCA00000000000000, 0] + name('text')),
    'map': (5, obj(name('x') + [1], name('y') + obj())),
    'result': (6, obj(name('data') + [0x8000000000000001, 7], name('strings') + [0xA000000000000003, 1] + name('s'))),
    'time': (7, obj(name('ticks') + [1], name('tickHz') + [2], name('running') + [0xCF00000000000000])),
    'response': (8, [0xE220000000000005, 1, 0, 0, 0xCD00000000000000]),
    'call': (9, [0xE220000000000006, 1, 0, 0xE100] + name('msg') + [0xCD00000000000000]),
    'text': (10, [0xE020000000000006, 1, 0] + name('m') + obj()),
    'request': (12, [0xE020000000000008, 1, 0] + name('m') + obj(name('s') + name('v'))),
    'value': (13, obj(name('a') + [1])),
    'path': (14, obj(name('a') + obj(name('c') + [1]))),
    'retarget': (15, [0xE02000000000000A, 1, 5] + name('m') + obj(name('instId') + [5])),
    'dispatch': (17, [0xE020000000000009, 1, 0] + name('instance_getFunctionInfo') + obj()),
}
for f, (mode, words) in seeds.items():
    open(sys.argv[1] + '/' + f, 'wb').write(bytes([mode]) + struct.pack('<%dQ' % len(words), *words))
PY
plugin_flags=(-Iplugins/shared/include -Iframework/net/include -Iplugins/manager/include -Iframework/component/include
              -Iframework/trace/include -Iframework/debug/include)
"$CXX" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -pthread \
  "${plugin_flags[@]}" -Iplugins/stublink/include plugins/stublink/fuzz/rsp_fuzz.cpp \
  plugins/stublink/src/*.cpp framework/net/src/*.cpp -o "$out/rsp_fuzz"
printf '+$qSupported:xmlRegisters=i386#c1$g#67$m1000,4#8e$M1000,4:01020304#32' >"$out/corpus-rsp/session"
printf '$Z0,8000,4#de$z0,8000,4#fe$qXfer:features:read:target.xml:0,fff#7d' >"$out/corpus-rsp/queries"
"$CXX" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -pthread \
  "${plugin_flags[@]}" -Iplugins/tracedock/include plugins/tracedock/fuzz/trace_fuzz.cpp \
  plugins/tracedock/src/*.cpp framework/net/src/*.cpp -o "$out/trace_fuzz"
printf '\x11\x18\x16\x0dWRAP_ON_FULL\x00\x16\x04OFF\x00\x14\x02\x16\x08\x02\x01\x00\x02\x01\x01' >"$out/corpus-trace/commands"
fuzzflags="-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
"$CXX" $fuzzflags -Iframework/component/include \
  framework/component/fuzz/json_fuzz.cpp \
  framework/component/src/json.cpp framework/component/src/json_reader.cpp framework/component/src/json_writer.cpp \
  -o "$out/json_fuzz"
printf '{"a": [1, 2.5, "x\\u0041", true, null, 0x1F,], "b": {"c": -7}}' >"$out/corpus-json/doc"
printf '[1e308, -0, 123456789012345678901234567890]' >"$out/corpus-json/numbers"
checkpoint_sources="framework/component/fuzz/checkpoint_fuzz.cpp framework/component/src/checkpoint.cpp
  framework/component/src/serialization.cpp framework/component/src/json.cpp framework/component/src/json_reader.cpp
  framework/component/src/json_writer.cpp framework/trace/src/*.cpp framework/utils/src/environment.cpp
  framework/component/src/sync.cpp framework/component/src/singleton.cpp"
checkpoint_includes="-Iframework/component/include -Iframework/debug/include -Iframework/utils/include
  -Iframework/trace/include"
# The seed is a well-formed stream, written by the same harness built as a program.
"$CXX" -std=c++17 -O1 -DCHECKPOINT_SEED_MAIN $checkpoint_includes $checkpoint_sources -lpthread -ldl \
  -o "$out/checkpoint_seed"
"$out/checkpoint_seed" >"$out/corpus-checkpoint/seed"
"$CXX" $fuzzflags $checkpoint_includes $checkpoint_sources -lpthread -ldl -o "$out/checkpoint_fuzz"
"$CXX" $fuzzflags -Iruntime/include \
  runtime/fuzz/config_file_fuzz.cpp runtime/src/config_file.cpp -o "$out/config_file_fuzz"
printf 'board.uart0.baud_rate=115200\n# comment\n  css.xbq250.revision = "r0p1" # trailing\nnoequals\n=novalue\n' \
  >"$out/corpus-config/seed"
"$CXX" $fuzzflags -Idevices/serial/include \
  devices/serial/fuzz/flash_image_fuzz.cpp devices/serial/src/flash_image.cpp -lz -o "$out/flash_image_fuzz"
# The four leading bytes are the two devices' sizes; the rest is the image file.
{ printf '\001\000\004\000'; head -c 300 /dev/urandom | gzip -c; } >"$out/corpus-flash/gzip"
printf '\000\020\000\001plain image bytes' >"$out/corpus-flash/plain"
"$CXX" -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Iinterconnect/mesh/include -Iframework/component/include -Iframework/utils/include \
  interconnect/mesh/fuzz/mesh_config_fuzz.cpp \
  interconnect/mesh/src/config.cpp interconnect/mesh/src/config_parsers.cpp \
  interconnect/mesh/src/config_readers.cpp interconnect/mesh/src/port_mask.cpp \
  framework/component/src/json.cpp framework/component/src/json_reader.cpp \
  framework/utils/src/printers.cpp framework/component/src/text.cpp framework/component/src/parameters.cpp \
  -o "$out/mesh_config_fuzz"
"$CXX" $fuzzflags -Iplugins/builtin/include -Iplugins/manager/include -Iframework/utils/include \
  -Iframework/component/include plugins/builtin/fuzz/cpi_file_fuzz.cpp plugins/builtin/src/utils.cpp \
  plugins/builtin/src/definition_store.cpp plugins/builtin/src/ambiguity.cpp plugins/builtin/src/parser.cpp \
  plugins/builtin/src/mix_ins.cpp plugins/builtin/src/classification.cpp plugins/builtin/src/profiles.cpp \
  framework/utils/src/glob.cpp -o "$out/cpi_file_fuzz"
mkdir -p "$out/corpus-cpi" && cp plugins/builtin/fuzz/corpus/* "$out/corpus-cpi/"
# Seeds: the reader byte, then the board's file and small files of each form.
printf '\001' | cat - interconnect/mesh/data/hln310_quorvel_tolvay_topology.yml >"$out/corpus-mesh/board"
printf '\001' | cat - interconnect/mesh/tests/data/cal_mesh.yml >"$out/corpus-mesh/cal"
printf '\000' | cat - interconnect/mesh/tests/data/small_mesh.json >"$out/corpus-mesh/json"
printf '\002{0=4, 1=0x22}' >"$out/corpus-mesh/equals"
printf '\100ff00' >"$out/corpus-mesh/mask"
mkdir -p "$out/corpus-huve"
"$CXX" $fuzzflags -Ihuveserver/include -Iframework/debug/include -Iframework/component/include \
  huveserver/fuzz/huve_wire_fuzz.cpp huveserver/src/marshaller.cpp huveserver/src/records.cpp \
  huveserver/src/payloads.cpp -o "$out/huve_wire_fuzz"
cp huveserver/fuzz/corpus/* "$out/corpus-huve/"
mkdir -p "$out/corpus-huve-transport"
"$CXX" $fuzzflags -pthread -Ihuveserver/include -Iframework/debug/include -Iframework/component/include \
  -Iframework/utils/include -Idebugserver/include huveserver/fuzz/huve_transport_fuzz.cpp huveserver/src/*.cpp \
  debugserver/src/tcp_socket.cpp debugserver/src/oniv_log.cpp debugserver/src/oniv_error.cpp \
  debugserver/src/u64_json_reader.cpp debugserver/src/u64_json_text.cpp framework/utils/src/environment.cpp \
  framework/component/src/singleton.cpp framework/component/src/sync.cpp -ldl -o "$out/huve_transport_fuzz"
cp huveserver/fuzz/corpus-transport/* "$out/corpus-huve-transport/"
run() { "$out/$1" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "${@:3}" "$out/$2"; }
# The device harness needs the whole tree: a clang build of its own, instrumented throughout.
configure_devices() {
  cmake -S . -B "$out/devices" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER="$CXX" -DVP_FUZZ=ON -DVP_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
}
build_devices() {
  configure_devices
  cmake --build "$out/devices" -j "${FUZZ_BUILD_JOBS:-4}" --target device_fuzz device_fuzz_replay debug_services_fuzz
}
# The codec's targets come from the same instrumented tree; each starts from its seed corpus.
fuzz_codec() {
  local target=$1 corpus=$2
  cmake --build "$out/devices" -j "${FUZZ_BUILD_JOBS:-4}" --target "$target"
  mkdir -p "$out/corpus-$corpus" && cp "codecs/olzc/fuzz/corpus/$corpus"/* "$out/corpus-$corpus/"
  "$out/devices/bin/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 "${@:3}" \
    "$out/corpus-$corpus"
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
    # No leak checking here: once the kernel has switched to its coroutine stacks, LeakSanitizer
    # no longer sees what the fuzzer's own frames hold and reports its input buffers. Device
    # leaks are checked by the sanitizer test run, where each test has a kernel of its own.
    (cd "$work" && ASAN_OPTIONS=detect_leaks=0 DEVICE_FUZZ_TYPE=$type "$bin/device_fuzz" -max_total_time="$seconds" \
      -max_len=2048 -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 "$@" corpus >"$log" 2>&1) || true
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
    rsp_fuzz) run rsp_fuzz corpus-rsp "$@" ;;
    trace_fuzz) run trace_fuzz corpus-trace "$@" ;;
    json_fuzz) run json_fuzz corpus-json "$@" ;;
    checkpoint_fuzz) run checkpoint_fuzz corpus-checkpoint "$@" ;;
    config_file_fuzz) run config_file_fuzz corpus-config "$@" ;;
    flash_image_fuzz) run flash_image_fuzz corpus-flash "$@" ;;
    device_fuzz) build_devices && fuzz_devices -print_final_stats=1 "$@" ;;
    mesh_config_fuzz) run mesh_config_fuzz corpus-mesh "$@" ;;
    huve_wire_fuzz) run huve_wire_fuzz corpus-huve "$@" ;;
    huve_transport_fuzz) run huve_transport_fuzz corpus-huve-transport "$@" ;;
    debug_services_fuzz)
      build_devices && mkdir -p "$out/corpus-debug" && cp testing/fuzz/corpus-debug/* "$out/corpus-debug/" &&
        ASAN_OPTIONS=detect_leaks=0 "$out/devices/bin/debug_services_fuzz" -max_total_time="$seconds" -max_len=4096 \
          -timeout=10 -rss_limit_mb=2048 -dict=testing/fuzz/debug_services.dict "$@" "$out/corpus-debug" ;;
    olzc_decoder_fuzz) configure_devices && fuzz_codec olzc_decoder_fuzz decoder "$@" ;;
    olzc_fileheader_fuzz) configure_devices && fuzz_codec olzc_fileheader_fuzz fileheader "$@" ;;
    winsys_descriptor_fuzz) configure_devices && fuzz_codec winsys_descriptor_fuzz descriptor "$@" ;;
    *) echo "unknown fuzz target $t" >&2; exit 2 ;;
  esac
done
