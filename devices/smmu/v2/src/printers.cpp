#include "smmuv2/printers.h"

#include <iostream>
#include <sstream>

#include "pv/remap.h"
#include "smmu/printers.h"
#include "smmu/self_test_check.h"
#include "smmuv2/register_printers.h"
#include "vqm/printers.h"

namespace SMMU {

namespace {

std::ostream& print_0b(std::ostream& os, uint64_t v) { return print_0b_u64(os, Bits64{v, 64}); }

// Where the model's own self tests stand, for the report of a mismatch.
const char* const kModelSource = "devices/smmu/v2/SMMUModel";

class counting_group_t : public pv::RemapDecisionGroup {
public:
    void all_decisions_released() override { ++idle_calls; }
    unsigned idle_calls = 0;
};

class bookkeeping_request_t : public pv::RemapRequest {
public:
    ~bookkeeping_request_t() override {
        // The decisions are recorded as a mapper records them: last attached first.
        for (auto it = conditions.rbegin(); it != conditions.rend(); ++it)
            it->group->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), it->token);
    }
    void setResult(pv::Tx_Result) override {}

protected:
    pv::TransactionBase* getTransaction() override { return nullptr; }
};

}  // namespace

// The SCTLR forms write each bit as a digit whatever the stream does with booleans.
std::ostream& print_SMMU_CBn_SCTLR_stage1(std::ostream& os, uint32_t value) {
    return smmuv3::print_register(os, smmuv3::v2_layouts::table().rows[smmuv3::v2_layouts::kSMMU_CBn_SCTLR_Stage1],
                                  value);
}

std::ostream& print_SMMU_CBn_SCTLR_stage2(std::ostream& os, uint32_t value) {
    return smmuv3::print_register(os, smmuv3::v2_layouts::table().rows[smmuv3::v2_layouts::kSMMU_CBn_SCTLR_Stage2],
                                  value);
}

std::ostream& print_SMMU_S2CRn(std::ostream& os, const uint32_t& value) {
    switch ((value >> 16) & 3u) {
    case 0: return print_v2_register(os, smmuv3::v2_layouts::kSMMU_S2CRn_Translation, value);
    case 1: return print_v2_register(os, smmuv3::v2_layouts::kSMMU_S2CRn_Bypass, value);
    case 2: return print_v2_register(os, smmuv3::v2_layouts::kSMMU_S2CRn_Fault, value);
    default: return os << "<error>";
    }
}

std::ostream& print_stream_id(std::ostream& os, uint16_t stream_id) {
    os << "stream_id:";
    if (stream_id == kInvalidStreamId)
        return os << "invalid";
    const saved_stream_format_t keep(os);
    return os << std::dec << stream_id;
}

std::ostream& print_ssd_index(std::ostream& os, uint16_t ssd_index) {
    os << "ssd_index:";
    if (ssd_index == kInvalidSsdIndex)
        return os << "invalid";
    const saved_stream_format_t keep(os);
    return os << std::dec << ssd_index;
}

std::ostream& print_security_state(std::ostream& os, unsigned ns) { return os << (ns ? "ns" : "s"); }

std::ostream& print_address_range_clamp(std::ostream& os, uint64_t begin, uint64_t point, uint64_t end_incl) {
    os << "sep_bit31";
    print_0b(os << "\n    begin    ", begin);
    print_0b(os << "\n    point    ", point);
    print_0b(os << "\n    end_incl ", end_incl);
    if (end_incl < begin) {
        begin = 1;
        end_incl = 0;
    }
    if (point > 0xFFFFFFFFull)
        return os << "\n    -> fault\n";
    const uint64_t high = 0xFFFFFFFF00000000ull;
    const uint64_t extend = (point & 0x80000000ull) ? high : 0;
    uint64_t end;
    if (point < 0x80000000ull)
        end = end_incl < 0x80000000ull ? end_incl : 0x7FFFFFFFull;
    else if (end_incl - point < ~point)
        end = end_incl + (point | high) - point;
    else
        end = ~uint64_t(0);
    os << "\n    ->";
    print_0b(os << "\n    begin'   ", begin | extend);
    print_0b(os << "\n    point'   ", point | extend);
    print_0b(os << "\n    end_incl'", end);
    return os << "\n\n";
}

std::ostream& address_range_clamp_self_test(std::ostream& os) {
    const uint64_t ones = ~uint64_t(0);
    static const uint64_t cases[][3] = {
        {0, 0x7FFFFFFF, ones},
        {0xFFFF, 0x7FFFFFFF, ones},
        {0xFFFF, 0x80000000, ones},
        {0xFFFF, 0x80000001, 0x80000001},
        {0xFFFF, 0x80000001, 0x80000002},
        {0x7FFFFFFF, 0x80000000, 0x80000001},
        {0x7FFFFFFF, 0x80000001, 0x80000001},
        {0x7FFFFFFF, 0x80000001, 0x80000002},
        {0x7FFFFFFF, 0x100000001, 0x100000002},
        {0x7FFFFFFF, 0x180000001, 0x180000002},
    };
    for (const auto& c : cases)
        print_address_range_clamp(os, c[0], c[1], c[2]);
    return os;
}

std::ostream& stream_id_printing_self_test(std::ostream& os) {
    print_ssd_index(os, kInvalidSsdIndex) << "-ssd_index:invalid\n";
    print_ssd_index(os, 23) << "-ssd_index:23\n";
    print_stream_id(os, kInvalidStreamId) << "-stream_id:invalid\n";
    print_stream_id(os, 46) << "-stream_id:46\n";
    static const struct {
        unsigned ns;
        const char* text;
    } states[] = {{0, "s"}, {0, "s"}, {1, "ns"}, {1, "ns"}, {0, "s"}};
    for (const auto& s : states)
        print_security_state(os, s.ns) << "-" << s.text << "\n";
    const uint32_t fault = 0x12365678u;
    const uint32_t bypass = (fault & ~0x30000u) | 0x10000u;
    const uint32_t translate = fault & ~0x30000u;
    print_SMMU_S2CRn(os, fault) << "\n";
    print_SMMU_S2CRn(os, bypass) << "\n";
    print_SMMU_S2CRn(os, translate) << "\n";
    return os;
}

extern const char kAddressRangeClampExpected[];
extern const char kStreamIdPrintingExpected[];

unsigned remap_decision_bookkeeping_self_test() {
    counting_group_t group;
    {
        bookkeeping_request_t request;
        request.addCondition(&group);
    }
    return group.idle_calls;
}

void smmu_model_self_test() {
    remap_decision_bookkeeping_self_test();
    check_stream_output(kModelSource, 9841, address_range_clamp_self_test, kAddressRangeClampExpected);
    check_stream_output(kModelSource, 9857, stream_id_printing_self_test, kStreamIdPrintingExpected);
}

}  // namespace SMMU
