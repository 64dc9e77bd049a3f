// Reading a flash image file (gzip-compressed, or plain) in pieces, as the flash-image loader
// hands it to its devices. The first failure is kept with zlib's text; nothing after it is read.
#pragma once

#include <cstdint>
#include <string>

// zlib's text for the last failure of a gzip stream (errno's text for a system error).
std::string zlibErrorText(void* gzipStream);

class FlashImageReader {
public:
    FlashImageReader() = default;
    ~FlashImageReader();
    FlashImageReader(const FlashImageReader&) = delete;
    FlashImageReader& operator=(const FlashImageReader&) = delete;

    // False when the file cannot be opened.
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // Up to `length` bytes into `data`: fewer at the end of the image (then shortRead()) or at
    // a failure (then failed()).
    uint32_t read(uint8_t* data, uint32_t length);
    // Ends the reading and closes the file. With checkEnd, when the devices took exactly what
    // they asked for, the stream is first read to its end, where gzip checks its data.
    void finish(bool checkEnd);

    bool failed() const { return failed_; }
    bool shortRead() const { return shortRead_; }
    const std::string& errorText() const { return errorText_; }

private:
    void fail(const std::string& text);

    void* file_ = nullptr; // gzFile
    bool failed_ = false;
    bool shortRead_ = false;
    std::string errorText_;
};
