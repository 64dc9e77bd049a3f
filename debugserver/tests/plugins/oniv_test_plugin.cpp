// A debug-server plug-in for the tests: on start-up it registers a C channel and, through
// it, the instance "client.testplugin". Built without the debug-server library, as outside
// plug-ins are: it writes its words itself.
#include "dbgsrv/oniv_plugin.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::vector<std::vector<uint64_t>> g_received;

int32_t receive(void*, const uint64_t* message) {
    g_received.emplace_back(message, message + (message[0] & 0xFFFFFFFFFFFFull));
    return 0;
}

// A string of at most 255 bytes whose seventh byte is printable, in its short form.
void putString(std::vector<uint64_t>& w, const char* text) {
    const size_t n = std::strlen(text);
    std::vector<uint64_t> words(n / 8 + 1, 0);
    words[0] = n | 0x2000000000000000ull;
    std::memcpy(reinterpret_cast<char*>(words.data()) + 1, text, n);
    w.insert(w.end(), words.begin(), words.end());
}

} // namespace

// The codes the connection block answered to calls it must refuse, in the order made.
std::vector<int32_t> g_refusals;

extern "C" __attribute__((visibility("default"))) int32_t onivInitPlugin(const OnivPluginConnection* c) {
    static const OnivCChannelFunctions functions = {nullptr, &receive, nullptr};
    static const OnivCChannelFunctions noCallback = {nullptr, nullptr, nullptr};
    const uint64_t notAMessage[] = {0xD000000000000001ull};
    uint64_t channelId = 0;
    g_refusals = {
        c->registerChannel(c->context, nullptr, &channelId),
        c->registerChannel(c->context, &noCallback, &channelId),
        c->registerChannel(nullptr, &functions, &channelId),
        c->unregisterChannel(nullptr, 0),
        c->unregisterChannel(c->context, 999999),
        c->handleMessage(nullptr, notAMessage),
        c->handleMessage(c->context, notAMessage),
        c->processMessages(nullptr, 1),
        c->processMessages(c->context, 1),
    };
    if (int32_t rc = c->registerChannel(c->context, &functions, &channelId)) return rc;
    std::vector<uint64_t> m{0, 0, 0};
    putString(m, "instanceRegistry_registerInstance");
    const size_t params = m.size();
    m.push_back(0);
    m.push_back(3);
    putString(m, "instId");
    m.push_back(0);
    putString(m, "instName");
    putString(m, "client.testplugin");
    putString(m, "channelId");
    m.push_back(channelId);
    m[params] = 0xB000000000000000ull | (m.size() - params);
    m[0] = 0xE020000000000000ull | m.size();
    return c->handleMessage(c->context, m.data());
}

// How many messages reached the plug-in's channel.
extern "C" __attribute__((visibility("default"))) size_t onivTestPluginReceived() { return g_received.size(); }

extern "C" __attribute__((visibility("default"))) size_t onivTestPluginRefusals(const int32_t** codes) {
    *codes = g_refusals.data();
    return g_refusals.size();
}
