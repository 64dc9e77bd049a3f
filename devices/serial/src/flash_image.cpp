/*
 * Reads a flash image through zlib, which decompresses gzip files and passes others through
 * unchanged. The order is open, any number of reads, then finish, which checks the end and closes
 * the file; the destructor closes one that is still open. The first error is kept and stops
 * further reads.
 */
#include "serial/flash_image.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr unsigned kGzBuffer = 256 * 1024;
constexpr uint32_t kMaxChunk = INT_MAX; // gzread counts in int

gzFile gz(void* f) { return static_cast<gzFile>(f); }

} // namespace

std::string zlibErrorText(void* stream) {
    gzFile file = gz(stream);
    int errnum = Z_OK;
    const char* text = file ? gzerror(file, &errnum) : nullptr;
    // Here a system call failed, so the reason is in errno.
    if (errnum == Z_ERRNO) return std::strerror(errno);
    return text && *text ? text : "unknown zlib error";
}

FlashImageReader::~FlashImageReader() {
    if (file_) gzclose(gz(file_));
}

bool FlashImageReader::open(const std::string& path) {
    // Opening again drops the previous file and its error state.
    if (file_) gzclose(gz(file_));
    failed_ = shortRead_ = false;
    errorText_.clear();
    gzFile f = gzopen(path.c_str(), "rb");
    file_ = f;
    if (!f) return false;
    gzbuffer(f, kGzBuffer);
    return true;
}

void FlashImageReader::fail(const std::string& text) {
    // Later errors often follow from the first, so the first text stays.
    if (!failed_) errorText_ = text;
    failed_ = true;
}

uint32_t FlashImageReader::read(uint8_t* data, uint32_t length) {
    if (!file_ || failed_ || length == 0 || !data) return 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t chunk = length - count < kMaxChunk ? length - count : kMaxChunk;
        int n = gzread(gz(file_), data + count, chunk);
        if (n > 0) {
            count += static_cast<uint32_t>(n);
            continue;
        }
        // 0 is the end of the image, or a truncated stream that only gzerror reports.
        int errnum = Z_OK;
        gzerror(gz(file_), &errnum);
        if (n < 0 || errnum != Z_OK) fail(zlibErrorText(file_));
        break;
    }
    // A short image is no error. The end was reached, so finish needs no probe.
    if (count < length && !failed_) shortRead_ = true;
    return count;
}

void FlashImageReader::finish(bool checkEnd) {
    if (!file_) return;
    gzFile f = gz(file_);
    // Devices that took the image exactly have not reached its end, where gzip checks the data.
    if (checkEnd && !failed_ && !shortRead_) {
        uint8_t probe;
        int n = gzread(f, &probe, 1);
        int errnum = Z_OK;
        gzerror(f, &errnum);
        // A byte read here only means that the image holds more than the devices took.
        if (n < 0 || (n == 0 && errnum != Z_OK)) fail(zlibErrorText(f));
    }
    int closed = gzclose(f);
    file_ = nullptr;
    if (closed != Z_OK && !failed_) fail(closed == Z_BUF_ERROR ? "unexpected end of file" : "close failed");
}
