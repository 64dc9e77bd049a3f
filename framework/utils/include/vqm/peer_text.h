// What the servers print of a peer: its bytes escaped and cut to a bound, and a bound on the
// message lines one connection may cause, so that a client sending garbage can neither write
// control characters to the user's terminal nor flood it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vqm {

// The first `limit` bytes of `data`: printable ASCII as it is, every other byte (newlines
// included) as \xNN. A longer text ends in "... (N bytes in all)". A backslash stays as it is:
// the text is for reading, and a peer's own escapes (a JSON reader's message) stay legible.
std::string PeerText(const char* data, size_t size, size_t limit);
inline std::string PeerText(const std::string& text, size_t limit) {
    return PeerText(text.data(), text.size(), limit);
}

// Text a target wrote, made safe for the user's terminal: printable ASCII, tabs, line ends and
// whole printable UTF-8 sequences pass; other controls (C1 ones too, which a terminal obeys
// like ESC [, whether as one byte or as UTF-8) and cut sequences become \xNN, in upper-case
// hex when `upperHex`. Latin-1 letters above 0x9F pass as they are.
std::string TerminalText(const char* data, size_t size, bool upperHex = false);
inline std::string TerminalText(const std::string& text, bool upperHex = false) {
    return TerminalText(text.data(), text.size(), upperHex);
}

// The error lines of one connection: the first `lines` are printed, the next one is replaced
// by a notice that further ones are not shown, and the rest are only counted. Any thread.
class LineBudget {
public:
    enum Verdict { kPrint, kNotice, kDrop };

    explicit LineBudget(uint32_t lines) : lines_(lines) {}
    Verdict take() {
        const uint64_t n = taken_.fetch_add(1, std::memory_order_relaxed);
        return n < lines_ ? kPrint : n == lines_ ? kNotice : kDrop;
    }
    // Lines not printed since the last restart (the notice's own line among them), and a
    // fresh budget for the next connection.
    uint64_t restart() {
        const uint64_t n = taken_.exchange(0, std::memory_order_relaxed);
        return n > lines_ ? n - lines_ : 0;
    }

private:
    const uint32_t lines_;
    std::atomic<uint64_t> taken_{0};
};

} // namespace vqm
