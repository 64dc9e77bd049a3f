// libFuzzer target: bytes from a GDB client through the framing and the packet handler, on
// a fake core. Replies go to a transmit ring nobody reads; it is emptied after each input.
#include <cstdio>

#include "../tests/fake_core.h"
#include "stublink/rsp_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    static fake::Core core("QEVTrevikM7CT");
    static Socket socket("fuzz", 16384);
    static stublink::RspMessageHandler handler(&socket);
    static bool ready = false;
    if (!ready) {
        handler.setDebugTarget(&core);
        handler.setMemoryAccessSize(4);
        ready = true;
    }
    handler.onConnect(0);
    // In chunks as the socket delivers them, with room for the terminating zero.
    uint8_t chunk[4097];
    for (size_t pos = 0; pos < size; pos += 4096) {
        const size_t n = size - pos < 4096 ? size - pos : 4096;
        std::memcpy(chunk, data + pos, n);
        handler.onReceive(chunk, static_cast<uint32_t>(n));
    }
    socket.transmitRing().clear();
    return 0;
}
