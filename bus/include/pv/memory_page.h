// One 4 KiB page of a bus slave: blocks with modes and storage, end points, grants.
#pragma once

#include "pv/bus_ports.h"
#include "pv/channel.h"

#include <map>
#include <memory>

namespace pv {

class BusSlave;
class MemoryPage;

// A handler in front of a page's end point that may let straight copies of ordinary accesses
// past itself while it has nothing to do for the page (a monitor without reservations there).
// Whoever later needs to see the accesses clears the channels' fastData.
class StraightCopyGate {
public:
    virtual ~StraightCopyGate() = default;
    // pathPage: the page the channel recorded for page-interested handlers (its access path).
    virtual bool allowsStraightCopy(uint64_t pathPage) const = 0;
};

// Runs from a start address to the next key.
using AccessMap = std::map<uint64_t, accessMode>;
// Provided storage: kind 0 none, 1 read, 2 write, 3 both; host address of A is A + offset.
struct ProvidedRegion {
    int32_t kind = 0;
    uint64_t offset = 0;
    uint64_t readLatency = 0;
    uint64_t writeLatency = 0;
};
using RegionMap = std::map<uint64_t, ProvidedRegion>;

// An end point that remembers the channels routed to it (it holds a reference on each);
// destroying it detaches it from every one of them.
template <class D>
class DownstreamRequestEndpoint : public Channel<D>::Handler, public Channel<D>::Observer {
public:
    ~DownstreamRequestEndpoint() override;
    void channelInvalidated(Channel<D>* c) override;

    void attach(Channel<D>* c) {
        c->addRef();
        c->observers.add(this);
        channels.add(c);
    }

    WalkList<Channel<D>> channels;

protected:
    void forget(Channel<D>* c);
};

// The end point of one direction of a memory page.
template <class D>
class MemoryPageHandler : public DownstreamRequestEndpoint<D> {
public:
    explicit MemoryPageHandler(MemoryPage* page) : page_(page) {}
    Tx_Result handle(DownstreamRequest<D>& r) override;
    void chainComplete(Channel<D>* c) override { this->forget(c); }

    // Tells the reset observers of every channel with a passed grant over R.
    void revokeChannels(Range R);
    // Bumps the slave-reset counter of every channel.
    void countSlaveReset();
    // Forgets every straight-copy pointer handed to the channels.
    void clearFast();

private:
    MemoryPage* page_;
};

class MemoryPage {
public:
    enum : uint16_t { FILL = 1, RGRANT = 2, WGRANT = 4, COPYHOLDER = 8 };
    struct Block {
        uint8_t* rd = nullptr;
        uint8_t* wr = nullptr;
        uint16_t flags = 0x220;
        // Which storage the owner provided (PROVIDED_RD, PROVIDED_WR); kept out of the flags.
        uint8_t provided = 0;
        accessMode readMode() const { return accessMode((flags >> 4) & 0xF); }
        accessMode writeMode() const { return accessMode((flags >> 8) & 0xF); }
        // Every mode from 3 up ignores; kept as 3 so that no larger value wraps in its nibble.
        static uint32_t nibble(uint32_t m) { return m < ACCESSMODE_IGNORE ? m : uint32_t(ACCESSMODE_IGNORE); }
        void setReadMode(uint32_t m) { flags = uint16_t((flags & ~0xF0u) | (nibble(m) << 4)); }
        void setWriteMode(uint32_t m) { flags = uint16_t((flags & ~0xF00u) | (nibble(m) << 8)); }
    };

    MemoryPage(uint64_t base, BusSlave* owner);
    ~MemoryPage();
    MemoryPage(const MemoryPage&) = delete;
    MemoryPage& operator=(const MemoryPage&) = delete;

    Tx_Result read(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    Tx_Result write(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);

    const uint8_t* getReadPointer(uint32_t offset);
    uint8_t* getWritePointer(uint32_t offset);
    void prepareWrite(uint32_t offset);
    void allocateBlockStorage(uint32_t offset);
    void revokeReadGrants(uint64_t first, uint64_t last);
    void revokeWriteGrants(uint64_t first, uint64_t last);
    void applyReadModes(const AccessMap& m);
    void applyWriteModes(const AccessMap& m);
    void applyProvidedStorage(const RegionMap& regions, bool initial, MemoryPage* fill);
    void splitBlocks(int shift);
    Range readGrantExtent(uint32_t offset, bool* both);
    Range writeGrantExtent(uint32_t offset, bool* both);
    void markReadGranted(Range w);
    void markWriteGranted(Range w);
    // After a served access: lets the channel copy this page's memory straight when nothing
    // but plain memory stands behind it.
    void offerFastRead(Channel<AccessRead>* c);
    void offerFastWrite(Channel<AccessWrite>* c);
    // Whether the page could offer a straight copy at all (device pages never do).
    bool wholeMemory(bool forRead) const {
        return !blocks_ && (forRead ? whole_.readMode() : whole_.writeMode()) == ACCESSMODE_MEMORY;
    }
    // After a forwarded access: lets the channel hand single ordinary beats to the device
    // straight while the whole page forwards them (a mode change over the page takes it back).
    void offerDeviceRead(Channel<AccessRead>* c);
    void offerDeviceWrite(Channel<AccessWrite>* c);
    bool wholeDevice(bool forRead) const {
        return !blocks_ && (forRead ? whole_.readMode() : whole_.writeMode()) == ACCESSMODE_DEVICE;
    }
    // One such beat on a channel this page handed its device: the device's answer, with the
    // record left as the end point's forwarding leaves it.
    Tx_Result straightDeviceRead(Channel<AccessRead>* c, TransactionRecord& Q, uint64_t A);
    Tx_Result straightDeviceWrite(Channel<AccessWrite>* c, TransactionRecord& Q, uint64_t A);
    // After such an access whose device changed this page's modes (took the route back): the
    // record and the channel finished as the end point's forwarding finishes them.
    __attribute__((noinline, cold)) void afterStraightAccess(Channel<AccessRead>* c, TransactionRecord& Q, uint64_t A,
                                                             Tx_Result r);
    __attribute__((noinline, cold)) void afterStraightAccess(Channel<AccessWrite>* c, TransactionRecord& Q, uint64_t A,
                                                             Tx_Result r);
    // What the end point offers a channel after serving an access.
    void offerAfterAccess(Channel<AccessRead>* c, Tx_Result served);
    void offerAfterAccess(Channel<AccessWrite>* c, Tx_Result served);

    bool isSplit() const { return blocks_ != nullptr; }
    int blockShift() const { return shift_; }
    uint32_t blockCount() const { return 1u << (12 - shift_); }
    Block& block(uint32_t offset) { return blocks_ ? blocks_[(offset & 0xFFF) >> shift_] : whole_; }
    Block& blockIndex(uint32_t i) { return blocks_ ? blocks_[i] : whole_; }
    uint32_t blockSize() const { return 1u << shift_; }
    uint64_t base() const { return base_; }
    BusSlave* owner() const { return owner_; }
    // Host storage of the whole-page block (the fill page's pattern).
    uint8_t* fillStorage() { return whole_.rd; }

    MemoryPageHandler<AccessRead> readEnd;
    MemoryPageHandler<AccessWrite> writeEnd;

private:
    template <bool IsRead> Tx_Result splitWidth(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    template <bool IsRead> Tx_Result crossBlock(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    Tx_Result singleRead(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    Tx_Result burstRead(bool debug, const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    Tx_Result singleWrite(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    Tx_Result burstWrite(bool debug, const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    Tx_Result forwardRead(bool burst, bool debug, const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    Tx_Result forwardWrite(bool burst, bool debug, const TransactionAttributes& T, TransactionRecord& Q,
                           uint64_t A);
    Tx_Result farAtomicAtSlave(const TransactionAttributes& T, TransactionRecord& Q, uint64_t A);
    bool farAtomicOutsideMemory(const TransactionAttributes& T, TransactionRecord& Q, bool ignore);
    void readAnswer(TransactionRecord& Q, uint64_t A);
    void writeAnswer(TransactionRecord& Q, uint64_t A);
    void setBlockBits(Range w, uint16_t bits);
    void checkUninitialized(uint64_t A, uint32_t bytes);
    void clearUninitialized(uint32_t offset, uint32_t bytes);
    template <class Map> int neededShift(const Map& m) const;
    void applyModes(const AccessMap& m, bool read);
    void revokeBlockRead(Block& b, Range R);

    uint64_t base_;
    BusSlave* owner_;
    int shift_ = 12;
    Block whole_;
    std::unique_ptr<Block[]> blocks_;
    std::unique_ptr<uint8_t[]> uninit_;
};

} // namespace pv
