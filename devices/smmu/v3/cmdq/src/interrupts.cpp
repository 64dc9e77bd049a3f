/*
 * Turns interrupt requests of an SMMUv3 model into wire pulses or MSI writes on the downstream
 * bus. A generator's raise() sets a bit in the collection's pending mask, while PMCG and RAS
 * requests wait in lists. update_pending() publishes both as one mask per security world, and
 * process_some_msis() later takes requests out and sends them. The proxy settles address,
 * attributes and source tag, traces the send, and calls downstream. Results flow back as abort
 * reports, completions and IRQEN acknowledgements. A send may suspend or re-enter, so shared state
 * is changed before the call and checked again after it.
 */
#include "smmuv3/interrupts.h"

#include "pv/drand48.h"
#include "ras/ras_model.h"
#include "smmu_registers.h"
#include "smmuv3/access_tags.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/arch_model.h"

#include <stdexcept>

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::trace_source_row_t;

namespace {
// Indexed by interrupt kind, as are the two tables below. The generator array and the kind numbers
// in register_trace_sources follow the same order, so a new kind must take the same position in
// all of them.
const char* const kNames[interrupt_kinds] = {"s_eventq", "ns_eventq", "priq",   "s_cmd_sync", "ns_cmd_sync", "s_gerror",
                                             "ns_gerror", "pmcg_s",  "pmcg_ns", "ras_fhi",   "ras_eri",     "ras_cri"};
const char* const kPrefixes[interrupt_kinds] = {"S_EVENTQ", "EVENTQ", "PRIQ",    "S_CMD_SYNC", "CMD_SYNC", "S_GERROR",
                                                "GERROR",   "PMCG_S", "PMCG_NS", "RAS_FHI",    "RAS_ERI",  "RAS_CRI"};
// The kinds with a placeholder here have no enable bit. They are the ones register_trace_sources
// leaves out, so the placeholder does not reach a registered source.
const char* const kIrqen[interrupt_kinds] = {
    "SMMU_S_IRQ_CTRL.EVENTQ_IRQEN", "SMMU_IRQ_CTRL.EVENTQ_IRQEN", "SMMU_IRQ_CTRL.PRIQ_IRQEN", "<SHOULD NOT BE USED>",
    "<SHOULD NOT BE USED>",         "SMMU_S_IRQ_CTRL.GERROR_IRQEN", "SMMU_IRQ_CTRL.GERROR_IRQEN", "<SHOULD NOT BE USED>",
    "<SHOULD NOT BE USED>",         "<SHOULD NOT BE USED>",        "<SHOULD NOT BE USED>",       "<SHOULD NOT BE USED>"};

// Shared by the irqen and irqen_ack rows, which both report one boolean.
const trace_field_row_t f_new_value[] = {{"new_value", field_kind::boolean, "The new value of IRQEN."}};
const SMMU::value_name_t memattr_names[] = {
    {0, "memattr_so"},         {1, "memattr_dv"},         {2, "memattr_v8_nGRE"},    {3, "memattr_v8_GRE"},
    {4, "memattr_reserved_4"}, {5, "memattr_oNC_iNC"},    {6, "memattr_oNC_iWT"},    {7, "memattr_oNC_iWB"},
    {8, "memattr_reserved_8"}, {9, "memattr_oWT_iNC"},    {10, "memattr_oWT_iWT"},   {11, "memattr_oWT_iWB"},
    {12, "memattr_reserved_12"}, {13, "memattr_oWB_iNC"}, {14, "memattr_oWB_iWT"},   {15, "memattr_oWB_iWB"}};
const SMMU::value_list_t memattr_list = SMMU::list_of(memattr_names);
const SMMU::value_name_t sh_names[] = {{0, "nsh"}, {1, "ish"}, {2, "osh"}, {3, "sys"}};
const SMMU::value_list_t sh_list = SMMU::list_of(sh_names);
const trace_field_row_t f_config[] = {
    {"address", field_kind::u64, "Address of the MSI."},
    {"data", field_kind::u32, "Data payload of the MSI."},
    {"smmu_idr0_msi", field_kind::boolean, "Are MSIs supported for this security world."},
    {"irqen", field_kind::boolean, "Appropriate bit of SMMU_s_IRQ_CTRL controlling this interrupt."},
    {"memattr", field_kind::enum8, "Memory type", &memattr_list},
    {"ns", field_kind::boolean, "Non-secure bus attribute."},
    {"ra", field_kind::boolean, "read-allocate attribute."},
    {"wa", field_kind::boolean, "write-allocate attributes."},
    {"tr", field_kind::boolean, "transient attribute"},
    {"sh", field_kind::enum8, "Shareability.", &sh_list}};
const trace_field_row_t f_untruncated[] = {{"address", field_kind::u64, "The untruncated address of the MSI."}};
} // namespace

namespace interrupt_sources {
// The rows in this namespace carry generic names. Each generator's constructor replaces them with
// names built from its own prefix, so sources of different kinds stay distinguishable.
const trace_source_row_t irqen = make_row("irqen", "The IRQEN has been changed.", f_new_value);
const trace_source_row_t irqen_ack = make_row("irqen_ack", "The IRQEN change has been acked.", f_new_value);
// The description is empty here because it depends on the kind: the generator's constructor fills
// in which enable bit turned generation off.
const trace_source_row_t discarding{"discarding", "", nullptr, 0};
const trace_source_row_t bad_write{
    "bad_write",
    "The IRQ_CTRL bit was attempted to be changed when a prior change was unacknowledged in IRQ_CTRLACK.", nullptr,
    0};
const trace_source_row_t config = make_row("config", "Configuration of interrupt updated.", f_config);
const trace_source_row_t out_of_range = make_row(
    "out_of_range", "The MSI address is configured outside of the range of the downstream address bus size.",
    f_untruncated);
const trace_source_row_t merging{
    "merging",
    "An interrupt was wanted to be generated, but one was already pending so the two were merged together.",
    nullptr, 0};
} // namespace interrupt_sources

// A kind outside the table prints an error text instead of reading past the array's end.
std::ostream& print_interrupt_kind(std::ostream& os, uint32_t kind) {
    return os << (kind < interrupt_kinds ? kNames[kind] : "<ERROR: unknown interrupt kind>");
}

const char* interrupt_trace_prefix(uint32_t kind) { return kind < interrupt_kinds ? kPrefixes[kind] : ""; }

pv::TransactionAttributes make_msi_attributes(uint32_t memattr, uint32_t sh, bool non_secure,
                                              const msi_hints_t& hints) {
    // MemAttr 0b00xx is Device memory (nGnRnE strongly ordered, the rest device); otherwise
    // bits 3:2 the outer and 1:0 the inner type: 01 non-cacheable, 10 write-through,
    // 11 write-back, read- and write-allocate.
    auto normal = [](uint32_t t) -> uint32_t { return t == 1 ? 3 : t == 2 ? 14 : 15; };
    // Only the low two bits of sh are used. The value survives for normal memory and is replaced
    // for device memory.
    uint32_t inner, outer, share = sh & 3;
    if ((memattr & 0xC) == 0) {
        // MemAttr 0 gives type 0, and 1, 2 and 3 all give type 1. The word therefore cannot be
        // turned back into the register value.
        inner = outer = memattr == 0 ? 0 : 1;
        share = 3;
    } else {
        // MemAttr 0b0101 gives 3 for both halves, 0b1010 gives 14 and 0b1111 gives 15.
        outer = normal((memattr >> 2) & 3);
        // Inner bits of 00 under a normal outer type are treated as 01, non-cacheable: MemAttr
        // 0b0100 gives inner 3 and outer 3.
        inner = normal(memattr & 3 ? memattr & 3 : 1);
    }
    // Without write allocation the write is read-allocated: the downstream caches take no
    // other hint.
    const uint32_t allocate = ((hints.ra || !hints.wa) ? 4u : 0u) | (hints.wa ? 8u : 0u);
    // Set when either half is cacheable. The transient hint is dropped otherwise.
    bool cached = false;
    for (uint32_t* t : {&inner, &outer})
        if (*t >= 14) {
            *t = (*t & 3) | allocate;
            // Types 14 and 15 keep their low two bits and take the allocation hints in bits 2 and
            // 3. Write-back 15 with both hints stays 15, and with neither hint becomes 3 | 4 = 7.
            // At least one hint bit is set in any case, which lets send() recognise cacheable
            // types by those bits.
            cached = true;
        }
    pv::TransactionAttributes a;
    // Inner type in bits 0 to 3, outer in 4 to 7, shareability in 8 and 9, non-secure in 11,
    // transient in 15. report_config() and the send traces pick the fields out at these positions,
    // so a change here must be made there too.
    a.attributeWord = inner | (outer << 4) | (share << 8) | (1u << 10) | (uint32_t(non_secure) << 11) |
                      (uint32_t(cached && hints.tr) << 15);
    return a;
}

// ---- the proxy --------------------------------------------------------------------------------

// Revokes held back until now are finished once the call returns, not only when the pass
// ends: the call may suspend, and later sends of the pass with it. Nothing the call does may
// hold revokes back or finish them (the drain would miss them or finish them early), unless it
// reset the model, whose reset finishes them all.
template <class F>
inline void smmuv3_arch_model_t::interrupt_generator_proxy_t::forward(F&& call) {
    // Both values are taken before the call, as the downstream side may re-enter the model and
    // change them.
    const bool deferred = model_.deferred_count() != 0;
    const uint32_t generation = model_.reset_generation();
    {
        // The call may suspend this fiber while another model's operation runs on the
        // thread: this model's print flags come back however the call ends.
        const print_flags_scope_t keep(current_print_flags());
        call();
    }
    // Compares whether revokes are held back at all, not how many. A changed reset generation
    // excuses the difference. If the call itself throws, neither this check nor the drain below
    // runs.
    if ((model_.deferred_count() != 0) != deferred && model_.reset_generation() == generation)
        throw std::logic_error("SMMUv3 interrupt proxy: internal error: the model's deferred revokes changed while "
                               "an interrupt was sent downstream");
    if (deferred)
        model_.drainRemapDecisionGroups();
}

void smmuv3_arch_model_t::interrupt_generator_proxy_t::pulse_sev_out(uint8_t why) {
    interrupt_proxy_traces_t& t = model_.interrupt_traces();
    // Bit 14 of IDR0 says whether the SMMU can send wake-up events. Without it the pulse is traced
    // as lost and goes nowhere.
    if ((model_.registers().get(v3::kSMMU_IDR0) >> 14) & 1) {
        if (t.sev.isActive())
            t.sev.fire(why);
        if (downstream_)
            forward([this, why] { downstream_->pulse_sev_out(why); });
        return;
    }
    if (t.sev_lost.isActive())
        t.sev_lost.fire(why);
}

// The MSI path's functions start on a cache line: its time followed unrelated layout changes
// by up to a quarter.
__attribute__((aligned(64))) bool smmuv3_arch_model_t::interrupt_generator_proxy_t::raise(
    uint32_t kind, bool msi_valid, uint64_t address, const pv::TransactionAttributes& attributes, uint32_t data) {
    // Takes the same path process_some_msis() uses for its own proxy, so a request raised from
    // outside gets the same fallback to the wire.
    return send_generator_interrupt(kind, msi_valid, address, attributes, data);
}

__attribute__((always_inline)) inline bool smmuv3_arch_model_t::interrupt_generator_proxy_t::send_generator_interrupt(
    uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& attributes, uint32_t data) {
    const bool ns = kind_is_non_secure(kind);
    // Bit 13 is the MSI support flag of the interrupt's own world, so secure and non-secure kinds
    // can be answered differently.
    const bool supported = (model_.registers().get(ns ? v3::kSMMU_IDR0 : v3::kSMMU_S_IDR0) >> 13) & 1;
    // PMCG and RAS MSIs keep their form whichever way they are raised.
    if (msi && !supported && (kind < pmcg_s || kind > ras_cri)) {
        interrupt_proxy_traces_t& t = model_.interrupt_traces();
        // Reports the id that send() is about to take, because next_id_ is not advanced until
        // then. The loss can thus be matched with the wire pulse that follows under the same id.
        if (t.msi_lost.isActive())
            t.msi_lost.fire(next_id_, uint8_t(kind));
        msi = false;
    }
    // Generator interrupts carry the MPAM value of their world, and zero for the PMCG and RAS
    // origins.
    return send(kind, ns, msi, address, attributes, data, model_.proxy_mpam(ns ? 1 : 0), ns, 0, 0);
}

bool smmuv3_arch_model_t::interrupt_generator_proxy_t::raise_pmcg(uint32_t kind, bool msi_valid, uint64_t address,
                                                                  const pv::TransactionAttributes& attributes,
                                                                  uint32_t data, uint32_t mpam, bool mpam_ns,
                                                                  uint32_t pmcg_index_and_counter) {
    // No support check here: PMCG interrupts go out in the form the caller chose. The last
    // argument holds the counter group in its upper half and the counter index in its lower half.
    return send(kind, kind_is_non_secure(kind), msi_valid, address, attributes, data, mpam, mpam_ns,
                pmcg_index_and_counter, 0);
}

bool smmuv3_arch_model_t::interrupt_generator_proxy_t::raise_ras(uint32_t kind, bool msi_valid, uint64_t address,
                                                                 const pv::TransactionAttributes& attributes,
                                                                 uint32_t data, uint32_t mpam, bool mpam_ns,
                                                                 uint32_t ras_identity) {
    // The identity goes in the RAS slot and the PMCG slot stays zero, so the traces tell the two
    // origins apart.
    return send(kind, kind_is_non_secure(kind), msi_valid, address, attributes, data, mpam, mpam_ns, 0, ras_identity);
}

__attribute__((always_inline)) inline bool smmuv3_arch_model_t::interrupt_generator_proxy_t::send(
    uint32_t kind, bool ns, bool msi, uint64_t address, const pv::TransactionAttributes& attributes, uint32_t data,
    uint32_t mpam, bool mpam_ns, uint32_t pmcg, uint32_t ras) {
    interrupt_proxy_traces_t& t = model_.interrupt_traces();
    // Taken before anything can re-enter, so a nested send gets its own id and the sent and
    // returned traces of this one still match.
    const uint64_t id = next_id_++;
    const uint64_t limit = model_.fetch_address_mask();
    // Address bits above the fetch mask are dropped, not refused. With a 40-bit mask,
    // 0x10000001000 is sent as 0x1000. A wire's address is masked too, but without the warning.
    const uint64_t sent = address & limit;
    if (msi && sent != address && t.warning_msi_address_truncated.isActive())
        t.warning_msi_address_truncated.fire(address, sent, uint8_t(kind), pmcg, ras);
    // The words are settled first and the attributes written whole once: a copy read back from
    // fields stored one by one would wait for them to reach the cache.
    uint32_t w = attributes.attributeWord, user = attributes.userFlags;
    uint64_t extra = attributes.extraWord;
    // An MSI names its source: the tag in the user flags, the extended id all ones until the
    // device's transform gives it.
    if (msi && model_.msi_tagging()) {
        // The upper half of pmcg is the counter group. It is zero for generator and RAS
        // interrupts.
        user = msi_tag_word(kind, ns, pmcg >> 16);
        extra = ~uint64_t(0);
    }
    // Without coherent access, cacheable MSIs are effectively non-shared.
    if (!((model_.registers().get(v3::kSMMU_IDR0) >> 4) & 1) && (w & 0xCC) && model_.features().imp_def_cohacc_effect == 0)
        w &= ~uint32_t(0x300);
    pv::TransactionAttributes a{w, attributes.masterId, user, attributes.serviceWord, extra};
    if (downstream_) {
        const uint32_t hwattr = uint32_t(model_.registers().get(ns ? v3::kSMMU_AGBPA : v3::kSMMU_S_AGBPA) & 0xF);
        // The hook receives the low four AGBPA bits of the interrupt's world. It runs before the
        // word is read for the traces, so they show the attributes that really go downstream.
        downstream_->transform_msi_attributes(kind, a, hwattr, mpam, mpam_ns, ras);
    }
    const uint32_t aw = a.attributeWord;
    if (t.interrupt_sent.isActive())
        t.interrupt_sent.fire(id, uint8_t(kind), msi, sent, data, uint8_t(aw & 15), uint8_t((aw >> 4) & 15),
                              uint8_t((aw >> 10) & 7), uint8_t((aw >> 8) & 3), pmcg, ras, mpam, mpam_ns);
    // Stays true when nothing is connected downstream, so such a send counts as delivered.
    bool ok = true;
    if (downstream_)
        forward([&] {
            // The range tests rely on the PMCG kinds being adjacent, and the RAS kinds too. For
            // both groups the result counts even on a wire, unlike the generator kinds below.
            if (kind >= pmcg_s && kind <= pmcg_ns)
                ok = downstream_->set_pmcg_interrupt_value(kind, msi, sent, a, data, mpam, mpam_ns, pmcg);
            else if (kind >= ras_fhi && kind <= ras_cri)
                ok = downstream_->set_ras_interrupt_value(kind, msi, sent, a, data, mpam, mpam_ns, ras);
            else if (msi)
                ok = downstream_->pulse_interrupt(kind, true, sent, a, data);
            else
                downstream_->pulse_interrupt(kind, false, sent, a, data);  // a wire is always delivered
        });
    // Repeats the fields of the sent trace and adds the result. Other sends may be traced between
    // the two, as the call can suspend, so they must be paired by id.
    if (t.interrupt_returned.isActive())
        t.interrupt_returned.fire(id, uint8_t(kind), msi, sent, data, uint8_t(aw & 15), uint8_t((aw >> 4) & 15),
                                  uint8_t((aw >> 10) & 7), uint8_t((aw >> 8) & 3), pmcg, ras, mpam, ok, mpam_ns);
    return ok;
}

// ---- generators -------------------------------------------------------------------------------

msi_generator_collection_t::msi_generator_t::msi_generator_t(msi_generator_collection_t& owner, uint32_t kind)
    : owner_(owner), kind_(kind), non_secure_(kind_is_non_secure(kind)) {
    // The prefix makes the names unique: kind 1 gives EVENTQ_irqen and
    // warning_discarding_interrupt_EVENTQ_as_irqen_low.
    const std::string p = kPrefixes[kind];
    irqen_trace.setNameString(p + "_irqen");
    irqen_ack_trace.setNameString(p + "_irqen_ack");
    discarding_trace.setNameString("warning_discarding_interrupt_" + p + "_as_irqen_low");
    discarding_trace.setDescriptionString(std::string("Interrupt generation is turned off by ") + kIrqen[kind]);
    bad_write_trace.setNameString(std::string("warning_bad_write_to_") + kIrqen[kind]);
    merging_trace.setName(p + "_merging_interrupts");
    config_trace.setName(p + "_config");
    out_of_range_trace.setName("warning_MSI_" + p + "_address_out_of_range_of_oas");
    // The configuration may be reported before the owner registers the sources (a reset of a
    // host that registers late), and with the trace bypass on that report prints: fields first.
    config_trace.defineFields();
    out_of_range_trace.defineFields();
    // MemAttr 0 is strongly ordered, so the shareability passed here is overridden with 3. The
    // starting word is 0x700, or 0xF00 for a non-secure kind.
    attributes_ = make_msi_attributes(0, 2, non_secure_);
}

void msi_generator_collection_t::msi_generator_t::set_msi_attributes(uint32_t sh, uint32_t memattr) {
    // The raw value is kept beside the built word for report_config(), because the conversion
    // merges several encodings.
    memattr_ = memattr & 15;
    attributes_ = make_msi_attributes(memattr & 15, sh & 3, non_secure_, hints_);
}

void msi_generator_collection_t::msi_generator_t::report_config() {
    const report_msi_abort_if* world = world_;
    // world_ is null until connect_generators() has found the address limit, a world and the
    // proxy. Configuration changes before that are not reported.
    if (!world) return;
    const uint32_t w = attributes_.attributeWord;
    if (config_trace.isActive())
        config_trace.fire(address_, data_, world->msis_supported(), irqen_, uint8_t(memattr_), ((w >> 11) & 1) != 0,
                          ((w >> 2) & 1) != 0, ((w >> 3) & 1) != 0, ((w >> 15) & 1) != 0, uint8_t((w >> 8) & 3));
    // The limit is the highest address in range: an address equal to it gives no warning. This
    // only reports; the masking happens in send().
    if (address_ > owner_.address_limit_ && out_of_range_trace.isActive()) out_of_range_trace.fire(address_);
}

__attribute__((aligned(64))) void msi_generator_collection_t::msi_generator_t::raise() {
    // A disabled generator drops the request for good. Enabling it later does not bring the
    // interrupt back.
    if (!irqen_) {
        if (discarding_trace.isActive())
            discarding_trace.fire();
        return;
    }
    const uint32_t bit = 1u << kind_;
    // A second raise before the send leaves the one bit set, so downstream sees a single
    // interrupt. A raise after the pass has cleared the bit is a new request and is not merged.
    if ((owner_.pending_ & bit) && merging_trace.isActive())
        merging_trace.fire();
    owner_.pending_ |= bit;
    owner_.update_pending();
}

void msi_generator_collection_t::msi_generator_t::set_irqen(bool v) {
    // Writing the current value is no change, so it gives no warning even while an acknowledgement
    // is outstanding.
    if (v == irqen_)
        return;
    // One change at a time: until the acknowledged value has caught up, a further change is
    // refused and the new value is lost.
    if (irqen_ != irqen_ack_) {
        if (bad_write_trace.isActive())
            bad_write_trace.fire();
        return;
    }
    irqen_ = v;
    if (irqen_trace.isActive())
        irqen_trace.fire(v);
    // Clearing the enable does not recall a request already pending or being sent. If the event
    // queue interrupt is pending when IRQEN goes from 1 to 0, the acknowledged value stays 1 until
    // that send returns, and process_some_msis() then acknowledges.
    if (in_flight_ == 0 && !pending())
        acknowledge();
}

void msi_generator_collection_t::msi_generator_t::acknowledge() {
    // Called after a generator's last send whether or not IRQEN changed, so the usual case ends
    // here without trace or callback.
    if (irqen_ack_ == irqen_)
        return;
    irqen_ack_ = irqen_;
    if (irqen_ack_trace.isActive())
        irqen_ack_trace.fire(irqen_ack_);
    if (ack_)
        ack_(irqen_ack_);
}

void msi_generator_collection_t::msi_generator_t::reset() {
    owner_.pending_ &= ~(1u << kind_);
    // Tells a send suspended downstream that the generator was reset meanwhile. Its result and its
    // in-flight count must then be ignored.
    ++generation_;
    // Both values change together without acknowledge(), so a reset neither fires the trace nor
    // calls the acknowledgement callback.
    irqen_ = irqen_ack_ = false;
    in_flight_ = 0;
}

// ---- the collection ---------------------------------------------------------------------------

template <class T>
T msi_generator_collection_t::take_one(std::vector<T>& list) {
    // The seeded draw picks the entry, so the order of sends repeats from run to run.
    const uint32_t draw = random_.draw32(), n = uint32_t(list.size());
    // The list must not be empty, which the callers check. A draw is used up even for a single
    // entry, so the random sequence advances by one per pick whatever the length. Of three
    // entries, a draw of 7 picks index 1.
    const uint32_t index = n == 1 ? 0 : draw % n;
    T r = list[index];
    // The last entry fills the gap, so removal is cheap but the list does not keep arrival order.
    list[index] = list.back();
    list.pop_back();
    return r;
}

void msi_generator_collection_t::set_msi_hints(uint32_t ra_wa_tr) {
    hints_ = msi_hints_t::from_bitmap(ra_wa_tr);
    for (auto& g : generators_) {
        g->hints_ = hints_;
        g->report_config();
    }
}

void msi_generator_collection_t::set_address_limits(uint64_t limit, uint64_t mask) {
    address_limit_ = limit;
    address_mask_ = mask;
    // The limit, the worlds and the proxy may arrive in different orders, so connecting is tried
    // again here.
    connect_generators();
}

void msi_generator_collection_t::connect_generators() {
    if (address_limit_ == 0 || (!worlds_[0] && !worlds_[1]) || !proxy_)
        return;
    // Index 0 is the secure world and 1 the non-secure one. Where just one is present, the other
    // world's generators keep a null world and stay silent in report_config().
    for (auto& g : generators_)
        g->world_ = worlds_[g->non_secure_ ? 1 : 0];
}

msi_generator_collection_t::msi_generator_collection_t() {
    for (uint32_t k = 0; k < interrupt_kinds; ++k)
        generators_[k].reset(new msi_generator_t(*this, k));
}

void msi_generator_collection_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    // The merging and bad-write warnings are registered too, so they can be heard.
    for (uint32_t k : {0u, 1u, 2u, 5u, 6u}) {
        msi_generator_t& g = *generators_[k];
        auto one = [&](auto& s) {
            s.defineFields();
            if (trace)
                trace->addTraceSource(&s);
            if (sink)
                sink->add_source(&s);
        };
        one(g.config_trace);
        one(g.discarding_trace);
        one(g.irqen_trace);
        one(g.irqen_ack_trace);
        one(g.out_of_range_trace);
        one(g.bad_write_trace);
        one(g.merging_trace);
    }
}

void msi_generator_collection_t::reset() {
    for (auto& g : generators_) {
        g->reset();
        g->report_config();
    }
    pending_ = 0;
    extra_ = 0;
    if (pmu_) {
        // The argument -1 stands for all counter groups, as in cancel_pmcg_msis().
        pmu_->forget_msis(-1);
        pmcg_lists_[0].clear();
        pmcg_lists_[1].clear();
    }
    if (ras_state_)
        for (auto& l : ras_state_->lists)
            l.clear();
}

__attribute__((aligned(64))) void msi_generator_collection_t::update_pending() {
    // The SEV bit in extra_ goes into both words, so a pass for either world can deliver it.
    uint32_t secure = extra_ | (pending_ & ~kNonSecureInterruptKinds);
    uint32_t non_secure = extra_ | (pending_ & kNonSecureInterruptKinds);
    if (pmu_) {
        // A list shows as one bit however many requests it holds. The bit stays up after a pass as
        // long as entries are left.
        if (!pmcg_lists_[0].empty())
            secure |= 1u << pmcg_s;
        if (!pmcg_lists_[1].empty())
            non_secure |= 1u << pmcg_ns;
    }
    if (ras_state_)
        for (unsigned l = 0; l < 3; ++l)
            if (!ras_state_->lists[l].empty())
                secure |= 1u << ras_state_->kinds[l];
    // Stored words take precedence over the signal. With neither connected, the requests stay
    // recorded but nobody is told.
    if (words_) {
        words_[0] = secure;
        words_[1] = non_secure;
    } else if (signal_) {
        tell_signal(secure, non_secure);
    }
}

// Out of line: the stored words' path then saves no registers.
__attribute__((noinline)) void msi_generator_collection_t::tell_signal(uint32_t secure, uint32_t non_secure) {
    signal_->signal_process_some_msis(false, secure);
    signal_->signal_process_some_msis(true, non_secure);
}

void msi_generator_collection_t::request_sev() {
    // Bit 31 lies above the interrupt kinds, so it cannot clash with a request bit. Repeated
    // requests before the next pass merge into one pulse.
    extra_ |= 0x80000000u;
    update_pending();
}

__attribute__((aligned(64))) void msi_generator_collection_t::process_some_msis(unsigned security_state,
                                                                               uint32_t bits) {
    // A security state other than 0 or 1 selects no generator. The PMCG lists and the SEV bit
    // further down depend on bits alone.
    const uint32_t world = security_state == 0   ? ~kNonSecureInterruptKinds
                           : security_state == 1 ? kNonSecureInterruptKinds
                                                 : 0;
    // In kind order; each generator's request is looked at when its turn comes, as a send
    // may raise or reset others.
    for (uint32_t todo = bits & world & ((1u << interrupt_kinds) - 1); todo; todo &= todo - 1) {
        const uint32_t kind = uint32_t(__builtin_ctz(todo));
        // The bit may be stale: the request may already have been sent or reset since the mask was
        // published.
        if (!((pending_ >> kind) & 1))
            continue;
        msi_generator_t& g = *generators_[kind];
        // Cleared before the send, so a raise during the call sets it again and causes another
        // interrupt. The in-flight count holds back the IRQEN acknowledgement meanwhile.
        pending_ &= ~(1u << kind);
        ++g.in_flight_;
        const uint64_t generation = g.generation_, address = g.address_;
        report_msi_abort_if* world = worlds_[g.non_secure_ ? 1 : 0];
        // An address asks for an MSI where the world supports them, else the wire goes unwarned
        // (without a world the proxy alone decides; PMCG and RAS MSIs keep their form). The
        // proxy reads the attributes before it sends, so they go by reference.
        const bool own_form = g.kind_ >= pmcg_s && g.kind_ <= ras_cri;
        const bool msi = address != 0 && (own_form || !world || world->msis_supported());
        // The collection's own proxy is called directly and any other through its interface. With
        // no proxy the send counts as delivered, so no abort is reported and IRQEN can still be
        // acknowledged.
        const bool ok = own_proxy_ ? own_proxy_->send_generator_interrupt(g.kind_, msi, address, g.attributes_, g.data_)
                        : proxy_   ? proxy_->pulse_interrupt(g.kind_, msi, address, g.attributes_, g.data_)
                                   : true;
        // A reset during the call has set the in-flight count to zero. Decrementing it now would
        // corrupt it, and the result belongs to a request that no longer exists.
        if (generation != g.generation_)
            continue;
        if (!ok && world)
            world->report_msi_abort(g.kind_);
        // Acknowledges when the last overlapping send has returned and no new request came in. The
        // abort report above goes first, so it precedes the acknowledgement.
        if (--g.in_flight_ == 0 && !g.pending())
            g.acknowledge();
    }
    // Requests leave their list before the send, so a later pass never sends one twice.
    if (pmu_)
        for (unsigned list = 0; list < 2; ++list) {
            // One request per list is sent in a pass; update_pending() at the end raises the bit
            // again for the rest. The sum relies on pmcg_ns following pmcg_s.
            if (!((bits >> (pmcg_s + list)) & 1) || pmcg_lists_[list].empty())
                continue;
            const pmcg_msi_request_t r = take_one(pmcg_lists_[list]);
            const pmu_irq_handler_if::route_t route = pmu_->pmcg_msi_route(r.counter_group, list);
            const pv::TransactionAttributes a =
                make_msi_attributes(r.memory_attribute, r.shareability, route.attribute_non_secure, hints_);
            // Counter group 2 with source 3 gives 0x20003. send() shifts the group back out for
            // the source tag.
            const uint32_t origin = (uint32_t(r.counter_group) << 16) | uint32_t(r.source_index);
            const bool ok = proxy_ && proxy_->set_pmcg_interrupt_value(pmcg_s + list, r.msi_enabled, r.address, a, r.data,
                                                            route.mpam, route.non_secure, origin);
            // The epoch goes back as it was queued. Without a proxy the request is completed as
            // failed, not left waiting.
            pmu_->pmcg_msi_completed(r.counter_group, r.epoch, !ok);
        }
    if (security_state == 0 && ras_state_)
        for (unsigned list = 0; list < 3; ++list) {
            ras_state_t& ras = *ras_state_;
            if (!((bits >> ras.kinds[list]) & 1) || ras.lists[list].empty())
                continue;
            const ras_msi_request_t r = take_one(ras.lists[list]);
            // Module 1, node 2, record 3 gives 0x10203. Node and record must each fit in 8 bits,
            // or they spill into the field above.
            const uint32_t origin = (uint32_t(r.module) << 16) | (r.node << 8) | r.record;
            const bool ok = ras.generator && ras.generator->set_ras_interrupt_value(uint32_t(ras.kinds[list]), r.msi_enabled,
                                                                        r.address, r.attributes, r.data, r.mpam,
                                                                        r.non_secure, origin);
            // The sequence number and list identify the request for the module set, which the link
            // passes on to interrupt_done().
            ras.modules->ras_msi_completed(r.module, r.sequence, list, !ok);
        }
    if (bits & 0x80000000u) {
        // Cleared before the pulse, so an event requested during the call survives until the next
        // pass.
        extra_ = 0;
        if (proxy_)
            proxy_->pulse_sev_out(1);
    }
    // Publishes what is left over as well as what arrived during the sends, and drops the bits
    // that were served.
    update_pending();
}

bool msi_generator_collection_t::queue_pmcg_msi(unsigned security_state, int32_t counter_group, uint64_t epoch,
                                                int32_t source_index, bool msi_enabled, uint64_t address,
                                                uint32_t data, uint32_t shareability, uint32_t memory_attribute) {
    std::vector<pmcg_msi_request_t>& list = pmcg_lists_[security_state & 1];
    // At most one request per counter group may wait in a world's list. A second one is refused
    // with false and the first keeps its address and data.
    for (const pmcg_msi_request_t& r : list)
        if (r.counter_group == counter_group)
            return false;
    list.push_back({counter_group, epoch, source_index, msi_enabled, address, data, shareability, memory_attribute});
    update_pending();
    return true;
}

void msi_generator_collection_t::cancel_pmcg_msis(int32_t counter_group) {
    for (auto& list : pmcg_lists_)
        for (auto it = list.begin(); it != list.end();)
            it = counter_group == -1 || it->counter_group == counter_group ? list.erase(it) : it + 1;
}

void msi_generator_collection_t::move_pmcg_msis(int32_t counter_group, unsigned security_state) {
    std::vector<pmcg_msi_request_t>& to = pmcg_lists_[security_state & 1];
    // security_state names the destination; the requests come from the other world's list.
    std::vector<pmcg_msi_request_t>& from = pmcg_lists_[(security_state & 1) ^ 1];
    for (auto it = from.begin(); it != from.end();) {
        if (it->counter_group != counter_group) {
            ++it;
            continue;
        }
        // Copied before the erase, which destroys the entry. erase() returns the next position, so
        // the iterator is not advanced here.
        to.push_back(*it);
        it = from.erase(it);
    }
}

void msi_generator_collection_t::queue_ras_msi(uint64_t sequence, int32_t module, unsigned list,
                                               const pv::TransactionAttributes& attributes, uint64_t address,
                                               uint32_t data, bool msi_enabled, uint32_t mpam, bool non_secure,
                                               uint32_t node, uint32_t record) {
    // Without a connected RAS state, or for a list outside the three, the request is dropped
    // without a completion.
    if (!ras_state_ || list > 2)
        return;
    pv::TransactionAttributes a = attributes;
    // Changes the bus attribute alone. The non_secure argument that goes with the MPAM value is
    // stored as given.
    if (ras_msis_non_secure)
        a.setBit(pv::TransactionAttributes::NON_SECURE, true);
    ras_state_->lists[list].push_back({sequence, a, address, data, msi_enabled, mpam, non_secure, module, node, record});
    update_pending();
}

const std::vector<msi_generator_collection_t::ras_msi_request_t>&
msi_generator_collection_t::ras_requests(unsigned list) const {
    // Lets the function return a valid reference even when no RAS state exists.
    static const std::vector<ras_msi_request_t> none;
    return ras_state_ ? ras_state_->lists[list % 3] : none;
}

void msi_generator_collection_t::cancel_ras_msis(int32_t module) {
    if (!ras_state_)
        return;
    for (auto& list : ras_state_->lists)
        for (auto it = list.begin(); it != list.end();)
            it = module == -1 || it->module == module ? list.erase(it) : it + 1;
}

// ---- RAS modules ------------------------------------------------------------------------------

ras_interrupt_link_t::ras_interrupt_link_t(msi_generator_collection_t& msis, ras::RAS_set_of_modules_t& set)
    : msis_(msis), set_(set) {
    // Connected before the callbacks are installed, so no callback can reach the collection ahead
    // of the link.
    msis_.connect_up_ras_module(this);
    // The module's kind (0 fault handling, 1 error recovery, 2 critical) is the list.
    auto queue = [this](ras::seq_id_t seq, ras::group_id_t group, ras::ras_interrupt_kind_t kind,
                        pv::TransactionAttributes attributes, uint64_t address, uint32_t data, bool enabled,
                        uint32_t mpam, bool non_secure, ras::record_id_t id) {
        msis_.queue_ras_msi(seq, group, uint32_t(kind), attributes, address, data, enabled, mpam, non_secure,
                            ras::record_id_node(id), ras::record_id_record(id));
    };
    // One callable serves all three slots, because the kind argument picks the list. It captures
    // this link, so it must not outlive it.
    set_.set_interrupt_callbacks(queue, queue, queue);
}

ras_interrupt_link_t::~ras_interrupt_link_t() {
    // Cancelled before disconnecting, since cancel_ras_msis() does nothing once the RAS state is
    // absent.
    msis_.cancel_ras_msis(-1);
    msis_.connect_up_ras_module(nullptr);
    auto none = [](ras::seq_id_t, ras::group_id_t, ras::ras_interrupt_kind_t, pv::TransactionAttributes, uint64_t,
                   uint32_t, bool, uint32_t, bool, ras::record_id_t) {};
    // Callbacks that do nothing replace the ones pointing at this link, so the module set can go
    // on raising interrupts after it is gone.
    set_.set_interrupt_callbacks(none, none, none);
}

void ras_interrupt_link_t::ras_msi_completed(int32_t module, uint64_t sequence, unsigned list, bool failed) {
    // Last step of a RAS request: process_some_msis() calls this after the send, and the result
    // goes to the module that raised it.
    set_.interrupt_done(module, sequence, list, failed);
}

} // namespace smmuv3
