// The table add-on through a debugger's calls: the listing's encoding, the index checks of
// table_read (the overflow of index + count included), reads the host cannot hold, the records of
// table_write and the delegates' codes and cell errors.
#include "dbgsrv/instance_table.h"

#include "service_fixture.h"

#include <gtest/gtest.h>

#include <new>

using namespace oniv;
using namespace oniv::r0master;
using namespace service_test;

namespace {

struct Tables {
    explicit Tables(OnivConnectionInterface* c) : target(c), tables(target.services().table()) {}
    Target target;
    OnivInstanceTable& tables;
    std::vector<std::string> calls; // "index+count" of each read, "n records" of each write
};

// Rows as a cache shows them: Set and Valid per row; odd rows fail their Valid cell.
TableInfo& cacheTable(Tables& t) {
    TableInfo& info = t.tables.createTable(
        "Cache Content",
        [&t](const TableInfo&, uint64_t index, uint64_t count, TableReadResult& out) {
            t.calls.push_back(std::to_string(index) + "+" + std::to_string(count));
            for (uint64_t i = 0; i < count; ++i) {
                TableRecord r;
                r.index = index + i;
                r.row["Set"] = OnivValue::u(r.index / 2);
                if (r.index % 2) out.error.push_back({r.index, "Valid", E_index_out_of_range});
                else r.row["Valid"] = OnivValue::b(true);
                out.data.push_back(r);
            }
            return int32_t(E_ok);
        },
        [&t](const TableInfo&, const std::vector<TableRecord>& records, TableWriteResult& out) {
            std::string text = std::to_string(records.size()) + " records";
            for (const TableRecord& r : records) {
                text += " " + std::to_string(r.index) + ":";
                for (const auto& m : r.row) text += m.first + "=" + m.second.toDisplayString();
                if (r.row.count("Bad")) out.error.push_back({r.index, "Bad", E_unsupported_attribute_value});
            }
            t.calls.push_back(text);
            return int32_t(E_ok);
        });
    info.description = "Table view for the cache content";
    info.maxIndex = 7;
    info.addColumn("Set", "NumberU64", 32);
    ColumnInfo& valid = info.addColumn("Valid", "Boolean", 1);
    valid.format = "bool";
    return info;
}

} // namespace

TEST(OnivInstanceTable, ListingEncodesTablesInOrderWithTheirOptionalMembers) {
    OnivGlobalInstance gi;
    Tables t(&gi);
    Client d(&gi, t.target);
    EXPECT_EQ(d.call("table_getList", "{instId:T}"), "[]");
    cacheTable(t);
    TableInfo& monitor = t.tables.createTable("Cache global monitor");
    monitor.indexFormatHint = "hex";
    monitor.formatLong = "long";
    EXPECT_EQ(&t.tables.tableNamed("Cache global monitor"), &monitor);
    EXPECT_EQ(t.tables.tableNamed("Third").tableId, 2u);
    EXPECT_EQ(d.call("table_getList", "{instId:T}"),
              "[{\"name\":\"Cache Content\",\"description\":\"Table view for the cache content\",\"tableId\":0,"
              "\"columns\":[{\"name\":\"Set\",\"description\":\"\",\"type\":\"NumberU64\",\"bitWidth\":32,\"rwMode\":\"r\"},"
              "{\"name\":\"Valid\",\"description\":\"\",\"type\":\"Boolean\",\"bitWidth\":1,\"rwMode\":\"r\",\"format\":\"bool\"}],"
              "\"minIndex\":0,\"maxIndex\":7},"
              "{\"name\":\"Cache global monitor\",\"description\":\"\",\"tableId\":1,\"columns\":[],\"minIndex\":0,"
              "\"maxIndex\":18446744073709551615,\"indexFormatHint\":\"hex\",\"formatLong\":\"long\"},"
              "{\"name\":\"Third\",\"description\":\"\",\"tableId\":2,\"columns\":[],\"minIndex\":0,"
              "\"maxIndex\":18446744073709551615}]");
    for (const char* f : {"table_getList", "table_read", "table_write"}) expectFunctionInfo(d, f);
}

TEST(OnivInstanceTable, ReadChecksTheRowsBeforeTheDelegate) {
    OnivGlobalInstance gi;
    Tables t(&gi);
    Client d(&gi, t.target);
    TableInfo& cache = cacheTable(t);
    cache.minIndex = 2;
    TableInfo& full = t.tables.createTable("Full", [&t](const TableInfo&, uint64_t i, uint64_t n, TableReadResult& out) {
        t.calls.push_back(std::to_string(i) + "+" + std::to_string(n));
        out.data.push_back({i, {{"X", OnivValue::s(-1)}}});
        return int32_t(E_ok);
    });
    t.tables.createTable("Refusing", [](const TableInfo&, uint64_t, uint64_t, TableReadResult&) {
        return int32_t(E_error_reading_resource);
    });
    t.tables.createTable("Bare");
    ASSERT_EQ(full.tableId, 1u);
    const std::string max = "18446744073709551615";
    runCases(d, {
        {"table_read", "{instId:T,tableId:0,index:2}", E_ok,
         "{\"data\":[{\"index\":2,\"row\":{\"Set\":1,\"Valid\":true}}]}"},
        {"table_read", "{instId:T,tableId:0,index:5,count:2}", E_ok,
         "{\"data\":[{\"index\":5,\"row\":{\"Set\":2}},{\"index\":6,\"row\":{\"Set\":3,\"Valid\":true}}],"
         "\"error\":[{\"index\":5,\"name\":\"Valid\",\"errorCode\":57642}]}"},
        {"table_read", "{instId:T,tableId:0,index:99,count:0}", E_ok, "{\"data\":[]}"},
        {"table_read", "{instId:T,tableId:0,index:1}", E_index_out_of_range, "Index is smaller than minIndex."},
        {"table_read", "{instId:T,tableId:0,index:7,count:2}", E_index_out_of_range,
         "Index plus count is larger than maxIndex."},
        {"table_read", "{instId:T,tableId:1,index:" + max + ",count:2}", E_index_out_of_range,
         "Index plus count is overflowed."},
        {"table_read", "{instId:T,tableId:1,index:2,count:" + max + "}", E_index_out_of_range,
         "Index plus count is overflowed."},
        // Index + count must fit in 64 bits, so row 2^64 - 1 of a table spanning every index is not.
        {"table_read", "{instId:T,tableId:1,index:" + max + "}", E_index_out_of_range,
         "Index plus count is overflowed."},
        {"table_read", "{instId:T,tableId:1,index:18446744073709551614,count:2}", E_index_out_of_range,
         "Index plus count is overflowed."},
        {"table_read", "{instId:T,tableId:1,index:18446744073709551614}", E_ok,
         "{\"data\":[{\"index\":18446744073709551614,\"row\":{\"X\":-1}}]}"},
        {"table_read", "{instId:T,tableId:1,index:0,count:65537}", E_ok,
         "{\"data\":[{\"index\":0,\"row\":{\"X\":-1}}]}"},
        {"table_read", "{instId:T,tableId:4}", E_unknown_table_id, "Unknown table id."},
        {"table_read", "{instId:T,tableId:0}", E_missing_mandatory_argument, "Missing mandatory argument., data={name:\"index\"}"},
        {"table_read", "{instId:T,tableId:0,index:'2'}", E_argument_type_mismatch, "Cannot convert non-numeric type to Number., data={name:\"index\"}"},
        {"table_read", "{instId:T,tableId:2,index:0}", E_error_reading_resource, "Cannot read table"},
        {"table_read", "{instId:T,tableId:3,index:0}", E_not_implemented, "Cannot read table"},
    });
    EXPECT_EQ(t.calls, (std::vector<std::string>{"2+1", "5+2", "18446744073709551614+1", "0+65537"}));
}

TEST(OnivInstanceTable, RowsThatDoNotFitInMemoryAreRefused) {
    OnivGlobalInstance gi;
    Tables t(&gi);
    Client d(&gi, t.target);
    // The host refuses the memory the rows need.
    t.tables.createTable("Huge", [](const TableInfo&, uint64_t, uint64_t, TableReadResult&) -> int32_t {
        throw std::bad_alloc();
    });
    t.tables.createTable("Longer than a vector", [](const TableInfo&, uint64_t, uint64_t count, TableReadResult& out) {
        out.data.reserve(count);
        return int32_t(E_ok);
    });
    EXPECT_EQ(d.call("table_read", "{instId:T,tableId:0,index:0,count:18446744073709551615}", E_data_size_error),
              "The rows asked for do not fit in memory.");
    EXPECT_EQ(d.call("table_read", "{instId:T,tableId:1,index:0,count:18446744073709551615}", E_data_size_error),
              "The rows asked for do not fit in memory.");
    EXPECT_EQ(d.call("table_read", "{instId:T,tableId:0,index:0,count:0}"), "{\"data\":[]}");
}

TEST(OnivInstanceTable, WritePassesRecordsAndReportsCells) {
    OnivGlobalInstance gi;
    Tables t(&gi);
    Client d(&gi, t.target);
    cacheTable(t);
    t.tables.createTable("Read only");
    runCases(d, {
        {"table_write", "{instId:T,tableId:0,records:[]}", E_ok, "{}"},
        {"table_write", "{instId:T,tableId:0,records:[{index:3,row:{Set:9},extra:1},{index:12,row:{Bad:1,Set:true}}]}",
         E_ok, "{\"error\":[{\"index\":12,\"name\":\"Bad\",\"errorCode\":57631}]}"},
        {"table_write", "{instId:T,tableId:0,records:[{row:{Set:1}}]}", E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"index\"}"},
        {"table_write", "{instId:T,tableId:0,records:[{index:1}]}", E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"row\"}"},
        {"table_write", "{instId:T,tableId:0,records:[{index:1,row:2}]}", E_argument_type_mismatch, "Expected object., data={name:\"records\"}"},
        {"table_write", "{instId:T,tableId:0,records:{}}", E_argument_type_mismatch, "Expected array., data={name:\"records\"}"},
        {"table_write", "{instId:T,tableId:0}", E_missing_mandatory_argument, "Missing mandatory argument., data={name:\"records\"}"},
        {"table_write", "{instId:T,tableId:2,records:[]}", E_unknown_table_id, "Unknown table id."},
        {"table_write", "{instId:T,tableId:1,records:[]}", E_not_implemented, "Cannot write table"},
    });
    EXPECT_EQ(t.calls, (std::vector<std::string>{"0 records", "2 records 3:Set=0x9 12:Bad=0x1Set=true"}));
    // However many records a write carries, they all reach the delegate.
    std::string many = "{instId:T,tableId:0,records:[";
    for (int i = 0; i < 65537; ++i) many += "{index:0,row:{}},";
    many.back() = ']';
    EXPECT_EQ(d.call("table_write", many + "}"), "{}");
    EXPECT_EQ(t.calls.back().rfind("65537 records 0:", 0), 0u) << t.calls.back().substr(0, 80);
    // A model going away: its tables refuse.
    t.tables.refuseAll();
    EXPECT_EQ(d.call("table_read", "{instId:T,tableId:0,index:0}", E_not_implemented), "Cannot read table");
}
