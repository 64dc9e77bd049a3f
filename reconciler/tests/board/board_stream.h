// The streams that a cluster core's program replays through semihosting and hostwire on the
// board (reconciler/tests/peers/frame_program.s): their records, the run of the platform with
// the stream in DRAM, and the writeback rows the program prints.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace board_stream {

using Bytes = std::vector<uint8_t>;

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// One call of the stream, as its record: length, pad, the message padded to 8 bytes.
inline void record(Bytes& stream, uint32_t type, const Bytes& payload) {
    Bytes m;
    put32(m, uint32_t(20 + payload.size()));
    put32(m, type);
    put32(m, 7);
    put64(m, 1);
    m.insert(m.end(), payload.begin(), payload.end());
    put32(stream, uint32_t(m.size()));
    put32(stream, 0);
    stream.insert(stream.end(), m.begin(), m.end());
    while (stream.size() % 8)
        stream.push_back(0);
}

// A stream replayed by a core through semihosting and hostwire, with the frame program's answers;
// the stream is dir's stream.bin.
inline vp_testing::ChildResult replay(vp_testing::TempDir& dir, const std::string& settings) {
    const vp_testing::ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"), vp_testing::sourceDir() + "/reconciler/tests/peers/frame_program.s"});
    if (as.exitCode != 0)
        return as;
    std::ofstream(dir.file("settings.ini")) << settings;
    vp_testing::ChildOptions o;
    o.workDir = dir.path();
    o.unsetEnv = {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"};
    o.setEnv["RECONCILER_SETTINGS_PATH"] = dir.file("settings.ini");
    o.setEnv["EGL_PLATFORM"] = "surfaceless";
    o.setEnv["LIBGL_ALWAYS_SOFTWARE"] = "1";
    o.setEnv["MESA_SHADER_CACHE_DISABLE"] = "true";
    o.setEnv["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    o.setEnv["XDG_RUNTIME_DIR"] = dir.path();
    o.timeout = std::chrono::milliseconds(90000);
    return vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings(
            {"--plugin", vp_testing::buildDir() + "/bin/plugins/hostwire.so", "-C",
             "DEBUG.hostwire.interceptor=" RECON_MODULE, "-a", "css.cluster0.cpu0=" + dir.file("program.elf"),
             "--data", "board.dram=" + dir.file("stream.bin") + "@0x0"}),
        o);
}

// The rows the core printed from the writeback, every frame in turn.
inline std::vector<std::string> writebackRows(const std::string& out) {
    std::vector<std::string> shown;
    for (std::size_t at = out.find("wb "); at != std::string::npos; at = out.find("wb ", at)) {
        const std::size_t end = out.find('\n', at);
        shown.push_back(out.substr(at + 3, end - at - 3));
        at = end;
    }
    return shown;
}

} // namespace board_stream
