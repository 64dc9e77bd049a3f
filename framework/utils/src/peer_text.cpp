#include "vqm/peer_text.h"

namespace vqm {

std::string PeerText(const char* data, size_t size, size_t limit) {
    static const char kHex[] = "0123456789abcdef";
    const size_t shown = size < limit ? size : limit;
    std::string out;
    out.reserve(shown + 32);
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    if (shown < size) out += "... (" + std::to_string(size) + " bytes in all)";
    return out;
}

} // namespace vqm
