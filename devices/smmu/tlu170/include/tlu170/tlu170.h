// The TLU_170 system MMU: the SMMUv3 component with the product's identity (written into its
// parameters by the factory), its ports under the product's names, one reset input and a pair
// of interrupt outputs per TBU, and the product's register file in the TCU and TBU frames.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "smmu/value.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "tlu170/pmu_snapshot.h"
#include "tlu170/port_row.h"
#include "tlu170/product_configuration.h"
#include "tlu170/product_features.h"
#include "tlu170/ras.h"
#include "tlu170/register_file.h"
#include "tlu170/stream_ids.h"

namespace pv {
class BusMaster;
class RandomContextTransactionGenerator;
} // namespace pv

namespace TLU170 {

// The two small interfaces come first: the component is over a megabyte, and an interface placed
// after it would sit further from the object's start than the sanitizer's type check accepts.
class TLU170_t : public smmuv3::mmu_backward_if,
                 public first_base_of_smmu_t,
                 public SMMUv3WRX::cause_ambiguity_for_common_parameters_t,
                 public SMMUv3WRX::SMMUv3WRX_t {
public:
    // `params` is already configured for the product; its "__extra_error_message__" holds the
    // problems the configuration found, reported at the first reset.
    TLU170_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~TLU170_t() override;

    void initCode() override;
    void resetCode(int level) override;
    // The TCU reset: the component's own handling, then the TCU's snapshot handshake; a release
    // after the start samples sec_override.
    void reset_in_changed(mfw::Signal::State s) override;
    // sec_override is sampled and the product's registers are reset with it.
    void sample_at_reset_release();
    unsigned translate(unsigned port, pv::RemapRequest& r) override { return upstream_transaction(port, r); }
    // Admission: TBU reset, the PCIe attribute rules, then the component's translation.
    unsigned upstream_transaction(unsigned port, pv::RemapRequest& r);
    // A transaction on a port held in reset is aborted, and told unless it is a debug one.
    unsigned reject_transaction_in_reset(const char* source, unsigned port, pv::RemapRequest& r);
    // The product's report lists its own parameters.
    void print_parameters(std::ostream& os) override { describeParameters(os); }
    void describeParameters(std::ostream& os) { SMMUv3WRX::describe_smmu_parameters(os, "TLU_170"); }
    // The product's users give the PCIe-mode ports in list_of_pcie_mode.
    const char* pnu_ind_ports_parameter_name() const override { return name_of_pcie_mode_parameter(); }
    const char* name_of_pcie_mode_parameter() const { return "list_of_pcie_mode"; }
    // The product records no VMID for a bypassing transaction, in either world.
    std::optional<uint16_t> bypass_attribute_override(bool, uint32_t) const override { return std::nullopt; }
    // Configuration problems never stop the product: they are told with the start's checks.
    void transformsRejected(const std::string& text) override;
    // The transforms and the DeviceID range are read once, at the start.
    bool transformsReadAtEveryReset() const override { return false; }
    void constructionMessagesAtReset(const std::string& block) override { errorBlock(block); }
    // StreamID widening by the port's high bits; a StreamID reaching into them goes on unwidened.
    bool admitStream(unsigned port, bool non_secure, unsigned& stream_id) override;
    // ATC invalidations and PRI responses go to the root complex owning the StreamID's slice.
    uint32_t id_routed_read_byte(uint32_t stream_id, void* message, uint64_t size) override {
        return send_to_pcie_root_complex(stream_id, message, size);
    }
    uint32_t send_to_pcie_root_complex(uint32_t stream_id, void* message, uint64_t size);
    // The message on pvbus_id_routed_m[p], the StreamID's low 16 bits naming the endpoint: its
    // status when the bus took it, all ones when not.
    uint32_t send_ats_message(unsigned p, uint32_t stream_id, void* message, uint64_t size);
    // Root-complex ports are PCIe-mode ports whether or not the mode list names them.
    void check_configuration();

    // smmuv3::mmu_backward_if
    unsigned port_count() const override { return portCount(); }
    bool is_pcie_rc_port(unsigned n) const override;
    // Before any drive the default (out of reset) is assumed, and a later first drive is traced.
    // The product's own reset only looks: the outside may still drive the input in the same
    // reset phase, which is a drive at reset.
    bool is_tbu_in_reset(unsigned n) override;
    SMMU::value_t<bool>& tbuResetValue(unsigned n);
    SMMU::value_t<bool>& secOverrideValue() { return *sec_override_value; }
    bool is_any_smmuen_high() override;
    uint64_t print_flags() override { return model().print_flags(); }
    // TCU_SCR.NS_INIT, not the shell's parameter, opens SMMU_S_INIT to Non-secure software.
    void secure_control_changed() override;
    bool non_secure_s_init_access_allowed() { return register_file->non_secure_init_permitted(); }

    // The interrupt of a counter group (kind 7 Secure, 8 Non-secure, the group in bits 31:16 of
    // `identifier`) or RAS group (kinds 9 to 11, the group in bits 23:16), group 0 the TCU's,
    // group g TBU g-1's: the kind's value output takes the identifier, then the group's output
    // is pulsed (set, then cleared) when connected. A TCU counter-group interrupt also pulses
    // the combined output of its own world only. False for a group the product lacks, or when
    // the value or a pulse reset the SMMU.
    // A translation whose state is a fault (`is_fault_status`) keeps the attributes it came with;
    // any other goes through the output and MPAM transforms.
    void apply_output_transforms(const smmuv3::translation_result_t& t, pv::TransactionAttributes& a, bool non_secure,
                                 uint32_t stream_id, uint32_t substream_id) override;
    bool raise_pmcg_interrupt(unsigned kind, uint32_t identifier) override;
    bool raise_ras_interrupt(unsigned kind, uint32_t identifier) override;
    // The counter groups' wired interrupts reach the product's outputs: group 0 is the TCU's,
    // each port's group pulses its TBU's output.
    void pmcgWiredInterrupt(unsigned world, uint32_t pmcg) override;

    // A table-walk read (walk kind 1 L1STE .. 5 CD, 6 TTD, 7 TTD for a hardware update) or a
    // command fetch returned poison: an uncorrected error in the TCU's record. Kind 0 raises
    // nothing. The model's own reads reach the records through the component.
    void raiseConsumedPoison(uint32_t walk_kind);
    void raiseCommandQueuePoison();
    // The records the component built from `ras` ("tlu170" unless the product was given
    // another text): group 0 the TCU's, group k + 1 TBU k's.
    smmuv3::SMMU_RAS_if* ras_records() { return rasObject(); }
    // RAS group interrupts pulse the TCU's or the TBU's output; Non-secure access to a group
    // follows its unit's NS_RAS.
    void rasWiredInterrupt(unsigned group, unsigned kind) override;
    bool non_secure_ras_access_allowed(unsigned group) override;

    // The register file's windows as the SMMUv3 register file hands them on, each passed
    // unchanged to the product's register file: 0x8E00 to 0x8EFF, 0x9000 to 0xBFFF and every
    // offset nothing else claims; and the debugger's description of its registers.
    void imp_def_access_8e00(uint32_t key, smmuv3::register_access_request& request);
    void imp_def_access_9000(uint32_t key, smmuv3::register_access_request& request);
    void imp_def_access_other(uint32_t key, smmuv3::register_access_request& request);
    void describe_imp_def_registers(SMMU::debug_register_visitor_if& visitor);

    smmuv3::tlu170_register_file_t& productRegisters() { return *register_file; }
    const sid_high_t& streamIds() const { return sid_; }
    bool isPcieModePort(unsigned n) const { return n < kMaxPorts && ((pcie_mode_ >> n) & 1); }
    // How often a message found no root complex, or found it held in reset.
    uint64_t rootComplexNotFound() const { return rc_not_found_; }
    uint64_t rootComplexInReset() const { return rc_in_reset_; }
    uint64_t collidingStreamIds() const { return colliding_stream_ids_; }
    const std::string& constructionMessages() const { return pending_messages; }
    bool sampledSecOverride() const { return sampled_sec_override_; }
    revision_t revision() const { return revision_; }
    smmuv3::pmusnapshot_tracer_t& pmuSnapshot() { return *pmusnapshot_unit; }

    port_row_t<Quorvel_Top_NMS::Signal_93> tbu_reset_in, tbu_pmu_irpt, tbu_ras_irpt;
    Quorvel_Top_NMS::Signal_93 tcu_pmu_irpt, tcu_ras_irpt, sec_override;
    // Towards the PCIe root complexes, published as pvbus_id_routed_m[n]: one master adaptor per
    // live TBU, made at construction.
    port_row_t<pv::pvbusmaster_t> pvbus_id_routed_masters;
    // Published as pvbus_id_routed_m[n] for every n at or above the port count.
    Quorvel_Top_NMS::PVBus_93 placeholder_routed_port;

    // Also makes a per-TBU port ("tbu_reset_in[n]", "tbu_pmu_irpt[n]", "tbu_ras_irpt[n]",
    // "pvbus_id_routed_m[n]", "tbu_pmusnapshot_req[n]", "tbu_pmusnapshot_ack[n]") on first look-up.
    mfw::Port* lookupPort(const std::string& name) override;

protected:
    void publishDeferredPorts() override;

private:
    // The pulses of a counter group's or RAS group's interrupt, without the value output (a
    // counter group's through the unit it sits in, unit 0 the TCU, u TBU u-1); false for a group
    // the product lacks or when `resets` no longer holds.
    bool pulsePmcgGroup(unsigned kind, uint32_t pmcg, uint64_t resets);
    bool pulsePmcgOutputs(unsigned kind, uint32_t unit, uint64_t resets);
    bool pulseRasOutput(uint32_t group, uint64_t resets);
    void tbu_reset_in_changed(unsigned n, mfw::Signal::State s);
    // One of the per-TBU arrays of 62 signals, element n published as "<name>[n]" when first made,
    // an input's setValue bound to `behaviour` with its index.
    void makeSignalPortArray(port_row_t<Quorvel_Top_NMS::Signal_93>& row, const char* name, bool input,
                             std::function<void(unsigned, mfw::Signal::State)> behaviour = nullptr);
    // Counts from the next release of the TCU reset; in the window after a release it is
    // sampled again at the release's own time, and a later change ends the window.
    void sec_override_changed(mfw::Signal::State s);
    // The start of the simulation (the first reset): the root-complex ports' ATS connections
    // are checked, the collected messages printed, the registers reset, the product's outputs
    // driven idle and the snapshot acknowledges started.
    void start_of_simulation();
    // The transforms' problems found by the first reset and the STE_IMPDEF1 width check.
    void report_client_transform_limits(std::string& pending);
    // The start's checks, each answering its message (empty when all is well).
    std::string steImpdef1WidthText(const std::string& text);
    std::string atsConnectionsText();
    // One block of messages under the instance's name, and a line end, whatever the text holds.
    void printMessageBlock(const std::string& text);
    void drive_product_outputs_idle();
    // The counter group of snapshot group g (0 the TCU, n + 1 TBU n), or none.
    bool counterGroupOf(uint32_t g, uint32_t& index);
    // Snapshot group g's counter group captures its counters, or is reset; nothing without one.
    void capture_pmcg(uint32_t g);
    void reset_pmcg(uint32_t g);

    std::unique_ptr<smmuv3::pmusnapshot_tracer_t> pmusnapshot_unit;
    bool started_ = false;
    bool tcu_held_ = false;  // tcu_reset_in asserted
    struct deferred_reset_t {
        unsigned tbu;
        mfw::Signal::State state;
    };
    std::vector<deferred_reset_t> deferred_calls;  // TBU reset changes that came before the start

    std::string pending_messages;          // the construction's
    std::string transform_errors_;  // found by the first reset
    revision_t revision_;
    // Kind 1, the product's: always made.
    std::unique_ptr<smmuv3::tlu170_register_file_t> register_file;
    // What the SMMUv3 register file asks of the product: its windows go to the imp_def_access
    // hooks above, its quick reads straight to the register file.
    class imp_def_hooks_t : public smmuv3::register_hooks_if {
    public:
        explicit imp_def_hooks_t(TLU170_t& owner) : owner_(owner) {}
        bool product_access(const char* hook, uint32_t key, smmuv3::v3_register_access_t& a) override;
        void impdef_access(const char* hook, uint32_t key, smmuv3::register_access_request& request) override;
        unsigned unclaimed_turns() const override { return kProductTurn; }
        quick_read_t quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx, uint32_t& value) override;

    private:
        TLU170_t& owner_;
    };
    imp_def_hooks_t imp_def_hooks_{*this};
    bool sampled_sec_override_ = false;
    bool describing_ = false;  // the registers are reset only to describe them
    void resetRegisters();
    std::unique_ptr<SMMU::value_t<bool>> sec_override_value;
    std::vector<std::unique_ptr<SMMU::value_t<bool>>> tbu_reset_values;
    sid_high_t sid_;
    uint64_t pcie_mode_ = 0;
    std::string pcie_mode_text_, pcie_rc_text_;
    uint64_t rc_not_found_ = 0, rc_in_reset_ = 0, colliding_stream_ids_ = 0;
    pv::RandomContextTransactionGenerator* routed_gen_[kMaxPorts] = {};
    class smmu_pcie_rc_not_found_for_streamid_trace_t : public SMMU::table_trace_t<void(uint32_t)> {
    public:
        smmu_pcie_rc_not_found_for_streamid_trace_t();
    };
    class smmu_pcie_rc_is_in_reset_ignoring_atc_invalidate_trace_t : public SMMU::table_trace_t<void(uint32_t, uint32_t)> {
    public:
        smmu_pcie_rc_is_in_reset_ignoring_atc_invalidate_trace_t();
    };
    smmu_pcie_rc_not_found_for_streamid_trace_t rc_not_found_trace_;
    smmu_pcie_rc_is_in_reset_ignoring_atc_invalidate_trace_t rc_in_reset_trace_;
    // Every refused StreamID; the error output tells only the first of each port.
    bool registers_described_ = false;
};

// A fresh factory of the product; the caller releases it.
mfw::ComponentFactory* new_TLU170Factory();

} // namespace TLU170

// The same, under the name the platform's compositions use.
mfw::ComponentFactory* makeTLU170Factory();
