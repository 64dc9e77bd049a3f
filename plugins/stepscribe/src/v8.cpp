// The 64-bit variant: factory, instance, the core binding and its register and generic
// records.
#include "v8.h"

#include "stepscribe/value_forms.h"

#include <algorithm>
#include <cstring>

namespace stepscribe {

namespace {

// Every switch in the table below is built here; trace_gicv3_comms is not, because it is a bit
// mask and needs the range 0 to 7.
vrtapi::HUVEParameterInfo_t flag(uint32_t id, const char* name, int64_t value, const char* text) {
    return vrtapi::HUVEParameterInfo_t(id, name, vrtapi::HUVE_PARAM_BOOL, text, 0, 0, 1, value, "");
}

} // namespace

// The table is built on the first call and lives until the process ends, so the reference stays
// valid. The count and the copy below both read it, so an entry added here is picked up by both.
const std::vector<vrtapi::HUVEParameterInfo_t>& v8ParameterTable() {
    static const std::vector<vrtapi::HUVEParameterInfo_t> table = {
        flag(P_TRACE_GICV3, "trace_gicv3", 1, "Trace GICv3 memory mapped accesses"),
        flag(P_TRACE_GICV3_READS, "trace_gicv3_reads", 0, "Trace GICv3 memory mapped reads"),
        vrtapi::HUVEParameterInfo_t(P_TRACE_GICV3_COMMS, "trace_gicv3_comms",
                                    "Trace GICv3 communications between cores and distributor. Bitfield; 1 = trace "
                                    "CPU; 2 = trace RD0; 4 = trace internal",
                                    0, 7, 0, ""),
        flag(P_TRACE_GICV3_ITS, "trace_gicv3_its", 0, "Trace GICv3 ITS command execution"),
        flag(P_TRACE_EXCEPTION_REASONS, "trace_exception_reasons", 1,
             "Trace INFO_EXCEPTION_REASONS (M-class only so far)"),
        flag(P_TRACE_CAPABILITY_DECODE, "trace_capability_write_decode", 0,
             "Trace capability writes in decoded format. Captured as CDW in trace"),
    };
    return table;
}

// ---- factory and instance -----------------------------------------------------------------

uint32_t StepscribeV8PluginFactory::getNumberOfParameters() {
    // This must equal the number of entries getParameterInfos writes: the inherited ones plus the
    // whole of v8ParameterTable().
    return StepscribeWRXPluginFactory::getNumberOfParameters() + static_cast<uint32_t>(v8ParameterTable().size());
}

// The array must have room for getNumberOfParameters() entries. The base factory fills the front
// and this variant's entries follow at index before, so inherited parameters keep their positions.
// A null array is rejected before anything is written.
vrtapi::HUVEReturn_t StepscribeV8PluginFactory::getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) {
    if (!infos)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    StepscribeWRXPluginFactory::getParameterInfos(infos);
    const uint32_t before = StepscribeWRXPluginFactory::getNumberOfParameters();
    std::copy(v8ParameterTable().begin(), v8ParameterTable().end(), infos + before);
    // 64-bit cores show wider load and store data by default.
    for (uint32_t i = 0; i < before; ++i)
        if (!std::strcmp(infos[i].name, "loadstore-display-width")) {
            // The new default goes into the caller's array after the base has filled it. The
            // search stops at the inherited entries, since the name is not among the ones added
            // here.
            infos[i].defaultValue = 8;
            break;
        }
    return vrtapi::HUVE_STATUS_OK;
}

// A null name becomes an empty string before it reaches the constructors. The cast fixes the
// conversion to CAInterface to the path through PluginInstance.
vrtapi::CAInterface* StepscribeV8PluginFactory::instantiate(const char* name, uint32_t count,
                                                            const vrtapi::HUVEParameterValue_t* values) {
    return static_cast<RZO::v0::PluginInstance*>(new StepscribeV8(name ? name : "", count, values));
}

// One factory serves the whole process, built on the first call. This definition is what makes
// callers of pluginFactory() get the 64-bit variant.
StepscribePluginFactory& pluginFactory() {
    static StepscribeV8PluginFactory factory;
    return factory;
}

// The base constructor gets the same array first and this one then picks out its own ids. Ids it
// does not know fall through to default without an error, as the array also carries the inherited
// parameters.
StepscribeV8::StepscribeV8(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values)
    : StepscribeWRX(name, count, values) {
    // A null array skips the loop whatever count says, leaving the members at their initial
    // values. If an id appears twice, the later value wins.
    for (uint32_t i = 0; values && i < count; ++i) {
        const bool on = values[i].intValue != 0;
        switch (values[i].parameterID) {
        case P_TRACE_GICV3: gicv3 = on; break;
        case P_TRACE_GICV3_READS: gicv3Reads = on; break;
        case P_TRACE_GICV3_COMMS:
            // Each bit is an independent choice: a value of 5 turns on commsCpu and commsInternal
            // and leaves commsRd0 off.
            commsCpu = values[i].intValue & 1;
            commsRd0 = values[i].intValue & 2;
            commsInternal = values[i].intValue & 4;
            break;
        case P_TRACE_GICV3_ITS: gicv3Its = on; break;
        case P_TRACE_EXCEPTION_REASONS: exceptionReasons = on; break;
        case P_TRACE_CAPABILITY_DECODE: captureDecode = on; break;
        default: break;
        }
    }
    // This only records which sources are wanted. bindComponent hands the list to
    // subscribeGenericSources for each core, where names the core does not offer are skipped.
    if (exceptionReasons)
        exceptionReasonSources_ = "INFO_EXCEPTION_REASON,SIGNAL";
}

// The binding made for a core is a PerComponentV8, and bindComponent relies on that when it casts
// the pointer back without a check.
PerComponent* StepscribeV8::createPerComponent(RZO::v1::ComponentTraceInterface* trace,
                                               const std::string& displayName, Stream stream) {
    return new PerComponentV8(*this, trace, displayName, std::move(stream));
}

// The inherited binding comes first, and its failure ends the attach. A failed system register
// subscription also fails it, but the generic sources cannot, because subscribeGenericSources
// returns true on every path.
bool StepscribeV8::bindComponent(PerComponent* binding) {
    if (!StepscribeWRX::bindComponent(binding))
        return false;
    auto* core = static_cast<PerComponentV8*>(binding);
    if (tracing(P_TRACE_CP15) && core->profile() == 2 && !core->subscribeSystemRegisters())
        return false;
    if (!exceptionReasonSources_.empty())
        return core->subscribeGenericSources(exceptionReasonSources_);
    return true;
}

// Matching is exact and case sensitive. createSubComponent and bindSubComponent both ask this
// question, which keeps the type that is created in step with the type that is cast to; a new kind
// added here reaches both.
bool StepscribeV8::isGicKind(const std::string& t) {
    static const char* const kKinds[] = {"GICv3Distributor",           "GICv3Redistributor",
                                         "GICv4Redistributor",         "GICv3RedistributorInternal",
                                         "GICv4RedistributorInternal", "GICv3CPUInterface",
                                         "GICv3InterruptTranslationService", "GICv4InterruptTranslationService"};
    for (const char* k : kKinds)
        if (t == k)
            return true;
    return false;
}

PerComponent* StepscribeV8::createSubComponent(RZO::v1::ComponentTraceInterface* trace, const std::string& coreName,
                                               const std::string& displayName, Stream stream,
                                               const std::string& typeName) {
    if (!isGicKind(typeName))
        return StepscribeWRX::createSubComponent(trace, coreName, displayName, std::move(stream), typeName);
    // Without gicv3 no binding exists for these components, so the read, comms and ITS options
    // have no effect on their own.
    if (!gicv3)
        return nullptr;
    return new PerComponentGICv3(*this, trace, coreName, displayName, std::move(stream), typeName);
}

// The cast to PerComponentGICv3 holds because createSubComponent makes that type for exactly the
// kinds isGicKind accepts. Which sets are attached depends on both the options and the kind, and
// the result is false if one attempted set failed.
bool StepscribeV8::bindSubComponent(PerComponent* binding, const std::string& t, bool forAtomics) {
    if (!isGicKind(t))
        return StepscribeWRX::bindSubComponent(binding, t, forAtomics);
    auto* g = static_cast<PerComponentGICv3*>(binding);
    const bool redistributor = t == "GICv3Redistributor" || t == "GICv4Redistributor";
    bool ok = true;
    // A failed set does not stop the later ones.
    if (gicv3) {
        ok = g->attachRegisterWrites();
        if (redistributor && !g->attachPendingUpdates())
            ok = false;
    }
    if (gicv3Reads && !g->attachRegisterReads())
        ok = false;
    if (commsCpu && t == "GICv3CPUInterface" && !g->attachCpuInterfaceComms())
        ok = false;
    if (commsRd0 && redistributor && !g->attachRedistributorComms())
        ok = false;
    // This is the same attach call as for commsRd0, but the kinds in the two conditions do not
    // overlap, so a component gets it at most once even with both bits set. The distributor is
    // grouped with the internal kinds here.
    if (commsInternal &&
        (t == "GICv3RedistributorInternal" || t == "GICv4RedistributorInternal" || t == "GICv3Distributor") &&
        !g->attachRedistributorComms())
        ok = false;
    if (gicv3Its && (t == "GICv3InterruptTranslationService" || t == "GICv4InterruptTranslationService") &&
        !g->attachItsTrace())
        ok = false;
    return ok;
}

// ---- the core binding ---------------------------------------------------------------------

namespace {
// Turns a part type, the member that owns it and its record method into one handler value. Each
// source bound below gets its own instantiation of toV8Part, so no handler has to switch over the
// source.
template <class P, std::unique_ptr<P> PerComponentV8::*M, void (P::*H)(const Subscription&, const uint8_t*)>
const Subscription::Handler v8Part = static_cast<Subscription::Handler>(&PerComponentV8::template toV8Part<P, M, H>);
} // namespace

// v8_ is the same object as the owner passed to the base, kept under its derived type to reach
// captureDecode and renderBuffer().
PerComponentV8::PerComponentV8(StepscribeV8& owner, RZO::v1::ComponentTraceInterface* trace,
                               const std::string& displayName, Stream stream)
    : PerComponentWRX(owner, trace, displayName, std::move(stream)), v8_(owner) {}

// In the loop over genericParts, next is moved out before the old head is deleted, so the head
// goes with an empty link. Each pass frees exactly one part and stack use stays flat however many
// sources were listed.
PerComponentV8::~PerComponentV8() {
    reg64Part.reset();
    sysregPart.reset();
    // The chain is torn down link by link, not by recursion.
    while (genericParts)
        genericParts = std::move(genericParts->next);
    capRegPart.reset();
    capSysRegPart.reset();
    capSysRegUpdatePart.reset();
    capDecodedPart.reset();
    vectorRegPart.reset();
}

// The 64-bit part must be in inst_ before the base call, so that the shared code works with it.
// The call names PerComponent directly and so passes over PerComponentWRX.
bool PerComponentV8::bindInstructions() {
    if (!inst_)
        inst_.reset(new AsphorInst64Part(owner_, *this));
    return PerComponent::bindInstructions();
}

// A source the core lacks is skipped silently. The fields are requested as register, tag, pointer,
// attributes, and AsphorCapabilityPart reads them by index 0 to 3, so this order must not change
// on one side only.
template <class P>
void PerComponentV8::bindCapability(std::unique_ptr<P>& part, const char* source, const char* regField,
                                    Subscription::Handler h) {
    if (!hasSource(source))
        return;
    if (!part)
        part.reset(new P(owner_, *this));
    Subscription* s = nullptr;
    // A failed subscription leaves the writer without lines; it does not fail the attach.
    (void)deferredWith(h, source, {{regField}, {"TAG"}, {"POINTER"}, {"ATTR"}}, true, &s);
    if (s)
        part->bind(*s);
}

// Only two things make this fail: the inherited registers and the CORE_REGS64 subscription at the
// end. The vector and capability sources in between are optional, and their failures do not reach
// the result.
bool PerComponentV8::bindCoreRegisters() {
    if (!PerComponentWRX::bindCoreRegisters())
        return false;
    // Wide registers: the SVE sources where the core has them.
    const char* write = hasSource("SVE_REG_WRITE") ? "SVE_REG_WRITE" : hasSource("TAMVOR_REG_WRITE") ? "TAMVOR_REG_WRITE" : nullptr;
    // A core with a write source may pair it with the SVE update source only; the Tamvor
    // update source stands in for a core that has no write source at all.
    const char* update = write ? (hasSource("SVE_REG_UPDATE") ? "SVE_REG_UPDATE" : nullptr)
                               : (hasSource("TAMVOR_REG_UPDATE") ? "TAMVOR_REG_UPDATE" : nullptr);
    // Either entry may be null. A core with TAMVOR_REG_WRITE and SVE_REG_UPDATE gets both; one
    // with TAMVOR_REG_WRITE and TAMVOR_REG_UPDATE gets the write source only; one with just
    // TAMVOR_REG_UPDATE gets that.
    for (const char* source : {write, update}) {
        if (!source)
            continue;
        if (!vectorRegPart)
            vectorRegPart.reset(new AsphorTamvorRegPart(owner_, *this));
        Subscription* s = nullptr;
        if (deferredWith(v8Part<AsphorTamvorRegPart, &PerComponentV8::vectorRegPart, &AsphorTamvorRegPart::onWrite>, source,
                         {{"ID"}, {"VALUE"}}, true, &s)) {
            if (s)
                vectorRegPart->bind(*s);
            // Names are loaded whenever the subscription succeeded, even if no Subscription came
            // back. Both sources add to the one name map of the part.
            vectorRegPart->loadNames(source);
        }
    }
    // The three capability writers differ in the name of their register field, ID, REGNUM or REG;
    // the other three fields have the same names in each source.
    bindCapability(capRegPart, "CAPABILITY_REG_WRITE", "ID",
                   v8Part<AsphorCapabilityRegPart, &PerComponentV8::capRegPart, &AsphorCapabilityRegPart::onWrite>);
    bindCapability(capSysRegPart, "CAPABILITY_SYSREG_WRITE", "REGNUM",
                   v8Part<AsphorCapabilitySysRegPart, &PerComponentV8::capSysRegPart,
                          &AsphorCapabilitySysRegPart::onWrite>);
    bindCapability(capSysRegUpdatePart, "CAPABILITY_SYSREG_UPDATE", "REG",
                   v8Part<AsphorCapabilitySysRegUpdatePart, &PerComponentV8::capSysRegUpdatePart,
                          &AsphorCapabilitySysRegUpdatePart::onWrite>);
    // Decoded capability writes need both the option and the source. If either is missing,
    // capDecodedPart stays null and the write and clear methods pass over it.
    if (v8_.captureDecode && hasSource("CAPABILITY_REG_WRITE_DECODED")) {
        if (!capDecodedPart)
            capDecodedPart.reset(new AsphorCapabilityRegWriteDecodedPart(owner_, *this));
        // The order must match the DecodedField enum, which onWrite uses as indexes. The seven
        // fixed fields come first, and the 14 permissions follow from index 7 in table order,
        // which gives 21 requests.
        std::vector<FieldRequest> fields = {{"REG"},  {"TAG"},       {"BASE"}, {"LIMIT"},
                                            {"PERM_USER"}, {"OBJECT_TYPE"}, {"VALUE"}};
        for (const auto& p : kCapabilityPermissions)
            fields.push_back({p[0]});
        Subscription* s = nullptr;
        (void)deferredWith(v8Part<AsphorCapabilityRegWriteDecodedPart, &PerComponentV8::capDecodedPart,
                                  &AsphorCapabilityRegWriteDecodedPart::onWrite>,
                           "CAPABILITY_REG_WRITE_DECODED", fields.data(), fields.size(), true, &s);
        if (s)
            capDecodedPart->bind(*s);
    }
    // The part is made even when the core has no CORE_REGS64; it then has no lines to write. The
    // missing source is not an error, whereas a failed subscription to an existing one is.
    if (!reg64Part)
        reg64Part.reset(new AsphorReg64Part(owner_, *this));
    if (!hasSource("CORE_REGS64"))
        return true;
    Subscription* s = nullptr;
    const bool ok = deferredWith(v8Part<AsphorReg64Part, &PerComponentV8::reg64Part, &AsphorReg64Part::onRegister>,
                                 "CORE_REGS64", {{"ID"}, {"VALUE"}}, true, &s);
    if (s)
        reg64Part->bind(*s);
    return ok;
}

// The second field is UPDATED_VALUE or VALUE depending on the owner's setting, but it stays at
// index 1, so the writer need not know which was chosen. There is no hasSource test here: the
// result of the subscription goes straight back to bindComponent.
bool PerComponentV8::subscribeSystemRegisters() {
    if (!sysregPart)
        sysregPart.reset(new AsphorRuskelSysregPart(owner_, *this));
    Subscription* s = nullptr;
    const bool ok =
        deferredWith(v8Part<AsphorRuskelSysregPart, &PerComponentV8::sysregPart, &AsphorRuskelSysregPart::onWrite>,
                     "SYSREG_WRITE64", {{"REGNUM"}, {owner_.updatedRegisters() ? "UPDATED_VALUE" : "VALUE"}}, true, &s);
    if (s)
        sysregPart->bind(*s);
    return ok;
}

// Splits the list at ';' or ','. For "INFO_EXCEPTION_REASON,SIGNAL" the first pass finds the
// separator at index 21 and the second starts at 22 and ends the loop. Empty names, unknown
// sources and failed subscriptions are passed over.
bool PerComponentV8::subscribeGenericSources(std::string list) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t sep = list.find_first_of(";,", from);
        const std::string name = list.substr(from, sep == std::string::npos ? std::string::npos : sep - from);
        RZO::v1::TraceSource* source = name.empty() ? nullptr : trace_->findTraceSource(name.c_str());
        if (source) {
            std::unique_ptr<AsphorGenericPart> part(new AsphorGenericPart(owner_, *this, v8_.renderBuffer()));
            std::vector<FieldRequest> fields;
            // At most the first 32 fields of a source are requested; later ones do not appear in
            // the line.
            for (uint32_t i = 0; i < source->getNumFields() && i < 32; ++i)
                fields.push_back({source->getField(i)->getName()});
            Subscription* s = nullptr;
            if (deferredWith(static_cast<Subscription::Handler>(&PerComponentV8::onGeneric), name.c_str(), fields.data(), fields.size(), true, &s) && s) {
                // Compiling has to wait until the subscription exists, because the template takes
                // its field offsets from it.
                part->compile(source, *s);
                // The context is a plain pointer and the chain owns the part, so the part must
                // stay in genericParts for as long as records can arrive.
                s->context = part.get();
                // Parts are pushed at the front, so the lines come out in reverse list order: with
                // the default list, SIGNAL is written before INFO_EXCEPTION_REASON.
                part->next = std::move(genericParts);
                genericParts = std::move(part);
            }
        }
        if (sep == std::string::npos)
            return true;
        from = sep + 1;
    }
}

// Records outside the window are dropped before the cost of rendering. The context set in
// subscribeGenericSources selects the part, so one handler serves all generic sources.
void PerComponentV8::onGeneric(const Subscription& s, const uint8_t* r) {
    if (!inWindow())
        return;
    static_cast<AsphorGenericPart*>(s.context)->onEvent(s, r);
    afterRecord();
}

// The call order is the order of the lines in the output, with the inherited registers first. A
// part exists only if its source was bound, hence the null tests.
void PerComponentV8::writeRegisterRecords(LineBuffer& b, uint64_t ts, const char* unit) {
    PerComponentWRX::writeRegisterRecords(b, ts, unit);
    if (reg64Part) reg64Part->write(b, ts, unit);
    if (vectorRegPart) vectorRegPart->write(b, ts, unit);
    if (capRegPart) capRegPart->write(b, ts, unit);
    if (capSysRegPart) capSysRegPart->write(b, ts, unit);
    if (capSysRegUpdatePart) capSysRegUpdatePart->write(b, ts, unit);
    if (capDecodedPart) capDecodedPart->write(b, ts, unit);
}

// System register and generic lines are written here and not with the register records, so a new
// part must be placed in one of the two methods.
void PerComponentV8::writePendingRecords(LineBuffer& b, uint64_t ts, const char* unit) {
    PerComponentWRX::writePendingRecords(b, ts, unit);
    if (sysregPart)
        sysregPart->write(b, ts, unit);
    for (AsphorGenericPart* g = genericParts.get(); g; g = g->next.get())
        g->write(b, ts, unit);
}

// Clearing covers the parts of writeRegisterRecords as well as those of writePendingRecords. A
// part left out of this list would keep its old lines and show them with a later record.
void PerComponentV8::clearPendingRecords() {
    PerComponentWRX::clearPendingRecords();
    for (LinesPart* p : std::initializer_list<LinesPart*>{reg64Part.get(), sysregPart.get(), vectorRegPart.get(), capRegPart.get(),
                                                          capSysRegPart.get(), capSysRegUpdatePart.get(), capDecodedPart.get()})
        if (p)
            p->clear();
    for (AsphorGenericPart* g = genericParts.get(); g; g = g->next.get())
        g->clear();
}

// ---- records ------------------------------------------------------------------------------

namespace {
// The field as its writer reads it: at the offset the writer keeps, at the field's own size.
Field at(const Field& f, RecordOffset offset) {
    // Works on a copy, so the subscription's own field keeps its offset. A zero or negative offset
    // reads from the start of the record.
    Field g = f;
    g.offset = offset > 0 ? static_cast<uint64_t>(offset) : 0;
    return g;
}
} // namespace

// The base formats first, and for sets 4 and 6 its text is then replaced. The buffer needs nine
// characters: eight digits and the closing zero.
void AsphorInst64Part::formatOpcode(uint64_t iset) {
    AsphorInstPart::formatOpcode(iset);
    if (iset == 4 || iset == 6) {
        iset_ = iset == 4 ? 'O' : 'C';
        // The highest four bits come first: the shift runs from 28 down to 0, so opcode 0x12345678
        // gives the text 12345678.
        for (int i = 0; i < 8; ++i)
            opcodeText_[i] = LineBuffer::hexDigit((opcode_ >> (28 - 4 * i)) & 0xf);
        opcodeText_[8] = 0;
    }
}

// The names are read once from the trace source, so onRegister only has to index an array. A
// missing source or an ID field that is not an enum leaves every id unnamed.
AsphorReg64Part::AsphorReg64Part(Stepscribe& owner, PerComponent& binding)
    : LinesPart(owner, binding), names_(256) {
    RZO::v1::TraceSource* s = binding.trace()->findTraceSource("CORE_REGS64");
    const RZO::v1::EventFieldType* id = s ? s->getFieldByName("ID") : nullptr;
    if (id && id->getKind() == RZO::v1::FIELD_ENUM)
        for (uint32_t i = 0; i < id->enumCount(); ++i) {
            const RZO::v1::EnumValue e = id->enumEntry(i);
            // Only the low 8 bits select the slot, so enum values 0x005 and 0x105 share slot 5 and
            // the later entry wins.
            names_[e.value & 0xff] = e.name ? e.name : "";
            // Kept apart from the name itself, so an enum entry with an empty name differs from an
            // id that is not listed; only the latter is printed as regid.
            named_[e.value & 0xff] = true;
        }
}

// Index 0 is the ID and index 1 the value, as requested in bindCoreRegisters.
void AsphorReg64Part::bind(const Subscription& s) {
    idOffset = static_cast<RecordOffset>(s[0].offset);
    valueOffset = static_cast<RecordOffset>(s[1].offset);
}

void AsphorReg64Part::onRegister(const Subscription& s, const uint8_t* r) {
    // Cutting the id to one byte keeps it inside the 256 entries of names_. An unlisted id 40 is
    // printed as regid40.
    const uint8_t id = static_cast<uint8_t>(at(s[0], idOffset).u(r));
    const uint64_t v = at(s[1], valueOffset).u(r);
    LineBuffer& b = lines_.text();
    b.appendBytes("R ", 2);
    if (named_[id]) {
        const std::string& n = names_[id];
        // Names are cut to 63 characters.
        b.appendBytes(n.data(), std::min<std::size_t>(n.size(), 63));
    } else {
        b.appendBytes("regid", 5);
        b.appendDecimal32(id);
    }
    b.appendSpace();
    b.appendHexUpper(v, 16);
    b.appendChar('\n');
    lines_.endLine();
}

void AsphorRuskelSysregPart::bind(const Subscription& s) {
    regnumOffset = static_cast<RecordOffset>(s[0].offset);
    valueOffset = static_cast<RecordOffset>(s[1].offset);
    regnumNames = enumNames(s[0].type);
}

void AsphorRuskelSysregPart::onWrite(const Subscription& s, const uint8_t* r) {
    const uint32_t reg = static_cast<uint32_t>(at(s[0], regnumOffset).u(r));
    const uint64_t v = at(s[1], valueOffset).u(r);
    LineBuffer& b = lines_.text();
    b.appendBytes("R ", 2);
    const auto it = regnumNames.find(reg);
    // An empty name counts as no name here, so the register is then shown by its encoded number.
    if (it != regnumNames.end() && !it->second.empty()) {
        b.appendBytes(it->second.data(), std::min<std::size_t>(it->second.size(), 63));
    } else {
        b.appendChar('c');
        // The fallback takes the number apart into bits 10-13, 0-2, 6-9 and 3-5, in that print
        // order. For example, 4179 is 4<<10 | 1<<6 | 2<<3 | 3 and gives c4_3_c1_2.
        b.appendDecimal32((reg >> 10) & 0xf);
        b.appendChar('_');
        b.appendDecimal32(reg & 7);
        b.appendBytes("_c", 2);
        b.appendDecimal32((reg >> 6) & 0xf);
        b.appendChar('_');
        b.appendDecimal32((reg >> 3) & 7);
    }
    b.appendSpace();
    // The value is split into two 32-bit halves, the high one first, with a colon between them.
    b.appendHex32(static_cast<uint32_t>(v >> 32));
    b.appendChar(':');
    b.appendHex32(static_cast<uint32_t>(v));
    b.appendChar('\n');
    lines_.endLine();
}

// Entries are added to the map, not swapped in as a whole, so a second source keeps the names of
// the first except where both use the same id.
void AsphorTamvorRegPart::loadNames(const char* source) {
    RZO::v1::TraceSource* s = binding_.trace()->findTraceSource(source);
    for (const auto& e : enumNames(s ? s->getFieldByName("ID") : nullptr))
        names_[e.first] = e.second;
}

void AsphorTamvorRegPart::bind(const Subscription& s) {
    idOffset = static_cast<RecordOffset>(s[0].offset);
    valueOffset = static_cast<RecordOffset>(s[1].offset);
    idSize = s[0].size;
}

void AsphorTamvorRegPart::onWrite(const Subscription& s, const uint8_t* r) {
    // Read at the field's own size; an ID of size 0 keeps no bits.
    const uint32_t id = idSize ? static_cast<uint32_t>(at(s[0], idOffset).u(r)) : 0;
    // Read as a run of bytes with its length, since a vector register can be wider than the 64
    // bits that u() returns.
    const auto value = at(s[1], valueOffset).block(r);
    LineBuffer& b = lines_.text();
    b.appendBytes("R ", 2);
    const auto it = names_.find(id);
    if (it != names_.end()) {
        b.appendString(it->second);
    } else {
        b.appendBytes("regid", 5);
        b.appendDecimal32(id);
    }
    b.appendSpace();
    appendBytesHighFirst(b, value.first, value.second);
    b.appendChar('\n');
    lines_.endLine();
}

// The names go through registerNames_ into the map it points to, so this one method serves the
// general and the system register writers.
void AsphorCapabilityPart::bind(const Subscription& s) {
    registerOffset_ = static_cast<RecordOffset>(s[0].offset);
    tagOffset = static_cast<RecordOffset>(s[1].offset);
    pointerOffset = static_cast<RecordOffset>(s[2].offset);
    attrOffset = static_cast<RecordOffset>(s[3].offset);
    *registerNames_ = enumNames(s[0].type);
}

void AsphorCapabilityRegPart::bind(const Subscription& s) {
    AsphorCapabilityPart::bind(s);
    idOffset = registerOffset_;
    // The register id of a general capability register is one byte: names are keyed by the
    // value's low 8 bits, a later entry replacing an earlier one.
    forms::EnumNames byByte;
    for (const auto& e : names)
        byByte[e.first & 0xffu] = e.second;
    // The swap exchanges the contents and leaves the map object in place, so registerNames_, which
    // onWrite follows, stays valid.
    names.swap(byByte);
}

void AsphorCapabilitySysRegPart::bind(const Subscription& s) {
    AsphorCapabilityPart::bind(s);
    regnumOffset = registerOffset_;
}

void AsphorCapabilityPart::onWrite(const Subscription& s, const uint8_t* r) {
    const uint64_t id = at(s[0], registerOffset_).u(r);
    // A general register id is cut to the one byte its names are keyed by, while a system register
    // number keeps 32 bits.
    const uint64_t reg = system_ ? id & 0xffffffffu : id & 0xff;
    LineBuffer& b = lines_.text();
    b.appendBytes("R ", 2);
    const EnumNames& names = *registerNames_;
    const auto it = names.find(static_cast<uint32_t>(reg));
    // An empty name falls back to the number for system registers only; for a general register it
    // is printed as it is.
    if (it != names.end() && !(system_ && it->second.empty())) {
        b.appendString(it->second);
    } else {
        b.appendString(system_ ? "regnum " : "regid");
        b.appendDecimal64(reg);
    }
    b.appendSpace();
    // A nonzero tag of whatever size is shown as 1. Attributes then come before the pointer, the
    // reverse of the order in which the fields were requested.
    b.appendBit(at(s[1], tagOffset).u(r) ? 1 : 0);
    b.appendChar('|');
    b.appendHex64(at(s[3], attrOffset).u(r));
    b.appendChar('|');
    b.appendHex64(at(s[2], pointerOffset).u(r));
    b.appendChar('\n');
    lines_.endLine();
}

// The first column is the trace field to request and the second the label to print. The row order
// sets both the request index and the place in the line, and onWrite loops over exactly 14 rows.
const char* const kCapabilityPermissions[14][2] = {
    {"PERM_GLOBAL", "Global"},
    {"PERM_EXECUTIVE", "Executive"},
    {"PERM_MUTABLE_LOAD", "MutableLoad"},
    {"PERM_COMPARTMENT_ID", "CompartmentID"},
    {"PERM_BRANCH_SEALED_PAIR", "BranchSealedPair"},
    {"PERM_SYSTEM", "System"},
    {"PERM_UNSEAL", "Unseal"},
    {"PERM_SEAL", "Seal"},
    {"PERM_STORELOCALCAP", "StoreLocalCap"},
    {"PERM_STORECAP", "StoreCap"},
    {"PERM_LOADCAP", "LoadCap"},
    {"PERM_EXECUTE", "Execute"},
    {"PERM_STORE", "Store"},
    {"PERM_LOAD", "Load"},
};

namespace {
// These are indexes into the subscription's fields. PERMS is 7, the first permission, so
// permission i is found at PERMS + i.
enum DecodedField { REG, TAG, BASE, LIMIT, PERM_USER, OBJECT_TYPE, VALUE, PERMS };
}

// Offsets are kept for the seven fixed fields only; onWrite reads the permissions through the
// subscription's own fields.
void AsphorCapabilityRegWriteDecodedPart::bind(const Subscription& s) {
    regOffset = static_cast<RecordOffset>(s[REG].offset);
    tagOffset = static_cast<RecordOffset>(s[TAG].offset);
    baseOffset = static_cast<RecordOffset>(s[BASE].offset);
    limitOffset = static_cast<RecordOffset>(s[LIMIT].offset);
    permUserOffset = static_cast<RecordOffset>(s[PERM_USER].offset);
    objectTypeOffset = static_cast<RecordOffset>(s[OBJECT_TYPE].offset);
    valueOffset = static_cast<RecordOffset>(s[VALUE].offset);
    regNames = enumNames(s[REG].type);
}

void AsphorCapabilityRegWriteDecodedPart::onWrite(const Subscription& s, const uint8_t* r) {
    const uint32_t reg = static_cast<uint32_t>(at(s[REG], regOffset).u(r));
    LineBuffer& b = lines_.text();
    b.appendString("CDW ");
    const auto it = regNames.find(reg);
    if (it != regNames.end() && !it->second.empty()) {
        b.appendString(it->second);
    } else {
        b.appendString("regnum");
        b.appendDecimal32(reg);
    }
    const uint8_t tag = static_cast<uint8_t>(at(s[TAG], tagOffset).u(r));
    b.appendString(" Tag=0x");
    // A tag below 16 takes one digit and a larger one two, so the usual 0 and 1 stay short.
    b.appendHex(tag, tag >= 16 ? 2 : 1);
    b.appendString(" Value=0x");
    b.appendHex64(at(s[VALUE], valueOffset).u(r));
    b.appendString(" Limit=0x");
    b.appendHex64(at(s[LIMIT], limitOffset).u(r));
    b.appendString(" Base=0x");
    b.appendHex64(at(s[BASE], baseOffset).u(r));
    b.appendString(" ObjectType=0x");
    b.appendHex(at(s[OBJECT_TYPE], objectTypeOffset).u(r) & 0xffff, 4);
    b.appendString(" User=0x");
    b.appendHex8(static_cast<uint32_t>(at(s[PERM_USER], permUserOffset).u(r)));
    for (std::size_t i = 0; i < 14; ++i) {
        b.appendSpace();
        b.appendString(kCapabilityPermissions[i][1]);
        b.appendChar('=');
        // Only the low byte decides: a nonzero low byte gives Y, otherwise N.
        b.appendChar(s[PERMS + i].u(r) & 0xff ? 'Y' : 'N');
    }
    b.appendChar('\n');
    lines_.endLine();
}

// Done once per subscription, so that an event only has to fill in values. A source SIGNAL with
// fields A and B yields a line of the form "SIGNAL: A=... B=..."; one without fields yields just
// its name, with no colon.
void AsphorGenericPart::compile(RZO::v1::TraceSource* source, const Subscription& s) {
    LineTemplate& t = lineTemplate;
    t.appendText(source->getName());
    if (!s.fields.empty())
        t.appendText(":", 1);
    for (const Field& f : s.fields) {
        t.appendText(" ", 1);
        t.appendText(f.type ? f.type->getName() : "");
        t.appendText("=", 1);
        forms::compileField(t, f.type, f.offset, tables_);
    }
    t.appendText("\n", 1);
    t.finish();
}

void AsphorGenericPart::onEvent(const Subscription&, const uint8_t* r) {
    // The buffer comes from the plugin's renderBuffer(), which is handed to each generic part, so
    // whatever the last event left must go before this line is built.
    render_.clear();
    lineTemplate.render(render_, r);
    // The whole rendered line: a zero byte inside a field never takes the line feed with it.
    lines_.addLine(render_);
}

} // namespace stepscribe
