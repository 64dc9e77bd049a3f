// The cache's debug-server instance and its two tables: through the table service of an
// in-process debugger, through a python3 debugger over TCP, and the readers' own bounds.
#include "cache_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/instance_table.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/tcp_server.h"
#include "vp_testing/model_context.h"

namespace {

using rig::Rig;

// The model context with a debug server's connection published, as the engine publishes it.
struct DebugServerContext : vp_testing::ModelContext {
    DebugServerContext() : vp_testing::ModelContext(nullptr), published(&server) {
        components.registerComponent("huveSimulation", &published);
    }
    oniv::r0master::OnivGlobalInstance server;
    oniv::CAOnivInterface published;
};

std::string target(Rig& r) { return "{instId:" + std::to_string(r.cache->debugServerInstance()->getInstId()); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PVCacheTables, InstanceAndTablesByVariant) {
    struct Case {
        const char* type;
        const char* sets;
        bool tracker;
        const char* list; // the table names in order
    } cases[] = {
        {"PVCache", "2", false, "Cache Content"},
        {"PVCache64", "2", true, "Cache Content,Cache global monitor"},
        {"PVCache", "0", true, "Cache global monitor"},
        {"PVCache", "0", false, ""},
    };
    for (const Case& c : cases) {
        DebugServerContext context;
        oniv::r0master::OnivInstance client(&context.server, "client.dbg", oniv::r0master::OnivInstance::THROW_ON_ERROR);
        dbgsrv::InstanceCallRequests calls(&client);
        Rig r({{"number_of_sets", c.sets}, {"enable_global_monitor_registers_and_tracker", c.tracker ? "true" : "false"}},
              c.type, 1, &context);
        oniv::r0master::OnivInstance* i = r.cache->debugServerInstance();
        ASSERT_NE(i, nullptr) << c.type;
        EXPECT_EQ(i->getInstName(), "component." + r.cache->getHierarchicalName());
        EXPECT_EQ(i->properties().at("componentName"), oniv::OnivValue::str("PVCache")) << c.type;
        std::string out;
        ASSERT_EQ(calls.call("table_getList", target(r) + "}", out), oniv::E_ok) << out;
        std::string names;
        for (size_t at = out.find("{\"name\":\""); at != std::string::npos; at = out.find("{\"name\":\"", at + 1)) {
            const size_t start = at + 9, end = out.find('"', start);
            const std::string name = out.substr(start, end - start);
            if (name == "Cache Content" || name == "Cache global monitor") names += (names.empty() ? "" : ",") + name;
        }
        EXPECT_EQ(names, c.list) << c.type << " " << c.sets << "\n" << out;
        // A second cache of the same name is refused its instance by the debug server, and so
        // is not built; the first keeps its instance and tables.
        try {
            Rig twin({{"number_of_sets", c.sets}}, c.type, 1, &context);
            ADD_FAILURE() << "a second " << c.type << " of the same name was built";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("Failed to register instance."), std::string::npos) << e.what();
        }
        EXPECT_EQ(r.cache->debugServerInstance(), i);
        ASSERT_EQ(calls.call("table_getList", target(r) + "}", out), oniv::E_ok) << out;
        EXPECT_EQ(out.find("Cache Content") != std::string::npos, std::string(c.list).find("Cache Content") == 0)
            << out;
    }
    // Without a debug-server connection the instance and its tables are made all the same.
    Rig none;
    oniv::r0master::OnivInstance* own = none.cache->debugServerInstance();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->properties().at("componentName"), oniv::OnivValue::str("PVCache"));
    oniv::r0master::OnivInstanceTable& tables = own->getServices().table();
    ASSERT_EQ(tables.tableCount(), 1u);
    EXPECT_EQ(tables.getTableInfo(0)->name, "Cache Content");
}

TEST(PVCacheTables, ContentRowsThroughTheTableService) {
    DebugServerContext context;
    oniv::r0master::OnivInstance client(&context.server, "client.dbg", oniv::r0master::OnivInstance::THROW_ON_ERROR);
    dbgsrv::InstanceCallRequests calls(&client);
    Rig r({{"number_of_sets", "2"}, {"number_of_ways", "2"}}, "PVCache", 1, &context);
    cache::TagAndDataRam& ram = r.cache->engine().ram();
    // Entry 3 (set 1, way 1): a dirty inner-shareable non-secure line, bytes 1..64.
    ram.setEntry(3, true, false, 0x80001040ull | cache::kNonSecureBit | (uint64_t(1) << 58), 0xFF);
    for (int b = 0; b < 64; ++b) ram.dataOf(3)[b] = uint8_t(b + 1);
    std::string out;
    ASSERT_EQ(calls.call("table_getList", target(r) + "}", out), oniv::E_ok) << out;
    for (const char* part : {"\"name\":\"Cache Content\",\"description\":\"Table view for the cache content\"",
                             "{\"name\":\"Shared\",\"description\":\"\",\"type\":\"NumberU64\",\"bitWidth\":2,\"rwMode\":\"r\"}",
                             "{\"name\":\"Data\",\"description\":\"\",\"type\":\"NumberU64[]\",\"bitWidth\":512,\"rwMode\":\"r\"}",
                             "\"maxIndex\":3}"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;
    ASSERT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:3}", out), oniv::E_ok) << out;
    for (const char* part : {"\"index\":3", "\"Set\":1", "\"Way\":1", "\"Valid\":true", "\"Dirty\":true", "\"Shared\":1",
                             "\"NS\":true", "\"PAddr\":2147487808",
                             "\"Data\":[578437695752307201,1157159078456920585,", "4629487374684600889]"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;
    // An invalid entry still shows its set and way and its stale bytes.
    ram.dataOf(0)[0] = 0x77;
    ASSERT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:0,count:2}", out), oniv::E_ok) << out;
    for (const char* part : {"\"Valid\":false", "\"Data\":[119,", "\"index\":1"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;
    // A reset that clears the RAM zeroes the tag words only: the bytes stay, stale.
    r.control.reset(0);
    ASSERT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:3}", out), oniv::E_ok) << out;
    for (const char* part : {"\"Valid\":false", "\"Dirty\":false", "\"NS\":false", "\"PAddr\":0,",
                             "\"Data\":[578437695752307201,1157159078456920585,"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;
    // The service checks the last row against the table's end before the cache is asked.
    EXPECT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:3,count:2}", out), oniv::E_index_out_of_range);
    EXPECT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:4}", out), oniv::E_index_out_of_range);
    EXPECT_NE(calls.call("table_write", target(r) + ",tableId:0,records:[{index:0,row:{Set:1}}]}", out), oniv::E_ok);
}

TEST(PVCacheTables, ReadersGiveAnErrorEntryForEachRowPastTheEnd) {
    Rig r({{"number_of_sets", "2"}, {"number_of_ways", "2"}, {"enable_global_monitor_registers_and_tracker", "true"}});
    struct Case {
        bool content;
        uint64_t first, count;
        int32_t code;
        std::vector<uint64_t> rows;
        uint64_t errorsFrom, errors; // the indices of the error entries: errorsFrom and on
    } cases[] = {
        {true, 3, 2, 0, {3}, 4, 1},
        {true, 2, 5, 0, {2, 3}, 4, 3},
        {true, 0, 4, 0, {0, 1, 2, 3}, 0, 0},
        {true, 4, 1, oniv::E_index_out_of_range, {}, 0, 0},
        {true, 2, 6, 0, {2, 3}, 4, 4},
        {true, ~0ull, ~0ull, oniv::E_index_out_of_range, {}, 0, 0},
        {false, 46, 5, 0, {46, 47}, 48, 3},
        {false, 48, 1, oniv::E_index_out_of_range, {}, 0, 0},
    };
    for (const Case& c : cases) {
        oniv::TableReadResult out;
        const int32_t code = c.content ? r.cache->readCacheContentTable(c.first, c.count, out)
                                       : r.cache->readGlobalMonitorTable(c.first, c.count, out);
        const std::string what = std::to_string(c.first) + "+" + std::to_string(c.count);
        EXPECT_EQ(code, c.code) << what;
        std::vector<uint64_t> rows;
        for (const oniv::TableRecord& t : out.data) rows.push_back(t.index);
        EXPECT_EQ(rows, c.rows) << what;
        ASSERT_EQ(out.error.size(), c.errors) << what;
        for (uint64_t k = 0; k < c.errors; ++k) {
            EXPECT_EQ(out.error[k].index, c.errorsFrom + k) << what;
            EXPECT_EQ(out.error[k].name, c.content ? "Entire cache entry" : "Entire monitor entry");
            EXPECT_EQ(out.error[k].errorCode, oniv::E_index_out_of_range);
        }
    }
}

// A cache made smaller keeps the table it declared: rows past its new end are each refused in
// the answer a debugger gets.
TEST(PVCacheTables, RowsPastAShrunkCacheAreEachRefusedThroughTheService) {
    DebugServerContext context;
    oniv::r0master::OnivInstance client(&context.server, "client.dbg", oniv::r0master::OnivInstance::THROW_ON_ERROR);
    dbgsrv::InstanceCallRequests calls(&client);
    Rig r({{"number_of_sets", "4"}, {"number_of_ways", "2"}}, "PVCache", 1, &context);
    r.maintenance().cacheSizeOverride(64, 1, 2);
    std::string out;
    ASSERT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:1,count:4}", out), oniv::E_ok) << out;
    EXPECT_TRUE(has(out, "{\"data\":[{\"index\":1,")) << out;
    EXPECT_TRUE(has(out, "\"error\":[{\"index\":2,\"name\":\"Entire cache entry\",\"errorCode\":57642},"
                         "{\"index\":3,\"name\":\"Entire cache entry\",\"errorCode\":57642},"
                         "{\"index\":4,\"name\":\"Entire cache entry\",\"errorCode\":57642}]"))
        << out;
    EXPECT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:2,count:1}", out), oniv::E_index_out_of_range);
}

// A cache the size of the board's system cache (458752 lines) is read whole in one call.
TEST(PVCacheTables, TheWholeContentTableReadsInOneCall) {
    DebugServerContext context;
    oniv::r0master::OnivInstance client(&context.server, "client.dbg", oniv::r0master::OnivInstance::THROW_ON_ERROR);
    dbgsrv::InstanceCallRequests calls(&client);
    Rig r({{"number_of_sets", "32768"}, {"number_of_ways", "14"}}, "PVCache", 1, &context);
    r.cache->engine().ram().setEntry(458751, true, false, 0x80001040, 0xFF);
    std::string out;
    ASSERT_EQ(calls.call("table_read", target(r) + ",tableId:0,index:0,count:458752}", out), oniv::E_ok)
        << out.substr(0, 200);
    EXPECT_TRUE(has(out.substr(0, 30), "{\"data\":[{\"index\":0,")) << out.substr(0, 200);
    EXPECT_FALSE(has(out, "\"error\""));
    size_t rows = 0;
    for (size_t at = out.find("{\"index\":"); at != std::string::npos; at = out.find("{\"index\":", at + 1)) ++rows;
    EXPECT_EQ(rows, 458752u);
    const size_t last = out.find("{\"index\":458751,");
    ASSERT_NE(last, std::string::npos);
    EXPECT_TRUE(has(out.substr(last, 300), "\"Set\":32767,")) << out.substr(last, 300);
    EXPECT_TRUE(has(out.substr(last, 300), "\"Valid\":true")) << out.substr(last, 300);
}

TEST(PVCacheTables, MonitorRowsFollowModelling) {
    Rig r(mfw::Params{{"enable_global_monitor_registers_and_tracker", "true"}});
    cache::TagAndDataRam::Monitor& m = r.cache->engine().ram().monitor();
    m.entry[5] = 0;
    m.master[5] = 9;
    m.range[5] = cache::AddrRange{0x2040 | cache::kNonSecureBit, 0x207F | cache::kNonSecureBit};
    oniv::TableReadResult out;
    ASSERT_EQ(r.cache->readGlobalMonitorTable(4, 2, out), 0);
    ASSERT_EQ(out.data.size(), 2u);
    const oniv::OnivValueMap& free = out.data[0].row;
    EXPECT_EQ(free.at("Master ID"), oniv::OnivValue::u(0));
    EXPECT_EQ(free.at("State"), oniv::OnivValue::b(false));
    EXPECT_EQ(free.at("Extent"), oniv::OnivValue::u(0));
    const oniv::OnivValueMap& used = out.data[1].row;
    EXPECT_EQ(used.at("Master ID"), oniv::OnivValue::u(9));
    EXPECT_EQ(used.at("State"), oniv::OnivValue::b(true));
    EXPECT_EQ(used.at("Address"), oniv::OnivValue::u(0x2040));
    EXPECT_EQ(used.at("Secure State"), oniv::OnivValue::b(true));
    EXPECT_EQ(used.at("Extent"), oniv::OnivValue::u(64));
    // Not modelled: the rows are those of the exclusive monitor object, all closed here.
    Rig off(mfw::Params{{"enable_global_monitor_registers_and_tracker", "true"}, {"cache_state_modelled", "false"}});
    oniv::TableReadResult o;
    ASSERT_EQ(off.cache->readGlobalMonitorTable(0, 48, o), 0);
    ASSERT_EQ(o.data.size(), 48u);
    EXPECT_EQ(o.data[0].row.at("State"), oniv::OnivValue::b(false));
    // Switching modelling on shows the own slots at the next read.
    off.maintenance().setCacheStateModelled(true);
    off.cache->engine().ram().monitor().entry[0] = 1;
    oniv::TableReadResult after;
    ASSERT_EQ(off.cache->readGlobalMonitorTable(0, 1, after), 0);
    EXPECT_EQ(after.data[0].row.at("State"), oniv::OnivValue::b(true));
}

// A python3 debugger on a real socket reads row 3 of the content table and is refused rows past it.
TEST(PVCacheTables, APythonClientReadsRowsOverTcp) {
    DebugServerContext context;
    Rig r({{"number_of_sets", "2"}, {"number_of_ways", "2"}}, "PVCache", 1, &context);
    r.cache->engine().ram().setEntry(3, false, false, 0x1C0, 0xFF);
    oniv::impl::OnivTcpServer server(&context.server);
    ASSERT_EQ(server.bindAndListen(7200, 7263), 0);
    const std::string command = "timeout 20 /usr/bin/python3 " VP_TABLE_PEER " " + std::to_string(server.port()) + " " +
                                std::to_string(r.cache->debugServerInstance()->getInstId()) + " " VP_ONIV_FRAMES_DIR " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    EXPECT_TRUE(has(out, "tables [\"Cache Content\"]")) << out;
    EXPECT_TRUE(has(out, "row 3 {\"Set\": 1, \"Valid\": true, \"Way\": 1, \"PAddr\": 448}")) << out;
    // The table declares its last row, so the service refuses a read running past it before the
    // cache is asked: the rows-plus-error answer is for callers of the reader alone.
    EXPECT_TRUE(has(out, "running past the end 57642 Index plus count is larger than maxIndex. False")) << out;
    EXPECT_TRUE(has(out, "\npast the end 57642")) << out;
}

} // namespace
