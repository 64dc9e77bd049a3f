// Parameter filters, port-set printing, the shared indentation and the MT-domain hooks.
#include "mfw/component.h"
#include "mfw/mt_domain.h"
#include "mfw/parameter_filter.h"
#include "mfw/port_set.h"
#include "vrtapi/ca_interface_registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "vp_testing/child_process.h"
#include "vp_testing/fresh_process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Checks the framework helpers against small hand-built inputs and exact expected results.
// Parameter records and port sets come from two short helper functions, while the stream tests
// also check that the caller's formatting survives. The domain tests depend on state shared by the
// whole process: which manager, if any, has been loaded. For that reason the one test that loads a
// manager does so in a separate process, leaving the others to see none.
vrtapi::HUVEParameterInfo_t info(uint32_t id, const char* name, uint32_t type, const char* desc, int64_t min,
                                 int64_t max, int64_t def, const char* defText = "") {
    return vrtapi::HUVEParameterInfo_t(id, name, type, desc, 0, min, max, def, defText);
}

TEST(ParameterFilter, PublishesHidesAndRedescribes) {
    // The map key does the matching, not the name inside the record: "shown" carries the name
    // "parent-name", yet the published entry keeps the name "shown".
    ParameterFilter f{{"hidden", info(0x90000025, "hidden", vrtapi::HUVE_PARAM_INT, "", 0, 0, 0)},
                      {"shown", info(0x1000009a, "parent-name", vrtapi::HUVE_PARAM_INT, "parent text", 0, 7, 3)},
                      {"busslave.size", info(0x10000001, "size", vrtapi::HUVE_PARAM_INT, "sub", 0, 9, 1)}};
    vrtapi::HUVEParameterInfo_t child[] = {info(1, "hidden", vrtapi::HUVE_PARAM_INT, "c", 0, 1, 0),
                                           info(2, "shown", vrtapi::HUVE_PARAM_INT, "c", 0, 100, 50),
                                           info(3, "other", vrtapi::HUVE_PARAM_BOOL, "c", 0, 1, 1),
                                           info(4, "size", vrtapi::HUVE_PARAM_INT, "c", 0, 100, 5)};
    // Both names of the filtering step give the same list.
    using Filtering = void (ParameterFilter::*)(const vrtapi::HUVEParameterInfo_t*, uint32_t, const std::string&,
                                                std::vector<vrtapi::HUVEParameterInfo_t>&) const;
    for (Filtering filtering : {&ParameterFilter::filterParameterInfos, &ParameterFilter::filterParameters}) {
        std::vector<vrtapi::HUVEParameterInfo_t> out;
        (f.*filtering)(child, 4, "", out);
        // Four parameters go in and "hidden" is dropped, which leaves "shown", "other" and "size"
        // in their original order.
        ASSERT_EQ(out.size(), 3u);
        // The id stays the child's 2, while the description and default come from the filter: 3
        // instead of the child's 50.
        EXPECT_EQ(out[0].id, 2u);
        EXPECT_STREQ(out[0].name, "shown");
        EXPECT_STREQ(out[0].description, "parent text");
        EXPECT_EQ(out[0].defaultValue, 3);
        EXPECT_STREQ(out[1].name, "other");
        EXPECT_STREQ(out[2].description, "c") << "sub-instance entries apply only under their prefix";
        // The vector is reused, so it is emptied to let the size check below count the second call
        // alone.
        out.clear();
        (f.*filtering)(child + 3, 1, "busslave", out);
        // The prefix "busslave" and the name "size" together form the key "busslave.size", so the
        // entry ignored under the empty prefix now applies.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_STREQ(out[0].description, "sub");
    }
}

TEST(ParameterFilter, DefaultsAndClamping) {
    ParameterFilter f{{"b", info(0x10000001, "b", vrtapi::HUVE_PARAM_BOOL, "", 0, 1, 1)},
                      {"s", info(0x10000002, "s", vrtapi::HUVE_PARAM_STRING, "", 0, 0, 0, "text")},
                      {"n", info(0x10000003, "n", vrtapi::HUVE_PARAM_INT, "", 0, 7, 2)},
                      {"w", info(0x10000004, "w", vrtapi::HUVE_PARAM_INT, "", 5, 1, 0)}};
    mfw::Params p;
    // The map starts empty. "b" gets its numeric default 1 as text, "s" gets its default string,
    // and "x", which has no filter entry, adds nothing.
    f.applyDefault(ParameterEntry(p, "b"), "b");
    f.getParameter(ParameterEntry(p, "s"), "s");
    f.applyDefault(ParameterEntry(p, "x"), "x");
    EXPECT_EQ(p, (mfw::Params{{"b", "1"}, {"s", "text"}}));
    struct Case {
        const char* key;
        const char* in;
        const char* out;
    } cases[] = {{"n", "9", "7"}, {"n", "-1", "0"}, {"n", "0x3", "3"}, {"w", "0x10", "16"}};
    // For "n" the range is 0 to 7, so 9 becomes 7 and -1 becomes 0, while 0x3 is in range but is
    // rewritten in decimal. "w" has a minimum of 5 above its maximum of 1, so no limit applies and
    // 0x10 comes out as 16.
    for (const Case& c : cases) {
        mfw::Params m{{"v", c.in}};
        f.clampParameter(ParameterEntry(m, "v"), c.key);
        EXPECT_EQ(m["v"], c.out) << c.key << "=" << c.in;
    }
    // Here the filter entry is found by id, not by key: 0x10000003 is "n", so 99 is cut to 7.
    vrtapi::HUVEParameterValue_t v(0x10000003, vrtapi::HUVE_PARAM_INT, 99, "");
    f.clampParameterValue(v);
    EXPECT_EQ(v.intValue, 7);
    // The same id with a string type is left alone, so its integer field keeps 99 although that
    // lies outside the range of "n".
    vrtapi::HUVEParameterValue_t s(0x10000003, vrtapi::HUVE_PARAM_STRING, 99, "");
    f.clampParameterValue(s);
    EXPECT_EQ(s.intValue, 99);
}

// Builds a set from port numbers and returns its printed form, so each expectation fits on one
// line.
std::string print(std::initializer_list<int> ports) {
    mfw::PortSet s;
    for (int p : ports) s.set(static_cast<std::size_t>(p));
    std::ostringstream os;
    mfw::printPortSet(os, s);
    return os.str();
}

TEST(PortSet, CompactForms) {
    // Sets whose ports all lie below 32 print as bits with port 0 rightmost, so 0, 2 and 3 end in
    // 1101.
    EXPECT_EQ(print({0, 2, 3}), "0b00000000_00000000_00000000_00001101");
    EXPECT_EQ(print({}), "0b00000000_00000000_00000000_00000000");
    EXPECT_EQ(print({31}), "0b10000000_00000000_00000000_00000000");
    EXPECT_EQ(print({33}), "33");
    // A single port above 31 turns the whole set into a list, including the low ports.
    EXPECT_EQ(print({0, 33}), "0,33");
    // Neighbouring ports collapse into a run: 0, 1 and 2 become 0-2, while 5 and 40 stand alone.
    EXPECT_EQ(print({0, 1, 2, 5, 40}), "0-2,5,40");
    mfw::PortSet all;
    all.set();
    std::ostringstream os;
    mfw::printPortSet(os, all);
    EXPECT_EQ(os.str(), "0-255");
}

// A caller's stream may be left in another base: the numbers stay decimal, the flags the caller's.
TEST(PortSet, NumbersAreDecimalWhateverTheStreamsBase) {
    // One set for each printed form, since the list and the bit pattern must both ignore the
    // stream's base.
    mfw::PortSet runs, low;
    for (std::size_t p : {40, 41, 42, 200}) runs.set(p);
    low.set(3);
    for (auto base : {std::ios_base::hex, std::ios_base::oct}) {
        std::ostringstream os;
        os.setf(base, std::ios_base::basefield);
        os.setf(std::ios_base::showbase | std::ios_base::uppercase);
        mfw::printPortSet(os, runs) << ' ';
        // The trailing 255 shows that the caller's flags are back in force: it prints as 0XFF in
        // hex and 0377 in octal.
        mfw::printPortSet(os, low) << ' ' << 255;
        EXPECT_EQ(os.str(), std::string("40-42,200 0b00000000_00000000_00000000_00001000 ") +
                                (base == std::ios_base::hex ? "0XFF" : "0377"));
    }
}

TEST(FunctionTrace, IndentationIsSharedThroughTheRegistry) {
    // A table not offered as a registry offers no way to add the level.
    vrtapi::CAInterfaceRegistry bare("bare", false);
    EXPECT_EQ(functiontrace::obtainGlobalIndentation(&bare), nullptr);
    vrtapi::CAInterfaceRegistry reg("test");
    // The first request on an empty registry creates the data; the second must return the same
    // pointer, or callers would each keep a level of their own.
    functiontrace::CAGlobalIndentationData* a = functiontrace::obtainGlobalIndentation(&reg);
    ASSERT_NE(a, nullptr);
    a->level = 4;
    EXPECT_EQ(functiontrace::obtainGlobalIndentation(&reg), a);
    uint32_t rev = 7;
    EXPECT_EQ(a->ObtainInterface("FunctionTrace::CAGlobalIndentationData", 0, &rev), nullptr);
    EXPECT_EQ(functiontrace::obtainGlobalIndentation(nullptr), nullptr);
}

TEST(MTDomain, PrintsDomainNumber) {
    std::ostringstream os;
    os << mfw::MTDomain{7};
    EXPECT_EQ(os.str(), "MTDomain:7");
    std::ostringstream hex;
    // 200 is printed twice to tell the two apart: decimal inside the domain, then 0xc8 from the
    // stream's unchanged hex setting.
    hex << std::hex << std::showbase << mfw::MTDomain{200} << ' ' << 200;
    EXPECT_EQ(hex.str(), "MTDomain:200 0xc8") << "the number in decimal, the stream's base kept";
}

// A manager defined by the program itself, for some purpose of its own.
struct ProgramManager : mfw::MTDomainManager {
    void reserved0() override {}
    void reserved1() override {}
    void beforeAllocation() override { ++before; }
    void afterRelease() override { ++after; }
    int before = 0, after = 0;
};
ProgramManager programManager;
} // namespace
extern "C" {
// C linkage keeps the symbol name unmangled and default visibility lets it be exported, so a
// lookup by name could find it. The definition stands outside the unnamed namespace to have
// external linkage.
__attribute__((visibility("default"))) mfw::MTDomainManager* pointer_to_MTDomainManager = &programManager;
}
namespace {

// A real outside manager: a shared object, built here, that defines the symbol.
TEST(MTDomain, ManagerHearsEachAllocationAndRelease) {
    vp_testing::TempDir dir; // private: other test runs build the same file
    std::string src = dir.file("mtdm_manager.cpp"), so = dir.file("mtdm_manager.so");
    {
        // A C++ manager of the framework's own interface, as an outside library would ship it.
        std::ofstream c(src);
        // The counters have C linkage so that dlsym finds them by their plain names. The cast to
        // the base class comes before the conversion to void*, so the stored address is that of
        // the MTDomainManager part.
        c << "#include \"mfw/mt_domain.h\"\n"
             "extern \"C\" { int before_count, after_count; }\n"
             "struct M : mfw::MTDomainManager {\n"
             "  void reserved0() override {}\n"
             "  void reserved1() override {}\n"
             "  void beforeAllocation() override { ++before_count; }\n"
             "  void afterRelease() override { ++after_count; }\n"
             "};\n"
             "static M manager;\n"
             "extern \"C\" { void* pointer_to_MTDomainManager = static_cast<mfw::MTDomainManager*>(&manager); }\n";
    }
    std::string cmd = "c++ -std=c++17 -shared -fPIC -I" + vp_testing::sourceDir() +
                      "/framework/component/include -o " + so + " " + src + " 2>/dev/null";
    // A failed build skips the test instead of failing it, because a machine without a compiler
    // says nothing about the framework.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no C++ compiler to build the manager";
    // Once loaded, the manager is every later case's: it is loaded in a process of its own.
    vp_testing::inFreshProcess([&] {
        // RTLD_GLOBAL puts the library's symbols in the scope that later symbol lookups search,
        // and RTLD_NOW makes unresolved references fail here, where dlerror can report them.
        void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(h, nullptr) << dlerror();
        int* before = static_cast<int*>(dlsym(h, "before_count"));
        int* after = static_cast<int*>(dlsym(h, "after_count"));
        ASSERT_TRUE(before && after);
        ASSERT_NE(mfw::MTDomainBase::manager(), nullptr);
        // The component must come from new: the counts follow heap allocation and release, one
        // call for each.
        auto* c = new mfw::ComponentWithPorts("c");
        EXPECT_EQ(*before, 1);
        EXPECT_EQ(*after, 0);
        delete c;
        EXPECT_EQ(*before, 1);
        EXPECT_EQ(*after, 1);
    });
}

TEST(MTDomain, AManagerOfTheProgramItselfIsNotUsed) {
    // The program's own symbol (exported by its link) is not an object loaded after it.
    EXPECT_EQ(mfw::MTDomainBase::manager(), nullptr);
    auto* c = new mfw::ComponentWithPorts("c");
    delete c;
    // Both counters stay at zero after a full allocation and release, which shows that the
    // program's manager was never called.
    EXPECT_EQ(programManager.before, 0);
    EXPECT_EQ(programManager.after, 0);
}

// Relies on no manager having been loaded into this process; new and delete must then work with no
// hooks to call.
TEST(MTDomain, WithoutManagerAllocationJustWorks) {
    EXPECT_EQ(mfw::MTDomainBase::manager(), nullptr);
    auto* c = new mfw::ComponentWithPorts("c");
    delete c;
}

} // namespace
