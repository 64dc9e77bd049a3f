// The product's implementation-defined registers: the TCU frame at 0x8E00 (control, QoS,
// configuration, status, secure control, error generation) with the node registers at
// 0x9000 + 4n and 0x9400 + 4n, and one frame per TBU at 0x40000 + n * 0x20000 (identification,
// control, secure control, error generation).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "ras/ras_model.h"
#include "smmu/debug_register_visitor.h"
#include "smmuv3/register_access.h"
#include "smmuv3/register_tracer.h"
#include "tlu170/product_configuration.h"

namespace smmuv3 {

// What the register file and the RAS records ask of their component.
class mmu_backward_if {
public:
    virtual unsigned port_count() const = 0;
    virtual bool is_pcie_rc_port(unsigned n) const = 0;
    virtual bool is_tbu_in_reset(unsigned n) = 0;
    virtual bool is_any_smmuen_high() = 0;
    // The print flags the component's model prints its registers under (its revision's): the
    // product's registers show in its traces the fields that revision has.
    virtual uint64_t print_flags() { return 0; }
    // TCU_SCR took a new value (a write or a reset): its NS_INIT decides SMMU_S_INIT's world.
    virtual void secure_control_changed() {}
    virtual ~mmu_backward_if() = default;
};

} // namespace smmuv3

namespace TLU170 {

// One access as the register file sees it: offset, direction, world, beat shape, the data
// (read: filled; write: taken) and the result word it gains.
struct product_access_t {
    uint32_t offset = 0;
    bool is_read = true;
    bool non_secure = false;
    unsigned beat_bytes = 4;
    unsigned beats = 1;
    uint64_t data = 0;
    uint32_t results = 0;
    const char* note = nullptr;  // why a write was refused, when it has a reason of its own
    // The register reached (its row of the product's register table, -1 for none), its node or
    // TBU index, and its value after the access.
    int row = -1;
    unsigned index = 0;
    uint64_t value = 0;
    // A write that took: the prior value, the written value and its byte lanes.
    bool wrote = false;
    uint64_t before = 0, written = 0, lanes = 0;
};

// A register's name in the view and the traces: a node register carries its node number, a
// TBU register its TBU's after "TBU", a TBU identification register its TBU's at the end.
std::string register_name(int row, unsigned index);
// The value printer: the name, ":[ ", each field as name:value (decimal) and a blank, "]";
// an identification register the name, ":" and the value in eight hexadecimal digits.
// Fields that need print flags 0x4 are left out under flags 1 or 2.
std::ostream& print_register_value(std::ostream& os, int row, unsigned index, uint64_t value, uint64_t print_flags = 0);
// The fields whose values differ between two words of a register, in its field order: the
// name, ":[", the requested value, " -> ", the current value, "]", one blank between entries.
std::ostream& print_register_changes(std::ostream& os, int row, uint64_t requested, uint64_t current);

// The TCU registers' printers: a bare word, a node register under its node's number, and the
// change printers of the writable ones.
std::ostream& print_TCU_CTRL(std::ostream& os, uint32_t value, uint64_t print_flags = 0);
std::ostream& print_TCU_CTRL_changes(std::ostream& os, uint32_t requested, uint32_t current);
std::ostream& print_TCU_CFG(std::ostream& os, uint32_t value);
std::ostream& print_TCU_STATUS(std::ostream& os, uint32_t value);
std::ostream& print_TCU_QOS(std::ostream& os, uint32_t value);
std::ostream& print_TCU_QOS_changes(std::ostream& os, uint32_t requested, uint32_t current);
std::ostream& print_TCU_SCR(std::ostream& os, uint32_t value);
std::ostream& print_TCU_SCR_changes(std::ostream& os, uint32_t requested, uint32_t current);
std::ostream& print_TCU_NODE_CTRL(std::ostream& os, uint32_t value);
std::ostream& print_TCU_NODE_CTRL_changes(std::ostream& os, uint32_t requested, uint32_t current);
std::ostream& print_TCU_NODE_CTRLn(std::ostream& os, unsigned node, uint32_t value);
std::ostream& print_TCU_NODE_STATUSn(std::ostream& os, unsigned node, uint32_t value);

} // namespace TLU170

namespace smmuv3 {

// What the SMMUv3 model's register dispatch and the component ask of an implementation-defined
// register file: one hook per window of the register space the architecture leaves to the
// implementation (0xE00, 0xFD0, 0x1000, 0x8E00, 0x9000, 0x20E00 and every other offset), the
// debug view's groups, the two security questions and the resets.
class mmu_impdef_register_file_if {
public:
    virtual ~mmu_impdef_register_file_if() = default;
    virtual void access_window_0E00(uint32_t key, register_access_request& request) = 0;
    virtual void access_window_0FD0(uint32_t key, register_access_request& request) = 0;
    virtual void access_window_1000(uint32_t key, register_access_request& request) = 0;
    virtual void access_window_8E00(uint32_t key, register_access_request& request) = 0;
    virtual void access_window_9000(uint32_t key, register_access_request& request) = 0;
    virtual void access_window_20E00(uint32_t key, register_access_request& request) = 0;
    virtual void access_other(uint32_t key, register_access_request& request) = 0;
    virtual void describe_registers(SMMU::debug_register_visitor_if& visitor) const = 0;
    virtual bool non_secure_init_permitted() const = 0;
    virtual bool non_secure_ras_permitted(unsigned node) const = 0;
    virtual void reset(mmu_backward_if& owner, bool sec_override) = 0;
    virtual void reset_tbu(unsigned n, bool sec_override) = 0;
};

// The product's implementation-defined register file: the TCU's and every TBU's registers.
class tlu170_register_file_t : public register_hooks_if, public mmu_impdef_register_file_if {
public:
    static constexpr uint32_t kTcuCfg = 0x00002000;
    static constexpr uint32_t kTbuFrames = 0x40000, kTbuFrameSize = 0x20000;

    // `revision` and `patch` are 0xFFFFFFFF each when the version text did not parse.
    tlu170_register_file_t(uint32_t revision, uint32_t patch) : revision_(revision), patch_(patch) {}

    // Every register to its reset value; the secure-control registers open Non-secure access
    // when `sec_override` was high.
    void reset(smmuv3::mmu_backward_if& owner, bool sec_override) override;
    // TBU n's registers only.
    void reset_tbu(unsigned n, bool sec_override) override;

    // One access anywhere in the product's space; true when the offset is the product's (a
    // reserved offset counts), false when it should go on to the SMMUv3 register file.
    bool access(TLU170::product_access_t& a);
    // Whether an offset of a TBU frame names one of the product's TBU registers.
    bool is_tbu_register(uint32_t offset) const;

    // SMMUv3 register file hook: the TCU frame and every offset nobody claimed.
    bool product_access(const char* hook, uint32_t key, v3_register_access_t& a) override;
    // The product's hooks of the register file's windows: 0x8E00 to 0x8EFF, 0x9000 to 0xBFFF and
    // every other unclaimed offset (the TBU frames). The page-0, identification, 0x1000 and
    // 0x20E00 windows are left to the register file, which reports them reserved.
    void impdef_access(const char* hook, uint32_t key, register_access_request& request) override;
    void access_window_8E00(uint32_t key, register_access_request& request) override;
    void access_window_9000(uint32_t key, register_access_request& request) override;
    void access_other(uint32_t key, register_access_request& request) override;
    // The product has no registers in these windows: the request is left to the SMMUv3
    // register file, which answers it as a reserved register.
    void access_window_0E00(uint32_t, register_access_request&) override {}
    void access_window_0FD0(uint32_t, register_access_request&) override {}
    void access_window_1000(uint32_t, register_access_request&) override {}
    void access_window_20E00(uint32_t, register_access_request&) override {}
    unsigned unclaimed_turns() const override { return kProductTurn; }
    // An accepted untraced word read of the product's registers, as product_access answers it.
    quick_read_t quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx, uint32_t& value) override;
    // Where the accesses are traced: the SMMUv3 register file's read, write and refusal texts
    // and its warning about written bits that did not take.
    void set_tracer(v3_register_tracer_t* tracer) { sink_ = tracer; }

    // The debugger's groups: "TCU Registers", then "TBU<n> Registers" for each TBU, each
    // register with its fields (gated ones under the calling thread's print-flags word).
    void describe_registers(SMMU::debug_register_visitor_if& visitor) const override;

    // The debugger's description of the product's registers, one describer per register. An
    // access kind of 2 (write-only) announces the register without its fields.
    class tlu170_debug_description_t : public SMMU::debug_description_t {
    public:
        tlu170_debug_description_t(SMMU::debug_register_visitor_if& visitor, const tlu170_register_file_t& file)
            : SMMU::debug_description_t(visitor), file_(file) {}
        // The TCU's group, then each TBU's.
        void describe_all();
        virtual void describe_TCU_frame();
        virtual void describe_TBU_frame(unsigned n);
        void describe_TCU_control_registers();
        void describe_TCU_CTRL_fields();
        void describe_TBU_CTRL(unsigned access, unsigned n, unsigned stride, const std::string& placeholder);
        void describe_TBU_SCR(unsigned access, unsigned n, unsigned stride, const std::string& placeholder);
        void describe_TBU_ERRFR(unsigned access, unsigned n, unsigned stride, const std::string& placeholder);
        void describe_TBU_ERRCTLR(unsigned access, unsigned n, unsigned stride, const std::string& placeholder);
        void describe_TBU_ERRSTATUS(unsigned access, unsigned n, unsigned stride, const std::string& placeholder);
        void describe_TBU_ERRGEN(unsigned access, unsigned n, unsigned stride, const std::string& placeholder);
        void describe_ERRFR_FI();
        void describe_ERRFR_ED();

    private:
        // Opens one register; false when it was left out (its fields then follow nowhere).
        bool announce(int row, unsigned index, uint32_t address, unsigned access);
        void announce_fields(int row);
        void announce_field(int row, const char* name);
        void describe_TBU_register(int row, unsigned access, unsigned n, unsigned stride);
        const tlu170_register_file_t& file_;
    };

    bool non_secure_init_permitted() const override { return (tcu_scr_ >> 3) & 1; }
    // RAS node 0 is the TCU, node k + 1 TBU k.
    bool non_secure_ras_permitted(unsigned node) const override;

    uint32_t tcu_ctrl() const { return tcu_ctrl_; }
    uint32_t tcu_scr() const { return tcu_scr_; }
    uint32_t tbu_ctrl(unsigned n) const { return n < TLU170::kMaxPorts ? tbu_ctrl_[n] : 0; }
    uint32_t tbu_scr(unsigned n) const { return n < TLU170::kMaxPorts ? tbu_scr_[n] : 0; }

private:
    unsigned ports() const;
    uint32_t node_status(unsigned n);
    bool tcu_access(TLU170::product_access_t& a);
    bool tbu_access(unsigned n, uint32_t x, TLU170::product_access_t& a);
    void word(TLU170::product_access_t& a, uint32_t& storage, uint32_t mask, uint32_t permission, bool size_check,
              bool smmuen_guard);
    // The writable TCU registers' writes, each with its mask and its checks.
    void write_TCU_CTRL(TLU170::product_access_t& a, uint32_t& storage);
    void write_TCU_QOS(TLU170::product_access_t& a, uint32_t& storage);
    void write_TCU_SCR(TLU170::product_access_t& a, uint32_t& storage);
    void write_TCU_NODE_CTRLn(TLU170::product_access_t& a, unsigned node);
    void wide(TLU170::product_access_t& a, uint64_t& storage, uint64_t mask, uint32_t permission);
    static void reserved(TLU170::product_access_t& a);
    bool listened(const TLU170::product_access_t& p, const v3_register_access_t& a) const;
    void trace(const TLU170::product_access_t& p, const v3_register_access_t& a);

    smmuv3::mmu_backward_if* owner_ = nullptr;
    v3_register_tracer_t* sink_ = nullptr;
    bool active(register_trace_t t) const;
    uint32_t revision_, patch_;
    uint32_t tcu_ctrl_ = 0, tcu_qos_ = 0, tcu_cfg_ = kTcuCfg, tcu_status_ = kTcuCfg, tcu_scr_ = 0;
    uint64_t tcu_errgen_ = 0;
    uint32_t node_ctrl_[TLU170::kMaxPorts] = {}, node_status_[TLU170::kMaxPorts] = {};
    uint64_t tbu_errgen_[TLU170::kMaxPorts] = {};
    uint32_t tbu_ctrl_[TLU170::kMaxPorts] = {}, tbu_scr_[TLU170::kMaxPorts] = {};
};

} // namespace smmuv3

namespace TLU170 {
// Kind 1 makes the product's register file, of the revision `version_text` names (all ones
// for both numbers when it does not parse); any other kind none.
std::unique_ptr<smmuv3::tlu170_register_file_t> createProductRegisterFile(int kind, const std::string& version_text);
} // namespace TLU170

