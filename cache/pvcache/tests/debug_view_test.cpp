// The cache component's register view on its debug interface: the engine's register listing
// (as the platform lists it) against the golden, an entry selected and read through the
// registers, the global monitors, and the contents as memory of each world.
#include "cache_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mfw/huve_base.h"
#include "mfw/component.h"
#include "mfw/huve_interface.h"
#include "vp_testing/huve_registers.h"
#include "vdl/export_layer.h"
#include "vdl/simcontroller.h"
#include "vdl/simulation_engine.h"

// The engine's library runs under SystemC, which asks for a main of its own.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using rig::Rig;

using Registers = vp_testing::HuveRegisters;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PVCacheDebugView, RegisterListingMatchesTheGolden) {
    Rig r({{"number_of_sets", "4"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "16"},
           {"enable_global_monitor_registers_and_tracker", "true"}},
          "PVCache64");
    mfw::HUVEBase& h = *r.cache->debugObject();
    vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
    vdl::SimulationEngine* engine = vdl::SimulationEngine::get();
    // The engine takes the record and frees it when the target goes.
    engine->registerTarget(new vrtapi::HUVETargetInfo_t(0, "PVCache64", "board.l2", "0.11.34", "PV Cache 64", "Bus", 0,
                                                        false, 0, "", 0, ""),
                           &h, false);
    std::ostringstream out;
    engine->listRegisters(out);
    engine->unregisterTarget("board.l2");
    const std::string got = out.str();
    const std::string path = std::string(VP_PVCACHE_GOLDEN_DIR) + "/debug_registers.txt";
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(path) << got;
        GTEST_SKIP() << "wrote " << path;
    }
    EXPECT_EQ(got, readFile(path));
}

// A debugger finds each cache type in the debug map as the hand-written components'
// register-table interface under its instance name: no feature command of its own, and the
// cache's registers.
TEST(PVCacheDebugView, TheDebugMapHoldsTheRegisterTableInterfaceWithNoFeatureCommand) {
    for (const char* type : {"PVCache", "PVCache64"}) {
        Rig r({{"number_of_sets", "8"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "16"}}, type);
        mfw::Component::HUVEMap map;
        r.control.populateHUVEMap(map, "");
        ASSERT_EQ(map.count(r.cache->getName()), 1u) << type;
        vrtapi::CAInterface* entry = map[r.cache->getName()];
        EXPECT_NE(dynamic_cast<qzs::HUVEInterface*>(entry), nullptr) << type;
        auto* view = dynamic_cast<mfw::HUVEBase*>(entry);
        ASSERT_NE(view, nullptr) << type;
        EXPECT_EQ(view->getInstanceName(), r.cache->getName()) << type;
        uint32_t rev = 0;
        auto* huve = static_cast<vrtapi::HUVE*>(entry->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
        ASSERT_NE(huve, nullptr) << type;
        char answer[64] = "-";
        EXPECT_EQ(huve->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), vrtapi::HUVE_STATUS_UnknownCommand)
            << type;
        EXPECT_STREQ(answer, "-") << type;
        vrtapi::HUVETargetFeatures_t features;
        ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK) << type;
        EXPECT_STREQ(features.targetName, type);
        EXPECT_STREQ(features.targetVersion, "0.11.34") << type;
        EXPECT_EQ(Registers{*view}.read("INFO", "CACHE_INFO"), 15u) << type;
    }
}

// An entry chosen by index and by set and way; refused selections leave what was shown.
TEST(PVCacheDebugView, SelectedEntryShowsItsStateAddressAndData) {
    Rig r({{"number_of_sets", "8"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "16"}});
    Registers v{*r.cache->debugObject()};
    EXPECT_EQ(v.read("INFO", "CACHE_INFO"), 15u);
    uint8_t line[16];
    for (uint32_t j = 0; j < 16; ++j) line[j] = uint8_t(0xA0 + j);
    // A non-secure, dirty, inner-shareable line written by the master.
    ASSERT_TRUE(r.access(false, ACE::WriteNoSnoop, rig::kWBIsh | rig::kNS, 0x4070, line, 16).isOK());
    const uint32_t e = r.cache->engine().findEntry(0x4070 | cache::kNonSecureBit);
    ASSERT_NE(e, cache::kNoEntry);
    const uint64_t set = e / 2, way = e % 2;
    const uint64_t tag = 16u | (1ull << 56) | (1ull << 57) | (1ull << 59) | (1ull << 63);
    struct Case {
        const char* what;
        uint64_t value;
        uint32_t result;
        uint64_t shownTag; // CACHE_RET_TAG afterwards
    } cases[] = {
        {"by index", e, 0, tag},
        {"by set and way", (uint64_t(1) << 60) | (set << 30) | way, 0, tag},
        {"index past the entries", 16, 3, 0},
        {"way past the ways", (uint64_t(1) << 60) | (set << 30) | 2, 3, 0},
        {"unknown method", uint64_t(2) << 60, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v.write("INFO", "CACHE_SEL", c.value), c.result) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_SEL"), c.value) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_RET_TAG"), c.shownTag) << c.what;
        // The last good selection stays shown.
        EXPECT_EQ(v.read("INFO", "CACHE_RET_INDEX"), (way << 32) | set) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_RET_PADDR"), 0x4070u) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_RET_DATA_0"), 0xA7A6A5A4A3A2A1A0ull) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_RET_DATA_1"), 0xAFAEADACABAAA9A8ull) << c.what;
    }
    EXPECT_NE(v.write("INFO", "CACHE_RET_TAG", 0), 0u) << "read-only";
    EXPECT_LT(v.find("INFO", "CACHE_RET_DATA_1"), 0x100);
    EXPECT_EQ(v.find("INFO", "CACHE_RET_DATA_2"), -1) << "two words a line";
    // An invalid entry: valid clear, the line size still shown.
    EXPECT_EQ(v.write("INFO", "CACHE_SEL", e ^ 1), 0u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_TAG"), 16u);
    EXPECT_EQ(v.find("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"), -1) << "no tracker, no monitor groups";
}

// The view is declared for 64-byte lines; after the maintenance port shortens them to 16 bytes
// a selected entry shows its own 16 bytes and nothing of the line stored after it.
TEST(PVCacheDebugView, ShortenedLinesShowOnlyTheSelectedEntrysBytes) {
    Rig r({{"number_of_sets", "8"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "64"}});
    Registers v{*r.cache->debugObject()};
    r.maintenance().cacheSizeOverride(16, 8, 2);
    ASSERT_EQ(r.cache->engine().geometry().lineLength, 16u);
    uint8_t first[16], second[16];
    for (uint32_t j = 0; j < 16; ++j) first[j] = uint8_t(0x10 + j), second[j] = uint8_t(0xB0 + j);
    // Two lines of one set: ways 0 and 1, one entry after the other.
    ASSERT_TRUE(r.access(false, ACE::WriteNoSnoop, rig::kWB, 0x1000, first, 16).isOK());
    ASSERT_TRUE(r.access(false, ACE::WriteNoSnoop, rig::kWB, 0x1080, second, 16).isOK());
    const uint32_t e = r.cache->engine().findEntry(0x1000);
    ASSERT_EQ(r.cache->engine().findEntry(0x1080), e + 1);
    ASSERT_EQ(v.write("INFO", "CACHE_SEL", e), 0u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_DATA_0"), 0x1716151413121110ull);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_DATA_1"), 0x1F1E1D1C1B1A1918ull);
    for (const char* beyond : {"CACHE_RET_DATA_2", "CACHE_RET_DATA_3", "CACHE_RET_DATA_7"})
        EXPECT_EQ(v.read("INFO", beyond), 0u) << beyond;
}

TEST(PVCacheDebugView, GlobalMonitorsShowTheReservations) {
    Rig r({{"enable_global_monitor_registers_and_tracker", "true"}, {"number_of_ways", "4"}}, "PVCache", 3);
    Registers v{*r.cache->debugObject()};
    uint8_t d[8] = {};
    ASSERT_TRUE(r.access(true, ACE::ReadNoSnoop, rig::kWB | rig::kExcl | rig::kNS, 0x8040, d, 8, 2).isOK());
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_MASTER_ID"), 2u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"), 1u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "STATE"), 1u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_ADDRESS"), 0x8040u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_SECURE_STATE"), 1u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_EXTENT"), 64u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_1", "GLOBAL_MONITOR_STATE"), 0u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_1", "GLOBAL_MONITOR_EXTENT"), 0u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_47", "GLOBAL_MONITOR_MASTER_ID"), 0u);
    EXPECT_NE(v.write("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_MASTER_ID", 1), 0u) << "read-only";
}

TEST(PVCacheDebugView, ContentsAsMemoryOfEachWorld) {
    for (const char* sets : {"8", "0"}) {
        Rig r(mfw::Params{{"number_of_sets", sets}});
        mfw::HUVEBase& h = *r.cache->debugObject();
        Registers v{h};
        const std::string base = h.getInstanceName() + ".Cache contents";
        ASSERT_EQ(v.spaces(), (std::vector<std::string>{base + "-NS|Non-Secure: Cache contents",
                                                        base + "-S|Secure: Cache contents"}))
            << sets;
        EXPECT_EQ(v.find("INFO", "CACHE_INFO") >= 0, std::string(sets) != "0") << "no entries, no INFO";
        uint8_t line[64];
        std::memset(line, 0x5A, sizeof line);
        ASSERT_TRUE(r.access(false, ACE::WriteNoSnoop, rig::kWB, 0x3000, line, 64).isOK());
        vrtapi::HUVEMemSpaceInfo_t info[2];
        uint32_t n = 0;
        h.HUVEMemGetSpaces(0, 2, &n, info);
        for (uint32_t s = 0; s < n; ++s) {
            vrtapi::HUVEOverlayAddr_t a;
            a.location.spaceId = info[s].memSpaceId;
            a.location.addr = 0x3008;
            uint8_t bytes[8] = {};
            uint32_t got = 0;
            const bool secure = std::string(info[s].memSpaceName).find("-S") != std::string::npos;
            const bool held = secure && std::string(sets) != "0";
            EXPECT_EQ(h.HUVEMemRead(a, 8, 1, bytes, &got, 0) == vrtapi::HUVE_STATUS_OK, held) << info[s].memSpaceName;
            if (held) {
                EXPECT_EQ(bytes[7], 0x5A);
            }
            EXPECT_NE(h.HUVEMemWrite(a, 8, 1, bytes, &got, 0), vrtapi::HUVE_STATUS_OK) << "read-only";
        }
    }
}

} // namespace
