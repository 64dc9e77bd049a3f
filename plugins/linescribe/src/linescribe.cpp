// The text record writer, the exception texts, the source bindings, the core tracer and the
// plugin instance and factory of linescribe.
#include "linescribe.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/u64_json_reader.h"
#include "mfw/component_interface.h"
#include "mfw/component_registry.h"
#include "mfw/scheduler_time_unit.h"

namespace linescribe {

namespace {
// A binding or registration message: these texts are written without a line end.
void message(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::string format(const char* f, uint32_t v) {
    char text[96];
    std::snprintf(text, sizeof text, f, v);
    return text;
}
std::string formatSigned(const char* f, uint32_t v) {
    char text[96];
    std::snprintf(text, sizeof text, f, static_cast<int32_t>(v));
    return text;
}
} // namespace

// ---- exception texts ----------------------------------------------------------------------

uint32_t exceptionKind(const char* typeName) {
    static const char* const kNames[] = {"Vexa32",      "Vexa32Virt",   "P2EE",     "MARCH",  "MARCH_S", "MARCH_NS",
                                         "MARCH_RET",   "Vexa64",       "Vexa64_Virt", "Vexa64_Reset", "DBGEntry",
                                         "DBGExit"};
    for (uint32_t i = 0; typeName && i < sizeof kNames / sizeof *kNames; ++i)
        if (!std::strcmp(kNames[i], typeName))
            return i + 1;
    return 0;
}

std::string vectorText(uint32_t kind, uint32_t vector) {
    switch (kind) {
    case 0: return "Not Defined Exception Type";
    case 1: {
        static const char* const kTexts[] = {"[0x00] Reset",         "[0x04] Undefined Instruction",
                                             "[0x08] System Call",   "[0x0c] Prefetch Abort",
                                             "[0x10] Data Abort",    "[0x14] Hypervisor Trap",
                                             "[0x18] IRQ Interrupt", "[0x1c] FIQ Interrupt"};
        if (vector % 4 == 0 && vector <= 0x1c)
            return kTexts[vector / 4];
        return format("[0x%02x] (Invalid Vexa32 Vector)", vector);
    }
    case 2:
        if (vector == 0x10) return "[0x10] Virtual Data Abort";
        if (vector == 0x18) return "[0x18] Virtual IRQ Interrupt";
        if (vector == 0x1c) return "[0x1c] Virtual FIQ Interrupt";
        return format("[0x%02x] (Invalid Vexa32 Virtual Vector)", vector);
    case 3:
        if (static_cast<int32_t>(vector) == -8) return "[-8] Array Bound Check";
        if (static_cast<int32_t>(vector) == -4) return "[-4] Null Pointer Check";
        return formatSigned("[%d] (Invalid Pinna2EE Vector)", vector);
    case 4:
    case 5:
    case 6: {
        const int32_t v = static_cast<int32_t>(vector);
        if (v > 15)
            return formatSigned(kind == 5 ? "[%d] Secure External Interrupt" : "[%d] External Interrupt", vector);
        static const char* const kNames[16] = {nullptr, "Reset", "NMI", "HardFault", "MemManage", "BusFault",
                                               "UsageFault", "SecureFault", nullptr, nullptr, nullptr, "SVCall",
                                               "Debug Monitor", nullptr, "PendSV", "SysTick"};
        const char* name = v >= 0 ? kNames[v] : nullptr;
        // Reset has no Non-secure form, SecureFault only a Secure one.
        if (name && ((kind == 6 && v == 1) || (kind != 5 && v == 7)))
            name = nullptr;
        if (!name)
            return formatSigned(kind == 4   ? "[%d] (Invalid Vector)"
                                : kind == 5 ? "[%d] (Invalid Secure Vector)"
                                            : "[%d] (Invalid Non Secure Vector)",
                                vector);
        const std::string qualifier = v == 1 || v == 7 ? "" : kind == 5 ? "Secure " : kind == 6 ? "Non Secure " : "";
        return "[" + std::to_string(v) + "] " + qualifier + name;
    }
    case 7: return "Return";
    case 8:
    case 9: {
        static const char* const kWhat[] = {"Synchronous", "IRQ", "FIQ", "SError"};
        static const char* const kWhere[] = {"Current EL with SP_EL0", "Current EL with SP_ELx",
                                             "Lower EL using Vexa64", "Lower EL using Vexa32"};
        const bool virt = kind == 9;
        if (vector % 0x80 == 0 && vector <= 0x780 && !(virt && (vector / 0x80) % 4 == 0)) {
            char text[96];
            std::snprintf(text, sizeof text, "[0x%03x] %s%s %s", vector, virt ? "v" : "", kWhat[(vector / 0x80) % 4],
                          kWhere[vector / 0x200]);
            return text;
        }
        return format(virt ? "[0x%03x] Invalid Virtual Vexa64 Vector" : "[0x%03x] Invalid Vexa64 Vector", vector);
    }
    case 10: return "Reset";
    case 11: return "Debug Halt Mode Entry";
    case 12: return "Debug Halt Mode Exit";
    default: return "";
    }
}

// ---- the writer ---------------------------------------------------------------------------

bool TextAsphorWriter::open(const std::string& path) {
    close();
    if (path == "-") {
        stream_ = stdout;
        owned_ = false;
    } else {
        stream_ = std::fopen(path.c_str(), "we");
        if (!stream_) {
            std::fprintf(stderr, "Could not open asphor output file '%s': %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        owned_ = true;
    }
    std::fputs("Asphor Text Rev 3t\n", stream_);
    return true;
}

void TextAsphorWriter::close() {
    if (!stream_)
        return;
    if (lines_)
        std::fputc('\n', stream_);
    lines_ = 0;
    if (owned_)
        std::fclose(stream_);
    else
        std::fflush(stream_);
    stream_ = nullptr;
}

void TextAsphorWriter::prefix() {
    if (lines_)
        std::fprintf(stream_, "\n%20s", "");
    else if (stamped_)
        std::fprintf(stream_, "%11" PRIu64 " %3s ES  ", time_, unit_.c_str());
    else
        std::fprintf(stream_, "%16sES  ", "");
    ++lines_;
}

void TextAsphorWriter::instruction(const char* iset, const char* mode, const char* security, uint64_t pc,
                                   uint32_t opcode, uint8_t opcodeSize, bool ccfail, bool exfail, bool prefetchAbort,
                                   bool debug, const char* disassembly, unsigned& addressWidth) {
    const char set = iset && *iset ? iset[0] : '?';
    if (set == 'O')
        addressWidth = 64;
    if (!stream_)
        return;
    prefix();
    const int w = iset && !std::strcmp(iset, "O") ? 16 : 8;
    if (debug)
        std::fprintf(stream_, "(%-*s:", w, "EDITR");
    else
        std::fprintf(stream_, "(%0*" PRIx64 ":", w, pc);
    if (prefetchAbort)
        std::fputs("--------)", stream_);
    else if (opcodeSize == 2)
        std::fprintf(stream_, "%04x)    ", opcode);
    else
        std::fprintf(stream_, "%08x)", opcode);
    const char* m = mode ? mode : "";
    std::fprintf(stream_, " %c %s", set, m);
    int n = static_cast<int>(std::strlen(m));
    const std::string sec = security ? security : "";
    if (sec == "NSEC") {
        std::fputs("_ns:", stream_);
        n += 4;
    } else if (sec == "SEC") {
        std::fputs("_s:", stream_);
        n += 3;
    } else {
        std::fputc(':', stream_);
        n += 1;
    }
    if (prefetchAbort)
        return;
    const char* d = disassembly ? disassembly : "";
    if (ccfail && set != 'O')
        std::fprintf(stream_, "%*sCCFAIL%*s %s", 9 - n, "", 0, "", d);
    else if (exfail)
        std::fprintf(stream_, "%*sEXFAIL%*s %s", 9 - n, "", 0, "", d);
    else
        std::fprintf(stream_, "%*s %s", 15 - n, "", d);
}

void TextAsphorWriter::exception(uint32_t kind, uint32_t vector) {
    if (!stream_)
        return;
    prefix();
    std::fprintf(stream_, "EXC %s", vectorText(kind, vector).c_str());
}

void TextAsphorWriter::loadStore(const char* kind, uint64_t address, unsigned addressWidth, uint64_t size,
                                 const uint8_t* data, bool hasAttributes, uint64_t physical, const char* security,
                                 const char* memoryType, const char* shareability, const char* inner,
                                 const char* outer) {
    if (!stream_ || size == 0 || !data)
        return;
    // An access that would run past the top of the address space ends there.
    if (size - 1 > ~address)
        size = ~address + 1;
    const int digits = static_cast<int>(addressWidth / 4);
    const uint64_t last = address + size - 1;
    for (uint64_t block = last & ~uint64_t(15);; block -= 16) {
        prefix();
        std::fprintf(stream_, "%s %0*" PRIx64 " ", kind, digits, block);
        uint64_t lowest = ~uint64_t(0);
        for (int pos = 15; pos >= 0; --pos) {
            const uint64_t a = block + static_cast<uint64_t>(pos);
            if (a >= address && a <= last) {
                std::fprintf(stream_, "%02x", data[a - address]);
                lowest = a - address;
            } else {
                std::fputs("..", stream_);
            }
            if (pos % 4 == 0)
                std::fputc(' ', stream_);
        }
        if (hasAttributes) {
            const std::string sec = security ? security : "";
            int width = 0;
            if (sec == "NA")
                width = 5;
            else
                std::fputs(sec == "NSEC" ? "  NS:" : "   S:", stream_);
            std::fprintf(stream_, "%*s%010" PRIx64 "    %s %s", width, "", (physical + lowest) & ~uint64_t(15),
                         memoryType ? memoryType : "", shareability ? shareability : "");
            if (inner && *inner)
                std::fprintf(stream_, " I%s", inner);
            if (outer && *outer)
                std::fprintf(stream_, " O%s", outer);
        }
        if (block <= address)
            break;
    }
}

void TextAsphorWriter::reg(const char* name, uint64_t value, uint64_t mask, uint8_t sizeBits) {
    if (!stream_)
        return;
    prefix();
    std::fprintf(stream_, "R %s ", name ? name : "");
    const bool wide = sizeBits == 64;
    if (mask == 0) {
        if (wide)
            std::fprintf(stream_, "%08x", static_cast<uint32_t>(value >> 32));
        std::fprintf(stream_, "%08x", static_cast<uint32_t>(value));
        return;
    }
    // Every nibble of the register's width decides, the upper half of a 64-bit one included.
    const int top = wide ? 15 : 7;
    bool nibbles = true;
    for (int i = 0; i <= top && nibbles; ++i) {
        const unsigned m = (mask >> (4 * i)) & 0xf;
        nibbles = m == 0 || m == 0xf;
    }
    if (nibbles) {
        for (int i = top; i >= 0; --i) {
            if (((mask >> (4 * i)) & 0xf) == 0xf)
                std::fputc('-', stream_);
            else
                std::fprintf(stream_, "%" PRIx64, (value >> (4 * i)) & 0xf);
        }
        return;
    }
    for (int bit = wide ? 63 : 31; bit >= 0; --bit) {
        std::fputc((mask >> bit) & 1 ? '-' : (value >> bit) & 1 ? '1' : '0', stream_);
        if (bit % 4 == 0 && bit != 0)
            std::fputc(' ', stream_);
    }
}

void TextAsphorWriter::branch(const char* iset, uint64_t target) {
    if (!stream_)
        return;
    prefix();
    const bool wide = iset && !std::strcmp(iset, "O");
    std::fprintf(stream_, "BR (%0*" PRIx64 ") %c", wide ? 16 : 8, target, iset && *iset ? iset[0] : '?');
}

void TextAsphorWriter::stepEnd(unsigned& addressWidth) {
    addressWidth = 32;
    if (stream_ && lines_)
        std::fputc('\n', stream_);
    lines_ = 0;
    stamped_ = false;
}

// ---- source bindings ----------------------------------------------------------------------

void SourceBinding::addField(FieldBinding::Class cls, const char* name) {
    fields.emplace_back();
    FieldBinding& f = fields.back();
    f.cls = cls;
    f.name = name;
    f.type = source ? source->getFieldByName(name) : nullptr;
    const std::string sourceName = source && source->getName() ? source->getName() : "";
    if (!f.type) {
        message("Could not find field '" + f.name + "' on trace source '" + sourceName + "'");
        return;
    }
    if (cls == FieldBinding::ENUM_TEXT || cls == FieldBinding::EXCEPTION_KIND)
        bindEnumField(f, sourceName);
}

// The texts (or exception kinds) of an enumeration field, by value.
void SourceBinding::bindEnumField(FieldBinding& f, const std::string& sourceName) {
    if (f.cls == FieldBinding::ENUM_TEXT)
        f.texts.reset(new EnumTextMap);
    else
        f.kinds.reset(new ExceptionKindMap);
    if (f.type->getKind() != RZO::v1::FIELD_ENUM) {
        message("Field '" + f.name + "' of source '" + sourceName + "' is not an enum");
        return;
    }
    for (uint32_t i = 0; i < f.type->enumCount(); ++i) {
        const RZO::v1::EnumValue e = f.type->enumEntry(i);
        const std::string n = e.name ? e.name : "";
        if (f.texts) {
            if (e.value <= 65536) {
                if (f.texts->dense.size() <= e.value)
                    f.texts->dense.resize(e.value + 1);
                f.texts->dense[e.value] = n;
            } else {
                f.texts->sparse[e.value] = n;
            }
            continue;
        }
        const uint32_t kind = exceptionKind(n.c_str());
        bool present;
        if (e.value <= 65536) {
            if (f.kinds->dense.size() <= e.value)
                f.kinds->dense.resize(e.value + 1, {false, 0});
            if (kind)
                f.kinds->dense[e.value] = {true, kind};
            present = f.kinds->dense[e.value].first;
        } else {
            if (kind)
                f.kinds->sparse[e.value] = kind;
            present = f.kinds->sparse.count(e.value) != 0;
        }
        if (!kind && !present)
            message("Enum value '" + n + "' of field '" + f.name + "' from source '" + sourceName +
                    "' missing from mapping");
    }
}

void SourceBinding::bind() {
    if (!source)
        return;
    uint32_t mask = 0;
    for (const FieldBinding& f : fields)
        if (f.type)
            mask |= 1u << (f.type->getIndex() % 32);
    eventClass = source->eventClassFor(mask);
    if (!eventClass) {
        message(std::string("Could not create event class for trace source '") + source->getName() + "'");
        return;
    }
    for (FieldBinding& f : fields)
        if (f.type)
            f.index = eventClass->GetValueIndex(f.name.c_str());
    if (subscribe) {
        if (eventClass->RegisterCallback(&SourceBinding::decode, this) != 0)
            message(std::string("Could not bind callback to trace source '") + source->getName() + "'");
        else
            registered = true;
    }
}

void SourceBinding::unbind() {
    if (eventClass && registered && eventClass->UnregisterCallback(&SourceBinding::decode, this) == 0)
        registered = false;
}

void SourceBinding::decode(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
    SourceBinding& b = *static_cast<SourceBinding*>(user);
    Value values[16];
    const std::size_t n = b.fields.size() < 16 ? b.fields.size() : 16;
    for (std::size_t i = 0; i < n; ++i) {
        FieldBinding& f = b.fields[i];
        Value& v = values[i];
        if (f.index < 0) {
            if (f.cls == FieldBinding::ENUM_TEXT)
                v.text = f.texts ? f.texts->defaultText.c_str() : "<error>";
            continue;
        }
        const uint8_t* p = record + k->fieldOffset(static_cast<uint32_t>(f.index));
        const RZO::v1::EventFieldType* t = k->fieldTypeAt(static_cast<uint32_t>(f.index));
        const uint16_t s = t ? t->getSize() : 0;
        auto integer = [&](unsigned width) {
            const unsigned m = s >= width ? width : s;
            uint64_t x = 0;
            for (unsigned j = 0; j < m; ++j)
                x |= uint64_t(p[j]) << (8 * j);
            if (t && t->getKind() == RZO::v1::FIELD_SIGNED && m > 0 && m < width && (x >> (8 * m - 1)) & 1)
                x |= ~uint64_t(0) << (8 * m);
            return width == 4 ? x & 0xffffffffu : x;
        };
        auto storedLength = [&]() -> uint64_t {
            if (s)
                return s;
            uint16_t len = 0;
            std::memcpy(&len, p - 2, 2);
            const uint16_t room = t ? t->getMaxSize() : 0;
            return len < room || !room ? len : room;
        };
        switch (f.cls) {
        case FieldBinding::U64: v.u = integer(8); break;
        case FieldBinding::U32: v.u = integer(4); break;
        case FieldBinding::U8: v.u = s ? p[0] : 0; break;
        case FieldBinding::FLAG: v.u = p[0] != 0; break;
        case FieldBinding::TEXT: {
            // Bounded by the stored length: the text ends at its zero byte, or at the end of a
            // field it fills.
            const uint64_t len = storedLength();
            v.length = len;
            if (len && std::memchr(p, 0, len)) {
                v.text = reinterpret_cast<const char*>(p);
            } else {
                f.text.assign(reinterpret_cast<const char*>(p), len);
                v.text = f.text.c_str();
            }
            break;
        }
        case FieldBinding::BLOCK_LENGTH: v.u = storedLength(); break;
        case FieldBinding::BLOCK:
            v.bytes = p;
            v.length = storedLength();
            break;
        case FieldBinding::ENUM_TEXT: {
            const uint64_t x = integer(4);
            const EnumTextMap* m = f.texts.get();
            if (m && x < m->dense.size()) {
                v.text = m->dense[x].c_str();
            } else if (m && m->sparse.count(x)) {
                v.text = m->sparse.at(x).c_str();
            } else {
                std::fprintf(stderr, "Invalid input enum value %zu", static_cast<std::size_t>(x));
                v.text = m ? m->defaultText.c_str() : "<error>";
            }
            break;
        }
        case FieldBinding::EXCEPTION_KIND: {
            const uint64_t x = s ? p[0] : 0;
            const ExceptionKindMap* m = f.kinds.get();
            if (m && x < m->dense.size() && m->dense[x].first) {
                v.u = m->dense[x].second;
            } else if (m && m->sparse.count(x)) {
                v.u = m->sparse.at(x);
            } else {
                std::fprintf(stderr, "Invalid enum value %zu on field '%s' of source '%s'",
                             static_cast<std::size_t>(x), f.name.c_str(), b.source->getName());
                v.u = 0;
            }
            break;
        }
        }
    }
    if (b.core && b.handler)
        (b.core->*b.handler)(values);
}

// ---- the core tracer ----------------------------------------------------------------------

TextAsphorCore::TextAsphorCore(const std::string& path,
                               RZO::v1::ComponentTraceInterface* component,
                               mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                               bool useInstructionCount, uint32_t start)
    : component_(component), useInstructionCount_(useInstructionCount), start_(start) {
    // A core whose file cannot be opened traces nothing.
    if (!writer_.open(path))
        return;
    writer_.setUnit(useInstructionCount ? "tic" : mfw::simulatedTimeUnitName(scheduler));
    if (start_ == 0) {
        bindAll();
        return;
    }
    RZO::v1::TraceSource* periodic = component_->getTraceSourceByName("PERIODIC");
    if (!periodic) {
        message("Could not find trace source 'PERIODIC' on component '" + componentName() + "'");
        return;
    }
    start_binding_.source = periodic;
    start_binding_.core = this;
    start_binding_.handler = &TextAsphorCore::onStartCheck;
    start_binding_.addField(FieldBinding::U64, "INST_COUNT");
    start_binding_.bind();
}

// The bindings stay subscribed: a core goes only once the simulation has ended and no record
// is delivered any more.
TextAsphorCore::~TextAsphorCore() {
    writer_.close();
}

std::string TextAsphorCore::componentName() const {
    const vrtapi::HUVETargetFeatures_t* f = component_ ? component_->getComponentFeatures() : nullptr;
    return f ? vrtapi::getText(f->targetName) : std::string();
}

bool TextAsphorCore::find(SourceBinding& b, const char* name) {
    b.source = component_->getTraceSourceByName(name);
    b.core = this;
    if (!b.source)
        message(std::string("Could not find trace source '") + name + "' on component '" + componentName() + "'");
    return b.source != nullptr;
}

void TextAsphorCore::bindAll() {
    if (bound_)
        return;
    using F = FieldBinding;
    if (find(info_, "ASPHOR_INFO")) {
        info_.handler = &TextAsphorCore::onInfo;
        for (const char* n : {"ARCH", "VFP_ARCH", "EXT"})
            info_.addField(F::TEXT, n);
        info_.subscribe = false;
        info_.bind();
        if (info_.eventClass)
            info_.eventClass->sourceRequest(reinterpret_cast<uintptr_t>(&SourceBinding::decode),
                                            reinterpret_cast<uintptr_t>(&info_));
    }
    if (find(inst_, "ASPHOR_INST")) {
        inst_.handler = &TextAsphorCore::onInst;
        for (const char* n : {"ISA", "MODE", "NS"})
            inst_.addField(F::ENUM_TEXT, n);
        inst_.addField(F::U64, "PC");
        inst_.addField(F::U32, "OPCODE");
        inst_.addField(F::U8, "OPCODE_SIZE");
        for (const char* n : {"CCFAIL", "STREXFAIL", "PREFETCH", "DEBUG"})
            inst_.addField(F::FLAG, n);
        inst_.addField(F::TEXT, "DISASS");
        inst_.addField(F::U64, "INST_COUNT");
        inst_.addField(F::U64, "CURRENT_TIME");
        inst_.bind();
    }
    if (find(exc_, "ASPHOR_EXC")) {
        exc_.handler = &TextAsphorCore::onException;
        exc_.addField(F::EXCEPTION_KIND, "TYPE");
        exc_.addField(F::U32, "VECTOR");
        exc_.addField(F::U64, "INST_COUNT");
        exc_.addField(F::U64, "CURRENT_TIME");
        exc_.bind();
    }
    if (find(ls_, "ASPHOR_LS")) {
        ls_.handler = &TextAsphorCore::onLoadStore;
        ls_.addField(F::FLAG, "LOAD");
        ls_.addField(F::U64, "ADDR");
        ls_.addField(F::BLOCK_LENGTH, "DATA");
        ls_.addField(F::BLOCK, "DATA");
        ls_.addField(F::FLAG, "HAS_ATTRS");
        ls_.addField(F::U64, "PA");
        for (const char* n : {"NS", "TYPE", "SH", "INNER", "OUTER"})
            ls_.addField(F::ENUM_TEXT, n);
        ls_.bind();
    }
    if (find(reg_, "ASPHOR_REG")) {
        reg_.handler = &TextAsphorCore::onRegister;
        reg_.addField(F::TEXT, "NAME");
        reg_.addField(F::U64, "VALUE");
        reg_.addField(F::U64, "PRES");
        reg_.addField(F::U8, "SIZE");
        reg_.bind();
    }
    if (find(br_, "ASPHOR_BR")) {
        br_.handler = &TextAsphorCore::onBranch;
        br_.addField(F::ENUM_TEXT, "TARGET_ISA");
        br_.addField(F::U64, "TARGET_PC");
        br_.bind();
    }
    if (find(step_, "ASPHOR_STEP")) {
        step_.handler = &TextAsphorCore::onStep;
        step_.bind();
    }
    if (find(blob_, "ASPHOR_BLOB")) {
        blob_.handler = &TextAsphorCore::onBlob;
        blob_.addField(F::BLOCK, "DATA");
        blob_.bind();
    }
    bound_ = true;
}

void TextAsphorCore::onInfo(const Value* v) {
    std::fprintf(stderr, "on_info: '%s' vfp:'%s' ext:'%s'\n", v[0].text ? v[0].text : "",
                 v[1].text ? v[1].text : "", v[2].text ? v[2].text : "");
}

void TextAsphorCore::onInst(const Value* v) {
    writer_.stamp(useInstructionCount_ ? v[11].u : v[12].u);
    writer_.instruction(v[0].text, v[1].text, v[2].text, v[3].u, static_cast<uint32_t>(v[4].u),
                        static_cast<uint8_t>(v[5].u), v[6].u, v[7].u, v[8].u, v[9].u, v[10].text, addressWidth_);
}

void TextAsphorCore::onException(const Value* v) {
    writer_.stamp(useInstructionCount_ ? v[2].u : v[3].u);
    writer_.exception(static_cast<uint32_t>(v[0].u), static_cast<uint32_t>(v[1].u));
}

void TextAsphorCore::onLoadStore(const Value* v) {
    writer_.loadStore(v[0].u ? "LD" : "ST", v[1].u, addressWidth_, v[2].u, v[3].bytes, v[4].u, v[5].u, v[6].text,
                      v[7].text, v[8].text, v[9].text, v[10].text);
}

void TextAsphorCore::onRegister(const Value* v) {
    writer_.reg(v[0].text, v[1].u, v[2].u, static_cast<uint8_t>(v[3].u));
}

void TextAsphorCore::onBranch(const Value* v) {
    writer_.branch(v[0].text, v[1].u);
}

void TextAsphorCore::onStep(const Value*) {
    writer_.stepEnd(addressWidth_);
}

void TextAsphorCore::onBlob(const Value* v) {
    if (!v[0].bytes || v[0].length < 8)
        return;
    uint64_t word[1];
    std::memcpy(word, v[0].bytes, 8);
    // A trace callback has no error result: a malformed blob is reported here and tracing goes on.
    try {
        (void)oniv::r0master::OnivU64JsonReader::valueSize(word, word + 1);
    } catch (const oniv::r0master::OnivErrorU64JsonEncodingError& e) {
        std::fprintf(stderr, "%s\n", e.getMessage().c_str());
    } catch (const std::exception&) {
        // Only the first word is looked at: a larger element is not a fault of the blob.
    }
}

void TextAsphorCore::onStartCheck(const Value* v) {
    if (bound_ || v[0].u < start_)
        return;
    bindAll();
    start_binding_.unbind();
}

// ---- the plugin ---------------------------------------------------------------------------

std::string splitTokens(const std::string& text, const std::string& delimiter, unsigned max,
                        std::vector<std::string>& tokens) {
    std::string rest = text;
    tokens.clear();
    if (max == 0 || text.empty())
        return rest;
    for (unsigned round = 0; round < max && !rest.empty(); ++round) {
        const std::size_t at = delimiter.empty() ? std::string::npos : rest.find(delimiter);
        const std::string token = rest.substr(0, at);
        rest = at == std::string::npos ? std::string() : rest.substr(at + delimiter.size());
        if (!token.empty())
            tokens.push_back(token);
    }
    return rest;
}

TextAsphorPlugin::TextAsphorPlugin(uint32_t count, const vrtapi::HUVEParameterValue_t* values) {
    for (uint32_t i = 0; values && i < count; ++i) {
        const vrtapi::HUVEParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case 0: addComponents(vrtapi::getText(v.stringValue)); break;
        case 1: start_ = static_cast<uint32_t>(v.intValue); break;
        case 2: log_ = vrtapi::getText(v.stringValue); break;
        case 3: useInstructionCount_ = v.intValue != 0; break;
        default: break;
        }
    }
}

void TextAsphorPlugin::addComponents(const std::string& text) {
    std::vector<std::string> tokens;
    splitTokens(text, " ", ~0u, tokens);
    for (const std::string& t : tokens)
        components_.emplace(t, nullptr);
}

vrtapi::CAInterface* TextAsphorPlugin::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (name && !std::strcmp(name, "PluginInstance0") && minRev == 0) {
        if (revOut)
            *revOut = 0;
        return static_cast<RZO::v0::PluginInstance*>(this);
    }
    return nullptr;
}

vrtapi::HUVEReturn_t TextAsphorPlugin::registerSimulation(vrtapi::CAInterface* simulation) {
    if (!simulation)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    if (!useInstructionCount_) {
        if (!simulation->ObtainInterface("mfw.ComponentRegistry", 0, nullptr)) {
            message("Couldn't find component registry");
            return vrtapi::HUVE_STATUS_GeneralError;
        }
        scheduler = mfw::obtainComponentInterface<mfw::v1_scheduler::SchedulerInterfaceForComponents>(
            simulation, "scheduler", 1);
        if (!scheduler) {
            message("Unable to get scheduler interface for getCurrentSimulationTime()");
            return vrtapi::HUVE_STATUS_GeneralError;
        }
    }
    auto* system = static_cast<RZO::v1::SystemTraceInterface*>(
        simulation->ObtainInterface(RZO::v1::SystemTraceInterface::IFNAME(), 0, nullptr));
    if (!system)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    const bool all = components_.empty();
    for (uint32_t i = 0; i < system->getComponentCount(); ++i) {
        RZO::v1::ComponentTraceInterface* trace = system->getComponentTrace(i);
        // Only a component offering revision 2 of its trace interface is traced.
        trace = trace ? static_cast<RZO::v1::ComponentTraceInterface*>(trace->ObtainInterface(
                            RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
                      : nullptr;
        if (!trace || !trace->getTraceSourceByName("CORE_INFO"))
            continue;
        const std::string path = system->componentPath(i) ? system->componentPath(i) : "";
        if (!all && !components_.count(path))
            continue;
        std::fprintf(stderr, "Registering on component %s\n", path.c_str());
        std::string file = "-";
        if (log_ != "-") {
            std::vector<std::string> tokens;
            file = log_ + "." + splitTokens(path, ".", 1, tokens) + ".log";
        }
        components_[path].reset(new TextAsphorCore(file, trace, scheduler, useInstructionCount_, start_));
    }
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::CAInterface* AsphorFactory::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (name && !std::strcmp(name, "PluginFactory0") && minRev <= 1) {
        if (revOut)
            *revOut = 1;
        return this;
    }
    return nullptr;
}

vrtapi::HUVEReturn_t AsphorFactory::getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) {
    if (!infos)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    using vrtapi::HUVEParameterInfo_t;
    infos[0] = HUVEParameterInfo_t(0, "component", vrtapi::HUVE_PARAM_STRING,
                                   "paths of the CPU instances to trace (space separated)", 0, 0, 0, 0, "");
    infos[1] = HUVEParameterInfo_t(1, "start", vrtapi::HUVE_PARAM_INT,
                                   "start tracing after specified number of steps", 0, 0, 0, 0, "");
    infos[2] = HUVEParameterInfo_t(2, "log", vrtapi::HUVE_PARAM_STRING, "log text asphor into $log.@PATH@.log", 0, 0,
                                   0, 0, "asphor");
    infos[3] = HUVEParameterInfo_t(3, "use_instr_cnt_as_timestamp", vrtapi::HUVE_PARAM_INT,
                                   "Use instruction count as time stamp instead of simulation time, ", 0, 0, 0, 0, "");
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::CAInterface* AsphorFactory::instantiate(const char*, uint32_t count, const vrtapi::HUVEParameterValue_t* values) {
    return static_cast<RZO::v0::PluginInstance*>(new TextAsphorPlugin(count, values));
}

AsphorFactory& pluginFactory() {
    static AsphorFactory factory;
    return factory;
}

} // namespace linescribe
