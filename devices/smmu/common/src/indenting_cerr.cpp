#include "smmu/indenting_cerr.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "vqm/stream_buffers.h"

namespace mfw {
namespace {

constexpr uint32_t kMaxGuideChars = 144;  // 36 levels of "|   "
constexpr uint32_t kMaxPad = 160;

bool blank(char c) { return c == ' ' || c == '\t'; }

class indenting_fsstream_buf : public fsstreambuf, public saved_indenting_cerr_state_t {
public:
    indenting_fsstream_buf() : fsstreambuf(1024) {}
    ~indenting_fsstream_buf() override {
        // Standard error is written to until the very end: it gets its own buffer back, and a
        // line still held goes out rather than being lost.
        if (std::cerr.rdbuf() == this && out) {
            std::cerr.rdbuf(out->rdbuf());
            if (!held.empty()) out->write(held.data(), std::streamsize(held.size())).flush();
        }
    }

    std::ostream* out = nullptr;

protected:
    void write_text(const char* text) override {
        if (!out) return;
        const char* p = text;
        while (*p) {
            if (line_state == 0) p = line_start(p);
            else if (line_state == 1) p = after_label(p);
            else p = body(p);
            if (!p) return;
        }
    }

private:
    void put(const char* s, std::size_t n) { out->write(s, std::streamsize(n)); }
    void spaces(uint32_t n) {
        static const std::string pad(kMaxPad, ' ');
        put(pad.data(), std::min(n, kMaxPad));
    }
    // The marker stays in the text; "+" draws at the current depth then opens a level, "-"
    // closes one first.
    void guides(char marker) {
        if (marker == '-' && depth > 0) --depth;
        static const std::string bars = [] {
            std::string s;
            while (s.size() < kMaxGuideChars) s += "|   ";
            return s;
        }();
        put(bars.data(), std::min<std::size_t>(std::size_t(depth) * 4, kMaxGuideChars));
        if (marker == '+') ++depth;
    }

    // Returns where to go on, null at the chunk's end.
    const char* line_start(const char* p) {
        const char* stop = p;
        while (*stop && *stop != ']' && *stop != '\n') ++stop;
        if (!*stop) {
            held.insert(held.end(), p, stop);
            return nullptr;
        }
        if (*stop == '\n') {
            spaces(align_col + 1);
            char marker = '\n';
            auto it = std::find_if(held.begin(), held.end(), [](char c) { return !blank(c); });
            if (it != held.end()) marker = *it;
            else
                for (const char* q = p; q <= stop; ++q)
                    if (!blank(*q)) {
                        marker = *q;
                        break;
                    }
            guides(marker);
            put(held.data(), held.size());
            put(p, std::size_t(stop - p) + 1);
            held.clear();
            label_col = 0;
            return stop + 1;
        }
        label_col = uint32_t(held.size() + std::size_t(stop - p) + 1);
        put(held.data(), held.size());
        put(p, std::size_t(stop - p) + 1);
        held.clear();
        if (label_col > align_col) {
            align_col = label_col;
            spaces(1);
        } else {
            spaces(align_col + 1 - label_col);
        }
        line_state = 1;
        return stop + 1;
    }

    const char* after_label(const char* p) {
        while (*p == ' ') {
            ++pending_spaces;
            ++p;
        }
        if (!*p) return nullptr;
        guides(*p);
        if (pending_spaces > 0) spaces(pending_spaces - 1);
        pending_spaces = 0;
        line_state = 2;
        return p;
    }

    const char* body(const char* p) {
        const char* stop = p;
        while (*stop && *stop != '\n') ++stop;
        if (!*stop) {
            put(p, std::size_t(stop - p));
            return nullptr;
        }
        put(p, std::size_t(stop - p) + 1);
        label_col = 0;
        line_state = 0;
        return stop + 1;
    }
};

// The stream behind the filter: it takes the buffer standard error had before.
class real_cerr_t : public std::ostream {
public:
    real_cerr_t() : std::ostream(nullptr) {}
};

// Built in this order and so destroyed filter first, while its stream still stands.
real_cerr_t& real_cerr() {
    static real_cerr_t stream;
    return stream;
}
indenting_fsstream_buf& filter() {
    real_cerr();
    static indenting_fsstream_buf buf;
    return buf;
}

} // namespace
} // namespace mfw

void install_indenting_cerr() {
    mfw::indenting_fsstream_buf& f = mfw::filter();
    if (std::cerr.rdbuf() == &f) return;
    f.out = &mfw::real_cerr();
    std::streambuf* previous = std::cerr.rdbuf(&f);
    mfw::real_cerr().rdbuf(previous);
}

mfw::saved_indenting_cerr_state_t* new_saved_indenting_cerr_state() { return new mfw::saved_indenting_cerr_state_t; }

void delete_saved_indenting_cerr_state(mfw::saved_indenting_cerr_state_t* state) { delete state; }

void save_indenting_cerr_state(mfw::saved_indenting_cerr_state_t* state) {
    mfw::real_cerr().flush();
    mfw::saved_indenting_cerr_state_t& f = mfw::filter();
    if (state && state != &f) *state = f;
}

void restore_indenting_cerr_state(const mfw::saved_indenting_cerr_state_t* state) {
    mfw::real_cerr().flush();
    mfw::saved_indenting_cerr_state_t& f = mfw::filter();
    if (state && state != &f) f = *state;
}

namespace {

// A fixed byte sequence from a 32-bit xorshift; any table serves if scrambling uses it too.
constexpr std::array<uint8_t, 1024> scramble_table() {
    std::array<uint8_t, 1024> t{};
    uint32_t x = 0x5EED1234u;
    for (auto& b : t) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return t;
}
constexpr std::array<uint8_t, 1024> kScrambleTable = scramble_table();

} // namespace

std::string unscramble_text(const void* data, std::size_t n) {
    std::string s(n, '\0');
    const auto* in = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) s[i] = char(in[i] ^ kScrambleTable[i % kScrambleTable.size()]);
    return s;
}
