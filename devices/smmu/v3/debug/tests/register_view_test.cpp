// The register view on a real debug interface over a real architecture model: the registers a
// debugger lists, their compound children and symbols, and reads and writes that reach the model's
// register file (traced as debug accesses) and fail before the first reset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mfw/event_source.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmu/huve_register_interface.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/debug_description.h"
#include "vqm/environment.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;

namespace {

using streams_t = SMMU::recorded_streams_t;

// Takes the place of a real trace sink when the model registers its sources. It drops what it is
// given, because the tests subscribe directly to the event sources they need through the model's
// tracer.
struct sink_t : trace_source_sink_if {
    void add_source(mfw::EventSourceBase*) override {}
};

// The fields of a raw write start: id, address, ns, beats, beat size, then the data as a
// little-endian number and its length in bytes.
struct write_listener_t {
    // Null until listen() has run. The destructor relies on this to tell whether there is a
    // callback to withdraw.
    RZO::v1::EventClass* ec = nullptr;
    // One inner vector per event, indexed as the tests use it: 0 id, 1 address, 2 ns, 3 beats, 4
    // beat size, 5 data, 6 data length in bytes.
    std::vector<std::vector<uint64_t>> events;
    static void on_event(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        std::vector<uint64_t> fields;
        // Each field is copied with its own size into a zeroed 64-bit number, so narrower fields
        // come out zero-extended on a little-endian host. A field wider than 8 bytes would overrun
        // v.
        for (uint32_t i = 0; i < 5; ++i) {
            uint64_t v = 0;
            std::memcpy(&v, record + ec->getFieldOffset(i), ec->getField(i)->getSize());
            fields.push_back(v);
        }
        // The data's 16-bit length stands just before its bytes.
        const uint8_t* data = record + ec->getFieldOffset(5);
        // Copied rather than read through a cast pointer, since nothing here guarantees that the
        // length is aligned inside the record.
        uint16_t n = 0;
        std::memcpy(&n, data - 2, 2);
        uint64_t v = 0;
        // At most 8 bytes fit the number. The length pushed after it is not clipped, so a longer
        // write would still show its real size.
        std::memcpy(&v, data, n < 8 ? n : 8);
        fields.push_back(v);
        fields.push_back(n);
        static_cast<write_listener_t*>(user)->events.push_back(fields);
    }
    void listen(mfw::EventSourceBase& s) {
        // Asks for all the fields of the source by setting one bit per field, for example (1 << 7)
        // - 1 = 0x7F for seven fields. on_event() addresses fields by position, so leaving one out
        // of the mask could break its indices. The shift needs fewer than 32 fields.
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&on_event, this);
    }
    // The event class holds a raw pointer to this listener, so the callback must go before the
    // listener does. The tests declare listeners as locals of the test body, which ends them while
    // the model and its sources are still alive.
    ~write_listener_t() {
        if (ec) ec->UnregisterCallback(&on_event, this);
    }
};

// The smallest common ground of the tests: a model with address translation operations (bit 15 of
// SMMU_IDR0, ATOS) and a Secure side (bit 31 of SMMU_S_IDR1). SMMU_IDR0 adds up to 0x0900A00B, and
// a test compares the register read through the debugger with this same function's result. VATOS,
// bit 20, stays clear here, and the test that needs it sets it on its own copy.
smmuv3_arch_features_if features() {
    smmuv3_arch_features_if f;
    f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24) | (1u << 15);
    f.SMMU_IDR1 = (8u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
    f.SMMU_IDR3 = 0;
    f.SMMU_IDR5 = 5 | (1u << 4);
    f.SMMU_S_IDR0 = 1u << 24;
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_AIDR = 0x0;
    return f;
}

// The member order matters, because members are destroyed in reverse. The view goes before the
// debug interface it was built on and before the model it targets, and the model goes before the
// sink, streams and bus master it was given pointers to or a generator from.
struct Rig : ::testing::Test {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    streams_t streams;
    sink_t sink;
    std::unique_ptr<smmuv3_arch_model_t> model;
    mfw::HUVEBase huve;
    SMMU::HUVERegisterInterface view{huve};
    // Borrowed from the model and valid only as long as the model lives.
    SMMU::smmu_debug_read_write_if* access = nullptr;
    std::map<std::string, vrtapi::HUVERegInfo_t> regs;  // top-level registers by name

    // Builds the whole chain but leaves out model->reset(). Tests that need register access call
    // it themselves, because one of them checks that access fails until then.
    void SetUp() override {
        // Tests here count trace events, so a bypass setting inherited from the shell is removed
        // before the bypass state is reset and the model is created.
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        model = create_smmuv3_arch_model();
        // Set before configuring, so that a refused configuration leaves its reason in
        // streams.error for the assertion below to print.
        model->set_streams(&streams);
        model->set_transaction_generator(master->control.createTransactionGenerator());
        ASSERT_TRUE(model->configure_from_features(features())) << streams.error.str();
        model->register_trace_sources(nullptr, &sink);
        access = &model->debug_read_write_interface();
        view.set_target(access);
        describe_registers(model->features(), view);
        // Registers and their fields share this one list, so the capacity has to cover both
        // together. The call reports how many entries it filled, and the resize below drops the
        // blank rest.
        std::vector<vrtapi::HUVERegInfo_t> all(1000);
        uint32_t n = 0;
        ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1000, &n, all.data()), vrtapi::HUVE_STATUS_OK);
        all.resize(n);
        for (const auto& r : all)
            regs.emplace(r.name, r);  // the first of a name: the register before any field of that name
    }
    // An unknown name throws std::out_of_range, which ends the test, instead of adding an empty
    // entry as operator[] would.
    const vrtapi::HUVERegInfo_t& reg(const std::string& name) { return regs.at(name); }
    // Looks up the fields of a register in the order the debug interface gives them: first the
    // child numbers, then the full description of each number from the register map. It uses
    // EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
    std::vector<vrtapi::HUVERegInfo_t> children(const std::string& name) {
        const vrtapi::HUVERegInfo_t& r = reg(name);
        // One slot more than the announced count keeps the buffer non-empty for a register without
        // fields, and leaves room for a surplus child to show up in n.
        std::vector<uint32_t> ids(r.details.count + 1);
        uint32_t n = 0;
        EXPECT_EQ(huve.HUVERegGetCompound(r.regNumber, 0, uint32_t(ids.size()), &n, ids.data()), vrtapi::HUVE_STATUS_OK);
        std::vector<vrtapi::HUVERegInfo_t> out;
        for (uint32_t i = 0; i < n; ++i) {
            // Stays default-constructed if the map has no entry with this number, so the result
            // still has one element per child.
            vrtapi::HUVERegInfo_t info;
            uint32_t got = 0;
            std::vector<vrtapi::HUVERegInfo_t> all(1000);
            huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1000, &got, all.data());
            for (uint32_t k = 0; k < got; ++k)
                if (all[k].regNumber == ids[i]) info = all[k];
            out.push_back(info);
        }
        return out;
    }
    // The value is copied out whatever the status, so a caller must check the status before
    // trusting it. The final 1 asks for side effects.
    vrtapi::HUVEReturn_t read(uint32_t regNumber, uint64_t& value) {
        vrtapi::HUVEReg_t q;
        q.regNumber = regNumber;
        uint32_t n = 0;
        const vrtapi::HUVEReturn_t s = huve.HUVERegRead(1, &q, &n, 1);
        std::memcpy(&value, q.bytes, 8);
        return s;
    }
    // Eight bytes are filled in whatever the register's width. The register's own size decides how
    // many reach the model: a write of SMMU_EVENTQ_IRQ_CFG2 is traced with a length of 4.
    vrtapi::HUVEReturn_t write(uint32_t regNumber, uint64_t value) {
        vrtapi::HUVEReg_t q;
        q.regNumber = regNumber;
        std::memcpy(q.bytes, &value, 8);
        uint32_t n = 0;
        return huve.HUVERegWrite(1, &q, &n, 1);
    }
    // Field names repeat between registers, so a field is searched among the children of its own
    // register and not in the map by name. If it is missing, the failure is recorded and 0 is
    // returned, and the calling test carries on with that number.
    uint32_t field(const std::string& reg_name, const std::string& field_name) {
        for (const auto& c : children(reg_name))
            if (field_name == c.name) return c.regNumber;
        ADD_FAILURE() << reg_name << "." << field_name;
        return 0;
    }
};

// The group list is compared as a whole, so the order in which the description opens its groups
// counts as well as their names.
TEST_F(Rig, EveryRegisterIsTakenAndGrouped) {
    std::vector<vrtapi::HUVERegGroup_t> groups(20);
    uint32_t n = 0;
    ASSERT_EQ(huve.HUVERegGetGroups(0, 20, &n, groups.data()), vrtapi::HUVE_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i)
        names.push_back(groups[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"ID registers", "Non-secure control registers",
                                               "Non-secure table and queue registers", "Non-secure GERROR group",
                                               "Non-secure ATOS operations", "Secure control registers",
                                               "Secure table and queue registers", "Secure GERROR group",
                                               "Secure ATOS operations"}));
    // One access record per register, whole or compound; the fields share their parent's.
    std::size_t top = 0;
    // Searching backwards from position 0 matches only at the start of the name, which makes this
    // a prefix test. The underscore matters: the field SMMUEN begins with SMMU but must not be
    // counted as a register.
    for (const auto& r : regs)
        if (r.first.rfind("SMMU_", 0) == 0) ++top;
    EXPECT_EQ(view.records(), top);
}

TEST_F(Rig, CompoundRegistersWithOneChildPerField) {
    const vrtapi::HUVERegInfo_t& cr0 = reg("SMMU_CR0");
    EXPECT_EQ(cr0.details.type, vrtapi::HUVE_REGTYPE_Compound);
    EXPECT_EQ(cr0.bitsWide, 32u);
    EXPECT_EQ(cr0.attribute, vrtapi::HUVE_REG_READ_WRITE);
    EXPECT_STREQ(cr0.description, "Non-secure Control Register 0");
    const auto kids = children("SMMU_CR0");
    // Fields come highest bits first, and the table gives width and lowest bit: VMW with 3 bits
    // from bit 6 covers bits 6 to 8.
    const struct {
        const char* name;
        uint32_t bits, lsb;
    } expect[] = {{"VMW", 3, 6}, {"ATSCHK", 1, 4}, {"CMDQEN", 1, 3}, {"EVENTQEN", 1, 2}, {"PRIQEN", 1, 1}, {"SMMUEN", 1, 0}};
    ASSERT_EQ(kids.size(), 6u);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        EXPECT_STREQ(kids[i].name, expect[i].name);
        EXPECT_EQ(kids[i].bitsWide, expect[i].bits) << expect[i].name;
        EXPECT_EQ(kids[i].lsbOffset, expect[i].lsb) << expect[i].name;
    }
    EXPECT_EQ(reg("SMMU_GERROR").attribute, vrtapi::HUVE_REG_READ_WRITE);
    EXPECT_EQ(reg("SMMU_GERRORN").attribute, vrtapi::HUVE_REG_READ_ONLY);
    // The attribute is what the debugger may do, not what software may do over the bus. The
    // architecture makes SMMU_IRQ_CTRLACK and SMMU_GATOS_PAR read-only to software, yet both are
    // writable here.
    EXPECT_EQ(reg("SMMU_IRQ_CTRLACK").attribute, vrtapi::HUVE_REG_READ_WRITE);
    EXPECT_EQ(reg("SMMU_GATOS_PAR").bitsWide, 64u);
    EXPECT_EQ(reg("SMMU_GATOS_PAR").attribute, vrtapi::HUVE_REG_READ_WRITE);
}

TEST_F(Rig, SymbolicFieldsFillGapsWithDecimalText) {
    // Keyed by "register.field" and filled only for fields displayed as symbols. A plain field
    // therefore has no key, which is why its absence is tested with count(): operator[] would
    // insert one.
    std::map<std::string, std::vector<std::string>> symbols;
    for (const char* r : {"SMMU_IDR0", "SMMU_GATOS_PAR", "SMMU_IDR5"})
        for (const auto& c : children(r)) {
            std::vector<std::string> s;
            for (uint32_t i = 0; i < c.symbols.numSymbols; ++i)
                s.push_back(c.symbols.symbols[i]);
            if (c.display == vrtapi::HUVE_REGTYPE_SYMBOL) symbols[std::string(r) + "." + c.name] = s;
        }
    EXPECT_EQ(symbols["SMMU_IDR0.TTENDIAN"],
              (std::vector<std::string>{"ttendian_mixed", "ttendian_reserved", "ttendian_le", "ttendian_be"}));
    const auto faultcode = symbols["SMMU_GATOS_PAR.FAULTCODE"];
    // A symbol's index is the field value it stands for. The largest named fault code is 255, so
    // the table has 256 entries, and a value without a name, such as 5, is filled with its own
    // decimal text.
    ASSERT_EQ(faultcode.size(), 256u);
    EXPECT_EQ(faultcode[0], "0");
    EXPECT_EQ(faultcode[2], "atosfault_C_BAD_STREAMID");
    EXPECT_EQ(faultcode[5], "5");
    EXPECT_EQ(faultcode[255], "atosfault_INV_REQ");
    // Seven entries mean that the largest named value is 6.
    EXPECT_EQ(symbols["SMMU_IDR5.OAS"].size(), 7u);
    EXPECT_EQ(symbols.count("SMMU_IDR0.VATOS"), 0u) << "a field without names is plain";

    // The table runs from 0 to the largest name; above 255 the field stays plain.
    mfw::HUVEBase other;
    SMMU::HUVERegisterInterface v(other);
    v.begin_group("g", "");
    v.begin_register("R", TraceEnumDescription(""), 0xa0000000, 1, 4);
    TraceEnumDescription gaps("gaps");
    // Added out of order and with 1 left out: the table must be sorted by value and filled up,
    // giving "zero", "1", "two".
    gaps.addValue(2, "two").addValue(0, "zero");
    // The last two arguments are the highest and the lowest bit. A is bits 1 to 0, and B below is
    // bits 31 to 2.
    v.add_field("A", gaps, 1, 0);
    TraceEnumDescription wide("wide");
    // A table up to 300 would pass the limit of 255, so B gets no symbols at all and is displayed
    // as hexadecimal.
    wide.addValue(300, "big");
    v.add_field("B", wide, 31, 2);
    v.end_register();
    v.begin_register("Odd", TraceEnumDescription(""), 0xa0000004, 7, 4);  // no such access kind
    v.end_register();
    v.end_group();
    std::vector<vrtapi::HUVERegInfo_t> all(10);
    uint32_t n = 0;
    other.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 10, &n, all.data());
    ASSERT_EQ(n, 3u) << "R, A and B; Odd is ignored";
    ASSERT_EQ(all[1].symbols.numSymbols, 3u);
    EXPECT_STREQ(all[1].symbols.symbols[0], "zero");
    EXPECT_STREQ(all[1].symbols.symbols[1], "1");
    EXPECT_STREQ(all[1].symbols.symbols[2], "two");
    EXPECT_EQ(all[2].display, vrtapi::HUVE_REGTYPE_HEX);
    EXPECT_EQ(all[2].symbols.numSymbols, 0u);
}

// The steps under the names the descriptions call them by build the same view as the visitor's
// own: the description attached and withdrawn, a group, a register with a field, closed.
TEST(RegisterView, NamedStepsBuildTheSameView) {
    using steps_t = std::function<void(SMMU::debug_register_visitor_if&)>;
    const TraceEnumDescription text("t");
    const steps_t own = [&](SMMU::debug_register_visitor_if& v) {
        v.set_print_id(nullptr);
        v.begin_group("g", "");
        v.begin_register("R", text, 0xa000002c, 1, 4);
        v.add_field("A", text, 3, 0);
        v.end_register();
        v.begin_register("S", text, 0xa0000028, 0, 4);
        v.end_register();
        v.end_group();
    };
    const steps_t named[] = {
        [&](SMMU::debug_register_visitor_if& v) {
            v.attach_description(nullptr);
            v.begin_group("g", "");
            v.add_register("R", text, 0xa000002c, 1, 4);
            v.add_field("A", text, 3, 0);
            v.end_register();
            v.add_register("S", text, 0xa0000028, 0, 4);
            v.end_register();
            v.end_group();
        },
        [&](SMMU::debug_register_visitor_if& v) {
            v.set_id_printer(nullptr);
            v.open_group("g", "");
            v.open_register("R", text, 0xa000002c, 1, 4);
            v.add_field("A", text, 3, 0);
            v.close_register();
            v.open_register("S", text, 0xa0000028, 0, 4);
            v.close_register();
            v.close_group();
        },
    };
    // Replays the steps on a new debug interface and view each time, so nothing carries over
    // between runs, and returns name, width and attribute of each entry as text. Comparing two
    // such strings compares contents and order in one go.
    const auto view = [](const steps_t& steps) {
        mfw::HUVEBase huve;
        SMMU::HUVERegisterInterface v(huve);
        steps(v);
        std::vector<vrtapi::HUVERegInfo_t> all(10);
        uint32_t n = 0;
        huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 10, &n, all.data());
        std::ostringstream os;
        for (uint32_t i = 0; i < n; ++i)
            os << all[i].name << " " << all[i].bitsWide << " " << all[i].attribute << ";";
        return os.str();
    };
    const std::string expected = view(own);
    // Without these two checks the comparison below would also pass if all the sequences built
    // nothing.
    EXPECT_NE(expected.find("R "), std::string::npos) << expected;
    EXPECT_NE(expected.find("S "), std::string::npos) << expected;
    for (const steps_t& steps : named)
        EXPECT_EQ(view(steps), expected);
}

// A begin with an access kind no debugger can use leaves the begun register as it was: it is
// handed over with its own identifier, never with the turned-away one's.
TEST_F(Rig, AnUnknownAccessKindLeavesTheBegunRegisterAsItWas) {
    model->reset();
    // Put straight into the register's storage, without a debugger write. The test leaves SMMU_CR0
    // alone, so the value 5 shows which of the two registers the view really reads.
    model->registers().bank().storage(v3::kSMMU_CR2).set_silently(0x5);
    mfw::HUVEBase other;
    SMMU::HUVERegisterInterface v(other);
    // A second view on the fixture's model, sharing its debug access but listing its registers on
    // its own debug interface.
    v.set_target(access);
    v.begin_group("g", "");
    v.begin_register("R", TraceEnumDescription(""), 0xa000002c, 1, 4);  // SMMU_CR2
    v.begin_register("Odd", TraceEnumDescription(""), 0xa0000020, 7, 4);  // SMMU_CR0, no such kind
    // Closes R, which is still the begun register after the refused begin. Had the refused call
    // replaced the identifier, R would now be listed but read SMMU_CR0.
    v.end_register();
    v.end_group();
    // Room for more than the one register expected, so that a wrongly listed second one would show
    // in n.
    std::vector<vrtapi::HUVERegInfo_t> all(4);
    uint32_t n = 0;
    ASSERT_EQ(other.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 4, &n, all.data()), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(all[0].name, "R");
    vrtapi::HUVEReg_t q;
    q.regNumber = all[0].regNumber;
    uint32_t done = 0;
    ASSERT_EQ(other.HUVERegRead(1, &q, &done, 1), vrtapi::HUVE_STATUS_OK);
    uint64_t value = 0;
    std::memcpy(&value, q.bytes, 8);
    EXPECT_EQ(value, 0x5u) << "R reads SMMU_CR2";
}

TEST_F(Rig, ReadsBeforeTheFirstResetFail) {
    uint64_t v = 0;
    EXPECT_NE(read(reg("SMMU_CR2").regNumber, v), vrtapi::HUVE_STATUS_OK);
    EXPECT_NE(write(reg("SMMU_CR2").regNumber, 1), vrtapi::HUVE_STATUS_OK);
    model->reset();
    EXPECT_EQ(read(reg("SMMU_CR2").regNumber, v), vrtapi::HUVE_STATUS_OK);
}

TEST_F(Rig, ReadsAndWritesReachTheRegisterFile) {
    model->reset();
    // The storage is read directly to check the debugger's writes, independently of the debugger's
    // own read path.
    v3_register_bank_t& bank = model->registers().bank();
    uint64_t v = 0;
    ASSERT_EQ(read(reg("SMMU_IDR0").regNumber, v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, features().SMMU_IDR0);
    // The field's value arrives shifted down to bit 0: ATOS is bit 15 of SMMU_IDR0, and the child
    // reads 1, not 0x8000.
    ASSERT_EQ(read(field("SMMU_IDR0", "ATOS"), v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, 1u) << "a child reads its bits of the parent";

    write_listener_t writes;
    writes.listen(model->registers().tracer().raw_register_start_write);
    ASSERT_EQ(write(reg("SMMU_EVENTQ_IRQ_CFG2").regNumber, 0x2F), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(bank.storage(v3::kSMMU_EVENTQ_IRQ_CFG2).get(), 0x2Fu);
    ASSERT_EQ(writes.events.size(), 1u);
    EXPECT_GE(writes.events[0][0], uint64_t(1) << 63) << "a debug-origin sequence number";
    EXPECT_EQ(writes.events[0][1], 0xBCu);
    EXPECT_EQ(writes.events[0][2], 1u) << "Non-secure";
    EXPECT_EQ(writes.events[0][4], 4u);
    EXPECT_EQ(writes.events[0][5], 0x2Fu);
    EXPECT_EQ(writes.events[0][6], 4u);

    // A field write keeps the other bits of its register.
    ASSERT_EQ(write(field("SMMU_EVENTQ_IRQ_CFG2", "SH"), 3), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(bank.storage(v3::kSMMU_EVENTQ_IRQ_CFG2).get(), 0x3Fu);
    ASSERT_EQ(write(field("SMMU_EVENTQ_IRQ_CFG2", "MemAttr"), 5), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(bank.storage(v3::kSMMU_EVENTQ_IRQ_CFG2).get(), 0x35u);

    // 64-bit registers go whole; Secure ones as Secure accesses.
    ASSERT_EQ(write(reg("SMMU_S_GERROR_IRQ_CFG0").regNumber, 0x12345678ABCull), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(writes.events.back()[1], 0x8068u);
    EXPECT_EQ(writes.events.back()[2], 0u);
    EXPECT_EQ(writes.events.back()[4], 8u);
    EXPECT_EQ(writes.events.back()[5], 0x12345678ABCull);
    EXPECT_EQ(writes.events.back()[6], 8u);
    ASSERT_EQ(read(reg("SMMU_S_GERROR_IRQ_CFG0").regNumber, v), vrtapi::HUVE_STATUS_OK);
    // Taken together, the two checks let the register drop bits that were written but not gain
    // any: what is stored must equal what is read, and must be a subset of the written value.
    EXPECT_EQ(v, 0x12345678ABCull & bank.storage(v3::kSMMU_S_GERROR_IRQ_CFG0).get());
    EXPECT_EQ(v, bank.storage(v3::kSMMU_S_GERROR_IRQ_CFG0).get());

    // The debug interface refuses writes to what the description calls read-only.
    EXPECT_NE(write(reg("SMMU_IDR0").regNumber, 0), vrtapi::HUVE_STATUS_OK);
}

// SMMU_S_INIT is the one Secure register a debugger reaches as non-secure: it reads it whatever the
// parameter, and writes it only when the parameter lets Non-secure writes through.
TEST_F(Rig, ADebuggerReachesSmmuSInitAsNonSecure) {
    model->reset();
    v3_register_bank_t& bank = model->registers().bank();
    write_listener_t writes;
    writes.listen(model->registers().tracer().raw_register_start_write);
    // Starts at 1, so that the 0 expected below can only come from the read itself.
    uint64_t v = 1;
    ASSERT_EQ(read(reg("SMMU_S_INIT").regNumber, v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, 0u);
    vp_testing::TraceListener refused;
    refused.listen(model->registers().tracer().register_disallowed_write_string);
    // The status is not checked, because the outcome shows in the traces: the raw write start is
    // traced even for a write that is then ignored, and the refusal is a separate event carrying
    // its reason as the last field.
    write(reg("SMMU_S_INIT").regNumber, 0);
    ASSERT_FALSE(writes.events.empty());
    EXPECT_EQ(writes.events.back()[1], 0x803Cu);
    EXPECT_EQ(writes.events.back()[2], 1u) << "Non-secure";
    ASSERT_EQ(refused.events.size(), 1u);
    EXPECT_NE(refused.events[0].back().find("-ns-"), std::string::npos) << refused.events[0].back();
    EXPECT_NE(refused.events[0].back().find("\nIgnored as: Non-secure access denied by parameter "
                                            "allow_non_secure_access_to_SMMU_S_INIT\n"),
              std::string::npos)
        << refused.events[0].back();
    bank.set_allow_non_secure_access_to_SMMU_S_INIT(true);
    write(reg("SMMU_S_INIT").regNumber, 0);
    EXPECT_EQ(writes.events.back()[2], 1u) << "Non-secure";
    // The listener is still attached, so the count staying at 1 shows that the second write
    // produced no refusal of its own.
    EXPECT_EQ(refused.events.size(), 1u) << "the parameter lets the write through";
}

TEST(ModelDebugAccess, RefusesSizesTheIdentifierDoesNotName) {
    streams_t streams;
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    model->set_streams(&streams);
    ASSERT_TRUE(model->configure_from_features(features()));
    model->reset();
    SMMU::smmu_debug_read_write_if& a = model->debug_read_write_interface();
    // The same model seen through its interface class. With several base classes a pointer may
    // shift on conversion, so the two checks below compare addresses after converting to the debug
    // access type.
    smmuv3_arch_model_if& interface = *model;
    EXPECT_EQ(&interface.get_debug_read_write_if(), &a) << "the model's operation answers the same base";
    EXPECT_EQ(&a, static_cast<SMMU::smmu_debug_read_write_if*>(model.get())) << "the model's own base";
    uint64_t v = 0;
    // The identifier of SMMU_CR2, used twice: 4 bytes are accepted and 8 refused, so a wrong size
    // fails the call instead of being clipped or widened. The checks run after reset, since
    // otherwise reads would fail for that reason alone.
    EXPECT_TRUE(a.debug_read(0xa000002c, &v, 4));
    EXPECT_FALSE(a.debug_read(0xa000002c, &v, 8)) << "the size given differs from the identifier's";
    EXPECT_FALSE(a.debug_read(0x9000002c, &v, 2)) << "two bytes";
    EXPECT_FALSE(a.debug_read(0xb800002c, &v, 7));
}

} // namespace

// The debugger's view of the error registers is the reverse of the bus's: GERRORN is read-only,
// so the debug interface refuses its write, while a write of GERROR reaches the register file,
// which keeps GERROR as the errors left it.
TEST_F(Rig, ADebuggerWritesGerrorAndOnlyReadsGerrorn) {
    model->reset();
    EXPECT_EQ(reg("SMMU_GERROR").attribute, vrtapi::HUVE_REG_READ_WRITE);
    EXPECT_EQ(reg("SMMU_GERRORN").attribute, vrtapi::HUVE_REG_READ_ONLY);
    write_listener_t writes;
    writes.listen(model->registers().tracer().raw_register_start_write);
    EXPECT_NE(write(reg("SMMU_GERRORN").regNumber, 1), vrtapi::HUVE_STATUS_OK);
    // Checked before the next write, so that the single event counted afterwards must belong to
    // SMMU_GERROR, at offset 0x60.
    EXPECT_TRUE(writes.events.empty()) << "refused before the model";
    EXPECT_EQ(write(reg("SMMU_GERROR").regNumber, 1), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(writes.events.size(), 1u);
    EXPECT_EQ(writes.events[0][1], 0x60u);
    EXPECT_EQ(writes.events[0][5], 1u);
    EXPECT_GE(writes.events[0][0], uint64_t(1) << 63) << "a debug write";
    // The write of 1 reported success, yet the register must still read 0. Starting from 1 makes
    // sure that the 0 was really delivered.
    uint64_t v = 1;
    ASSERT_EQ(read(reg("SMMU_GERROR").regNumber, v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(read(reg("SMMU_GERRORN").regNumber, v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v, 0u);
}

namespace {
// The model's debug access with what each call brought along written down.
struct recording_access_t : SMMU::smmu_debug_read_write_if {
    SMMU::smmu_debug_read_write_if& model;
    // The register number and the side-effects flag of each call, in call order. They are noted
    // before forwarding, so calls the model refuses are recorded too.
    std::vector<std::pair<int32_t, bool>> calls;
    explicit recording_access_t(SMMU::smmu_debug_read_write_if& m) : model(m) {}
    bool debug_read(uint32_t identifier, uint64_t* value, uint32_t bytes, int32_t number, bool side_effects) override {
        calls.emplace_back(number, side_effects);
        return model.debug_read(identifier, value, bytes, number, side_effects);
    }
    bool debug_write(uint32_t identifier, const uint64_t* value, uint32_t bytes, int32_t number,
                     bool side_effects) override {
        calls.emplace_back(number, side_effects);
        return model.debug_write(identifier, value, bytes, number, side_effects);
    }
};
} // namespace

// A debugger's register number and its side-effects choice reach the model's debug access as the
// debug interface gave them, for a whole register and for a field of one, reading and writing.
TEST(RegisterViewAccess, TheDebuggersRegisterNumberAndSideEffectChoiceReachTheModel) {
    streams_t streams;
    sink_t sink;
    std::unique_ptr<pv::BusMaster> master(new pv::BusMaster("top.smmu.tw", nullptr));
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    model->set_streams(&streams);
    model->set_transaction_generator(master->control.createTransactionGenerator());
    ASSERT_TRUE(model->configure_from_features(features()));
    model->register_trace_sources(nullptr, &sink);
    // Declared after the model and before the view, so that it is destroyed between them and
    // neither end of the chain is left with a dangling reference.
    recording_access_t recorder(model->debug_read_write_interface());
    mfw::HUVEBase huve;
    SMMU::HUVERegisterInterface view{huve};
    view.set_target(&recorder);
    describe_registers(model->features(), view);
    model->reset();
    std::vector<vrtapi::HUVERegInfo_t> all(1000);
    uint32_t n = 0;
    ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1000, &n, all.data()), vrtapi::HUVE_STATUS_OK);
    all.resize(n);
    // Returns the first entry with the name. The failure path returns 0u, not 0, because a
    // lambda's deduced return type must be the same in all its return statements.
    auto number_of = [&](const char* name) {
        for (const auto& r : all)
            if (std::string(r.name) == name) return r.regNumber;
        ADD_FAILURE() << name;
        return 0u;
    };
    uint32_t cr2_field = 0, children = 0;
    ASSERT_EQ(huve.HUVERegGetCompound(number_of("SMMU_CR2"), 0, 1, &children, &cr2_field), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(children, 1u);
    // The view numbers its registers from 1 in walk order, SMMU_IDR0 first; a field is reached
    // under its register's number.
    for (uint8_t side_effects : {0, 1}) {
        // Restarts the indices for each round, which must then hold five calls: three reads, the
        // read that precedes the write, and the write.
        recorder.calls.clear();
        vrtapi::HUVEReg_t q;
        uint32_t done = 0;
        for (uint32_t number : {number_of("SMMU_IDR0"), number_of("SMMU_CR2"), cr2_field}) {
            q.regNumber = number;
            ASSERT_EQ(huve.HUVERegRead(1, &q, &done, side_effects), vrtapi::HUVE_STATUS_OK);
        }
        q.regNumber = number_of("SMMU_EVENTQ_IRQ_CFG2");
        std::memset(q.bytes, 0, sizeof q.bytes);
        // Bytes are in little-endian order, so this sets the lowest eight bits and the cleared
        // rest stays 0.
        q.bytes[0] = 0x2F;
        ASSERT_EQ(huve.HUVERegWrite(1, &q, &done, side_effects), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(model->registers().bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG2).get(), 0x2Fu);
        // The debug interface reads a register's current value, without side effects, before
        // it writes it.
        ASSERT_EQ(recorder.calls.size(), 5u);
        // These are the numbers the view gave its registers. Reading the field passes the same
        // number as reading SMMU_CR2 as a whole, and SMMU_EVENTQ_IRQ_CFG2 comes later in the walk,
        // so its number is larger.
        EXPECT_EQ(recorder.calls[0].first, 1);
        EXPECT_GT(recorder.calls[1].first, 1);
        EXPECT_EQ(recorder.calls[2].first, recorder.calls[1].first) << "the field's register";
        EXPECT_GT(recorder.calls[3].first, recorder.calls[1].first);
        EXPECT_EQ(recorder.calls[4].first, recorder.calls[3].first);
        EXPECT_FALSE(recorder.calls[3].second);
        // Call 3 is left out because it is the debug interface's own read before the write. It
        // stays without side effects even in the round where the debugger asks for them.
        for (std::size_t k : {0u, 1u, 2u, 4u})
            EXPECT_EQ(recorder.calls[k].second, side_effects != 0) << k;
    }
}

// The virtualised translation registers keep their identifiers wherever SMMU_IDR2.BA_VATOS puts
// their page: a debugger reaches them through it, reading and writing.
TEST(RegisterViewAccess, VatosRegistersAreReachedWhereverTheirPageSits) {
    // Page 0, page 1 and a page further off. The features are fixed when a model is configured, so
    // each page gets a model, debug interface and view of its own.
    for (uint32_t page : {0u, 1u, 5u}) {
        streams_t streams;
        sink_t sink;
        std::unique_ptr<pv::BusMaster> master(new pv::BusMaster("top.smmu.tw", nullptr));
        std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
        model->set_streams(&streams);
        model->set_transaction_generator(master->control.createTransactionGenerator());
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR0 |= 1u << 20;  // VATOS
        // BA_VATOS is the lowest field of SMMU_IDR2, so the page number can be assigned without a
        // shift.
        f.SMMU_IDR2 = page;
        ASSERT_TRUE(model->configure_from_features(f)) << streams.error.str();
        model->register_trace_sources(nullptr, &sink);
        SMMU::smmu_debug_read_write_if& access = model->debug_read_write_interface();
        mfw::HUVEBase huve;
        SMMU::HUVERegisterInterface view{huve};
        view.set_target(&access);
        describe_registers(model->features(), view);
        model->reset();
        std::vector<vrtapi::HUVERegInfo_t> all(1000);
        uint32_t n = 0;
        ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1000, &n, all.data()), vrtapi::HUVE_STATUS_OK);
        // 0 stands for "not found": it is what remains if no entry has the name, and the assertion
        // after the loop stops the test before it is used.
        uint32_t sid = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (std::string(all[i].name) == "SMMU_VATOS_SID") sid = all[i].regNumber;
        ASSERT_NE(sid, 0u) << page;
        vrtapi::HUVEReg_t q;
        q.regNumber = sid;
        std::memset(q.bytes, 0, sizeof q.bytes);
        // One byte in each half of the 64-bit register: 0x55 at bit 0 and 0x03 at bit 32 give
        // 0x300000055. A path that carried only 32 bits would lose the 3.
        q.bytes[0] = 0x55;
        q.bytes[4] = 0x03;
        uint32_t done = 0;
        ASSERT_EQ(huve.HUVERegWrite(1, &q, &done, 1), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(model->registers().bank().storage(v3::kSMMU_VATOS_SID).get(), 0x300000055ull) << page;
        // Cleared again, so that the bytes checked below must come from the read and not from the
        // buffer just written.
        std::memset(q.bytes, 0, sizeof q.bytes);
        ASSERT_EQ(huve.HUVERegRead(1, &q, &done, 1), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(q.bytes[0], 0x55) << page;
        EXPECT_EQ(q.bytes[4], 0x03) << page;
    }
}
