// The counter engine of the SMMUv3 performance monitor counter groups: every group's registers
// and counters, its per-world lists of active counters, counting, overflow, capture, the
// interrupt side and the register pages inside the SMMU's register file.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "smmuv3/interrupts.h"
#include "smmuv3/pmcg_placement.h"
#include "smmuv3/pmcg_traces.h"
#include "smmuv3/register_access.h"
#include "smmu_registers.h"

namespace smmuv3 {

// The per-counter registers' traits under their family names (one table row serves counter n).
using template_SMMU_PMCG_EVCNTRn_traits = template_SMMU_PMCG_EVCNTR_traits;
using template_SMMU_PMCG_EVTYPERn_traits = template_SMMU_PMCG_EVTYPER_traits;
using template_SMMU_PMCG_SVRn_traits = template_SMMU_PMCG_SVR_traits;
using template_SMMU_PMCG_SMRn_traits = template_SMMU_PMCG_SMR_traits;

// The layout note of a field that covers all 64 bits of a group's register: "(64-bits , [63:0],
// @lsb:" and "@0:" with all 64 bits set.
std::ostream& print_bitfield_layout_64bit(std::ostream& os);

// Register codes: 0x30000 plus the offset within the group's page.
constexpr uint32_t kPmcgCodeBase = 0x30000;

// One interrupt request of a group, for the SMMU's MSI generators or its interrupt lines.
struct pmcg_interrupt_request_t {
    unsigned world;  // 0 Secure, 1 Non-secure: the group's owning world
    uint32_t pmcg;
    uint64_t token;  // the group's generation; completions of older ones are ignored
    uint32_t counter;
    bool has_address;
    uint64_t address;  // IRQ_CFG0 bits 51:2, within the output address size
    uint32_t data;
    uint32_t sh, memattr;
    bool ns;
};

// The system side: the SMMU's interrupt delivery and its transaction paths, with the groups'
// trace sources.
class pmu_to_system_if : public pmcg_trace_types_t {
public:
    // True when a new request was queued; false when one of the group is already pending in
    // that world (the overflow is merged).
    virtual bool raise_pmcg_interrupt(const pmcg_interrupt_request_t& r) = 0;
    virtual void drop_pmcg_interrupts(uint32_t pmcg) { (void)pmcg; }
    virtual void set_pmcg_world(uint32_t pmcg, bool ssd_ns) { (void)pmcg; (void)ssd_ns; }
    // A group's active lists were re-evaluated: whether each world has an active counter and
    // whether its list changed.
    virtual void pmcg_activity_changed(uint32_t pmcg, bool secure_active, bool non_secure_active, bool secure_changed,
                                       bool non_secure_changed) = 0;
    // The model's names for the four above: a group's MSI recorded in a world's list, removed
    // from both, moved to a world's list, and the group's activity.
    bool configure_pmcg_msi(const pmcg_interrupt_request_t& r) { return raise_pmcg_interrupt(r); }
    void remove_pmcg_msi(uint32_t pmcg) { drop_pmcg_interrupts(pmcg); }
    void move_pmcg_msi(uint32_t pmcg, bool ssd_ns) { set_pmcg_world(pmcg, ssd_ns); }
    void pmu_interrupt_changed(uint32_t pmcg, bool secure_active, bool non_secure_active, bool secure_changed,
                               bool non_secure_changed) {
        pmcg_activity_changed(pmcg, secure_active, non_secure_active, secure_changed, non_secure_changed);
    }
    // The groups' trace sources, or none.
    virtual pmcg_traces_t* traces() { return nullptr; }
    // Adds the groups' trace sources, in their publishing order, to a component's trace.
    void register_trace_sources(mfw::ComponentTrace& trace) {
        if (pmcg_traces_t* t = traces()) t->register_trace_sources(trace);
    }
    virtual ~pmu_to_system_if() = default;
};

// Told every register change of a group: (group, register code, new value, name).
class register_change_listener_if {
public:
    virtual void pmcg_register_changed(uint32_t pmcg, uint32_t code, uint64_t value, const std::string& name) = 0;
    virtual ~register_change_listener_if() = default;
};

struct pmu_active_entry_t {
    uint32_t first, last;  // inclusive StreamIDs; first 1, last 0 never matches
    uint32_t event, counter;
    bool operator==(const pmu_active_entry_t& o) const {
        return first == o.first && last == o.last && event == o.event && counter == o.counter;
    }
};

enum class interrupt_action_t : uint8_t {
    no_interrupt_by_irqen, no_interrupt_by_inten, interrupt_will_be_merged, interrupt_will_be_sent,
    interrupt_action_t_last  // the number of actions
};

class pmu_t;
struct pmcg_irq_t;

// What a group asks of its engine: the re-evaluation of its active counters.
class pmcg_to_pmu_if {
public:
    virtual void update_active_counters(uint32_t index) = 0;
    virtual ~pmcg_to_pmu_if() = default;
};

// The world-change commentary of one group: who last wrote each register of its MSI set-up, the
// owning world and whether an MSI of the other world may still be on its way, with the warnings
// written to the two commentary sources. It never changes an access.
struct pmcg_world_change_monitor_t {
    // One record per register, and per half of IRQ_CFG0.
    enum slot_t : uint8_t {
        scr_slot, ctrl_slot, ctrlack_slot, cfg0_lo, cfg0_hi, cfg1_slot, cfg2_slot, gmpam_slot, slots
    };
    // A completed access of a watched register.
    struct access_t {
        bool non_secure, is_write;
        unsigned bytes;  // 4, or 8 for a wide access
        uint64_t offset;
    };
    pmcg_commentary_t* violation = nullptr;   // "ArchMsg.Warning.pmcg_programming_violates_security"
    pmcg_commentary_t* non_secure = nullptr;  // "ArchMsg.Warning.pmcg_non_secure_world"
    uint32_t pmcg = 0;
    const pmcg_irq_t* irq = nullptr;  // the side that owns this monitor
    bool enabled = false;   // the group supports MSIs
    bool has_mpam = false;  // SMMU_PMCG_GMPAM exists
    uint8_t owner = 1, msi_world = 1;
    bool hazard = false;
    // 0 reset value, 1 the Non-secure world, 2 possibly the other world during a world change,
    // 3 the Secure world.
    uint8_t provenance[slots] = {};

    void reset();
    // The monitor's part of a world change: the new owner and SMMU_PMCG_SCR.NSMSI.
    void world_changed(uint8_t new_owner, bool nsmsi);
    void pmcg_world_hook_scr(const access_t& a);
    void pmcg_world_hook_irq_ctrl(const access_t& a);
    void pmcg_world_hook_irq_ctrlack(const access_t& a);
    void pmcg_world_hook_irq_cfg0(const access_t& a);
    void pmcg_world_hook_irq_cfg1(const access_t& a);
    void pmcg_world_hook_irq_cfg2(const access_t& a);
    void pmcg_world_hook_gmpam(const access_t& a);
    bool pmcg_irq_cfg0_consistent_with(unsigned world) const;
    bool pmcg_gmpam_consistent_with(unsigned world) const;
    static std::ostream& pmcg_print_owner_header(uint32_t pmcg, bool non_secure, std::ostream& os);
    void pmcg_print_msi_configuration(std::ostream& os) const;
};

// The interrupt side of one group: INTEN, the interrupt and MSI registers, the in-flight
// count and the IRQEN acknowledgement.
struct pmcg_irq_t {
    pmu_to_system_if* system = nullptr;  // the register file's, not owned
    pmcg_traces_t* traces = nullptr;
    uint32_t index = 0;  // the group's
    uint64_t inten = 0;
    register_storage_t irq_ctrl{32}, irq_ctrlack{32}, irq_cfg0{64}, irq_cfg1{32}, irq_cfg2{32}, irq_status{32},
        gmpam{32}, mpamidr{32}, s_mpamidr{32};
    uint64_t token = 0;
    uint32_t in_flight = 0;
    bool idle_after_reset = true;
    bool ssd_ns = true;
    bool ns_attribute[2] = {true, true};
    bool msi = false, mpam = false;
    pmcg_world_change_monitor_t monitor;
    // Completed GMPAM reads that still see Update as 1, drawn at each accepted write.
    uint32_t gmpam_countdown = 0;
    uint64_t countdown_state = 0x1234ABCD330Eull;

    // The interrupt request of an overflowed counter n.
    interrupt_action_t raise(uint32_t n);
    // The world change: the owning world (ssd_ns) and SCR.NSMSI.
    void pmcg_change_world(bool new_ssd_ns, bool nsmsi);
    // IRQ_CTRLACK.IRQEN takes IRQ_CTRL.IRQEN (once nothing is in flight).
    void acknowledge_irqen();
    void irq_ctrl_changed(uint32_t old_value, uint32_t new_value);
    void gmpam_read();
    void trace_config() const;
    // The group reset's part: the registers, the requests in flight dropped, the world Non-secure.
    void reset();
    static void irq_ctrl_thunk(void* c, uint64_t old_value, uint64_t new_value);
    static void gmpam_written(void* c, uint64_t old_value, uint64_t new_value);
    static void config_thunk(void* c, uint64_t old_value, uint64_t new_value);
};

class pmcg_t {
public:
    pmcg_to_pmu_if* owner = nullptr;  // the engine
    uint32_t index = 0;
    uint64_t page0_first = 0, page0_last = 0, page1_first = 1, page1_last = 0;
    std::array<register_storage_t, 64> evcntr, svr, evtyper, smr;
    uint64_t cnten = 0, ovs = 0;
    register_storage_t scr{32}, cfgr{32}, cr{32}, ceid0{64}, ceid1{64}, aidr{32};
    bool has_pmauthstatus = false;
    uint32_t id_words[20] = {};  // 0xFB0 to 0xFFC
    bool auth[4] = {true, true, true, true};  // S invasive, NS invasive, S non-invasive, NS non-invasive
    register_changed_monitor_if* register_observer = nullptr;  // the validation peer's, not owned
    register_change_listener_if* listener = nullptr;  // the engine's, not owned
    uint32_t counters = 0, counter_bits = 32;
    streamid_span_t s_span, ns_span;
    uint32_t streamid_ones = 0xFFFFFFFFu;
    pmcg_irq_t irq;
    std::map<uint32_t, uint8_t> events;  // event id to kind: 1 with StreamID, 2 without
    uint8_t kind[64] = {};
    std::string prefix;
    // Per page, the register each word offset reads when the read has nothing else to do (row
    // -1: the whole way; -2: an identification word, n its index); built for `quick_stride`.
    struct quick_word_t {
        int8_t row = -1;
        uint8_t n = 0;
        bool wide = false;
        bool world = false;  // a register whose read world_hook may note
    };
    std::vector<quick_word_t> quick[2];
    uint32_t quick_stride = 0;

    pmcg_t();
    bool has_page1() const { return page1_last >= page1_first; }
    uint32_t stride() const { return ((cfgr.get() >> 8) & 0x3F) == 31 ? 4 : 8; }
    uint64_t implemented_mask() const { return counters >= 64 ? ~uint64_t(0) : (uint64_t(1) << counters) - 1; }
    bool secure_impl() const { return scr.get() >> 31; }
    bool ssd_ns() const { return !secure_impl() || ((scr.get() >> 1) & 1); }
    // GMPAM and the MPAM identification words exist from revision 3.2 on, or with MPAM support.
    bool has_gmpam() const { return (aidr.get() & 0xF) > 1 || ((cfgr.get() >> 24) & 1); }
    // The register code of a page offset, -1 for a relocated register addressed on page 0
    // while page 1 exists, -2 for a page-1 offset of no relocated register.
    int64_t pmcg_decode_register_offset(unsigned page, uint64_t offset) const;
    // The set-up from the group's description, ending with a group reset; `oas` is the 3-bit
    // output-address-size encoding.
    void configure(uint32_t index, const pmcg_description_t& d, unsigned oas, pmcg_to_pmu_if* owner,
                   pmu_to_system_if* system, register_change_listener_if* listener);
    // The register each data-changed thunk tells of.
    struct notify_binding_t {
        pmcg_t* pmcg;
        uint32_t offset;
    };
    std::deque<notify_binding_t> notify_bindings;
    // The register-changed notification of a 32-bit register, and of the 64-bit IRQ_CFG0.
    static void pmcg_register_data_changed_thunk(void* c, uint64_t old_value, uint64_t new_value);
    static void pmcg_irq_cfg0_data_changed_thunk(void* c, uint64_t old_value, uint64_t new_value);
    // The group reset: every counter slot, the bitmaps, SCR, CR, the interrupt side, then the
    // re-evaluation of the active counters.
    void reset();
    void set_authentication(bool s_invasive, bool ns_invasive, bool s_non_invasive, bool ns_non_invasive);
    // Counter n's kind, from EVTYPERn.EVENT and the supported events.
    void pmcg_refresh_event_kind(uint32_t n);
    // One event on counter n; in line in the trigger's walk, as most counts end at the increment.
    void count_event(uint32_t n) {
        register_storage_t& c = evcntr[n];
        const uint64_t old = c.get();
        c.write(old + 1);
        pmcg_notify_register_changed(n * stride(), old, c.get(), "SMMU_PMCG_EVCNTR", int(n));
        if (__builtin_expect(c.get() == 0, 0))
            count_overflow(n);
    }
    // The counter wrapped to 0: the overflow flags, the capture and the interrupt.
    void count_overflow(uint32_t n);
    // Every counter into its shadow value (reason 0 CAPR, 1 overflow, 2 IMP DEF).
    void capture(unsigned reason);
    // Tells the listener of a changed register; the test for a listener is made in line, as
    // every counted event asks it.
    void pmcg_notify_register_changed(uint32_t code, uint64_t old_value, uint64_t new_value, const char* name,
                                      int counter = -1) const {
        if (listener) tell_listener(code, old_value, new_value, name, counter);
    }
    void tell_listener(uint32_t code, uint64_t old_value, uint64_t new_value, const char* name, int counter) const;
    // The SCR change: the world of the group and of its interrupts.
    static void pmcg_scr_world_thunk(void* c, uint64_t old_value, uint64_t new_value);
    // The group's lists of active counters, secure (0) and non-secure (1), in counter order; an
    // enabled counter of an unsupported event is reported to `traces` instead.
    void collect_active_counters(pmcg_traces_t* traces, std::vector<pmu_active_entry_t> out[2]) const;
};

// The engine: one group per description, in order (the position is the group's number).
class pmu_t : public pmcg_to_pmu_if, public register_hooks_if {
public:
    pmu_t() = default;
    pmu_t(const pmu_t&) = delete;
    pmu_t& operator=(const pmu_t&) = delete;

    // `oas` is the 3-bit output-address-size encoding.
    void build(pmu_to_system_if* system, const std::vector<pmcg_description_t>* descriptions, unsigned oas);
    uint32_t count() const { return uint32_t(pmcgs_.size()); }
    pmcg_t& pmcg(uint32_t i) { return *pmcgs_[i]; }
    const pmcg_t& pmcg(uint32_t i) const { return *pmcgs_[i]; }
    // The listener of every group's register changes.
    void set_register_listener(register_change_listener_if* l) {
        listener_ = l;
        for (auto& g : pmcgs_)
            g->listener = l;
    }
    // register_hooks_if: every group keeps the validation peer's monitor.
    void set_register_observer(register_changed_monitor_if* m) override {
        for (auto& g : pmcgs_)
            g->register_observer = m;
    }

    static constexpr uint32_t kAll = 0xFFFFFFFFu;
    void update_active_counters(uint32_t index) override;
    void reset(uint32_t index = kAll);
    // register_hooks_if: the registers of group `index`, or of every group for -1 (the register
    // file's reset); a group the placement does not have resets nothing.
    void reset_pmu_counter_groups(int32_t index) override {
        if (index == -1)
            reset();
        else if (index >= 0 && uint32_t(index) < count())
            reset(uint32_t(index));
    }
    // register_hooks_if: a group's authentication inputs, and a capture of its counters.
    void pmu_update(int32_t group, bool s_invasive, bool ns_invasive, bool s_non_invasive,
                    bool ns_non_invasive) override {
        if (group >= 0 && uint32_t(group) < count())
            set_authentication(uint32_t(group), s_invasive, ns_invasive, s_non_invasive, ns_non_invasive);
    }
    void pmu_query(int32_t group) override {
        if (group >= 0) capture_imp_def(uint32_t(group));
    }
    void trigger(unsigned world, uint32_t index, uint32_t event, uint32_t streamid);
    void capture_imp_def(uint32_t index);
    uint64_t events_of_interest(unsigned world, uint32_t streamid) const;
    bool overlaps_pmcg_pages(uint64_t first, uint64_t last) const;
    void check_register_file_size(std::ostream& os, uint64_t size_of_register_file) const;
    // register_hooks_if: the groups' pages against the register file's window, for the
    // identification report; and the pages as reserved offsets.
    void append_configuration_errors(std::ostream& os) const override {
        check_register_file_size(os, window_mask_ + 1);
    }
    bool reserves_offsets(uint64_t first, uint64_t last) const override { return overlaps_pmcg_pages(first, last); }
    void set_authentication(uint32_t index, bool s_invasive, bool ns_invasive, bool s_non_invasive,
                            bool ns_non_invasive);
    const std::vector<pmu_active_entry_t>& active(uint32_t index, unsigned world) const {
        return lists_[index][world];
    }
    uint64_t secure_active_pmcgs() const { return active_[0]; }
    uint64_t non_secure_active_pmcgs() const { return active_[1]; }

    // The delivery of a request ended (outcome 1: the MSI was aborted).
    void interrupt_completed(uint32_t index, uint64_t token, unsigned outcome);
    void forget_interrupts_in_flight(uint32_t index);

    // Register accesses of the SMMU's register file that no SMMU register claims: a group's
    // pages answer them; other offsets go on to `next`.
    void set_next_hooks(register_hooks_if* next) { next_ = next; }
    // The register file's offset mask (its size minus one; 0: none).
    void set_window_size(uint64_t size) { window_mask_ = size ? size - 1 : ~uint64_t(0); }
    bool pmu_access(uint32_t key, v3_register_access_t& a) override;
    bool ras_window_access(uint32_t key, v3_register_access_t& a) override;
    bool product_access(const char* hook, uint32_t key, v3_register_access_t& a) override;
    // Served from a group's page, or passed when no group's page holds the offset (and no next
    // owner would be asked).
    quick_read_t quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx, uint32_t& value) override;
    // Whether the access took place (false: refused, with the result word set).
    // The accesses of the register file's unclaimed offsets: false when no group's page holds
    // the offset, or the group's page reserves it.
    bool pmcg_dispatch_read(v3_register_access_t& a);
    bool pmcg_dispatch_write(v3_register_access_t& a);
    // One group's page: false for a reserved offset (the register file answers it as reserved);
    // otherwise served, or refused through the access's result word.
    bool pmcg_read_register(pmcg_t& p, unsigned page, v3_register_access_t& a);
    bool pmcg_write_register(pmcg_t& p, unsigned page, v3_register_access_t& a);
    // The MSI's labels and NS attributes for a request of group `index` in `world`.
    pmu_irq_handler_if::route_t msi_mpam(uint32_t index, unsigned world) const;
    // Whether the SMMU implements the Secure state (accesses are Non-secure otherwise).
    void set_secure_state(bool s) { secure_state_ = s; }
    // Where the completed and refused register lines go (the SMMU's register tracer).
    void set_trace_sink(register_trace_sink_if* s) {
        sink_ = s;
        read_word_ = s ? s->hearing_word(register_trace_t::read_string, read_mask_) : nullptr;
    }

private:
    static void build_quick_words(pmcg_t& p);
    quick_read_t quick_group_read(pv::ReadTransaction& tx, uint64_t offset, uint32_t& value);
    // The group reset, with the quick reads' knowledge of the idle flags dropped.
    void reset_one(pmcg_t& p);
    // The world-change hook of a completed access of SCR, IRQ_CTRL, IRQ_CTRLACK, IRQ_CFG0-2 or
    // GMPAM (`row` of the register table); other rows have none.
    static void world_hook(pmcg_t& p, int row, const pmcg_world_change_monitor_t::access_t& a);
    // The group whose page holds `offset`, clearing the idle flag of every group passed; null
    // when none does.
    pmcg_t* find_pmcg_page(uint64_t offset, unsigned& page);
    bool reserved_taken_ = false;
    register_trace_sink_if* sink_ = nullptr;
    // The sink's word for read lines, when it keeps one: a quick read tests it in place of active.
    const uint32_t* read_word_ = nullptr;
    uint32_t read_mask_ = 0;
    bool read_lines_heard() const {
        return sink_ && (read_word_ ? (*read_word_ & read_mask_) != 0 : sink_->active(register_trace_t::read_string));
    }
    // The access's line: its summary, the register as `name` with its fields, the result word,
    // and for a refusal the violations and notes (on the reserved source too when the refusal
    // is flagged reserved or unpredictable).
    // `label`, when given, stands in the line for the register's view.
    void trace_access(const pmcg_t& p, const v3_register_access_t& a, int row, int n, uint64_t value,
                      const char* label = nullptr) {
        if (!sink_) return;
        const bool refused = results::refused(a.results);
        const register_trace_t kind = refused ? (a.is_read ? register_trace_t::disallowed_read_string
                                                           : register_trace_t::disallowed_write_string)
                                              : (a.is_read ? register_trace_t::read_string : register_trace_t::write_string);
        if (sink_->active(kind) ||
            (refused && (a.results & (results::reserved | results::unpredictable)) &&
             sink_->active(a.is_read ? register_trace_t::read_reserved : register_trace_t::write_reserved)))
            write_access_line(p, a, kind, row, n, value, label);
    }
    // The line itself, out of line: the unheard access pays for the test alone.
    void write_access_line(const pmcg_t& p, const v3_register_access_t& a, register_trace_t kind, int row, int n,
                           uint64_t value, const char* label);
    // pmcg_read_register and pmcg_write_register on an offset already decoded.
    bool read_decoded(pmcg_t& p, uint32_t d, v3_register_access_t& a);
    bool write_decoded(pmcg_t& p, uint32_t d, v3_register_access_t& a);

    pmu_to_system_if* system_ = nullptr;
    pmcg_traces_t* traces_ = nullptr;
    std::vector<std::unique_ptr<pmcg_t>> pmcgs_;
    std::vector<std::array<std::vector<pmu_active_entry_t>, 2>> lists_;
    std::vector<pmu_active_entry_t> scratch_[2];
    uint64_t active_[2] = {0, 0};
    bool building_ = false;
    register_change_listener_if* listener_ = nullptr;
    register_hooks_if* next_ = nullptr;
    uint64_t window_mask_ = ~uint64_t(0);
    // Per 4 KiB of the register file, whether any group's page reaches into it.
    std::vector<uint8_t> touched_;
    // One more than the offset a quick read found in no group's page, until the access's whole
    // way asks; 0 none.
    uint64_t quick_miss_ = 0;
    // Whether every group's idle-after-reset flag is clear (a search passed them all since the
    // last reset of a group).
    bool all_passed_ = false;
    bool secure_state_ = true;
};

} // namespace smmuv3

#include <functional>

namespace smmuv3 {

// The SMMU's side of its counter groups: events routed into the engine, the per-world masks the
// routing reads, the monitoring path's decisions revoked when a world's activity changes, and
// the groups' interrupt requests queued with the SMMU's interrupt generators (one per group and
// world), whose sends come back here.
class pmu_system_side_t : public pmu_to_system_if, public smmuv3_pmu_trigger_if, public pmu_irq_handler_if {
public:
    explicit pmu_system_side_t(pmu_t& pmu) : pmu_(pmu) {}
    ~pmu_system_side_t() override;
    pmu_system_side_t(const pmu_system_side_t&) = delete;
    pmu_system_side_t& operator=(const pmu_system_side_t&) = delete;

    // Called for each world whose transactions must be decided afresh (so they are counted).
    std::function<void(unsigned world)> revoke_monitoring;
    // Where the requests queue; without one a request is merged into nothing (never sent).
    void set_interrupts(msi_generator_collection_t* msis);

    // Whether a world's transactions must pass the counting path.
    bool monitoring(unsigned world) const { return mask(world) != 0; }

    bool raise_pmcg_interrupt(const pmcg_interrupt_request_t& r) override;
    void drop_pmcg_interrupts(uint32_t pmcg) override;
    void set_pmcg_world(uint32_t pmcg, bool ssd_ns) override;
    void pmcg_activity_changed(uint32_t pmcg, bool secure_active, bool non_secure_active, bool secure_changed,
                               bool non_secure_changed) override;
    void trigger(unsigned world, uint32_t index, uint32_t event, uint32_t streamid) override {
        pmu_.trigger(world, index, event, streamid);
    }
    pmcg_traces_t* traces() override { return &traces_; }

    // pmu_irq_handler_if
    void forget_msis(int32_t counter_group) override;
    void pmcg_msi_completed(int32_t counter_group, uint64_t epoch, bool failed) override;
    route_t pmcg_msi_route(int32_t counter_group, unsigned list) override;

private:
    pmu_t& pmu_;
    pmcg_traces_t traces_;
    msi_generator_collection_t* msis_ = nullptr;
};

} // namespace smmuv3
