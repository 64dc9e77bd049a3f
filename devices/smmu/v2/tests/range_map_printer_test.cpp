#include "smmuv2/range_map_printer.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <map>
#include <sstream>
#include <tuple>

#include "smmu/conditions.h"

namespace {

struct range_key_t {
    uint64_t value;
    SMMU::page_table_id_t tag;
    bool operator<(const range_key_t& o) const { return std::tie(tag, value) < std::tie(o.tag, o.value); }
};

struct entry_t : SMMU::print_t {
    const char* text;
    explicit entry_t(const char* t) : text(t) {}
    std::ostream& print(std::ostream& os) const override { return os << text; }
};

} // namespace

TEST(RangeMapPrinter, OneLinePerEntryInKeyOrder) {
    const entry_t page("4K page"), block("2M block");
    std::map<range_key_t, const SMMU::print_t*> map;
    std::ostringstream os;
    SMMU::print_range_map(os, "    ", map);
    EXPECT_EQ("", os.str()) << "an empty map writes nothing";
    map[{0x40200000, SMMU::ptid::kEl3}] = &block;
    map[{0x401000, SMMU::ptid::make(SMMU::ptid::ns_asid, 3, 7)}] = &page;
    os << std::dec << 17 << ":";
    SMMU::print_range_map(os, "  ", map) << 17;
    EXPECT_EQ("17:  ns-asid:3-vmid:7-0000000000401000 : 4K page\n  el3-0000000040200000 : 2M block\n17", os.str())
        << "the stream's own format is kept";
}

// The key's value is 16 lower-case digits without a prefix on any stream, and a width the caller
// left pending is for the caller's next output: it neither pads the tag nor is lost.
TEST(RangeMapPrinter, TheKeyKeepsItsFormAndTheCallersPendingWidth) {
    std::ostringstream os;
    os << std::showbase << std::uppercase << std::hex << std::setfill('*') << std::setw(6);
    SMMU::print_tlb_tag_range(os, SMMU::ptid::kEl3, 0xABC000) << 255;
    EXPECT_EQ("el3-0000000000abc000**0XFF", os.str());
}
