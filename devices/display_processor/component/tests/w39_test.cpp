// The display processor through its neighbours' paths: the two register windows through a real
// bus master and slave, the debug view's registers, the reset input, the interrupt line and the
// trace sources as a plugin subscribes to them.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <typeinfo>

#include "dpu/adu.h"
#include "dpu/cu.h"
#include "dpu/lpu.h"
#include "dpu/trace_table.h"
#include "dpu_rig.h"
#include "mfw/analytics.h"
#include "pv/bus_slave.h"
#include "vp_testing/analytics_engine.h"

using dputest::Listener;
using dputest::Rig;

namespace {

// These strings serve both to find the sources and as the keys of the listener map, so their order
// here has no effect on the text that fired() builds.
const char* const kAccessSources[] = {"ArchMsg.Info.RegisterRead",  "ArchMsg.Error.ReadInReset",
                                      "ArchMsg.Error.IgnoredRead",  "ArchMsg.Error.ReadFromWriteOnlyRegister",
                                      "ArchMsg.Info.RegisterWrite", "ArchMsg.Error.WriteInReset",
                                      "ArchMsg.Error.IgnoredWrite", "ArchMsg.Error.WriteToReadOnlyRegister"};

// Listens to all eight access sources; `fired()` names the ones that fired, with their fields.
struct AccessEvents {
    explicit AccessEvents(Rig& rig) {
        // The listener is created inside the map and subscribed there. Map nodes do not move when
        // later ones are added, so a listener keeps its address while the others are being made.
        for (const char* n : kAccessSources) listeners[n].listen(rig.source(n));
    }
    // The text is sorted by source name, and by arrival only within one source. Every
    // ArchMsg.Error line therefore comes before the ArchMsg.Info lines, whatever the order of the
    // accesses, and expected strings have to be written that way.
    std::string fired() const {
        std::string out;
        for (const auto& e : listeners)
            for (const auto& ev : e.second.events) {
                out += e.first;
                for (const auto& f : ev) out += " " + f;
                out += "\n";
            }
        return out;
    }
    std::map<std::string, Listener> listeners;
};

// A golden file that cannot be opened reads as an empty string, so comparing it with a listing
// that has text fails instead of passing unnoticed.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(W39Windows, AccessesOtherThanAlignedWordsAbortWithoutTrace) {
    Rig rig;
    AccessEvents ev(rig);
    // The cases vary one thing at a time: a word at an offset that is no multiple of 4 (0x0002,
    // 0x8001), narrower accesses at aligned offsets, and double words. The 8-byte access at 0x0000
    // is aligned and is still refused, so width alone is enough.
    struct Case {
        bool adu;
        uint64_t offset;
        int bytes;
    } cases[] = {{false, 0xFE00, 2}, {false, 0x0002, 4}, {false, 0x0004, 1}, {false, 0x0000, 8},
                 {true, 0x8000, 2},  {true, 0x8001, 4},  {false, 0x2004, 8}};
    for (const Case& c : cases) {
        pv::TransactionGenerator& g = rig.bus(c.adu);
        // One buffer per width, since each read call of the generator takes a pointer to its own
        // integer type.
        uint8_t b = 0;
        uint16_t h = 0;
        uint32_t w = 0;
        uint64_t d = 0;
        bool ok = c.bytes == 1 ? g.read8(c.offset, &b) : c.bytes == 2 ? g.read16(c.offset, &h)
                                                    : c.bytes == 4 ? g.read32(c.offset, &w) : g.read64(c.offset, &d);
        EXPECT_FALSE(ok) << std::hex << c.offset << " " << c.bytes;
        // The write repeats the offset and width of the read, so both directions have to refuse
        // the same set of accesses.
        ok = c.bytes == 1 ? g.write8(c.offset, 1) : c.bytes == 2 ? g.write16(c.offset, 1)
                                                 : c.bytes == 4 ? g.write32(c.offset, 1) : g.write64(c.offset, 1);
        EXPECT_FALSE(ok) << std::hex << c.offset << " " << c.bytes;
    }
    // The refusal comes before any register is looked up. Offset 0x0004 holds GLB_CORE_ID, so a
    // lookup on behalf of the one-byte read there would have left a RegisterRead line.
    EXPECT_EQ(ev.fired(), "");
}

TEST(W39Windows, ReadsFindTheBlockAndRegisterOfTheirWindow) {
    struct Case {
        // Passed as num_rich_layers. The same offset can hold different registers under different
        // counts: 0x08C0 is LR_LAYER_INFO for 2 and LS_LAYER_INFO for 0, 1 and 3.
        uint32_t rich;
        int window; // 0 ADU, 1 display, 2 debugger
        // Kept at 64 bits because the last case needs them: 0x100000000 cut to 32 bits would be 0
        // and would find GLB_ARCH_ID instead of no register.
        uint64_t offset;
        uint32_t value;
        // Events print the offset and value in decimal, then the register's name: 0x08C0 becomes
        // 2240 and 0x21 becomes 33. A read that finds no register returns 0 and its event has the
        // offset alone.
        const char* event;
    } cases[] = {
        {2, 1, 0x0000, 0x44501000, "ArchMsg.Info.RegisterRead 0 1146097664 GLB_ARCH_ID\n"},
        {2, 1, 0x0004, 0x00390000, "ArchMsg.Info.RegisterRead 4 3735552 GLB_CORE_ID\n"},
        {2, 1, 0x0008, 0x227, "ArchMsg.Info.RegisterRead 8 551 GLB_CORE_INFO\n"},
        {2, 1, 0x00A4, 0, "ArchMsg.Error.ReadFromWriteOnlyRegister 164 GCU_IRQ_CLEAR\n"},
        {2, 1, 0x2000, 0xFFF0, "ArchMsg.Info.RegisterRead 8192 65520 BLOCK_INFO\n"},
        {2, 1, 0x2008, 0, "ArchMsg.Error.IgnoredRead 8200\n"},
        {2, 1, 0x8000, 0, "ArchMsg.Error.IgnoredRead 32768\n"},
        {2, 0, 0x8000, 0x0402, "ArchMsg.Info.RegisterRead 32768 1026 BLOCK_INFO\n"},
        {2, 2, 0x8000, 0x0402, "ArchMsg.Info.RegisterRead 32768 1026 BLOCK_INFO\n"},
        {2, 0, 0x0004, 0, "ArchMsg.Error.IgnoredRead 4\n"},
        {2, 1, 0x1400, 0x2110, "ArchMsg.Info.RegisterRead 5120 8464 BLOCK_INFO\n"},
        {1, 1, 0x1400, 0, "ArchMsg.Error.IgnoredRead 5120\n"},
        // Only 2 gives layer 2 its rich form and CU 0 its second scaler.
        {2, 1, 0x0800 + 0xC0, 0x21, "ArchMsg.Info.RegisterRead 2240 33 LR_LAYER_INFO\n"},
        {1, 1, 0x0800 + 0xC0, 0x22, "ArchMsg.Info.RegisterRead 2240 34 LS_LAYER_INFO\n"},
        {0, 1, 0x0800 + 0xC0, 0x22, "ArchMsg.Info.RegisterRead 2240 34 LS_LAYER_INFO\n"},
        {3, 1, 0x0800 + 0xC0, 0x22, "ArchMsg.Info.RegisterRead 2240 34 LS_LAYER_INFO\n"},
        {0, 1, 0x1400, 0, "ArchMsg.Error.IgnoredRead 5120\n"},
        {3, 1, 0x1400, 0, "ArchMsg.Error.IgnoredRead 5120\n"},
        {1, 1, 0x3200, 0x2110, "ArchMsg.Info.RegisterRead 12800 8464 BLOCK_INFO\n"},
        {1, 1, 0x3220, 0x1020, "ArchMsg.Info.RegisterRead 12832 4128 VALID_INPUT_ID0\n"},
        {2, 1, 0x0E00, 0x0204, "ArchMsg.Info.RegisterRead 3584 516 BLOCK_INFO\n"},
        {2, 1, 0x0E04, 0x801, "ArchMsg.Info.RegisterRead 3588 2049 PIPELINE_INFO\n"},
        {2, 1, 0x1000, 0x2000, "ArchMsg.Info.RegisterRead 4096 8192 BLOCK_INFO\n"},
        {2, 1, 0x1004, 0x102, "ArchMsg.Info.RegisterRead 4100 258 PIPELINE_INFO\n"},
        {2, 1, 0x1020, 0x200, "ArchMsg.Info.RegisterRead 4128 512 VALID_INPUT_ID0\n"},
        {2, 1, 0x1060, 0x2000, "ArchMsg.Info.RegisterRead 4192 8192 OUTPUT_ID0\n"},
        {2, 1, 0x1064, 0x2001, "ArchMsg.Info.RegisterRead 4196 8193 OUTPUT_ID1\n"},
        {2, 1, 0x2200, 0x0115, "ArchMsg.Info.RegisterRead 8704 277 BLOCK_INFO\n"},
        {2, 1, 0x4180, 4096, "ArchMsg.Info.RegisterRead 16768 4096 LTCOEFF64\n"},
        {2, 1, 0x4DFC, 0, "ArchMsg.Info.RegisterRead 19964 0 SCOEFF95\n"},
        {2, 1, 0x4A00, 0x0610, "ArchMsg.Info.RegisterRead 18944 1552 BLOCK_INFO\n"},
        {2, 1, 0xFFD4, 0x11111, "ArchMsg.Info.RegisterRead 65492 69905 CONFIGURATION_ID\n"},
        {2, 1, 0xFFD8, 0, "ArchMsg.Error.IgnoredRead 65496\n"},
        {2, 1, 0xFFE0, 0x39, "ArchMsg.Info.RegisterRead 65504 57 PERIPHERAL_ID_0\n"},
        {2, 1, 0xFFEC, 0x00, "ArchMsg.Info.RegisterRead 65516 0 PERIPHERAL_ID_3\n"},
        {2, 1, 0xFFF0, 0x0D, "ArchMsg.Info.RegisterRead 65520 13 COMPONENT_ID_0\n"},
        {2, 1, 0xFFF4, 0xF0, "ArchMsg.Info.RegisterRead 65524 240 COMPONENT_ID_1\n"},
        {2, 1, 0xFFF8, 0x05, "ArchMsg.Info.RegisterRead 65528 5 COMPONENT_ID_2\n"},
        {2, 1, 0xFFFC, 0xB1, "ArchMsg.Info.RegisterRead 65532 177 COMPONENT_ID_3\n"},
        {2, 1, 0x10200, 0x0910, "ArchMsg.Info.RegisterRead 66048 2320 BLOCK_INFO\n"},
        {2, 0, 0x18000, 0x0A00, "ArchMsg.Info.RegisterRead 98304 2560 BLOCK_INFO\n"},
        // Past the blocks a window reaches no register, however far the offset.
        {2, 1, 0x200000, 0, "ArchMsg.Error.IgnoredRead 2097152\n"},
        {2, 0, 0x208000, 0, "ArchMsg.Error.IgnoredRead 2129920\n"},
        {2, 1, 0x100000000, 0, "ArchMsg.Error.IgnoredRead 4294967296\n"},
    };
    for (const Case& c : cases) {
        // The layer count shapes the blocks when the component is built, so each case needs a rig
        // of its own. That also keeps one case's events out of the next.
        Rig rig(mfw::Params{{"num_rich_layers", std::to_string(c.rich)}});
        AccessEvents ev(rig);
        // Window 2 skips the bus and asks the component directly, as a debugger does. That call
        // takes a 32-bit offset, hence the cast; the one case that uses it, 0x8000, fits.
        const uint32_t v = c.window == 2 ? rig.dpu->registerRead(uint32_t(c.offset)) : rig.read(c.offset, c.window == 0);
        EXPECT_EQ(v, c.value) << std::hex << c.offset;
        EXPECT_EQ(ev.fired(), c.event) << std::hex << c.offset;
    }
}

TEST(W39Windows, WritesStoreOnlyWhatTheRegisterAllows) {
    // The event carries the value as it was written, while readBack shows what was kept. Writing
    // 0xFFFFFFFF to GCU_IRQ_MASK traces 4294967295 but leaves 0x813, the bits that register can
    // store.
    struct Case {
        uint64_t offset;
        uint32_t value;
        uint32_t readBack;
        const char* event;
    } cases[] = {
        {0x2000, 0x12345678, 0xFFF0, "ArchMsg.Error.WriteToReadOnlyRegister 8192 305419896 BLOCK_INFO\n"},
        {0x2008, 7, 0, "ArchMsg.Error.IgnoredWrite 8200 7\n"},
        {0x00A8, 0xFFFFFFFF, 0x813, "ArchMsg.Info.RegisterWrite 168 4294967295 GCU_IRQ_MASK\n"},
        {0x00B0, 0xFFFFFFFF, 0x10, "ArchMsg.Info.RegisterWrite 176 4294967295 GCU_STATUS\n"},
        {0x4200, 0, 0x0510, "ArchMsg.Error.WriteToReadOnlyRegister 16896 0 BLOCK_INFO\n"},
        {0x4280, 0xFFFF, 0x1FFF, "ArchMsg.Info.RegisterWrite 17024 65535 LTCOEFF0\n"},
        {0x4800, 0, 0x0620, "ArchMsg.Error.WriteToReadOnlyRegister 18432 0 BLOCK_INFO\n"},
        {0x4884, 0xFFFF, 0x3FFF, "ArchMsg.Info.RegisterWrite 18564 65535 SCOEFF1\n"},
        {0xFFE8, 0, 0x0A, "ArchMsg.Error.WriteToReadOnlyRegister 65512 0 PERIPHERAL_ID_2\n"},
        {0x200004, 1, 0, "ArchMsg.Error.IgnoredWrite 2097156 1\n"},
    };
    for (const Case& c : cases) {
        Rig rig;
        AccessEvents ev(rig);
        rig.write(c.offset, c.value);
        // The events are compared before the read back, because debugRead is itself traced as a
        // register read and would add a line of its own.
        EXPECT_EQ(ev.fired(), c.event) << std::hex << c.offset;
        EXPECT_EQ(rig.dpu->debugRead(c.offset), c.readBack) << std::hex << c.offset;
    }
}

TEST(W39Windows, ResetInputAndResetBehaviour) {
    Rig rig;
    AccessEvents ev(rig);
    // A value that differs from the register's value after reset, so that later reads can tell
    // whether a reset really happened.
    rig.write(0x4080, 0x77);
    rig.resetLine.setValue(mfw::Signal::Clear); // already deasserted: nothing
    EXPECT_EQ(rig.dpu->debugRead(0x4080), 0x77u);
    // The change from Clear to Set is what puts the component in reset. From here on accesses are
    // answered without reaching a register: reads give 0 and writes are dropped, each with its own
    // error event.
    rig.resetLine.setValue(mfw::Signal::Set);
    EXPECT_TRUE(rig.dpu->inReset());
    EXPECT_EQ(rig.read(0x4080), 0u);
    rig.write(0x4080, 0x55);
    // Repeating the level the line already has must leave the state as it is, so one Clear
    // afterwards is enough to leave reset.
    rig.resetLine.setValue(mfw::Signal::Set); // a second assert does nothing
    rig.resetLine.setValue(mfw::Signal::Clear);
    EXPECT_FALSE(rig.dpu->inReset());
    // Reading 0 shows that neither the 0x77 from before the reset nor the 0x55 written during it
    // survived.
    EXPECT_EQ(rig.read(0x4080), 0u); // LTCOEFF0 of row 0 is 0 after the reset
    // Sorted by source, not by time: the write of 119 (0x77) was the first access and stands last.
    // The read that returned 119 is the debugRead above. The write of 85 (0x55) shows up as
    // WriteInReset alone, without a register name.
    EXPECT_EQ(ev.fired(), "ArchMsg.Error.ReadInReset 16512\n"
                          "ArchMsg.Error.WriteInReset 16512 85\n"
                          "ArchMsg.Info.RegisterRead 16512 119 LTCOEFF0\n"
                          "ArchMsg.Info.RegisterRead 16512 0 LTCOEFF0\n"
                          "ArchMsg.Info.RegisterWrite 16512 119 LTCOEFF0\n");
    // The reset behaviour while the line is held asserted leaves the component out of reset.
    rig.write(0x4084, 0x99);
    rig.resetLine.setValue(mfw::Signal::Set);
    // Called with the line still at Set, so it is this call and not a change of the line that ends
    // the reset state.
    rig.control.reset(0);
    EXPECT_FALSE(rig.dpu->inReset());
    // The register is back at 5 instead of the 0x99 written above, and a value other than 0 also
    // proves that the read was not answered as a read in reset.
    EXPECT_EQ(rig.read(0x4084), 5u);
}

// The read and write behaviours of the two device ports, called as the window slaves call
// them: each answers its own window only, and only aligned words.
// The two window slaves are made under the display processor's scoped names ("<name>:apb_slave_adu",
// the tree showing the colon as a dot), whatever the display processor is called.
TEST(W39Windows, TheWindowSlavesAreChildrenUnderTheirScopedNames) {
    // One name has a colon and one has only a dot, so the path cannot be got right by copying the
    // given name: the first changes to css.display_processor and the second stays as it is.
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {{"css:display_processor", "css.display_processor"}, {"board.dp", "board.dp"}};
    for (const Case& c : cases) {
        Rig rig({}, c.name);
        // This has to hold first, since the names expected below are built from the path.
        ASSERT_EQ(rig.dpu->getHierarchicalName(), c.path);
        std::set<std::string> slaves;
        // The component has other children too, so the cast picks out the bus slaves by type and
        // not by name.
        for (mfw::ComponentBase* child : rig.dpu->getChildren())
            if (dynamic_cast<const pv::BusSlave*>(child)) slaves.insert(child->getHierarchicalName());
        const std::string path = c.path;
        // The scoped name joins with a colon, and the same child's place in the tree, checked
        // next, is written with a dot. Code that looks a slave up has to use the form that belongs
        // to its interface.
        EXPECT_EQ(rig.dpu->makeScopedName("apb_slave_adu"), path + ":apb_slave_adu");
        // Comparing whole sets means that a third slave would fail as surely as a missing one.
        EXPECT_EQ(slaves, (std::set<std::string>{path + ".apb_slave_adu", path + ".apb_slave_dpu"})) << c.name;
    }
}

TEST(W39Windows, EachDevicePortsBehavioursAnswerItsOwnWindow) {
    Rig rig;
    AccessEvents ev(rig);
    W39::W39& dpu = *rig.dpu;
    using Read = pv::Tx_Result (W39::W39::*)(pv::ReadTransaction);
    using Write = pv::Tx_Result (W39::W39::*)(pv::WriteTransaction);
    // Each case calls the port behaviours through member pointers, so one loop covers both
    // windows. An offset that belongs to the other window is answered OK with data 0, whereas
    // ABORT is kept for accesses of the wrong width or alignment.
    struct Case {
        const char* what;
        Read read;
        Write write; // with `value` before the read, when given
        uint64_t offset;
        uint32_t bytes, value;
        pv::Tx_Result result;
        uint32_t data;
    } cases[] = {
        {"AES_BLOCK_ID", &W39::W39::aduRead, nullptr, 0x8500, 4, 0, pv::Tx_Result::OK, 0x03002001},
        {"0x8500 of the display window", &W39::W39::dpuRead, nullptr, 0x8500, 4, 0, pv::Tx_Result::OK, 0},
        {"reserved BLOCK_INFO", &W39::W39::dpuRead, nullptr, 0x2000, 4, 0, pv::Tx_Result::OK, 0xFFF0},
        {"0x2000 of the ADU window", &W39::W39::aduRead, nullptr, 0x2000, 4, 0, pv::Tx_Result::OK, 0},
        {"half word", &W39::W39::dpuRead, nullptr, 0xFE00, 2, 0, pv::Tx_Result::ABORT, 0},
        {"AES_IRQ_MASK", &W39::W39::aduRead, &W39::W39::aduWrite, 0x850C, 4, 5, pv::Tx_Result::OK, 5},
        {"GCU_IRQ_MASK", &W39::W39::dpuRead, &W39::W39::dpuWrite, 0x00A8, 4, 0x13, pv::Tx_Result::OK, 0x13},
        {"misaligned write", &W39::W39::dpuRead, &W39::W39::dpuWrite, 0x00AA, 4, 1, pv::Tx_Result::ABORT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pv::TransactionAttributes attrs;
        // A 64-bit buffer for accesses of at most four bytes. On a little-endian host the value
        // sits in the low bytes, so the whole variable can be compared afterwards, which also
        // shows that the upper bytes were left alone.
        uint64_t data = c.value;
        uint8_t status = 0;
        // The record describes a single beat: where its data lies, how wide it is and where its
        // status goes. The behaviours get it by pointer, so the buffer and status must outlive
        // both calls.
        pv::TransactionRecord tx;
        tx.data = reinterpret_cast<uint8_t*>(&data);
        pv::setTransactionAccessSize(tx, c.bytes);
        tx.beatCount = 1;
        tx.beatStatus = &status;
        if (c.write) {
            EXPECT_EQ((dpu.*c.write)(pv::WriteTransaction(c.offset, &tx, &attrs)), c.result);
        }
        // The copy still points at the same buffer and status byte as the write's record.
        pv::TransactionRecord rx = tx;
        // The buffer still holds the written value. Without clearing it, a read that stored
        // nothing would seem to return 5 from AES_IRQ_MASK.
        data = 0;
        EXPECT_EQ((dpu.*c.read)(pv::ReadTransaction(c.offset, &rx, &attrs)), c.result);
        // For the aborted accesses the expected data is 0, meaning that an abort leaves the buffer
        // untouched.
        EXPECT_EQ(data, c.data);
    }
    // The half-word read and both parts of the misaligned write leave no line. The remaining
    // accesses leave one each, and 34048 (0x8500) appears twice: as an ignored read in the display
    // window and as AES_BLOCK_ID in the ADU window.
    EXPECT_EQ(ev.fired(), "ArchMsg.Error.IgnoredRead 34048\n"
                          "ArchMsg.Error.IgnoredRead 8192\n"
                          "ArchMsg.Info.RegisterRead 34048 50339841 AES_BLOCK_ID\n"
                          "ArchMsg.Info.RegisterRead 8192 65520 BLOCK_INFO\n"
                          "ArchMsg.Info.RegisterRead 34060 5 AES_IRQ_MASK\n"
                          "ArchMsg.Info.RegisterRead 168 19 GCU_IRQ_MASK\n"
                          "ArchMsg.Info.RegisterWrite 34060 5 AES_IRQ_MASK\n"
                          "ArchMsg.Info.RegisterWrite 168 19 GCU_IRQ_MASK\n");
}

// The debug view is the display processor's own, whose two register hooks reach the combined
// window as a debugger's accesses and answer status 0.
TEST(W39DebugView, TheViewsRegisterHooksReachTheCombinedWindow) {
    Rig rig;
    auto* view = dynamic_cast<W39::W39_HUVE*>(rig.dpu->debugObject());
    // The cast succeeds only if the component's debug object is of the display processor's own
    // view class; everything below goes through that pointer.
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->traits().type, "W39");
    EXPECT_STREQ(view->traits().version, "0.11.34");
    AccessEvents ev(rig);
    uint32_t v = 0;
    EXPECT_EQ(view->readRegisterHook(0x8500, v), 0);
    EXPECT_EQ(v, 0x03002001u);
    EXPECT_EQ(view->writeRegisterHook(0x8508, 0xF), 0); // AES_IRQ_CLEAR, write-only
    // `v` still holds 0x03002001 from the read above, so finding 0 afterwards shows that the hook
    // stores a result for a refused read too, and does not leave the old value in place.
    EXPECT_EQ(view->readRegisterHook(0x8508, v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(ev.fired(), "ArchMsg.Error.ReadFromWriteOnlyRegister 34056 AES_IRQ_CLEAR\n"
                          "ArchMsg.Info.RegisterRead 34048 50339841 AES_BLOCK_ID\n"
                          "ArchMsg.Info.RegisterWrite 34056 15 AES_IRQ_CLEAR\n");
}

TEST(W39DebugView, OneGroupPerBlockInOffsetOrder) {
    for (uint32_t rich : {0u, 1u, 2u, 3u}) {
        Rig rig(mfw::Params{{"num_rich_layers", std::to_string(rich)}});
        std::vector<std::string> groups;
        // A name is added whenever it differs from the one before, so a block whose registers were
        // not listed together would appear twice here. The set below catches that by its smaller
        // size.
        for (const gen::ShellRegister& r : rig.dpu->debugRegisters())
            if (groups.empty() || groups.back() != r.group) groups.push_back(r.group);
        // Only the count 2 adds the two extra groups. The counts 0 and 3 are no mistake in the
        // list: they have to give the same layout as 1.
        EXPECT_EQ(groups.size(), rich == 2 ? 46u : 44u);
        EXPECT_EQ(groups.front(), "GCU");
        EXPECT_EQ(groups.back(), "ADU:ADU_TRUSTED");
        std::set<std::string> unique(groups.begin(), groups.end());
        EXPECT_EQ(unique.size(), groups.size());
        // Turns a group name into its index in the list, so that the order of two blocks can be
        // checked without fixing the whole sequence.
        const auto pos = [&](const char* g) { return std::find(groups.begin(), groups.end(), g) - groups.begin(); };
        EXPECT_LT(pos("SV_COEFF_1"), pos("ADU"));
        EXPECT_LT(pos("ADU:AES"), pos("PERIPHERAL"));
    }
}

TEST(W39DebugView, DebuggerWritesActLikeBusWrites) {
    Rig rig;
    AccessEvents ev(rig);
    // Offset 0xA8 is GCU_IRQ_MASK. The value 1 does not cover bit 4, yet the raw status below
    // still shows that bit.
    rig.write(0xA8, 1);
    rig.write(0xD0, 3); // DO0_ACTIVE: raw bit 4
    // The clear further down proves something only if the bit is set beforehand, so the test stops
    // here if it is not.
    ASSERT_EQ(rig.read(0xA0), 0x10u);
    // Drops what the setup accesses recorded. The fresh `after` then holds nothing but the
    // debugger's write and the read that follows it.
    ev.listeners.clear();
    AccessEvents after(rig);
    rig.dpu->registerWrite(0xA4, 0x10); // the debug view's write of GCU_IRQ_CLEAR
    // Writing 0x10 to the clear register takes bit 4 out of the raw status: 0x10 becomes 0. The
    // debugger's write thus has the register's full effect and does not merely store a value.
    EXPECT_EQ(rig.dpu->registerRead(0xA0), 0u);
    EXPECT_EQ(after.fired(), "ArchMsg.Info.RegisterRead 160 0 GCU_IRQ_RAW_STATUS\n"
                             "ArchMsg.Info.RegisterWrite 164 16 GCU_IRQ_CLEAR\n");
}

// A write of a read-only register and a read of a write-only one, through the debug interface, meet
// the block's refusal with its trace, as a bus access does, and are answered with success.
TEST(W39DebugView, DebuggerMeetsTheRefusalsOfTheBus) {
    Rig rig;
    mfw::HUVEBase& huve = *rig.dpu->debugObject();
    // Room for 4096 entries, of which the call fills `got`. The search below must end at
    // regs.begin() + got, because the entries after that describe no register.
    std::vector<vrtapi::HUVERegInfo_t> regs(4096);
    uint32_t got = 0;
    ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 4096, &got, regs.data()), vrtapi::HUVE_STATUS_OK);
    struct Case {
        const char* name;
        uint32_t offset, attribute;
        bool write;
    };
    // The two cases mirror each other: a write to a register that can only be read, and a read of
    // one that can only be written.
    for (const Case& c : {Case{"GCU_IRQ_RAW_STATUS", 0xA0, vrtapi::HUVE_REG_READ_ONLY, true},
                          Case{"GCU_IRQ_CLEAR", 0xA4, vrtapi::HUVE_REG_WRITE_ONLY, false}}) {
        SCOPED_TRACE(c.name);
        const auto reg = std::find_if(regs.begin(), regs.begin() + got,
                                      [&](const vrtapi::HUVERegInfo_t& i) { return std::string(i.name) == c.name; });
        ASSERT_NE(reg, regs.begin() + got);
        ASSERT_EQ(reg->attribute, c.attribute);
        // The bus access is made first and its trace kept as the reference, so the test states
        // that both paths agree without spelling the text out. The inner block ends those
        // listeners before the debugger's access starts.
        std::string bus;
        {
            AccessEvents ev(rig);
            if (c.write) {
                rig.write(c.offset, 0x10);
            } else {
                EXPECT_EQ(rig.read(c.offset), 0u);
            }
            bus = ev.fired();
        }
        // If the bus access left no trace, the comparison at the end could pass with two empty
        // strings and prove nothing.
        ASSERT_NE(bus, "");
        AccessEvents ev(rig);
        vrtapi::HUVEReg_t r;
        // The debug interface addresses a register by the number its map gave out, not by its
        // offset.
        r.regNumber = reg->regNumber;
        std::memset(r.bytes, 0, sizeof r.bytes);
        // The byte has two uses. For the write it makes the value 0x10, the same as on the bus, so
        // the traces can match. For the read it is a nonzero filler that the answer of 0 has to
        // replace.
        r.bytes[0] = 0x10;
        uint32_t n = 0;
        EXPECT_EQ(c.write ? huve.HUVERegWrite(1, &r, &n, 1) : huve.HUVERegRead(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
        // The refused access still counts as one register handled, in line with the success
        // status.
        EXPECT_EQ(n, 1u);
        if (!c.write) {
            EXPECT_EQ(r.bytes[0], 0u);
        }
        EXPECT_EQ(ev.fired(), bus);
    }
}

TEST(W39Headers, EveryHeaderValueMatchesTheListing) {
    // Two golden files, since the layer count changes which headers there are and what they hold.
    // A new layout that matters here needs its own entry and file.
    for (const char* rich : {"1", "2"}) {
        Rig rig(mfw::Params{{"num_rich_layers", rich}});
        const std::string golden = std::string(VP_DPU_GOLDEN_DIR) + "/headers_rich" + rich + ".txt";
        const std::string listing = rig.dpu->headerListing();
        if (std::getenv("VP_UPDATE_GOLDEN")) {
            std::ofstream(golden) << listing;
            // Goes on to the next count instead of leaving the test, so a single update run
            // rewrites both files.
            continue;
        }
        EXPECT_EQ(slurp(golden), listing) << "(VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
    }
}

// Each register the windows reach is an object of its type's class, as a debugger names it:
// registers of one type share a class, every other register has its own.
TEST(W39Headers, EachRegisterIsAnObjectOfItsTypesClass) {
    Rig rig;
    struct Case {
        uint64_t offset;
        const char* name;
        // The type without its Register<> wrapper, which the comparison adds. Registers with
        // different names share one where their layout is the same, such as GCU_IRQ_RAW_STATUS and
        // GCU_IRQ_STATUS; IPS_RGB_RGB_COEFF9 has the narrow variant, unlike COEFF0 and COEFF8.
        const char* type;
    } cases[] = {
        {0x0000, "GLB_ARCH_ID", "DPU_V1::GLB_ARCH_ID_t_tmpl_namespace::GLB_ARCH_ID_t_with_accessors"},
        {0x00A0, "GCU_IRQ_RAW_STATUS", "DPU_V1::GCU_IRQ_REG_t_tmpl_namespace::GCU_IRQ_REG_t_with_accessors"},
        {0x00AC, "GCU_IRQ_STATUS", "DPU_V1::GCU_IRQ_REG_t_tmpl_namespace::GCU_IRQ_REG_t_with_accessors"},
        {0x00D8, "GCU_CONFIG_VALID1", "DPU_V1::CONFIG_VALID_t_tmpl_namespace::CONFIG_VALID_t_with_accessors"},
        {0x0200, "BLOCK_INFO", "DPU_V1::BLOCK_INFO_t_tmpl_namespace::BLOCK_INFO_t_with_accessors"},
        {0x0204, "PIPELINE_INFO", "DPU_V1::PIPELINE_INFO_t_tmpl_namespace::PIPELINE_INFO_t_with_accessors"},
        {0x02A0, "LPU_IRQ_RAW_STATUS", "DPU_V1::LPU_IRQ_REG_t_tmpl_namespace::LPU_IRQ_REG_t_with_accessors"},
        {0x0460, "OUTPUT_ID0", "DPU_V1::BLOCK_ID_t_tmpl_namespace::BLOCK_ID_t_with_accessors"},
        {0x0C20, "VALID_INPUT_ID0", "DPU_V1::BLOCK_ID_t_tmpl_namespace::BLOCK_ID_t_with_accessors"},
        {0x0C80, "LW_INPUT_ID0", "DPU_V1::BLOCK_ID_t_tmpl_namespace::BLOCK_ID_t_with_accessors"},
        {0x0D08, "LW_P0_STRIDE", "DPU_V1::L_STRIDE_t_tmpl_namespace::L_STRIDE_t_with_accessors"},
        {0xFFF0, "COMPONENT_ID_0", "DPU_V1::COMPONENT_ID_t_tmpl_namespace::COMPONENT_ID_t_with_accessors"},
        {0xFFFC, "COMPONENT_ID_3", "DPU_V1::COMPONENT_ID_t_tmpl_namespace::COMPONENT_ID_t_with_accessors"},
        {0xFFD0, "PERIPHERAL_ID_4", "DPU_V1::PERIPHERAL_ID_4_t_tmpl_namespace::PERIPHERAL_ID_4_t_with_accessors"},
        {0x4080, "LTCOEFF0", "DPU_V1::LT_COEFF_t_tmpl_namespace::LT_COEFF_t_with_accessors"},
        {0x82A0, "DS_IRQ_RAW_STATUS", "DPU_V1::DS_IRQ_REG_t_tmpl_namespace::DS_IRQ_REG_t_with_accessors"},
        {0x8300, "DS_IN_P0_PTR_LOW", "DPU_V1::DS_IN_OUT_PTR_LOW_t_tmpl_namespace::DS_IN_OUT_PTR_LOW_t_with_accessors"},        {0x18A0, "DOU_IRQ_RAW_STATUS",
         "DPU_V1::DOU_IRQ_REG_t_tmpl_namespace::DOU_IRQ_REG_t_with_accessors"},
        {0x18A4, "DOU_IRQ_CLEAR",
         "DPU_V1::DOU_IRQ_REG_t_tmpl_namespace::DOU_IRQ_REG_t_with_accessors"},
        {0x18AC, "DOU_IRQ_STATUS",
         "DPU_V1::DOU_IRQ_REG_t_tmpl_namespace::DOU_IRQ_REG_t_with_accessors"},
        {0x1B30, "IPS_RGB_RGB_COEFF0",
         "DPU_V1::IPS_RGBRGB_COEFF_t_tmpl_namespace::IPS_RGBRGB_COEFF_t_with_accessors"},
        {0x1B50, "IPS_RGB_RGB_COEFF8",
         "DPU_V1::IPS_RGBRGB_COEFF_t_tmpl_namespace::IPS_RGBRGB_COEFF_t_with_accessors"},
        {0x1B54, "IPS_RGB_RGB_COEFF9",
         "DPU_V1::IPS_RGBRGB_COEFF_NARROW_t_tmpl_namespace::IPS_RGBRGB_COEFF_NARROW_t_with_accessors"},
        {0x1B70, "IPS_RGB_YUV_COEFF0",
         "DPU_V1::IPS_RGBYUV_COEFF_t_tmpl_namespace::IPS_RGBYUV_COEFF_t_with_accessors"},
        {0x1B9C, "IPS_RGB_YUV_COEFF11",
         "DPU_V1::IPS_RGBYUV_COEFF_NARROW_t_tmpl_namespace::IPS_RGBYUV_COEFF_NARROW_t_with_accessors"},
        {0x1F10, "BS_T0_INTERVAL",
         "DPU_V1::BS_Tx_INTERVAL_t_tmpl_namespace::BS_Tx_INTERVAL_t_with_accessors"},
        {0x1F18, "BS_T2_INTERVAL",
         "DPU_V1::BS_Tx_INTERVAL_t_tmpl_namespace::BS_Tx_INTERVAL_t_with_accessors"},
        {0x1F20, "BS_CRC0_LOW",
         "DPU_V1::BS_CRC_LOW_t_tmpl_namespace::BS_CRC_LOW_t_with_accessors"},
        {0x1F28, "BS_CRC1_LOW",
         "DPU_V1::BS_CRC_LOW_t_tmpl_namespace::BS_CRC_LOW_t_with_accessors"},
        {0x1F2C, "BS_CRC1_HIGH",
         "DPU_V1::BS_CRC_HIGH_t_tmpl_namespace::BS_CRC_HIGH_t_with_accessors"},
    };
    for (const Case& c : cases) {
        DPU_V1::BlockDirectory& dir = *rig.dpu->shared().blockDirectory(DPU_V1::GlobalSharedBlock::kCombined);
        // Blocks are keyed by base address and start at multiples of 0x200, so clearing the low
        // nine bits finds the owner: 0x1B30 gives 0x1A00 and 0x82A0 gives 0x8200. The constant is
        // widened before it is inverted so that no upper offset bits are lost.
        const auto block = dir.find(c.offset & ~uint64_t(0x1FF));
        ASSERT_NE(block, dir.end()) << c.name;
        // The lookup takes the full offset, not the one within the block.
        const IRegister* r = block->second->findRegister(c.offset);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->name(), c.name);
        int status = 0;
        // Dereferencing the pointer makes typeid report the object's actual class and not the
        // interface. The demangler allocates the text with malloc, which is why it is released
        // with std::free below.
        char* text = abi::__cxa_demangle(typeid(*r).name(), nullptr, nullptr, &status);
        // On failure the demangler returns null, and building a string from that is undefined, so
        // the test has to stop here.
        ASSERT_EQ(status, 0);
        EXPECT_EQ(std::string(text), std::string("Register<") + c.type + ">") << c.name;
        std::free(text);
    }
}

// The layouts under their types' own names: each register is a Register<X_t> of its type X_t,
// whose defined bits are the register's.
TEST(W39Headers, EachRegisterIsARegisterOfItsNamedType) {
    Rig rig;
    struct Case {
        uint64_t offset;
        const char* name;
        // A reference is enough, because type_info objects live until the program ends.
        const std::type_info& type;
        // Every bit the layout defines, writable or not. PIPELINE_INFO has 0xF0F, and the value
        // 0x801 that the window test reads from such a register lies within it.
        uint32_t definedBits;
    } cases[] = {
        {0x0200, "BLOCK_INFO", typeid(Register<DPU_V1::BLOCK_INFO_t>), DPU_V1::BLOCK_INFO_t::kMask},
        {0x0204, "PIPELINE_INFO", typeid(Register<DPU_V1::PIPELINE_INFO_t>), 0xF0F},
        {0x0460, "OUTPUT_ID0", typeid(Register<DPU_V1::BLOCK_ID_t>), 0xFFFF},
        {0x4080, "LTCOEFF0", typeid(Register<DPU_V1::LT_COEFF_t>), 0x1FFF},
        {0x4680, "SCOEFF0", typeid(Register<DPU_V1::S_COEFF_t>), 0x3FFF},
        {0x8010, "ADU_IRQ_STATUS", typeid(Register<DPU_V1::ADU_IRQ_STATUS_t>), 0x3},
        {0x80B0, "ADU_STATUS", typeid(Register<DPU_V1::ADU_STATUS_t>), 0x80000000},
        {0x80D0, "ADU_CONTROL", typeid(Register<DPU_V1::ADU_CONTROL_t>), 0x12000},
        {0x82A4, "DS_IRQ_CLEAR", typeid(Register<DPU_V1::DS_IRQ_REG_t>), 0x304},
        {0x82B0, "DS_STATUS", typeid(Register<DPU_V1::DS_STATUS_t>), 0x80100027},
        {0x82D0, "DS_CONTROL", typeid(Register<DPU_V1::DS_CONTROL_t>), 0x3},
        {0x82D4, "DS_CONFIG_VALID", typeid(Register<DPU_V1::DS_CONFIG_VALID_t>), 0x1},
        {0x82D8, "DS_PROG_LINE", typeid(Register<DPU_V1::DS_PROG_LINE_t>), 0x1FFF},
        {0x82DC, "DS_AXI_CONTROL", typeid(Register<DPU_V1::DS_AXI_CONTROL_t>), 0x8F3FF00F},
        {0x82E0, "DS_FORMAT", typeid(Register<DPU_V1::DS_FORMAT_t>), 0x3F},
        {0x82E4, "DS_IN_SIZE", typeid(Register<DPU_V1::DS_IN_SIZE_t>), 0x1FFF1FFF},
        {0x8300, "DS_IN_P0_PTR_LOW", typeid(Register<DPU_V1::DS_IN_OUT_PTR_LOW_t>), 0xFFFFFFFF},
        {0x8304, "DS_IN_P0_PTR_HIGH", typeid(Register<DPU_V1::DS_IN_OUT_PTR_HIGH_t>), 0xFF},
        {0x8308, "DS_IN_P0_STRIDE", typeid(Register<DPU_V1::DS_IN_OUT_STRIDE_t>), 0x1FFFF},
        {0x8500, "AES_BLOCK_ID", typeid(Register<DPU_V1::AES_BLOCK_ID_t>), 0xFFFFFFFF},
        {0x8508, "AES_IRQ_CLEAR", typeid(Register<DPU_V1::AES_IRQ_REG_t>), 0xF},
        {0x8514, "AES_COMMAND", typeid(Register<DPU_V1::AES_COMMAND_t>), 0x1},
        {0x8518, "AES_STATUS", typeid(Register<DPU_V1::AES_STATUS_t>), 0x7},
        {0x851C, "AES_CONTROL", typeid(Register<DPU_V1::AES_CONTROL_t>), 0x1},
        {0x8520, "AES_AXI_CONTROL", typeid(Register<DPU_V1::AES_AXI_CONTROL_t>), 0xFF},
        {0x8548, "AES_OUT_P1_PTR_LOW", typeid(Register<DPU_V1::AES_IN_OUT_PTR_LOW_t>), 0xFFFFFFFF},
        {0x85F0, "AES_IN_P1_PTR_HIGH", typeid(Register<DPU_V1::AES_IN_OUT_PTR_HIGH_t>), 0xFF},
        {0x8550, "AES_FORMAT", typeid(Register<DPU_V1::AES_FORMAT_t>), 0x7070F},
        {0x8554, "AES_IN_HSIZE", typeid(Register<DPU_V1::AES_IN_HSIZE_t>), 0x3FFF},
        {0x8558, "AES_IN_VSIZE", typeid(Register<DPU_V1::AES_IN_VSIZE_t>), 0x3FFFF},
        {0x855C, "AES_BOUNDING_BOX_X_START", typeid(Register<DPU_V1::AES_BOUNDING_BOX_X_START_t>), 0x1FFF},
        {0x8560, "AES_BOUNDING_BOX_X_END", typeid(Register<DPU_V1::AES_BOUNDING_BOX_X_END_t>), 0x1FFF},
        {0x8564, "AES_BOUNDING_BOX_Y_START", typeid(Register<DPU_V1::AES_BOUNDING_BOX_Y_START_t>), 0x1FFFF},
        {0x8568, "AES_BOUNDING_BOX_Y_END", typeid(Register<DPU_V1::AES_BOUNDING_BOX_Y_END_t>), 0x1FFFF},
        {0x85F4, "AES_IN_P1_STRIDE", typeid(Register<DPU_V1::AES_IN_STRIDE_t>), 0xFFFF},
        {0x8578, "AES_WRITE_ORDER", typeid(Register<DPU_V1::AES_WRITE_ORDER_t>), 0x3},
        {0x100C0, "NSAID_CONTROL", typeid(Register<DPU_V1::NSAID_CONTROL_t>), 0xFF},
        {0x180C0, "NSAID_CONTROL", typeid(Register<DPU_V1::NSAID_CONTROL_t>), 0xFF},
    };
    // The combined directory covers both windows, so display offsets such as 0x4080 and ADU
    // offsets such as 0x8500 are found in one place.
    DPU_V1::BlockDirectory& dir = *rig.dpu->shared().blockDirectory(DPU_V1::GlobalSharedBlock::kCombined);
    for (const Case& c : cases) {
        const auto block = dir.find(c.offset & ~uint64_t(0x1FF));
        ASSERT_NE(block, dir.end()) << c.name;
        const IRegister* r = block->second->findRegister(c.offset);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->name(), c.name);
        // Compares the type objects themselves, so a class that merely prints a similar name does
        // not pass. The raw name is printed only to help with a failure.
        EXPECT_TRUE(typeid(*r) == c.type) << c.name << " is a " << typeid(*r).name();
        EXPECT_EQ(r->mask(), c.definedBits) << c.name;
    }
}

// Each block is an object of its unit's class in DPU_V1, as a debugger names it.
TEST(W39Headers, EachBlockIsAnObjectOfItsUnitsClass) {
    Rig rig(mfw::Params{{"num_rich_layers", "2"}});
    // Takes the object by reference so that typeid sees its actual class even when the static type
    // is a base. A name that cannot be demangled becomes "?", which then fails the comparison;
    // freeing a null pointer is harmless.
    auto className = [](const auto& object) {
        int status = 0;
        char* text = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
        std::string out = status == 0 ? text : "?";
        std::free(text);
        return out;
    };
    // All blocks go into one string, one per line, so that a match over several lines also fixes
    // their order and shows that nothing lies between them.
    std::string listed;
    for (const auto& [base, block] : *rig.dpu->shared().blockDirectory(DPU_V1::GlobalSharedBlock::kCombined))
        listed += block->name() + " " + className(*block) + "\n";
    EXPECT_EQ(className(rig.dpu->shared()), "DPU_V1::GlobalSharedBlock");
    // Pipeline 0 and the reserved block, in offset order; pipeline 1 repeats the first.
    EXPECT_EQ(listed.substr(0, listed.find("LPU_1 ")),
        "GCU DPU_V1::GCU\n"
        "LPU_0 DPU_V1::LPU\n"
        "LPU_0:Layer_0 DPU_V1::LPU_Layer\n"
        "LPU_0:Layer_1 DPU_V1::LPU_Layer\n"
        "LPU_0:Layer_2 DPU_V1::LPU_Layer\n"
        "LPU_0:Layer_3 DPU_V1::LPU_Layer\n"
        "LPU_0:WriteBack DPU_V1::LPU_WriteBack\n"
        "CU_0 DPU_V1::CU\n"
        "CU_0:Splitter DPU_V1::CU_LineSplitter\n"
        "CU_0:Scaler_0 DPU_V1::CU_Scaler\n"
        "CU_0:Scaler_1 DPU_V1::CU_Scaler\n"
        "CU_0:Merger DPU_V1::CU_LineMerger\n"
        "DOU_0 DPU_V1::DOU\n"
        "DOU_0:IPS DPU_V1::DOU_IPS\n"
        "DOU_0:FT_COEFFS DPU_V1::DOU_FTCoeffs\n"
        "DOU_0:Backend DPU_V1::DOU_BS\n"
        "RESERVED DPU_V1::ReservedBlock\n");
    // The two names must be on neighbouring lines: the second pipeline's merger is directly
    // followed by its DOU.
    EXPECT_NE(listed.find("CU_1:Merger DPU_V1::CU_LineMerger\nDOU_1 DPU_V1::DOU\n"), std::string::npos) << listed;
    // The coefficient blocks, the ADU and its subsystems, the identification block, then the
    // trusted blocks of the secure window's ranges.
    EXPECT_NE(listed.find("DOU_1:Backend DPU_V1::DOU_BS\n"
                          "LT_COEFF_0 DPU_V1::DPU_LayerTransformCoeffs\n"
                          "LT_COEFF_1 DPU_V1::DPU_LayerTransformCoeffs\n"
                          "LT_COEFF_2 DPU_V1::DPU_LayerTransformCoeffs\n"
                          "SH_COEFF_0 DPU_V1::DPU_ScalerCoeffs\nSH_COEFF_1 DPU_V1::DPU_ScalerCoeffs\n"
                          "SV_COEFF_0 DPU_V1::DPU_ScalerCoeffs\nSV_COEFF_1 DPU_V1::DPU_ScalerCoeffs\n"
                          "ADU DPU_V1::ADU\nADU:DS DPU_V1::ADU_DS\nADU:AES DPU_V1::ADU_AES\n"
                          "PERIPHERAL DPU_V1::Peripherals\n"
                          "LPU_0:LPU_TRUSTED DPU_V1::LPU_Trusted\nLPU_1:LPU_TRUSTED DPU_V1::LPU_Trusted\n"
                          "ADU:ADU_TRUSTED DPU_V1::ADU_Trusted\n"),
              std::string::npos)
        << listed;
}

TEST(W39Windows, AnOwnerNameWithADUPutsTheHeadersInTheADUWindow) {
    // The name differs from the usual one by containing "ADU", and that alone moves the
    // identification registers to the other window.
    Rig rig(mfw::Params{}, "css:ADU_display");
    AccessEvents ev(rig);
    EXPECT_EQ(rig.read(0xFFE0, true), 0x39u);
    // The display window no longer has the register, so the same offset that gave 0x39 a line
    // earlier now gives 0 and an ignored-read event.
    EXPECT_EQ(rig.read(0xFFE0), 0u);
    EXPECT_EQ(rig.read(0x0004), 0x00390000u); // the GCU has no header: always the display window
    EXPECT_EQ(ev.fired(), "ArchMsg.Error.IgnoredRead 65504\n"
                          "ArchMsg.Info.RegisterRead 65504 57 PERIPHERAL_ID_0\n"
                          "ArchMsg.Info.RegisterRead 4 3735552 GLB_CORE_ID\n");
}

// The layer count, the split flag and the stream words are unsigned 32-bit words: a debugger's
// wider write keeps the low 32 bits. The two frame rates are never read and keep what is written.
TEST(W39Parameters, ParametersAreHeldAs32BitWords) {
    Rig rig;
    const char* const words[] = {
        "num_rich_layers", "display_split_en", "lpu0_nprot_nsaid", "lpu1_nprot_nsaid", "adu_nprot_nsaid",
        "lpu0_prot_nsaid", "lpu1_prot_nsaid",  "adu_prot_nsaid",   "lpu0_l0_s1_sid",   "lpu0_l1_s1_sid",
        "lpu0_l2_s1_sid",  "lpu0_l3_s1_sid",   "lpu1_l0_s1_sid",   "lpu1_l1_s1_sid",   "lpu1_l2_s1_sid",
        "lpu1_l3_s1_sid",  "lpu0_wr_s1_sid",   "lpu1_wr_s1_sid",   "adu_rd_s1_sid",    "adu_wr_s1_sid",
        "lpu0_nprot_s2_sid", "lpu1_nprot_s2_sid", "adu_nprot_s2_sid", "lpu0_prot_s2_sid", "lpu1_prot_s2_sid",
        "adu_prot_s2_sid"};
    // Bit 32 is set on top of 32 ones, so keeping the low word gives 0xffffffff and keeping all of
    // it gives 0x1ffffffff. The two kinds of parameter can be told apart by this one value.
    const int64_t wide = 0x1ffffffff;
    for (const char* name : words) {
        // The access functions take a number, so the name is looked up first; a return of 0 from
        // them means success.
        const uint32_t id = rig.dpu->parameter_name_to_id(name);
        int64_t back = 0;
        EXPECT_EQ(rig.dpu->parameter_write_func(id, &wide), 0u) << name;
        EXPECT_EQ(rig.dpu->parameter_read_func(id, &back), 0u) << name;
        // The value comes back as 4294967295. A word held as signed would have been extended to -1
        // and would fail here.
        EXPECT_EQ(back, 0xffffffff) << name;
    }
    for (const char* name : {"force_frame_rate_0", "force_frame_rate_1"}) {
        const uint32_t id = rig.dpu->parameter_name_to_id(name);
        int64_t back = 0;
        EXPECT_EQ(rig.dpu->parameter_write_func(id, &wide), 0u) << name;
        EXPECT_EQ(rig.dpu->parameter_read_func(id, &back), 0u) << name;
        // All 33 bits survive, unlike the words above.
        EXPECT_EQ(back, wide) << name;
    }
}

TEST(W39Parameters, ParameterWordsTakeTheirPlace) {
    // One value is given in decimal and one in hexadecimal, to show that both forms reach the
    // words the blocks use.
    Rig rig(mfw::Params{{"lpu1_l2_s1_sid", "200"}, {"adu_wr_s1_sid", "0x21"}});
    EXPECT_EQ(rig.dpu->lpuParameters(1)[4], 200u);
    // The same position in the other pipeline still has its default of 2, so setting a parameter
    // of pipeline 1 does not spill over into pipeline 0.
    EXPECT_EQ(rig.dpu->lpuParameters(0)[4], 2u);
    EXPECT_EQ(rig.dpu->aduParameters()[3], 0x21u);
    EXPECT_EQ(rig.dpu->lpuParameters(0)[0], 1u); // protected NSAID default
}

// Making one through its factory sends its usage record to the engine, once per display processor.
TEST(W39Factory, EachDisplayProcessorSendsItsUsageRecordToTheEngine) {
    ::unsetenv("QEV_DISABLE_ANALYTICS");
    vp_testing::WithAnalyticsEngine<dputest::NoEngine> context;
    mfw::ComponentFactory* f = gen::newComponentFactory("W39");
    ASSERT_NE(nullptr, f);
    // Each object is destroyed at the end of its turn and is neither configured nor initialised,
    // so the records can only come from making it.
    for (const char* name : {"css:display_processor0", "css:display_processor1"}) {
        std::unique_ptr<mfw::ComponentBase> made(f->instantiate(name, &context, {}));
        EXPECT_NE(nullptr, made);
    }
    f->release();
    using Records = std::vector<std::pair<std::string, std::string>>;
    // Comparing the whole list fixes the number as well: two objects made from one factory give
    // two records, not one for the factory and not more.
    EXPECT_EQ((Records{{"QevIP", "W39"}, {"QevIP", "W39"}}), context.engine.records);
}

// The registry's factory of "W39" and makeW39ComponentFactory's are objects of the display
// processor's factory class, as a debugger names it, and both build the display processor.
TEST(W39Factory, TheFactoryIsTheDisplayProcessorsOwnClass) {
    auto className = [](const auto& object) {
        int status = 0;
        char* text = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
        std::string out = status == 0 ? text : "?";
        std::free(text);
        return out;
    };
    dputest::NoEngine context;
    // Both ways of getting a factory run through the same checks, and each returned factory is
    // released once at the end of its turn.
    for (mfw::ComponentFactory* f : {gen::newComponentFactory("W39"), makeW39ComponentFactory()}) {
        ASSERT_NE(f, nullptr);
        // The class lies in an unnamed namespace, so the test cannot name it in code, and its
        // demangled name is what can be compared.
        EXPECT_EQ(className(*f), "(anonymous namespace)::W39ComponentFactory");
        std::unique_ptr<mfw::ComponentBase> made(f->instantiate("css:display_processor", &context, {}));
        EXPECT_NE(dynamic_cast<W39::W39*>(made.get()), nullptr);
        // Destroys the component before the factory that made it is released.
        made.reset();
        f->release();
    }
}

// Each pipeline record created its LPU, CU and DOU and handed them to the display processor,
// keeping none; every header block reaches the shared block it was built with.
TEST(W39Headers, PipelinesHandTheirUnitsOverAndHeadersKnowTheSharedBlock) {
    Rig rig;
    for (uint32_t n = 0; n < 2; ++n) {
        const DPU_V1::DisplayPipeline& p = rig.dpu->pipelines()[n];
        // Ownership of the units has passed to the display processor, so nothing may be left
        // waiting in the record. The pointers checked next are still set, as the record goes on
        // referring to units it does not own.
        EXPECT_EQ(p.pendingChildren(), 0u) << n;
        ASSERT_NE(p.lpu, nullptr);
        ASSERT_NE(p.cu, nullptr);
        ASSERT_NE(p.dou, nullptr);
        // The pipelines lie 0x2000 apart. For the first, the CU is at 0x200 + 0xC00 = 0xE00 and
        // the DOU at 0x200 + 0x1600 = 0x1800; for the second, they are at 0x2E00 and 0x3800.
        EXPECT_EQ(p.lpu->base(), n ? 0x2200u : 0x200u);
        EXPECT_EQ(p.cu->base(), p.lpu->base() + 0xC00);
        EXPECT_EQ(p.dou->base(), p.lpu->base() + 0x1600);
    }
    std::size_t headers = 0;
    for (const auto& [base, block] : *rig.dpu->shared().blockDirectory(DPU_V1::GlobalSharedBlock::kCombined))
        if (const auto* h = dynamic_cast<const DPU_V1::Header*>(block)) {
            ++headers;
            // Compares addresses: the headers must point to the very block the component uses, not
            // to an equal copy.
            EXPECT_EQ(h->sharedBlock(), &rig.dpu->shared()) << h->name();
        }
    // Keeps the loop from passing emptily if the cast stopped matching the blocks.
    EXPECT_GT(headers, 40u);
    // The GCU has no header and is not reached by the loop, so its link to the shared block is
    // checked on its own.
    EXPECT_EQ(rig.dpu->gcu().sharedBlock(), &rig.dpu->shared());
}

// The debug view and every trace source exist from construction on: a holder of the component
// finds them named, described and registered before configure and init, which keep them.
TEST(W39Traces, TheDebugViewAndEverySourceAreThereFromConstruction) {
    // The component is made by the factory without a rig, because the test needs to look at it
    // before configure and init have run.
    dputest::NoEngine context;
    mfw::ComponentFactory* f = gen::newComponentFactory("W39");
    ASSERT_NE(nullptr, f);
    std::unique_ptr<mfw::ComponentBase> made(f->instantiate("css:display_processor", &context, {}));
    f->release();
    auto* dp = dynamic_cast<W39::W39*>(made.get());
    ASSERT_NE(nullptr, dp);
    mfw::HUVEBase* huve = dp->debugObject();
    ASSERT_NE(nullptr, huve);
    mfw::ComponentTrace& trace = huve->componentTrace();
    // Casting a null pointer gives null, so a name that is not registered and a source of another
    // type both end in the null checks below.
    const auto source = [&](const char* name) {
        return dynamic_cast<mfw::EventSourceBase*>(trace.getTraceSourceByName(name));
    };
    for (const char* name : kAccessSources) {
        mfw::EventSourceBase* s = source(name);
        ASSERT_NE(nullptr, s) << name;
        // The description has to be there already, not only the name.
        EXPECT_NE(std::string(s->getDescription()).find("DISPLAY "), std::string::npos) << name;
        EXPECT_GE(s->getNumFields(), 1u) << name;
    }
    for (const char* name :
         {"ArchMsg.Info.SharedBlock.InvalidInvGammaLUTType", "ArchMsg.Info.SharedBlock.traceFwdLUTTypeInvalid",
          "ArchMsg.Warning.GCU.ConfigValidInWrongMode", "ArchMsg.Warning.GCU.InvalidModeChangeRequest",
          "ArchMsg.Info.GCU.ModeChange", "ArchMsg.Warning.ADU.CVALReceivedWhileActive",
          "ArchMsg.Warning.ADU.ADU_DS.UnsupportedInputFormat",
          "ArchMsg.Warning.ADU.ADU_DS.DisabledDMAReadRequest", "ArchMsg.Info.DOU_0.BackendDisabled"})
        EXPECT_NE(nullptr, source(name)) << name;
    // Remembered so that it can be compared after init. A new trace source changes this number,
    // and the 86 has to follow.
    const uint32_t sources = trace.getNumOfTraceSources();
    EXPECT_EQ(sources, 86u);
    vrtapi::HUVETargetFeatures_t features;
    huve->HUVEXfaceGetFeatures(&features);
    // The same 46 groups that the group test finds for two rich layers, here with no parameter
    // given.
    EXPECT_EQ(features.nrRegisterGroups, 46u);

    mfw::MFWControlProtocol control;
    // The control port is connected first, as configure and init reach the component through it.
    control.connectTo(made->findPort("$control"));
    control.configure({});
    control.init();
    // The pointer must be the same one, so a plugin that took the debug object or a source early
    // still holds the live object.
    EXPECT_EQ(dp->debugObject(), huve);
    // An unchanged count shows that init did not register the sources a second time.
    EXPECT_EQ(trace.getNumOfTraceSources(), sources);
}

// Describing a source gives it its owner's name over any earlier one; the class's default name
// and the description go only where it has none yet.
TEST(W39Traces, DescribingNamesOverrideEarlierNamesAndDefaultsFillOnlyWhatIsEmpty) {
    const DPU_V1::TraceField fields[] = {{"OFFSET", "Access offset", 8}};
    // The first name is the owner's and the second the class's default. Here both are set and
    // differ, so the test can see which of them is used.
    const DPU_V1::TraceRow owned{"ArchMsg.Info.Owner.Name", "DefaultName", "Own text.\nDISPLAY own", fields, 1};
    // No owner's name: this row can offer only its default, which gives way to a name set earlier.
    const DPU_V1::TraceRow unowned{nullptr, "ArchMsg.Error.Default", "Default text.\nDISPLAY default", fields, 1};
    struct Case {
        const char* what;
        const DPU_V1::TraceRow* row;
        // Null means that nothing was set before the source was described.
        const char *earlyName, *earlyDescription;
        const char *name, *description;
    } cases[] = {
        {"owner's name over an earlier one", &owned, "Early.Name", nullptr, "ArchMsg.Info.Owner.Name",
         "Own text.\nDISPLAY own"},
        {"earlier name and description kept", &unowned, "Early.Read", "early description", "Early.Read",
         "early description"},
        {"defaults where nothing was set", &unowned, nullptr, nullptr, "ArchMsg.Error.Default",
         "Default text.\nDISPLAY default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DPU_V1::TableTrace<void(uint64_t)> source(*c.row);
        // Names and descriptions set by hand have to come before defineFields, the call that
        // applies the row.
        if (c.earlyName) source.setName(c.earlyName);
        if (c.earlyDescription) source.setDescription(c.earlyDescription);
        source.defineFields();
        EXPECT_STREQ(source.getName(), c.name);
        EXPECT_STREQ(source.getDescription(), c.description);
        ASSERT_EQ(source.getNumFields(), 1u);
    }
}

// The blocks are built from each parameter as the framework reads its text, the described range
// not applied again: a count other than 2 gives one rich layer and one scaler, the NSAID
// control words take the low four bits of each NSAID, and a debugger reads back every word the
// blocks were built from.
TEST(W39Parameters, TheDescribedRangesAreNotAppliedAgain) {
    // The text is read as a C++ number would be, prefix included: "010" is octal and reads back as
    // 8, "0x2" is 2, and "TRUE" gives 1.
    struct Case {
        const char* name;
        const char* text;
        int64_t read;        // what a debugger reads back
        uint64_t offset;     // a register the value shapes, through the display or ADU window
        bool adu;
        // NSAID_CONTROL has the protected value in bits 4 to 7 and the other in bits 0 to 3. With
        // lpu0_prot_nsaid 0x13 the low four bits are 3, giving 0x30; with lpu0_nprot_nsaid 0x24
        // they are 4, giving 0x14, whose upper 1 is the protected default.
        uint32_t value;      // what that register reads
        const char* event;   // its read's trace, or the event of no register there
    } cases[] = {
        {"num_rich_layers", "3", 3, 0x0800 + 0xC0, false, 0x22, "ArchMsg.Info.RegisterRead 2240 34 LS_LAYER_INFO\n"},
        {"num_rich_layers", "3", 3, 0x1400, false, 0, "ArchMsg.Error.IgnoredRead 5120\n"},
        {"num_rich_layers", "0", 0, 0x0800 + 0xC0, false, 0x22, "ArchMsg.Info.RegisterRead 2240 34 LS_LAYER_INFO\n"},
        {"num_rich_layers", "010", 8, 0x0800 + 0xC0, false, 0x22, "ArchMsg.Info.RegisterRead 2240 34 LS_LAYER_INFO\n"},
        {"num_rich_layers", "0x2", 2, 0x1400, false, 0x2110, "ArchMsg.Info.RegisterRead 5120 8464 BLOCK_INFO\n"},
        {"lpu0_prot_nsaid", "0x13", 0x13, 0x100C0, false, 0x30, "ArchMsg.Info.RegisterRead 65728 48 NSAID_CONTROL\n"},
        {"lpu0_nprot_nsaid", "0x24", 0x24, 0x100C0, false, 0x14, "ArchMsg.Info.RegisterRead 65728 20 NSAID_CONTROL\n"},
        {"adu_prot_nsaid", "16", 16, 0x180C0, true, 0x00, "ArchMsg.Info.RegisterRead 98496 0 NSAID_CONTROL\n"},
        {"adu_nprot_nsaid", "TRUE", 1, 0x180C0, true, 0x11, "ArchMsg.Info.RegisterRead 98496 17 NSAID_CONTROL\n"},
        {"display_split_en", "2", 2, 0x1A00 + 0xC0, false, 0x400, nullptr}, // IPS_INFO bit 10: split
        {"lpu1_l2_s1_sid", "300", 300, 0, false, 0, nullptr},
        {"adu_nprot_s2_sid", "0x12345", 0x12345, 0, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        Rig rig(mfw::Params{{c.name, c.text}});
        // Starts at a value no case expects, so a read that stores nothing is noticed.
        int64_t back = -1;
        ASSERT_EQ(rig.dpu->parameter_read_func(rig.dpu->parameter_name_to_id(c.name), &back), 0u);
        EXPECT_EQ(back, c.read);
        // Offset 0 marks the cases whose value is checked through the debugger's read alone.
        if (c.offset) {
            AccessEvents ev(rig);
            const uint32_t v = rig.read(c.offset, c.adu);
            if (c.event) {
                EXPECT_EQ(v, c.value) << std::hex << c.offset;
                EXPECT_EQ(ev.fired(), c.event);
            } else {
                // With no event given, only bit 10 is compared and the rest of the register is
                // left open. The parameter is 2, not 1, so the flag follows from the word being
                // nonzero and is not a copy of its lowest bit.
                EXPECT_EQ(v & 0x400, c.value);
            }
        }
    }
    // Both counts must give the 44 groups of a single rich layer: 3 is not cut down to 2, and 0 is
    // not raised to it.
    for (const char* rich : {"3", "0"}) {
        Rig rig(mfw::Params{{"num_rich_layers", rich}});
        std::set<std::string> groups;
        for (const gen::ShellRegister& r : rig.dpu->debugRegisters()) groups.insert(r.group);
        EXPECT_EQ(groups.size(), 44u) << rich;
    }
}
// Each block's trace source is an object of its own class, nested in the block's and named after
// the source, as a debugger names the object the component trace hands a plugin.
TEST(W39Traces, EachBlockSourceIsAnObjectOfItsOwnClass) {
    Rig rig;
    // The pairs are written out because the class name does not follow from the source's:
    // RegisterWrite belongs to traceWrite_t and CVALReceivedWhileActive to traceCVALWhileActive_t.
    // The source name has the block's instance, such as DOU_0 or DOU_1, while the class is nested
    // in the block's type and does not depend on the instance.
    const std::pair<const char*, const char*> sources[] = {
        {"ArchMsg.Info.RegisterRead", "W39::W39::traceRegisterRead_t"},
        {"ArchMsg.Error.ReadInReset", "W39::W39::traceReadInReset_t"},
        {"ArchMsg.Error.IgnoredRead", "W39::W39::traceIgnoredRead_t"},
        {"ArchMsg.Error.ReadFromWriteOnlyRegister", "W39::W39::traceReadFromWriteOnlyRegister_t"},
        {"ArchMsg.Info.RegisterWrite", "W39::W39::traceWrite_t"},
        {"ArchMsg.Error.WriteInReset", "W39::W39::traceWriteInReset_t"},
        {"ArchMsg.Error.IgnoredWrite", "W39::W39::traceIgnoredWrite_t"},
        {"ArchMsg.Error.WriteToReadOnlyRegister", "W39::W39::traceWriteToReadOnlyRegister_t"},
        {"ArchMsg.Info.DOU_0.BackendDisabled", "DPU_V1::DOU::traceBackendDisabled_t"},
        {"ArchMsg.Info.DOU_1.CmdModeNoCval", "DPU_V1::DOU::traceCmdModeNoCval_t"},
        {"ArchMsg.Info.DOU_0.UnsuccessfulDisplayLock", "DPU_V1::DOU::traceUnsuccessfulDisplayLock_t"},
        {"ArchMsg.Warning.DOU_1.NullBufferToDisplay", "DPU_V1::DOU::traceNullBufferToDisplay_t"},
        {"ArchMsg.Warning.DOU_0.WrongVisualisationBuffer", "DPU_V1::DOU::traceWrongVisualisationBuffer_t"},
        {"ArchMsg.Warning.DOU_1.IPS.SBSWithDLDisabled", "DPU_V1::DOU_IPS::traceSBSWithDLDisabled_t"},
        {"ArchMsg.Info.GCU.ModeChange", "DPU_V1::GCU::traceModeChange_t"},
        {"ArchMsg.Warning.GCU.ConfigValidInWrongMode", "DPU_V1::GCU::traceConfigValidInWrongMode_t"},
        {"ArchMsg.Warning.GCU.InvalidModeChangeRequest", "DPU_V1::GCU::traceInvalidModeChangeRequest_t"},
        {"ArchMsg.Info.SharedBlock.InvalidInvGammaLUTType", "DPU_V1::GlobalSharedBlock::traceInvLUTTypeInvalid_t"},
        {"ArchMsg.Info.SharedBlock.traceFwdLUTTypeInvalid", "DPU_V1::GlobalSharedBlock::traceFwdLUTTypeInvalid_t"},
        {"ArchMsg.Warning.ADU.ADU_DS.DisabledDMAReadRequest", "DPU_V1::ADU_DS::traceDisabledDMAReadRequest_t"},
        {"ArchMsg.Warning.ADU.ADU_DS.UnsupportedInputFormat", "DPU_V1::ADU_DS::traceUnsupportedInputFormat_t"},
        {"ArchMsg.Warning.ADU.CVALReceivedWhileActive", "DPU_V1::ADU::traceCVALWhileActive_t"},
        {"ArchMsg.Warning.CU_0.InvalidSplitScenario", "DPU_V1::CU::traceInvalidSplitScenario_t"},
        {"ArchMsg.Warning.CU_1.Merger.InvalidInputBlockToMerger", "DPU_V1::CU_LineMerger::traceInvalidInputBlockToMerger_t"},
        {"ArchMsg.Warning.CU_0.Splitter.InvalidInputBlockToSplitter", "DPU_V1::CU_LineSplitter::traceInvalidInputBlockToSplitter_t"},
        {"ArchMsg.Warning.CU_0.Scaler_1.DisabledScalerFetchRequest", "DPU_V1::CU_Scaler::traceDisabledScalerFetchRequest_t"},
        {"ArchMsg.Warning.CU_1.Scaler_0.InvalidInputBlockToScaler", "DPU_V1::CU_Scaler::traceInvalidInputBlockToScaler_t"},
        {"ArchMsg.Warning.CU_0.Scaler_0.WrongBufferSizeToScaler", "DPU_V1::CU_Scaler::traceWrongBufferSizeToScaler_t"},
        {"ArchMsg.Warning.LPU_0.LPU_0:Layer_2.DisabledLayerFetchRequest", "DPU_V1::LPU_Layer::traceDisabledLayerFetchRequest_t"},
        {"ArchMsg.Warning.LPU_1.LPU_1:Layer_0.SimpleLayerYUVConfig", "DPU_V1::LPU_Layer::traceSimpleLayerYUVConfig_t"},
        {"ArchMsg.Warning.LPU_0.LPU_0:Layer_3.TBUEnabledButDisonnected", "DPU_V1::LPU_Layer::traceTBUEnabledButDisonnected_t"},
        {"ArchMsg.Warning.LPU_1.LPU_1:Layer_1.UnsupportedInputFormat", "DPU_V1::LPU_Layer::traceUnsupportedInputFormat_t"},
        {"ArchMsg.Info.LPU_0.LPU_0:WriteBack.NullBufferInWriteback", "DPU_V1::LPU_WriteBack::traceNullBufferInWriteback_t"},
        {"ArchMsg.Warning.LPU_1.LPU_1:WriteBack.InvalidInputBlockToWriteback", "DPU_V1::LPU_WriteBack::traceInvalidInputBlockToWriteback_t"},
        {"ArchMsg.Warning.LPU_0.LPU_0:WriteBack.TBUEnabledButDisonnected", "DPU_V1::LPU_WriteBack::traceTBUEnabledButDisonnected_t"},
        {"ArchMsg.Warning.LPU_1.LPU_1:WriteBack.UnsupportedWritebackFormat", "DPU_V1::LPU_WriteBack::traceUnsupportedWritebackFormat_t"},
    };
    for (const auto& [name, type] : sources) {
        mfw::EventSourceBase& s = rig.source(name);
        int status = 0;
        // The reference is to the base class, so typeid gives the actual class of the registered
        // object, the one a plugin would meet.
        char* text = abi::__cxa_demangle(typeid(s).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0) << name;
        EXPECT_EQ(std::string(text), type) << name;
        std::free(text);
    }
}
