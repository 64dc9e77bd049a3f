#include "cache/debug_view.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "cache/exclusive_monitors.h"
#include "cache/gcache.h"
#include "cache/printers.h"
#include "mfw/huve_base.h"
#include "mfw/huve_interface.h"

namespace pv {
// A cache's component debug interface: the base's operations under the instance name, with the
// target's name and version.
class CacheBase_HUVE : public qzs::HUVEInterface {
public:
    CacheBase_HUVE(const std::string& instanceName, const char* targetName, mfw::SimulationContext* context);
    ~CacheBase_HUVE() override;

private:
    const std::string instanceName_;
    const std::string targetName_; // handed to the shell
};
} // namespace pv

namespace cache {

namespace {

// A register of the view and its bit fields (a field with values lists their names, comma
// separated).
struct Field {
    const char* name;
    uint32_t lsb;
    uint32_t bits;
    const char* text;
    const char* values;
};
struct Register {
    const char* name;
    uint32_t id;
    uint32_t bits;
    const char* text;
    bool writable;
    Field fields[5];
};

const Register kEntryRegisters[] = {
    {"CACHE_INFO", 0, 64, "Basic attributes of the cache model", false,
     {{"CACHE_INFO_MAX_INDEX", 0, 60, "The maximum index of the cache model", nullptr}}},
    {"CACHE_SEL", 1, 64, "Cache Selection Register", true,
     {{"CACHE_SEL_INDEX", 0, 60, "Internal cache index", nullptr},
      {"CACHE_SEL_METHOD", 60, 4, "Cache selection method", "ByIndex,BySetWay"}}},
    {"CACHE_RET_INDEX", 2, 64, "Returned the index of set and way", false,
     {{"CACHE_RET_SET", 0, 32, "The index of set", nullptr}, {"CACHE_RET_WAY", 32, 32, "The index of way", nullptr}}},
    {"CACHE_RET_TAG", 3, 64, "Returned cache attribute register", false,
     {{"CACHE_RET_LINE_SIZE", 0, 8, "Cache line size in bytes", nullptr},
      {"CACHE_RET_NS", 56, 1, "Non-secure", nullptr},
      {"CACHE_RET_SHARED", 57, 2, "Shared (NonShared, InnerShared, OuterShared)", nullptr},
      {"CACHE_RET_DIRTY", 59, 1, "Cache line dirty", nullptr},
      {"CACHE_RET_VALID", 63, 1, "Return valid bit", nullptr}}},
    {"CACHE_RET_PADDR", 5, 64, "Returned cache PADDR", false, {}},
};

// Monitor i's registers are numbered 5i + the register's number here.
const Register kMonitorRegisters[] = {
    {"GLOBAL_MONITOR_MASTER_ID", 0, 64, "Global monitor master id", false, {}},
    {"GLOBAL_MONITOR_STATE", 1, 1, "Global monitor state", false,
     {{"STATE", 0, 1, "Global monitor state", "Open,Exclusive"}}},
    {"GLOBAL_MONITOR_ADDRESS", 2, 64, "Global monitor address", false, {}},
    {"GLOBAL_MONITOR_SECURE_STATE", 3, 1, "Global monitor Secure state", false,
     {{"NS", 0, 1, "Global monitor secure state", "Secure,Non Secure"}}},
    {"GLOBAL_MONITOR_EXTENT", 4, 11, "Global monitor extent in bytes", false, {}},
};

// A register of the current group under its number, then its fields, read and written through it.
void declareRegister(qzs::HUVEInterface& h, const Register& r, uint32_t id) {
    h.addRegister(r.name, id, r.bits, r.text, r.writable ? vrtapi::HUVE_REG_READ_WRITE : vrtapi::HUVE_REG_READ_ONLY);
    for (const Field& f : r.fields) {
        if (!f.name) break;
        if (f.values)
            h.addField(f.name, f.lsb, f.bits, f.text, f.values);
        else
            h.addCompoundRegister(f.name, f.lsb, f.bits, f.text);
    }
}

// A handler's value travels as the register's bytes, least significant first.
qzs::HUVEInterface::RegisterHook readHandler(std::function<uint32_t(uint32_t, uint64_t&)> read) {
    return [read](uint32_t id, uint8_t* bytes, bool) {
        uint64_t value = 0;
        const uint32_t result = read(id, value);
        std::memcpy(bytes, &value, sizeof value);
        return mfw::AccessFuncResult(result);
    };
}

} // namespace

void CacheDebugView::declare(qzs::HUVEInterface& h, const pv::simple_memory_viewer_if& viewer, bool tracker,
                             uint32_t monitors) {
    lineLength_ = engine_->geometry().lineLength;
    lineWords_.assign(lineLength_ / 8, 0);
    monitors_ = tracker ? monitors : 0;
    // The registers' result codes are the debugger's answers, a write of a read-only register's
    // included.
    h.setHookFailuresReported(true);
    h.setDeviceAnswersAccessKinds(true);
    // The cache's contents as memory, one space per world, read-only.
    static const uint32_t sizes[32] = {1, 2, 4, 8};
    for (bool ns : {true, false}) {
        const std::string name = h.getInstanceName() + "." + viewer.viewerName() + (ns ? "-NS" : "-S");
        const std::string text = std::string(ns ? "Non-Secure: " : "Secure: ") + viewer.viewerDescription();
        const uint32_t id = h.memorySpaceCount();
        h.AddMemorySpace(name.c_str(), text.c_str(), id, 8, 0xFFFFFFFFFFFFull, 0, 1, 0, 0, 1);
        // Readable and writable is kind 2, readable only 0, not readable 1.
        const uint32_t kind = !viewer.viewerReadable() ? vrtapi::HUVE_MEM_WriteOnly
                              : viewer.viewerWritable() ? vrtapi::HUVE_MEM_ReadWrite
                              : vrtapi::HUVE_MEM_ReadOnly;
        mfw::HUVEMemBlock* b = h.addMemoryBlock(id, name.c_str(), "Mem", 0xFFFF, 0, 0x1000000000000ull, 0, kind, sizes,
                                                nullptr);
        if (b)
            b->unitRead = [this, ns](void*, uint64_t offset, uint64_t start, uint8_t* data, uint32_t bytes, bool) {
                return viewRead(start + offset, ns, 0, bytes, data).isOK() ? mfw::AccessFuncResult(0)
                                                                          : mfw::AccessFuncResult(1);
            };
    }
    // The zero-size cache holds no entries to show.
    if (engine_->policy().sized) {
        auto read = [this](uint32_t id, uint64_t& v) { return readEntryRegister(int32_t(id), v); };
        h.addRegisterGroup("INFO", readHandler(read),
                           [this](uint32_t id, uint8_t* bytes, bool) {
                               uint64_t value = 0;
                               std::memcpy(&value, bytes, sizeof value);
                               return mfw::AccessFuncResult(select(int32_t(id), value));
                           });
        for (const Register& r : kEntryRegisters) declareRegister(h, r, r.id);
        for (uint32_t w = 0; w < lineLength_ / 8; ++w) {
            const std::string name = "CACHE_RET_DATA_" + std::to_string(w);
            h.addRegister(name.c_str(), 6 + w, 64, "Cache line data return", vrtapi::HUVE_REG_READ_ONLY);
        }
    }
    if (tracker) {
        auto read = [this](uint32_t id, uint64_t& v) { return readMonitorRegister(int32_t(id), v); };
        for (uint32_t i = 0; i < monitors; ++i) {
            const std::string group = "GLOBAL_MONITOR_" + std::to_string(i);
            h.addRegisterGroup(group.c_str(), readHandler(read),
                               [](uint32_t, uint8_t*, bool) { return mfw::AccessFuncResult(3); });
            for (const Register& r : kMonitorRegisters) declareRegister(h, r, 5 * i + r.id);
        }
    }
}

uint32_t CacheDebugView::readEntryRegister(int32_t id, uint64_t& value) const {
    switch (id) {
    case 0: value = engine_->regularEntries() - 1; return 0;
    case 1: value = selection_; return 0;
    case 2: value = retIndex_; return 0;
    case 3: value = retTag_; return 0;
    case 4: value = 0; return 0; // a word no register shows
    case 5: value = retAddress_; return 0;
    default:
        if (id >= 6 && id < 6 + int32_t(lineWords_.size())) {
            value = lineWords_[size_t(id - 6)];
            return 0;
        }
        return 1;
    }
}

// A selection by set and way takes the way from bits 29:0 and the set from bits 59:30, so that
// every set can be reached.
uint32_t CacheDebugView::select(int32_t id, uint64_t value) {
    if (id != 1) return 3;
    selection_ = value;
    const Geometry& g = engine_->geometry();
    uint64_t method = value >> 60, entry = 0;
    if (method == 0) {
        entry = uint32_t(value); // the index is the low 32 bits
    } else if (method == 1) {
        uint64_t way = value & 0x3FFFFFFFull, set = (value >> 30) & 0x3FFFFFFFull;
        entry = setWayToEntry(uint32_t(set), uint32_t(way));
        if (entry == 0xFFFFFFFFu) entry = ~uint64_t(0);
    } else {
        return 2;
    }
    retTag_ = 0;
    if (entry >= getNumberOfEntries()) return 3;
    const uint32_t e = uint32_t(entry);
    retIndex_ = entryToSetWay(e);
    const uint64_t t = getEntryTag(e);
    retTag_ = (lineLength_ & 0xFF) | (((t >> 63) & 1) << 56) | (uint64_t(tag::domain(t)) << 57) |
              (((t >> 2) & 1) << 59) | ((t & 1) << 63);
    retAddress_ = t & 0x00fffffffffffff8ull;
    std::fill(lineWords_.begin(), lineWords_.end(), 0);
    const uint8_t* d = getEntryView(e);
    // A geometry override may have shortened the lines since the view was declared: only the
    // entry's own bytes are shown, never its neighbour's.
    const size_t bytes = std::min<size_t>(lineLength_, g.lineLength);
    for (size_t j = 0; j < bytes && j / 8 < lineWords_.size(); ++j)
        lineWords_[j / 8] |= uint64_t(d[j]) << (8 * (j % 8));
    return 0;
}

uint32_t CacheDebugView::readMonitorRegister(int32_t id, uint64_t& value) const {
    const uint32_t slot = uint32_t(id) / 5, field = uint32_t(id) % 5;
    if (id < 0 || slot >= monitors_) return 1;
    bool held = false;
    uint64_t address = 0;
    uint32_t master = 0;
    monitorEntry(slot, held, address, master);
    switch (field) {
    case 0: value = master; break;
    case 1: value = held ? 1 : 0; break;
    case 2: value = address & kAddressMask; break;
    case 3: value = address >> 63; break;
    default: value = held ? lineLength_ : 0; break;
    }
    return 0;
}

uint64_t CacheDebugView::getSetsAndWays() const {
    const Geometry& g = engine_->geometry();
    return uint64_t(g.ways) << 32 | g.sets;
}

uint32_t CacheDebugView::getLineLength() const { return engine_->geometry().lineLength; }

bool CacheDebugView::isCacheModelled() const { return engine_->policy().sized; }

uint32_t CacheDebugView::getNumberOfEntries() const { return engine_->regularEntries(); }

uint32_t CacheDebugView::setWayToEntry(uint32_t set, uint32_t way) const {
    const Geometry& g = engine_->geometry();
    return set < g.sets && way < g.ways ? set * g.ways + way : 0xFFFFFFFFu;
}

uint64_t CacheDebugView::entryToSetWay(uint32_t entry) const {
    const uint32_t ways = engine_->geometry().ways;
    return uint64_t(entry / ways) | (uint64_t(entry % ways) << 32);
}

uint64_t CacheDebugView::getEntryTag(uint32_t entry) const { return engine_->ram().tagOf(entry); }

const uint8_t* CacheDebugView::getEntryView(uint32_t entry) const { return engine_->ram().dataOf(entry); }

bool CacheDebugView::isMonitorEntryExclusive(uint32_t i) const {
    bool held = false;
    uint64_t address = 0;
    uint32_t master = 0;
    monitorEntry(i, held, address, master);
    return held;
}

uint64_t CacheDebugView::getMonitorEntryAddress(uint32_t i) const {
    bool held = false;
    uint64_t address = 0;
    uint32_t master = 0;
    monitorEntry(i, held, address, master);
    return address;
}

uint32_t CacheDebugView::getMonitorEntryMaster(uint32_t i) const {
    bool held = false;
    uint64_t address = 0;
    uint32_t master = 0;
    monitorEntry(i, held, address, master);
    return master;
}

uint32_t CacheDebugView::getNumberOfMonitorEntries() const {
    if (modelled_) return TagAndDataRam::kMonitorSlots;
    return off_ ? uint32_t(off_->monitors().size()) : 0;
}

void CacheDebugView::monitorEntry(uint32_t slot, bool& held, uint64_t& address, uint32_t& master) const {
    held = false;
    address = 0;
    master = 0;
    if (modelled_) {
        const TagAndDataRam::Monitor& m = engine_->ram().monitor();
        if (slot >= TagAndDataRam::kMonitorSlots || !((m.occupied >> slot) & 1)) return;
        held = true;
        address = m.range[slot].start & (kAddressMask | kNonSecureBit);
        master = m.master[slot];
        return;
    }
    const pv::ExclusiveMonitor::DebugInterface* view = off_.get();
    if (!view || slot >= off_->monitors().size()) return;
    held = view->isMonitorExclusive(slot);
    address = view->getMonitorAddress(slot) | (view->getMonitorNonSecure(slot) ? kNonSecureBit : 0);
    master = uint32_t(view->getMonitorMasterId(slot));
}

pv::Tx_Result CacheDebugView::viewRead(uint64_t address, bool nonSecure, int32_t sizeCode, uint64_t count,
                                       uint8_t* destination) {
    GCache& g = *engine_;
    struct Flush {
        GCache& g;
        ~Flush() { g.deferred().flush(); }
    } flush{g}; // whichever way the read ends
    uint64_t bytes = 1;
    if (sizeCode >= 0) {
        if (sizeCode > 12 || count > (uint64_t(1) << 20)) return pv::Tx_Result::ABORT; // longer than any line
        bytes = count << sizeCode; // 0: nothing asked for, only the line's presence
    }
    const uint64_t start = address & kAddressMask;
    EntryRange set;
    const uint64_t key = g.decode(start | (nonSecure ? kNonSecureBit : 0), set);
    const uint32_t e = g.ram().findEntry(key, set);
    if (e == kNoEntry) return pv::Tx_Result::ABORT;
    const uint64_t lineStart = lineRangeOf(g.ram().tagOf(e), g.geometry().lineMask).start & kAddressMask;
    const uint64_t offset = start - lineStart;
    if (bytes && (offset >= g.geometry().lineLength || bytes > g.geometry().lineLength - offset))
        return pv::Tx_Result::ABORT;
    if (!destination || !bytes) return pv::Tx_Result::OK;
    // The viewer's own request: its bytes in the world asked, through the copy every line read
    // takes (the request carries no metadata operation).
    pv::TransactionAttributes attributes;
    attributes.setBit(pv::TransactionAttributes::NON_SECURE, nonSecure);
    const uint64_t world = nonSecure ? kNonSecureBit : 0;
    const DataSpan request{destination, nullptr, AddrRange{start | world, (start + bytes - 1) | world}, nullptr,
                           nullptr, &attributes};
    return copyLineIntoSpan(request, g.lineSpan(e), request.range.start);
}

std::unique_ptr<qzs::HUVEInterface> makeCacheDebugInterface(const std::string& instanceName,
                                                            mfw::SimulationContext* context,
                                                            const char* targetName) {
    return std::make_unique<pv::CacheBase_HUVE>(instanceName, targetName, context);
}

} // namespace cache

namespace pv {

CacheBase_HUVE::CacheBase_HUVE(const std::string& instanceName, const char* targetName,
                               mfw::SimulationContext* context)
    : qzs::HUVEInterface(instanceName, context), instanceName_(instanceName), targetName_(targetName) {
    vrtapi::setText(features.targetName, targetName_.c_str());
    vrtapi::setText(features.targetVersion, "0.11.34");
    // The shell adds the extended-features register under this id, which no entry register
    // uses: the view would list a register sharing an id with one that has fields.
    features.nExtendedTargetFeaturesRegNum = 4;
}

CacheBase_HUVE::~CacheBase_HUVE() = default;

} // namespace pv
