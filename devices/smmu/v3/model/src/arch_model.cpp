#include "smmuv3/arch_model.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "pv/drand48.h"
#include "smmu/memory_attributes.h"
#include "smmu/output_size.h"
#include "smmu/printers.h"
#include "smmu_registers.h"
#include "smmuv3/httu_updates.h"
#include "smmuv3/model_support.h"
#include "smmuv3/print_flags.h"
#include "smmu/page_table_identifier.h"
#include "vqm/environment.h"
#include "vqm/list_parsers.h"
#include "vqm/printers.h"

namespace smmuv3 {

using namespace v3;

namespace {
constexpr const char* kPortSetNames[3] = {
    "ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID",
    "imp_def_effective_ATTR_TYPES_OVR_is_false_per_port",
    "non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger",
};
constexpr const char* kDebugVariable = "KELVANE_SMMUv3WRX_DEBUG";

bool bit(uint64_t v, unsigned b) { return ((v >> b) & 1) != 0; }

// 8-byte beats in bursts of at most 64; the generator answers one status byte per beat. The
// first failing beat's status is the result.
__attribute__((always_inline)) inline bool burst(pv::TransactionGenerator* g, const pv::TransactionAttributes& a, uint64_t address, void* data,
                  uint32_t beats, bool is_read, uint8_t& status) {
    if (!g || !beats)
        return false;
    g->setTransactionAttributes(a);
    uint8_t statuses[64];
    for (uint32_t done = 0; done < beats;) {
        const uint32_t n = beats - done < 64 ? beats - done : 64;
        std::memset(statuses, 0, sizeof statuses);  // a fixed size stays inline
        uint8_t* p = static_cast<uint8_t*>(data) + 8 * done;
        const bool ok = is_read ? g->readBurst(address + 8 * done, p, 3, n, false, statuses)
                                : g->writeBurst(address + 8 * done, p, 3, n, false, statuses);
        if (!ok) {
            status = 0;
            for (uint32_t i = 0; i < n && !status; ++i)
                if (statuses[i] != pv::Tx_Result::OK)
                    status = statuses[i];
            return false;
        }
        done += n;
    }
    return true;
}

std::ostream& hex16(std::ostream& os, uint64_t v) {
    return ::print_hex64(os, ::Hex64{v});
}
} // namespace

smmuv3_arch_features_if::smmuv3_arch_features_if() {
    SMMU_AIDR = 0;  // SMMUv3.0 unless the parameters say otherwise
    percent_commit = 20;
    percent_commit_Update_clear = 20;
    cmdq_max_number_of_commands_to_buffer = 10;
    enable_device_id_checks = true;
    howto_identify = "use-identify";
    httu_memory_types_supported = "rawaWB, raWB, waWB, naWB";
    mpam_attribute_transform = "ExtendedID[62:55]=MPAM_PMG, ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_NS";
    msi_attribute_transform = "ExtendedID[31:0]=smmu_msi_device_id, MasterID=0xFFFFffff";
    msi_ra_wa_tr = 7;
    number_of_ports = 1;
    output_attribute_transform = "ExtendedID[31:0]=DeviceID";
    seed = 0x12345678;
    separate_tw_msi_qs_port = true;
    size_of_register_file = 0x100000;
    unpred_httu_percent_do_discretionary_AF = 50;
    unpred_httu_percent_do_discretionary_DBM = 50;
    unpred_translated_access_out_of_range_of_oas = 1;
    wait_pri_resp_ticks = 1;
    width_of_agbpa_impdef = 16;
}

// ---- markers ----

void smmuv3_arch_model_t::smmu_s_init_hazarded_thing_t::on_hazards_dropped(bool because_of_reset) {
    if (because_of_reset)
        return;
    register_storage_t& s = model_.registers_.bank().storage(kSMMU_S_INIT);
    if (model_.invalidate_all_listener_)
        model_.invalidate_all_listener_->s_init_invalidate_all_done(s.get());
    s.write(s.get() & ~uint64_t(1));  // INV_ALL, unless held; watchers hear a change only
}

std::ostream& smmuv3_arch_model_t::smmu_s_init_hazarded_thing_t::print(std::ostream& os) const {
    return print_SMMU_S_INIT(model_.registers_.bank().storage(kSMMU_S_INIT), os, current_print_flags());
}

// Whether a reset ended the wait is the receiver's to tell, from the model's reset count.
void dvm_thing_being_hazarded_t::t_t::on_hazards_dropped(bool) {
    if (hazard_tokens != 0)
        return;
    if (delete_when_released) {
        delete this;
        return;
    }
    // Nobody waits on it: it stays where it is (the current marker stays current).
    if (!syncing)
        return;
    syncing = false;
    dvm_waiter_if* w = waiter;
    waiter = nullptr;
    if (owner)
        owner->give_back(this);
    if (w)
        w->released();
}

std::ostream& dvm_thing_being_hazarded_t::t_t::print(std::ostream& os) const {
    os << "DVM sync hazard object";
    if (hazard_tokens)
        os << " (" << hazard_tokens << " hazard tokens)";
    if (syncing)
        os << " (Currently syncing...)";
    return os;
}

dvm_thing_being_hazarded_t::t_t* dvm_thing_being_hazarded_t::acquire() {
    t_t* t = free_.front();
    if (!t)
        t = new t_t(this);
    t->alive = t_t::kAlive;
    live_.push_back(t);  // off the free list first
    t->listed = true;
    current_ = t;
    return t;
}

dvm_thing_being_hazarded_t::t_t::~t_t() {
    listed = false;
    unlink_from_list();
    if (owner)
        owner->forget(this);
}

void dvm_thing_being_hazarded_t::forget(t_t* t) {
    if (current_ == t)
        current_ = nullptr;
}

void dvm_thing_being_hazarded_t::give_back(t_t* t) {
    if (live_.contains(t))
        free_.push_back(t);
    if (current_ == t)
        current_ = nullptr;
}

void dvm_thing_being_hazarded_t::complete_all() {
    std::vector<dvm_waiter_if*> waiters;
    while (t_t* t = live_.front()) {
        t->hazard_tokens = 0;
        t->syncing = false;
        if (t->waiter)
            waiters.push_back(t->waiter);
        t->waiter = nullptr;
        free_.push_back(t);
    }
    current_ = nullptr;
    // A receiver still waiting wakes and finds the reset.
    for (dvm_waiter_if* w : waiters)
        w->released();
}

void dvm_thing_being_hazarded_t::drop(qzs::intrusive_list_t<t_t>& list) {
    while (t_t* t = list.front()) {
        t->unlink_from_list();
        t->listed = false;
        t->owner = nullptr;
        if (t->flag) {
            *t->flag = 0;
            t->flag = nullptr;
        }
        if (t->reference_count() != 0 || t->hazard_tokens != 0)
            t->delete_when_released = true;  // its holders delete it
        else
            delete t;
    }
}

dvm_thing_being_hazarded_t::~dvm_thing_being_hazarded_t() {
    drop(live_);
    drop(free_);
}

// ---- construction ----


smmuv3_arch_model_t::smmuv3_arch_model_t()
    : registers_(features_), register_conditions_{{registers_, kSMMU_AGBPA},
                                                  {registers_, kSMMU_S_AGBPA}} {
    SMMU::init_trans_id_counters(trans_ids_);
    // The configuration caches name their range invalidations in the model's commentary.
    for (cc_t* cache : std::initializer_list<cc_t*>{&l1ste_cc_, &ste_cc_, &l1cd_cc_, &cd_cc_})
        cache->set_verbose_commentary(
            [this]() { return commentary_wanted() ? &static_cast<std::ostream&>(commentary_) : nullptr; });
    if (VQMEnvironmentVariables::is_env_present("SELF_TEST"))
        SMMU::page_table_identifier_self_test();
    // The CMD_SYNC sources, Non-secure before Secure in each row.
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned w = 0; w < 2; ++w) {
            const SMMU::trace_source_row_t& row = model_sources::cmd_sync[r][w];
            switch (r) {
            case 1: cmd_sync_.emplace_back(new cmd_sync_issued_trace_t(row)); break;
            case 2: cmd_sync_.emplace_back(new cmd_sync_completed_no_action_trace_t(row)); break;
            case 3: cmd_sync_.emplace_back(new cmd_sync_completed_with_error_trace_t(row)); break;
            case 4: cmd_sync_.emplace_back(new cmd_sync_starting_completion_action_irq_trace_t(row)); break;
            case 5: cmd_sync_.emplace_back(new cmd_sync_completed_irq_trace_t(row)); break;
            case 6: cmd_sync_.emplace_back(new cmd_sync_starting_completion_action_sev_trace_t(row)); break;
            case 7: cmd_sync_.emplace_back(new cmd_sync_completed_sev_trace_t(row)); break;
            default: cmd_sync_.emplace_back(new cmd_sync_issuing_trace_t(row)); break;
            }
        }
    monitoring_[0].similar_trace().setName("smmu_s_similar_mapped_transaction");
    monitoring_[1].similar_trace().setName("smmu_ns_similar_mapped_transaction");

    // The reset generations of the hazard sets count from 0x10000.
    hazards().generation = 0x10000;
    // Both variables are read before either applies.
    const uint32_t cc_pool = cc_pool_size_from_environment();
    const uint32_t tlb_pool = SMMU::tlb_pool_size_from_environment();
    configure_cache(l1ste_cc_, "L1STE", "l1ste_cc", cc_pool, &hazards());
    configure_cache(ste_cc_, "STE", "ste_cc", cc_pool, &hazards());
    configure_cache(l1cd_cc_, "L1CD", "l1cd_cc", cc_pool, &hazards());
    configure_cache(cd_cc_, "CD", "cd_cc", cc_pool, &hazards());
    tlb_.set_names("TLB");
    tlb_.set_pool_size(tlb_pool);
    tlb_.set_hazard_container(&hazards());

    hazard_set_attach(atc_inv_hazards_[0], hazards(), false);
    hazard_set_attach(atc_inv_hazards_[1], hazards(), false);
    hazard_set_attach(pri_resp_.hazards, hazards(), false);
    hazard_set_attach(eventq_[0].hazards, hazards(), false);
    hazard_set_attach(eventq_[1].hazards, hazards(), false);
    control_.set_up();
}

smmuv3_arch_model_t::~smmuv3_arch_model_t() {
    drainRemapDecisionGroups();
    // The caches empty themselves below without telling anybody: the model is going.
    l1ste_cc_.clear_cache_alive();
    ste_cc_.clear_cache_alive();
    l1cd_cc_.clear_cache_alive();
    cd_cc_.clear_cache_alive();
    tlb_.set_tracing(false);
    hazard_container_new_generation(hazards());
    l1ste_cc_.reset();
    ste_cc_.reset();
    l1cd_cc_.reset();
    cd_cc_.reset();
    tlb_.reset();
    drainRemapDecisionGroups();
    hazard_set_release_all(atc_inv_hazards_[0]);
    hazard_set_release_all(atc_inv_hazards_[1]);
    hazard_set_release_all(pri_resp_.hazards);
    drainRemapDecisionGroups();
    // The members go in reverse order; the DVM tracker leaves referenced markers to their holders.
}

std::unique_ptr<smmuv3_arch_model_t> create_smmuv3_arch_model() {
    return std::unique_ptr<smmuv3_arch_model_t>(new smmuv3_arch_model_t);
}

// ---- host connections ----

void smmuv3_arch_model_t::set_streams(SMMU::streams_if* streams) {
    streams_ = streams;
    registers_.set_streams(streams);
    l1ste_cc_.set_streams(streams);
    ste_cc_.set_streams(streams);
    l1cd_cc_.set_streams(streams);
    cd_cc_.set_streams(streams);
    tlb_.set_streams(streams);
}

bool smmuv3_arch_model_t::error_wanted() { return streams_ && streams_->error_stream_active(); }
std::ostream& smmuv3_arch_model_t::error_stream() { return streams_->error_stream(); }

// ---- trace sources ----

void smmuv3_arch_model_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    mfw::ComponentTrace& target = trace ? *trace : *scratch_trace_;
    const bool define = !sources_registered_;
    sources_registered_ = true;
    const trace_registration_context_t context{&target, sink};
    auto own = [&](mfw::EventSourceBase& s, auto& typed) {
        if (define)
            typed.defineFields();
        context.add(s);
    };
    auto hand = [&](mfw::EventSourceBase* s) {
        if (sink)
            sink->add_source(s);
    };
    auto host = [&](trace_publication_if::step_t step) {
        if (publication_)
            publication_->publish(step, trace, sink);
    };

    // 1: the register file: its global errors (Non-secure, then Secure), its tracer, the
    // SMMUEN pairs and the bypass attributes' Update flags, then its queues.
    for (bool ns : {true, false}) {
        gerror_t& g = registers_.gerror(ns);
        own(g.inverted_trace, g.inverted_trace);
        own(g.acknowledge_trace, g.acknowledge_trace);
        own(g.bad_acknowledge_trace, g.bad_acknowledge_trace);
    }
    if (define)
        registers_.tracer().define_fields();
    for (mfw::EventSourceBase* s : registers_.tracer().sources())
        context.add(*s);
    control_.for_each_published_source([&](mfw::EventSourceBase& s, auto& typed) { own(s, typed); });
    host(trace_publication_if::queues);
    // 2: the interrupt generator proxy.
    interrupt_proxy_traces_t& p = proxy_.traces;
    own(p.sev, p.sev);
    own(p.sev_lost, p.sev_lost);
    own(p.msi_lost, p.msi_lost);
    own(p.warning_msi_address_truncated, p.warning_msi_address_truncated);
    own(p.interrupt_sent, p.interrupt_sent);
    own(p.interrupt_returned, p.interrupt_returned);
    // 3: the stall bookkeeping.
    host(trace_publication_if::stalls);
    // 4: the configuration caches, 5: the TLB, each through its own registration.
    auto cache = [&](auto& c) {
        c.register_trace_sources(target);
        hand(&c.entry_invalidated_source());
        hand(&c.commentary());
        hand(&c.allocated_source());
    };
    cache(l1ste_cc_);
    cache(ste_cc_);
    cache(l1cd_cc_);
    cache(cd_cc_);
    tlb_.register_trace_sources(target);
    hand(&tlb_.entry_invalidated_source());
    hand(&tlb_.commentary());
    hand(&tlb_.traces().error_tlb_entries_overlap);
    hand(&tlb_.traces().tlb_info_entries_overlap);
    hand(&tlb_.traces().tlb_entry_allocated);
    hand(&tlb_.traces().found_tlb_entry_has_different_aset);
    hand(&tlb_.traces().tlb_entry_not_invalidated_due_to_ril);
    // 6: the reasons of hardware updates and TLB conflicts.
    if (define) {
        mfw::EventSourceBase& inv = tlb_.entry_invalidated_source();
        const auto* reason = inv.getFieldByName("reason");
        for (uint32_t i = 0; reason && i < inv.getNumFields(); ++i)
            if (inv.getField(i) == reason)
                for (std::size_t k = 0; k < tlb_extra_invalidation_reasons.count; ++k)
                    inv.addEnumValue(i, tlb_extra_invalidation_reasons.pairs[k].value,
                                     tlb_extra_invalidation_reasons.pairs[k].name);
    }
    // 7: the descriptor reads.
    ttd_fetch_if::register_trace_sources(&target);
    walk_trace_t& w = *traces;
    for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
             &w.start_ptw_read, &w.ptw_read, &w.st2_table, &w.st1_table, &w.st2_leaf, &w.st1_leaf, &w.st2_invalid,
             &w.st1_invalid, &w.contig_too_large, &w.contig_inconsistent})
        hand(s);
    // 8 to 13: the model's own.
    own(initial_transaction_, initial_transaction_);
    own(final_transaction_, final_transaction_);
    own(atos_run_set_, atos_run_set_);
    own(atos_starting_, atos_starting_);
    own(atos_complete_fault_inv_req_, atos_complete_fault_inv_req_);
    own(atos_complete_fault_, atos_complete_fault_);
    own(atos_complete_success_, atos_complete_success_);
    own(vatos_sel_vmid_out_of_range_, vatos_sel_vmid_out_of_range_);
    for (unsigned i = 0; i < cmd_sync_.size(); ++i) {
        mfw::EventSourceBase& s = *cmd_sync_[i];
        switch (i / 2) {
        case 1: own(s, static_cast<cmd_sync_issued_trace_t&>(s)); break;
        case 3: own(s, static_cast<cmd_sync_completed_with_error_trace_t&>(s)); break;
        case 4: own(s, static_cast<cmd_sync_starting_irq_trace_t&>(s)); break;
        default: own(s, static_cast<cmd_sync_issuing_trace_t&>(s)); break;
        }
    }
    own(dvm_received_, dvm_received_);
    own(dvm_complete_, dvm_complete_);
    own(terminated_event_, terminated_event_);
    own(poison_, poison_);
    own(commentary_, commentary_);
    own(ats_initial_, ats_initial_);
    own(ats_reply_success_, ats_reply_success_);
    own(ats_reply_failure_, ats_reply_failure_);
    // 14: the interrupt generators.
    host(trace_publication_if::msi_generators);
    // 15: ATC invalidation, 16: PRI responses.
    own(atc_inv_nop_, atc_inv_nop_);
    own(atc_inv_, atc_inv_);
    own(atc_inv_completed_, atc_inv_completed_);
    own(atc_inv_strange_, atc_inv_strange_);
    own(pri_resp_.resp, pri_resp_.resp);
    own(pri_resp_.nop, pri_resp_.nop);
    // 17: the PRI queue, then the counter groups.
    host(trace_publication_if::priq_and_pmu);
    // 18: the debugging aids, each only while the variable is present; without it a source
    // gets no fields either.
    for (auto& m : monitoring_) {
        auto& s = m.similar_trace();
        if (VQMEnvironmentVariables::is_env_present(kDebugVariable)) {
            if (s.getNumFields() == 0)
                s.defineFields();
            target.addTraceSource(&s);
            hand(&s);
        }
    }
}

// ---- configuration ----

bool smmuv3_arch_model_t::parse_port_set_parameter(unsigned i, std::ostream& errors) {
    const std::string* texts[3] = {&features_.ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID,
                                   &features_.imp_def_effective_ATTR_TYPES_OVR_is_false_per_port,
                                   &features_.non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger};
    if (port_set_parsed_[i])
        return true;
    port_set_parsed_[i] = true;
    port_sets_[i] = added_port_sets_[i];
    const std::string& text = *texts[i];
    if (text.find_first_not_of(" \t") == std::string::npos)
        return true;  // an empty set
    std::vector<bool> bits;
    const char* name = i == 0 ? features_.pcie_mode_parameter_name.c_str() : kPortSetNames[i];
    const ParseResult r =
        ParseBitSet(bits, errors, std::string("parameter ") + name, text, kPortListLargestNumber, true);
    if (!r)
        return false;
    for (std::size_t p = 0; p < bits.size() && p < 64; ++p)
        if (bits[p])
            port_sets_[i] |= uint64_t(1) << p;
    return true;
}

bool smmuv3_arch_model_t::parse_port_sets(std::ostream& errors) {
    for (unsigned i = 0; i < 3; ++i)
        if (!parse_port_set_parameter(i, errors))
            return false;
    return true;
}

bool smmuv3_arch_model_t::parse_httu_memory_types(std::ostream& errors) {
    std::vector<SMMU::full_attr_t> list;
    const bool ok = process_httu_updates_t::parse_memory_types_supported(features_.httu_memory_types_supported, "    ",
                                                                         errors, list, httu_any_type_);
    if (features_.httu_memory_types_supported != "any")
        httu_types_.assign(list.begin(), list.end());
    return ok;
}

void smmuv3_arch_model_t::refresh_limits() {
    const uint64_t m = SMMU::oas_encoding_to_mask(uint32_t(registers_.get(kSMMU_IDR5) & 7));
    oas_mask_ = m ? m : (uint64_t(1) << 48) - 1;
    non_coherent_ = !bit(registers_.get(kSMMU_IDR0), 4) && features_.imp_def_cohacc_effect == 0;
}

bool smmuv3_arch_model_t::configure_from_features(const smmuv3_arch_features_if& given) {
    smmuv3_arch_features_if f = given;
    if (configured_) {
        // A reset takes SMMU_IDR0 again; the other identification values stay the first
        // configuration's, as the register file keeps them.
        const smmuv3_arch_features_if& first = features_;
        for (uint32_t smmu_ids_t::*id :
             {&smmu_ids_t::SMMU_IDR1, &smmu_ids_t::SMMU_IDR2, &smmu_ids_t::SMMU_IDR3,
              &smmu_ids_t::SMMU_IDR4, &smmu_ids_t::SMMU_IDR5, &smmu_ids_t::SMMU_IIDR,
              &smmu_ids_t::SMMU_AIDR, &smmu_ids_t::SMMU_MPAMIDR, &smmu_ids_t::SMMU_S_IDR0,
              &smmu_ids_t::SMMU_S_IDR1, &smmu_ids_t::SMMU_S_IDR2, &smmu_ids_t::SMMU_S_IDR3,
              &smmu_ids_t::SMMU_S_IDR4, &smmu_ids_t::SMMU_S_MPAMIDR})
            f.*id = first.*id;
    }
    print_flags_ = print_flags_of_aidr(f.SMMU_AIDR);
    print_flags_scope_t scope(print_flags_);
    features_ = f;
    // One 48-bit setting: either field asks for 48-bit structure pointers, address masks and MSI
    // addresses, so the register file's checks and the model's masks never disagree.
    features_.large_grain = features_.limit_preset_addresses_to_48_bits =
        f.large_grain || f.limit_preset_addresses_to_48_bits;
    registers_.set_features(features_);
    registers_.bank().set_print_flags(print_flags_);
    if (configured_) {
        // A reset reports the configuration and its problems again.
        std::ostream* info = streams_ && streams_->info_stream_active() ? &streams_->info_stream() : nullptr;
        if (!registers_.configure(info, error_wanted() ? &error_stream() : nullptr))
            make_unusable();
        features_.revision_1_rules = registers_.features().revision_1_rules;
        refresh_limits();
        connect_smmu_ras_and_register_changed_monitor();
        return is_usable();
    }
    configured_ = true;

    std::ostringstream messages;
    if (!parse_port_sets(messages)) {
        make_unusable();
        if (error_wanted())
            error_stream() << messages.str() << std::endl;
    }
    std::ostream* info = streams_ && streams_->info_stream_active() ? &streams_->info_stream() : nullptr;
    std::ostream* error = error_wanted() ? &error_stream() : nullptr;
    if (!registers_.configure(info, error))
        make_unusable();
    features_.revision_1_rules = registers_.features().revision_1_rules;
    // Resets report a VATOS page over the counter groups' pages there.
    registers_.set_error_stream(error);
    refresh_limits();

    // The interrupt proxy follows SMMU_GMPAM and SMMU_S_GMPAM.
    proxy_.mpam[1] = uint32_t(registers_.get(kSMMU_GMPAM) & 0xFFFFFF);
    proxy_.mpam[0] = uint32_t(registers_.get(kSMMU_S_GMPAM) & 0xFFFFFF);
    const std::size_t gmpam_rows[2] = {kSMMU_GMPAM, kSMMU_S_GMPAM};
    for (unsigned i = 0; i < 2; ++i) {
        bindings_[2 + i] = {this, 1 - i};  // the world's index: 1 Non-secure, 0 Secure
        data_changed_thunk_t t;
        t.mask = ~uint64_t(0);
        t.always = true;
        t.context = &bindings_[2 + i];
        t.fn = [](void* ctx, uint64_t, uint64_t new_value) {
            auto* b = static_cast<thunk_binding_t*>(ctx);
            b->model->proxy_.mpam[b->which] = uint32_t(new_value & 0xFFFFFF);
        };
        registers_.bank().storage(gmpam_rows[i]).add_thunk(t);
    }

    if (((registers_.get(kSMMU_IDR0) >> 6) & 3) != 0) {
        std::ostringstream httu;
        if (!parse_httu_memory_types(httu)) {
            make_unusable();
            if (error_wanted())
                error_stream() << "Parameter httu_memory_types_supported holds the memory types for which HTTU\n"
                               << "is available.   However, an error occurred whilst parsing it:-\n"
                               << httu.str() << std::endl;
        }
    }

    l1ste_cc_.resize(f.size_of_l1ste_cache);
    ste_cc_.resize(f.size_of_ste_cache);
    l1cd_cc_.resize(f.size_of_l1cd_cache);
    cd_cc_.resize(f.size_of_cd_cache);
    tlb_.resize(f.size_of_tlb);

    // The generators' seeds come from the model's own random state, which "seed" starts as the
    // rand48 seeding form does.
    random_state_ = uint64_t(f.seed) * 65536 + 0x330E;
    const uint32_t atc = pv::drand48Draw(random_state_);
    atc_seed_ = uint64_t(atc) * 65536 + 0x330E;
    pri_resp_.seed = pv::drand48Draw(random_state_);

    const uint32_t idr1 = uint32_t(registers_.get(kSMMU_IDR1)), idr5 = uint32_t(registers_.get(kSMMU_IDR5));
    atc_limits_[0] = uint64_t(1) << (idr1 & 0x3F);
    atc_limits_[1] = uint64_t(1) << ((idr1 >> 6) & 0x1F);
    atc_limits_[2] = bit(idr5, 4) ? 4096 : bit(idr5, 5) ? 16384 : bit(idr5, 6) ? 65536 : 0;

    identity_ = f.kind_name + ":" + "SMMUv3_0_WRX";
    tlb_.set_conflict_mode(f.tlb_when_do_f_tlb_conflict_on_overlap);
    tlb_.set_bbml(uint32_t((registers_.get(kSMMU_IDR3) >> 11) & 3));

    if (features_.large_grain && (f.SMMU_AIDR & 0xF) == 1 && commentary_wanted()) {
        const std::string dashes(70, '-');
        commentary_ << dashes << "\n" << dashes << "\n" << std::string(21, ' ') << "BEWARE LARGE GRAIN HACK IN PLACE\n"
                    << dashes << "\n" << dashes << "\n" << std::endl;
    }
    connect_smmu_ras_and_register_changed_monitor();
    return is_usable();
}

register_view_if* smmuv3_arch_model_t::bind_host(host_binding_t& binding) {
    host_identities_ = true;
    std::memset(binding.version, 0, sizeof binding.version);
    std::memcpy(binding.version, "0.11.34", 7);
    binding.reserved[0] = binding.reserved[1] = binding.reserved[2] = 0;
    binding.interface_number = 34;
    hook_ = binding.test_hook;
    invalidate_all_listener_ = binding.s_init_listener;
    atc_completion_hook_ = binding.atc_completion_hook;
    monitor_ = binding.transaction_monitor;
    about_to_walk_monitor = monitor_;
    pri_response_filter_ = binding.pri_response_filter;
    tlb_fill_listener_ = binding.tlb_fill_listener;
    if (binding.ras_hooks) {
        registers_.add_outer_hooks(binding.ras_hooks);
        poison_listener_ = binding.ras_hooks;
        ras_hooks_bound_ = true;
    }
    ras_injection_ = binding.ras_injection;
    if (binding.eventq_hook) {
        eventq_hook_ = binding.eventq_hook;
        registers_.queues().eventq_set_event_observer(true, binding.eventq_hook);
        registers_.queues().eventq_set_event_observer(false, binding.eventq_hook);
    }
    if (!binding.printer)
        binding.printer = &printer_;
    binding.register_views[0] = &views_[0];
    binding.register_views[1] = &views_[1];
    connect_smmu_ras_and_register_changed_monitor();
    return binding.register_views[0];
}

bool smmuv3_arch_model_t::inject_ras_error_request(const ras_injection_request_t& request) {
    if (ras_injection_)
        return ras_injection_->inject_ras_error_request(request);
    // No host, no records: the request's printed form is theirs.
    if (commentary_wanted())
        commentary_ << "RAS Error attempted to be injected where there is no RAS implementation:-" << std::endl;
    return false;
}

void smmuv3_arch_model_t::connect_smmu_ras_and_register_changed_monitor() {
    if (ras_injection_ && ras_hooks_bound_)
        ras_injection_->connect_smmu_ras_and_register_changed_monitor();
}

std::ostream& smmuv3_arch_model_t::printer_t::print_register(std::ostream& os, std::size_t row, uint64_t value) {
    const register_table_t& t = model.registers_.bank().table();
    if (row >= t.count)
        return os << "<unknown register>";
    return smmuv3::print_register(os, t.rows[row], value, model.print_flags_);
}

uint64_t smmuv3_arch_model_t::ipa_address_mask() {
    if (features_.large_grain)
        return 0xFFFFFFFFFFFFull;
    const unsigned bits = registers_.ias_bits();
    return bits == 0 ? 0 : bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

bool smmuv3_arch_model_t::atos_httu_inhibited(uint32_t index) {
    static const std::size_t rows[4] = {kSMMU_GATOS_ADDR, kSMMU_S_GATOS_ADDR, kSMMU_VATOS_ADDR, kSMMU_S_VATOS_ADDR};
    return index < 4 ? bit(registers_.get(rows[index]), 6) : true;
}

bool smmuv3_arch_model_t::attribute_overrides_implemented() { return bit(registers_.get(kSMMU_IDR1), 26); }

// 0 never, anything but 2 always; 2 answers whether the next draw is below 50 modulo 100.
bool smmuv3_arch_model_t::impdef_choice_a() {
    return behaviour_choice(features_.ats_split_stage_dbm_update_do_with_ATSRequest, random_state_);
}

bool smmuv3_arch_model_t::impdef_choice_b() {
    return behaviour_choice(features_.httu_early_st2_permission_fault_if_af_update_at_stage1, random_state_);
}

std::ostream& smmuv3_arch_model_t::register_condition_t::print(std::ostream& os) const {
    return smmuv3::print_register(os, v3::table().rows[row], registers.get(row), current_print_flags());
}

bool smmuv3_arch_model_t::secure_instruction_fetch_enabled(SMMU::conditions_t& conditions) {
    conditions.add(cr0_condition(false));
    return bit(registers_.get(kSMMU_S_CR0), 5);
}

// ---- reset ----

// Only the change thunk calls it: it is built into the thunk.
__attribute__((always_inline)) inline void smmuv3_arch_model_t::on_control_registers_changed() {
    auto split_of = [](uint64_t cfg) {
        const uint32_t s = uint32_t((cfg >> 6) & 0x1F);
        return (s == 6 || s == 8 || s == 10) ? s : 6u;
    };
    split_[1] = split_of(registers_.get(kSMMU_STRTAB_BASE_CFG));
    split_[0] = split_of(registers_.get(kSMMU_S_STRTAB_BASE_CFG));
    l1ste_cc_.key_rule.split[0] = split_[1];
    l1ste_cc_.key_rule.split[1] = split_[0];
    if (stalls_ && !bit(registers_.get(kSMMU_CR0), 0))
        stalls_->terminate_stalled(true);
    if (!bit(registers_.get(kSMMU_S_IDR1), 31))
        return;
    const uint64_t s_cr0 = registers_.get(kSMMU_S_CR0);
    if (stalls_ && !bit(s_cr0, 0))
        stalls_->terminate_stalled(false);
    if (bit(s_cr0, 9) && stalls_ && stalls_->has_stalled(true) && streams_ && streams_->warning_stream_active())
        streams_->warning_stream()
            << "SMMU_S_CR0.NSSTALLD is true but there are stalled non-secure transactions.\n"
            << "This is unusual as it is expected that NSSTALLD be set before the non-secure\n"
            << "world runs.  The secure world can still issue CMD_STALL_TERM(SSec=0) to clear\n"
            << "the stalled transactions; however, non-secure SW is probably going to get very\n"
            << "confused unless it is co-operating with the secure world.\n"
            << std::endl;
}

void smmuv3_arch_model_t::install_reset_callbacks() {
    const std::size_t rows[2] = {kSMMU_CR0, kSMMU_S_CR0};
    for (unsigned i = 0; i < 2; ++i) {
        bindings_[i] = {this, i};
        data_changed_thunk_t t;
        t.mask = ~uint64_t(0);
        t.always = true;
        t.context = &bindings_[i];
        // The register's own condition thunk would come next in the list: it is served by this
        // call, which saves a second dispatch on every SMMUEN handshake.
        t.fn = [](void* ctx, uint64_t old_value, uint64_t new_value) {
            const thunk_binding_t& b = *static_cast<thunk_binding_t*>(ctx);
            b.model->on_control_registers_changed();
            if (b.which == 0)
                b.model->registers_.cr0().changed(old_value, new_value);
            else
                b.model->registers_.s_cr0().changed(old_value, new_value);
        };
        registers_.bank().storage(rows[i]).add_thunk(t);
    }
    // Decisions that read SMMU_(S_)CR0 or SMMU_(S_)AGBPA end with every change of the register;
    // the two CR0 conditions are revoked by the thunk above.
    for (register_condition_t& c : register_conditions_) {
        data_changed_thunk_t t;
        t.mask = ~uint64_t(0);
        t.always = false;
        t.context = &c;
        t.fn = [](void* ctx, uint64_t, uint64_t) { static_cast<register_condition_t*>(ctx)->revoke(); };
        registers_.bank().storage(c.row).add_thunk(t);
    }
    // Setting SMMU_S_INIT.INV_ALL invalidates everything; the bit clears once that is complete.
    s_init_binding_ = {this, 0};
    data_changed_thunk_t init;
    init.mask = 1;
    init.always = false;
    init.context = &s_init_binding_;
    init.fn = &smmuv3_arch_model_t::on_S_INIT_changed;
    if (bit(registers_.get(kSMMU_S_IDR1), 31))
        registers_.bank().storage(kSMMU_S_INIT).add_thunk(init);
    // 8-bit VMIDs: a wider VMID in a VATOS selection is a software error worth reporting.
    const uint64_t idr0 = registers_.get(kSMMU_IDR0);
    if (bit(idr0, 15) && bit(idr0, 20) && !bit(idr0, 18)) {
        const bool sel2 = bit(registers_.get(kSMMU_S_IDR1), 29);
        const std::size_t sel_rows[2] = {kSMMU_S_VATOS_SEL, kSMMU_VATOS_SEL};
        for (unsigned i = sel2 ? 0 : 1; i < 2; ++i) {
            vatos_sel_bindings_[i] = {this, i};
            data_changed_thunk_t t;
            t.mask = ~uint64_t(0);
            t.always = false;
            t.context = &vatos_sel_bindings_[i];
            t.fn = [](void* ctx, uint64_t, uint64_t) {
                auto* b = static_cast<thunk_binding_t*>(ctx);
                b->which == 1 ? b->model->check_SMMU_VATOS_SEL_vmid() : b->model->check_SMMU_S_VATOS_SEL_vmid();
            };
            registers_.bank().storage(sel_rows[i]).add_thunk(t);
        }
    }
}

void smmuv3_arch_model_t::check_vatos_sel_vmid(bool non_secure) {
    const std::size_t row = non_secure ? kSMMU_VATOS_SEL : kSMMU_S_VATOS_SEL;
    const uint32_t value = uint32_t(registers_.get(row));
    const uint32_t vmid = non_secure ? template_SMMU_VATOS_SEL_traits::VMID_traits::get(value)
                                     : template_SMMU_S_VATOS_SEL_traits::VMID_traits::get(value);
    // The reset's UNKNOWN value is nobody's programming.
    if (vmid <= 255 || resetting_registers_)
        return;
    if (commentary_wanted()) {
        const register_row_t& r = v3::table().rows[row];
        const uint64_t flags = current_print_flags();
        commentary_ << r.name << " programmed with an out-of-bound value for this\n"
                    << "implementation as indicated by SMMU_IDR0.VMID16:-\n    ";
        const register_storage_t& sel = registers_.bank().storage(row);
        (non_secure ? print_SMMU_VATOS_SEL : print_SMMU_S_VATOS_SEL)(sel, commentary_, flags) << "\n    ";
        print_register(commentary_, v3::table().rows[kSMMU_IDR0], registers_.get(kSMMU_IDR0), flags)
            << "\nThis suggests the computation of the VMID is incorrect and may allow\n"
            << "the VM access to streams that it should not be allowed access to.\n"
            << "The top 8 bits will be ignored." << std::endl;
    }
    if (vatos_sel_vmid_out_of_range_.isActive())
        vatos_sel_vmid_out_of_range_.fire(vmid, non_secure);
}


void smmuv3_arch_model_t::reset(unsigned kind) {
    if (unusable_)
        return;
    sfm_.reset_mode();
    sfm_mode_ = false;
    const reset_scope_t resetting(*this);
    if (!first_reset_done_) {
        first_reset_done_ = true;
        install_reset_callbacks();
    }
    ++reset_generation_;
    hazard_container_new_generation(hazards());
    run_operation([&] {
        hazard_set_release_all(atc_inv_hazards_[0]);
        hazard_set_release_all(atc_inv_hazards_[1]);
        hazard_set_release_all(eventq_[0].hazards);
        hazard_set_release_all(eventq_[1].hazards);
        if (reset_participant_)
            reset_participant_->reset_before_registers();
        control_.before_register_reset();
        resetting_registers_ = true;
        registers_.reset(kind);
        resetting_registers_ = false;
        control_.after_register_reset();
        refresh_limits();
        l1ste_cc_.reset();
        ste_cc_.reset();
        l1cd_cc_.reset();
        cd_cc_.reset();
        tlb_.reset();
        dvm_.complete_all();
        if (reset_participant_)
            reset_participant_->reset_after_caches();
        pri_responses_outstanding_ = 0;
        hazard_set_release_all(pri_resp_.hazards);
    });
}

void smmuv3_arch_model_t::enter_service_failure_mode(const std::string& reason) {
    run_operation([&] {
        sfm_mode_ = true;
        sfm_.enter();
        registers_.gerror(true).raise_SFM_ERR(0);
        registers_.gerror(false).raise_SFM_ERR(0);
        if (!commentary_wanted()) return;
        commentary_ << "Entering Service Failure Mode, all transactions will now abort" << " until next reset.\n";
        if (!reason.empty()) commentary_ << "Reason: " << reason;
        commentary_ << std::endl;
    });
}

bool smmuv3_arch_model_t::say_service_failure_stop(const char* line, const char* world, const char* work) {
    if (commentary_wanted()) commentary_ << line << world << work << std::endl;
    return true;
}

std::ostream& print_poison_annotation(std::ostream& os, const poison_annotations_t& poison) {
    if (!poison.beats) return os << "No poison";
    return print_poisoned_beats(os, poison.beats, poison.group == 0xFFFFFFFFu ? int64_t(-1) : int64_t(poison.group),
                                poison.record == 0xFFFFFFFFu ? int64_t(-1) : int64_t(poison.record));
}

// ---- operations ----

// The host's update renews the Service Failure Mode condition: every decision cached under it is
// revoked, so later transactions reach the model again.
void smmuv3_arch_model_t::update_acknowledgements() {
    run_operation([&] { sfm_.update(0); });
}

void smmuv3_arch_model_t::invalidate_everything(thing_being_inv_hazarded_if* h) {
    tlb_.invalidate_range(SMMU::tlb_entry_key_t{0, 0}, SMMU::tlb_entry_key_t{~uint64_t(0), ~uint64_t(0)}, h);
    constexpr uint64_t kLastStream = uint64_t(0xFFFFFFFF) << 24;
    for (uint64_t world : {uint64_t(0), uint64_t(1) << 63}) {
        invalidate_cache_range(l1ste_cc_, h, world | 0x100000, world | kLastStream | 0x100000);
        invalidate_cache_range(ste_cc_, h, world | 0x100000, world | kLastStream | 0x100000);
        invalidate_cache_range(l1cd_cc_, h, world, world | kLastStream | 0xFFFFF);
        invalidate_cache_range(cd_cc_, h, world, world | kLastStream | 0xFFFFF);
    }
    // Walks in flight may still deliver what the entries held.
    hazard_sets_add_to_all(hazards(), h);
}

bool smmuv3_arch_model_t::invalidate_all() {
    run_operation([&] { invalidate_everything(&artificial_invalidate_all_); });
    return !artificial_invalidate_all_.is_hazarded();
}

void smmuv3_arch_model_t::on_S_INIT_changed(void* binding, uint64_t old_value, uint64_t new_value) {
    if ((new_value & 1) && !(old_value & 1))
        static_cast<thunk_binding_t*>(binding)->model->on_s_init_written();
}

void smmuv3_arch_model_t::on_s_init_written() {
    invalidate_everything(&s_init_marker_);
    // With nothing in flight the invalidation is over at once; else the marker's release ends it.
    register_storage_t& s = registers_.bank().storage(kSMMU_S_INIT);
    if (!s_init_marker_.is_hazarded() && (s.get() & 1)) {
        if (invalidate_all_listener_)
            invalidate_all_listener_->s_init_invalidate_all_done(s.get());
        s.write(s.get() & ~uint64_t(1));
    }
}

pv::Tx_Result smmuv3_arch_model_t::register_read(bool is_debug, pv::ReadTransaction& tx) {
    pv::Tx_Result r(pv::Tx_Result::OK);
    if (is_debug && !first_reset_done_) {
        // Not performed, like a debugger's write: zeros, never what the buffer held. A bus slave
        // hands a burst one beat at a time with data() past the beats done.
        smmuv3::fill_read_data(tx, 0);
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    const bool done = run_operation([&] {
        const uint64_t id = is_debug ? next_debug_trans_id() : next_trans_id();
        r = registers_.bank().read(id, tx);
    });
    return done ? r : pv::Tx_Result(pv::Tx_Result::OK);
}

pv::Tx_Result smmuv3_arch_model_t::register_write(bool is_debug, pv::WriteTransaction& tx) {
    pv::Tx_Result r(pv::Tx_Result::OK);
    // Before the first reset there are no registers to write: a debugger hears so.
    if (is_debug && !first_reset_done_)
        return pv::Tx_Result(pv::Tx_Result::ABORT);
    run_operation([&] {
        const uint64_t id = is_debug ? next_debug_trans_id() : next_trans_id();
        r = registers_.bank().write(id, tx);
    });
    return r;
}

bool smmuv3_arch_model_t::debug_access_by_identifier(uint32_t identifier, uint64_t* value, uint32_t bytes, bool is_read) {
    const uint32_t size = (identifier >> 27) & 0xF;
    if (!reset_done() || (size != 4 && size != 8) || size != bytes) return false;
    uint8_t buf[8] = {};
    for (uint32_t i = 0; i < size; ++i)
        buf[i] = uint8_t(*value >> (8 * i));
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, size);
    rec.data = buf;
    pv::TransactionAttributes at;
    at.setBit(pv::TransactionAttributes::NON_SECURE, bit(identifier, 31));
    at.setBit(pv::TransactionAttributes::DEBUG, true);
    uint64_t offset = identifier & 0x7FFFFFF;
    // The virtualised translation registers are keyed at 0x20000 (Secure 0x40000) whatever the
    // page their bus window sits at: reach them through that window.
    const v3_register_file_t& regs = registers();
    if ((regs.get(v3::kSMMU_IDR0) >> 20) & 1) {
        if (offset >= 0x20000 && offset < 0x30000)
            offset += ((regs.get(v3::kSMMU_IDR2) & 0x3FF) + 2) * 0x10000 - 0x20000;
        else if (offset >= 0x40000 && offset < 0x50000 && ((regs.get(v3::kSMMU_S_IDR1) >> 29) & 1))
            offset += ((regs.get(v3::kSMMU_S_IDR2) & 0x3FF) + 2) * 0x10000 - 0x40000;
    }
    pv::Tx_Result r(pv::Tx_Result::OK);
    // A reset during the access ends the operation early: the access did not happen.
    const bool done = run_operation([&] {
        const uint64_t id = next_debug_trans_id();
        if (is_read) {
            pv::ReadTransaction tx(offset, &rec, &at);
            r = registers().bank().read(id, tx);
        } else {
            pv::WriteTransaction tx(offset, &rec, &at);
            r = registers().bank().write(id, tx);
        }
    });
    if (!done || !r.isOK()) return false;
    if (is_read) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < size; ++i)
            v |= uint64_t(buf[i]) << (8 * i);
        *value = v;
    }
    return true;
}

uint32_t smmuv3_arch_model_t::debug_access(debug_register_access_t& a, bool is_read) {
    // The size is in bytes, as in the identifiers the register descriptions hand to debuggers.
    const uint32_t bytes = (a.word >> 27) & 0xF;
    const bool sized = bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8;
    if (!first_reset_done_ || !sized) {
        // Not performed: every byte refused, nothing read.
        for (uint8_t& s : a.byte_status)
            s = 2;
        a.performed = sized ? bytes : 0;
        if (is_read)
            a.data = 0;
        return 0;
    }
    uint8_t buf[8] = {};
    std::memcpy(buf, &a.data, 8);
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, bytes);
    rec.data = buf;
    pv::TransactionAttributes at;
    at.setBit(pv::TransactionAttributes::NON_SECURE, bit(a.word, 31));
    at.setBit(pv::TransactionAttributes::DEBUG, true);
    const uint64_t offset = a.word & 0x7FFFFFF;
    pv::Tx_Result r(pv::Tx_Result::OK);
    if (is_read) {
        pv::ReadTransaction tx(offset, &rec, &at);
        r = register_read(true, tx);
        a.data = 0;
        std::memcpy(&a.data, buf, bytes);
    } else {
        pv::WriteTransaction tx(offset, &rec, &at);
        r = register_write(true, tx);
    }
    for (uint32_t i = 0; i < 8; ++i)
        a.byte_status[i] = i < bytes ? (r.isOK() ? 0 : 2) : 0;
    a.performed = bytes;
    return r.isOK() ? bytes : 0;
}

void smmuv3_arch_model_t::get_enables(bool* smmuen, bool* smmuen_ack, bool* s_smmuen, bool* s_smmuen_ack) {
    const bool secure = bit(registers_.get(kSMMU_S_IDR1), 31);
    if (smmuen)
        *smmuen = bit(registers_.get(kSMMU_CR0), 0);
    if (smmuen_ack)
        *smmuen_ack = bit(registers_.get(kSMMU_CR0ACK), 0);
    if (s_smmuen)
        *s_smmuen = secure && bit(registers_.get(kSMMU_S_CR0), 0);
    if (s_smmuen_ack)
        *s_smmuen_ack = secure && bit(registers_.get(kSMMU_S_CR0ACK), 0);
}

void smmuv3_arch_model_t::pri_response_sent() { ++pri_responses_outstanding_; }

void smmuv3_arch_model_t::pri_response_completed() {
    if (pri_responses_outstanding_ == 0)
        return;  // nothing outstanding: nothing to release twice
    if (--pri_responses_outstanding_ == 0)
        hazard_set_release_all(pri_resp_.hazards);
}

void smmuv3_arch_model_t::set_eventq_enable_ack(unsigned security_index, bool enable) {
    register_storage_t& s = registers_.bank().storage(security_index ? kSMMU_CR0ACK : kSMMU_S_CR0ACK);
    s.write(enable ? (s.get() | 4) : (s.get() & ~uint64_t(4)));
}

void smmuv3_arch_model_t::clear_cmdq_enable_ack(unsigned security_index) {
    register_storage_t& s = registers_.bank().storage(security_index ? kSMMU_CR0ACK : kSMMU_S_CR0ACK);
    s.write(s.get() & ~uint64_t(8));
}

void smmuv3_arch_model_t::set_priq_enable_ack(bool enable) {
    register_storage_t& s = registers_.bank().storage(kSMMU_CR0ACK);
    s.write(enable ? (s.get() | 2) : (s.get() & ~uint64_t(2)));
}

void smmuv3_arch_model_t::set_priq_prod(uint32_t value) { registers_.bank().storage(kSMMU_PRIQ_PROD).write(value); }
void smmuv3_arch_model_t::set_priq_cons(uint32_t value) { registers_.bank().storage(kSMMU_PRIQ_CONS).write(value); }

void smmuv3_arch_model_t::cmd_cfgi_vms_pidm() {
    if (commentary_wanted())
        commentary_ << "CMD_CFGI_VMS_PIDM has no effect on this implementation." << std::endl;
}

// ---- the model's own accesses ----

bool smmuv3_arch_model_t::make_own_attributes(pv::TransactionAttributes& a) const {
    // Not I/O-coherent: cacheable accesses go out non-shareable.
    if (non_coherent_ && (a.attributeWord & 0xCC) && a.domain() != 0) {
        a.attributeWord &= ~(3u << 8);
        return true;
    }
    return false;
}

uint64_t smmuv3_arch_model_t::queue_slot_address(std::size_t base_row, uint64_t size_mask, uint64_t offset) const {
    // Preset queues under SMMU_IDR1.REL lie relative to the base the parameters give.
    const uint64_t base = (registers_.get(base_row) & ((uint64_t(1) << 52) - 1) & ~uint64_t(0x1F)) +
                          registers_.queue_preset_offset() + features_.queue_base_offset;
    return (base & ~size_mask) + offset;
}

pv::Tx_Result smmuv3_arch_model_t::read_table_walk_data(const structure_access_tag_t& tag,
                                                        const pv::TransactionAttributes& attributes,
                                                        uint64_t address, uint8_t* data, uint32_t bytes,
                                                        uint32_t mpam, poison_annotations_t& poison,
                                                        const uint32_t* given_hwattr) {
    // Without labels, hooks or commentary a read needs none of the rest: it keeps to a short
    // path of its own, the rest out of line.
    if (__builtin_expect(labels_ || hook_ || !generator_ || bytes < 8 || commentary_.active() ||
                             features_.tw_qs_attributes_hooked(),
                         0))
        return read_table_walk_data_in_full(tag, attributes, address, data, bytes, mpam, poison, given_hwattr);
    const uint32_t generation = reset_generation_;
    uint8_t status = 0;
    pv::TransactionAttributes a = attributes;
    place_access_identity(a, tag.trans_id, tag.word);
    make_own_attributes(a);
    const bool ok = burst(generator_, a, address & oas_mask(), data, bytes / 8, true, status);
    if (__builtin_expect(generation != reset_generation_, 0)) {
        drainRemapDecisionGroups();
        throw_reset_exception();
    }
    poison = poison_annotations_t{};
    return pv::Tx_Result(ok ? uint32_t(pv::Tx_Result::OK) : status ? status : uint32_t(pv::Tx_Result::ABORT));
}

__attribute__((noinline)) pv::Tx_Result smmuv3_arch_model_t::read_table_walk_data_in_full(
    const structure_access_tag_t& tag, const pv::TransactionAttributes& attributes, uint64_t address, uint8_t* data,
    uint32_t bytes, uint32_t mpam, poison_annotations_t& poison, const uint32_t* given_hwattr) {
    pv::TransactionAttributes a = attributes;
    place_access_identity(a, tag.trans_id, tag.word);
    const bool forced = make_own_attributes(a);
    // The commentary announces the label the read carries: the PARTID masked for its world.
    mpam &= mpam_width_mask(registers_.get(tag.non_secure() ? kSMMU_MPAMIDR : kSMMU_S_MPAMIDR));
    if (labels_ || features_.tw_qs_attributes_hooked()) {
        // A structure fetch gives its record's attribute; command and VMS reads carry
        // SMMU_(S_)AGBPA's.
        const uint32_t k = tag.kind();
        const bool ns = tag.non_secure();
        const uint32_t hwattr = given_hwattr ? *given_hwattr & 0xF
                                : k == structure_access_tag_t::cmdq || k == structure_access_tag_t::vms
                                    ? uint32_t(registers_.get(ns ? kSMMU_AGBPA : kSMMU_S_AGBPA) & 0xF)
                                    : 0;
        features_.transform_tw_qs_attributes(ns, a, {hwattr, mpam});
        if (labels_)
            labels_->label_own_access(a, ns, mpam, hwattr);
    }
    address &= oas_mask();
    const uint32_t beats = bytes / 8;
    const bool talk = commentary_wanted();
    if (talk) {
        std::ostream& os = commentary_;
        os << "Performing a Table Walk read as:-\n    ";
        tag.print(os) << "\nto " << (a.isNonSecure() ? "ns-" : "s-");
        hex16(os, address) << "-";
        a.printMemoryAttributes(os);
        if (forced)
            os << " (COHACC=0 so forced to non-shareable)";
        if (mpam & 0xFFFF)
            print_mpam_fields(mpam, os << " ");
        os << " of size " << bytes << "B" << std::endl;
    }
    if (hook_)
        hook_->outgoing_own_access(a, address, bytes, true, false);
    const uint32_t generation = reset_generation_;
    uint8_t status = 0;
    const bool ok = burst(generator_, a, address, data, beats, true, status);
    if (generation != reset_generation_) {
        drainRemapDecisionGroups();
        throw_reset_exception();
    }
    poison = hook_ ? hook_->poison_of(address, bytes, true) : poison_annotations_t{};
    if (talk) {
        std::ostream& os = commentary_;
        os << "Table Walk finished:-\n    ";
        tag.print(os) << "\ngot:-";
        for (uint32_t i = 0; i < beats; ++i) {
            uint64_t v = 0;
            std::memcpy(&v, data + 8 * i, 8);
            if (i % 2 == 0)
                hex16(os << "\n    ", address + 8 * i) << ": ";
            hex16(os, v) << " ";
        }
        if (poison.beats)
            print_poisoned_beats(os << "\nAnnotations: ", poison.beats, poison.group == 0xFFFFFFFFu ? int64_t(-1) : int64_t(poison.group),
                                 poison.record == 0xFFFFFFFFu ? int64_t(-1) : int64_t(poison.record));
        os << std::endl;
    }
    if (poison.beats)
        poison_.fire(a.isNonSecure(), address, beats, tag.kind(), false, poison.beats, poison.group, poison.record);
    // A command read's poison counts once its command is exposed as an error (or never, when
    // an earlier command of the read stops the fetch first).
    if (poison.beats && poison_listener_ && tag.kind() != structure_access_tag_t::cmdq)
        report_consumed_poison({tag.trans_id, tag.kind(), a.isNonSecure(), address, poison});
    if (ok)
        return pv::Tx_Result(pv::Tx_Result::OK);
    return pv::Tx_Result(status ? status : uint32_t(pv::Tx_Result::ABORT));
}

pv::Tx_Result smmuv3_arch_model_t::write_queue_entries(const queue_access_tag_t& tag,
                                                       const pv::TransactionAttributes& attributes,
                                                       uint64_t address, const uint64_t* words, uint32_t bytes) {
    pv::TransactionAttributes a = attributes;
    place_access_identity(a, tag.value, tag.word);
    const bool forced = make_own_attributes(a);
    if (labels_ || features_.tw_qs_attributes_hooked()) {
        const bool ns = tag.non_secure();
        const uint32_t hwattr = tag.kind() < 3 ? uint32_t(registers_.get(ns ? kSMMU_AGBPA : kSMMU_S_AGBPA) & 0xF) : 0;
        features_.transform_tw_qs_attributes(ns, a, {hwattr, own_mpam(ns)});
        if (labels_)
            labels_->label_own_access(a, ns, own_mpam(ns), hwattr);
    }
    address &= oas_mask();
    const uint32_t beats = bytes / 8;
    const bool talk = commentary_wanted();
    if (talk) {
        std::ostream& os = commentary_;
        os << "Performing a queue write as:-\n    ";
        tag.print(os) << "\nto " << (a.isNonSecure() ? "ns-" : "s-");
        hex16(os, address) << "-";
        a.printMemoryAttributes(os);
        if (forced)
            os << " (COHACC=0 so forced to non-shareable)";
        const uint32_t mpam = own_mpam(tag.non_secure());
        if (mpam & 0xFFFF)
            print_mpam_fields(mpam, os << " ") << " ";
        os << " of size " << bytes << "B";
        for (uint32_t i = 0; i < beats; ++i) {
            if (i % 2 == 0)
                os << "\n    ";
            hex16(os, words[i]) << " ";
        }
        os << std::endl;
    }
    if (hook_)
        hook_->outgoing_own_access(a, address, bytes, false, false);
    const uint32_t generation = reset_generation_;
    uint8_t status = 0;
    const bool ok = burst(generator_, a, address, const_cast<uint64_t*>(words), beats, false, status);
    if (generation != reset_generation_) {
        drainRemapDecisionGroups();
        throw_reset_exception();
    }
    const poison_annotations_t poison = hook_ ? hook_->poison_of(address, bytes, false) : poison_annotations_t{};
    if (talk) {
        std::ostream& os = commentary_;
        os << "Queue write finished for ";
        tag.print(os) << " -- result is " << (ok ? "ok" : "ABORT");
        // The annotation follows the result directly.
        if (poison.beats)
            print_poisoned_beats(os, poison.beats, poison.group == 0xFFFFFFFFu ? int64_t(-1) : int64_t(poison.group),
                                 poison.record == 0xFFFFFFFFu ? int64_t(-1) : int64_t(poison.record));
        os << std::endl;
    }
    if (ok)
        return pv::Tx_Result(pv::Tx_Result::OK);
    return pv::Tx_Result(status ? status : uint32_t(pv::Tx_Result::ABORT));
}

bool smmuv3_arch_model_t::write_event_queue_entry(bool non_secure, uint64_t size_mask, uint64_t offset,
                                                  const uint64_t* words, uint32_t bytes,
                                                  const pv::TransactionAttributes& attributes) {
    const uint64_t address = queue_slot_address(non_secure ? kSMMU_EVENTQ_BASE : kSMMU_S_EVENTQ_BASE, size_mask, offset);
    const queue_access_tag_t tag = make_event_queue_tag(non_secure, size_mask + 1, offset, false);
    return write_queue_entries(tag, attributes, address, words, bytes).isOK();
}

bool smmuv3_arch_model_t::write_pri_queue_entry(uint64_t size_mask, uint64_t offset, const uint64_t* words,
                                                uint32_t bytes, const pv::TransactionAttributes& attributes) {
    const uint64_t address = queue_slot_address(kSMMU_PRIQ_BASE, size_mask, offset);
    return write_queue_entries(make_pri_queue_tag(offset, size_mask + 1, false), attributes, address, words, bytes)
        .isOK();
}

bool smmuv3_arch_model_t::read_command_queue_entry(bool non_secure, uint64_t size_mask, uint64_t offset, uint8_t* data,
                                                   uint32_t bytes, const pv::TransactionAttributes& attributes,
                                                   poison_annotations_t& poison) {
    const uint64_t address =
        queue_slot_address(non_secure ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE, size_mask, offset);
    return read_table_walk_data(make_cmdq_fetch_tag(non_secure, size_mask + 1), attributes, address, data, bytes,
                                own_mpam(non_secure), poison)
        .isOK();
}

void smmuv3_arch_model_t::ras_check_command_read(uint64_t security, uint64_t size_mask, uint64_t offset,
                                                 const poison_annotations_t& poison) {
    if (!poison_listener_)
        return;
    const bool non_secure = (security >> 63) != 0;
    const uint64_t address =
        queue_slot_address(non_secure ? kSMMU_CMDQ_BASE : kSMMU_S_CMDQ_BASE, size_mask, offset) & oas_mask();
    poison_listener_->consumed_poison(structure_access_tag_t::cmdq, non_secure, address, poison);
}

uint32_t smmuv3_arch_model_t::own_mpam(bool non_secure) const {
    const uint64_t gmpam = registers_.get(non_secure ? kSMMU_GMPAM : kSMMU_S_GMPAM);
    const uint32_t partid_max = uint32_t(registers_.get(non_secure ? kSMMU_MPAMIDR : kSMMU_S_MPAMIDR) & 0xFFFF);
    return uint32_t(gmpam & 0xFF0000) | (uint32_t(gmpam & 0xFFFF) & covering_mask(partid_max));
}

pv::Tx_Result smmuv3_arch_model_t::fetch_ttd(const structure_access_tag_t& tag,
                                             const pv::TransactionAttributes& attributes, uint64_t pa,
                                             const uint32_t (&detail)[2], uint8_t (&data)[8],
                                             read_annotations_t& annotations) {
    poison_annotations_t poison;
    // A walk reads on behalf of its stream: with the stream's label (detail word 1).
    const pv::Tx_Result r = read_table_walk_data(tag, attributes, pa, data, 8, detail[1] & 0xFFFFFF, poison);
    annotations.poisoned = poison.beats;
    annotations.first = poison.group == 0xFFFFFFFFu ? -1 : int32_t(poison.group);
    annotations.second = poison.record == 0xFFFFFFFFu ? -1 : int32_t(poison.record);
    return r;
}

} // namespace smmuv3
