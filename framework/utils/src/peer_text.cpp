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

std::string TerminalText(const char* text, size_t n, bool upperHex) {
    const char* hex = upperHex ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(n);
    auto escape = [&out, hex](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    };
    auto at = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < n;) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            if ((c >= 0x20 && c != 0x7F) || c == '\n' || c == '\t') out += static_cast<char>(c);
            else escape(c);
            ++i;
            continue;
        }
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        bool whole = len > 0 && i + len <= n;
        for (size_t k = 1; whole && k < len; ++k) whole = (at(i + k) & 0xC0) == 0x80;
        const bool c1 = whole && c == 0xC2 && at(i + 1) < 0xA0;
        if (whole && !c1) {
            out.append(text + i, len);
            i += len;
        } else if (c1) {
            escape(c);
            escape(at(i + 1));
            i += 2;
        } else {
            // A lone byte of 0x80..0x9F is a C1 control to an 8-bit terminal; the rest print.
            if (c < 0xA0) escape(c);
            else out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

} // namespace vqm
