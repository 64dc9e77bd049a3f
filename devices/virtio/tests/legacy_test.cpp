// The legacy framework through the block device component: the MMIO register map and the
// window's access shapes on a real bus master, ring layouts and refusals, the DMA chunking and
// the memory streams, interrupts and reset, and a checkpoint of a live queue.
#include <gtest/gtest.h>

#include <type_traits>

#include "cp/serialization.h"
#include "virtio/block_device.h"
#include "virtio_rig.h"
#include "vp_testing/control_listing.h"

using rig::Rig;
using rig::RingWriter;

// Each legacy type is made by its factory class as its component class, the block types with the
// window their flag chooses.
TEST(LegacyComponents, EachTypeComesFromItsFactoryAsItsClass) {
    using namespace mfw_virtio;
    // Every row is either a block type or the 9P type, so the test checks both casts against the
    // one flag: exactly one of the two classes must match. The pci flag tells the two block types
    // apart.
    struct Case {
        const char* type;
        mfw::ComponentFactory* (*make)();
        bool block, pci;
    } cases[] = {{"VirtioBlockDevice", &makeBlockDeviceComponentFactory, true, false},
                 {"VirtioPCIBlockDevice", &makePCIBlockDeviceComponentFactory, true, true},
                 {"VirtioP9Device", &makeP9DeviceComponentFactory, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        mfw::ComponentFactory* f = c.make();
        EXPECT_EQ(c.block, dynamic_cast<BlockDeviceComponentFactory*>(f) != nullptr);
        EXPECT_EQ(!c.block, dynamic_cast<P9DeviceComponentFactory*>(f) != nullptr);
        ASSERT_NE(nullptr, f->findSubcomponent(""));
        EXPECT_STREQ(c.type, f->findSubcomponent("")->targetInfo->targetName);
        // The factory is let go here because the rig that follows is given only the type name and
        // makes its own component.
        f->release();
        Rig r(c.type);
        EXPECT_EQ(c.block, dynamic_cast<BlockDeviceComponent*>(r.virtio) != nullptr);
        EXPECT_EQ(!c.block, dynamic_cast<P9DeviceComponent*>(r.virtio) != nullptr);
        EXPECT_EQ(c.pci, r.virtio->kind() == LegacyVirtioComponent::Kind::BlockPci);
        // The PCI window has no magic value at 0; the MMIO windows have.
        EXPECT_EQ(c.pci ? 0u : 0x74726976u, r.rd(0) == 0x74726976u ? 0x74726976u : 0u);
    }
}

TEST(LegacyRegisters, MmioMapByBusAndByDebugger) {
    Rig r("VirtioBlockDevice");
    // These values come back only through registerRead. For 0x28, 0x38 and 0x3C the table expects
    // 0 on the bus and a false result from readRegister, while the debugger sees 4096, 128 and
    // 4096. Without the writes the table's debug column would not hold.
    r.wr(0x28, 4096);
    r.wr(0x38, 128);
    r.wr(0x3C, 4096);
    r.wr(0x14, 0);
    struct Case {
        uint32_t offset;
        bool busOk;      // the register file answers a bus read
        uint32_t bus;    // value a bus read gives (0 for the unanswered)
        uint32_t debug;  // value a debugger reads
    } cases[] = {
        {0x000, true, 0x74726976, 0x74726976}, {0x004, true, 1, 1},     {0x008, true, 2, 2},
        {0x00C, true, 0, 0},                   {0x010, true, 0x224, 0x224}, {0x014, false, 0, 0},
        {0x028, false, 0, 4096},               {0x034, true, 256, 256}, {0x038, false, 0, 128},
        {0x03C, false, 0, 4096},               {0x060, true, 0, 0},     {0x070, true, 0, 0},
        {0x0FC, false, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bus, r.rd(c.offset)) << std::hex << c.offset;
        uint32_t v = 0xFFFF;
        // The result is what separates a register that holds 0 from one that does not answer:
        // 0x00C and 0x014 both read 0 on the bus, but only the first returns true here.
        EXPECT_EQ(c.busOk, r.device().readRegister(c.offset, v, false)) << std::hex << c.offset;
        EXPECT_EQ(c.debug, r.virtio->registerRead(c.offset)) << std::hex << c.offset;
    }
}

TEST(LegacyRegisters, RefusedAndIgnoredWritesReportTheirText) {
    Rig r("VirtioBlockDevice");
    // The result and the text are independent. A selector value that is not supported is ignored
    // with a message yet returns true, a size that is not a power of two returns false with one,
    // and 0 is taken silently for both sizes. 0x3000 is refused because it has two bits set,
    // 0x2000 and 0x1000.
    struct Case {
        uint32_t offset, value;
        bool result;
        const char* text; // empty: no message
    } cases[] = {
        {0x014, 2, true, "top.virtio: HOST_FEATURES_SEL written 0x00000002.  Write ignored.\n"},
        {0x024, 7, true, "top.virtio: GUEST_FEATURES_SEL written 0x00000007.  Write ignored.\n"},
        {0x028, 0x3000, false, "top.virtio: Ignored write to GUEST_PAGE_SIZE with a non power of two : 0x00003000\n"},
        {0x03C, 3, false, "top.virtio: Ignored write to QUEUE_ALIGN with a non power of two : 0x00000003\n"},
        {0x000, 1, false, "top.virtio: Unrecognised write to virtio device at offset : 0x00000000\n"},
        {0x060, 1, false, "top.virtio: Unrecognised write to virtio device at offset : 0x00000060\n"},
        {0x028, 0, true, ""},
        {0x03C, 0, true, ""},
    };
    for (const Case& c : cases) {
        // Clearing before each row makes the comparison exact: the expected text must be all that
        // this one write reported, and an empty text means silence.
        r.messages.clear();
        EXPECT_EQ(c.result, r.device().writeRegister(c.offset, c.value, false)) << std::hex << c.offset;
        EXPECT_EQ(c.text, r.allMessages()) << std::hex << c.offset;
    }
    // The row that writes 0 is the last in the table to touch 0x28, so this reads its effect and
    // not that of the refused 0x3000.
    EXPECT_EQ(1u, r.virtio->registerRead(0x28)) << "page size 0 gives shift 32, read back as 1";
    // A bus write the register file refuses still completes OK on the bus.
    EXPECT_TRUE(r.wr(0x000, 5));
}

TEST(LegacyRegisters, FeatureSelectorsAndGuestMasking) {
    Rig r("VirtioBlockDevice", {{"image_path", ""}});
    // All ones are offered, and what is kept is 0xFFFFFFFF & 0x224 = 0x224, the host's own word.
    r.wr(0x20, 0xFFFFFFFF);
    EXPECT_EQ(0x224u, r.virtio->registerRead(0x20)) << "guest features keep only the host's";
    r.wr(0x24, 1);
    // Writing 0 under selector 1 is the telling value: had it reached word 0, the read after the
    // selector goes back would give 0 and not 0x224.
    r.wr(0x20, 0);
    EXPECT_EQ(0u, r.virtio->registerRead(0x20)) << "selector 1 hides the word";
    r.wr(0x24, 0);
    EXPECT_EQ(0x224u, r.virtio->registerRead(0x20)) << "and ignored the write";
    r.wr(0x14, 1);
    EXPECT_EQ(0u, r.rd(0x10));
}

// The return value is the bus response, false for an abort. Registers take aligned 4-byte
// accesses, while the configuration area from 0x100 on takes single bytes, so the same read32 that
// works at 0 is refused at 0x100.
TEST(LegacyWindow, AccessShapes) {
    Rig r("VirtioBlockDevice");
    uint16_t h;
    uint8_t b;
    uint32_t w;
    uint64_t d;
    EXPECT_FALSE(r.bus->read16(0x000, &h)) << "2-byte register read";
    EXPECT_FALSE(r.bus->read32(0x002, &w)) << "unaligned register read";
    EXPECT_FALSE(r.bus->read64(0x000, &d)) << "8-byte register read";
    EXPECT_FALSE(r.bus->write8(0x070, 0)) << "byte register write";
    EXPECT_TRUE(r.bus->read8(0x100, &b));
    EXPECT_EQ(0u, b) << "capacity 0 without an image";
    EXPECT_FALSE(r.bus->read32(0x100, &w)) << "configuration reads are byte reads";
    // 0x10C is configuration byte 12, the low byte of the little-endian seg_max field. 254 fits in
    // one byte, so this read sees the whole value.
    EXPECT_TRUE(r.bus->read8(0x10C, &b));
    EXPECT_EQ(254u, b) << "seg_max";
    EXPECT_FALSE(r.bus->write16(0x100, 1));
    EXPECT_TRUE(r.bus->write8(0x100, 1)) << "configuration writes are ignored";
    // The last argument marks a debug access. The same 4-byte read at 0 succeeds without it, so
    // the refusal comes from the flag and not from the shape.
    EXPECT_FALSE(r.bus->read32(0x000, &w, true)) << "debuggers use the debug registers";
}

TEST(LegacyWindow, PciHeaderByWidth) {
    Rig r("VirtioPCIBlockDevice");
    uint8_t b;
    uint16_t h;
    uint32_t w;
    uint64_t d;
    EXPECT_TRUE(r.bus->read16(12, &h));
    EXPECT_EQ(0u, h) << "no reset yet: queue size from construction";
    // Offset 18 is the one-byte status field, and writing 0 to it resets the device. The queue
    // size goes from 0 to 256 only through this reset, so a PCI driver that skips it has a queue
    // of no entries.
    EXPECT_TRUE(r.bus->write8(18, 0));
    EXPECT_TRUE(r.bus->read16(12, &h));
    EXPECT_EQ(256u, h) << "the PCI reset value";
    EXPECT_TRUE(r.bus->read8(20, &b)) << "MSI-X off: offset 20 is configuration byte 0";
    r.messages.clear();
    // A 64-bit access is not aborted: it completes, gives 0 and leaves a warning. The test
    // therefore checks the response, the value and the text separately.
    EXPECT_TRUE(r.bus->read64(0, &d));
    EXPECT_EQ(0u, d);
    EXPECT_EQ("Virtio PCI is not yet spec conformant. Ignoring 64 bit read at 0x0000000000000000\n", r.allMessages());
    // The register holds a page number. 0x8000 pages of 4096 bytes put the ring at 0x8000 * 0x1000
    // = 0x8000000. The ring exists because the reset above gave the queue a size; the page size
    // register of the MMIO map was not written.
    EXPECT_TRUE(r.bus->write32(8, 0x8000));
    EXPECT_TRUE(r.bus->read32(8, &w));
    EXPECT_EQ(0x8000u, w) << "4096-byte pages whatever the page shift";
    ASSERT_NE(nullptr, r.device().ring());
    EXPECT_EQ(0x8000000u, r.device().ring()->base());
    // MSI-X on: the header grows to 24 bytes and the vectors take 0, 1 or none.
    r.component->findPort("info_s");
    r.device().setMsixEnabled(true);
    r.messages.clear();
    // The same byte read at 20 that reached the configuration before is now inside the header,
    // where 20 holds a 16-bit vector. It completes with the warning for an unlisted width; 0x14 in
    // the text is 20.
    EXPECT_TRUE(r.bus->read8(20, &b));
    EXPECT_EQ("Virtio PCI is not yet spec conformant. Ignoring 8 bit read at 0x0000000000000014\n", r.allMessages());
    // A vector the device does not have is stored as 0xFFFF, not rejected on the bus, so a driver
    // learns of it by reading back. Writing 5 gives 0xFFFF, while 1 and 0 come back unchanged.
    for (auto c : {std::pair<uint16_t, uint16_t>{5, 0xFFFF}, {1, 1}, {0, 0}}) {
        EXPECT_TRUE(r.bus->write16(20, c.first));
        EXPECT_TRUE(r.bus->read16(20, &h));
        EXPECT_EQ(c.second, h) << c.first;
    }
}

// A burst reaches the window a beat at a time: each beat is an access of its own width, and no
// beat touches bytes of the master's buffer past the burst.
TEST(LegacyWindow, BurstsAreServedBeatByBeatWithinTheirBuffer) {
    // A beat is 1 << sizeCode bytes, so code 2 with 2 beats reads 8 bytes and code 3 with 2 beats
    // reads 16. PCI configuration starts at offset 20 here, which makes offset 32 configuration
    // byte 12. The first row's 0x24, 0x02 is the feature word 0x224 in little-endian order.
    struct Case {
        const char* type;
        uint64_t offset;
        int32_t sizeCode;
        uint32_t beats;
        std::vector<uint8_t> bytes; // what the burst reads; the rest of the buffer stays 0xAA
    } cases[] = {
        {"VirtioPCIBlockDevice", 0, 2, 2, {0x24, 0x02, 0, 0, 0, 0, 0, 0}}, // host, then guest features
        {"VirtioPCIBlockDevice", 12, 1, 2, {0, 0, 0, 0}},                 // queue size, queue select
        {"VirtioPCIBlockDevice", 32, 0, 3, {254, 0, 0}},                  // configuration bytes 12 to 14
        {"VirtioPCIBlockDevice", 0, 3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"VirtioBlockDevice", 0, 2, 2, {0x76, 0x69, 0x72, 0x74, 1, 0, 0, 0}}, // magic, version
        {"VirtioBlockDevice", 0x10C, 0, 2, {254, 0}},                        // seg_max
    };
    for (const Case& c : cases) {
        Rig r(c.type);
        // The longest burst in the table is 16 bytes, so at least 8 bytes of the 24 stay as guard.
        uint8_t buffer[24];
        std::memset(buffer, 0xAA, sizeof buffer);
        uint8_t status[4] = {};
        r.bus->readBurst(c.offset, buffer, c.sizeCode, c.beats, false, status);
        // The expected buffer is the fill pattern with the row's bytes laid over its front.
        // Comparing all 24 bytes checks the data and the untouched tail at once: for the 3-byte
        // row, bytes 3 to 23 must still be 0xAA.
        std::vector<uint8_t> expect(sizeof buffer, 0xAA);
        std::copy(c.bytes.begin(), c.bytes.end(), expect.begin());
        EXPECT_EQ(expect, std::vector<uint8_t>(buffer, buffer + sizeof buffer))
            << c.type << " offset " << c.offset << " size code " << c.sizeCode << " beats " << c.beats;
    }
}

// A header access at an offset its width does not list is answered by that width's operation:
// a read gives 0, a write changes nothing, each says so naming the width in bits.
TEST(LegacyWindow, PciHeaderOffsetsNotListedForTheirWidth) {
    Rig r("VirtioPCIBlockDevice");
    struct Case {
        uint32_t offset;
        int bytes;
        bool write;
        const char* text;
    } cases[] = {
        {0, 1, false, "Virtio PCI is not yet spec conformant. Ignoring 8 bit read at 0x0000000000000000\n"},
        {17, 1, true, "Virtio PCI is not yet spec conformant. Ignoring 8 bit write at 0x0000000000000011\n"},
        {19, 1, true, "Virtio PCI is not yet spec conformant. Ignoring 8 bit write at 0x0000000000000013\n"},
        {0, 2, false, "Virtio PCI is not yet spec conformant. Ignoring 16 bit read at 0x0000000000000000\n"},
        {12, 2, true, "Virtio PCI is not yet spec conformant. Ignoring 16 bit write at 0x000000000000000c\n"},
        {12, 4, false, "Virtio PCI is not yet spec conformant. Ignoring 32 bit read at 0x000000000000000c\n"},
        {0, 4, true, "Virtio PCI is not yet spec conformant. Ignoring 32 bit write at 0x0000000000000000\n"},
        {8, 8, false, "Virtio PCI is not yet spec conformant. Ignoring 64 bit read at 0x0000000000000008\n"},
        {0, 8, true, "Virtio PCI is not yet spec conformant. Ignoring 64 bit write at 0x0000000000000000\n"},
    };
    for (const Case& c : cases) {
        r.messages.clear();
        // For the 8-byte row v goes straight to read64, so starting it at all ones proves that the
        // read stored the 0. The narrower reads go through a variable of their own width.
        uint64_t v = ~0ull;
        bool ok = false;
        if (c.write) {
            if (c.bytes == 1) ok = r.bus->write8(c.offset, 0x5A);
            if (c.bytes == 2) ok = r.bus->write16(c.offset, 0x5A5A);
            if (c.bytes == 4) ok = r.bus->write32(c.offset, 0x5A5A5A5A);
            if (c.bytes == 8) ok = r.bus->write64(c.offset, 0x5A5A5A5A5A5A5A5Aull);
        } else {
            uint8_t b;
            uint16_t h;
            uint32_t w;
            // The comma keeps both assignments under the if, so v is set only for the width that
            // was read.
            if (c.bytes == 1) ok = r.bus->read8(c.offset, &b), v = b;
            if (c.bytes == 2) ok = r.bus->read16(c.offset, &h), v = h;
            if (c.bytes == 4) ok = r.bus->read32(c.offset, &w), v = w;
            if (c.bytes == 8) ok = r.bus->read64(c.offset, &v);
            EXPECT_EQ(0u, v) << c.text;
        }
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(c.text, r.allMessages());
        ASSERT_EQ(1u, r.messages.size());
        EXPECT_EQ(0, r.messages[0].second) << "a warning";
    }
    // No reset has happened, so the size is still the 0 of construction. The rows that wrote went
    // through with the pattern 0x5A, and the 16-bit one at 12 would show here as 0x5A5A if it had
    // been stored.
    uint16_t size = 0xFFFF;
    EXPECT_TRUE(r.bus->read16(12, &size));
    EXPECT_EQ(0u, size) << "the queue size write changed nothing";
}

// A descriptor takes 16 bytes and the available ring 4 + 2n, and the used ring follows at the next
// multiple of align. For n = 3 that is 48 + 10 = 58 = 0x3A, rounded up to 0x40 with align 16. For
// n = 256 it is 0x1000 + 0x204 = 0x1204, kept as it is when align is 0.
TEST(LegacyRing, LayoutsAndUsedRingAddress) {
    struct Case {
        uint64_t base;
        uint32_t n, align;
        uint64_t used;
    } cases[] = {{0x10000, 256, 4096, 0x12000}, {0x10000, 256, 0, 0x11204}, {0x20000, 1, 4096, 0x21000},
                 {0x20000, 3, 16, 0x20040}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.used, mfw_virtio::ring_layout::usedAddress(c.base, c.n, c.align)) << c.n << " " << c.align;
        Rig r("VirtioBlockDevice");
        // The same numbers are then programmed into a device, so the live ring must agree with the
        // plain function and not only with the table.
        r.setUpQueue(c.base, c.n, c.align);
        ASSERT_NE(nullptr, r.device().ring());
        EXPECT_EQ(c.used, r.device().ring()->usedBase());
    }
}

namespace {

// One block request in the RAM: header at 0x100000, data at 0x200000, status at 0x300000.
struct Request {
    uint32_t type;
    uint64_t sector;
    uint32_t dataBytes;
};

// Writes one request into the RAM and offers it without notifying the device; the caller does that
// with a write to 0x50. The head picks the buffers as well as the descriptor: head 2 has its
// header at 0x100200, its data at 0x220000 and its status at 0x300002, so requests with different
// heads do not share buffers as long as the data stays within 0x10000 bytes.
void offerRequest(Rig& r, RingWriter& ring, uint16_t head, const Request& q) {
    const uint64_t h = 0x100000 + 0x100ull * head;
    r.ram.put32(h, q.type);
    r.ram.put32(h + 4, 0);
    r.ram.put64(h + 8, q.sector);
    // 0xEE is a filler, so a test can tell a status byte that was answered from one that was left
    // alone. The device answers 1 when it has no image.
    r.ram.bytes[0x300000 + head] = 0xEE;
    const bool toDevice = q.type == 0; // a read fills the buffer
    // A request without data, such as a flush, goes out as header and status alone, not with an
    // empty descriptor between them.
    if (q.dataBytes)
        ring.chain(head, {{h, 16, false}, {0x200000 + 0x10000ull * head, q.dataBytes, toDevice},
                          {0x300000 + head, 1, true}});
    else
        ring.chain(head, {{h, 16, false}, {0x300000 + head, 1, true}});
    ring.offer(head);
}

} // namespace

TEST(LegacyRing, RefusalsStopTheQueueWithTheirText) {
    // Each set function damages the ring in one way on a fresh rig, so the message and the stop
    // have a single cause. With 8 entries the valid heads are 0 to 7, which makes 8 the smallest
    // one refused.
    struct Case {
        const char* what;
        void (*set)(Rig&, RingWriter&);
        const char* text;
    } cases[] = {
        {"available flags", [](Rig& r, RingWriter& w) { r.ram.put16(w.avail(), 2); offerRequest(r, w, 0, {4, 0, 0}); },
         "Virtio available ring flags unrecognised (0x0002). Not fetching descriptor.\n"},
        {"head index", [](Rig&, RingWriter& w) { w.offer(8); }, "Invalid ring index(8), too large (max 8)!"},
        {"indirect", [](Rig&, RingWriter& w) { w.descriptor(0, 0x1000, 16, 4); w.offer(0); },
         "Virtio descriptor 0 has unsupported INDIRECT flag set. Ignoring descriptor.\n"},
        {"unknown flags", [](Rig&, RingWriter& w) { w.descriptor(0, 0x1000, 16, 8); w.offer(0); },
         "Virtio descriptor 0 has unknown flags set (0x0008). Ignoring descriptor.\n"},
        {"looping chain",
         [](Rig&, RingWriter& w) {
             // Descriptors 0 and 1 link to each other, so following them would not end. The length
             // is what stops the walk: a chain that goes on past as many descriptors as the queue
             // has entries is refused.
             w.descriptor(0, 0x1000, 16, 1, 1);
             w.descriptor(1, 0x1000, 16, 1, 0);
             w.offer(0);
         },
         "Virtio descriptor chain at 0 is longer than the queue (8). Ignoring chain.\n"},
    };
    for (const Case& c : cases) {
        Rig r("VirtioBlockDevice");
        RingWriter w{r.ram, 0x10000, 8, 4096};
        r.setUpQueue(0x10000, 8);
        c.set(r, w);
        // Cleared after the queue is set up, so that the text compared is that of the notify
        // alone.
        r.messages.clear();
        r.wr(0x50, 0);
        EXPECT_EQ(c.text, r.allMessages()) << c.what;
        EXPECT_FALSE(r.device().queueReady()) << c.what;
        // A refused request is not completed towards the driver either: the used index stays at 0,
        // and the driver gets no element for it.
        EXPECT_EQ(0u, w.usedIdx()) << c.what;
        // A stopped queue is not served again until it is programmed anew.
        const size_t before = r.ram.log.size();
        // The RAM log must not grow at all, so a stopped queue does not even read the available
        // index on a further notify. The new ring goes to another address, 0x40000, and
        // programming it is enough to make the queue ready without a device reset.
        r.wr(0x50, 0);
        EXPECT_EQ(before, r.ram.log.size()) << c.what;
        r.setUpQueue(0x40000, 8);
        EXPECT_TRUE(r.device().queueReady()) << c.what;
    }
}

// Two notifies must give one message: the comparison is with a single copy of the text, so a
// repeat would fail it. The empty RAM log shows that the size is checked before the ring is read.
TEST(LegacyRing, QueueOfSizeZeroIsNeverProcessed) {
    Rig r("VirtioBlockDevice");
    r.setUpQueue(0x10000, 0);
    r.messages.clear();
    r.wr(0x50, 0);
    r.wr(0x50, 0);
    EXPECT_EQ("top.virtio: Queue size 0 is not usable. Queue not processed.\n", r.allMessages());
    EXPECT_TRUE(r.ram.log.empty());
    // This differs from a usable queue with nothing in it, where a notify does interrupt, as
    // AckResetAndMessages expects.
    EXPECT_TRUE(r.levels.empty()) << "no interrupt either";
}

// The ring's arithmetic holds for any size the driver programs, and a chain may link to a
// descriptor past the table it announced: such requests are served like any other.
TEST(LegacyRing, LargeQueuesAndLinksPastTheTableAreServed) {
    // The addresses are chosen not to collide. Descriptor 0xFFFF lies at 0x10000 + 0xFFFF0 =
    // 0x10FFF0, clear of the header at 0x100000. With 65535 entries the header falls inside the
    // table, on descriptor 0xF000, which no chain here uses. The used ring then ends below
    // 0x1B0000, well before the status byte at 0x300000.
    struct Case {
        const char* what;
        uint32_t n;
        uint16_t statusDescriptor;
    } cases[] = {{"queue of 512 (QueueNumMax 256)", 512, 1}, {"queue of 65535", 65535, 1},
                 {"next 0x200 in a table of 8", 8, 0x200}, {"next 0xFFFF in a table of 8", 8, 0xFFFF}};
    for (const Case& c : cases) {
        Rig r("VirtioBlockDevice");
        RingWriter w{r.ram, 0x10000, c.n, 4096};
        r.setUpQueue(0x10000, c.n);
        r.ram.put32(0x100000, 4); // flush
        r.ram.bytes[0x300000] = 0xEE;
        // Flag 1 says that the next field is valid and flag 2 that the device writes the buffer,
        // so the chain is a readable header followed by a writable status byte.
        w.descriptor(0, 0x100000, 16, 1, c.statusDescriptor);
        w.descriptor(c.statusDescriptor, 0x300000, 1, 2);
        w.offer(0);
        r.messages.clear();
        r.wr(0x50, 0);
        EXPECT_EQ("", r.allMessages()) << c.what;
        EXPECT_TRUE(r.device().queueReady()) << c.what;
        EXPECT_EQ(1u, w.usedIdx()) << c.what;
        EXPECT_EQ(0u, w.usedElement(0).first) << c.what;
        EXPECT_EQ(1u, r.ram.bytes[0x300000]) << c.what << ": answered (no image)";
        EXPECT_EQ(1u, r.rd(0x60)) << c.what << ": interrupted";
    }
}

TEST(LegacyRing, IndicesWrapAt65536) {
    Rig r("VirtioBlockDevice");
    RingWriter w{r.ram, 0x10000, 4, 4096};
    r.setUpQueue(0x10000, 4);
    // Three counters have to move together: the two of the device and the one of the writer. If
    // only some were set, the device would see a wrong number of new entries.
    r.device().ring()->availableIndex = 0xFFFF;
    r.device().ring()->usedIndex = 0xFFFF;
    w.availIdx = 0xFFFF;
    // The ring slot is the index modulo 4. The first request goes to 0xFFFF % 4 = 3 and moves the
    // index to 0, the second goes to slot 0 and leaves it at 1. The device must take 1 - 0xFFFF as
    // 2 in 16 bits.
    offerRequest(r, w, 1, {4, 0, 0});
    offerRequest(r, w, 2, {4, 0, 0});
    r.wr(0x50, 0);
    EXPECT_EQ(1u, w.usedIdx()) << "two used elements past the wrap";
    EXPECT_EQ(1u, r.device().ring()->availableIndex);
    EXPECT_EQ(2u, w.usedElement(0).first) << "the second request lands in slot 0";
}

TEST(LegacyDma, ChunksStopAtPageBoundariesAndAtTheFirstFailure) {
    Rig r("VirtioBlockDevice");
    mfw_virtio::VirtioModel& m = r.virtio->model();
    std::vector<uint8_t> buf(10000, 0x5A);
    // Raised by hand, as no queue is programmed here, so that the last check can see the failed
    // read lower it.
    r.device().setQueueReady(true);
    EXPECT_TRUE(m.writeMemory(0x1FF0, 10000, buf.data()));
    std::vector<std::pair<uint64_t, uint32_t>> chunks;
    for (auto& e : r.ram.log) chunks.push_back(e.second);
    // 0x1FF0 is 16 bytes short of a page boundary, so the first chunk is 16 bytes. Two whole pages
    // follow, and 10000 - 16 - 8192 = 1792 bytes are left for the last.
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint32_t>>{{0x1FF0, 16}, {0x2000, 4096}, {0x3000, 4096}, {0x4000, 1792}}),
              chunks);
    EXPECT_EQ(0x977u, r.ram.words[0]) << "write attributes";
    r.ram.log.clear();
    r.ram.words.clear();
    // The read covers the same range as the write, so its second chunk is the one that starts at
    // 0x2000 and fails. The zeroed buffer shows what arrived: 0x5A in byte 0 can only come from
    // the first chunk.
    r.ram.failAt.insert(0x2000);
    std::vector<uint8_t> in(10000, 0);
    r.messages.clear();
    EXPECT_FALSE(m.readMemory(0x1FF0, 10000, in.data()));
    EXPECT_EQ(2u, r.ram.log.size()) << "nothing after the failed chunk";
    EXPECT_EQ(0x5A, in[0]) << "the first chunk stays done";
    EXPECT_EQ(0x9BBu, r.ram.words[0]) << "read attributes";
    EXPECT_EQ("Virtio device failed to read memory at 0x0000000000002000\n", r.allMessages());
    EXPECT_FALSE(r.device().queueReady());
}

TEST(LegacyDma, AttributeWordsFromParameters) {
    // The first row gives the same words that a device without these parameters used for its
    // transfers in the test above. Secure accesses change the words for both directions, so reads
    // and writes are checked in each row.
    struct Case {
        const char *secure, *kind;
        uint32_t read, write;
    } cases[] = {{"false", "0", 0x9BB, 0x977}, {"false", "1", 0xABB, 0xA77}, {"true", "2", 0x402BB, 0x40277}};
    for (const Case& c : cases) {
        Rig r("VirtioBlockDevice", {{"secure_accesses", c.secure}, {"transaction_attributes", c.kind}});
        EXPECT_EQ(c.read, r.virtio->model().readAttributes().attributeWord) << c.kind;
        EXPECT_EQ(c.write, r.virtio->model().writeAttributes().attributeWord) << c.kind;
    }
}

TEST(LegacyStream, DirectionsEndAndDescription) {
    Rig r("VirtioBlockDevice");
    r.device().setQueueReady(true);
    r.ram.put16(0x8000, 0x1234);
    // The first argument after the device is the number that the error text repeats as the
    // stream's id. The areas form one run of positions: 0 to 15 readable, an empty area that takes
    // no position, then 512 writable bytes, 0x210 in all.
    mfw_virtio::MemoryStream s(r.device(), 3);
    s.addArea(0x8000, 16, false);
    s.addArea(0x8800, 0, false);
    s.addArea(0x9000, 512, true);
    EXPECT_EQ(0x1234u, s.readU16());
    s.seek(0);
    // Four 32-bit reads use up the 16 readable bytes. The next position, 0x10, belongs to the
    // writable area because the empty one between them is passed over, so a read there is a read
    // in the wrong direction.
    for (int i = 0; i < 4; ++i) s.readU32();
    EXPECT_THROW(s.readU32(), std::logic_error);
    try {
        s.readU8();
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string("Reading write-only memory! MemoryStream id: 3, size: 0x210, pos: 0x10[Memory addr: 0x8000 "
                              "size: 0x10 RO Memory addr: 0x8800 size: 0x0 RO Memory addr: 0x9000 size: 0x200 WO ]"),
                  e.what());
    }
    // The stream has been read by now, and a further area is turned down. The exception types tell
    // the errors apart: logic_error for the wrong direction, range_error for running past the end,
    // runtime_error for this one.
    EXPECT_THROW(s.addArea(0xA000, 4, true), std::runtime_error);
    std::vector<uint8_t> z(512, 7);
    s.writeBytes(z.data(), 512);
    EXPECT_THROW(s.writeU8(1), std::range_error);
    s.seek(0);
    EXPECT_THROW(s.writeU8(1), std::logic_error);
    // Positions are clamped, not refused: a seek past the end lands on the size 0x210, and a skip
    // back beyond the start lands on 0.
    s.seek(100000);
    EXPECT_EQ(0x210u, s.position());
    s.skip(-100000);
    EXPECT_EQ(0u, s.position());
    EXPECT_EQ(7, r.ram.bytes[0x9000 + 511]);
}

// A field goes out as one access per area it covers, each of the bytes that area holds.
TEST(LegacyStream, FieldsAcrossAreasAreOneAccessPerArea) {
    Rig r("VirtioBlockDevice");
    r.device().setQueueReady(true);
    r.ram.put16(0x8000, 0x2211);
    r.ram.put16(0x8100, 0x4433);
    r.ram.put(0x8200, "\x55", 1);
    mfw_virtio::MemoryStream s(r.device(), 1);
    // The layout makes fields straddle areas. Reading has 2 + 2 + 1 bytes, so a 32-bit read covers
    // two areas; writing has 3 + 0 + 5, so a 64-bit write covers two with an empty one between.
    s.addArea(0x8000, 2, false);
    s.addArea(0x8100, 2, false);
    s.addArea(0x8200, 1, false);
    s.addArea(0x9000, 3, true);
    s.addArea(0x9100, 0, true);
    s.addArea(0x9200, 5, true);
    r.ram.log.clear();
    // The first area supplies the low half, 0x2211, and the second the high half, 0x4433, which
    // gives 0x44332211.
    EXPECT_EQ(0x44332211u, s.readU32());
    EXPECT_EQ(0x55u, s.readU8());
    EXPECT_EQ(5u, s.position());
    EXPECT_TRUE(s.atWritable());
    s.writeU64(0x0807060504030201ull);
    EXPECT_EQ(s.size(), s.position());
    using Log = std::vector<std::pair<char, std::pair<uint64_t, uint32_t>>>;
    // The empty area at 0x9100 has no entry: it gets no access, not one of length 0.
    EXPECT_EQ((Log{{'R', {0x8000, 2}}, {'R', {0x8100, 2}}, {'R', {0x8200, 1}}, {'W', {0x9000, 3}}, {'W', {0x9200, 5}}}),
              r.ram.log);
    // The area holds three bytes, so the fourth that get32 fetches is masked off. The write
    // continues at 0x9200 with byte value 04, and the fifth byte there, 08, is looked at
    // separately.
    EXPECT_EQ(0x030201u, r.ram.get32(0x9000) & 0xFFFFFF);
    EXPECT_EQ(0x07060504u, r.ram.get32(0x9200));
    EXPECT_EQ(8, r.ram.bytes[0x9204]);
    EXPECT_THROW(s.writeU8(0), std::range_error);
}

TEST(LegacyInterrupts, AckResetAndMessages) {
    Rig r("VirtioBlockDevice");
    r.setUpQueue(0x10000, 8);
    r.levels.clear();
    r.wr(0x50, 0);
    EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set}), r.levels) << "an empty notify still interrupts";
    EXPECT_EQ(1u, r.rd(0x60));
    r.messages.clear();
    // 5 is bits 0 and 2. Only bit 2 is complained about, while bit 0 still takes effect: the
    // status drops to 0 and the line goes low in spite of the message.
    r.wr(0x64, 5);
    EXPECT_EQ("top.virtio: INTERRUPT_ACK written with 1's not in the VRING and CONFIG positions : 0x00000005\nOther bit "
              "positions will be ignored.\n",
              r.allMessages());
    EXPECT_EQ(0u, r.rd(0x60));
    EXPECT_EQ(mfw::Signal::Clear, r.levels.back());
    // The line is raised again so that the reset has something to lower. levels is cleared after
    // that, which leaves the Clear of the reset as the only entry.
    r.wr(0x50, 0);
    r.levels.clear();
    r.wr(0x70, 0);
    EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Clear}), r.levels) << "reset lowers a pending line";
    // The guest's own reset drops the ring, so the driver has to program the queue again. A
    // platform reset keeps it, as TypesPortsQuietAndPlatformReset checks.
    EXPECT_EQ(nullptr, r.device().ring());
    r.wr(0x70, 0x100);
    EXPECT_EQ(0u, r.rd(0x70)) << "0x100 is no reset: its low byte is stored";
}

TEST(LegacyInterrupts, MsixPulsesTheQueueVector) {
    Rig r("VirtioPCIBlockDevice");
    // This reset comes first because the PCI queue has size 0 until then, and a notify on such a
    // queue is not processed.
    r.bus->write8(18, 0);
    r.component->findPort("info_s");
    // Here MSI-X is switched on from outside, by the value 1 on the info_s port, where other tests
    // call setMsixEnabled directly. The check after it shows that the port reaches the device.
    mfw::ValuePort64 info;
    info.connectTo(r.component->findPort("info_s"));
    info.setValue(1);
    EXPECT_TRUE(r.device().isMsixEnabled());
    // Offset 22 is the vector of the queue, 8 the page number of its ring (0x10 pages, so 0x10000)
    // and 16 the notify. The queue is empty, yet the notify sends vector 1 and leaves the
    // interrupt line alone.
    r.bus->write16(22, 1);
    r.bus->write32(8, 0x10);
    r.bus->write16(16, 0);
    EXPECT_EQ(std::vector<int>{1}, r.msix);
    EXPECT_TRUE(r.levels.empty());
}

namespace {
// The serializers report through this callback; the test looks at the restored state and drops the
// text.
struct Log : cp::SerializationInterface::Callback {
    void message(const char*) override {}
};
} // namespace

TEST(LegacyCheckpoint, RestoresALiveQueue) {
    Log log;
    Rig a("VirtioBlockDevice");
    RingWriter w{a.ram, 0x10000, 8, 4096};
    a.setUpQueue(0x10000, 8);
    // One request is served before the save, so that the saved indices are 1 and a queue merely
    // set up afresh would not pass for a restored one.
    offerRequest(a, w, 0, {4, 0, 0});
    a.wr(0x50, 0);
    cp::SaveSerializer save(&log);
    a.virtio->serialize(nullptr, &save);
    const mfw::JSONValue doc = save.document();

    Rig b("VirtioBlockDevice");
    // The descriptors and both rings live in target memory, so the RAM is carried over separately
    // from the component's document. b has no setUpQueue: its ring can only come from the restore.
    b.ram.bytes = a.ram.bytes;
    cp::RestoreSerializer restore(&log, mfw::JSONValue(doc));
    b.virtio->serialize(nullptr, &restore);
    ASSERT_NE(nullptr, b.device().ring());
    EXPECT_EQ(0x10000u, b.device().ring()->base());
    EXPECT_EQ(1u, b.device().ring()->availableIndex);
    RingWriter wb{b.ram, 0x10000, 8, 4096};
    // The new writer has to go on where the old one stopped. The device expects the next entry at
    // index 1, and from there the used index goes to 2 with head 1 in the second element.
    wb.availIdx = 1;
    offerRequest(b, wb, 1, {4, 0, 0});
    b.wr(0x50, 0);
    EXPECT_EQ(2u, wb.usedIdx()) << "the restored queue continues";
    EXPECT_EQ(1u, wb.usedElement(1).first);
}

TEST(LegacyTrace, ElevenSourcesAndWhatTheyRecord) {
    Rig r("VirtioBlockDevice");
    mfw::Component::HUVEMap map;
    // The interface map is how an outside tool finds the component. The trace view is taken from
    // its first entry and gives the sources by name and number.
    r.control.populateHUVEMap(map, "");
    ASSERT_FALSE(map.empty());
    auto* view = static_cast<RZO::v1::ComponentTraceInterface*>(
        map.begin()->second->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr));
    ASSERT_NE(nullptr, view);
    const char* names[] = {"register_read",   "register_read_abort", "register_write", "register_write_abort",
                           "interrupt",       "data_read_start",     "data_read",      "data_read_abort",
                           "data_write_start", "data_write",         "data_write_abort"};
    // Besides its own eleven, the five of its checkpoint.
    const char* checkpointNames[] = {"CHECKPOINT_SAVE_START", "CHECKPOINT_SAVE_END", "CHECKPOINT_RESTORE_START",
                                     "CHECKPOINT_RESTORE_END", "CHECKPOINT_MESSAGE"};
    EXPECT_EQ(16u, view->getNumOfTraceSources());
    for (const char* n : checkpointNames) ASSERT_NE(nullptr, view->getTraceSourceByName(n)) << n;
    for (const char* n : names) {
        const RZO::v1::EventClass* c = nullptr;
        (void)c;
        ASSERT_NE(nullptr, view->getTraceSourceByName(n)) << n;
    }
    // The model makes its tracer once; a second call registers nothing.
    mfw_virtio::VirtioModel::tracer_t* made = r.virtio->model().tracer();
    ASSERT_NE(nullptr, made);
    r.virtio->model().createTraceSources(&r.virtio->debugObject()->componentTrace());
    EXPECT_EQ(made, r.virtio->model().tracer());
    EXPECT_EQ(16u, view->getNumOfTraceSources());
    mfw_virtio::LegacyTrace& t = *r.virtio->trace();
    // These are checked when the test is built: the component's trace members must have exactly
    // the event types of the model's tracer, and a type that merely converts would not do.
    static_assert(std::is_same<decltype(t.readAbort), mfw_virtio::VirtioModel::tracer_t::read_abort_t>::value, "");
    static_assert(std::is_same<decltype(t.writeAbort), mfw_virtio::VirtioModel::tracer_t::write_abort_t>::value, "");
    static_assert(std::is_same<decltype(t.interruptSource), mfw_virtio::VirtioModel::tracer_t::interrupt_t>::value, "");
    static_assert(
        std::is_same<decltype(t.dataReadStart), mfw_virtio::VirtioModel::tracer_t::data_read_start_t>::value, "");
    static_assert(
        std::is_same<decltype(t.dataWriteStart), mfw_virtio::VirtioModel::tracer_t::data_write_start_t>::value, "");
    EXPECT_EQ(1u, t.interruptSource.getNumFields());
    EXPECT_EQ(3u, t.dataRead.getNumFields());
    // One recorder per source, attached before the first access. Both lists are checked for a size
    // of 1, so the good read must not appear among the aborts, nor the refused one among the
    // reads.
    rig::TraceRecorder reads, aborts, dataRead, dataReadStart, irq, writes;
    reads.attach(t.read);
    aborts.attach(t.readAbort);
    dataRead.attach(t.dataRead);
    dataReadStart.attach(t.dataReadStart);
    irq.attach(t.interruptSource);
    writes.attach(t.write);
    EXPECT_EQ(0x74726976u, r.rd(0));
    uint16_t h;
    EXPECT_FALSE(r.bus->read16(0, &h));
    ASSERT_EQ(1u, reads.records.size());
    EXPECT_EQ((std::vector<uint64_t>{0, 2, 4}), reads.records[0]) << "offset, region, 4 data bytes";
    // The magic number 0x74726976 is stored low byte first, as 76 69 72 74, which spells "virt".
    EXPECT_EQ("virt", reads.bytes[0]);
    ASSERT_EQ(1u, aborts.records.size());
    EXPECT_EQ((std::vector<uint64_t>{0, 2, 2}), aborts.records[0]) << "offset, region, width";
    // A 4096-byte chunk of target memory is recorded whole.
    r.device().setQueueReady(true);
    // The values step by 3 and wrap at 256, so neighbouring bytes differ and a record that is cut
    // short or shifted would not compare equal.
    for (int i = 0; i < 4096; ++i) r.ram.bytes[0x5000 + i] = uint8_t(i * 3);
    std::vector<uint8_t> in(4096);
    ASSERT_TRUE(r.virtio->model().readMemory(0x5000, 4096, in.data()));
    ASSERT_EQ(1u, dataRead.records.size());
    EXPECT_EQ((std::vector<uint64_t>{0x5000, 1, 4096}), dataRead.records[0]) << "non-secure by default";
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(&r.ram.bytes[0x5000]), 4096) == dataRead.bytes[0])
        << "all 4096 bytes";
    EXPECT_EQ((std::vector<uint64_t>{0x5000, 1, 4096}), dataReadStart.records.at(0));
    r.setUpQueue(0x10000, 8);
    // The notify on the empty queue raises the line and the acknowledge lowers it, so the last
    // record goes from 1 to 0. back() is used because programming the queue may have left records
    // before.
    r.wr(0x50, 0);
    EXPECT_EQ(1u, irq.records.back()[0]) << "high";
    r.wr(0x64, 1);
    EXPECT_EQ(0u, irq.records.back()[0]) << "low";
}

// Each transfer asks which data sources are subscribed as it starts: a source subscribed between
// transfers records the next one, a failed piece still reaches the abort source alone.
TEST(LegacyTrace, DataSourcesRecordTheTransfersAfterTheirSubscription) {
    Rig r("VirtioBlockDevice");
    mfw_virtio::LegacyTrace& t = *r.virtio->trace();
    r.device().setQueueReady(true);
    std::vector<uint8_t> buf(8192, 0x11);
    // This transfer runs with nobody subscribed. Had its answer been remembered, the recorders
    // attached below would miss the transfers that follow.
    ASSERT_TRUE(r.virtio->model().readMemory(0x5000, 8192, buf.data()));
    {
        // The recorders live only in this block, so both are gone before writeStart is tried
        // further down.
        rig::TraceRecorder dataRead, writeAbort;
        dataRead.attach(t.dataRead);
        writeAbort.attach(t.dataWriteAbort);
        ASSERT_TRUE(r.virtio->model().readMemory(0x5000, 8192, buf.data()));
        // 8192 bytes from 0x5000 go out as two pages, so there are two records and the second is
        // at 0x6000.
        ASSERT_EQ(2u, dataRead.records.size());
        EXPECT_EQ((std::vector<uint64_t>{0x6000, 1, 4096}), dataRead.records[1]);
        ASSERT_TRUE(r.virtio->model().writeMemory(0x7000, 4096, buf.data()));
        EXPECT_TRUE(writeAbort.records.empty());
        // The write starts at 0x8000 and its second page, 0x9000, fails. The abort source gets
        // that page alone, with its own address and length, not the whole transfer.
        r.ram.failAt.insert(0x9000);
        EXPECT_FALSE(r.virtio->model().writeMemory(0x8000, 8192, buf.data()));
        ASSERT_EQ(1u, writeAbort.records.size());
        EXPECT_EQ((std::vector<uint64_t>{0x9000, 1, 4096}), writeAbort.records[0]);
        EXPECT_EQ(2u, dataRead.records.size());
    }
    // The failed write has lowered the ready flag, so it is raised again before the next transfer.
    r.device().setQueueReady(true);
    rig::TraceRecorder writeStart;
    writeStart.attach(t.dataWriteStart);
    // The reads above filled buf from the RAM, so it is set back to 0x11 for the comparison of the
    // recorded bytes.
    buf.assign(buf.size(), 0x11);
    ASSERT_TRUE(r.virtio->model().writeMemory(0x7000, 16, buf.data()));
    ASSERT_EQ(1u, writeStart.records.size());
    EXPECT_EQ((std::vector<uint64_t>{0x7000, 1, 16}), writeStart.records[0]);
    EXPECT_EQ(std::string(16, '\x11'), writeStart.bytes[0]);
}

// Each data source subscribed alone hears the transfers of its direction, and only those: a
// source no transfer consults would stay silent, and the untraced pieces would still be issued.
TEST(LegacyTrace, EachDataSourceAloneHearsItsDirection) {
    // A start source hears a page before its outcome is known, so it has 2 records. The source for
    // a finished page has 1, at 0x8000, and the abort source 1, at the failing 0x9000.
    struct Case {
        const char* name;
        bool write;
        size_t records;  // of a two-page transfer whose second page fails
        uint64_t first; // the first record's address
    } cases[] = {{"data_read_start", false, 2, 0x8000},  {"data_read", false, 1, 0x8000},
                 {"data_read_abort", false, 1, 0x9000},  {"data_write_start", true, 2, 0x8000},
                 {"data_write", true, 1, 0x8000},        {"data_write_abort", true, 1, 0x9000}};
    for (const Case& c : cases) {
        Rig r("VirtioBlockDevice");
        mfw_virtio::LegacyTrace& t = *r.virtio->trace();
        mfw::EventSourceBase* sources[] = {&t.dataReadStart, &t.dataRead,  &t.dataReadAbort,
                                           &t.dataWriteStart, &t.dataWrite, &t.dataWriteAbort};
        mfw::EventSourceBase* source = nullptr;
        // The source is picked by the name it reports, which also checks that each member carries
        // the name of its row.
        for (mfw::EventSourceBase* s : sources)
            if (std::string(s->getName()) == c.name) source = s;
        ASSERT_NE(nullptr, source) << c.name;
        std::vector<uint8_t> buf(8192, 0x22);
        r.ram.failAt.insert(0x9000);
        // The flag is raised before each transfer because the ones that fail lower it, and here
        // failed and good transfers follow one another.
        auto transfer = [&](bool write, uint64_t address, uint32_t length) {
            r.device().setQueueReady(true);
            return write ? r.virtio->model().writeMemory(address, length, buf.data())
                         : r.virtio->model().readMemory(address, length, buf.data());
        };
        // Transfers before the subscription settle every source's bypass as off.
        EXPECT_TRUE(transfer(false, 0x7000, 16));
        EXPECT_TRUE(transfer(true, 0x7000, 16));
        rig::TraceRecorder rec;
        rec.attach(*source);
        // The other direction first: it stays unheard.
        EXPECT_FALSE(transfer(!c.write, 0x8000, 8192));
        EXPECT_TRUE(rec.records.empty()) << c.name;
        EXPECT_FALSE(transfer(c.write, 0x8000, 8192));
        ASSERT_EQ(c.records, rec.records.size()) << c.name;
        EXPECT_EQ(c.first, rec.records[0][0]) << c.name;
        // One piece inside a page, the path ring fields take.
        const size_t before = rec.records.size();
        // 16 bytes at 0x7000 stay within one page and succeed. The start and finish sources
        // therefore gain one record each, and an abort source none.
        EXPECT_TRUE(transfer(c.write, 0x7000, 16));
        const bool aborts = std::string(c.name).find("abort") != std::string::npos;
        ASSERT_EQ(before + (aborts ? 0 : 1), rec.records.size()) << c.name;
        if (!aborts) {
            EXPECT_EQ((std::vector<uint64_t>{0x7000, 1, 16}), rec.records.back()) << c.name;
        }
    }
}

TEST(LegacyTrace, MsixPulseIsRecordedAsPulsed) {
    // With MSI-X the event is recorded as 2, distinct from the 1 and 0 of the line going high and
    // low. The vector is 0 here and 1 in MsixPulsesTheQueueVector, so together they show that the
    // programmed number is the one sent.
    Rig r("VirtioPCIBlockDevice");
    rig::TraceRecorder irq;
    irq.attach(r.virtio->trace()->interruptSource);
    r.bus->write8(18, 0);
    r.device().setMsixEnabled(true);
    r.bus->write16(22, 0);
    r.bus->write32(8, 0x10);
    r.bus->write16(16, 0);
    ASSERT_FALSE(irq.records.empty());
    EXPECT_EQ(2u, irq.records.back()[0]);
    EXPECT_EQ(std::vector<int>{0}, r.msix);
}

TEST(LegacyComponent, TypesPortsQuietAndPlatformReset) {
    // The 9P type differs in two ways: it has no MSI-X ports, and its bus slave is called
    // mmio_slave. The msix flag is compared with the presence of the port, so a port that should
    // not exist fails the test as well.
    struct Case {
        const char* type;
        bool msix;
        const char* slave;
    } cases[] = {{"VirtioBlockDevice", true, "register_slave"},
                 {"VirtioPCIBlockDevice", true, "register_slave"},
                 {"VirtioP9Device", false, "mmio_slave"}};
    for (const Case& c : cases) {
        Rig r(c.type);
        EXPECT_EQ(c.type, r.virtio->typeName());
        mfw::Component::HUVEMap map;
        r.control.populateHUVEMap(map, "");
        EXPECT_EQ(1u, map.count("virtio")) << c.type << ": the component's own debug interface";
        for (const char* p : {"pvbus", "intr", "virtio_m"}) EXPECT_NE(nullptr, r.component->lookupPort(p)) << c.type << p;
        EXPECT_EQ(c.msix, r.component->lookupPort("msixintr[1]") != nullptr) << c.type;
        EXPECT_EQ(c.msix, r.component->lookupPort("info_s") != nullptr) << c.type;
        // The names are compared as a list, so the order counts: the slave comes before the
        // master.
        std::vector<std::string> children;
        for (mfw::ComponentBase* k : r.virtio->childComponents()) children.push_back(k->getName());
        EXPECT_EQ((std::vector<std::string>{c.slave, "virtio_master"}), children) << c.type;
    }
    // Quiet: the device behaves the same and says nothing.
    Rig q("VirtioBlockDevice", {{"quiet", "true"}});
    RingWriter w{q.ram, 0x10000, 8, 4096};
    q.setUpQueue(0x10000, 8);
    // Two things that would normally be reported: a write to the read-only offset 0, and head 9 in
    // a queue of 8. The second must still stop the queue, so quiet silences the text but not the
    // refusal.
    q.wr(0x000, 1);
    w.offer(9);
    q.wr(0x50, 0);
    EXPECT_FALSE(q.device().queueReady());
    EXPECT_TRUE(q.messages.empty()) << q.allMessages();
    // A platform reset leaves a configured device and its queue working.
    Rig r("VirtioBlockDevice");
    RingWriter rw{r.ram, 0x10000, 8, 4096};
    r.setUpQueue(0x10000, 8);
    // The reset comes between programming the queue and the first request. The request is still
    // served, and the status still reads 7, the value left by setUpQueue, so neither the ring nor
    // the driver's status is lost.
    r.control.reset(0);
    offerRequest(r, rw, 0, {4, 0, 0});
    r.wr(0x50, 0);
    EXPECT_EQ(1u, rw.usedIdx());
    EXPECT_EQ(7u, r.rd(0x70));
}

namespace {

// A device that provides areas of its own: each wraps one of the base's, and the device logs
// every area it makes and takes back and every access made through them.
struct ProvidingDevice : mfw_virtio::BlockDevice {
    using BlockDevice::BlockDevice;
    // Forwards everything to the area it wraps and counts each acquire. It refers to the device
    // that made it and therefore must not outlive it.
    struct Area : mfw_virtio::Memory {
        Area(ProvidingDevice& d, std::unique_ptr<mfw_virtio::Memory> m) : device(d), inner(std::move(m)) {}
        uint8_t* acquire(uint64_t offset, uint32_t& length) override {
            ++device.accesses;
            return inner->acquire(offset, length);
        }
        void release() override { inner->release(); }
        void discard() override { inner->discard(); }
        uint64_t base() const override { return inner->base(); }
        uint64_t size() const override { return inner->size(); }
        bool writable() const override { return inner->writable(); }
        ProvidingDevice& device;
        std::unique_ptr<mfw_virtio::Memory> inner;
    };
    // Gives a line such as "make 0x10080 0x14 RO": what happened, base, size and direction. The
    // longest line is 45 characters, so the 64-byte buffer does not cut it.
    static std::string text(const char* what, const mfw_virtio::Memory& m) {
        char b[64];
        std::snprintf(b, sizeof b, "%s %#llx %#llx %s", what, (unsigned long long)m.base(), (unsigned long long)m.size(),
                      m.writable() ? "WO" : "RO");
        return b;
    }
    std::unique_ptr<mfw_virtio::Memory> createMemory(uint64_t a, uint64_t s, bool w) override {
        auto area = std::make_unique<Area>(*this, BlockDevice::createMemory(a, s, w));
        log.push_back(text("make", *area));
        return area;
    }
    // The text is taken first, because it reads base and size through the inner area, which the
    // next step moves out. The base class gets back the area it made itself, while the wrapper
    // dies with m.
    void destroyMemory(std::unique_ptr<mfw_virtio::Memory> m) override {
        log.push_back(text("give", *m));
        if (auto* area = dynamic_cast<Area*>(m.get())) BlockDevice::destroyMemory(std::move(area->inner));
    }
    std::vector<std::string> log;
    int accesses = 0;
};

} // namespace

// The ring's three parts and every chain's buffers are areas the device makes, and each goes back
// to it: every target access of the queue goes through them.
TEST(LegacyRing, AreasComeFromTheDeviceAndGoBackToIt) {
    Rig r("VirtioBlockDevice");
    // A second device over the rig's model, not attached to the bus, which is why its registers
    // are written by direct calls.
    ProvidingDevice dev("", r.virtio->model(), false, false);
    EXPECT_EQ(1u, dev.getQueueCount());
    // The order matters: page size, queue size and alignment come before the page number at 0x40,
    // whose write makes the ring. Page 0x10 is 0x10000. For 8 entries the table is 8 * 16 = 0x80
    // bytes, the available ring 4 + 16 = 0x14 and the used ring 4 + 64 = 0x44, at 0x10094 rounded
    // up to 0x11000.
    for (const auto& [offset, value] : {std::make_pair(0x28u, 4096u), {0x38u, 8u}, {0x3Cu, 4096u}, {0x40u, 0x10u}})
        EXPECT_TRUE(dev.writeRegister(offset, value, false)) << offset;
    EXPECT_EQ((std::vector<std::string>{"make 0x10000 0x80 RO", "make 0x10080 0x14 RO", "make 0x11000 0x44 WO"}), dev.log);
    RingWriter w{r.ram, 0x10000, 8, 4096};
    for (uint16_t head : {0, 2}) {
        r.ram.put32(0x100000 + 0x100u * head, 4); // flush
        w.chain(head, {{0x100000 + 0x100u * head, 16, false}, {0x300000 + head, 1, true}});
        w.offer(head);
    }
    dev.log.clear();
    r.ram.log.clear();
    EXPECT_TRUE(dev.writeRegister(0x50, 0, false));
    // Both areas of a chain go back before the first one of the next chain is made, so the device
    // holds the buffers of one request at a time.
    EXPECT_EQ((std::vector<std::string>{"make 0x100000 0x10 RO", "make 0x300000 0x1 WO", "give 0x100000 0x10 RO",
                                        "give 0x300000 0x1 WO", "make 0x100200 0x10 RO", "make 0x300002 0x1 WO",
                                        "give 0x100200 0x10 RO", "give 0x300002 0x1 WO"}),
              dev.log);
    EXPECT_EQ(2u, w.usedIdx());
    EXPECT_EQ(1u, r.ram.bytes[0x300002]) << "answered (no image)";
    // The RAM log was cleared before the notify but the counter was not, so an access through an
    // area while the ring was being programmed would also break the equality.
    EXPECT_EQ(r.ram.log.size(), size_t(dev.accesses)) << "each target access is one through an area";
    dev.log.clear();
    // Page number 0 takes the queue down, which returns the three parts of the ring in the order
    // they were made.
    EXPECT_TRUE(dev.writeRegister(0x40, 0, false));
    EXPECT_EQ((std::vector<std::string>{"give 0x10000 0x80 RO", "give 0x10080 0x14 RO", "give 0x11000 0x44 WO"}), dev.log);
    // The device is a checkpoint participant: with a name its state is that member.
    struct Quiet : cp::SerializationInterface::Callback {
        void message(const char*) override {}
    } quiet;
    cp::SaveSerializer save(&quiet);
    // Called through the base class, the way a checkpoint sees a participant. The name makes a
    // member "device" that holds the registers and the queues; the components in
    // RestoresALiveQueue pass a null name instead.
    static_cast<cp::Serializable&>(dev).serialize("device", &save);
    const mfw::JSONValue* member = save.document().findMember("device");
    ASSERT_NE(nullptr, member);
    EXPECT_NE(nullptr, member->findMember("registers"));
    EXPECT_NE(nullptr, member->findMember("queues"));
}

// A trace plugin that looks through the control port before configure and init finds the
// device's eleven sources; the run keeps them.
TEST(LegacyTrace, APluginListsTheSourcesBeforeTheRun) {
    mfw_virtio::linkModels();
    rig::NoEngine context;
    mfw::ComponentFactory* f = gen::newComponentFactory("VirtioBlockDevice");
    ASSERT_NE(nullptr, f);
    // The component is put together by hand because the sources have to be listed before
    // configure, while a rig hands over a device that is already running. context is declared
    // first and so outlives the component that refers to it.
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("top:virtio", &context, mfw::Params{}));
    f->release();
    mfw::MFWControlProtocol control;
    // Messages are taken and dropped, since only the names of the sources matter here.
    control.message.bindFunction([](const std::string&, int) {});
    ASSERT_TRUE(control.connectTo(c->findPort("$control")));
    auto names = [&] { return vp_testing::traceSourceNames(control, c->getName()); };
    const std::vector<std::string> before = names();
    for (const char* n : {"register_read", "register_read_abort", "register_write", "register_write_abort", "interrupt",
                          "data_read_start", "data_read", "data_read_abort", "data_write_start", "data_write",
                          "data_write_abort"})
        EXPECT_NE(std::find(before.begin(), before.end(), n), before.end()) << n;
    // From here on the component goes through its normal start. The names found earlier must all
    // still be there afterwards, so a plugin that chose its sources before the run does not lose
    // them; new ones may be added.
    control.configure(mfw::Params{});
    control.init();
    control.reset(0);
    const std::vector<std::string> after = names();
    for (const std::string& n : before) EXPECT_NE(std::find(after.begin(), after.end(), n), after.end()) << n;
    // The component is shut down and its ports are disconnected while both sides still exist;
    // control is destroyed before the component, as it was declared later.
    control.terminate();
    control.disconnectAll();
}
