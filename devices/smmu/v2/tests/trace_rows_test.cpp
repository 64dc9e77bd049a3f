// The model's trace sources as a plugin sees them: every source made from its row, registered
// on a component trace and read back through the plugin interface.
#include "smmuv2/trace_rows.h"
#include "smmuv2/model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/trace_listener.h"

namespace {

// Appended directly to vp_testing::sourceDir(), so the leading slash is the separator between the
// two.
const char* const kGolden = "/devices/smmu/v2/tests/golden/trace_sources.txt";

// Sets or clears an environment variable for one scope.
class scoped_env_t {
public:
    // The name is kept as a pointer and used again in the destructor, so it must outlive the
    // object; the tests pass string literals.
    scoped_env_t(const char* name, const char* value) : name_(name) {
        // The old value is copied before anything is changed, because setenv and unsetenv may
        // overwrite or invalidate the string getenv returned.
        if (const char* old = std::getenv(name))
            old_ = std::make_unique<std::string>(old);
        // A null value removes the variable, while an empty string leaves it set but empty.
        // ConditionalSourcesAreLeftOut tests the two as different cases.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A null old_ means the variable did not exist before, so it is removed again rather than left
    // behind as an empty one.
    ~scoped_env_t() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::unique_ptr<std::string> old_;
};

// Line breaks as \n, the way the texts are quoted.
std::string quoted(const char* text) {
    std::string s = "\"";
    // Only line breaks are escaped; quotes and backslashes pass through unchanged. Each
    // description thus stays on one line of the listing, which the line-by-line comparison with
    // the golden depends on.
    for (const char* p = text; *p; ++p)
        s += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    return s + "\"";
}

const char* kind_name(uint32_t kind) {
    switch (kind) {
    case RZO::v1::FIELD_UNSIGNED: return "unsigned";
    case RZO::v1::FIELD_SIGNED: return "signed";
    case RZO::v1::FIELD_BOOL: return "bool";
    case RZO::v1::FIELD_ENUM: return "enum";
    case RZO::v1::FIELD_FLOAT: return "float";
    case RZO::v1::FIELD_STRING: return "string";
    }
    // A kind without a case is printed as a question mark, so it shows up as a difference from the
    // golden instead of stopping the listing.
    return "?";
}

// The registered sources in registration order, each read by name through the interface.
std::string listing(RZO::v1::ComponentTraceInterface& trace) {
    std::ostringstream os;
    std::size_t n = 0;
    // The order comes from the registration table and not from the trace, which is only asked by
    // name. A row whose source was not registered is skipped without using up a number, so the
    // numbering has no gaps.
    for (const SMMU::registration_entry_t& e : SMMU::k_registration_order) {
        RZO::v1::TraceSource* s = trace.getTraceSourceByName(e.row->name);
        if (!s)
            continue;
        os << "source " << ++n << " " << s->getName() << "\n  " << quoted(s->getDescription()) << "\n";
        for (uint32_t i = 0; i < s->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = s->getField(i);
            os << "  field " << f->getName() << " " << kind_name(f->getKind()) << " size " << f->getSize()
               << " max " << f->getMaxSize() << " " << quoted(f->getDescription()) << "\n";
            // A field without value names adds no lines here; the others get one line per value,
            // indented below the field, in the order the interface gives them.
            for (uint32_t v = 0; v < f->getNumEnumValues(); ++v)
                os << "    " << f->getEnumValue(v).value << " " << f->getEnumValue(v).name << "\n";
        }
    }
    return os.str();
}

// Member order matters. The initialiser of added uses the allocator, the sources and the trace, so
// it must be declared after them. Destruction runs the other way: the trace goes first, then the
// sources, and last the allocator that deferred sources point to through deferral_context.
struct registered_t {
    SMMU::smmu_allocator_t allocator;
    std::unique_ptr<SMMU::row_trace_sources_t> sources = std::make_unique<SMMU::row_trace_sources_t>();
    mfw::ComponentTrace trace;
    std::size_t added;
    explicit registered_t(uint8_t stream_mapping_flags = 0)
        : added(SMMU::register_trace_sources(trace, sources->slots(), &allocator, stream_mapping_flags)) {}
};

TEST(SMMUv2TraceRows, ListingMatchesTheGolden) {
    // Without this variable two of the sources are not registered and the count would be 109, not
    // 111. It has to be set before registered_t is built, because registration happens in that
    // constructor.
    scoped_env_t internal("QEV_SMMU_INTERNAL", "1");
    registered_t r;
    ASSERT_EQ(r.added, SMMU::kTraceSourceCount);
    ASSERT_EQ(r.trace.getNumOfTraceSources(), 111u);
    // Each name once: the listing by name covers every source the trace offers.
    std::set<std::string> names;
    for (const SMMU::registration_entry_t& e : SMMU::k_registration_order)
        EXPECT_TRUE(names.insert(e.row->name).second) << e.row->name;

    const std::string got = listing(r.trace);
    const std::string path = vp_testing::sourceDir() + kGolden;
    // The variable's presence is enough, whatever its value. The count assertions above still end
    // the test before a rewrite, and the skip keeps a rewriting run from being reported as a
    // passed comparison.
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(path) << got;
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    // A missing or unreadable golden leaves this text empty. The loop below would then run zero
    // times, so the test fails here with the path instead.
    ASSERT_FALSE(want.str().empty()) << path;
    std::istringstream w(want.str()), g(got);
    std::string lw, lg;
    // The golden's lines drive the loop, and the first missing or differing line ends the test, so
    // one inserted line does not produce a failure for every line after it.
    for (int line = 1; std::getline(w, lw); ++line) {
        ASSERT_TRUE(static_cast<bool>(std::getline(g, lg))) << "listing ends before golden line " << line;
        ASSERT_EQ(lg, lw) << "line " << line << " (after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << path
                          << ")";
    }
    // The loop stops at the golden's last line, so extra lines at the end of the listing are
    // caught only here.
    EXPECT_FALSE(static_cast<bool>(std::getline(g, lg))) << "listing goes on: " << lg;
}

// Every source is an object of a class of its own, which its owner names; two sources of one
// signature are two classes.
TEST(SMMUv2TraceRows, EachSourceIsAnObjectOfTheClassItsOwnerNames) {
    scoped_env_t internal("QEV_SMMU_INTERNAL", "1");
    registered_t r;
    struct named_t {
        const char* owner;
        const char* cls;
        const char* row;
        const mfw::EventSourceBase* source;
        bool own_class;
    };
    std::vector<named_t> named;
// The row token serves both as the member of row_trace_sources_t and, as text, as the name the
// source must report. own_class holds when the owner's class is exactly that member's type and is
// not the bare deferred_table_trace_t<void(bool)> template. The macro uses the local r and named,
// so it only works inside this test.
#define SMMUV2_CHECK_NAMED(owner, cls, row)                                                                  \
    named.push_back({#owner, #cls, #row, &r.sources->row,                                                  \
                     std::is_same_v<SMMU::owner::cls, decltype(SMMU::row_trace_sources_t::row)> &&         \
                         !std::is_same_v<SMMU::owner::cls, SMMU::deferred_table_trace_t<void(bool)>>});
// The class lists hand over just a class and a row, so each owner needs a small wrapper that
// supplies its own name.
#define SMMUV2_CHECK_MODEL(cls, row) SMMUV2_CHECK_NAMED(smmu_t, cls, row)
#define SMMUV2_CHECK_BANKS(cls, row) SMMUV2_CHECK_NAMED(context_banks_t, cls, row)
#define SMMUV2_CHECK_TLB(cls, row) SMMUV2_CHECK_NAMED(tlb_t, cls, row)
#define SMMUV2_CHECK_PINS(cls, row) SMMUV2_CHECK_NAMED(interrupt_pins_t, cls, row)
#define SMMUV2_CHECK_REPLAY(cls, row) SMMUV2_CHECK_NAMED(reentrancy_controller_t, cls, row)
    SMMUV2_MODEL_TRACE_CLASSES(SMMUV2_CHECK_MODEL)
    SMMUV2_CONTEXT_BANK_TRACE_CLASSES(SMMUV2_CHECK_BANKS)
    SMMUV2_TLB_TRACE_CLASSES(SMMUV2_CHECK_TLB)
    SMMUV2_INTERRUPT_PIN_TRACE_CLASSES(SMMUV2_CHECK_PINS)
    SMMUV2_REENTRANCY_TRACE_CLASSES(SMMUV2_CHECK_REPLAY)
#undef SMMUV2_CHECK_REPLAY
#undef SMMUV2_CHECK_PINS
#undef SMMUV2_CHECK_TLB
#undef SMMUV2_CHECK_BANKS
#undef SMMUV2_CHECK_MODEL
#undef SMMUV2_CHECK_NAMED
    EXPECT_EQ(named.size(), 81u);
    for (const named_t& n : named) {
        EXPECT_TRUE(n.own_class) << n.owner << "::" << n.cls;
        EXPECT_STREQ(n.source->getName(), n.row) << n.owner << "::" << n.cls;
    }
    // A class defines its source once, by its own definition.
    SMMU::smmu_t::reset_trace_t unregistered{SMMU::v2_rows::reset_sequence};
    // Construction from a row does not define the source: the name stays empty until define()
    // runs.
    EXPECT_STREQ(unregistered.getName(), "");
    unregistered.define();
    EXPECT_STREQ(unregistered.getName(), "reset_sequence");
    ASSERT_NE(unregistered.getField(0), nullptr);
    // getField answers null past the last field, so a null at index 1 shows that define() added
    // the row's single field once.
    EXPECT_EQ(unregistered.getField(1), nullptr) << "one field, added once";
    static_assert(!std::is_same_v<SMMU::smmu_t::add_ns_global_fault_trace_t, SMMU::smmu_t::add_s_global_fault_trace_t>,
                  "one signature, two sources, two classes");
    static_assert(!std::is_same_v<SMMU::interrupt_pins_t::smmu_xgirpt_t, SMMU::interrupt_pins_t::smmu_xgcfgirpt_t>,
                  "one signature, two sources, two classes");
    static_assert(std::is_same_v<SMMU::smmu_t::context_bank_commentary_t, SMMU::context_bank_commentary_t>, "");
    static_assert(std::is_same_v<decltype(SMMU::interrupt_pins_t::smmu_iprt_xgirpt),
                                 SMMU::interrupt_pins_t::smmu_xgirpt_t>,
                  "the owner's member is of the named class");
    static_assert(std::is_same_v<decltype(SMMU::tlb_t::tlb_sync), SMMU::tlb_t::tlb_sync_trace_t>, "");
    static_assert(std::is_same_v<decltype(SMMU::context_banks_t::ld_access_fault),
                                 SMMU::context_banks_t::ld_access_fault_trace_t>,
                  "");
}

// A plugin lists a field's value names by value, as the trace framework keeps them, whatever order
// the model registers them in (its own: cmo_permission_fault's 8, 7, 6 lists as 6, 7, 8); a value
// named twice keeps its first name, or both in registration order where the field keeps them;
// each name is the source's own copy.
TEST(SMMUv2TraceRows, PluginsListEveryFieldsValueNamesByValue) {
    // The loop below asserts that every row of the registration table has a source, so the
    // conditional ones must be registered too.
    scoped_env_t internal("QEV_SMMU_INTERNAL", "1");
    registered_t r;
    using pairs_t = std::vector<std::pair<uint32_t, std::string>>;
    std::size_t lists = 0;
    for (const SMMU::registration_entry_t& e : SMMU::k_registration_order) {
        RZO::v1::TraceSource* s = r.trace.getTraceSourceByName(e.row->name);
        ASSERT_NE(s, nullptr) << e.row->name;
        for (std::size_t i = 0; i < e.row->field_count; ++i) {
            const SMMU::trace_field_row_t& row = e.row->fields[i];
            if (!row.values)
                continue;
            SCOPED_TRACE(std::string(e.row->name) + "." + row.name);
            pairs_t want;
            for (std::size_t v = 0; v < row.values->count; ++v) {
                const SMMU::value_name_t& p = row.values->pairs[v];
                // Looks for the value among the pairs already taken, so the first name registered
                // for a value is the one that stays.
                const bool named =
                    std::any_of(want.begin(), want.end(), [&](const auto& w) { return w.first == p.value; });
                // For example, the pairs 1 "a" and 1 "b" give only "a", but both when
                // keep_repeated_names is set.
                if (!named || row.keep_repeated_names)
                    want.emplace_back(p.value, p.name);
            }
            // The sort compares values only and must be stable: names sharing a value then stay in
            // registration order, as the field keeps them.
            std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            const RZO::v1::EventFieldType* f = nullptr;
            // The field is found by name, so the check does not depend on the row and the source
            // numbering their fields alike. The loop ends at the first match.
            for (uint32_t k = 0; k < s->getNumFields() && !f; ++k)
                if (std::string(s->getField(k)->getName()) == row.name)
                    f = s->getField(k);
            ASSERT_NE(f, nullptr);
            pairs_t got;
            for (uint32_t v = 0; v < f->getNumEnumValues(); ++v) {
                // The names are compared as pointers below, not as text: equal text at a different
                // address is what shows the source made its own copy.
                got.emplace_back(f->getEnumValue(v).value, f->getEnumValue(v).name);
                // The source's own copy, freed with it, never the row's text.
                for (std::size_t k = 0; k < row.values->count; ++k)
                    EXPECT_NE(f->getEnumValue(v).name, row.values->pairs[k].name) << f->getEnumValue(v).name;
            }
            EXPECT_EQ(got, want);
            ++lists;
        }
    }
    // Guards against an empty pass, where no row has value names and nothing was compared.
    EXPECT_GT(lists, 0u);
    const RZO::v1::TraceSource* cmo = r.trace.getTraceSourceByName("cmo_permission_fault");
    ASSERT_NE(cmo, nullptr);
    const RZO::v1::EventFieldType* f = cmo->getField(2);
    ASSERT_EQ(f->getNumEnumValues(), 3u);
    // A fixed expectation next to the computed one, so an error in how want is built cannot hide a
    // wrong order here.
    EXPECT_EQ(std::string(f->getEnumValue(0).name) + " " + f->getEnumValue(1).name + " " + f->getEnumValue(2).name,
              "clean-only clean-and-invalidate invalidate-only");
}

TEST(SMMUv2TraceRows, ConditionalSourcesAreLeftOut) {
    struct case_t {
        const char* internal;  // QEV_SMMU_INTERNAL, null for unset
        uint8_t flags;
        std::size_t count;
        bool internals;
        bool exidenable;
    };
    // The counts follow from 109 sources with nothing set: the internal pair adds two, giving 111,
    // and the exidenable flag takes one away, giving 108. Both together give 108 + 2 = 110. The
    // value "0" also turns the internal sources on, since only the variable's presence matters.
    const case_t cases[] = {
        {nullptr, 0, 109, false, true},
        {"", 0, 111, true, true},  // present, even empty
        {nullptr, SMMU::kSmtNoExidenableTrace, 108, false, false},
        {"0", SMMU::kSmtNoExidenableTrace | 0x3, 110, true, false},
        {nullptr, 0xFB, 109, false, true},  // only bit 2 counts
    };
    for (const case_t& c : cases) {
        // Declared before registered_t so that registration sees the case's setting; the previous
        // value returns at the end of each round.
        scoped_env_t internal("QEV_SMMU_INTERNAL", c.internal);
        registered_t r(c.flags);
        SCOPED_TRACE(std::string(c.internal ? c.internal : "unset") + " flags " + std::to_string(c.flags));
        EXPECT_EQ(r.added, c.count);
        EXPECT_EQ(r.trace.getNumOfTraceSources(), c.count);
        EXPECT_EQ(r.trace.getTraceSourceByName("internals_replay_transaction") != nullptr, c.internals);
        EXPECT_EQ(r.trace.getTraceSourceByName("internals_trace_replay_notification") != nullptr, c.internals);
        EXPECT_EQ(r.trace.getTraceSourceByName("exidenable_changed") != nullptr, c.exidenable);
        // A source left out is not defined either.
        EXPECT_EQ(*r.sources->exidenable_changed.getName() != 0, c.exidenable);
        EXPECT_EQ(r.sources->internals_replay_transaction.getNumFields() != 0, c.internals);
        // This source is registered in every case, whatever the variable and the flags.
        EXPECT_NE(r.trace.getTraceSourceByName("unpred_ptw_replay_asked_for_different_data"), nullptr);
    }
}

// A deferred source made from its row records while an attempt runs, delivers once the attempt
// ends, and holds a text cut to its field.
TEST(SMMUv2TraceRows, DeferredRowSourceDeliversAtTheAttemptsEnd) {
    registered_t r;
    auto& source = r.sources->ats_cb_operation_doesnt_exist;
    // Registration has tied the source to the allocator handed to it, so the changes to
    // r.allocator below control how this source delivers.
    ASSERT_EQ(source.deferral_context, &r.allocator);
    vp_testing::TraceListener heard;
    heard.listen(source);
    // Recording needs both deferral enabled and a store bound to the allocator; together they
    // stand for a running attempt.
    r.allocator.deferral_enabled = true;
    SMMU::per_trace_allocator_t store;
    r.allocator.store = &store;
    const std::string text(300, 'x');
    source.fire(7, text.c_str());
    EXPECT_TRUE(heard.events.empty());
    // The store is unbound before it delivers, which ends the attempt. It also keeps the allocator
    // from pointing to a local that is destroyed before r.
    r.allocator.store = nullptr;
    store.deliver();
    // One event arrives for the one fire. The listener holds arguments as text, so 7 is heard as
    // "7", and the 300 characters come back as 199.
    ASSERT_EQ(heard.events.size(), 1u);
    EXPECT_EQ(heard.events[0][0], "7");
    EXPECT_EQ(heard.events[0][1], std::string(199, 'x'));
    // A row is only taken by a class of its fields' widths.
    EXPECT_FALSE(SMMU::deferred_table_trace_t<void(uint8_t)>::fits(SMMU::v2_rows::reset_sequence));
    // The argument types match the row in kind, but a 120-byte string is not the width of the
    // row's text field, so the row is refused.
    EXPECT_FALSE(SMMU::deferred_table_trace_t<void(uint8_t, trace_fixed_length_string<120>)>::fits(
        SMMU::v2_rows::ats_cb_operation_doesnt_exist));
    // The sources that deliver at once keep their own allocator.
    static_assert(std::is_same_v<decltype(r.sources->dvm_tlbinvalidate_complete)::allocator_type,
                                 trace_source_details::default_allocator>);
}

} // namespace
