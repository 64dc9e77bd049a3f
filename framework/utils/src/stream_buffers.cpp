#include "vqm/stream_buffers.h"

#include <cstring>

namespace mfw {

fsstreambuf::fsstreambuf(uint64_t fixedSize) : size_(fixedSize ? fixedSize : 1), fixed_(new char[size_]) {
    setp(fixed_, fixed_ + size_);
}

fsstreambuf::~fsstreambuf() { delete[] fixed_; }

fsstreambuf::int_type fsstreambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::eof();
    spill_.insert(spill_.end(), pbase(), pptr());
    setp(fixed_, fixed_ + size_);
    spill_.push_back(traits_type::to_char_type(c));
    return c;
}

int fsstreambuf::sync() {
    size_t pending = static_cast<size_t>(pptr() - pbase());
    char* text;
    bool spilled = !spill_.empty() || pending >= size_;
    if (!spilled) {
        fixed_[pending] = '\0';
        text = fixed_;
    } else {
        spill_.insert(spill_.end(), pbase(), pptr());
        spill_.push_back('\0');
        text = spill_.data();
    }
    setp(fixed_, fixed_ + size_);
    if (newline_) {
        size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == '\n')
            text[--n] = '\0';
    }
    struct Clear {
        std::vector<char>* spill;
        ~Clear() {
            if (spill)
                spill->clear();
        }
    } clear{spilled ? &spill_ : nullptr};
    write_text(text);
    return 0;
}

chunked_fostream::chunked_fostream(uint32_t chunkLength, uint64_t fixedSize) : fsostream(fixedSize) {
    if (chunkLength != kNoChunking)
        chunk_.assign(static_cast<size_t>(chunkLength) + 1, '\0');
    set_newline_flag(true);
}

void chunked_fostream::write_text(const char* text) {
    if (chunk_.size() < 2) {
        write_chunk(text);
        return;
    }
    const size_t max = chunk_.size() - 1;
    char* chunk = chunk_.data();
    const char* p = text;
    size_t i = 0;
    for (;;) {
        char ch = *p;
        if (ch == '\0') {
            chunk[i] = '\0';
            write_chunk(chunk);
            return;
        }
        if (ch == '\n' && newline_flag()) {
            chunk[i] = '\0';
            write_chunk(chunk);
            ++p;
            i = 0;
            continue;
        }
        if (i == max) {
            chunk[i] = '\0';
            write_chunk(chunk);
            i = 0;
            continue;
        }
        chunk[i++] = ch;
        ++p;
        if (*p == '\n') {
            chunk[i] = '\0';
            write_chunk(chunk);
            i = 0;
        }
    }
}

teestreambuf::teestreambuf(size_t bufferSize, std::ostream* first) : buffer_(bufferSize ? bufferSize : 1) {
    add_target(first);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

void teestreambuf::writePending() {
    std::streamsize n = pptr() - pbase();
    if (n > 0)
        for (std::ostream* t : targets_)
            t->write(pbase(), n);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

teestreambuf::int_type teestreambuf::overflow(int_type c) {
    writePending();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        char ch = traits_type::to_char_type(c);
        for (std::ostream* t : targets_)
            t->put(ch);
    }
    return c;
}

int teestreambuf::sync() {
    writePending();
    for (std::ostream* t : targets_)
        t->flush();
    return 0;
}

} // namespace mfw
