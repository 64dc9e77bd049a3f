// The SMMUv3 architecture model: one object that owns the register file, the four
// configuration caches and the TLB, the hazard bookkeeping, the acknowledge managers, the
// interrupt generator proxy, the commentary stream and the model's trace sources. Its host
// reaches it through smmuv3_arch_model_if; the model reaches memory only through the
// transaction generator of its host's table-walk master.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/drand48.h"
#include "pv/transaction_generator.h"
#include "smmu/debug_read_write.h"
#include "smmu/hazards.h"
#include "smmu/intrusive_list.h"
#include "smmu/message_stream.h"
#include "smmu/translation_helpers.h"
#include "smmuv3/acknowledge_manager.h"
#include "smmuv3/config_caches.h"
#include "smmuv3/control_registers.h"
#include "smmuv3/model_support.h"
#include "smmuv3/model_traces.h"
#include "smmuv3/monitoring_intermediary.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_file.h"
#include "smmuv3/tlb.h"
#include "smmuv3/transaction.h"
#include "smmuv3/translation_path.h"
#include "smmuv3/ttd_fetch.h"

namespace DVM {
class Message;
}
namespace SMMU {
class debug_register_visitor_if;
class wait_and_signal_if;
}

namespace smmuv3 {

class ats_reply_hook_if;
class atos_result_hook_if;
class event_observer_if;
class pmu_t;

// A product's adjustment of a translation that completed: with the group's request it may change
// the result code, the output address and range, the output attributes and the stall and event
// flags before the model answers with them.
class translation_result_hook_if {
public:
    virtual ~translation_result_hook_if() = default;
    virtual void adjust_translation_result(const translation_request_t& request, translation_result_t& result) = 0;
};

// The feature set with the defaults the component's parameters start from.
struct smmuv3_arch_features_if : smmu_ids_t {
    smmuv3_arch_features_if();
    std::string kind_name = "SMMUv3";  // the first part of the model's identity
    // The parameter the user gave the list of PCIe-mode ports in, as messages name it.
    std::string pcie_mode_parameter_name = "ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID";
    // Kept as the parameter gave it; nothing in the model schedules by it.
    std::string thread_randomization = "default-randomization";
    bool large_grain = false;
    bool streamid_check = true;
    // A Secure stream in global bypass leaves with SMMU_S_AGBPA[15:0] as a valid VMID; a
    // product that records none clears it. A Non-secure stream never has one.
    bool secure_bypass_vmid_from_agbpa = true;
    // The product's queue base adjustment.
    uint64_t queue_base_offset = 0;
    // The product's adjustment of ATS reply items; none by default.
    ats_reply_hook_if* ats_reply_hook = nullptr;
    // The product's adjustment of a successful ATOS result; none by default.
    atos_result_hook_if* atos_result_hook = nullptr;
    // A product's own registers, described to a debugger after the SMMU's and the counter
    // groups'; none by default.
    std::function<void(SMMU::debug_register_visitor_if& visitor)> further_registers;
    void describe_further_registers(SMMU::debug_register_visitor_if& visitor) const {
        if (further_registers)
            further_registers(visitor);
    }
    // The counter groups' object the host built from its `pmu` text; null when there is none.
    pmu_t* pmu_model = nullptr;
    // The product's adjustment of every completed translation; none by default.
    translation_result_hook_if* translation_result_hook = nullptr;
    // Called by the translation core when a translation completes; does nothing without a hook.
    void adjust_translation_result(const translation_request_t& request, translation_result_t& result) const {
        if (translation_result_hook)
            translation_result_hook->adjust_translation_result(request, result);
    }

    // The product's hooks on the identification attributes of the SMMU's own accesses: its MSIs
    // (the interrupt kind; the counter groups' with their world) and its table-walk and queue
    // accesses (their world), with or without the access's MPAM word (PARTID 15:0, PMG 23:16).
    // An empty hook is the default and does nothing.
    std::function<void(uint8_t kind, pv::TransactionAttributes& a)> msi_attributes_hook;
    std::function<void(uint8_t kind, pv::TransactionAttributes& a, uint32_t mpam)> msi_attributes_mpam_hook;
    std::function<void(uint8_t kind, pv::TransactionAttributes& a, uint32_t mpam, bool non_secure)>
        pmcg_msi_attributes_hook;
    std::function<void(pv::TransactionAttributes& a)> tw_qs_attributes_hook;
    std::function<void(bool non_secure, pv::TransactionAttributes& a, uint32_t mpam)> tw_qs_attributes_mpam_hook;
    // What an access carries besides its attributes: the implementation-defined attribute and
    // the MPAM word.
    struct mpam_information_t {
        uint32_t hwattr_kind_0 = 0;
        uint32_t mpam = 0;
    };
    // The overloads the model calls, each forwarding to its hook with the MPAM word of the record
    // and the kind narrowed to a byte: the MPAM hook when there is one, else the plain hook, and
    // nothing when both are the defaults.
    void transform_msi_attributes(uint32_t kind, pv::TransactionAttributes& a, const mpam_information_t& m) const {
        if (msi_attributes_mpam_hook)
            msi_attributes_mpam_hook(uint8_t(kind), a, m.mpam);
        else if (msi_attributes_hook)
            msi_attributes_hook(uint8_t(kind), a);
    }
    void transform_pmcg_msi_attributes(uint32_t kind, pv::TransactionAttributes& a, const mpam_information_t& m,
                                       bool non_secure) const {
        if (pmcg_msi_attributes_hook)
            pmcg_msi_attributes_hook(uint8_t(kind), a, m.mpam, non_secure);
    }
    bool tw_qs_attributes_hooked() const { return tw_qs_attributes_mpam_hook || tw_qs_attributes_hook; }
    void transform_tw_qs_attributes(bool non_secure, pv::TransactionAttributes& a, const mpam_information_t& m) const {
        if (tw_qs_attributes_mpam_hook)
            tw_qs_attributes_mpam_hook(non_secure, a, m.mpam);
        else if (tw_qs_attributes_hook)
            tw_qs_attributes_hook(a);
    }
};

// How Service Failure Mode's lines begin that name the work it stops.
inline constexpr const char* kSfmStopping = "Service Failure Mode: stopping ";

// Ends a model operation that a reset overtook.
class reset_exception : public std::exception {
public:
    const char* what() const noexcept override { return "Reset occurred so threw exception to unwind the stack."; }
};
[[noreturn]] inline void throw_reset_exception() { throw reset_exception(); }

// Receives each source of the model in registration order.
class trace_source_sink_if {
public:
    virtual ~trace_source_sink_if() = default;
    virtual void add_source(mfw::EventSourceBase* source) = 0;
};

// One registration pass: each source goes to the component's trace set, then to the listener
// (when there is one).
struct trace_registration_context_t {
    mfw::ComponentTrace* trace = nullptr;
    trace_source_sink_if* sink = nullptr;
    void add(mfw::EventSourceBase& source) const {
        if (trace)
            trace->addTraceSource(&source);
        if (sink)
            sink->add_source(&source);
    }
};

// The queues, the stall bookkeeping, the interrupt generators, the PRI queue and the counter
// groups are their host's; the model's registration asks for their sources at their places.
class trace_publication_if {
public:
    enum step_t { queues, stalls, msi_generators, priq_and_pmu };
    virtual ~trace_publication_if() = default;
    virtual void publish(step_t step, mfw::ComponentTrace* trace, trace_source_sink_if* sink) = 0;
};

// What the model needs of the stall bookkeeping until the event queues own it.
class stall_manager_if {
public:
    virtual ~stall_manager_if() = default;
    virtual void terminate_stalled(bool non_secure) = 0;
    virtual bool has_stalled(bool non_secure) const = 0;
    // The tag of a fault that is about to stall; 0x10000 and above: the model numbers its own.
    virtual uint32_t allocate_stag(uint64_t streamtag) { (void)streamtag; return 0x10000; }
    // True while as many transactions hold a tag as STALL_MAX allows: the next stall is inhibited.
    virtual bool stall_inhibited() const { return false; }
    // The pool a stalled transaction blocks and is woken through.
    virtual void set_wait_and_signal(SMMU::wait_and_signal_if* pool) { (void)pool; }
};

// The command queue's current completion of each world: an entry the model drops on its own
// (for a re-walk) is handed it, so that a CMD_SYNC waits for whatever still uses the entry.
class invalidation_hazard_source_if {
public:
    virtual ~invalidation_hazard_source_if() = default;
    virtual thing_being_inv_hazarded_if* invalidation_hazard(bool non_secure) = 0;
};

// The hardware table updates a finished pass asks for. True when the translation must be
// discarded and repeated (another agent changed a descriptor first): the group then starts
// again from its StreamID, and `failed_update_address` names the descriptor for the fault that
// ends it once the restarts run out.
class httu_update_if {
public:
    virtual ~httu_update_if() = default;
    virtual bool apply_httu_after_walk(v3_transaction_t& t) = 0;
    virtual uint64_t failed_update_address() const { return 0; }
    // After the stage-2 walk that translated an L1CD (flag 2) or CD (3) address, with that
    // walk's own log: the transaction when its state changed (a restart, or F_WALK_EABT), else
    // none.
    virtual v3_transaction_t* apply_httu_after_cd_ipa_walk(v3_transaction_t& t, SMMU::walk_log_t& log,
                                                           uint32_t caller_flag) {
        (void)t; (void)log; (void)caller_flag;
        return nullptr;
    }
    // An update given as one word (none by default: 0), and its record form, which passes the
    // record's word on.
    struct update_record_t {
        uint32_t first = 0;
        uint32_t word = 0;
    };
    virtual uint32_t update_word(uint32_t word) { (void)word; return 0; }
    uint32_t update_word(const update_record_t& r) { return update_word(r.word); }
    // One 64-bit atomic compare-and-swap of the descriptor at `address` (`mpam` the label, of the
    // world `mpam_ns`): true when the access completed, with what memory held before it in
    // `observed`. The default port performs nothing and answers false.
    virtual bool compare_and_swap_descriptor(const pv::TransactionAttributes& attributes, uint32_t mpam, bool mpam_ns,
                                             uint64_t address, uint64_t expected, uint64_t swap, uint64_t* observed) {
        (void)attributes, (void)mpam, (void)mpam_ns, (void)address, (void)expected, (void)swap, (void)observed;
        return false;
    }
};

// Poison the memory side reports for one of the model's own accesses (none without a hook).
struct poison_annotations_t {
    uint32_t group = 0xFFFFFFFFu;
    uint32_t record = 0xFFFFFFFFu;
    uint64_t beats = 0;
};
class own_access_hook_if {
public:
    virtual ~own_access_hook_if() = default;
    virtual poison_annotations_t poison_of(uint64_t address, uint32_t bytes, bool is_read) = 0;
    // Sees each of the model's own accesses on its way out, after the feature set's attribute
    // hook, and may change its attributes: a read, a queue write or a descriptor update
    // (`is_cas`), of `bytes` at `address`.
    virtual void outgoing_own_access(pv::TransactionAttributes& attributes, uint64_t address, uint32_t bytes,
                                     bool is_read, bool is_cas) {
        (void)attributes, (void)address, (void)bytes, (void)is_read, (void)is_cas;
    }
    // Sees each transaction group as it comes in, with the value its host request carried, and
    // may change its kind and attribute bits 21 and 24 (the other bits stay as they came).
    virtual void incoming_transaction(uint64_t trans_id, uint64_t hook_value, int32_t& kind, uint32_t& attributes) {
        (void)trans_id, (void)hook_value, (void)kind, (void)attributes;
    }
    // A completed group whose kind changed on the way (a downgrade on output): its input page.
    virtual void transaction_kind_changed(uint64_t trans_id, bool non_secure, uint64_t page, int32_t old_kind,
                                          int32_t new_kind) {
        (void)trans_id, (void)non_secure, (void)page, (void)old_kind, (void)new_kind;
    }
};

// Places the identification attributes of the model's own reads and queue writes before they
// are issued (the host's table-walk and MPAM transforms): `mpam` is the access's label (PMG
// 23:16, PARTID 15:0) in the world `non_secure`, `hwattr` the implementation-defined attribute.
class own_access_labels_if {
public:
    virtual ~own_access_labels_if() = default;
    virtual void label_own_access(pv::TransactionAttributes& a, bool non_secure, uint32_t mpam, uint32_t hwattr) = 0;
};

// "No poison", or the beats with the group and record they name.
std::ostream& print_poison_annotation(std::ostream& os, const poison_annotations_t& poison);

// Told at the end of every transaction group: its id, world and input page.
class group_completion_listener_if {
public:
    virtual ~group_completion_listener_if() = default;
    virtual void transaction_group_completed(uint64_t trans_id, bool non_secure, uint64_t page_address) = 0;
};

// Who hears that one of the model's own reads returned poison: the access tag's kind (walks,
// structure fetches, command fetches), the world and address, and the poison reported.
// A hardware update's compare-and-swap of a descriptor is heard as kind kCasDescriptorTag.
constexpr uint32_t kCasDescriptorTag = 8;
// The counter groups' side of the feature provider: which events a new transaction's misses
// are to report (bit 2 TLB miss, bit 3 configuration-cache miss), and the sink that counts one.
class pmu_sink_if {
public:
    virtual ~pmu_sink_if() = default;
    virtual uint64_t pending_pmu_events(bool non_secure, uint32_t port) = 0;
    virtual void pmu_event(uint32_t port, bool non_secure, uint32_t event, uint32_t stream_id) = 0;
};

class poison_listener_if {
public:
    virtual ~poison_listener_if() = default;
    virtual void consumed_poison(uint32_t tag_kind, bool non_secure, uint64_t address,
                                 const poison_annotations_t& poison) = 0;
    // The same, with the transaction the read was made for.
    virtual void consumed_poison_of(uint64_t trans_id, uint32_t tag_kind, bool non_secure, uint64_t address,
                                    const poison_annotations_t& poison) {
        (void)trans_id;
        consumed_poison(tag_kind, non_secure, address, poison);
    }
};

// Who learns that a Secure invalidate-all has drained.
class invalidate_all_listener_if {
public:
    virtual ~invalidate_all_listener_if() = default;
    // `s_init` is SMMU_S_INIT as it reads before INV_ALL clears.
    virtual void s_init_invalidate_all_done(uint64_t s_init) = 0;
};

// Asked at every completion of an ATC invalidation (`response` 0 success, 1 no ATC, 2 timeout)
// whether it is to count as timed out all the same.
class atc_completion_hook_if {
public:
    virtual ~atc_completion_hook_if() = default;
    virtual bool atc_completion_timed_out(uint64_t cmd_id, uint32_t response) = 0;
};

// The host's RAS side: the error-record window it serves among the register file's outer
// offsets, and the poison the model's own reads meet.
class host_ras_hooks_if : public register_hooks_if, public poison_listener_if {};

// The host's error records, where the model's RAS operations land: an injection request (false
// when nothing could be injected: no records, or no such record) and the records' register
// changes bound to the model's RAS register monitor.
struct ras_injection_request_t;
class host_ras_injection_if {
public:
    virtual ~host_ras_injection_if() = default;
    virtual bool inject_ras_error_request(const ras_injection_request_t& request) = 0;
    virtual void connect_smmu_ras_and_register_changed_monitor() = 0;
};

// May rewrite the PRI queue's own answer to page request `trans_id` before it leaves: its
// StreamID, SubstreamID (all ones: none), page-request group index and response code.
class pri_response_filter_if {
public:
    virtual ~pri_response_filter_if() = default;
    virtual void filter_pri_response(uint64_t trans_id, uint32_t& stream_id, uint32_t& substream_id,
                                     uint32_t& prg_index, uint32_t& code) = 0;
};

// The register file's value printer: a register (its row) holding `value`, with the model's
// print flags.
class print_stuff_if {
public:
    virtual ~print_stuff_if() = default;
    virtual std::ostream& print_register(std::ostream& os, std::size_t row, uint64_t value) = 0;
};

// One road into the model's registers: software's accesses or a debugger's.
class register_view_if {
public:
    virtual ~register_view_if() = default;
    virtual pv::Tx_Result read(pv::ReadTransaction& tx) = 0;
    virtual pv::Tx_Result write(pv::WriteTransaction& tx) = 0;
};

// What the TLB keeps of a walk, as a host hears it: the entry's index (a debug entry's has bit 63
// set), what it translates, and the settings the walk ran under.
struct tlb_fill_t {
    uint64_t index = 0;
    uint64_t trans_id = 0;
    uint64_t streamtag = 0;
    uint64_t identifier = 0;  // the page-table identifier, or stage 2's tag
    uint32_t stage = 1;       // 1 or 2 (also for a CD's or L1CD's address)
    uint64_t input_lo = 1, input_hi = 0, output_lo = 1;
    uint8_t level = 255, granule = 255;
    bool cr1_bit0 = false;  // SMMU_CR1 bit 0, SMMU_S_CR1's for a Secure stream
    bool sel2 = false;      // SMMU_S_IDR1.SEL2
};

// Told of every walked entry the TLB keeps, once it is in the TLB.
class tlb_fill_listener_if {
public:
    virtual ~tlb_fill_listener_if() = default;
    virtual void tlb_filled(const tlb_fill_t& fill) = 0;
};

// What the host hands the model when it binds, and what it gets back: the model's version, its
// printer (unless the host brought its own) and its two register views (software's, then a
// debugger's).
struct host_binding_t {
    char version[8] = {};
    uint32_t reserved[3] = {1, 1, 1};
    uint32_t interface_number = 0;
    own_access_hook_if* test_hook = nullptr;
    invalidate_all_listener_if* s_init_listener = nullptr;
    atc_completion_hook_if* atc_completion_hook = nullptr;
    // Told of every descriptor read from then on (none when null).
    transaction_monitor_if* transaction_monitor = nullptr;
    host_ras_hooks_if* ras_hooks = nullptr;
    // Told of each event both event queues are given, queue and lose.
    event_observer_if* eventq_hook = nullptr;
    pri_response_filter_if* pri_response_filter = nullptr;
    tlb_fill_listener_if* tlb_fill_listener = nullptr;
    print_stuff_if* printer = nullptr;
    register_view_if* register_views[2] = {nullptr, nullptr};
    // The error records' side of RAS injection (a host without records still answers).
    host_ras_injection_if* ras_injection = nullptr;
};

// What the model tells a validation harness, and the register observer the harness may give it
// (told every change of the monitored registers from then on).
struct model_validation_t {
    register_changed_monitor_if* register_observer = nullptr;
    char version[16] = {};
    uint32_t interface_number = 0;
    uint32_t register_count = 0;  // rows of the register file
    class smmuv3_arch_model_if* model = nullptr;
};

// A register access made by a debugger: NS in bit 31 of the word, the size in bytes (1, 2, 4
// or 8) in 30:27, the register offset in 26:0.
struct debug_register_access_t {
    uint32_t word = 0;
    uint64_t data = 0;
    uint8_t byte_status[8] = {};
    uint32_t performed = 0;
};

// The host's scheduler of the model's work: each asks it to run that work step soon, the first
// four for a world (false Secure, true Non-secure). `mask` names the work; 0 withdraws it.
class smmuv3_signal_mechanism_if {
public:
    virtual ~smmuv3_signal_mechanism_if() = default;
    virtual void signal_process_some_commands(bool non_secure, uint32_t mask) = 0;
    virtual void signal_process_some_events(bool non_secure, uint32_t mask) = 0;
    virtual void signal_process_some_msis(bool non_secure, uint32_t mask) = 0;
    virtual void signal_process_some_atos(bool non_secure, uint32_t mask) = 0;
    virtual void signal_process_some_priq(uint32_t mask) = 0;
};

// The host's invalidation of everything the model caches.
class invalidate_all_if {
public:
    virtual ~invalidate_all_if() = default;
    // True when nothing in flight held an invalidated entry, so the invalidation is complete.
    virtual bool invalidate_all() = 0;
    // True once the marker of the last invalidate_all has no outstanding reference.
    virtual bool invalidate_all_complete() = 0;
};

// Where the model carries out the DVM maintenance that reaches it from the system: the host's
// receiver, answering 1 once a message is handled and 0 when a reset overtook it.
class dvm_message_receiver_if {
public:
    virtual ~dvm_message_receiver_if() = default;
    virtual uint32_t receive_dvm_message(const DVM::Message& m) = 0;
};

// The host's translation of an upstream transaction: it holds the queues and the stalls the
// translation may wait in, and completes the request (possibly later, from a work fiber).
class upstream_translation_if {
public:
    virtual ~upstream_translation_if() = default;
    virtual uint32_t translate_upstream(uint32_t port, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                                        pv::RemapRequest& request) = 0;
};

// Where ATC invalidations and PRI responses leave towards PCIe: the host's ends, which the
// model hands to the queues that send them.
class smmuv3_pcie_atc_invalidate_if;
class smmuv3_pcie_priq_resp_if;
class pcie_response_targets_if {
public:
    virtual ~pcie_response_targets_if() = default;
    virtual void set_atc_invalidate_target(smmuv3_pcie_atc_invalidate_if* target) = 0;
    virtual void set_pri_response_target(smmuv3_pcie_priq_resp_if* target) = 0;
};

// Where the model's interrupts leave: the host's end, which the model hands to the queues'
// interrupt proxy.
class smmuv3_interrupt_generator_if;
class interrupt_outputs_if {
public:
    virtual ~interrupt_outputs_if() = default;
    virtual void set_interrupt_generator(smmuv3_interrupt_generator_if* generator) = 0;
};

class smmuv3_arch_model_if : public invalidate_all_if {
public:
    ~smmuv3_arch_model_if() override = default;

    virtual void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) = 0;
    virtual void set_streams(SMMU::streams_if* streams) = 0;
    virtual void set_transaction_generator(pv::TransactionGenerator* g) = 0;
    virtual void set_transaction_generator_with_flag(pv::TransactionGenerator* g, bool host_identities) = 0;
    // The host's names for its table-walk, queue and MSI generator with the flag, and for the port
    // the model performs its hardware table updates through.
    void set_system_transaction_generator(pv::TransactionGenerator* g, bool host_identities) {
        set_transaction_generator_with_flag(g, host_identities);
    }
    virtual void set_httu_update(httu_update_if* h) = 0;
    // DVM messages. One travelling up from the system is carried out by the receiver: non-zero
    // once handled, 0 without a receiver or when a reset overtook it. One travelling down is
    // accepted (1) and changes nothing.
    virtual void set_dvm_receiver(dvm_message_receiver_if* r) = 0;
    virtual uint32_t receive_upstream_dvm_message(const DVM::Message& m) = 0;
    virtual uint32_t receive_downstream_dvm_message(const DVM::Message& m) = 0;
    // Where the model asks for its work steps to run (none: the work waits to be run).
    virtual void set_signal_mechanism(smmuv3_signal_mechanism_if* signals) = 0;
    // The pool the model blocks and wakes through; the stall manager takes it.
    virtual void set_wait_and_signal(SMMU::wait_and_signal_if* pool) = 0;
    // The host's interrupt outputs, through which the model raises every interrupt.
    virtual void set_interrupt_generator(smmuv3_interrupt_generator_if* generator) = 0;
    // An upstream transaction of `port` with its identification (SubstreamID 0xFFFFFFFF: none):
    // translated and completed; the answer is the remap result.
    virtual uint32_t translate_upstream(uint32_t port, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                                        pv::RemapRequest& request) = 0;
    // The host's ends of ATC invalidations and PRI responses (none: they are not sent).
    virtual void set_atc_invalidate(smmuv3_pcie_atc_invalidate_if* target) = 0;
    virtual void set_priq_response(smmuv3_pcie_priq_resp_if* target) = 0;
    virtual void set_stall_manager(stall_manager_if* s) = 0;
    virtual bool configure_from_features(const smmuv3_arch_features_if& f) = 0;
    virtual void reset() = 0;
    virtual void reset_kind_1() = 0;
    virtual void update_acknowledgements() = 0;
    virtual pv::Tx_Result register_read(bool is_debug, pv::ReadTransaction& tx) = 0;
    virtual pv::Tx_Result register_write(bool is_debug, pv::WriteTransaction& tx) = 0;
    virtual uint32_t debug_read(debug_register_access_t& a) = 0;
    virtual uint32_t debug_write(debug_register_access_t& a) = 0;
    virtual void get_enables(bool* smmuen, bool* smmuen_ack, bool* s_smmuen, bool* s_smmuen_ack) = 0;
    // The same four SMMUEN flags, under the name the product wrapper asks by.
    void get_smmuen_flags(bool* smmuen, bool* smmuen_ack, bool* s_smmuen, bool* s_smmuen_ack) {
        get_enables(smmuen, smmuen_ack, s_smmuen, s_smmuen_ack);
    }
    virtual void pri_response_sent() = 0;
    virtual void pri_response_completed() = 0;
    virtual void make_unusable() = 0;
    virtual bool is_usable() const = 0;
    // The registers of PMU counter group `index`, or of every group for -1.
    virtual void reset_pmu_counter_groups(int32_t index) = 0;
    // A counter group's authentication inputs, and a capture of its counters (the PMU's
    // update and query of one group).
    virtual void pmu_update(int32_t group, bool s_invasive, bool ns_invasive, bool s_non_invasive,
                            bool ns_non_invasive) = 0;
    virtual void pmu_query(int32_t group) = 0;
    // True while a reset runs, so a harness can tell the register changes it causes from
    // software's.
    virtual bool reset_in_progress() const = 0;
    // The translation entry below with a request record of its own: kind 6
    // (kind_ask_for_translation_va_pa), no identifier.
    virtual uint32_t ask_translation_va_pa(uint32_t port, bool non_secure, bool read,
                                           const pv::TransactionAttributes& attributes, uint64_t& address,
                                           uint32_t stream_id, uint32_t substream_id) = 0;
    // One address's translation (ask_for_translation) under the host's request record.
    virtual uint32_t translate(uint32_t port, bool non_secure, bool read, const pv::TransactionAttributes& attributes,
                               uint64_t& address, uint32_t stream_id, uint32_t substream_id,
                               const extended_transaction_t& request) = 0;
    // Where a debugger reads and writes the model's registers by identifier: the model's own
    // operation, and the name the component's register view asks it by.
    virtual SMMU::smmu_debug_read_write_if& get_debug_read_write_if() = 0;
    SMMU::smmu_debug_read_write_if& debug_read_write_interface() { return get_debug_read_write_if(); }
    // The host's registration of the model's sources with its component trace, under the name the
    // host calls it by.
    void register_arch_model_traces(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
        register_trace_sources(trace, sink);
    }
    // The host's configuration of the model from its features object (false: refused), and its
    // reset of the model's state, under the names the host calls them by.
    bool apply_features(const smmuv3_arch_features_if& f) { return configure_from_features(f); }
    void reset_model() { reset(); }
};

class smmuv3_arch_model_t;

// The queues' part of a model reset: the PRI queue's state before the register file is reset,
// the rest (stalls, interrupt generators, command and event queues) after the caches.
class reset_participant_if {
public:
    virtual ~reset_participant_if() = default;
    virtual void reset_before_registers() = 0;
    virtual void reset_after_caches() = 0;
};

// Told when the marker a DVM receiver waits on is released.
class dvm_waiter_if {
public:
    virtual ~dvm_waiter_if() = default;
    virtual void released() = 0;
};

// The DVM sync markers of the DVM invalidations, pooled.
class dvm_thing_being_hazarded_t {
public:
    class t_t : public thing_being_inv_hazarded_if,
                public qzs::list_mixin<t_t, int, false>,
                public SMMU::non_copyable_non_assignable {
    public:
        explicit t_t(dvm_thing_being_hazarded_t* owner) : owner(owner) {}
        // A marker still in its tracker's lists leaves them, so the tracker never sees it again.
        ~t_t() override;
        void on_hazards_dropped(bool) override;
        std::ostream& print(std::ostream& os) const override;

        dvm_thing_being_hazarded_t* owner;
        uint32_t hazard_tokens = 0;
        bool syncing = false;
        bool listed = false;  // in the tracker's live or free list
        bool delete_when_released = false;
        uint8_t* flag = nullptr;  // cleared when the tracker goes
        dvm_waiter_if* waiter = nullptr;  // the receiver waiting on this marker
        static constexpr uint64_t kAlive = 0xD7A11FE5D7A11FE5ull;
        uint64_t alive = kAlive;
    };

    dvm_thing_being_hazarded_t() = default;
    // Deletes the idle markers; a marker still referenced or holding tokens outlives the
    // tracker and deletes itself on its last release.
    ~dvm_thing_being_hazarded_t();
    dvm_thing_being_hazarded_t(const dvm_thing_being_hazarded_t&) = delete;
    dvm_thing_being_hazarded_t& operator=(const dvm_thing_being_hazarded_t&) = delete;

    t_t* acquire();
    void give_back(t_t* t);
    t_t* current() const { return current_; }
    // A receiver waits on the current marker: the next invalidation takes a new one.
    void retire_current() { current_ = nullptr; }
    std::size_t live_count() const { return live_.size(); }
    std::size_t free_count() const { return free_.size(); }
    // Completes every live marker (a reset): each returns to the pool.
    void complete_all();

private:
    void forget(t_t* t);
    static void drop(qzs::intrusive_list_t<t_t>& list);
    qzs::intrusive_list_t<t_t> live_, free_;
    t_t* current_ = nullptr;
};

} // namespace smmuv3

namespace smmuv3_val {

// Thrown when a command's fields cannot form a DVM TLB-invalidate operation; the text is a
// constant that names the fault.
class bad_make_DVM_TLBI : public std::exception {
public:
    explicit bad_make_DVM_TLBI(const char* text) noexcept : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

} // namespace smmuv3_val

namespace smmuv3 {

class smmuv3_arch_model_t final : public first_base_with_deferred_revoke_and_hazard_container_t,
                            public smmuv3_arch_model_if,
                            public transaction_to_model_if,
                            public ttd_fetch_if,
                            public SMMU::smmu_debug_read_write_if {
public:
    // The command queues' CMD_SYNC sources and the commentary, by their names in the model.
    using ns_cmd_sync_issuing_trace_t = smmuv3::cmd_sync_issuing_trace_t;
    using s_cmd_sync_issuing_trace_t = smmuv3::cmd_sync_issuing_trace_t;
    using ns_cmd_sync_issued_trace_t = smmuv3::cmd_sync_issued_trace_t;
    using s_cmd_sync_issued_trace_t = smmuv3::cmd_sync_issued_trace_t;
    using ns_cmd_sync_completed_no_action_trace_t = smmuv3::cmd_sync_completed_no_action_trace_t;
    using s_cmd_sync_completed_no_action_trace_t = smmuv3::cmd_sync_completed_no_action_trace_t;
    using ns_cmd_sync_completed_with_error_trace_t = smmuv3::cmd_sync_completed_with_error_trace_t;
    using s_cmd_sync_completed_with_error_trace_t = smmuv3::cmd_sync_completed_with_error_trace_t;
    using ns_cmd_sync_starting_completion_action_irq_trace_t = smmuv3::cmd_sync_starting_completion_action_irq_trace_t;
    using s_cmd_sync_starting_completion_action_irq_trace_t = smmuv3::cmd_sync_starting_completion_action_irq_trace_t;
    using ns_cmd_sync_completed_irq_trace_t = smmuv3::cmd_sync_completed_irq_trace_t;
    using s_cmd_sync_completed_irq_trace_t = smmuv3::cmd_sync_completed_irq_trace_t;
    using ns_cmd_sync_starting_completion_action_sev_trace_t = smmuv3::cmd_sync_starting_completion_action_sev_trace_t;
    using s_cmd_sync_starting_completion_action_sev_trace_t = smmuv3::cmd_sync_starting_completion_action_sev_trace_t;
    using ns_cmd_sync_completed_sev_trace_t = smmuv3::cmd_sync_completed_sev_trace_t;
    using s_cmd_sync_completed_sev_trace_t = smmuv3::cmd_sync_completed_sev_trace_t;
    // The commentary's source; the stream over it cuts the text into events of at most 219
    // characters.
    struct verbose_commentary_t : SMMU::string_trace_t<220> {
        using table_trace_t::table_trace_t;
        // Whether the last piece the stream over it emitted held text.
        bool last_piece_non_empty = false;
    };
    using commentary_stream_t = mfw::no_defer_stream_to_trace_source_t<verbose_commentary_t, 220>;

    static constexpr uint64_t kRandomSeed = kModelRandomSeed;

    smmuv3_arch_model_t();
    ~smmuv3_arch_model_t() override;
    smmuv3_arch_model_t(const smmuv3_arch_model_t&) = delete;
    smmuv3_arch_model_t& operator=(const smmuv3_arch_model_t&) = delete;

    // Markers an invalidation waits on.
    class smmu_s_init_hazarded_thing_t : public thing_being_inv_hazarded_if {
    public:
        explicit smmu_s_init_hazarded_thing_t(smmuv3_arch_model_t& m) : model_(m) {}
        void on_hazards_dropped(bool because_of_reset) override;
        std::ostream& print(std::ostream& os) const override;

    private:
        smmuv3_arch_model_t& model_;
    };
    class artificial_invalidate_all_hazarded_thing_t : public thing_being_inv_hazarded_if {
    public:
        void on_hazards_dropped(bool) override {}
        std::ostream& print(std::ostream& os) const override { return os << "Artifical invalidate_all"; }
    };
    // Between the interrupt sources and the component; the command queues build it
    // (smmuv3/interrupts.h).
    class interrupt_generator_proxy_t;

    // The model's own trace sources, one class each.
    struct trace_initial_transaction_t
        : SMMU::table_trace_t<void(uint64_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t, bool,
                                   uint8_t, uint8_t, uint8_t, uint64_t)> {
        using table_trace_t::table_trace_t;
    };
    struct trace_final_transaction_t
        : SMMU::table_trace_t<void(uint64_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t, bool,
                                   uint8_t, uint8_t, uint8_t, uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t,
                                   uint64_t, uint64_t, uint64_t, uint8_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct atos_run_set_trace_t : SMMU::table_trace_t<void(bool, bool)> {
        using table_trace_t::table_trace_t;
    };
    struct atos_starting_trace_t
        : SMMU::table_trace_t<void(bool, uint32_t, uint8_t, bool, bool, bool, bool, bool, uint32_t, uint32_t,
                                   uint64_t)> {
        using table_trace_t::table_trace_t;
    };
    struct atos_complete_fault_inv_req_trace_t : SMMU::table_trace_t<void(bool, uint32_t, uint8_t)> {
        using table_trace_t::table_trace_t;
    };
    struct atos_complete_fault_trace_t
        : SMMU::table_trace_t<void(bool, uint32_t, bool, bool, bool, uint8_t, uint64_t, uint8_t, uint8_t)> {
        using table_trace_t::table_trace_t;
    };
    struct atos_complete_success_trace_t
        : SMMU::table_trace_t<void(bool, uint32_t, bool, bool, bool, uint8_t, bool, uint8_t, uint8_t, bool, uint64_t,
                                   uint64_t, uint64_t)> {
        using table_trace_t::table_trace_t;
    };
    struct error_vatos_sel_vmid_out_of_range_trace_t : SMMU::table_trace_t<void(uint32_t, bool)> {
        using table_trace_t::table_trace_t;
    };
    struct dvm_tlbinvalidate_received_trace_t
        : SMMU::table_trace_t<void(uint64_t, uint8_t, uint8_t, bool, uint16_t, bool, uint16_t, bool, uint64_t, bool,
                                   bool, bool, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct dvm_tlbinvalidate_complete_trace_t : SMMU::table_trace_t<void(uint64_t, bool)> {
        using table_trace_t::table_trace_t;
    };
    struct what_going_to_do_with_terminated_event_trace_t
        : SMMU::table_trace_t<void(uint64_t, bool, bool, bool, bool, bool, bool, bool, uint8_t, bool, bool, uint8_t,
                                   uint8_t)> {
        using table_trace_t::table_trace_t;
    };
    struct smmu_poison_data_trace_t
        : SMMU::table_trace_t<void(bool, uint64_t, uint32_t, uint32_t, bool, uint64_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ats_initial_trace_t
        : SMMU::table_trace_t<void(uint32_t, bool, uint32_t, uint32_t, uint64_t, uint32_t, bool, bool, bool)> {
        using table_trace_t::table_trace_t;
    };
    struct ats_reply_success_trace_t
        : SMMU::table_trace_t<void(bool, bool, bool, uint8_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t,
                                   uint32_t, uint32_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct ats_reply_failure_trace_t : SMMU::table_trace_t<void(uint8_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };

    // smmuv3_arch_model_if
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) override;
    void set_streams(SMMU::streams_if* streams) override;
    void set_transaction_generator(pv::TransactionGenerator* g) override { set_transaction_generator_with_flag(g, true); }
    void set_transaction_generator_with_flag(pv::TransactionGenerator* g, bool host_identities) override {
        generator_ = g;
        host_identities_ = host_identities;
    }
    void set_signal_mechanism(smmuv3_signal_mechanism_if* signals) override { signals_ = signals; }
    smmuv3_signal_mechanism_if* signal_mechanism() const { return signals_; }
    void set_wait_and_signal(SMMU::wait_and_signal_if* pool) override {
        wait_and_signal_ = pool;
        if (stalls_) stalls_->set_wait_and_signal(pool);
    }
    SMMU::wait_and_signal_if* wait_and_signal() const { return wait_and_signal_; }
    void set_interrupt_generator(smmuv3_interrupt_generator_if* generator) override {
        interrupt_generator_ = generator;
        if (interrupt_outputs_) interrupt_outputs_->set_interrupt_generator(generator);
    }
    smmuv3_interrupt_generator_if* interrupt_generator() const { return interrupt_generator_; }
    // The queues that raise them; queues attached after the host's end was given take it.
    void set_interrupt_outputs(interrupt_outputs_if* q) {
        interrupt_outputs_ = q;
        if (q && interrupt_generator_) q->set_interrupt_generator(interrupt_generator_);
    }
    interrupt_outputs_if* interrupt_outputs() const { return interrupt_outputs_; }
    // A stall manager attached after the pool was given takes it.
    void set_stall_manager(stall_manager_if* s) override {
        stalls_ = s;
        if (s && wait_and_signal_) s->set_wait_and_signal(wait_and_signal_);
    }
    void set_dvm_receiver(dvm_message_receiver_if* r) override { dvm_receiver_ = r; }
    uint32_t receive_upstream_dvm_message(const DVM::Message& m) override {
        return dvm_receiver_ ? dvm_receiver_->receive_dvm_message(m) : 0;
    }
    uint32_t receive_downstream_dvm_message(const DVM::Message&) override { return 1; }
    void set_invalidation_hazard_source(invalidation_hazard_source_if* s) { hazard_source_ = s; }
    thing_being_inv_hazarded_if* queue_invalidation_hazard(bool non_secure) {
        return hazard_source_ ? hazard_source_->invalidation_hazard(non_secure) : nullptr;
    }
    void set_reset_participant(reset_participant_if* p) { reset_participant_ = p; }
    void set_atc_invalidate(smmuv3_pcie_atc_invalidate_if* target) override {
        atc_target_ = target;
        if (pcie_targets_) pcie_targets_->set_atc_invalidate_target(target);
    }
    void set_priq_response(smmuv3_pcie_priq_resp_if* target) override {
        pri_target_ = target;
        if (pcie_targets_) pcie_targets_->set_pri_response_target(target);
    }
    // Without the host's translation an upstream transaction ends with ABORT.
    void set_upstream_translation(upstream_translation_if* h) { upstream_ = h; }
    uint32_t translate_upstream(uint32_t port, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                                pv::RemapRequest& request) override {
        if (!upstream_) {
            request.doNotCache = true;
            return terminate_transaction(request, true);
        }
        return upstream_->translate_upstream(port, non_secure, stream_id, substream_id, request);
    }
    // The queues that send them; queues attached after the host's ends were given take them.
    void set_pcie_response_targets(pcie_response_targets_if* q) {
        pcie_targets_ = q;
        if (!q) return;
        if (atc_target_) q->set_atc_invalidate_target(atc_target_);
        if (pri_target_) q->set_pri_response_target(pri_target_);
    }
    void set_trace_publication(trace_publication_if* p) { publication_ = p; }
    bool configure_from_features(const smmuv3_arch_features_if& f) override;
    void reset() override { reset(0); }
    void reset_kind_1() override { reset(1); }
    bool invalidate_all() override;
    // Every configuration-cache and TLB entry of both worlds, under `hazard`.
    void invalidate_everything(thing_being_inv_hazarded_if* hazard);
    bool invalidate_all_complete() override { return !artificial_invalidate_all_.is_hazarded(); }
    void update_acknowledgements() override;
    pv::Tx_Result register_read(bool is_debug, pv::ReadTransaction& tx) override;
    pv::Tx_Result register_write(bool is_debug, pv::WriteTransaction& tx) override;
    uint32_t debug_read(debug_register_access_t& a) override { return debug_access(a, true); }
    uint32_t debug_write(debug_register_access_t& a) override { return debug_access(a, false); }
    uint32_t ask_translation_va_pa(uint32_t port, bool non_secure, bool read,
                                   const pv::TransactionAttributes& attributes, uint64_t& address,
                                   uint32_t stream_id, uint32_t substream_id) override {
        extended_transaction_t request;
        request.kind = 6;
        return translate(port, non_secure, read, attributes, address, stream_id, substream_id, request);
    }
    uint32_t translate(uint32_t port, bool non_secure, bool read, const pv::TransactionAttributes& attributes,
                       uint64_t& address, uint32_t stream_id, uint32_t substream_id,
                       const extended_transaction_t& request) override {
        return ask_for_translation(*this, port, non_secure, read, attributes, address, stream_id, substream_id,
                                   &request);
    }
    SMMU::smmu_debug_read_write_if& get_debug_read_write_if() override { return *this; }
    // SMMU::smmu_debug_read_write_if: a debug access of the identifier's size to its offset,
    // Non-secure from bit 31, through the register file's ordinary path (so it is traced with a
    // debug-origin sequence number and runs the register's side effects). Refused before the
    // first reset, for a size other than 4 or 8 or one that differs from `bytes`, and when a
    // reset interrupts the access.
    using SMMU::smmu_debug_read_write_if::debug_read;
    using SMMU::smmu_debug_read_write_if::debug_write;
    bool debug_read(uint32_t identifier, uint64_t* value, uint32_t bytes, int32_t, bool) override {
        return debug_access_by_identifier(identifier, value, bytes, true);
    }
    bool debug_write(uint32_t identifier, const uint64_t* value, uint32_t bytes, int32_t, bool) override {
        uint64_t v = *value;
        return debug_access_by_identifier(identifier, &v, bytes, false);
    }
    void get_enables(bool* smmuen, bool* smmuen_ack, bool* s_smmuen, bool* s_smmuen_ack) override;
    void pri_response_sent() override;
    void pri_response_completed() override;
    void make_unusable() override { unusable_ = true; }
    void reset_pmu_counter_groups(int32_t index) override { registers_.reset_pmu_counter_groups(index); }
    void pmu_update(int32_t group, bool s_invasive, bool ns_invasive, bool s_non_invasive,
                    bool ns_non_invasive) override {
        registers_.pmu_update(group, s_invasive, ns_invasive, s_non_invasive, ns_non_invasive);
    }
    void pmu_query(int32_t group) override { registers_.pmu_query(group); }
    bool is_usable() const override { return __builtin_expect(!unusable_, 1); }
    bool reset_in_progress() const override { return resets_in_progress_ != 0; }
    // Marks a host's wider reset (the model's own reset and the queues' around it) as one.
    class reset_scope_t {
    public:
        explicit reset_scope_t(smmuv3_arch_model_t& m) : m_(m) { ++m_.resets_in_progress_; }
        ~reset_scope_t() { --m_.resets_in_progress_; }
        reset_scope_t(const reset_scope_t&) = delete;
        reset_scope_t& operator=(const reset_scope_t&) = delete;

    private:
        smmuv3_arch_model_t& m_;
    };

    // Own accesses through the host's transaction generator. Results: OK on success.
    // `hwattr`, when given, is the read's implementation-defined output attribute (a structure
    // fetch's, from its fetch record); otherwise the tag's kind decides it.
    pv::Tx_Result read_table_walk_data(const structure_access_tag_t& tag, const pv::TransactionAttributes& attributes,
                                       uint64_t address, uint8_t* data, uint32_t bytes, uint32_t mpam,
                                       poison_annotations_t& poison, const uint32_t* hwattr = nullptr);
    pv::Tx_Result write_queue_entries(const queue_access_tag_t& tag, const pv::TransactionAttributes& attributes,
                                      uint64_t address, const uint64_t* words, uint32_t bytes);
    // An event record into the queue of its security state: true when the write succeeded.
    bool write_event_queue_entry(bool non_secure, uint64_t size_mask, uint64_t offset, const uint64_t* words,
                                 uint32_t bytes, const pv::TransactionAttributes& attributes);
    // A PRI queue record (Non-secure): true when the write succeeded.
    bool write_pri_queue_entry(uint64_t size_mask, uint64_t offset, const uint64_t* words, uint32_t bytes,
                               const pv::TransactionAttributes& attributes);
    // A command from the queue of its security state: true when the read succeeded.
    bool read_command_queue_entry(bool non_secure, uint64_t size_mask, uint64_t offset, uint8_t* data, uint32_t bytes,
                                  const pv::TransactionAttributes& attributes, poison_annotations_t& poison);
    // A poisoned command became a command error: the RAS side hears the read (at the address it
    // was made to) now, not when the read returned. The world is bit 63 of `security` (the
    // command's id: set for the Non-secure queue); nothing happens without a RAS side.
    void ras_check_command_read(uint64_t security, uint64_t size_mask, uint64_t offset,
                                const poison_annotations_t& poison);
    // PARTID 15:0 and PMG 23:16 of the SMMU's own accesses in a security state, the PARTID
    // limited to what SMMU_(S_)MPAMIDR.PARTID_MAX covers.
    uint32_t own_mpam(bool non_secure) const;
    // The queue's base address of a slot: base ADDR (51:5) plus the product's offset, aligned to
    // the queue, plus the slot's offset.
    uint64_t queue_slot_address(std::size_t base_row, uint64_t size_mask, uint64_t offset) const;
    // ttd_fetch_if: an 8-byte table-walk read.
    pv::Tx_Result fetch_ttd(const structure_access_tag_t& tag, const pv::TransactionAttributes& attributes,
                            uint64_t pa, const uint32_t (&detail)[2], uint8_t (&data)[8],
                            read_annotations_t& annotations) override;
    // EVENTQEN of SMMU_CR0ACK (index 1) or SMMU_S_CR0ACK (index 0), through the register's
    // preserved bits and change thunks.
    void set_eventq_enable_ack(unsigned security_index, bool enable);
    // The queues' other acknowledgements and pointers, each through the register's preserved
    // bits and change thunks: CMDQEN cleared in SMMU_CR0ACK (index 1) or SMMU_S_CR0ACK (index 0),
    // SMMU_CR0ACK.PRIQEN, SMMU_PRIQ_PROD and SMMU_PRIQ_CONS.
    void clear_cmdq_enable_ack(unsigned security_index);
    void set_priq_enable_ack(bool enable);
    void set_priq_prod(uint32_t value);
    void set_priq_cons(uint32_t value);
    // CMD_CFGI_VMS_PIDM changes nothing here; the commentary says so.
    void cmd_cfgi_vms_pidm();
    void set_own_access_hook(own_access_hook_if* h) { hook_ = h; }
    void set_own_access_labels(own_access_labels_if* l) { labels_ = l; }
    own_access_hook_if* own_access_hook() const { return hook_; }
    transaction_monitor_if* transaction_monitor() const { return monitor_; }
    smmu_poison_data_trace_t& poison_source() { return poison_; }
    void set_httu_update_port(httu_update_if* h) { httu_ = h; }
    void set_httu_update(httu_update_if* h) override { set_httu_update_port(h); }
    httu_update_if* httu_update_port() const { return httu_; }
    void set_poison_listener(poison_listener_if* l) { poison_listener_ = l; }
    void set_pmu_sink(pmu_sink_if* s) { pmu_sink_ = s; }
    pmu_sink_if* pmu_sink() const { return pmu_sink_; }
    poison_listener_if* poison_listener() const { return poison_listener_; }
    // One of the model's own reads consumed poison. Inside a transaction group the listener hears
    // it when the group has been translated, after the commentary names the transaction.
    struct consumed_poison_t {
        uint64_t trans_id;
        uint32_t tag_kind;
        bool non_secure;
        uint64_t address;
        poison_annotations_t poison;
    };
    void report_consumed_poison(const consumed_poison_t& c) {
        if (!poison_listener_) return;
        if (deferred_poison_)
            deferred_poison_->push_back(c);
        else
            poison_listener_->consumed_poison_of(c.trans_id, c.tag_kind, c.non_secure, c.address, c.poison);
    }
    // Where the reads of a transaction group keep their poison until the group is translated;
    // answers the previous place.
    std::vector<consumed_poison_t>* defer_consumed_poison(std::vector<consumed_poison_t>* to) {
        std::vector<consumed_poison_t>* before = deferred_poison_;
        deferred_poison_ = to;
        return before;
    }
    void set_group_completion_listener(group_completion_listener_if* l) { group_listener_ = l; }
    group_completion_listener_if* group_completion_listener() const { return group_listener_; }
    // Keeps the host's hooks and writes the model's version ("0.11.34", interface 34), its
    // printer and register views into the record; answers the first view.
    register_view_if* bind_host(host_binding_t& binding);
    // A test bench's RAS error, injected into the host's records: false when the model has no
    // RAS implementation or the record does not exist.
    bool inject_ras_error_request(const ras_injection_request_t& request);
    // With a RAS implementation and the host's RAS hooks bound: the records' register changes
    // reach the model's RAS register monitor. Run when the host binds and when the features apply.
    void connect_smmu_ras_and_register_changed_monitor();
    // Fills the harness's record and connects its register observer, when it gives one.
    void validation_hook(model_validation_t& v);
    bool host_identities() const { return host_identities_; }
    // With host-supplied identities an own access carries its tag on the bus: the tag's 64-bit
    // value in the third attribute word, its 32-bit word in the low half of the second.
    // The first two words go back as one store: the generator copies them with one load, which
    // would wait for a narrower store within them to reach the cache.
    void place_access_identity(pv::TransactionAttributes& a, uint64_t value, uint32_t word) const {
        if (host_identities_) {
            static_assert(offsetof(pv::TransactionAttributes, userFlags) == 8, "userFlags is the low half of word 1");
            typedef uint64_t words_t __attribute__((vector_size(16)));
            uint64_t w[2];
            std::memcpy(w, &a, sizeof w);
            const words_t head = {w[0], (w[1] & ~uint64_t(0xFFFFFFFFu)) | word};
            std::memcpy(static_cast<void*>(&a), &head, sizeof head);
            a.extraWord = value;
        }
    }
    SMMU::streams_if* streams() const { return streams_; }
    trace_initial_transaction_t& trace_initial_transaction() { return initial_transaction_; }
    trace_final_transaction_t& trace_final_transaction() { return final_transaction_; }
    error_vatos_sel_vmid_out_of_range_trace_t& error_vatos_sel_vmid_out_of_range() {
        return vatos_sel_vmid_out_of_range_;
    }
    what_going_to_do_with_terminated_event_trace_t& terminated_event_source() { return terminated_event_; }
    // STAGs for stalled transactions: the stall manager's, or a count without one.
    bool stall_inhibited() const { return stalls_ && stalls_->stall_inhibited(); }
    uint16_t next_stag(uint64_t streamtag = 0) {
        const uint32_t t = stalls_ ? stalls_->allocate_stag(streamtag) : 0x10000;
        return t < 0x10000 ? uint16_t(t) : uint16_t(next_stag_++);
    }
    bool streamid_check() const { return features_.streamid_check; }
    const smmuv3_arch_features_if& features() const { return features_; }
    // The SMMUv3.0 S2S warning of the STE check is given once per model.
    bool take_s2s_warning() {
        const bool first = !s2s_warned_;
        s2s_warned_ = true;
        return first;
    }

    // transaction_to_model_if: the input and output address limits, HTTUI of the ATOS
    // interfaces (0 SMMU_GATOS_ADDR, 1 SMMU_S_GATOS_ADDR, 2 SMMU_VATOS_ADDR, 3 SMMU_S_VATOS_ADDR),
    // SMMU_IDR1.ATTR_PERMS_OVR, SMMU_S_CR0.SIF under the control registers' condition, and the
    // two implementation choices (0 never, 2 a draw, anything else always).
    uint64_t ipa_address_mask() override;
    uint64_t fetch_address_mask() override { return oas_mask_; }
    bool atos_httu_inhibited(uint32_t index) override;
    bool attribute_overrides_implemented() override;
    bool secure_instruction_fetch_enabled(SMMU::conditions_t& conditions) override;
    bool impdef_choice_a() override;
    bool impdef_choice_b() override;
    // The ATC invalidation limits: StreamIDs, SubstreamIDs and the smallest granule.
    uint64_t atc_max_streamids() const { return atc_limits_[0]; }
    uint64_t atc_max_substreamids() const { return atc_limits_[1]; }
    uint64_t atc_min_granule() const { return atc_limits_[2]; }
    void set_invalidate_all_listener(invalidate_all_listener_if* l) { invalidate_all_listener_ = l; }
    atc_completion_hook_if* atc_completion_hook() const { return atc_completion_hook_; }
    pri_response_filter_if* pri_response_filter() const { return pri_response_filter_; }
    tlb_fill_listener_if* tlb_fill_listener() const { return tlb_fill_listener_; }
    event_observer_if* eventq_hook() const { return eventq_hook_; }
    print_stuff_if& printer() { return printer_; }
    register_view_if& register_view(bool is_debug) { return views_[is_debug ? 1 : 0]; }

    // Identifiers of transaction groups: ordinary from 0, debug from 2^63.
    uint64_t next_trans_id() { return SMMU::allocate_trans_id(trans_ids_, false); }
    uint64_t next_debug_trans_id() { return SMMU::allocate_trans_id(trans_ids_, true); }

    v3_register_file_t& registers() { return registers_; }
    // The control registers' reactions: the SMMUEN and Update handshakes, the CR0 apply steps.
    control_registers_t& control() { return control_; }
    l1ste_cc_t& l1ste_cache() { return l1ste_cc_; }
    ste_cc_t& ste_cache() { return ste_cc_; }
    l1cd_cc_t& l1cd_cache() { return l1cd_cc_; }
    cd_cc_t& cd_cache() { return cd_cc_; }
    SMMU::v3_tlb_t& tlb() { return tlb_; }
    service_mode_failure_condition_t& sfm_condition() { return sfm_; }
    // Revoked on every change of SMMU_CR0 (SMMU_S_CR0), and of SMMU_AGBPA (SMMU_S_AGBPA).
    SMMU::condition_t& cr0_condition(bool non_secure) { return registers_.cr0_condition(non_secure); }
    SMMU::condition_t& agbpa_condition(bool non_secure) { return register_conditions_[non_secure ? 0 : 1]; }
    smmu_s_init_hazarded_thing_t& s_init_marker() { return s_init_marker_; }
    dvm_thing_being_hazarded_t& dvm_hazards() { return dvm_; }
    hazard_set& pri_response_hazards() { return pri_resp_.hazards; }
    priq_resp_generator_t::pri_resp_trace_t& pri_resp_trace() { return pri_resp_.resp; }
    priq_resp_generator_t::pri_resp_nop_trace_t& pri_resp_nop_trace() { return pri_resp_.nop; }
    hazard_set& event_queue_hazards(unsigned security_index) { return eventq_[security_index & 1].hazards; }
    interrupt_proxy_traces_t& interrupt_traces() { return proxy_.traces; }
    // The path of watched routes of a world (counted, or heard on its similar-mapped source).
    pmcg_monitoring_remap_transaction_intermediary_t& monitoring(bool non_secure) { return monitoring_[non_secure ? 1 : 0]; }
    atos_run_set_trace_t& atos_run_set_trace() { return atos_run_set_; }
    atos_starting_trace_t& atos_starting_trace() { return atos_starting_; }
    atos_complete_fault_inv_req_trace_t& atos_inv_req_trace() { return atos_complete_fault_inv_req_; }
    atos_complete_fault_trace_t& atos_fault_trace() { return atos_complete_fault_; }
    atos_complete_success_trace_t& atos_success_trace() { return atos_complete_success_; }
    ats_initial_trace_t& ats_initial_trace() { return ats_initial_; }
    ats_reply_success_trace_t& ats_reply_success_trace() { return ats_reply_success_; }
    ats_reply_failure_trace_t& ats_reply_failure_trace() { return ats_reply_failure_; }
    // A 32-bit draw of the model's generator.
    uint32_t random32() { return uint32_t(pv::drand48Draw(random_state_)); }
    dvm_tlbinvalidate_received_trace_t& dvm_received_trace() { return dvm_received_; }
    dvm_tlbinvalidate_complete_trace_t& dvm_complete_trace() { return dvm_complete_; }
    // The MPAM label of the SMMU's own MSIs of a world (1 Non-secure, 0 Secure).
    uint32_t proxy_mpam(unsigned which) const { return proxy_.mpam[which & 1]; }
    // An MSI carries its source's tag in its attributes (on after construction).
    bool msi_tagging() const { return proxy_.tagging; }
    void set_msi_tagging(bool v) { proxy_.tagging = v; }
    commentary_stream_t& commentary() { return commentary_; }
    // The CMD_SYNC sources of one row of model_sources::cmd_sync and a world.
    mfw::EventSourceBase& cmd_sync_source(unsigned row, bool non_secure) {
        return *cmd_sync_[(row % 8) * 2 + (non_secure ? 0 : 1)];
    }
    // A capture takes the lines whoever listens.
    bool commentary_wanted() { return commentary_.capturing() || trace_event_is_active(commentary_); }
    // The host's warning stream's test.
    bool warning_wanted() const { return streams_ && streams_->warning_stream_active(); }

    uint64_t print_flags() const { return print_flags_; }
    bool in_service_failure_mode() const { return sfm_mode_; }
    // The gate of the queues' and address-translation work: true in Service Failure Mode, once
    // the commentary has said which work stops (the line's start, then the world and the work).
    // Asked on every work step, so the usual answer is given in line.
    bool stopped_by_service_failure_mode(const char* line, const char* world = "", const char* work = "") {
        return sfm_mode_ && say_service_failure_stop(line, world, work);
    }
    // Every later transaction aborts until reset; the commentary gives the reason when there is one.
    void enter_service_failure_mode(const std::string& reason = std::string());
    bool reset_done() const { return first_reset_done_; }
    // Counts the resets; a waiting operation compares it to learn that one overtook it.
    uint32_t reset_generation() const { return reset_generation_; }
    // The effective SPLIT of the Non-secure (index 1) or Secure (index 0) stream table.
    uint32_t effective_split(unsigned security_index) const { return split_[security_index & 1]; }
    uint32_t outstanding_pri_responses() const { return pri_responses_outstanding_; }
    const std::string& identity() const { return identity_; }
    uint64_t random_state() const { return random_state_; }
    uint64_t atc_invalidate_seed() const { return atc_seed_; }
    // The ATC invalidation generator's sources.
    atc_inv_nop_trace_t& atc_inv_nop_trace() { return atc_inv_nop_; }
    atc_inv_trace_t& atc_inv_trace() { return atc_inv_; }
    atc_inv_completed_trace_t& atc_inv_completed_trace() { return atc_inv_completed_; }
    atc_inv_strange_trace_t& atc_inv_strange_trace() { return atc_inv_strange_; }
    uint32_t pri_auto_response_seed() const { return pri_resp_.seed; }
    // The largest number a port-set parameter may name. A set holds ports 0 to 63; 64 is accepted
    // and names no port.
    static constexpr uint32_t kPortListLargestNumber = 64;
    // Each port-set parameter: whether port `p` (< 64) is in it.
    bool port_in_set(unsigned which, unsigned p) const { return p < 64 && ((port_sets_[which % 3] >> p) & 1); }
    // Ports a product puts in a set whatever its parameter says (a PCIe root complex's port is a
    // PCIe-mode port).
    void add_ports_to_set(unsigned which, uint64_t ports) {
        added_port_sets_[which % 3] |= ports;
        port_sets_[which % 3] |= ports;
    }
    // The memory types HTTU updates (rawaWB until the parameter is read; a list that does not
    // parse keeps rawaWB first), and whether every type does ("any").
    const std::vector<uint32_t>& httu_memory_types() const { return httu_types_; }
    bool httu_any_memory_type() const { return httu_any_type_; }

    // Finishes the deferred revokes of remap-decision groups, newest first, so that the bus
    // decisions an operation invalidated die only after it.
    void drainRemapDecisionGroups() { process_deferred_revokes(); }
    // True when the stall manager holds a stalled transaction of either world; `manager`, when
    // given, receives the stall manager (null without one).
    bool has_stalled_transactions(stall_manager_if** manager = nullptr) const {
        if (manager) *manager = stalls_;
        return stalls_ && (stalls_->has_stalled(true) || stalls_->has_stalled(false));
    }

    // The entry discipline of every host-called operation: the model's print flags for its
    // duration, deferred revokes finished on the way out, and a reset exception ends it.
    template <class F>
    bool run_operation(F&& body) {
        operation_scope_t scope(*this);
        try {
            body();
            return true;
        } catch (const reset_exception&) {
            return false;
        }
    }

private:
    // read_table_walk_data with labels, hook or commentary.
    pv::Tx_Result read_table_walk_data_in_full(const structure_access_tag_t& tag,
                                               const pv::TransactionAttributes& attributes, uint64_t address,
                                               uint8_t* data, uint32_t bytes, uint32_t mpam,
                                               poison_annotations_t& poison, const uint32_t* hwattr);
    struct operation_scope_t {
        explicit operation_scope_t(smmuv3_arch_model_t& m) : model(m), flags(m.print_flags_) {}
        ~operation_scope_t() {
            if (__builtin_expect(model.deferred_count() != 0, 0))
                model.drainRemapDecisionGroups();
        }
        smmuv3_arch_model_t& model;
        print_flags_scope_t flags;
    };
    struct proxy_t {
        interrupt_proxy_traces_t traces;
        uint32_t mpam[2] = {0, 0};  // [1] SMMU_GMPAM's, for the Non-secure kinds; [0] SMMU_S_GMPAM's
        bool enabled[2] = {true, true};
        bool tagging = true;
    };
    struct eventq_context_t {
        hazard_set hazards;
        bool pending[2] = {false, false};
    };

    void reset(unsigned kind);
    void install_reset_callbacks();
    void on_control_registers_changed();
    // A VMID above 8 bits in SMMU_VATOS_SEL or SMMU_S_VATOS_SEL without VMID16: the registers'
    // data-changed callbacks.
    void check_SMMU_VATOS_SEL_vmid() { check_vatos_sel_vmid(true); }
    void check_SMMU_S_VATOS_SEL_vmid() { check_vatos_sel_vmid(false); }
    void check_vatos_sel_vmid(bool non_secure);
    // The thunk on SMMU_S_INIT: a change that raises INV_ALL starts the invalidation.
    static void on_S_INIT_changed(void* binding, uint64_t old_value, uint64_t new_value);
    // A write that sets SMMU_S_INIT.INV_ALL.
    void on_s_init_written();
    uint32_t debug_access(debug_register_access_t& a, bool is_read);
    bool debug_access_by_identifier(uint32_t identifier, uint64_t* value, uint32_t bytes, bool is_read);
    // Each port-set parameter (0 to 2) is parsed once; false when its text does not parse.
    bool parse_port_set_parameter(unsigned which, std::ostream& errors);
    bool parse_port_sets(std::ostream& errors);
    bool parse_httu_memory_types(std::ostream& errors);
    // Turns the given attributes into those the model's own access carries; true when the
    // domain was forced to non-shareable.
    bool make_own_attributes(pv::TransactionAttributes& a) const;
    std::ostream& error_stream();
    bool error_wanted();
    uint64_t oas_mask() const { return oas_mask_; }
    void refresh_limits();

    // 1: host bindings
    SMMU::streams_if* streams_ = nullptr;
    pv::TransactionGenerator* generator_ = nullptr;
    smmuv3_signal_mechanism_if* signals_ = nullptr;
    stall_manager_if* stalls_ = nullptr;
    invalidation_hazard_source_if* hazard_source_ = nullptr;
    reset_participant_if* reset_participant_ = nullptr;
    pcie_response_targets_if* pcie_targets_ = nullptr;
    SMMU::wait_and_signal_if* wait_and_signal_ = nullptr;
    smmuv3_interrupt_generator_if* interrupt_generator_ = nullptr;
    interrupt_outputs_if* interrupt_outputs_ = nullptr;
    upstream_translation_if* upstream_ = nullptr;
    smmuv3_pcie_atc_invalidate_if* atc_target_ = nullptr;
    smmuv3_pcie_priq_resp_if* pri_target_ = nullptr;
    own_access_hook_if* hook_ = nullptr;
    transaction_monitor_if* monitor_ = nullptr;
    own_access_labels_if* labels_ = nullptr;
    httu_update_if* httu_ = nullptr;
    poison_listener_if* poison_listener_ = nullptr;
    pmu_sink_if* pmu_sink_ = nullptr;
    bool ras_hooks_bound_ = false;
    host_ras_injection_if* ras_injection_ = nullptr;
    std::vector<consumed_poison_t>* deferred_poison_ = nullptr;
    group_completion_listener_if* group_listener_ = nullptr;
    invalidate_all_listener_if* invalidate_all_listener_ = nullptr;
    atc_completion_hook_if* atc_completion_hook_ = nullptr;
    pri_response_filter_if* pri_response_filter_ = nullptr;
    tlb_fill_listener_if* tlb_fill_listener_ = nullptr;
    event_observer_if* eventq_hook_ = nullptr;
    bool host_identities_ = true;
    dvm_message_receiver_if* dvm_receiver_ = nullptr;
    struct printer_t : print_stuff_if {
        explicit printer_t(smmuv3_arch_model_t& m) : model(m) {}
        std::ostream& print_register(std::ostream& os, std::size_t row, uint64_t value) override;
        smmuv3_arch_model_t& model;
    } printer_{*this};
    struct view_t : register_view_if {
        view_t(smmuv3_arch_model_t& m, bool d) : model(m), is_debug(d) {}
        pv::Tx_Result read(pv::ReadTransaction& tx) override { return model.register_read(is_debug, tx); }
        pv::Tx_Result write(pv::WriteTransaction& tx) override { return model.register_write(is_debug, tx); }
        smmuv3_arch_model_t& model;
        bool is_debug;
    } views_[2] = {view_t(*this, false), view_t(*this, true)};
    // 2: identifiers
    SMMU::trans_id_counters_t trans_ids_;
    uint32_t next_stag_ = 0;
    bool s2s_warned_ = false;
    // 3: flags
    bool unusable_ = false;
    bool configured_ = false;
    bool first_reset_done_ = false;
    unsigned resets_in_progress_ = 0;
    bool sources_registered_ = false;
    trace_publication_if* publication_ = nullptr;
    bool sfm_mode_ = false;
    // The commentary's line for work that Service Failure Mode stops; true.
    bool say_service_failure_stop(const char* line, const char* world, const char* work);
    // The feature set and the register file built from it.
    smmuv3_arch_features_if features_;
    v3_register_file_t registers_;
    // 4: the watched routes' paths with their similar-mapped sources (Secure, Non-secure)
    pmcg_monitoring_remap_transaction_intermediary_t monitoring_[2] = {
        pmcg_monitoring_remap_transaction_intermediary_t(false), pmcg_monitoring_remap_transaction_intermediary_t(true)};
    // 6: ATC invalidation, 7: PRI responses
    hazard_set atc_inv_hazards_[2];
    atc_inv_nop_trace_t atc_inv_nop_{model_sources::atc_inv_nop};
    atc_inv_trace_t atc_inv_{model_sources::atc_inv};
    atc_inv_completed_trace_t atc_inv_completed_{model_sources::atc_inv_completed};
    atc_inv_strange_trace_t atc_inv_strange_{model_sources::atc_inv_strange};
    uint64_t atc_seed_ = kRandomSeed;
    priq_resp_generator_t pri_resp_;
    // 11-15: configuration caches and TLB
    l1ste_cc_t l1ste_cc_;
    ste_cc_t ste_cc_;
    l1cd_cc_t l1cd_cc_;
    cd_cc_t cd_cc_;
    SMMU::v3_tlb_t tlb_;
    // 16: the model's sources
    ats_initial_trace_t ats_initial_{model_sources::ats_initial};
    ats_reply_success_trace_t ats_reply_success_{model_sources::ats_reply_success};
    ats_reply_failure_trace_t ats_reply_failure_{model_sources::ats_reply_failure};
    trace_initial_transaction_t initial_transaction_{model_sources::initial_transaction};
    trace_final_transaction_t final_transaction_{model_sources::final_transaction};
    atos_run_set_trace_t atos_run_set_{model_sources::atos_run_set};
    atos_starting_trace_t atos_starting_{model_sources::atos_starting};
    atos_complete_fault_inv_req_trace_t atos_complete_fault_inv_req_{model_sources::atos_complete_fault_inv_req};
    atos_complete_fault_trace_t atos_complete_fault_{model_sources::atos_complete_fault};
    atos_complete_success_trace_t atos_complete_success_{model_sources::atos_complete_success};
    error_vatos_sel_vmid_out_of_range_trace_t vatos_sel_vmid_out_of_range_{model_sources::vatos_sel_vmid_out_of_range};
    std::vector<std::unique_ptr<mfw::EventSourceBase>> cmd_sync_;  // 16, ns before s per row
    dvm_tlbinvalidate_received_trace_t dvm_received_{model_sources::dvm_tlbinvalidate_received};
    dvm_tlbinvalidate_complete_trace_t dvm_complete_{model_sources::dvm_tlbinvalidate_complete};
    // 17: commentary
    commentary_stream_t commentary_{model_sources::verbose_commentary};
    // 18
    what_going_to_do_with_terminated_event_trace_t terminated_event_{
        model_sources::what_going_to_do_with_terminated_event};
    smmu_poison_data_trace_t poison_{model_sources::poison_tw_data};
    // 19: Service Failure Mode
    service_mode_failure_condition_t sfm_;
    // 20: interrupt generator proxy
    proxy_t proxy_;
    // 21: event-queue writers (Secure, Non-secure)
    eventq_context_t eventq_[2];
    // 22: DVM markers
    dvm_thing_being_hazarded_t dvm_;
    // 23, 24: markers
    smmu_s_init_hazarded_thing_t s_init_marker_{*this};
    artificial_invalidate_all_hazarded_thing_t artificial_invalidate_all_;
    // 25: print flags
    uint64_t print_flags_ = 0;

    uint32_t split_[2] = {6, 6};
    // From the identification registers, refreshed at configuration and reset.
    uint64_t oas_mask_ = (uint64_t(1) << 48) - 1;
    uint64_t atc_limits_[3] = {0, 0, 0};
    // A register whose every change ends the decisions that read it; it prints as the register.
    struct register_condition_t : SMMU::condition_t {
        register_condition_t(const v3_register_file_t& r, std::size_t which) : registers(r), row(which) {}
        std::ostream& print(std::ostream& os) const override;
        const v3_register_file_t& registers;
        std::size_t row;
    };
    // SMMU_AGBPA, SMMU_S_AGBPA (SMMU_CR0 and SMMU_S_CR0 are the register file's own).
    register_condition_t register_conditions_[2];
    bool non_coherent_ = true;
    uint32_t pri_responses_outstanding_ = 0;
    uint64_t random_state_ = kRandomSeed;
    std::string identity_;
    uint64_t port_sets_[3] = {0, 0, 0};
    uint64_t added_port_sets_[3] = {0, 0, 0};
    bool port_set_parsed_[3] = {false, false, false};
    std::vector<uint32_t> httu_types_{SMMU::memory_type::rawaWB};
    bool httu_any_type_ = false;
    uint32_t reset_generation_ = 0;
    struct thunk_binding_t {
        smmuv3_arch_model_t* model;
        unsigned which;
    };
    thunk_binding_t bindings_[4] = {};
    thunk_binding_t vatos_sel_bindings_[2] = {};  // Secure, Non-secure
    thunk_binding_t s_init_binding_ = {};
    bool resetting_registers_ = false;
    control_registers_t control_{*this};
    // Holds the sources when the host gives no trace. Built last, so it goes first and lets go
    // of the sources while they still exist.
    std::unique_ptr<mfw::ComponentTrace> scratch_trace_{new mfw::ComponentTrace("", "")};
};

// Builds a model; its environment is read once here.
std::unique_ptr<smmuv3_arch_model_t> create_smmuv3_arch_model();
// The same, under the name its hosts build it by.
inline std::unique_ptr<smmuv3_arch_model_t> new_smmuv3_arch_model() { return create_smmuv3_arch_model(); }

} // namespace smmuv3
