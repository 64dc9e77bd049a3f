// The stepscribe instruction trace plugin: the plugin instance and its factory, the
// per-component trace bindings and the record writers ("parts") that turn trace-source
// records into Asphor text lines.
//
// Callbacks only store what a record says; at each instruction boundary every binding
// writes its pending records, in a fixed order, as whole lines into its line buffer
// and the buffer into its stream with one block write. Everything runs on the
// simulation thread and takes no locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rzo/plugin_interfaces.h"
#include "rzo/system_trace_interface.h"
#include "rzo/toggle_interface.h"
#include "rzo/trace_interface.h"
#include "stepscribe/line_buffer.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"

namespace mfw {
class ComponentRegistry;
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}
} // namespace mfw

namespace stepscribe {

class Stepscribe;
class PerComponent;
class AsphorHUVECallback;

using Stream = std::shared_ptr<FILE>;
// A handle that flushes the stream when the last holder lets go, and closes it unless it
// is standard output or standard error.
Stream wrapStream(FILE* f);
// Opened for writing, truncating, close-on-exec; null with errno set on failure.
FILE* openTraceFile(const std::string& name);

// Parameter ids of the base table.
enum ParameterId : uint32_t {
    P_TRACE_FILE = 0,
    P_FILE_PER_COMP = 1,
    P_INST_STEM = 2,
    P_TRACE_INSTRUCTIONS = 3,
    P_TRACE_CORE_REGISTERS,
    P_TRACE_VFP,
    P_TRACE_CP15,
    P_TRACE_LOADS_STORES,
    P_TRACE_TAG_LOADS_STORES,
    P_TRACE_CAP_TAG_LOADS_STORES,
    P_TRACE_BUS_ACCESSES,
    P_TRACE_EVENTS,
    P_TRACE_BRANCHES,
    P_TRACE_GENERIC_EVENTS = 13,
    P_START_COUNT = 14,
    P_END_COUNT = 15,
    P_QUANTUM = 16,
    P_LOADSTORE_WIDTH = 17,
    P_UPDATED_REGISTERS = 18,
    P_QUIET,
    P_UNBUFFERED,
    P_VFP_FULL_WIDTH,
    P_COUNT_PER_TARGET,
    P_COUNT_AS_TIMESTAMP = 23,
};

// The 24 records of the base table, in id order.
const std::vector<vrtapi::HUVEParameterInfo_t>& baseParameterTable();

// ---- record fields -----------------------------------------------------------------------

// Where one field's value lies in the records of one event class. Offset 0: the class
// does not carry the field (record offsets start after the class id).
struct Field {
    uint64_t offset = 0;
    uint16_t size = 0;    // bytes of a fixed field; 0 for a byte block or text
    uint16_t maxSize = 0; // room of a byte block or text
    const RZO::v1::EventFieldType* type = nullptr;

    bool present() const { return offset != 0; }
    // An integer field read at its own size (at most 8 bytes), little-endian; 0 when absent.
    __attribute__((always_inline)) uint64_t u(const uint8_t* record) const {
        if (!offset)
            return 0;
        const uint8_t* p = record + offset;
        // Tests rather than a jump table: each read site sees one size, which the branches learn.
        if (size == 1)
            return p[0];
        if (size == 8 || size == 0) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
        if (size == 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        if (size == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        uint64_t v = 0;
        const unsigned n = size > 8 ? 8u : size;
        for (unsigned i = 0; i < n; ++i)
            v |= uint64_t(p[i]) << (8 * i);
        return v;
    }
    // A byte block: its bytes and length, the stored length clamped to the field's room.
    std::pair<const uint8_t*, std::size_t> block(const uint8_t* record) const;
    // A text: the stored length counts the terminating zero; a stored 0 is an empty text.
    std::pair<const char*, std::size_t> text(const uint8_t* record) const;
    // The enumeration name of a value, or null.
    const char* enumName(uint64_t value) const;
};

// One subscription of a binding: the event class, its handler and the fields it reads,
// in request order. The callback's user data is the subscription itself.
struct Subscription {
    using Handler = void (PerComponent::*)(const Subscription&, const uint8_t*);
    PerComponent* binding = nullptr;
    std::string source;
    RZO::v1::EventClass* eventClass = nullptr;
    RZO::v1::EventCallback callback = nullptr;
    Handler handler = nullptr;
    bool registered = false;
    void* context = nullptr; // the writer or row a shared handler serves
    std::vector<Field> fields;
    const Field& operator[](std::size_t i) const { return fields[i]; }
};

struct FieldRequest {
    const char* name;
    bool optional = false;
};

// ---- record writers ----------------------------------------------------------------------

// A record text kept from record to record: a longer one than it has room for grows the
// storage to its old capacity plus the text's length; failing that, `failure` is the error.
class GrowingText {
public:
    GrowingText(std::size_t capacity, const char* failure)
        : data_(new char[capacity]), capacity_(capacity), failure_(failure) {}
    GrowingText(const GrowingText&) = delete;
    GrowingText& operator=(const GrowingText&) = delete;
    void assign(const char* text, std::size_t n) {
        if (n > capacity_) {
            const std::size_t capacity = capacity_ + n;
            char* grown;
            try {
                grown = new char[capacity];
            } catch (const std::bad_alloc&) {
                throw std::runtime_error(failure_);
            }
            data_.reset(grown);
            capacity_ = capacity;
        }
        if (n)
            std::memcpy(data_.get(), text, n);
        length_ = n;
    }
    void clear() { length_ = 0; }
    bool empty() const { return length_ == 0; }
    const char* data() const { return data_.get(); }
    std::size_t length() const { return length_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    const char* failure_;
};

class AsphorPart {
public:
    AsphorPart(Stepscribe& owner, PerComponent& binding);
    virtual ~AsphorPart() = default;
    // The timestamp, the unit and the display name with a blank after each.
    void writeLinePrefix(LineBuffer& b, uint64_t timestamp, const char* unit) const;
    void writeLineHeader(LineBuffer& b, uint64_t timestamp, const char* unit) const {
        writeLinePrefix(b, timestamp, unit);
    }

protected:
    Stepscribe& owner_;
    PerComponent& binding_;
    std::string prefix_; // display name and a blank, or empty
};

// Appends "_" after every fourth byte except the last: bytes printed high to low.
void appendBytesHighFirst(LineBuffer& b, const uint8_t* bytes, std::size_t n);
// Instruction-set character of an ISET value.
char isetCharacter(uint64_t iset);

class AsphorInstPart : public AsphorPart {
public:
    enum { PC, OPCODE, MODE, ISET, NS, ITSTATE, INST_COUNT, LOCAL_TIME, DISASS, SIZE, PADDR, NSDESC, PADDR2, NSDESC2, PCC };
    AsphorInstPart(Stepscribe& owner, PerComponent& binding);
    void onInstruction(const Subscription& s, const uint8_t* r);
    void onConditionFail() { mark_ = 'S'; }
    virtual void formatOpcode(uint64_t iset);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit);
    void clear() {
        pending_ = false;
        mark_ = 'T';
    }

protected:
    char estimateCondition() const;
    bool pending_ = false;
    char mark_ = 'T';
    uint64_t count_ = 0, pc_ = 0, paddr_ = 0, paddr2_ = 0;
    bool nsdesc_ = false, nsdesc2_ = false;
    char security_ = 's'; // 0: the source has no NS field
    uint8_t size_ = 0;
    uint32_t opcode_ = 0;
    char opcodeText_[9] = {};
    unsigned opcodeWidth_ = 0;
    char iset_ = '?';
    unsigned mode_ = 0; // 255: no MODE field
    std::vector<std::string> modeNames_;
    GrowingText disassembly_{64, "disassembly realloc failed"};
    bool hasCapability_ = false;
    uint64_t capability_ = 0;
    uint8_t capabilityTag_ = 0;
};

class AsphorRegPart : public AsphorPart {
public:
    AsphorRegPart(Stepscribe& owner, PerComponent& binding);
    void onCoreRegister(const Subscription& s, const uint8_t* r);
    void onStatusRegister(const Subscription& s, const uint8_t* r);
    void onSavedStatusRegister(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit);
    void clear();
    // Lower case, then "r0_usr".."r12_usr" -> "r0".."r12", and "sp"/"lr" -> "r13"/"r14"
    // when they are the whole name or followed by "_".
    static std::string displayName(const char* enumName);

private:
    std::vector<std::string> names_;
    std::vector<std::pair<uint32_t, uint32_t>> pending_;
    std::string status_, savedStatus_;
};

class AsphorFpPart : public AsphorPart {
public:
    using AsphorPart::AsphorPart;
    void onSingleRegister(const Subscription& s, const uint8_t* r) { add(s, r, 0); }
    void onDoubleRegister(const Subscription& s, const uint8_t* r) { add(s, r, 1); }
    void onQuadRegister(const Subscription& s, const uint8_t* r) { add(s, r, 2); }
    void onVfpSystemRegister(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit);
    void clear() {
        entries_.clear();
        fpscr_.clear();
        fpexc_.clear();
    }

private:
    struct Entry {
        uint64_t low, high;
        uint8_t kind, number, aliasing;
    };
    void add(const Subscription& s, const uint8_t* r, uint8_t kind);
    std::vector<Entry> entries_;
    std::string fpscr_, fpexc_;
};

struct Cp15Register {
    uint8_t crn, opc1, crm, opc2;
    bool banked;
    const char* name;
};
// The system-register names of memory architecture 0 (81 entries) and 1 (53 entries).
const std::vector<Cp15Register>& cp15Table(uint32_t memoryArchitecture);

class AsphorCp15Part : public AsphorPart {
public:
    enum { CRN, OPC1, CRM, OPC2, NS, VALUE, UNDEF, REG_NAME };
    enum { D_ADDR, D_EXT, D_VALUE, D_UNDEF, D_REG_NAME };
    AsphorCp15Part(Stepscribe& owner, PerComponent& binding, uint32_t memoryArchitecture);
    void onCp15Write(const Subscription& s, const uint8_t* r);
    void onCp14Write(const Subscription& s, const uint8_t* r);
    void onDebugMemoryWrite(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit);
    void clear() { lines_.clear(); }

private:
    const std::vector<Cp15Register>& table_;
    std::vector<std::string> lines_;
};

// Complete line texts formatted when the record arrives, and where each one ends.
class PendingLines {
public:
    PendingLines() {
        text_.reserve(200);
        ends_.reserve(10);
    }
    LineBuffer& text() { return line_; }
    // Ends the line being built in text() (which ends with its newline).
    void endLine() {
        addLine(line_);
        line_.clear();
    }
    // Keeps a copy of a line (with its newline) built in a buffer of the writer's own.
    void addLine(const LineBuffer& line) {
        text_.append(line.data(), line.length());
        try {
            ends_.push_back(text_.size());
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("FBL realloc failed");
        }
    }
    void write(LineBuffer& b, const AsphorPart& part, uint64_t timestamp, const char* unit) const {
        if (!ends_.empty()) // most parts have nothing at most instructions
            writeLines(b, part, timestamp, unit);
    }
    void clear() {
        text_.clear();
        ends_.clear();
    }
    bool empty() const { return ends_.empty(); }

private:
    void writeLines(LineBuffer& b, const AsphorPart& part, uint64_t timestamp, const char* unit) const;
    LineBuffer line_{128};
    std::string text_;
    std::vector<std::size_t> ends_;
};

// The process-wide scratch line of one record kind (named by `kind`, told apart further by
// `variant`); traces come on the one simulation thread. Made with `capacity` bytes at the kind's
// first record and emptied before each; the writer then keeps a copy of the finished line.
LineBuffer& scratchLine(const void* kind, std::size_t capacity, const void* variant = nullptr);

// Names of the atomic operations, by LOCK value minus 3 (LOCK 3 to 13).
extern const char* const kAtomicOperationNames[11];

class AsphorCMemPart : public AsphorPart {
public:
    enum { VADDR, RESPONSE, LOCK, TRANS, SIZE, ELEMENT_SIZE, DATA, TAG_CHECKED, TAG_CHECKED2, PADDR_TAG,
           CAP_TAGS_VALID, CAP_TAGS };
    enum { Z_VADDR, Z_RESPONSE, Z_SIZE, Z_TAG };
    using AsphorPart::AsphorPart;
    void onLoad(const Subscription& s, const uint8_t* r) { access(s, r, 'R'); }
    void onStore(const Subscription& s, const uint8_t* r) { access(s, r, 'W'); }
    void onZeroBlock(const Subscription& s, const uint8_t* r);
    void onSetAllocationTags(const Subscription& s, const uint8_t* r);
    void onEndianness(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit) { lines_.write(b, *this, timestamp, unit); }
    void clear() { lines_.clear(); }
    bool bigEndian() const { return bigEndian_; }

private:
    void access(const Subscription& s, const uint8_t* r, char kind);
    PendingLines lines_;
    bool bigEndian_ = false;
};

// Memory-tag ("T") and capability-tag ("C") loads and stores.
class AsphorTagMemPart : public AsphorPart {
public:
    enum { VADDR, RESPONSE, NUM_GRANULES, TAGS };
    AsphorTagMemPart(Stepscribe& owner, PerComponent& binding, char letter)
        : AsphorPart(owner, binding), letter_(letter) {}
    void write(LineBuffer& b, uint64_t timestamp, const char* unit) { lines_.write(b, *this, timestamp, unit); }
    void clear() { lines_.clear(); }

protected:
    void access(const Subscription& s, const uint8_t* r, char kind);

private:
    char letter_;
    PendingLines lines_;
};

class AsphorTMemPart : public AsphorTagMemPart {
public:
    AsphorTMemPart(Stepscribe& owner, PerComponent& binding) : AsphorTagMemPart(owner, binding, 'T') {}
    void onTagLoad(const Subscription& s, const uint8_t* r) { access(s, r, 'R'); }
    void onTagStore(const Subscription& s, const uint8_t* r) { access(s, r, 'W'); }
};

class AsphorCapMemPart : public AsphorTagMemPart {
public:
    AsphorCapMemPart(Stepscribe& owner, PerComponent& binding) : AsphorTagMemPart(owner, binding, 'C') {}
    void onCapTagLoad(const Subscription& s, const uint8_t* r) { access(s, r, 'R'); }
    void onCapTagStore(const Subscription& s, const uint8_t* r) { access(s, r, 'W'); }
};

class AsphorSyscallPart : public AsphorPart {
public:
    using AsphorPart::AsphorPart;
    void onSyscall(const Subscription& s, const uint8_t* r) { immediate_ = static_cast<uint32_t>(s[0].u(r)); }
    uint32_t immediate() const { return immediate_; }

private:
    uint32_t immediate_ = 0;
};

class AsphorEventPart : public AsphorPart {
public:
    AsphorEventPart(Stepscribe& owner, PerComponent& binding, uint32_t profile);
    void onException(const Subscription& s, const uint8_t* r);
    void onModeChange(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit);
    void clear();

private:
    uint32_t profile_;
    bool exception_ = false, modeChange_ = false;
    uint64_t address_ = 0;
    uint32_t number_ = 0;
    const char* name_ = nullptr;
    uint32_t syscall_ = 0;
    bool syscallValid_ = false;
    std::string modeText_;
};

class AsphorFlowPart : public AsphorPart {
public:
    enum { PC, TARGET_PC, TARGET_ISET, INST_COUNT };
    // The fields of EXCEPTION_RETURN, in the order they are asked for.
    enum { RET_PC, RET_ISET, RET_TARGET_PC, RET_TARGET_ISET, RET_INST_COUNT };
    using AsphorPart::AsphorPart;
    void onDirectBranch(const Subscription& s, const uint8_t* r) { branch(s, r, 'D'); }
    void onIndirectBranch(const Subscription& s, const uint8_t* r) { branch(s, r, 'I'); }
    void onExceptionReturn(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit);
    void clear() {
        pending_ = false;
        kind_ = '?';
        count_ = source_ = target_ = 0;
    }

private:
    void branch(const Subscription& s, const uint8_t* r, char kind);
    bool pending_ = false;
    char kind_ = '?';
    uint64_t count_ = 0, source_ = 0, target_ = 0;
    char targetIset_ = 'A';
};

class AsphorGenericEventPart : public AsphorPart {
public:
    using AsphorPart::AsphorPart;
    void onEvent(const Subscription& s, const uint8_t* r);
    void write(LineBuffer& b, uint64_t timestamp, const char* unit);
    void clear() { message_.clear(); }

private:
    GrowingText message_{64, "message realloc failed"};
};

// ---- the per-component binding -------------------------------------------------------------

class PerComponent {
public:
    PerComponent(Stepscribe& owner, RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                 Stream stream);
    virtual ~PerComponent();
    PerComponent(const PerComponent&) = delete;
    PerComponent& operator=(const PerComponent&) = delete;

    // Binding steps (each answers success).
    virtual bool bindCoreInfo(Subscription** out);
    virtual bool bindInstructions();
    virtual bool bindLocalTimeOnly();
    virtual bool bindInstStart();
    virtual bool bindInstEnd();
    // Counts every INST of the component in the owner's global counter.
    virtual bool registerInstructionCounter();
    virtual bool bindConditionFail();
    virtual bool bindCoreRegisters();
    virtual bool bindStatusRegister();
    virtual bool bindSavedStatusRegister();
    virtual bool bindVfpSingle();
    virtual bool bindVfpDouble();
    virtual bool bindVfpQuad();
    virtual bool bindVfpSystem();
    virtual bool bindCp15Writes();
    virtual bool bindCp14Writes();
    virtual bool bindDebugMemoryWrites();
    virtual bool bindStores();
    virtual bool bindLoads();
    virtual bool bindTagStores();
    virtual bool bindTagLoads();
    virtual bool bindCapTagStores();
    virtual bool bindCapTagLoads();
    virtual bool bindEndianness();
    virtual bool bindBusAccesses() { return true; }
    virtual bool bindBusAccessesSecond() { return true; }
    virtual bool bindExceptions();
    virtual bool bindExceptionEnd();
    virtual bool bindModeChanges();
    virtual bool bindDirectBranches();
    virtual bool bindIndirectBranches();
    virtual bool bindExceptionReturns();
    virtual bool bindPeriodic();
    virtual bool bindSync();
    virtual bool bindSyscalls();
    virtual bool bindGenericEvents();

    // Address printers.
    virtual void writePcWithCapability(LineBuffer& b, uint8_t tag, uint64_t capability, uint64_t pc, char security,
                                       uint64_t paddr, bool nsdesc, uint64_t paddr2, bool nsdesc2, unsigned side,
                                       unsigned width) {
        (void)tag;
        (void)capability;
        writePc(b, pc, paddr, nsdesc, security, paddr2, nsdesc2, side, width);
    }
    virtual void writePc(LineBuffer& b, uint64_t pc, uint64_t paddr, bool nsdesc, char security, uint64_t paddr2,
                         bool nsdesc2, unsigned side, unsigned width);
    virtual void writeAddress(LineBuffer& b, uint64_t address, unsigned dataSide, unsigned size);

    virtual void writePendingRecords(LineBuffer& b, uint64_t timestamp, const char* unit);
    virtual void writeRegisterRecords(LineBuffer& b, uint64_t timestamp, const char* unit);
    virtual void clearPendingRecords();
    // The names the 64-bit and GICv3 layers know these operations by.
    bool subscribeInstructions() { return bindInstructions(); }
    bool subscribeCoreRegisters() { return bindCoreRegisters(); }
    void writePending(LineBuffer& b, uint64_t timestamp, const char* unit) { writePendingRecords(b, timestamp, unit); }
    void writeRegisterLines(LineBuffer& b, uint64_t timestamp, const char* unit) {
        writeRegisterRecords(b, timestamp, unit);
    }
    void dropPending() { clearPendingRecords(); }

    // Subscribes to a source. Answers false when the step fails; a missing source that is
    // tolerated answers true with *out null.
    bool subscribe(const char* source, std::initializer_list<FieldRequest> fields, bool warnOnly,
                   Subscription** out = nullptr) {
        return subscribe(source, fields.begin(), fields.size(), warnOnly, out);
    }
    bool subscribe(const char* source, const FieldRequest* fields, std::size_t n, bool warnOnly,
                   Subscription** out = nullptr);
    // The same, with handler H registered while the binding is enabled.
    template <Subscription::Handler H>
    bool subscribeDeferred(const char* source, std::initializer_list<FieldRequest> fields, bool warnOnly,
                           Subscription** out = nullptr) {
        Subscription* s = nullptr;
        if (!subscribe(source, fields, warnOnly, &s))
            return false;
        if (s)
            keep(s, H, &dispatch<H>, false);
        if (out)
            *out = s;
        return true;
    }
    // The same, registered at once and for the binding's whole life.
    template <Subscription::Handler H>
    bool always(const char* source, std::initializer_list<FieldRequest> fields, bool warnOnly,
                Subscription** out = nullptr) {
        Subscription* s = nullptr;
        if (!subscribe(source, fields, warnOnly, &s))
            return false;
        if (s)
            keep(s, H, &dispatch<H>, true);
        if (out)
            *out = s;
        return true;
    }
    // The same with a handler known only at run time (a derived binding's member).
    bool deferredWith(Subscription::Handler h, const char* source, std::initializer_list<FieldRequest> fields,
                      bool warnOnly, Subscription** out = nullptr) {
        return deferredWith(h, source, fields.begin(), fields.size(), warnOnly, out);
    }
    bool deferredWith(Subscription::Handler h, const char* source, const FieldRequest* fields, std::size_t n,
                      bool warnOnly, Subscription** out = nullptr) {
        Subscription* s = nullptr;
        if (!subscribe(source, fields, n, warnOnly, &s))
            return false;
        if (s)
            keep(s, h, &dispatchStored, false);
        if (out)
            *out = s;
        return true;
    }
    // The same with a callback that calls the handler itself.
    bool deferredWith(Subscription::Handler h, RZO::v1::EventCallback callback, const char* source,
                      std::initializer_list<FieldRequest> fields, bool warnOnly, Subscription** out = nullptr) {
        Subscription* s = nullptr;
        if (!subscribe(source, fields.begin(), fields.size(), warnOnly, &s))
            return false;
        if (s)
            keep(s, h, callback, false);
        if (out)
            *out = s;
        return true;
    }
    static void dispatchStored(void* user, const RZO::v1::EventClass*, const uint8_t* record) {
        const Subscription& s = *static_cast<const Subscription*>(user);
        (s.binding->*s.handler)(s, record);
    }
    template <Subscription::Handler H>
    static void dispatch(void* user, const RZO::v1::EventClass*, const uint8_t* record) {
        const Subscription& s = *static_cast<const Subscription*>(user);
        (s.binding->*H)(s, record);
    }
    bool hasSource(const char* name) const { return trace_->findTraceSource(name) != nullptr; }

    bool enable();
    bool disable();
    // Unregisters everything, the callbacks that live for the whole binding included.
    void release();
    void addSubComponent(PerComponent* b);
    void writePendingNow(uint64_t timestamp, const char* unit);

    // Runs the binding steps in order; false at the first failing step.
    bool bindAll();

    // The record handlers, reached through their subscriptions.
    void onCoreInfo(const Subscription& s, const uint8_t* r);
    void onInst(const Subscription& s, const uint8_t* r);
    void onLocalTime(const Subscription& s, const uint8_t* r);
    void onInstStart(const Subscription& s, const uint8_t* r);
    void onInstEnd(const Subscription& s, const uint8_t* r);
    void onConditionFail(const Subscription& s, const uint8_t* r);
    void onSync(const Subscription& s, const uint8_t* r);
    void updateStartStop(const Subscription& s, const uint8_t* r);
    void onException(const Subscription& s, const uint8_t* r);
    void onExceptionEnd(const Subscription& s, const uint8_t* r);
    void onEvent(const Subscription& s, const uint8_t* r);
    void onSyscall(const Subscription& s, const uint8_t* r);
    // Hands a record to part M's handler H, after the window test unless Windowed is false.
    template <class P, std::unique_ptr<P> PerComponent::*M, void (P::*H)(const Subscription&, const uint8_t*),
              bool Windowed = true>
    void toPart(const Subscription& s, const uint8_t* r) {
        if (Windowed && !inWindow())
            return;
        if (P* p = (this->*M).get()) {
            (p->*H)(s, r);
            afterRecord();
        }
    }
    void onCp14Write(const Subscription& s, const uint8_t* r);
    void onDebugMemoryWrite(const Subscription& s, const uint8_t* r);

    // The start/end instruction window (defined after Stepscribe).
    bool inWindow() const;

    Stepscribe& owner() const { return owner_; }
    RZO::v1::ComponentTraceInterface* trace() const { return trace_; }
    const std::string& displayName() const { return displayName_; }
    uint32_t profile() const { return profile_; }
    uint32_t memoryArchitecture() const { return memArch_; }
    uint64_t quantum() const { return quantum_; }
    uint32_t registerWidth() const { return regWidth_; }
    uint32_t lastStatus() const { return lastStatus_; }
    void setLastStatus(uint32_t v) { lastStatus_ = v; }
    const Stream& stream() const { return stream_; }
    LineBuffer& buffer() { return buffer_; }
    bool enabled() const { return enabled_; }
    bool wanted() const { return wanted_; }
    void setWanted(bool w) { wanted_ = w; }
    std::string typeName() const;

    AsphorInstPart* instPart() { return inst_.get(); }
    // The INST subscription's event class, or null.
    RZO::v1::EventClass* instClass() const { return instClass_; }
    AsphorSyscallPart* syscallPart() { return syscall_.get(); }

protected:
    template <class P, class... A>
    P& part(std::unique_ptr<P>& p, A&&... a) {
        if (!p)
            p.reset(new P(owner_, *this, std::forward<A>(a)...));
        return *p;
    }
    void afterRecord();
    // Moves a subscription to the deferred or the always list with its handler.
    void keep(Subscription* s, Subscription::Handler h, RZO::v1::EventCallback callback, bool always);

    Stepscribe& owner_;
    RZO::v1::ComponentTraceInterface* trace_;
    std::string displayName_;
    uint32_t profile_ = 0;
    uint32_t memArch_ = 0;
    uint64_t quantum_;
    uint32_t lastStatus_ = 0;
    uint32_t regWidth_ = 0;
    Stream stream_;
    Subscription* endian_ = nullptr;
    uint64_t latestReported_ = 0;
    bool localTime_ = false; // INST carries LOCAL_TIME
    std::vector<std::unique_ptr<Subscription>> deferred_; // registered while enabled
    std::vector<std::unique_ptr<Subscription>> always_;   // registered at once
    std::vector<std::unique_ptr<Subscription>> plain_;    // no callback (CORE_INFO)
    RZO::v1::TraceSource* instSource_ = nullptr;
    RZO::v1::EventClass* instClass_ = nullptr;
    bool counterRegistered_ = false;
    bool enabled_ = false;
    bool wanted_ = true;
    PerComponent* parent_ = nullptr;
    std::vector<PerComponent*> subComponents_;

    std::unique_ptr<AsphorInstPart> inst_;
    std::unique_ptr<AsphorRegPart> reg_;
    std::unique_ptr<AsphorFpPart> fp_;
    std::unique_ptr<AsphorCp15Part> cp15_;
    std::unique_ptr<AsphorCMemPart> cmem_;
    std::unique_ptr<AsphorTMemPart> tmem_;
    std::unique_ptr<AsphorCapMemPart> capmem_;
    std::unique_ptr<AsphorEventPart> event_;
    std::unique_ptr<AsphorFlowPart> flow_;
    std::unique_ptr<AsphorSyscallPart> syscall_;
    std::unique_ptr<AsphorGenericEventPart> generic_;
    LineBuffer buffer_{500};
};

// ---- the plugin instance -------------------------------------------------------------------

class Stepscribe : public RZO::v0::PluginInstance, public ToggleInterface::ToggleRZOInterface {
public:
    using PerComponent = stepscribe::PerComponent;

    Stepscribe(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    ~Stepscribe() override;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) override;
    void release() override { delete this; }
    const char* getName() const override { return name_.c_str(); }

    virtual PerComponent* createPerComponent(RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                                             Stream stream);
    virtual bool bindComponent(PerComponent* binding) { return binding->bindAll(); }
    virtual PerComponent* createSubComponent(RZO::v1::ComponentTraceInterface*, const std::string& /*coreName*/,
                                             const std::string& /*displayName*/, Stream /*stream*/,
                                             const std::string& /*typeName*/) {
        return nullptr;
    }
    virtual bool bindSubComponent(PerComponent*, const std::string& /*typeName*/, bool /*forAtomics*/) {
        return false;
    }
    void enableTracing() override;
    void disableTracing() override;
    virtual void flushAndAdvance();
    // The names the 64-bit and GICv3 layers know the two write-outs by.
    void writeOutAll() { flushAndAdvance(); }
    void flushRecords() { flushAll(); }

    void flushAll();
    void flushOnce();
    void emitImmediately(PerComponent* binding);
    std::pair<uint64_t, const char*> currentTimestamp();

    // Parameter values.
    bool tracing(ParameterId id) const { return switches_[id - P_TRACE_INSTRUCTIONS]; }
    uint64_t startCount() const { return start_; }
    uint64_t endCount() const { return end_; }
    uint64_t defaultQuantum() const { return quantum_; }
    uint32_t displayWidth() const { return displayWidth_; }
    bool updatedRegisters() const { return updatedRegisters_; }
    bool quiet() const { return quiet_; }
    bool unbuffered() const { return unbuffered_; }
    bool vfpFullWidth() const { return vfpFullWidth_; }
    bool countPerTarget() const { return countPerTarget_; }
    bool countAsTimestamp() const { return countAsTimestamp_; }
    bool filePerComponent() const { return filePerComp_; }
    bool runControlLines() const { return runControlLines_; }
    // True while flushAndAdvance flushes.
    bool inFlushAndAdvance() const { return inFlushAndAdvance_; }
    const Stream& sharedStream() const { return shared_; }
    const std::vector<std::unique_ptr<PerComponent>>& bindings() const { return bindings_; }

    // State the bindings write.
    uint64_t globalCount = 0;
    uint64_t localTime = 0;
    uint64_t timeAtSync = 0;
    bool timeRefreshNeeded = true;
    bool useSimulationTime = false;
    bool instructionInProgress = false;
    uint64_t highestReported = 0;

    // Display names and file names.
    static std::string pathSuffix(const std::string& path, int k);
    static int uniqueSuffixDepth(const std::vector<std::string>& paths);
    static std::pair<std::string, std::string> splitFileName(const std::string& name, const std::string& fallback);

protected:
    bool runControlLines_ = false;

private:
    void attachRunControlCallback(vrtapi::HUVE* debug);
    bool attachCores(RZO::v1::SystemTraceInterface* system);

    std::string name_;
    std::string traceFile_;
    bool filePerComp_ = false;
    std::string stem_;
    bool switches_[11] = {true, true, true, true, true, true, true, false, true, false, false};
    uint64_t start_ = 0, end_ = 0, quantum_ = 10000;
    uint32_t displayWidth_ = 4;
    bool updatedRegisters_ = false, quiet_ = false, unbuffered_ = false, vfpFullWidth_ = false;
    bool countPerTarget_ = true, countAsTimestamp_ = false;
    std::string unit_;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    Stream shared_;
    bool flushedOnce_ = false;
    bool inFlushAndAdvance_ = false;
    std::unique_ptr<AsphorHUVECallback> runControl_;
    vrtapi::HUVE* runControlTarget_ = nullptr;
    std::vector<std::unique_ptr<PerComponent>> bindings_;
    mfw::ComponentRegistry* components_ = nullptr;
    bool toggleRegistered_ = false;
    vrtapi::CAInterfaceRegistry registry_{"Stepscribe"};
};

// Writes the trace's run-control lines at stops and breakpoint hits.
class AsphorHUVECallback : public vrtapi::HUVECallbackObj {
public:
    explicit AsphorHUVECallback(Stepscribe& owner);
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        return registry_.ObtainInterface(name, minRev, revOut);
    }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override {
        if (actual)
            *actual = 0;
    }
    void appliOutput(uint32_t, uint32_t, uint32_t* actual, const char*) override {
        if (actual)
            *actual = 0;
    }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t breakpoint) override;
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}

private:
    void noteModeChange();
    void writeLine(FILE* stream, const std::string& name, uint64_t value);
    Stepscribe& owner_;
    vrtapi::CAInterfaceRegistry registry_{"AsphorHUVECallback"};
    uint32_t mode_ = 1;
    std::vector<uint64_t> noted_;
};

class StepscribePluginFactory : public RZO::v1::PluginFactory {
public:
    StepscribePluginFactory();
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        return registry_.ObtainInterface(name, minRev, revOut);
    }
    uint32_t getNumberOfParameters() override;
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override;
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override;
    void release() override {}
    const char* getType() const override { return "TRACE"; }

private:
    vrtapi::CAInterfaceRegistry registry_{"StepscribePluginFactory"};
};

// The factory the module's entry answers: the most extended variant's.
StepscribePluginFactory& pluginFactory();

// Every record handler asks these first.
inline bool PerComponent::inWindow() const {
    const uint64_t s = owner_.startCount(), e = owner_.endCount(), c = owner_.globalCount;
    return s < e ? (s <= c && c <= e) : c >= s;
}

inline void PerComponent::afterRecord() {
    if (owner_.unbuffered())
        owner_.emitImmediately(this);
}

} // namespace stepscribe
