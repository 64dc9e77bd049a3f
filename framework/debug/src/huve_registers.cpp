// Default debug implementation: registers, groups, compound registers, memory
// spaces and blocks.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "mfw/huve_base.h"
#include "mfw/huve_runnables.h"

using namespace vrtapi;

namespace mfw {

namespace {

// `v` as eight bytes, lowest first.
void put64(uint8_t* b, uint64_t v) {
    for (unsigned k = 0; k < 8; ++k)
        b[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint32_t wordsFor(uint64_t bits) { return static_cast<uint32_t>((bits + 63) / 64); }

// 64 bits of the value starting at bit `pos` (bits past the buffer read as 0).
uint64_t read64(const std::vector<uint64_t>& w, uint64_t pos) {
    size_t idx = pos / 64;
    unsigned sh = pos % 64;
    uint64_t lo = idx < w.size() ? w[idx] : 0;
    if (sh == 0)
        return lo;
    uint64_t hi = idx + 1 < w.size() ? w[idx + 1] : 0;
    return (lo >> sh) | (hi << (64 - sh));
}

uint64_t maskOf(unsigned bits) { return bits >= 64 ? ~0ull : ((1ull << bits) - 1); }

// Replaces bits [pos, pos + n) (n <= 64) by the low n bits of v.
void insertBits(std::vector<uint64_t>& w, uint64_t pos, unsigned n, uint64_t v) {
    if (n == 0)
        return;
    uint64_t mask = maskOf(n);
    v &= mask;
    size_t idx = pos / 64;
    unsigned sh = pos % 64;
    if (idx < w.size())
        w[idx] = (w[idx] & ~(mask << sh)) | (v << sh);
    if (sh != 0 && sh + n > 64 && idx + 1 < w.size()) {
        unsigned rs = 64 - sh;
        w[idx + 1] = (w[idx + 1] & ~(mask >> rs)) | (v >> rs);
    }
}

void bytesToWords(const uint8_t* b, size_t nbytes, std::vector<uint64_t>& w) {
    for (size_t i = 0; i < nbytes && i / 8 < w.size(); ++i)
        w[i / 8] |= static_cast<uint64_t>(b[i]) << (8 * (i % 8));
}

void wordsToBytes(const std::vector<uint64_t>& w, uint8_t* b, size_t nbytes) {
    for (size_t i = 0; i < nbytes; ++i)
        b[i] = i / 8 < w.size() ? static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8))) : 0;
}

// Number of value words a register's hooks exchange.
uint32_t valueWords(const HUVERegisterDescriptor& d) {
    uint32_t n = wordsFor(static_cast<uint64_t>(d.bitsWide) + d.lsbOffset);
    return n ? n : 1;
}

uint64_t loadUnit(const uint8_t* p, uint32_t bytes) {
    switch (bytes) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

void storeUnit(uint8_t* p, uint32_t bytes, uint64_t value) {
    switch (bytes) {
    case 1: *p = static_cast<uint8_t>(value); break;
    case 2: { uint16_t v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
    case 4: { uint32_t v = static_cast<uint32_t>(value); std::memcpy(p, &v, 4); break; }
    default: std::memcpy(p, &value, 8); break;
    }
}

} // namespace

// ---- hook builders -------------------------------------------------------------------

RegIntReadHook makeRegIntReadHook(AccessFuncResult (*fn)(void*, int32_t, uint64_t*, bool), void* user) {
    if (!fn)
        return {};
    return [fn, user](int32_t id, uint64_t* w, bool se) { return fn(user, id, w, se); };
}
RegIntWriteHook makeRegIntWriteHook(AccessFuncResult (*fn)(void*, int32_t, const uint64_t*, bool), void* user) {
    if (!fn)
        return {};
    return [fn, user](int32_t id, const uint64_t* w, bool se) { return fn(user, id, w, se); };
}
RegStringReadHook makeRegStringReadHook(AccessFuncResult (*fn)(void*, int32_t, std::string&, bool), void* user) {
    if (!fn)
        return {};
    return [fn, user](int32_t id, std::string& s, bool se) { return fn(user, id, s, se); };
}
RegStringWriteHook makeRegStringWriteHook(AccessFuncResult (*fn)(void*, int32_t, const std::string&, bool),
                                          void* user) {
    if (!fn)
        return {};
    return [fn, user](int32_t id, const std::string& s, bool se) { return fn(user, id, s, se); };
}

// ---- default register operations --------------------------------------------------------

namespace {
const char* nameOrUnknown(const std::string& name) { return name.empty() ? "<Unknown>" : name.c_str(); }
} // namespace

AccessFuncResult HUVEBase::RegisterRead(int32_t, uint64_t*, bool) {
    std::printf("HUVEBase::RegisterRead not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    return HUVE_STATUS_CmdNotSupported;
}
AccessFuncResult HUVEBase::RegisterReadString(int32_t, std::string&, bool) {
    std::printf("HUVEBase::RegisterReadString not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    return HUVE_STATUS_CmdNotSupported;
}
AccessFuncResult HUVEBase::RegisterWrite(int32_t, const uint64_t*, bool) {
    std::printf("HUVEBase::RegisterWrite not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    return HUVE_STATUS_CmdNotSupported;
}
AccessFuncResult HUVEBase::RegisterWriteString(int32_t, const std::string&, bool) {
    std::printf("HUVEBase::RegisterWriteString not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    return HUVE_STATUS_CmdNotSupported;
}

// ---- declaration ------------------------------------------------------------------------------

HUVERegisterHooks HUVEBase::hookSetOf(const HUVERegisterDescriptor& d) {
    HUVERegisterHooks h;
    h.storage = d.storage;
    h.rawRead = d.rawRead;
    h.rawWrite = d.rawWrite;
    h.intRead = d.intRead;
    h.stringRead = d.stringRead;
    h.intWrite = d.intWrite;
    h.stringWrite = d.stringWrite;
    return h;
}

int HUVEBase::AddRegister(const char* name, const char* groups, int32_t registerId, uint32_t bitsWide,
                          uint32_t display, const char* description, uint32_t attribute, uint8_t hasSideEffects,
                          uint32_t lsbOffset, int32_t compoundId, int32_t dwarfIndex) {
    return AddRegister(name, groups, registerId, bitsWide, display, description, attribute, HUVERegisterHooks(),
                       hasSideEffects, lsbOffset, compoundId, dwarfIndex);
}

int HUVEBase::AddRegister(const char* name, const char* groups, int32_t registerId, uint32_t bitsWide,
                          uint32_t display, const char* description, uint32_t attribute,
                          const HUVERegisterHooks& hooks, uint8_t hasSideEffects, uint32_t lsbOffset,
                          int32_t compoundId, int32_t dwarfIndex) {
    HUVERegisterDescriptor d;
    d.name = name;
    d.groups = groups;
    d.registerId = registerId;
    d.bitsWide = bitsWide;
    d.display = display;
    d.description = description;
    d.attribute = attribute;
    d.hasSideEffects = hasSideEffects;
    d.lsbOffset = lsbOffset;
    d.compoundId = compoundId;
    d.dwarfIndex = dwarfIndex;
    return AddRegister(d, hooks);
}

void HUVEBase::installDefaultHooks(Register& r, uint32_t n) {
    HUVERegisterDescriptor& d = r.descriptor;
    const bool isString = d.display == HUVE_REGTYPE_STRING;
    if (!d.rawRead) {
        if (!d.storage) {
            if (!isString || d.stringRead) {
                if (!d.intRead)
                    d.intRead = [this](int32_t id, uint64_t* w, bool se) { return RegisterRead(id, w, se); };
            } else {
                d.stringRead = [this](int32_t id, std::string& s, bool se) { return RegisterReadString(id, s, se); };
            }
        } else if (!isString) {
            if (d.lsbOffset != 0) {
                std::fprintf(stderr,
                             "HUVEBase::AddRegister: Cannot assign default register access read function for "
                             "register table entry %d, LSB offset %d\n",
                             static_cast<int>(n), static_cast<int>(d.lsbOffset));
            } else if (d.bitsWide == 1) {
                d.rawRead = [](void* s, uint8_t* b, bool) {
                    b[0] = *static_cast<const uint8_t*>(s) ? 1 : 0;
                    return AccessFuncResult(0);
                };
            } else if (d.bitsWide == 8 || d.bitsWide == 16 || d.bitsWide == 32 || d.bitsWide == 64) {
                size_t bytes = d.bitsWide / 8;
                d.rawRead = [bytes](void* s, uint8_t* b, bool) {
                    uint64_t v = loadUnit(static_cast<const uint8_t*>(s), static_cast<uint32_t>(bytes));
                    for (size_t i = 0; i < bytes; ++i)
                        b[i] = static_cast<uint8_t>(v >> (8 * i));
                    return AccessFuncResult(0);
                };
            } else {
                std::fprintf(stderr,
                             "HUVEBase::AddRegister: Cannot assign default register access read function for "
                             "register table entry %d, bitwidth %d\n",
                             static_cast<int>(n), static_cast<int>(d.bitsWide));
            }
        }
    }
    if (!d.rawWrite) {
        if (!d.storage) {
            if (!isString || d.stringWrite) {
                if (!d.intWrite)
                    d.intWrite = [this](int32_t id, const uint64_t* w, bool se) { return RegisterWrite(id, w, se); };
            } else {
                d.stringWrite = [this](int32_t id, const std::string& s, bool se) {
                    return RegisterWriteString(id, s, se);
                };
            }
        } else if (!isString) {
            if (d.lsbOffset != 0) {
                std::fprintf(stderr,
                             "HUVEBase::AddRegister: Cannot assign default register access write function for "
                             "register table entry %d, LSB offset %d\n",
                             static_cast<int>(n), static_cast<int>(d.lsbOffset));
            } else if (d.bitsWide == 1) {
                d.rawWrite = [](void* s, const uint8_t* b, bool) {
                    *static_cast<uint8_t*>(s) = b[0] ? 1 : 0;
                    return AccessFuncResult(0);
                };
            } else if (d.bitsWide == 8 || d.bitsWide == 16 || d.bitsWide == 32 || d.bitsWide == 64) {
                uint32_t bytes = d.bitsWide / 8;
                d.rawWrite = [bytes](void* s, const uint8_t* b, bool) {
                    uint64_t v = 0;
                    for (uint32_t i = 0; i < bytes; ++i)
                        v |= static_cast<uint64_t>(b[i]) << (8 * i);
                    storeUnit(static_cast<uint8_t*>(s), bytes, v);
                    return AccessFuncResult(0);
                };
            } else {
                std::fprintf(stderr,
                             "HUVEBase::AddRegister: Cannot assign default register access write function for "
                             "register table entry %d, bitwidth %d\n",
                             static_cast<int>(n), static_cast<int>(d.bitsWide));
            }
        }
    }
}

namespace {
// A text as a record's field of HUVE_TEXT_SIZE keeps it.
std::string recordText(const char* text) { return text ? std::string(text, ::strnlen(text, HUVE_TEXT_SIZE - 1)) : std::string(); }
} // namespace

void HUVEBase::RegisterInfo::fill(HUVERegInfo_t& out) const {
    setText(out.name, name);
    setText(out.description, description);
    out.regNumber = regNumber;
    out.bitsWide = bitsWide;
    out.hasSideEffects = hasSideEffects;
    out.details = details;
    out.display = display;
    out.symbols = symbols;
    setText(out.fpFormat, fpFormat);
    out.lsbOffset = lsbOffset;
    out.dwarfIndex = dwarfIndex;
    out.isProfiled = isProfiled;
    out.isPipeStageField = isPipeStageField;
    out.threadID = threadID;
    out.attribute = attribute;
    out.canonicalRegisterNumber = canonicalRegisterNumber;
}

int32_t HUVEBase::registerNumber(const std::string& name, const std::string& group) const {
    auto g = groups_.find(group);
    if (g == groups_.end()) return -1;
    for (uint32_t n : g->second.registers)
        if (name == registers_[n].info.name) return static_cast<int32_t>(n);
    return -1;
}

int HUVEBase::AddRegister(const HUVERegisterDescriptor& descriptor, const HUVERegisterHooks& hooks) {
    const uint32_t n = static_cast<uint32_t>(registers_.size());
    auto compound = compounds_.end();
    if (descriptor.compoundId != -1) {
        compound = compounds_.find(descriptor.compoundId);
        if (compound == compounds_.end()) {
            std::printf("HUVEBase::construct, component '%s':  Component register '%s' references no existing "
                        "compound register with registerId %d. The register is not added.\n",
                        instanceName_.c_str(), descriptor.name ? descriptor.name : "",
                        static_cast<int>(descriptor.compoundId));
            return 0;
        }
    }
    // Made where the list keeps it.
    Register& r = registers_.emplace_back();
    r.descriptor = descriptor;
    HUVERegisterDescriptor& d = r.descriptor;
    d.storage = hooks.storage;
    d.rawRead = hooks.rawRead;
    d.rawWrite = hooks.rawWrite;
    d.intRead = hooks.intRead;
    d.stringRead = hooks.stringRead;
    d.intWrite = hooks.intWrite;
    d.stringWrite = hooks.stringWrite;
    if (!d.name)
        d.name = "";
    if (!d.groups)
        d.groups = "";
    if (!d.description)
        d.description = "";

    if (d.compoundId == -1) {
        compounds_[d.registerId].push_back(n);
    } else {
        compound->second.push_back(n);
        Register& c = registers_[compound->second.front()];
        c.info.details.type = HUVE_REGTYPE_Compound;
        c.info.details.count += 1;
        d.groups = c.descriptor.groups;
        d.pipeStage = c.descriptor.pipeStage;
    }

    RegisterInfo& info = r.info;
    info.name = recordText(d.name);
    info.description = recordText(d.description);
    info.regNumber = n;
    info.bitsWide = d.bitsWide;
    info.hasSideEffects = d.hasSideEffects;
    info.details.type = HUVE_REGTYPE_Simple;
    info.details.count = 0;
    info.display = d.display;
    if (d.display == HUVE_REGTYPE_SYMBOL) {
        info.symbols.numSymbols = d.numSymbols;
        info.symbols.symbols = d.symbols;
    }
    if (d.display == HUVE_REGTYPE_FLOAT)
        info.fpFormat = recordText(d.fpFormat);
    info.lsbOffset = d.lsbOffset;
    info.dwarfIndex = d.dwarfIndex;
    info.isProfiled = 0;
    info.isPipeStageField = d.pipeStage;
    info.threadID = 0;
    info.attribute = d.attribute;
    info.canonicalRegisterNumber = 0;

    installDefaultHooks(r, n);
    // Comma-separated names, each trimmed; read in place, a name copied only for a new group.
    const std::string_view groupsText(d.groups);
    const char* const blanks = " \t\r\n\f\v";
    size_t pos = 0;
    while (pos <= groupsText.size()) {
        size_t comma = groupsText.find(',', pos);
        if (comma == std::string_view::npos)
            comma = groupsText.size();
        std::string_view g = groupsText.substr(pos, comma - pos);
        size_t b = g.find_first_not_of(blanks);
        size_t e = g.find_last_not_of(blanks);
        g = b == std::string_view::npos ? std::string_view() : g.substr(b, e - b + 1);
        if (!g.empty()) {
            auto it = groups_.find(g);
            if (it != groups_.end()) {
                it->second.record.numRegsInGroup += 1;
                it->second.registers.push_back(n);
            } else {
                const std::string name(g);
                Group& grp = groups_.emplace(name, Group()).first->second;
                grp.record.groupID = static_cast<uint32_t>(groupOrder_.size());
                setText(grp.record.description, name);
                setText(grp.record.name, name);
                grp.record.numRegsInGroup = 1;
                grp.record.isPseudo = descriptor.isPseudo;
                grp.registers.push_back(n);
                groupOrder_.push_back(&grp);
            }
        }
        pos = comma + 1;
    }
    return 1;
}

void HUVEBase::constructTables(const HUVERegisterDescriptor* registers, uint32_t registerCount,
                               const HUVERegisterHooks* hooks, uint32_t hookCount,
                               const ParameterAccessEntry* accessors, uint32_t accessorCount,
                               const HUVEParameterInfo_t* parameters, uint32_t parameterCount) {
    // Kept apart from the spaces-counted flag: a debugger may list before the
    // component has initialized, and must not cost it its registers.
    if (tablesBuilt_)
        return;
    tablesBuilt_ = true;
    pcMemSpaceRegister_ = -1;
    spacesCounted_ = true;
    features.nrMemSpaces = static_cast<uint32_t>(spaces_.size());
    uint32_t nextHooks = 0;
    for (uint32_t i = 0; registers && i < registerCount; ++i) {
        HUVERegisterHooks set;
        if (registers[i].hasHooks && hooks && nextHooks < hookCount)
            set = hooks[nextHooks++];
        uint32_t position = static_cast<uint32_t>(registers_.size());
        if (AddRegister(registers[i], set) && registers[i].name && std::strcmp(registers[i].name, "PC_MEMSPACE") == 0)
            pcMemSpaceRegister_ = static_cast<int32_t>(position);
    }
    registerParameterTables(accessors, accessorCount, parameters, parameterCount);
}

void HUVEBase::AddMemorySpace(const char* name, const char* description, uint32_t id, uint32_t bitsPerMau,
                              uint64_t maxAddress, uint8_t isProgramMemory, uint8_t endianness, uint8_t invariance,
                              uint32_t isVirtualMemory, uint32_t isCache) {
    if (spaceIndex_.count(id)) {
        std::fprintf(stderr, "HUVEBase::AddMemorySpace(): a memory space with id %d already exists\n",
                     static_cast<int>(id));
        return;
    }
    auto s = std::make_unique<HUVEMemSpace>();
    s->name = name ? name : "";
    s->description = description ? description : "";
    s->id = id;
    s->bitsPerMau = bitsPerMau;
    s->maxAddress = maxAddress;
    s->isProgramMemory = isProgramMemory;
    s->endianness = endianness;
    s->invariance = invariance;
    s->isVirtualMemory = isVirtualMemory;
    s->isCache = isCache;
    spaceIndex_[id] = static_cast<uint32_t>(spaces_.size());
    spaces_.push_back(std::move(s));
}

HUVEMemBlock* HUVEBase::addMemoryBlock(uint32_t spaceId, const char* name, const char* description, uint16_t parentID,
                                       uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess, uint32_t readWrite,
                                       const uint32_t (&supportedMultiplesOfMAU)[32], void* userData,
                                       uint8_t endianness, uint8_t invariance) {
    auto it = spaceIndex_.find(spaceId);
    if (it == spaceIndex_.end())
        return nullptr;
    auto b = std::make_unique<HUVEMemBlock>();
    b->name = name ? name : "";
    b->description = description ? description : "";
    b->parentID = parentID;
    b->startAddr = startAddr;
    b->size = size;
    b->cyclesToAccess = cyclesToAccess;
    b->readWrite = readWrite;
    b->userData = userData;
    std::memcpy(b->supportedMultiplesOfMAU, supportedMultiplesOfMAU, sizeof b->supportedMultiplesOfMAU);
    b->endianness = endianness;
    b->invariance = invariance;
    HUVEMemSpace& space = *spaces_[it->second];
    space.blocks.push_back(std::move(b));
    return space.blocks.back().get();
}

// ---- register values ---------------------------------------------------------------------------

// Both answer the hook's own result, unmapped: only a device that reports its refusals is heard.
AccessFuncResult HUVEBase::fetchWords(Register& r, std::vector<uint64_t>& words, bool doSideEffects) {
    const HUVERegisterDescriptor& d = r.descriptor;
    words.assign(valueWords(d), 0);
    if (d.intRead)
        return d.intRead(d.registerId, words.data(), doSideEffects);
    if (d.rawRead) {
        std::vector<uint8_t> bytes(words.size() * 8 < 17 ? 17 : words.size() * 8, 0);
        AccessFuncResult res = d.rawRead(d.storage, bytes.data(), doSideEffects);
        // What a failing hook left is the value.
        bytesToWords(bytes.data(), words.size() * 8, words);
        return res;
    }
    return 0;
}

AccessFuncResult HUVEBase::storeWords(Register& r, const std::vector<uint64_t>& words, bool doSideEffects) {
    const HUVERegisterDescriptor& d = r.descriptor;
    if (d.intWrite)
        return d.intWrite(d.registerId, words.data(), doSideEffects);
    if (d.rawWrite) {
        std::vector<uint8_t> bytes(words.size() * 8 < 17 ? 17 : words.size() * 8, 0);
        wordsToBytes(words, bytes.data(), words.size() * 8);
        return d.rawWrite(d.storage, bytes.data(), doSideEffects);
    }
    // No hook could be given to this register (reported when it was declared).
    return 0;
}

HUVEReturn_t HUVEBase::heardHookResult(AccessFuncResult res) const {
    return res != 0 && hookFailuresReported_ ? AccessFuncResultToHuveStatus(res) : HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::fetchString(Register& r, bool doSideEffects) {
    const HUVERegisterDescriptor& d = r.descriptor;
    if (d.stringRead) {
        // What a failing hook left is the value; its result is heard only from a device that
        // reports its refusals.
        std::string value;
        AccessFuncResult res = d.stringRead(d.registerId, value, doSideEffects);
        r.stringValue = value;
        return heardHookResult(res);
    }
    if (d.rawRead) {
        // As for the text hook: the value is what the hook left, and the first failing call's
        // result is heard from a device that reports its refusals.
        uint8_t buf[17] = {};
        AccessFuncResult failed = d.rawRead(d.storage, buf, doSideEffects);
        size_t len = strnlen(reinterpret_cast<const char*>(buf), 16);
        if (len != 15) {
            r.stringValue.assign(reinterpret_cast<const char*>(buf), len);
            return heardHookResult(failed);
        }
        // Exactly 15 characters: the hook hands the value out in numbered pieces.
        std::string value;
        for (unsigned piece = 0; piece < 256; ++piece) {
            std::memset(buf, 0, sizeof buf);
            buf[15] = static_cast<uint8_t>(piece);
            AccessFuncResult res = d.rawRead(d.storage, buf, doSideEffects);
            if (failed == 0)
                failed = res;
            if (buf[15] != piece)
                break;
            buf[15] = 0;
            size_t n = strnlen(reinterpret_cast<const char*>(buf), 15);
            value.append(reinterpret_cast<const char*>(buf), n);
            if (n <= 14)
                break;
        }
        r.stringValue = value;
        return heardHookResult(failed);
    }
    if (d.storage) {
        r.stringValue = *static_cast<const std::string*>(d.storage);
        return HUVE_STATUS_OK;
    }
    return HUVE_STATUS_GeneralError;
}

HUVEReturn_t HUVEBase::storeString(Register& r, bool doSideEffects) {
    const HUVERegisterDescriptor& d = r.descriptor;
    const std::string& value = r.stringValue;
    // The hooks' results are not looked at, except from a device that reports its refusals: the
    // write counts as done.
    if (d.stringWrite) {
        return heardHookResult(d.stringWrite(d.registerId, value, doSideEffects));
    }
    if (d.rawWrite) {
        // Every piece goes out; the first refusal is what a reporting device is heard saying.
        uint8_t buf[17] = {};
        if (value.size() <= 15) {
            std::memcpy(buf, value.data(), value.size());
            return heardHookResult(d.rawWrite(d.storage, buf, doSideEffects));
        }
        size_t pieces = (value.size() + 13) / 14;
        if (pieces > 256)
            return HUVE_STATUS_ArgNotSupported;
        AccessFuncResult failed = 0;
        for (size_t k = 0; k < pieces; ++k) {
            std::memset(buf, 0, sizeof buf);
            size_t n = value.size() - k * 14 < 14 ? value.size() - k * 14 : 14;
            std::memcpy(buf, value.data() + k * 14, n);
            buf[14] = 0;
            buf[15] = static_cast<uint8_t>(k);
            AccessFuncResult res = d.rawWrite(d.storage, buf, doSideEffects);
            if (failed == 0)
                failed = res;
        }
        return heardHookResult(failed);
    }
    if (d.storage) {
        *static_cast<std::string*>(d.storage) = value;
        return HUVE_STATUS_OK;
    }
    return HUVE_STATUS_GeneralError;
}

bool HUVEBase::deviceAnswers(const Register& r) const {
    // A field's access would read its whole register first: the device would see two accesses.
    return deviceAnswersAccessKinds_ && r.info.display != HUVE_REGTYPE_STRING && r.descriptor.compoundId == -1;
}

bool HUVEBase::hookFailuresHeard(const Register& r) const {
    return deviceAnswers(r) || (hookFailuresReported_ && r.info.display != HUVE_REGTYPE_STRING);
}

HUVEReturn_t HUVEBase::HUVERegRead(uint32_t regCount, HUVEReg_t* reg, uint32_t* numRegsRead, uint8_t doSideEffects) {
    if (doSideEffects > 1 || !numRegsRead || !reg)
        return HUVE_STATUS_IllegalArgument;
    *numRegsRead = 0;
    std::vector<uint64_t> own;
    std::vector<uint64_t>& words = readDepth_ == 0 ? readWords_ : own;
    struct Depth {
        uint32_t& depth;
        ~Depth() { --depth; }
    } depth{++readDepth_};
    for (uint32_t i = 0; i < regCount; ++i) {
        HUVEReg_t& q = reg[i];
        auto writeOnly = [](uint32_t a) { return a == HUVE_REG_WRITE_ONLY || a == HUVE_REG_WRITE_ONLY_RESTRICTED; };
        // A caller that marks its request write-only asks for no read; the check comes before
        // the register is looked up.
        if (writeOnly(q.attribute)) {
            *numRegsRead = i;
            return HUVE_STATUS_PermissionDenied;
        }
        // A number past the table ends the request; the count tells what was read.
        if (q.regNumber >= registers_.size()) {
            *numRegsRead = i;
            return HUVE_STATUS_OK;
        }
        Register& r = registers_[q.regNumber];
        // Only the request's attribute governs a read: a register declared write-only is read
        // through its hooks or storage like any other.
        currentSlice_ = q.offset128;
        std::memset(q.bytes, 0, sizeof q.bytes);
        if (r.info.display == HUVE_REGTYPE_STRING) {
            if (q.offset128 == 0) {
                HUVEReturn_t s = fetchString(r, doSideEffects != 0);
                if (s != HUVE_STATUS_OK) {
                    *numRegsRead = i;
                    return s;
                }
            }
            size_t from = static_cast<size_t>(q.offset128) * 16;
            for (size_t k = 0; k < 16 && from + k < r.stringValue.size(); ++k)
                q.bytes[k] = static_cast<uint8_t>(r.stringValue[from + k]);
            continue;
        }
        const uint64_t width = r.info.bitsWide;
        const uint64_t sliceStart = static_cast<uint64_t>(q.offset128) * 128;
        if (sliceStart >= width)
            continue; // beyond the register: zeros
        // A hook's failure is the value it left, unless the device reports its refusals.
        AccessFuncResult res = fetchWords(r, words, doSideEffects != 0);
        if (res != 0 && hookFailuresHeard(r)) {
            *numRegsRead = i;
            return AccessFuncResultToHuveStatus(res);
        }
        uint64_t bits = width - sliceStart < 128 ? width - sliceStart : 128;
        uint64_t pos = r.info.lsbOffset + sliceStart;
        put64(q.bytes, read64(words, pos) & maskOf(static_cast<unsigned>(bits < 64 ? bits : 64)));
        put64(q.bytes + 8, bits > 64 ? read64(words, pos + 64) & maskOf(static_cast<unsigned>(bits - 64)) : 0);
    }
    *numRegsRead = regCount;
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVERegWrite(uint32_t regCount, const HUVEReg_t* reg, uint32_t* numOfRegsWritten,
                                    uint8_t doSideEffects) {
    if (doSideEffects > 1 || !numOfRegsWritten || !reg)
        return HUVE_STATUS_IllegalArgument;
    *numOfRegsWritten = 0;
    std::vector<uint64_t> words;
    HUVEReturn_t result = HUVE_STATUS_OK;
    uint32_t i = 0;
    for (; i < regCount; ++i) {
        const HUVEReg_t& q = reg[i];
        if (q.regNumber >= registers_.size())
            break; // as in reading: OK with the count of what was written
        Register& r = registers_[q.regNumber];
        if ((r.info.attribute == HUVE_REG_READ_ONLY || r.info.attribute == HUVE_REG_READ_ONLY_RESTRICTED) &&
            !deviceAnswers(r)) {
            result = HUVE_STATUS_PermissionDenied;
            break;
        }
        currentSlice_ = q.offset128;
        if (r.info.display == HUVE_REGTYPE_STRING) {
            size_t len = strnlen(reinterpret_cast<const char*>(q.bytes), 16);
            if (q.offset128 == 0)
                r.stringValue.clear();
            r.stringValue.append(reinterpret_cast<const char*>(q.bytes), len);
            if (len < 16) {
                result = storeString(r, doSideEffects != 0);
                if (result != HUVE_STATUS_OK)
                    break;
            }
            continue;
        }
        const uint64_t width = r.info.bitsWide;
        const uint64_t sliceStart = static_cast<uint64_t>(q.offset128) * 128;
        if (sliceStart >= width) {
            // Nothing of the register lies there.
            result = HUVE_STATUS_ArgNotSupported;
            break;
        }
        uint64_t bits = width - sliceStart < 128 ? width - sliceStart : 128;
        uint64_t pos = r.info.lsbOffset + sliceStart;
        std::vector<uint64_t> fresh(2, 0);
        bytesToWords(q.bytes, (bits + 7) / 8, fresh);
        if (width == 1)
            fresh[0] = q.bytes[0] ? 1 : 0; // a flag: any non-zero byte sets it
        // The new bits go into the current value, read without side effects: the debugger asked
        // for a write, and a read-sensitive register (a receive queue) must not lose an entry to
        // it. A device whose debugger write is one bus write is read first only where a rest of
        // the value must be kept.
        const bool heard = hookFailuresHeard(r);
        const bool whole = r.info.lsbOffset == 0 && width <= 128 && r.descriptor.compoundId == -1;
        if (!whole || !(deviceAnswers(r) || wholeWritesUnread_)) {
            AccessFuncResult res = fetchWords(r, words, false);
            if (res != 0 && heard) {
                result = AccessFuncResultToHuveStatus(res);
                break;
            }
        } else {
            words.assign(valueWords(r.descriptor), 0);
        }
        insertBits(words, pos, static_cast<unsigned>(bits < 64 ? bits : 64), fresh[0]);
        if (bits > 64)
            insertBits(words, pos + 64, static_cast<unsigned>(bits - 64), fresh[1]);
        AccessFuncResult res = storeWords(r, words, doSideEffects != 0);
        if (res != 0 && heard) {
            result = AccessFuncResultToHuveStatus(res);
            break;
        }
    }
    *numOfRegsWritten = i;
    // Only a write that did all it was asked tells the debugger to refresh.
    if (result == HUVE_STATUS_OK && i == regCount && i > 0)
        refreshCallbacks(HUVE_REFRESH_REGISTERS);
    return result;
}

// ---- listings ------------------------------------------------------------------------------------

HUVEReturn_t HUVEBase::HUVERegGetGroups(uint32_t groupIndex, uint32_t desired, uint32_t* actual,
                                        HUVERegGroup_t* reg) {
    spacesCountedStep();
    if (!actual || !reg)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    for (size_t g = groupIndex; g < groupOrder_.size() && *actual < desired; ++g)
        reg[(*actual)++] = groupOrder_[g]->record;
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVERegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                     HUVERegInfo_t* reg) {
    spacesCountedStep();
    if (!actual || !reg)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    if (groupID == HUVE_REG_ALLGROUPS) {
        // Every group's registers, group after group, through the (possibly overridden) queries.
        uint64_t position = 0;
        HUVERegGroup_t group;
        for (uint32_t g = 0;; ++g) {
            uint32_t got = 0;
            HUVEReturn_t s = HUVERegGetGroups(g, 1, &got, &group);
            if (s != HUVE_STATUS_OK)
                return s;
            if (got == 0)
                break;
            HUVERegInfo_t info;
            for (uint32_t k = 0; *actual < desired; ++k) {
                uint32_t one = 0;
                s = HUVERegGetMap(group.groupID, k, 1, &one, &info);
                if (s != HUVE_STATUS_OK)
                    return s;
                if (one == 0)
                    break;
                if (position++ >= start)
                    reg[(*actual)++] = info;
            }
            if (*actual >= desired)
                break;
        }
        return HUVE_STATUS_OK;
    }
    if (groupID >= groupOrder_.size())
        return HUVE_STATUS_OK;
    const Group& g = *groupOrder_[groupID];
    for (size_t k = start; k < g.registers.size() && *actual < desired; ++k)
        registers_[g.registers[k]].info.fill(reg[(*actual)++]);
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVERegGetCompound(uint32_t regNo, uint32_t componentIndex, uint32_t desired,
                                          uint32_t* actual, uint32_t* components) {
    spacesCountedStep();
    if (!actual || !components)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    if (regNo >= registers_.size())
        return HUVE_STATUS_OK;
    auto it = compounds_.find(registers_[regNo].descriptor.registerId);
    if (it == compounds_.end())
        return HUVE_STATUS_OK;
    const auto& list = it->second;
    for (size_t k = static_cast<size_t>(componentIndex) + 1; k < list.size() && *actual < desired; ++k)
        components[(*actual)++] = list[k];
    return HUVE_STATUS_OK;
}

uint64_t HUVEBase::HUVEGetPC() {
    HUVETargetFeatures_t f;
    if (HUVEXfaceGetFeatures(&f) != HUVE_STATUS_OK)
        return 0;
    HUVEReg_t r;
    r.regNumber = f.nPCRegNum;
    uint32_t n = 0;
    if (HUVERegRead(1, &r, &n, 0) != HUVE_STATUS_OK || n != 1)
        return 0;
    uint64_t pc = 0;
    for (int i = 7; i >= 0; --i)
        pc = (pc << 8) | r.bytes[i];
    return pc;
}

uint64_t HUVEBase::HUVEGetPC(bool* is_virtual) {
    if (is_virtual)
        *is_virtual = true;
    return HUVEGetPC();
}

HUVEReturn_t HUVEBase::HUVEMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                        HUVEMemSpaceInfo_t* memSpaces) {
    spacesCountedStep();
    if (!actual || !memSpaces)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    for (size_t p = start; p < spaces_.size() && *actual < desired; ++p) {
        const HUVEMemSpace& s = *spaces_[p];
        HUVEMemSpaceInfo_t& o = memSpaces[(*actual)++];
        setText(o.memSpaceName, s.name);
        setText(o.description, s.description);
        o.memSpaceId = static_cast<uint32_t>(p);
        o.bitsPerMau = s.bitsPerMau;
        o.maxAddress = s.maxAddress;
        o.nrMemBlocks = static_cast<uint32_t>(s.blocks.size());
        o.isProgramMemory = s.isProgramMemory;
        o.minAddress = 0;
        o.isVirtualMemory = s.isVirtualMemory;
        o.isCache = s.isCache;
        o.endianness = s.endianness;
        o.invariance = s.invariance;
    }
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::HUVEMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desired,
                                        uint32_t* actual, HUVEMemBlockInfo_t* memBlocks) {
    spacesCountedStep();
    if (!actual || !memBlocks)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    if (memorySpace >= spaces_.size())
        return HUVE_STATUS_OK;
    const HUVEMemSpace& s = *spaces_[memorySpace];
    for (size_t k = memBlockIndex; k < s.blocks.size() && *actual < desired; ++k) {
        const HUVEMemBlock& b = *s.blocks[k];
        HUVEMemBlockInfo_t& o = memBlocks[(*actual)++];
        setText(o.name, b.name);
        setText(o.description, b.description);
        o.id = static_cast<uint16_t>(k);
        o.parentID = b.parentID;
        o.startAddr = b.startAddr;
        o.endAddr = b.endAddr();
        o.cyclesToAccess = b.cyclesToAccess;
        o.readWrite = b.readWrite;
        std::memcpy(o.supportedMultiplesOfMAU, b.supportedMultiplesOfMAU, sizeof o.supportedMultiplesOfMAU);
        o.endianness = b.endianness;
        o.invariance = b.invariance;
    }
    return HUVE_STATUS_OK;
}

// ---- memory access --------------------------------------------------------------------------------

HUVEMemBlock* HUVEBase::findBlock(HUVEMemSpace& space, uint64_t address) {
    for (auto& b : space.blocks)
        if (b->size != 0 && address >= b->startAddr && address - b->startAddr < b->size)
            return b.get();
    return nullptr;
}

namespace {

struct MemCheck {
    HUVEReturn_t status;
    HUVEMemSpace* space;
    HUVEMemBlock* block;
    uint32_t mauBytes;
    uint32_t multiple;
};

} // namespace

HUVEReturn_t HUVEBase::HUVEMemWrite(HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                    const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) {
    if (proxyingWanted()) {
        HUVEMemWriteRunnable work(this, startAddress, unitsToWrite, unitSizeInBytes, data, actual, doSideEffects);
        return runProxied(work, work.result);
    }
    return memWriteDirect(startAddress, unitsToWrite, unitSizeInBytes, data, actual, doSideEffects);
}

HUVEReturn_t HUVEBase::HUVEMemRead(HUVEOverlayAddr_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                   uint8_t* data, uint32_t* actual, uint8_t doSideEffects) {
    if (proxyingWanted()) {
        HUVEMemReadRunnable work(this, startAddress, unitsToRead, unitSizeInBytes, data, actual, doSideEffects);
        return runProxied(work, work.result);
    }
    return memReadDirect(startAddress, unitsToRead, unitSizeInBytes, data, actual, doSideEffects);
}

namespace {

// Checks shared by reads and writes; status OK means the access may proceed.
template <class SpaceList, class Finder>
MemCheck checkAccess(SpaceList& spaces, Finder find, const HUVEOverlayAddr_t& a, uint32_t unitSize, bool write) {
    MemCheck c{HUVE_STATUS_OK, nullptr, nullptr, 0, 0};
    if (a.location.spaceId >= spaces.size()) {
        c.status = HUVE_STATUS_ArgNotSupported;
        return c;
    }
    c.space = spaces[a.location.spaceId].get();
    c.mauBytes = (c.space->bitsPerMau + 7) / 8;
    if (c.mauBytes == 0 || unitSize < c.mauBytes || unitSize % c.mauBytes != 0) {
        c.status = HUVE_STATUS_ArgNotSupported;
        return c;
    }
    c.multiple = unitSize / c.mauBytes;
    c.block = find(*c.space, a.location.addr);
    if (!c.block) {
        c.status = HUVE_STATUS_ArgNotSupported;
        return c;
    }
    bool supported = c.multiple == 1;
    for (uint32_t m : c.block->supportedMultiplesOfMAU)
        supported = supported || m == c.multiple;
    if (!supported) {
        c.status = HUVE_STATUS_ArgNotSupported;
        return c;
    }
    uint32_t rw = c.block->readWrite;
    bool allowed = write ? (rw == HUVE_MEM_WriteOnly || rw == HUVE_MEM_ReadWrite)
                         : (rw == HUVE_MEM_ReadOnly || rw == HUVE_MEM_ReadWrite);
    if (!allowed)
        c.status = HUVE_STATUS_PermissionDenied;
    return c;
}

bool unitSizeConvertible(uint32_t mauBytes) { return mauBytes == 1 || mauBytes == 2 || mauBytes == 4 || mauBytes == 8; }

// True when `multiple` MAUs starting at unitOffset lie wholly inside the block.
bool fits(const HUVEMemBlock& b, uint64_t unitOffset, uint32_t multiple) {
    return unitOffset < b.size && b.size - unitOffset >= multiple;
}

// Argument checks shared by reads and writes. Sets `done` when there is nothing to transfer.
HUVEReturn_t checkMemArguments(const void* data, uint32_t* actual, uint8_t doSideEffects, uint32_t units,
                               uint32_t unitSize, bool& done) {
    done = true;
    if (!data || !actual)
        return HUVE_STATUS_IllegalArgument;
    *actual = 0;
    if (doSideEffects > 1)
        return HUVE_STATUS_IllegalArgument;
    if (units == 0)
        return HUVE_STATUS_OK;
    if (unitSize == 0)
        return HUVE_STATUS_IllegalArgument;
    done = false;
    return HUVE_STATUS_OK;
}

// Calls `step` for each unit of an access, in order, until all are done, the block ends or a
// step fails; `actual` counts the units done. Answers the failing step's own result.
template <class Step>
AccessFuncResult forEachUnit(const HUVEMemBlock& b, uint64_t base, uint32_t multiple, uint32_t units,
                             uint32_t* actual, Step&& step) {
    while (*actual < units) {
        uint64_t offset = base + static_cast<uint64_t>(*actual) * multiple;
        if (!fits(b, offset, multiple))
            break;
        AccessFuncResult r = step(offset, *actual);
        if (r != 0)
            return r;
        ++*actual;
    }
    return 0;
}

// The values of one multi-unit hook call; no allocation for a single unit.
struct UnitValues {
    explicit UnitValues(uint32_t n) {
        if (n > 1) {
            many.resize(n);
            values = many.data();
        }
    }
    uint64_t single = 0;
    std::vector<uint64_t> many;
    uint64_t* values = &single;
};

uint32_t blockIndex(const HUVEMemSpace& space, const HUVEMemBlock& block) {
    uint32_t id = 0;
    for (size_t k = 0; k < space.blocks.size(); ++k)
        if (space.blocks[k].get() == &block)
            id = static_cast<uint32_t>(k);
    return id;
}

} // namespace

HUVEReturn_t HUVEBase::memWriteDirect(HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) {
    bool done = false;
    HUVEReturn_t status = checkMemArguments(data, actual, doSideEffects, unitsToWrite, unitSizeInBytes, done);
    if (done)
        return status;
    MemCheck c = checkAccess(spaces_, [this](HUVEMemSpace& s, uint64_t a) { return findBlock(s, a); }, startAddress,
                             unitSizeInBytes, true);
    if (c.status != HUVE_STATUS_OK)
        return c.status;
    HUVEMemBlock& b = *c.block;
    const uint64_t base = startAddress.location.addr - b.startAddr;
    const uint32_t blockId = blockIndex(*c.space, b);
    if (b.multiWrite) {
        if (!unitSizeConvertible(c.mauBytes))
            return HUVE_STATUS_ArgNotSupported;
        UnitValues buffer(c.multiple);
        uint64_t* values = buffer.values;
        HUVEMemAccessInfo info{c.multiple, c.mauBytes, b.userData};
        auto step = [&](uint64_t offset, uint32_t n) {
            const uint8_t* unit = data + static_cast<size_t>(n) * unitSizeInBytes;
            for (uint32_t j = 0; j < c.multiple; ++j)
                values[j] = loadUnit(unit + j * c.mauBytes, c.mauBytes);
            return b.multiWrite(c.space->id, blockId, offset, c.multiple, values, doSideEffects != 0, info);
        };
        if (const AccessFuncResult r = forEachUnit(b, base, c.multiple, unitsToWrite, actual, step))
            return AccessFuncResultToHuveStatus(r);
    } else if (b.unitWrite) {
        // A unit hook's failure is the debugger's answer as it stands.
        auto step = [&](uint64_t offset, uint32_t n) {
            return b.unitWrite(b.userData, offset, b.startAddr, data + static_cast<size_t>(n) * unitSizeInBytes,
                               unitSizeInBytes, doSideEffects != 0);
        };
        if (const AccessFuncResult r = forEachUnit(b, base, c.multiple, unitsToWrite, actual, step))
            return r;
    } else {
        return HUVE_STATUS_GeneralError;
    }
    if (*actual < unitsToWrite)
        return HUVE_STATUS_GeneralError;
    refreshCallbacks(HUVE_REFRESH_MEMORY);
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEBase::memReadDirect(HUVEOverlayAddr_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actual, uint8_t doSideEffects) {
    bool done = false;
    HUVEReturn_t status = checkMemArguments(data, actual, doSideEffects, unitsToRead, unitSizeInBytes, done);
    if (done)
        return status;
    MemCheck c = checkAccess(spaces_, [this](HUVEMemSpace& s, uint64_t a) { return findBlock(s, a); }, startAddress,
                             unitSizeInBytes, false);
    if (c.status != HUVE_STATUS_OK)
        return c.status;
    HUVEMemBlock& b = *c.block;
    const uint64_t base = startAddress.location.addr - b.startAddr;
    const uint32_t blockId = blockIndex(*c.space, b);
    if (b.multiRead) {
        if (!unitSizeConvertible(c.mauBytes))
            return HUVE_STATUS_ArgNotSupported;
        UnitValues buffer(c.multiple);
        uint64_t* values = buffer.values;
        HUVEMemAccessInfo info{c.multiple, c.mauBytes, b.userData};
        auto step = [&](uint64_t offset, uint32_t n) {
            uint8_t* unit = data + static_cast<size_t>(n) * unitSizeInBytes;
            for (uint32_t j = 0; j < c.multiple; ++j)
                values[j] = 0;
            AccessFuncResult r = b.multiRead(c.space->id, blockId, offset, c.multiple, values, doSideEffects != 0, info);
            if (r == 0)
                for (uint32_t j = 0; j < c.multiple; ++j)
                    storeUnit(unit + j * c.mauBytes, c.mauBytes, values[j]);
            return r;
        };
        if (const AccessFuncResult r = forEachUnit(b, base, c.multiple, unitsToRead, actual, step))
            return AccessFuncResultToHuveStatus(r);
    } else if (b.unitRead) {
        // A unit hook's failure is the debugger's answer as it stands.
        auto step = [&](uint64_t offset, uint32_t n) {
            return b.unitRead(b.userData, offset, b.startAddr, data + static_cast<size_t>(n) * unitSizeInBytes,
                              unitSizeInBytes, doSideEffects != 0);
        };
        if (const AccessFuncResult r = forEachUnit(b, base, c.multiple, unitsToRead, actual, step))
            return r;
    } else {
        return HUVE_STATUS_GeneralError;
    }
    return HUVE_STATUS_OK;
}

HUVEOverlayAddr_t HUVEBase::HUVEVirtualToPhysical(HUVEOverlayAddr_t vaddr) {
    HUVEOverlayAddr_t none;
    none.overlay = 0;
    none.location.spaceId = 0xFFFFFFFFu;
    none.location.addr = 0xFFFFFFFFFFFFFFFFull;
    if (vaddr.location.spaceId >= spaces_.size())
        return none;
    HUVEMemBlock* b = findBlock(*spaces_[vaddr.location.spaceId], vaddr.location.addr);
    if (!b || !b->translate)
        return none;
    uint64_t translated = 0;
    uint32_t flag = 0;
    if (b->translate(vaddr.location.addr, vaddr.location.spaceId, &translated, 0, &flag) != 0)
        return none;
    HUVEOverlayAddr_t out;
    out.overlay = 0;
    out.location.spaceId = vaddr.location.spaceId;
    out.location.addr = translated;
    return out;
}

HUVEOverlayAddr_t HUVEBase::HUVEPhysicalToVirtual(HUVEOverlayAddr_t) {
    HUVEOverlayAddr_t none;
    none.overlay = 0;
    none.location.spaceId = 0xFFFFFFFFu;
    none.location.addr = 0;
    return none;
}

} // namespace mfw
