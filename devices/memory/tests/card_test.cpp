#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "memory/mci.h"
#include "memory/mmc.h"
#include "memory/mmc_backing_store.h"
#include "memory_test_util.h"
#include "vp_testing/child_process.h"

using memtest::Harness;
using Quorvel_Top_NMS::Component__MMC;

namespace {

// An image whose byte i is (i * 7 + i / 512) & 0xFF.
std::string makeImage(const std::string& dir, const char* name, uint64_t size) {
    std::string path = dir + "/" + name;
    std::ofstream f(path, std::ios::binary);
    for (uint64_t i = 0; i < size; ++i) f.put(static_cast<char>((i * 7 + i / 512) & 0xFF));
    return path;
}

uint8_t expectedByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + i / 512) & 0xFF); }

// A card and its interface wired as on the board, driven through the interface registers.
struct Slot {
    explicit Slot(const mfw::Params& card, const std::string& cardName = "board:card")
        : mmc("MMC", card, cardName), mci("KM118_MCI", {}, "board:mci") {
        mci.component->findPort("mmc_m").connectTo(mmc.component->findPort("mmc"));
        mmc.start();
        mci.start();
    }
    uint32_t rd(uint32_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(mci.bus().read32(a, &v));
        return v;
    }
    void wr(uint32_t a, uint32_t v) { EXPECT_TRUE(mci.bus().write32(a, v)); }
    // Issues a command; response kind 1 short, 3 long, 0 none. Returns MCIStatus.
    uint32_t cmd(uint32_t index, uint32_t arg, uint32_t kind) {
        wr(0x038, 0x7FF);
        wr(0x008, arg);
        wr(0x00C, (1u << 10) | (kind << 6) | index);
        return rd(0x034);
    }
    Component__MMC* card() { return dynamic_cast<Component__MMC*>(mmc.component.get()); }

    Harness mmc;
    Harness mci;
};

} // namespace

TEST(Card, IdentifiesSelectsAndReadsBlocksThroughTheFifo) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    std::string image = makeImage(dir, "sd.img", 64 * 1024 * 1024);
    Slot s({{"p_mmc_file", image}});
    ASSERT_TRUE(s.card()->present());
    EXPECT_EQ(s.card()->ocr(), 0x00FFFF80u);
    EXPECT_EQ(s.cmd(0, 0, 0) & (1u << 7), 1u << 7); // CMDSENT
    EXPECT_EQ(s.cmd(2, 0, 3) & (1u << 6), 1u << 6); // long response
    EXPECT_EQ(s.rd(0x014), 0x02000052u);
    EXPECT_EQ(s.rd(0x018), 0x49446F76u);
    EXPECT_EQ(s.rd(0x01C), 0x7501CA4Du);
    EXPECT_EQ(s.rd(0x020), 0x00011B00u);
    s.cmd(3, 0x1234u << 16, 1);
    EXPECT_EQ(s.rd(0x014), 0x12340000u);
    s.cmd(9, 0x1234u << 16, 3);
    // CSD: C_SIZE 4095, C_SIZE_MULT 1, READ_BL_LEN 11 -> 64 MiB.
    uint32_t csd1 = s.rd(0x018), csd2 = s.rd(0x01C);
    uint32_t cSize = (csd1 & 0x3FF) << 2 | csd2 >> 30;
    uint32_t mult = (csd2 >> 15) & 7;
    uint32_t blLen = (csd1 >> 16) & 0xF;
    EXPECT_EQ(uint64_t(cSize + 1) << (mult + 2 + blLen), 64ull * 1024 * 1024);
    s.cmd(7, 0x1234u << 16, 1);
    EXPECT_EQ(s.card()->state(), Component__MMC::TRANSFER);

    // Two blocks from byte address 0x400 through the FIFO.
    s.cmd(23, 2, 1);
    s.wr(0x028, 1024);
    s.wr(0x02C, 0x3);
    uint32_t st = s.cmd(18, 0x400, 1);
    EXPECT_TRUE(st & (1u << 6));
    EXPECT_TRUE(st & (1u << 21)); // RDA
    for (uint32_t w = 0; w < 256; ++w) {
        uint32_t v = s.rd(0x080);
        for (int b = 0; b < 4; ++b)
            ASSERT_EQ(static_cast<uint8_t>(v >> (8 * b)), expectedByte(0x400 + 4 * w + b)) << w;
    }
    st = s.rd(0x034);
    EXPECT_TRUE(st & (1u << 8));  // DE
    EXPECT_TRUE(st & (1u << 10)); // DBE
    EXPECT_FALSE(st & (1u << 13));
    EXPECT_EQ(s.card()->state(), Component__MMC::TRANSFER);
    EXPECT_EQ(s.rd(0x080), 0xDEADDEADu);
}

// A card's presence reaches the board's system registers at every reset and not before: a card
// with an image drives state 0 (present), one without drives 1 (absent).
// In fast-access mode each transfer step still runs through the clock timer's callback port:
// another component watching that port sees every step of a block read.
TEST(Card, FastAccessStepsPassThroughTheTimersCallbackPort) {
    vp_testing::TempDir tmp;
    std::string image = makeImage(tmp.path(), "sd.img", 1024 * 1024);
    Slot s({{"p_mmc_file", image}});
    mfw::ComponentBase* timer = nullptr;
    for (mfw::ComponentBase* c : s.card()->getChildren())
        if (c->getName() == "timer") timer = c;
    ASSERT_NE(timer, nullptr);
    unsigned watched = 0;
    Quorvel_Top_NMS::TimerCallback_93 watcher;
    watcher.signal.bindFunction([&watched]() -> unsigned int {
        ++watched;
        return 0;
    });
    watcher.connectTo(timer->findPort("timer_callback"));
    s.cmd(0, 0, 0);
    s.cmd(2, 0, 3);
    s.cmd(3, 0x1234u << 16, 1);
    s.cmd(7, 0x1234u << 16, 1);
    s.wr(0x028, 512);
    s.wr(0x02C, 0x3);
    s.cmd(17, 0x200, 1);
    for (uint32_t w = 0; w < 128; ++w) {
        uint32_t v = s.rd(0x080);
        ASSERT_EQ(static_cast<uint8_t>(v), expectedByte(0x200 + 4 * w)) << w;
    }
    EXPECT_GE(watched, 1u);
    EXPECT_EQ(s.card()->state(), Component__MMC::TRANSFER);
}

TEST(Card, CardDetectReachesTheSystemRegistersAtEveryReset) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    struct Case {
        const char* what;
        bool withImage;
        const char* present;
    };
    for (const Case& c : {Case{"an image", true, "1"}, Case{"no image", false, "0"}}) {
        SCOPED_TRACE(c.what);
        const std::string image = c.withImage ? makeImage(dir, "cd.img", 1024 * 1024) : dir + "/none.img";
        Harness card("MMC", {{"p_mmc_file", image}}, "board:msd_mmc");
        Harness regs("K4TLM_Quorvel_SysRegs", {{"diagnostics", "2"}}, "board:sys_regs");
        ASSERT_TRUE(card.component->findPort("card_present").connectTo(regs.component->findPort("mmc_presence")));
        regs.start();
        card.control.configure({});
        card.control.init();
        EXPECT_EQ(regs.allText(1), "") << "init drives nothing";
        const std::string line = std::string("sys_regs: mmc_present set to ") + c.present + "\n";
        card.control.reset(0);
        EXPECT_EQ(regs.allText(1), line);
        card.control.reset(0);
        EXPECT_EQ(regs.allText(1), line + line);
    }
}

TEST(Card, WritesLandInTheImageFile) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    std::string image = makeImage(dir, "hc.img", 4 * 1024 * 1024);
    Slot s({{"p_mmc_file", image}, {"card_type", "SDHC"}});
    ASSERT_TRUE(s.card()->sectorAddressing());
    s.cmd(3, 1u << 16, 1);
    s.cmd(7, 1u << 16, 1);
    s.wr(0x028, 512);
    s.wr(0x02C, 0x1); // host to card
    s.cmd(24, 5, 1);  // block 5 (sector addressing)
    for (uint32_t w = 0; w < 128; ++w) s.wr(0x080, 0xA5000000u | w);
    EXPECT_EQ(s.card()->state(), Component__MMC::TRANSFER);
    s.mmc.control.terminate();
    std::ifstream f(image, std::ios::binary);
    f.seekg(5 * 512);
    uint32_t first = 0, last = 0;
    f.read(reinterpret_cast<char*>(&first), 4);
    f.seekg(5 * 512 + 508);
    f.read(reinterpret_cast<char*>(&last), 4);
    EXPECT_EQ(first, 0xA5000000u);
    EXPECT_EQ(last, 0xA500007Fu);
    f.seekg(6 * 512);
    EXPECT_EQ(static_cast<uint8_t>(f.get()), expectedByte(6 * 512));
}

// The FIFO fill-level bits of MCIStatus follow the words of the card's buffer still to pass, with
// the default depth of 16: full at 16 or more, half full at 8 or more, and available while any
// remain, for a block read from the card and a block written to it.
TEST(Card, FifoFillLevelsFollowTheWordsStillToPass) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    std::string image = makeImage(tmp.path(), "fifo.img", 1024 * 1024);
    Slot s({{"p_mmc_file", image}, {"card_type", "SDHC"}});
    s.cmd(3, 1u << 16, 1);
    s.cmd(7, 1u << 16, 1);
    s.wr(0x028, 512);
    auto fill = [&] { return s.rd(0x034) & 0x3FF000u; };
    constexpr uint32_t T = 1u << 12, R = 1u << 13, TXHE = 1u << 14, RXHF = 1u << 15, TXF = 1u << 16,
                       RXF = 1u << 17, RXE = 1u << 19, TDA = 1u << 20, RDA = 1u << 21;
    // Remaining words after which the bits are checked, and the bits of each direction.
    struct Level {
        uint32_t remaining, rx, tx;
    };
    const Level levels[] = {{128, R | RXF | RXHF | RDA, T | TXF | TXHE | TDA},
                            {16, R | RXF | RXHF | RDA, T | TXF | TXHE | TDA},
                            {15, R | RXHF | RDA, T | TXHE | TDA},
                            {8, R | RXHF | RDA, T | TXHE | TDA},
                            {7, R | RDA, T | TDA},
                            {1, R | RDA, T | TDA},
                            {0, 0, 0}};
    for (const bool receive : {true, false}) {
        SCOPED_TRACE(receive ? "block read" : "block write");
        s.wr(0x02C, receive ? 0x3 : 0x1);
        EXPECT_EQ(fill(), receive ? R | RXE : 0u) << "enabled, before the card's buffer";
        s.cmd(receive ? 17 : 24, 2, 1);
        uint32_t remaining = 128;
        for (const Level& l : levels) {
            for (; remaining > l.remaining; --remaining) {
                if (receive) s.rd(0x080);
                else s.wr(0x080, remaining);
            }
            EXPECT_EQ(fill(), receive ? l.rx : l.tx) << remaining << " words remain";
        }
        EXPECT_EQ(s.card()->state(), Component__MMC::TRANSFER);
    }
}

TEST(Card, MissingUnopenableSharedAndReadOnlyImages) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    {
        Harness h("MMC", {{"p_mmc_file", dir + "/none.img"}, {"diagnostics", "1"}}, "board:card");
        h.start();
        EXPECT_EQ(h.allText(1), "card backing store (" + dir + "/none.img): no image file connected\n");
        uint32_t w[4];
        auto* card = dynamic_cast<Component__MMC*>(h.component.get());
        EXPECT_EQ(static_cast<uint32_t>(card->cmd(static_cast<mmc_cmd_t>(0), 0, w)), 255u);
        EXPECT_EQ(card->status(), 0u);
    }
    {
        // An empty image is no card and, whatever the level, nothing to report.
        { std::ofstream(dir + "/empty.img"); }
        for (const char* level : {"0", "1", "4"}) {
            Harness h("MMC", {{"p_mmc_file", dir + "/empty.img"}, {"diagnostics", level}}, "board:card");
            h.start();
            EXPECT_FALSE(dynamic_cast<Component__MMC*>(h.component.get())->present());
            for (const auto& m : h.messages)
                EXPECT_EQ(m.text.find("backing store ("), std::string::npos) << level << ": " << m.text;
        }
    }
    {
        // Two cards on one writable image are both present, without a word.
        std::string image = makeImage(dir, "shared.img", 1024 * 1024);
        Harness first("MMC", {{"p_mmc_file", image}}, "board:msd_mmc");
        first.start();
        Harness second("MMC", {{"p_mmc_file", image}}, "board:emmc");
        second.start();
        EXPECT_TRUE(dynamic_cast<Component__MMC*>(first.component.get())->present());
        EXPECT_TRUE(dynamic_cast<Component__MMC*>(second.component.get())->present());
        EXPECT_EQ(second.allText(0), "");
        EXPECT_EQ(second.allText(1), "");
    }
    {
        // An image that exists but cannot be opened (a socket) is reported only from level 1.
        const std::string sock = dir + "/sock.img";
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        ASSERT_LT(sock.size(), sizeof a.sun_path);
        std::strcpy(a.sun_path, sock.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        for (const char* level : {"0", "1"}) {
            Harness h("MMC", {{"p_mmc_file", sock}, {"diagnostics", level}}, "board:card");
            h.start();
            EXPECT_FALSE(dynamic_cast<Component__MMC*>(h.component.get())->present());
            const std::string line = "card backing store (" + sock + "): Couldn't open '" + sock + "' (" +
                                     std::to_string(ENXIO) + ")\n";
            EXPECT_EQ(h.allText(0), std::string(level) == "0" ? "" : line) << level;
        }
        ::close(fd);
    }
    if (geteuid() != 0) {
        std::string image = makeImage(dir, "ro.img", 1024 * 1024);
        chmod(image.c_str(), 0444);
        Harness h("MMC", {{"p_mmc_file", image}}, "board:card");
        h.start();
        auto* card = dynamic_cast<Component__MMC*>(h.component.get());
        EXPECT_TRUE(card->writeProtected());
        EXPECT_NE(card->csd(3) & (1u << 13), 0u);
        EXPECT_NE(h.allText(1).find("card: write protected card.\n"), std::string::npos);
        uint32_t w[4];
        EXPECT_EQ(static_cast<uint32_t>(card->cmd(static_cast<mmc_cmd_t>(24), 0, w)), 0u);
        EXPECT_NE(card->status() & (1u << 26), 0u);
    }
}

TEST(Card, SizeRulesAndStatusRules) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    struct Case {
        uint64_t size;
        const char* type;
        const char* fatal;
        const char* warning;
    } cases[] = {
        {12288, "SD", "", "card: Backing store size (16384) adjusted to 12288!\ncard: Backing store size (16384) adjusted to 12288!\n"},
        {2047, "SDHC", "card: Backing store is 2047 bytes long; we need it to be at least 2048 bytes\n", ""},
        {2048, "SDHC", "", ""},
        {8192, "sd", "card : card type sd not recognised", ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string image = makeImage(dir, ("s" + std::to_string(i++) + ".img").c_str(), c.size);
        Harness h("MMC", {{"p_mmc_file", image}, {"card_type", c.type}}, "board:card");
        h.start();
        EXPECT_EQ(h.allText(-2), c.fatal) << c.size;
        EXPECT_EQ(h.allText(0), c.warning) << c.size;
    }
    std::string image = makeImage(dir, "st.img", 1024 * 1024);
    Harness h("MMC", {{"p_mmc_file", image}});
    h.start();
    auto* card = dynamic_cast<Component__MMC*>(h.component.get());
    uint32_t w[4] = {};
    auto cmd = [&](uint32_t c, uint32_t a) { return static_cast<uint32_t>(card->cmd(static_cast<mmc_cmd_t>(c), a, w)); };
    // Read from IDLE is refused; the next status carries bit 22 and clears it.
    EXPECT_EQ(cmd(17, 0), 0u);
    EXPECT_EQ(card->state(), Component__MMC::IDLE);
    EXPECT_EQ(cmd(13, 0), 32u);
    EXPECT_EQ(w[0] & ((1u << 22) | (1u << 8)), (1u << 22) | (1u << 8));
    EXPECT_EQ(card->status() & (1u << 22), 0u);
    // Unaligned byte address.
    cmd(7, 0);
    EXPECT_EQ(cmd(17, 3), 32u);
    EXPECT_NE(w[0] & (1u << 30), 0u);
    EXPECT_EQ(card->state(), Component__MMC::TRANSFER);
    EXPECT_EQ(cmd(16, 1024), 32u);
    EXPECT_NE(w[0] & (1u << 29), 0u);
    EXPECT_EQ(cmd(56, 0), 255u);
    EXPECT_STREQ(card->cmdName(static_cast<mmc_cmd_t>(55)), "MMC_APP_CMD");
}

TEST(CardInterface, RegistersIdentificationAndInterrupts) {
    Harness h("KM118_MCI", {});
    Quorvel_Top_NMS::Signal_93 line0;
    std::vector<int> driven;
    line0.setValue.bindFunction([&](mfw::Signal::State s) { driven.push_back(static_cast<int>(s)); });
    line0.connectTo(h.component->findPortArrayElement("MCIINTR", 0));
    h.start();
    auto rd = [&](uint32_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(h.bus().read32(a, &v));
        return v;
    };
    EXPECT_EQ(rd(0xFE0), 0x80u);
    EXPECT_EQ(rd(0xFE4), 0x11u);
    EXPECT_EQ(rd(0xFFC), 0xB1u);
    ASSERT_TRUE(h.bus().write32(0x000, 0x2));
    EXPECT_EQ(rd(0x000), 0x3u);
    // A command without an enable bit is stored only; one without a card times out.
    ASSERT_TRUE(h.bus().write32(0x00C, 0x41));
    EXPECT_EQ(rd(0x00C), 0x41u);
    EXPECT_EQ(rd(0x034), 0u);
    ASSERT_TRUE(h.bus().write32(0x03C, 0x4));
    ASSERT_TRUE(h.bus().write32(0x00C, 0x441));
    EXPECT_EQ(rd(0x034), 0x4u);
    EXPECT_EQ(driven, std::vector<int>{0});
    // A reset that finds the line asserted forgets its level and drives nothing; the next rise
    // drives it again.
    h.control.reset(0);
    EXPECT_EQ(driven, std::vector<int>{0});
    EXPECT_EQ(rd(0x03C), 0u);
    ASSERT_TRUE(h.bus().write32(0x03C, 0x4));
    ASSERT_TRUE(h.bus().write32(0x00C, 0x441));
    EXPECT_EQ(driven, (std::vector<int>{0, 0}));
    ASSERT_TRUE(h.bus().write32(0x03C, 0));
    EXPECT_EQ(driven, (std::vector<int>{0, 0, 1}));
    uint64_t wide;
    EXPECT_FALSE(h.bus().read64(0, &wide));
    EXPECT_FALSE(h.bus().write8(0, 1));
    ASSERT_TRUE(h.bus().write32(0x028, 512));
    ASSERT_TRUE(h.bus().write32(0x02C, 0x3));
    EXPECT_EQ(rd(0x048), 127u);
    EXPECT_EQ(rd(0x048), 127u);
    EXPECT_EQ(rd(0x080), 0xDEADDEADu);
}

TEST(CardStore, WindowsAndEviction) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    std::string image = dir + "/big.img";
    {
        std::ofstream f(image, std::ios::binary);
        f.seekp(40 * 1024 * 1024 - 1);
        f.put(0);
    }
    MMCBackingStore store(image);
    ASSERT_EQ(store.status(), 0);
    EXPECT_EQ(store.windowSize(), 0x200000u);
    for (uint64_t i = 0; i < 16; ++i) ASSERT_NE(store.accessBlock(i * 0x200000, 512), nullptr);
    EXPECT_EQ(store.mappedWindows(), 16u);
    uint8_t* p = store.accessBlock(16 * 0x200000 + 512, 512);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(store.mappedWindows(), 16u);
    EXPECT_EQ(store.accessBlock(40 * 1024 * 1024, 512), nullptr);
    EXPECT_EQ(store.errorText(), "map (off=2800000) failed (22).");
    EXPECT_EQ(MMCBackingStore::toHexString(0), "0x0");
    EXPECT_EQ(MMCBackingStore::toHexString(~0ull), "0xffffffffffffffff");

    std::string odd = makeImage(dir, "odd.img", 0x101000);
    MMCBackingStore small(odd);
    EXPECT_EQ(small.windowSize(), 0x101000u);
    ASSERT_NE(small.accessBlock(0x100e00, 512), nullptr);
    EXPECT_EQ(*small.accessBlock(0x100e00, 512), expectedByte(0x100e00));
    // A tail beyond the last whole page: its window starts at the offset ANDed with -W.
    std::string tail = makeImage(dir, "tail.img", 0x101800);
    MMCBackingStore ragged(tail);
    EXPECT_EQ(ragged.windowSize(), 0x101000u);
    ASSERT_NE(ragged.accessBlock(0x101200, 512), nullptr);
    EXPECT_EQ(ragged.currentWindowOffset(), 0x1000u);
    EXPECT_EQ(ragged.currentWindowLength(), 0x100800u);
    EXPECT_EQ(*ragged.accessBlock(0x101200, 512), expectedByte(0x101200));
}

// Every open of a card's image seeds the C library's generator with 0, even when there is no
// image, and each eviction takes one draw from it: the same windows go in every run.
TEST(CardStore, EveryOpenSeedsTheCGeneratorAndEachEvictionDrawsFromIt) {
    std::srand(0);
    const int first = std::rand();
    const int second = std::rand();
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    std::srand(99);
    {
        Harness h("MMC", {{"p_mmc_file", dir + "/none.img"}}, "board:card");
        h.start();
    }
    EXPECT_EQ(std::rand(), first) << "a card without an image";
    std::string image = dir + "/big.img";
    {
        std::ofstream f(image, std::ios::binary);
        f.seekp(34 * 1024 * 1024 - 1);
        f.put(0);
    }
    std::srand(99);
    MMCBackingStore store(image);
    for (uint64_t i = 0; i < 16; ++i) ASSERT_NE(store.accessBlock(i * 0x200000, 512), nullptr);
    ASSERT_NE(store.accessBlock(16 * 0x200000, 512), nullptr);
    EXPECT_EQ(store.mappedWindows(), 16u);
    EXPECT_EQ(std::rand(), second) << "one draw for the one eviction, from the seed of the open";
}

TEST(Card, AFailedBlockMappingEndsTheTransferWithAnError) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    std::string image = makeImage(dir, "shrink.img", 4 * 1024 * 1024);
    Slot s({{"p_mmc_file", image}});
    s.cmd(3, 1u << 16, 1);
    s.cmd(7, 1u << 16, 1);
    // Another program shrinks the image behind the card's back.
    ASSERT_EQ(truncate(image.c_str(), 1024 * 1024), 0);
    s.wr(0x028, 512);
    s.wr(0x02C, 0x3);
    s.cmd(17, 3 * 1024 * 1024, 1);
    EXPECT_EQ(s.card()->state(), Component__MMC::TRANSFER);
    EXPECT_EQ(s.rd(0x080), 0xDEADDEADu); // nothing was handed to the interface
    EXPECT_NE(s.rd(0x014) & (1u << 19), 0u); // the status answer carries the error
    EXPECT_NE(s.mmc.allText(0).find("backing store (" + image + "): map (off=300000) failed"), std::string::npos)
        << s.mmc.allText(0);
}

TEST(Card, LargeImagesPickTheirKindAndAddressing) {
    vp_testing::TempDir tmp; // images are large: never leave them behind
    const std::string dir = tmp.path();
    std::string image = dir + "/big.img";
    { std::ofstream(image, std::ios::binary).put(0); }
    ASSERT_EQ(truncate(image.c_str(), 3ll << 30), 0); // sparse
    {
        Harness h("MMC", {{"p_mmc_file", image}}, "board:card");
        h.start();
        EXPECT_NE(h.allText(-2).find("card: Backing store is too big (3 gigabytes) for an SD card; can you use "
                                     ".card_type=eMMC ?\n"),
                  std::string::npos)
            << h.allText(-2);
    }
    Harness h("MMC", {{"p_mmc_file", image}, {"card_type", "eMMC"}}, "board:card");
    h.start();
    auto* card = dynamic_cast<Component__MMC*>(h.component.get());
    EXPECT_EQ(h.allText(-2), "");
    EXPECT_NE(h.allText(0).find("card : card type eMMC is not supported, defaulting to SDHC"), std::string::npos);
    EXPECT_TRUE(card->sectorAddressing());
    EXPECT_EQ(card->ocr(), 0x40FFFF80u);
    // SDHC C_SIZE: size in 512 KiB units minus one.
    uint32_t cSize = (card->csd(1) & 0x3F) << 16 | card->csd(2) >> 16;
    EXPECT_EQ(cSize, (3u << 11) - 1);
}

TEST(Card, IdentityParametersKeepTheirThirtyTwoBitMembers) {
    // A value wider than the member keeps its low word, whether set at instantiation or by a debugger.
    Harness h("MMC", {{"p_sernum", "0x1CA4D0001"}, {"p_manid", "0x100000002"}}, "board:card");
    auto* card = dynamic_cast<Component__MMC*>(h.component.get());
    ASSERT_NE(card, nullptr);
    int64_t v = 0;
    EXPECT_EQ(card->parameter_read_func(0x10000038, &v), 0u);
    EXPECT_EQ(v, 0xCA4D0001ll);
    EXPECT_EQ(card->parameter_read_func(0x10000036, &v), 0u);
    EXPECT_EQ(v, 0x2ll);
    const int64_t wide = 0x1000000FFll;
    for (uint32_t id : {0x10000035u, 0x10000036u, 0x10000037u, 0x10000038u}) {
        EXPECT_EQ(card->parameter_write_func(id, &wide), 0u);
        EXPECT_EQ(card->parameter_read_func(id, &v), 0u);
        EXPECT_EQ(v, 0xFFll) << std::hex << id;
    }
}

// A debugger's write of the block length takes powers of two only; others leave it as it was.
TEST(Card, ADebuggersBlockLengthStaysAPowerOfTwo) {
    vp_testing::TempDir tmp;
    Harness h("MMC", {{"p_mmc_file", makeImage(tmp.path(), "bl.img", 1024 * 1024)}});
    h.start();
    vrtapi::HUVE& huve = *dynamic_cast<Component__MMC*>(h.component.get())->debugObject();
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(huve.HUVERegGetGroups(0, 4, &n, groups), vrtapi::HUVE_STATUS_OK);
    ASSERT_GE(n, 1u);
    std::vector<vrtapi::HUVERegInfo_t> info(groups[0].numRegsInGroup);
    uint32_t count = 0;
    ASSERT_EQ(huve.HUVERegGetMap(groups[0].groupID, 0, uint32_t(info.size()), &count, info.data()),
              vrtapi::HUVE_STATUS_OK);
    uint32_t number = ~0u;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(info[i].name, "BLOCKLEN_REG") == 0) number = info[i].regNumber;
    ASSERT_NE(number, ~0u);
    const auto write = [&](uint32_t value) {
        vrtapi::HUVEReg_t r{};
        r.regNumber = number;
        std::memcpy(r.bytes, &value, 4);
        uint32_t done = 0;
        EXPECT_EQ(huve.HUVERegWrite(1, &r, &done, 1), vrtapi::HUVE_STATUS_OK);
    };
    const auto read = [&] {
        vrtapi::HUVEReg_t r{};
        r.regNumber = number;
        uint32_t done = 0, value = 0;
        EXPECT_EQ(huve.HUVERegRead(1, &r, &done, 1), vrtapi::HUVE_STATUS_OK);
        std::memcpy(&value, r.bytes, 4);
        return value;
    };
    const struct {
        uint32_t written, reads;
    } cases[] = {{0, 512}, {768, 512}, {1024, 1024}, {3, 1024}, {1, 1}};
    for (const auto& c : cases) {
        write(c.written);
        EXPECT_EQ(read(), c.reads) << c.written;
    }
}
