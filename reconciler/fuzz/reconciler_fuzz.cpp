// One inbound message through its EGL or GLES decoder, on the fuzzing thread, with recording
// handlers that read every trailer byte they are given (so an overread shows under ASan), the
// fake dispatch standing in for the target and no host library loaded.
//
// Input: byte 0 picks the settings (bit 0: the target runs the calls too; bit 1: every handler
// on the error-check list; bit 2: batched), bytes 1-2 the call type (taken modulo the EGL, GLES
// and window-system types; with bit 15 set, modulo the Vulkan types, and then bits 3-4 of byte 0
// give the process's width when the message does not go through a channel: 64, 32, or not yet
// announced), the rest is the payload after the 20-byte header. With bit 7 of
// byte 0 the header's size field is left as the input gives it in bytes 3-6. With bit 6 the
// message goes through a channel instead, written in 1 to 8 pieces (bits 3-5) cut where the
// input's bytes say, assembled there and decoded on the thread's worker as the target sends it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "hostwire/side_channel.h"
#include "reconciler/channel.h"
#include "reconciler/gl_decode.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

volatile uint64_t g_sink;

void touch(const recon::GlCall& c) {
    uint64_t sum = c.result + c.error;
    for (int i = 0; i < 3; ++i) {
        for (uint64_t k = 0; c.trailer[i] && k < c.trailerBytes[i]; ++k)
            sum += c.trailer[i][k];
    }
    for (int i = 0; i < c.row->fieldCount; ++i) {
        if (c.row->fields[i].kind == recon::calls::FieldKind::Block36) {
            for (int k = 0; k < 36; ++k)
                sum += c.block(i)[k];
        }
        // A Vulkan view: every byte of its fixed part, in the message or the scratch area.
        if (c.row->trailer == recon::calls::TrailerRule::Vulkan && c.view[i]) {
            const uint8_t* v = static_cast<const uint8_t*>(c.view[i]);
            for (uint64_t k = 0; k < c.viewBytes[i]; ++k)
                sum += v[k];
        }
    }
    g_sink = sum;
}

void setUp() {
    static bool done = false;
    if (done)
        return;
    done = true;
    hostwire_log_level = 0;
    reconciler_test_support_enable_fake_targetside_calls(true);
    for (const recon::calls::DecodeRow& r : recon::calls::kDecodeRows)
        recon::setGlHandler(r.handler, &touch);
}

// Target memory holding the message; a read outside it fails, as the bus would.
struct Memory : scModelInterface {
    static constexpr uint64_t kBase = 0x10000;
    const std::vector<uint8_t>* bytes = nullptr;
    bool fail = false;
    int readVAddr(uint64_t address, uint8_t* out, uint32_t length) override {
        if (fail || address < kBase || address - kBase > bytes->size() || length > bytes->size() - (address - kBase))
            return -1;
        memcpy(out, bytes->data() + (address - kBase), length);
        return 0;
    }
    int writeVAddr(uint64_t, const uint8_t*, uint32_t) override { return 0; }
    uint32_t findRegister(const char*) override { return 0xFFFFFFFFu; }
    uint64_t readRegister(uint32_t) override { return 0; }
};

struct Owner : PluginInterfaceWrapperChannelCallbackInterface {
    void onChannelClosed(ChannelInterfaceWrapper*) override {}
    void onChannelBound(ChannelInterfaceWrapper*, int) override {}
};

void writeInPieces(const std::vector<uint8_t>& m, const uint8_t* cuts, size_t cutBytes, int pieces) {
    static Owner owner;
    static ChannelInterfaceWrapper* channel = [] {
        reconciler_object_manager_init(false);
        return new ChannelInterfaceWrapper(&owner, -1);
    }();
    Memory memory;
    memory.bytes = &m;
    uint32_t at = 0;
    for (int i = 0; i < pieces && at < m.size(); ++i) {
        uint32_t left = uint32_t(m.size()) - at;
        uint32_t n = i + 1 == pieces ? left : 1 + (cutBytes ? cuts[i % cutBytes] : 0) % left;
        if (channel->write(Memory::kBase + at, n, &memory) < 0)
            break;
        at += n;
    }
    // Whatever is left half assembled goes: a failed read starts the channel afresh.
    memory.fail = true;
    channel->write(Memory::kBase, 1, &memory);
    for (int i = 0; i < 100000 && channel->inFlight() > 0; ++i)
        usleep(100);
    if (channel->inFlight() > 0)
        __builtin_trap(); // a message that never ends is a hang
}

constexpr int kFirstVulkanType = 443;

std::vector<uint16_t> glTypes(bool vulkan) {
    std::vector<uint16_t> t;
    for (int i = 1; i <= 603; ++i) {
        if (recon::calls::kGlDecoderByType[i] && (i >= kFirstVulkanType) == vulkan)
            t.push_back(uint16_t(i));
    }
    return t;
}

// The Vulkan decoders read the process's width: a process of its own, announced as asked.
void announce(int pid, uint64_t tid, int width) {
    static bool made = false;
    if (!made) {
        made = true;
        reconciler_object_manager_init(false);
        _reconciler_context_worker* worker = nullptr;
        reconciler_object_manager_get_worker_for_target_tid_pid(pid, tid, kFirstVulkanType, &worker);
    }
    reconciler_object_manager_set_target_bit(pid, tid, width);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    static const std::vector<uint16_t> gl = glTypes(false), vk = glTypes(true);
    if (size < 3)
        return 0;
    uint8_t mode = data[0];
    const bool vulkan = data[2] & 0x80;
    const std::vector<uint16_t>& types = vulkan ? vk : gl;
    uint16_t type = types[(data[1] | (data[2] & 0x7F) << 8) % types.size()];
    size_t skip = (mode & 0x80) && size >= 7 ? 7 : 3;
    if (size - skip > (1u << 20))
        return 0;
    recon::Settings s = recon::defaultSettings();
    s.reconciler_settings.callOnTargetAPIEnabled = mode & 1;
    s.reconciler_settings.callOnTargetAPI = mode & 1;
    s.reconciler_settings.checkErrorCode = mode & 1;
    s.reconciler_settings.enableErrorCheckWhiteList = (mode & 2) ? 0 : 1; // off: every handler is checked
    s.reconciler_settings.batchCommands = (mode >> 2) & 1;
    recon::publishSettings(std::make_shared<recon::Settings>(s));

    std::vector<uint8_t> m(20 + size - skip);
    uint32_t length = uint32_t(m.size());
    if (skip == 7)
        memcpy(&length, data + 3, 4); // a header that lies about the size: the decoder trusts the call's length
    memcpy(&m[0], &length, 4);
    uint32_t t = type;
    memcpy(&m[4], &t, 4);
    int pid = 3;
    uint64_t tid = 5;
    memcpy(&m[8], &pid, 4);
    memcpy(&m[12], &tid, 8);
    memcpy(m.data() + 20, data + skip, size - skip);
    if (vulkan && !(mode & 0x40))
        announce(pid, tid, (mode & 0x08) ? 32 : (mode & 0x10) ? 0 : 64);
    if (mode & 0x40)
        writeInPieces(m, data + skip, size - skip, 1 + ((mode >> 3) & 7));
    else
        recon::calls::kGlDecoderByType[type](pid, tid, m.data(), uint32_t(m.size()));
    reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_LEAVE_MESSAGE_PROCESSING_LOOP);
    return 0;
}

#ifdef RECON_FUZZ_REPLAY
// Replays the files named, then a fixed sweep of every type under every setting with payloads
// of every length up to 96 bytes.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        FILE* f = fopen(argv[i], "rb");
        if (!f) {
            fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> b;
        int c;
        while ((c = fgetc(f)) != EOF)
            b.push_back(uint8_t(c));
        fclose(f);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::vector<uint8_t> in(3 + 96);
    uint32_t x = 12345;
    for (size_t k = 3; k < in.size(); ++k) {
        x = x * 1103515245u + 12345u;
        in[k] = uint8_t(x >> 16);
    }
    for (int type = 0; type < 436; ++type) {
        for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 0x41, 0x7A}) {
            in[0] = uint8_t(mode);
            in[1] = uint8_t(type);
            in[2] = uint8_t(type >> 8);
            for (size_t n = 3; n <= in.size(); n += 5)
                LLVMFuzzerTestOneInput(in.data(), n);
        }
    }
    for (int type = 0; type < 161; ++type) {
        for (int mode : {0, 1, 5, 8, 9, 0x10, 0x41}) {
            in[0] = uint8_t(mode);
            in[1] = uint8_t(type);
            in[2] = uint8_t(0x80 | type >> 8);
            for (size_t n = 3; n <= in.size(); n += 5)
                LLVMFuzzerTestOneInput(in.data(), n);
        }
    }
    printf("replayed %d files and the sweep\n", argc - 1);
    return 0;
}
#endif
