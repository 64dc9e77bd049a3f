// The SMMUv3 component: hosts the architecture model between upstream masters and memory.
// Each upstream port pvbus_s[i] passes a bus mapper "tbu[i]" whose remap decision asks the
// model; software programs the model through pvbus_control_s. The model's own accesses (walks,
// queues, MSIs) leave on pvbus_m_tw_msi_qs or, without a separate port, on pvbus_m[0].
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "mfw/standard_ports.h"
#include "smmu/message_stream.h"
#include "smmu/value.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/atos.h"
#include "smmuv3/command_queues.h"
#include "smmuv3/dvm_receiver.h"
#include "smmuv3/httu_updates.h"
#include "smmuv3/model_support.h"
#include "smmuv3/pmu.h"
#include "smmuv3wrx/ras_injection.h"
#include "smmuv3wrx/ras_object.h"
#include "smmuv3wrx/validation.h"
#include "smmuv3wrx/work_fibers.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "vqm/attribute_transform.h"

class DVMNodeSimpleImpl;
namespace DVM {
class Message;
}
namespace pv {
class ATSTranslationRequest;
class BusMaster;
class BusSlave;
class PVBusMapper;
class RemapDecisionGroup;
class RandomContextTransactionGenerator;
class RemapRequest;
class TransactionGenerator;
} // namespace pv

namespace smmuv3 {
struct translation_result_t;
} // namespace smmuv3

namespace SMMUv3WRX {

// The component's sampled inputs (reset_in and the conf_* inputs); the family shares the type.
template <class T>
using value_t = SMMU::value_t<T>;
// The identify port (its one behaviour "identify") and the validation port (its three).
using SMMUv3WRXIdentifyProtocol_port_t = Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93;
using validation_port_t = Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93;

// An ATC invalidation the model asks for; `completed` hears the completion code (0 success,
// 1 unsupported request, 2 timeout).
struct atc_invalidation_request {
    uint64_t handle = 0;
    uint64_t address = 0;
    uint32_t log2_size = 12;
    uint32_t stream_id = 0;
    uint32_t substream_id = 0xFFFFFFFFu;
    bool global = false;
    std::function<void(uint64_t handle, uint32_t code)> completed;
};
// A page-group response the model sends; `sent` hears that it went out.
struct pri_response_record {
    uint64_t handle = 0;
    uint32_t stream_id = 0;
    uint32_t substream_id = 0xFFFFFFFFu;
    uint32_t prg_index = 0;
    uint8_t response = 0;
    uint64_t routing[5] = {};
    std::string source_name;  // who answered, when the SMMU answered by itself
    std::function<void(uint64_t handle)> sent;
};

// Where ATS translation requests and page requests from the devices go (the model's ATS and PRI
// side); each answers whether it took the request.
class service_target_if {
public:
    virtual ~service_target_if() = default;
    virtual bool ats_translation_request(unsigned port, bool non_secure, uint32_t attributes, uint32_t stream_id,
                                         uint32_t substream_id, void* request) = 0;
    virtual bool page_request(unsigned port, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                              void* request) = 0;
};

// The four transforms that shape what the SMMU sends: translated transactions, MSIs, the MPAM
// fields and the table-walk and queue accesses, each over its fixed symbol table.
// A product that reads some of the component's parameters itself takes this empty base
// beside the component, so that its own readers and the component's stay apart.
class cause_ambiguity_for_common_parameters_t {};

struct attribute_transform_set_t {
    attribute_transform_set_t();
    AttributeTransform output, msi, mpam, tw_qs;
    bool device_id_check_armed = false;
    // Reads the four texts in the order output, MSI, MPAM, table-walk/queue; messages go to
    // `os`. True when all four read.
    bool read(std::ostream& os, const std::string& output_text, const std::string& msi_text,
              const std::string& mpam_text, const std::string& tw_qs_text, bool enable_device_id_checks);
    // Whether a transform reads HWATTR_KIND_0 (all three of output, MSI and table-walk/queue
    // must read without error).
    static bool uses_hwattr_kind_0(const std::string& output_text, const std::string& msi_text,
                                   const std::string& tw_qs_text);

    // The DeviceID checks: where their warnings go and the two parameters they compare.
    std::string owner_name;
    std::ostream* message_stream = nullptr;
    uint32_t translated_device_id_base = 0;
    uint32_t smmu_msi_device_id = 0;
    uint32_t msi_device_id_check_armed = 0;
    // The identification attributes every transform step reads and writes.
    struct ids_t {
        uint64_t extended_id = 0;
        uint32_t master_id = 0xFFFFFFFFu;
        uint32_t user_flags = 0;
    };
    // A client transaction leaving the SMMU: `stream_word` bits 19:0 SubstreamID, bit 20 no
    // SubstreamID, bits 55:24 StreamID, bit 63 Non-secure; `mpam` bits 15:0 PARTID, 23:16 PMG.
    void applyOutputTransformsToTranslated(uint64_t stream_word, uint32_t st1pbha, uint32_t st2pbha, uint32_t ste_impdef1,
                          uint32_t hwattr_kind_0, uint32_t mpam, ids_t& d);
    // The SMMU's own MSIs (kinds 0 to 6), PMCG and RAS MSIs (the caller's Non-secure flag), and
    // its table-walk and queue accesses.
    void apply_msi_transforms_by_kind(unsigned kind, ids_t& a, uint32_t hwattr_kind_0, uint32_t mpam);
    void apply_msi_transforms(unsigned kind, ids_t& a, uint32_t hwattr_kind_0, uint32_t mpam, bool non_secure);
    // The same for the accesses the device sends by its second path (the RAS records' MSIs).
    void apply_msi_transforms_secondary(unsigned kind, ids_t& a, uint32_t hwattr_kind_0, uint32_t mpam,
                                        bool non_secure) {
        apply_msi_transforms(kind, a, hwattr_kind_0, mpam, non_secure);
    }
    void apply_table_walk_and_queue_transforms(bool non_secure, ids_t& a, uint32_t hwattr_kind_0, uint32_t mpam);
    // A client transaction's DeviceID: its StreamID above translated_device_id_base, modulo 2^32,
    // with the one-shot overflow and collision warnings.
    uint32_t translatedDeviceID(uint32_t stream_id);
    // The configuration-time DeviceID check (at every reset); it arms the live collision check.
    void check_device_id_ranges(bool enabled, uint32_t idr0, uint32_t idr1, uint32_t s_idr0, uint32_t s_idr1);
    // The same check as the product's start runs it: it always answers true.
    bool checkDeviceIdConfiguration(bool enabled, uint32_t idr0, uint32_t idr1, uint32_t s_idr0, uint32_t s_idr1) {
        check_device_id_ranges(enabled, idr0, idr1, s_idr0, s_idr1);
        return true;
    }

    // Each transform is made with its symbols in their fixed order.
    void declareOutputTransformSymbols();
    void declareMsiTransformSymbols();
    void declareMpamTransformSymbols();
    // One parameter's text each; messages go to `os`, `present` tells whether a transform was
    // given. The MPAM one also reads the table-walk and queue text (`tw_qs_ok` its result), then
    // reports the bits it writes that another transform writes.
    bool parseOutputTransform(std::ostream& os, const std::string& text, bool& present);
    bool parseMsiTransform(std::ostream& os, const std::string& text);
    bool parseMpamTransformAndCheckConflicts(std::ostream& os, const std::string& text, const std::string& tw_qs_text,
                                             bool& tw_qs_ok);
    bool parseTableWalkQueueTransform(std::ostream& os, const std::string& text);

private:
    void msi_common(unsigned kind, ids_t& a, uint32_t hwattr_kind_0, uint32_t mpam, bool mpam_ns);
};

class SMMUv3WRX_t;
// The feature provider the component uses when its creator gives none: the configuration its
// parameters give (read in when the component configures the model), and the four attribute
// transforms with the DeviceID checks that shape what the SMMU sends downstream.
class default_smmuv3_arch_features_t : public smmuv3::smmuv3_arch_features_if {
public:
    explicit default_smmuv3_arch_features_t(SMMUv3WRX_t& o) : owner(o) {}
    default_smmuv3_arch_features_t(const default_smmuv3_arch_features_t&) = delete;
    default_smmuv3_arch_features_t& operator=(const default_smmuv3_arch_features_t&) = delete;

    // A client transaction leaving the SMMU, translated or bypassed (`stream_word` as the
    // translation core keeps it): the output and MPAM transforms over its identification
    // attributes, with the one-shot DeviceID warnings.
    void transform_output_attributes(const smmuv3::translation_result_t& t, uint64_t stream_word,
                                     pv::TransactionAttributes& a);
    // A RAS record's MSI (kinds 9 to 11): as a counter group's, with the caller's Non-secure
    // flag; the RAS source is not used.
    void transform_ras_msi_attributes(uint32_t kind, pv::TransactionAttributes& a, const mpam_information_t& m,
                                      bool non_secure, uint32_t ras_source);

    SMMUv3WRX_t& owner;
    attribute_transform_set_t transforms;
};

// The stream-identification evaluator: howto_identify's transform over ExtendedID, MasterID
// and UserFlags, and how its result is read.
struct howto_identify_t : AttributeTransform {
    bool use_identify_port = true;   // ask the identify port, not the transform
    bool ssv_is_positive = true;     // the transform assigns SSV (else nSSV)
    bool sec_sid_is_positive = true; // the transform assigns SEC_SID (else nSEC_SID)
};

// Ends an upstream access the SMMU does not pass on: with ABORT (`abort`), else OK with
// read-as-zero/write-ignored; or with RESET_OCCURRED. Both answer all ones (not passed on).
inline uint32_t complete_with_abort(pv::RemapRequest& r, bool abort = true) {
    r.doNotCache = true;
    return smmuv3::terminate_transaction(r, abort);
}
inline uint32_t complete_with_reset_occurred(pv::RemapRequest& r) {
    r.doNotCache = true;
    return smmuv3::terminate_transaction_on_reset(r);
}

class SMMUv3WRX_HUVE_t;
class SMMUv3WRX_t;
// The device behind every port's service-request slave: PCIe service requests (ATS
// translation requests, page requests) go to the component; everything is answered
// WONTPREFETCH, the request carrying its own answer.
class service_request_device_t : public pv::pvbusslave_t::device_if {
public:
    explicit service_request_device_t(SMMUv3WRX_t& o) : owner(o) {}
    pv::Tx_Result read(uint32_t index, pv::ReadTransaction t) override;
    pv::Tx_Result write(uint32_t, pv::WriteTransaction) override { return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH); }
    pv::Tx_Result debugRead(uint32_t index, pv::ReadTransaction t) override;
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction) override {
        return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    // Service kind 1 (PCIe) goes to the owner's service_request; any other kind does nothing.
    void service_request_dispatch(uint32_t index, pv::ReadTransaction& t);

    SMMUv3WRX_t& owner;
};
// The VMID a bypassing transaction records: bits 15:0 of SMMU_S_AGBPA for a Secure stream;
// none (-1) for a Non-secure one.
inline int32_t vmid_for_bypass(bool non_secure, uint32_t agbpa) { return non_secure ? -1 : int32_t(agbpa & 0xFFFF); }
// Non-secure RAS register accesses: always without a Secure side (SMMU_S_IDR1 bit 31), else as
// imp_def_ras_allow_non_secure_accesses_if_supports_secure says.
inline bool ras_allows_non_secure_access(uint32_t s_idr1, bool allowed_with_secure_side) {
    return ((s_idr1 >> 31) & 1) == 0 || allowed_with_secure_side;
}

class SMMUv3WRX_t : public gen::ComponentShell,
                    public SMMU::streams_if,
                    public pv::pvbusslave_t::device_if,
                    public pv::pvbusmaster_t::dvm_receiver_if,
                    public smmuv3::ras_error_injection_if,
                    public smmuv3::group_completion_listener_if,
                    public smmuv3::upstream_translation_if {
public:
    static constexpr unsigned kPorts = 64;
    enum class reset_state_t { not_started, in_reset, released, running, unusable };

    // `features`: the creator's features object, which receives the parameters' values and
    // configures the model; none for the component's own default one.
    SMMUv3WRX_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                smmuv3::smmuv3_arch_features_if* features = nullptr);
    ~SMMUv3WRX_t() override;
    // The name a port is published under: the entry "rename_port.<own name>" of the parameter
    // map when there is one (an empty entry publishes it under the empty name), else its own name.
    static std::string publishedPortName(const mfw::Params& params, const std::string& own);

    // SMMU::streams_if
    // The information and debug texts are events of "ArchMsg.Info.info" and "debug", one per
    // line; "debug" is registered only while KELVANE_SMMUv3WRX_DEBUG is present.
    // Warnings are events of "ArchMsg.Warning.warning"; errors leave as error messages of the
    // component (or, with all_error_messages_through_trace, events of "ArchMsg.Error.error"),
    // and until the first reset they are collected and reported then as fatal. Between init and
    // the first transaction (the first reset for debug) the streams capture their text and
    // hand it on once someone listens.
    std::ostream& debug_stream() override { return debug_messages_.stream(); }
    bool debug_stream_active() override { return debug_messages_.active(); }
    std::ostream& info_stream() override { return info_messages_.stream(); }
    bool info_stream_active() override { return info_messages_.active(); }
    std::ostream& warning_stream() override { return keep_messages_ ? warning_ : warning_messages_.stream(); }
    bool warning_stream_active() override { return warning_messages_.active(); }
    std::ostream& error_stream() override { return error_; }
    bool error_stream_active() override { return true; }

    // The entry of upstream transactions (each tbu's "remap"); a product may admit or rewrite
    // them first.
    virtual unsigned translate(unsigned port, pv::RemapRequest& r);
    // An identified upstream transaction, as the model hands it back: the stream admitted, then
    // translated (waiting in a stall when it must) and completed.
    uint32_t translate_upstream(uint32_t port, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                                pv::RemapRequest& r) override;
    // The attributes a translated access leaves with, through the output and MPAM transforms.
    virtual void apply_output_transforms(const smmuv3::translation_result_t& t, pv::TransactionAttributes& a, bool non_secure,
                                 uint32_t stream_id, uint32_t substream_id);
    // The parameter that holds the list of PCIe-mode ports, as messages about it name it.
    // At init, before the identification: a port list that does not parse is fatal.
    void check_architecture_features();
    virtual const char* pnu_ind_ports_parameter_name() const {
        return "ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID";
    }
    // The VMID a stream in global bypass records from its world's SMMU_(S_)AGBPA: bits 15:0 for
    // a Secure stream (`vmid_for_bypass`); a product may record none.
    virtual std::optional<uint16_t> bypass_attribute_override(bool non_secure, uint32_t register_value) const {
        const int32_t vmid = vmid_for_bypass(non_secure, register_value);
        return vmid < 0 ? std::nullopt : std::optional<uint16_t>(uint16_t(vmid));
    }
    // Transform texts that did not parse, or that write the same bits twice, found at a reset:
    // fatal for the plain SMMU; a product may report them among its own messages and go on.
    virtual void transformsRejected(const std::string& text) { fatal(getHierarchicalName() + ": " + text); }
    // Whether every reset reads the transforms and checks the DeviceID range again (re-arming
    // the one-shot warnings); a product may read them once, at its start.
    virtual bool transformsReadAtEveryReset() const { return true; }
    // What construction could not build (its path, ": " and the text), told at the first reset:
    // fatal for the plain SMMU; a product tells it as an error and goes on.
    virtual void constructionMessagesAtReset(const std::string& block) { fatal(block); }
    // After identification: a product may change the StreamID, or refuse the transaction
    // (false), which then ends with an abort.
    virtual bool admitStream(unsigned port, bool non_secure, unsigned& stream_id) {
        (void)port; (void)non_secure; (void)stream_id;
        return true;
    }
    // The register file's accesses (pvbus_control_s, one port: index 0).
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return registerAccessRead(t, false); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return registerAccessWrite(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return registerAccessRead(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return registerAccessWrite(t, true); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    pv::Tx_Result registerAccessRead(pv::ReadTransaction& tx, bool debug);
    pv::Tx_Result registerAccessWrite(pv::WriteTransaction& tx, bool debug);
    virtual void reset_in_changed(mfw::Signal::State s);
    // DVM messages. While reset_in holds, every one is accepted and ignored (the reset empties
    // the TLB); before the SMMU is ready, accepted untouched. One travelling up from below
    // port `port` (port 0's shared path only) is carried out: DVM::ok once done, DVM::error for
    // none. One travelling down from a master above a port is accepted and changes nothing:
    // the SMMU takes maintenance from the system side, not from its own devices.
    uint32_t handle_upstream_dvm_message(unsigned port, DVM::Message* m);
    uint32_t handle_downstream_dvm_message(unsigned port, DVM::Message* m);
    // One that reached pvbus_m_tw_msi_qs (a separate walk port only): carried out; false when
    // the SMMU is not ready or there is no message.
    bool handleDVMMessage(uint32_t port, DVM::Message* m) override;
    bool receive_dvm_message(uint32_t port, DVM::Message* m);
    // Send-event to the processors: sev_out is driven Set, then Clear (nothing when unconnected).
    void pulse_sev_out();
    // One 4-byte MSI write (little-endian data) on the table-walk and queue master; true when it
    // completed OK.
    bool write_msi(uint32_t data, uint64_t address, const pv::TransactionAttributes& attributes);
    // Kinds 7 and 8 (PMCG Secure, Non-secure), 9 to 11 (RAS FHI, ERI, CRI) on their value
    // ports when connected; other kinds do nothing. No pulse, no MSI.
    void set_pmcg_interrupt_value_only(unsigned kind, uint32_t value);
    void set_ras_interrupt_value_only(unsigned kind, uint32_t value);
    // The value as above, then, unless a reset came in between, the kind's wired interrupt
    // (`pmcgWiredInterrupt`, `rasWiredInterrupt`) for the group in bits 31:16 of the value. False
    // when a reset came while the outputs were driven.
    bool set_pmcg_interrupt_value(unsigned kind, uint32_t value);
    bool set_ras_interrupt_value(unsigned kind, uint32_t value);
    // The model's interrupt of a counter group (kinds 7, 8) or RAS group (9 to 11) without an
    // MSI, with the origin's identity: here the value output, then the wired interrupt; a
    // product drives its own outputs. False when a reset came while the outputs were driven.
    virtual bool raise_pmcg_interrupt(unsigned kind, uint32_t identifier) {
        return set_pmcg_interrupt_value(kind, identifier);
    }
    virtual bool raise_ras_interrupt(unsigned kind, uint32_t identifier) {
        return set_ras_interrupt_value(kind, identifier);
    }
    void drive_pmcg_value_output(unsigned kind, uint32_t identifier) {
        set_pmcg_interrupt_value_only(kind, identifier);
    }
    void drive_ras_value_output(unsigned kind, uint32_t identifier) {
        set_ras_interrupt_value_only(kind, identifier);
    }
    // A counter group without an MSI address raised its wired interrupt (world 0 Secure, 1
    // Non-secure), after its value port took the group's identity: the combined wire of the
    // world pulses; a product drives its own outputs instead.
    virtual void pmcgWiredInterrupt(unsigned world, uint32_t pmcg);
    // A RAS group without an MSI raised its wired interrupt (kind 0 fault handling, 1 error
    // recovery, 2 critical), after the value port was set; a product drives its own outputs.
    virtual void rasWiredInterrupt(unsigned group, unsigned kind) { (void)group; (void)kind; }
    // Whether a Non-secure access may reach RAS group `group`'s registers: without a Secure side
    // always, else as imp_def_ras_allow_non_secure_accesses_if_supports_secure says.
    virtual bool non_secure_ras_access_allowed(unsigned group);
    // The RAS error records the `ras` text chose (null without).
    smmuv3::SMMU_RAS_if* rasObject() { return ras_.get(); }
    // Sends the interrupts the records queued on the generators when no work fiber will (no
    // scheduler); after raising errors on the records from outside a register access or a
    // translation.
    void completeRasInterrupts();
    // Node `node` (0 the TCU, n + 1 TBU n) is reset on its own: the RAS interrupts its group
    // queued are dropped and its records reset.
    void reset_node(unsigned node);
    // A host's RAS resets of group `group` (-1: every group); the group's queued RAS interrupts
    // are dropped first. The first resets the records, their counters and the interrupt
    // configuration, the second only the interrupt configuration.
    void ras_reset_records(int32_t group);
    void ras_reset_group_state(int32_t group);
    // A test bench's error into the records (the interrupts they raise are sent before it
    // returns when there are no work fibers).
    bool inject_ras_error(const smmuv3::ras_injection_request_t& request) override;
    // Asked for the errors to inject at the end of every transaction group (null: none).
    void setRasInjectionHook(smmuv3::ras_injection_hook_if* hook) { ras_injection_hook_ = hook; }
    void transaction_group_completed(uint64_t trans_id, bool non_secure, uint64_t page_address) override;
    // A PCIe service access from upstream port `port` (reached through the port's second
    // downstream side): ATS translation requests and page requests go to the service target.
    void service_request(unsigned port, pv::ReadTransaction& t);
    // An ATS translation request the model answers (without a service target of the host).
    void answerAtsRequest(unsigned port, bool non_secure, uint32_t attributes, uint32_t stream_id,
                          uint32_t substream_id, pv::ATSTranslationRequest& request);
    void set_service_target(service_target_if* t) { service_target_ = t; }
    // Queued for work fibers 1 to 9, which deliver them on pvbus_id_routed_m addressed by
    // StreamID (without fibers they are delivered at once).
    void atc_invalidate(const atc_invalidation_request& q);
    void priq_response(const pri_response_record& r);
    void perform_atc_invalidation(const atc_invalidation_request& q);
    void send_pri_response(const pri_response_record& r);
    // One service message to the device of `stream_id`: 1 when it was consumed, 0 when nobody
    // took it, 0xFFFFFFFF when the access failed or the master is unconnected.
    // A product routes them its own way.
    virtual uint32_t id_routed_read_byte(uint32_t stream_id, void* message, uint64_t size);
    // A hardware table update: compare-and-swap of the 8-byte descriptor at `address` (from
    // `compare` to `swap`) as a far atomic on the table-walk master. True with the old value in
    // `old` when the access completed OK; false when nobody served it or it failed. The access
    // carries the MPAM label `mpam` (PMG 23:16, PARTID 15:0) of the world `mpam_ns`.
    bool httu_descriptor_update(const pv::TransactionAttributes& a, uint64_t address, uint64_t compare, uint64_t swap,
                                uint64_t* old, uint32_t mpam = 0, bool mpam_ns = true);
    // Settles discretionary hardware updates (decision 1) from the component's seeded
    // generator: 2 (update) when a draw modulo 100 is below the parameter's percentage, else 0.
    // The dirty-state decision is drawn only when, bit 1 aside, it is 1; it is returned with
    // bit 1 cleared when it was not drawn.
    uint32_t httu_discretionary_decisions(uint32_t& af, uint32_t& dbm);
    // The component's five trace classes (the family's rows).
    using smmu_atc_inv_start_trace_t = SMMU::atc_inv_start_trace_t;
    using smmu_atc_inv_end_trace_t = SMMU::atc_inv_end_trace_t;
    using smmu_priq_resp_trace_t = SMMU::priq_resp_trace_t;
    using smmu_priq_resp_fake_return_trace_t = SMMU::priq_resp_trace_t;
    using smmu_thread_wait_wake_trace_t = SMMU::thread_wait_wake_trace_t;
    smmu_atc_inv_start_trace_t atc_inv_start_trace{SMMU::component_sources::smmu_atc_inv_start};
    smmu_atc_inv_end_trace_t atc_inv_end_trace{SMMU::component_sources::smmu_atc_inv_end};
    smmu_priq_resp_trace_t priq_resp_start_trace{SMMU::component_sources::smmu_priq_resp_start};
    smmu_priq_resp_fake_return_trace_t priq_resp_fake_return_trace{
        SMMU::component_sources::smmu_priq_resp_fake_return};
    // The background work fibers (null without a scheduler).
    work_fibers_t* workFibers() { return work_.get(); }
    // Launches the pool when there are no fibers and none waits to launch.
    void ensure_work_fibers() {
        if (work_) work_->ensure_work_fibers();
    }

    // The parameter report ("print_out_parameters" of validation_port); a product prints its own.
    virtual void print_parameters(std::ostream& os) { print_parameter_report(os, ""); }
    // "fill_out_ifs": the harness's observers and settings are kept, the component's error and
    // work queries handed back.
    void fill_out_ifs(smmuv3::validation_ifs* ifs);
    const uint64_t* validationSettings() const { return validation_settings_; }

    // StreamID, SubstreamID (0xFFFFFFFF when none) and security of one upstream transaction:
    // from the identify port, or from howto_identify's transform over the attributes.
    void identifyStream(unsigned port, const pv::TransactionAttributes* a, bool* non_secure, unsigned* stream_id,
                        unsigned* substream_id);
    bool usesIdentifyPort() const { return howto_.use_identify_port; }
    // How StreamIDs are obtained when the identify port is needed and unconnected: printed at reset.
    const std::string& streamIdNote() const { return stream_id_note_; }
    const attribute_transform_set_t& transforms() const { return transforms_; }
    const default_smmuv3_arch_features_t& default_features() const { return default_features_; }
    default_smmuv3_arch_features_t& default_features() { return default_features_; }
    // The features object in use: the creator's, else the default one.
    smmuv3::smmuv3_arch_features_if& features() { return *features_; }
    // The register file's per-page hook: all ones, the device interface's own answer.
    uint32_t page_hook(uint32_t, pv::TransactionAttributes*, uint64_t, bool) const { return 0xFFFFFFFFu; }
    const attribute_transform_set_t& attribute_transform_set() const { return transforms_; }
    uint32_t agbpaImpdefWidth() const { return agbpa_width_; }
    // Problems the component cannot run with, each line prefixed by the instance path: those
    // nothing received, or all of them while messages are kept.
    std::string fatals() const { return fatal_.str(); }

    // The pmu and ras schemes the texts name ("" when none or refused).
    const std::string& pmuScheme() const { return pmu_scheme_; }
    const std::string& rasScheme() const { return ras_scheme_; }
    // The counter groups `pmu` placed (null without), and the placement as the configuration
    // listing prints it.
    smmuv3::pmu_t* pmu() { return pmu_.get(); }
    smmuv3::imp_def_pmu_distributed_0_t* pmuPlacement() { return pmu_placement_.get(); }
    // The ATS service reports each translation request it receives on a port (event 6, counted
    // on the TCU's group while the world is monitored).
    void countAtsRequest(unsigned port, bool non_secure, uint32_t stream_id);
    smmuv3::pmu_system_side_t* pmuSystemSide() { return pmu_side_.get(); }
    std::string pmuListing() const;
    reset_state_t state() const { return state_; }
    // Before start 0, in reset 1, sampling after a release 2, running 3, unusable 4.
    reset_state_t lifecycle_state() const { return state_; }
    // How many times the model has been reset: work that drives outputs stops when it changes.
    uint64_t resetCount() const { return resets_; }
    uint64_t unusableTransactions() const { return unusable_count_; }
    // The sources of the warning and error streams ("ArchMsg.Warning.warning",
    // "ArchMsg.Error.error").
    SMMU::message_stream_t<>& warningMessages() { return warning_messages_; }
    SMMU::message_stream_t<>& errorMessages() { return error_messages_; }
    SMMU::message_stream_t<>& debugMessages() { return debug_messages_; }
    // For tests: keep a copy of everything warned or reported as an error from now on (set
    // before init); without it nothing of a message stays once it has gone out.
    void keepMessages(bool on) { keep_messages_ = on; }
    // Everything written to the warning and error streams, as written, while kept.
    std::string warnings() const { return warning_.text(); }
    std::string errors() const { return error_.text(); }
    // Errors kept for the unusable report: the last one while running, else up to about 512
    // characters of them.
    const std::string& lastErrors() const { return last_errors_; }
    smmuv3::smmuv3_arch_model_t& model() { return *model_; }
    smmuv3::command_queues_t& commandQueues() { return *cmdqs_; }
    // A second receiver of every source the component publishes, in the model's order; set
    // before initialisation.
    void setTraceSourceSink(smmuv3::trace_source_sink_if* sink) { trace_sink_ = sink; }
    unsigned portCount() const { return ports_; }
    bool separateWalkPort() const { return separate_; }
    pv::pvbusmaster_t& walkMaster() { return tw_msi_qs_master_; }

    void initCode() override;
    void resetCode(int level) override;
    // The debug interface with the register view; it is filled at the end of init.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    // Published ports.
    Quorvel_Top_NMS::PVBus_93 pvbus_s[kPorts], pvbus_m[kPorts], pvbus_m_tw_msi_qs;
    // The register file's slave: its accesses reach the device operations below.
    pv::pvbusslave_t pvbus_control_s;
    // Id-routed service messages (ATC invalidations, PRI responses) leave here.
    pv::pvbusmaster_t pvbus_id_routed_m;
    SMMUv3WRXIdentifyProtocol_port_t identify;
    // Published under its own name whatever the renaming parameters say.
    validation_port_t validation_port;
    Quorvel_Top_NMS::Signal_93 reset_in;
    Quorvel_Top_NMS::ClockSignal_93 clk_in;
    // Interrupt outputs in kind order (0 S_EVENTQ .. 6 GERROR), then the combined pair.
    static constexpr unsigned kInterruptSignals = 9;
    Quorvel_Top_NMS::Signal_93 irq_out[kInterruptSignals];
    static constexpr unsigned kValuePorts = 5;
    mfw::ValuePort irq_value_out[kValuePorts];
    Quorvel_Top_NMS::Signal_93 sev_out;
    static constexpr unsigned kConfInputs = 6;
    Quorvel_Top_NMS::Signal_93 conf_in[kConfInputs];
    static const char* const kInterruptNames[kInterruptSignals];
    static const char* const kValuePortNames[kValuePorts];
    static const char* const kConfNames[kConfInputs];
    // reset_in and each configuration input as a sampled value, with its two trace sources.
    value_t<bool>& resetInValue() { return *reset_in_value_; }
    value_t<bool>& confValue(unsigned i) { return *conf_values_[i]; }

protected:
    // A product built on this component: its own identity in the property table; the
    // parameters are this component's, as the product configured them.
    SMMUv3WRX_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                const gen::ShellProperties& identity, smmuv3::smmuv3_arch_features_if* features = nullptr);
    // Makes the debug view and registers the component's own trace sources; a product calls it
    // once its own parameters are listed, before registering its own sources.
    void publishOwnTraceSources();
    // A product that changes StreamIDs after identification says how.
    void appendStreamIdNote(const std::string& text) { stream_id_note_ += text; }
    // The pause of the work fibers before each piece of implementation-defined work: none
    // unless a product has a parameter for it.
    void setImpDefWorkTicks(uint64_t ticks) { imp_def_work_ticks_ = ticks; }
    // Drops every translated route the upstream mappers keep, so the next access asks again.
    void revokeRoutes();
    // The simulated time in ticks (0 without a scheduler), and when the reset was last released.
    uint64_t simulatedTime();
    uint64_t releaseTime() const { return release_time_; }
    // A transaction that arrives on port `name` `index` while it is held in reset: warned of
    // (unless a debugger's) and aborted.
    uint32_t reject_transaction_in_reset(pv::RemapRequest& r, const char* name, unsigned index);
    // One service message through `master` (its generator made on first use into `gen`) at
    // `address`: as id_routed_read_byte answers, for a product's own routed masters.
    uint32_t port_id_routed_read_byte(pv::TransactionMasterControl* master,
                                      pv::RandomContextTransactionGenerator*& gen,
                                      uint64_t address, void* message, uint64_t size);
    // The ID words and GBPA reset values the parameters give, as the driven inputs edit them,
    // into the model; false (and unusable) when the model refuses them.
    bool apply_id_registers();
    // For good: every later transaction is refused, resets included.
    void becomeUnusable() {
        state_ = reset_state_t::unusable;
        revokeRoutes();
    }
    // A block of lines that names the component (its path, ": " and the text) is one error,
    // not one error a line under a second prefix; through the trace it is its lines as written.
    void errorBlock(const std::string& block);
    // Ends the window after a release that `behaviour_of_sampled_at_reset_signals` 1 opens.
    void closeSamplingWindow() {
        if (state_ == reset_state_t::released) state_ = reset_state_t::running;
    }

private:
    bool ready_for_transaction();
    // Reads reset_in: before anything drove it, its default, which a later drive then warns of.
    bool resetInHeld() { return reset_in_value_->get(); }
    void report_if_unusable();
    smmuv3::smmuv3_arch_features_if featuresFromParameters() const;
    void configureIdentification(const std::string& text);
    void release();
    void resetWork();
    // Tells translation unit i's mapper that its map changes, then resets it.
    void reset_port(unsigned i);
    void checkSchemes();

    void resetModel();
    // A configuration input's new level; its edit of the ID words waits for the next release,
    // or takes effect at once at the instant of one.
    void confChanged(unsigned i, bool value);
    // The configuration inputs' handlers, in kConfNames order.
    void conf_system_supports_sev_changed(mfw::Signal::State s) { confChanged(0, s == mfw::Signal::Set); }
    void conf_system_supports_httu_changed(mfw::Signal::State s) { confChanged(1, s == mfw::Signal::Set); }
    void conf_system_supports_btm_changed(mfw::Signal::State s) { confChanged(2, s == mfw::Signal::Set); }
    void conf_system_supports_cohacc_changed(mfw::Signal::State s) { confChanged(3, s == mfw::Signal::Set); }
    void conf_reset_of_SMMU_GBPA_ABORT_changed(mfw::Signal::State s) { confChanged(4, s == mfw::Signal::Set); }
    void conf_reset_of_SMMU_S_GBPA_ABORT_changed(mfw::Signal::State s) { confChanged(5, s == mfw::Signal::Set); }
    // A release's action: the ID words into the model, then the model's reset.
    void reset_architecture_model();

    SMMU::message_stream_t<> info_messages_{SMMU::component_sources::info};
    SMMU::message_stream_t<> warning_messages_{SMMU::component_sources::warning};
    SMMU::message_stream_t<> error_messages_{SMMU::component_sources::error};
    SMMU::message_stream_t<> debug_messages_{SMMU::component_sources::debug};
    // A stream that keeps what it is given and passes it on, flushes included.
    class recorded_stream_t : public std::ostream {
    public:
        explicit recorded_stream_t(std::ostream& to) : std::ostream(&buf_), buf_(to) {}
        const std::string& text() const { return buf_.text; }

    private:
        struct buf_t : std::streambuf {
            explicit buf_t(std::ostream& t) : to(t) {}
            int_type overflow(int_type c) override;
            std::streamsize xsputn(const char* s, std::streamsize n) override;
            int sync() override;
            std::ostream& to;
            std::string text;
        } buf_;
    };
    recorded_stream_t warning_{warning_messages_.stream()};
    bool keep_messages_ = false;
    // The model's error stream: each line it is given, once flushed, is one error.
    class error_stream_t : public std::ostream {
    public:
        explicit error_stream_t(SMMUv3WRX_t& owner) : std::ostream(&buf_), buf_(owner) {}
        const std::string& text() const { return buf_.text; }
        bool reported() const { return buf_.reported; }
        void record(const std::string& t) {
            if (buf_.owner.keep_messages_) buf_.text += t;
        }

    private:
        struct buf_t : std::streambuf {
            explicit buf_t(SMMUv3WRX_t& o) : owner(o) {}
            int_type overflow(int_type c) override;
            std::streamsize xsputn(const char* s, std::streamsize n) override;
            int sync() override;
            SMMUv3WRX_t& owner;
            std::string text, pending;
            bool reported = false;
        } buf_;
    } error_{*this};
    void errorLine(const std::string& line);
    // Text on the component's fatal stream (kept for fatals() when nothing receives it).
    void fatal(const std::string& text);
    // The messages of the construction steps and every error before the first reset.
    std::ostringstream construction_messages;
    bool collect_construction_messages = true;
    bool all_errors_through_trace_ = false;
    std::string last_errors_;
    bool capturing_ = false;
    void endCapture();
    smmu_thread_wait_wake_trace_t thread_trace_{SMMU::component_sources::smmu_thread_wait_wake};
    uint64_t reset_generation_ = 0;
    std::unique_ptr<value_t<bool>> reset_in_value_;
    std::unique_ptr<value_t<bool>> conf_values_[kConfInputs];
    bool conf_driven_[kConfInputs] = {};

    std::unique_ptr<smmuv3::smmuv3_arch_model_t> model_;
    std::unique_ptr<component_random_t> random_;  // seeded from "seed"; the fibers draw from it too
    std::unique_ptr<smmuv3::process_httu_updates_t> httu_;  // bound to the model; uses the table-walk master
    // Built after the model and gone before it. Their work runs on work fiber 0; without a
    // scheduler, after each register access (and after a translation that left some).
    std::unique_ptr<smmuv3::command_queues_t> cmdqs_;
    // The command queue's ATC invalidations leave as service messages; each answer goes back
    // to the queue under its tag.
    class atc_bridge_t : public smmuv3::smmuv3_pcie_atc_invalidate_if {
    public:
        explicit atc_bridge_t(SMMUv3WRX_t& c) : c_(c) {}
        void atc_invalidate(const smmuv3::atc_invalidation_t& inv, uint64_t tag) override;

    private:
        SMMUv3WRX_t& c_;
    };
    std::unique_ptr<atc_bridge_t> atc_bridge_;
    // Page-group responses from the queues, to the devices.
    class pri_bridge_t : public smmuv3::smmuv3_pcie_priq_resp_if {
    public:
        explicit pri_bridge_t(SMMUv3WRX_t& c) : c_(c) {}
        void priq_response(const smmuv3::command_queues_t::pri_response_t& p) override;

    private:
        SMMUv3WRX_t& c_;
    };
    std::unique_ptr<pri_bridge_t> pri_bridge_;
    // SMMU_(S_)GATOS and SMMU_(S_)VATOS: run on the ATOS work fibers, or after each register access.
    std::unique_ptr<smmuv3::atos_operations_t> atos_;
    // Translated routes the upstream mappers keep; every executed invalidation drops them.
    std::unique_ptr<pv::RemapDecisionGroup> routes_;
    std::ostringstream info_, fatal_;
    uint64_t imp_def_work_ticks_ = 0;
    std::string stream_id_note_ =
        "The parameter howto_identify is set to use_identify.\n"
        "This says to the 'identify' port to extract the StreamID, SubstreamID, SSV and\n"
        "SEC_SID from calling the identify behaviour on the identify port.\n"
        "However, the identify port does not have a connected identify behaviour\n"
        "implemented.\n"
        "Simple implementations can set howto_identify to directly extract the values\n"
        "from the transaction attributes.  For example:-\n"
        "    SEC_SID=ExtendedID[63], SSV=ExtendedID[62], SubstreamID=ExtendedID[51:32], StreamID=ExtendedID[31:0]\n";
    howto_identify_t howto_;
    // The provider the model's features come from; its transforms shape what the SMMU sends.
    default_smmuv3_arch_features_t default_features_{*this};
    smmuv3::smmuv3_arch_features_if* features_ = &default_features_;
    attribute_transform_set_t& transforms_ = default_features_.transforms;
    bool transforms_read_ = false;
    // The model's own reads and queue writes, and the hardware updates, leave through the
    // table-walk and MPAM transforms.
    class own_labels_t : public smmuv3::own_access_labels_if {
    public:
        explicit own_labels_t(SMMUv3WRX_t& c) : c_(c) {}
        void label_own_access(pv::TransactionAttributes& a, bool non_secure, uint32_t mpam, uint32_t hwattr) override;

    private:
        SMMUv3WRX_t& c_;
    } own_labels_{*this};
    uint32_t agbpa_width_ = 0;
    unsigned ports_ = 1;
    bool separate_ = false;
    bool in_reset_ = false;
    std::string kind_name_;  // "kind_name": the debug interface's target name
    std::vector<mfw::Signal::State> deferred_reset_in_;  // driven before the first reset
    uint64_t resets_ = 0;
    unsigned release_mode_ = 0;  // 1: released until the first transaction, else running at once
    uint64_t release_time_ = 0;
    bool configured_ = false;
    reset_state_t state_ = reset_state_t::not_started;
    uint64_t unusable_count_ = 0;
    uint64_t register_file_size_ = 0x100000;
    SMMUv3WRX_HUVE_t* debug_object_ = nullptr;  // owned by the shell

    pv::PVBusMapper* tbu_[kPorts] = {};
    pv::PVBusMapper* merge_ = nullptr;  // port 0's path shared with the model's own accesses
    // The model's table walks, queue accesses and MSIs: published as pvbus_m_tw_msi_qs when
    // separate, else merged into port 0's path.
    pv::pvbusmaster_t tw_msi_qs_master_;
    pv::TransactionGenerator* own_gen_ = nullptr;
    std::unique_ptr<pv::TransactionGenerator> msi_gen_;
    // The model's interrupts leave here: MSI writes, pulses on irq_out, sev_out.
    struct interrupt_out_t;
    std::unique_ptr<interrupt_out_t> interrupt_out_;
    service_request_device_t service_request_device_{*this};
    // Each port's: its mapper's second downstream side, answered by the device above.
    pv::pvbusslave_t service_request_slave[kPorts];
    service_target_if* service_target_ = nullptr;
    pv::RandomContextTransactionGenerator* id_gen_ = nullptr;
    pv::RandomContextTransactionGenerator* atomic_gen_ = nullptr;  // on the table-walk master
    Quorvel_Top_NMS::PVBusMapperControl_93 tbu_control_[kPorts];
    // After the model: the fibers and their pool go first, then the model.
    std::unique_ptr<SMMU::wait_and_signal_if> pool_;
    std::unique_ptr<work_target_if> work_target_;  // the queue side of the fibers
    std::unique_ptr<work_fibers_t> work_;
    // Broadcast TLB maintenance from upstream; its sender waits on the pool.
    std::unique_ptr<smmuv3::dvm_wait_host_if> dvm_wait_;
    std::unique_ptr<smmuv3::dvm_receiver_t> dvm_;
    // The queries handed to a validation harness.
    struct error_query_t : smmuv3::is_there_an_error_if {
        const SMMUv3WRX_t* owner;
        explicit error_query_t(const SMMUv3WRX_t* o) : owner(o) {}
        bool is_there_an_error() const override { return owner->error_.reported(); }
    } error_query_{this};
    struct work_query_t : smmuv3::is_there_work_if {
        SMMUv3WRX_t* owner;
        explicit work_query_t(SMMUv3WRX_t* o) : owner(o) {}
        uint16_t work_to_do() override { return owner->work_ ? owner->work_->work_to_do() : 0; }
    } work_query_{this};
    uint64_t validation_settings_[5] = {};
    std::string pmu_scheme_, ras_scheme_;
    // After the model's hooks: the records' window and the model's poisoned reads. Their
    // interrupts queue on the generators' RAS lists; a pass sends them.
    std::shared_ptr<smmuv3::SMMU_RAS_if> ras_;
    struct ras_hooks_t;
    std::unique_ptr<ras_hooks_t> ras_hooks_;
    std::unique_ptr<smmuv3::ras_interrupt_link_t> ras_link_;
    bool register_observer_given_ = false;
    // The RAS records the `ras` text names; complaints go to construction_messages.
    void build_ras_scheme();
    bool inject_ras_error_request(const smmuv3::ras_injection_request_t& r);
    // The model's RAS operations reach the records here.
    struct ras_injection_host_t : smmuv3::host_ras_injection_if {
        SMMUv3WRX_t* owner;
        explicit ras_injection_host_t(SMMUv3WRX_t* o) : owner(o) {}
        bool inject_ras_error_request(const smmuv3::ras_injection_request_t& r) override {
            return owner->inject_ras_error_request(r);
        }
        void connect_smmu_ras_and_register_changed_monitor() override {
            owner->connect_smmu_ras_and_register_changed_monitor();
        }
    } ras_injection_host_{this};
    smmuv3::ras_injection_hook_if* ras_injection_hook_ = nullptr;
    void attachRas();
    // Every change of an error record's register reaches the validation harness's observer, when
    // it gave one; the commentary tells those of the register software writes.
    void connect_smmu_ras_and_register_changed_monitor();
    smmuv3::ras_register_monitor_if* ras_observer_ = nullptr;
    // The record register software is writing (the commentary tells only its changes), if any.
    struct ras_software_write_t {
        bool active = false;
        uint32_t group = 0;
        uint64_t offset = 0, bytes = 0;
    } ras_software_write_;
    std::unique_ptr<smmuv3::imp_def_pmu_distributed_0_t> pmu_placement_;
    std::unique_ptr<smmuv3::pmu_t> pmu_;
    std::unique_ptr<smmuv3::pmu_system_side_t> pmu_side_;
    // The model's misses reach the counter groups of their port as they happen.
    struct pmu_sink_t : smmuv3::pmu_sink_if {
        explicit pmu_sink_t(SMMUv3WRX_t& o) : owner(o) {}
        uint64_t pending_pmu_events(bool non_secure, uint32_t port) override;
        void pmu_event(uint32_t port, bool non_secure, uint32_t event, uint32_t stream_id) override;
        SMMUv3WRX_t& owner;
    } pmu_sink_{*this};
    // Counts the accesses that pass the model's monitoring path.
    struct transaction_counter_t : smmuv3::monitored_transaction_counter_if {
        explicit transaction_counter_t(SMMUv3WRX_t& o) : owner(o) {}
        void count_transaction(unsigned tbu, bool non_secure, uint32_t stream_id, bool pcie_translated) override;
        SMMUv3WRX_t& owner;
    } transaction_counter_{*this};
    // Gives the model the sources of the queues, the generators, the PRI queue and the counter
    // groups at their places in its registration.
    struct trace_publication_t : smmuv3::trace_publication_if {
        explicit trace_publication_t(SMMUv3WRX_t& o) : owner(o) {}
        void publish(step_t step, mfw::ComponentTrace* trace, smmuv3::trace_source_sink_if* sink) override;
        SMMUv3WRX_t& owner;
    } trace_publication_{*this};
    smmuv3::trace_source_sink_if* trace_sink_ = nullptr;
    // The model's sources as construction published them, for a receiver set later, and where
    // the counter groups' fall among them.
    struct published_sources_t : smmuv3::trace_source_sink_if {
        void add_source(mfw::EventSourceBase* s) override { sources.push_back(s); }
        std::vector<mfw::EventSourceBase*> sources;
        std::size_t counter_groups_at = std::size_t(-1);
    } model_sources_;
    // Runs the interrupt generators' queued sends (and other waiting queue work).
    void sendQueuedInterrupts();
    std::string pmu_text_;  // the text the placement was chosen from
    bool pmu_built_ = false;  // init built the counter groups
    // The counter groups' placement the `pmu` text names; complaints go to construction_messages.
    void build_pmu_scheme();
    void buildPmu();
    void countTranslationEvents(bool non_secure, uint32_t stream_id, bool tlb_miss, bool config_miss);
};

} // namespace SMMUv3WRX

// A fresh factory of the SMMUv3 component; the caller releases it.
mfw::ComponentFactory* new_SMMUv3WRXFactory();
mfw::ComponentFactory* new_SMMUv3WRX_internal_Factory();
