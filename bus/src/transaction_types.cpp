/*
 * Gives the transaction types their text form and holds the small rules that go with them: mapping
 * cache operations by domain, merging results, stepping through beats and running far atomics on
 * memory. The printers share helpers and a guard that keeps number formats from leaking into the
 * caller's stream. A FarAtomicRequest copies its operands when built, apply() then saves the prior
 * value and updates the target, and compareSucceeded() and print() read what apply() left. Numeric
 * operation codes index the name and mapping tables, so enum and table order must agree.
 */
#include "pv/far_atomic.h"
#include "pv/transaction.h"

#include <cstring>
#include <iomanip>
#include <iostream>
#include <ostream>

namespace {

// Writes with a scoped format; puts back base, fill and width.
struct FormatGuard {
    explicit FormatGuard(std::ostream& os) : os(os), flags(os.flags()), fill(os.fill()), width(os.width()) {}
    ~FormatGuard() {
        os.flags(flags);
        os.fill(fill);
        // A formatted insertion resets the width to 0, so the width pending on entry has to be put
        // back by hand.
        os.width(width);
    }
    std::ostream& os;
    std::ios::fmtflags flags;
    char fill;
    std::streamsize width;
};

void hex16(std::ostream& os, uint64_t v) {
    FormatGuard g(os);
    os << std::hex << std::noshowbase << std::setfill('0') << std::setw(16) << v;
}

void bytes(std::ostream& os, const uint8_t* p, unsigned n) {
    FormatGuard g(os);
    // The width lapses after each insertion and is set again for each byte; the cast makes the
    // stream print a number and not a character.
    for (unsigned i = 0; i < n; ++i) os << ' ' << std::hex << std::setfill('0') << std::setw(2) << unsigned(p[i]);
}

const char* const kOpNames[24] = {"ReadNoSnoop", "ReadOnce", "ReadClean", "ReadShared", "ReadNotSharedDirty",
                                  "ReadUnique", "CleanShared", "CleanInvalid", "MakeInvalid", "CleanUnique",
                                  "MakeUnique", "WriteNoSnoop", "PseudoWriteOnce", "WriteUnique",
                                  "WriteLineUnique", "WriteBack", "WriteClean", "Evict", "Default",
                                  "MemoryBarrier", "SynchronisationBarrier", "NoOperation", "DebugRead",
                                  "DebugWrite"};

using namespace ACE;
// [shareable][op]
const uint8_t kDomainTable[2][24] = {
    {ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, ReadNoSnoop, CleanShared, CleanInvalid,
     MakeInvalid, NoOperation, NoOperation, WriteNoSnoop, WriteNoSnoop, WriteNoSnoop, WriteNoSnoop, WriteNoSnoop,
     WriteNoSnoop, NoOperation, Default, MemoryBarrier, SynchronisationBarrier, NoOperation, DebugRead, DebugWrite},
    {ReadOnce, ReadOnce, ReadClean, ReadShared, ReadNotSharedDirty, ReadUnique, CleanShared, CleanInvalid,
     MakeInvalid, CleanUnique, MakeUnique, PseudoWriteOnce, PseudoWriteOnce, WriteUnique, WriteLineUnique,
     WriteBack, WriteClean, Evict, Default, MemoryBarrier, SynchronisationBarrier, NoOperation, DebugRead,
     DebugWrite}};

} // namespace

namespace ACE {

const char* operationName(ace_operation_t op) { return op < 24 ? kOpNames[op] : "<Error>"; }

// Maps an operation to the one used in its domain: domains 1 and 2 take the shareable row, others
// the first row. ReadShared becomes ReadNoSnoop in domain 0 and stays as it is in domain 1, while
// CleanUnique turns into NoOperation in domain 0. A value of 24 or more is handled as operation 0.
ace_operation_t adjustOperationForDomain(ace_operation_t op, const pv::TransactionAttributes& a) {
    uint32_t d = a.domain();
    return static_cast<ace_operation_t>(kDomainTable[(d == 1 || d == 2) ? 1 : 0][op < 24 ? unsigned(op) : 0u]);
}

std::ostream& operator<<(std::ostream& os, const SnoopRequest& s) {
    if (s.operation == NoOperation) return os << "<NoOperation>";
    // Bit 63 of first marks a non-secure address and is stripped from both ends before printing:
    // 0x8000000000001000 shows as ns-0000000000001000.
    const char* sec = (s.first >> 63) ? "ns-" : " s-";
    uint64_t first = s.first & ~(uint64_t(1) << 63), last = s.last & ~(uint64_t(1) << 63);
    // An inverted range is empty and prints in one fixed form, 1 to 0. The comparison uses the raw
    // values, flag bit included.
    if (s.last < s.first) {
        first = 1;
        last = 0;
    }
    os << "[ " << sec;
    hex16(os, first);
    os << ", " << sec;
    hex16(os, last);
    os << "]-" << operationName(s.operation) << "-";
    os << ((s.response & RespPassDirty) ? "PassDirty" : "PassClean");
    os << ((s.response & RespIsShared) ? "-Shared" : "-Unique");
    if (s.response & RespDataTransfer) os << "-DataTransfer";
    if (s.response & RespWasUnique) os << "-WasUnique";
    if (s.response & RespError) os << "-Error";
    return os;
}

} // namespace ACE

namespace pv {

const char* resultName(Tx_Result r) {
    switch (r.value()) {
    case 0: return "Undefined";
    case 1: return "OK";
    case 2: return "ABORT";
    case 3: return "WAIT";
    case 5: return "WONTPREFETCH";
    case 6: return "DECODEABORT";
    case 7: return "EXCLUSIVEABORT";
    case 8: return "ALIGNMENTABORT";
    case 9: return "TRANSFAULT";
    case 10: return "RESET_OCCURRED";
    default: return "Unknown";
    }
}

std::ostream& operator<<(std::ostream& os, const Tx_Result& r) { return os << resultName(r); }

// The first failure sticks, except that EXCLUSIVEABORT gives way to a later failure of another
// kind: OK, EXCLUSIVEABORT, OK, ABORT folds to ABORT, while ABORT followed by DECODEABORT stays
// ABORT.
Tx_Result combineTxResults(Tx_Result acc, Tx_Result next) {
    if (acc == Tx_Result::Undefined || acc == Tx_Result::OK) return next;
    if (acc == Tx_Result::EXCLUSIVEABORT)
        return (next == Tx_Result::Undefined || next == Tx_Result::OK) ? acc : next;
    return acc;
}

bool isOuterDeviceFlag13(const TransactionAttributes& a) {
    return a.outerType() == 1 && a.bit(TransactionAttributes::DEV_REORDER);
}
bool isOuterDeviceFlags13And14(const TransactionAttributes& a) {
    return a.outerType() == 1 && a.bit(TransactionAttributes::DEV_REORDER) && a.bit(TransactionAttributes::DEV_GATHER);
}

// Decodes a four-bit memory type. Bits 2 and 3 are the allocate hints and make it cacheable if bit
// 1 is set too: without transient, 0xF prints rawaC and 0xE prints WTrawaC. With neither hint, 3
// is NC, 2 is NC-NB and 0 is SO; gathering and reordering matter for type 1 alone.
std::ostream& printMemoryType(std::ostream& os, uint32_t n, bool transient, bool gathering, bool reordering) {
    if (n & 0xC) {
        if (n & 2) {
            if (!(n & 1)) os << "WT";
            if (transient) os << "tr";
            if (n & 4) os << "ra";
            if (n & 8) os << "wa";
            os << "C";
        } else {
            os << "[ERROR:" << ((n & 1) ? "B" : "b") << "c" << ((n & 4) ? "R" : "r") << ((n & 8) ? "W" : "w") << "]";
        }
    } else if (n & 2) {
        os << "NC";
        if (!(n & 1)) os << "-NB";
    } else if (!(n & 1)) {
        os << "SO";
    } else if (reordering && gathering) {
        os << "GRE";
    } else if (reordering) {
        os << "nGRE";
    } else if (!gathering) {
        os << "DV";
    } else {
        os << "[ERROR:GnRE not supported]";
    }
    return os;
}

std::ostream& printServiceKind(std::ostream& os, uint32_t kind) {
    switch (kind) {
    case 1: return os << "PCIe";
    case 2: return os << "FarAtomic";
    case 3: return os << "ServiceKind3";
    default: return os;
    }
}

std::ostream& TransactionAttributes::printMemoryAttributes(std::ostream& os) const {
    os << (isPrivileged() ? "P" : "p") << (isNonSecure() ? "N" : "S") << (isInstruction() ? "I" : "D");
    {
        FormatGuard g(os);
        os << std::hex << std::noshowbase << std::setw(0) << "-u0x" << userFlags << "-m0x" << masterId;
    }
    switch (domain()) {
    case 1: os << "-ish"; break;
    case 2: os << "-ish-osh"; break;
    case 3: os << "-sys"; break;
    default: break;
    }
    // Both flags come from the outer type and are used for the inner type as well. Gather is true
    // only when reorder is, so the GnRE branch of printMemoryType() is never reached from here.
    bool gather = isOuterDeviceFlags13And14(*this), reorder = isOuterDeviceFlag13(*this);
    os << "-";
    printMemoryType(os, innerType(), bit(INNER_TRANSIENT), gather, reorder);
    os << "-";
    printMemoryType(os, outerType(), bit(OUTER_TRANSIENT), gather, reorder);
    if (serviceKind() != 0) {
        os << "-";
        printServiceKind(os, serviceKind());
    }
    if (isNonAddressRouted()) os << "-non-address-routed";
    return os;
}

std::ostream& printMemoryAttributes(std::ostream& os, const TransactionAttributes& a) {
    return a.printMemoryAttributes(os);
}

std::ostream& printMemoryAttributes(std::ostream& os, const MemoryAttributes& a) {
    return a.transactionAttributes().printMemoryAttributes(os);
}

void TransactionAttributes::dumpMemoryAttributes() const { printMemoryAttributes(std::cerr); }
void TransactionAttributes::dump() const { std::cerr << *this; }

std::ostream& operator<<(std::ostream& os, const TransactionAttributes& a) {
    a.printMemoryAttributes(os);
    if (a.isExclusive()) os << "-ex";
    if (a.isDebug()) os << "-DEBUG";
    if (a.bit(TransactionAttributes::CACHE_MAINTENANCE)) os << "-CMO";
    return os;
}

void setTransactionAccessSize(TransactionRecord& r, uint32_t n) {
    switch (n) {
    case 1: r.sizeCode = 0; break;
    case 2: r.sizeCode = 1; break;
    case 4: r.sizeCode = 2; break;
    case 8: r.sizeCode = 3; break;
    case 16: r.sizeCode = 4; break;
    default: r.sizeCode = -1; break;
    }
}

// Records the result of the current beat and moves to the next, returning true while beats remain.
// data follows the current beat, and the last call rewinds it: with 4 beats of 8 bytes it moves on
// 24 bytes in three steps and then back by 24. Once all beats are done, or with a beat count of 0,
// nothing changes and the answer is false.
bool advanceTransactionBeat(TransactionRecord& r, Tx_Result result) {
    if (r.completedBeats == r.beatCount) return false;
    if (r.beatStatus) r.beatStatus[r.completedBeats] = uint8_t(result.value());
    ++r.completedBeats;
    uint32_t step = r.beatBytes();
    if (r.completedBeats < r.beatCount) {
        if (r.data) r.data += step;
        return true;
    }
    if (r.data) r.data -= uint64_t(step) * (r.beatCount - 1);
    return false;
}

std::ostream& printTransactionSummary(std::ostream& os, uint64_t address, const TransactionRecord& tx,
                                      const TransactionAttributes& a) {
    os << "id:" << a.masterId << "-" << (a.isNonSecure() ? "ns-" : "s-");
    hex16(os, address);
    {
        FormatGuard g(os);
        os << std::dec << "-" << tx.beatBytes() << "Bx" << tx.beatCount << "-";
    }
    os << (a.isInstruction() ? "I" : "i") << (a.isNonSecure() ? "N" : "S") << (a.isPrivileged() ? "P" : "p");
    if (a.isLocked()) os << "-lock";
    if (a.isExclusive()) os << "-excl";
    auto nibble = [&](uint32_t v) {
        for (int b = 3; b >= 0; --b) os << (((v >> b) & 1) ? '1' : '0');
    };
    os << "-ic";
    nibble(a.innerType());
    os << "-oc";
    nibble(a.outerType());
    if (a.userFlags != 0) {
        FormatGuard g(os);
        os << "-u" << std::hex << std::noshowbase << a.userFlags;
    }
    switch (a.mmuFlow()) {
    case 1: os << "-ATSTranslatedAccess"; break;
    case 2: os << "-NonStallable"; break;
    case 3: os << "-TransFaultFlow"; break;
    default: break;
    }
    return os;
}

std::ostream& printTransactionSummary(std::ostream& os, const TransactionBase& t) {
    // Default attributes stand in when the transaction has none; the record has no such fallback
    // and must not be null.
    static const TransactionAttributes none;
    return printTransactionSummary(os, t.getAddress(), *t.record(), t.getAttributes() ? *t.getAttributes() : none);
}
std::ostream& operator<<(std::ostream& os, const ReadTransaction& t) { return printTransactionSummary(os, t); }
std::ostream& operator<<(std::ostream& os, const WriteTransaction& t) { return printTransactionSummary(os, t); }

// --- far atomics -------------------------------------------------------------

FarAtomicRequest::FarAtomicRequest(far_atomic::far_atomic_op_t o, bool be, bool rpv, const uint8_t* operandBytes,
                                   uint8_t size)
    : op(o), byteSize(size) {
    returnsPriorValue = rpv || (o >= 8 && o <= 15);
    // Byte order matters to add and to the minimum and maximum operations. Bitwise ones give the
    // same bytes either way, and swap and compare work on raw bytes, so the flag is dropped for
    // them.
    bigEndian = (o == 0 || (o >= 4 && o <= 7)) ? be : false;
    // Compare-and-swap carries two values in a row, the expected one and then the replacement,
    // hence twice the size; at 16 bytes that takes 32 bytes of operands. An oversized or null
    // operand is not copied.
    if (size <= 16 && operandBytes) std::memcpy(operands, operandBytes, o == 9 ? 2u * size : size);
}

bool FarAtomicRequest::isWellFormed() const {
    if (op <= 7) return byteSize == 1 || byteSize == 2 || byteSize == 4 || byteSize == 8;
    if (op == 8 || op == 9) return byteSize == 1 || byteSize == 2 || byteSize == 4 || byteSize == 8 || byteSize == 16;
    if (op == 16) return byteSize <= 16;
    return false;
}

namespace {
uint64_t loadN(const uint8_t* p, unsigned n, bool be) {
    uint64_t v = 0;
    // Little-endian takes p[0] as the lowest byte: bytes 34 12 load as 0x1234, and with be set as
    // 0x3412. storeN() is the inverse.
    for (unsigned i = 0; i < n; ++i) v |= uint64_t(p[be ? n - 1 - i : i]) << (8 * i);
    return v;
}
void storeN(uint8_t* p, unsigned n, bool be, uint64_t v) {
    for (unsigned i = 0; i < n; ++i) p[be ? n - 1 - i : i] = uint8_t(v >> (8 * i));
}
int64_t signExtend(uint64_t v, unsigned n) {
    // n must be 1 to 8, since 0 would shift by 64. For n of 1, 0x80 goes up by 56 bits and comes
    // back as -128.
    unsigned sh = 64 - 8 * n;
    return int64_t(v << sh) >> sh;
}
// Integer operations on n bytes; false when not an operation.
bool applyN(uint8_t op, uint8_t* target, const uint8_t* operands, unsigned n, bool be) {
    if (op == far_atomic::atomic_metadata_op) return true;
    if (op == far_atomic::atomic_swap) {
        std::memcpy(target, operands, n);
        return true;
    }
    if (op == far_atomic::atomic_compare_and_swap) {
        // A mismatch leaves the target alone and still counts as performed; compareSucceeded()
        // finds out from the saved prior value which it was.
        if (std::memcmp(target, operands, n) == 0) std::memcpy(target, operands + n, n);
        return true;
    }
    if (op > 7 || n > 8) return false;
    uint64_t t = loadN(target, n, be), o = loadN(operands, n, be), r;
    switch (op) {
    // The sum may wrap, as storeN() keeps the low n bytes: on one byte 0xFF plus 0x02 gives 0x01.
    case 0: r = t + o; break;
    case 1: r = t & ~o; break;
    case 2: r = t ^ o; break;
    case 3: r = t | o; break;
    case 4: r = signExtend(t, n) >= signExtend(o, n) ? t : o; break;
    case 5: r = signExtend(t, n) <= signExtend(o, n) ? t : o; break;
    case 6: r = t >= o ? t : o; break;
    default: r = t <= o ? t : o; break;
    }
    storeN(target, n, be, r);
    return true;
}
} // namespace

Tx_Result FarAtomicRequest::apply(uint8_t* target) {
    if (returnsPriorValue && byteSize <= 16) {
        // The prior value must be saved before the switch changes the target, and is marked valid
        // even if the operation then turns out not to be performed.
        std::memcpy(priorValue, target, byteSize);
        priorValueValid = true;
    }
    bool done = false;
    // Only the integer widths have an executor for the metadata operation: it leaves the data
    // alone there, and at any other size it is not performed (ABORT), well formed or not.
    switch (byteSize) {
    case 1: done = far_atomic::apply8(far_atomic::far_atomic_op_t(op), target, operands); break;
    case 4: done = far_atomic::apply32(far_atomic::far_atomic_op_t(op), target, operands, bigEndian); break;
    case 2:
    case 8:
        done = (op <= 9 || op == far_atomic::atomic_metadata_op) && applyN(op, target, operands, byteSize, bigEndian);
        break;
    case 16: done = (op == 8 || op == 9) && applyN(op, target, operands, 16, false); break;
    default: done = false; break;
    }
    // Each path that fails does so before writing, so ABORT means the target is unchanged.
    result = done ? Tx_Result::OK : Tx_Result::ABORT;
    return result;
}

// Answers 0 when this is not a compare-and-swap, 1 when the compare matched and 2 when it did not,
// when the size is unsupported or when no prior value is valid. It repeats the compare on the
// prior value, so one must have been saved first, as apply() does.
int FarAtomicRequest::compareSucceeded() const {
    if (op != far_atomic::atomic_compare_and_swap) return 0;
    if (!(byteSize == 1 || byteSize == 2 || byteSize == 4 || byteSize == 8 || byteSize == 16)) return 2;
    return (priorValueValid && std::memcmp(priorValue, operands, byteSize) == 0) ? 1 : 2;
}

std::ostream& FarAtomicRequest::print(std::ostream& os) const {
    os << far_atomic::far_atomic_op_t(op);
    if (op == 0 || (op >= 4 && op <= 7)) os << (bigEndian ? "-be" : "-le");
    // Stops here for a malformed request, as its byteSize could run past the operand arrays in the
    // dumps below.
    if (!isWellFormed()) {
        FormatGuard g(os);
        return os << "-NOT-WELL-FORMED-byte_size:" << std::dec << unsigned(byteSize);
    }
    if (op == far_atomic::atomic_compare_and_swap) {
        os << "-[cmp:";
        bytes(os, operands, byteSize);
        os << " repl:";
        bytes(os, operands + byteSize, byteSize);
        os << "]";
    } else if (op != far_atomic::atomic_metadata_op) {
        os << "-";
        bytes(os, operands, byteSize);
    }
    if (priorValueValid) {
        os << "-";
        bytes(os, priorValue, byteSize);
    } else if (returnsPriorValue && !(op >= 8 && op <= 15)) {
        os << "-returns-prior-value";
    }
    if (!serviceFound) return os << "-service-not-found";
    switch (result.value()) {
    case 0: break;
    case 1: os << "-OK"; break;
    case 2: os << "-SLVERR"; break;
    case 5: os << "-WONT_PREFETCH"; break;
    case 6: os << "-DECERR"; break;
    case 7: os << "-EXABORT"; break;
    case 10: os << "-RESET_OCCURRED"; break;
    default: os << "-UNKNOWN-RESPONSE"; break;
    }
    return os;
}

std::ostream& printServiceResponse(std::ostream& os, const FarAtomicRequest& r) { return r.print(os); }

} // namespace pv

namespace far_atomic {

bool apply8(far_atomic_op_t op, uint8_t* target, const uint8_t* operands) {
    // Values 10 to 15 are refused, and a single byte has no order, so the big-endian argument is
    // fixed to false.
    return (op <= 9 || op == atomic_metadata_op) && pv::applyN(op, target, operands, 1, false);
}
bool apply32(far_atomic_op_t op, uint8_t* target, const uint8_t* operands, bool bigEndian) {
    return (op <= 9 || op == atomic_metadata_op) && pv::applyN(op, target, operands, 4, bigEndian);
}

std::ostream& operator<<(std::ostream& os, far_atomic_op_t op) {
    static const char* const names[10] = {"atomic_add", "atomic_bit_clear", "atomic_exclusive_or", "atomic_bit_set",
                                          "atomic_signed_max", "atomic_signed_min", "atomic_unsigned_max",
                                          "atomic_unsigned_min", "atomic_swap", "atomic_compare_and_swap"};
    if (op <= 9) return os << names[op];
    if (op == atomic_metadata_op) return os << "atomic_metadata_op";
    return os << "<unknown>";
}

} // namespace far_atomic
