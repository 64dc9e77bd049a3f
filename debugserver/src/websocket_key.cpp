#include "dbgsrv/websocket_key.h"

#include <atomic>
#include <dlfcn.h>

namespace oniv {

namespace {
// Concurrent first loads store the same value; the library is never closed.
std::atomic<Sha1Function> g_sha1{nullptr};

Sha1Function sha1() {
    Sha1Function f = g_sha1.load(std::memory_order_acquire);
    if (!f && (f = loadSha1("libssl.so"))) g_sha1.store(f, std::memory_order_release);
    return f;
}
} // namespace

Sha1Function loadSha1(const char* library) {
    void* handle = ::dlopen(library, RTLD_LAZY);
    if (!handle) return nullptr;
    return reinterpret_cast<Sha1Function>(::dlsym(handle, "SHA1"));
}

bool isSha1Available() { return sha1() != nullptr; }

std::string sha1Digest(const std::string& bytes) {
    Sha1Function f = sha1();
    if (!f) return std::string();
    unsigned char digest[20];
    f(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string base64Encode(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t v = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (n > 1) v |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (n > 2) v |= uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string computeWebSocketAcceptKey(const std::string& key) {
    const std::string digest = sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return digest.empty() ? std::string() : base64Encode(digest);
}

} // namespace oniv
