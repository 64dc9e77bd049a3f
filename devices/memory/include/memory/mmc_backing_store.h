// The card image: a host file mapped in windows of at most 2 MiB, handed out block by block
// so the card controller reads and writes the image in place.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class MMCBackingStore {
public:
    // Opens `path` (read-write, else read-only) and maps the first window. A writable image is
    // locked exclusively, a read-only one shared, so two cards never write one image.
    explicit MMCBackingStore(const std::string& path);
    ~MMCBackingStore();
    MMCBackingStore(const MMCBackingStore&) = delete;
    MMCBackingStore& operator=(const MMCBackingStore&) = delete;

    // Address of the byte at `offset` when [offset, offset + length) lies in one mapped window.
    uint8_t* accessBlock(uint64_t offset, uint64_t length);
    bool mapWindow(uint64_t offset);
    // Unmaps every window and closes the file; the store has no image afterwards.
    void close();

    // "0x" and lower-case hexadecimal without leading zeros.
    static std::string toHexString(uint64_t value);

    bool hasPath() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    uint64_t imageSize() const { return size_; }
    bool readOnly() const { return readOnly_; }
    // 0 ok, 1 no image, -1 error.
    int status() const { return status_; }
    const std::string& errorText() const { return error_; }
    // Whether the file exists but could not be used (worth a warning whatever the diagnostics level).
    bool unusable() const { return status_ == -1 && size_ == 0 && path_.empty(); }
    uint64_t windowSize() const { return windowSize_; }
    std::size_t mappedWindows() const { return windows_.size(); }
    uint64_t currentWindowOffset() const { return current_.offset; }
    uint64_t currentWindowLength() const { return current_.length; }

private:
    struct Window {
        uint8_t* start = nullptr;
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    bool unmapWindow(uint64_t offset);
    void setNone() { current_ = Window{reinterpret_cast<uint8_t*>(~uintptr_t(0)), 0, 0}; }

    std::string path_;
    uint64_t size_ = 0;
    int fd_ = -1;
    bool readOnly_ = false;
    Window current_;
    uint64_t windowSize_ = 0;
    uint64_t windowMask_ = 0;
    uint64_t pageSize_ = 4096;
    int status_ = 0;
    std::string error_;
    std::unordered_map<uint64_t, Window> windows_;
};
