// Where the performance monitor counter groups of an SMMUv3 sit: one beside the TCU and one
// beside each TBU port, described for the counter engine and chosen by the `pmu` text.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace SMMU {
class debug_register_visitor_if;
}

namespace smmuv3 {

struct streamid_span_t {
    uint32_t base = 0;
    uint32_t bits = 32;
    uint32_t mask() const { return bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1; }
    uint32_t first() const { return base; }
    uint32_t last() const { return base | mask(); }
};

struct pmcg_event_support_t {
    uint32_t event;
    bool has_streamid;
};

// One counter group as the placement hands it to the engine. The configuration word is laid
// out like SMMU_PMCG_CFGR (bits 5:0, 13:8 and 24:21 are read).
struct pmcg_description_t {
    pmcg_description_t(uint32_t word, uint32_t aidr, bool secure_impl, bool has_pmauthstatus, std::string name,
                       uint64_t page0_first, uint64_t page0_last, uint64_t page1_first, uint64_t page1_last);

    std::string name;
    bool sid_filter_type, capture, msi, secure_impl, has_pmauthstatus;
    uint32_t counter_bits, counters, arch_major, arch_minor;
    uint32_t pidr[5] = {0x83, 0xB4, 0x0B, 0x00, 0x04};
    bool mpam;
    uint32_t s_partid_max = 0xFFFFFFFFu, ns_partid_max = 0xFFFFFFFFu;
    uint32_t s_pmg_max = 0xFFFFFFFFu, ns_pmg_max = 0xFFFFFFFFu;
    std::vector<pmcg_event_support_t> events;
    streamid_span_t s_streamids, ns_streamids;
    uint64_t page0_first, page0_last, page1_first, page1_last;

    bool has_page1() const { return page1_last >= page1_first; }
    // One line: pages, StreamID spans, counters, revision, PIDs, flags, MPAM limits, events.
    void print(std::ostream& os) const;
};

// What the placement reads of the component's parameters.
struct pmu_configuration_t {
    std::string pmu;
    uint32_t number_of_ports = 0;
    uint32_t SMMU_IDR1 = 0, SMMU_IDR3 = 0, SMMU_S_IDR1 = 0, SMMU_AIDR = 0;
    uint32_t SMMU_MPAMIDR = 0, SMMU_S_MPAMIDR = 0;
    bool imp_def_has_PID_CID = false;
    uint32_t imp_def_PID0 = 0, imp_def_PID2 = 0, imp_def_PID3 = 0;
};

// Receives routed events; the masks say per world (0 Secure, 1 Non-secure) which groups have
// an active counter, bit n for group n.
class smmuv3_pmu_trigger_if {
public:
    uint64_t secure_active_pmcgs = 0;
    uint64_t non_secure_active_pmcgs = 0;
    uint64_t mask(unsigned world) const { return world ? non_secure_active_pmcgs : secure_active_pmcgs; }
    void set_pmcg_activity(uint32_t index, bool secure_active, bool non_secure_active);
    virtual void trigger(unsigned world, uint32_t index, uint32_t event, uint32_t streamid) = 0;
    virtual ~smmuv3_pmu_trigger_if() = default;
};

// A placement of counter groups, as the SMMU's model, register file and debugger see it.
class smmuv3_imp_def_pmu_if {
public:
    virtual ~smmuv3_imp_def_pmu_if() = default;
    virtual void print_configuration(std::ostream& os) const = 0;
    // One register group per counter group for a debugger; `configuration` is not read.
    virtual void add_debug_descriptions(const pmu_configuration_t* configuration,
                                        SMMU::debug_register_visitor_if& visitor) const = 0;
    virtual void set_pmu_trigger(smmuv3_pmu_trigger_if* t) = 0;
    virtual void trigger_port_event(uint32_t port, unsigned world, uint32_t event, uint32_t streamid) = 0;
    virtual void trigger_tcu_transaction(unsigned world, uint32_t streamid, bool counted, bool tcu_work) = 0;
};

class imp_def_pmu_distributed_0_t final : public smmuv3_imp_def_pmu_if {
public:
    struct options_t {
        int32_t secure_impl = -1, mpam = -1, mpamidr = -1, s_mpamidr = -1, aidr = -1, msi = -1,
                sid_filter_type = -1;
        bool ok = true;
    };
    // The option list after the first "/" of the text; every error is reported with a caret
    // line under it, then the usage text.
    static options_t parse_options(const std::string& pmu, std::ostream& messages);
    static void print_options(std::ostream& os, const options_t& o);

    // The placement the `pmu` text asks for, or none ("" or a refused text, reported on
    // `messages`).
    static std::unique_ptr<imp_def_pmu_distributed_0_t> create(std::ostream& messages, const pmu_configuration_t& c);
    static std::unique_ptr<imp_def_pmu_distributed_0_t> create_distributed_0(const pmu_configuration_t& c);
    static std::unique_ptr<imp_def_pmu_distributed_0_t> create_distributed_1(std::ostream& messages,
                                                                             const pmu_configuration_t& c);

    void build(std::ostream& messages, const pmu_configuration_t& c, uint64_t tbu_mask,
               const std::vector<streamid_span_t>& secure_spans, const std::vector<streamid_span_t>& non_secure_spans,
               bool msi_default, bool read_options);

    const std::vector<pmcg_description_t>& descriptions() const { return descriptions_; }
    const std::vector<uint32_t>& port_to_pmcg() const { return port_to_pmcg_; }
    void print_configuration(std::ostream& os) const override;
    // "TCU PMCG [0x2000-0x2fff][0x22000-0x22fff]", then "TBU<p> PMCG [...]" for every port with a
    // group; identifiers carry the size in bits 30:27 and the register file offset.
    void add_debug_descriptions(const pmu_configuration_t* configuration,
                                SMMU::debug_register_visitor_if& visitor) const override;
    void set_pmu_trigger(smmuv3_pmu_trigger_if* t) override { pmu_trigger = t; }
    // The short-lived description of one group that add_debug_descriptions walks.
    class debug_description_t;
    // Events 1 and 7 count on the port's group, 2 on the port's and then the TCU's, 3 and 6 on
    // the TCU's; a port without group, or another event, counts nothing.
    void trigger_port_event(uint32_t port, unsigned world, uint32_t event, uint32_t streamid) override;
    // Event 1 or 7 alone, in line: every counted transaction asks.
    void trigger_port_own_event(uint32_t port, unsigned world, uint32_t event, uint32_t streamid) {
        if (!pmu_trigger || port >= port_to_pmcg_.size()) return;
        const uint32_t t = port_to_pmcg_[port];
        if (t != 0xFFFFFFFFu && ((pmu_trigger->mask(world) >> t) & 1)) pmu_trigger->trigger(world, t, event, streamid);
    }
    // A finished transaction that needed work of the TCU counts event 1 on the TCU's group.
    void trigger_tcu_transaction(unsigned world, uint32_t streamid, bool counted, bool tcu_work) override;

private:
    std::vector<pmcg_description_t> descriptions_;
    std::vector<uint32_t> port_to_pmcg_;
    smmuv3_pmu_trigger_if* pmu_trigger = nullptr;
};

} // namespace smmuv3
