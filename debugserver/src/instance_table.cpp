#include "dbgsrv/instance_table.h"

#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/u64_json_writer.h"

namespace oniv {

using r0master::OnivErrorExceptionCString;
using r0master::OnivErrorTypeMismatch;
using r0master::OnivErrorUnknownMember;
using r0master::OnivU64JsonReader;

namespace {

constexpr U64JsonMemberKey kTableId = U64JsonMemberKey::make("tableId");
constexpr U64JsonMemberKey kIndex = U64JsonMemberKey::make("index");
constexpr U64JsonMemberKey kCount = U64JsonMemberKey::make("count");
constexpr U64JsonMemberKey kRecords = U64JsonMemberKey::make("records");
constexpr U64JsonMemberKey kRow = U64JsonMemberKey::make("row");

#define INST_ARG R"("instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"})"
#define TABLE_ID_ARG R"("tableId":{"description":"Opaque number uniquely identifying the table, as table_getList lists it.","type":"NumberU64"})"

const char kGetListInfo[] = R"({"description":"Returns the list of tables of the instance, in tableId order, which is the order clients show them in.","args":{)" INST_ARG R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"List of table descriptions.","type":"TableInfo[]"}})";
const char kReadInfo[] = R"({"description":"Reads rows of a table for display, with peek semantics: as few side effects as possible. Always returns an array, also for one row, of the size count. index and the last row index + count - 1 must lie in [minIndex, maxIndex].","args":{)" INST_ARG "," TABLE_ID_ARG R"(,"index":{"description":"Index of the first row to read.","type":"NumberU64"},"count":{"description":"Number of rows to read. Default 1.","optional":true,"type":"NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_table_id","E_index_out_of_range"],"retval":{"description":"The rows read and the cells that could not be read.","type":"TableReadResult"}})";
const char kWriteInfo[] = R"({"description":"Writes individual cells of a table, with poke semantics. The size of records determines how many records are written; a record may carry a subset of its cells, down to one.","args":{)" INST_ARG "," TABLE_ID_ARG R"(,"records":{"description":"The records to write: index and a row object of column names and values.","type":"TableRecord[]"}},"errors":["E_unknown_instance_id","E_unknown_table_id","E_index_out_of_range"],"retval":{"description":"The cells that could not be written.","type":"TableWriteResult"}})";

#undef INST_ARG
#undef TABLE_ID_ARG

void member(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, const std::string& text) {
    OnivU64JsonWriter::putString(out, name);
    OnivU64JsonWriter::putString(out, text);
    o.count();
}
void member(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, uint64_t value) {
    OnivU64JsonWriter::putString(out, name);
    OnivU64JsonWriter::putU64(out, value);
    o.count();
}
void memberIfAny(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, const std::string& text) {
    if (!text.empty()) member(out, o, name, text);
}

void writeCellErrors(OnivU64Buffer& out, U64ContainerBuilder& o, const std::vector<TableCellError>& errors) {
    if (errors.empty()) return;
    OnivU64JsonWriter::putString(out, "error");
    U64ContainerBuilder a(out, false);
    for (const TableCellError& e : errors) {
        U64ContainerBuilder c(out, true);
        member(out, c, "index", e.index);
        member(out, c, "name", e.name);
        OnivU64JsonWriter::putString(out, "errorCode");
        OnivU64JsonWriter::putS64(out, e.errorCode);
        c.count();
        c.close();
        a.count();
    }
    a.close();
    o.count();
}

// The records of a table_write; a record lacking index or row is a missing argument.
void readRecords(OnivU64JsonReader& r, std::vector<TableRecord>& out) {
    // Each record takes words of the request: the count is bounded by what was sent.
    U64ArrayCursor array = r.openArray();
    const uint64_t* const saved = r.end;
    r.end = array.end;
    std::vector<TableRecord> records(size_t(array.count));
    try {
        for (TableRecord& record : records) {
            U64JsonReader object = r.openObject();
            CursorCloser<U64JsonReader> closer(object);
            for (const U64JsonMemberKey* key : {&kIndex, &kRow})
                if (!object.findMember(*key)) {
                    OnivErrorUnknownMember e(*key);
                    e.setErrorCode(E_missing_mandatory_argument);
                    e.setMessage("Missing mandatory argument.");
                    throw e;
                }
            object.getMandatoryMemberU64(kIndex, record.index);
            object.findMember(kRow);
            const uint64_t* const objectEnd = r.end;
            r.end = object.end;
            try {
                r.readValueMap(record.row);
            } catch (OnivErrorTypeMismatch& e) {
                r.end = objectEnd;
                e.setDataMemberNameFromKey(kRow);
                throw;
            }
            r.end = objectEnd;
        }
    } catch (...) {
        r.end = saved;
        throw;
    }
    r.end = saved;
    array.close();
    out.swap(records);
}

} // namespace

void writeTableInfo(OnivU64Buffer& out, const TableInfo& t) {
    U64ContainerBuilder o(out, true);
    member(out, o, "name", t.name);
    member(out, o, "description", t.description);
    member(out, o, "tableId", t.tableId);
    OnivU64JsonWriter::putString(out, "columns");
    U64ContainerBuilder a(out, false);
    for (const ColumnInfo& c : t.columns) {
        U64ContainerBuilder co(out, true);
        member(out, co, "name", c.name);
        member(out, co, "description", c.description);
        member(out, co, "type", c.type);
        member(out, co, "bitWidth", c.bitWidth);
        memberIfAny(out, co, "rwMode", c.rwMode);
        memberIfAny(out, co, "format", c.format);
        memberIfAny(out, co, "formatShort", c.formatShort);
        memberIfAny(out, co, "formatLong", c.formatLong);
        co.close();
        a.count();
    }
    a.close();
    o.count();
    member(out, o, "minIndex", t.minIndex);
    member(out, o, "maxIndex", t.maxIndex);
    memberIfAny(out, o, "indexFormatHint", t.indexFormatHint);
    memberIfAny(out, o, "formatShort", t.formatShort);
    memberIfAny(out, o, "formatLong", t.formatLong);
    o.close();
}

void writeTableReadResult(OnivU64Buffer& out, const TableReadResult& result) {
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putString(out, "data");
    U64ContainerBuilder a(out, false);
    for (const TableRecord& r : result.data) {
        U64ContainerBuilder ro(out, true);
        member(out, ro, "index", r.index);
        OnivU64JsonWriter::putString(out, "row");
        OnivU64JsonWriter::putValueMap(out, r.row);
        ro.count();
        ro.close();
        a.count();
    }
    a.close();
    o.count();
    writeCellErrors(out, o, result.error);
    o.close();
}

void writeTableWriteResult(OnivU64Buffer& out, const TableWriteResult& result) {
    U64ContainerBuilder o(out, true);
    writeCellErrors(out, o, result.error);
    o.close();
}

namespace r0master {

OnivInstanceTable::OnivInstanceTable(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceTable::attachTo(OnivInstance* instance) {
    if (instance_) throw OnivInternalError("Table add-on already attached to an Oniv instance");
    instance_ = instance;
    if (!instance) return;
    OnivFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, "table_getList", &OnivInstanceTable::handleGetList, kGetListInfo, "OnivInstanceTable");
    d.registerFunction(this, "table_read", &OnivInstanceTable::handleRead, kReadInfo, "OnivInstanceTable");
    d.registerFunction(this, "table_write", &OnivInstanceTable::handleWrite, kWriteInfo, "OnivInstanceTable");
}

TableInfo& OnivInstanceTable::createTable(const std::string& name) {
    return createTable(name, defaultRead_, defaultWrite_);
}

TableInfo& OnivInstanceTable::createTable(const std::string& name, TableReadDelegate read, TableWriteDelegate write) {
    Entry e;
    e.info.name = name;
    e.info.tableId = tables_.size();
    e.read = std::move(read);
    e.write = std::move(write);
    tables_.push_back(std::move(e));
    return tables_.back().info;
}

TableInfo& OnivInstanceTable::tableNamed(const std::string& name) {
    for (Entry& e : tables_)
        if (e.info.name == name) return e.info;
    return createTable(name);
}

void OnivInstanceTable::setReadDelegate(uint64_t tableId, TableReadDelegate d) {
    if (tableId >= tables_.size()) throw OnivInternalError("Unknown table id.");
    tables_[tableId].read = std::move(d);
}

void OnivInstanceTable::setWriteDelegate(uint64_t tableId, TableWriteDelegate d) {
    if (tableId >= tables_.size()) throw OnivInternalError("Unknown table id.");
    tables_[tableId].write = std::move(d);
}

void OnivInstanceTable::refuseAll() {
    for (Entry& e : tables_) {
        e.read = nullptr;
        e.write = nullptr;
    }
    defaultRead_ = nullptr;
    defaultWrite_ = nullptr;
}

void OnivInstanceTable::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

OnivInstanceTable::Entry& OnivInstanceTable::table(OnivReceivedRequest& request) {
    uint64_t id = 0;
    request.getMandatoryArgU64(kTableId, id);
    if (id >= tables_.size()) throw OnivErrorExceptionCString(E_unknown_table_id, "Unknown table id.");
    return tables_[size_t(id)];
}

void OnivInstanceTable::handleGetList(OnivReceivedRequest& request) {
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const Entry& e : tables_) {
        writeTableInfo(out, e.info);
        a.count();
    }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceTable::handleRead(OnivReceivedRequest& request) {
    Entry& t = table(request);
    uint64_t index = 0, count = 1;
    request.getMandatoryArgU64(kIndex, index);
    request.getOptionalArgU64(kCount, count);
    TableReadResult result;
    if (count != 0) {
        auto fail = [&](int32_t code, const char* message) {
            answer(request, request.setErrorResponse(code, message, std::string()));
        };
        if (index < t.info.minIndex) return fail(E_index_out_of_range, "Index is smaller than minIndex.");
        if (index > ~count) return fail(E_index_out_of_range, "Index plus count is overflowed.");
        if (index + (count - 1) > t.info.maxIndex)
            return fail(E_index_out_of_range, "Index plus count is larger than maxIndex.");
        try {
            const int32_t rc = t.read ? t.read(t.info, index, count, result) : int32_t(E_not_implemented);
            if (rc) return fail(rc, "Cannot read table");
        } catch (const std::exception& e) {
            if (!isOutOfMemory(e)) throw;
            return fail(E_data_size_error, "The rows asked for do not fit in memory.");
        }
    }
    try {
        writeTableReadResult(request.beginResponseResult(), result);
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) throw;
        result = TableReadResult();
        answer(request, request.setErrorResponse(E_data_size_error, "The rows asked for do not fit in memory.",
                                                 std::string()));
        return;
    }
    answer(request, request.endResponse());
}

void OnivInstanceTable::handleWrite(OnivReceivedRequest& request) {
    Entry& t = table(request);
    std::vector<TableRecord> records;
    request.getMandatoryArgWith(kRecords, [&](OnivU64JsonReader& r) { readRecords(r, records); });
    TableWriteResult result;
    const int32_t rc = t.write ? t.write(t.info, records, result) : int32_t(E_not_implemented);
    if (instance_) instance_->notifyStateChanged();
    if (rc) return answer(request, request.setErrorResponse(rc, "Cannot write table", std::string()));
    writeTableWriteResult(request.beginResponseResult(), result);
    answer(request, request.endResponse());
}

} // namespace r0master
} // namespace oniv
