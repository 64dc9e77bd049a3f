// The 64-bit variant of the trace, the one the module ships: on top of the envelope layer,
// 64-bit core, system, vector and capability register records, generic records of named
// sources rendered from compiled line templates, and the records of the GICv3/GICv4
// interrupt controller's distributor, redistributors, CPU interfaces and ITS.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stepscribe/line_template.h"
#include "stepscribe/value_forms.h"
#include "wrx.h"

namespace stepscribe {

enum V8ParameterId : uint32_t {
    P_TRACE_GICV3 = 201,
    P_TRACE_GICV3_READS,
    P_TRACE_GICV3_COMMS,
    P_TRACE_GICV3_ITS,
    P_TRACE_EXCEPTION_REASONS,
    P_TRACE_CAPABILITY_DECODE = 206,
};

// The 6 records the 64-bit variant adds after the envelope layer's.
const std::vector<vrtapi::HUVEParameterInfo_t>& v8ParameterTable();

using forms::EnumNames;
using forms::enumNames;

// A decoder of one fixed-type field of a record, formatted as the GIC lines print it.
class SimpleTraceFieldBase {
public:
    // Appends the value of `f` in the record.
    virtual void format(LineBuffer& b, const Field& f, const uint8_t* record) const = 0;
    // Loads what the decoder needs of the source's field; most need nothing.
    virtual void bind(RZO::v1::TraceSource* source, const char* fieldName) = 0;
    virtual ~SimpleTraceFieldBase() = default;
};

// The decoders of the family, one per value type.
class SimpleTraceField : public SimpleTraceFieldBase {
public:
    enum Type { TEXT, BOOL, U8, U16, U32, U64, ENUM };
    explicit SimpleTraceField(Type t) : type_(t) {}
    void format(LineBuffer& b, const Field& f, const uint8_t* record) const override;
    // Enumerations load their names, less the prefix every name shares.
    void bind(RZO::v1::TraceSource* source, const char* fieldName) override;
    Type type() const { return type_; }
    const EnumNames& names() const { return names_; }

private:
    Type type_;
    EnumNames names_;
};

// The instruction record of 64-bit cores: instruction sets 4 and 6 print as "O" and "C".
class AsphorInst64Part : public AsphorInstPart {
public:
    using AsphorInstPart::AsphorInstPart;
    void formatOpcode(uint64_t iset) override;
};

// The record offsets a writer reads its fields at: -1 until its subscription sets them.
using RecordOffset = int64_t;

// "R name HHHHHHHHHHHHHHHH" per CORE_REGS64 record.
class AsphorReg64Part : public LinesPart {
public:
    AsphorReg64Part(Stepscribe& owner, PerComponent& binding);
    void bind(const Subscription& s);
    void onRegister(const Subscription& s, const uint8_t* r);
    RecordOffset idOffset = -1, valueOffset = -1;

private:
    std::vector<std::string> names_;
    bool named_[256] = {};
};

class AsphorRuskelSysregPart : public LinesPart {
public:
    using LinesPart::LinesPart;
    void bind(const Subscription& s);
    void onWrite(const Subscription& s, const uint8_t* r);
    RecordOffset regnumOffset = -1, valueOffset = -1;
    EnumNames regnumNames;
};

// Wide (vector) register values of any length.
class AsphorTamvorRegPart : public LinesPart {
public:
    using LinesPart::LinesPart;
    void bind(const Subscription& s);
    void loadNames(const char* source);
    void onWrite(const Subscription& s, const uint8_t* r);
    RecordOffset idOffset = -1, valueOffset = -1;
    uint16_t idSize = 0;

private:
    EnumNames names_;
};

// Raw capability writes: the tag, attribute word and address every capability register
// record carries; the derived writers add how the register is named.
class AsphorCapabilityPart : public LinesPart {
public:
    AsphorCapabilityPart(Stepscribe& owner, PerComponent& binding, bool systemRegister)
        : LinesPart(owner, binding), system_(systemRegister) {}
    // Fields: the register, TAG, POINTER, ATTR.
    virtual void bind(const Subscription& s);
    void onWrite(const Subscription& s, const uint8_t* r);
    RecordOffset tagOffset = -1, pointerOffset = -1, attrOffset = -1;

protected:
    RecordOffset registerOffset_ = -1;
    EnumNames* registerNames_ = nullptr;

private:
    bool system_;
};

// CAPABILITY_REG_WRITE: general capability registers, named by their 8-bit id.
class AsphorCapabilityRegPart : public AsphorCapabilityPart {
public:
    AsphorCapabilityRegPart(Stepscribe& owner, PerComponent& binding) : AsphorCapabilityPart(owner, binding, false) {
        registerNames_ = &names;
    }
    void bind(const Subscription& s) override;
    void onWrite(const Subscription& s, const uint8_t* r) { AsphorCapabilityPart::onWrite(s, r); }
    RecordOffset idOffset = -1;
    EnumNames names;
};

// CAPABILITY_SYSREG_WRITE: capability system registers, named by their REGNUM.
class AsphorCapabilitySysRegPart : public AsphorCapabilityPart {
public:
    AsphorCapabilitySysRegPart(Stepscribe& owner, PerComponent& binding)
        : AsphorCapabilityPart(owner, binding, true) {
        registerNames_ = &regnumNames;
    }
    void bind(const Subscription& s) override;
    void onWrite(const Subscription& s, const uint8_t* r) { AsphorCapabilityPart::onWrite(s, r); }
    RecordOffset regnumOffset = -1;
    EnumNames regnumNames;
};

// CAPABILITY_SYSREG_UPDATE: the same record, its register field named REG.
class AsphorCapabilitySysRegUpdatePart : public AsphorCapabilitySysRegPart {
public:
    using AsphorCapabilitySysRegPart::AsphorCapabilitySysRegPart;
    void onWrite(const Subscription& s, const uint8_t* r) { AsphorCapabilityPart::onWrite(s, r); }
};

class AsphorCapabilityRegWriteDecodedPart : public LinesPart {
public:
    using LinesPart::LinesPart;
    // Fields: REG TAG BASE LIMIT PERM_USER OBJECT_TYPE VALUE, then the fourteen permissions.
    void bind(const Subscription& s);
    void onWrite(const Subscription& s, const uint8_t* r);
    RecordOffset regOffset = -1, tagOffset = -1, baseOffset = -1, limitOffset = -1, permUserOffset = -1,
                 objectTypeOffset = -1, valueOffset = -1;
    EnumNames regNames;
};

// The fourteen permission fields of a decoded capability, with their labels.
extern const char* const kCapabilityPermissions[14][2];

// The generic record of one named source: its line template, compiled once.
class AsphorGenericPart : public LinesPart {
public:
    AsphorGenericPart(Stepscribe& owner, PerComponent& binding, LineBuffer& render)
        : LinesPart(owner, binding), render_(render) {}
    // Compiles the template from the source's fields and the subscription's offsets.
    void compile(RZO::v1::TraceSource* source, const Subscription& s);
    void onEvent(const Subscription& s, const uint8_t* r);
    std::unique_ptr<AsphorGenericPart> next;
    LineTemplate lineTemplate;

private:
    LineBuffer& render_;
    std::vector<std::unique_ptr<forms::EnumSlot>> tables_; // the enumeration slots' names
};

class StepscribeV8;

class PerComponentV8 : public PerComponentWRX {
public:
    PerComponentV8(StepscribeV8& owner, RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                   Stream stream);
    ~PerComponentV8() override;
    bool bindInstructions() override;
    bool bindCoreRegisters() override;
    void writePendingRecords(LineBuffer& b, uint64_t timestamp, const char* unit) override;
    void writeRegisterRecords(LineBuffer& b, uint64_t timestamp, const char* unit) override;
    void clearPendingRecords() override;
    virtual bool subscribeSystemRegisters();
    virtual bool subscribeGenericSources(std::string list);

    template <class P, std::unique_ptr<P> PerComponentV8::*M, void (P::*H)(const Subscription&, const uint8_t*)>
    void toV8Part(const Subscription& s, const uint8_t* r) {
        if (!inWindow())
            return;
        if (P* p = (this->*M).get()) {
            (p->*H)(s, r);
            afterRecord();
        }
    }
    void onGeneric(const Subscription& s, const uint8_t* r);

    // The record writers, each made on first use.
    std::unique_ptr<AsphorReg64Part> reg64Part;
    std::unique_ptr<AsphorRuskelSysregPart> sysregPart;
    std::unique_ptr<AsphorGenericPart> genericParts; // head of the chain, the latest first
    std::unique_ptr<AsphorTamvorRegPart> vectorRegPart;
    std::unique_ptr<AsphorCapabilityRegPart> capRegPart;
    std::unique_ptr<AsphorCapabilitySysRegPart> capSysRegPart;
    std::unique_ptr<AsphorCapabilitySysRegUpdatePart> capSysRegUpdatePart;
    std::unique_ptr<AsphorCapabilityRegWriteDecodedPart> capDecodedPart;

private:
    template <class P>
    void bindCapability(std::unique_ptr<P>& part, const char* source, const char* regField, Subscription::Handler h);
    StepscribeV8& v8_;
};

class PerComponentGICv3;

// One line per GIC record, kept until the core's write-out.
class AsphorGICv3Part : public LinesPart {
public:
    AsphorGICv3Part(Stepscribe& owner, PerComponent& binding, const std::string& traceName);
    void onRegister(const Subscription& s, const uint8_t* r);
    void onPendingUpdate(const Subscription& s, const uint8_t* r);
    void writeCommsLine(const Subscription& s, const uint8_t* r);
    void onIts(const Subscription& s, const uint8_t* r);
    // Per subscription: what it serves and the names it uses.
    struct Bound {
        int kind = 0;       // register kinds: bit 0 64-bit, bit 1 read, bit 2 update
        const void* row = nullptr;
        bool vlpi = false;
        const char* direction = "";
        EnumNames commands;
        std::vector<SimpleTraceField> decoders;
    };
    std::vector<std::unique_ptr<Bound>> bound;
};

class PerComponentGICv3 : public PerComponentRelated {
public:
    PerComponentGICv3(StepscribeWRX& owner, RZO::v1::ComponentTraceInterface* trace, const std::string& coreName,
                      const std::string& ownName, Stream stream, const std::string& kind);
    bool attachRegisterWrites();
    bool attachRegisterReads();
    bool attachCpuInterfaceComms();
    bool attachRedistributorComms();
    bool attachPendingUpdates();
    bool attachItsTrace();
    const std::string& kind() const { return kind_; }
    void onRecord(const Subscription& s, const uint8_t* r);

private:
    AsphorGICv3Part& part();
    bool attachComms(const char* send, const char* receive);
    // Skips a source the component lacks; false when a present one fails.
    bool attach(const char* source, const FieldRequest* fields, std::size_t n, AsphorGICv3Part::Bound* b);
    std::string kind_;
    std::unique_ptr<AsphorGICv3Part> part_;
};

class StepscribeV8 : public StepscribeWRX {
public:
    StepscribeV8(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values);

    PerComponent* createPerComponent(RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                                     Stream stream) override;
    bool bindComponent(PerComponent* binding) override;
    PerComponent* createSubComponent(RZO::v1::ComponentTraceInterface* trace, const std::string& coreName,
                                     const std::string& displayName, Stream stream,
                                     const std::string& typeName) override;
    bool bindSubComponent(PerComponent* binding, const std::string& typeName, bool forAtomics) override;

    static bool isGicKind(const std::string& typeName);

    const std::string& exceptionReasonSources() const { return exceptionReasonSources_; }
    bool captureDecode = false, gicv3 = true, gicv3Reads = false, commsCpu = false, commsRd0 = false,
         commsInternal = false, gicv3Its = false, exceptionReasons = true;
    // The one buffer generic records render into.
    LineBuffer& renderBuffer() { return render_; }

private:
    std::string exceptionReasonSources_;
    LineBuffer render_{513};
};

class StepscribeV8PluginFactory : public StepscribeWRXPluginFactory {
public:
    uint32_t getNumberOfParameters() override;
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override;
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override;
};

} // namespace stepscribe
