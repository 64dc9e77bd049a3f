// Output streams of the framework: text written between two flushes is one message, handed
// whole to write_text at the flush. Texts that fit the fixed buffer are delivered without
// allocating; longer ones spill to storage that stays allocated for later texts.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <streambuf>
#include <vector>

namespace mfw {

class fsstreambuf : public std::streambuf {
public:
    explicit fsstreambuf(uint64_t fixedSize);
    ~fsstreambuf() override;
    fsstreambuf(const fsstreambuf&) = delete;
    fsstreambuf& operator=(const fsstreambuf&) = delete;

    // Strip trailing newlines at a flush and, in chunked streams, cut chunks at newlines.
    void set_newline_flag(bool on) { newline_ = on; }
    bool newline_flag() const { return newline_; }

protected:
    int sync() override;
    int_type overflow(int_type c) override;
    // The finished message, NUL-terminated.
    virtual void write_text(const char* text) = 0;

private:
    uint64_t size_;
    char* fixed_;
    bool newline_ = false;
    std::vector<char> spill_;
};

// An output stream that is its own buffer.
class fsostream : public fsstreambuf, public std::ostream {
public:
    explicit fsostream(uint64_t fixedSize) : fsstreambuf(fixedSize), std::ostream(static_cast<fsstreambuf*>(this)) {}
};

// Cuts each message into chunks of at most chunkLength characters (and at newlines).
class chunked_fostream : public fsostream {
public:
    static constexpr uint32_t kNoChunking = 0xFFFFFFFFu;
    chunked_fostream(uint32_t chunkLength, uint64_t fixedSize);

protected:
    void write_text(const char* text) override;
    virtual void write_chunk(const char* chunk) = 0;

private:
    std::vector<char> chunk_;
};

// Copies what is written to every target stream (none: the text is dropped).
class teestreambuf : public std::streambuf {
public:
    teestreambuf(size_t bufferSize, std::ostream* first);
    void add_target(std::ostream* target) {
        if (target)
            targets_.push_back(target);
    }

protected:
    int sync() override;
    int_type overflow(int_type c) override;

private:
    void writePending();
    std::vector<char> buffer_;
    std::list<std::ostream*> targets_;
};

} // namespace mfw
