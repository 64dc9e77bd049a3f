// The product's list parameters (StreamID high bits, root-complex ports) from user text. A
// seed's first byte is the port count, its second the StreamID width; the rest is split at the
// first newline into the high-bit list and the root-complex list. Built by scripts/fuzz.sh;
// with VP_TLU170_LISTS_FUZZ_REPLAY it is a sweep over fixed texts for CTest.
#include "tlu170/stream_ids.h"

#include "vqm/list_parsers.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void one(unsigned ports, unsigned width, const std::string& high, const std::string& rc) {
    TLU170::sid_high_t s;
    std::string messages;
    const bool ns_ok = s.parse_sid_high_list(true, high, messages, "fuzz", ports, width);
    const bool s_ok = s.parse_sid_high_list(false, rc, messages, "fuzz", ports, width);
    check(s.high(true).size() == ports && s.high(false).size() == ports);
    // Accepted or not, each port holds the low 32 bits of the value read for it, or 0.
    (void)ns_ok;
    (void)s_ok;
    for (bool ns : {true, false}) {
        std::vector<uint64_t> read;
        ParseUnsignedList(ns ? high : rc, read);
        for (size_t i = 0; i < ports; ++i) check(s.high(ns)[i] == (i < read.size() ? uint32_t(read[i]) : 0u));
    }
    s.parse_list_of_pcie_rc(rc, messages, "fuzz");
    for (const auto& r : s.routes()) {
        check(r.second < ports && (r.first & 0xFFFF) == 0 && s.is_pcie_rc_port(r.second));
        check(s.route(r.first | 0x1234) >= 0);
    }
    for (unsigned n = ports; n < 70; ++n) check(!s.is_pcie_rc_port(n));
    for (unsigned t = 0; t < ports + 2; ++t) {
        uint32_t sid = 0x1234;
        if (!s.widenStreamID(t, true, sid)) check(!s.overlap_text(t, true, sid).empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned ports = data[0] % 62 + 1, width = data[1] % 40;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t nl = text.find('\n');
    one(ports, width, text.substr(0, nl), nl == std::string::npos ? std::string() : text.substr(nl + 1));
    return 0;
}

#ifdef VP_TLU170_LISTS_FUZZ_REPLAY
int main() {
    const char* texts[] = {"", "0", "0x10000,0x20000", "1,1,1", "abc", "1,", ",1", "0x1000000,5", "-1",
                           "99999999999999999999999", "0x10000\n0,1", "0,0x10000,0x10001\n2,1,1,70,70", " 1 , 2 ",
                           "0x\n0x", "1,2,3,4,5,6,7,8,9\n9,8,7"};
    for (unsigned ports : {1u, 2u, 4u, 62u})
        for (unsigned width : {0u, 16u, 24u, 32u, 39u})
            for (const char* t : texts) {
                const std::string text(t);
                const size_t nl = text.find('\n');
                one(ports, width, text.substr(0, nl), nl == std::string::npos ? std::string() : text.substr(nl + 1));
            }
    return 0;
}
#endif

// The product library pulls in SystemC, whose library wants an sc_main all the same.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
