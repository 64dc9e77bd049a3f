// The capability-tag controller: its added registers (against the reviewed listing), its data
// path through the remapper and the metadata controller, its parameters and the address and
// tag-address observation.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <typeinfo>
#include <utility>

#include "controller_bench.h"
#include "gen/factory_registry.h"
#include "memory_controllers/tmk_ruva.h"
#include "pv/metadata_controller.h"

using namespace mctest;
using Ruva = TMK_Ruva_ns::TMK_Ruva;
namespace reg = TMK_Ruva_ns::reg;

namespace {

using RuvaBench = BenchOf<Ruva>;

// Reads the whole file in one go. A file that cannot be opened gives an empty string rather than
// an error, so a caller has to tell a missing file from a real one by checking for emptiness.
std::string slurp(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads one register over the control bus. The result starts as 0xDEADBEEF so that a read which
// succeeds without delivering a value shows up in the caller's comparison. The check is an EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
uint32_t read(RuvaBench& b, uint64_t offset) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(b.apb->read32(offset, &v)) << std::hex << offset;
    return v;
}

TEST(TMKRuvaFrame, GeneratedListingMatchesTheReviewedOne) {
    const std::string listing = slurp(VP_TMK_RUVA_LISTING);
    // This has to come before the rewrite below: with an empty listing, an update run would
    // otherwise replace the reviewed text with nothing, and later runs would compare against that.
    ASSERT_FALSE(listing.empty());
    // Only the presence of the variable counts, not its value, so VP_UPDATE_GOLDEN=0 also rewrites
    // the reviewed listing.
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the skip leaves the test.
        std::ofstream(VP_TMK_RUVA_GOLDEN) << listing;
        GTEST_SKIP() << "rewrote " << VP_TMK_RUVA_GOLDEN;
    }
    EXPECT_EQ(slurp(VP_TMK_RUVA_GOLDEN), listing)
        << "(after a reviewed change of the frame data: VP_UPDATE_GOLDEN=1 rewrites " << VP_TMK_RUVA_GOLDEN << ")";
}

TEST(TMKRuvaFrame, AddedRegistersOnTheBus) {
    RuvaBench b;
    // 468 registers in all: 420 from the dynamic controller and 48 added here. The debug view test
    // expects the same sum, so a register added to the frame changes both.
    EXPECT_EQ(b.tmk->registerMap().size(), 420u + 48u);
    EXPECT_EQ(read(b, 0xD08), 0x7u);
    EXPECT_EQ(read(b, 0xD0C), 0xF0Fu);
    struct Case {
        uint64_t offset;
        uint32_t written;
        uint32_t readBack;
    };
    // Writing all ones shows which bits a register keeps: 0xC1C returns 0xFFF (the low 12 bits),
    // 0xC28 returns 0x1FF (the low 9), and 0xD10 returns all 32.
    for (const Case& c : {Case{0xC1C, 0xFFFFFFFF, 0xFFF}, Case{0xC28, 0xFFFFFFFF, 0x1FF}, Case{0xC88, 0x1234, 0x1234},
                          Case{0xD10, 0xFFFFFFFF, 0xFFFFFFFF}}) {
        EXPECT_TRUE(b.apb->write32(c.offset, c.written));
        EXPECT_EQ(read(b, c.offset), c.readBack) << std::hex << c.offset;
    }
    // Empties the recorder, so that the exact comparison below sees only the accesses made from
    // here on and not the writes of the loop above.
    b.recorder.take();
    uint32_t v = 0;
    // Misdirected accesses do not fail on the bus: reading a write-only register, writing a
    // read-only one and reading a hole all return true. The recorded events are the only sign of
    // them, which is why their order and text are compared in full.
    EXPECT_TRUE(b.apb->write32(0xD04, 1));
    EXPECT_TRUE(b.apb->read32(0xD04, &v));
    EXPECT_TRUE(b.apb->write32(0xBB8, 1));
    for (uint64_t hole : {0xBB4u, 0xBBCu, 0xBC4u}) EXPECT_TRUE(b.apb->read32(hole, &v));
    EXPECT_EQ(b.recorder.take(),
              (std::vector<std::string>{"TMK_RegWrite d04,0,1,TAG_CACHE_CTL", "TMK_ReadToWriteOnlyRegister d04",
                                        "TMK_WriteToReadOnlyRegister bb8", "TMK_AccessToUnimplementedRegister 1,bb4",
                                        "TMK_AccessToUnimplementedRegister 1,bbc",
                                        "TMK_AccessToUnimplementedRegister 1,bc4"}));
    // A controller reset returns them with the rest.
    b.control.reset(0);
    // The loop above left 0xFFF in this register, so reading zero proves that the reset reached
    // the added registers too.
    EXPECT_EQ(read(b, 0xC1C), 0u);
}

TEST(TMKRuvaDataPath, ThroughTheRemapperAndTheMetadataController) {
    // The override lets data accesses through without the controller being configured first; the
    // second half of the test shows the same read refused without it.
    RuvaBench b(mfw::Params{{"override_default_config", "true"}, {"metadata_controller.is_enabled", "0"}});
    ASSERT_TRUE(b.data->write32(0x80001000, 0xCAFE));
    uint32_t v = 0;
    ASSERT_TRUE(b.data->read32(0x80001000, &v));
    EXPECT_EQ(v, 0xCAFEu);
    std::vector<std::string> children;
    for (mfw::ComponentBase* c : b.tmk->childComponents()) children.push_back(c->getHierarchicalName());
    // An ASSERT, because the lines below index the list up to 3. The order is part of the check:
    // metadata controller at 2, remapper at 3.
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[2], b.tmk->getHierarchicalName() + ".metadata_controller");
    EXPECT_EQ(children[3], b.tmk->getHierarchicalName() + ".remapper");
    auto* md = dynamic_cast<pv::MetaData::MetaDataController*>(b.tmk->childComponents()[2]);
    ASSERT_NE(md, nullptr);
    // The parameter was given as "0" above, yet the child built inside this controller still
    // reports itself enabled.
    EXPECT_TRUE(md->enabled());
    // Without the override the controller holds the access (off a thread: refused at once).
    RuvaBench held;
    held.scheduler.onThread = false;
    EXPECT_FALSE(held.data->read32(0x80001000, &v));
}

// The controller answers only the remapper's routing question: a remapper told to hand DVM
// messages to its control port finds nothing bound there and ends the run when it checks.
TEST(TMKRuvaDataPath, TheRemapperFindsOnlyRemapBound) {
    // The bench's construction alone must end the process with status 1. EXPECT_EXIT runs it in a
    // child process, so the remaining tests carry on, and matches the pattern against what the
    // child wrote to stderr.
    EXPECT_EXIT(RuvaBench(mfw::Params{{"remapper.handling_of_dvm_messages_from_upstream", "handle"}}),
                testing::ExitedWithCode(1),
                "remapper: \\*\\*\\* ERROR detected on what is bound to the control port.\n.*"
                "handleDownstreamDVMMessageFromUpstream\n *however, the method is not bound!");
    // The counterpart with default parameters must print nothing. The inner scope destroys the
    // bench before the capture is read, so output from its teardown would count as well.
    testing::internal::CaptureStderr();
    { RuvaBench quiet; }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// With the remapper told to hand upstream snoops to its control port, a snoop from the memory side
// climbs through the metadata controller into the remapper and meets the controller's unbound
// behaviour, which says so; with the default it is forwarded and the control port hears nothing.
TEST(TMKRuvaDataPath, UpstreamSnoopsMeetTheUnboundBehaviourWhenHandled) {
    for (bool handle : {true, false}) {
        mfw::Params params{{"override_default_config", "true"}};
        if (handle) params["remapper.handling_of_upstream_snoop_requests"] = "handle";
        RuvaBench b(params);
        // Empty receivers at the upstream end: in the round with the default setting the snoops
        // are forwarded this far and need something bound to arrive at.
        b.dataMaster.pvbus_m.aceSnoopRequest.bindFunction([](ACE::SnoopRequest*) {});
        b.dataMaster.pvbus_m.debugACESnoopRequest.bindFunction([](ACE::SnoopRequest*) {});
        ACE::SnoopRequest q{};
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        b.ram->pvbus_s.aceSnoopRequest(&q);
        b.ram->pvbus_s.debugACESnoopRequest(&q);
        // The text is dropped on purpose, but the call is needed: it ends the capture, and gtest
        // aborts if a second stdout capture starts while one is still active in the next round.
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Two lines are expected in the handled round, one for the ordinary snoop and one for the
        // debug snoop.
        EXPECT_EQ(err, handle ? "*** Call to undefined behaviour:\n*** Call to undefined behaviour:\n" : "") << handle;
    }
}

// The metadata controller is a described type of the registry: its name, its description and
// its four parameters, and the controller made from it.
TEST(TMKRuvaDataPath, TheMetadataControllerTypeDescribesItself) {
    mfw::ComponentFactory* f = gen::newComponentFactory("PVMetadataController");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(gen::isModelFactory("PVMetadataController"));
    ASSERT_EQ(f->getSubcomponentCount(), 1u);
    const mfw::SubcomponentInfo* i = f->getSubcomponent(0);
    EXPECT_STREQ(i->targetInfo->targetName, "PVMetadataController");
    EXPECT_STREQ(i->targetInfo->description,
                 "MetaData controller that provides end-point storage to metadata in a system");
    std::vector<std::string> names;
    for (uint32_t k = 0; k < i->parameterCount; ++k) names.push_back(i->parameterInfos[k].name);
    EXPECT_EQ(names, (std::vector<std::string>{"is_enabled", "init_value", "init_values_json", "init_values_json_file"}));
    // The name comparison above does not stop the test when it fails, so this guards the indexing
    // of the parameter table that follows.
    ASSERT_GE(i->parameterCount, 4u);
    EXPECT_EQ(i->parameterInfos[1].defaultValue, 13);
    EXPECT_EQ(i->parameterInfos[1].maxValue, 63);
    // The JSON example must start right after the first newline of the description. If both were
    // missing, the left side would be npos and the right side npos + 1, which is 0, so the check
    // still fails.
    EXPECT_EQ(std::string(i->parameterInfos[2].description).find("{  \"default_capability_tag\": false,\n \"regions\": [\n"),
              std::string(i->parameterInfos[2].description).find('\n') + 1);
    // The component is owned here and outlives its factory, which is released on the next line and
    // not used again.
    std::unique_ptr<mfw::ComponentBase> c(f->instantiate("top.md", nullptr, {{"is_enabled", "1"}}));
    f->release();
    auto* md = dynamic_cast<pv::MetaData::MetaDataController*>(c.get());
    ASSERT_NE(md, nullptr);
    EXPECT_TRUE(md->enabled());
}

// Debuggers see "TMK-Ruva" listing the added registers with the dynamic controller's.
TEST(TMKRuvaFrame, DebugViewTargetName) {
    RuvaBench b;
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(b.tmk->debugObject()->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "TMK-Ruva");
    EXPECT_EQ(features.nrRegisterGroups, 1u);
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t n = 0;
    ASSERT_EQ(b.tmk->debugObject()->HUVERegGetGroups(0, 4, &n, groups), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(groups[0].numRegsInGroup, 420u + 48u);
}

// The type's records: its own four parameters, then the metadata controller's records under
// "metadata_controller", so that its parameters can be listed and set through the controller.
TEST(TMKRuvaParameters, FactoryRecordsDescribeTheMetadataController) {
    mfw::ComponentFactory* f = gen::newComponentFactory("TMK_Ruva");
    ASSERT_NE(f, nullptr);
    // A debugger shows each factory by its class.
    mfw::ComponentFactory* metadata = pv::MetaData::makeMetaDataControllerFactory();
    const std::pair<mfw::ComponentFactory*, const char*> classes[] = {
        {f, "TMK_RuvaComponentFactory"}, {metadata, "pv::MetaData::MetaDataControllerFactory"}};
    for (const auto& c : classes) {
        int status = -1;
        // typeid on the dereferenced pointer gives the dynamic class, not the ComponentFactory
        // base. The demangled name is allocated with malloc, hence the std::free below.
        char* cls = abi::__cxa_demangle(typeid(*c.first).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0) << c.second;
        EXPECT_STREQ(cls, c.second);
        std::free(cls);
    }
    metadata->release();
    ASSERT_EQ(f->getSubcomponentCount(), 2u);
    const mfw::SubcomponentInfo* own = f->getSubcomponent(0);
    // An empty path marks the record of the controller itself; records of children carry their
    // path relative to it.
    EXPECT_EQ(own->instancePath, "");
    EXPECT_STREQ(own->targetInfo->targetName, "TMK_Ruva");
    EXPECT_EQ(own->parameterCount, 4u);
    const mfw::SubcomponentInfo* md = f->getSubcomponent(1);
    EXPECT_EQ(md->instancePath, "metadata_controller");
    EXPECT_STREQ(md->targetInfo->targetName, "PVMetadataController");
    std::vector<std::string> names;
    for (uint32_t k = 0; k < md->parameterCount; ++k) names.push_back(md->parameterInfos[k].name);
    EXPECT_EQ(names, (std::vector<std::string>{"is_enabled", "init_value", "init_values_json", "init_values_json_file"}));
    // The controller's own factory describes the type as its tables do.
    metadata = pv::MetaData::makeMetaDataControllerFactory();
    ASSERT_EQ(metadata->getSubcomponentCount(), 1u);
    const mfw::SubcomponentInfo* hand = metadata->getSubcomponent(0);
    EXPECT_STREQ(hand->targetInfo->targetName, md->targetInfo->targetName);
    EXPECT_STREQ(hand->targetInfo->version, md->targetInfo->version);
    EXPECT_STREQ(hand->targetInfo->componentType, md->targetInfo->componentType);
    EXPECT_STREQ(hand->targetInfo->description, md->targetInfo->description);
    // The loop below indexes both tables by one count, so a difference has to stop the test here.
    ASSERT_EQ(hand->parameterCount, md->parameterCount);
    for (uint32_t k = 0; k < md->parameterCount; ++k) {
        const vrtapi::HUVEParameterInfo_t& a = hand->parameterInfos[k];
        const vrtapi::HUVEParameterInfo_t& t = md->parameterInfos[k];
        EXPECT_STREQ(a.name, t.name);
        EXPECT_STREQ(a.description, t.description) << t.name;
        EXPECT_EQ(a.dataType, t.dataType) << t.name;
        EXPECT_EQ(a.minValue, t.minValue) << t.name;
        EXPECT_EQ(a.maxValue, t.maxValue) << t.name;
        EXPECT_EQ(a.defaultValue, t.defaultValue) << t.name;
        EXPECT_STREQ(a.defaultString, t.defaultString) << t.name;
    }
    // Released only now, because `hand` and its parameter table were obtained from this factory
    // and are read up to the last comparison.
    metadata->release();
    EXPECT_EQ(f->findSubcomponent("metadata_controller"), md);
    // The remapper is a child component too, but the factory holds no record for it, so looking it
    // up gives null.
    EXPECT_EQ(f->findSubcomponent("remapper"), nullptr);
    f->release();
}

// The dynamic controller's flags keep their rule: off only for "false", "0" or an empty text.
TEST(TMKRuvaParameters, OverrideFlagsAreOffOnlyForFalseZeroOrEmpty) {
    const struct {
        const char* text;
        bool on;
    } cases[] = {{"no", true}, {"off", true}, {"00", true}, {"FALSE", false}, {"0", false}, {"", false}};
    // Both flags get the same text. "00" is on because it is not the text "0", although its number
    // is zero; "FALSE" is off, so letter case does not matter.
    for (const auto& c : cases) {
        RuvaBench b(mfw::Params{{"override_default_config", c.text}, {"passthrough_debug_access", c.text}});
        EXPECT_EQ(read(b, 0x000), c.on ? 0x3u : 0x0u) << c.text; // MEMC_STATUS
        EXPECT_EQ(b.tmk->passthroughFlag(), c.on) << c.text;
    }
}

TEST(TMKRuvaParameters, DiagnosticsAndAlternateTagCalc) {
    struct Case {
        const char* diagnostics;
        const char* alternate;
        bool on;
        std::string message;
    };
    // This flag reads the opposite way from the override flags: "true" in either case turns it on,
    // while "yes" leaves it off. In the last row diagnostics 0x100000001 is read as 1, which is
    // enough for the message, and 0x100000000 is read as 0, so the flag is off.
    const Case cases[] = {
        {"0", "true", true, ""},
        {"2", "TRUE", true, "tmk0: Alternate tag calculation enabled = 1\n"},
        {"3", "yes", false, "tmk0: Alternate tag calculation enabled = 0\n"},
        {"4", "false", false, "tmk0: Alternate tag calculation enabled = 0\n"},
        // A 32-bit reading: only the low word counts.
        {"0x100000001", "0x100000000", false, "tmk0: Alternate tag calculation enabled = 0\n"},
    };
    for (const Case& c : cases) {
        // Messages sent while the component is built come out at init through "$control".
        RuvaBench b(mfw::Params{{"diagnostics", c.diagnostics}, {"alternate_tag_calc", c.alternate}});
        EXPECT_EQ(b.tmk->alternateTagCalc(), c.on) << c.diagnostics;
        // All messages are joined before comparing, so an unexpected extra one fails the case as
        // well.
        std::string all;
        for (const auto& m : b.messages) all += m;
        EXPECT_EQ(all, c.message) << c.diagnostics;
    }
}

// Inside a memory element the controller's messages begin with its own name, not its path.
TEST(TMKRuvaParameters, MessagesBeginWithTheControllersOwnName) {
    RuvaBench b(mfw::Params{{"diagnostics", "4"}, {"override_default_config", "true"}}, {}, "css.mem.tmk0:tmk");
    ASSERT_EQ(b.tmk->getHierarchicalName(), "css.mem.tmk0.tmk");
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0], "tmk: Alternate tag calculation enabled = 0\n");
    b.messages.clear();
    EXPECT_TRUE(b.apb->write32(reg::MEMORY_ADDRESS_CTL, 0x1000));
    uint32_t v = 0;
    // 0x12340 lies above the tag base 0x1000 just written, so an ordinary read triggers the
    // warning. In the text, TagBase_l is the register value without its low 12 bits: 0x1000 >> 12
    // = 1.
    EXPECT_TRUE(b.data->read32(0x12340, &v));
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0], "tmk: A non-capability load/store is attempted to the tag region\n"
                             "TagBase_h: 0x00000000\nTagBase_l: 0x00000001\nTagBase  : 0x0000000000001000\n"
                             "T&S_addr : 0x0000000000012340\n");
}

TEST(TMKRuvaTags, TagAddressesAndTheTagRegionWarning) {
    struct Case {
        const char* what;
        uint32_t ctl, ctl2;
        bool alternate;
        uint64_t address;
        uint64_t tagPa;
        bool warns;
    };
    // The tag address is the base plus the address divided by 128. In the second row 0x1FFF gives
    // base 0x1000, and 0x800 >> 7 is 0x10, so the result is 0x1010; the alternate calculation
    // gives 0x4010. A warning needs a nonzero base and an address at or above it.
    const Case cases[] = {
        {"tag base 0: never a warning", 0, 0, false, 0xFFFFFFFFFFull, 0xFFFFFFFFFFull >> 7, false},
        {"low bits of MEMORY_ADDRESS_CTL are ignored", 0x1FFF, 0, false, 0x800, 0x1000 + (0x800 >> 7), false},
        {"the alternate calculation multiplies the base by 4", 0x1FFF, 0, true, 0x800, 0x4000 + (0x800 >> 7), false},
        {"exactly at the tag base", 0x1000, 0, false, 0x1000, 0x1000 + (0x1000 >> 7), true},
        {"high base word", 0, 0x2, false, 0x100000000ull, 0x200000000ull + (0x100000000ull >> 7), false},
    };
    for (const Case& c : cases) {
        RuvaBench b(mfw::Params{{"alternate_tag_calc", c.alternate ? "1" : "0"}}, {"TMK_Ruva_TagAddressGeneration"});
        b.tmk->reg(reg::MEMORY_ADDRESS_CTL).value = c.ctl;
        b.tmk->reg(reg::MEMORY_ADDRESS_CTL2).value = c.ctl2;
        // Drops whatever was sent while the bench was built, so that the count below covers this
        // one calculation.
        b.messages.clear();
        EXPECT_EQ(b.tmk->computeTagAddress(c.address), c.tagPa) << c.what;
        EXPECT_EQ(b.messages.size(), c.warns ? 1u : 0u) << c.what;
        // The trace event appears once per calculation, whether or not a warning goes with it.
        EXPECT_EQ(b.recorder.take().size(), 1u) << c.what;
    }
    RuvaBench b(mfw::Params{}, {"TMK_Ruva_TagAddressGeneration"});
    b.tmk->reg(reg::MEMORY_ADDRESS_CTL).value = 0x1000;
    b.messages.clear();
    b.tmk->computeTagAddress(0x12345);
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0], "tmk0: A non-capability load/store is attempted to the tag region\n"
                             "TagBase_h: 0x00000000\nTagBase_l: 0x00000001\nTagBase  : 0x0000000000001000\n"
                             "T&S_addr : 0x0000000000012345\n");
    // The last field is the tag address: 0x12345 >> 7 = 0x246, plus the base 0x1000, gives 0x1246.
    EXPECT_EQ(b.recorder.take(), std::vector<std::string>{"TMK_Ruva_TagAddressGeneration 12345,9,6,4,1246"});
}

TEST(TMKRuvaTags, RoutingDecisionsAreObservedOnlyWhenWanted) {
    // Nobody listens, diagnostics 3: nothing computed, no warning.
    {
        RuvaBench b(mfw::Params{{"override_default_config", "true"}, {"diagnostics", "3"}});
        b.tmk->reg(reg::MEMORY_ADDRESS_CTL).value = 0x1000;
        b.messages.clear();
        uint32_t v = 0;
        // The address is far above the tag base, so the check would warn if it ran; silence
        // therefore shows that it was skipped. Calling computeTagAddress directly, as the test
        // above does, has no such condition.
        EXPECT_TRUE(b.data->read32(0x80002000, &v));
        EXPECT_TRUE(b.messages.empty());
    }
    // Diagnostics 4: the tag check runs for the decision.
    {
        RuvaBench b(mfw::Params{{"override_default_config", "true"}, {"diagnostics", "4"}});
        b.tmk->reg(reg::MEMORY_ADDRESS_CTL).value = 0x1000;
        b.messages.clear();
        uint32_t v = 0;
        EXPECT_TRUE(b.data->read32(0x80002000, &v));
        ASSERT_EQ(b.messages.size(), 1u);
    }
    // The address trace shows the page, its translation and its shuttered form (mode 1).
    RuvaBench b(mfw::Params{{"override_default_config", "true"}}, {"TMK_Ruva_AddressGeneration"});
    b.tmk->reg(::TMK330::reg::ADDRESS_MAP).value = 1;
    // Commits the value assigned above, so that mode 1 is in force before the read.
    b.tmk->commitNextRegisters();
    uint32_t v = 0;
    EXPECT_TRUE(b.data->read32(0x80002010, &v));
    // One read gives one event. The offset 0x10 within the page is gone from the first address,
    // and the translation takes 0x80002000 to 0x2000.
    EXPECT_EQ(b.recorder.take(), std::vector<std::string>{"TMK_Ruva_AddressGeneration 1,80002000,2000,2000"});
}

} // namespace
