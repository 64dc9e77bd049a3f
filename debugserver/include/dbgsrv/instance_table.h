// The table add-on of an instance: model state shown as tables of rows addressed by a 64-bit
// index (table_getList, table_read, table_write). The service keeps only the descriptions; the
// rows come from each table's read and write delegates.
//
// Registering a table (a model, e.g. a cache's "Cache Content"):
//
//     oniv::r0master::OnivInstanceTable& tables = instance.getServices().table();
//     oniv::TableInfo& t = tables.createTable("Cache Content",
//         [this](const oniv::TableInfo&, uint64_t first, uint64_t count, oniv::TableReadResult& out) {
//             ... one TableRecord per row in [first, first + count), a TableCellError per bad cell ...
//             return int32_t(oniv::E_ok);
//         });
//     t.description = "Table view for the cache content";
//     t.maxIndex = sets * ways - 1;
//     t.addColumn("Set", "NumberU64", 32, "r");
//
// The returned record stays valid, and its fields may be changed, for the service's lifetime.
// The service has checked index and count before a read delegate runs: first >= minIndex,
// first + count - 1 <= maxIndex, first + count fits in 64 bits, count >= 1. A delegate
// with no rows to give for an index reports a TableCellError (e.g. E_index_out_of_range) rather
// than failing the whole read. A table without a write delegate refuses writes with
// E_not_implemented ("Cannot write table").
#pragma once

#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace oniv {

class OnivReceivedRequest;
class OnivU64Buffer;

struct ColumnInfo {
    std::string name;
    std::string description;
    std::string format;
    std::string type; // the cells' value type: "NumberU64", "Boolean", "NumberU64[]", ...
    uint64_t bitWidth = 0;
    std::string formatShort;
    std::string formatLong;
    std::string rwMode; // "r", "w", "rw"
};

struct TableInfo {
    std::string name;
    std::string description;
    uint64_t tableId = 0;
    std::vector<ColumnInfo> columns;
    uint64_t minIndex = 0;
    uint64_t maxIndex = ~uint64_t(0);
    std::string indexFormatHint;
    std::string formatShort;
    std::string formatLong;

    ColumnInfo& addColumn(const std::string& columnName, const std::string& type, uint64_t bitWidth,
                               const std::string& rwMode = "r", const std::string& columnDescription = std::string()) {
        ColumnInfo c;
        c.name = columnName;
        c.description = columnDescription;
        c.type = type;
        c.bitWidth = bitWidth;
        c.rwMode = rwMode;
        columns.push_back(std::move(c));
        return columns.back();
    }
};

// One row: its index and some or all of its cells by column name.
struct TableRecord {
    uint64_t index = 0;
    OnivValueMap row;
};

struct TableCellError {
    uint64_t index = 0;
    std::string name;
    int64_t errorCode = 0;
};

struct TableReadResult {
    std::vector<TableRecord> data;
    std::vector<TableCellError> error;
};

struct TableWriteResult {
    std::vector<TableCellError> error;
};

// Both return a code of the error table; 0 sends the result, anything else fails the request.
using TableReadDelegate =
    std::function<int32_t(const TableInfo& table, uint64_t index, uint64_t count, TableReadResult& out)>;
using TableWriteDelegate =
    std::function<int32_t(const TableInfo& table, const std::vector<TableRecord>& records, TableWriteResult& out)>;

void writeTableInfo(OnivU64Buffer& out, const TableInfo& info);
void writeTableReadResult(OnivU64Buffer& out, const TableReadResult& result);
void writeTableWriteResult(OnivU64Buffer& out, const TableWriteResult& result);

namespace r0master {

class OnivInstance;

class OnivInstanceTable {
public:
    explicit OnivInstanceTable(OnivInstance* instance = nullptr);
    OnivInstanceTable(const OnivInstanceTable&) = delete;
    OnivInstanceTable& operator=(const OnivInstanceTable&) = delete;

    // Registers table_getList, table_read and table_write; a second attachment: OnivInternalError.
    void attachTo(OnivInstance* instance);

    // A new table with the next tableId and the delegates for new tables (or these, when given).
    TableInfo& createTable(const std::string& name);
    TableInfo& createTable(const std::string& name, TableReadDelegate read, TableWriteDelegate write = {});
    // The table of that name, created (as createTable does) when there is none.
    TableInfo& tableNamed(const std::string& name);
    // Null for an unknown id.
    TableInfo* getTableInfo(uint64_t tableId) { return tableId < tables_.size() ? &tables_[tableId].info : nullptr; }
    size_t tableCount() const { return tables_.size(); }

    void setReadDelegateForNewTables(TableReadDelegate d) { defaultRead_ = std::move(d); }
    void setWriteDelegateForNewTables(TableWriteDelegate d) { defaultWrite_ = std::move(d); }
    // Replace the delegates of one table.
    void setReadDelegate(uint64_t tableId, TableReadDelegate d);
    void setWriteDelegate(uint64_t tableId, TableWriteDelegate d);
    // Every table refuses from now on: the model behind them is going away.
    void refuseAll();

private:
    struct Entry {
        TableInfo info;
        TableReadDelegate read;
        TableWriteDelegate write;
    };

    void handleGetList(OnivReceivedRequest& request);
    void handleRead(OnivReceivedRequest& request);
    void handleWrite(OnivReceivedRequest& request);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    Entry& table(OnivReceivedRequest& request);

    OnivInstance* instance_ = nullptr;
    std::deque<Entry> tables_; // a deque: records handed out stay where they are
    TableReadDelegate defaultRead_;
    TableWriteDelegate defaultWrite_;
};

} // namespace r0master
} // namespace oniv
