#include "tlu170/tlu170.h"

#include <cstring>
#include <sstream>

#include "gen/component_factory.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "pv/ats_message.h"
#include "pv/bus_master.h"
#include "pv/pcie_service.h"
#include "smmuv3/translation_states.h"
#include "pv/random_context_generator.h"
#include "pv/remap.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/pmcg_placement.h"
#include "smmuv3wrx/smmuv3wrx_huve.h"
#include "gen/factory_registry.h"
#include "mfw/analytics.h"
#include "mfw/simulation_context.h"
#include "smmu/parameters.h"
#include "vqm/list_parsers.h"

namespace TLU170 {

namespace {

gen::ShellProperties identity() {
    // The component builds the product's records from `ras` while it is constructed.
    install_ras_builders();
    gen::ShellProperties p;
    p.componentName = "TLU_170";
    p.componentType = "Peripheral";
    p.description = "SMMUv3 compliant device";
    return p;
}

revision_t parsed_or_unknown(const mfw::Params& params) {
    revision_t r;
    if (!parseRevisionText(SMMU::getStringParameter(params, "version", "r0p0"), r)) r = {0xFFFFFFFFu, 0xFFFFFFFFu};
    return r;
}

const SMMU::trace_field_row_t kStreamField[] = {{"streamid", SMMU::field_kind::u32, "The StreamID that failed to map."}};
const SMMU::trace_field_row_t kInResetFields[] = {
    {"port_index", SMMU::field_kind::u32, "The port index (node index) that is in reset but we would have sent it to."},
    {"streamid", SMMU::field_kind::u32, "The StreamID that failed to map."}};
const SMMU::trace_source_row_t kRcNotFound = SMMU::make_row(
    "ArchMsg.Warning.smmu_pcie_rc_not_found_for_streamid",
    "A CMD_PRI_RESP or CMD_ATC_INV was sent with a streamid that did not map to a PCIe\nRoot Complex.  This might "
    "be that the SW used an incorrect StreamID or it might\nbe that the model has not been connected "
    "correctly.\nATC Invalidate messages complete as though successful and PRI Requests are ignored.",
    kStreamField);
const SMMU::trace_source_row_t kRcInReset = SMMU::make_row(
    "ArchMsg.Warning.smmu_pcie_rc_is_in_reset_ignoring_atc_invalidate",
    "A CMD_PRI_RESP or CMD_ATC_INV was sent with a streamid that mapped to a PCIe\nRoot Complex that is in reset.  "
    "The message will be discarded and act as though\ncompleted successfully.\n",
    kInResetFields);

// A message nobody will answer completes here: an invalidation as a success, a page-group
// response as delivered.
uint32_t complete_locally(void* message) {
    auto* m = static_cast<pv::ats_message*>(message);
    if (m->kind == pv::ats_message::atc_invalidate && m->payload) {
        auto* p = static_cast<pv::ATCInvalidate*>(m->payload);
        p->response = 0;
        p->response2 = 0;
    }
    m->consumed = true;
    return 1;
}

// The attribute word's memory types, domain and hints (bits 3:0, 7:4, 9:8, 16:13).
constexpr uint32_t kInnerShareableKeepTypes(uint32_t a) { return (a & 0xFFFE7CFFu) | 0x100u; }
constexpr uint32_t kNormalNonCacheable(uint32_t a) { return (a & 0xFFFE1C00u) | 0x233u; }
constexpr uint32_t kDeviceOuterShareable(uint32_t a) { return (a & 0xFFFE1CFFu) | 0x200u; }
constexpr uint32_t kAtsRequest(uint32_t a) { return (a & 0xFFFF9C00u) | 0x1FFu; }

} // namespace

TLU170_t::smmu_pcie_rc_not_found_for_streamid_trace_t::smmu_pcie_rc_not_found_for_streamid_trace_t()
    : SMMU::table_trace_t<void(uint32_t)>(kRcNotFound) {}
TLU170_t::smmu_pcie_rc_is_in_reset_ignoring_atc_invalidate_trace_t::
    smmu_pcie_rc_is_in_reset_ignoring_atc_invalidate_trace_t()
    : SMMU::table_trace_t<void(uint32_t, uint32_t)>(kRcInReset) {}

TLU170_t::TLU170_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : first_base_of_smmu_t(params), SMMUv3WRX::SMMUv3WRX_t(name, context, params, identity()),
      revision_(parsed_or_unknown(params)),
      register_file(createProductRegisterFile(1, SMMU::getStringParameter(params, "version", "r0p0"))) {
    // A debugger sees the product's own parameters: the SMMU's others are fixed by its configuration.
    listParametersOf("TLU_170");
    setImpDefWorkTicks(imp_def_work_delay);
    sampled_sec_override_ = first_base_of_smmu_t::sec_override;
    sec_override_value.reset(
        new SMMU::value_t<bool>("sec_override", "Controls non-secure accesses to some registers.", sampled_sec_override_));
    // The live TBUs' inputs now; another TBU's only once it is driven.
    tbu_reset_values.resize(kMaxPorts);
    for (unsigned n = 0; n < portCount() && n < kMaxPorts; ++n) tbuResetValue(n);
    // The StreamID lists and the root-complex ports, checked against the product's widths.
    const std::string instance = getHierarchicalName();
    const unsigned ports = portCount() > kMaxPorts ? kMaxPorts : portCount();
    const unsigned sidsize = unsigned(SMMU::getUInt32Parameter(params, "SMMU_IDR1", 0) & 0x3F);
    const unsigned s_sidsize = unsigned(SMMU::getUInt32Parameter(params, "SMMU_S_IDR1", 0) & 0x3F);
    sid_.parse_sid_high_list(true, list_of_ns_sid_high_at_bitpos0,
                             pending_messages, instance, ports, sidsize);
    sid_.parse_sid_high_list(false, list_of_s_sid_high_at_bitpos0,
                             pending_messages, instance, ports, s_sidsize);
    appendStreamIdNote("In addition, a transform is applied on the StreamID from the parameters:-\n     "
                       "list_of_ns_sid_high_at_bitpos0 and list_of_s_sid_high_at_bitpos0");
    pcie_rc_text_ = list_of_pcie_rc;
    sid_.parse_list_of_pcie_rc(pcie_rc_text_, pending_messages, instance);
    // The configuration's own problems (version, port count) follow the lists' messages.
    pending_messages += SMMU::getStringParameter(params, "__extra_error_message__", "");
    pcie_mode_text_ = list_of_pcie_mode;
    check_configuration();


    sec_override.setValue.bindFunction([this](mfw::Signal::State s) { sec_override_changed(s); });
    publishSlavePort("sec_override", &sec_override);
    publishMasterPort("tcu_pmu_irpt", &tcu_pmu_irpt);
    makeSignalPortArray(tbu_pmu_irpt, "tbu_pmu_irpt", false);
    publishMasterPort("tcu_ras_irpt", &tcu_ras_irpt);
    makeSignalPortArray(tbu_ras_irpt, "tbu_ras_irpt", false);
    // A TBU the product does not have shares one port that nothing inside is connected to; each
    // live TBU's master is an adaptor named after the port and the TBU, made now.
    pvbus_id_routed_masters.setMaker([this, ports](pv::pvbusmaster_t& p, unsigned n) {
        if (n < ports) p.initialiseWithoutLogger(n, "pvbus_id_routed_m", adaptorOwner(), nullptr);
        publishMasterPortArrayElement("pvbus_id_routed_m", n < ports ? static_cast<mfw::Port*>(&p)
                                                                     : &placeholder_routed_port, n);
    });
    for (unsigned n = 0; n < ports; ++n) pvbus_id_routed_masters[n];
    // Every input is bound, those of TBUs the product lacks too.
    makeSignalPortArray(tbu_reset_in, "tbu_reset_in", true, [this](unsigned n, mfw::Signal::State s) {
        tbu_reset_in_changed(n, s);
    });
    pmusnapshot_unit = build_pmusnapshot_unit(
        ports,
        [this](uint32_t g) { capture_pmcg(g); },
        [this](uint32_t g) {
            // The acknowledge is the work fibers' to raise; without them it follows at once.
            // Before the start there is no work: the start raises what is asked by then.
            if (!started_) return;
            if (SMMUv3WRX::work_fibers_t* w = workFibers())
                w->queue_imp_def_work(true, [this, g] { pmusnapshot_unit->acknowledge_pmusnapshot(g); });
            else
                pmusnapshot_unit->acknowledge_pmusnapshot(g);
        },
        [this](const char* array, Quorvel_Top_NMS::Signal_93& p, unsigned n) { publishPortArrayElement(array, &p, n); });
    publishSlavePort("tcu_pmusnapshot_req", &pmusnapshot_unit->tcu_req);
    publishMasterPort("tcu_pmusnapshot_ack", &pmusnapshot_unit->tcu_ack);
    model().registers().add_outer_hooks(&imp_def_hooks_);
    register_file->set_tracer(&model().registers().tracer());
    // The product's trace sources follow the SMMU's own from construction on: the snapshot
    // handshakes', the product's warnings, then the live TBUs' reset inputs.
    publishOwnTraceSources();
    if (mfw::HUVEBase* huve = debugObject()) {
        mfw::ComponentTrace& trace = huve->componentTrace();
        auto source = [&](auto& s) {
            s.defineFields();
            trace.addTraceSource(&s);
        };
        source(pmusnapshot_unit->request_trace());
        source(pmusnapshot_unit->acknowledge_trace());
        source(pmusnapshot_unit->warning_trace());
        source(sec_override_value->trace);
        source(sec_override_value->bad_trace);
        source(rc_not_found_trace_);
        source(rc_in_reset_trace_);
        for (unsigned n = 0; n < ports; ++n) {
            source(tbu_reset_values[n]->trace);
            source(tbu_reset_values[n]->bad_trace);
        }
    }
}

void TLU170_t::check_configuration() {
    // The model reports a mode list it cannot read.
    if (pcie_mode_text_.find_first_not_of(" \t") != std::string::npos) {
        std::vector<bool> bits;
        std::ostringstream ignored;
        if (ParseBitSet(bits, ignored, "parameter list_of_pcie_mode", pcie_mode_text_,
                        smmuv3::smmuv3_arch_model_t::kPortListLargestNumber, true))
            for (std::size_t p = 0; p < bits.size() && p < kMaxPorts; ++p)
                if (bits[p]) pcie_mode_ |= uint64_t(1) << p;
    }
    uint64_t rc_ports = 0;
    for (unsigned n = 0; n < kMaxPorts; ++n)
        if (sid_.is_pcie_rc_port(n)) rc_ports |= uint64_t(1) << n;
    pcie_mode_ |= rc_ports;
    model().add_ports_to_set(0, rc_ports);  // the model's PCIe-mode ports
}

void TLU170_t::makeSignalPortArray(port_row_t<Quorvel_Top_NMS::Signal_93>& row, const char* name, bool input,
                                   std::function<void(unsigned, mfw::Signal::State)> behaviour) {
    row.setMaker([this, name, input, behaviour](Quorvel_Top_NMS::Signal_93& p, unsigned n) {
        if (behaviour) p.setValue.bindFunction([behaviour, n](mfw::Signal::State s) { behaviour(n, s); });
        if (input)
            publishSlavePortArrayElement(name, &p, n);
        else
            publishMasterPortArrayElement(name, &p, n);
    });
}

TLU170_t::~TLU170_t() { model().registers().remove_outer_hooks(&imp_def_hooks_); }

bool TLU170_t::imp_def_hooks_t::product_access(const char* hook, uint32_t key, smmuv3::v3_register_access_t& a) {
    smmuv3::register_access_request request = smmuv3::impdef_access_request_of(a);
    impdef_access(hook, key, request);
    return request.handled;
}

void TLU170_t::imp_def_hooks_t::impdef_access(const char* hook, uint32_t key, smmuv3::register_access_request& request) {
    // The page-0, identification, 0x1000 and 0x20E00 windows are not the product's.
    if (std::strcmp(hook, "access_secure_imp_def") == 0)
        owner_.imp_def_access_8e00(key, request);
    else if (std::strcmp(hook, "access_secure_extension") == 0)
        owner_.imp_def_access_9000(key, request);
    else if (std::strcmp(hook, "access_other_location") == 0)
        owner_.imp_def_access_other(key, request);
}

smmuv3::register_hooks_if::quick_read_t TLU170_t::imp_def_hooks_t::quick_unclaimed_read(uint32_t key,
                                                                                      pv::ReadTransaction& tx,
                                                                                      uint32_t& value) {
    return owner_.register_file->quick_unclaimed_read(key, tx, value);
}

void TLU170_t::imp_def_access_8e00(uint32_t key, smmuv3::register_access_request& request) {
    register_file->access_window_8E00(key, request);
}

void TLU170_t::imp_def_access_9000(uint32_t key, smmuv3::register_access_request& request) {
    register_file->access_window_9000(key, request);
}

void TLU170_t::imp_def_access_other(uint32_t key, smmuv3::register_access_request& request) {
    register_file->access_other(key, request);
}

void TLU170_t::describe_imp_def_registers(SMMU::debug_register_visitor_if& visitor) {
    register_file->describe_registers(visitor);
}

mfw::Port* TLU170_t::lookupPort(const std::string& name) {
    if (mfw::Port* p = SMMUv3WRX::SMMUv3WRX_t::lookupPort(name)) return p;
    // A port made before was published then: missing now means unpublished.
    auto find = [&](auto& row, const char* array) -> mfw::Port* {
        const long n = mfw::indexedPortIndex(name, array, row.size());
        if (n < 0 || row.made(n)) return nullptr;
        row[n];  // its maker publishes the port that answers the name
        return SMMUv3WRX::SMMUv3WRX_t::lookupPort(name);
    };
    if (name.compare(0, 4, "tbu_") == 0) {
        if (mfw::Port* p = find(tbu_reset_in, "tbu_reset_in")) return p;
        if (mfw::Port* p = find(tbu_pmu_irpt, "tbu_pmu_irpt")) return p;
        if (mfw::Port* p = find(tbu_ras_irpt, "tbu_ras_irpt")) return p;
        if (!pmusnapshot_unit) return nullptr;
        if (mfw::Port* p = find(pmusnapshot_unit->tbu_req, "tbu_pmusnapshot_req")) return p;
        return find(pmusnapshot_unit->tbu_ack, "tbu_pmusnapshot_ack");
    }
    return find(pvbus_id_routed_masters, "pvbus_id_routed_m");
}

void TLU170_t::publishDeferredPorts() {
    SMMUv3WRX::SMMUv3WRX_t::publishDeferredPorts();
    for (unsigned n = 0; n < kMaxPorts; ++n) {
        tbu_pmu_irpt[n];
        tbu_ras_irpt[n];
        pvbus_id_routed_masters[n];
        tbu_reset_in[n];
        if (!pmusnapshot_unit) continue;
        pmusnapshot_unit->tbu_req[n];
        pmusnapshot_unit->tbu_ack[n];
    }
}

namespace {
void pulse(Quorvel_Top_NMS::Signal_93& s) {
    if (s.setValue.isUnbound()) return;
    s.setValue.invokeA(mfw::Signal::Set);
    s.setValue.invokeA(mfw::Signal::Clear);
}
} // namespace

void TLU170_t::apply_output_transforms(const smmuv3::translation_result_t& t, pv::TransactionAttributes& a,
                                       bool non_secure, uint32_t stream_id, uint32_t substream_id) {
    if (smmuv3::is_fault_status(t.state)) return;
    SMMUv3WRX::SMMUv3WRX_t::apply_output_transforms(t, a, non_secure, stream_id, substream_id);
}

bool TLU170_t::raise_pmcg_interrupt(unsigned kind, uint32_t identifier) {
    const uint64_t resets = resetCount();
    drive_pmcg_value_output(kind, identifier);
    if (resetCount() != resets) return false;
    return pulsePmcgGroup(kind, identifier >> 16, resets);
}

bool TLU170_t::pulsePmcgGroup(unsigned kind, uint32_t pmcg, uint64_t resets) {
    if (pmcg == 0) return pulsePmcgOutputs(kind, 0, resets);
    // A TBU's counter group pulses the output of the unit it sits in.
    const smmuv3::imp_def_pmu_distributed_0_t* placement = pmuPlacement();
    if (!placement) return pulsePmcgOutputs(kind, pmcg, resets);
    const std::vector<uint32_t>& ports = placement->port_to_pmcg();
    bool found = false;
    for (std::size_t p = 0; p < ports.size(); ++p)
        if (ports[p] == pmcg) {
            found = true;
            if (!pulsePmcgOutputs(kind, uint32_t(p + 1), resets)) return false;
        }
    return found;
}

bool TLU170_t::pulsePmcgOutputs(unsigned kind, uint32_t unit, uint64_t resets) {
    const bool non_secure = kind == smmuv3::pmcg_ns;
    if (unit > portCount() || unit > kMaxPorts) return false;
    if (unit == 0) {
        // A device that resets the SMMU from the first pulse ends the interrupt there.
        pulse(tcu_pmu_irpt);
        if (resetCount() != resets) return false;
        // The device wires the TCU's counter group into the Secure combined output as well.
        if (non_secure) {
            pulse(irq_out[8]);  // cmb_irpt_ns
            if (resetCount() != resets) return false;
        }
        pulse(irq_out[7]);  // cmb_irpt_s
        if (resetCount() != resets) return false;
    } else {
        if (Quorvel_Top_NMS::Signal_93* p = tbu_pmu_irpt.made(unit - 1)) pulse(*p);
    }
    return resetCount() == resets;
}

void TLU170_t::pmcgWiredInterrupt(unsigned world, uint32_t pmcg) {
    pulsePmcgGroup(world != 0 ? smmuv3::pmcg_ns : smmuv3::pmcg_s, pmcg, resetCount());
}

bool TLU170_t::raise_ras_interrupt(unsigned kind, uint32_t identifier) {
    const uint64_t resets = resetCount();
    drive_ras_value_output(kind, identifier);
    if (resetCount() != resets) return false;
    return pulseRasOutput((identifier >> 16) & 0xFF, resets);
}

bool TLU170_t::pulseRasOutput(uint32_t group, uint64_t resets) {
    // Every kind pulses the group's one output.
    if (group > portCount() || group > kMaxPorts) return false;
    if (Quorvel_Top_NMS::Signal_93* p = group == 0 ? &tcu_ras_irpt : tbu_ras_irpt.made(group - 1)) pulse(*p);
    return resetCount() == resets;
}

SMMU::value_t<bool>& TLU170_t::tbuResetValue(unsigned n) {
    std::unique_ptr<SMMU::value_t<bool>>& v = tbu_reset_values.at(n);
    if (!v)
        v.reset(new SMMU::value_t<bool>("tbu" + std::to_string(n) + "_reset_in",
                                        "The reset signal of the TBU" + std::to_string(n), false));
    return *v;
}

bool TLU170_t::is_pcie_rc_port(unsigned n) const { return sid_.is_pcie_rc_port(n); }

bool TLU170_t::is_tbu_in_reset(unsigned n) {
    if (n >= kMaxPorts || !tbu_reset_values[n]) return false;
    SMMU::value_t<bool>& v = *tbu_reset_values[n];
    // Describing the registers before the start takes no default: a drive before the start is
    // no late one.
    if (describing_ && !v.has_value()) return v.default_value();
    return v.get();
}

// The TCU's snapshot handshake follows the component's own reset input.
void TLU170_t::reset_in_changed(mfw::Signal::State s) {
    const bool asserted = s == mfw::Signal::Set;
    const bool released = tcu_held_ && !asserted;
    tcu_held_ = asserted;
    SMMUv3WRX::SMMUv3WRX_t::reset_in_changed(s);
    if (released && started_ && lifecycle_state() != reset_state_t::unusable) sample_at_reset_release();
    pmusnapshot_unit->set_pmusnapshot_reset(0, asserted);
}

void TLU170_t::sample_at_reset_release() {
    sampled_sec_override_ = sec_override_value->get();
    resetRegisters();
}

void TLU170_t::resetRegisters() { register_file->reset(*this, sampled_sec_override_); }

void TLU170_t::initCode() {
    SMMUv3WRX::SMMUv3WRX_t::initCode();
    if (registers_described_) return;
    // The product's groups follow the architected ones; the register file answers their
    // identifiers through the model's debug access like any other register.
    if (auto* huve = dynamic_cast<SMMUv3WRX::SMMUv3WRX_HUVE_t*>(debugObject())) {
        registers_described_ = true;
        describing_ = true;
        resetRegisters();
        describing_ = false;
        describe_imp_def_registers(huve->view());
    }
}

unsigned TLU170_t::reject_transaction_in_reset(const char* source, unsigned port, pv::RemapRequest& r) {
    if (!r.incoming.isDebug())
        warning_stream() << "Transaction received on " << source << port << " whilst it is held in reset.\n"
                         << "This could potentially deadlock the HW and is probably indicative a sequencing\n"
                         << "problem with the resets." << std::endl;
    r.doNotCache = true;
    return pv::REMAP_TO_ABORT_SINK;
}

unsigned TLU170_t::upstream_transaction(unsigned port, pv::RemapRequest& r) {
    if (port < kMaxPorts && is_tbu_in_reset(port))
        return reject_transaction_in_reset(is_pcie_rc_port(port) ? "PCIe-RC-Port" : "TBU", port, r);
    uint32_t& a = r.incoming.attributeWord;
    const bool service = r.incoming.serviceKind() == pv::ServicePCIe;
    if (isPcieModePort(port)) {
        if (service) {
            if (!is_pcie_rc_port(port)) {
                // The platform is wired wrongly: nothing this SMMU translates can be trusted.
                if (is_error_enabled())
                    error_stream() << getHierarchicalName() << ": Received an ATS request on tbs_pvbus_s[" << port
                                   << "]\n"
                                   << "However that port is no not in list_of_pcie_rc has being attached to a\n"
                                   << "PCIe-Root Complex."
                                   << "The model will be turned unusable as this represents some form of connection\n"
                                   << "or configuration problem in the platform." << std::endl;
                if (is_error_enabled())
                    error_stream() << "The SMMU is now unusable and you must restart the model." << std::endl;
                becomeUnusable();
                r.doNotCache = true;
                return pv::REMAP_TO_ABORT_SINK;
            }
            a = kAtsRequest(a);
        } else {
            const uint32_t inner = a & 0xF, outer = (a >> 4) & 0xF;
            a = inner >= 4 && outer >= 4 && (inner & 1) && (outer & 1) ? kInnerShareableKeepTypes(a)
                                                                      : kNormalNonCacheable(a);
        }
    } else if (((a >> 21) & 1) && !((a >> 24) & 1)) {
        error_stream() << getHierarchicalName() << ": Received a PCIe Translated Access on port tbs_pvbus_s[" << port
                       << "].\n"
                       << "However, this port is not marked as being attached to a PCIe subsystem through\n"
                       << "the parameters list_of_pcie_mode or list_of_pcie_rc:-\n"
                       << "    list_of_pcie_mode: " << pcie_mode_text_ << "\n"
                       << "    list_of_pcie_rc  : " << pcie_rc_text_ << "\n"
                       << "This indicates a configuration error of some description.\n"
                       << "The model will halt now.\n"
                       << std::endl;
        r.doNotCache = true;
        return pv::REMAP_TO_ABORT_SINK;
    } else if (!((a >> 19) & 1)) {
        const uint32_t outer = (a >> 4) & 0xF;
        a = (a & ~0xFu) | outer;
        if (outer <= 1)
            a = kDeviceOuterShareable(a);
        else if (outer <= 3 || !(outer & 1))
            a = kNormalNonCacheable(a);
    }
    // The rewritten word is what the model sees and what the access leaves with.
    if (r.attributes) r.attributes->attributeWord = a;
    return SMMUv3WRX::SMMUv3WRX_t::translate(port, r);
}

bool TLU170_t::admitStream(unsigned port, bool non_secure, unsigned& stream_id) {
    uint32_t sid = stream_id;
    if (sid_.widenStreamID(port, non_secure, sid)) {
        stream_id = sid;
        return true;
    }
    // The device passes such a StreamID on as it came, and says so for every transaction.
    ++colliding_stream_ids_;
    error_stream() << getHierarchicalName() << ": " << sid_.overlap_text(port, non_secure, stream_id) << std::endl;
    return true;
}

uint32_t TLU170_t::send_to_pcie_root_complex(uint32_t stream_id, void* message, uint64_t size) {
    const int p = sid_.route(stream_id);
    if (p < 0 || p >= int(portCount()) || p >= int(kMaxPorts) || !pvbus_id_routed_masters.made(unsigned(p))) {
        ++rc_not_found_;
        if (rc_not_found_trace_.isActive()) rc_not_found_trace_.fire(stream_id);
        return complete_locally(message);
    }
    if (is_tbu_in_reset(unsigned(p))) {
        ++rc_in_reset_;
        if (rc_in_reset_trace_.isActive()) rc_in_reset_trace_.fire(uint32_t(p), stream_id);
        return complete_locally(message);
    }
    return send_ats_message(unsigned(p), stream_id, message, size);
}

uint32_t TLU170_t::send_ats_message(unsigned p, uint32_t stream_id, void* message, uint64_t size) {
    if (!routed_gen_[p]) routed_gen_[p] = pvbus_id_routed_masters[p].control.createRandomContextTransactionGenerator();
    if (!routed_gen_[p]) return 0xFFFFFFFFu;
    pv::TransactionAttributes a;
    a.attributeWord = 0;
    a.masterId = 0xFFFFFFFFu;
    a.userFlags = 0;
    a.setServiceKind(pv::ServicePCIe);
    const uint64_t generation = workFibers() ? workFibers()->reset_generation() : 0;
    const bool ok = routed_gen_[p]->sendServiceRequest(size, message, &a, uint64_t(stream_id & 0xFFFF) * 4096, nullptr);
    // A reset during the access unwinds the fiber that made it.
    if (workFibers() && workFibers()->reset_generation() != generation) throw smmuv3::reset_exception();
    if (!ok) return 0xFFFFFFFFu;
    return static_cast<pv::ats_message*>(message)->consumed ? 1 : 0;
}

bool TLU170_t::is_any_smmuen_high() {
    bool en = false, ack = false, s_en = false, s_ack = false;
    model().get_smmuen_flags(&en, &ack, &s_en, &s_ack);
    return en || ack || s_en || s_ack;
}

void TLU170_t::secure_control_changed() {
    model().registers().bank().set_allow_non_secure_access_to_SMMU_S_INIT(non_secure_s_init_access_allowed());
}

void TLU170_t::resetCode(int level) {
    SMMUv3WRX::SMMUv3WRX_t::resetCode(level);
    if (!started_) {
        start_of_simulation();
        return;
    }
    sample_at_reset_release();
}

void TLU170_t::start_of_simulation() {
    started_ = true;
    std::vector<deferred_reset_t> pending;
    pending.swap(deferred_calls);
    for (const deferred_reset_t& d : pending) tbu_reset_in_changed(d.tbu, d.state);
    // The construction's messages, then the start's own checks in one block.
    printMessageBlock(pending_messages);
    std::string checks;
    report_client_transform_limits(checks);
    printMessageBlock(checks + atsConnectionsText());
    sample_at_reset_release();
    drive_product_outputs_idle();
    pmusnapshot_unit->start();
}

void TLU170_t::report_client_transform_limits(std::string& pending) {
    pending += transform_errors_ + steImpdef1WidthText(stringParameter("output_attribute_transform"));
}

void TLU170_t::sec_override_changed(mfw::Signal::State s) {
    if (!sec_override_value->set(s == mfw::Signal::Set)) return;
    if (lifecycle_state() != reset_state_t::released) return;
    if (simulatedTime() != releaseTime()) {
        closeSamplingWindow();
        return;
    }
    sample_at_reset_release();
}

// The product carries only STE[119:116] of STE_IMPDEF1 to its transforms. A transform that
// reads higher bits keeps working on all twelve, but its author is told.
std::string TLU170_t::steImpdef1WidthText(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (text.compare(first, last + 1 - first, "none") == 0) return "";
    SMMUv3WRX::attribute_transform_set_t set;
    std::ostringstream ignored;  // a parse error is reported where the transform is read
    if (!set.output.parse(ignored, text.substr(first, last + 1 - first))) return "";
    constexpr std::size_t kSteImpdef1 = 11;  // its place in the output transform's symbols
    if (!(set.output.referencedBits(kSteImpdef1) & ~uint64_t(0xF))) return "";
    // The text names the instance itself, also after other messages.
    return getHierarchicalName() +
           ": The transform applied to the translated client device transactions is\n"
           "held in parameter output_attribute_transform:-\n    " +
           text +
           "\nHowever, it uses STE_IMPDEF1 which is 12 bits in the STE, however, this\n"
           "component only allows you to access the bottom 4 bits of it (STE[119:116]).\n";
}

void TLU170_t::transformsRejected(const std::string& text) {
    transform_errors_ += text;
}

void TLU170_t::printMessageBlock(const std::string& text) {
    if (text.empty()) return;
    errorBlock(getHierarchicalName() + ": " + text + "\n");
}

std::string TLU170_t::atsConnectionsText() {
    std::ostringstream os;
    for (unsigned n = 0; n < portCount() && n < kMaxPorts; ++n) {
        if (!is_pcie_rc_port(n)) continue;
        pv::pvbusmaster_t& p = pvbus_id_routed_masters[n];
        if (!p.doReadAccess.isUnbound() && !p.doWriteAccess.isUnbound()) continue;
        os << "tbs_pvbus_s[" << n << "] is claimed to be the ATS connection of a PCIe Root Complex but\n"
           << "it does not have the corresponding pvbus_id_routed_m[" << n << "] port connected which is\n"
           << "used to route PRI Responses and ATC Invalidates back to the EndPoint.\n";
    }
    return os.str();
}

void TLU170_t::drive_product_outputs_idle() {
    auto idle = [](Quorvel_Top_NMS::Signal_93& s) {
        if (!s.setValue.isUnbound()) s.setValue.invokeA(mfw::Signal::Clear);
    };
    idle(tcu_pmu_irpt);
    for (unsigned n = 0; n < kMaxPorts; ++n)
        if (Quorvel_Top_NMS::Signal_93* s = tbu_pmu_irpt.made(n)) idle(*s);
    idle(tcu_ras_irpt);
    for (unsigned n = 0; n < kMaxPorts; ++n)
        if (Quorvel_Top_NMS::Signal_93* s = tbu_ras_irpt.made(n)) idle(*s);
}

void TLU170_t::capture_pmcg(uint32_t g) {
    uint32_t index = 0;
    if (pmu() && counterGroupOf(g, index)) pmu()->capture_imp_def(index);
}

void TLU170_t::reset_pmcg(uint32_t g) {
    uint32_t index = 0;
    if (pmu() && counterGroupOf(g, index)) pmu()->reset(index);
}

bool TLU170_t::counterGroupOf(uint32_t g, uint32_t& index) {
    if (g == 0) {
        index = 0;
        return pmu() && pmu()->count() > 0;
    }
    const smmuv3::imp_def_pmu_distributed_0_t* placement = pmuPlacement();
    if (!placement) return false;
    const std::vector<uint32_t>& ports = placement->port_to_pmcg();
    if (g - 1 >= ports.size() || ports[g - 1] == 0xFFFFFFFFu) return false;
    index = ports[g - 1];
    return true;
}

void TLU170_t::tbu_reset_in_changed(unsigned n, mfw::Signal::State s) {
    // Before the start the change waits for it, in order; an unusable SMMU ignores it.
    if (lifecycle_state() == reset_state_t::not_started) {
        deferred_calls.push_back({n, s});
        return;
    }
    if (lifecycle_state() == reset_state_t::unusable) return;
    const bool level = s == mfw::Signal::Set;
    SMMU::value_t<bool>& v = tbuResetValue(n);
    // A drive to the level already known (driven before, or the default once assumed) changes
    // nothing; every other drive, the first one included, resets the TBU.
    if (!v.set(level)) return;
    // Routes decided while the TBU ran must not outlive its reset, nor those it refused.
    revokeRoutes();
    if (n < portCount() && n < kMaxPorts) {
        reset_pmcg(n + 1);
        reset_node(n + 1);
        register_file->reset_tbu(n, sampled_sec_override_);
        pmusnapshot_unit->set_pmusnapshot_reset(n + 1, level);
    } else if (level) {
        warning_stream() << "tbu_reset_in[" << n << "] driven when the number_of_ports=" << portCount() << ".\n"
                         << "The model will ignore this." << std::endl;
    }
}

} // namespace TLU170

// ---- factory ------------------------------------------------------------------------------

namespace TLU170 {

class TLU170Factory : public mfw::FSComponentFactory {
public:
    TLU170Factory() { gen::addOwnEntry(*this, "TLU_170"); }

    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override {
        // The usage record goes to the engine's in-process analytics port only.
        if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
            mfw::sendAnalyticsRecord(engine, "QevIP", "TLU_170");
        // The product's identity goes over a copy; the caller's set stays as it was.
        mfw::Params configured = params;
        applyProductConfiguration(configured);
        return new TLU170_t(name.c_str(), context, configured);
    }
};

} // namespace TLU170

namespace {
gen::ComponentFactoryRegistration registration("TLU_170", &makeTLU170Factory, gen::kModelRank);
} // namespace

mfw::ComponentFactory* TLU170::new_TLU170Factory() { return new TLU170Factory(); }

mfw::ComponentFactory* makeTLU170Factory() { return TLU170::new_TLU170Factory(); }
