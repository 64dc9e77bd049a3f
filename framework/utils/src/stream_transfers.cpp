// Whole-stream transfers over the checkpoint stream interface.
#include "cp/checkpoint.h"

#include <string>

namespace cp {

namespace {
uint32_t pieceOf(std::size_t rest) {
    return rest > StreamInterface::kMaxPiece ? StreamInterface::kMaxPiece : static_cast<uint32_t>(rest);
}
} // namespace

bool StreamInterface::readAll(int32_t handle, void* buffer, std::size_t count) {
    char* p = static_cast<char*>(buffer);
    while (count != 0) {
        uint32_t piece = pieceOf(count);
        int32_t n = read(handle, p, piece);
        // The end of the stream before the count is as much a failure as an error.
        if (n <= 0 || static_cast<uint32_t>(n) > piece)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool StreamInterface::writeAll(int32_t handle, const void* buffer, std::size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count != 0) {
        uint32_t piece = pieceOf(count);
        int32_t n = write(handle, p, piece);
        // No progress (a full disk) must not spin for ever.
        if (n <= 0 || static_cast<uint32_t>(n) > piece)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool StreamInterface::readInto(int32_t handle, std::stringstream& text) {
    std::string collected;
    char buffer[1024];
    int32_t n;
    while ((n = read(handle, buffer, sizeof buffer)) > 0) {
        if (static_cast<std::size_t>(n) > sizeof buffer)
            return false;
        collected.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0)
        return false;
    text.str(std::move(collected));
    text.clear();
    return true;
}

bool StreamInterface::readNamed(const char* name, std::stringstream& text) {
    int32_t h = open(name, 0);
    if (h == -1)
        return false;
    bool ok = readInto(h, text);
    close(h);
    return ok;
}

bool StreamInterface::writeFrom(int32_t handle, std::stringstream& text) {
    const std::string contents = text.str();
    return writeAll(handle, contents.data(), contents.size());
}

bool StreamInterface::writeNamed(const char* name, std::stringstream& text) {
    int32_t h = open(name, 1);
    if (h == -1)
        return false;
    bool ok = writeFrom(h, text);
    close(h);
    return ok;
}

} // namespace cp
