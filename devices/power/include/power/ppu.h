// The power policy unit: a base with the 64 KiB register window, the offset-to-register map,
// the five register-access traces and the debug view; and the architecture v1 unit over it,
// with its 26 registers, the policy engine that asks the controlled device over a P-Channel,
// the device-active and wake-request handling and six policy traces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "mfw/async_signal.h"
#include "mfw/bit_field.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "mfw/scheduler_access.h"
#include "mfw/standard_ports.h"
#include "mfw/trace_source.h"
#include "pv/bus_ports.h"

namespace pv {
// The name is enough here because the header stores just a pointer to the slave; code that calls
// into it needs the full type.
class BusSlave;
}

namespace power {
// Parameter readers of the hand-written models: integers in any C base ("true" is 1), booleans
// false for "false", "0" and "". A missing entry leaves the member as it is.
void readParam(const mfw::Params& params, const char* name, uint32_t& member);
// The type of the member picks the parser: the text "true" becomes 1 in a uint32_t member and true
// in a bool one, so changing a member's type also changes which spellings its parameter accepts.
void readParam(const mfw::Params& params, const char* name, bool& member);
void readParam(const mfw::Params& params, const char* name, std::string& member);
} // namespace power

namespace PPUBaseNS {
// Names each source, adds its fields and registers it, in the order given.
template <class Trace, class... Sources> void describeAndAdd(Trace& trace, Sources&... sources) {
    ((sources.defineFields(), trace.addTraceSource(&sources)), ...);
}
} // namespace PPUBaseNS

namespace VandaNS {

// One memory-mapped 32-bit register of a hand-written model.
class RegisterBase {
public:
    // The constructor takes the kind as a plain int, so other numbers can arrive; access() folds
    // them, and a kind of 7 is reported as 2, ReadWrite.
    enum Access : int { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };
    // Name and description are kept as pointers, not copied, so the caller's strings must live as
    // long as the register; string literals do. The reset value is kept as given, without a mask.
    RegisterBase(uint32_t resetValue, int access, const char* name, const char* description)
        : description_(description), name_(name), resetValue_(resetValue), access_(access) {}
    // Being const, a read has no ordinary way to change the register, so a clear-on-read register
    // would not fit this interface.
    virtual uint32_t read() const = 0;
    virtual void write(uint32_t value) = 0;
    // Returns the value the register holds afterwards, which may differ from resetValue() where a
    // subclass masks it.
    virtual uint32_t reset() = 0;
    virtual ~RegisterBase() = default;

    const char* name() const { return name_; }
    const char* description() const { return description_; }
    uint32_t resetValue() const { return resetValue_; }
    // Unknown kinds behave as read-write.
    int access() const { return access_ == ReadOnly || access_ == WriteOnly ? access_ : ReadWrite; }

private:
    const char* description_;
    const char* name_;
    uint32_t resetValue_;
    // The kind as passed in, before access() folds unknown numbers.
    int access_;
};

// A plain register over its layout `Layout`, which holds the current value and whose fields'
// bits make the valid-bit mask: a write stores the value within them.
template <class Layout>
class RegisterField : public RegisterBase, public Layout {
public:
    // Declared again because names from a base that depends on a template parameter are not found
    // unqualified; for the same reason the methods below write this->value.
    static constexpr uint32_t kValidBits = Layout::kValidBits;

    // Masks the first value just as a write does: with valid bits 0x00000003 a reset value of 0xFF
    // starts the register at 3, while resetValue() still reports 0xFF. The description is left
    // empty.
    RegisterField(uint32_t resetValue, int access, const char* name) : RegisterBase(resetValue, access, name, "") {
        this->value = resetValue & kValidBits;
    }
    uint32_t read() const override { return this->value; }
    // Bits outside the mask are dropped silently: writing 0xFFFFFFFF to PPU_PWPR stores
    // 0x010F110F. The access kind is not looked at here, so a caller that must respect ReadOnly
    // has to ask access() before calling.
    void write(uint32_t v) override { this->value = v & kValidBits; }
    // Assigns the word directly instead of going through write(), so a subclass whose write()
    // calls its owner is reset without that call.
    uint32_t reset() override { return this->value = resetValue() & kValidBits; }
};

// The same with the owning unit, set once after construction, for a write that calls it.
template <class Owner, class Layout>
class RegisterFieldWithCallback : public RegisterField<Layout> {
public:
    using RegisterField<Layout>::RegisterField;
    // The inherited constructors have no owner argument, so this has to run before the first write
    // that uses the owner. The pointer is borrowed; the register does not delete it.
    virtual void setOwner(Owner* owner) { owner_ = owner; }

protected:
    // Null until setOwner() runs.
    Owner* owner_ = nullptr;
};

} // namespace VandaNS

namespace PPUBaseNS {

// The debug view points at the unit and the unit owns the view, so one of the two must be named
// before it is defined.
class PowerPolicyUnitBase;

// Debug access to a unit's registers by numeric id. The view is owned by the unit it points back
// to, through huve_, so the back pointer needs no lifetime handling of its own.
class PPUBase_HUVE : public qzs::HUVEInterface {
public:
    // The registers are members of the derived unit and do not exist while the base is being
    // constructed, so listing them is a separate step, populateRegisters(), to be run once they
    // have been added.
    PPUBase_HUVE(PowerPolicyUnitBase* unit, mfw::SimulationContext* context);
    // The "Default" group: every mapped register in offset order, reached through the dispatch.
    void populateRegisters();
    void setTargetName(const char* name);

private:
    // Register contents pass through the hooks as bytes behind a uint8_t pointer, not as a
    // uint32_t, so the buffer must have room for the register's four bytes.
    mfw::AccessFuncResult readHook(uint32_t id, uint8_t* value, bool);
    mfw::AccessFuncResult writeHook(uint32_t id, uint8_t* value, bool);
    // Borrowed: the unit owns this view, not the other way round.
    PowerPolicyUnitBase* unit_;
};

using Text64 = trace_fixed_length_string<64>;

struct TraceRegRead : trace_source_t<void(uint64_t, uint32_t, Text64)> {
    // describeAndAdd calls this before it registers the source, so the fields are already defined
    // when the source is added.
    void defineFields() override;
};
struct TraceRegWrite : trace_source_t<void(uint64_t, uint32_t, uint32_t, Text64)> {
    void defineFields() override;
};
// The event has a single 64-bit argument and no data word, so the value of the write cannot be
// recovered from this trace.
struct TraceWriteToReadOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
struct TraceReadToWriteOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
struct TraceAccessToUnimplementedRegister : trace_source_t<void(bool, uint64_t)> {
    void defineFields() override;
};

// The part of a unit that does not depend on its register set. It keeps pointers to registers that
// a derived class defines and leaves onWakeRequest, onStandbyWfi and onReset to that class.
// Derived members are constructed after this base and destroyed before it, which limits what its
// constructor and destructor may touch.
class PowerPolicyUnitBase : public mfw::ComponentWithSchedulerAccess {
public:
    // 65536 bytes, offsets 0x0000 to 0xFFFF; the highest register offset of the v1 unit, 0xFCC,
    // lies well inside.
    static constexpr uint64_t kWindowSize = 0x10000;

    // Virtual calls made from here do not reach the derived class, and its registers do not exist
    // yet, so addRegister() belongs in the derived constructor's body or later.
    PowerPolicyUnitBase(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    // When this runs, registers that are members of the derived unit are already gone, so the
    // pointers left in map_ must not be followed.
    ~PowerPolicyUnitBase() override;

    // A second register at an offset already present is ignored.
    void addRegister(uint64_t offset, VandaNS::RegisterBase* reg);
    // Takes a plain offset and returns the word itself, so code without a bus transaction can use
    // it; busRead and busWrite are the forms that take a transaction and return a bus result.
    uint32_t readRegister(uint64_t offset);
    void writeRegister(uint64_t offset, uint32_t value);
    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(pv::WriteTransaction tx);
    // Every register back to its reset value in offset order, then onReset once.
    void resetRegisters();

    // Dereferences huve_, which must have been created before the first call.
    PPUBase_HUVE& debugView() { return *huve_; }
    // The map itself is read-only to callers, but the pointers in it are not to const, so a
    // register can still be written through it. Iteration runs in ascending offset order because
    // std::map sorts by key.
    const std::map<uint64_t, VandaNS::RegisterBase*>& registerMap() const { return map_; }
    const std::string& revision() const { return revision_; }

    virtual void onWakeRequest(mfw::Signal::State state) = 0;
    virtual void onStandbyWfi(mfw::Signal::State state) = 0;
    // Runs once after resetRegisters() has restored the registers, so an override sees reset
    // values and may change them without being overwritten by the same reset.
    virtual void onReset() = 0;

protected:
    // Declared first, so it is destroyed last among this class's members: map_ and the traces are
    // gone by then, and the view's destructor must not use them.
    std::unique_ptr<PPUBase_HUVE> huve_;
    TraceRegRead traceRegRead_;
    TraceRegWrite traceRegWrite_;
    TraceWriteToReadOnlyRegister traceWriteRO_;
    TraceReadToWriteOnlyRegister traceReadWO_;
    TraceAccessToUnimplementedRegister traceUnimplemented_;

public:
    pv::Bus pvbus_s;
    mfw::Signal standbywfi, smpen, wakerequest, irq, powerdown;
    mfw::ValuePort ppuhwstat;

protected:
    pv::Device device_;
    // Keyed by byte offset and sorted by it, which gives resetRegisters() its order. The pointers
    // are borrowed, so each register must stay at its address while it is listed.
    std::map<uint64_t, VandaNS::RegisterBase*> map_;
    bool staticTransitionPending = false;
    bool pwrDynamicInForce = false;
    bool smpenAsserted = false;
    // The initialisers of the parameter members from here on also serve as defaults, since
    // readParam leaves a member as it is when its entry is missing.
    uint32_t device_channels = 0;
    bool default_power_state_on = false;
    uint32_t func_ret = 0, mem_off = 0, full_ret = 0, mem_ret = 0;
    bool dynamic_off = false, dynamic_on = false;
    uint32_t logic_ret = 0;
    bool dynamic_warm_reset = false, use_active_signal = false;
    std::string revision_ = "r0p0";
    // The bus-slave child, owned by the component tree.
    pv::BusSlave* busSlave_ = nullptr;
};

} // namespace PPUBaseNS

namespace PPUv1NS {

// Values count up from 0: TRANS_START is 0 and TRANS_IGNORED is 6. The closing enumerator is
// therefore 7, the number of statuses and not a status; new ones go before it. Inserting one in
// the middle renumbers those after it and changes what a trace consumer sees.
enum ppu_transition_status_enum_t : uint32_t {
    TRANS_START, TRANS_PEND, TRANS_RESUME, TRANS_ACCEPT, TRANS_DENY, TRANS_UNSUPPORTED, TRANS_IGNORED,
    ppu_transition_status_enum_t_last
};
// Runs from LOCK_ENABLE at 0 to LOCK_ACTIVE at 3, so the closing enumerator, 4, is the count.
enum ppu_offlock_status_enum_t : uint32_t {
    LOCK_ENABLE, LOCK_DISABLE, LOCK_DISABLE_ONETIME, LOCK_ACTIVE, ppu_offlock_status_enum_t_last
};
enum ppu_pactive_port_status_enum_t : uint32_t {
    RECEIVE_SIG, SEND_SIG, RECEIVE_WAKEUP_SIG, ppu_pactive_port_status_enum_t_last
};

// The event carries a bare number. fireTransition takes the enum instead, so callers cannot pass
// an arbitrary integer without a cast.
struct trace_ppu_transition_status_t : trace_source_t<void(uint32_t)> {
    void defineFields() override;
};
struct trace_ppu_offlock_status_t : trace_source_t<void(uint32_t)> {
    void defineFields() override;
};
struct trace_ppu_pactive_port_status_t : trace_source_t<void(uint32_t, uint32_t)> {
    void defineFields() override;
};
struct trace_ppu_wake_request_fail_t : trace_source_t<void(uint32_t, uint32_t)> {
    void defineFields() override;
};
// The text is held in a fixed-length type of size 60, so a longer message has to be shortened with
// that bound in mind.
struct trace_ppu_wakerequest_t : trace_source_t<void(trace_fixed_length_string<60>)> {
    void defineFields() override;
};
// A text of size 30 followed by five words of the same type: swapping two of the words compiles
// without a warning, so the order of the arguments needs care.
struct trace_ppu_key_registers_when_pwr_state_change_t
    : trace_source_t<void(trace_fixed_length_string<30>, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> {
    void defineFields() override;
};

// The callback registers below name the unit as their owner type before it is defined. Their
// write() bodies need the complete class and so cannot be written inside those register classes.
class PPUv1;

// The registers' layouts, PPU_X_t_tmpl_namespace::PPU_X_t_with_accessors over PPU_X_t_tmpl<void>
// over one word, in offset order: each register's valid bits and its named fields (name, lowest
// bit, width), with an accessor and a setter per field.
#define PPUV1_LAYOUTS(X)                                                                                               \
    X(PPU_PWPR, 0x010F110Fu, PPUV1_POLICY_FIELDS) X(PPU_PMER, 0x00000001u, PPUV1_NO_FIELDS)                          \
    X(PPU_PWSR, 0x010F110Fu, PPUV1_STATUS_FIELDS) X(PPU_DISR, 0xFF0007FFu, PPUV1_NO_FIELDS)                          \
    X(PPU_MISR, 0x00FFFF01u, PPUV1_NO_FIELDS) X(PPU_STSR, 0x000000FFu, PPUV1_NO_FIELDS)                              \
    X(PPU_UNLK, 0x00000001u, PPUV1_UNLOCK_FIELDS) X(PPU_PWCR, 0xFF07FFFFu, PPUV1_NO_FIELDS)                          \
    X(PPU_PTCR, 0x00000003u, PPUV1_NO_FIELDS) X(PPU_IMR, 0x0000003Fu, PPUV1_NO_FIELDS)                               \
    X(PPU_AIMR, 0x0000001Fu, PPUV1_NO_FIELDS) X(PPU_ISR, 0xFF07FFBFu, PPUV1_ISR_FIELDS)                              \
    X(PPU_AISR, 0x0000001Bu, PPUV1_AISR_FIELDS) X(PPU_IESR, 0x003FFFFFu, PPUV1_NO_FIELDS)                            \
    X(PPU_OPSR, 0x0000FFFFu, PPUV1_NO_FIELDS) X(PPU_FUNRR, 0x000000FFu, PPUV1_NO_FIELDS)                             \
    X(PPU_FULRR, 0x000000FFu, PPUV1_NO_FIELDS) X(PPU_MEMRR, 0x000000FFu, PPUV1_NO_FIELDS)                            \
    X(PPU_EDTR0, 0xFFFFFFFFu, PPUV1_NO_FIELDS) X(PPU_EDTR1, 0x0000FFFFu, PPUV1_NO_FIELDS)                            \
    X(PPU_DCDR0, 0x00FFFFFFu, PPUV1_NO_FIELDS) X(PPU_DCDR1, 0x0000FFFFu, PPUV1_NO_FIELDS)                            \
    X(PPU_IDR0, 0x3FF7FFFFu, PPUV1_IDR0_FIELDS) X(PPU_IDR1, 0x00000777u, PPUV1_IDR1_FIELDS)                          \
    X(PPU_IIDR, 0xFFF0FFFFu, PPUV1_NO_FIELDS) X(PPU_AIDR, 0x000000FFu, PPUV1_NO_FIELDS)

// Expands to nothing: the layout gets no accessors, kNamedBits becomes 0u and the mask check holds
// trivially. Such a register is used as a whole word.
#define PPUV1_NO_FIELDS(F)
// Each entry is name, lowest bit, width. The fields cover 0xF, 0x100, 0x1000, 0xF0000 and
// 0x1000000, together 0x010F110F, which is exactly the register's valid bits.
#define PPUV1_POLICY_FIELDS(F)                                                                                         \
    F(PWR_POLICY, 0, 4) F(PWR_DYN_EN, 8, 1) F(LOCK_EN, 12, 1) F(OP_POLICY, 16, 4) F(OP_DYN_EN, 24, 1)
// Same positions and widths as the policy fields, so a policy word and a status word can be
// compared or combined without shifting.
#define PPUV1_STATUS_FIELDS(F)                                                                                         \
    F(PWR_STATUS, 0, 4) F(PWR_DYN_STATUS, 8, 1) F(LOCK_STATUS, 12, 1) F(OP_STATUS, 16, 4) F(OP_DYN_STATUS, 24, 1)
#define PPUV1_UNLOCK_FIELDS(F) F(UNLOCK, 0, 1)
// Bits 0 to 5 and 7 give 0xBF, the eleven bits from 8 give 0x7FF00 and the eight from 24 give
// 0xFF000000: together 0xFF07FFBF, the valid bits. Bit 6 belongs to no field and is dropped on a
// write.
#define PPUV1_ISR_FIELDS(F)                                                                                            \
    F(STATIC_POLICY_IRQ, 0, 1) F(STATIC_ACCEPT_IRQ, 1, 1) F(STATIC_DENY_IRQ, 2, 1) F(EMU_ACCEPT_IRQ, 3, 1)             \
    F(EMU_DENY_IRQ, 4, 1) F(LOCKED_IRQ, 5, 1) F(OTHER_IRQ, 7, 1) F(DEVACTIVE_EDGE_IRQ, 8, 11)                         \
    F(OPACTIVE_EDGE_IRQ, 24, 8)
// Bit 2 is skipped, so the four fields make 0x1B, the register's valid bits.
#define PPUV1_AISR_FIELDS(F)                                                                                           \
    F(UNSUPPORTED_POLICY_IRQ, 0, 1) F(DYNAMIC_ACCEPT_IRQ, 1, 1) F(STATIC_PWR_POLICY_IRQ, 3, 1)                        \
    F(STATIC_OP_POLICY_IRQ, 4, 1)
// DYNAMIC_SUPPORT is ten bits wide, bits 20 to 29, one fewer than the eleven of STATIC_SUPPORT at
// bits 8 to 18; bit 19 lies between them and is not valid. The fields add up to 0x3FF7FFFF.
#define PPUV1_IDR0_FIELDS(F) F(DEVCHAN, 0, 4) F(NUM_OPMODE, 4, 4) F(STATIC_SUPPORT, 8, 11) F(DYNAMIC_SUPPORT, 20, 10)
// The fields cover 0x404 while the valid bits are 0x777. The remaining valid bits are stored but
// can be reached through the whole word only.
#define PPUV1_IDR1_FIELDS(F) F(LOCK_SUPPORT, 2, 1) F(OP_ACTIVE_CFG, 10, 1)

// A width of 32 is handled apart because shifting a 32-bit 1 by 32 is undefined. Otherwise, lowest
// bit 8 and width 11 give (1 << 11) - 1 = 0x7FF, shifted to 0x7FF00.
#define PPUV1_FIELD_MASK(LSB, WIDTH) ((WIDTH) >= 32 ? 0xFFFFFFFFu : ((1u << (WIDTH)) - 1u) << (LSB))
// The getter moves the field down to bit 0: in the word 0x00020108, OP_POLICY() is 2 and
// PWR_POLICY() is 8. The setter cuts a value that is too wide instead of letting it spill into a
// neighbour: set_OP_POLICY(0x13) stores 3. Both work on the stored word directly, so a setter runs
// no register callback.
#define PPUV1_FIELD(NAME, LSB, WIDTH)                                                                                  \
    static constexpr uint32_t NAME##_mask = PPUV1_FIELD_MASK(LSB, WIDTH);                                             \
    uint32_t NAME() const { return (value & NAME##_mask) >> (LSB); }                                                   \
    void set_##NAME(uint32_t v) { value = (value & ~NAME##_mask) | ((v << (LSB)) & NAME##_mask); }
// Starts with the operator, so the terms chain behind the 0u in kNamedBits however many fields
// there are, including none.
#define PPUV1_FIELD_BITS(NAME, LSB, WIDTH) | PPUV1_FIELD_MASK(LSB, WIDTH)

// FIELDS is the name of a field list and is expanded twice, once to sum the masks and once to make
// the accessors, so both come from the same entries. The static_assert stops the build when a
// field lies on a bit outside BITS; a write would drop such a bit and the field would lose its
// value.
#define PPUV1_LAYOUT(NAME, BITS, FIELDS)                                                                               \
    namespace NAME##_t_tmpl_namespace {                                                                                \
    template <class>                                                                                                   \
    struct NAME##_t_tmpl : mfw::BitField<NAME##_t_tmpl<void>, unsigned int> {};                                        \
    struct NAME##_t_with_accessors : NAME##_t_tmpl<void> {                                                             \
        static constexpr uint32_t kValidBits = BITS;                                                                   \
        static constexpr uint32_t kNamedBits = 0u FIELDS(PPUV1_FIELD_BITS);                                            \
        FIELDS(PPUV1_FIELD)                                                                                            \
    };                                                                                                                 \
    static_assert((NAME##_t_with_accessors::kNamedBits & ~(BITS)) == 0, "a field outside the valid bits");            \
    }
// Makes the 26 layouts. This has to come before the register classes, which derive from them, and
// before the helper macros are undefined.
PPUV1_LAYOUTS(PPUV1_LAYOUT)
#undef PPUV1_LAYOUT
#undef PPUV1_FIELD_BITS
#undef PPUV1_FIELD

#define PPUV1_CALLBACK_REGISTER(NAME)                                                                                  \
    class NAME##_Reg : public VandaNS::RegisterFieldWithCallback<PPUv1, NAME##_t_tmpl_namespace::NAME##_t_with_accessors> { \
    public:                                                                                                            \
        using RegisterFieldWithCallback::RegisterFieldWithCallback;                                                    \
        PPUV1_WRITE_OF_##NAME                                                                                          \
    };
// Those that replace the write (after the base accepted it), and two that replace nothing.
#define PPUV1_WRITE_OF_PPU_PWPR void write(uint32_t value) override;
#define PPUV1_WRITE_OF_PPU_UNLK void write(uint32_t value) override;
#define PPUV1_WRITE_OF_PPU_ISR void write(uint32_t value) override;
#define PPUV1_WRITE_OF_PPU_AISR void write(uint32_t value) override;
#define PPUV1_WRITE_OF_PPU_IESR void write(uint32_t value) override;
#define PPUV1_WRITE_OF_PPU_PWCR
#define PPUV1_WRITE_OF_PPU_OPSR
PPUV1_CALLBACK_REGISTER(PPU_PWPR)
PPUV1_CALLBACK_REGISTER(PPU_UNLK)
PPUV1_CALLBACK_REGISTER(PPU_PWCR)
PPUV1_CALLBACK_REGISTER(PPU_ISR)
PPUV1_CALLBACK_REGISTER(PPU_AISR)
PPUV1_CALLBACK_REGISTER(PPU_IESR)
PPUV1_CALLBACK_REGISTER(PPU_OPSR)
#undef PPUV1_CALLBACK_REGISTER

template <class Layout>
using PlainRegister = VandaNS::RegisterField<Layout>;

// The registers as members of the unit, in offset order: member name and class.
#define PPUV1_REGISTERS(X)                                                                                            \
    X(PPU_PWPR, PPU_PWPR_Reg)                                                                                          \
    X(PPU_PMER, PlainRegister<PPU_PMER_t_tmpl_namespace::PPU_PMER_t_with_accessors>)                                   \
    X(PPU_PWSR, PlainRegister<PPU_PWSR_t_tmpl_namespace::PPU_PWSR_t_with_accessors>)                                   \
    X(PPU_DISR, PlainRegister<PPU_DISR_t_tmpl_namespace::PPU_DISR_t_with_accessors>)                                   \
    X(PPU_MISR, PlainRegister<PPU_MISR_t_tmpl_namespace::PPU_MISR_t_with_accessors>)                                   \
    X(PPU_STSR, PlainRegister<PPU_STSR_t_tmpl_namespace::PPU_STSR_t_with_accessors>)                                   \
    X(PPU_UNLK, PPU_UNLK_Reg)                                                                                          \
    X(PPU_PWCR, PPU_PWCR_Reg)                                                                                          \
    X(PPU_PTCR, PlainRegister<PPU_PTCR_t_tmpl_namespace::PPU_PTCR_t_with_accessors>)                                   \
    X(PPU_IMR, PlainRegister<PPU_IMR_t_tmpl_namespace::PPU_IMR_t_with_accessors>)                                      \
    X(PPU_AIMR, PlainRegister<PPU_AIMR_t_tmpl_namespace::PPU_AIMR_t_with_accessors>)                                   \
    X(PPU_ISR, PPU_ISR_Reg)                                                                                            \
    X(PPU_AISR, PPU_AISR_Reg)                                                                                          \
    X(PPU_IESR, PPU_IESR_Reg)                                                                                          \
    X(PPU_OPSR, PPU_OPSR_Reg)                                                                                          \
    X(PPU_FUNRR, PlainRegister<PPU_FUNRR_t_tmpl_namespace::PPU_FUNRR_t_with_accessors>)                                \
    X(PPU_FULRR, PlainRegister<PPU_FULRR_t_tmpl_namespace::PPU_FULRR_t_with_accessors>)                                \
    X(PPU_MEMRR, PlainRegister<PPU_MEMRR_t_tmpl_namespace::PPU_MEMRR_t_with_accessors>)                                \
    X(PPU_EDTR0, PlainRegister<PPU_EDTR0_t_tmpl_namespace::PPU_EDTR0_t_with_accessors>)                                \
    X(PPU_EDTR1, PlainRegister<PPU_EDTR1_t_tmpl_namespace::PPU_EDTR1_t_with_accessors>)                                \
    X(PPU_DCDR0, PlainRegister<PPU_DCDR0_t_tmpl_namespace::PPU_DCDR0_t_with_accessors>)                                \
    X(PPU_DCDR1, PlainRegister<PPU_DCDR1_t_tmpl_namespace::PPU_DCDR1_t_with_accessors>)                                \
    X(PPU_IDR0, PlainRegister<PPU_IDR0_t_tmpl_namespace::PPU_IDR0_t_with_accessors>)                                   \
    X(PPU_IDR1, PlainRegister<PPU_IDR1_t_tmpl_namespace::PPU_IDR1_t_with_accessors>)                                   \
    X(PPU_IIDR, PlainRegister<PPU_IIDR_t_tmpl_namespace::PPU_IIDR_t_with_accessors>)                                   \
    X(PPU_AIDR, PlainRegister<PPU_AIDR_t_tmpl_namespace::PPU_AIDR_t_with_accessors>)

// The engine's hold on one register's current value and valid bits.
struct RegisterCell {
    // Points at a register's stored word, so copies of a cell refer to the same register, which
    // must outlive them. set() and raw() go past the virtual write(), so the engine can change a
    // status word without running the software-write behaviour of that register. set() masks, for
    // example 0xFFFFFFFF to 0xFF07FFBF for PPU_ISR; raw() does not, so its user must keep to the
    // valid bits.
    uint32_t* value;
    uint32_t validBits;
    uint32_t read() const { return *value; }
    uint32_t& raw() { return *value; }
    void set(uint32_t v) { *value = v & validBits; }
};

// The unit contains its registers by value, while the map, the cells and the callback registers
// work through pointers to such objects. A member-by-member copy would leave those pointers aimed
// at the source unit, so a unit has to stay where it was built.
class PPUv1 : public PPUBaseNS::PowerPolicyUnitBase {
public:
    // Byte offsets with gaps, so a register's place in the list cannot be computed from its
    // offset: ISR at 0x038 would be word 14 but is entry 11, counting from 0.
    enum Offset : uint32_t {
        PWPR = 0x000, PMER = 0x004, PWSR = 0x008, DISR = 0x010, MISR = 0x014, STSR = 0x018, UNLK = 0x01C,
        PWCR = 0x020, PTCR = 0x024, IMR = 0x030, AIMR = 0x034, ISR = 0x038, AISR = 0x03C, IESR = 0x040,
        OPSR = 0x044, FUNRR = 0x050, FULRR = 0x054, MEMRR = 0x058, EDTR0 = 0x160, EDTR1 = 0x164,
        DCDR0 = 0x170, DCDR1 = 0x174, IDR0 = 0xFB0, IDR1 = 0xFB4, IIDR = 0xFC8, AIDR = 0xFCC
    };
    // Sizes cells_ and must match the entries of PPUV1_REGISTERS. A new register needs a layout, a
    // list entry, an offset and a higher count here, in the same change.
    static constexpr unsigned kRegisters = 26;

    PPUv1(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PPUv1() override;

    // Operations of the registers and ports.
    void doPWPRWrite(uint32_t value);
    // Needs no argument because the register's override runs after the base has stored the word,
    // so the value can be read back from the register.
    void onUnlockWrite();
    void onPactive(uint32_t value);
    void onWakeRequest(mfw::Signal::State state) override;
    // Empty, so a change on standbywfi has no effect on this unit; the override exists because the
    // base declares the method pure virtual.
    void onStandbyWfi(mfw::Signal::State) override {}
    // The register loop before it restores register words but does not reach plain members such as
    // offLockArmed or delayedWakePending, so their state after a reset depends on this hook.
    void onReset() override;
    void onDelayedWake();
    void onHwStatNotify();
    // After a status register was cleared: irq to Clear once nothing is pending.
    void updateIrqAfterClear();

    uint32_t reg(uint32_t offset) const;
    // Returns the cell by value, yet set() on the temporary still changes the register because the
    // cell holds a pointer to its word. By contrast, reg() hands back a copy of the value.
    RegisterCell regAt(uint32_t offset);
    // The register object at an offset, null where none is.
    VandaNS::RegisterBase* registerObjectAt(uint32_t offset);

private:
    uint32_t s() const;
    uint32_t so() const;
    uint32_t p() const;
    void setStatus(uint32_t mode, uint32_t op);
    void deriveCapabilities();
    void applyPolicyWrite();
    void evaluateTransition();
    uint32_t requestTransition(uint32_t t, uint32_t to);
    bool raiseAcceptInterrupts(uint32_t s, uint32_t so, uint32_t t, uint32_t to);
    bool raiseDenyInterrupts(uint32_t s, uint32_t so, uint32_t t, uint32_t to);
    uint32_t dynamicTargetMode(uint32_t word, uint32_t policy) const;
    uint32_t targetOpMode() const;
    bool canLowerPower() const;
    void checkDelayedWake();
    void handle_pactive(uint32_t v);
    bool dynamicRequest(uint32_t t, uint32_t to);
    bool raiseIsr(uint32_t bit);
    bool raiseAisr(uint32_t bit);
    void setLockStatus();
    void assertIrq();
    void drivePowerdown(uint32_t mode);
    void notifyHwStat();
    void keyRegisters(const char* source);
    void fireTransition(ppu_transition_status_enum_t v);
    void fireLock(ppu_offlock_status_enum_t v);

    // Constructed in this order after the base (and torn down the other way): the registers,
    // the engine state, the two ports, the six traces and the two asynchronous signals.
#define PPUV1_MEMBER(NAME, CLASS) CLASS NAME;
    // Expands to one member per entry, in list order. The register classes have no default
    // constructor, so the unit's constructor must initialise each of them, and one left out is a
    // compile error.
    PPUV1_REGISTERS(PPUV1_MEMBER)
#undef PPUV1_MEMBER
    RegisterCell cells_[kRegisters];

    // Eleven entries, as many as STATIC_SUPPORT in PPU_IDR0 has bits. They start false; an index
    // has to be checked against 11 first, because a four-bit policy field can hold up to 15.
    bool staticSupport[11] = {};
    // Also eleven entries, although the DYNAMIC_SUPPORT field has ten bits, so a loop over the
    // array and a loop over the field need different bounds.
    bool dynamicSupport[11] = {};
    bool opDynamicInForce = false;
    bool offLockArmed = false;
    bool lockStatusBefore = false;
    // The four words start out equal, with bit 0 set, so the starting state is not an empty mask.
    uint32_t devActive = 1, devActiveFromDevice = 1, wakeBits = 1, devActivePrevious = 1;
    uint32_t wakeRequestState = 2;
    bool delayedWakePending = false;
    uint32_t lastPublishedMode = 1;
    bool defaultPwrDynEn = false;
    bool hwStatQueued_ = false;
    bool default_op_dyn_en = false;
    uint32_t default_op_policy = 0, op_active_cfg = 0, num_opmode_cfg = 0;
    bool lock_support = true, is_core_ppu = false, RevD_support = false;

public:
    // Constructed after the registers and the engine state, so a handler bound to the port in the
    // constructor body finds both ready.
    mfw::PChannel devpactive;
    mfw::Signal reset_in;

    trace_ppu_wake_request_fail_t traceWakeFail_;
    trace_ppu_transition_status_t traceTransition_;
    trace_ppu_pactive_port_status_t tracePactive_;
    trace_ppu_offlock_status_t traceLock_;
    trace_ppu_wakerequest_t traceWake_;
    trace_ppu_key_registers_when_pwr_state_change_t traceKeyRegs_;

private:
    // The two signals are the last members and so are destroyed first, while the registers, the
    // engine state and the traces still exist.
    mfw::AsyncSignal delayedWake_;
    mfw::AsyncSignal hwStatNotify_;
};

} // namespace PPUv1NS
