// libFuzzer target: bytes from a trace client through the packet splitter and the commands,
// with a core firing records in between.
#include <cstdio>
#include <cstring>

#include "../tests/fake_trace.h"
#include "tracedock/tracedock_plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    static fake::System system;
    static fake::Component* core = system.add("top.cpu", fake::Component::core("QEVTest"));
    // Built on the first input only and then kept, so capture state, filters and a cut-off packet
    // carry over from one input to the next.
    static tracedock::TracedockPlugin* plugin = [] {
        vrtapi::HUVEParameterValue_t values[] = {{1, vrtapi::HUVE_PARAM_INT, 0, ""}};
        auto* p = static_cast<tracedock::TracedockPlugin*>(static_cast<RZO::v0::PluginInstance*>(
            tracedock::factory()->instantiate("TRACE.fuzz", 1, values)));
        p->RegisterSimulation(&system);
        p->start();
        return p;
    }();
    uint8_t chunk[4097];
    // Feeds at most 64 bytes at a time, so a packet of up to 99 bytes can straddle two calls: 130
    // bytes arrive as 64, 64 and 2.
    for (size_t pos = 0; pos < size; pos += 64) {
        const size_t n = size - pos < 64 ? size - pos : 64;
        std::memcpy(chunk, data + pos, n);
        plugin->server().onReceive(chunk, static_cast<uint32_t>(n));
        if (fake::Class* inst = core->inst())
            inst->fire({{"PC", pos}, {"ISET", data[pos] & 7}});
    }
    // Drops queued answers so that one input's output takes no room from the next.
    plugin->server().socket().transmitRing().clear();
    return 0;
}
