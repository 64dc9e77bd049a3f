// An interceptor library for the tests: its channels record every call, keep what the target
// wrote and answer reads with it. The log is printed and kept for fake_interceptor_log().
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostwire/side_channel.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_log;
bool g_nullOpen = false;
const char* g_failure = nullptr;
int g_opened = 0;

void note(const std::string& line) {
    g_log += line + "\n";
    std::printf("fake interceptor: %s\n", line.c_str());
    std::fflush(stdout);
}

class Channel;
// The channels not yet closed, which the library holds as the real one does; given back when the
// library is unloaded.
std::set<std::unique_ptr<Channel>> g_channels;

class Channel : public scChannelInterface {
public:
    explicit Channel(int id) : id_(id) {}
    int read(uint64_t address, uint32_t length, scModelInterface* model) override {
        const uint32_t n = length < pending_.size() ? length : static_cast<uint32_t>(pending_.size());
        const int w = model->writeVAddr(address, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + (w > 0 ? w : 0));
        note("channel " + std::to_string(id_) + " read " + std::to_string(length) + " -> " + std::to_string(w));
        return w;
    }
    int write(uint64_t address, uint32_t length, scModelInterface* model) override {
        std::vector<uint8_t> bytes(length);
        const int r = model->readVAddr(address, bytes.data(), length);
        std::string text;
        for (uint8_t b : bytes) {
            char h[4];
            std::snprintf(h, sizeof h, "%02x", b);
            text += h;
        }
        note("channel " + std::to_string(id_) + " write " + std::to_string(length) + " " + text +
             (r < 0 ? " failed" : ""));
        if (r < 0)
            return -1;
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return static_cast<int>(length);
    }
    // As the real library's channels do, one gives itself back when the target closes it.
    void close() override {
        note("channel " + std::to_string(id_) + " close");
        for (auto it = g_channels.begin(); it != g_channels.end(); ++it)
            if (it->get() == this) {
                g_channels.erase(it); // deletes this
                return;
            }
    }
    int writeHostwire(uint64_t, uint32_t, scModelInterface*) override { return -1; }

private:
    int id_;
    std::vector<uint8_t> pending_;
};

class Plugin : public scPluginInterface {
public:
    scChannelInterface* open() override {
        if (g_nullOpen) {
            note("open refused");
            return nullptr;
        }
        note("open " + std::to_string(++g_opened));
        return g_channels.emplace(new Channel(g_opened)).first->get();
    }
};

} // namespace

FAKE_EXPORT scPluginInterface* scPluginEntryPoint() {
    static Plugin plugin;
    return &plugin;
}
FAKE_EXPORT const char* fake_interceptor_log() { return g_log.c_str(); }
FAKE_EXPORT void fake_interceptor_reset(int nullOpen) {
    g_log.clear();
    g_nullOpen = nullOpen != 0;
    g_failure = nullptr;
}
// As a freshly loaded copy: the next channel opened is channel 1 again.
FAKE_EXPORT void fake_interceptor_restart() {
    fake_interceptor_reset(0);
    g_opened = 0;
}
// The account of its host's graphics that the reconciler also exports: none until a test sets one.
FAKE_EXPORT void fake_interceptor_fail(const char* text) { g_failure = text; }
FAKE_EXPORT const char* reconciler_host_graphics_failure() { return g_failure; }
// The host-renderer functions in the form the GPU model calls them.
FAKE_EXPORT void hostRenderer_getAPIVersion(int* major, int* minor) {
    note("hostRenderer_getAPIVersion");
    *major = 3;
    *minor = 2;
}
FAKE_EXPORT void* egl_getNextImage(uint64_t handle, int32_t pid, uint32_t format) {
    static uint32_t pixels[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
    note("egl_getNextImage " + std::to_string(handle) + " " + std::to_string(pid) + " " + std::to_string(format));
    return pixels;
}
