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

#include "mfw/component_trace.h"
#include "pv/transaction_attributes.h"
#include "smmu/trace_classes.h"
#include "smmuv3/event_queue.h"
#include "smmuv3/global_errors.h"

namespace smmuv3 {

class smmuv3_arch_model_t;

// The twelve kinds; the number is the generator index, the pending bit and the send's kind.
enum interrupt_kind_t : uint32_t {
    s_eventq = 0, ns_eventq = 1, priq = 2, s_cmd_sync = 3, ns_cmd_sync = 4, s_gerror = 5, ns_gerror = 6,
    pmcg_s = 7, pmcg_ns = 8, ras_fhi = 9, ras_eri = 10, ras_cri = 11, interrupt_kinds = 12,
};
inline bool kind_is_non_secure(uint32_t k) { return k == 1 || k == 2 || k == 4 || k == 6 || k == 8; }
// "s_eventq" ... "ras_cri"; "<ERROR: unknown interrupt kind>" for any other value.
std::ostream& print_interrupt_kind(std::ostream& os, uint32_t kind);
// "S_EVENTQ" ... as the generators' source names use them.
const char* interrupt_trace_prefix(uint32_t kind);

// Where interrupts leave the model: an MSI write (true when it completed OK), a wire, an SEV.
class interrupt_downstream_if {
public:
    virtual ~interrupt_downstream_if() = default;
    virtual bool write_msi(uint64_t address, uint32_t data, const pv::TransactionAttributes& attributes) = 0;
    virtual void pulse_interrupt(uint32_t kind) = 0;
    virtual void send_sev() = 0;
};

// The attribute word of an MSI write from IRQ_CFG2's MemAttr and SH (or a CMD_SYNC's MSIAttr
// and MSH) and the world.
pv::TransactionAttributes make_msi_attributes(uint32_t memattr, uint32_t sh, bool non_secure);

// Between the model's interrupt sources and the component.
class interrupt_proxy_t {
public:
    explicit interrupt_proxy_t(smmuv3_arch_model_t& model) : model_(model) {}
    void set_downstream(interrupt_downstream_if* d) { downstream_ = d; }
    // SMMU_IDR0.SEV gates it; reason 0 CMD_SYNC, 1 the command queue became non-full.
    void send_sev(uint8_t why);
    // True when the interrupt was delivered (a wire always is), false when the MSI aborted.
    bool send_interrupt(uint32_t kind, bool msi, uint64_t address, const pv::TransactionAttributes& attributes,
                        uint32_t data);
    uint64_t interrupts_sent() const { return next_id_; }

private:
    smmuv3_arch_model_t& model_;
    interrupt_downstream_if* downstream_ = nullptr;
    uint64_t next_id_ = 0;
};

namespace interrupt_sources {
extern const SMMU::trace_source_row_t irqen, irqen_ack, discarding, bad_write, merging;
} // namespace interrupt_sources

class msi_generator_collection_t {
public:
    class generator_t : public msi_generator_if {
    public:
        generator_t(msi_generator_collection_t& owner, uint32_t kind);
        void set_irqen(bool v);
        void set_msi_address(uint64_t v) { address_ = v & 0x000FFFFFFFFFFFFCull; }
        void set_msi_attributes(uint32_t sh, uint32_t memattr);
        void set_msi_data(uint32_t v) { data_ = v; }
        void raise();
        // msi_generator_if (the global errors' interrupt)
        void request_interrupt() override { raise(); }
        // Called with the new IRQEN once a change is acknowledged.
        void set_ack_callback(std::function<void(bool)> f) { ack_ = std::move(f); }

        uint32_t kind() const { return kind_; }
        bool non_secure() const { return non_secure_; }
        bool irqen() const { return irqen_; }
        bool irqen_ack() const { return irqen_ack_; }
        bool pending() const { return pending_; }
        int32_t in_flight() const { return in_flight_; }
        uint64_t address() const { return address_; }
        uint32_t data() const { return data_; }

        SMMU::table_trace_t<void(bool)> irqen_trace{interrupt_sources::irqen};
        SMMU::table_trace_t<void(bool)> irqen_ack_trace{interrupt_sources::irqen_ack};
        SMMU::table_trace_t<void()> discarding_trace{interrupt_sources::discarding};
        SMMU::table_trace_t<void()> bad_write_trace{interrupt_sources::bad_write};
        SMMU::table_trace_t<void()> merging_trace{interrupt_sources::merging};

    private:
        friend class msi_generator_collection_t;
        void acknowledge();
        void reset();

        msi_generator_collection_t& owner_;
        uint32_t kind_;
        bool non_secure_;
        uint64_t generation_ = 1;
        int32_t in_flight_ = 0;
        pv::TransactionAttributes attributes_;
        uint64_t address_ = 0;
        uint32_t data_ = 0;
        bool irqen_ = false, irqen_ack_ = false, pending_ = false;
        std::function<void(bool)> ack_;
    };

    msi_generator_collection_t();
    void set_proxy(interrupt_proxy_t* p) { proxy_ = p; }
    void set_world_interfaces(report_msi_abort_if* secure, report_msi_abort_if* non_secure) {
        worlds_[0] = secure;
        worlds_[1] = non_secure;
    }
    // Hears the pending word of each world (0 Secure, 1 Non-secure) after every change.
    void set_signal(std::function<void(unsigned, uint32_t)> f) { signal_ = std::move(f); }
    generator_t& generator(uint32_t kind) { return *generators_[kind % interrupt_kinds]; }
    void register_trace_sources(mfw::ComponentTrace* trace);
    void reset();
    void update_pending();
    void request_sev();
    // One pass of a world: every pending generator of it, then a requested SEV.
    void process_some_msis(unsigned security_state, uint32_t bits);

private:
    std::unique_ptr<generator_t> generators_[interrupt_kinds];
    report_msi_abort_if* worlds_[2] = {nullptr, nullptr};
    interrupt_proxy_t* proxy_ = nullptr;
    std::function<void(unsigned, uint32_t)> signal_;
    uint32_t extra_ = 0;  // bit 31: an SEV is wanted
};

// A queue's interrupt is its generator's raise.
struct generator_raise_t : queue_interrupt_if {
    msi_generator_collection_t::generator_t* g = nullptr;
    void raise() override {
        if (g)
            g->raise();
    }
};

} // namespace smmuv3
