// The stand-in core's interpreter, bus accesses, ELF loading, debug interface and trace.
#include "test_core.h"

#include "analysis_plugins.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mfw/component_trace.h"
#include "mfw/scheduler_access.h"
#include "pv/transaction_attributes.h"
#include "vrtapi/huve_types.h"

namespace qev {

using namespace vrtapi;
namespace sched = mfw::v1_scheduler;

namespace {

// The rate used when the clock port is unbound or reports nothing above zero.
constexpr double kDefaultHz = 100e6;
constexpr uint64_t kDefaultQuantum = 10000; // instructions, when the scheduler has no quantum
// Each instruction is one little-endian 64-bit word: operation in bits 0-7, rd in 8-11, ra in
// 16-19, rb in 24-27 and a signed immediate in 32-63.
constexpr unsigned kInstructionBytes = 8;
// Bounds what loadElf allocates for one segment and keeps the segment's sizes within the 32-bit
// byte counts that debugWrite takes.
constexpr uint64_t kMaxSegmentBytes = 256ull << 20;
// Debugger ids: the general registers come first and these three follow. The 64-bit view starts at
// id 32, so additions here must stay below that.
constexpr uint32_t kRegPC = TestCore::kRegisterCount;
constexpr uint32_t kRegFlags = kRegPC + 1;
constexpr uint32_t kRegHalted = kRegPC + 2;

class FixedClock : public sched::FrequencySource {
public:
    const char* getName() override { return "qev.CoreClock"; }
    double getFrequency() override { return kDefaultHz; }
};

// The CORE_INFO source answers a state dump with one record of the core's description.
class CoreInfoSource : public mfw::EventSource<uint8_t, uint8_t, uint64_t> {
public:
    using EventSource::EventSource;
    // threadProc refreshes this before each quantum, so a state dump reports the length in use.
    uint64_t quantum = kDefaultQuantum;
    uint8_t profile = 1;
    // The two integers carry a callback and its user pointer. The callback is registered just for
    // the one record fired here, so the requester gets the description without staying subscribed.
    uint32_t handleClassRequest(RZO::v1::EventClass* eventClass, uintptr_t a, uintptr_t b) override {
        auto callback = reinterpret_cast<RZO::v1::EventCallback>(a);
        void* user = reinterpret_cast<void*>(b);
        if (callback && eventClass)
            eventClass->RegisterCallback(callback, user);
        fire(profile, 0, quantum); // memory architecture 0
        if (callback && eventClass)
            eventClass->UnregisterCallback(callback, user);
        return 0;
    }
};

using InstSource = mfw::EventSource<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint64_t, uint64_t, const char*,
                                    uint8_t, uint64_t, bool, uint64_t, bool, uint8_t>;
using EmptySource = mfw::EventSource<>;
using CountSource = mfw::EventSource<uint64_t>;
using SyscallSource = mfw::EventSource<uint32_t>;
// REG_WIDTH, NS, EL2.
using PrecallSource = mfw::EventSource<uint8_t, uint8_t, uint8_t>;
using ExceptionSource = mfw::EventSource<uint64_t, uint64_t, uint8_t>;
// VADDR, RESPONSE, LOCK, TRANS, SIZE, ELEMENT_SIZE, DATA (the bytes in memory order).
using AccessSource = mfw::EventSource<uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, mfw::size_and_pointer<8>>;

// The text-trace sources: ARCH, VFP_ARCH, EXT, answering a state request with one record.
class AsphorInfoSource : public mfw::EventSource<const char*, const char*, const char*> {
public:
    using EventSource::EventSource;
    // Works as in CoreInfoSource: register the requester, fire one record, unregister. The
    // floating-point and extension texts are empty.
    uint32_t handleClassRequest(RZO::v1::EventClass* eventClass, uintptr_t a, uintptr_t b) override {
        auto callback = reinterpret_cast<RZO::v1::EventCallback>(a);
        void* user = reinterpret_cast<void*>(b);
        if (callback && eventClass)
            eventClass->RegisterCallback(callback, user);
        fire("QTEST", "", "");
        if (callback && eventClass)
            eventClass->UnregisterCallback(callback, user);
        return 0;
    }
};
// ISA MODE NS PC OPCODE OPCODE_SIZE CCFAIL STREXFAIL PREFETCH DEBUG DISASS INST_COUNT CURRENT_TIME.
using AsphorInstSource = mfw::EventSource<uint8_t, uint8_t, uint8_t, uint64_t, uint32_t, uint8_t, bool, bool, bool,
                                          bool, const char*, uint64_t, uint64_t>;
// TYPE VECTOR INST_COUNT CURRENT_TIME.
using AsphorExcSource = mfw::EventSource<uint8_t, uint32_t, uint64_t, uint64_t>;
// LOAD ADDR DATA HAS_ATTRS PA NS TYPE SH INNER OUTER.
using AsphorLsSource = mfw::EventSource<bool, uint64_t, mfw::size_and_pointer<8>, bool, uint64_t, uint8_t, uint8_t,
                                        uint8_t, uint8_t, uint8_t>;
// NAME VALUE PRES SIZE.
using AsphorRegSource = mfw::EventSource<const char*, uint64_t, uint64_t, uint8_t>;
// TARGET_ISA TARGET_PC.
using AsphorBrSource = mfw::EventSource<uint8_t, uint64_t>;
using AsphorBlobSource = mfw::EventSource<mfw::size_and_pointer<8>>;

// Lets the callers skip costly work, such as formatting a disassembly, when nobody would receive
// the record.
bool traced(mfw::EventSourceBase* s) {
    return s->isActive() || s->getBypassState() != mfw::EventSourceBase::BYPASS_OFF;
}

// Indexed by the operation byte, so the null entries hold places and must stay when a row is
// edited. Entries after 0x45 are null by initialisation, and disassemble prints those as UNDEF.
// The names must agree with the switch in step().
const char* const kMnemonics[256] = {
    /*0x00*/ "NOP", "LI", "LUI", "MOV", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    /*0x10*/ "LDB", "LDH", "LDW", "LDD", "STB", "STH", "STW", "STD", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    /*0x20*/ "ADD", "SUB", "AND", "OR", "XOR", "SHL", "SHR", nullptr, "ADDI", "ANDI", "ORI", "XORI", nullptr, nullptr,
    nullptr, nullptr,
    /*0x30*/ "CMP", "CMPI", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "B", "BEQ", "BNE", "BLT", "BGE",
    "BLTU", "BGEU", nullptr,
    /*0x40*/ "WFI", "HALT", "SVC", "SMH", "CALL", "RET"};

// Prints all operand fields, whether or not the operation uses them. The word 0x0000000500020128
// gives "ADDI r1, r2, r0, #5".
std::string disassemble(uint64_t word) {
    const unsigned op = word & 0xFF;
    const char* m = kMnemonics[op];
    char text[96];
    std::snprintf(text, sizeof text, "%s r%u, r%u, r%u, #%d", m ? m : "UNDEF", unsigned((word >> 8) & 0xF),
                  unsigned((word >> 16) & 0xF), unsigned((word >> 24) & 0xF), int32_t(word >> 32));
    return text;
}

// Assembles n bytes, at most 8, with the lowest address as the least significant: 34 12 gives
// 0x1234. The result does not depend on the host's byte order.
uint64_t le(const uint8_t* p, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// The base-2 logarithm of the access size: 1, 2, 4 and 8 bytes give 0, 1, 2 and 3. Other sizes
// would also give 3, so callers pass just these four.
int32_t sizeCode(unsigned bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3; }

} // namespace

// ---- debug interface ------------------------------------------------------------------

CoreDebug::CoreDebug(TestCore& core, const std::string& instanceName, mfw::SimulationContext* context)
    : HUVEBase(instanceName, context), core_(core) {
    setText(features.targetName, core.getTypeName().empty() ? "QEVTestCore" : core.getTypeName().c_str());
    // Program breakpoints are the one kind announced here, matching execute(), which tests no
    // other type.
    features.handledBreakpoints = HUVE_TARGET_FEATURE_BPT_PROGRAM;
    features.nrBreakpointsAvailable = 0xFFFFFFFFu;
    char name[8];
    for (uint32_t i = 0; i < TestCore::kRegisterCount; ++i) {
        std::snprintf(name, sizeof name, "R%u", i);
        mfw::HUVERegisterDescriptor d;
        d.name = name;
        d.groups = "Core";
        d.registerId = static_cast<int32_t>(i);
        d.bitsWide = 64;
        d.description = "General-purpose register";
        // The accessors get the register id back and index the core with it, so the id given above
        // must equal the register's index.
        d.intRead = [this](int32_t id, uint64_t* w, bool) -> mfw::AccessFuncResult {
            *w = core_.reg(static_cast<uint32_t>(id));
            return 0;
        };
        d.intWrite = [this](int32_t id, const uint64_t* w, bool) -> mfw::AccessFuncResult {
            core_.setReg(static_cast<uint32_t>(id), *w);
            return 0;
        };
        AddRegister(d);
    }
    // One pair of accessors serves PC, FLAGS and HALTED and tells them apart by id. HALTED is the
    // final else, so a further register needs its own branch before it.
    auto special = [this](const char* n, uint32_t id, uint32_t display, const char* text, uint32_t bits) {
        mfw::HUVERegisterDescriptor d;
        d.name = n;
        d.groups = "Core";
        d.registerId = static_cast<int32_t>(id);
        d.bitsWide = bits;
        d.display = display;
        d.description = text;
        d.intRead = [this](int32_t rid, uint64_t* w, bool) -> mfw::AccessFuncResult {
            if (rid == static_cast<int32_t>(kRegPC)) *w = core_.pc();
            else if (rid == static_cast<int32_t>(kRegFlags)) *w = core_.flags();
            else *w = core_.runState() == TestCore::Halted ? 1u : 0u;
            return 0;
        };
        d.intWrite = [this](int32_t rid, const uint64_t* w, bool) -> mfw::AccessFuncResult {
            // Goes through setPC rather than storing the value, so moving the PC also drops the
            // cached fetch region and lets a halted core run again.
            if (rid == static_cast<int32_t>(kRegPC)) core_.setPC(*w);
            else if (rid == static_cast<int32_t>(kRegFlags)) core_.setFlags(*w);
            else core_.setRunState(*w ? uint32_t(TestCore::Halted) : uint32_t(TestCore::Running));
            return 0;
        };
        AddRegister(d);
    };
    special("PC", kRegPC, HUVE_REGTYPE_PC, "Program counter", 64);
    special("FLAGS", kRegFlags, HUVE_REGTYPE_HEX, "Compare flags: Z (1), LT (2), LTU (4)", 8);
    special("HALTED", kRegHalted, HUVE_REGTYPE_BOOL, "1 when the core has halted", 1);
    features.nPCRegNum = kRegPC;

    // A 64-bit register view for debuggers that expect one: X0-X15 are r0-r15, X16-X30, SP
    // and CPSR are plain storage the program does not use.
    constexpr uint32_t kRegX0 = 32, kRegSP = kRegX0 + 31, kRegCPSR = kRegSP + 1;
    // Cores with 32-bit registers get no X, V or floating-point registers. Ids in the wide view:
    // X0 to X30 are 32 to 62, SP is 63, CPSR 64, the semihosting registers 65 to 67, FPSR 68, FPCR
    // 69 and V0 to V31 are 70 to 101.
    const bool wideView = !core_.setup().registers32;
    for (uint32_t i = 0; wideView && i <= 30; ++i) {
        std::snprintf(name, sizeof name, "X%u", i);
        mfw::HUVERegisterDescriptor d;
        d.name = name;
        d.groups = "Vexa64 view";
        d.registerId = static_cast<int32_t>(kRegX0 + i);
        d.bitsWide = 64;
        d.description = i < TestCore::kRegisterCount ? "General-purpose register (rN)"
                        : i == 30                    ? "Link register: the return address of the last CALL"
                                                     : "Register without use";
        d.intRead = [this](int32_t id, uint64_t* w, bool) -> mfw::AccessFuncResult {
            // The id is turned back into a register number: id 37 is X5 and reads r5, id 62 is X30
            // and reads the link register, and id 52 is X20, which lives in wide_[4].
            const uint32_t n = static_cast<uint32_t>(id) - kRegX0;
            *w = n < TestCore::kRegisterCount ? core_.reg(n) : n == 30 ? core_.link() : wide_[n - TestCore::kRegisterCount];
            return 0;
        };
        d.intWrite = [this](int32_t id, const uint64_t* w, bool) -> mfw::AccessFuncResult {
            const uint32_t n = static_cast<uint32_t>(id) - kRegX0;
            if (n < TestCore::kRegisterCount) core_.setReg(n, *w);
            else if (n == 30) core_.setLink(*w);
            else wide_[n - TestCore::kRegisterCount] = *w;
            return 0;
        };
        AddRegister(d);
    }
    // Adds a register backed by one 64-bit variable. The accessors keep the pointer, so the
    // storage must live as long as the register; the callers pass members.
    auto plain = [this, wideView](const char* n, uint32_t id, uint32_t bits, uint64_t* storage) {
        mfw::HUVERegisterDescriptor d;
        d.name = n;
        d.groups = wideView ? "Vexa64 view" : "Core";
        d.registerId = static_cast<int32_t>(id);
        d.bitsWide = bits;
        d.description = "Register without use";
        d.intRead = [storage](int32_t, uint64_t* w, bool) -> mfw::AccessFuncResult {
            *w = *storage;
            return 0;
        };
        // Writes are cut to the register's width: 0x123456789 written to a 32-bit register stores
        // 0x23456789. The test for 64 is needed because shifting a 64-bit value by 64 is
        // undefined.
        d.intWrite = [storage, bits](int32_t, const uint64_t* w, bool) -> mfw::AccessFuncResult {
            *storage = bits < 64 ? *w & ((uint64_t(1) << bits) - 1) : *w;
            return 0;
        };
        AddRegister(d);
    };
    // Both variants use the same id, so a core shows either SP or SPSR there.
    if (wideView)
        plain("SP", kRegSP, 64, &sp_);
    else
        plain("SPSR", kRegSP, 32, &spsr_);
    plain("CPSR", kRegCPSR, 32, &cpsr_);

    // Semihosting: the action a pre-call subscriber leaves, and the security state and
    // exception level the calls report.
    constexpr uint32_t kRegSemihost = kRegCPSR + 1;
    // These registers point straight at the core's public fields. That is how a pre-call
    // subscriber answers: it writes semihostAction here while semihostingCall() waits for the
    // trace event to return.
    const struct {
        const char* name;
        uint64_t* storage;
        const char* text;
    } semihosting[] = {
        {"semihostAction", &core_.semihostAction, "1 while a semihosting call is announced; another value: taken"},
        {"NS", &core_.nonSecureState, "Non-secure state of semihosting calls"},
        {"EL", &core_.exceptionLevel, "Exception level of semihosting calls"},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        mfw::HUVERegisterDescriptor d;
        d.name = semihosting[i].name;
        d.groups = "Semihosting";
        d.registerId = static_cast<int32_t>(kRegSemihost + i);
        d.bitsWide = 64;
        d.description = semihosting[i].text;
        // The pointer is copied out of the table because the table ends with the constructor,
        // while the accessors live on.
        uint64_t* storage = semihosting[i].storage;
        d.intRead = [storage](int32_t, uint64_t* w, bool) -> mfw::AccessFuncResult {
            *w = *storage;
            return 0;
        };
        d.intWrite = [storage](int32_t, const uint64_t* w, bool) -> mfw::AccessFuncResult {
            *storage = *w;
            return 0;
        };
        AddRegister(d);
    }
    // The floating-point status and control a 64-bit debugger lists with the general registers,
    // and the SIMD registers it reads with them (a frame's saved registers, "info all-registers").
    if (wideView) {
        plain("FPSR", kRegSemihost + 3, 32, &fpsr_);
        plain("FPCR", kRegSemihost + 4, 32, &fpcr_);
        constexpr uint32_t kRegV0 = kRegSemihost + 5;
        for (uint32_t i = 0; i < 32; ++i) {
            std::snprintf(name, sizeof name, "V%u", i);
            mfw::HUVERegisterDescriptor d;
            d.name = name;
            d.groups = "Vexa64 view";
            d.registerId = static_cast<int32_t>(kRegV0 + i);
            d.bitsWide = 128;
            d.description = "Register without use";
            d.intRead = [this](int32_t id, uint64_t* w, bool) -> mfw::AccessFuncResult {
                // A 128-bit register travels as two 64-bit words, so the buffer must hold both.
                const uint64_t* v = vector_[static_cast<uint32_t>(id) - kRegV0];
                w[0] = v[0];
                w[1] = v[1];
                return 0;
            };
            d.intWrite = [this](int32_t id, const uint64_t* w, bool) -> mfw::AccessFuncResult {
                uint64_t* v = vector_[static_cast<uint32_t>(id) - kRegV0];
                v[0] = w[0];
                v[1] = w[1];
                return 0;
            };
            AddRegister(d);
        }
    }

    AddMemorySpace("Memory", "Memory through the core's bus", 0, 8, ~uint64_t(0), 1);
    // The other 28 entries are zero. Being static, the table stays valid after the constructor
    // returns.
    static const uint32_t kSizes[32] = {1, 2, 4, 8};
    mfw::HUVEMemBlock* block = addMemoryBlock(0, "Memory", "", 0, 0, ~uint64_t(0), 1, HUVE_MEM_ReadWrite, kSizes, this);
    if (block) {
        // The bus address is the sum of start and offset. A failed bus access becomes a general
        // error for the debugger and does not stop the core.
        block->unitRead = [this](void*, uint64_t offset, uint64_t start, uint8_t* data, uint32_t bytes,
                                 bool) -> mfw::AccessFuncResult {
            return core_.debugRead(start + offset, data, bytes) ? 0u : uint32_t(HUVE_STATUS_GeneralError);
        };
        block->unitWrite = [this](void*, uint64_t offset, uint64_t start, const uint8_t* data, uint32_t bytes,
                                  bool) -> mfw::AccessFuncResult {
            return core_.debugWrite(start + offset, data, bytes) ? 0u : uint32_t(HUVE_STATUS_GeneralError);
        };
    }

    // The spaces a semihosting call's memory is reached in: the bus, with the security state
    // each name stands for.
    const struct {
        const char* name;
        const char* text;
        bool nonSecure;
    } named[] = {
        {"Guest", "The core's bus, non-secure", true},
        {"NS Hyp", "The core's bus, non-secure (EL2)", true},
        {"Secure", "The core's bus, secure", false},
        {"Normal", "The core's bus, non-secure", true},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        // Space 0 is the plain memory space added above, so the named ones take ids 1 to 4.
        const uint32_t id = i + 1;
        AddMemorySpace(named[i].name, named[i].text, id, 8, ~uint64_t(0), 0);
        mfw::HUVEMemBlock* b = addMemoryBlock(id, named[i].name, "", 0, 0, ~uint64_t(0), 1, HUVE_MEM_ReadWrite, kSizes, this);
        if (!b)
            continue;
        // Copied to a local so that the accessors do not refer to the table, which is gone after
        // construction. The flag selects the bus generator whose security state the access
        // carries.
        const bool ns = named[i].nonSecure;
        b->unitRead = [this, ns](void*, uint64_t offset, uint64_t start, uint8_t* data, uint32_t bytes,
                                 bool) -> mfw::AccessFuncResult {
            return core_.debugReadAs(ns, start + offset, data, bytes) ? 0u : uint32_t(HUVE_STATUS_GeneralError);
        };
        b->unitWrite = [this, ns](void*, uint64_t offset, uint64_t start, const uint8_t* data, uint32_t bytes,
                                  bool) -> mfw::AccessFuncResult {
            return core_.debugWriteAs(ns, start + offset, data, bytes) ? 0u : uint32_t(HUVE_STATUS_GeneralError);
        };
    }

    huveProtocolPort().GetInstructionCount.bindFunction([this](unsigned long& n) -> HUVEReturn_t {
        n = core_.instructionCount();
        return HUVE_STATUS_OK;
    });
    // The cycle count is the sum of the per-instruction costs gathered in step(), so with a CPI
    // handler it can differ from the instruction count.
    huveProtocolPort().GetCycleCount.bindFunction([this](unsigned long& n, bool) -> HUVEReturn_t {
        n = core_.cycleCount();
        return HUVE_STATUS_OK;
    });
    // The callback returns no status, so a failure is given both as the error text and as a
    // message; success clears an earlier error text.
    huveProtocolPort().LoadApplicationFile.bindFunction([this](const std::string& file) {
        std::string message;
        if (core_.loadElf(file, message)) {
            setErrorText("");
        } else {
            setErrorText(message);
            core_.message(message, -1);
        }
    });
    setInitialized();
}

// Steps several instructions as one engine step: the length is kept here, the base class is asked
// for a single step, and execute() stops the simulation when the length has run.
HUVEReturn_t CoreDebug::HUVEExecSingleStep(uint32_t instructionCount, int8_t, int8_t stepOver) {
    if (stepOver)
        return HUVE_STATUS_ArgNotSupported; // the encoding has no calls to step over
    uint32_t mode = HUVE_EXECMODE_Stop;
    if (HUVEExecGetMode(&mode) == HUVE_STATUS_OK && mode == HUVE_EXECMODE_Run)
        return HUVE_STATUS_TargetBusy; // before the length changes under a running step
    // A halted core runs no instruction again: its step would never end. (One held in reset
    // steps once it is released, one waiting for an interrupt once that comes, and one not yet
    // powered on once it boots.)
    if (core_.runState() == TestCore::Halted && core_.poweredOn()) {
        setErrorText("The core has halted: it cannot step");
        return HUVE_STATUS_GeneralError;
    }
    // A count of 0 is taken as 1. With a length of 5 and a step starting at count 100, execute()
    // ends the step when the count reaches 105.
    stepLength_.store(instructionCount == 0 ? 1 : instructionCount, std::memory_order_release);
    return HUVEBase::HUVEExecSingleStep(1, 0, 0);
}

// ---- construction ----------------------------------------------------------------------

TestCore::TestCore(const std::string& name, mfw::SimulationContext* context, const CoreSetup& setup)
    : mfw::Component(name, context), setup_(setup) {
    threadName_ = getHierarchicalName();
    // Paired with detach() in the destructor. The handlers themselves are asked for later, at the
    // first instruction.
    CpiLibrary::instance().attach(context);
    // Must exist before buildTrace(), which installs its callbacks.
    lines_.reset(new LinePresence);
    // A shared master belongs to whoever created it, so it is neither added as a child nor
    // published here. The core makes its own generators on it in both cases.
    if (setup.sharedMaster) {
        master_ = setup.sharedMaster;
    } else {
        master_ = new pv::BusMaster(name + "_busmaster", context);
        addChild(master_);
        publishMasterPort(setup.busPortName, &master_->pvbus_m);
    }
    // The second master is published so that it can be bound; this constructor creates no
    // generator on it, and the accesses below go through master_.
    if (setup.secondMaster) {
        second_ = new pv::BusMaster(name + "_ahbp", context);
        addChild(second_);
        publishMasterPort("ahbp_m", &second_->pvbus_m);
    }
    // Separate generators keep their own attributes, so data, fetch and debugger accesses never
    // have to switch a shared security or instruction setting back and forth.
    data_ = master_->control.createTransactionGenerator();
    fetch_ = master_->control.createTransactionGenerator();
    debugGen_ = master_->control.createTransactionGenerator();
    secureGen_ = master_->control.createTransactionGenerator();
    nonSecureGen_ = master_->control.createTransactionGenerator();
    // All five carry the same master id, so the bus attributes debugger accesses to this core as
    // well.
    for (auto* g : {data_, fetch_, debugGen_, secureGen_, nonSecureGen_})
        g->setMasterID(setup.masterId);
    secureGen_->setNonSecure(false);
    nonSecureGen_->setNonSecure(true);
    fetch_->setInstruction(true);

    publishPeerPort("clk_in", &clk_in);
    publishPeerPort("poreset", &poreset.port);
    publishPeerPort("sysreset", &sysreset.port);
    publishPeerPort("intnmi", &intnmi.port);
    publishPeerPort("lockup", &lockup.port);
    publishPeerPort("sysresetreq", &sysresetreq.port);
    publishPeerPort("ticks", &ticks);
    // The lines are made when first looked up, and this callback is put on each before it is
    // published. A rising level wakes the thread; a falling one needs no action, because
    // interruptPending() reads the levels.
    intisr.createOnNeed(*this, "intisr", setup.interruptInputs, [this](InputLine& line) {
        line.onChange = [this](bool level) {
            if (level) wake();
        };
    });
    intnmi.onChange = [this](bool level) {
        if (level) wake();
    };
    // Set holds the core in reset; the release resets it.
    auto resetLine = [this](bool level) { holdInReset(level); };
    poreset.onChange = resetLine;
    sysreset.onChange = resetLine;
    // The count is the instruction count, not cycles. The run state is 1 while running; waiting,
    // held in reset and halted all read as 0.
    ticks.getValue.bindFunction([this]() -> unsigned long { return count_; });
    ticks.getRunState.bindFunction([this]() -> unsigned int { return state_ == Running ? 1u : 0u; });

    // Created before buildTrace(), which registers the trace sources with this object.
    debug_.reset(new CoreDebug(*this, getHierarchicalName(), context));
    addHUVEInterface("", debug_.get());
    bindDebugMap(*this);
    buildTrace();

    // Without a context there is no scheduler and no thread: the core can be inspected, but it
    // executes nothing by itself.
    if (context)
        scheduler_ = mfw::obtainSchedulerInterface(context, "QEVTestCore", getHierarchicalName().c_str());
    if (scheduler_) {
        // Created before the thread, whose body waits on it.
        wakeSignal_ = scheduler_->createThreadSignal((threadName_ + ".wake").c_str());
        thread_ = scheduler_->createThread(threadName_.c_str(), this);
        if (thread_)
            thread_->start();
    }
}

// Published ports are searched first, then the interrupt inputs. Looking up "intisr[5]" for the
// first time creates and publishes that line; the next lookup finds it in the base class.
mfw::Port* TestCore::lookupPort(const std::string& name) {
    if (mfw::Port* p = mfw::Component::lookupPort(name)) return p;
    return intisr.lookup(name);
}

TestCore::~TestCore() {
    // The thread goes first: a simulation that runs later must not start or resume the body of a
    // core that is gone. Then the signal it waited on.
    delete thread_;
    thread_ = nullptr;
    delete wakeSignal_;
    wakeSignal_ = nullptr;
    // The handlers go back to the library before this core detaches from it.
    CpiLibrary::instance().release(cpi_);
    if (dataPrefetch_) dataPrefetch_->release(); // prints the prefetcher's statistics
    if (instPrefetch_) instPrefetch_->release();
    CpiLibrary::instance().detach();
    // The callbacks in lines_ hold plain pointers to these two sources, which is why the prefetch
    // handlers that trigger them are released first.
    tracePrefetch_.reset();
    traceLineFetch_.reset();
    // The sources unregister from the debug object's trace set while it still exists.
    traceInst_.reset();
    traceCoreInfo_.reset();
    traceInstStart_.reset();
    traceInstEnd_.reset();
    traceCcFail_.reset();
    tracePeriodic_.reset();
    traceSyscall_.reset();
    tracePrecall_.reset();
    traceException_.reset();
    traceLoads_.reset();
    traceStores_.reset();
    traceSync_.reset();
    traceRegs64_.reset();
    for (auto* s : {&asphorInfo_, &asphorInst_, &asphorExc_, &asphorLs_, &asphorReg_, &asphorBr_, &asphorStep_,
                    &asphorBlob_})
        s->reset();
    // The interface is withdrawn before its object is destroyed, so the component does not keep a
    // dangling pointer.
    removeHUVEInterface("");
    debug_.reset();
}

// Creates the trace sources and registers them with the debug object. The fields of a source must
// be added in the order of its template arguments, and each fire() call passes its values in that
// order.
void TestCore::buildTrace() {
    using namespace RZO::v1;
    auto* inst = new InstSource("INST", "One executed instruction");
    inst->addField("PC", "Address of the instruction", FIELD_UNSIGNED, 8);
    inst->addField("OPCODE", "Low word of the instruction", FIELD_UNSIGNED, 4);
    inst->addField("MODE", "Execution mode", FIELD_ENUM, 1);
    // The first argument is the index of the field: PC is 0 and OPCODE 1, so MODE is 2. Inserting
    // a field earlier means renumbering these calls.
    inst->addEnumValue(2, 0, "Run");
    inst->addField("ISET", "Instruction set", FIELD_ENUM, 1);
    inst->addEnumValue(3, 0, "QTEST");
    inst->addField("NS", "Non-secure", FIELD_BOOL, 1);
    inst->addField("INST_COUNT", "Instructions executed before this one", FIELD_UNSIGNED, 8);
    inst->addField("LOCAL_TIME", "Instructions ahead of simulated time in this quantum", FIELD_UNSIGNED, 8);
    inst->addField("DISASS", "Disassembly", FIELD_STRING, 0, 96);
    inst->addField("SIZE", "Instruction bytes", FIELD_UNSIGNED, 1);
    inst->addField("PADDR", "Physical address", FIELD_UNSIGNED, 8);
    inst->addField("NSDESC", "Non-secure physical address", FIELD_BOOL, 1);
    inst->addField("PADDR2", "Physical address of a second part", FIELD_UNSIGNED, 8);
    inst->addField("NSDESC2", "Non-secure second part", FIELD_BOOL, 1);
    inst->addField("CORE_NUM", "Core number in its cluster", FIELD_UNSIGNED, 1);
    traceInst_.reset(inst);

    auto* info = new CoreInfoSource("CORE_INFO", "Description of the core");
    info->addField("ARCH_PROFILE", "Architecture profile", FIELD_ENUM, 1);
    info->addEnumValue(0, 0, "AR");
    info->addEnumValue(0, 1, "M");
    info->addEnumValue(0, 2, "A64");
    info->addField("MEM_ARCH", "Memory architecture", FIELD_UNSIGNED, 1);
    info->addField("QUANTUM_SIZE", "Instructions per quantum", FIELD_UNSIGNED, 8);
    // The profile uses the enum values just declared. Value 1 also selects the vector-table boot
    // and the microcontroller form of the text exceptions.
    info->profile = setup_.archProfile;
    traceCoreInfo_.reset(info);

    traceInstStart_.reset(new EmptySource("INST_START", "A quantum of instructions starts"));
    traceInstEnd_.reset(new EmptySource("INST_END", "A quantum of instructions ends"));
    traceCcFail_.reset(new EmptySource("CCFAIL", "A conditional branch was not taken"));
    auto* periodic = new CountSource("PERIODIC", "Instruction count at the end of each quantum");
    periodic->addField("INST_COUNT", "Instructions executed", FIELD_UNSIGNED, 8);
    tracePeriodic_.reset(periodic);
    auto* sys = new SyscallSource("SYSCALL", "An SVC instruction");
    sys->addField("IMM", "Immediate of the SVC", FIELD_UNSIGNED, 4);
    traceSyscall_.reset(sys);
    auto* precall = new PrecallSource("SEMIHOSTING_PRECALL", "A semihosting call, before the core performs it");
    precall->addField("REG_WIDTH", "Register width in bytes", FIELD_UNSIGNED, 1);
    precall->addField("NS", "Non-secure state", FIELD_BOOL, 1);
    precall->addField("EL2", "At exception level 2", FIELD_BOOL, 1);
    tracePrecall_.reset(precall);
    auto* exc = new ExceptionSource("EXCEPTION", "A fault that halted the core");
    exc->addField("PC", "Address of the faulting instruction", FIELD_UNSIGNED, 8);
    // The same numbers are passed by step(): 2 for a failed fetch, load or store and 1 for an
    // operation byte it does not know.
    exc->addField("VECTOR", "Fault kind: 1 undefined instruction, 2 bus error", FIELD_UNSIGNED, 8);
    exc->addField("CORE_NUM", "Core number in its cluster", FIELD_UNSIGNED, 1);
    traceException_.reset(exc);
    traceSync_.reset(new EmptySource("SYNC", "Simulated time was synchronised: a quantum starts"));
    // One loop builds both sources, so loads and stores keep the same layout and a consumer can
    // decode either in the same way.
    for (auto* pair : {&traceLoads_, &traceStores_}) {
        const bool loads = pair == &traceLoads_;
        auto* s = new AccessSource(loads ? "CORE_LOADS" : "CORE_STORES", loads ? "Data loads" : "Data stores");
        s->addField("VADDR", "Address", FIELD_UNSIGNED, 8);
        s->addField("RESPONSE", "Bus response: 1 done (the stand-in traces completed accesses only)",
                    FIELD_UNSIGNED, 1);
        s->addField("LOCK", "Lock kind: 0 plain", FIELD_UNSIGNED, 1);
        s->addField("TRANS", "Unprivileged access", FIELD_BOOL, 1);
        s->addField("SIZE", "Bytes", FIELD_UNSIGNED, 1);
        s->addField("ELEMENT_SIZE", "Bytes of one element (the whole access)", FIELD_UNSIGNED, 1);
        // The data is passed as a size and a pointer, so a record carries just the bytes accessed,
        // 8 at most.
        s->addField("DATA", "The bytes, lowest address first", FIELD_UNSIGNED, 0, 8);
        pair->reset(s);
    }
    auto* regs = new mfw::EventSource<uint8_t, uint64_t>("CORE_REGS64", "A register written by an instruction");
    regs->addField("ID", "Register: X0 to X15 are r0 to r15", FIELD_ENUM, 1);
    static const char* const kRegisterNames[16] = {"X0", "X1", "X2",  "X3",  "X4",  "X5",  "X6",  "X7",
                                                   "X8", "X9", "X10", "X11", "X12", "X13", "X14", "X15"};
    for (uint32_t i = 0; i < 16; ++i)
        regs->addEnumValue(0, i, kRegisterNames[i]);
    regs->addField("VALUE", "The value written", FIELD_UNSIGNED, 8);
    traceRegs64_.reset(regs);
    auto* prefetch = new mfw::EventSource<uint64_t, uint32_t>("PREFETCH", "A line prefetched by a prefetch plugin");
    prefetch->addField("ADDR", "Address", FIELD_UNSIGNED, 8);
    prefetch->addField("LEVEL", "Cache level: 0xffff any", FIELD_UNSIGNED, 4);
    tracePrefetch_.reset(prefetch);
    auto* lineFetch = new CountSource("LINE_FETCH", "A line fetched by the instruction prefetch plugin");
    lineFetch->addField("ADDR", "Address", FIELD_UNSIGNED, 8);
    traceLineFetch_.reset(lineFetch);
    // Has to run before the list below, which takes the pointers of the text sources as they are
    // at that moment.
    buildTextTrace();
    // The callbacks capture plain pointers; the unique pointers above own the sources. This is how
    // a plugin's action on the line model becomes a trace record of this core.
    lines_->onPrefetch = [prefetch](uint64_t address, uint32_t level) { prefetch->fire(address, level); };
    lines_->onLineFetch = [lineFetch](uint64_t address) { lineFetch->fire(address); };
    mfw::ComponentTrace& trace = debug_->componentTrace();
    for (auto* s : {traceInst_.get(), traceCoreInfo_.get(), traceInstStart_.get(), traceInstEnd_.get(),
                    traceCcFail_.get(), tracePeriodic_.get(), traceSyscall_.get(), tracePrecall_.get(), traceException_.get(),
                    traceLoads_.get(), traceStores_.get(), traceSync_.get(), traceRegs64_.get(), tracePrefetch_.get(),
                    traceLineFetch_.get(), asphorInfo_.get(), asphorInst_.get(), asphorExc_.get(), asphorLs_.get(),
                    asphorReg_.get(), asphorBr_.get(), asphorStep_.get(), asphorBlob_.get()})
        trace.addTraceSource(s);
}

// Builds the second family of sources, which carry names and times ready for text output. step()
// fires them next to the plain ones, so one instruction can produce records in both.
void TestCore::buildTextTrace() {
    using namespace RZO::v1;
    asphorInfo_.reset(new AsphorInfoSource("ASPHOR_INFO", "Description of the core for text traces"));
    asphorInfo_->addField("ARCH", "Instruction set", FIELD_STRING, 0, 16);
    asphorInfo_->addField("VFP_ARCH", "Floating point: none", FIELD_STRING, 0, 16);
    asphorInfo_->addField("EXT", "Extensions: none", FIELD_STRING, 0, 16);

    auto* inst = new AsphorInstSource("ASPHOR_INST", "One instruction, for text traces");
    inst->addField("ISA", "Instruction set", FIELD_ENUM, 1);
    inst->addEnumValue(0, 0, "QTEST");
    inst->addField("MODE", "Execution mode", FIELD_ENUM, 1);
    inst->addEnumValue(1, 0, "Run");
    inst->addField("NS", "Security state", FIELD_ENUM, 1);
    inst->addEnumValue(2, 0, "SEC");
    inst->addEnumValue(2, 1, "NSEC");
    inst->addField("PC", "Address of the instruction", FIELD_UNSIGNED, 8);
    inst->addField("OPCODE", "Low word of the instruction", FIELD_UNSIGNED, 4);
    inst->addField("OPCODE_SIZE", "Instruction bytes", FIELD_UNSIGNED, 1);
    inst->addField("CCFAIL", "A conditional branch not taken", FIELD_BOOL, 1);
    inst->addField("STREXFAIL", "A failed exclusive store (never)", FIELD_BOOL, 1);
    inst->addField("PREFETCH", "The instruction could not be fetched", FIELD_BOOL, 1);
    inst->addField("DEBUG", "Executed for a debugger (never)", FIELD_BOOL, 1);
    inst->addField("DISASS", "Disassembly", FIELD_STRING, 0, 96);
    inst->addField("INST_COUNT", "Instructions executed before this one", FIELD_UNSIGNED, 8);
    inst->addField("CURRENT_TIME", "Simulated time of the instruction, in the scheduler's ticks", FIELD_UNSIGNED, 8);
    asphorInst_.reset(inst);

    auto* exc = new AsphorExcSource("ASPHOR_EXC", "A fault that halted the core, for text traces");
    exc->addField("TYPE", "Exception type", FIELD_ENUM, 1);
    exc->addEnumValue(0, 0, "Vexa64");
    exc->addEnumValue(0, 1, "MARCH");
    exc->addField("VECTOR", "Vector: 0x200 (64-bit) or 3, HardFault (microcontroller)", FIELD_UNSIGNED, 4);
    exc->addField("INST_COUNT", "Instructions executed before the fault", FIELD_UNSIGNED, 8);
    exc->addField("CURRENT_TIME", "Simulated time of the fault, in the scheduler's ticks", FIELD_UNSIGNED, 8);
    asphorExc_.reset(exc);

    auto* ls = new AsphorLsSource("ASPHOR_LS", "A data load or store, for text traces");
    ls->addField("LOAD", "A load", FIELD_BOOL, 1);
    ls->addField("ADDR", "Address", FIELD_UNSIGNED, 8);
    ls->addField("DATA", "The bytes, lowest address first", FIELD_UNSIGNED, 0, 8);
    ls->addField("HAS_ATTRS", "Memory attributes follow (never: none are modelled)", FIELD_BOOL, 1);
    ls->addField("PA", "Physical address (the address)", FIELD_UNSIGNED, 8);
    // Each pair is a field name and the text of its single value 0. LOAD to PA are fields 0 to 4,
    // so NS is field 5 and OUTER field 9, which gives the index 5 + i. load() and store() pass 0
    // for all five.
    const char* const kAttributes[][2] = {{"NS", "SEC"}, {"TYPE", "Normal"}, {"SH", "NSH"}, {"INNER", ""}, {"OUTER", ""}};
    for (uint32_t i = 0; i < 5; ++i) {
        ls->addField(kAttributes[i][0], "Memory attribute (not modelled)", FIELD_ENUM, 1);
        ls->addEnumValue(5 + i, 0, kAttributes[i][1]);
    }
    asphorLs_.reset(ls);

    auto* reg = new AsphorRegSource("ASPHOR_REG", "A register written by an instruction, for text traces");
    reg->addField("NAME", "Register name", FIELD_STRING, 0, 8);
    reg->addField("VALUE", "The value written", FIELD_UNSIGNED, 8);
    reg->addField("PRES", "Bits of the value not known (none)", FIELD_UNSIGNED, 8);
    reg->addField("SIZE", "Register bits", FIELD_UNSIGNED, 1);
    asphorReg_.reset(reg);

    auto* br = new AsphorBrSource("ASPHOR_BR", "A taken branch, for text traces");
    br->addField("TARGET_ISA", "Instruction set at the target", FIELD_ENUM, 1);
    br->addEnumValue(0, 0, "QTEST");
    br->addField("TARGET_PC", "Branch target", FIELD_UNSIGNED, 8);
    asphorBr_.reset(br);

    asphorStep_.reset(new EmptySource("ASPHOR_STEP", "The end of one instruction's records, for text traces"));
    auto* blob = new AsphorBlobSource("ASPHOR_BLOB", "Encoded data for text traces (the stand-in sends none)");
    blob->addField("DATA", "The encoded words", FIELD_UNSIGNED, 0, 8);
    asphorBlob_.reset(blob);
}

// Simulated time stands still while execute() runs a quantum, so the instructions already run in
// it are added as time. 2500 instructions at 100 MHz add 25 microseconds. Without a scheduler the
// instruction count serves as time.
uint64_t TestCore::traceTime() const {
    if (!scheduler_)
        return count_;
    const uint64_t ahead = count_ - quantumStartCount_;
    return scheduler_->getCurrentSimulatedTime() +
           (ahead && quantumHz_ > 0 ? mfw::secondsToTicks(scheduler_, static_cast<double>(ahead) / quantumHz_) : 0);
}

void TestCore::fireTextException() {
    if (!traced(asphorExc_.get()))
        return;
    // Profile 1 reports type 1 with vector 3; the other profiles report type 0 with vector 0x200.
    const bool micro = setup_.archProfile == 1;
    static_cast<AsphorExcSource*>(asphorExc_.get())
        ->fire(micro ? 1 : 0, micro ? 3u : 0x200u, count_, traceTime());
}

// ---- run control -----------------------------------------------------------------------

void TestCore::setPC(uint64_t v) {
    // Sets where execution goes on, for the debugger and for loadElf, and may restart the core as
    // a side effect.
    pc_ = v;
    // Marks that there is something to run: resetCore() leaves a core without a program halted.
    hasProgram_ = true;
    // Written while held (a loader placing a pattern's further cores): the release starts there.
    if (state_ == InReset)
        entry_ = v;
    // The next fetch asks the bus for a region again instead of relying on the one around the old
    // address.
    fetchRegionValid_ = false;
    // A debugger moving a halted core on lets it run again.
    if (state_ == Halted)
        setRunState(Running);
}

void TestCore::setRunState(uint32_t s) {
    // The exchange returns the previous state in the same atomic step, so the thread is woken only
    // on a real change to Running. In the other states the thread sleeps and would not notice the
    // change by itself.
    const uint32_t before = state_.exchange(s);
    if (before != s && s == Running)
        wake();
}

// Harmless when nothing waits: threadProc checks the state again after each wake. The signal is
// missing when the core was built without a scheduler.
void TestCore::wake() {
    if (wakeSignal_)
        wakeSignal_->notify();
}

void TestCore::holdInReset(bool asserted) {
    // Asserting stops the core at its next check of the state. A release matters only for a core
    // that is held; otherwise it is ignored and a running program is not restarted.
    if (asserted) setRunState(InReset);
    else if (state_ == InReset) resetCore();
}

void TestCore::resetCore() {
    // Registers, flags and link are cleared, and the PC returns to the entry. The instruction and
    // cycle counts go on, so traces keep rising numbers across a reset.
    for (auto& r : regs_)
        r = 0;
    flags_ = 0;
    link_ = 0;
    pc_ = entry_;
    fetchRegionValid_ = false;
    lastError_.clear();
    lockup.drive(false);
    // Comes after the PC is set to the entry, because a valid reset vector replaces it. An
    // application loaded from a file takes precedence over the boot memory.
    if (setup_.archProfile == 1 && loaded_.empty()) bootFromVectorTable();
    // The state changes last, since this wakes the thread and everything above must be in place by
    // then.
    setRunState(hasProgram_ ? Running : Halted);
}

void TestCore::bootFromVectorTable() {
    // An M-profile core without a loaded application boots from its boot memory, each reset:
    // the reset vector is the word at 4 of the vector table at 0, its low bit set when
    // an image is there. Anything else (an erased or absent image) changes nothing.
    uint8_t word[4] = {};
    if (!debugRead(4, word, 4)) return;
    // The bytes are joined in little-endian order. 01 02 00 00 gives 0x201: the low bit is set, so
    // the core starts at 0x200.
    const uint32_t vector = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    if ((vector & 1u) == 0) return;
    pc_ = vector & ~1u;
    hasProgram_ = true;
}

// Looks at levels alone; there is no mask or priority, so one asserted line is enough to end a
// wait.
bool TestCore::interruptPending() const {
    if (intnmi.asserted)
        return true;
    // Goes through the vector itself because lines not yet made are null there, and the const
    // index operator would dereference them.
    for (const auto& line : intisr.lines)
        if (line && line->asserted)
            return true;
    return false;
}

double TestCore::frequency() {
    // An unbound port must not be called, and a rate of zero would make threadProc divide by zero;
    // both cases fall back to the default.
    if (!clk_in.rateInHz.isUnbound()) {
        const double hz = clk_in.rateInHz();
        if (hz > 0)
            return hz;
    }
    return kDefaultHz;
}

// Answers just the default quantum; for other properties it returns false and leaves the value
// untouched.
bool TestCore::getThreadProperty(uint32_t property, uint64_t* value) {
    if (property == sched::TP_DEFAULT_QUANTUM_SIZE && value) {
        *value = kDefaultQuantum;
        return true;
    }
    return false;
}

// The body of the core's thread: it sleeps while the core is not running, otherwise runs one
// quantum of instructions at once and then lets the matching time pass.
void TestCore::threadProc() {
    if (!ownClock_)
        ownClock_.reset(new FixedClock());
    // Tells the debug interface that a halted core can no longer be waiting for its boot, so
    // single steps on it are refused from now on.
    poweredOn_.store(true, std::memory_order_release);
    // Power-on is a release from reset too: a core nothing holds boots as it would then.
    if (state_ == Halted && !hasProgram_ && setup_.archProfile == 1 && loaded_.empty()) {
        bootFromVectorTable();
        if (hasProgram_) setRunState(Running);
    }
    for (;;) {
        if (state_ != Running) {
            // A wait ends here when an interrupt is already pending. The state is stored directly
            // because this is the thread that setRunState() would wake.
            if (state_ == Waiting && interruptPending()) {
                state_ = Running;
                continue;
            }
            // Without a signal the thread looks again after 1000000 ticks. A wake does not promise
            // a runnable core, for example when an interrupt rises on a halted one, so the loop
            // tests the state again.
            if (wakeSignal_) scheduler_->wait(wakeSignal_);
            else scheduler_->wait(uint64_t(1000000));
            continue;
        }
        // Read for each quantum, so a changed clock rate takes effect at the next one.
        const double hz = frequency();
        const double quantumSeconds = scheduler_->getGlobalQuantumSeconds();
        // The quantum in instructions, at one instruction per clock period and rounded to the
        // nearest: 0.0001 s at 100 MHz gives 10000.
        uint64_t quantum = quantumSeconds > 0 ? static_cast<uint64_t>(quantumSeconds * hz + 0.5) : kDefaultQuantum;
        // A very slow clock can round to zero instructions; at least one must run for the core to
        // advance.
        if (quantum == 0)
            quantum = 1;
        static_cast<CoreInfoSource*>(traceCoreInfo_.get())->quantum = quantum;
        static_cast<EmptySource*>(traceSync_.get())->fire();
        static_cast<EmptySource*>(traceInstStart_.get())->fire();
        // The reference point for traceTime(), which needs both the count and the rate at the
        // start of this quantum.
        quantumStartCount_ = count_;
        quantumHz_ = hz;
        uint64_t ran = execute(quantum);
        static_cast<EmptySource*>(traceInstEnd_.get())->fire();
        static_cast<CountSource*>(tracePeriodic_.get())->fire(count_);
        if (ran == 0)
            ran = 1; // a core that stopped at once still lets time pass
        // Time passes for what really ran: 40 instructions at 100 MHz take 400 ns, even if the
        // quantum allowed 10000. The CPI figures do not enter here; they feed the cycle count
        // alone.
        const double seconds = static_cast<double>(ran) / hz;
        scheduler_->wait(mfw::secondsToTicks(scheduler_, seconds));
    }
}

// Runs up to count instructions and returns how many steps were made. It ends early when the state
// leaves Running or when endQuantum_ is set, which faults, waits, halts, breakpoints and finished
// steps do.
uint64_t TestCore::execute(uint64_t count) {
    endQuantum_ = false;
    fetchRegionValid_ = false; // regions may have been revoked since the last quantum
    uint64_t ran = 0;
    while (ran < count && state_ == Running && !endQuantum_) {
        // Breakpoints stop before the instruction at their address runs.
        if (!skipBreakpoint_) {
            // Every breakpoint at this address is reported, in the order they were set; only
            // those that ask for it let execution go on. Reporting may change the list: copy first.
            std::vector<std::pair<uint32_t, bool>> hits;
            // Only enabled program breakpoints at the present PC count. Each is kept with its wish
            // to continue, so one that stops wins over others that do not.
            for (const auto& b : debug_->programBreakpoints())
                if (b.request.enabled && b.request.type == HUVE_BPT_PROGRAM && b.request.address.location.addr == pc_)
                    hits.emplace_back(b.id, b.request.continueExecution != 0);
            bool hit = false;
            for (const auto& h : hits)
                hit = hit || !h.second;
            // The stop is asked for before the hit is told: a debugger told of it may ask for
            // the next step or run at once, and the engine takes that once the stop is seen.
            if (hit)
                debug_->stopSimulation();
            for (const auto& h : hits)
                debug_->notifyBreakpointHit(h.first);
            if (hit) {
                // The instruction at the breakpoint has not run yet. The flag lets it run on
                // resumption; without it the core would stop at the same place again and never get
                // past.
                skipBreakpoint_ = true;
                endQuantum_ = true;
                break;
            }
        }
        // Valid for one instruction, so a loop that comes back to the address hits the breakpoint
        // again.
        skipBreakpoint_ = false;
        step();
        ++ran;
        // A pending step by instruction count ends after its length.
        if (debug_->stepMarker() == 0 && count_ >= debug_->stepStartCount() + debug_->stepLength()) {
            debug_->stopSimulation();
            endQuantum_ = true;
        }
    }
    return ran;
}

// Halts the core and raises lockup, which stays high until a reset or a successful load. Callers
// fire their trace records first and return afterwards, leaving the PC on the faulting
// instruction.
void TestCore::fault(const std::string& text) {
    lastError_ = text;
    setRunState(Halted);
    endQuantum_ = true;
    lockup.drive(true);
    message(text, 0);
}

// ---- bus accesses ----------------------------------------------------------------------

bool TestCore::fetch(uint64_t address, uint64_t& word) {
    // The fast path reads through the pointer obtained earlier. The whole instruction must lie in
    // the region, whose last address is inclusive: with 0x1000 to 0x1FFF, address 0x1FF8 fits and
    // 0x1FFC does not. The last comparison rejects an address whose end wraps past zero.
    if (fetchRegionValid_ && fetchRegion_.pointer && address >= fetchRegion_.first &&
        address + kInstructionBytes - 1 <= fetchRegion_.last && address + kInstructionBytes > address) {
        word = le(fetchRegion_.pointer + (address - fetchRegion_.first), kInstructionBytes);
        return true;
    }
    pv::TransactionAttributes attributes;
    attributes.setBit(pv::TransactionAttributes::INSTRUCTION, true);
    attributes.masterId = setup_.masterId;
    pv::DirectAccessRegion region;
    // The region returned is checked as well, since it may not cover all bytes of this
    // instruction. It is cached until the PC is set, a debug write succeeds, the core is reset or
    // a new quantum starts.
    if (fetch_->requestDirectAccess(true, &attributes, nullptr, address, &region) && region.pointer &&
        address >= region.first && address + kInstructionBytes - 1 <= region.last) {
        fetchRegion_ = region;
        fetchRegionValid_ = true;
        word = le(region.pointer + (address - region.first), kInstructionBytes);
        return true;
    }
    // Memory that grants no direct access is read by a normal transaction. A failure here becomes
    // a bus error in step().
    return fetch_->read64(address, &word);
}

bool TestCore::load(uint64_t address, unsigned size, uint64_t& value) {
    uint8_t bytes[8] = {};
    uint8_t status = 0;
    // A failed read returns before value is touched and before anything is traced, so the
    // prefetchers and the trace see completed accesses alone.
    if (!data_->read(address, sizeCode(size), bytes, false, &status))
        return false;
    // The value is zero-extended: a byte 0xFF loads as 255, not as -1.
    value = le(bytes, size);
    if (dataPrefetch_) dataPrefetch_->onAccess(0, 0, address, setup_.coreNumber);
    if (dataPrefetch_ || instPrefetch_) lines_->fill(address); // the model serves the prefetchers only
    const uint8_t n = static_cast<uint8_t>(size);
    static_cast<AccessSource*>(traceLoads_.get())->fire(address, 1, 0, false, n, n, {size, bytes});
    static_cast<AsphorLsSource*>(asphorLs_.get())->fire(true, address, {size, bytes}, false, address, 0, 0, 0, 0, 0);
    return true;
}

bool TestCore::store(uint64_t address, unsigned size, uint64_t value) {
    uint8_t bytes[8];
    // All eight bytes are laid out from the lowest, and the size decides how many are written. A
    // two-byte store of 0x12345678 writes 78 56.
    for (unsigned i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    uint8_t status = 0;
    if (!data_->write(address, sizeCode(size), bytes, false, &status))
        return false;
    if (dataPrefetch_) dataPrefetch_->onAccess(0, 0, address, setup_.coreNumber);
    if (dataPrefetch_ || instPrefetch_) lines_->fill(address); // the model serves the prefetchers only
    const uint8_t n = static_cast<uint8_t>(size);
    static_cast<AccessSource*>(traceStores_.get())->fire(address, 1, 0, false, n, n, {size, bytes});
    static_cast<AsphorLsSource*>(asphorLs_.get())->fire(false, address, {size, bytes}, false, address, 0, 0, 0, 0, 0);
    return true;
}

namespace {
// The widest naturally aligned access that fits what is left.
unsigned chunkBytes(uint64_t address, uint64_t left) {
    // The caller must have at least one byte left. 14 bytes from 0x1003 are split into 1 at
    // 0x1003, 4 at 0x1004, 8 at 0x1008 and 1 at 0x1010.
    for (unsigned n = 8; n > 1; n /= 2)
        if (left >= n && (address & (n - 1)) == 0) return n;
    return 1;
}
} // namespace

// Splits the range into aligned accesses and stops at the first that fails; the bytes read before
// it are already in the buffer. A length of zero succeeds without touching the bus.
bool TestCore::debugRead(uint64_t address, uint8_t* data, uint32_t bytes) {
    uint8_t status = 0;
    for (uint32_t done = 0; done < bytes;) {
        const unsigned n = chunkBytes(address + done, bytes - done);
        if (!debugGen_->read(address + done, sizeCode(n), data + done, true, &status))
            return false;
        done += n;
    }
    return true;
}

// The common loop for accesses with a chosen security state: the generator carries that state and
// the flag selects the direction.
bool TestCore::debugAccess(pv::TransactionGenerator* g, bool write, uint64_t address, uint8_t* data, uint32_t bytes) {
    uint8_t status = 0;
    for (uint32_t done = 0; done < bytes;) {
        const unsigned n = chunkBytes(address + done, bytes - done);
        const bool ok = write ? g->write(address + done, sizeCode(n), data + done, true, &status)
                              : g->read(address + done, sizeCode(n), data + done, true, &status);
        if (!ok)
            return false;
        done += n;
    }
    // The write may have changed code, so the next fetch asks for its region again.
    if (write)
        fetchRegionValid_ = false;
    return true;
}

bool TestCore::debugReadAs(bool nonSecure, uint64_t address, uint8_t* data, uint32_t bytes) {
    return debugAccess(nonSecure ? nonSecureGen_ : secureGen_, false, address, data, bytes);
}

bool TestCore::debugWriteAs(bool nonSecure, uint64_t address, const uint8_t* data, uint32_t bytes) {
    // The cast is needed because debugAccess takes one pointer for both directions; with the write
    // flag set, the buffer serves as the source.
    return debugAccess(nonSecure ? nonSecureGen_ : secureGen_, true, address, const_cast<uint8_t*>(data), bytes);
}

// r0 the operation, r1 the parameter block; r0 receives the result. Announced first, so that a
// subscriber can take the call over.
void TestCore::semihostingCall() {
    // Set to 1 before each announcement, so an answer left by an earlier call cannot be mistaken
    // for one to this call.
    semihostAction = 1;
    const uint8_t width = setup_.registers32 ? 4 : 8;
    // The subscriber runs inside this call and may change semihostAction through its debugger
    // register. Any value other than 1 afterwards means the call was taken, and the core leaves it
    // alone.
    static_cast<PrecallSource*>(tracePrecall_.get())->fire(width, nonSecureState != 0, exceptionLevel == 2);
    if (semihostAction != 1)
        return;
    ownSemihosting();
}

// Only output: no host file is ever opened for the target.
void TestCore::ownSemihosting() {
    const uint64_t op = regs_[0];
    const bool ns = nonSecureState != 0;
    // Operation 0x03 prints the one character that r1 points to, 0x04 the zero-terminated text
    // there. Others are refused with all ones, which is -1, in r0.
    if (op != 0x03 && op != 0x04) {
        regs_[0] = ~uint64_t(0);
        return;
    }
    std::string text;
    // The limit of 4096 characters ends the loop even if the target's text has no terminator.
    for (uint64_t i = 0; i < (op == 0x03 ? 1u : 4096u); ++i) {
        uint8_t c = 0;
        // An unreadable address ends the text quietly; what was collected up to there is still
        // printed.
        if (!debugReadAs(ns, regs_[1] + i, &c, 1) || (op == 0x04 && c == 0))
            break;
        // Printable ASCII and newlines pass unchanged. Other bytes are shown as escapes, so an
        // escape character appears as \x1b on the host's terminal instead of controlling it.
        if (c >= 0x20 && c < 0x7F) {
            text.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            text.push_back('\n');
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            text += esc;
        }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The counterpart of debugRead, used by the debugger's plain memory space and by loadElf. A
// failure part of the way leaves the earlier pieces written.
bool TestCore::debugWrite(uint64_t address, const uint8_t* data, uint32_t bytes) {
    uint8_t status = 0;
    for (uint32_t done = 0; done < bytes;) {
        const unsigned n = chunkBytes(address + done, bytes - done);
        if (!debugGen_->write(address + done, sizeCode(n), data + done, true, &status))
            return false;
        done += n;
    }
    fetchRegionValid_ = false;
    return true;
}

// ---- the interpreter -------------------------------------------------------------------

void TestCore::fireInst(uint64_t pc, uint64_t word, unsigned size) {
    // Tests for a listener before the disassembly is formatted, since this runs for each
    // instruction.
    mfw::EventSourceBase* s = traceInst_.get();
    if (!s->isActive() && s->getBypassState() == mfw::EventSourceBase::BYPASS_OFF)
        return;
    const std::string text = disassemble(word);
    static_cast<InstSource*>(s)->fire(pc, static_cast<uint32_t>(word), 0, 0, true, count_, 0, text.c_str(),
                                      static_cast<uint8_t>(size), pc, true, pc, true,
                                      static_cast<uint8_t>(setup_.coreNumber));
}

void TestCore::fireTextInst(uint64_t pc, uint64_t word, bool fetched) {
    mfw::EventSourceBase* s = asphorInst_.get();
    if (!traced(s))
        return;
    const unsigned op = word & 0xFF;
    bool ccfail = false; // a conditional branch that the flags do not take
    // Repeats the branch conditions of step() in negated form, because this record is fired before
    // the branch is executed. A change to a condition must be made in both places.
    switch (op) {
    case 0x39: ccfail = (flags_ & kFlagZ) == 0; break;
    case 0x3A: ccfail = (flags_ & kFlagZ) != 0; break;
    case 0x3B: ccfail = (flags_ & kFlagLT) == 0; break;
    case 0x3C: ccfail = (flags_ & kFlagLT) != 0; break;
    case 0x3D: ccfail = (flags_ & kFlagLTU) == 0; break;
    case 0x3E: ccfail = (flags_ & kFlagLTU) != 0; break;
    default: break;
    }
    // A failed fetch has no instruction to show, so the text is empty and the PREFETCH field is
    // set.
    const std::string text = fetched ? disassemble(word) : std::string();
    static_cast<AsphorInstSource*>(s)->fire(0, 0, nonSecureState ? 1 : 0, pc, static_cast<uint32_t>(word),
                                            static_cast<uint8_t>(kInstructionBytes), ccfail, false, !fetched, false,
                                            text.c_str(), count_, traceTime());
}

void TestCore::step() {
    // Every instruction's text-trace records end with one step record, however it ends.
    struct StepEnd {
        // The destructor fires the record, so each return path of step() is covered without a call
        // of its own.
        mfw::EventSourceBase* source;
        ~StepEnd() { static_cast<EmptySource*>(source)->fire(); }
    } stepEnd{asphorStep_.get()};
    // pc_ keeps this value until the instruction completes, so faults and the debugger see the
    // address of the instruction itself.
    const uint64_t at = pc_;
    uint64_t word = 0;
    // A failed fetch is reported in the traces with vector 2 and then halts the core. The
    // instruction count does not rise, as nothing was executed.
    if (!fetch(at, word)) {
        fireTextInst(at, 0, false);
        fireTextException();
        static_cast<ExceptionSource*>(traceException_.get())->fire(at, 2, static_cast<uint8_t>(setup_.coreNumber));
        char text[128];
        std::snprintf(text, sizeof text, "%s: bus error fetching the instruction at 0x%llx",
                      getHierarchicalName().c_str(), static_cast<unsigned long long>(at));
        fault(text);
        return;
    }
    // Both records are fired before execution, so their count excludes this instruction and the
    // branch test uses the flags as they stand before it.
    fireInst(at, word, kInstructionBytes);
    fireTextInst(at, word, true);
    if (!cpiAsked_) { // the plugins register their factories once the platform is built
        // Set before asking, so a library without plugins is asked just once.
        cpiAsked_ = true;
        CpiLibrary& library = CpiLibrary::instance();
        cpi_ = library.handlerFor(getHierarchicalName(), setup_.coreType);
        if (InstPrefetchPluginInterface* p = library.instPrefetch.object())
            instPrefetch_ = p->createHandler(lines_.get(), 2, setup_.coreNumber, LinePresence::kLine);
        DataPrefetchPluginInterface* d = library.dataPrefetch.object();
        // The plugin decides for each core whether it wants it; a core not selected has no data
        // prefetcher, and load() and store() then skip it.
        if (d && d->isCoreSelected(0, 0, setup_.coreNumber)) {
            dataPrefetch_ = d->createHandler(lines_.get());
            if (dataPrefetch_) dataPrefetch_->reset();
        }
    }
    // the first four instruction bytes, in the 64-bit execution state
    cycles_ += cpi_ ? cpi_->ComputeCpi(static_cast<uint32_t>(word), 4) : 1.0;
    const unsigned op = word & 0xFF;
    // The fields are four bits wide, so a register number stays within 0 to 15 whatever the word
    // holds. The bits between the fields are ignored.
    const unsigned rd = (word >> 8) & 0xF, ra = (word >> 16) & 0xF, rb = (word >> 24) & 0xF;
    // The upper half is taken as signed and widened: 0xFFFFFFF8 becomes -8.
    const int64_t imm = static_cast<int32_t>(word >> 32);
    uint64_t next = at + kInstructionBytes;
    // Counted before execution. An access that fails on the bus keeps its count, while the
    // undefined case below takes it back.
    ++count_;

    auto compare = [this](uint64_t a, uint64_t b) {
        // All three relations are recorded at once, so one compare serves signed and unsigned
        // branches. Comparing -1 with 1 sets LT alone, since as unsigned the first is the largest
        // value; 1 with 2 sets LT and LTU.
        flags_ = (a == b ? kFlagZ : 0) | (static_cast<int64_t>(a) < static_cast<int64_t>(b) ? kFlagLT : 0) |
                 (a < b ? kFlagLTU : 0);
    };
    // Reports a failed data access and halts the core. The callers return at once, so the PC is
    // not advanced and a failed load leaves its destination register unchanged.
    auto busError = [&](const char* what, uint64_t address) {
        fireTextException();
        static_cast<ExceptionSource*>(traceException_.get())->fire(at, 2, static_cast<uint8_t>(setup_.coreNumber));
        char text[160];
        std::snprintf(text, sizeof text, "%s: bus error on the %s of 0x%llx at 0x%llx", getHierarchicalName().c_str(),
                      what, static_cast<unsigned long long>(address), static_cast<unsigned long long>(at));
        fault(text);
    };

    switch (op) {
    case 0x00: break;
    // Sign-extends the immediate over the whole register, so it must come before LUI when both
    // build one value: LI with 0x89ABCDEF gives 0xFFFFFFFF89ABCDEF.
    case 0x01: regs_[rd] = static_cast<uint64_t>(imm); break;
    // Replaces the upper half and keeps the lower: after that LI, an immediate of 0x01234567 gives
    // 0x0123456789ABCDEF.
    case 0x02: regs_[rd] = (regs_[rd] & 0xFFFFFFFFull) | (static_cast<uint64_t>(static_cast<uint32_t>(imm)) << 32); break;
    case 0x03: regs_[rd] = regs_[ra]; break;
    case 0x10: case 0x11: case 0x12: case 0x13: {
        // The size comes from the operation's distance to the first load: 0x12 gives 1 << 2, or 4
        // bytes.
        const unsigned size = 1u << (op - 0x10);
        // Unsigned addition wraps, so negative offsets work: 0x1000 with -8 gives 0xFF8.
        const uint64_t address = regs_[ra] + static_cast<uint64_t>(imm);
        uint64_t v = 0;
        if (!load(address, size, v)) {
            busError("load", address);
            return;
        }
        regs_[rd] = v;
        break;
    }
    case 0x14: case 0x15: case 0x16: case 0x17: {
        const unsigned size = 1u << (op - 0x14);
        const uint64_t address = regs_[ra] + static_cast<uint64_t>(imm);
        // For stores rd names the source register.
        if (!store(address, size, regs_[rd])) {
            busError("store", address);
            return;
        }
        break;
    }
    case 0x20: regs_[rd] = regs_[ra] + regs_[rb]; break;
    case 0x21: regs_[rd] = regs_[ra] - regs_[rb]; break;
    case 0x22: regs_[rd] = regs_[ra] & regs_[rb]; break;
    case 0x23: regs_[rd] = regs_[ra] | regs_[rb]; break;
    case 0x24: regs_[rd] = regs_[ra] ^ regs_[rb]; break;
    // The mask keeps the shift below 64, as C++ leaves larger ones undefined: a shift by 65 acts
    // as a shift by 1. The right shift below fills with zeros.
    case 0x25: regs_[rd] = regs_[ra] << (regs_[rb] & 63); break;
    case 0x26: regs_[rd] = regs_[ra] >> (regs_[rb] & 63); break;
    case 0x28: regs_[rd] = regs_[ra] + static_cast<uint64_t>(imm); break;
    // The immediate is sign-extended here too, so -16 clears the low four bits and keeps the rest:
    // 0x12345 becomes 0x12340.
    case 0x29: regs_[rd] = regs_[ra] & static_cast<uint64_t>(imm); break;
    case 0x2A: regs_[rd] = regs_[ra] | static_cast<uint64_t>(imm); break;
    case 0x2B: regs_[rd] = regs_[ra] ^ static_cast<uint64_t>(imm); break;
    case 0x30: compare(regs_[ra], regs_[rb]); break;
    case 0x31: compare(regs_[ra], static_cast<uint64_t>(imm)); break;
    case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: {
        // Stays true for 0x38, the unconditional branch, which has no case of its own in the inner
        // switch.
        bool taken = true;
        switch (op) {
        case 0x39: taken = (flags_ & kFlagZ) != 0; break;
        case 0x3A: taken = (flags_ & kFlagZ) == 0; break;
        case 0x3B: taken = (flags_ & kFlagLT) != 0; break;
        case 0x3C: taken = (flags_ & kFlagLT) == 0; break;
        case 0x3D: taken = (flags_ & kFlagLTU) != 0; break;
        case 0x3E: taken = (flags_ & kFlagLTU) == 0; break;
        default: break;
        }
        if (taken) {
            // The offset counts from the branch itself, not from the instruction after it: at
            // 0x1000 an immediate of -16 leads to 0xFF0, and 0 loops in place.
            next = at + static_cast<uint64_t>(imm);
            static_cast<AsphorBrSource*>(asphorBr_.get())->fire(0, next);
        } else {
            static_cast<EmptySource*>(traceCcFail_.get())->fire();
        }
        break;
    }
    case 0x40:
        // The PC moves on first, so the core continues after the WFI once it is woken.
        pc_ = next;
        // With an interrupt already pending the instruction does nothing more. Otherwise the core
        // waits, and threadProc sets it running when a line is asserted.
        if (!interruptPending()) {
            setRunState(Waiting);
            endQuantum_ = true;
        }
        return;
    case 0x41:
        // The PC is left on the next instruction, which a debugger sees after the halt.
        pc_ = next;
        setRunState(Halted);
        endQuantum_ = true;
        return;
    // Has no effect besides the trace record; execution goes on with the next instruction.
    case 0x42: static_cast<SyscallSource*>(traceSyscall_.get())->fire(static_cast<uint32_t>(imm)); break;
    case 0x43: semihostingCall(); break;
    case 0x44: // CALL: the return address in the link register
        // There is one link register and no stack, so a nested CALL replaces the earlier return
        // address.
        link_ = next;
        next = at + static_cast<uint64_t>(imm);
        static_cast<AsphorBrSource*>(asphorBr_.get())->fire(0, next);
        break;
    case 0x45: // RET
        next = link_;
        static_cast<AsphorBrSource*>(asphorBr_.get())->fire(0, next);
        break;
    default: {
        fireTextException();
        static_cast<ExceptionSource*>(traceException_.get())->fire(at, 1, static_cast<uint8_t>(setup_.coreNumber));
        char text[160];
        std::snprintf(text, sizeof text, "%s: undefined instruction 0x%016llx at 0x%llx", getHierarchicalName().c_str(),
                      static_cast<unsigned long long>(word), static_cast<unsigned long long>(at));
        // The instruction was never executed, so it is taken out of the count again.
        --count_;
        fault(text);
        return;
    }
    }
    // Moves, loads and arithmetic write their destination register.
    if (op == 0x01 || op == 0x02 || op == 0x03 || (op >= 0x10 && op <= 0x13) || (op >= 0x20 && op <= 0x2B && op != 0x27))
    {
        // Fired after the switch, so the register already holds the new value. Operations that
        // failed have returned before this point and leave no record.
        static_cast<mfw::EventSource<uint8_t, uint64_t>*>(traceRegs64_.get())->fire(static_cast<uint8_t>(rd), regs_[rd]);
        static const char* const kWide[16] = {"X0", "X1", "X2",  "X3",  "X4",  "X5",  "X6",  "X7",
                                              "X8", "X9", "X10", "X11", "X12", "X13", "X14", "X15"};
        static const char* const kNarrow[16] = {"R0", "R1", "R2",  "R3",  "R4",  "R5",  "R6",  "R7",
                                                "R8", "R9", "R10", "R11", "R12", "R13", "R14", "R15"};
        static_cast<AsphorRegSource*>(asphorReg_.get())
            ->fire(setup_.registers32 ? kNarrow[rd] : kWide[rd], regs_[rd], 0, setup_.registers32 ? 32 : 64);
    }
    // The flag for a taken branch is derived from the next address, so a branch to the following
    // instruction counts as not taken.
    if (instPrefetch_) instPrefetch_->onInstruction(at, 4, next, 4, next != at + kInstructionBytes, false, 0);
    // The single place where a normally completed instruction moves the PC.
    pc_ = next;
}

// ---- ELF64 images ----------------------------------------------------------------------

bool TestCore::loadElf(const std::string& path, std::string& message) {
    // Loads the image through the core's own debug writes, so it lands in whatever memory the bus
    // shows, then starts the core at the entry. Segments are written one by one: a later error
    // leaves earlier ones in memory, but entry and PC are unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        message = "Cannot open application file '" + path + "'";
        return false;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto bad = [&](const char* why) {
        message = "'" + path + "' is not a loadable ELF64 image: " + why;
        return false;
    };
    // 64 bytes is the size of the ELF64 header, so the fixed offsets read below are inside the
    // file.
    if (file.size() < 64 || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0)
        return bad("no ELF header");
    if (file[4] != 2 || file[5] != 1)
        return bad("not 64-bit little-endian");
    const uint64_t entry = le(&file[24], 8);
    const uint64_t phoff = le(&file[32], 8);
    const unsigned phentsize = static_cast<unsigned>(le(&file[54], 2));
    const unsigned phnum = static_cast<unsigned>(le(&file[56], 2));
    // The start of the table is checked first, so the subtraction cannot wrap, and no sum is
    // formed that a huge offset could overflow. Entries longer than 56 bytes are allowed, as
    // phentsize is used as the stride.
    if (phentsize < 56 || phoff > file.size() || uint64_t(phnum) * phentsize > file.size() - phoff)
        return bad("program headers outside the file");
    uint64_t top = 0;
    for (unsigned i = 0; i < phnum; ++i) {
        const uint8_t* ph = &file[phoff + uint64_t(i) * phentsize];
        if (le(ph, 4) != 1) // PT_LOAD
            continue;
        const uint64_t offset = le(ph + 8, 8), paddr = le(ph + 24, 8), filesz = le(ph + 32, 8),
                       memsz = le(ph + 40, 8);
        // The same order of tests as for the table: the offset first, then the size against what
        // is left. A file size above the memory size would make the count of zero bytes below
        // wrap.
        if (offset > file.size() || filesz > file.size() - offset || filesz > memsz)
            return bad("segment outside the file");
        if (memsz > kMaxSegmentBytes)
            return bad("segment larger than 256 MiB");
        // Tracks the highest end of the segments, which becomes the basis of the stack pointer.
        if (paddr + memsz > top)
            top = paddr + memsz;
        if (!debugWrite(paddr, file.data() + offset, static_cast<uint32_t>(filesz)))
            return bad("segment does not fit the memory behind the core");
        // The part of a segment that is not in the file is cleared: with 0x100 bytes in the file
        // and 0x180 in memory, 0x80 zeros go to paddr + 0x100.
        std::vector<uint8_t> zeros(static_cast<std::size_t>(memsz - filesz), 0);
        if (!zeros.empty() && !debugWrite(paddr + filesz, zeros.data(), static_cast<uint32_t>(zeros.size())))
            return bad("segment does not fit the memory behind the core");
    }
    entry_ = entry;
    // Rounds the end of the image up to a multiple of 16: 0x8123 becomes 0x8130.
    debug_->setStackPointer((top + 15) & ~uint64_t(15));
    lockup.drive(false);
    // Besides recording the file, this keeps later resets of an M-profile core from booting out of
    // the vector table.
    loaded_.emplace_back(path, "");
    // A core held in reset must not start here. The entry is stored, and resetCore() begins there
    // on release.
    if (state_ == InReset) { // runs from the entry when released
        pc_ = entry;
        hasProgram_ = true;
        return true;
    }
    setPC(entry);
    // setPC() already restarts a halted core; this call also covers one that was waiting for an
    // interrupt.
    setRunState(Running);
    return true;
}

} // namespace qev
