#include "huveserver/marshaller.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vrtapi {

namespace {

using Named = HUVEMarshaller::NamedType;

// Four runs: 0-37, 98-100, 102-129, 138-171.
const Named kCallNames[] = {
    {0, "ZOBI_XFACE_ADDREF"},
    {1, "ZOBI_XFACE_RELEASE"},
    {2, "ZOBI_XFACE_GETFEATURES"},
    {3, "ZOBI_XFACE_GETERROR"},
    {4, "ZOBI_XFACE_ADDCALLBACK"},
    {5, "ZOBI_XFACE_REMOVECALLBACK"},
    {6, "ZOBI_XFACE_BYPASS"},
    {7, "ZOBI_BPT_GETLIST"},
    {8, "ZOBI_BPT_SET"},
    {9, "ZOBI_BPT_CLEAR"},
    {10, "ZOBI_BPT_CONFIGURE"},
    {11, "ZOBI_EXEC_GETMODES"},
    {12, "ZOBI_EXEC_GETRESETLEVELS"},
    {13, "ZOBI_EXEC_SETMODE"},
    {14, "ZOBI_EXEC_GETMODE"},
    {15, "ZOBI_EXEC_SINGLESTEP"},
    {16, "ZOBI_EXEC_RESET"},
    {17, "ZOBI_EXEC_CONTINUE"},
    {18, "ZOBI_EXEC_STOP"},
    {19, "ZOBI_EXEC_GETEXCEPTIONS"},
    {20, "ZOBI_EXEC_ASSERTEXCEPTION"},
    {21, "ZOBI_EXEC_GETPIPESTAGES"},
    {22, "ZOBI_MEM_GETSPACES"},
    {23, "ZOBI_MEM_GETBLOCKS"},
    {24, "ZOBI_MEM_WRITE"},
    {25, "ZOBI_MEM_READ"},
    {26, "ZOBI_MEM_GETOVERLAYS"},
    {27, "ZOBI_REG_GETGROUPS"},
    {28, "ZOBI_REG_GETMAP"},
    {29, "ZOBI_REG_GETCOMPOUND"},
    {30, "ZOBI_REG_WRITE"},
    {31, "ZOBI_REG_READ"},
    {32, "ZOBI_PROFILE_SETUP"},
    {33, "ZOBI_PROFILE_CONTROL"},
    {34, "ZOBI_PROFILE_TRACECONTROL"},
    {35, "ZOBI_PROFILE_GETEXECUTION"},
    {36, "ZOBI_PROFILE_GETMEMORY"},
    {37, "ZOBI_PROFILE_GETTRACE"},
    {98, "ZOBI_CACHE_GETINFO"},
    {99, "ZOBI_CACHE_READ"},
    {100, "ZOBI_CACHE_WRITE"},
    {102, "ZOBI_GET_PARAMETERS"},
    {103, "ZOBI_SET_PARAMETERS"},
    {104, "ZOBI_SEMI_HOSTING_GET_INPUT_CHANNELS"},
    {105, "ZOBI_SEMI_HOSTING_SEND_INPUT"},
    {106, "ZOBI_CONSOLE_GET_CHANNELS"},
    {107, "ZOBI_CONSOLE_NOTIFY_INPUT"},
    {108, "ZOBI_EXEC_TO"},
    {109, "ZOBI_EXEC_WHILE"},
    {110, "ZOBI_EXEC_GET_PIPE_STAGE_FIELDS"},
    {111, "ZOBI_EXEC_SET_APPLICATION"},
    {112, "ZOBI_EXEC_SET_APPLICATION_PARAMETERS"},
    {113, "ZOBI_EXEC_GET_INSTRUCTION_COUNT"},
    {114, "ZOBI_EXEC_GET_CYCLE_COUNT"},
    {115, "ZOBI_GET_PC"},
    {116, "ZOBI_GET_PC2"},
    {117, "ZOBI_VIRTUAL_TO_PHYSICAL"},
    {118, "ZOBI_PHYSICAL_TO_VIRTUAL"},
    {119, "ZOBI_PROFILE_GET_REG_ACCESSES"},
    {120, "ZOBI_PROFILE_SET_REG_ACCESSES"},
    {121, "ZOBI_PROFILE_GET_MEM_ACCESSES"},
    {122, "ZOBI_PROFILE_SET_MEM_ACCESSES"},
    {123, "ZOBI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY"},
    {124, "ZOBI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY"},
    {125, "ZOBI_GET_NUMBER_OF_INSTRUCTIONS"},
    {126, "ZOBI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY"},
    {127, "ZOBI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {128, "ZOBI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY"},
    {129, "ZOBI_GET_DISASSEMBLER"},
    {138, "HUVE_BPT_READ"},
    {139, "HUVE_EXEC_GET_LOADED_APPLICATIONS"},
    {140, "HUVE_EXEC_LOAD_APPLICATION"},
    {141, "HUVE_EXEC_UNLOAD_APPLICATION"},
    {142, "HUVE_GET_COMMITED_PCS"},
    {143, "HUVE_GET_PARAMETER_INFO"},
    {144, "HUVE_GET_PARAMETER_VALUES"},
    {145, "HUVE_GET_TARGET_INFO"},
    {146, "HUVE_HUVERegisterProfileResourceAccess"},
    {147, "HUVEUnregisterProfileResourceAccess"},
    {148, "HUVEProfileRegisterCallBack"},
    {149, "HUVEProfileUnregisterCallBack"},
    {150, "HUVEPROFILINGCBS_profileResourceAccess"},
    {151, "HUVEPROFILINGCBS_profileRegisterHazard"},
    {152, "HUVEDISASM_GetType"},
    {153, "HUVEDISASM_GetModeCount"},
    {154, "HUVEDISASM_GetModeNames"},
    {155, "HUVEDISASM_GetCurrentMode"},
    {156, "HUVEDISASM_GetSourceReferenceForAddress"},
    {157, "HUVEDISASM_GetAddressForSourceReference"},
    {158, "HUVEDISASM_GetDisassembly"},
    {159, "HUVEDISASM_GetInstructionType"},
    {160, "RQB_XFACE_CONNECT"},
    {161, "HUVE_SHUTDOWN"},
    {162, "HUVEBroker_GetSimulationInfos"},
    {163, "HUVEBroker_SelectSimulation"},
    {164, "HUVESimulation_GetTargetInfos"},
    {165, "HUVESimulation_Release"},
    {166, "HUVEErrorCallback_Error"},
    {167, "HUVESimulationCallback_simMessage"},
    {168, "HUVESimulationCallback_simShutdown"},
    {169, "HUVESimulationCallback_simKilled"},
    {170, "HUVESimulationFactory_GetParameterInfos"},
    {171, "HUVESimulationFactory_Instantiate"},
};

const Named kCallbackNames[] = {
    {0, "HUVE_CB_AppliOpen"},
    {1, "HUVE_CB_AppliInput"},
    {2, "HUVE_CB_AppliOutput"},
    {3, "HUVE_CB_AppliClose"},
    {4, "HUVE_CB_String"},
    {5, "HUVE_CB_ModeChange"},
    {6, "HUVE_CB_Reset"},
    {7, "HUVE_CB_CycleTick"},
    {8, "HUVE_CB_KillInterface"},
    {9, "HUVE_CB_Bypass"},
    {10, "HUVE_CB_LookupSymbol"},
    {11, "HUVE_CB_DisasmNotifyModeChange"},
    {12, "HUVE_CB_DisasmNotifyFileChange"},
    {13, "HUVE_CB_Refresh"},
    {14, "HUVE_CB_ProfileResourceAccess"},
    {15, "HUVE_CB_ProfileRegisterHazard"},
};

// memchr that also takes an empty range of a null buffer.
const void* findNul(const void* p, size_t n) { return n ? std::memchr(p, 0, n) : nullptr; }

const char* lookUp(const HUVEMarshaller::NameTable& table, uint32_t number) {
    const Named* end = table.first + table.count;
    const Named* e = std::lower_bound(table.first, end, number, [](const Named& a, uint32_t n) { return a.number < n; });
    return e != end && e->number == number ? e->name : "Unknown Call";
}

} // namespace

const uint32_t kWireVersions[] = {0x20000, 0x20001, 0x30000, 0x40000, 0x50000, 0x60000, 0x60001, 0x70000, 0x70001, 0x70002};
const size_t kWireVersionCount = std::size(kWireVersions);

// ---- writer and reader

void WireWriter::raw(const void* p, size_t n) {
    if (n == 0) return;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
}


const uint8_t* WireReader::take(size_t n, const char* what) {
    if (!ok()) return nullptr;
    if (n > static_cast<size_t>(end_ - p_)) {
        fail(std::string("message ends inside ") + what + " at byte " + std::to_string(position()) + " (" +
             std::to_string(n) + " bytes wanted, " + std::to_string(end_ - p_) + " left)");
        return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    return at;
}

bool WireReader::le(uint64_t& v, unsigned width, const char* what) {
    const uint8_t* b = take(width, what);
    if (!b) return false;
    uint64_t x = 0;
    for (unsigned i = 0; i < width; ++i) x |= uint64_t(b[i]) << (8 * i);
    v = x;
    return true;
}

void WireReader::fail(const std::string& why) {
    if (error_.empty()) error_ = why.empty() ? "malformed message" : why;
}

// ---- marshaller

HUVEMarshaller::HUVEMarshaller() { buildNameTables(); }

void HUVEMarshaller::buildNameTables() {
    // The static tables are sorted by number with no number twice, so they are used in place.
    callNames = {kCallNames, std::size(kCallNames)};
    callbackNames = {kCallbackNames, std::size(kCallbackNames)};
}

int32_t HUVEMarshaller::setVersion(uint32_t version) {
    version_ = version;
    nameLength_ = version < 0x70000 ? 64 : 1024;
    return nameLength_;
}

const char* HUVEMarshaller::nameOfMessage(const uint32_t* header, size_t words) const {
    if (!header || words < 2) return "Unknown Call Type";
    if (header[0] == 3) {
        if (words < 4) return "Unknown Call Type";
        return nameOfCall(header[2], header[3]);
    }
    return nameOfCall(header[0], header[1]);
}

const char* HUVEMarshaller::nameOfCall(uint32_t kind, uint32_t number) const {
    if (kind == 0) return lookUp(callNames, number);
    if (kind == 1 || kind == 2) return lookUp(callbackNames, number);
    return "Unknown Call Type";
}

size_t HUVEMarshaller::callNameCount() const { return callNames.count; }
size_t HUVEMarshaller::callbackNameCount() const { return callbackNames.count; }

bool HUVEMarshaller::getU8(WireReader& r, uint8_t& v) const {
    const uint8_t* b = r.take(1, "a byte");
    if (b) v = *b;
    return b != nullptr;
}

bool HUVEMarshaller::getBool(WireReader& r, bool& v) const {
    const uint8_t* b = r.take(1, "a flag");
    if (b) v = *b != 0;
    return b != nullptr;
}

bool HUVEMarshaller::getU16(WireReader& r, uint16_t& v) const {
    uint64_t x;
    if (!r.le(x, 2, "a 16-bit value")) return false;
    v = static_cast<uint16_t>(x);
    return true;
}

bool HUVEMarshaller::getU32(WireReader& r, uint32_t& v) const {
    uint64_t x;
    if (!r.le(x, 4, "a 32-bit value")) return false;
    v = static_cast<uint32_t>(x);
    return true;
}

bool HUVEMarshaller::getU64(WireReader& r, uint64_t& v) const { return r.le(v, 8, "a 64-bit value"); }

bool HUVEMarshaller::getAddr(WireReader& r, uint64_t& v) const { return r.le(v, addrWidth(), "an address"); }

bool HUVEMarshaller::getU32Since(WireReader& r, uint32_t& v, Gate g) const { return !open(g) || getU32(r, v); }

void HUVEMarshaller::putString(WireWriter& w, const char* s, int64_t limit) const {
    size_t n = 0;
    if (s && limit > 1) n = strnlen(s, static_cast<size_t>(limit - 1));
    w.raw(s, n);
    w.byte(0);
}

namespace {
// The characters of a bounded string at the reader (before its NUL, or all `limit` of them),
// consuming what the form consumes.
bool readBounded(WireReader& r, int64_t limit, bool skipTerminator, const uint8_t*& at, size_t& n) {
    n = 0;
    at = nullptr;
    if (limit <= 0) {
        if (skipTerminator) r.take(1, "a string terminator");
        return r.ok();
    }
    if (!r.ok()) return false;
    const size_t span = std::min<uint64_t>(static_cast<uint64_t>(limit), r.remaining());
    at = r.cursor();
    if (const void* z = findNul(at, span)) {
        n = static_cast<size_t>(static_cast<const uint8_t*>(z) - at);
        r.take(n + 1, "a string");
        return true;
    }
    // No NUL within the limit: all `limit` bytes must be there.
    if (!r.take(static_cast<size_t>(limit), "a string")) return false;
    if (skipTerminator && !r.take(1, "a string terminator")) return false;
    n = static_cast<size_t>(limit);
    return true;
}
} // namespace

bool HUVEMarshaller::getString(WireReader& r, std::string& out, int64_t limit, bool skipTerminator) const {
    const uint8_t* at;
    size_t n;
    if (!readBounded(r, limit, skipTerminator, at, n)) return false;
    out.assign(reinterpret_cast<const char*>(at), n);
    return true;
}

bool HUVEMarshaller::getString(WireReader& r, char* field, size_t capacity, int64_t limit,
                               bool skipTerminator) const {
    const uint8_t* at;
    size_t n;
    if (!readBounded(r, limit, skipTerminator, at, n)) return false;
    if (limit <= 0 || capacity == 0) return true; // nothing stored
    n = std::min(n, capacity - 1);
    if (n) std::memcpy(field, at, n);
    field[n] = '\0';
    return true;
}

void HUVEMarshaller::putWholeString(WireWriter& w, const char* s) const {
    if (s) w.raw(s, std::strlen(s));
    w.byte(0);
}

bool HUVEMarshaller::getWholeString(WireReader& r, std::string& out, size_t keep) const {
    if (!r.ok()) return false;
    const uint8_t* at = r.cursor();
    const void* z = findNul(at, r.remaining());
    if (!z) {
        r.fail("string without a terminator at byte " + std::to_string(r.position()));
        return false;
    }
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(z) - at);
    r.take(n + 1, "a string");
    out.assign(reinterpret_cast<const char*>(at), std::min(n, keep));
    return true;
}

bool HUVEMarshaller::getWholeString(WireReader& r, char* field, size_t capacity) const {
    std::string s;
    if (!getWholeString(r, s, capacity ? capacity - 1 : 0)) return false;
    if (capacity) {
        std::memcpy(field, s.data(), s.size());
        field[s.size()] = '\0';
    }
    return true;
}

void HUVEMarshaller::putOpenName(WireWriter& w, const char* s) const {
    if (nameLength_ <= 0) return;
    const size_t limit = static_cast<size_t>(nameLength_);
    size_t n = 0;
    if (s) n = strnlen(s, limit);
    w.raw(s, n);
    if (n < limit) w.byte(0);
}

bool HUVEMarshaller::getOpenName(WireReader& r, char* field, size_t capacity) const {
    if (!r.ok()) return false;
    if (nameLength_ <= 0) return true;
    const size_t limit = static_cast<size_t>(nameLength_);
    const uint8_t* at = r.cursor();
    const void* z = findNul(at, std::min(limit, r.remaining()));
    size_t n;
    if (z) {
        n = static_cast<size_t>(static_cast<const uint8_t*>(z) - at);
        r.take(n + 1, "a group name");
    } else {
        if (!r.take(limit, "a group name")) return false;
        n = limit;
    }
    if (capacity) {
        n = std::min(n, capacity - 1);
        std::memcpy(field, at, n);
        field[n] = '\0';
    }
    return true;
}

void HUVEMarshaller::putStdString(WireWriter& w, const std::string& s) const {
    putU32(w, static_cast<uint32_t>(s.size() + 1));
    w.raw(s.data(), s.size());
    w.byte(0);
}

bool HUVEMarshaller::getStdString(WireReader& r, std::string& out) const {
    uint32_t n;
    if (!getU32(r, n)) return false;
    const uint8_t* at = r.take(n, "a length-prefixed string");
    if (!at) return false;
    const void* z = findNul(at, n);
    out.assign(reinterpret_cast<const char*>(at), z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - at) : n);
    return true;
}

void HUVEMarshaller::putBytes(WireWriter& w, const void* p, int64_t n) const {
    if (n > 0) w.raw(p, static_cast<size_t>(n));
}

bool HUVEMarshaller::getBytes(WireReader& r, void* p, int64_t n) const {
    if (n <= 0) return r.ok();
    const uint8_t* at = r.take(static_cast<size_t>(n), "a byte block");
    if (at) std::memcpy(p, at, static_cast<size_t>(n));
    return at != nullptr;
}

void HUVEMarshaller::putStringList(WireWriter& w, const std::vector<std::string>& list) const {
    if (!open(Gate::After20)) return;
    putU32(w, static_cast<uint32_t>(list.size()));
    for (const std::string& s : list) putWholeString(w, s.c_str());
}

bool HUVEMarshaller::getStringList(WireReader& r, std::vector<std::string>& list) const {
    if (!open(Gate::After20)) return r.ok();
    uint32_t n;
    if (!getU32(r, n)) return false;
    // Every string takes at least its terminator.
    if (n > r.remaining()) {
        r.fail("string list of " + std::to_string(n) + " entries in " + std::to_string(r.remaining()) + " bytes");
        return false;
    }
    std::vector<std::string> got(n);
    for (std::string& s : got)
        if (!getWholeString(r, s)) return false;
    list = std::move(got);
    return true;
}

} // namespace vrtapi
