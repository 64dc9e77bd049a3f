// The architecture-envelope variant of the trace: more parameters, a core binding with
// debug and counter-overflow events, profiling samples, branch-target rejections, trace
// packets, 64-bit system-register writes and updates and accesses just outside the core,
// and bindings of the bus loggers and atomic-operation filters related to a core.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "stepscribe.h"

namespace stepscribe {

// Turns trace records of a core, and of the buses, caches and TLBs around it, into text lines. A
// subscription's record enters a binding through a template such as toWrxPart or toOwnPart, which
// tests the window, hands the record to one part's handler and then calls afterRecord. A part
// stores either finished lines or compact values, and its write method later adds the timestamp
// and unit, which the record's handler is not given. StepscribeWRX creates and binds the bindings
// according to its nine flags, and the bindings own their parts.
enum WrxParameterId : uint32_t {
    P_TRACE_MMU = 101,
    P_TRACE_CACHE,
    P_TRACE_DAP,
    P_TRACE_MEMTYPE,
    P_TRACE_MEMORY,
    P_TRACE_SPE,
    P_TRACE_ATOMIC,
    P_TRACE_BTE,
    // The written value equals the one counted up from 101, which shows that the ids have no gap.
    // StepscribeWRX::flag subtracts the first id to index a nine-element array, so a new id needs
    // a new element there as well.
    P_TRACE_ETE = 109,
};

// The 9 records the variant adds after the base table.
const std::vector<vrtapi::HUVEParameterInfo_t>& wrxParameterTable();

// A part whose lines are formatted when the record arrives.
class LinesPart : public AsphorPart {
public:
    using AsphorPart::AsphorPart;
    // The part passes itself along because the stored lines know neither their part nor the
    // timestamp and unit they are written under.
    void write(LineBuffer& b, uint64_t timestamp, const char* unit) { lines_.write(b, *this, timestamp, unit); }
    void clear() { lines_.clear(); }

protected:
    PendingLines lines_;
};

class AsphorSPEEventPart : public LinesPart {
public:
    using LinesPart::LinesPart;
    void onSample(const Subscription& s, const uint8_t* r);
};

class AsphorBTEEventPart : public LinesPart {
public:
    using LinesPart::LinesPart;
    void onRejection(const Subscription& s, const uint8_t* r);
};

class AsphorETEEventPart : public LinesPart {
public:
    using LinesPart::LinesPart;
    void onPacket(const Subscription& s, const uint8_t* r);
};

// Unlike a LinesPart, this part stores small values when the record arrives and builds the text at
// write-out.
class AsphorDebugEventPart : public AsphorPart {
public:
    using AsphorPart::AsphorPart;
    void onEvent(const Subscription& s, const uint8_t* r);
    // The test for an empty list stays inline and the formatting stays out of line, so an
    // instruction without events costs one comparison.
    void write(LineBuffer& b, uint64_t timestamp, const char* unit) {
        if (!events_.empty()) // none at most instructions
            writeEvents(b, timestamp, unit);
    }
    void clear() { events_.clear(); }

private:
    void writeEvents(LineBuffer& b, uint64_t timestamp, const char* unit);
    std::vector<std::pair<uint8_t, uint32_t>> events_;
    // These pointers are borrowed: the vector does not own the text, so the strings must live as
    // long as the part uses them.
    std::vector<const char*> names_;
};

// Follows the same scheme as the debug events: pairs are gathered by the handler, formatted by
// writeOverflows and dropped by clear.
class AsphorPMUOverflowEventPart : public AsphorPart {
public:
    using AsphorPart::AsphorPart;
    void onOverflow(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit) {
        if (!overflows_.empty()) // none at most instructions
            writeOverflows(b, timestamp, unit);
    }
    void clear() { overflows_.clear(); }

private:
    void writeOverflows(LineBuffer& b, uint64_t timestamp, const char* unit);
    std::vector<std::pair<uint32_t, uint32_t>> overflows_;
};

class AsphorCp15_64Part : public LinesPart {
public:
    enum { CRM, OPC, NS, VALUE, UNDEF, REG_NAME };
    // The table is used just when the memory architecture number is 0; the choice is made once
    // here and holds for the part's life.
    AsphorCp15_64Part(Stepscribe& owner, PerComponent& binding, uint32_t memoryArchitecture)
        : LinesPart(owner, binding), useTable_(memoryArchitecture == 0) {}
    void onWrite(const Subscription& s, const uint8_t* r);

private:
    bool useTable_;
};

// Gathers updates of both widths in one ordered map, so the output order follows the map's key and
// not the order in which the records arrived.
class AsphorSystemUpdatePart : public AsphorPart {
public:
    using AsphorPart::AsphorPart;
    // Both widths share one routine. The flag becomes the first half of the map key, which keeps a
    // 32-bit and a 64-bit update of the same register number apart.
    void onUpdate32(const Subscription& s, const uint8_t* r) { update(s, r, false); }
    void onUpdate64(const Subscription& s, const uint8_t* r) { update(s, r, true); }
    void write(LineBuffer& b, uint64_t timestamp, const char* unit) {
        if (!updates_.empty()) // none at most instructions
            writeUpdates(b, timestamp, unit);
    }
    void clear() { updates_.clear(); }

private:
    void writeUpdates(LineBuffer& b, uint64_t timestamp, const char* unit);
    void update(const Subscription& s, const uint8_t* r, bool wide);
    // 32-bit updates first, then by register.
    std::map<std::pair<bool, int32_t>, std::pair<uint64_t, const Subscription*>> updates_;
};

class MemoryAccessPart : public LinesPart {
public:
    enum { CORE, SIZE, ADDR, NSDESC, DATA, LOCK, TRANS, PRIV, RESPONSE };
    // One class serves both directions; the letter given here, 'R' or 'W' from the binding's two
    // bind methods, is what tells the two instances apart.
    MemoryAccessPart(Stepscribe& owner, PerComponent& binding, char direction)
        : LinesPart(owner, binding), direction_(direction) {}
    void onAccess(const Subscription& s, const uint8_t* r);
    bool bound = false, result = false;

private:
    char direction_;
};

// One line per access seen by a bus logger.
class AsphorPVBusLoggerPart : public LinesPart {
public:
    enum { PADDR, ACCESS_SIZE, NUMBER_OF_BEATS, MASTER_ID, ATTR, ACE, RESPONSE, USER_FLAGS, DATA };
    AsphorPVBusLoggerPart(Stepscribe& owner, PerComponent& binding, const std::string& displayName);
    void fillAceTable(const RZO::v1::EventFieldType* ace);
    // Reads and writes share one formatter and one set of field slots, so a change to the slots
    // affects both.
    void onRead(const Subscription& s, const uint8_t* r) { access(s, r, 'R'); }
    void onWrite(const Subscription& s, const uint8_t* r) { access(s, r, 'W'); }

private:
    struct AceOperation {
        std::string name;
        bool isDefault = false, carriesData = false;
    };
    void access(const Subscription& s, const uint8_t* r, char kind);
    std::string name_;
    bool externalBus_;
    // Keyed by the one-byte operation value. Look entries up with find, because operator[] would
    // insert an empty operation for an unknown value.
    std::map<uint8_t, AceOperation> ace_;
};

// Far atomic operations at memory.
class AsphorAtomicPart : public LinesPart {
public:
    // Slots of a bus-side (slave access) source; a cache-side source has no access result or
    // compare value, so its store value is slot FAR_STORE.
    enum { MASTER, ADDRESS, NON_SECURE, OPERATION, ACCESS_RESULT, OPERAND, COMPARE, LOAD, STORE, FAR_STORE = 6 };
    // Picks the store value's slot once. A bus-side source has it at STORE, which is 8. A
    // cache-side source lacks ACCESS_RESULT (4) and COMPARE (6), so the store value moves down two
    // places to 6. Slot 6 thus means COMPARE in one layout and the store value in the other, and
    // slaveAccess_ has to be consulted before reading it.
    AsphorAtomicPart(Stepscribe& owner, PerComponent& binding, bool slaveAccess)
        : LinesPart(owner, binding), slaveAccess_(slaveAccess), store_(slaveAccess ? STORE : FAR_STORE) {}
    void onAtomic(const Subscription& s, const uint8_t* r);

private:
    bool slaveAccess_;
    unsigned store_;
};

// Names of the memory-type attribute values of one source (MMU_TRANS, MMU_TLB_FILL).
class MemoryTypeNames {
public:
    // Leaves the name tables empty, so that an owner can hold this as a plain member before the
    // trace source is known.
    MemoryTypeNames() = default;
    explicit MemoryTypeNames(RZO::v1::TraceSource* source);
    // MEMTYPE, OUTERCACHE_TYPE, OUTERCACHE_RA, OUTERCACHE_WA, INNERCACHE_TYPE, INNERCACHE_RA,
    // INNERCACHE_WA, SH.
    void append(LineBuffer& b, const uint8_t attributes[8]) const;

private:
    static void name(LineBuffer& b, const std::map<uint8_t, std::string>& names, uint8_t v);
    std::map<uint8_t, std::string> memType_, inner_, outer_, share_;
    uint8_t normal_ = 255;
};

// "4K", "64K", "2M" ... for log2 page sizes 10 to 40, "??" otherwise.
void appendPageSize(LineBuffer& b, unsigned log2Size);

// Table walks, translations and the address annotations they give, cache maintenance.
class AsphorMmuPart : public AsphorPart {
public:
    // The three enums are unscoped and share the class's scope, so the W_, T_ and C_ prefixes keep
    // names such as SIDE and PADDR from colliding. Each enum numbers the fields of a different
    // source, and a slot of one must not be used with a record of another.
    enum { W_SIDE, W_LPAE, W_STAGE, W_LEVEL, W_PADDR, W_DATA, W_ABORTED };
    enum { T_SIDE, T_PAGESIZE, T_VADDR, T_PADDR, T_ASID, T_VMID, T_HYP, T_NG, T_NSDESC, T_MEMTYPE };
    enum { C_SIDE, C_FUNCTION, C_SCOPE, C_DATA };
    AsphorMmuPart(Stepscribe& owner, PerComponent& binding);
    // Walk reads and walk updates have the same fields and differ just in the flag passed to walk.
    void onWalkRead(const Subscription& s, const uint8_t* r) { walk(s, r, true); }
    void onWalkUpdate(const Subscription& s, const uint8_t* r) { walk(s, r, false); }
    void onTranslation(const Subscription& s, const uint8_t* r);
    // Reads the records of s at fixed widths when its fields have the usual sizes.
    void useTranslationLayout(const Subscription& s);
    void onFlushAllMappings(const Subscription& s, const uint8_t* r);
    void onCacheMaintenance(const Subscription& s, const uint8_t* r);
    // Instruction-side walks are kept and written apart from data-side ones, so the caller can
    // place the two groups at different points of the output.
    void writeInstructionSideLines(LineBuffer& b, uint64_t timestamp, const char* unit) {
        iWalk_.write(b, *this, timestamp, unit);
    }
    void writeDataSideLines(LineBuffer& b, uint64_t timestamp, const char* unit) {
        // Walks and maintenance operations are tested, but not the translation lists: a
        // translation by itself does not cause data-side lines to be written.
        if (!dWalk_.empty() || !maintenance_.empty()) // none at most instructions
            writeDataSide(b, timestamp, unit);
    }
    void clear();
    // Being const, it reads the translation lists without changing them, so the same address can
    // be annotated repeatedly with the same result.
    void annotateAddress(LineBuffer& b, uint64_t address, bool dataSide, uint32_t size, bool withMemoryType) const;
    // The descriptor's fields for (LPAE, STAGE, LEVEL, DATA).
    static void appendDescriptor(LineBuffer& b, bool lpae, unsigned stage, unsigned level, uint64_t data);

private:
    struct Translation {
        // Needed by appendGrowing, whose array allocation default-constructs each element.
        Translation() = default;
        // Filled in place from the record's values, nothing stored twice.
        Translation(uint8_t size, uint64_t virtualAt, uint64_t physicalAt, uint8_t ns, uint64_t types)
            : pageSize(size), virtualBase(virtualAt), physicalBase(physicalAt), nonSecure(ns) {
            // The eight attribute bytes travel as one 64-bit word. Loading and storing that word
            // with memcpy keeps the bytes in record order on either endianness and needs no
            // alignment.
            std::memcpy(memoryType, &types, 8);
        }
        // 0 marks a translation without a page size.
        uint8_t pageSize = 0;
        uint64_t virtualBase = 0, physicalBase = 0;
        uint8_t nonSecure = 0;
        uint8_t memoryType[8] = {};
    };
    struct Maintenance {
        // Borrowed text: the entry copies the pointers and not the characters, so the strings must
        // outlive the pending entry.
        const char *side, *function, *scope;
        uint64_t address;
    };
    // Translations in arrival order. An append builds in place and grows out of line, so that
    // the record's handler keeps nothing across a call.
    class TranslationList {
    public:
        // Counts the live entries, not the allocated ones, which are counted by capacity_.
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        // There is no bounds check; i must be below size(). The reference becomes invalid when an
        // append grows the array.
        const Translation& operator[](std::size_t i) const { return items_[i]; }
        // Keeps the storage, so refilling the list up to its earlier capacity allocates nothing.
        // Old values stay in the slots until they are overwritten.
        void clear() { size_ = 0; }
        // Exchanges the buffers without copying entries. The pointer, size and capacity have to
        // move together, or a list would describe the other one's buffer.
        void swap(TranslationList& other) {
            items_.swap(other.items_);
            std::swap(size_, other.size_);
            std::swap(capacity_, other.capacity_);
        }
        // t may be an entry of this same list: clear leaves the values in place, and append
        // receives copies of them before it writes slot 0.
        void assignOne(const Translation& t) {
            clear();
            append(t.pageSize, t.virtualBase, t.physicalBase, t.nonSecure, t.memoryType);
        }
        // Drops all but the last n.
        void keepLast(std::size_t n) {
            // A list of n or fewer entries is left as it is, which also keeps the subtraction
            // below from wrapping around.
            if (size_ <= n)
                return;
            // With five entries and n = 2, entries 3 and 4 move to 0 and 1. With three entries and
            // n = 2, source and target overlap, hence memmove rather than memcpy. Copying raw
            // bytes requires Translation to stay trivially copyable, so it must not gain a member
            // such as std::string.
            std::memmove(items_.get(), items_.get() + (size_ - n), n * sizeof(Translation));
            size_ = n;
        }
        __attribute__((always_inline)) void append(uint8_t pageSize, uint64_t virtualBase, uint64_t physicalBase,
                                                   uint8_t nonSecure, uint64_t types) {
            // Also true for a new list, where both are 0 and no array exists yet, so the first
            // append allocates without a separate null test.
            if (__builtin_expect(size_ == capacity_, 0)) {
                appendGrowing(pageSize, virtualBase, physicalBase, nonSecure, types);
                return;
            }
            // The slot may still hold values from before a clear or keepLast, so each field has to
            // be assigned; a field added to Translation needs its assignment here too.
            Translation& t = items_[size_++];
            t.pageSize = pageSize;
            t.virtualBase = virtualBase;
            t.physicalBase = physicalBase;
            t.nonSecure = nonSecure;
            std::memcpy(t.memoryType, &types, 8);
        }
        // Overload for attributes held as an array. It packs them into a word by memcpy and
        // forwards to the overload above, which unpacks them in the same byte order.
        void append(uint8_t pageSize, uint64_t virtualBase, uint64_t physicalBase, uint8_t nonSecure,
                    const uint8_t (&types)[8]) {
            uint64_t word;
            std::memcpy(&word, types, 8);
            append(pageSize, virtualBase, physicalBase, nonSecure, word);
        }

    private:
        __attribute__((noinline)) void appendGrowing(uint8_t pageSize, uint64_t virtualBase, uint64_t physicalBase,
                                                     uint8_t nonSecure, uint64_t types) {
            // Capacity goes 0, 16, 32, 64 and so on, so the 17th entry triggers the second
            // allocation. Doubling keeps the average cost of an append constant.
            const std::size_t capacity = capacity_ ? 2 * capacity_ : 16;
            // The new array is allocated before a member changes, so if the allocation throws, the
            // list keeps its entries.
            std::unique_ptr<Translation[]> items(new Translation[capacity]);
            std::copy(items_.get(), items_.get() + size_, items.get());
            // After the swap the local pointer holds the old array, which is freed on return.
            items_.swap(items);
            capacity_ = capacity;
            // Now size_ is below capacity_, so this call takes the fast path and the recursion
            // ends after one level. The arguments were passed by value and do not depend on the
            // old array.
            append(pageSize, virtualBase, physicalBase, nonSecure, types);
        }
        std::unique_ptr<Translation[]> items_;
        std::size_t size_ = 0, capacity_ = 0;
    };
    void walk(const Subscription& s, const uint8_t* r, bool read);
    // A record whose fields do not lie as packed_ expects.
    __attribute__((noinline)) void onTranslationByFields(const Subscription& s, const uint8_t* r);
    void addTranslation(uint8_t side, uint8_t pageSize, uint64_t virtualBase, uint64_t physicalBase,
                        uint8_t nonSecure, uint64_t types);
    // A data-side translation of no page size: only the last two before it are kept.
    __attribute__((noinline)) void appendAfterLastTwo(uint64_t virtualBase, uint64_t physicalBase, uint8_t nonSecure,
                                                      uint64_t types);
    void writeDataSide(LineBuffer& b, uint64_t timestamp, const char* unit);
    // A pointer to an entry holds until the list changes: growth frees the array, and keepLast
    // moves other entries into its place. Use the result before the next append.
    static const Translation* find(const TranslationList& list, uint64_t address, bool catchAll,
                                   uint64_t* offsetMask);
    PendingLines iWalk_, dWalk_;
    std::vector<Maintenance> maintenance_;
    TranslationList iNew_, iCurrent_, data_;
    // Offsets of MMU_TRANS's one-byte SIDE, PAGESIZE, NSDESC, eight-byte addresses and the
    // eight consecutive attribute bytes, for the subscription whose records have them.
    struct PackedTranslation {
        // The offsets below belong to this subscription's records alone. While it is null they are
        // all 0 and mean nothing, so a handler has to compare its subscription with this one
        // before using them.
        const Subscription* subscription = nullptr;
        uint32_t side = 0, pageSize = 0, virtualBase = 0, physicalBase = 0, nonSecure = 0, memoryType = 0;
    } packed_;
    MemoryTypeNames memoryTypes_;
};

class StepscribeWRX;

// The binding of a core.
class PerComponentWRX : public PerComponent {
public:
    PerComponentWRX(StepscribeWRX& owner, RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                    Stream stream);
    void writePendingRecords(LineBuffer& b, uint64_t timestamp, const char* unit) override;
    void clearPendingRecords() override;
    void writePc(LineBuffer& b, uint64_t pc, uint64_t paddr, bool nsdesc, char security, uint64_t paddr2, bool nsdesc2,
                 unsigned side, unsigned width) override;
    void writePcWithCapability(LineBuffer& b, uint8_t tag, uint64_t capability, uint64_t pc, char security,
                               uint64_t paddr, bool nsdesc, uint64_t paddr2, bool nsdesc2, unsigned side,
                               unsigned width) override;
    void writeAddress(LineBuffer& b, uint64_t address, unsigned kind, unsigned size) override;

    bool bindWrx();
    bool bindTableWalkReads();
    bool bindTableWalkUpdates();
    bool bindTranslations();
    bool bindCacheMaintenance();
    bool bindCp15Writes64();
    bool bindSystemRegisterUpdates();
    bool bindDebugEvents();
    bool bindPmuOverflows();
    bool bindSpeSamples();
    bool bindBteRejections();
    bool bindEtePackets();
    // Each direction has its own part, source name and letter; the subscribing itself is shared in
    // bindMemory.
    bool bindMemoryReads() { return bindMemory(reads_, 'R', "MEMORY_READ_ACCESS"); }
    bool bindMemoryWrites() { return bindMemory(writes_, 'W', "MEMORY_WRITE_ACCESS"); }

    // Hands a record to the variant's part M after the window test.
    template <class P, std::unique_ptr<P> PerComponentWRX::*M, void (P::*H)(const Subscription&, const uint8_t*)>
    void toWrxPart(const Subscription& s, const uint8_t* r) {
        // A record outside the window is dropped before the part sees it, and afterRecord is not
        // called for it.
        if (!inWindow())
            return;
        // The part and its handler are template arguments, so each pairing becomes a function of
        // its own with the plain (subscription, record) signature. A part that has not been made
        // is a null pointer, and its records are ignored.
        if (P* p = (this->*M).get()) {
            (p->*H)(s, r);
            // Runs after the handler, so that whatever it does sees the record already stored in
            // the part.
            afterRecord();
        }
    }

protected:
    bool bindMemory(std::unique_ptr<MemoryAccessPart>& part, char direction, const char* source);
    StepscribeWRX& wrx_;
    bool mProfile_ = false;
    AsphorMmuPart& mmu();
    // Whether the PC's physical address is printed beside it.
    bool annotatePc(uint64_t pc, uint64_t paddr, bool nsdesc, char security, uint64_t paddr2, bool nsdesc2) const;
    void appendPhysicalPart(LineBuffer& b, uint64_t paddr, bool nsdesc, uint64_t paddr2, bool nsdesc2) const;
    // One object handles walks, translations and cache maintenance. The bind methods have to share
    // it: a second one would not hold the translations that address annotations are looked up in.
    std::unique_ptr<AsphorMmuPart> mmu_;
    std::unique_ptr<AsphorCp15_64Part> cp15_64_;
    std::unique_ptr<AsphorSystemUpdatePart> sysUpdate_;
    std::unique_ptr<AsphorDebugEventPart> debugEvent_;
    std::unique_ptr<AsphorPMUOverflowEventPart> pmu_;
    std::unique_ptr<AsphorSPEEventPart> spe_;
    std::unique_ptr<AsphorBTEEventPart> bte_;
    std::unique_ptr<AsphorETEEventPart> ete_;
    std::unique_ptr<MemoryAccessPart> reads_, writes_;
};

// A component related to a core: its lines carry the core's prefix; its own display name
// is kept for its records.
class PerComponentRelated : public PerComponent {
public:
    PerComponentRelated(StepscribeWRX& owner, RZO::v1::ComponentTraceInterface* trace, const std::string& coreName,
                        const std::string& ownName, Stream stream);
    void writePendingRecords(LineBuffer& b, uint64_t timestamp, const char* unit) override;
    void clearPendingRecords() override;
    const std::string& ownName() const { return ownName_; }

    // Hands a record to part M of binding class B; Windowed false skips the window test.
    template <class B, class P, std::unique_ptr<P> B::*M, void (P::*H)(const Subscription&, const uint8_t*),
              bool Windowed = true>
    void toOwnPart(const Subscription& s, const uint8_t* r) {
        // Windowed is a compile-time constant. With false the window is not consulted, and records
        // from outside it reach the part as well.
        if (Windowed && !inWindow())
            return;
        // The cast is unchecked: B must be the binding's real class or a base of it, otherwise the
        // behaviour is undefined. It lets this base reach a part pointer declared in the derived
        // class.
        if (P* p = (static_cast<B*>(this)->*M).get()) {
            (p->*H)(s, r);
            afterRecord();
        }
    }

protected:
    StepscribeWRX& wrx_;
    std::string ownName_;
    // The parts belong to members of the derived classes, which are destroyed before this vector,
    // so this class's destructor must not follow the pointers. Replacing a part also requires
    // replacing its entry here.
    std::vector<LinesPart*> lineParts_; // in write order, owned below
};

class PerComponentPVBusLogger : public PerComponentRelated {
public:
    using PerComponentRelated::PerComponentRelated;
    bool bindBusAccesses() override;
    void onAccessStart(const Subscription& s, const uint8_t* r);

private:
    std::unique_ptr<AsphorPVBusLoggerPart> logger_;
};

class PerComponentAtomicOpBusFilter : public PerComponentRelated {
public:
    using PerComponentRelated::PerComponentRelated;
    bool bindAtomicAccesses();

private:
    std::unique_ptr<AsphorAtomicPart> atomic_;
};

// TLB and walk-cache fills and evictions.
class AsphorTlbPart : public LinesPart {
public:
    enum { F_SIDE, F_PAGESIZE, F_VBASE, F_PBASE, F_ASID, F_VMID, F_NS, F_HYP, F_REGIME_EL, F_NG, F_NSDESC, F_MEMTYPE,
           // The memory type takes eight slots, one per attribute byte: F_MEMTYPE is 11, the
           // attributes fill 11 to 18, and F_XN is 19. Without the + 8 the fields after it would
           // read attribute bytes.
           F_XN = F_MEMTYPE + 8, F_PXN, F_X16HINT };
    // Evictions have no SIDE field, so their slots start one lower: the page size is slot 0 here
    // and slot 1 in a fill. The two sets are not interchangeable.
    enum { E_PAGESIZE, E_VBASE, E_PBASE, E_ASID, E_VMID, E_NS, E_HYP, E_REGIME_EL, E_NG };
    AsphorTlbPart(Stepscribe& owner, PerComponent& binding, const std::string& name);
    void onFill(const Subscription& s, const uint8_t* r);
    void onEvict(const Subscription& s, const uint8_t* r);

private:
    std::string name_;
    MemoryTypeNames memoryTypes_;
};

class AsphorWalkCachePart : public LinesPart {
public:
    enum { PAGESIZE, VBASE, LEVEL, PADDR, ASID, VMID, NS, REGIME_EL, HYP, NSTABLE, APTABLE, XNTABLE, PXNTABLE };
    AsphorWalkCachePart(Stepscribe& owner, PerComponent& binding, const std::string& name)
        : LinesPart(owner, binding), name_(name) {}
    // Fills and evictions use the same slots, so one routine formats both and the flag tells it
    // which it has.
    void onFill(const Subscription& s, const uint8_t* r) { entry(s, r, true); }
    void onEvict(const Subscription& s, const uint8_t* r) { entry(s, r, false); }

private:
    void entry(const Subscription& s, const uint8_t* r, bool fill);
    std::string name_;
};

// Line fills, evictions, cleans and invalidations of a physically indexed cache.
class AsphorCachePart : public LinesPart {
public:
    AsphorCachePart(Stepscribe& owner, PerComponent& binding, const std::string& name);
    // The four line events share one formatter and differ by the word passed to it.
    void onFill(const Subscription& s, const uint8_t* r) { line(s, r, "FILL"); }
    void onEvict(const Subscription& s, const uint8_t* r) { line(s, r, "EVICT"); }
    void onClean(const Subscription& s, const uint8_t* r) { line(s, r, "CLEAN"); }
    void onInvalidate(const Subscription& s, const uint8_t* r) { line(s, r, "INVAL"); }
    void onCacheInfo(const Subscription& s, const uint8_t* r);
    bool instructionCache = false;
    uint8_t instructionValue = 0;

private:
    void line(const Subscription& s, const uint8_t* r, const char* word);
    std::string name_;
};

// Entry changes of a programmer's-view cache, with the entries' addresses by index.
class AsphorPVCachePart : public LinesPart {
public:
    AsphorPVCachePart(Stepscribe& owner, PerComponent& binding, const std::string& name)
        : LinesPart(owner, binding), name_(name) {}
    void onAlloc(const Subscription& s, const uint8_t* r);
    void onInvalid(const Subscription& s, const uint8_t* r);
    void onDirty(const Subscription& s, const uint8_t* r);

private:
    void line(uint32_t index, const char* word, uint64_t addressWord);
    std::string name_;
    // Sparse: an index from a record never sizes a table.
    std::map<uint32_t, std::pair<uint64_t, uint16_t>> entries_;
};

class PerComponentTLB : public PerComponentRelated {
public:
    using PerComponentRelated::PerComponentRelated;
    bool bindTlbFills();
    bool bindTlbEvictions();

private:
    AsphorTlbPart& tlb();
    // A single part takes both fills and evictions, so their lines share one pending list and keep
    // their common order.
    std::unique_ptr<AsphorTlbPart> tlb_;
};

class PerComponentWalkCache : public PerComponentRelated {
public:
    using PerComponentRelated::PerComponentRelated;
    bool bindWalkCacheFills();
    bool bindWalkCacheEvictions();

private:
    AsphorWalkCachePart& walk();
    std::unique_ptr<AsphorWalkCachePart> walk_;
};

class PerComponentCache : public PerComponentRelated {
public:
    using PerComponentRelated::PerComponentRelated;
    bool bindLineFills();
    bool bindLineEvictions();
    bool bindLineCleans();
    bool bindLineInvalidations();

private:
    AsphorCachePart& cache();
    // One part for the four line events, reached through cache(), so that their lines stay in one
    // list.
    std::unique_ptr<AsphorCachePart> cache_;
};

class PerComponentPVCache : public PerComponentRelated {
public:
    using PerComponentRelated::PerComponentRelated;
    bool bindEntryRecords();
    bool bindAtomicRecords();

private:
    std::unique_ptr<AsphorPVCachePart> pv_;
    // Two parts of the same class, because a part's slot layout is fixed when it is constructed
    // and one object cannot read both kinds of atomic record.
    std::unique_ptr<AsphorAtomicPart> afterFar_, slave_;
};

class StepscribeWRX : public Stepscribe {
public:
    using PerComponentWRX = stepscribe::PerComponentWRX;
    using PerComponentTLB = stepscribe::PerComponentTLB;
    using PerComponentWalkCache = stepscribe::PerComponentWalkCache;
    using PerComponentCache = stepscribe::PerComponentCache;
    using PerComponentPVCache = stepscribe::PerComponentPVCache;
    using PerComponentPVBusLogger = stepscribe::PerComponentPVBusLogger;
    using PerComponentAtomicOpBusFilter = stepscribe::PerComponentAtomicOpBusFilter;

    StepscribeWRX(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values);

    PerComponent* createPerComponent(RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                                     Stream stream) override;
    bool bindComponent(PerComponent* binding) override;
    PerComponent* createSubComponent(RZO::v1::ComponentTraceInterface* trace, const std::string& coreName,
                                     const std::string& displayName, Stream stream,
                                     const std::string& typeName) override;
    bool bindSubComponent(PerComponent* binding, const std::string& typeName, bool forAtomics) override;
    void flushAndAdvance() override;

    // Subtracts the first id: P_TRACE_SPE is 106, which gives index 5. The id must lie between 101
    // and 109, as the index is not checked.
    bool flag(WrxParameterId id) const { return flags_[id - P_TRACE_MMU]; }

protected:
    // The starting values, in id order. The fourth and fifth, P_TRACE_MEMTYPE and P_TRACE_MEMORY,
    // start off and the others on.
    bool flags_[9] = {true, true, true, false, false, true, true, true, true};
};

class StepscribeWRXPluginFactory : public StepscribePluginFactory {
public:
    // getParameterInfos receives a pointer without a length, so the caller has to size its array
    // by this count. A variant that adds records must override both methods together.
    uint32_t getNumberOfParameters() override;
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override;
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override;
};

// True for "DAP" and any path ending in ".DAP" (likewise for "ext_bus").
bool namedOrEndsWith(const std::string& name, const char* last);

} // namespace stepscribe
