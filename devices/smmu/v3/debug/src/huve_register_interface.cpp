/*
 * Builds debugger registers from the visitor calls of a description walk. Each group gets a
 * builder that holds the register being described; the first field, or the register's end if it
 * has none, hands that register to the debug interface, and fields follow as children under its
 * key. Reads and writes come back through hooks that hold a pointer to an access record, which
 * names the target, identifier and size. Names, texts and symbol tables are only borrowed by the
 * debug interface, so this object keeps them until it is destroyed.
 */
#include "smmu/huve_register_interface.h"

#include <algorithm>
#include <cstring>

#include "vrtapi/huve_types.h"

namespace SMMU {

struct HUVERegisterInterface::group_builder {
    enum state_t { idle, begun, parent_handed_over };
    // Goes from idle to begun to parent_handed_over and back to idle at the register's end. Fields
    // and views that arrive while idle are ignored.
    state_t state = idle;
    const char* group = "";
    // Set once a view has been named, so the register's end does not add the last view a second
    // time.
    bool not_whole = false;
    uint32_t identifier = 0;
    // The begun register's own name: every layout's name is composed from it.
    const char* own_name = "";
    mfw::HUVERegisterDescriptor reg;
    mfw::HUVERegisterHooks hooks;
};

HUVERegisterInterface::HUVERegisterInterface(mfw::HUVEBase& debug_interface) : debug_interface_(debug_interface) {
    // A refused debug access of the model (before its first reset, say) fails for the debugger.
    debug_interface_.setHookFailuresReported(true);
}

HUVERegisterInterface::~HUVERegisterInterface() {
    // The access records go first, then the texts and tables the debug interface borrowed.
    records_.clear();
    symbols_.reset();
}

const char* HUVERegisterInterface::keep(const std::string& text) {
    // A deque never moves its elements when it grows at the end, so pointers returned earlier stay
    // valid; a vector of strings would break them.
    symbols_->texts.push_back(text);
    return symbols_->texts.back().c_str();
}

void HUVERegisterInterface::begin_group(const std::string& name, const std::string&) {
    group_.reset(new group_builder);
    group_->group = keep(name);
}

void HUVERegisterInterface::end_group() { group_.reset(); }

void HUVERegisterInterface::begin_register(const std::string& name, const ::TraceEnumDescription& text,
                                           uint32_t identifier, uint32_t access, uint32_t bytes) {
    if (!group_) return;
    uint32_t attribute;
    switch (access) {
    case 0: attribute = vrtapi::HUVE_REG_READ_ONLY; break;
    case 1: attribute = vrtapi::HUVE_REG_READ_WRITE; break;
    case 2: attribute = vrtapi::HUVE_REG_WRITE_ONLY; break;
    default: return;  // not a register a debugger can use
    }
    group_builder& g = *group_;
    g.reg = mfw::HUVERegisterDescriptor();
    g.reg.name = keep(name);
    g.own_name = g.reg.name;
    g.reg.groups = g.group;
    g.reg.description = keep(text.description());
    g.identifier = identifier;
    g.reg.bitsWide = bytes * 8;
    g.reg.attribute = attribute;
    g.hooks = mfw::HUVERegisterHooks();
    g.not_whole = false;
    g.state = group_builder::begun;
    symbols_for(g.reg, text);
}

void HUVERegisterInterface::end_register() {
    if (!group_) return;
    group_builder& g = *group_;
    // Only a register that got no fields is still in the begun state here; one with fields was
    // added when its first field came.
    if (g.state == group_builder::begun && !g.not_whole) hand_over(g.reg);
    g.state = group_builder::idle;
}

std::string HUVERegisterInterface::name_register_view(const std::string& view) {
    if (!group_ || group_->state == group_builder::idle) return view;
    group_builder& g = *group_;
    // Composed from the register's own name, so a view "b" after a view "a" of R becomes "R.b" and
    // not "R.a.b".
    const std::string compound = std::string(g.own_name) + "." + view;
    g.reg.name = keep(compound);
    g.not_whole = true;
    return compound;
}

void HUVERegisterInterface::reopen_register() {
    if (group_ && group_->state != group_builder::idle) group_->state = group_builder::begun;
}

void HUVERegisterInterface::hand_over(mfw::HUVERegisterDescriptor& d) {
    group_builder& g = *group_;
    // The target is copied now, so a later set_target does not reach this register. Each record is
    // allocated on its own because the hooks keep its address while the vector grows.
    records_.emplace_back(new register_access_record{target_, g.identifier, d.bitsWide / 8});
    register_access_record* record = records_.back().get();
    d.registerId = next_key_++;
    d.compoundId = -1;
    g.hooks = mfw::HUVERegisterHooks();
    // The hook returns 0 for success and 1 for failure; a missing target counts as failure.
    g.hooks.intRead = [record](int32_t number, uint64_t* words, bool side_effects) -> mfw::AccessFuncResult {
        return record->target &&
                       record->target->debug_read(record->identifier, words, record->bytes, number, side_effects)
                   ? 0
                   : 1;
    };
    g.hooks.intWrite = [record](int32_t number, const uint64_t* words, bool side_effects) -> mfw::AccessFuncResult {
        return record->target &&
                       record->target->debug_write(record->identifier, words, record->bytes, number, side_effects)
                   ? 0
                   : 1;
    };
    add(d);
}

// A register the debug interface refuses is simply absent for debuggers; its record stays.
void HUVERegisterInterface::add(const mfw::HUVERegisterDescriptor& d) { debug_interface_.AddRegister(d, group_->hooks); }

void HUVERegisterInterface::add_field(const std::string& name, const ::TraceEnumDescription& text, uint32_t msb,
                                      uint32_t lsb) {
    // An inverted range is dropped, as the unsigned width below would wrap around.
    if (!group_ || group_->state == group_builder::idle || msb < lsb) return;
    group_builder& g = *group_;
    // The parent goes first because its children refer to the registerId it is given there.
    if (g.state != group_builder::parent_handed_over) {
        hand_over(g.reg);
        g.state = group_builder::parent_handed_over;
    }
    mfw::HUVERegisterDescriptor f = g.reg;
    f.name = keep(name);
    f.groups = "";
    f.description = keep(text.description());
    // Bits 15:14 give a width of 2 at offset 14.
    f.bitsWide = msb - lsb + 1;
    f.lsbOffset = lsb;
    f.compoundId = g.reg.registerId;
    symbols_for(f, text);
    // The field reads and writes its whole parent; the debug interface places its bits.
    add(f);
}

void HUVERegisterInterface::symbols_for(mfw::HUVERegisterDescriptor& d, const ::TraceEnumDescription& text) {
    d.display = vrtapi::HUVE_REGTYPE_HEX;
    d.numSymbols = 0;
    d.symbols = nullptr;
    if (text.size() == 0) return;
    std::vector<std::pair<uint32_t, std::string>> pairs;
    for (const auto& p : text.values())
        pairs.emplace_back(p.first, p.second ? p.second : "");
    // Sorting puts the largest value last and, for a value named twice, the alphabetically first
    // text ahead; that one is kept.
    std::sort(pairs.begin(), pairs.end());
    const uint32_t largest = pairs.back().first;
    // Larger values leave the display hexadecimal, which limits a table to 256 entries.
    if (largest > 255) return;
    std::vector<const char*> table(largest + 1, nullptr);
    for (const auto& p : pairs)
        if (!table[p.first]) table[p.first] = keep(p.second);
    // Gaps read as the value's decimal text.
    for (uint32_t v = 0; v <= largest; ++v) {
        if (table[v]) continue;
        // Growing the vector moves the pointers but not the strings, so tables built earlier can
        // go on sharing them.
        if (symbols_->decimals.size() <= v) symbols_->decimals.resize(v + 1);
        if (!symbols_->decimals[v]) symbols_->decimals[v].reset(new std::string(std::to_string(v)));
        table[v] = symbols_->decimals[v]->c_str();
    }
    symbols_->tables.push_back(std::move(table));
    d.display = vrtapi::HUVE_REGTYPE_SYMBOL;
    d.numSymbols = largest + 1;
    d.symbols = symbols_->tables.back().data();
}

} // namespace SMMU
