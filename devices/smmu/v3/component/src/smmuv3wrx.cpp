#include "smmuv3wrx/smmuv3wrx.h"
#include "vqm/environment.h"
#include "vqm/list_parsers.h"
#include "smmu/parameters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/analytics.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "mfw/simulation_context.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/dvm_message.h"
#include "pv/dvm_node.h"
#include "pv/transaction_generator.h"
#include "pv/remap.h"
#include "smmu/printers.h"
#include "smmuv3/debug_description.h"
#include "smmuv3/model_support.h"
#include "smmuv3/pmcg_debug.h"
#include "smmuv3/translation_path.h"
#include "smmuv3wrx/smmuv3wrx_huve.h"

namespace SMMUv3WRX {

namespace {

// A port list ("1-10, 15") into its port set; a range past `largest` or a descending one
// fails, its messages labelled `label`.
bool parse_range_list(std::ostream& os, const std::string& label, const std::string& text, uint32_t largest,
                      std::vector<bool>& ports) {
    return static_cast<bool>(ParseBitSet(ports, os, label, text, largest, true));
}

void connect(mfw::Port& a, mfw::Port& b) {
    if (!a.connectTo(b)) throw std::logic_error("SMMUv3WRX: a port could not be connected");
}

// A DVM sender blocks on one signal of the pool; every release wakes the waiters, each of
// which checks its own marker.
class dvm_wait_t : public smmuv3::dvm_wait_host_if {
public:
    explicit dvm_wait_t(SMMU::wait_and_signal_if* pool) : pool_(pool) {}
    bool may_wait() override { return pool_ != nullptr; }
    void wait() override {
        if (!signal_) signal_ = pool_->new_signal("dvm_thing_being_hazarded_t");
        pool_->wait(signal_);
    }
    void wake() override {
        if (signal_) pool_->signal(signal_);
    }

private:
    SMMU::wait_and_signal_if* pool_;
    SMMU::pool_signal_t* signal_ = nullptr;
};

// Fiber 0's command work, and the event-queue and interrupt work of every fiber, go to the
// command queues, ATOS work to the translation operations, PRI queue work to the PRI queue.
class command_work_t : public work_target_if {
public:
    command_work_t(smmuv3::command_queues_t& q, smmuv3::atos_operations_t& atos) : q_(q), atos_(atos) {}
    void process_some_commands(unsigned ns, uint32_t mask) override { q_.process_command_queue(ns != 0, mask); }
    void process_some_events(unsigned ns, uint32_t mask, bool) override { q_.process_event_queue(ns != 0, mask); }
    void process_some_msis(unsigned ns, uint32_t mask) override { q_.process_msis(ns != 0, mask); }
    uint32_t process_some_atos(unsigned ns, uint32_t mask) override {
        return atos_.run_atos(ns != 0, mask);
    }
    void process_some_priq(uint32_t mask) override { q_.process_pri_queue(mask); }
    bool runnable_unstalled() override { return false; }

private:
    smmuv3::command_queues_t& q_;
    smmuv3::atos_operations_t& atos_;
};

} // namespace

const char* const SMMUv3WRX_t::kInterruptNames[kInterruptSignals] = {
    "irq_out_event_queue_s", "irq_out_event_queue_ns", "irq_out_pri_queue",
    "irq_out_command_queue_sync_s", "irq_out_command_queue_sync_ns", "irq_out_gerror_s",
    "irq_out_gerror_ns", "irq_out_s", "irq_out_ns"};
const char* const SMMUv3WRX_t::kValuePortNames[kValuePorts] = {
    "irq_out_pmcg_s_as_value", "irq_out_pmcg_ns_as_value", "irq_out_ras_fhi_as_value", "irq_out_ras_eri_as_value",
    "irq_out_ras_cri_as_value"};

// The model's interrupt outputs. Wires are pulses: set, then clear at once.
struct SMMUv3WRX_t::interrupt_out_t : smmuv3::smmuv3_interrupt_generator_if {
    explicit interrupt_out_t(SMMUv3WRX_t& c) : c(c) {}
    void pulse_sev_out(uint8_t) override { c.pulse_sev_out(); }
    // An MSI is an interrupt too: its wires pulse first, then the write goes out.
    bool pulse_interrupt(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& attributes,
                         uint32_t data) override {
        if (!pulse_wires(kind)) return false;
        return msi ? c.write_msi(data, address, attributes) : true;
    }
    // The kind's own wire, then the combined wire of its world (RAS kinds have neither); false
    // when a reset that a connected device makes from its handler ended the pulses.
    bool pulse_wires(uint32_t kind) {
        const uint64_t generation = c.reset_generation_;
        if (kind <= smmuv3::ns_gerror) {
            pulse(c.irq_out[kind]);
            if (c.reset_generation_ != generation) return false;
        }
        if (kind < smmuv3::ras_fhi || kind > smmuv3::ras_cri) {
            pulse(c.irq_out[smmuv3::kind_is_non_secure(kind) ? 8 : 7]);
            if (c.reset_generation_ != generation) return false;
        }
        return true;
    }
    // A counter group's or RAS record's value port takes the origin's identity, with or
    // without an MSI; then the wires pulse and the MSI, when there is one, goes out. False when
    // a reset came while the outputs were driven.
    bool set_pmcg_interrupt_value(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                                  uint32_t data, uint32_t, bool, uint32_t origin) override {
        if (!msi) return c.raise_pmcg_interrupt(kind, origin);  // (group << 16) | counter
        const uint64_t generation = c.reset_generation_;
        c.set_pmcg_interrupt_value_only(kind, origin);
        return c.reset_generation_ == generation && pulse_interrupt(kind, true, address, a, data);
    }
    bool set_ras_interrupt_value(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                                 uint32_t data, uint32_t, bool, uint32_t origin) override {
        // The value port keeps the record's identity: (group << 16) | (node << 8) | record.
        if (!msi) return c.raise_ras_interrupt(kind, origin);
        const uint64_t generation = c.reset_generation_;
        c.set_ras_interrupt_value_only(kind, origin);
        return c.reset_generation_ == generation && pulse_interrupt(kind, true, address, a, data);
    }
    void transform_msi_attributes(uint32_t kind, pv::TransactionAttributes& a, uint32_t hwattr, uint32_t mpam,
                                  bool mpam_ns, uint32_t ras) override {
        // The feature set's own hooks first, then the device's transforms.
        const smmuv3::smmuv3_arch_features_if& f = c.model_->features();
        if (kind < smmuv3::pmcg_s)
            f.transform_msi_attributes(kind, a, {hwattr, mpam});
        else if (kind <= smmuv3::pmcg_ns)
            f.transform_pmcg_msi_attributes(kind, a, {hwattr, mpam}, mpam_ns);
        if (kind > smmuv3::pmcg_ns) {
            c.default_features_.transform_ras_msi_attributes(kind, a, {hwattr, mpam}, mpam_ns, ras);
            return;
        }
        attribute_transform_set_t::ids_t d;
        d.extended_id = a.extraWord;
        d.master_id = a.masterId;
        d.user_flags = a.userFlags;
        if (kind < smmuv3::pmcg_s)
            c.transforms_.apply_msi_transforms_by_kind(kind, d, hwattr, mpam);
        else
            c.transforms_.apply_msi_transforms(kind, d, hwattr, mpam, mpam_ns);
        a.extraWord = d.extended_id;
        a.masterId = d.master_id;
        a.userFlags = d.user_flags;
    }
    static void pulse(Quorvel_Top_NMS::Signal_93& s) {
        if (s.setValue.isUnbound()) return;
        s.setValue(mfw::Signal::Set);
        s.setValue(mfw::Signal::Clear);
    }
    SMMUv3WRX_t& c;
};

const char* const SMMUv3WRX_t::kConfNames[kConfInputs] = {
    "conf_system_supports_sev", "conf_system_supports_httu", "conf_system_supports_btm",
    "conf_system_supports_cohacc", "conf_reset_of_SMMU_GBPA_ABORT", "conf_reset_of_SMMU_S_GBPA_ABORT"};

std::string SMMUv3WRX_t::publishedPortName(const mfw::Params& params, const std::string& own) {
    auto it = params.find("rename_port." + own);
    return it == params.end() ? own : it->second;
}

SMMUv3WRX_t::SMMUv3WRX_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                         smmuv3::smmuv3_arch_features_if* features)
    : SMMUv3WRX_t(name, context, params, gen::ShellProperties{}, features) {
    publishOwnTraceSources();
}

SMMUv3WRX_t::SMMUv3WRX_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                         const gen::ShellProperties& identity, smmuv3::smmuv3_arch_features_if* features)
    : gen::ComponentShell("SMMUv3WRX", name, context, params, identity) {
    if (features) features_ = features;
    all_errors_through_trace_ = boolParameter("all_error_messages_through_trace");
    // The model kind's name, which a product replaces; debuggers see it as the target's name.
    kind_name_ = SMMU::getStringParameter(params, "kind_name", "SMMUv3WRX");
    ports_ = static_cast<unsigned>(intParameter("number_of_ports"));
    if (ports_ < 1) ports_ = 1;
    if (ports_ > kPorts) ports_ = kPorts;
    separate_ = boolParameter("separate_tw_msi_qs_port");
    // Handed on as given: the model reports a size that is not a power of two, and 0 leaves
    // the offsets zero-based.
    register_file_size_ = uintParameter("size_of_register_file");

    // Every upstream pair has its mapper, so a connection to any index finds a port. Broadcast
    // maintenance from the system side comes up port 0's path, which carries the walks unless
    // they have a port of their own; the other pairs terminate it.
    for (unsigned i = 0; i < kPorts; ++i) {
        const char* from_downstream = i == 0 && !separate_ ? "handle" : "terminate";
        tbu_[i] = static_cast<pv::PVBusMapper*>(
            createChildOfType("pv::PVBusModifierx2", "tbu[" + std::to_string(i) + "]",
                              {{"handling_of_dvm_messages_from_upstream", "handle"},
                               {"handling_of_dvm_messages_from_downstream", from_downstream},
                               {"handling_of_upstream_snoop_requests", "terminate"}}));
        // The mapper's second downstream side takes the service requests of its port.
        pv::slave_config_t serves;
        serves.setDefaults();
        serves.setFlag4();
        service_request_slave[i].initialise(context, i, "service_request_tbu", ~uint64_t(0), &service_request_device_,
                                            adaptorOwner(), false, serves);
    }
    // The id-routed master, then (without a separate walk port) the merge that shares port 0's
    // path, then the table-walk master: both masters are adaptors with no index of their own.
    pvbus_id_routed_m.initialiseWithoutLogger(~uint32_t(0), "pvbus_id_routed_m", adaptorOwner(), nullptr);
    if (!separate_)
        merge_ = static_cast<pv::PVBusMapper*>(adoptChild(
            "port0_merge", new pv::PVBusMapper(childInstanceName("port0_merge"), context, 2, 1, mfw::Params())));
    // With a separate walk port, maintenance sent up from below reaches the model through it.
    tw_msi_qs_master_.initialiseWithDVMWithoutLogger(~uint32_t(0), "tw_msi_qs_master", adaptorOwner(), nullptr,
                                                     separate_ ? this : nullptr);
    // The register slave after the masters.
    {
        pv::slave_config_t registers;
        registers.setDefaults();
        registers.setFlag7();
        pvbus_control_s.initialise(context, 0, "register_file", register_file_size_, this, adaptorOwner(), false,
                                   registers);
    }
    howto_.addReadOnlySymbol("ExtendedID", 64)
        .addReadOnlySymbol("MasterID", 32)
        .addReadOnlySymbol("UserFlags", 32)
        .addWriteOnlySymbol("StreamID", 32)
        .addWriteOnlySymbol("SubstreamID", 20)
        .addWriteOnlySymbol("SSV", 1)
        .addWriteOnlySymbol("SEC_SID", 1)
        .addWriteOnlySymbol("nSSV", 1)
        .addWriteOnlySymbol("nSEC_SID", 1);
    finishControl();

    reset_in.setValue.bindFunction([this](mfw::Signal::State s) { reset_in_changed(s); });
    reset_in_value_.reset(new value_t<bool>(publishedPortName(params, "reset_in"), "The reset signal", false));
    {
        static const char* const kDescriptions[kConfInputs] = {
            "The system supports SEV.", "The system supports HTTU.", "The system supports BTM.",
            "The system supports cohacc.", "The reset value of SMMU_GBPA.ABORT", "The reset value of SMMU_S_GBPA.ABORT"};
        const bool defaults[kConfInputs] = {true, true, true, true,
                                            ((uintParameter("reset_value_of_SMMU_GBPA") >> 20) & 1) != 0,
                                            ((uintParameter("reset_value_of_SMMU_S_GBPA") >> 20) & 1) != 0};
        using handler_t = void (SMMUv3WRX_t::*)(mfw::Signal::State);
        const handler_t handlers[kConfInputs] = {
            &SMMUv3WRX_t::conf_system_supports_sev_changed,     &SMMUv3WRX_t::conf_system_supports_httu_changed,
            &SMMUv3WRX_t::conf_system_supports_btm_changed,     &SMMUv3WRX_t::conf_system_supports_cohacc_changed,
            &SMMUv3WRX_t::conf_reset_of_SMMU_GBPA_ABORT_changed, &SMMUv3WRX_t::conf_reset_of_SMMU_S_GBPA_ABORT_changed};
        for (unsigned i = 0; i < kConfInputs; ++i) {
            conf_values_[i].reset(
                new value_t<bool>(publishedPortName(params, kConfNames[i]), kDescriptions[i], defaults[i]));
            const handler_t h = handlers[i];
            conf_in[i].setValue.bindFunction([this, h](mfw::Signal::State s) { (this->*h)(s); });
        }
    }

    // Each port under its published name; an indexed name stays an array element.
    auto publish = [&](bool slave, const std::string& own, mfw::Port* port) {
        const std::string n = publishedPortName(params, own);
        const size_t open = n.find('[');
        const std::string digits = open == std::string::npos ? std::string() : n.substr(open + 1, n.size() - open - 2);
        if (open != std::string::npos && n.back() == ']' && !digits.empty() && digits.size() < 10 &&
            digits.find_first_not_of("0123456789") == std::string::npos) {
            const unsigned index = static_cast<unsigned>(std::stoul(digits));
            if (slave)
                publishSlavePortArrayElement(n.substr(0, open).c_str(), port, index);
            else
                publishMasterPortArrayElement(n.substr(0, open).c_str(), port, index);
        } else if (slave) {
            publishSlavePort(n.c_str(), port);
        } else {
            publishMasterPort(n.c_str(), port);
        }
    };
    for (unsigned i = 0; i < kPorts; ++i) {
        publish(true, "pvbus_s[" + std::to_string(i) + "]", &pvbus_s[i]);
        publish(false, "pvbus_m[" + std::to_string(i) + "]", &pvbus_m[i]);
    }
    publish(true, "clk_in", &clk_in);
    publish(false, "pvbus_id_routed_m", &pvbus_id_routed_m);
    // The walk master itself when it has a port of its own; else a plain port that stays
    // unconnected inside, the model's accesses leaving through pvbus_m[0].
    publish(false, "pvbus_m_tw_msi_qs",
            separate_ ? static_cast<mfw::Port*>(&tw_msi_qs_master_) : &pvbus_m_tw_msi_qs);
    publish(true, "pvbus_control_s", &pvbus_control_s);
    publish(true, "reset_in", &reset_in);
    for (unsigned i = 0; i < kInterruptSignals; ++i) publish(false, kInterruptNames[i], &irq_out[i]);
    for (unsigned i = 0; i < kValuePorts; ++i) publish(false, kValuePortNames[i], &irq_value_out[i]);
    publish(false, "sev_out", &sev_out);
    for (unsigned i = 0; i < kConfInputs; ++i) publish(true, kConfNames[i], &conf_in[i]);
    publish(false, "identify", &identify);
    publishSlavePort("validation_port", &validation_port);
    validation_port.validation_bag_of_signals.bindFunction([](const std::string&) {});
    validation_port.fill_out_ifs.bindFunction([this](smmuv3::validation_ifs* ifs) { fill_out_ifs(ifs); });
    validation_port.print_out_parameters.bindFunction([this](std::ostream& os) { print_parameters(os); });

    for (unsigned i = 0; i < kPorts; ++i) {
        connect(pvbus_s[i], tbu_[i]->slavePort(0));
        tbu_control_[i].remap.bindFunction([this, i](pv::RemapRequest& r) { return translate(i, r); });
        tbu_control_[i].handleDownstreamDVMMessageFromUpstream.bindFunction([this, i](unsigned, void*, DVM::Message* m) {
            return DVM::error_response_t(handle_downstream_dvm_message(i, m));
        });
        if (i == 0 && !separate_)
            tbu_control_[0].handleUpstreamDVMMessageFromDownstream.bindFunction(
                [this](unsigned, void*, DVM::Message* m) {
                    return DVM::error_response_t(handle_upstream_dvm_message(0, m));
                });
        connect(tbu_[i]->control, tbu_control_[i]);
        // Its first reset now: a transaction the SMMU refuses before its own first reset
        // leaves it unusable, and the unit's later resets must not find that fatal.
        if (!tbu_control_[i].reset.isUnbound()) tbu_control_[i].reset();
        if (i == 0 && merge_) {
            connect(tbu_[0]->masterPort(0), merge_->slavePort(0));
            connect(tw_msi_qs_master_, merge_->slavePort(1));
            connect(merge_->masterPort(0), pvbus_m[0]);
        } else {
            connect(tbu_[i]->masterPort(0), pvbus_m[i]);
        }
    }
    for (unsigned i = 0; i < kPorts; ++i) connect(tbu_[i]->masterPort(1), service_request_slave[i]);

    agbpa_width_ = static_cast<uint32_t>(uintParameter("width_of_agbpa_impdef"));
    // A transform that forwards HWATTR_KIND_0 needs at least its four bits writable.
    if (agbpa_width_ < 4 &&
        attribute_transform_set_t::uses_hwattr_kind_0(stringParameter("output_attribute_transform"),
                                                      stringParameter("msi_attribute_transform"),
                                                      stringParameter("tw_qs_attribute_transform")))
        agbpa_width_ = 4;

    checkSchemes();
    // The component owns the model and frees it with itself.
    model_ = smmuv3::new_smmuv3_arch_model();
    model_->set_streams(this);
    model_->set_own_access_labels(&own_labels_);
    model_->set_group_completion_listener(this);
    model_->set_upstream_translation(this);
    attachRas();
    cmdqs_.reset(new smmuv3::command_queues_t(*model_));
    cmdqs_->attach();
    model_->set_trace_publication(&trace_publication_);
    if (ras_) {
        // Without a Secure side the records' MSIs can only be Non-secure.
        cmdqs_->interrupts().set_ras_msis_non_secure(((uintParameter("SMMU_S_IDR1") >> 31) & 1) == 0);
        ras_link_.reset(new smmuv3::ras_interrupt_link_t(cmdqs_->interrupts(), ras_->groups()));
    }
    atos_.reset(new smmuv3::atos_operations_t(*model_));
    atos_->attach();
    httu_.reset(new smmuv3::process_httu_updates_t(
        *model_, [this](const pv::TransactionAttributes& a, uint32_t mpam, bool mpam_ns, uint64_t address,
                        uint64_t compare, uint64_t swap, uint64_t* old) {
            return httu_descriptor_update(a, address, compare, swap, old, mpam, mpam_ns);
        }));
    httu_->set_discretionary_decisions([this](uint32_t& af, uint32_t& dbm) { httu_discretionary_decisions(af, dbm); });
    // The model's own accesses leave through the table-walk master with the attributes they are
    // given; after the binding above, which would have them carry their access tags instead.
    own_gen_ = tw_msi_qs_master_.control.createTransactionGenerator();
    model_->set_system_transaction_generator(own_gen_, false);
    model_->set_httu_update(httu_.get());
    routes_.reset(new pv::RemapDecisionGroup);
    for (bool ns : {false, true}) model_->monitoring(ns).set_counter(&transaction_counter_);
    const uint32_t seed = static_cast<uint32_t>(uintParameter("seed"));
    random_.reset(new component_random_t(seed));
    ensureSchedulerInterface();
    if (mfw::v1_scheduler::SchedulerInterfaceForComponents* s = getSchedulerInterface()) {
        pool_ = SMMU::wait_and_signal_new(s, seed);
        model_->set_wait_and_signal(pool_.get());
        work_.reset(new work_fibers_t(
            *pool_, *random_, *this,
            [this](const char* name) -> uint64_t {
                // The pause of implementation-defined work is the product's, if any.
                return std::string(name) == "wait_imp_def_work_ticks" ? imp_def_work_ticks_ : uintParameter(name);
            },
            [this]() -> mfw::v1_scheduler::FrequencySource* {
                return clk_in.getClock.isUnbound() ? nullptr : clk_in.getClock();
            }));
        work_->set_trace(&thread_trace_);
        work_target_.reset(new command_work_t(*cmdqs_, *atos_));
        work_->set_target(work_target_.get());
        model_->set_signal_mechanism(work_.get());
        cmdqs_->set_work_host([this](bool ns, uint32_t bits) { work_->signal_process_some_commands(ns, bits); });
        cmdqs_->set_event_work_host([this](bool ns, uint32_t bits) { work_->signal_process_some_events(ns, bits); });
        cmdqs_->set_msi_work_host([this](bool ns, uint32_t bits) { work_->signal_process_some_msis(ns, bits); });
        cmdqs_->set_priq_work_host([this](uint32_t bits) { work_->signal_process_some_priq(bits); });
    }
    // The model's interrupt outputs, then its PCIe ends, after its pool and signal mechanism.
    interrupt_out_.reset(new interrupt_out_t(*this));
    model_->set_interrupt_generator(interrupt_out_.get());
    // The counter groups' requests queue with the generators and leave through the same proxy.
    if (pmu_side_) pmu_side_->set_interrupts(&cmdqs_->interrupts());
    atc_bridge_.reset(new atc_bridge_t(*this));
    model_->set_atc_invalidate(atc_bridge_.get());
    pri_bridge_.reset(new pri_bridge_t(*this));
    model_->set_priq_response(pri_bridge_.get());
    dvm_wait_.reset(new dvm_wait_t(pool_.get()));
    dvm_.reset(new smmuv3::dvm_receiver_t(*model_, *cmdqs_));
    model_->set_dvm_receiver(dvm_.get());
    dvm_->set_wait_host(dvm_wait_.get());
    reapplyParameters();
}

void SMMUv3WRX_t::publishOwnTraceSources() {
    // The component's own trace sources are there from construction on: a plugin may list them
    // before the run starts. The model's follow them.
    createDebugObjectNow();
    if (mfw::HUVEBase* huve = debugObject()) {
        mfw::ComponentTrace& trace = huve->componentTrace();
        auto add = [&](SMMU::value_t<bool>& v) {
            v.trace.defineFields();
            trace.addTraceSource(&v.trace);
            v.bad_trace.defineFields();
            trace.addTraceSource(&v.bad_trace);
        };
        auto source = [&](auto& s) {
            s.defineFields();
            trace.addTraceSource(&s);
        };
        source(info_messages_);
        source(warning_messages_);
        source(error_messages_);
        add(*reset_in_value_);
        source(atc_inv_start_trace);
        source(atc_inv_end_trace);
        source(priq_resp_start_trace);
        source(priq_resp_fake_return_trace);
        source(thread_trace_);
        if (VQMEnvironmentVariables::is_env_present("KELVANE_SMMUv3WRX_DEBUG")) source(debug_messages_);
        // The Secure GBPA input is traced only where there is a Secure side.
        const bool secure = (uintParameter("SMMU_S_IDR1") >> 31) & 1;
        for (unsigned i = 0; i < kConfInputs; ++i)
            if (i + 1 < kConfInputs || secure) add(*conf_values_[i]);
        // Then the model's (its architectural messages among them), but for the counter
        // groups', which exist once init has placed them.
        model_->register_arch_model_traces(&trace, &model_sources_);
        httu_->register_trace_sources(&trace, &model_sources_);
    }
}

SMMUv3WRX_t::~SMMUv3WRX_t() {
    // Fibers end with their pool; the queues and the model they worked on go after them. A
    // transaction still stalled is left waiting: nothing may signal the pool once it is gone.
    if (model_) model_->set_wait_and_signal(nullptr);
    if (pmu_side_) pmu_side_->set_interrupts(nullptr);
    if (model_) model_->set_pmu_sink(nullptr);
    if (model_)
        for (bool ns : {false, true}) model_->monitoring(ns).set_counter(nullptr);
    if (model_) model_->set_signal_mechanism(nullptr);
    work_.reset();
    if (model_) model_->set_dvm_receiver(nullptr);
    dvm_.reset();
    dvm_wait_.reset();
    pool_.reset();
    work_target_.reset();
    atos_.reset();
    ras_link_.reset();
    cmdqs_.reset();
    interrupt_out_.reset();
    routes_.reset();
    model_.reset();
}

void SMMUv3WRX_t::fill_out_ifs(smmuv3::validation_ifs* ifs) {
    if (!ifs) return;
    for (unsigned i = 0; i < 5; ++i) validation_settings_[i] = ifs->settings[i];
    if (work_) work_->set_observers(ifs->fiber_observer, ifs->work_observer);
    ifs->error_query = &error_query_;
    ifs->work_query = &work_query_;
    ifs->ras_injection = this;
    ras_injection_hook_ = ifs->ras_injection_hook;
    cmdqs_->set_observer(ifs->cmdq_observer);
    // Only the first observer given is connected: the register thunks stay for good.
    smmuv3::register_changed_monitor_if* observer = ifs->register_observer;
    ifs->model.register_observer = register_observer_given_ ? nullptr : observer;
    register_observer_given_ = register_observer_given_ || observer;
    model_->validation_hook(ifs->model);
    if (ras_ && ifs->ras_observer) ras_observer_ = ifs->ras_observer;
}

void SMMUv3WRX_t::revokeRoutes() { routes_->revokeAll(); }

void SMMUv3WRX_t::resetModel() {
    ++resets_;
    const smmuv3::smmuv3_arch_model_t::reset_scope_t resetting(*model_);
    // The error records, the counter groups and the queues are reset by the model's reset, at
    // their places in it.
    model_->reset_model();
    atos_->reset();
}

// Parameters that keep their value in the feature record under their own name.
#define SMMUV3WRX_U32_PARAMETERS(X)                                                                  \
    X(SMMU_AIDR) X(SMMU_IDR0) X(SMMU_IDR1) X(SMMU_IDR2) X(SMMU_IDR3) X(SMMU_IDR4) X(SMMU_IDR5) X(SMMU_IIDR)  \
    X(SMMU_MPAMIDR) X(SMMU_S_IDR0) X(SMMU_S_IDR1) X(SMMU_S_IDR2) X(SMMU_S_IDR3) X(SMMU_S_IDR4)              \
    X(SMMU_S_MPAMIDR) X(imp_def_PID0) X(imp_def_PID1) X(imp_def_PID2) X(imp_def_PID3) X(imp_def_PID4)        \
    X(reset_value_of_SMMU_GBPA) X(reset_value_of_SMMU_S_GBPA) X(width_of_agbpa_impdef)                       \
    X(TABLES_PRESET_smmu_strtab_base_cfg) X(TABLES_PRESET_smmu_s_strtab_base_cfg)                            \
    X(ats_split_stage_dbm_update_do_with_ATSRequest) X(behaviour_of_sampled_at_reset_signals)                \
    X(cmdq_max_number_of_commands_to_buffer) X(httu_early_st2_permission_fault_if_af_update_at_stage1)       \
    X(imp_def_L1CD_L2Ptr_out_of_range) X(imp_def_S1ContextPtr_out_of_range) X(imp_def_alloccfg)              \
    X(imp_def_ats_attribute_stashing) X(imp_def_cohacc_effect) X(imp_def_ns_bit_for_s_vatos_on_s1_bypass)    \
    X(imp_def_v3_atos_fault) X(msi_ra_wa_tr) X(out_of_range_CMD_ATC_INV_Size) X(percent_commit)              \
    X(percent_commit_Update_clear) X(prefetch_only_requests) X(seed) X(size_of_cd_cache) X(size_of_l1cd_cache) \
    X(size_of_l1ste_cache) X(size_of_ste_cache) X(size_of_tlb) X(smmu_msi_device_id)                         \
    X(support_for_httu_when_starts_disallowed) X(tlb_when_do_f_tlb_conflict_on_overlap)                      \
    X(translated_device_id_base) X(unpred_httu_percent_do_discretionary_AF)                                  \
    X(unpred_httu_percent_do_discretionary_DBM) X(unpred_translated_access_out_of_range_of_oas) X(when_fetch_vms)
#define SMMUV3WRX_U64_PARAMETERS(X)                                                                  \
    X(TABLES_PRESET_smmu_strtab_base) X(TABLES_PRESET_smmu_s_strtab_base) X(QUEUES_PRESET_smmu_cmdq_base)    \
    X(QUEUES_PRESET_smmu_eventq_base) X(QUEUES_PRESET_smmu_priq_base) X(QUEUES_PRESET_smmu_s_cmdq_base)      \
    X(QUEUES_PRESET_smmu_s_eventq_base) X(PRESET_REL_base_address) X(wait_atos_ticks)                     \
    X(wait_cmdq_ticks) X(wait_eventq_ticks) X(wait_msi_ticks) X(wait_pri_req_ticks) X(wait_pri_resp_ticks)
#define SMMUV3WRX_BOOL_PARAMETERS(X)                                                                 \
    X(imp_def_has_PID_CID) X(imp_def_reset_unknown_fields_to_zero) X(allow_non_secure_access_to_SMMU_S_INIT) \
    X(all_error_messages_through_trace) X(enable_device_id_checks)                                           \
    X(imp_def_ras_allow_non_secure_accesses_if_supports_secure) X(imp_def_split_ATS_attributes_is_stage1)    \
    X(imp_def_truncate_out_of_range_streamids_on_invalidate_commands)                                        \
    X(treat_debug_read_accesses_as_speculative_accesses)
#define SMMUV3WRX_STRING_PARAMETERS(X)                                                               \
    X(howto_identify) X(httu_memory_types_supported) X(imp_def_effective_ATTR_TYPES_OVR_is_false_per_port)   \
    X(mpam_attribute_transform) X(msi_attribute_transform)                                                   \
    X(non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger) X(output_attribute_transform) \
    X(pmu) X(ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID) X(ras) X(tw_qs_attribute_transform)

smmuv3::smmuv3_arch_features_if SMMUv3WRX_t::featuresFromParameters() const {
    smmuv3::smmuv3_arch_features_if f;
#define READ_U32(n) f.n = static_cast<uint32_t>(uintParameter(#n));
#define READ_U64(n) f.n = uintParameter(#n);
#define READ_BOOL(n) f.n = boolParameter(#n);
#define READ_STRING(n) f.n = stringParameter(#n);
    SMMUV3WRX_U32_PARAMETERS(READ_U32)
    SMMUV3WRX_U64_PARAMETERS(READ_U64)
    SMMUV3WRX_BOOL_PARAMETERS(READ_BOOL)
    SMMUV3WRX_STRING_PARAMETERS(READ_STRING)
#undef READ_U32
#undef READ_U64
#undef READ_BOOL
#undef READ_STRING
    // Left out of the declarations (the report still lists them): read from the values given.
    f.rscb_base_addr = SMMU::read_u64_parameter(parameters, "rscb_base_addr", f.rscb_base_addr);
    f.thread_randomization = SMMU::read_string_parameter(parameters, "thread_randomization",
                                                         std::move(f.thread_randomization));
    f.number_of_ports = ports_;
    f.pcie_mode_parameter_name = pnu_ind_ports_parameter_name();
    f.secure_bypass_vmid_from_agbpa = bypass_attribute_override(false, 0).has_value();
    f.separate_tw_msi_qs_port = separate_;
    f.size_of_register_file = register_file_size_;
    // The model has no Realm support, and SMMU_IDR3 bit 13 is not offered.
    f.width_of_agbpa_impdef = agbpa_width_;
    f.has_rme = false;
    f.SMMU_IDR3 &= ~(1u << 13);
    f.pmu_description = pmuListing();
    f.pmu_model = pmu_.get();
    return f;
}

namespace {
std::string trimmed(const std::string& t) {
    const char* blanks = " \t\r\n";
    const size_t b = t.find_first_not_of(blanks);
    if (b == std::string::npos) return "";
    return t.substr(b, t.find_last_not_of(blanks) - b + 1);
}

enum howto_symbol : size_t { kExtendedID, kMasterID, kUserFlags, kStreamID, kSubstreamID, kSSV, kSEC_SID, kNSSV, kNSEC_SID };

} // namespace

attribute_transform_set_t::attribute_transform_set_t() {
    declareOutputTransformSymbols();
    declareMsiTransformSymbols();
    declareMpamTransformSymbols();
    tw_qs.addReadWriteSymbol("ExtendedID", 64)
        .addReadWriteSymbol("MasterID", 32)
        .addReadWriteSymbol("UserFlags", 32)
        .addReadOnlySymbol("HWATTR_KIND_0", 4);
}

void attribute_transform_set_t::declareOutputTransformSymbols() {
    output.addReadWriteSymbol("ExtendedID", 64)
        .addReadWriteSymbol("MasterID", 32)
        .addReadWriteSymbol("UserFlags", 32)
        .addReadOnlySymbol("StreamID", 32)
        .addReadOnlySymbol("SubstreamID", 20)
        .addReadOnlySymbol("SSV", 1)
        .addReadOnlySymbol("SEC_SID", 1)
        .addReadOnlySymbol("nSSV", 1)
        .addReadOnlySymbol("nSEC_SID", 1)
        .addReadOnlySymbol("St1PBHA", 4)
        .addReadOnlySymbol("St2PBHA", 4)
        .addReadOnlySymbol("STE_IMPDEF1", 12)
        .addReadOnlySymbol("DeviceID", 32)
        .addReadOnlySymbol("HWATTR_KIND_0", 4);
}

void attribute_transform_set_t::declareMsiTransformSymbols() {
    msi.addWriteOnlySymbol("ExtendedID", 64)
        .addWriteOnlySymbol("MasterID", 32)
        .addWriteOnlySymbol("UserFlags", 32)
        .addReadOnlySymbol("smmu_msi_device_id", 32)
        .addReadOnlySymbol("interrupt_kind", 3)
        .addReadOnlySymbol("HWATTR_KIND_0", 4);
}

void attribute_transform_set_t::declareMpamTransformSymbols() {
    mpam.addReadWriteSymbol("ExtendedID", 64)
        .addReadWriteSymbol("MasterID", 32)
        .addReadWriteSymbol("UserFlags", 32)
        .addReadOnlySymbol("MPAM_NS", 1)
        .addReadOnlySymbol("MPAM_PARTID", 16)
        .addReadOnlySymbol("MPAM_PMG", 8);
}

namespace {

// Empty (and "none" where allowed) is no transform; otherwise the text is parsed.
bool readTransform(std::ostream& os, AttributeTransform& t, const std::string& text, const char* name,
                   bool none_allowed, bool& present) {
    const std::string v = trimmed(text);
    present = !(v.empty() || (none_allowed && v == "none"));
    if (!present) return true;
    std::ostringstream why;
    if (t.parse(why, v)) return true;
    os << "Error during parsing parameter " << name << ".\n" << why.str() << "\n";
    return false;
}

// Bits that both transforms of a pair write, each transform named by its parameter.
bool findTransformConflicts(std::ostream& os, const AttributeTransform& a, const char* an,
                            const AttributeTransform& b, const char* bn) {
    return ReportTransformConflicts(os, {{&a, an}, {&b, bn}});
}
} // namespace

bool attribute_transform_set_t::parseOutputTransform(std::ostream& os, const std::string& text, bool& present) {
    return readTransform(os, output, text, "output_attribute_transform", true, present);
}

bool attribute_transform_set_t::parseMsiTransform(std::ostream& os, const std::string& text) {
    bool present = false;
    return readTransform(os, msi, text, "msi_attribute_transform", true, present);
}

bool attribute_transform_set_t::parseTableWalkQueueTransform(std::ostream& os, const std::string& text) {
    bool present = false;
    return readTransform(os, tw_qs, text, "tw_qs_attribute_transform", true, present);
}

bool attribute_transform_set_t::parseMpamTransformAndCheckConflicts(std::ostream& os, const std::string& text,
                                                                    const std::string& tw_qs_text, bool& tw_qs_ok) {
    bool present = false;
    const bool parsed = readTransform(os, mpam, text, "mpam_attribute_transform", false, present);
    // The table-walk and queue transform is read after the MPAM one and before the check, so that
    // the check sees every transform it pairs with MPAM.
    tw_qs_ok = parseTableWalkQueueTransform(os, tw_qs_text);
    if (!parsed) return false;
    if (!present) return true;
    // Every clash is reported, not only the first.
    bool clash = findTransformConflicts(os, msi, "msi_attribute_transform", mpam, "mpam_attribute_transform");
    clash = findTransformConflicts(os, output, "output_attribute_transform", mpam, "mpam_attribute_transform") || clash;
    clash = findTransformConflicts(os, tw_qs, "tw_qs_attribute_transform", mpam, "mpam_attribute_transform") || clash;
    return !clash;
}

bool attribute_transform_set_t::read(std::ostream& os, const std::string& output_text, const std::string& msi_text,
                                     const std::string& mpam_text, const std::string& tw_qs_text,
                                     bool enable_device_id_checks) {
    bool present = false;
    bool ok = parseOutputTransform(os, output_text, present);
    // Only the output transform decides whether translated DeviceIDs are checked: the MSI and
    // MPAM transforms do not produce them.
    device_id_check_armed = ok && present && enable_device_id_checks && output.isSymbolReferenced(12);
    ok = parseMsiTransform(os, msi_text) && ok;
    bool tw_qs_ok = false;
    ok = parseMpamTransformAndCheckConflicts(os, mpam_text, tw_qs_text, tw_qs_ok) && ok;
    return tw_qs_ok && ok;
}

bool attribute_transform_set_t::uses_hwattr_kind_0(const std::string& output_text, const std::string& msi_text,
                                                   const std::string& tw_qs_text) {
    attribute_transform_set_t scratch;
    std::ostringstream dropped;
    bool present = false;
    if (!readTransform(dropped, scratch.output, output_text, "", true, present)) return false;
    if (!readTransform(dropped, scratch.msi, msi_text, "", true, present)) return false;
    if (!readTransform(dropped, scratch.tw_qs, tw_qs_text, "", true, present)) return false;
    return scratch.output.isSymbolReferenced(13) || scratch.msi.isSymbolReferenced(5) ||
           scratch.tw_qs.isSymbolReferenced(3);
}

namespace {
std::string hex32(uint64_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", unsigned(v & 0xFFFFFFFFu));
    return b;
}
bool nonsecure_kind(unsigned k) { return k == 1 || k == 2 || k == 4 || k == 6 || k == 8; }
} // namespace

uint32_t attribute_transform_set_t::translatedDeviceID(uint32_t sid) {
    const uint64_t device_id = uint64_t(translated_device_id_base) + sid;
    if (device_id_check_armed && device_id > 0xFFFFFFFFu) {
        device_id_check_armed = false;
        if (message_stream)
            *message_stream << owner_name << ": SMMU parameter:-\n"
                            << "    translated_device_id_base = " << hex32(translated_device_id_base) << "\n"
                            << "combined with StreamID of an incoming transaction:-\n"
                            << "    StreamID                  = " << hex32(sid) << "\n"
                            << "Overflows the 32 bit DeviceID.\n"
                            << "The model will continue under the assumption that this is intended!\n"
                            << "We will not warn about this again.\n"
                            << "This warning is enabled by the parameter enable_device_id_checks.\n"
                            << std::endl;
    }
    if (msi_device_id_check_armed == 1 && uint32_t(device_id) == smmu_msi_device_id) {
        msi_device_id_check_armed = 0;
        if (message_stream)
            *message_stream << owner_name << ": A transaction is being handled by the SMMU with StreamID:-\n"
                            << "    StreamID                  = " << hex32(sid) << "\n"
                            << "which combined with the SMMU parameter:-\n"
                            << "    translated_device_id_base = " << hex32(translated_device_id_base) << "\n"
                            << "gives a DeviceID of:-\n"
                            << "    " << hex32(device_id) << "\n"
                            << "which is the DeviceID used by the SMMU to generate MSIs as specified\n"
                            << "by the parameter 'smmu_msi_device_id'.\n"
                            << "This means that the GIC may not be able to distinguish MSIs caused by\n"
                            << "the SMMU and that of an upstream device.\n"
                            << "The model will continue but beware that this is potentially a problem\n"
                            << "if the SMMU uses MSIs.  This warning will not be issued again.\n"
                            << "This warning is enabled by the parameter enable_device_id_checks.\n"
                            << std::endl;
    }
    return uint32_t(device_id);
}

void attribute_transform_set_t::applyOutputTransformsToTranslated(uint64_t w, uint32_t st1pbha, uint32_t st2pbha, uint32_t impdef1,
                                                 uint32_t hwattr, uint32_t mpam_word, ids_t& d) {
    const bool out = !output.assignments().empty(), mp = !mpam.assignments().empty();
    if (!out && !mp) return;
    const uint32_t sid = uint32_t(w >> 24);
    const uint32_t device_id = translatedDeviceID(sid);
    const bool no_ssid = (w >> 20) & 1, ns = (w >> 63) & 1;
    if (out) {
        std::vector<uint64_t>& v = output.values();
        v[0] = d.extended_id;
        v[1] = d.master_id;
        v[2] = d.user_flags;
        v[3] = sid;
        v[4] = no_ssid ? 0xFFFFFFFFu : (w & 0xFFFFF);
        v[5] = !no_ssid;
        v[6] = !ns;
        v[7] = no_ssid;
        v[8] = ns;
        v[9] = st1pbha;
        v[10] = st2pbha;
        v[11] = impdef1;
        v[12] = device_id;
        v[13] = hwattr;
        output.apply();
        d.extended_id = v[0];
        d.master_id = uint32_t(v[1]);
        d.user_flags = uint32_t(v[2]);
    }
    if (mp) {
        std::vector<uint64_t>& v = mpam.values();
        v[0] = d.extended_id;
        v[1] = d.master_id;
        v[2] = d.user_flags;
        v[3] = ns;
        v[4] = mpam_word & 0xFFFF;
        v[5] = (mpam_word >> 16) & 0xFF;
        mpam.apply();
        d.extended_id = v[0];
        d.master_id = uint32_t(v[1]);
        d.user_flags = uint32_t(v[2]);
    }
}

void attribute_transform_set_t::msi_common(unsigned kind, ids_t& a, uint32_t hwattr, uint32_t mpam_word,
                                           bool mpam_ns) {
    std::vector<uint64_t>& m = msi.values();
    m[0] = a.extended_id;
    m[1] = a.master_id;
    m[2] = a.user_flags;
    m[3] = smmu_msi_device_id;
    m[4] = kind & 7;  // the symbol is three bits wide
    m[5] = hwattr;
    msi.apply();
    std::vector<uint64_t>& p = mpam.values();
    p[0] = m[0];
    p[1] = m[1];
    p[2] = m[2];
    p[3] = mpam_ns;
    p[4] = mpam_word & 0xFFFF;
    p[5] = (mpam_word >> 16) & 0xFF;
    mpam.apply();
    a.extended_id = p[0];
    a.master_id = uint32_t(p[1]);
    if (msi.isSymbolAssigned(2) || mpam.isSymbolAssigned(2)) a.user_flags = uint32_t(p[2]);
}

void attribute_transform_set_t::apply_msi_transforms_by_kind(unsigned kind, ids_t& a, uint32_t hwattr, uint32_t mpam_word) {
    msi_common(kind, a, hwattr, mpam_word, nonsecure_kind(kind));
}

void attribute_transform_set_t::apply_msi_transforms(unsigned kind, ids_t& a, uint32_t hwattr, uint32_t mpam_word,
                                                   bool non_secure) {
    msi_common(kind, a, hwattr, mpam_word, non_secure);
}

void attribute_transform_set_t::apply_table_walk_and_queue_transforms(bool non_secure, ids_t& a, uint32_t hwattr, uint32_t mpam_word) {
    if (!tw_qs.assignments().empty()) {
        std::vector<uint64_t>& v = tw_qs.values();
        v[0] = a.extended_id;
        v[1] = a.master_id;
        v[2] = a.user_flags;
        v[3] = hwattr;
        tw_qs.apply();
        a.extended_id = v[0];
        a.master_id = uint32_t(v[1]);
        if (tw_qs.isSymbolAssigned(2)) a.user_flags = uint32_t(v[2]);
    }
    if (!mpam.assignments().empty()) {
        std::vector<uint64_t>& v = mpam.values();
        v[0] = a.extended_id;
        v[1] = a.master_id;
        v[2] = a.user_flags;
        v[3] = non_secure;
        v[4] = mpam_word & 0xFFFF;
        v[5] = (mpam_word >> 16) & 0xFF;
        mpam.apply();
        a.extended_id = v[0];
        a.master_id = uint32_t(v[1]);
        if (mpam.isSymbolAssigned(2)) a.user_flags = uint32_t(v[2]);
    }
}

void attribute_transform_set_t::check_device_id_ranges(bool enabled, uint32_t idr0, uint32_t idr1, uint32_t s_idr0,
                                                       uint32_t s_idr1) {
    msi_device_id_check_armed = 0;
    const bool ns_msi = (idr0 >> 13) & 1, s_msi = (s_idr0 >> 13) & 1;
    if (!enabled || (!ns_msi && !s_msi)) return;
    const uint32_t sidsize = idr1 & 0x3F, s_sidsize = s_idr1 & 0x3F;
    const bool secure_side = (s_idr1 >> 31) & 1;
    uint32_t w = 0;
    if (ns_msi) w = sidsize;
    if (s_msi && s_sidsize > w) w = s_sidsize;
    const uint64_t h = uint64_t(translated_device_id_base) + (w >= 64 ? ~uint64_t(0) : (uint64_t(1) << w)) - 1;
    auto head = [&](std::ostream& os) {
        os << owner_name << ": SMMU is configured with a parameter:-\n"
           << "    translated_device_id_base = " << hex32(translated_device_id_base) << "\n"
           << "which describes the base of a range of DeviceIDs to use in the system for\n"
           << "translated device accesses. However, the max StreamID width is:-\n"
           << "    SMMU_IDR1.SIDSIZE     = " << sidsize << "\n";
    };
    if (h > 0xFFFFFFFFu) {
        msi_device_id_check_armed = 1;
        if (message_stream) {
            std::ostream& os = *message_stream;
            head(os);
            if (secure_side) os << "    SMMU_S_IDR1.S_SIDSIZE = " << s_sidsize << "\n    max = " << w << "\n";
            os << "and therefore overflows the 32 bit DeviceID.\n"
               << "The model will continue under the assumption that no StreamID will be used\n"
               << "that will overflow this range.\n"
               << "This warning is enabled by the parameter enable_device_id_checks.\n"
               << std::endl;
        }
    }
    if (translated_device_id_base <= smmu_msi_device_id && smmu_msi_device_id <= h) {
        msi_device_id_check_armed = 1;
        if (message_stream) {
            std::ostream& os = *message_stream;
            head(os);
            if (secure_side) os << "    SMMU_S_IDR1.S_SIDSIZE = " << s_sidsize << "\n";
            os << "and so the maximum translated device id is:-\n"
               << "    " << hex32(h) << "\n"
               << "However, the SMMU has been told to use a device ID:-\n"
               << "    " << hex32(smmu_msi_device_id) << "\n"
               << "which overlaps the set of translated device ids.\n"
               << "The model will continue under the assumption that this is OK!\n"
               << "This warning is enabled by the parameter enable_device_id_checks.\n"
               << std::endl;
        }
    }
}

void SMMUv3WRX_t::check_architecture_features() {
    // The list of ports that ignore PnU and InD, under the product's own parameter name.
    const std::string text = stringParameter("ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID");
    if (text.find_first_not_of(" \t") == std::string::npos) return;
    std::vector<bool> bits;
    std::ostringstream why;
    if (!parse_range_list(why, std::string("parameter ") + pnu_ind_ports_parameter_name(), text,
                          smmuv3::smmuv3_arch_model_t::kPortListLargestNumber, bits))
        fatal(getHierarchicalName() + ": " + why.str() + "\n");
}

void SMMUv3WRX_t::configureIdentification(const std::string& text) {
    const std::string t = trimmed(text);
    if (t == "use-identify" || t == "use_identify") {
        howto_.use_identify_port = true;
        return;
    }
    howto_.use_identify_port = false;
    std::ostringstream why;
    bool ok = static_cast<bool>(howto_.parse(why, t));
    if (!howto_.isSymbolAssigned(kStreamID)) {
        why << "Parameter howto_identify does not specify a mapping for StreamID.\n";
        ok = false;
    }
    if (!howto_.isSymbolAssigned(kSubstreamID)) {
        why << "Parameter howto_identify does not specify a mapping for SubstreamID.\n";
        ok = false;
    }
    if (howto_.isSymbolAssigned(kSSV) == howto_.isSymbolAssigned(kNSSV)) {
        why << "The transform should define either one of SSV or nSSV.\n"
            << "SSV should be one if the SubstreamID is valid.\n"
            << "nSSV is the reverse logic and so should be zero if the\n"
            << "SubstreamID is valid.\n";
        ok = false;
    }
    if (howto_.isSymbolAssigned(kSEC_SID) == howto_.isSymbolAssigned(kNSEC_SID)) {
        why << "The transform should define either one of SEC_SID or nSEC_SID.\n"
            << "SEC_SID should be one if the StreamID is secure.\n"
            << "nSEC_SID is the reverse logic and so should be zero if the\n"
            << "StreamID is secure.\n";
        ok = false;
    }
    howto_.ssv_is_positive = howto_.isSymbolAssigned(kSSV);
    howto_.sec_sid_is_positive = howto_.isSymbolAssigned(kSEC_SID);
    if (!ok) fatal(getHierarchicalName() + ": Error on parameter 'howto_identify'.\n" + why.str() + "\n");
}

void SMMUv3WRX_t::identifyStream(unsigned port, const pv::TransactionAttributes* a, bool* non_secure,
                                 unsigned* stream_id, unsigned* substream_id) {
    if (howto_.use_identify_port) {
        if (!identify.identify.isUnbound()) identify.identify(port, a, non_secure, stream_id, substream_id);
        return;
    }
    std::vector<uint64_t>& v = howto_.values();
    v[kExtendedID] = a ? a->extraWord : 0;
    v[kMasterID] = a ? a->masterId : 0;
    v[kUserFlags] = a ? a->userFlags : 0;
    howto_.apply();
    *stream_id = static_cast<unsigned>(v[kStreamID]);
    *non_secure = howto_.sec_sid_is_positive ? v[kSEC_SID] == 0 : v[kNSEC_SID] != 0;
    const bool valid = howto_.ssv_is_positive ? v[kSSV] == 1 : v[kNSSV] == 0;
    *substream_id = valid ? static_cast<unsigned>(v[kSubstreamID]) : 0xFFFFFFFFu;
}

void SMMUv3WRX_t::initCode() {
    forwardInit();
    check_architecture_features();
    configureIdentification(stringParameter("howto_identify"));
    // Until the first transaction (the first reset for debug) the streams keep what they are
    // given, so the reports of the configuration reach a listener that subscribes late.
    info_messages_.start_capture();
    warning_messages_.start_capture();
    error_messages_.start_capture();
    debug_messages_.start_capture();
    capturing_ = true;
    release_mode_ = static_cast<unsigned>(uintParameter("behaviour_of_sampled_at_reset_signals"));
    // The counter groups come first: the identification check reports their pages too.
    buildPmu();
    // The parameters go into the provider (a product's register describer kept), and the model
    // takes its configuration from it.
    auto further = std::move(features_->further_registers);
    *features_ = featuresFromParameters();
    features_->further_registers = std::move(further);
    configured_ = model_->apply_features(*features_);
    if (!configured_) state_ = reset_state_t::unusable;  // the model is misconfigured
    cmdqs_->configure();
    if (mfw::HUVEBase* huve = debugObject()) {
        // The counter groups' sources join the model's now that the groups are placed; a second
        // receiver hears the whole list in the model's order, the groups' at their place.
        smmuv3::pmcg_traces_t* groups = pmu_side_ ? pmu_side_->traces() : nullptr;
        if (groups) pmu_side_->register_trace_sources(huve->componentTrace());
        if (trace_sink_)
            for (std::size_t i = 0; i <= model_sources_.sources.size(); ++i) {
                if (i == model_sources_.counter_groups_at && groups)
                    for (mfw::EventSourceBase* s : groups->sources()) trace_sink_->add_source(s);
                if (i < model_sources_.sources.size()) trace_sink_->add_source(model_sources_.sources[i]);
            }
    }
    if (debug_object_) smmuv3::describe_registers(model_->features(), debug_object_->view());
    if (debug_object_ && pmu_placement_) pmu_placement_->add_debug_descriptions(nullptr, debug_object_->view());
    if (debug_object_) features_->describe_further_registers(debug_object_->view());
}

std::unique_ptr<mfw::HUVEBase> SMMUv3WRX_t::createDebugObject() {
    auto h = std::make_unique<SMMUv3WRX_HUVE_t>(getName(), context(), model_->debug_read_write_interface(), kind_name_);
    debug_object_ = h.get();
    return h;
}

void SMMUv3WRX_t::resetWork() {
    ++reset_generation_;
    // The translation units forget their routes with or without fibers to abandon.
    auto reset_ports = [this] {
        for (unsigned i = 0; i < kPorts; ++i) reset_port(i);
    };
    if (!work_) {
        reset_ports();
        return;
    }
    work_->reset_work(reset_ports);
    // A command queue's reset does not ask again, and a stale request would have the reset queue
    // report its unknown pointers as a programming error. The other kinds' requests stay: their
    // owners weigh them against their own reset state.
    for (bool ns : {false, true}) work_->signal_process_some_commands(ns, 0);
}

void SMMUv3WRX_t::reset_port(unsigned i) {
    if (!tbu_control_[i].allBusMapChanging.isUnbound()) tbu_control_[i].allBusMapChanging();
    if (!tbu_control_[i].reset.isUnbound()) tbu_control_[i].reset();
}

void SMMUv3WRX_t::transaction_counter_t::count_transaction(unsigned tbu, bool non_secure, uint32_t stream_id,
                                                           bool pcie_translated) {
    SMMUv3WRX_t& c = owner;
    const unsigned world = non_secure ? 1 : 0;
    if (!c.pmu_side_ || !c.pmu_side_->monitoring(world)) return;
    c.pmu_placement_->trigger_port_own_event(tbu, world, 1, stream_id);
    if (pcie_translated) c.pmu_placement_->trigger_port_own_event(tbu, world, 7, stream_id);
    c.sendQueuedInterrupts();
}

void SMMUv3WRX_t::trace_publication_t::publish(step_t step, mfw::ComponentTrace* trace,
                                                 smmuv3::trace_source_sink_if* sink) {
    SMMUv3WRX_t& c = owner;
    c.cmdqs_->publish_sources(step, trace, sink);
    // The counter groups' place in the list; init publishes them once it has placed them.
    if (step == priq_and_pmu) c.model_sources_.counter_groups_at = c.model_sources_.sources.size();
}

void SMMUv3WRX_t::sendQueuedInterrupts() {
    if (cmdqs_->has_pending_work()) cmdqs_->run_pending_work();
}

// A transaction asks its world's counter groups for the misses they count; each miss counts on
// its port's group as the model meets it.
uint64_t SMMUv3WRX_t::pmu_sink_t::pending_pmu_events(bool non_secure, uint32_t) {
    if (!owner.pmu_side_ || !owner.pmu_side_->monitoring(non_secure ? 1 : 0)) return 0;
    return smmuv3::v3_transaction_t::kPmuTlbMissPending | smmuv3::v3_transaction_t::kPmuConfigMissPending;
}

void SMMUv3WRX_t::pmu_sink_t::pmu_event(uint32_t port, bool non_secure, uint32_t event, uint32_t stream_id) {
    if (owner.pmu_placement_) owner.pmu_placement_->trigger_port_event(port, non_secure ? 1 : 0, event, stream_id);
}

// A completed transaction counts on the TCU's group, as work of the TCU when it missed.
void SMMUv3WRX_t::countTranslationEvents(bool non_secure, uint32_t stream_id, bool tlb_miss, bool config_miss) {
    const unsigned world = non_secure ? 1 : 0;
    if (!pmu_side_->monitoring(world)) return;
    pmu_placement_->trigger_tcu_transaction(world, stream_id, true, tlb_miss || config_miss);
}

void SMMUv3WRX_t::countAtsRequest(unsigned port, bool non_secure, uint32_t stream_id) {
    if (!pmu_side_ || !pmu_side_->monitoring(non_secure ? 1 : 0)) return;
    pmu_placement_->trigger_port_event(port, non_secure ? 1 : 0, 6, stream_id);
    sendQueuedInterrupts();
}

void SMMUv3WRX_t::buildPmu() {
    if (pmu_built_) return;
    pmu_built_ = true;
    if (stringParameter("pmu") != pmu_text_) {
        // Configured after construction: the placement follows the final text.
        build_pmu_scheme();
    }
    if (!pmu_placement_) return;
    pmu_->build(pmu_side_.get(), &pmu_placement_->descriptions(), unsigned(uintParameter("SMMU_IDR5") & 7));
    pmu_->set_secure_state((uintParameter("SMMU_S_IDR1") >> 31) & 1);
    // Groups whose pages the register file cannot reach fail the identification check.
    pmu_->set_window_size(register_file_size_);
    pmu_placement_->set_pmu_trigger(pmu_side_.get());
    model_->registers().add_outer_hooks(pmu_.get());
    pmu_->set_trace_sink(&model_->registers().tracer());
    // Counted transactions are decided afresh while their world is monitored.
    // Every route of a world stands under its monitoring path's group.
    pmu_side_->revoke_monitoring = [this](unsigned world) { model_->monitoring(world != 0).group().revokeAll(); };
    model_->set_pmu_sink(&pmu_sink_);
}

std::string SMMUv3WRX_t::pmuListing() const {
    std::ostringstream os;
    if (pmu_placement_) pmu_placement_->print_configuration(os);
    return os.str();
}

void SMMUv3WRX_t::build_pmu_scheme() {
    const std::string& pmu = stringParameter("pmu");
    pmu_text_ = pmu;
    pmu_scheme_.clear();
    smmuv3::pmu_configuration_t c;
    c.pmu = pmu;
    c.number_of_ports = uint32_t(std::min<uint64_t>(uint64_t(intParameter("number_of_ports")), 0xFFFFFFFFu));
    c.SMMU_IDR1 = uint32_t(uintParameter("SMMU_IDR1"));
    c.SMMU_IDR3 = uint32_t(uintParameter("SMMU_IDR3"));
    c.SMMU_S_IDR1 = uint32_t(uintParameter("SMMU_S_IDR1"));
    c.SMMU_AIDR = uint32_t(uintParameter("SMMU_AIDR"));
    c.SMMU_MPAMIDR = uint32_t(uintParameter("SMMU_MPAMIDR"));
    c.SMMU_S_MPAMIDR = uint32_t(uintParameter("SMMU_S_MPAMIDR"));
    c.imp_def_has_PID_CID = boolParameter("imp_def_has_PID_CID");
    c.imp_def_PID0 = uint32_t(uintParameter("imp_def_PID0"));
    c.imp_def_PID2 = uint32_t(uintParameter("imp_def_PID2"));
    c.imp_def_PID3 = uint32_t(uintParameter("imp_def_PID3"));
    std::ostringstream pmu_messages;
    pmu_placement_ = smmuv3::imp_def_pmu_distributed_0_t::create(pmu_messages, c);
    if (pmu_placement_) {
        pmu_scheme_ = pmu;
        // Only an option list the builder read can be wrong; the built-in one says nothing.
        if (pmu.compare(0, 13, "distributed-1") == 0) construction_messages << pmu_messages.str();
    } else {
        construction_messages << pmu_messages.str();
    }
    // The counter groups' engine and its system side, empty until init builds the groups. The
    // constructor connects their interrupts with the model's interrupt generator; a text changed
    // after construction connects them here.
    if (!pmu_placement_) {
        pmu_side_.reset();
        pmu_.reset();
    } else if (!pmu_) {
        pmu_.reset(new smmuv3::pmu_t);
        pmu_side_.reset(new smmuv3::pmu_system_side_t(*pmu_));
        if (cmdqs_) pmu_side_->set_interrupts(&cmdqs_->interrupts());
    }
}

void SMMUv3WRX_t::checkSchemes() {
    // Their complaints are told by the first reset.
    build_pmu_scheme();
    build_ras_scheme();
}

void SMMUv3WRX_t::build_ras_scheme() {
    const std::string& ras = stringParameter("ras");
    if (ras.empty()) return;
    const smmuv3::ras_builders_t& build = smmuv3::ras_builders();
    if (ras == "tlu170" || ras == "tlu-170") {
        ras_scheme_ = "tlu170";
        const uint64_t ports = uint64_t(intParameter("number_of_ports"));
        if (build.product) ras_ = build.product(unsigned(std::min<uint64_t>(ports, kPorts)));
        return;
    }
    std::ostringstream messages;
    bool bracketed = false;
    if (build.specialised) {
        static const unsigned kOasBits[8] = {32, 36, 40, 42, 44, 48, 52, 0};
        ras_ = build.specialised(messages, ras, kOasBits[uintParameter("SMMU_IDR5") & 7], &bracketed);
    }
    if (ras_) {
        ras_scheme_ = ras;
        return;
    }
    construction_messages << "Failed to recognise 'ras' parameter's value : " << ras << "\n"
        << "Allowed values are the empty string (for no RAS) or 'tlu170' for\n"
        << "a RAS module that represents a module similar to TLU-170.\n";
    if (bracketed)
        construction_messages << "A specialised RAS implementation was specified but it failed to\n"
            << "parse correctly.\n"
            << messages.str();
}

// The records' window in the register space and the model's poisoned reads.
struct SMMUv3WRX_t::ras_hooks_t : smmuv3::host_ras_hooks_if {
    SMMUv3WRX_t& c;
    explicit ras_hooks_t(SMMUv3WRX_t& owner) : c(owner) {}

    // Kind 0 clears the records, kind 1 keeps them; either way what they had asked for is
    // abandoned.
    void reset_records(unsigned kind) override {
        if (!c.ras_ || kind > 1) return;
        c.cmdqs_->interrupts().cancel_ras_msis(-1);
        if (kind == 0)
            c.ras_->groups().drop_all_interrupt_writes();
        c.ras_->groups().reset(kind);
    }

    unsigned unclaimed_turns() const override { return kRasTurn; }
    // A record's read stays on the whole way; any other offset is not the records'.
    quick_read_t quick_unclaimed_read(uint32_t key, pv::ReadTransaction&, uint32_t&) override {
        if (!c.ras_) return quick_read_t::passed;
        const uint32_t group = c.ras_->groups().find_module_by_address(key & ~smmuv3::kRawOffsetTag);
        return group == ras::RAS_set_of_modules_t::kNoModule ? quick_read_t::passed : quick_read_t::left;
    }
    // A record register as the register rows are served: lanes, masks and the register's own text.
    struct ras_register_ref final : smmuv3::window_register_if {
        ras_register_ref(ras::RAS_set_of_modules_t& s, ras::RAS_accessor_if& acc, uint32_t g, uint64_t o, unsigned w)
            : set(s), accessor(acc), group(g), offset(o), width(w) {}
        ras::RAS_set_of_modules_t& set;
        ras::RAS_accessor_if& accessor;
        uint32_t group;
        uint64_t offset;  // of the register in its group's frame
        unsigned width;
        unsigned bytes() const override { return width; }
        uint64_t read(bool) override {
            uint8_t b[8] = {};
            set.module(group).read_registers(offset, b, width);
            uint64_t v = 0;
            for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[i]) << (8 * i);
            return v;
        }
        void write(unsigned at, unsigned count, uint64_t value, bool) override {
            uint8_t b[8];
            for (unsigned i = 0; i < count; ++i) b[i] = uint8_t(value >> (8 * i));
            set.module(group).write_registers(offset + at, b, count);
        }
        std::ostream& print(std::ostream& os, uint64_t value) const override {
            if (width == 4)
                accessor.print_value_32(os, group, offset, uint32_t(value));
            else
                accessor.print_value_64(os, group, offset, value);
            return os;
        }
    };
    bool ras_window_access(uint32_t key, smmuv3::v3_register_access_t& a) override {
        if (!c.ras_ || !a.transaction) return false;
        ras::RAS_set_of_modules_t& set = c.ras_->groups();
        const uint64_t offset = key & ~smmuv3::kRawOffsetTag;
        const uint32_t group = set.find_module_by_address(offset);
        if (group == ras::RAS_set_of_modules_t::kNoModule) return false;
        const uint64_t in_frame = offset - set.base(group);
        const unsigned width = c.ras_->accessor().is_32_bit(group, in_frame) ? 4 : 8;
        ras_register_ref r(set, c.ras_->accessor(), group, in_frame & ~uint64_t(width - 1), width);
        const pv::TransactionAttributes* at = a.transaction->getAttributes();
        if (at && at->isNonSecure() && !c.non_secure_ras_access_allowed(group)) a.results |= smmuv3::results::kNonSecure;
        if (a.is_read) {
            smmuv3::read_ras_window(a, r);
        } else {
            c.ras_software_write_ = {true, group, r.offset, width};
            smmuv3::write_ras_window(a, r);
            c.ras_software_write_.active = false;
        }
        return true;
    }

    void consumed_poison(uint32_t tag_kind, bool non_secure, uint64_t address,
                         const smmuv3::poison_annotations_t& poison) override {
        consumed_poison_of(0, tag_kind, non_secure, address, poison);
    }
    void consumed_poison_of(uint64_t trans_id, uint32_t tag_kind, bool non_secure, uint64_t address,
                            const smmuv3::poison_annotations_t& poison) override {
        if (!c.ras_) return;
        // Access-tag kinds (L1STE, STE, L1CD, CD, stage-1 and stage-2 tables, command queue,
        // VMS, a descriptor's compare-and-swap) as walk kinds.
        static const uint32_t kWalkKind[9] = {1, 2, 4, 5, 6, 6, 0, 3, 7};
        const bool print = c.model_->commentary_wanted();
        std::ostream& out = c.model_->commentary();
        if (tag_kind == 6)
            c.ras_->raise_cmdq_error(print, out, non_secure, address, poison);
        else if (tag_kind <= smmuv3::kCasDescriptorTag)
            c.ras_->raise_consumed_poison_error(print, out, trans_id, kWalkKind[tag_kind], poison);
    }
};

void SMMUv3WRX_t::attachRas() {
    // The component binds itself to the model as its host; its RAS hooks go with the binding.
    smmuv3::host_binding_t binding;
    if (ras_) {
        ras_hooks_.reset(new ras_hooks_t(*this));
        binding.ras_hooks = ras_hooks_.get();
    }
    // The model binds the records' register changes to its monitor once it holds the hooks.
    binding.ras_injection = &ras_injection_host_;
    model_->bind_host(binding);
}

void SMMUv3WRX_t::connect_smmu_ras_and_register_changed_monitor() {
    smmuv3::SMMU_RAS_if* records = ras_.get();
    ras_->groups().set_register_changed_monitor([this, records](uint64_t offset, ras::group_id_t group,
                                                                ras::record_id_t record, uint64_t old_value,
                                                                uint64_t new_value, const std::string& generic) {
        // The register's place in the group's frame, where the register view names and prints it.
        uint64_t at = offset;
        if (record != ras::kNoRecord && offset < 0x40)
            at += 64 * uint64_t(records->groups().module(size_t(group)).record_number(record));
        const ras::ras_group_t g = ras::ras_group_t(group);
        const ras_software_write_t& w = ras_software_write_;
        const bool written = w.active && w.group == uint32_t(group) && at >= w.offset && at < w.offset + w.bytes;
        if (written && model_->commentary_wanted()) {
            std::ostream& os = model_->commentary();
            SMMU::print_ras_group_id(uint32_t(group), os << "RAS: ") << " ";
            SMMU::print_ras_record_address({ras::record_id_node(record), ras::record_id_record(record)}, os) << " ";
            records->accessor().print_value_64(os, g, at, old_value);
            os << " -> ";
            records->accessor().print_value_64(os, g, at, new_value);
            os << std::endl;
        }
        if (ras_observer_) {
            std::string name = records->accessor().register_name(g, at);
            if (name == "Reserved") name = generic;
            const uint32_t node = ras::record_id_node(record), index = ras::record_id_record(record);
            const int32_t in_group =
                node == ~0u || index == ~0u
                    ? -1
                    : int32_t(records->groups().module(size_t(group)).record_number(record));
            using monitor_t = smmuv3::ras_register_monitor_if;
            ras_observer_->ras_register_changed(uint32_t(group), in_group,
                                                written ? monitor_t::kSoftwareWrite : monitor_t::kChangedBySmmu,
                                                old_value, new_value, name);
        }
    });
}

void SMMUv3WRX_t::completeRasInterrupts() {
    if (ras_) sendQueuedInterrupts();
}

void SMMUv3WRX_t::reset_node(unsigned node) {
    if (node < 0x80000000u) ras_reset_records(int32_t(node));
}

void SMMUv3WRX_t::ras_reset_records(int32_t group) {
    if (!ras_ || group < -1 || (group >= 0 && uint32_t(group) >= ras_->group_count())) return;
    if (cmdqs_) cmdqs_->interrupts().cancel_ras_msis(group);
    ras_->groups().reset_module(ras::group_id_t(group));
}

void SMMUv3WRX_t::ras_reset_group_state(int32_t group) {
    if (!ras_ || group < -1 || (group >= 0 && uint32_t(group) >= ras_->group_count())) return;
    if (cmdqs_) cmdqs_->interrupts().cancel_ras_msis(group);
    ras_->groups().reset_module_interrupt_configuration(ras::group_id_t(group));
}

bool SMMUv3WRX_t::non_secure_ras_access_allowed(unsigned group) {
    (void)group;
    return ras_allows_non_secure_access(uint32_t(uintParameter("SMMU_S_IDR1")),
                                        boolParameter("imp_def_ras_allow_non_secure_accesses_if_supports_secure"));
}

bool SMMUv3WRX_t::write_msi(uint32_t data, uint64_t address, const pv::TransactionAttributes& attributes) {
    // Its own generator on the same master, so the walks' attributes stay as they are.
    if (!msi_gen_) msi_gen_.reset(tw_msi_qs_master_.control.createTransactionGenerator());
    if (!msi_gen_) return false;
    const uint8_t bytes[4] = {uint8_t(data), uint8_t(data >> 8), uint8_t(data >> 16), uint8_t(data >> 24)};
    msi_gen_->setTransactionAttributes(attributes);
    return msi_gen_->write(address, 2, bytes, false, nullptr);
}

void SMMUv3WRX_t::set_pmcg_interrupt_value_only(unsigned kind, uint32_t value) {
    if (kind != 7 && kind != 8) return;
    mfw::ValuePort& p = irq_value_out[kind - 7];
    if (!p.setValue.isUnbound()) p.setValue.invokeC(value);
}

void SMMUv3WRX_t::set_ras_interrupt_value_only(unsigned kind, uint32_t value) {
    if (kind < 9 || kind > 11) return;
    mfw::ValuePort& p = irq_value_out[kind - 7];
    if (!p.setValue.isUnbound()) p.setValue.invokeC(value);
}

bool SMMUv3WRX_t::set_pmcg_interrupt_value(unsigned kind, uint32_t value) {
    const uint64_t generation = reset_generation_;
    set_pmcg_interrupt_value_only(kind, value);
    if (reset_generation_ != generation) return false;
    if (kind == 7 || kind == 8)
        pmcgWiredInterrupt(kind == 8 ? 1 : 0, value >> 16);
    return reset_generation_ == generation;
}

bool SMMUv3WRX_t::set_ras_interrupt_value(unsigned kind, uint32_t value) {
    const uint64_t generation = reset_generation_;
    set_ras_interrupt_value_only(kind, value);
    if (reset_generation_ != generation) return false;
    if (kind >= 9 && kind <= 11)
        rasWiredInterrupt(value >> 16, kind - 9);
    return reset_generation_ == generation;
}

uint32_t SMMUv3WRX_t::handle_upstream_dvm_message(unsigned, DVM::Message* m) {
    if (!ready_for_transaction()) return DVM::ok;
    if (!m || !dvm_) return DVM::error;
    // The sender gets its answer once the invalidation is complete; a reset that overtook
    // the wait fails it.
    return model_->receive_upstream_dvm_message(*m) ? DVM::ok : DVM::error;
}

uint32_t SMMUv3WRX_t::handle_downstream_dvm_message(unsigned, DVM::Message* m) {
    if (ready_for_transaction() && m) model_->receive_downstream_dvm_message(*m);
    return DVM::ok;
}

bool SMMUv3WRX_t::handleDVMMessage(uint32_t port, DVM::Message* m) { return receive_dvm_message(port, m); }

bool SMMUv3WRX_t::receive_dvm_message(uint32_t, DVM::Message* m) {
    // Before the SMMU is ready the walk port refuses the message (the bus answers an error).
    if (!ready_for_transaction()) return false;
    return m && dvm_ && model_->receive_upstream_dvm_message(*m) != 0;
}

void SMMUv3WRX_t::pulse_sev_out() {
    if (sev_out.setValue.isUnbound()) return;
    sev_out.setValue(mfw::Signal::Set);
    sev_out.setValue(mfw::Signal::Clear);
}


void SMMUv3WRX_t::resetCode(int level) {
    forwardReset(level);
    debug_messages_.end_capture();
    const std::string path = getHierarchicalName();
    if (howto_.use_identify_port && identify.identify.isUnbound())
        fatal(path + ": " + stream_id_note_ + (!stream_id_note_.empty() && stream_id_note_.back() == '\n' ? "" : "\n"));
    if (collect_construction_messages) {
        collect_construction_messages = false;
        const std::string text = construction_messages.str();
        construction_messages.str("");
        if (!text.empty())
            constructionMessagesAtReset(text.back() == '\n' ? path + ": " + text : path + ": " + text + "\n");
    }
    if (clk_in.getClock.isUnbound() || !clk_in.getClock())
        fatal(path + ": The SMMU requires the clk_in pin to be connected.\n");
    if (!transforms_read_ || transformsReadAtEveryReset()) {
        transforms_read_ = true;
        std::ostringstream why;
        transforms_ = attribute_transform_set_t();
        transforms_.owner_name = path;
        transforms_.message_stream = &warning_stream();
        transforms_.translated_device_id_base = uint32_t(uintParameter("translated_device_id_base"));
        transforms_.smmu_msi_device_id = uint32_t(uintParameter("smmu_msi_device_id"));
        transforms_.check_device_id_ranges(boolParameter("enable_device_id_checks"), uint32_t(uintParameter("SMMU_IDR0")),
                                           uint32_t(uintParameter("SMMU_IDR1")), uint32_t(uintParameter("SMMU_S_IDR0")),
                                           uint32_t(uintParameter("SMMU_S_IDR1")));
        if (!transforms_.read(why, stringParameter("output_attribute_transform"),
                              stringParameter("msi_attribute_transform"), stringParameter("mpam_attribute_transform"),
                              stringParameter("tw_qs_attribute_transform"), boolParameter("enable_device_id_checks")))
            transformsRejected(why.str());
        warning_stream().flush();
    }
    resetWork();
    // Every wire idles low, whatever a pulse left behind.
    for (Quorvel_Top_NMS::Signal_93& s : irq_out)
        if (!s.setValue.isUnbound()) s.setValue.invokeA(mfw::Signal::Clear);
    if (!sev_out.setValue.isUnbound()) sev_out.setValue.invokeA(mfw::Signal::Clear);
    if (state_ == reset_state_t::unusable) {
        report_if_unusable();
        return;
    }
    resetWork();
    resetModel();
    report_if_unusable();
    release();
}

void SMMUv3WRX_t::release() {
    // The release configures the model from the ID words as the inputs left them and resets it.
    if (state_ == reset_state_t::unusable) {
        reset_architecture_model();
        return;
    }
    state_ = release_mode_ == 1 ? reset_state_t::released : reset_state_t::running;
    release_time_ = simulatedTime();
    reset_architecture_model();
    // reset_in changes from before the first reset take effect now, in order.
    std::vector<mfw::Signal::State> deferred;
    deferred.swap(deferred_reset_in_);
    for (mfw::Signal::State s : deferred) reset_in_changed(s);
}

uint64_t SMMUv3WRX_t::simulatedTime() {
    mfw::v1_scheduler::SchedulerInterfaceForComponents* s = getSchedulerInterface();
    return s ? s->getCurrentSimulatedTime() : 0;
}

void SMMUv3WRX_t::confChanged(unsigned i, bool value) {
    conf_driven_[i] = true;
    if (!conf_values_[i]->set(value)) return;
    if (state_ != reset_state_t::released) return;
    if (simulatedTime() != release_time_) {
        state_ = reset_state_t::running;
        return;
    }
    // Driven at the instant of the release: as if it had been driven during the reset.
    reset_architecture_model();
}

void SMMUv3WRX_t::reset_architecture_model() {
    // A release configures the model from the ID words as the inputs edit them, then resets it.
    apply_id_registers();
    resetWork();
    resetModel();
}

bool SMMUv3WRX_t::apply_id_registers() {
    // The words the model holds, with the inputs' bits as the parameters give them, then edited.
    const smmuv3::smmuv3_arch_features_if given = featuresFromParameters();
    smmuv3::smmuv3_arch_features_if f = model_->features();
    const uint32_t idr0_bits = (1u << 14) | 0xC0u | (1u << 5) | (1u << 4);
    f.SMMU_IDR0 = (f.SMMU_IDR0 & ~idr0_bits) | (given.SMMU_IDR0 & idr0_bits);
    f.reset_value_of_SMMU_GBPA = given.reset_value_of_SMMU_GBPA;
    f.reset_value_of_SMMU_S_GBPA = given.reset_value_of_SMMU_S_GBPA;
    // The level the HTTU input gives: SMMU_IDR0.HTTU, else the level for an SMMU whose
    // configuration starts without it.
    uint32_t httu = (given.SMMU_IDR0 >> 6) & 3;
    if (httu == 0) httu = given.support_for_httu_when_starts_disallowed & 3;
    auto put = [](uint32_t& word, unsigned b, bool v) { word = v ? word | (1u << b) : word & ~(1u << b); };
    auto value = [this](unsigned i) { return conf_values_[i]->get(); };
    if (conf_driven_[0]) put(f.SMMU_IDR0, 14, value(0));  // SEV
    if (conf_driven_[1]) f.SMMU_IDR0 = (f.SMMU_IDR0 & ~0xC0u) | (value(1) ? httu << 6 : 0);
    if (conf_driven_[2]) put(f.SMMU_IDR0, 5, value(2));  // BTM
    if (conf_driven_[3]) put(f.SMMU_IDR0, 4, value(3));  // COHACC
    if (conf_driven_[4]) put(f.reset_value_of_SMMU_GBPA, 20, value(4));
    if (conf_driven_[5]) put(f.reset_value_of_SMMU_S_GBPA, 20, value(5));
    configured_ = model_->apply_features(f);
    if (!configured_) state_ = reset_state_t::unusable;
    return configured_;
}

void SMMUv3WRX_t::reset_in_changed(mfw::Signal::State s) {
    // Before the first reset the change waits for the release; an unusable SMMU ignores it.
    if (state_ == reset_state_t::not_started) {
        deferred_reset_in_.push_back(s);
        return;
    }
    if (state_ == reset_state_t::unusable) return;
    reset_in_value_->set(s == mfw::Signal::Set);
    const bool asserted = s == mfw::Signal::Set;
    if (asserted == in_reset_) return;
    in_reset_ = asserted;
    if (asserted) {
        state_ = reset_state_t::in_reset;
        resetWork();
        resetModel();
    } else {
        release();
    }
}

void SMMUv3WRX_t::report_if_unusable() {
    if (state_ != reset_state_t::unusable) return;
    ++unusable_count_;
    std::string report = getHierarchicalName();
    if (!last_errors_.empty())
        report += ": model is unusable.  Some of the last error messages are:-\n" + last_errors_;
    else
        report += ": model is unusable.\n"
                  "This usually occurs because of one of:\n"
                  "    - the model is misconfigured\n"
                  "    - a transaction has been received whilst in reset.\n";
    // The component's own error, not a line of the model's error stream.
    error_.record(report);
    message(report, -1);
}

bool SMMUv3WRX_t::ready_for_transaction() {
    if (capturing_) endCapture();
    report_if_unusable();
    // Only a DVM message gets here while held in reset: nothing can order it against the reset.
    if (resetInHeld()) {
        if (error_stream_active())
            error_stream() << "Transaction received whilst the SMMU is in reset!\n"
                           << "The SMMU is now unusable and you must restart the model." << std::endl;
        state_ = reset_state_t::unusable;
        return false;
    }
    switch (state_) {
    case reset_state_t::running: return true;
    case reset_state_t::released: state_ = reset_state_t::running; return true;
    case reset_state_t::unusable: return false;
    default:
        // Refused and counted; the report comes with the next reset or transaction.
        state_ = reset_state_t::unusable;
        ++unusable_count_;
        return false;
    }
}

pv::Tx_Result SMMUv3WRX_t::registerAccessRead(pv::ReadTransaction& tx, bool debug) {
    if (work_ && !debug) work_->launch_work_fibers_if_none();
    if (resetInHeld()) {
        if (!debug && warning_stream_active())
            warning_stream() << "Read transaction received at register file port whilst in reset.\n"
                     << "The model will abort this transaction and ignore it." << std::endl;
        return pv::Tx_Result::ABORT;
    }
    if (!ready_for_transaction()) {
        // Unmistakable filler for a read that never reached a register.
        std::memset(tx.data(), 0x0A, std::size_t(tx.getBeatBytes()) * tx.getBeatCount());
        return pv::Tx_Result::RESET_OCCURRED;
    }
    const pv::Tx_Result r = model_->register_read(debug, tx);
    cmdqs_->run_pending_work();
    if (!work_) atos_->run_pending();
    const pv::TransactionAttributes* a = tx.getAttributes();
    if (r == pv::Tx_Result::OK && a && a->isExclusive()) return pv::Tx_Result::EXCLUSIVEABORT;
    return r;
}

pv::Tx_Result SMMUv3WRX_t::registerAccessWrite(pv::WriteTransaction& tx, bool debug) {
    if (resetInHeld()) {
        if (!debug && warning_stream_active())
            warning_stream() << "Write transaction received at register file port whilst in reset.\n"
                     << "The model will abort this transaction and ignore it." << std::endl;
        return pv::Tx_Result::ABORT;
    }
    if (work_) work_->launch_work_fibers_if_none();
    if (!ready_for_transaction()) return pv::Tx_Result::RESET_OCCURRED;
    const pv::Tx_Result r = model_->register_write(debug, tx);
    cmdqs_->run_pending_work();
    if (!work_) atos_->run_pending();
    const pv::TransactionAttributes* a = tx.getAttributes();
    if (r == pv::Tx_Result::OK && a && a->isExclusive()) return pv::Tx_Result::EXCLUSIVEABORT;
    return r;
}

void SMMUv3WRX_t::pmcgWiredInterrupt(unsigned world, uint32_t) {
    interrupt_out_t::pulse(irq_out[world ? 8 : 7]);
}

void SMMUv3WRX_t::endCapture() {
    capturing_ = false;
    info_messages_.end_capture();
    warning_messages_.end_capture();
    error_messages_.end_capture();
}

void SMMUv3WRX_t::fatal(const std::string& text) {
    // A run stops at its first fatal message; a component with nothing receiving its messages
    // (a bench that drives it directly) keeps the text for fatals() instead.
    const bool heard = !getControlPort().message.isUnbound();
    if (heard) message(text, -2);
    if (!heard || keep_messages_) fatal_ << text;
}

SMMUv3WRX_t::recorded_stream_t::buf_t::int_type SMMUv3WRX_t::recorded_stream_t::buf_t::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    text.push_back(traits_type::to_char_type(c));
    to.put(traits_type::to_char_type(c));
    return c;
}

std::streamsize SMMUv3WRX_t::recorded_stream_t::buf_t::xsputn(const char* p, std::streamsize n) {
    text.append(p, std::size_t(n));
    to.write(p, n);
    return n;
}

int SMMUv3WRX_t::recorded_stream_t::buf_t::sync() {
    to.flush();
    return 0;
}

SMMUv3WRX_t::error_stream_t::buf_t::int_type SMMUv3WRX_t::error_stream_t::buf_t::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (owner.keep_messages_) text.push_back(ch);
    pending.push_back(ch);
    return c;
}

std::streamsize SMMUv3WRX_t::error_stream_t::buf_t::xsputn(const char* p, std::streamsize n) {
    if (owner.keep_messages_) text.append(p, std::size_t(n));
    pending.append(p, std::size_t(n));
    return n;
}

int SMMUv3WRX_t::error_stream_t::buf_t::sync() {
    std::string t;
    t.swap(pending);
    std::size_t at = 0;
    while (at < t.size()) {
        std::size_t end = t.find('\n', at);
        if (end == std::string::npos) end = t.size();
        if (end > at) {
            reported = true;
            owner.errorLine(t.substr(at, end - at));
        }
        at = end + 1;
    }
    return 0;
}

void SMMUv3WRX_t::errorBlock(const std::string& block) {
    if (block.empty()) return;
    if (collect_construction_messages || all_errors_through_trace_) {
        // Those roads take lines: each line of the block as written.
        error_ << block << std::flush;
        return;
    }
    error_.record(block);
    message(block, -1);
}

void SMMUv3WRX_t::errorLine(const std::string& line) {
    const std::string path = getHierarchicalName();
    if (collect_construction_messages) {
        construction_messages << path << ": " << line << "\n";
        return;
    }
    if (all_errors_through_trace_) {
        error_messages_ << line << std::endl;
        return;
    }
    if (state_ == reset_state_t::running) {
        last_errors_ = line + "\n";
    } else if (last_errors_.size() <= 511) {
        last_errors_ += line + "\n";
    } else if (last_errors_.size() < 3 || last_errors_.compare(last_errors_.size() - 3, 3, "...") != 0) {
        last_errors_ += "...";
    }
    message(path + ": " + line + "\n", -1);
}

uint32_t SMMUv3WRX_t::reject_transaction_in_reset(pv::RemapRequest& r, const char* name, unsigned index) {
    if (!r.incoming.isDebug() && warning_stream_active())
        warning_stream() << "Transaction received " << "on " << name << index << " whilst it is held in reset.\n"
                         << "This could potentially deadlock the HW and is probably indicative a sequencing\n"
                         << "problem with the resets." << std::endl;
    return complete_with_abort(r);
}

unsigned SMMUv3WRX_t::translate(unsigned port, pv::RemapRequest& r) {
    if (resetInHeld()) return reject_transaction_in_reset(r, "upstream port ", port);
    if (work_) work_->launch_work_fibers_if_none();
    // Not an abort: the master learns the SMMU was not (or no longer) out of reset.
    if (!ready_for_transaction()) return complete_with_reset_occurred(r);
    // Service requests (ATS, page requests) go to the port's service-request slave.
    if (r.incoming.serviceKind() == pv::ServicePCIe) {
        r.doNotCache = true;
        return 1;
    }
    bool non_secure = r.incoming.isNonSecure();
    unsigned stream_id = 0, substream_id = 0xFFFFFFFFu;
    identifyStream(port, &r.incoming, &non_secure, &stream_id, &substream_id);
    return model_->translate_upstream(port, non_secure, stream_id, substream_id, r);
}

uint32_t SMMUv3WRX_t::translate_upstream(uint32_t port, bool non_secure, uint32_t stream_id, uint32_t substream_id,
                                         pv::RemapRequest& r) {
    const bool debug = r.incoming.isDebug();
    if (!admitStream(port, non_secure, stream_id)) {
        r.doNotCache = true;
        return pv::REMAP_TO_ABORT_SINK;
    }

    smmuv3::translation_request_t q;
    q.port = port;
    q.non_secure = non_secure;
    q.stream_id = stream_id;
    q.substream_id = substream_id > 0xFFFFF ? -1 : int64_t(substream_id);
    q.address = r.address & ~uint64_t(0xFFF);
    q.bytes = 1;
    q.access = r.isRead ? smmuv3::access_kind::read : smmuv3::access_kind::write;
    q.attributes = r.incoming.attributeWord;
    q.flow = r.incoming.mmuFlow();
    q.debug = debug;
    q.prefetch_only = r.zeroBeats;
    q.operation_class = r.incoming.serviceKind();
    q.request = &r;
    smmuv3::translation_result_t t;
    bool silently = false, woken_from_inhibited = false, reset_while_stalled = false;
    for (;;) {
        t = smmuv3::translate_transaction_group(*model_, q);
        if (pmu_side_ && !debug)
            countTranslationEvents(non_secure, stream_id, t.tlb_miss, t.config_miss);
        if (t.event_recorded)
            cmdqs_->post_event(non_secure, t.event.w, t.trans_id);
        if (cmdqs_->has_pending_work())
            cmdqs_->run_pending_work();
        if (!t.stalled)
            break;
        smmuv3::stall_manager_t& stalls = cmdqs_->stalls();
        // A stall holds the caller until software resumes or terminates it; without the fiber
        // pool the transaction ends as if terminated.
        if (!pool_) {
            if (t.decision != 2)
                stalls.release_stag(non_secure, stream_id, t.stag);
            break;
        }
        const uint64_t streamtag = smmuv3::make_streamtag(non_secure, stream_id, q.substream_id);
        // Whoever watches for progress hears of the stall before this caller blocks.
        const bool tagged = t.decision != 2;
        auto stall_tag = [&](std::ostream& os) -> std::ostream& {
            if (tagged)
                os << t.stag;
            else
                os << " (no STAG)";
            return os;
        };
        if (debug_stream_active())
            stall_tag(debug_stream() << "About to stall ") << "\nAbout to signal did_some_work...\n" << std::flush;
        if (work_) work_->notify_did_some_work();
        const auto result = stalls.stall(streamtag, t.trans_id, t.stag, tagged);
        // The line names the result only; the stall tag was named when the stall began.
        if (debug_stream_active())
            debug_stream() << "Unstalled " << " with result " << uint32_t(result)
                           << "\nAbout to signal did_some_work...\n" << std::flush;
        if (work_) work_->notify_did_some_work();
        silently = result == smmuv3::stall_manager_t::terminate_silently;
        reset_while_stalled = result == smmuv3::stall_manager_t::abandoned_by_reset;
        woken_from_inhibited |= result == smmuv3::stall_manager_t::retry_stall_max_inhibited;
        if (result < smmuv3::stall_manager_t::retry || result > smmuv3::stall_manager_t::retry_stall_max_inhibited)
            break;
    }
    // A woken inhibited transaction passes the turn on once it has finished.
    if (woken_from_inhibited && cmdqs_->stalls().has_inhibited())
        cmdqs_->stalls().wake_inhibited(1);
    if (t.status == 3 || reset_while_stalled) {
        // A reset overtook the translation (or the stall it waited in): the access ends so, and
        // reaches nothing.
        r.doNotCache = true;
        return smmuv3::terminate_transaction_on_reset(r);
    }
    if (t.status != 0) {
        r.doNotCache = true;
        if (!silently && t.transfault)
            return smmuv3::terminate_transaction_with_result(r, pv::Tx_Result(pv::Tx_Result::TRANSFAULT));
        if (!silently && t.status != 1)
            return pv::REMAP_TO_ABORT_SINK;
        // Terminated without an abort: reads as zero, writes ignored, the access completes. A far
        // atomic's sink answers its prior value as zero.
        if (r.incoming.serviceKind() != pv::ServiceNone)
            return pv::REMAP_TO_OK_SINK;
        return smmuv3::terminate_transaction(r, false);
    }
    r.outgoingPage = t.output_address & ~uint64_t(0xFFF);
    r.addCondition(routes_.get());
    // A watched world's routes pass its monitoring path: counted (first access and later ones
    // alike) or heard on the similar-mapped source. Hearing starts or stops: routes decided afresh.
    smmuv3::pmcg_monitoring_remap_transaction_intermediary_t& watch = model_->monitoring(non_secure);
    r.addCondition(&watch.group());
    if (!debug && ((pmu_side_ && pmu_side_->monitoring(non_secure)) || watch.similar_trace().isActive())) {
        r.reserved = smmuv3::make_route_tag(port, false, q.flow == pv::ATSTranslatedAccess, q.substream_id, stream_id);
        r.intermediary = &watch;
    }
    if (r.attributes) apply_output_transforms(t, *r.attributes, non_secure, stream_id, substream_id);
    return 0;
}

void SMMUv3WRX_t::apply_output_transforms(const smmuv3::translation_result_t& t, pv::TransactionAttributes& a,
                                          bool non_secure, uint32_t stream_id, uint32_t substream_id) {
    const uint64_t word = (uint64_t(non_secure) << 63) | (uint64_t(stream_id) << 24) |
                          (substream_id > 0xFFFFF ? (uint64_t(1) << 20) : substream_id);
    default_features_.transform_output_attributes(t, word, a);
}

void default_smmuv3_arch_features_t::transform_output_attributes(const smmuv3::translation_result_t& t,
                                                                 uint64_t stream_word, pv::TransactionAttributes& a) {
    attribute_transform_set_t::ids_t d;
    d.extended_id = a.extraWord;
    d.master_id = a.masterId;
    d.user_flags = a.userFlags;
    transforms.applyOutputTransformsToTranslated(stream_word, t.stage1_pbha, t.stage2_pbha, t.ste_impdef1, t.hwattr,
                                                 t.mpam, d);
    a.extraWord = d.extended_id;
    a.masterId = d.master_id;
    a.userFlags = d.user_flags;
}

void default_smmuv3_arch_features_t::transform_ras_msi_attributes(uint32_t kind, pv::TransactionAttributes& a,
                                                                  const mpam_information_t& m, bool non_secure,
                                                                  uint32_t ras_source) {
    (void)ras_source;
    attribute_transform_set_t::ids_t d;
    d.extended_id = a.extraWord;
    d.master_id = a.masterId;
    d.user_flags = a.userFlags;
    transforms.apply_msi_transforms_secondary(kind, d, m.hwattr_kind_0, m.mpam, non_secure);
    a.extraWord = d.extended_id;
    a.masterId = d.master_id;
    a.userFlags = d.user_flags;
}

} // namespace SMMUv3WRX

// ---- factory ------------------------------------------------------------------------------

namespace SMMUv3WRX {

// A factory's component information: the type's own record, built once (on first use) from the
// type's description, under the factory's type name.
template <const char* TypeName>
struct smmuv3wrx_target_info_t {
    static const mfw::SubcomponentInfo& record() {
        const mfw::SubcomponentInfo* own = gen::ownRecord(TypeName);
        if (!own) throw std::logic_error(std::string(TypeName) + " has no description");
        return *own;
    }
};
constexpr char kSMMUv3WRX[] = "SMMUv3WRX";
constexpr char kSMMUv3WRX_internal[] = "SMMUv3WRX_internal";

class SMMUv3WRXFactory : public mfw::FSComponentFactory {
public:
    struct ThisTargetInfo : smmuv3wrx_target_info_t<kSMMUv3WRX> {};
    SMMUv3WRXFactory() { addSubcomponent(ThisTargetInfo::record(), ""); }

    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // The usage record goes to the engine's in-process analytics port only.
        if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
            mfw::sendAnalyticsRecord(engine, "QevIP", "SMMUv3WRX");
        // No features object: the component uses its own default one.
        return new SMMUv3WRX_t(name.c_str(), context, params, nullptr);
    }
};

// The same component under a second type name; it sends no usage record. Nothing in the
// platform builds one.
class SMMUv3WRX_internal_Factory : public mfw::FSComponentFactory {
public:
    struct ThisTargetInfo : smmuv3wrx_target_info_t<kSMMUv3WRX_internal> {};
    SMMUv3WRX_internal_Factory() { addSubcomponent(ThisTargetInfo::record(), ""); }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // No features object: the component uses its own default one.
        return new SMMUv3WRX_t(name.c_str(), context, params, nullptr);
    }
};

} // namespace SMMUv3WRX

namespace {

gen::ComponentFactoryRegistration registration("SMMUv3WRX", &new_SMMUv3WRXFactory, gen::kModelRank);
gen::ComponentFactoryRegistration internal_registration("SMMUv3WRX_internal", &new_SMMUv3WRX_internal_Factory,
                                                        gen::kModelRank);

} // namespace

mfw::ComponentFactory* new_SMMUv3WRXFactory() { return new SMMUv3WRX::SMMUv3WRXFactory(); }
mfw::ComponentFactory* new_SMMUv3WRX_internal_Factory() { return new SMMUv3WRX::SMMUv3WRX_internal_Factory(); }
