// The capability manager over fake structures: layout from 0x100, byte-range routing, fill,
// reset, trace sources; and through a bridge's configuration space.
#include <gtest/gtest.h>

#include <ostream>

#include "mfw/component_trace.h"
#include "pcie/config_space.h"
#include "pcie_rig.h"

using namespace rig;

namespace {
// A structure of `bytes` bytes whose first word is its extended capability header.
class FakeCapability : public pcie::pcie_capability_header_if, public pcie::to_delete_base_t {
public:
    // The bytes start as zeros and carry no header until reset() runs. `bytes` must be at least 4,
    // because reset() copies a whole header word into them. A null `resets` means that resets are
    // not counted.
    FakeCapability(const char* name, uint16_t id, uint32_t bytes, int* resets = nullptr)
        : name_(name), id_(id), bytes_(bytes), resets_(resets), regs_(bytes) {}
    ~FakeCapability() override {
        // The body runs before the members are destroyed, so `name_` is still valid here. The list
        // must outlive the structure.
        if (deleted) deleted->push_back(name_);
    }
    std::vector<std::string>* deleted = nullptr;
    std::string name() const override { return name_; }
    std::ostream& print(std::ostream& os, unsigned) const override { return os << name_; }
    // Takes the place the manager assigns and returns it as an inclusive range: 8 bytes at 0x100
    // give {0x100, 0x107}. The link to the next structure is only remembered here; it shows up in
    // the header at the following reset().
    std::pair<uint64_t, uint64_t> layout(uint64_t offset, bool last) override {
        first_ = offset;
        next_ = last ? 0 : uint32_t(offset + bytes_);
        return {offset, offset + bytes_ - 1};
    }
    void reset() override {
        if (resets_) ++*resets_;
        std::fill(regs_.begin(), regs_.end(), 0);
        // ID in bits 15:0, version 1 in bits 19:16, next offset in bits 31:20. For ID 0x000F
        // followed by a structure at 0x108 this gives 0x1081000F. It has to come after the fill,
        // which clears the header too.
        const uint32_t header = id_ | (1u << 16) | (next_ << 20);
        std::memcpy(regs_.data(), &header, 4);
    }
    // `start` and `end` are inclusive and `buffer[0]` stands for `start`. Bytes outside this
    // structure are neither written nor counted, so a request for 0xFC to 0x103 on a structure at
    // 0x100 sets buffer[4] to buffer[7] and returns 4.
    uint64_t read(uint8_t* buffer, uint64_t start, uint64_t end) override {
        uint64_t n = 0;
        for (uint64_t o = first_; o < first_ + bytes_; ++o)
            if (o >= start && o <= end) buffer[o - start] = regs_[o - first_], ++n;
        return n;
    }
    // Header bytes are skipped and left out of the count, so a write over 0x100 to 0x107 on a
    // structure at 0x100 stores and returns 4, not 8.
    uint64_t write(const uint8_t* data, uint64_t start, uint64_t end) override {
        uint64_t n = 0;
        for (uint64_t o = first_ + 4; o < first_ + bytes_; ++o) // the header is read-only
            if (o >= start && o <= end) regs_[o - first_] = data[o - start], ++n;
        return n;
    }

private:
    std::string name_;
    uint16_t id_;
    uint32_t bytes_;
    int* resets_;
    std::vector<uint8_t> regs_;
    uint64_t first_ = 0;
    // Zero ends the chain, which is what the last structure gets.
    uint32_t next_ = 0;
};

// Copying avoids an unaligned or aliased load from the byte buffer.
uint32_t word(const uint8_t* b) {
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}
} // namespace

TEST(CapabilityManager, LaysOutFromTheBaseAndAnswersByByteRange) {
    pcie::pcie_capability_manager_t m;
    m.set_base_offset(0x100);
    int resets = 0;
    m.add_capability(std::make_unique<FakeCapability>("ats", 0x000F, 8, &resets));
    m.add_capability(std::make_unique<FakeCapability>("pri", 0x0013, 16, &resets));
    uint8_t b[8] = {};
    EXPECT_EQ(m.read(0x100, 4, true, b, 0), 0u); // nothing laid out before the first reset
    m.reset();
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(m.extentFirst(), 0x100u);
    // The ranges are inclusive and packed: 0x100 + 8 + 16 - 1 = 0x117.
    EXPECT_EQ(m.extentLast(), 0x117u);
    struct Case {
        uint64_t address, bytes;
        // Given to bytes that no structure answers. 256 does not fit in a byte and means that they
        // are left alone.
        uint32_t fill;
        // Bytes answered by structures only; filled bytes do not count, so 8 bytes from 0x0FC give
        // 4.
        uint64_t count;
        uint32_t first, second; // the two words read (preset to 0xA5 bytes)
    } cases[] = {
        {0x100, 4, 0, 4, 0x1081000F, 0xA5A5A5A5},
        {0x108, 4, 0, 4, 0x00010013, 0xA5A5A5A5},
        {0x118, 4, 0, 0, 0x00000000, 0xA5A5A5A5},
        {0x0FC, 8, 0, 4, 0x00000000, 0x1081000F},  // straddles the start: fill for the part below
        {0x0FC, 8, 256, 4, 0xA5A5A5A5, 0x1081000F}, // no fill: the caller's bytes stay
        {0x104, 8, 0, 8, 0x00000000, 0x00010013},  // straddles two structures
        {0x1100, 4, 0, 4, 0x1081000F, 0xA5A5A5A5}, // only the low 12 bits count
    };
    for (const Case& c : cases) {
        // The preset tells a byte that was left alone from one that was filled with zero.
        std::memset(b, 0xA5, sizeof b);
        EXPECT_EQ(m.read(c.address, c.bytes, true, b, c.fill), c.count) << std::hex << c.address;
        EXPECT_EQ(word(b), c.first) << std::hex << c.address;
        EXPECT_EQ(word(b + 4), c.second) << std::hex << c.address;
    }
    std::memset(b, 0xA5, sizeof b);
    // An irregular beat is turned down before the fill is applied: the preset survives although
    // the fill is 0.
    EXPECT_EQ(m.read(0x100, 4, false, b, 0), 0u); // no regular beat size
    EXPECT_EQ(word(b), 0xA5A5A5A5u);
    const uint8_t data[4] = {1, 2, 3, 4};
    // 0x10C is the first word behind the second structure's header, hence writable in the fake.
    EXPECT_EQ(m.write(0x10C, 4, true, data), 4u);
    EXPECT_EQ(m.read(0x10C, 4, true, b, 0), 4u);
    EXPECT_EQ(word(b), 0x04030201u);
    // A further reset clears the contents but keeps the places: 0x10C still answers four bytes,
    // now zeros.
    m.reset();
    EXPECT_EQ(m.read(0x10C, 4, true, b, 0), 4u);
    EXPECT_EQ(word(b), 0u);
    // A structure added after the layout is never reached.
    m.add_capability(std::make_unique<FakeCapability>("late", 0x0001, 8));
    // 0x118 is the first byte behind the second structure, where the next one would have begun.
    EXPECT_EQ(m.read(0x118, 4, true, b, 0), 0u);
    pcie::pcie_capability_manager_t empty;
    empty.reset();
    EXPECT_EQ(empty.read(0x100, 4, true, b, 0), 0u);
}

// Configuration reads skip the manager where `reaches` says no structure answers: it must agree
// with `read` at every place and size, before the layout and after it.
// Owns a structure it is not: the manager deletes the holder, which takes the structure along.
struct Holder : pcie::to_delete_base_t {
    std::unique_ptr<FakeCapability> held;
    std::vector<std::string>* deleted = nullptr;
    // The body runs before `held` is destroyed, so "holder" is recorded ahead of the held
    // structure's name.
    ~Holder() override {
        if (deleted) deleted->push_back("holder");
    }
};

TEST(CapabilityManager, DeletesWhatItOwnsThroughItsDeleteBase) {
    // Declared outside the inner scope because the destructors append to it while the manager goes
    // away.
    std::vector<std::string> deleted;
    {
        pcie::pcie_capability_manager_t m;
        m.set_base_offset(0x100);
        auto ats = std::make_unique<FakeCapability>("ats", 0x000F, 8);
        ats->deleted = &deleted;
        m.add_capability(std::move(ats));
        auto holder = std::make_unique<Holder>();
        holder->held = std::make_unique<FakeCapability>("pri", 0x0013, 16);
        holder->held->deleted = holder->deleted = &deleted;
        // Taken before the move below, which leaves `holder` empty. The pointer stays valid
        // because the structure itself does not move.
        pcie::pcie_capability_header_if* pri = holder->held.get();
        m.add_capability(pri, std::move(holder));
        m.reset();
        uint8_t b[4] = {};
        ASSERT_EQ(m.read(0x108, 4, true, b, 0), 4u);
        EXPECT_EQ(word(b) & 0xFFFF, 0x0013u) << "the held structure is reached";
        // Neither adding nor resetting deletes anything; the names appear only when the manager
        // leaves its scope.
        EXPECT_TRUE(deleted.empty());
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"ats", "holder", "pri"}));
}

TEST(CapabilityManager, ReachesWhereverAReadIsAnswered) {
    pcie::pcie_capability_manager_t m;
    m.set_base_offset(0x100);
    m.add_capability(std::make_unique<FakeCapability>("ats", 0x000F, 8));
    m.add_capability(std::make_unique<FakeCapability>("pri", 0x0013, 16));
    pcie::pcie_capability_manager_t empty;
    empty.reset();
    uint8_t b[8];
    // Compares both answers for sizes 0 to 8. The addresses run past 0xFFF so that beats crossing
    // the end of the 4 KiB space and wrapped addresses are covered too. With fill 256 the buffer's
    // contents do not matter. A failed ASSERT leaves only this lambda, not the test.
    auto agree = [&](pcie::pcie_capability_manager_t& x, const char* what) {
        for (uint64_t n : {0, 1, 2, 4, 8})
            for (uint64_t a = 0; a < 0x1008; ++a)
                ASSERT_EQ(x.reaches(a, n), x.read(a, n, true, b, 256) != 0) << what << std::hex << " at " << a << " size " << n;
    };
    agree(m, "before the layout");
    m.reset();
    agree(m, "laid out");
    // Four bytes from 0x0FD end at 0x100, the first structure's first byte; from 0x0FC they end
    // one short of it.
    EXPECT_TRUE(m.reaches(0x0FD, 4));
    EXPECT_FALSE(m.reaches(0x0FC, 4));
    EXPECT_TRUE(m.reaches(0x1117, 1)); // only the low 12 bits count
    agree(empty, "empty");
}

TEST(CapabilityManager, EachStructureGetsThreeTraceSources) {
    mfw::ComponentTrace trace; // outlives the manager's sources
    pcie::pcie_capability_manager_t m;
    m.set_base_offset(0x100);
    m.add_capability(std::make_unique<FakeCapability>("ats", 0x000F, 8));
    m.add_capability(std::make_unique<FakeCapability>("pasid", 0x001B, 8));
    m.register_traces("", trace);
    const char* names[] = {"ats_start_read", "ats_read", "ats_write", "pasid_start_read", "pasid_read", "pasid_write"};
    ASSERT_EQ(trace.getNumOfTraceSources(), 6u);
    for (const char* n : names) EXPECT_NE(trace.getTraceSourceByName(n), nullptr) << n;
    RZO::v1::TraceSource* read = trace.getTraceSourceByName("ats_read");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->getDescription(), "Read of this capability header.");
    ASSERT_EQ(read->getNumFields(), 4u);
    EXPECT_STREQ(read->getField(3)->getName(), "data");
    EXPECT_EQ(trace.getTraceSourceByName("ats_start_read")->getNumFields(), 3u);
    // No reset has run in this test, yet the second structure already has its place: 0x100 + 8 =
    // 0x108, up to 0x10F.
    EXPECT_EQ(m.entryRange(1), (std::pair<uint64_t, uint64_t>{0x108, 0x10F}));
}

TEST(CapabilityManager, BridgeConfigurationSpaceJoinsHeaderAndCapabilities) {
    Fabric f(mfw::Params{{"id", "0"}}, {{"diagnostics_level", "1"}});
    // Added before the start, since a structure that comes after the layout is not reached.
    f.bridge(*f.rp).capabilities().add_capability(std::make_unique<FakeCapability>("acs", 0x000D, 8));
    f.start();
    f.messages.clear();
    // ID 0x000D and version 1, with a next offset of 0 because it is the only structure.
    EXPECT_EQ(f.r32(ecam(0, 0, 0, 0x100)), 0x0001000Du);
    EXPECT_TRUE(f.messages.empty());
    // 0xFE and 0xFF from the header, 0x100 and 0x101 from the structure.
    uint64_t v = 0;
    // The eight bytes run from 0xFC to 0x103: the low half is the header's zeros, the high half
    // the structure's first word.
    ASSERT_TRUE(f.gen->read64(ecam(0, 0, 0, 0xFC), &v));
    EXPECT_EQ(v, 0x0001000D00000000u);
    EXPECT_TRUE(f.messages.empty());
    // The structure ends at 0x107, so this read gets zeros and leaves a message.
    EXPECT_EQ(f.r32(ecam(0, 0, 0, 0x10C)), 0u);
    EXPECT_EQ(f.text(1), "Unknown or reserved read for some bytes for transaction 0x000000000000010c for 4 bytes \n");
    f.messages.clear();
    f.w32(ecam(0, 0, 0, 0x200), 5);
    EXPECT_EQ(f.text(1), "Write 0x0000000000000200 for 4 didn't write all bytes as the region is not full of capability headers.\n");
    // Without structures a bridge answers zeros past its header.
    Fabric g;
    g.start();
    EXPECT_EQ(g.r32(ecam(0, 0, 0, 0x100)), 0u);
}

// A configuration read joins the structures and the header's window chunk by chunk, whether
// the beat lies wholly inside the window or runs over its ends or into a structure; chunks of
// a size the image does not serve read as zeros and reach no one.
TEST(CapabilityManager, ConfigurationReadsJoinWindowAndStructuresChunkByChunk) {
    // Each byte holds its offset plus one, cut to eight bits, so a misplaced byte shows: offset
    // 0x10 holds 0x11, and dword 4 is 0x14131211.
    pcie::register_image_t image(0x200);
    for (uint32_t i = 0; i < 0x80; ++i) {
        uint32_t w = 0;
        for (uint32_t k = 0; k < 4; ++k) w |= uint32_t(uint8_t(4 * i + k + 1)) << (8 * k);
        image.storeDword(i, w);
    }
    // The window is inclusive and overlaps the structure's first four bytes, 0x100 to 0x103. Where
    // both answer, the image's bytes win.
    image.setWindow(0x10, 0x103);
    // Two-byte chunks become the size that the image does not serve.
    image.enableSize(2, false);
    pcie::pcie_capability_manager_t caps;
    caps.set_base_offset(0x100);
    caps.add_capability(std::make_unique<FakeCapability>("ats", 0x000F, 8));
    caps.reset();
    const uint8_t later[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(caps.write(0x104, 4, true, later), 4u);
    auto header = [](uint64_t first, uint64_t n) { // the image's bytes
        std::vector<int> v;
        for (uint64_t k = 0; k < n; ++k) v.push_back(uint8_t(first + k + 1));
        return v;
    };
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Chunk {
        uint64_t at;
        uint32_t bytes;
        std::vector<int> data;
        bool operator==(const Chunk& o) const { return at == o.at && bytes == o.bytes && data == o.data; }
    };
    struct Case {
        const char* what;
        pcie::config_beat_t beat;
        std::vector<int> data; // -1: left as it was
        // Sums what the structures and the window answer, so overlapping bytes count twice: 8
        // bytes from 0xFC give 8 + 4 = 12. Window bytes of an unserved size count as well, though
        // no chunk is reported for them.
        uint64_t answered;
        std::vector<Chunk> chunks;
    } cases[] = {
        {"dword inside", {0x10, 4, 4, true}, header(0x10, 4), 4, {{0x10, 4, header(0x10, 4)}}},
        {"byte inside", {0x20, 1, 1, true}, header(0x20, 1), 1, {{0x20, 1, header(0x20, 1)}}},
        {"unserved size inside", {0x20, 2, 2, true}, {0, 0}, 2, {}},
        {"qword inside", {0x28, 8, 8, true}, header(0x28, 8), 8, {{0x28, 8, header(0x28, 8)}}},
        {"over the window's start, unserved rest", {0x0E, 4, 4, true}, {0, 0, 0, 0}, 2, {}},
        {"over the window's start", {0x0C, 8, 8, true}, join({0, 0, 0, 0}, header(0x10, 4)), 4,
         {{0x10, 4, header(0x10, 4)}}},
        {"before the window", {0x08, 4, 4, true}, {0, 0, 0, 0}, 0, {}},
        {"window and structure", {0xFC, 8, 8, true}, header(0xFC, 8), 12, {{0xFC, 8, header(0xFC, 8)}}},
        {"structure's header in the window", {0x100, 4, 4, true}, header(0x100, 4), 8, {{0x100, 4, header(0x100, 4)}}},
        {"structure past the window", {0x104, 4, 4, true}, {0xA1, 0xA2, 0xA3, 0xA4}, 4, {}},
        {"structure, unserved window rest", {0x102, 2, 2, true}, {0x01, 0x00}, 4, {}},
        {"no regular size", {0x10, 0, 4, false}, {-1, -1, -1, -1}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t data[8];
        std::memset(data, 0xEE, sizeof data);
        std::vector<Chunk> seen;
        auto chunk = [&](uint64_t d, uint32_t m, const uint8_t* p) {
            // The callback gets a pointer into the caller's own buffer, at the chunk's distance
            // from the beat's start. The bytes must already be in place, since they are copied for
            // the comparison here.
            ASSERT_EQ(p, data + (d - c.beat.first));
            seen.push_back({d, m, std::vector<int>(p, p + m)});
        };
        EXPECT_EQ(pcie::readConfiguration(image, caps, c.beat, data, chunk), c.answered);
        // Checks the whole buffer, so a write past the end of a shorter beat would show as a lost
        // 0xEE.
        for (size_t k = 0; k < sizeof data; ++k)
            EXPECT_EQ(int(data[k]), k < c.data.size() && c.data[k] >= 0 ? c.data[k] : 0xEE) << "byte " << k;
        EXPECT_TRUE(seen == c.chunks) << seen.size() << " chunks";
    }
}
