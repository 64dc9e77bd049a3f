// The record writers of the base trace: instruction, register, memory-access, event, flow,
// system-call and generic-event lines.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "stepscribe.h"

namespace stepscribe {

// Indexed by the lock value of a memory access minus 3, so the order is part of the decoding: lock
// 3 gives ADD, 11 gives SWP and 13 gives CASd. AsphorCMemPart::access checks for 3 to 13 before it
// looks here, and that range must change together with the 11 entries.
const char* const kAtomicOperationNames[11] = {"ADD",  "BIC",  "EOR",  "ORR", "SMAX", "SMIN",
                                               "UMAX", "UMIN", "SWP",  "CASc", "CASd"};

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer and cuts what does not fit, so the result has at most 159
// characters. Callers that put a newline at the end of the format keep it only while the whole
// text stays below that limit, which is why register names are printed with %.63s.
std::string format(const char* fmt, ...) {
    char text[160];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not the length stored, so it is
    // capped before it is used as a string length. A negative result, an encoding error, becomes
    // an empty string.
    return std::string(text, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
}

// Value-to-name table of an enumeration field, indexed by value (values up to 255).
std::vector<std::string> enumTable(const RZO::v1::EventFieldType* f) {
    std::vector<std::string> names;
    if (!f || f->getKind() != RZO::v1::FIELD_ENUM)
        return names;
    for (uint32_t i = 0; i < f->enumCount(); ++i) {
        const RZO::v1::EnumValue e = f->enumEntry(i);
        // The limit of 255 also bounds the resize below, so one large enumeration value cannot
        // blow up the table.
        if (!e.name || e.value > 255)
            continue;
        if (names.size() <= e.value)
            names.resize(e.value + 1);
        // When two entries share a value, the first non-empty name is kept.
        if (names[e.value].empty())
            names[e.value] = e.name;
    }
    return names;
}

// Passes a missing trace interface or trace source on as a null field, which enumTable accepts, so
// constructors can chain the two calls without checks of their own.
const RZO::v1::EventFieldType* fieldOf(RZO::v1::ComponentTraceInterface* t, const char* source, const char* field) {
    RZO::v1::TraceSource* s = t ? t->findTraceSource(source) : nullptr;
    return s ? s->getFieldByName(field) : nullptr;
}

// Response 0 means aborted and 2 failed; other values, such as 1, add nothing to the line. The
// text starts with its own blank so that it can be appended directly.
const char* responseSuffix(uint64_t response) {
    return response == 0 ? " (ABORTED)" : response == 2 ? " (FAILED)" : "";
}

} // namespace

// Value 5 has no letter and gives '?', as does anything from 7 up. The table is a brace list
// without a terminating zero, so sizeof is exactly the number of letters, 7.
char isetCharacter(uint64_t iset) {
    static const char kChars[] = {'A', 'T', 'J', 'X', 'O', '?', 'C'};
    return iset < sizeof kChars ? kChars[iset] : '?';
}

// Prints a little-endian byte run as one number, highest address first: the bytes 78 56 34 12 come
// out as 12345678. Underscores are counted from the high end, so six bytes are grouped as four,
// then two, and no underscore follows the last byte.
void appendBytesHighFirst(LineBuffer& b, const uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        b.appendHex8(bytes[n - 1 - i]);
        if ((i + 1) % 4 == 0 && i + 1 < n)
            b.appendChar('_');
    }
}

// ---- common -------------------------------------------------------------------------------

AsphorPart::AsphorPart(Stepscribe& owner, PerComponent& binding) : owner_(owner), binding_(binding) {
    if (!binding.displayName().empty())
        prefix_ = binding.displayName() + " ";
}

// Starts a line with the time, the unit and the component name, each followed by a blank. Writers
// append their record letters directly after it.
void AsphorPart::writeLinePrefix(LineBuffer& b, uint64_t timestamp, const char* unit) const {
    b.appendDecimal64(timestamp);
    b.appendChar(' ');
    b.appendString(unit);
    b.appendChar(' ');
    b.appendString(prefix_);
}

// Hands out one long-lived buffer per pair of kind and variant and empties it on each call. A
// caller must be done with the text before anyone asks for the same pair again. The capacity
// counts only on the call that creates the buffer; later values are ignored.
LineBuffer& scratchLine(const void* kind, std::size_t capacity, const void* variant) {
    static std::map<std::pair<const void*, const void*>, std::unique_ptr<LineBuffer>> lines;
    std::unique_ptr<LineBuffer>& line = lines[std::make_pair(kind, variant)];
    if (!line)
        line.reset(new LineBuffer(capacity));
    line->clear();
    return *line;
}

// The lines were collected without a prefix, because the time and unit are known only here. Each
// entry of ends_ is the offset just past one line, newline included, so it is also the start of
// the next: ends of 10 and 25 give the ranges 0 to 10 and 10 to 25.
void PendingLines::writeLines(LineBuffer& b, const AsphorPart& part, uint64_t timestamp, const char* unit) const {
    std::size_t from = 0;
    for (std::size_t end : ends_) {
        part.writeLinePrefix(b, timestamp, unit);
        b.appendBytes(text_.data() + from, end - from);
        from = end;
    }
}

// ---- instruction --------------------------------------------------------------------------

AsphorInstPart::AsphorInstPart(Stepscribe& owner, PerComponent& binding)
    : AsphorPart(owner, binding), modeNames_(enumTable(fieldOf(binding.trace(), "INST", "MODE"))) {}

// Copies everything the line needs out of the record into members; write() later works from those
// alone. A second instruction before the write replaces the first.
void AsphorInstPart::onInstruction(const Subscription& s, const uint8_t* r) {
    pc_ = s[PC].u(r);
    paddr_ = s[PADDR].u(r);
    nsdesc_ = (s[NSDESC].u(r) & 0xff) != 0;
    paddr2_ = s[PADDR2].u(r);
    nsdesc2_ = (s[NSDESC2].u(r) & 0xff) != 0;
    opcode_ = static_cast<uint32_t>(s[OPCODE].u(r));
    // 255 stands for "no mode", and write() then leaves out the mode together with its security
    // suffix.
    mode_ = s[MODE].present() ? static_cast<unsigned>(s[MODE].u(r) & 0xff) : 255u;
    const uint64_t iset = s[ISET].u(r) & 0xff;
    count_ = s[INST_COUNT].u(r);
    size_ = static_cast<uint8_t>(s[SIZE].u(r));
    // Three states: 'n' for non-secure, 's' for secure and 0 when the record has no NS field. With
    // 0, write() adds no suffix to the mode.
    security_ = s[NS].present() ? ((s[NS].u(r) & 0xff) ? 'n' : 's') : 0;
    const auto text = s[DISASS].text(r);
    disassembly_.assign(text.first, text.second);
    hasCapability_ = false;
    if (s[PCC].present()) {
        const auto block = s[PCC].block(r);
        const uint8_t* p = block.first;
        std::size_t n = block.second;
        // The capability may come as a variable-length block or as a field of fixed size inside
        // the record. In the second case block() yields no pointer and the bytes are taken
        // straight from the field's offset.
        if (!p && s[PCC].size >= 17) { // a fixed-size field
            p = r + s[PCC].offset;
            n = s[PCC].size;
        }
        // At least 17 bytes are needed: bytes 8 to 15 hold the part that is kept and byte 16 the
        // tag. Anything shorter leaves hasCapability_ false, and write() falls back to the plain
        // program counter.
        if (p && n >= 17) {
            std::memcpy(&capability_, p + 8, 8);
            capabilityTag_ = p[16];
            hasCapability_ = true;
        }
    }
    pending_ = true;
    iset_ = isetCharacter(iset);
    // Has to come after opcode_ and size_ are set, since the text and the width are worked out
    // from both.
    formatOpcode(iset);
}

// Fills opcodeText_ and opcodeWidth_, the latter in bytes. The longest text is eight digits and
// the terminating zero, so the array needs nine characters. The width is also used by
// estimateCondition() to tell 16-bit instructions from 32-bit ones.
void AsphorInstPart::formatOpcode(uint64_t iset) {
    static const char kHex[] = "0123456789abcdef";
    auto hex16 = [&](char* out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[i] = kHex[(v >> (12 - 4 * i)) & 0xf];
    };
    // For these two sets the low halfword is printed first, then the high one when the size is 4.
    // An opcode_ of 0x0001f7ff with size 4 gives f7ff0001; with any other size just f7ff.
    if (iset == 1 || iset == 3) {
        hex16(opcodeText_, opcode_ & 0xffff);
        if (size_ == 4) {
            hex16(opcodeText_ + 4, opcode_ >> 16);
            opcodeText_[8] = 0;
            opcodeWidth_ = 4;
        } else {
            opcodeText_[4] = 0;
            opcodeWidth_ = 2;
        }
    } else if (iset == 2) {
        std::strcpy(opcodeText_, "?");
        opcodeWidth_ = 0;
    } else {
        for (int i = 0; i < 8; ++i)
            opcodeText_[i] = kHex[(opcode_ >> (28 - 4 * i)) & 0xf];
        opcodeText_[8] = 0;
        opcodeWidth_ = 4;
    }
}

// Works out from the last status register value whether a Thumb instruction fails its condition,
// and returns 'S' if so. Other instruction sets, unconditional instructions and passed conditions
// keep mark_.
char AsphorInstPart::estimateCondition() const {
    if (iset_ != 'T')
        return mark_;
    const uint32_t cpsr = binding_.lastStatus();
    // The IT state is split in the CPSR: bits 15 to 10 hold its upper six bits and 26 to 25 its
    // lower two. A CPSR of 0x40000800 gives 0x08, so the low nibble is non-zero, an IT block is
    // active, and the condition in the high nibble is 0, equal.
    const uint32_t it = ((cpsr >> 8) & 0xfc) | ((cpsr >> 25) & 3);
    uint32_t cond;
    // The 16-bit conditional branch carries its own condition in bits 11 to 8, used when no IT
    // block is active. 0xd1fe, for example, has condition 1, not equal. Encodings there with 14 or
    // 15 end in the default case below.
    if (opcodeWidth_ == 2 && (opcode_ & 0xf000) == 0xd000)
        cond = (it & 0xf) ? it >> 4 : (opcode_ >> 8) & 0xf;
    else if ((it & 0xf) == 0)
        return mark_;
    else
        cond = it >> 4;
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    bool pass;
    switch (cond >> 1) {
    case 0: pass = z; break;
    case 1: pass = c; break;
    case 2: pass = n; break;
    case 3: pass = v; break;
    case 4: pass = c && !z; break;
    case 5: pass = n == v; break;
    case 6: pass = !z && n == v; break;
    default: return mark_; // always
    }
    // Conditions come in pairs where the odd one is the opposite: 0 is Z set, 1 is Z clear. The
    // pair 14 and 15 has already returned, so it is never inverted.
    if (cond & 1)
        pass = !pass;
    return pass ? mark_ : 'S';
}

void AsphorInstPart::write(LineBuffer& b, uint64_t timestamp, const char* unit) {
    if (!pending_)
        return;
    // The condition is estimated only in unbuffered mode; otherwise the line takes mark_ as it
    // stands. The estimate relies on the status value that AsphorRegPart::onStatusRegister left in
    // the shared binding.
    const char mark = owner_.unbuffered() ? estimateCondition() : mark_;
    writeLinePrefix(b, timestamp, unit);
    b.appendChar('I');
    b.appendChar(mark);
    b.appendString(" (");
    b.appendDecimal64(count_);
    b.appendString(") ");
    if (hasCapability_)
        binding_.writePcWithCapability(b, capabilityTag_, capability_, pc_, security_, paddr_, nsdesc_, paddr2_,
                                       nsdesc2_, 0, opcodeWidth_);
    else
        binding_.writePc(b, pc_, paddr_, nsdesc_, security_, paddr2_, nsdesc2_, 0, opcodeWidth_);
    b.appendChar(' ');
    b.appendString(opcodeText_);
    b.appendChar(' ');
    b.appendChar(iset_);
    b.appendChar(' ');
    if (mode_ != 255) {
        // Both tests are needed: the value may lie past the table, or fall in one of its gaps with
        // an empty name. Either way the number is printed instead.
        if (mode_ < modeNames_.size() && !modeNames_[mode_].empty()) {
            b.appendString(modeNames_[mode_]);
        } else {
            b.appendString("mode_");
            b.appendHex8(mode_);
        }
        if (security_ == 's' || security_ == 'n') {
            b.appendChar('_');
            b.appendChar(security_);
        }
        b.appendChar(' ');
    }
    b.appendString(": ");
    b.appendBytes(disassembly_.data(), disassembly_.length());
    b.appendChar('\n');
}

// ---- registers ----------------------------------------------------------------------------

std::string AsphorRegPart::displayName(const char* enumName) {
    std::string n = enumName ? enumName : "";
    for (char& c : n)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kUser[][2] = {{"r0_usr", "r0"},   {"r1_usr", "r1"},   {"r2_usr", "r2"},
                                           {"r3_usr", "r3"},   {"r4_usr", "r4"},   {"r5_usr", "r5"},
                                           {"r6_usr", "r6"},   {"r7_usr", "r7"},   {"r8_usr", "r8"},
                                           {"r9_usr", "r9"},   {"r10_usr", "r10"}, {"r11_usr", "r11"},
                                           {"r12_usr", "r12"}};
    for (const auto& e : kUser)
        if (n.compare(0, std::strlen(e[0]), e[0]) == 0)
            return e[1] + n.substr(std::strlen(e[0]));
    // The stack and link registers by their whole name, banked or not; SPSR_svc stays itself.
    for (const auto& e : {std::make_pair("sp", "r13"), std::make_pair("lr", "r14")})
        if (n.compare(0, 2, e.first) == 0 && (n.size() == 2 || n[2] == '_'))
            return e.second + n.substr(2);
    return n;
}

AsphorRegPart::AsphorRegPart(Stepscribe& owner, PerComponent& binding) : AsphorPart(owner, binding) {
    // Gaps stay in the list as empty strings, because PHYS_ID is used as a direct index into
    // names_.
    for (const std::string& n : enumTable(fieldOf(binding.trace(), "CORE_REGS", "PHYS_ID")))
        names_.push_back(n.empty() ? n : displayName(n.c_str()));
    pending_.reserve(names_.size());
}

void AsphorRegPart::onCoreRegister(const Subscription& s, const uint8_t* r) {
    const uint64_t n = s[0].u(r) & 0xff;
    const uint32_t value = static_cast<uint32_t>(s[1].u(r));
    // write() indexes names_ without a check of its own, so out-of-range numbers must be dropped
    // here.
    if (n >= names_.size()) {
        std::fprintf(stderr, "Error: Register index out of range %d\n", static_cast<int>(n));
        return;
    }
    // A register written more than once before the next write() keeps its first place in the
    // output but shows its last value. The list is searched linearly, each register appearing at
    // most once.
    for (auto& p : pending_)
        if (p.first == n) {
            p.second = value;
            return;
        }
    pending_.emplace_back(static_cast<uint32_t>(n), value);
}

void AsphorRegPart::onStatusRegister(const Subscription& s, const uint8_t* r) {
    const uint32_t v = static_cast<uint32_t>(s[0].u(r));
    status_ = format("R cpsr %8.8x", v);
    // Besides its own line, the value goes into the binding, where the instruction part reads it
    // to judge conditions. Dropping this call would leave estimateCondition() working with stale
    // flags.
    binding_.setLastStatus(v);
}

void AsphorRegPart::onSavedStatusRegister(const Subscription& s, const uint8_t* r) {
    const uint32_t v = static_cast<uint32_t>(s[0].u(r));
    const uint64_t mode = s[1].u(r) & 0xff;
    if (const char* name = s[1].enumName(mode))
        savedStatus_ = format("R spsr_%s %8.8x", name, v);
    else
        savedStatus_ = format("R spsr_%x %8.8x", static_cast<unsigned>(mode), v);
}

// Prints core registers in order of first write, then cpsr, then the saved status. Nothing is
// reset here; clear() has to run before the next group, or the same values are printed again.
void AsphorRegPart::write(LineBuffer& b, uint64_t timestamp, const char* unit) {
    for (const auto& p : pending_) {
        writeLinePrefix(b, timestamp, unit);
        b.appendString("R ");
        b.appendString(names_[p.first]);
        b.appendChar(' ');
        b.appendHex32(p.second);
        b.appendChar('\n');
    }
    for (const std::string* t : {&status_, &savedStatus_})
        if (!t->empty()) {
            writeLinePrefix(b, timestamp, unit);
            b.appendString(*t);
            b.appendChar('\n');
        }
}

void AsphorRegPart::clear() {
    pending_.clear();
    status_.clear();
    savedStatus_.clear();
}

// ---- floating point -----------------------------------------------------------------------

void AsphorFpPart::add(const Subscription& s, const uint8_t* r, uint8_t kind) {
    Entry e{};
    e.kind = kind;
    e.number = static_cast<uint8_t>(s[0].u(r));
    e.aliasing = static_cast<uint8_t>(s[2].u(r));
    const Field& value = s[1];
    if (kind == 2 && value.present()) {
        // 16 bytes, low half first.
        const std::size_t n = value.size ? value.size : 0;
        // Zero-filled first, so a field shorter than 16 bytes leaves the rest of the value zero,
        // and a longer one is cut at 16.
        uint8_t bytes[16] = {};
        std::memcpy(bytes, r + value.offset, std::min<std::size_t>(n, 16));
        std::memcpy(&e.low, bytes, 8);
        std::memcpy(&e.high, bytes + 8, 8);
    } else {
        // An s register keeps just its low 32 bits; the upper half of a wider field would
        // otherwise show up in the full-width form.
        e.low = kind == 0 ? (value.u(r) & 0xffffffffull) : value.u(r);
    }
    entries_.push_back(e);
}

void AsphorFpPart::onVfpSystemRegister(const Subscription& s, const uint8_t* r) {
    const unsigned id = static_cast<unsigned>(s[0].u(r) & 0xff);
    const uint32_t v = static_cast<uint32_t>(s[1].u(r));
    if (id == 1)
        fpscr_ = format("fpscr %8.8x", v);
    else if (id == 8)
        fpexc_ = format("fpexc %8.8x", v);
    else
        std::fprintf(stderr, "Unknown VFP system register with ID %u\n", id);
}

void AsphorFpPart::write(LineBuffer& b, uint64_t timestamp, const char* unit) {
    for (const Entry& e : entries_) {
        writeLinePrefix(b, timestamp, unit);
        // A register is shown under its own letter and width when aliasing is 1 or full-width
        // output is off. Otherwise it is printed as a q register with all 32 digits; for s and d
        // entries the high half is then zero, as add() started from a zeroed entry.
        if (e.aliasing == 1 || !owner_.vfpFullWidth()) {
            static const char kLetter[] = {'s', 'd', 'q'};
            b.appendString("R ");
            b.appendChar(kLetter[e.kind]);
            b.appendDecimal32(e.number);
            b.appendChar(' ');
            if (e.kind == 0)
                b.appendHex32(static_cast<uint32_t>(e.low));
            else if (e.kind == 1)
                b.appendHex64(e.low);
            else {
                b.appendHex64(e.high);
                b.appendHex64(e.low);
            }
        } else {
            b.appendString("R q");
            b.appendDecimal32(e.number);
            b.appendChar(' ');
            b.appendHex64(e.high);
            b.appendHex64(e.low);
        }
        b.appendChar('\n');
    }
    for (const std::string* t : {&fpscr_, &fpexc_})
        if (!t->empty()) {
            writeLinePrefix(b, timestamp, unit);
            b.appendString("R ");
            b.appendString(*t);
            b.appendChar('\n');
        }
}

// ---- system registers ---------------------------------------------------------------------

AsphorCp15Part::AsphorCp15Part(Stepscribe& owner, PerComponent& binding, uint32_t memoryArchitecture)
    : AsphorPart(owner, binding), table_(cp15Table(memoryArchitecture)) {}

// Looks for a name in three steps: the table for the given coordinates, then the name in the
// record, then the bare coordinates such as c1_0_c0_0. All four coordinates must be present before
// they are trusted for a lookup.
void AsphorCp15Part::onCp15Write(const Subscription& s, const uint8_t* r) {
    const uint32_t v = static_cast<uint32_t>(s[VALUE].u(r));
    const bool coords = s[CRN].present() && s[OPC1].present() && s[CRM].present() && s[OPC2].present();
    const unsigned crn = s[CRN].u(r) & 0xff, opc1 = s[OPC1].u(r) & 0xff, crm = s[CRM].u(r) & 0xff,
                   opc2 = s[OPC2].u(r) & 0xff;
    if (coords)
        for (const Cp15Register& e : table_)
            if (e.crn == crn && e.opc1 == opc1 && e.crm == crm && e.opc2 == opc2) {
                // A table entry with an empty name ends the search and leaves the naming to the
                // record.
                if (!*e.name)
                    break;
                // Banked registers get _ns if NS is present and non-zero, otherwise _s, which
                // includes a record without NS.
                const char* suffix = !e.banked ? "" : (s[NS].present() && (s[NS].u(r) & 0xff)) ? "_ns" : "_s";
                lines_.push_back(format("R %.63s%s %8.8x\n", e.name, suffix, v));
                return;
            }
    const auto name = s[REG_NAME].text(r);
    if (name.second)
        lines_.push_back(format("R %.63s %8.8x\n", std::string(name.first, name.second).c_str(), v));
    else if (coords)
        lines_.push_back(format("R c%u_%u_c%u_%u %8.8x\n", crn, opc1, crm, opc2, v));
    else
        lines_.push_back(format("R <unknown CP15 system register> %8.8x\n", v));
}

// There is no table for these registers: the record's own name comes first, then the coordinates
// with a p14 in front to tell them from CP15 ones.
void AsphorCp15Part::onCp14Write(const Subscription& s, const uint8_t* r) {
    const uint32_t v = static_cast<uint32_t>(s[VALUE].u(r));
    const auto name = s[REG_NAME].text(r);
    if (name.second)
        lines_.push_back(format("R %.63s %8.8x\n", std::string(name.first, name.second).c_str(), v));
    else if (s[CRN].present() && s[OPC1].present() && s[CRM].present() && s[OPC2].present())
        lines_.push_back(format("R p14c%u_%u_c%u_%u %8.8x\n", unsigned(s[CRN].u(r) & 0xff),
                                unsigned(s[OPC1].u(r) & 0xff), unsigned(s[CRM].u(r) & 0xff),
                                unsigned(s[OPC2].u(r) & 0xff), v));
    else
        lines_.push_back(format("R <unknown CP14 system register> %8.8x\n", v));
}

void AsphorCp15Part::onDebugMemoryWrite(const Subscription& s, const uint8_t* r) {
    const uint32_t v = static_cast<uint32_t>(s[D_VALUE].u(r));
    const auto name = s[D_REG_NAME].text(r);
    if (name.second)
        lines_.push_back(format("R %.63s %8.8x\n", std::string(name.first, name.second).c_str(), v));
    else
        lines_.push_back(format("R %s_debug_0x%llx\n", (s[D_EXT].u(r) & 0xff) ? "ext" : "memmap",
                                static_cast<unsigned long long>(s[D_ADDR].u(r))));
}

// The stored lines already end in a newline, so only the prefix is added.
void AsphorCp15Part::write(LineBuffer& b, uint64_t timestamp, const char* unit) {
    for (const std::string& l : lines_) {
        writeLinePrefix(b, timestamp, unit);
        b.appendString(l);
    }
}

// ---- memory accesses ----------------------------------------------------------------------

void AsphorCMemPart::access(const Subscription& s, const uint8_t* r, char kind) {
    const uint64_t vaddr = s[VADDR].u(r);
    const uint64_t response = s[RESPONSE].u(r) & 0xff;
    const uint64_t lock = s[LOCK].u(r) & 0xff;
    const bool trans = (s[TRANS].u(r) & 0xff) != 0;
    const uint64_t size = s[SIZE].u(r) & 0xffff;
    uint64_t element = s[ELEMENT_SIZE].u(r) & 0xff;
    if (element == 0)
        element = size; // one element of the whole access
    const auto data = s[DATA].block(r);
    // The chunk is the display width, or the whole access if that is 0, but never more than one
    // element. Eight bytes with 4-byte elements and width 0 give two M lines of 4.
    uint64_t w = owner_.displayWidth();
    if (w == 0)
        w = size;
    w = std::min(w, element);
    // Reached only for an access of size 0. The chunk loop does not run then, but the MT and C
    // lines still pass a width to writeAddress().
    if (w == 0)
        w = 1;
    LineBuffer& l = lines_.text();
    if ((s[TAG_CHECKED].u(r) & 0xff) || (s[TAG_CHECKED2].u(r) & 0xff)) {
        l.appendString("MT ");
        binding_.writeAddress(l, vaddr, 1, static_cast<unsigned>(w));
        l.appendChar(' ');
        l.appendChar(LineBuffer::hexDigit(s[PADDR_TAG].u(r) & 0xf));
        l.appendChar('\n');
        lines_.endLine();
    }
    const bool atomic = lock >= 3 && lock <= 13;
    if (s[CAP_TAGS_VALID].u(r) & 0xff) {
        const uint64_t n = element ? size / element : 0;
        const uint32_t tags = static_cast<uint32_t>(s[CAP_TAGS].u(r));
        l.appendChar('C');
        l.appendChar(kind);
        l.appendDecimal64(n);
        if (atomic) {
            l.appendChar('_');
            l.appendString(kAtomicOperationNames[lock - 3]);
        }
        l.appendChar(' ');
        binding_.writeAddress(l, vaddr, 1, static_cast<unsigned>(w));
        // One byte of CAP_TAGS per element, lowest first: 0x00000100 prints 0 for the first
        // element and 1 for the second.
        for (uint64_t i = 0; i < n; ++i)
            l.appendString((tags >> (8 * (i % 4))) & 0xff ? " 1" : " 0");
        l.appendString(responseSuffix(response));
        l.appendChar('\n');
        lines_.endLine();
    }
    for (uint64_t c = 0; c < size;) {
        const uint64_t chunk = std::min(w, size - c);
        // In big-endian mode the bytes of each element are picked in reverse chunk order. With
        // 4-byte elements and 1-byte chunks, offset 0 reads byte 3 and offset 5 reads byte 6. The
        // XOR form relies on element and chunk being powers of two. The printed address still uses
        // c.
        const uint64_t index = bigEndian_ ? (c ^ (element - chunk)) : c;
        l.appendChar('M');
        l.appendChar(kind);
        l.appendDecimal64(chunk);
        if (lock == 0) {
            if (trans)
                l.appendChar('T');
        } else if (lock == 1) {
            l.appendChar('X');
        } else if (lock == 2) {
            l.appendChar('L');
        } else if (atomic) {
            l.appendChar('_');
            l.appendString(kAtomicOperationNames[lock - 3]);
        } else {
            l.appendChar('?');
        }
        l.appendChar(' ');
        binding_.writeAddress(l, vaddr + c, 1, static_cast<unsigned>(chunk));
        // The record may carry less data than the access size. A chunk that is not fully covered
        // is printed with its address but without a value, so nothing past the block is read. At
        // most 64 bytes of a chunk are shown.
        if (data.first && data.second >= index + chunk) {
            l.appendChar(' ');
            appendBytesHighFirst(l, data.first + index, std::min<uint64_t>(chunk, 64));
        }
        l.appendString(responseSuffix(response));
        l.appendChar('\n');
        lines_.endLine();
        c += chunk;
    }
}

// Zeroing carries no data, so the bytes are written as literal 00 pairs, grouped like those of
// appendBytesHighFirst(). A width of 0 means one line for the whole block; a size of 0 gives no
// line.
void AsphorCMemPart::onZeroBlock(const Subscription& s, const uint8_t* r) {
    const uint64_t vaddr = s[Z_VADDR].u(r), response = s[Z_RESPONSE].u(r) & 0xff, size = s[Z_SIZE].u(r);
    const uint64_t width = owner_.displayWidth() ? owner_.displayWidth() : size;
    LineBuffer& l = lines_.text();
    for (uint64_t at = 0; at < size;) {
        const uint64_t chunk = std::min(width, size - at);
        l.appendString("MW");
        l.appendDecimal64(chunk);
        l.appendChar(' ');
        binding_.writeAddress(l, vaddr + at, 1, static_cast<unsigned>(chunk));
        l.appendChar(' ');
        for (uint64_t i = 0; i < chunk; ++i) {
            l.appendString("00");
            if ((i + 1) % 4 == 0 && i + 1 < chunk)
                l.appendChar('_');
        }
        l.appendString(responseSuffix(response));
        l.appendChar('\n');
        lines_.endLine();
        at += chunk;
    }
}

void AsphorCMemPart::onSetAllocationTags(const Subscription& s, const uint8_t* r) {
    const uint64_t vaddr = s[Z_VADDR].u(r), response = s[Z_RESPONSE].u(r) & 0xff, size = s[Z_SIZE].u(r) & 0xffff;
    const uint32_t tag = static_cast<uint32_t>(s[Z_TAG].u(r) & 0xff);
    LineBuffer& l = lines_.text();
    // One line per 16-byte granule, and a partial last one counts too: size 40 gives lines at
    // offsets 0, 16 and 32. Each shows the same tag.
    for (uint64_t at = 0; at < size; at += 16) {
        l.appendString("TW1 ");
        binding_.writeAddress(l, vaddr + at, 1, 1);
        l.appendString(" 0x");
        l.appendHex8(tag);
        if (response == 0)
            l.appendString(" (ABORTED)");
        l.appendChar('\n');
        lines_.endLine();
    }
}

// The setting stays in force for later accesses until the next such record. It changes which data
// bytes access() picks, not the addresses.
void AsphorCMemPart::onEndianness(const Subscription& s, const uint8_t* r) { bigEndian_ = (s[0].u(r) & 0xff) != 0; }

void AsphorTagMemPart::access(const Subscription& s, const uint8_t* r, char kind) {
    const uint64_t vaddr = s[VADDR].u(r), response = s[RESPONSE].u(r) & 0xff;
    const auto tags = s[TAGS].block(r);
    const std::size_t n = s[NUM_GRANULES].u(r) & 0xff;
    // The count is the core's; digits only for the tags the record carries, none read past it.
    const std::size_t recorded = std::min(n, tags.second);
    LineBuffer& l = lines_.text();
    l.appendChar(letter_);
    l.appendChar(kind);
    l.appendDecimal64(n);
    l.appendChar(' ');
    binding_.writeAddress(l, vaddr, 1, 1);
    l.appendChar(' ');
    // Tags are printed from the highest granule down, one hex digit each. Counting with i-- inside
    // the test keeps the unsigned index from wrapping below zero and makes an empty list print
    // nothing.
    for (std::size_t i = recorded; i-- > 0;) {
        if (i != 0 && i % 8 == 0)
            l.appendChar('_');
        l.appendChar(LineBuffer::hexDigit(tags.first[i] & 0xf));
    }
    if (response == 0)
        l.appendString(" (ABORTED)");
    l.appendChar('\n');
    lines_.endLine();
}

// ---- events and flow ----------------------------------------------------------------------

AsphorEventPart::AsphorEventPart(Stepscribe& owner, PerComponent& binding, uint32_t profile)
    : AsphorPart(owner, binding), profile_(profile) {}

void AsphorEventPart::onException(const Subscription& s, const uint8_t* r) {
    address_ = s[0].u(r);
    const uint32_t v = static_cast<uint32_t>(s[1].u(r) & 0xffff);
    // Keeps the pointer from the enumeration rather than a copy, so the name has to stay valid
    // until write(). It is null for an unknown value, which selects the IntInvoke form there.
    name_ = s[1].enumName(v);
    exception_ = true;
    if (profile_ != 0) {
        number_ = v;
        return;
    }
    // With profile 0 the value is treated as a vector offset, four bytes per entry, counted from
    // 1: 8 becomes 3 and 0x18 becomes 7. With other profiles the value is already the number.
    number_ = v / 4 + 1;
    if (v == 8 || v == 0x14) {
        // The immediate is fetched now from the system-call part, so that part must have seen its
        // record before this one. Without such a part the number is 0, yet still printed.
        syscall_ = binding_.syscallPart() ? binding_.syscallPart()->immediate() : 0;
        syscallValid_ = true;
    }
}

void AsphorEventPart::onModeChange(const Subscription& s, const uint8_t* r) {
    const uint64_t mode = s[0].u(r);
    modeChange_ = true;
    if (const char* name = s[0].enumName(mode))
        modeText_ = name;
    else
        modeText_ = format("mode_%llx", static_cast<unsigned long long>(mode));
}

void AsphorEventPart::write(LineBuffer& b, uint64_t timestamp, const char* unit) {
    // When both are pending, the mode change is written before the exception.
    if (modeChange_) {
        writeLinePrefix(b, timestamp, unit);
        b.appendString("E ");
        binding_.writeAddress(b, address_, 0, 0);
        b.appendChar(' ');
        b.appendString(modeText_);
        b.appendString(" 00000019 CoreEvent_ModeChange\n");
    }
    if (exception_) {
        writeLinePrefix(b, timestamp, unit);
        b.appendString("E ");
        binding_.writeAddress(b, address_, 0, 0);
        b.appendChar(' ');
        if (syscallValid_)
            b.appendHex32(syscall_);
        if (name_) {
            b.appendHex32(number_);
            b.appendString(" CoreEvent_");
            b.appendString(name_);
        } else {
            // One blank between the address (or the system-call number) and the text.
            b.appendString(syscallValid_ ? " IntInvoke " : "IntInvoke ");
            b.appendHex8(number_);
        }
        b.appendChar('\n');
    }
}

// syscall_ keeps its old value, which does no harm because it is read only while syscallValid_ is
// set.
void AsphorEventPart::clear() {
    exception_ = modeChange_ = syscallValid_ = false;
    address_ = 0;
    number_ = 0;
    name_ = nullptr;
    modeText_.clear();
}

void AsphorFlowPart::branch(const Subscription& s, const uint8_t* r, char kind) {
    pending_ = true;
    kind_ = kind;
    source_ = s[PC].u(r);
    target_ = s[TARGET_PC].u(r);
    targetIset_ = isetCharacter(s[TARGET_ISET].u(r) & 0xff);
    count_ = s[INST_COUNT].u(r);
}

// Some fields are optional. Without a target the return is shown as going to its own address, and
// the instruction set falls back from the target's to the current one and then to 0, 'A'.
void AsphorFlowPart::onExceptionReturn(const Subscription& s, const uint8_t* r) {
    pending_ = true;
    kind_ = 'R';
    source_ = s[RET_PC].u(r);
    target_ = s[RET_TARGET_PC].present() ? s[RET_TARGET_PC].u(r) : source_;
    const uint64_t iset = s[RET_TARGET_ISET].present() ? s[RET_TARGET_ISET].u(r)
                          : s[RET_ISET].present()      ? s[RET_ISET].u(r)
                                                       : 0;
    targetIset_ = isetCharacter(iset & 0xff);
    count_ = s[RET_INST_COUNT].u(r);
}

void AsphorFlowPart::write(LineBuffer& b, uint64_t timestamp, const char* unit) {
    if (!pending_)
        return;
    writeLinePrefix(b, timestamp, unit);
    b.appendChar('F');
    b.appendChar(kind_);
    b.appendString(" (");
    b.appendDecimal64(count_);
    b.appendString(") ");
    binding_.writeAddress(b, source_, 0, 0);
    b.appendChar(' ');
    binding_.writeAddress(b, target_, 0, 0);
    b.appendChar(' ');
    b.appendChar(targetIset_);
    b.appendChar('\n');
}

// The text is copied, as the record may not outlive this call. An empty message doubles as
// "nothing to write" in write().
void AsphorGenericEventPart::onEvent(const Subscription& s, const uint8_t* r) {
    const auto text = s[0].text(r);
    message_.assign(text.first, text.second);
}

void AsphorGenericEventPart::write(LineBuffer& b, uint64_t timestamp, const char* unit) {
    if (message_.empty())
        return;
    writeLinePrefix(b, timestamp, unit);
    b.appendString("EV ");
    b.appendBytes(message_.data(), message_.length());
    b.appendChar('\n');
}

} // namespace stepscribe
