// Interrupts leaving the SMMU: one generator per interrupt kind keeps software's MSI
// configuration (IRQ_CFG0..2), the IRQEN bit with its acknowledgement and one pending request
// (a second merges). A pass per security state sends what is pending through the proxy, which
// checks MSI support, masks the address to the output size, traces the send and hands it to
// the component (an MSI write or a pulse on the kind's wire).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/transaction_attributes.h"
#include "smmu/trace_classes.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/event_queue.h"
#include "smmuv3/global_errors.h"
#include "smmuv3/rand48.h"

namespace ras {
class RAS_set_of_modules_t;
}

namespace smmuv3 {

class trace_source_sink_if;

class smmuv3_arch_model_t;

// The twelve kinds; the number is the generator index, the pending bit and the send's kind.
enum interrupt_kind_t : uint32_t {
    s_eventq = 0, ns_eventq = 1, priq = 2, s_cmd_sync = 3, ns_cmd_sync = 4, s_gerror = 5, ns_gerror = 6,
    pmcg_s = 7, pmcg_ns = 8, ras_fhi = 9, ras_eri = 10, ras_cri = 11, interrupt_kinds = 12,
};
// The Non-secure kinds as a mask of their numbers.
constexpr uint32_t kNonSecureInterruptKinds = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6) | (1u << 8);
// Without a branch: a send asks it on every MSI.
inline bool kind_is_non_secure(uint32_t k) { return ((uint64_t(kNonSecureInterruptKinds) >> (k < 32 ? k : 32)) & 1) != 0; }
// "s_eventq" ... "ras_cri"; "<ERROR: unknown interrupt kind>" for any other value.
std::ostream& print_interrupt_kind(std::ostream& os, uint32_t kind);
// "S_EVENTQ" ... as the generators' source names use them.
const char* interrupt_trace_prefix(uint32_t kind);

// Where interrupts leave: the model's proxy, which the generators send through, and behind it
// the host's outputs (an MSI write or a pulse on the kind's wires, an SEV).
class smmuv3_interrupt_generator_if {
public:
    virtual ~smmuv3_interrupt_generator_if() = default;
    // Reason 0 CMD_SYNC, 1 the command queue became non-full.
    virtual void pulse_sev_out(uint8_t why) = 0;
    // True when the interrupt was delivered (a wire always is), false when the MSI aborted or,
    // at the host, a reset came while the outputs were driven.
    virtual bool pulse_interrupt(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& attributes,
                                 uint32_t data) = 0;
    // Whether an MSI sent through it is still on its way, and whether an event is waiting to
    // go out: a generator that sends at once never has either.
    virtual bool msi_in_flight() const { return false; }
    virtual bool event_pending() const { return false; }
    // Kinds 7 and 8; `origin` is (counter group << 16) | counter, which a host's value port
    // takes when no MSI goes out. False when aborted or unsupported.
    virtual bool set_pmcg_interrupt_value(uint32_t kind, bool msi, uint64_t address,
                                          const pv::TransactionAttributes& attributes, uint32_t data, uint32_t mpam,
                                          bool non_secure, uint32_t origin) {
        (void)kind, (void)msi, (void)address, (void)attributes, (void)data, (void)mpam, (void)non_secure,
            (void)origin;
        return false;
    }
    // Kinds 9 to 11; `origin` is (module << 16) | (node << 8) | record.
    virtual bool set_ras_interrupt_value(uint32_t kind, bool msi, uint64_t address,
                                         const pv::TransactionAttributes& attributes, uint32_t data, uint32_t mpam,
                                         bool non_secure, uint32_t origin) {
        (void)kind, (void)msi, (void)address, (void)attributes, (void)data, (void)mpam, (void)non_secure,
            (void)origin;
        return false;
    }
    // The host's transform of the identification attributes (master id, user flags, extended
    // id) an interrupt leaves with; `hwattr` is SMMU_(S_)AGBPA bits 3:0 of the kind's world,
    // `mpam` PARTID in bits 15:0 and PMG in 23:16, `ras` a RAS record's identity.
    virtual void transform_msi_attributes(uint32_t kind, pv::TransactionAttributes& attributes, uint32_t hwattr,
                                          uint32_t mpam, bool mpam_ns, uint32_t ras) {
        (void)kind, (void)attributes, (void)hwattr, (void)mpam, (void)mpam_ns, (void)ras;
    }
};

// The counter groups' side of their queued interrupts.
class pmu_irq_handler_if {
public:
    struct route_t {
        bool non_secure = true;            // the labels' NS: the MSI's world or its NS attribute
        uint32_t mpam = 0;                 // the group's SMMU_PMCG_GMPAM label (PMG 23:16, PARTID 15:0)
        bool attribute_non_secure = true;  // the write's NS attribute
    };
    virtual ~pmu_irq_handler_if() = default;
    // Every interrupt of a group (all of them for -1) is gone; nothing is in flight any more.
    virtual void forget_msis(int32_t counter_group) = 0;
    // A queued request was sent (or failed); `epoch` is the tag it was queued with.
    virtual void pmcg_msi_completed(int32_t counter_group, uint64_t epoch, bool failed) = 0;
    virtual route_t pmcg_msi_route(int32_t counter_group, unsigned list) = 0;
};

// The RAS records' side: told when one of their interrupts was sent.
class ras_irq_handler_if {
public:
    virtual ~ras_irq_handler_if() = default;
    virtual void ras_msi_completed(int32_t module, uint64_t sequence, unsigned list, bool failed) = 0;
};

// The allocation hints of MSIs to cacheable memory, from the msi_ra_wa_tr bitmap (bit 2 read
// allocate, bit 1 write allocate, bit 0 transient).
struct msi_hints_t {
    bool ra = true, wa = true, tr = false;
    static msi_hints_t from_bitmap(uint32_t ra_wa_tr) {
        return {((ra_wa_tr >> 2) & 1) != 0, ((ra_wa_tr >> 1) & 1) != 0, (ra_wa_tr & 1) != 0};
    }
};
// The attribute word of an MSI write from IRQ_CFG2's MemAttr and SH (or a CMD_SYNC's MSIAttr
// and MSH), the world and, for write-through and write-back memory, the allocation hints.
pv::TransactionAttributes make_msi_attributes(uint32_t memattr, uint32_t sh, bool non_secure,
                                              const msi_hints_t& hints = msi_hints_t());

// Between the model's interrupt sources and the component.
class smmuv3_arch_model_t::interrupt_generator_proxy_t final : public smmuv3_interrupt_generator_if {
public:
    explicit interrupt_generator_proxy_t(smmuv3_arch_model_t& model) : model_(model) {}
    void set_downstream(smmuv3_interrupt_generator_if* d) { downstream_ = d; }
    // SMMU_IDR0.SEV gates it.
    void pulse_sev_out(uint8_t why) override;
    // A queue's, CMD_SYNC's or GERROR's interrupt, with the world's MPAM label.
    bool raise(uint32_t kind, bool msi_valid, uint64_t address, const pv::TransactionAttributes& attributes,
               uint32_t data);
    bool pulse_interrupt(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& attributes,
                         uint32_t data) override {
        return raise(kind, msi, address, attributes, data);
    }
    // Every send completes before it returns.
    bool msi_in_flight() const override { return false; }
    bool event_pending() const override { return false; }
    // Never downgraded: a counter group or RAS record without MSI support has no address.
    bool raise_pmcg(uint32_t kind, bool msi_valid, uint64_t address, const pv::TransactionAttributes& attributes,
                    uint32_t data, uint32_t mpam, bool mpam_ns, uint32_t pmcg_index_and_counter);
    bool raise_ras(uint32_t kind, bool msi_valid, uint64_t address, const pv::TransactionAttributes& attributes,
                   uint32_t data, uint32_t mpam, bool mpam_ns, uint32_t ras_identity);
    bool set_pmcg_interrupt_value(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& attributes,
                                  uint32_t data, uint32_t mpam, bool non_secure, uint32_t origin) override {
        return raise_pmcg(kind, msi, address, attributes, data, mpam, non_secure, origin);
    }
    bool set_ras_interrupt_value(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& attributes,
                                 uint32_t data, uint32_t mpam, bool non_secure, uint32_t origin) override {
        return raise_ras(kind, msi, address, attributes, data, mpam, non_secure, origin);
    }
    uint64_t interrupts_sent() const { return next_id_; }

private:
    friend class msi_generator_collection_t;
    // raise's body, which the generators' pass takes in line.
    inline bool send_generator_interrupt(uint32_t kind, bool msi, uint64_t address,
                                         const pv::TransactionAttributes& attributes, uint32_t data);
    // The common steps; `ns` is the kind's world, `pmcg` and `ras` the origin words the traces carry.
    bool send(uint32_t kind, bool ns, bool msi, uint64_t address, const pv::TransactionAttributes& attributes,
              uint32_t data, uint32_t mpam, bool mpam_ns, uint32_t pmcg, uint32_t ras);
    // One call to the downstream side, with the model's print flags and deferred revokes
    // around it.
    template <class F>
    void forward(F&& call);
    smmuv3_arch_model_t& model_;
    smmuv3_interrupt_generator_if* downstream_ = nullptr;
    uint64_t next_id_ = 0;
};

namespace interrupt_sources {
extern const SMMU::trace_source_row_t irqen, irqen_ack, discarding, bad_write, merging, config, out_of_range;
} // namespace interrupt_sources

class msi_generator_collection_t {
public:
    class msi_generator_t : public msi_generator_if {
    public:
        msi_generator_t(msi_generator_collection_t& owner, uint32_t kind);
        void set_irqen(bool v);
        // Kept as the collection's address mask then allowed; a later mask leaves it alone.
        void set_msi_address(uint64_t v) { address_ = v & 0x000FFFFFFFFFFFFCull & owner_.address_mask_; }
        void set_msi_attributes(uint32_t sh, uint32_t memattr);
        void set_msi_data(uint32_t v) { data_ = v; }
        void raise();
        // msi_generator_if (the global errors' interrupt)
        void request_interrupt() override { raise(); }
        // Called with the new IRQEN once a change is acknowledged; the register file fills it.
        std::function<void(bool)>& irqen_ack_callback() { return ack_; }

        uint32_t kind() const { return kind_; }
        bool non_secure() const { return non_secure_; }
        bool irqen() const { return irqen_; }
        bool irqen_ack() const { return irqen_ack_; }
        bool pending() const { return (owner_.pending_ >> kind_) & 1; }
        int32_t in_flight() const { return in_flight_; }
        uint64_t address() const { return address_; }
        uint32_t data() const { return data_; }

        using irqen_trace_t = SMMU::table_trace_t<void(bool)>;
        using acking_irqen_trace_t = SMMU::table_trace_t<void(bool)>;
        using warning_discarding_interrupt_as_irqen_low_trace_t = SMMU::table_trace_t<void()>;
        using warning_irq_ctrl_bad_write_trace_t = SMMU::table_trace_t<void()>;
        using merging_interrupts_t = SMMU::table_trace_t<void()>;
        // address, data, MSIs supported, IRQEN, memory type, NS, RA, WA, TR, shareability
        using config_trace_t =
            SMMU::table_trace_t<void(uint64_t, uint32_t, bool, bool, uint8_t, bool, bool, bool, bool, uint8_t)>;
        using warning_msi_address_out_of_range_of_oas_trace_t = SMMU::table_trace_t<void(uint64_t)>;
        irqen_trace_t irqen_trace{interrupt_sources::irqen};
        acking_irqen_trace_t irqen_ack_trace{interrupt_sources::irqen_ack};
        warning_discarding_interrupt_as_irqen_low_trace_t discarding_trace{interrupt_sources::discarding};
        warning_irq_ctrl_bad_write_trace_t bad_write_trace{interrupt_sources::bad_write};
        merging_interrupts_t merging_trace{interrupt_sources::merging};
        config_trace_t config_trace{interrupt_sources::config};
        warning_msi_address_out_of_range_of_oas_trace_t out_of_range_trace{interrupt_sources::out_of_range};
        // Tells the configuration, and warns while the address lies beyond the downstream bus;
        // nothing before the generator is connected.
        void report_config();
        bool connected() const { return world_ != nullptr; }

    private:
        friend class msi_generator_collection_t;
        void acknowledge();
        void reset();

        msi_generator_collection_t& owner_;
        uint32_t kind_;
        bool non_secure_;
        report_msi_abort_if* world_ = nullptr;  // its world's, once the collection connects it
        uint64_t generation_ = 1;
        int32_t in_flight_ = 0;
        pv::TransactionAttributes attributes_;
        msi_hints_t hints_;  // taken at the next IRQ_CFG2 write
        uint32_t memattr_ = 0;
        uint64_t address_ = 0;
        uint32_t data_ = 0;
        bool irqen_ = false, irqen_ack_ = false;
        std::function<void(bool)> ack_;
    };

    // One queued counter-group interrupt.
    struct pmcg_msi_request_t {
        int32_t counter_group;
        uint64_t epoch;
        int32_t source_index;
        bool msi_enabled;
        uint64_t address;
        uint32_t data;
        uint32_t shareability, memory_attribute;
    };
    // One queued RAS interrupt.
    struct ras_msi_request_t {
        uint64_t sequence;
        pv::TransactionAttributes attributes;
        uint64_t address;
        uint32_t data;
        bool msi_enabled;
        uint32_t mpam;
        bool non_secure;
        int32_t module;
        uint32_t node, record;
    };

    msi_generator_collection_t();
    // The hints of every generator's next attributes and of counter-group MSIs.
    void set_msi_hints(uint32_t ra_wa_tr);
    // The largest address of the downstream bus (a generator's MSI address beyond it is warned
    // of), and the mask every MSI address written from now on is kept under.
    // Each of these connects the generators once the address limit, a world and the proxy are
    // all given.
    void set_address_limits(uint64_t limit, uint64_t mask);
    const msi_hints_t& msi_hints() const { return hints_; }
    void set_interrupt_generator(smmuv3_interrupt_generator_if* p) {
        proxy_ = p;
        own_proxy_ = nullptr;
        if (ras_state_)
            ras_state_->generator = p;
        connect_generators();
    }
    // The model's own proxy: the generators' sends call it directly.
    void set_interrupt_generator(smmuv3_arch_model_t::interrupt_generator_proxy_t* p) {
        set_interrupt_generator(static_cast<smmuv3_interrupt_generator_if*>(p));
        own_proxy_ = p;
    }
    void set_world_interfaces(report_msi_abort_if* secure, report_msi_abort_if* non_secure) {
        worlds_[0] = secure;
        worlds_[1] = non_secure;
        connect_generators();
    }
    // Hears the pending word of each world after every change, through the model's signal
    // mechanism's signal_process_some_msis (false Secure, true Non-secure).
    void set_signal_mechanism(smmuv3_signal_mechanism_if* s) {
        signal_ = s;
        words_ = nullptr;
    }
    // Or the two words are only stored, Secure first (for a host that polls them).
    void set_signal_words(uint32_t* words) {
        signal_ = nullptr;
        words_ = words;
    }
    msi_generator_t& generator(uint32_t kind) { return *generators_[kind % interrupt_kinds]; }
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink = nullptr);
    void reset();
    void update_pending();
    void request_sev();
    // One pass of a world: every pending generator of it, one request of each PMCG list (both
    // worlds' lists, whatever the pass) and, in the Secure pass, of each RAS list; then a
    // requested SEV.
    void process_some_msis(unsigned security_state, uint32_t bits);

    // The counter groups: one queued request per group and world (false: merged).
    void set_pmu_irq_handler(pmu_irq_handler_if* h) { pmu_ = h; }
    bool queue_pmcg_msi(unsigned security_state, int32_t counter_group, uint64_t epoch, int32_t source_index,
                        bool msi_enabled, uint64_t address, uint32_t data, uint32_t shareability,
                        uint32_t memory_attribute);
    // -1: every group. Neither updates the pending words.
    void cancel_pmcg_msis(int32_t counter_group);
    void move_pmcg_msis(int32_t counter_group, unsigned security_state);
    const std::vector<pmcg_msi_request_t>& pmcg_requests(unsigned security_state) const {
        return pmcg_lists_[security_state & 1];
    }

    // RAS records: list 0 fault handling (kind 9), 1 error recovery (10), 2 critical (11).
    // A new RAS state with empty lists replaces the old one; none without a module set.
    void connect_up_ras_module(ras_irq_handler_if* ras) {
        ras_state_.reset(ras ? new ras_state_t{ras, proxy_, {}, {ras_fhi, ras_eri, ras_cri}} : nullptr);
    }
    void queue_ras_msi(uint64_t sequence, int32_t module, unsigned list, const pv::TransactionAttributes& attributes,
                       uint64_t address, uint32_t data, bool msi_enabled, uint32_t mpam, bool non_secure,
                       uint32_t node, uint32_t record);
    void cancel_ras_msis(int32_t module);
    // RAS MSIs go out Non-secure (a feature of the product).
    void set_ras_msis_non_secure(bool v) { ras_msis_non_secure = v; }
    const std::vector<ras_msi_request_t>& ras_requests(unsigned list) const;

private:
    // Takes a drawn entry out of a list, the last one moving into its place.
    template <class T>
    T take_one(std::vector<T>& list);
    void tell_signal(uint32_t secure, uint32_t non_secure);
    void connect_generators();

    std::unique_ptr<msi_generator_t> generators_[interrupt_kinds];
    report_msi_abort_if* worlds_[2] = {nullptr, nullptr};
    smmuv3_interrupt_generator_if* proxy_ = nullptr;
    smmuv3_arch_model_t::interrupt_generator_proxy_t* own_proxy_ = nullptr;  // proxy_ when it is the model's own
    pmu_irq_handler_if* pmu_ = nullptr;
    bool ras_msis_non_secure = false;
    rand48_t random_;
    msi_hints_t hints_;
    uint64_t address_limit_ = 0;  // until the model configures the collection
    uint64_t address_mask_ = ~uint64_t(0);
    std::vector<pmcg_msi_request_t> pmcg_lists_[2];
    // The RAS module set, the interrupt interface its sends take, and a list per RAS kind.
    struct ras_state_t {
        ras_irq_handler_if* modules;
        smmuv3_interrupt_generator_if* generator;
        std::vector<ras_msi_request_t> lists[3];
        int32_t kinds[3];
    };
    std::unique_ptr<ras_state_t> ras_state_;
    smmuv3_signal_mechanism_if* signal_ = nullptr;
    uint32_t* words_ = nullptr;
    uint32_t extra_ = 0;    // bit 31: an SEV is wanted
    uint32_t pending_ = 0;  // bit k: generator k holds a request
};

// A set of RAS modules on the generators: each of their interrupts queues in the list of its kind
// (the record's node and index as its origin) and every send is reported back to its module.
class ras_interrupt_link_t : public ras_irq_handler_if {
public:
    ras_interrupt_link_t(msi_generator_collection_t& msis, ras::RAS_set_of_modules_t& set);
    ~ras_interrupt_link_t() override;
    ras_interrupt_link_t(const ras_interrupt_link_t&) = delete;
    ras_interrupt_link_t& operator=(const ras_interrupt_link_t&) = delete;
    void ras_msi_completed(int32_t module, uint64_t sequence, unsigned list, bool failed) override;

private:
    msi_generator_collection_t& msis_;
    ras::RAS_set_of_modules_t& set_;
};

// A queue's interrupt is its generator's raise.
struct generator_raise_t : queue_interrupt_if {
    msi_generator_collection_t::msi_generator_t* g = nullptr;
    void raise() override {
        if (g)
            g->raise();
    }
};

} // namespace smmuv3
