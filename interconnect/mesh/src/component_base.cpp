/*
 * Keeps a sparse map from byte offsets to registers, in pages allocated on first use, and serves
 * word, double-word and debugger accesses through it. The add methods name a register and enter it
 * unless its slot is taken, while the replace methods swap one in regardless. Both paths end in
 * put, called for the two words of an 8-byte slot together. Reads look up the slot and pass an
 * access record to the register, which does the work. addRegisters fills a bank from a table; the
 * map holds plain pointers, so registers must outlive their use here.
 */
#include "hln310/component_base.h"

#include <stdexcept>

#include "hln310/register_table.h"

namespace HLN310Interconnect {

ComponentBase::ComponentBase(std::string name) : name_(std::move(name)) {}

// The reference stays valid when pages_ grows later, because the vector moves the owning pointers
// and not the pages themselves.
ComponentBase::Slot& ComponentBase::slotFor(uint32_t offset) {
    const std::size_t page = offset >> kPageShift;
    if (page >= pages_.size())
        pages_.resize(page + 1);
    if (!pages_[page])
        pages_[page] = std::make_unique<Page>();
    return (*pages_[page])[(offset >> 2) & (kWordsPerPage - 1)];
}

void ComponentBase::put(uint32_t key, Register& reg, bool upper, bool narrow) {
    Slot& s = slotFor(key);
    // words_ counts occupied words, so overwriting a filled one, as a replacement does, must not
    // count it again.
    if (!s.reg)
        ++words_;
    s = Slot{&reg, upper, narrow};
}

void ComponentBase::enterSlot(uint32_t offset, Register& reg, bool narrow) {
    // Every register takes both words of its slot. A 32-bit one presents its own value at its own word
    // and at the low word; at the high word of a slot it starts, it shows bits 63:32 like a 64-bit one.
    const bool ownWordIsHigh = narrow && (offset & 4);
    reg.setSlotShape(narrow, ownWordIsHigh);
    put(offset & ~7u, reg, false, narrow);
    put((offset & ~7u) | 4, reg, !ownWordIsHigh, narrow);
}

// Testing one word protects the whole slot, because both words are filled together. A register
// that comes too late stays off the map without a message, though the add methods have named it
// and still return it.
void ComponentBase::enter(uint32_t offset, Register& reg, unsigned width) {
    if (slotAt(offset).reg)
        return; // the register entered first keeps the word
    enterSlot(offset, reg, width == 32);
}

Register& ComponentBase::addRegisterAt(uint32_t offset, const std::string& name, Register& reg, unsigned width) {
    reg.setName(name_ + "." + name);
    enter(offset, reg, width);
    return reg;
}

Register& ComponentBase::addTableRegisterAt(uint32_t offset, const char* rowName, Register& reg, unsigned width) {
    if (!sharedName_ || *sharedName_ != name_)
        sharedName_ = std::make_shared<const std::string>(name_);
    reg.setTableName(sharedName_, rowName);
    enter(offset, reg, width);
    return reg;
}

void ComponentBase::replaceRegisterAt(uint32_t offset, Register& reg) {
    // Taken by value, since the puts below overwrite the slot. Into an empty slot the new register
    // goes as a 64-bit one.
    const Slot s = slotAt(offset);
    if (s.reg)
        reg.copyFrom(*s.reg);
    const uint32_t low = offset & ~7u;
    const Slot high = slotAt(low | 4);
    // The new register answers at both words as the old one did.
    put(low, reg, false, s.reg && s.narrow);
    put(low | 4, reg, high.reg ? high.upperWord : true, s.reg && s.narrow);
}

bool ComponentBase::replaceRegisterByName(const std::string& fullName, Register& reg) {
    uint32_t found = 0;
    bool any = false;
    // A register is listed under two words, so the first match is kept. The swap waits until the
    // walk is over, as it writes to the pages being walked.
    forEachWord([&](uint32_t key, const Slot& s) {
        if (!any && s.reg->nameIs(fullName)) {
            found = key;
            any = true;
        }
    });
    if (any)
        replaceRegisterAt(found, reg);
    return any;
}

bool ComponentBase::readWord(uint32_t offset, uint32_t& out) const {
    const Slot s = slotAt(offset);
    if (!s.reg)
        return false;
    RegisterAccess a;
    a.isRead = a.is32 = 1;
    // Bit 2 of the access offset selects the half. A narrow register at 0x104 has upperWord false
    // and is therefore asked at 0x100.
    a.offset = s.upperWord ? offset | 4 : offset & ~4u;
    (void)s.reg->read32(a, &out);
    return true;
}

bool ComponentBase::readSlot(uint32_t offset, uint64_t& out) const {
    if (Register* r = slotAt(offset & ~7u).reg; r && r == slotAt((offset & ~7u) | 4).reg) {
        RegisterAccess a;
        a.isRead = a.is64 = 1;
        a.offset = offset & ~7u;
        (void)r->read64(a, &out);
        return true;
    }
    // Two different registers, or one missing, are joined from word reads with zero for the gap:
    // lo 2 and hi 1 give 0x100000002.
    uint32_t lo = 0, hi = 0;
    const bool haveLo = readWord(offset & ~7u, lo);
    const bool haveHi = readWord((offset & ~7u) | 4, hi);
    out = uint64_t(hi) << 32 | lo;
    return haveLo || haveHi;
}

uint32_t ComponentBase::debugReadRegister(uint32_t offset, uint8_t out[8]) const {
    const Slot s = slotAt(offset);
    if (!s.reg || s.reg->isWriteOnly())
        return 1;
    // The debugger's accesses, a narrow register's at its own word.
    RegisterAccess a;
    a.debug = a.isRead = 1;
    a.offset = offset & ~7u;
    uint64_t v = 0;
    if (s.narrow) {
        uint32_t w = 0;
        a.is32 = 1;
        (void)s.reg->read32(a, &w);
        v = w;
    } else {
        a.is64 = 1;
        (void)s.reg->read64(a, &v);
    }
    // Lowest byte first, whatever the host's byte order; a narrow register leaves bytes 4 to 7
    // zero.
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(v >> (8 * i));
    return 0;
}

// Returns 0 on success and 1 on refusal. A narrow register takes the low 32 bits of the value and
// the rest is dropped.
uint32_t ComponentBase::debugWriteRegister(uint32_t offset, const uint64_t* value) {
    const Slot s = slotAt(offset);
    if (!s.reg || !value || s.reg->isReadOnly())
        return 1;
    RegisterAccess a;
    a.debug = 1;
    a.offset = offset & ~7u;
    if (s.narrow) {
        a.is32 = 1;
        (void)s.reg->write32(a, uint32_t(*value));
    } else {
        a.is64 = 1;
        (void)s.reg->write64(a, *value);
    }
    return 0;
}

void addRegisters(ComponentBase& bank, const RegisterTable& table, Register* records, std::size_t recordCount,
                  bool calFlag) {
    if (recordCount != table.count)
        throw std::logic_error(std::string("register block of ") + table.kind + " does not match its table");
    for (uint32_t i = 0; i < table.count; ++i) {
        const RegisterRow& row = table.rows[i];
        // A skipped row leaves its record unnamed and off the map, yet that record still counts in
        // recordCount.
        if ((row.flags & kRowCalOnly) && !calFlag)
            continue;
        Register& r = bank.addTableRegisterAt(row.offset, row.name, records[table.recordOf(i)], row.width);
        r.setSecureDefault(row.secure != 0);
        if (row.access != kReadWrite)
            r.setKind(row.access);
        r.setResetValue(row.reset);
        r.setWriteMask(calFlag && (row.flags & kRowCalMask) ? row.calMask : row.mask);
    }
}

} // namespace HLN310Interconnect
