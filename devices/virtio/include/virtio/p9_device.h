// The legacy virtio 9P device (device id 9): a 9P2000.L file server over one host directory.
// The shared directory is fully writable by target software, with the rights of the user who
// runs the simulator; no walk, create or rename leaves it (see host_file.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "virtio/host_file.h"
#include "virtio/legacy.h"

namespace mfw_virtio {

class FidTable {
public:
    explicit FidTable(std::string rootPath) : root_(std::move(rootPath)) {}
    ~FidTable();
    HostFile& attach(uint32_t fid);
    HostFile& get(uint32_t fid);
    void add(uint32_t fid, std::unique_ptr<HostFile> file);
    // Rebinds a bound fid (the walk onto itself).
    void replace(uint32_t fid, std::unique_ptr<HostFile> file);
    void clunk(uint32_t fid);
    bool bound(uint32_t fid) const { return files_.count(fid) != 0; }
    std::size_t size() const { return files_.size(); }

private:
    std::string root_;
    std::map<uint32_t, std::unique_ptr<HostFile>> files_;
};

// Reads one request from the chain's readable buffers (std::logic_error on misuse or size mismatch).
class P9RequestReader {
public:
    explicit P9RequestReader(MemoryStream& s) : s_(s) {}
    void begin();
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    std::string str();
    const uint8_t* mapSpan(uint32_t& length);
    void releaseSpan();
    // Whether a read of target memory failed: the bytes read since are not the target's.
    bool targetFailed() const { return s_.targetFailed(); }
    void setExtraLength(uint32_t n);
    void finish(bool strict);
    void skipRest();
    // Readable bytes left before the request's declared end.
    uint64_t left() const;
    uint8_t type() const { return type_; }
    uint16_t tag() const { return tag_; }
    bool active() const { return active_; }

private:
    void need() const;
    MemoryStream& s_;
    bool active_ = false;
    uint32_t size_ = 0;
    uint8_t type_ = 0;
    uint16_t tag_ = 0;
    uint32_t extra_ = 0;
    uint64_t end_ = 0;
};

// Writes the reply into the chain where the request's reading ended (std::logic_error on misuse).
class P9ResponseWriter {
public:
    P9ResponseWriter(MemoryStream& s, P9RequestReader& r) : s_(s), r_(r) {}
    void begin(uint8_t type);
    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void str(const std::string& v);
    void qid(const HostFile& f);
    void qid(bool directory, bool symlink, uint32_t mtime, uint64_t inode);
    uint8_t* mapSpan(uint32_t& length);
    void releaseSpan();
    uint64_t reserve(uint32_t n);
    // A field at a reserved position; the current position does not change.
    void u8At(uint64_t position, uint8_t v);
    void u16At(uint64_t position, uint16_t v);
    void u32At(uint64_t position, uint32_t v);
    void u64At(uint64_t position, uint64_t v);
    // Moves the reply's end back (a read that got fewer bytes than it mapped).
    void rewindTo(uint64_t position);
    void finish();
    void error(uint32_t ecode);
    bool active() const { return active_; }

private:
    void need() const;
    template <class Put> void at(uint64_t position, Put put);
    MemoryStream& s_;
    P9RequestReader& r_;
    bool active_ = false;
    uint64_t start_ = 0;
};

class P9Device : public Device {
public:
    P9Device(const std::string& rootPath, const std::string& mountTag, VirtioModel& model);
    ~P9Device() override;

    void readConfig(uint32_t offset, uint8_t* destination, uint32_t length) override;
    void writeConfig(uint32_t, const uint8_t*, uint32_t) override {}
    uint32_t getHostFeatures() override { return 1; }
    void notifyQueue(uint32_t queue) override;
    // One request of a chain: the reply is in the chain and stream.usedLength is its size.
    void serve(MemoryStream& stream);

    FidTable& fids() { return fids_; }

private:
    std::vector<uint8_t> config_;
    FidTable fids_;
};

} // namespace mfw_virtio
