#include "memory/mmc_backing_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint64_t kMaxWindow = 0x200000;
constexpr std::size_t kMaxWindows = 16;

std::string hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}
} // namespace

std::string MMCBackingStore::toHexString(uint64_t value) { return "0x" + hex(value); }

MMCBackingStore::MMCBackingStore(const std::string& path) : path_(path) {
    setNone();
    // Every run evicts windows in the same sequence.
    std::srand(0);
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize_ = static_cast<uint64_t>(page);
    struct stat st;
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0) {
        error_ = "no image file connected";
        status_ = 1;
        size_ = 0;
        path_.clear();
        return;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        readOnly_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        error_ = "Couldn't open '" + path_ + "' (" + std::to_string(errno) + ")";
        size_ = 0;
        status_ = -1;
        path_.clear();
        return;
    }
    uint64_t w = size_ < kMaxWindow ? size_ : kMaxWindow;
    if (w < pageSize_) w = pageSize_;
    w -= w % pageSize_;
    windowSize_ = w;
    windowMask_ = ~w + 1;
    if (size_ != 0) mapWindow(0);
}

MMCBackingStore::~MMCBackingStore() { close(); }

uint8_t* MMCBackingStore::accessBlock(uint64_t offset, uint64_t length) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (current_.length != 0 && offset >= current_.offset && offset + length <= current_.offset + current_.length)
            return current_.start + (offset - current_.offset);
        if (attempt == 0 && !mapWindow(offset)) return nullptr;
    }
    return nullptr;
}

bool MMCBackingStore::mapWindow(uint64_t offset) {
    status_ = 0;
    if (fd_ < 0 || windowSize_ == 0) {
        error_ = "no image file connected";
        status_ = 1;
        setNone();
        return false;
    }
    // The offset less its bits below W (W - 1 masked off): at most W - 1 below it, so the window
    // holds it whatever W is, and page-aligned since W is.
    uint64_t base = offset & windowMask_;
    auto found = windows_.find(base);
    if (found != windows_.end()) {
        current_ = found->second;
        return true;
    }
    while (windows_.size() >= kMaxWindows) {
        unsigned k = static_cast<unsigned>(std::rand()) & 15u;
        auto it = windows_.begin();
        for (unsigned i = 0; i < k && std::next(it) != windows_.end(); ++i) ++it;
        if (!unmapWindow(it->first)) {
            setNone();
            return false;
        }
    }
    if (base >= size_) {
        error_ = "map (off=" + hex(offset) + ") failed (" + std::to_string(EINVAL) + ").";
        status_ = -1;
        setNone();
        return false;
    }
    uint64_t length = base + windowSize_ > size_ ? size_ - base : windowSize_;
    // A file truncated behind the card's back would fault on access; refuse to map past its end.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < base + length) {
        error_ = "map (off=" + hex(offset) + ") failed (" + std::to_string(EINVAL) + ").";
        status_ = -1;
        setNone();
        return false;
    }
    int prot = readOnly_ ? PROT_READ : (PROT_READ | PROT_WRITE);
    void* p = ::mmap(nullptr, length, prot, MAP_SHARED, fd_, static_cast<off_t>(base));
    if (p == MAP_FAILED) {
        error_ = "map (off=" + hex(offset) + ") failed (" + std::to_string(errno) + ").";
        status_ = -1;
        setNone();
        return false;
    }
    Window w{static_cast<uint8_t*>(p), base, length};
    windows_[base] = w;
    current_ = w;
    return true;
}

bool MMCBackingStore::unmapWindow(uint64_t offset) {
    status_ = 0;
    auto it = windows_.find(offset);
    if (it == windows_.end()) return true;
    if (::munmap(it->second.start, it->second.length) != 0) {
        error_ = "unmap (" + toHexString(reinterpret_cast<uintptr_t>(it->second.start)) + ", " +
                 hex(it->second.length) + ") failed (" + std::to_string(errno) + ").";
        status_ = -1;
        return false;
    }
    if (current_.length != 0 && current_.offset == offset) setNone();
    windows_.erase(it);
    return true;
}

void MMCBackingStore::close() {
    if (fd_ < 0) return;
    // A window that cannot be unmapped is given up rather than retried for ever.
    while (!windows_.empty())
        if (!unmapWindow(windows_.begin()->first)) windows_.erase(windows_.begin());
    status_ = 0;
    setNone();
    if (::close(fd_) == 0) {
        path_.clear();
        size_ = 0;
        readOnly_ = false;
    } else {
        error_ = "Could not close file '" + path_ + "'";
        status_ = -1;
    }
    fd_ = -1;
}
