// libFuzzer target for the parsers that read user-supplied parameter texts. Built and run by
// scripts/fuzz.sh. Besides crashes and sanitizer reports it checks a few invariants that must
// hold for any input.
#include "vqm/attribute_transform.h"
#include "vqm/list_parsers.h"
#include "vqm/substitute.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFuzzBitSetMaximum = (1u << 24) - 1;

void check(bool ok) {
    if (!ok)
        std::abort();
}

void fuzzTransform(const std::string& text) {
    AttributeTransform t;
    t.addReadWriteSymbol("ExtendedID", 64).addReadWriteSymbol("MasterID", 32).addReadWriteSymbol("UserFlags", 32);
    t.addReadOnlySymbol("StreamID", 32).addReadOnlySymbol("SubstreamID", 20).addWriteOnlySymbol("Out", 8);
    std::ostringstream messages;
    const ParseResult r = t.parse(messages, text);
    // Only text left after valid assignments keeps them, and then that is the one message.
    const bool stopped = !r.ok && r.position < text.size() &&
                         messages.str() == "Could not parse:-\n    " + text + "\n    " +
                                               std::string(r.position, ' ') + "^---HERE\n";
    if (!r.ok && !stopped) {
        check(t.assignments().empty() && t.terms().empty());
        check(t.symbols().size() == 6);
    }
    for (size_t i = 0; i < t.values().size(); ++i)
        t.values()[i] = 0x0123456789ABCDEFULL * (i + 1);
    const std::vector<uint64_t> before = t.values();
    t.apply();
    for (size_t i = 0; i < t.symbols().size(); ++i)
        if (!t.isSymbolAssigned(i))
            check(t.values()[i] == before[i]);
    std::ostringstream listing;
    t.printAssignments(listing);
    t.printSymbols(listing, true);
    AttributeTransform other;
    other.addReadWriteSymbol("ExtendedID", 64).addReadWriteSymbol("MasterID", 32);
    other.parse(messages, "ExtendedID[31:0]=MasterID");
    ReportTransformConflicts(listing, {{&t, "fuzzed"}, {&other, "other"}});
}

void fuzzBitSet(const std::string& text, uint32_t maximum, bool strict) {
    std::vector<bool> bits;
    std::ostringstream messages;
    const ParseResult r = ParseBitSet(bits, messages, "fuzz", text, maximum, strict);
    check(bits.size() <= size_t(maximum) + 1);
    if (!r.ok)
        check(bits.empty());
}

void fuzzOthers(const std::string& text) {
    std::vector<CallItem> calls;
    std::ostringstream messages;
    ParseCallList(text, calls, &messages);
    NameTreeResult tree = ParseNameTree(text);
    if (tree.root) {
        check(tree.stop != nullptr);
        std::ostringstream os;
        PrintNameTree(os, *tree.root);
    }
    std::vector<SubstitutionError> errors;
    const mfw::Params params{{"x", "7"}, {"name", "$x"}};
    substituteParameters(text, params, errors);
    for (const SubstitutionError& e : errors)
        check(e.position <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    // A bit set may be as large as the caller's maximum: keep each run's allocation small.
    const uint32_t maximum =
        (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24) &
        kFuzzBitSetMaximum;
    const bool strict = data[4] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
    fuzzTransform(text);
    fuzzBitSet(text, maximum, strict);
    fuzzOthers(text);
    return 0;
}
