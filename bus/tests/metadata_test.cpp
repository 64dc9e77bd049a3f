// Metadata elements, blocks, windows, initial values and the metadata controller in a bus path.
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/metadata.h"
#include "pv/metadata_controller.h"
#include "pv/metadata_init.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pv;
using namespace pv::MetaData;

namespace {

// The metadata code is tested from the bottom up, from single element bytes to a controller on a
// live bus path. One element byte describes a 16-byte granule: the low nibble holds the memory
// tag, bit 5 the capability tag, and bits 4 and 6 mark the tag and the capability as written.
// Blocks, windows and operations work on arrays of these bytes, and a filler turns JSON regions
// into their starting values. The bench then sends accesses from a master through the controller
// to RAM and looks at the elements through debug reads. Its tests change the parameters first and
// then call build() again, because a controller takes them when it is constructed.
std::string str(PrintElement e) {
    std::ostringstream os;
    os << e;
    return os.str();
}

TEST(MetaDataElement, PartsAndPrintedForm) {
    // Writing a part also sets its mark: tag 0xA over 0x20 gives 0x20 | 0x10 | 0x0A = 0x3A, and
    // the capability bit survives.
    EXPECT_EQ(memory_tag_t::put(0x20, 0xA), 0x3A);
    // Setting the capability adds bit 5 and its mark, bit 6: 0x0A | 0x60 = 0x6A. Clearing it
    // removes bit 5 but still leaves the mark set.
    EXPECT_EQ(capability_valid_t::put(0x0A, 1), 0x6A);
    EXPECT_EQ(capability_valid_t::put(0xFF, 0), 0xDF); // bit 7 kept
    // The tag prints as a hex digit. In 0x3A bit 4 gives D and bit 5 gives V; in 0x05 both are
    // clear, which gives C and v.
    EXPECT_EQ(str({0x3A}), "a-DV");
    EXPECT_EQ(str({0x05}), "5-Cv");
    std::ostringstream os;
    os << std::dec << PrintElement{0xF} << 17; // the stream's own format comes back
    EXPECT_EQ(os.str(), "f-Cv17");
    // A width the caller set is not spent inside the element: it is back for the next value.
    std::ostringstream padded;
    // The width of 7 passes over the element and pads the 5 with six stars.
    padded << std::setfill('*') << std::setw(7) << PrintElement{0x3A} << 5;
    EXPECT_EQ(padded.str(), "a-DV******5");
    std::ostringstream st;
    // The two enums treat unknown values differently: status 7 prints as ERROR, but decision 9
    // prints nothing, so the bars end up side by side.
    st << SUCCESS << " " << op_status_t(7) << " " << ABORT_DATA_ACCESS << "|" << data_access_decision_t(9) << "|";
    EXPECT_EQ(st.str(), "SUCCESS ERROR ABORT_DATA_ACCESS||");
    // When results are combined the stronger one wins: a failure over a success, and a downstream
    // access over a local data access.
    EXPECT_EQ(combineStatus(SUCCESS, FAILURE), FAILURE);
    EXPECT_EQ(combineDecisions(DO_DOWNSTREAM_BUS_ACCESS, DO_DATA_ACCESS), DO_DOWNSTREAM_BUS_ACCESS);
}

TEST(MetaDataBlock, RangesStayInsideTheBlock) {
    // The count covers the granules touched, not length / 16: 0x1008..0x1017 lies in granules
    // 0x1000 and 0x1010, so 16 bytes give 2.
    EXPECT_EQ(granuleCount(0x1008, 16), 2u);
    EXPECT_EQ(granuleCount(0x1008, 0), 0u);
    // Eight bytes from four below the top would wrap past the end of the address space, and such a
    // range counts as no granules.
    EXPECT_EQ(granuleCount(~uint64_t(0) - 3, 8), 0u);
    // The arguments are size, base address and fill value. The second block starts 0x80 below the
    // top and asks for 0x100 bytes, so it would wrap; like the zero-sized one, it ends up empty
    // with no array.
    MetaDataBlock_t none(0, 0x1000, 0), wrap(0x100, ~uint64_t(0) - 0x7F, 0);
    EXPECT_TRUE(none.empty() && none.elements == nullptr);
    EXPECT_TRUE(wrap.empty() && wrap.elements == nullptr);

    // A 4-granule view with guard bytes either side: accesses past it touch nothing outside.
    uint8_t mem[6] = {0xEE, 0, 0, 0, 0, 0xEE};
    // 64 bytes make 4 granules, 0x1000..0x103F, held in mem[1]..mem[4]. The view writes straight
    // into mem, which is what lets the guard bytes show a stray write.
    MetaDataBlock_t b = MetaDataBlock_t::view(mem + 1, 64, 0x1000);
    // The range begins one granule before the view and ends well after it, so it has to be clipped
    // at both ends.
    b.fill<element_kind_t>(0xFF0, 0x20, 0x100);
    EXPECT_EQ(mem[0], 0xEE);
    EXPECT_EQ(mem[5], 0xEE);
    EXPECT_EQ(mem[1], 0x20);
    EXPECT_EQ(mem[4], 0x20);
    uint8_t out[8] = {};
    b.get<element_kind_t>(0x1030, out, 0, 0x40); // last granule in, three beyond
    EXPECT_EQ(out[0], 0x20);
    // Filling one part leaves the others alone: 0x20 keeps its capability bit and gains tag 0xA
    // and its mark, giving 0x3A.
    b.fill<memory_tag_t>(0x1010, 0xA, 16);
    EXPECT_EQ(mem[2], 0x3A);

    // Buffer indices follow the access start even when the block begins later.
    uint8_t in[4] = {0x15, 0x16, 0x17, 0x18};
    b.set<element_kind_t>(0xFF0, in, 0, 0x30); // granules 0xFF0 (outside), 0x1000, 0x1010
    // in[0] belongs to 0xFF0 and is dropped, so 0x1000 takes in[1] and 0x1010 takes in[2].
    // Counting from the block's start instead would put 0x15 here.
    EXPECT_EQ(mem[1], 0x16);
    EXPECT_EQ(mem[2], 0x17);

    // Copies duplicate the array.
    MetaDataBlock_t owned(32, 0, 0x7A), copy = owned;
    copy.elements[0] = 1;
    EXPECT_EQ(owned.elements[0], 0x7A);
    uint8_t c[2];
    // The cleaned copy drops both marks, 0x7A & ~0x50 = 0x2A, while the stored element keeps them.
    owned.getCleaned(0, c, 0, 32);
    EXPECT_EQ(c[0], 0x2A);
    EXPECT_EQ(owned.elements[0], 0x7A);
}

// In the first two rows no given element has bit 4, so the stored tag stays, bit 5 is taken from
// the given element and bit 6 is set: 0x20 over 0x0F gives 0x6F. In the third row 0x15 has bit 4
// and the tags are taken as well. This is not decided element by element: its neighbour 0x00 also
// replaces the stored tag and gains the mark, giving 0x10.
TEST(MetaDataBlock, MergedSet) {
    struct Case {
        uint8_t given[2], stored[2], expected[2];
    } cases[] = {
        {{0x20, 0x00}, {0x0F, 0x2F}, {0x6F, 0x4F}},
        {{0x05, 0x20}, {0x00, 0x00}, {0x40, 0x60}},
        {{0x15, 0x00}, {0x2F, 0x2F}, {0x15, 0x10}},
    };
    for (const Case& k : cases) {
        MetaDataBlock_t b(32, 0x2000, 0);
        b.elements[0] = k.stored[0];
        b.elements[1] = k.stored[1];
        b.setMerged(0x2000, k.given, 0, 32);
        EXPECT_EQ(b.elements[0], k.expected[0]);
        EXPECT_EQ(b.elements[1], k.expected[1]);
    }
}

TEST(MetaDataWindow, NarrowRestrictAndChecks) {
    uint8_t e[0x100] = {};
    MetaDataWindow_t w{e, 0x1000, 0x1FFF, 3};
    // The window is cut to its overlap with 0x1800..0x2FFF, which is 0x1800..0x1FFF, and moved to
    // start at 0x8000. The element pointer advances by 0x800 / 16 = 0x80, and the last address
    // becomes 0x8000 + 0x7FF.
    w.narrowAndTranslate(0x8000, 0x1800, 0x2FFF);
    EXPECT_EQ(w.elements, e + 0x80);
    EXPECT_EQ(w.first, 0x8000u);
    EXPECT_EQ(w.last, 0x87FFu);
    MetaDataWindow_t off{e, 0x1000, 0x1FFF, 3};
    off.narrowAndTranslate(0x8000, 0x4000, 0x4FFF);
    // Ranges that don't meet leave first above last, which is how an empty window is recognised.
    EXPECT_GT(off.first, off.last);
    MetaDataWindow_t r = MetaDataWindow_t{e, 0x1000, 0x1FFF, 3}.restrict(0x1100, 0x11FF);
    // Restricting moves the pointer as well: 0x100 bytes further in is 0x10 elements.
    EXPECT_EQ(r.elements, e + 0x10);

    MetaDataBlock_t b(0x100, 0x2000, 0x03);
    TransactionRecord tx;
    // The length of an access is beatCount << sizeCode, here 1 << 2 = 4 bytes, so one granule is
    // compared.
    tx.sizeCode = 2;
    tx.beatCount = 1;
    uint8_t want[2] = {3, 3};
    TagCheck ok{want};
    checkMemoryTags(ok, 0x2004, tx, b);
    EXPECT_EQ(ok.status, SUCCESS);
    uint8_t bad[2] = {4, 3};
    TagCheck fail{bad};
    uint8_t perByte[16] = {};
    EXPECT_EQ(checkMemoryTagsRecording(fail, perByte, 0x2004, tx, b), FAILURE);
    EXPECT_EQ(perByte[0], 2);
    checkMemoryTags(fail, 0x2010, tx, b); // a later match keeps the failure
    EXPECT_EQ(fail.status, FAILURE);
}

// The compared granules run from the access's granule for its offset in it plus its bytes: an
// access without data at an unaligned address still checks the granule it points into.
TEST(MetaDataWindow, TagChecksCoverTheOffsetAndTheBytes) {
    struct Case {
        uint64_t address;
        int32_t sizeCode;
        uint32_t beats;
        op_status_t expected;
    } cases[] = {
        {0x2004, -1, 1, FAILURE}, {0x2000, -1, 1, SUCCESS}, {0x2004, 2, 0, FAILURE}, {0x201C, 2, 1, SUCCESS},
        {0x201E, 2, 1, FAILURE},  {0x2010, 4, 1, SUCCESS},  {0x2018, 3, 2, FAILURE},
    };
    MetaDataBlock_t b(0x100, 0x2000, 0x03);
    b.elements[0] = 0x05; // granule 0x2000 holds another tag
    b.elements[2] = 0x05; // and granule 0x2020
    // Offset plus bytes, rounded up to 16, gives the granules compared. 0x201C with 4 bytes is 12
    // + 4 = 16, one granule, and passes; 0x201E is 14 + 4 = 18, which reaches the differing tag at
    // 0x2020 and fails. Code -1 means no data: at 0x2004 the offset of 4 still checks one granule,
    // but at 0x2000 there is nothing to compare and the check succeeds.
    for (const Case& k : cases) {
        TransactionRecord tx;
        tx.sizeCode = k.sizeCode;
        tx.beatCount = k.beats;
        const uint8_t want[4] = {3, 3, 3, 3};
        TagCheck c{want};
        checkMemoryTags(c, k.address, tx, b);
        EXPECT_EQ(c.status, k.expected) << std::hex << k.address << " code " << k.sizeCode << " beats " << k.beats;
    }
    // The whole expected value is compared with the stored tag: 0x13 is not tag 3.
    TransactionRecord tx;
    tx.sizeCode = 2;
    tx.beatCount = 1;
    const uint8_t wide[1] = {0x13};
    TagCheck c{wide};
    checkMemoryTags(c, 0x2010, tx, b);
    EXPECT_EQ(c.status, FAILURE);
}

TEST(MetaDataSpan, PrintedForm) {
    const uint8_t data[2] = {0xAB, 0x01};
    const uint8_t meta[1] = {0x3A};
    std::ostringstream a, b;
    // The last address is inclusive, so 0x10..0x11 is two bytes. Metadata is printed once for each
    // byte although both share one granule, so the single element appears twice.
    a << DataAndMetaDataSpan{data, meta, 0x10, 0x11};
    EXPECT_EQ(a.str(), "begin address: 0x0000000000000010\n(data:0x ab 01,\nmetadata:0x a-DV a-DV)");
    // Missing data still prints, as null, whereas missing metadata in the next case leaves its
    // whole part out.
    b << DataAndMetaDataSpan{nullptr, meta, 0x10, 0x10};
    EXPECT_EQ(b.str(), "begin address: 0x0000000000000010\n(data:0xnull,\nmetadata:0x a-DV)");
    std::ostringstream w;
    // The width is left for the 7 that follows, which is padded to 40 characters with 39 dots.
    w << std::setw(40) << DataAndMetaDataSpan{data, nullptr, 0x10, 0x10} << std::setfill('.') << 7;
    EXPECT_EQ(w.str(), "begin address: 0x0000000000000010\n(data:0x ab)" + std::string(39, '.') + "7");
    // A caller's base prefix and upper case leave the fixed digits alone, and stay in force after.
    std::ostringstream f;
    f << std::showbase << std::uppercase << std::hex << DataAndMetaDataSpan{data, nullptr, 0x1A, 0x1B} << 255;
    EXPECT_EQ(f.str(), "begin address: 0x000000000000001a\n(data:0x ab 01)0XFF");
}

TEST(CapabilityValidOp, TagsTheGranulesAnAccessCovers) {
    struct Case {
        uint64_t address, length, tagged;
    } cases[] = {{0x1F, 1, 1}, {0x1F, 2, 2}, {0x10, 0, 0}, {0x20, 32, 2}, {0x28, 32, 3}};
    // The granules touched are counted, not the bytes: 0x1F + 2 straddles a boundary and tags 2,
    // and 0x28 + 32 runs to 0x47 and tags the granules at 0x20, 0x30 and 0x40. A zero length tags
    // none.
    for (const Case& k : cases) {
        // Eight elements cover the region 0..0x7F exactly.
        uint8_t e[8] = {};
        details::SetMetaDataSingleOp_t<capability_valid_t> single(1);
        // The 32 given here does not decide the extent when the operation is applied to a region;
        // the length passed to applyToRegion does, so a length of 1 tags a single granule.
        MetaDataMultipleOp_t op(single, 32);
        EXPECT_TRUE(op.acceptsRegion(MetaDataRegion{e, 0, 0x7F, 3}));
        EXPECT_FALSE(op.acceptsRegion(MetaDataRegion{e, 0, 0x7F, 8}));
        EXPECT_EQ(op.applyToRegion(MetaDataRegion{e, 0, 0x7F, 3}, k.address, k.length, Tx_Result::OK), Tx_Result::OK);
        uint64_t n = 0;
        // A tagged element that was 0 holds the capability bit and its mark, 0x20 | 0x40 = 0x60.
        for (uint8_t x : e) n += x == 0x60;
        EXPECT_EQ(n, k.tagged) << k.address << "+" << k.length;
        // A result that is already an abort must come back unchanged and not be turned into OK.
        EXPECT_EQ(op.applyToRegion(MetaDataRegion{e, 0, 0x7F, 3}, 0, 16, Tx_Result::ABORT), Tx_Result::ABORT);
    }
}

// --- initial values ------------------------------------------------------------------------

struct Filler {
    std::vector<std::string> errors;
    // The callback captures this, so a Filler has to stay where it was built: a copy would go on
    // reporting into the first one's errors.
    MetaDataDefaultValueFiller f{[this](const std::string& t) { errors.push_back(t); }};
    explicit Filler(uint8_t d) { f.setDefault(d); }
    // Elements are filled in pairs from a 32-byte boundary and the one for the address is picked
    // out: 0xFFF0 fills from 0xFFE0 and takes index 1.
    uint8_t at(uint64_t a) {
        uint8_t e[2];
        f.fill(a & ~uint64_t(31), e, e + 2);
        return e[(a & 31) / 16];
    }
};

TEST(MetaDataInit, ExampleDocument) {
    Filler x(defaultElementFromInitValue(13));
    ASSERT_TRUE(x.f.loadFromString(kInitValuesJsonExample));
    // Elements set by a region carry no marks, unlike the default 0x4D, so the two can be told
    // apart even where their tags are equal.
    EXPECT_EQ(x.at(0x0), 0x0A);
    EXPECT_EQ(x.at(0xFFF0), 0x0A);
    EXPECT_EQ(x.at(0x10000), 0x4D);
    EXPECT_EQ(x.at(0x20000), 0x0C);
    EXPECT_EQ(x.at(0x4FFF0), 0x0C);
    // The end of a region is exclusive: 0x4FFF0 still has the region's value, and 0x50000 is back
    // at the default.
    EXPECT_EQ(x.at(0x50000), 0x4D);
    EXPECT_TRUE(x.errors.empty());
    // The low four bits of the value become the tag and bit 5 the capability, and mark bit 6 is
    // set: 63 gives 0x0F | 0x20 | 0x40 = 0x6F. Bit 4 is dropped, so 16 gives a bare 0x40.
    EXPECT_EQ(defaultElementFromInitValue(63), 0x6F);
    EXPECT_EQ(defaultElementFromInitValue(16), 0x40);

    Filler y(defaultElementFromInitValue(5));
    ASSERT_TRUE(y.f.loadFromString(R"({"default_capability_tag": true, "regions": [{"begin": 0, "end": 32}]})"));
    // The region names no tag, so it keeps 5 from the default, and its capability comes from
    // default_capability_tag: 0x25. That key has no effect outside the regions, where the value
    // stays 0x45.
    EXPECT_EQ(y.at(0), 0x25);
    EXPECT_EQ(y.at(0x100), 0x45);
}

TEST(MetaDataInit, Messages) {
    const std::string src = "parameter init_values_json: ";
    // An empty error list means that the document must load. Overlapping regions are accepted when
    // their tags agree, as are a region whose end equals its begin and an empty region list. A
    // refused document ends with the general loading message, and several problems found in one
    // object can share a single string.
    struct Case {
        const char* doc;
        std::vector<std::string> errors;
    } cases[] = {
        {R"({"regions": [{"begin": 8, "end": 32}]})",
         {src + "region 0: error related to key \"begin\" (begin address of a range): value must be aligned to 16\n",
          src + "error loading JSON\n"}},
        {R"({"regions": [{"begin": -16, "end": 32}]})",
         {src + "region 0: error related to key \"begin\" (begin address of a range): expected value in the range "
                "0..18446744073709551615\n",
          src + "error loading JSON\n"}},
        {R"({"regions": [{"begin": 0, "end": 32, "dwx_tag": 16}]})",
         {src + "region 0: error related to key \"dwx_tag\" (DWX allocation tag value): value outside of expected "
                "range 0..15\n",
          src + "error loading JSON\n"}},
        {R"({"regions": [{"begin": 0x100, "end": 0x80}]})",
         {src + "region 0: end value must be greater than begin value\n", src + "error loading JSON\n"}},
        {R"({"regions": [{"begin": 0, "end": 0x100, "dwx_tag": 1}, {"begin": 0x80, "end": 0x200, "dwx_tag": 2}]})",
         {src + "region 1: overlaps with an earlier region\n", src + "error loading JSON\n"}},
        {R"([1])", {src + "error: top level: expected type object but actual type is array\n", src + "error loading JSON\n"}},
        {R"({"extra": 1})",
         {src + "error related to key \"regions\" (list of regions): required key missing\nerror related to key "
                "\"extra\" (unexpected key): \n",
          src + "error loading JSON\n"}},
        {R"({"regions": 5})",
         {src + "regions array: expected type array but actual type is integer\nerror: regions array: expected "
                "type array but actual type is integer\n",
          src + "error loading JSON\n"}},
        {R"({"regions": [7]})",
         {src + "region 0: error: region 0: expected type object but actual type is integer\n",
          src + "error loading JSON\n"}},
        {R"({"regions": [{"begin": 0, "end": 0x100, "dwx_tag": 1}, {"begin": 0x80, "end": 0x200, "dwx_tag": 1}]})", {}},
        {R"({"regions": [{"begin": 16, "end": 16}]})", {}},
        {R"({"regions": []})", {}},
    };
    for (const Case& k : cases) {
        // A new filler for each document keeps one case's messages and regions out of the next.
        Filler x(0x4D);
        const bool ok = x.f.loadFromString(k.doc);
        EXPECT_EQ(ok, k.errors.empty()) << k.doc;
        EXPECT_EQ(x.errors, k.errors) << k.doc;
    }
    Filler z(0x4D);
    EXPECT_FALSE(z.f.loadFromFile("/nonexistent/init.json"));
    // A file that can't be read gives this one message, without the general loading error that
    // follows a bad document.
    EXPECT_EQ(z.errors, (std::vector<std::string>{"/nonexistent/init.json: unable to read file\n"}));
}

// --- the controller in a bus path -----------------------------------------------------------

struct ControllerBench : ::testing::Test {
    // Tests edit this map and call build() again; a controller that already exists does not follow
    // the change.
    mfw::Params params{{"is_enabled", "true"}};
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<MetaDataController> ctl;
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x200000, 3)};
    // The generator comes from the current master's control port, so replacing the master requires
    // a new build() before this is used again.
    TransactionGenerator* gen = nullptr;

    void build() {
        // The new controller is constructed before reset() destroys the old one, so for a moment
        // both exist under the same name.
        ctl.reset(new MetaDataController("top.mdc", nullptr, params));
        // Connected as a composition connects it: through the published ports.
        auto* in = dynamic_cast<Bus*>(ctl->lookupPort("pvbus_s"));
        auto* out = dynamic_cast<Bus*>(ctl->lookupPort("pvbus_m"));
        // A failed ASSERT returns from build() only. A test that calls build() itself would carry
        // on with the generator it had before.
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        master->pvbus_m.connectTo(*in);
        out->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    void SetUp() override { build(); }
    // One byte is read at any address in a granule and gives that granule's whole element. The
    // read goes through debug access, so it needs no bus transaction.
    uint8_t element(uint64_t a) {
        uint8_t v = 0;
        ctl->debugRead(a, &v, 1);
        return v;
    }
};

// Enabled or not, the ports a composition finds are the controller's own; when enabled, the
// mapper sits between them.
TEST_F(ControllerBench, PublishedPortsAreTheControllersOwn) {
    for (const char* enabled : {"true", "false"}) {
        SCOPED_TRACE(enabled);
        params = {{"is_enabled", enabled}};
        master.reset(new BusMaster("top.cpu", nullptr)); // no routes cached from the last round
        build();
        EXPECT_EQ(ctl->lookupPort("pvbus_s"), &ctl->pvbus_s());
        EXPECT_EQ(ctl->lookupPort("pvbus_m"), &ctl->pvbus_m());
        // A disabled controller has no mapper, so its two ports are compared with the mapper's
        // only in the enabled round.
        if (ctl->mapper()) {
            EXPECT_NE(&ctl->pvbus_s(), &ctl->mapper()->slavePort(0));
            EXPECT_NE(&ctl->pvbus_m(), &ctl->mapper()->masterPort(0));
        }
        ASSERT_TRUE(gen->write32(0x140, 0xC0DE));
        uint32_t v = 0;
        ASSERT_TRUE(gen->read32(0x140, &v));
        EXPECT_EQ(v, 0xC0DEu);
    }
}

TEST_F(ControllerBench, DisabledIsInvisible) {
    // The JSON is broken on purpose. With is_enabled absent the controller is off and must not
    // load it, so no error may appear.
    params = {{"init_values_json", "{"}};
    build();
    EXPECT_FALSE(ctl->enabled());
    EXPECT_EQ(ctl->mapper(), nullptr);
    EXPECT_TRUE(ctl->initErrors().empty());
    ASSERT_TRUE(gen->write32(0x100, 0x1234));
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x100, &v));
    EXPECT_EQ(v, 0x1234u);
}

// Disabled with nothing behind it, the controller is still invisible: the master's accesses meet
// the framework's unbound handling, each one, as they would with nothing connected to the master.
TEST(DisabledController, NothingBehindItMeetsTheUnboundHandlingOnEveryAccess) {
    MetaDataController ctl("top.mdc", nullptr, mfw::Params());
    BusMaster master("top.cpu", nullptr);
    master.pvbus_m.connectTo(*dynamic_cast<Bus*>(ctl.lookupPort("pvbus_s")));
    TransactionGenerator* gen = master.control.createTransactionGenerator();
    for (bool write : {false, true}) {
        // Both streams are captured anew in each round and must be released before the next, since
        // the test library allows one capture of a stream at a time.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        for (int k = 0; k < 3; ++k) {
            uint32_t v = 0;
            EXPECT_FALSE(write ? gen->write32(0x100, 0x1234) : gen->read32(0x100, &v)) << write << k;
        }
        testing::internal::GetCapturedStdout();
        // Three accesses must give three reports. A route remembered after the first access must
        // not silence the later ones.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "*** Call to undefined behaviour:\n*** Call to undefined behaviour:\n"
                  "*** Call to undefined behaviour:\n")
            << write;
    }
}

TEST_F(ControllerBench, DebugViewAndDefaults) {
    // The view is named after the controller's instance, and its owner (a debugger, a listing,
    // a trace plugin) finds it through the controller's "$control" port.
    mfw::MFWControlProtocol owner;
    owner.connectTo(ctl->findPort("$control"));
    ASSERT_FALSE(owner.populateHUVEMap.isUnbound());
    mfw::Component::HUVEMap map;
    owner.populateHUVEMap(map, "");
    // The view is registered under the instance name, with nothing in front because the prefix
    // passed in is empty.
    ASSERT_EQ(map.count("top.mdc"), 1u);
    uint32_t rev = 0;
    auto* huve = static_cast<vrtapi::HUVE*>(map["top.mdc"]->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t f;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&f), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(f.targetName, "top.mdc");
    EXPECT_STREQ(f.targetVersion, "0.11.34");
    auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(map["top.mdc"]->ObtainInterface("ComponentTraceInterface1", 0, &rev));
    ASSERT_NE(trace, nullptr);
    EXPECT_NE(trace->getTraceSourceByName("READ_METADATA"), nullptr);
    EXPECT_NE(trace->getTraceSourceByName("WRITE_METADATA"), nullptr);
    vrtapi::HUVEMemSpaceInfo_t space;
    uint32_t n = 0;
    ASSERT_EQ(huve->HUVEMemGetSpaces(0, 1, &n, &space), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(space.memSpaceName, "MetaDataControllerMemory");
    // The highest address is 2^52, one past a 52-bit range.
    EXPECT_EQ(space.maxAddress, 0x10000000000000u);
    vrtapi::HUVEMemBlockInfo_t block;
    ASSERT_EQ(huve->HUVEMemGetBlocks(0, 0, 1, &n, &block), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(block.name, "MetaDataMemory");
    EXPECT_EQ(block.startAddr, 0u);
    EXPECT_EQ(block.endAddr, 0x10000000000000u); // the space's highest address included
    // Debug reads and writes through the view: each byte names the element of its granule.
    auto at = [](uint64_t a) {
        vrtapi::HUVEOverlayAddr_t x;
        x.location.spaceId = 0;
        x.location.addr = a;
        return x;
    };
    uint8_t one = 0;
    ASSERT_EQ(huve->HUVEMemRead(at(0x12340), 1, 1, &one, &n, 0), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(one, 0x4D);
    const uint8_t pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Two units of 8 bytes all fall in one granule, so each byte overwrites the same element and
    // the last one, 16, remains. Reading at 0x500A then finds it from the middle of the granule.
    ASSERT_EQ(huve->HUVEMemWrite(at(0x5000), 2, 8, pattern, &n, 0), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(huve->HUVEMemRead(at(0x500A), 1, 1, &one, &n, 0), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(one, 16);
    uint8_t two[32];
    ASSERT_EQ(huve->HUVEMemRead(at(0x7FFF0), 32, 1, two, &n, 0), vrtapi::HUVE_STATUS_OK); // spans two blocks
    // Debug reads create blocks too. 0x12340, 0x5000 and 0x7FFF0 share the block below 0x80000,
    // and the second byte range of this read opens the next one.
    EXPECT_EQ(ctl->storage().blocks.size(), 2u);
    EXPECT_EQ(two[31], 0x4D);
    // The view's own callbacks move count units of the unit size given.
    uint8_t wide[18];
    // The buffer is two bytes longer than the 2 * 8 bytes requested, so a read that moved too much
    // would overwrite the 0xEE at its end.
    std::fill(std::begin(wide), std::end(wide), 0xEE);
    ASSERT_NE(ctl->debugView(), nullptr);
    EXPECT_EQ(ctl->debugView()->readMetaData(0x5000, 8, wide, 2), mfw::AccessFuncResult(0));
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 18),
              (std::vector<uint8_t>{16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 0xEE, 0xEE}));
    const uint8_t tags[4] = {0x21, 0x22, 0x23, 0x24};
    // The four bytes all name the granule at 0x6000, so the last, 0x24, is what stays. It is
    // stored as given, without marks being added.
    EXPECT_EQ(ctl->debugView()->writeMetaData(0x6000, 2, tags, 2), mfw::AccessFuncResult(0));
    EXPECT_EQ(element(0x600F), 0x24);

    params["init_value"] = "63";
    build();
    EXPECT_EQ(element(0), 0x6F);
}

// The factory describes its one type: category, empty version text, the four parameters.
TEST(MetaDataControllerFactoryTest, DescribesItsType) {
    mfw::QZSComponentFactory* f = makeMetaDataControllerFactory();
    ASSERT_EQ(f->getSubcomponentCount(), 1u);
    const mfw::SubcomponentInfo* own = f->getSubcomponent(0);
    EXPECT_EQ(own->instancePath, "");
    EXPECT_STREQ(own->targetInfo->targetName, "PVMetadataController");
    EXPECT_STREQ(own->targetInfo->componentType, "Peripheral");
    EXPECT_STREQ(own->targetInfo->version, "");
    EXPECT_STREQ(own->targetInfo->description,
                 "MetaData controller that provides end-point storage to metadata in a system");
    // The pointers must be equal: the factory hands out the shared description, not a copy with
    // the same text.
    EXPECT_EQ(own->targetInfo, MetaDataControllerFactory::description().getTargetInfo());
    const std::string example = std::string(" The format is as follows:\n") + kInitValuesJsonExample;
    // The order of the rows is part of the check, since they are matched to the published
    // parameters by index. String parameters have zero numeric limits, and only the integer has a
    // default in both numeric and text form.
    const struct {
        const char* name;
        uint32_t type;
        int64_t min, max, def;
        std::string text;
        const char* defText;
    } params[] = {
        {"is_enabled", vrtapi::HUVE_PARAM_BOOL, 0, 1, 0,
         "If false, disables the MetaData controller functionality, and makes the component invisible to passing "
         "transactions.", ""},
        {"init_value", vrtapi::HUVE_PARAM_INT, 0, 63, 13,
         "Initialize metadata memory with this value. If one of init_values_json or init_values_json_file is "
         "specified, this value applies only to any metadata not specified in the JSON.", "13"},
        {"init_values_json", vrtapi::HUVE_PARAM_STRING, 0, 0, 0,
         "A JSON value describing initial metadata values. Mutually exclusive with init_values_json_file." + example, ""},
        {"init_values_json_file", vrtapi::HUVE_PARAM_STRING, 0, 0, 0,
         "Path to a JSON file with initial metadata values. Mutually exclusive with init_values_json." + example, ""},
    };
    ASSERT_EQ(own->parameterCount, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const vrtapi::HUVEParameterInfo_t& p = own->parameterInfos[i];
        EXPECT_STREQ(p.name, params[i].name);
        EXPECT_EQ(p.dataType, params[i].type) << p.name;
        EXPECT_EQ(p.minValue, params[i].min) << p.name;
        EXPECT_EQ(p.maxValue, params[i].max) << p.name;
        EXPECT_EQ(p.defaultValue, params[i].def) << p.name;
        // None of the parameters can be changed while running, which fits a controller that reads
        // them at construction.
        EXPECT_EQ(p.isRunTime, 0u) << p.name;
        EXPECT_EQ(p.description, params[i].text);
        EXPECT_STREQ(p.defaultString, params[i].defText) << p.name;
    }
    // The descriptions reached through own are all read before the factory is released.
    f->release();
}

TEST_F(ControllerBench, PlainAccessesMakeNoBlocks) {
    ASSERT_TRUE(gen->write32(0x100, 1));
    // The storage is inspected directly because element() would itself create a block.
    EXPECT_TRUE(ctl->storage().blocks.empty());
}

TEST_F(ControllerBench, CapabilityTagsThroughAccesses) {
    TransactionAttributes a;
    a.setBit(TransactionAttributes::HAS_METADATA, true);
    // The attributes stay with the generator for its later accesses until they are replaced.
    gen->setTransactionAttributes(a);
    details::SetMetaDataSingleOp_t<capability_valid_t> set(1);
    MetaDataMultipleOp_t op(set, 0);
    uint8_t data[64] = {};
    // 16 bytes from 8 below a block boundary: the tags of both blocks change, nothing else.
    ASSERT_TRUE(gen->writeWithMetaData(0x7FFF8, 4, data, nullptr, &op));
    EXPECT_EQ(set.outcome, 1u);
    // The default 0x4D already has mark bit 6, so setting the capability adds bit 5 only: 0x4D |
    // 0x20 = 0x6D. The neighbours on either side must stay at 0x4D.
    EXPECT_EQ(element(0x7FFF0), 0x6D);
    EXPECT_EQ(element(0x80000), 0x6D);
    EXPECT_EQ(element(0x7FFE0), 0x4D);
    EXPECT_EQ(element(0x80010), 0x4D);

    // The far-atomic form (no data) is completed at the controller.
    details::SetMetaDataSingleOp_t<capability_valid_t> clear(0);
    // With no data to give the extent, the operation carries it: 32 bytes from 0x7FFF0.
    MetaDataMultipleOp_t op2(clear, 32);
    ASSERT_TRUE(gen->writeWithMetaData(0x7FFF0, 0, nullptr, nullptr, &op2));
    EXPECT_EQ(clear.outcome, 1u);
    // Clearing removes bit 5 and keeps mark bit 6, so 0x6D returns to the same value as the
    // default.
    EXPECT_EQ(element(0x7FFF0), 0x4D);

    // Reading the elements back.
    uint8_t buf[4] = {};
    GetMetaDataOp get(buf, false);
    ctl->debugWrite(0x1000, data, 1);
    uint32_t v;
    ASSERT_TRUE(gen->readWithMetaData(0x1000, 2, &v, nullptr, &get));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(get.status, SUCCESS);
}

// An operation whose check returns a fixed decision. It counts the calls to applyToAccess and has
// each one zero an element, so an unwanted completion shows in both the count and the storage.
struct DecidingOp : MetaDataOpInterface {
    uint8_t decision;
    int completes = 0;
    explicit DecidingOp(uint8_t d) : decision(d) {}
    bool acceptsRegion(const MetaDataRegion&) override { return true; }
    uint8_t checkAccess(const MetaDataOpContext&) override { return decision; }
    Tx_Result applyToRegion(const MetaDataRegion&, uint64_t, uint64_t, Tx_Result s) override { return s; }
    Tx_Result applyToAccess(const MetaDataOpContext& c, Tx_Result) override {
        ++completes;
        c.block->fill<element_kind_t>(c.address, 0, 16);
        return Tx_Result::OK;
    }
};

TEST_F(ControllerBench, CheckDecisions) {
    TransactionAttributes a;
    a.setBit(TransactionAttributes::HAS_METADATA, true);
    gen->setTransactionAttributes(a);
    uint32_t v = 0xABCD;
    // Decision 2 makes the access fail. Decision 3 sends it on to the RAM without the controller
    // completing it, so applyToAccess must not run for either.
    DecidingOp abort(2), pass(3);
    EXPECT_FALSE(gen->writeWithMetaData(0x2000, 2, &v, nullptr, &abort));
    ASSERT_TRUE(gen->writeWithMetaData(0x2000, 2, &v, nullptr, &pass));
    EXPECT_EQ(abort.completes + pass.completes, 0);
    EXPECT_EQ(element(0x2000), 0x4D);
    uint32_t back = 0;
    // The metadata attribute is removed so that the read back is a plain one and sees just what
    // the RAM holds.
    gen->setTransactionAttributes(TransactionAttributes());
    ASSERT_TRUE(gen->read32(0x2000, &back));
    EXPECT_EQ(back, 0xABCDu);
}

TEST_F(ControllerBench, InitialisationErrorsAreGathered) {
    char path[] = "/tmp/mdcXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before build() reads it.
    std::ofstream(path) << R"({"regions": [{"begin": 0, "end": 16, "dwx_tag": 2}]})";
    params["init_values_json_file"] = path;
    build();
    EXPECT_TRUE(ctl->initErrors().empty());
    // The region's tag 2 is stored without marks, which shows that the file was used and not the
    // default 0x4D.
    EXPECT_EQ(element(0), 0x02);

    // The file parameter is still in the map, so both sources are now given. That is one error,
    // raised even though each source is valid by itself.
    params["init_values_json"] = R"({"regions": []})";
    build();
    ASSERT_EQ(ctl->initErrors().size(), 1u);
    EXPECT_EQ(ctl->initErrors().front(), "top.mdc: must not specify both init_values_json and init_values_json_file\n");

    params.erase("init_values_json_file");
    params["init_values_json"] = R"({"regions": [{"begin": 8, "end": 16}]} x)";
    build();
    ASSERT_EQ(ctl->initErrors().size(), 3u);
    // The controller puts its own message, naming the parameter at fault, after the ones raised
    // while loading.
    EXPECT_EQ(ctl->initErrors().back(),
              "top.mdc: errors encountered loading JSON specified in parameter init_values_json\n");
    std::remove(path);
}

} // namespace
