// Debug interfaces of the generated types: target features, the "GetFeatures" answer, memory spaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gen/huve_component.h"
#include "mfw/component.h"
#include "vrtapi/huve_types.h"


namespace {

using namespace vrtapi;

// Walks the trait table and checks that what each type reports agrees with its own row. The owner
// is null throughout, so a name taken from the owner comes out empty.
TEST(GeneratedHUVE, EveryTypeNamesItselfInItsFeatures) {
    std::size_t count = 0;
    const gen::HUVETraits* all = gen::huveTraits(count);
    // Pins the table size, so adding or removing a generated type means updating this number.
    ASSERT_EQ(count, 78u);
    for (std::size_t i = 0; i < count; ++i) {
        gen::GeneratedHUVE huve(all[i].type, nullptr, nullptr);
        HUVETargetFeatures_t f;
        ASSERT_EQ(huve.HUVEXfaceGetFeatures(&f), HUVE_STATUS_OK) << all[i].type;
        // A type with an interface name of its own reports its owner's instance name (none here).
        EXPECT_STREQ(f.targetName, all[i].name ? "" : all[i].type);
        EXPECT_STREQ(f.targetVersion, all[i].version);
        EXPECT_FALSE(f.fProfilingAvailable) << all[i].type;
        // The number counts as valid for every row, including those whose register number is 0.
        EXPECT_TRUE(f.nExtendedTargetFeaturesRegNumValid) << all[i].type;
        EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, all[i].extendedFeaturesRegNum) << all[i].type;
        // This value is compared with literals rather than with a table column: KD133_DMAC reports
        // 4 and every other type reports all ones.
        EXPECT_EQ(f.nPCRegNum, std::string(all[i].type) == "KD133_DMAC" ? 4u : 0xFFFFFFFFu) << all[i].type;

        char answer[32] = {};
        // The length 12 is the 11 letters of the command plus its NUL. The answer needs 14 bytes,
        // 13 characters and a NUL, so it fits in the 32 given.
        EXPECT_EQ(huve.HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), HUVE_STATUS_OK);
        EXPECT_STREQ(answer, "::PELKAROGEN:");
    }
}

// Every generated type's debug interface reports the version and ETFR number of its row (the rows
// written out here, not taken from the table the interfaces are built from).
TEST(GeneratedHUVE, TargetVersionsAndRegisterNumbers) {
    // One expected row per type: the text for targetVersion and the number for
    // nExtendedTargetFeaturesRegNum. Being literals, they catch a wrong edit to the trait table,
    // which the previous test would accept because it compares the table with itself.
    struct Case {
        const char* type;
        const char* version;
        uint32_t etfr;
    } cases[] = {
        {"Quorvel_Top", "", 0}, {"K4TLM_Quorvel_Board", "unreleased", 0}, {"PLLControl", "unreleased", 0},
        {"NorvexFlashJ3", "unreleased", 0}, {"CapabilityTagInvalidator", "unreleased", 0},
        {"RAMDevice", "0.11.34", 0}, {"KT208_Timer", "0.11.34", 1}, {"CounterModule", "0.11.34", 0},
        {"DummyAPB", "0.11.34", 0}, {"MMC", "0.11.34", 1}, {"KM118_MCI", "0.11.34", 1},
        {"KG106_GPIO", "0.11.34", 1021}, {"KH137_TRLCD", "0.11.34", 1}, {"ClockTimerThread", "0.11.34", 0},
        {"ClockTimerThread64", "0.11.34", 0}, {"SchedulerThread", "0.11.34", 0},
        {"SchedulerThreadEvent", "0.11.34", 0}, {"KK105_KMI", "0.11.34", 1}, {"PS2Keyboard", "0.11.34", 0},
        {"PS2Mouse", "0.11.34", 0}, {"KR103_RTC", "0.11.34", 1}, {"KS210_SysCtrl", "0.11.34", 1},
        {"K4TLM_Quorvel_SysRegs", "0.11.34", 1}, {"TestbedGPIOConnector", "unreleased", 0},
        {"KU101_Uart", "unreleased", 1}, {"KW209_Watchdog", "0.11.34", 1}, {"K4TLM_Quorvel_CSS", "0.11.34", 0},
        {"MemoryMappedGenericTimer", "unreleased", 0}, {"ScalableClockControl", "unreleased", 0},
        {"ClockGate", "unreleased", 0}, {"ClockSelector", "unreleased", 0},
        {"FrequencyProbe", "unreleased", 0}, {"Fenmoor_DebugUnit", "unreleased", 0},
        {"WarningMemory", "unreleased", 0}, {"MSIRewriter", "0.11.34", 0},
        {"SwitchedClockControl", "0.11.34", 0}, {"MemoryMappedGenericWatchdog", "unreleased", 0},
        {"WYQ_204_MCP", "unreleased", 0}, {"Doru_SCP_MHU", "1.0", 1}, {"PLOVK_Watchdog", "unreleased", 1},
        {"PVBusExclusiveSquasher", "unreleased", 0}, {"Vanda2_AddrTran", "0.11.34", 0},
        {"PIK_MCP_Fenmoor", "unreleased", 17}, {"Vanda2_Timer", "unreleased", 0},
        {"PVBusSecureSquasher", "unreleased", 0}, {"Vanda2_Privileged_to_Secure_Mapper", "unreleased", 0},
        {"WYQ_204_MemoryElement", "unreleased", 0}, {"Basal_MemoryElement_TMK_Ruva", "unreleased", 0},
        {"OrGate", "unreleased", 0}, {"K4TLM_Quorvel_CSS_XBQ250", "0.11.34", 41},
        {"Vanda2_PowerStateGate", "unreleased", 0}, {"K4TLM_Quorvel_SCP", "unreleased", 0},
        {"Vanda3_PIK_Cluster", "1.0", 1}, {"Temperature", "unreleased", 0}, {"WideOrGate", "unreleased", 0},
        {"Vanda4_System_Time_Synchronization_Control", "unreleased", 1}, {"WideOrGate_12x4", "unreleased", 0},
        {"Vanda3_PIK_Debug", "unreleased", 1}, {"PowerPolicyUnit", "0.10.0", 1},
        {"Roamer4_PIK_Display", "unreleased", 2097}, {"Roamer4_PIK_GPU", "unreleased", 2065},
        {"PIK_SCP_WYQ_204", "unreleased", 17}, {"Vanda4_SecurityControlUnit", "unreleased", 1},
        {"PIK_System_WYQ_204", "unreleased", 2049}, {"BasePlatformPCISBSA", "unreleased", 0},
        {"DMA133x4", "unreleased", 0}, {"KD133_DMAC", "1.0", 1}, {"SMMUv3_FOR_PCIE", "0.11.34", 0},
        {"K4TLM_Quorvel_SoC", "0.11.34", 9}, {"Basal1_PLLControl", "unreleased", 0},
        {"ClusterClockControl", "unreleased", 0}, {"K4TLM_Quorvel_SoC_SCC", "unreleased", 5},
        {"Visualisation_sdl2", "unreleased", 0}, {"VisEventRecorder", "unreleased", 0},
    };
    // The list is four shorter than the 78 rows of the table. It can hold only types that report
    // their type name as targetName, because the loop below expects that of each entry.
    ASSERT_EQ(sizeof cases / sizeof cases[0], 74u);
    for (const Case& c : cases) {
        gen::GeneratedHUVE huve(c.type, nullptr, nullptr);
        HUVETargetFeatures_t f;
        ASSERT_EQ(huve.HUVEXfaceGetFeatures(&f), HUVE_STATUS_OK) << c.type;
        EXPECT_STREQ(f.targetName, c.type);
        EXPECT_STREQ(f.targetVersion, c.version) << c.type;
        EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, c.etfr) << c.type;
    }
    // The lookup reports an unknown or null type by returning null, while the constructor throws
    // for an unknown one, so an object without traits never comes into being.
    EXPECT_EQ(gen::findHUVETraits("NoSuchType"), nullptr);
    EXPECT_EQ(gen::findHUVETraits(nullptr), nullptr);
    EXPECT_THROW(gen::GeneratedHUVE("NoSuchType", nullptr, nullptr), std::invalid_argument);
}

TEST(GeneratedHUVE, GetFeaturesAnswersAndTruncation) {
    // length is the size of the command in bytes and max the room for the response. The answer has
    // 13 characters, so max 14 holds it whole, 13 drops the final colon to keep the NUL, 1 leaves
    // just the NUL, and 0 is refused. Text after the command name is accepted: "GetFeatures and
    // more" is 20 characters plus the NUL, 21.
    struct Case {
        const char* command;
        uint32_t length;
        uint32_t max;
        HUVEReturn_t status;
        std::string text; // response as a NUL-terminated text; "-" when untouched
    } cases[] = {
        {"GetFeatures", 11, 64, HUVE_STATUS_UnknownCommand, "-"}, // the NUL must be counted
        {"GetFeatures", 12, 64, HUVE_STATUS_OK, "::PELKAROGEN:"},
        {"GetFeatures and more", 21, 64, HUVE_STATUS_OK, "::PELKAROGEN:"},
        {"getfeatures", 12, 64, HUVE_STATUS_UnknownCommand, "-"},
        {"GetFeatures", 12, 14, HUVE_STATUS_OK, "::PELKAROGEN:"},
        // A cut answer is still a success.
        {"GetFeatures", 12, 13, HUVE_STATUS_OK, "::PELKAROGEN"},
        {"GetFeatures", 12, 1, HUVE_STATUS_OK, ""},
        {"GetFeatures", 12, 0, HUVE_STATUS_IllegalArgument, "-"},
        {"GetFeatures", 0, 64, HUVE_STATUS_IllegalArgument, "-"},
        {nullptr, 12, 64, HUVE_STATUS_IllegalArgument, "-"},
    };
    // Must outlive the interface pointer obtained from it, which is used until the end of the
    // test.
    gen::GeneratedHUVE own("RAMDevice", nullptr, nullptr);
    // As a debugger reaches it.
    auto* debugger = static_cast<vrtapi::HUVE*>(own.ObtainInterface("vrtapi.HUVE2", 0, nullptr));
    // The static_cast checks nothing at run time, so a null result has to stop the test before the
    // reference is bound.
    ASSERT_NE(debugger, nullptr);
    vrtapi::HUVE& huve = *debugger;
    for (const Case& c : cases) {
        char response[64];
        // The fill tells an untouched buffer from an empty answer: a refused call leaves 'x' in
        // the first byte, while max 1 puts a NUL there.
        std::memset(response, 'x', sizeof response);
        EXPECT_EQ(huve.HUVEXfaceBypass(c.length, c.command, c.max, response), c.status)
            << (c.command ? c.command : "(null)") << " " << c.length << " " << c.max;
        if (c.text == "-")
            EXPECT_EQ(response[0], 'x');
        else
            EXPECT_EQ(std::string(response), c.text) << c.max;
    }
    // Looks past the terminator, which the string comparisons above cannot do. The text takes
    // indexes 0 to 12, and everything from 13 to the end of the stated room must have been
    // overwritten with zeros.
    char big[64];
    std::memset(big, 'x', sizeof big);
    ASSERT_EQ(huve.HUVEXfaceBypass(12, "GetFeatures", sizeof big, big), HUVE_STATUS_OK);
    for (std::size_t i = 13; i < sizeof big; ++i) EXPECT_EQ(big[i], '\0') << i;
    // A null response is refused even though the command and both lengths are good.
    EXPECT_EQ(huve.HUVEXfaceBypass(12, "GetFeatures", 64, nullptr), HUVE_STATUS_IllegalArgument);
}

// The component behind the memory interfaces under test. MemoryHUVE<Owner> takes it as a template
// argument and forwards debug accesses to debugRead and debugWrite, so their signatures have to
// suit that template.
class Owner : public mfw::ComponentWithPorts {
public:
    explicit Owner(const std::string& name) : mfw::ComponentWithPorts(name) {}
    mfw::AccessFuncResult debugWrite(uint32_t space, uint32_t block, uint64_t offset, uint32_t count,
                                     const uint64_t* values, bool, const mfw::HUVEMemAccessInfo&) {
        // Splits a burst into one record per value: two values written at offset 0x40 would be
        // stored as 0x40 and 0x41.
        for (uint32_t i = 0; i < count; ++i) writes.push_back({space, block, offset + i, values[i]});
        return 0;
    }
    mfw::AccessFuncResult debugRead(uint32_t space, uint32_t, uint64_t offset, uint32_t count, uint64_t* values,
                                    bool, const mfw::HUVEMemAccessInfo&) {
        // Nothing is stored; the value is computed from the address. Space 1 at offset 0x40 gives
        // 0x140, so a reader that takes one byte sees 0x40 and the space number is lost.
        for (uint32_t i = 0; i < count; ++i) values[i] = (space << 8) | ((offset + i) & 0xff);
        return 0;
    }
    struct Write {
        uint32_t space, block;
        uint64_t offset, value;
    };
    std::vector<Write> writes;
};

// Offers room for four spaces and then cuts the vector to the number reported, so a type without
// memory gives an empty vector.
std::vector<HUVEMemSpaceInfo_t> spacesOf(mfw::HUVEBase& huve) {
    std::vector<HUVEMemSpaceInfo_t> spaces(4);
    uint32_t n = 0;
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(huve.HUVEMemGetSpaces(0, 4, &n, spaces.data()), HUVE_STATUS_OK);
    spaces.resize(n);
    return spaces;
}

TEST(GeneratedHUVE, MemoryTypesDeclareTheirSpacesAndReachTheOwner) {
    // The number in each pair is the space id the owner's handlers must receive, not the one a
    // debugger uses. RAMDevice shows the difference: its only space is listed as 0 but reaches the
    // owner as 1. KU101_Uart has no spaces, so its maxAddress is never compared.
    struct Case {
        const char* type;
        std::vector<std::pair<uint32_t, std::string>> spaces;
        uint64_t maxAddress;
    } cases[] = {
        {"RAMDevice", {{1, "ram_contents"}}, 0xFFFFFFFFFFull},
        {"NorvexFlashJ3", {{0, "ram_contents"}}, 0xFFFFFFFFull},
        {"KD133_DMAC", {{0, "s_mem"}, {1, "ns_mem"}}, 0xFFFFFFFFull},
        {"KU101_Uart", {}, 0},
    };
    for (const Case& c : cases) {
        // Declared before the interface that points to it, so it is destroyed after it. A new
        // owner for each type also starts with no recorded writes.
        Owner owner("owner");
        gen::MemoryHUVE<Owner> huve(c.type, &owner, nullptr);
        EXPECT_EQ(huve.getInstanceName(), "owner");
        huve.setInitialized();
        std::vector<HUVEMemSpaceInfo_t> spaces = spacesOf(huve);
        // Has to stop the test on a mismatch, since the loop uses one index for both lists.
        ASSERT_EQ(spaces.size(), c.spaces.size()) << c.type;
        // The debug base lists spaces by position; the owner's handlers get the declared id.
        for (std::size_t i = 0; i < spaces.size(); ++i) {
            EXPECT_EQ(spaces[i].memSpaceId, i) << c.type;
            EXPECT_STREQ(spaces[i].memSpaceName, c.spaces[i].second.c_str()) << c.type;
            EXPECT_EQ(spaces[i].maxAddress, c.maxAddress) << c.type;
            EXPECT_EQ(spaces[i].bitsPerMau, 8u);
            EXPECT_EQ(spaces[i].endianness, 1u);
            EXPECT_EQ(spaces[i].nrMemBlocks, 1u);

            HUVEMemBlockInfo_t block;
            uint32_t n = 0;
            ASSERT_EQ(huve.HUVEMemGetBlocks(spaces[i].memSpaceId, 0, 1, &n, &block), HUVE_STATUS_OK);
            ASSERT_EQ(n, 1u);
            // The single block ends where the space ends, so no address at the top of the space is
            // left without a block.
            EXPECT_EQ(block.endAddr, c.maxAddress);

            HUVEOverlayAddr_t at;
            // Accesses use the listed id, and the interface has to translate it before calling the
            // owner.
            at.location.spaceId = spaces[i].memSpaceId;
            at.location.addr = 0x40;
            uint8_t data[2] = {};
            uint32_t done = 0;
            // Reads two units of one byte each. The owner derives each value from its offset, so
            // 0x40 followed by 0x41 shows that the addresses advance by one per unit.
            ASSERT_EQ(huve.HUVEMemRead(at, 2, 1, data, &done, 0), HUVE_STATUS_OK) << c.type;
            EXPECT_EQ(done, 2u);
            EXPECT_EQ(data[0], 0x40);
            EXPECT_EQ(data[1], 0x41);
            const uint8_t value = 0x5a;
            ASSERT_EQ(huve.HUVEMemWrite(at, 1, 1, &value, &done, 0), HUVE_STATUS_OK);
            // Calling back() on an empty vector is undefined, so this must stop the test first.
            ASSERT_FALSE(owner.writes.empty());
            // This is where the id translation is proved, as the bytes read carry no space number.
            // For the second space of KD133_DMAC the list already holds the write to the first,
            // hence the look at the last entry.
            EXPECT_EQ(owner.writes.back().space, c.spaces[i].first);
            EXPECT_EQ(owner.writes.back().value, 0x5au);
        }
    }
}

// Unlike the classes above, this one is given no type string; it supplies the type itself and
// takes the instance name from the owner.
TEST(GeneratedHUVE, NamedClassTakesItsOwnersName) {
    Owner owner("top");
    Quorvel_Top_NMS::Component__Quorvel_Top_HUVE huve(&owner, nullptr);
    EXPECT_EQ(huve.getInstanceName(), "top");
    HUVETargetFeatures_t f;
    ASSERT_EQ(huve.HUVEXfaceGetFeatures(&f), HUVE_STATUS_OK);
    EXPECT_STREQ(f.targetName, "Quorvel_Top");
    EXPECT_STREQ(f.targetVersion, "");
    HUVEOverlayAddr_t a;
    a.location.addr = 0x1234;
    // The result does not depend on the address passed in: 0x1234 comes back as address 0 in space
    // 0xFFFFFFFF.
    HUVEOverlayAddr_t v = huve.HUVEPhysicalToVirtual(a);
    EXPECT_EQ(v.overlay, 0u);
    EXPECT_EQ(v.location.spaceId, 0xFFFFFFFFu);
    EXPECT_EQ(v.location.addr, 0u);
}

// The names are written over the start of the base's "HUVE" and "1.0", as a reader of the whole
// record (the features copy handed to plugins) sees: the top's empty version leaves ".0" behind it.
TEST(GeneratedHUVE, NamesAreWrittenOverTheStartOfTheBasesDefaults) {
    Owner owner("top");
    Quorvel_Top_NMS::Component__Quorvel_Top_HUVE own(&owner, nullptr);
    auto* huve = static_cast<vrtapi::HUVE*>(own.ObtainInterface("vrtapi.HUVE2", 0, nullptr));
    ASSERT_NE(huve, nullptr);
    HUVETargetFeatures_t f;
    // Filling both arrays with a non-zero byte first means that any zero found later was written
    // by the call.
    std::memset(f.targetName, 0x55, sizeof f.targetName);
    std::memset(f.targetVersion, 0x55, sizeof f.targetVersion);
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&f), HUVE_STATUS_OK);
    // Compared byte by byte because a string comparison would stop at the NUL in front. The empty
    // version replaces just the '1' of "1.0" with its terminator.
    EXPECT_EQ(std::vector<char>(f.targetVersion, f.targetVersion + 4), (std::vector<char>{0, '.', '0', 0}));
    // The name has 11 characters and a NUL, 12 bytes in all, which covers the four letters of
    // "HUVE" completely.
    EXPECT_EQ(std::string(f.targetName, 12), std::string("Quorvel_Top\0", 12));
    // The rest of both arrays must be zero as well, so the call fills the whole record and not
    // just the text.
    for (std::size_t i = 4; i < sizeof f.targetVersion; ++i) ASSERT_EQ(f.targetVersion[i], 0) << i;
    for (std::size_t i = 12; i < sizeof f.targetName; ++i) ASSERT_EQ(f.targetName[i], 0) << i;

    // A version at least as long as the default overwrites it whole.
    gen::GeneratedHUVE ram("RAMDevice", nullptr, nullptr);
    // The record is reused and still holds the previous answer. The 7 characters of "0.11.34" and
    // the NUL make the 8 bytes compared.
    ASSERT_EQ(ram.HUVEXfaceGetFeatures(&f), HUVE_STATUS_OK);
    EXPECT_EQ(std::string(f.targetVersion, 8), std::string("0.11.34\0", 8));
}

} // namespace
