// Saving and restoring a bus slave's memory through its control port.
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/slave_checkpoint.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace pv;

namespace {

// Named streams in memory; a read of `failAfter` bytes of "data" fails.
struct MemoryStreams : cp::StreamInterface {
    std::map<std::string, std::string> files;
    struct Open {
        std::string name;
        std::size_t pos;
    };
    std::map<int32_t, Open> open_;
    int32_t next = 1;
    long failAfter = -1;
    bool refuseData = false;
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    int32_t open(const char* name, int32_t mode) override {
        if (refuseData && std::string(name) == "data") return -1;
        if (mode == 0 && !files.count(name)) return -1;
        if (mode == 1) files[name].clear();
        open_[next] = Open{name, mode == 2 ? files[name].size() : 0};
        return next++;
    }
    void close(int32_t h) override { open_.erase(h); }
    int32_t read(int32_t h, void* buffer, uint32_t size) override {
        Open& o = open_.at(h);
        const std::string& f = files[o.name];
        std::size_t n = std::min<std::size_t>(size, f.size() - o.pos);
        if (failAfter >= 0 && o.name == "data" && o.pos + n > std::size_t(failAfter)) return -1;
        std::memcpy(buffer, f.data() + o.pos, n);
        o.pos += n;
        return int32_t(n);
    }
    int32_t write(int32_t h, const void* bytes, uint32_t size) override {
        Open& o = open_.at(h);
        files[o.name].append(static_cast<const char*>(bytes), size);
        return int32_t(size);
    }
};

void replaceFirst(std::string& text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, what.size(), with);
}

struct Slave {
    std::unique_ptr<BusSlave> ram;
    BusSlaveControl control;
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    TransactionGenerator* gen;
    PVBusSlaveMemoryCP cp{nullptr};
    // Size 0 spans the whole 64-bit address space.
    explicit Slave(uint64_t size = 0x100000) : ram(BusSlave::create("top.ram", nullptr, size, 3)) {
        control.connectTo(ram->control);
        master->pvbus_m.connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        cp.setControlPort(&control);
    }
    uint32_t rd(uint64_t a) {
        uint32_t v = 0;
        gen->read32(a, &v);
        return v;
    }
};

TEST(SlaveMemoryCheckpoint, EmptySlaveSavesNothing) {
    Slave a;
    MemoryStreams s;
    ASSERT_TRUE(a.cp.save(&s));
    EXPECT_EQ(s.files["data"], "");
    EXPECT_NE(s.files["root"].find("\"regions\""), std::string::npos);
    Slave b;
    ASSERT_TRUE(b.cp.restore(&s));
    EXPECT_EQ(b.ram->pageCount(), 0u);
}

TEST(SlaveMemoryCheckpoint, RoundTrip) {
    Slave a;
    ASSERT_TRUE(a.gen->write32(0x1010, 0xDEADBEEF));
    ASSERT_TRUE(a.gen->write32(0x5FFC, 0x12345678));
    a.rd(0x9000); // a page that was only read saves too
    MemoryStreams s;
    ASSERT_TRUE(a.cp.save(&s));
    EXPECT_EQ(s.files["data"].size(), 3u * 4096);

    Slave b;
    ASSERT_TRUE(b.gen->write32(0x20000, 7)); // outside the saved regions: kept
    ASSERT_TRUE(b.cp.restore(&s));
    EXPECT_EQ(b.rd(0x1010), 0xDEADBEEFu);
    EXPECT_EQ(b.rd(0x5FFC), 0x12345678u);
    EXPECT_EQ(b.rd(0x20000), 7u);
}

TEST(SlaveMemoryCheckpoint, BadStreamsFailWithAMessage) {
    Slave a;
    ASSERT_TRUE(a.gen->write32(0x1000, 1));
    ASSERT_TRUE(a.gen->write32(0x2000, 2));
    ASSERT_TRUE(a.gen->write32(0x3000, 3));
    MemoryStreams good;
    ASSERT_TRUE(a.cp.save(&good));

    MemoryStreams refused = good;
    refused.refuseData = true;
    Slave b;
    EXPECT_FALSE(b.cp.save(&refused));
    EXPECT_FALSE(b.cp.restore(&refused));

    // A short data stream: the first two regions land, the restore fails.
    MemoryStreams shortData = good;
    shortData.failAfter = 2 * 4096 + 100;
    Slave c;
    EXPECT_FALSE(c.cp.restore(&shortData));
    EXPECT_EQ(c.rd(0x1000), 1u);
    EXPECT_EQ(c.rd(0x2000), 2u);

    // A region whose end would wrap past the top of the address space is refused; the regions
    // before it stay restored.
    MemoryStreams wraps = good;
    replaceFirst(wraps.files["root"], "\"base\" : 8192", "\"base\" : 18446744073709551615");
    Slave d;
    EXPECT_FALSE(d.cp.restore(&wraps));
    EXPECT_EQ(d.rd(0x1000), 1u);
    EXPECT_EQ(d.ram->pageCount(), 1u);
}

// A region of any size or place is restored in the pieces the slave's storage gives, and bytes
// after the last region are left unread.
TEST(SlaveMemoryCheckpoint, RegionsOfAnySizeOrPlaceRestoreInPieces) {
    Slave a;
    ASSERT_TRUE(a.gen->write32(0x1000, 1));
    ASSERT_TRUE(a.gen->write32(0x2000, 2));
    ASSERT_TRUE(a.gen->write32(0x3000, 3));
    MemoryStreams good;
    ASSERT_TRUE(a.cp.save(&good));

    // The first region moved to 0x800: it crosses into the page at 0x1000.
    MemoryStreams crossing = good;
    replaceFirst(crossing.files["root"], "\"base\" : 4096", "\"base\" : 2048");
    Slave b;
    ASSERT_TRUE(b.cp.restore(&crossing));
    EXPECT_EQ(b.rd(0x800), 1u);
    EXPECT_EQ(b.rd(0x1000), 0u);
    EXPECT_EQ(b.rd(0x2000), 2u);
    EXPECT_EQ(b.rd(0x3000), 3u);
    EXPECT_EQ(b.ram->pageCount(), 4u);

    // The first region two pages long: it takes the bytes of the first two, and the others
    // follow in the stream.
    MemoryStreams wide = good;
    replaceFirst(wide.files["root"], "\"size\" : 4096", "\"size\" : 8192");
    std::string last(4096, '\0');
    last[0] = 9;
    wide.files["data"] += last;
    Slave c;
    ASSERT_TRUE(c.cp.restore(&wide));
    EXPECT_EQ(c.rd(0x1000), 1u);
    EXPECT_EQ(c.rd(0x2000), 3u);
    EXPECT_EQ(c.rd(0x3000), 9u);

    MemoryStreams longer = good;
    longer.files["data"] += "x";
    Slave d;
    ASSERT_TRUE(d.cp.restore(&longer));
    EXPECT_EQ(d.rd(0x1000), 1u);
    EXPECT_EQ(d.rd(0x2000), 2u);
    EXPECT_EQ(d.rd(0x3000), 3u);
}

// The top page's end wraps to 0: its 4096 bytes are saved and restored all the same.
TEST(SlaveMemoryCheckpoint, TopPageKeepsItsBytes) {
    Slave a(0);
    ASSERT_TRUE(a.gen->write32(0xFFFFFFFFFFFFF010ull, 0xCAFEF00D));
    ASSERT_TRUE(a.gen->write32(0xFFFFFFFFFFFFFFFCull, 0x01020304));
    ASSERT_TRUE(a.gen->write32(0x3000, 3));
    MemoryStreams s;
    ASSERT_TRUE(a.cp.save(&s));
    EXPECT_NE(s.files["root"].find("\"size\" : 4096"), std::string::npos) << s.files["root"];
    ASSERT_EQ(s.files["data"].size(), 2u * 4096);

    Slave b(0);
    ASSERT_TRUE(b.cp.restore(&s));
    EXPECT_EQ(b.rd(0xFFFFFFFFFFFFF010ull), 0xCAFEF00Du);
    EXPECT_EQ(b.rd(0xFFFFFFFFFFFFFFFCull), 0x01020304u);
    EXPECT_EQ(b.rd(0x3000), 3u);
}

// An empty region still asks the slave for its storage, which makes the page.
TEST(SlaveMemoryCheckpoint, EmptyRegionMakesItsPage) {
    MemoryStreams empty;
    ASSERT_TRUE(Slave().cp.save(&empty));
    replaceFirst(empty.files["root"], "[]", "[ { \"base\" : 8192, \"size\" : 0 } ]");
    Slave c;
    ASSERT_TRUE(c.cp.restore(&empty)) << empty.files["root"];
    EXPECT_EQ(c.ram->pageCount(), 1u);
}

} // namespace
