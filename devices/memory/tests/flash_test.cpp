#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "memory/norvex_flash.h"
#include "memory_test_util.h"

using memtest::Harness;
using Quorvel_Top_NMS::Component__NorvexFlashJ3;

namespace {
struct Flash {
    explicit Flash(mfw::Params p) : h("NorvexFlashJ3", p) { h.start(); }
    uint32_t rd(uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(h.bus().read32(a, &v));
        return v;
    }
    void wr(uint64_t a, uint32_t v) { EXPECT_TRUE(h.bus().write32(a, v)); }
    Component__NorvexFlashJ3* flash() { return dynamic_cast<Component__NorvexFlashJ3*>(h.component.get()); }
    Harness h;
};
} // namespace

TEST(Flash, IdentifierQueryAndReadArray) {
    Flash f(mfw::Params{{"size", "0x100000"}});
    EXPECT_EQ(f.rd(0x40000), 0xE7FF0010u); // never written: the fill pattern
    f.wr(0x40000, 0x00900090);
    EXPECT_EQ(f.rd(0x40000), 0x00890089u);
    EXPECT_EQ(f.rd(0x40004), 0x00180018u);
    EXPECT_EQ(f.rd(0x40008), 0u);
    EXPECT_EQ(f.rd(0x80000), 0xE7FF0010u); // another block reads its contents
    f.wr(0x40000, 0x00980098);
    EXPECT_EQ(f.rd(0x40040), 0x00510051u);
    EXPECT_EQ(f.rd(0x4009C), 0x00130013u); // 0x27: 1 MiB flash
    EXPECT_EQ(f.rd(0x400B4), 0x00030003u); // 4 blocks
    f.wr(0x40000, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x40000), 0xE7FF0010u);
    f.wr(0x40000, 0x00500050);
    EXPECT_EQ(f.rd(0x40000), 0xDEADDEADu);
    f.wr(0x40000, 0x00700070);
    EXPECT_EQ(f.rd(0x40000), 0x00800080u);
    uint8_t b = 0;
    ASSERT_TRUE(f.h.bus().read8(0x40000, &b));
    EXPECT_EQ(b, 0x80);
}

// "diagnostics" is a 32-bit integer member: a debugger's wider write keeps the low word.
TEST(Flash, DiagnosticsIsAThirtyTwoBitMember) {
    Flash f(mfw::Params{{"size", "0x40000"}});
    ASSERT_NE(f.flash()->debugObject(), nullptr);
    memtest::DebugParameter diagnostics(*f.flash()->debugObject(), "diagnostics");
    for (const auto& c : {std::pair<int64_t, int64_t>{0x100000003ll, 3}, {0x2FFFFFFFFll, -1}, {4, 4}}) {
        diagnostics.write(c.first);
        EXPECT_EQ(diagnostics.read(), c.second) << c.first;
    }
}

TEST(Flash, ProgramEraseAndBufferedWrite) {
    Flash f(mfw::Params{{"size", "0x80000"}, {"unphysical_writes", "false"}});
    f.wr(0x0, 0x00200020); // erase block 0
    f.wr(0x0, 0x00D000D0);
    f.wr(0x0, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x100), 0xFFFFFFFFu);
    f.wr(0x100, 0x00400040);
    f.wr(0x100, 0xF0F0F0F0);
    f.wr(0x100, 0x00400040);
    f.wr(0x100, 0x0F0F0FFF); // cells only go from 1 to 0
    f.wr(0x0, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x100), 0x000000F0u);
    // An erase written to offset 4 of a block erases nothing.
    f.wr(0x4, 0x00200020);
    f.wr(0x0, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x100), 0x000000F0u);
    // Buffered write of 8 bytes (count byte 1).
    f.wr(0x40000, 0x00200020);
    f.wr(0x40000, 0x00E800E8);
    f.wr(0x40000, 0x00010001);
    f.wr(0x40010, 0x11111111);
    f.wr(0x40014, 0x22222222);
    EXPECT_EQ(f.flash()->editState(), 0x00D000D0u);
    f.wr(0x40000, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x40010), 0x11111111u);
    EXPECT_EQ(f.rd(0x40014), 0x22222222u);
    EXPECT_EQ(f.rd(0x40018), 0xFFFFFFFFu);
    EXPECT_FALSE(f.h.bus().write32(0x2, 1)); // unaligned
}

// A data write wider than the bytes left does not end the buffered write: the count wraps and
// further writes inside the 128-byte window are still taken as data.
TEST(Flash, BufferedWriteWiderThanWhatIsLeftKeepsTakingData) {
    Flash f(mfw::Params{{"size", "0x80000"}, {"unphysical_writes", "true"}});
    f.wr(0x40000, 0x00E800E8);
    f.wr(0x40000, 0x00000000); // count byte 0: 4 bytes
    ASSERT_TRUE(f.h.bus().write8(0x40000, 0x11));
    ASSERT_TRUE(f.h.bus().write8(0x40001, 0x22));
    f.wr(0x40004, 0x33333333); // 4 bytes where 2 are left
    EXPECT_EQ(f.flash()->editState(), 0x00E800E8u);
    f.wr(0x40008, 0x00FF00FF); // still buffered data, not a command
    EXPECT_EQ(f.flash()->editState(), 0x00E800E8u);
    f.wr(0x40080, 0x44444444); // past the window: overrun ends it
    EXPECT_EQ(f.flash()->editState(), 0x00D000D0u);
    f.wr(0x40000, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x40000) & 0xFFFF, 0x2211u);
    EXPECT_EQ(f.rd(0x40004), 0x33333333u);
    EXPECT_EQ(f.rd(0x40008), 0x00FF00FFu);
    EXPECT_NE(f.rd(0x40080), 0x44444444u);
}

// The lock guards a block against programs only: an erase at its first word clears it whatever
// its lock state, and leaves both the lock and the status as they were.
TEST(Flash, LockedBlocksRefuseProgramsButEraseWhole) {
    Flash f(mfw::Params{{"size", "0x80000"}, {"model_blocklock", "true"}});
    auto status = [&](uint64_t block) {
        f.wr(block, 0x00700070);
        uint32_t s = f.rd(block);
        f.wr(block, 0x00FF00FF);
        return s;
    };
    f.wr(0x0, 0x00400040);
    f.wr(0x0, 0x12345678);
    EXPECT_EQ(status(0x0), 0x00820082u); // the program was refused
    f.wr(0x0, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x0), 0xE7FF0010u);
    f.wr(0x0, 0x00500050);
    f.wr(0x0, 0x00200020); // erase the locked block
    f.wr(0x0, 0x00D000D0);
    EXPECT_EQ(f.rd(0x0), 0x00800080u) << "an erase of a locked block reports no error";
    f.wr(0x0, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x0), 0xFFFFFFFFu);
    EXPECT_EQ(f.rd(0x3FFFC), 0xFFFFFFFFu) << "the whole block";
    EXPECT_EQ(f.rd(0x40000), 0xE7FF0010u) << "the next block keeps its contents";
    f.wr(0x0, 0x00900090);
    EXPECT_EQ(f.rd(0x8), 0x00010001u) << "still locked";
    f.wr(0x0, 0x00FF00FF);
    // Locked down, too: the erase still clears it, and the program is still refused.
    f.wr(0x40000, 0x00600060);
    f.wr(0x40000, 0x002F002F);
    f.wr(0x40000, 0x00200020);
    f.wr(0x40000, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x40000), 0xFFFFFFFFu);
    f.wr(0x40000, 0x00400040);
    f.wr(0x40000, 0x0);
    f.wr(0x40000, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x40000), 0xFFFFFFFFu);
    // Unlock, then program works.
    f.wr(0x0, 0x00500050);
    f.wr(0x0, 0x00600060);
    f.wr(0x0, 0x00D000D0);
    EXPECT_EQ(f.flash()->lockState(0), 0u);
    f.wr(0x0, 0x00400040);
    f.wr(0x0, 0x12345678);
    f.wr(0x0, 0x00FF00FF);
    EXPECT_EQ(f.rd(0x0), 0x12345678u);
    // Lock down: a later unlock is refused with status bit 0x10.
    f.wr(0x40000, 0x00600060);
    f.wr(0x40000, 0x00D000D0);
    EXPECT_EQ(f.flash()->lockState(1), 2u);
    EXPECT_EQ(f.flash()->statusRegister() & 0x10, 0x10u);
}

TEST(Flash, ImageLoadSaveAndSizeChecks) {
    Flash f(mfw::Params{{"size", "0x80000"}});
    std::vector<uint8_t> image(0x80000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
    std::size_t at = 0;
    uint64_t loaded = f.flash()->loadImage([&](uint8_t* b, uint64_t n) {
        uint64_t k = std::min<uint64_t>(n, image.size() - at);
        std::memcpy(b, image.data() + at, k);
        at += k;
        return k;
    });
    EXPECT_EQ(loaded, image.size());
    EXPECT_EQ(f.rd(0x40004), uint32_t(image[0x40004]) | uint32_t(image[0x40005]) << 8 |
                                 uint32_t(image[0x40006]) << 16 | uint32_t(image[0x40007]) << 24);
    std::vector<uint8_t> saved;
    uint64_t n = f.flash()->saveImage([&](const uint8_t* b, uint64_t k) {
        saved.insert(saved.end(), b, b + k);
        return k;
    });
    EXPECT_EQ(n, image.size());
    EXPECT_EQ(saved, image);

    Flash bad(mfw::Params{{"size", "0x50000"}});
    EXPECT_EQ(bad.h.messages.at(0).text,
              "dev: size of flash device (0x50000 bytes) must be a whole number of 0x40000-byte blocks");
    EXPECT_EQ(bad.h.messages.at(0).severity, -2);
    Flash trap(mfw::Params{{"size", "0x40000"}, {"trapwrite", "true"}});
    EXPECT_FALSE(trap.h.bus().write32(0, 0x00900090));
}

// The loader's port moves the image in loader-sized steps and reports what actually arrived.
TEST(Flash, LoaderPortFillsAndSavesThroughTheLoaderInterface) {
    struct Loader : FlashLoader {
        std::vector<uint8_t> in, out;
        std::size_t at = 0;
        uint32_t loadData(uint8_t* d, uint32_t n) override {
            uint32_t k = static_cast<uint32_t>(std::min<std::size_t>(n, in.size() - at));
            std::memcpy(d, in.data() + at, k);
            at += k;
            return k;
        }
        uint32_t saveData(const uint8_t* d, uint32_t n) override {
            out.insert(out.end(), d, d + n);
            return n;
        }
    } loader;
    loader.in.assign(0x40000 + 16, 0x5A); // a short image for 0x80000 bytes of flash
    Flash f(mfw::Params{{"size", "0x80000"}});
    Quorvel_Top_NMS::FlashLoaderPort_93 port;
    port.connectTo(f.flash()->flashloader);
    EXPECT_EQ(port.loadFlashFile(&loader), 0x40000u + 16);
    EXPECT_EQ(f.rd(0x40000), 0x5A5A5A5Au);
    EXPECT_EQ(port.saveFlashFile(&loader), 0x80000u);
    ASSERT_EQ(loader.out.size(), 0x80000u);
    EXPECT_EQ(loader.out[0x40000 + 15], 0x5A);
    EXPECT_EQ(port.loadFlashFile(nullptr), 0u);
}
