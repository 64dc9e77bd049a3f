// Register-table builder of hand-written components' debug classes.
#include "mfw/huve_interface.h"

#include <cstdio>
#include <cstring>

using namespace vrtapi;
using mfw::AccessFuncResult;

namespace qzs {

HUVEInterface::HUVEInterface(const std::string& instanceName, mfw::SimulationContext* context)
    : mfw::HUVEBase(instanceName, context) {
    currentRead_ = hook(this, &HUVEInterface::readRegisterValue);
    currentWrite_ = hook(this, &HUVEInterface::writeRegisterValue);
}

HUVEInterface::~HUVEInterface() = default;

AccessFuncResult HUVEInterface::readRegisterValue(uint32_t, uint8_t*, bool) { return 0; }
AccessFuncResult HUVEInterface::writeRegisterValue(uint32_t, uint8_t*, bool) { return 0; }

void HUVEInterface::addRegisterGroup(const char* name, RegisterHook readHook, RegisterHook writeHook,
                                     uint8_t isPseudo) {
    setCurrentGroup(name ? std::string(name) : std::string(), std::move(readHook), std::move(writeHook), isPseudo);
}

void HUVEInterface::setCurrentGroup(const std::string& name, RegisterHook readHook, RegisterHook writeHook,
                                    uint8_t isPseudo) {
    currentGroup_ = name;
    if (readHook)
        currentRead_ = std::move(readHook);
    if (writeHook)
        currentWrite_ = std::move(writeHook);
    currentPseudo_ = isPseudo;
}

std::vector<std::string> HUVEInterface::splitSymbols(const std::string& list) {
    std::vector<std::string> out;
    if (list.empty())
        return out;
    size_t pos = 0;
    for (;;) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) {
            out.push_back(list.substr(pos));
            return out;
        }
        out.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
}

HUVEInterface::RegisterEntry* HUVEInterface::makeEntry(const std::string& name, const std::string& description) {
    auto e = std::make_unique<RegisterEntry>();
    e->group = currentGroup_;
    e->name = name;
    e->description = description;
    e->position = static_cast<uint32_t>(table_.size());
    table_.push_back(std::move(e));
    return table_.back().get();
}

HUVEInterface::RegisterEntry* HUVEInterface::newRegisterEntry(const std::string& name, const std::string&,
                                                              const std::string& description) {
    return makeEntry(name, description);
}

namespace {

void setSymbols(HUVEInterface::RegisterEntry& e, const std::string& list) {
    e.symbols = HUVEInterface::splitSymbols(list);
    e.symbolPointers.clear();
    for (const std::string& s : e.symbols)
        e.symbolPointers.push_back(s.c_str());
}

} // namespace

uint32_t HUVEInterface::declareRegister(Kind kind, const std::string& name, uint32_t id, uint32_t bitsWide,
                                        const std::string& description, uint32_t attribute, uint8_t hasSideEffects,
                                        uint32_t display, int32_t dwarfIndex, const std::string* symbols) {
    RegisterEntry* e = makeEntry(name, description);
    e->readHook = currentRead_;
    e->writeHook = currentWrite_;
    e->id = id;
    if (kind == Kind::Symbol && symbols)
        setSymbols(*e, *symbols);
    lastRegister_ = e;

    mfw::HUVERegisterDescriptor d;
    d.name = e->name.c_str();
    d.groups = e->group.c_str();
    d.registerId = static_cast<int32_t>(e->position);
    d.bitsWide = bitsWide;
    d.description = e->description.c_str();
    d.attribute = attribute;
    d.hasSideEffects = hasSideEffects;
    d.isPseudo = currentPseudo_;
    d.compoundId = -1;
    d.dwarfIndex = dwarfIndex;
    switch (kind) {
    case Kind::Integer: d.display = display; break;
    case Kind::Float:
        d.display = HUVE_REGTYPE_FLOAT;
        d.fpFormat = "%g";
        d.dwarfIndex = -1;
        break;
    case Kind::Symbol:
        d.display = HUVE_REGTYPE_SYMBOL;
        d.numSymbols = static_cast<uint32_t>(e->symbolPointers.size());
        d.symbols = e->symbolPointers.empty() ? nullptr : e->symbolPointers.data();
        break;
    case Kind::String:
        d.display = HUVE_REGTYPE_STRING;
        d.dwarfIndex = -1;
        break;
    }
    mfw::HUVERegisterHooks hooks;
    if (kind != Kind::String) {
        hooks.storage = e;
        hooks.rawRead = [this](void* storage, uint8_t* bytes, bool se) {
            return entryRead(static_cast<RegisterEntry*>(storage), bytes, se);
        };
        hooks.rawWrite = [this](void* storage, const uint8_t* bytes, bool se) {
            return entryWrite(static_cast<RegisterEntry*>(storage), bytes, se);
        };
    }
    // A refused register keeps its entry and position.
    AddRegister(d, hooks);
    return e->position;
}

void HUVEInterface::declareField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                                 const std::string& description, uint8_t hasSideEffects, uint32_t display,
                                 const std::string* symbols) {
    if (!lastRegister_) {
        std::fprintf(stderr, "%s: field '%s' declared before any register; ignored\n", getInstanceName().c_str(),
                     name.c_str());
        return;
    }
    RegisterEntry* e = makeEntry(name, description);
    e->readHook = lastRegister_->readHook;
    e->writeHook = lastRegister_->writeHook;
    e->id = lastRegister_->id;
    if (symbols)
        setSymbols(*e, *symbols);

    mfw::HUVERegisterDescriptor d;
    d.name = e->name.c_str();
    d.groups = "";
    d.registerId = static_cast<int32_t>(lastRegister_->position);
    d.bitsWide = bitsWide;
    d.display = symbols ? HUVE_REGTYPE_SYMBOL : display;
    d.description = e->description.c_str();
    d.attribute = HUVE_REG_READ_WRITE;
    d.hasSideEffects = hasSideEffects;
    d.lsbOffset = lsbOffset;
    if (symbols) {
        d.numSymbols = static_cast<uint32_t>(e->symbolPointers.size());
        d.symbols = e->symbolPointers.empty() ? nullptr : e->symbolPointers.data();
    }
    d.compoundId = static_cast<int32_t>(lastRegister_->position);
    d.dwarfIndex = -1;
    AddRegister(d, mfw::HUVERegisterHooks());
}

uint32_t HUVEInterface::addRegister(const char* name, uint32_t id, uint32_t bitsWide, const char* description,
                                    uint32_t attribute, uint8_t hasSideEffects, uint32_t display,
                                    int32_t dwarfIndex) {
    return declareRegister(Kind::Integer, name ? name : "", id, bitsWide, description ? description : "", attribute,
                           hasSideEffects, display, dwarfIndex, nullptr);
}

uint32_t HUVEInterface::addRegisterString(const std::string& name, uint32_t id, uint32_t bitsWide,
                                          const std::string& description, uint32_t attribute,
                                          uint8_t hasSideEffects, uint32_t display, int32_t dwarfIndex) {
    return declareRegister(Kind::Integer, name, id, bitsWide, description, attribute, hasSideEffects, display,
                           dwarfIndex, nullptr);
}

uint32_t HUVEInterface::addFloatRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                         const std::string& description, uint32_t attribute,
                                         uint8_t hasSideEffects) {
    return declareRegister(Kind::Float, name, id, bitsWide, description, attribute, hasSideEffects,
                           HUVE_REGTYPE_FLOAT, -1, nullptr);
}

uint32_t HUVEInterface::addSymbolRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                          const std::string& description, const std::string& symbols,
                                          uint32_t attribute, uint8_t hasSideEffects, int32_t dwarfIndex) {
    return declareRegister(Kind::Symbol, name, id, bitsWide, description, attribute, hasSideEffects,
                           HUVE_REGTYPE_SYMBOL, dwarfIndex, &symbols);
}

uint32_t HUVEInterface::addRegisterWithFields(const std::string& name, uint32_t id, uint32_t bitsWide,
                                              const std::string& description, uint32_t attribute,
                                              uint8_t hasSideEffects) {
    return declareRegister(Kind::String, name, id, bitsWide, description, attribute, hasSideEffects,
                           HUVE_REGTYPE_STRING, -1, nullptr);
}

void HUVEInterface::addCompoundRegister(const char* name, uint32_t lsbOffset, uint32_t bitsWide,
                                        const char* description, uint8_t hasSideEffects, uint32_t display) {
    declareField(name ? name : "", lsbOffset, bitsWide, description ? description : "", hasSideEffects, display,
                 nullptr);
}

void HUVEInterface::addCompoundRegister(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                                        const std::string& description, uint8_t hasSideEffects, uint32_t display) {
    declareField(name, lsbOffset, bitsWide, description, hasSideEffects, display, nullptr);
}

void HUVEInterface::addField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                             const std::string& description, const std::string& symbols, uint8_t hasSideEffects) {
    declareField(name, lsbOffset, bitsWide, description, hasSideEffects, HUVE_REGTYPE_SYMBOL, &symbols);
}

AccessFuncResult HUVEInterface::entryRead(RegisterEntry* entry, uint8_t* bytes, bool doSideEffects) {
    return entry && entry->readHook ? entry->readHook(entry->id, bytes, doSideEffects) : AccessFuncResult(0);
}

AccessFuncResult HUVEInterface::entryWrite(RegisterEntry* entry, const uint8_t* bytes, bool doSideEffects) {
    return entry && entry->writeHook ? entry->writeHook(entry->id, const_cast<uint8_t*>(bytes), doSideEffects)
                                     : AccessFuncResult(0);
}

std::string HUVEInterface::registerName(uint32_t position) const {
    return position < table_.size() ? table_[position]->name : std::string();
}

HUVEInterface::RegisterEntry* HUVEInterface::entryAt(int32_t position) const {
    if (position < 0 || static_cast<size_t>(position) >= table_.size())
        return nullptr;
    return table_[static_cast<size_t>(position)].get();
}

// The words are the register's value least significant first; on this little-endian
// host their bytes are the value's bytes in the order the hooks expect.
// A failing hook is passed on, so that the debugger is not told a field was read or written.
AccessFuncResult HUVEInterface::RegisterRead(int32_t registerId, uint64_t* words, bool doSideEffects) {
    RegisterEntry* e = entryAt(registerId);
    if (e && e->readHook)
        return e->readHook(e->id, reinterpret_cast<uint8_t*>(words), doSideEffects);
    return 0;
}

AccessFuncResult HUVEInterface::RegisterWrite(int32_t registerId, const uint64_t* words, bool doSideEffects) {
    RegisterEntry* e = entryAt(registerId);
    if (e && e->writeHook)
        return e->writeHook(e->id, reinterpret_cast<uint8_t*>(const_cast<uint64_t*>(words)), doSideEffects);
    return 0;
}

AccessFuncResult HUVEInterface::RegisterReadString(int32_t registerId, std::string& value, bool doSideEffects) {
    RegisterEntry* e = entryAt(registerId);
    if (!e || !e->readHook)
        return 0;
    char buffer[256] = {};
    AccessFuncResult r = e->readHook(e->id, reinterpret_cast<uint8_t*>(buffer), doSideEffects);
    buffer[255] = '\0';
    value = buffer;
    return r;
}

AccessFuncResult HUVEInterface::RegisterWriteString(int32_t registerId, const std::string& value,
                                                    bool doSideEffects) {
    RegisterEntry* e = entryAt(registerId);
    if (!e || !e->writeHook)
        return 0;
    std::string text = value;
    return e->writeHook(e->id, reinterpret_cast<uint8_t*>(&text[0]), doSideEffects);
}

} // namespace qzs
