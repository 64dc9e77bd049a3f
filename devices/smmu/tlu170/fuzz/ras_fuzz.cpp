// The specialised `ras` text from user input: "kind_0(TBU0(node(<n>, key=value, ...), ...), ...)".
// A seed's first byte is SMMU_IDR5.OAS (the records' default address size), the rest the text.
// Built by scripts/fuzz.sh; with VP_TLU170_RAS_FUZZ_REPLAY it is a sweep over fixed texts for
// CTest.
#include "tlu170/ras.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void one(unsigned oas, const std::string& text) {
    std::ostringstream messages;
    bool bracketed = true;
    std::shared_ptr<TLU170::imp_def_kind_0_SMMU_RAS_t> r =
        TLU170::make_specialised_ras(messages, text, TLU170::oas_to_bits(oas), &bracketed);
    if (!r) {
        // Refused texts say why, unless there was nothing to read.
        check(!messages.str().empty() || text.find_first_not_of(" \t") == std::string::npos || !bracketed);
        return;
    }
    check(r->group_count() == r->tbu_group_count() + 1 && r->groups().module_count() == r->group_count());
    check(r->groups().base(0) == TLU170::imp_def_kind_0_SMMU_RAS_t::kTcuBase);
    for (unsigned k = 0; k < r->tbu_group_count(); ++k) {
        check(r->groups().base(k + 1) == TLU170::imp_def_kind_0_SMMU_RAS_t::kSpecialisedTbuBase + k * TLU170::imp_def_kind_0_SMMU_RAS_t::kTbuStride);
        check(r->groups().module(k + 1).get_group()->name == "TBU" + std::to_string(k));
    }
    // Every group serves its frame and names its registers.
    for (unsigned g = 0; g < r->group_count(); ++g) {
        uint8_t bytes[8] = {};
        for (uint64_t offset : {0x0ull, 0x10ull, 0x40ull, 0xE00ull, 0xFC8ull}) {
            r->groups().module(g).read_registers(offset, bytes, 8);
            r->groups().module(g).write_registers(offset, bytes, 8);
            std::ostringstream os;
            r->accessor().print_value_64(os, g, offset, 0x123456789ull);
            check(!r->accessor().register_name(g, offset).empty());
        }
    }
    smmuv3::poison_annotations_t poison;
    poison.beats = 1;
    std::ostringstream out;
    for (uint32_t g : {0u, 1u, 2u, 0xFFFFFFFFu}) {
        poison.group = g;
        r->raise_consumed_poison(true, out, 1, 6, poison);
        r->raise_cmdq_poison(true, out, false, 0x1000, poison);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    one(data[0] & 7, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}

#ifdef VP_TLU170_RAS_FUZZ_REPLAY
int main() {
    const char* texts[] = {"", " ", "kind_0", "kind_0()", "kind_0(TBU0(node(1)))", "kind_0(TBU0(node(1)), TBU1(node(3)))",
                           "kind_0(TBU1(node(1)))", "kind_0(TBU0(node(1)), TBU0(node(1)))", "kind_0(TBU0(node(57)))",
                           "kind_0(TBU0(node(0)))", "kind_0(TBU0(node(1, CEC=2, CI=1), MSI=1))",
                           "kind_0(TBU0(node(1), MSI=1, PAInBits=40))", "kind_0(TBU0(node(1), PAInBits=99))",
                           "kind_0(TBU0(node(1), minor_arch=7))", "kind_0(TBU0(node(1))", "kind_0(TBU0(node(1))))",
                           "other(TBU0(node(1)))", "kind_0(TBU0(node(18446744073709551616)))", "kind_0(,)",
                           "kind_0(TBU0(node(1),,))", "kind_0(TBU0(x=1))", "((((((((", "))))", "kind_0(TBU0(node(1)))trailing",
                           "kind_0(TBU0(node(2, ED=3)), TBU1(node(1, CEO=2)))", "tlu170", "TLU-170"};
    for (unsigned oas : {0u, 5u, 6u, 7u})
        for (const char* t : texts) one(oas, t);
    return 0;
}
#endif

// The product library pulls in SystemC, whose library wants an sc_main all the same.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
