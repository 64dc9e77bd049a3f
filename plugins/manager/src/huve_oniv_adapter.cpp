// Debug targets and trace components as debug-server instances.
#include "mfw/huve_oniv_adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <typeinfo>
#include <unistd.h>

#include "dbgsrv/oniv_received_request.h"
#include "mfw/component_interface.h"
#include "rzo/system_trace_interface.h"
#include "vrtapi/huve_proxy.h"
#include "vrtapi/huve_simulation.h"
#include "vrtapi/huve_types.h"

namespace mfw {

using namespace vrtapi;
using oniv::OnivValue;

namespace {

// Publishes debug targets and traced components as instances of the debug server.
// HUVEOnivAdapterManager::createAdapters walks the targets and then the traced components, and
// pairs instances with a HUVEOnivAdapter whose constructor adds registers, parameters, memory
// spaces, checkpoints and trace sources. The adapter leaves lambdas holding its own pointer in the
// instance's services; later requests come back through them and become calls on the debug or
// trace interface. An adapter therefore has to outlive its instance, or be detached from it before
// it goes.
template <class T>
T* obtain(vrtapi::CAInterface* from, const char* name, uint32_t minRev) {
    if (!from) return nullptr;
    uint32_t rev = 0;
    return static_cast<T*>(from->ObtainInterface(name, minRev, &rev));
}

// Number of 64-bit words that hold so many bits: 0 gives 0, 1 and 64 give 1, 65 gives 2. The width
// is widened before the addition, so one near the 32-bit limit does not wrap to a small count.
uint64_t wordsFor(uint32_t bits) { return (uint64_t(bits) + 63) / 64; }

// Puts value into the lowest word and cuts the top word to the width: 0xFF at width 4 becomes
// 0x0F. Width 0 gives an empty list.
std::vector<uint64_t> maskedWords(uint64_t value, uint32_t width) {
    std::vector<uint64_t> w(wordsFor(width), 0);
    if (!w.empty()) {
        w[0] = value;
        // A width that is a multiple of 64 must skip the mask: the formula would then give (1 <<
        // 0) - 1 = 0 and wipe the word.
        if (width % 64) w.back() &= (uint64_t(1) << (width % 64)) - 1;
    }
    return w;
}

// Reads a paged list: start index = number read so far, 100 per page, until a short page or a failure.
template <class Rec, class Call>
std::vector<Rec> pagedList(Call&& call) {
    std::vector<Rec> out;
    for (;;) {
        std::vector<Rec> page(100);
        uint32_t got = 0;
        const HUVEReturn_t status = call(static_cast<uint32_t>(out.size()), 100u, &got, page.data());
        // A failure ends the list but keeps the pages read before it, so callers cannot tell a
        // refused list from an empty one.
        if (status != HUVE_STATUS_OK) break;
        // A callee that reports more than it was asked for must not make the insert below run past
        // the page.
        got = std::min<uint32_t>(got, 100);
        out.insert(out.end(), page.begin(), page.begin() + got);
        // With 250 records the calls start at 0, 100 and 200, and the third answers 50. With
        // exactly 200 a third call is still needed, which answers 0.
        if (got < 100) break;
    }
    return out;
}

// Parameter windows count the target's own records, and a filtering proxy answers a window with
// the records it shows of it, fewer than asked before the end: the listing moves on by whole
// windows and ends at one that shows nothing or is refused.
std::vector<HUVEParameterInfo_t> parameterList(HUVE* debug) {
    constexpr uint32_t kPage = 100;
    std::vector<HUVEParameterInfo_t> out;
    // The start advances by the window and not by the records received: if a proxy shows 40 of
    // records 0 to 99, the next window still starts at 100. The bound keeps start + kPage from
    // wrapping round to 0, which would list the parameters again without end.
    for (uint32_t start = 0; start <= UINT32_MAX - kPage; start += kPage) {
        std::vector<HUVEParameterInfo_t> page(kPage);
        uint32_t got = 0;
        if (debug->HUVEGetParameters(start, kPage, &got, page.data()) != HUVE_STATUS_OK || got == 0) break;
        got = std::min<uint32_t>(got, kPage);
        out.insert(out.end(), page.begin(), page.begin() + got);
    }
    return out;
}

// How readRegister and writeRegister cut a value into 16-byte records: Plain uses one, Wide one
// per 128 bits, and Text one per 16 characters up to the end of the text. ZeroWidth is a read that
// asks for no records.
enum RegisterMode : uint32_t { Plain = 0, ZeroWidth = 1, Wide = 2, Text = 3 };

// Null marks a kind that publishSource leaves out. An enum goes out as "uint", because its names
// are added separately as enum elements.
const char* fieldTypeText(uint32_t kind) {
    switch (kind) {
    case RZO::v1::FIELD_UNSIGNED: return "uint";
    case RZO::v1::FIELD_SIGNED: return "int";
    case RZO::v1::FIELD_BOOL: return "bool";
    case RZO::v1::FIELD_ENUM: return "uint";
    case RZO::v1::FIELD_FLOAT: return "float";
    case RZO::v1::FIELD_STRING: return "string";
    default: return nullptr;
    }
}

} // namespace

// ---- event streams -------------------------------------------------------------------

RZOEventStream::RZOEventStream(RZO::v1::EventClass* eventClass, v1_scheduler::SchedulerInterfaceForComponents* scheduler)
    : eventClass_(eventClass), scheduler_(scheduler) {}

RZOEventStream::~RZOEventStream() {
    // The event class holds a pointer to this stream from enable() on, so the registration has to
    // end before the object does.
    if (isEnabled() && eventClass_) eventClass_->UnregisterCallback(&RZOEventStream::onRecord, this);
}

int32_t RZOEventStream::enable() {
    // Subscribed once: a second registration would double every event and outlive the stream.
    if (isEnabled()) return oniv::E_ok;
    if (!eventClass_ || eventClass_->RegisterCallback(&RZOEventStream::onRecord, this) != 0)
        return oniv::E_error_enabling_event_stream;
    // Set after the registration has succeeded: a refused stream stays disabled, and the
    // destructor then has nothing to unregister.
    setEnabled(true);
    return oniv::E_ok;
}

int32_t RZOEventStream::disable() {
    // On failure the stream still counts as enabled, so the destructor makes another attempt to
    // unregister it.
    if (!eventClass_ || eventClass_->UnregisterCallback(&RZOEventStream::onRecord, this) != 0)
        return oniv::E_error_disabling_event_stream;
    setEnabled(false);
    return oniv::E_ok;
}

// Called by the event class for a record; user is the stream that enable() registered. One record
// becomes one event: a begin with the simulated time (0 without a scheduler), a value for the
// fields whose kind is known, and an end. The values are copied out with memcpy because a record
// need not be aligned for their types.
void RZOEventStream::onRecord(void* user, const RZO::v1::EventClass* eventClass, const uint8_t* record) {
    auto* self = static_cast<RZOEventStream*>(user);
    const uint64_t time = self->scheduler_ ? self->scheduler_->getCurrentSimulatedTime() : 0;
    self->emitEventBegin(time, ~uint64_t(0));
    const uint32_t n = eventClass->getNumFields();
    for (uint32_t i = 0; i < n; ++i) {
        const RZO::v1::EventFieldType* f = eventClass->getField(i);
        if (!f) continue;
        const uint32_t kind = f->getKind();
        const uint32_t size = f->getSize();
        // Offsets come from the event class and not from the trace source, since the class is made
        // for the chosen fields and has its own record layout.
        const uint8_t* at = record + eventClass->getFieldOffset(i);
        const char* name = f->getName();
        const size_t nameLength = std::strlen(name);
        switch (kind) {
        case RZO::v1::FIELD_UNSIGNED:
        case RZO::v1::FIELD_SIGNED:
        case RZO::v1::FIELD_ENUM: {
            // Exactly the field's bytes: a field at the end of the record is not over-read.
            const uint32_t bytes = size > 8 ? 8 : size;
            // Cleared first, because a field shorter than 8 bytes fills just part of it. The bytes
            // copied are the low ones on a little-endian host.
            uint64_t v = 0;
            std::memcpy(&v, at, bytes);
            if (kind == RZO::v1::FIELD_SIGNED) {
                // Carries the sign bit of a short field up to bit 63: the single byte 0xFE has bit
                // 7 set, gets ones from bit 8 upwards and reads as -2. The test leaves out 0 and 8
                // bytes, for which one of the shifts would be out of range.
                if (bytes > 0 && bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~uint64_t(0) << (8 * bytes);
                self->addFieldS64(name, static_cast<int64_t>(v));
            } else {
                self->addFieldU64(name, nameLength, v);
            }
            break;
        }
        case RZO::v1::FIELD_BOOL: self->addFieldBool(name, *at != 0); break;
        case RZO::v1::FIELD_FLOAT:
            // A floating-point field of a size other than 4 or 8 adds no value to the event.
            if (size == 4) {
                float v;
                std::memcpy(&v, at, 4);
                self->addFieldDouble(name, v);
            } else if (size == 8) {
                double v;
                std::memcpy(&v, at, 8);
                self->addFieldDouble(name, v);
            }
            break;
        case RZO::v1::FIELD_STRING: {
            uint16_t length = 0;
            // The 16-bit length of a string sits directly in front of its characters, and the
            // field offset points at the characters.
            std::memcpy(&length, at - 2, 2);
            // The stored length may count a terminator; the text ends at it.
            const char* text = reinterpret_cast<const char*>(at);
            self->addFieldString(name, std::string(text, strnlen(text, length)));
            break;
        }
        default: break;
        }
    }
    self->emitEventEnd(true);
}

// ---- the adapter ---------------------------------------------------------------------

HUVEOnivAdapter::HUVEOnivAdapter(oniv::r0master::OnivInstance* instance, vrtapi::CAInterface* component,
                                 v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                 const HUVETargetInfo_t* description, CheckpointStreamOpener checkpointStreams)
    : instance_(instance), scheduler_(scheduler), checkpointStreams_(std::move(checkpointStreams)) {
    // A debug interface handed over is used as it is: a parent's proxy of its child forwards
    // ObtainInterface to the child, whose own object would bypass the parent's filter. A
    // child's own object is served through the view its parent keeps of it.
    debug_ = dynamic_cast<HUVE*>(component);
    // Reached for a component that is not itself a debug interface; debug_ stays null if it does
    // not offer one either, and the instance then gets no registers, parameters, memory or
    // checkpoints from here.
    if (!debug_) debug_ = obtain<HUVE>(component, HUVE::IFNAME(), 0);
    if (debug_) debug_ = parameterViewOf(debug_);
    trace_ = obtain<RZO::v1::ComponentTraceInterface>(component, "ComponentTraceInterface1", 2);
    // Without an instance there is nothing to publish to, but debug_ and trace_ are already set.
    if (!instance_) return;
    if (debug_) {
        // addRegisters and addParameters assign the same two resource delegates, so the order
        // decides which pair is left in place at the end: that of the parameters, if there are
        // any.
        addRegisters();
        addParameters();
        addMemorySpaces();
        addCheckpoints(component);
    }
    if (description) setProperties(*description);
    if (trace_) addTraceSources();
}

HUVEOnivAdapter::~HUVEOnivAdapter() = default;

// For an instance that lives on after its adapter. Each service that was given a lambda with this
// adapter's pointer is told to refuse, and the in-process trace interface is taken back. The flag
// makes a second call do nothing.
void HUVEOnivAdapter::detach() {
    if (detached_ || !instance_) return;
    detached_ = true;
    oniv::OnivInstanceServices& s = instance_->getServices();
    s.resource().refuseAll();
    s.memory().refuseAll();
    s.checkpoint().refuseAll();
    // Names the sources this adapter added, so sources the instance had from elsewhere stay
    // listed.
    s.event().withdrawSources(publishedSources_);
    instance_->unpublishInProcessInterface("ComponentTraceInterface");
}

void HUVEOnivAdapter::setProperties(const HUVETargetInfo_t& info) {
    instance_->setProperty("componentName", OnivValue::str(getText(info.targetName)));
    instance_->setProperty("version", OnivValue::str(getText(info.version)));
    instance_->setProperty("componentType", OnivValue::str(getText(info.componentType)));
    instance_->setProperty("description", OnivValue::str(getText(info.description)));
    instance_->setProperty("executesSoftware", OnivValue::u(info.executesSoftware ? 1 : 0));
}

void HUVEOnivAdapter::addRegisters() {
    oniv::OnivInstanceServices& s = instance_->getServices();
    // Resources of the component's own instance, made before this adapter came.
    const uint64_t own = s.resources().size();
    // Suits registers of 1 to 128 bits, which fit one record. The loop below gives string,
    // zero-width and wider registers functions of their own.
    s.resourceReadDelegate = [this](const oniv::ResourceEntry& r, oniv::ResourceReadResult& o) {
        return readRegister(r, o, Plain);
    };
    s.resourceWriteDelegate = [this](const oniv::ResourceEntry& r, const oniv::ResourceWriteValue& v) {
        return writeRegister(r, v, Plain);
    };
    const auto groups = pagedList<HUVERegGroup_t>([this](uint32_t start, uint32_t n, uint32_t* got, HUVERegGroup_t* b) {
        return debug_->HUVERegGetGroups(start, n, got, b);
    });
    for (const HUVERegGroup_t& g : groups) {
        const auto regs = pagedList<HUVERegInfo_t>([&](uint32_t start, uint32_t n, uint32_t* got, HUVERegInfo_t* b) {
            return debug_->HUVERegGetMap(g.groupID, start, n, got, b);
        });
        for (const HUVERegInfo_t& info : regs) {
            std::string rwMode;
            // Any attribute outside these four leaves the mode empty.
            if (info.attribute == HUVE_REG_READ_ONLY || info.attribute == HUVE_REG_READ_ONLY_RESTRICTED) rwMode = "r";
            else if (info.attribute == HUVE_REG_WRITE_ONLY || info.attribute == HUVE_REG_WRITE_ONLY_RESTRICTED)
                rwMode = "w";
            // Called inside the register loop, so a group whose register list comes back empty is
            // not begun.
            s.beginResourceGroup(getText(g.name), getText(g.description), -1, "");
            // The instance's own register of that name stays the one listed: a second of the
            // same name would shadow it and miss its register events and breakpoints.
            if (const oniv::ResourceEntry* mine = s.findResource(getText(g.name), getText(info.name)))
                if (mine->rscId < own) continue;
            // The count is used only when the table pointer is there, since the loops below index
            // the table with it.
            const uint32_t symbols = info.symbols.symbols ? info.symbols.numSymbols : 0;
            if (info.display == HUVE_REGTYPE_STRING) {
                oniv::ResourceEntry& r = s.addStringRegister(getText(info.name), getText(info.description)).description();
                r.rwMode = rwMode;
                // The target's own register number. readRegister and writeRegister send it back to
                // the debug interface, which knows nothing of the server's resource ids.
                r.subRscId = info.regNumber;
                r.read = [this](const oniv::ResourceEntry& d, oniv::ResourceReadResult& o) {
                    return readRegister(d, o, Text);
                };
                r.write = [this](const oniv::ResourceEntry& d, const oniv::ResourceWriteValue& v) {
                    return writeRegister(d, v, Text);
                };
                for (uint32_t i = 0; i < symbols; ++i) {
                    const char* t = info.symbols.symbols[i] ? info.symbols.symbols[i] : "";
                    // For a string register the symbol's text is itself the value; a numeric
                    // register below uses the symbol's position.
                    r.enums.push_back(oniv::EnumElement{OnivValue::str(t), t, ""});
                }
                continue;
            }
            oniv::ResourceEntry& r =
                s.addRegister(getText(info.name), info.bitsWide, getText(info.description)).description();
            r.type = info.display == HUVE_REGTYPE_INT ? "numericSigned" : info.display == HUVE_REGTYPE_FLOAT ? "numericFp" : "";
            r.rwMode = rwMode;
            r.registerInfo.lsbOffset = info.lsbOffset;
            r.subRscId = info.regNumber;
            for (uint32_t i = 0; i < symbols; ++i) {
                // A null symbol still gets an element with an empty text, so the positions after
                // it keep their values.
                const char* t = info.symbols.symbols[i] ? info.symbols.symbols[i] : "";
                r.enums.push_back(oniv::EnumElement{OnivValue::u(i), t, ""});
            }
            // Zero width replaces the read function alone. Above 128 bits both directions need
            // several records, so a 130-bit register is read and written as Wide.
            if (info.bitsWide == 0) {
                r.read = [this](const oniv::ResourceEntry& d, oniv::ResourceReadResult& o) {
                    return readRegister(d, o, ZeroWidth);
                };
            } else if (info.bitsWide > 128) {
                r.read = [this](const oniv::ResourceEntry& d, oniv::ResourceReadResult& o) {
                    return readRegister(d, o, Wide);
                };
                r.write = [this](const oniv::ResourceEntry& d, const oniv::ResourceWriteValue& v) {
                    return writeRegister(d, v, Wide);
                };
            }
        }
    }
}

// Appends the register's value to out: wordsFor(bitWidth) words for numbers, or one string in Text
// mode. For numbers the words are added even when the read fails, and the return code tells the
// two cases apart.
int32_t HUVEOnivAdapter::readRegister(const oniv::ResourceEntry& r, oniv::ResourceReadResult& out, uint32_t mode) {
    if (!debug_) return oniv::E_error_reading_resource;
    const uint64_t n = wordsFor(r.bitWidth);
    // out.data may already hold the words of other registers, so the final resize counts from
    // here.
    const std::size_t before = out.data.size();
    uint32_t got = 0;
    if (mode == Text) {
        std::string text;
        // Bounded: a register that always answers 16 characters cannot keep the caller here.
        for (uint32_t chunk = 0; chunk < kMaxStringRegisterChunks; ++chunk) {
            HUVEReg_t rec;
            rec.regNumber = static_cast<uint32_t>(r.subRscId);
            // Tells the target which 16-byte piece of the register is wanted, counted from 0.
            rec.offset128 = static_cast<uint16_t>(chunk);
            if (debug_->HUVERegRead(1, &rec, &got, 1) != HUVE_STATUS_OK) {
                // The text read so far is still handed over, together with the error code.
                out.strings.push_back(text);
                return oniv::E_error_reading_resource;
            }
            const void* z = std::memchr(rec.bytes, 0, 16);
            const std::size_t len = z ? static_cast<const uint8_t*>(z) - rec.bytes : 16;
            text.append(reinterpret_cast<const char*>(rec.bytes), len);
            // A piece with a zero byte is the last. A text of 20 characters ends in the second
            // piece after 4; one of exactly 16 needs a second piece that begins with the zero
            // byte.
            if (len < 16) break;
        }
        out.strings.push_back(text);
        return oniv::E_ok;
    }
    HUVEReturn_t status = HUVE_STATUS_OK;
    if (mode == ZeroWidth) {
        HUVEReg_t rec;
        rec.regNumber = static_cast<uint32_t>(r.subRscId);
        // Asks for zero records, so the status is the whole answer. The word count n is 0 as well,
        // and the resize below leaves out.data as it was.
        status = debug_->HUVERegRead(0, &rec, &got, 1);
    } else {
        // Two words go into a record, rounded up: 130 bits are 3 words and need 2 records, 256
        // bits are 4 words and also need 2.
        const uint32_t k = mode == Wide ? static_cast<uint32_t>((n + 1) / 2) : 1;
        std::vector<HUVEReg_t> recs(k);
        for (uint32_t i = 0; i < k; ++i) {
            recs[i].regNumber = static_cast<uint32_t>(r.subRscId);
            recs[i].offset128 = static_cast<uint16_t>(i);
        }
        status = debug_->HUVERegRead(k, recs.data(), &got, 1);
        for (const HUVEReg_t& rec : recs) {
            uint64_t w[2];
            std::memcpy(w, rec.bytes, 16);
            out.data.push_back(w[0]);
            out.data.push_back(w[1]);
        }
    }
    // Drops the words the records carry beyond the width: a 32-bit register arrives as 2 words and
    // keeps 1, a 130-bit one arrives as 4 and keeps 3.
    out.data.resize(before + n, 0);
    return status == HUVE_STATUS_OK ? oniv::E_ok : oniv::E_error_reading_resource;
}

int32_t HUVEOnivAdapter::writeRegister(const oniv::ResourceEntry& r, const oniv::ResourceWriteValue& v,
                                       uint32_t mode) {
    if (!debug_) return oniv::E_error_writing_resource;
    std::vector<HUVEReg_t> recs;
    if (mode == Text) {
        const std::size_t L = v.text.size();
        // One record more than there are full pieces, so a record that is not full marks the end:
        // 20 characters are sent as 16 and 4, and 16 characters as 16 and 0.
        recs.resize(L / 16 + 1);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const std::size_t from = 16 * i, count = std::min<std::size_t>(16, L - from);
            std::memcpy(recs[i].bytes, v.text.data() + from, count);
        }
    } else {
        const uint64_t n = wordsFor(r.bitWidth);
        const std::size_t k = mode == Wide ? static_cast<std::size_t>((n + 1) / 2) : 1;
        recs.resize(k);
        for (std::size_t i = 0; i < k; ++i) {
            // Words the caller did not supply are written as 0, so a short value clears the upper
            // part of the register.
            const uint64_t lo = 2 * i < v.data.size() ? v.data[2 * i] : 0;
            // In Wide mode a word beyond the width is not passed on: with 192 bits n is 3, and the
            // upper half of the second record (word 3) becomes 0 even if the caller sent it.
            const bool hasHi = 2 * i + 1 < v.data.size() && (mode != Wide || 2 * i + 1 < n);
            const uint64_t hi = hasHi ? v.data[2 * i + 1] : 0;
            std::memcpy(recs[i].bytes, &lo, 8);
            std::memcpy(recs[i].bytes + 8, &hi, 8);
        }
    }
    // All pieces go out in a single call, numbered in order, so the target can take the whole
    // value at once.
    for (std::size_t i = 0; i < recs.size(); ++i) {
        recs[i].regNumber = static_cast<uint32_t>(r.subRscId);
        recs[i].offset128 = static_cast<uint16_t>(i);
    }
    uint32_t done = 0;
    const HUVEReturn_t status = debug_->HUVERegWrite(static_cast<uint32_t>(recs.size()), recs.data(), &done, 1);
    return status == HUVE_STATUS_OK ? oniv::E_ok : oniv::E_error_writing_resource;
}

void HUVEOnivAdapter::addParameters() {
    const auto params = parameterList(debug_);
    // Returning here leaves the register delegates in place and makes no empty "Parameters" group.
    if (params.empty()) return;
    oniv::OnivInstanceServices& s = instance_->getServices();
    s.resourceReadDelegate = [this](const oniv::ResourceEntry& r, oniv::ResourceReadResult& o) {
        return readParameter(r, o, false);
    };
    s.resourceWriteDelegate = [this](const oniv::ResourceEntry& r, const oniv::ResourceWriteValue& v) {
        return writeParameter(r, v, false);
    };
    s.beginResourceGroup("Parameters", "Group containing parameters of this component.", -1, "");
    for (const HUVEParameterInfo_t& p : params) {
        const std::string description = getText(p.description);
        // The literal text "null" as a description keeps a parameter off the list.
        if (description == "null") continue;
        oniv::ResourceEntry* r = nullptr;
        if (p.dataType == HUVE_PARAM_STRING) {
            r = &s.addStringParameter(getText(p.name), description);
            r->parameterInfo.defaultString = getText(p.defaultString);
            r->read = [this](const oniv::ResourceEntry& d, oniv::ResourceReadResult& o) {
                return readParameter(d, o, true);
            };
            r->write = [this](const oniv::ResourceEntry& d, const oniv::ResourceWriteValue& v) {
                return writeParameter(d, v, true);
            };
        } else if (p.dataType == HUVE_PARAM_BOOL) {
            r = &s.addParameter(getText(p.name), 1, description);
            // Any default other than 0 becomes 1, so that it fits the single bit of the resource.
            r->parameterInfo.defaultData = maskedWords(p.defaultValue != 0 ? 1 : 0, 1);
        } else {
            r = &s.addParameter(getText(p.name), 64, description);
            // Signed if the minimum is below both 0 and the maximum: -5 to 10 is signed, 0 to 10
            // is not, and a range whose two ends are equal is not either.
            r->type = p.minValue < std::min<int64_t>(p.maxValue, 0) ? "numericSigned" : "";
            r->parameterInfo.defaultData = maskedWords(static_cast<uint64_t>(p.defaultValue), 64);
            // Bounds travel as unsigned words in two's complement, so a minimum of -5 is sent as
            // 0xFFFFFFFFFFFFFFFB.
            r->parameterInfo.min = maskedWords(static_cast<uint64_t>(p.minValue), 64);
            r->parameterInfo.max = maskedWords(static_cast<uint64_t>(p.maxValue), 64);
        }
        // The id under which readParameter and writeParameter ask the debug interface for this
        // parameter.
        r->subRscId = p.id;
        // A parameter that is not a run-time one can be set at instantiation alone, so it is
        // marked as such and listed as read-only.
        r->parameterInfo.initOnly = p.isRunTime == 0;
        r->rwMode = p.isRunTime ? "" : "r";
    }
}

int32_t HUVEOnivAdapter::readParameter(const oniv::ResourceEntry& r, oniv::ResourceReadResult& out, bool text) {
    if (!debug_) return oniv::E_error_reading_resource;
    // The record tells the target which parameter and which kind is meant. The kind is worked out
    // from the resource: addParameters gives booleans a width of 1 and the other numbers 64.
    HUVEParameterValue_t value(static_cast<uint32_t>(r.subRscId),
                               text ? HUVE_PARAM_STRING : (r.bitWidth == 1 ? HUVE_PARAM_BOOL : HUVE_PARAM_INT), 0, "");
    uint32_t got = 0;
    if (debug_->HUVEGetParameterValues(1, &got, &value) != HUVE_STATUS_OK) return oniv::E_error_reading_resource;
    if (text) out.strings.push_back(getText(value.stringValue));
    else out.data.push_back(static_cast<uint64_t>(value.intValue));
    return oniv::E_ok;
}

int32_t HUVEOnivAdapter::writeParameter(const oniv::ResourceEntry& r, const oniv::ResourceWriteValue& v,
                                        bool text) {
    if (!debug_) return oniv::E_error_writing_resource;
    // A numeric write that carries no data sets the parameter to 0.
    HUVEParameterValue_t value(static_cast<uint32_t>(r.subRscId),
                               text ? HUVE_PARAM_STRING : (r.bitWidth == 1 ? HUVE_PARAM_BOOL : HUVE_PARAM_INT),
                               text || v.data.empty() ? 0 : static_cast<int64_t>(v.data[0]), "");
    if (text) setText(value.stringValue, v.text); // cut at 1023 characters
    // The call wants a place for its message. The caller gets just the status, and the message is
    // dropped.
    HUVEFactoryErrorMessage_t error(0, 0xFFFFFFFFu, "", HUVEFACT_SEVERITY_OK);
    return debug_->HUVESetParameters(1, &value, &error) == HUVE_STATUS_OK ? oniv::E_ok : oniv::E_error_writing_resource;
}

void HUVEOnivAdapter::addMemorySpaces() {
    const auto spaces = pagedList<HUVEMemSpaceInfo_t>(
        [this](uint32_t start, uint32_t n, uint32_t* got, HUVEMemSpaceInfo_t* b) {
            return debug_->HUVEMemGetSpaces(start, n, got, b);
        });
    // A target without memory leaves the instance's memory delegates untouched.
    if (spaces.empty()) return;
    oniv::r0master::OnivInstanceMemory& m = instance_->getServices().memory();
    // Installed before the loop below adds the spaces, as the setter is for new ones. The lambda
    // passes the server's space id on and ignores the option map.
    m.setReadDelegateForNewSpaces([this](const oniv::MemorySpaceInfo& s, uint64_t a, uint64_t w, uint64_t c,
                                         const oniv::OnivValueMap&, oniv::MemoryReadResult& r) {
        return readMemory(s.spaceId, a, w, c, r);
    });
    m.setWriteDelegateForNewSpaces([this](const oniv::MemorySpaceInfo& s, uint64_t a, uint64_t w, uint64_t c,
                                          const oniv::OnivValueMap&, const std::vector<uint64_t>& d,
                                          oniv::MemoryWriteResult& r) { return writeMemory(s.spaceId, a, w, c, d, r); });
    for (const HUVEMemSpaceInfo_t& info : spaces) {
        oniv::MemorySpaceInfo& d = m.addMemorySpace(getText(info.memSpaceName));
        d.description = getText(info.description);
        d.minAddr = info.minAddress;
        d.maxAddr = info.maxAddress;
        d.endianness = info.endianness == 1 ? "little" : info.endianness == 2 ? "big" : info.endianness == 0 ? "variable" : "none";
        // The server numbers spaces its own way. This map leads from its id to the target's, and
        // readMemory and writeMemory look it up for their requests.
        memorySpaces_[d.spaceId] = info.memSpaceId;
    }
}

namespace {
// The code of an element left undone. A read that stops early at the end of a block still
// answers OK: its undone elements are aborted like those of a write stopped there, never E_ok.
int32_t memoryCode(HUVEReturn_t status) {
    if (status == HUVE_STATUS_OK || status == HUVE_STATUS_GeneralError || status == HUVE_STATUS_PermissionDenied)
        return oniv::E_error_memory_abort;
    return oniv::E_internal_error;
}
} // namespace

// Reads count elements of width bytes into r.data. Elements that could not be read are listed in
// r.error, and the call still answers E_ok; other codes mean that the request as a whole was
// refused before the target was asked.
int32_t HUVEOnivAdapter::readMemory(uint64_t space, uint64_t address, uint64_t width, uint64_t count,
                                    oniv::MemoryReadResult& r) {
    // The debug interface takes 32-bit counts and widths.
    if (count >= (uint64_t(1) << 32) || width >= (uint64_t(1) << 32)) return oniv::E_data_size_error;
    if (!debug_) return oniv::E_internal_error;
    // Both factors are below 2^32 after the test above, so the product fits 64 bits.
    const uint64_t bytes = uint64_t(width) * count;
    try {
        // Rounded up to whole words and zeroed: 3 elements of 4 bytes are 12 bytes and take 2
        // words, with the last 4 bytes left at 0.
        r.data.assign(static_cast<std::size_t>((bytes + 7) / 8), 0);
    } catch (const std::exception& e) {
        // More than the host can hold.
        if (!oniv::isOutOfMemory(e)) throw;
        r.data = std::vector<uint64_t>();
        return oniv::E_data_size_error;
    }
    HUVEOverlayAddr_t a;
    // Tested with count() first, because operator[] would add an entry for an unknown id. Such an
    // id is sent to the target's space 0.
    a.location.spaceId = memorySpaces_.count(space) ? memorySpaces_[space] : 0;
    a.location.addr = address;
    uint32_t done = 0;
    const HUVEReturn_t status = debug_->HUVEMemRead(a, static_cast<uint32_t>(count), static_cast<uint32_t>(width),
                                                    reinterpret_cast<uint8_t*>(r.data.data()), &done, 0);
    const int32_t code = memoryCode(status);
    // Adds a pair of address and code for every element from the first undone one on. With address
    // 0x100, width 4, count 4 and 2 done, the pairs are for 0x108 and 0x10C. The minimum guards
    // against a target that reports more than was asked.
    for (uint64_t i = std::min<uint64_t>(done, count); i < count; ++i) {
        r.error.push_back(address + i * width);
        // Goes through the unsigned 32-bit type, so a negative code is not sign-extended into the
        // upper half of the word.
        r.error.push_back(static_cast<uint64_t>(static_cast<uint32_t>(code)));
    }
    return oniv::E_ok;
}

int32_t HUVEOnivAdapter::writeMemory(uint64_t space, uint64_t address, uint64_t width, uint64_t count,
                                     const std::vector<uint64_t>& data, oniv::MemoryWriteResult& r) {
    if (count >= (uint64_t(1) << 32) || width >= (uint64_t(1) << 32)) return oniv::E_data_size_error;
    if (!debug_) return oniv::E_internal_error;
    // The data must hold every unit it claims.
    if (width != 0 && count > data.size() * 8 / width) return oniv::E_data_size_error;
    HUVEOverlayAddr_t a;
    a.location.spaceId = memorySpaces_.count(space) ? memorySpaces_[space] : 0;
    a.location.addr = address;
    uint32_t done = 0;
    const HUVEReturn_t status = debug_->HUVEMemWrite(a, static_cast<uint32_t>(count), static_cast<uint32_t>(width),
                                                     reinterpret_cast<const uint8_t*>(data.data()), &done, 0);
    const int32_t code = memoryCode(status);
    // Reports undone elements in the same pairs as readMemory.
    for (uint64_t i = std::min<uint64_t>(done, count); i < count; ++i) {
        r.error.push_back(address + i * width);
        r.error.push_back(static_cast<uint64_t>(static_cast<uint32_t>(code)));
    }
    return oniv::E_ok;
}

void HUVEOnivAdapter::addCheckpoints(vrtapi::CAInterface* component) {
    // Asked of the component as it was handed in and not through debug_, so the parent's view
    // plays no part in checkpoints.
    checkpoint_ = obtain<cp::CheckpointInterface>(component, cp::CheckpointInterface::IFNAME(), 0);
    if (!checkpoint_) return;
    oniv::r0master::OnivInstanceCheckpoint& c = instance_->getServices().checkpoint();
    // Saving and restoring share one method and differ in the flag. Without a checkpoint interface
    // neither delegate is set.
    c.setCheckpointSaveDelegate([this](const std::string& d) { return checkpoint(d, true); });
    c.setCheckpointRestoreDelegate([this](const std::string& d) { return checkpoint(d, false); });
}

int32_t HUVEOnivAdapter::checkpoint(const std::string& directory, bool save) {
    const int32_t failure = save ? oniv::E_error_saving_checkpoint : oniv::E_error_restoring_checkpoint;
    // The opener may be empty: the delegates are installed regardless of it, and a request then
    // fails here.
    if (!checkpoint_ || !checkpointStreams_) return failure;
    // The directory comes from a debugger connection: the files made for this instance must
    // stay inside it, whatever the opener does with the name.
    if (directory.empty() || !cp::validComponentName(instance_->getInstName())) return failure;
    // The instance's name separates its data from that of the other instances in the directory.
    // The stream object is destroyed when this method returns.
    std::unique_ptr<cp::StreamInterface> streams = checkpointStreams_(directory, instance_->getInstName());
    if (!streams) return failure;
    const bool ok = save ? checkpoint_->save(streams.get()) : checkpoint_->restore(streams.get());
    return ok ? oniv::E_ok : failure;
}

void HUVEOnivAdapter::addTraceSources() {
    instance_->getServices().event().setDefaultEsCreateDelegate(
        [this](std::unique_ptr<oniv::r0master::EventStream>& s, const oniv::EventSourceInfo& src,
               const std::vector<std::string>& fields) { return createEventStream(s, src, fields); });
    // The create delegate above is in place before the first source is added, so a source has a
    // way to make its streams from the start.
    const uint32_t n = trace_->getNumOfTraceSources();
    for (uint32_t i = 0; i < n; ++i)
        if (RZO::v1::TraceSource* source = trace_->getTraceSource(i)) publishSource(source);
    // Hands out the raw pointer to callers in this process; detach() withdraws it again.
    instance_->publishInProcessInterface("ComponentTraceInterface", trace_,
                                         "Get C++ host-pointer to RZO::ComponentTraceInterface of this instance.");
}

bool HUVEOnivAdapter::sourcePublished(const std::string& name) {
    oniv::r0master::OnivInstanceEvent& events = instance_->getServices().event();
    // An instance no server knows has no id of its own to be asked at: id 0 is the registry.
    if (!instance_->isRegistered()) return events.findEventSource(name) != nullptr;
    // The server answers for the instance: it may know sources this adapter did not add.
    int32_t rc = oniv::E_not_connected;
    try {
        oniv::EventSourceInfo existing(name);
        // The outcome can arrive as a return code or as an exception. Both end in rc, so the tests
        // below treat them alike.
        rc = instance_->quietCaller().event_getEventSource(instance_->getInstId(), name, existing);
    } catch (const oniv::r0master::OnivErrorException& e) {
        rc = e.getErrorCode();
    }
    if (rc == oniv::E_ok) return true;
    if (rc == oniv::E_unknown_event_source) return false;
    // No answer from the instance (no connection, a wait given up): its own list, since a second
    // source of a name would take the name from the first.
    return events.findEventSource(name) != nullptr;
}

void HUVEOnivAdapter::publishSource(RZO::v1::TraceSource* source) {
    // Null texts from the source are replaced by empty ones here and below, because a std::string
    // must not be built from a null pointer.
    const std::string name = source->getName() ? source->getName() : "";
    oniv::r0master::OnivInstanceEvent& events = instance_->getServices().event();
    if (sourcePublished(name)) {
        std::cerr << "WARNING: Trace Source " << name << " already added for this Oniv instance" << std::endl;
        return;
    }
    oniv::EventSourceInfo& info = events.addEventSource(name);
    // Remembered for detach(). A source skipped above as already present is not recorded, so it is
    // not withdrawn later.
    publishedSources_.push_back(name);
    info.description = source->getDescription() ? source->getDescription() : "";
    const uint32_t fields = source->getNumFields();
    for (uint32_t f = 0; f < fields; ++f) {
        const RZO::v1::EventFieldType* field = source->getField(f);
        if (!field) continue;
        const char* type = fieldTypeText(field->getKind());
        if (!type) continue; // kinds the protocol has no type for are not published
        // info refers to the entry inside the instance's event list, so the fields are added to
        // the published source itself and not to a copy.
        info.addField(field->getName(), type, field->getSize(), field->getDescription() ? field->getDescription() : "");
        if (field->getKind() == RZO::v1::FIELD_ENUM)
            for (uint32_t e = 0; e < field->getNumEnumValues(); ++e) {
                const RZO::v1::EnumValue v = field->getEnumValue(e);
                info.addEnumElement(OnivValue::u(v.value), v.name ? v.name : "", "");
            }
    }
}

// Makes a stream for the requested fields of one source. The field names become a bit mask, the
// source supplies the event class for that mask, and the stream is created disabled on top of it.
// On an error, stream is left as it was.
int32_t HUVEOnivAdapter::createEventStream(std::unique_ptr<oniv::r0master::EventStream>& stream,
                                           const oniv::EventSourceInfo& source, const std::vector<std::string>& fields) {
    RZO::v1::TraceSource* s = trace_ ? trace_->getTraceSourceByName(source.name.c_str()) : nullptr;
    if (!s) return oniv::E_internal_error;
    uint32_t mask = 0;
    for (const std::string& name : fields) {
        const RZO::v1::EventFieldType* f = s->getFieldByName(name.c_str());
        // A field the 32-bit mask cannot name is refused, not shifted out of range.
        if (!f || f->getIndex() >= 32) return oniv::E_unknown_event_field;
        // Bit i stands for the field with index i: fields 0 and 3 give 1 | 8 = 9. A name given
        // twice sets the same bit again.
        mask |= uint32_t(1) << f->getIndex();
    }
    RZO::v1::EventClass* cls = s->getEventClass(mask);
    if (!cls) return oniv::E_internal_error;
    // The stream keeps the scheduler to stamp its events with the simulated time.
    stream.reset(new RZOEventStream(cls, scheduler_));
    return oniv::E_ok;
}

// ---- the manager -----------------------------------------------------------------------

namespace {

constexpr oniv::U64JsonMemberKey kInstNameKey = oniv::U64JsonMemberKey::make("instName");
constexpr oniv::U64JsonMemberKey kPointerKey = oniv::U64JsonMemberKey::make("pointer");
constexpr oniv::U64JsonMemberKey kTypeidNameKey = oniv::U64JsonMemberKey::make("typeidName");
constexpr oniv::U64JsonMemberKey kTypeidHashCodeKey = oniv::U64JsonMemberKey::make("typeidHashCode");
constexpr oniv::U64JsonMemberKey kSizeofKey = oniv::U64JsonMemberKey::make("sizeof");
constexpr oniv::U64JsonMemberKey kPidKey = oniv::U64JsonMemberKey::make("pid");

// A component's own instance, by the registry's id for its name and the host pointer that
// instance hands out; null unless the pointer is to this process's instance class.
oniv::r0master::OnivInstance* ownInstance(oniv::r0master::OnivInstance& manager, const std::string& name) {
    using namespace oniv::r0master;
    try {
        // Works in two requests: the registry (id 0) turns the name into an instance id, then that
        // instance is asked for its host pointer.
        OnivRequest byName;
        byName.beginWithMethodName("instanceRegistry_getInstanceInfoByName", 0);
        byName.writer.putMemberString(kInstNameKey, name);
        OnivU64JsonReader result(nullptr, nullptr);
        if (manager.quietCaller().call(byName, result) != oniv::E_ok) return nullptr;
        oniv::InstanceInfo info;
        {
            // This reader has its own scope so that it is gone before result receives the second
            // answer.
            oniv::U64JsonReader object = result.openObject();
            oniv::readInstanceInfo(object, info);
        }
        OnivRequest host;
        host.beginWithMethodName("instance_getCppInterfaceOnivInstance", info.instId);
        if (manager.quietCaller().call(host, result) != oniv::E_ok) return nullptr;
        oniv::U64JsonReader record = result.openObject();
        uint64_t pointer = 0, hash = 0, size = 0, pid = 0;
        std::string type;
        record.getMandatoryMemberU64(kPointerKey, pointer);
        record.getMemberString(kTypeidNameKey, type);
        record.getMandatoryMemberU64(kTypeidHashCodeKey, hash);
        record.getMandatoryMemberU64(kSizeofKey, size);
        record.getMandatoryMemberU64(kPidKey, pid);
        const std::type_info& mine = typeid(OnivInstance);
        // An address from another process means nothing here, hence the process id. The type name,
        // hash and size must agree as well, so that the cast below meets a class of the same shape
        // as this code's own.
        if (pointer == 0 || type != "N4oniv8r0master12OnivInstanceE" || hash != mine.hash_code() ||
            size != sizeof(OnivInstance) || pid != static_cast<uint64_t>(::getpid()))
            return nullptr;
        return reinterpret_cast<OnivInstance*>(static_cast<uintptr_t>(pointer));
    } catch (const OnivErrorException&) {
        return nullptr; // an answer that does not read as the record is no instance to attach to
    }
}

} // namespace

HUVEOnivAdapterManager::~HUVEOnivAdapterManager() {
    for (Created& c : created_) {
        // The instance goes first, because its services and event streams still hold lambdas that
        // lead into the adapter.
        c.instance.reset();
        c.adapter.reset();
    }
    // These instances are not owned here, so they cannot be destroyed ahead of the adapter as
    // above.
    for (Attached& a : attached_) {
        // The instance stays registered: nothing may reach the adapter through it afterwards.
        a.adapter->detach();
        a.adapter.reset();
    }
}

void HUVEOnivAdapterManager::createAdapters(vrtapi::CAInterface* registry, CheckpointStreamOpener streams) {
    using oniv::r0master::OnivInstance;
    // Any of these three lookups may come back null: without a simulation there are no targets,
    // without a trace directory no traced components, and without a scheduler events carry time 0.
    auto* scheduler = static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(
        registry ? obtainComponentInterface(registry, "scheduler", "mfw.SchedulerInterfaceForComponents", 1) : nullptr);
    auto* simulation = static_cast<HUVESimulation*>(
        registry ? obtainComponentInterface(registry, "huveSimulation", HUVESimulation::IFNAME(), 0) : nullptr);
    auto* traces = static_cast<RZO::v1::SystemTraceInterface*>(
        registry ? obtainComponentInterface(registry, "rzoRegistry", RZO::v1::SystemTraceInterface::IFNAME(), 0)
                 : nullptr);
    oniv::r0master::OnivConnectionInterface* connection = oniv::getOnivConnectionInterface(registry);
    if (!connection)
        return; // no debug server: nothing to publish to
    const uint32_t flags = OnivInstance::THROW_ON_ERROR;
    // A local instance used to ask the server questions; it goes when this method returns.
    OnivInstance manager(connection, "framework.HUVEOnivAdapterManager", flags);

    std::set<std::string> existing;
    std::vector<oniv::InstanceInfo> listed;
    // A list that cannot be had leaves the set of known names empty rather than ending the run.
    if (manager.quietCaller().instanceRegistry_getList(listed, "component") != oniv::E_ok) listed.clear();
    // Collects the names that are taken. The target loop adds its own, and the trace loop consults
    // the set to avoid making an instance twice.
    for (const oniv::InstanceInfo& e : listed) existing.insert(e.instName);

    std::vector<HUVETargetInfo_t> targets;
    if (simulation)
        targets = pagedList<HUVETargetInfo_t>([&](uint32_t start, uint32_t n, uint32_t* got, HUVETargetInfo_t* b) {
            return simulation->GetTargetInfos(start, n, b, got);
        });

    // The part of a path before its first dot: "sys.cpu0" gives "sys", and a path without a dot is
    // returned whole.
    auto top = [](const std::string& path) { return path.substr(0, path.find('.')); };
    std::set<std::string> traceTops, targetTops;
    const uint32_t traceCount = traces ? traces->getComponentCount() : 0;
    for (uint32_t i = 0; i < traceCount; ++i)
        if (const char* p = traces->getComponentPath(i)) traceTops.insert(top(p));
    for (const auto& t : targets) targetTops.insert(top(getText(t.instanceName)));

    std::string common;
    bool skipTargets = false;
    // Finds the prefix that brings target names in line with trace paths. If the traces all lie
    // below "sys" while the targets are "sys" and "cpu0", the targets have two tops, so common
    // becomes the first target's path, "sys". With several trace tops it stays empty and the paths
    // are used unchanged.
    if (traceTops.size() == 1) {
        if (targetTops.size() == 1) common = *targetTops.begin();
        else if (targets.empty()) skipTargets = true;
        else common = getText(targets[0].instanceName);
    }

    std::set<std::string> handled;
    for (std::size_t t = 0; t < targets.size() && !skipTargets; ++t) {
        const HUVETargetInfo_t& info = targets[t];
        const std::string path = getText(info.instanceName);
        // In that example "cpu0" becomes "component.sys.cpu0", while "sys" and "sys.cpu0" keep
        // their paths. The comparison includes the dot, so "sys2" is not mistaken for a path below
        // "sys".
        std::string name = "component.";
        if (traceTops.size() == 1 && path != common && path.compare(0, common.size() + 1, common + ".") != 0)
            name += common + ".";
        name += path;
        HUVE* huve = simulation->GetTarget(info.id);
        if (!huve) continue;
        if (existing.count(name)) {
            // A component's own instance gets at most one adapter from here, and targets that
            // execute software are left with the instance they have.
            if (handled.count(name) || info.executesSoftware) continue;
            OnivInstance* own = ownInstance(manager, name);
            if (!own) continue;
            attached_.push_back(
                Attached{own->getInstName(), std::unique_ptr<HUVEOnivAdapter>(new HUVEOnivAdapter(own, huve, scheduler, &info, streams))});
            // Recorded after the adapter exists: a name whose instance could not be reached is not
            // marked as handled.
            handled.insert(name);
            continue;
        }
        std::unique_ptr<OnivInstance> instance(new OnivInstance(connection, name, flags));
        std::unique_ptr<HUVEOnivAdapter> adapter(new HUVEOnivAdapter(instance.get(), huve, scheduler, &info, streams));
        // Moving the pointer does not move the instance, so the address the adapter took from
        // get() stays valid.
        created_.push_back(Created{std::move(instance), std::move(adapter)});
        // Keeps the trace loop below from publishing this component again; its adapter has already
        // added any trace sources it offers.
        existing.insert(name);
    }

    for (uint32_t i = 0; i < traceCount; ++i) {
        const char* p = traces->getComponentPath(i);
        const std::string name = std::string("component.") + (p ? p : "");
        // What is left are traced components that have no instance under this name yet.
        if (existing.count(name)) continue;
        RZO::v1::ComponentTraceInterface* trace = traces->getComponentTrace(i);
        auto* traceIf = obtain<RZO::v1::ComponentTraceInterface>(trace, "ComponentTraceInterface1", 2);
        HUVETargetInfo_t info;
        if (traceIf) {
            // There is no target description for these, so the name and version come from the
            // trace interface's features and the other properties keep their defaults.
            if (const HUVETargetFeatures_t* f = traceIf->getComponentFeatures()) {
                setText(info.targetName, getText(f->targetName));
                setText(info.version, getText(f->targetVersion));
            }
        }
        std::unique_ptr<OnivInstance> instance(new OnivInstance(connection, name, flags));
        // traceIf may be null here. The adapter then still sets the properties, but the instance
        // gets no trace sources.
        std::unique_ptr<HUVEOnivAdapter> adapter(new HUVEOnivAdapter(instance.get(), traceIf, scheduler, &info, streams));
        created_.push_back(Created{std::move(instance), std::move(adapter)});
    }
}

} // namespace mfw
