// Validity conditions over the bus framework's decision groups, driven through a real
// mapper between a master and RAM where the route matters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmu/conditions.h"
#include "smmu/trace_classes.h"
#include "vqm/environment.h"

using namespace SMMU;

namespace {

struct counted_condition_t : condition_t {
    std::string name;
    int completed = 0;
    std::function<void(counted_condition_t*)> on_completed;
    explicit counted_condition_t(std::string n = "c") : name(std::move(n)) {}
    std::ostream& print(std::ostream& os) const override { return os << name; }
    void revoke_completed() override {
        ++completed;
        if (on_completed)
            on_completed(this);
    }
};

struct owner_t : deferred_revoke_if {
    std::vector<condition_t::ConditionRemapDecisionGroup*> stack;
    // As a model's owner does, it finishes what it still holds before it goes.
    ~owner_t() override { finish(); }
    void defer(condition_t::ConditionRemapDecisionGroup* g) override { stack.push_back(g); }
    void finish() {
        while (!stack.empty()) {
            auto* g = stack.back();
            stack.pop_back();
            g->finish_deferred_revoke();
        }
    }
};

struct notifiee_t : revoke_notifiee_if {
    int calls = 0;
    void notify_revoke() override { ++calls; }
};

// One life: the steps, then what the condition shows.
TEST(Conditions, LifeCycles) {
    struct Case {
        const char* name;
        std::function<void(counted_condition_t&, conditions_t&, owner_t&)> act;
        int completed;
        bool revoked;
    };
    const Case cases[] = {
        {"free: completes at once", [](counted_condition_t& c, conditions_t&, owner_t&) { c.revoke(); }, 1, false},
        {"the hook under its other name runs the override",
         [](counted_condition_t& c, conditions_t&, owner_t&) { c.revoke_complete(); }, 1, false},
        {"listed by a set: completes when the set lets go",
         [](counted_condition_t& c, conditions_t& s, owner_t&) {
             s.add(c);
             c.revoke();
             EXPECT_TRUE(c.is_revoked());
             EXPECT_EQ(c.completed, 0);
             EXPECT_TRUE(s.release_all());
         },
         1, false},
        {"still listed: stays revoked",
         [](counted_condition_t& c, conditions_t& s, owner_t&) {
             s.add(c).add(c);
             EXPECT_EQ(s.size(), 1u);
             c.revoke();
         },
         0, true},
        {"held: completes at the last release",
         [](counted_condition_t& c, conditions_t&, owner_t&) {
             c.group()->hold()->hold();
             c.revoke();
             c.group()->release_hold();
             EXPECT_EQ(c.completed, 0);
             c.group()->release_hold();
         },
         1, false},
        {"listed by two sets: free after both",
         [](counted_condition_t& c, conditions_t& s, owner_t&) {
             conditions_t other;
             s.add(c);
             other.add(c);
             c.revoke();
             EXPECT_TRUE(other.release_all());
             EXPECT_EQ(c.completed, 0);
             s.clear();
             other.clear();
         },
         1, false},
        {"deferred: one entry per group until the owner finishes",
         [](counted_condition_t& c, conditions_t& s, owner_t& o) {
             notifiee_t n;
             s.deferral_owner = &o;
             s.revoke_notifiee = &n;
             s.add(c);
             c.revoke();
             c.revoke();
             EXPECT_EQ(o.stack.size(), 1u);
             EXPECT_EQ(n.calls, 2);
             o.finish();
             EXPECT_EQ(c.completed, 0) << "the set still lists it";
             s.clear();
         },
         1, false},
        {"deferred without a mark: decisions go, no completion",
         [](counted_condition_t& c, conditions_t& s, owner_t& o) {
             s.deferral_owner = &o;
             s.add(c);
             c.process_pending_revoke();
             s.clear();
             o.finish();
         },
         0, false},
        {"pending revoke without owner or mark changes nothing",
         [](counted_condition_t& c, conditions_t&, owner_t&) { c.process_pending_revoke(); }, 0, false},
        {"free: the generation moves, so a decision begun after it carries a new one",
         [](counted_condition_t& c, conditions_t&, owner_t&) {
             auto* g = c.group();
             const auto before = g->beginDecision();
             g->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), before);
             ASSERT_TRUE(c.is_free());
             c.revoke();
             const auto after = g->beginDecision();
             EXPECT_NE(after.generation, before.generation);
             g->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), after);
         },
         1, false},
        {"free: the hook sees the mark cleared and may revoke again",
         [](counted_condition_t& c, conditions_t&, owner_t&) {
             c.on_completed = [](counted_condition_t* self) {
                 EXPECT_FALSE(self->is_revoked());
                 if (self->completed == 1)
                     self->revoke();
             };
             c.revoke();
         },
         2, false},
        {"a decision in progress: completes when it is recorded",
         [](counted_condition_t& c, conditions_t&, owner_t&) {
             auto* g = c.group();
             const auto t = g->beginDecision();
             c.revoke();
             EXPECT_TRUE(c.is_revoked());
             EXPECT_EQ(c.completed, 0);
             EXPECT_TRUE(g->recordDecision(static_cast<pv::Channel<pv::AccessRead>*>(nullptr), t)) << "stale";
         },
         1, false},
        {"revoked again after completing: a second completion",
         [](counted_condition_t& c, conditions_t&, owner_t&) {
             c.revoke();
             c.revoke();
         },
         2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        owner_t owner;
        counted_condition_t c;
        {
            conditions_t set;
            k.act(c, set, owner);
            EXPECT_EQ(c.completed, k.completed);
            EXPECT_EQ(c.is_revoked(), k.revoked);
        }
        EXPECT_TRUE(c.is_free()) << "a set that is gone lists nothing";
    }
}

TEST(Conditions, DestroyedInItsOwnHookIsRecycledByTheRevoke) {
    condition_t::drain_group_pool();
    auto* c = new counted_condition_t;
    auto* g = c->group();
    c->on_completed = [](counted_condition_t* self) { delete self; };
    c->revoke();
    EXPECT_EQ(condition_t::pooled_group_count(), 1u);
    counted_condition_t next;
    EXPECT_EQ(next.group(), g) << "the recycled group comes back";
    EXPECT_FALSE(next.is_revoked());
    EXPECT_FALSE(g->pooled);
    EXPECT_EQ(g->condition, &next);
}

TEST(Conditions, DestroyedWhileListedLingersUntilTheSetLetsGo) {
    condition_t::drain_group_pool();
    conditions_t set;
    counted_condition_t keep("kept");
    auto* gone = new counted_condition_t("gone");
    set.add(*gone).add(keep);
    auto* g = gone->group();
    delete gone;
    std::ostringstream os;
    set.print(os);
    EXPECT_EQ(os.str(), "Conditional on:-\n    kept\n");
    EXPECT_EQ(condition_t::pooled_group_count(), 0u);
    EXPECT_TRUE(g->is_detached());
    set.clear();
    EXPECT_EQ(condition_t::pooled_group_count(), 1u);
}

TEST(Conditions, PoolSizeTexts) {
    struct Row {
        const char* text;
        bool ok;
        uint32_t capacity;
    } rows[] = {{"0", true, 1},     {"0x10", true, 16},      {"010", true, 8},  {"1000", true, 1000},
                {"", false, 0},     {"abc", false, 0},       {"12abc", false, 0}, {"-1", false, 0},
                {" 5", true, 5},    {"+5", true, 5},         {"\t0x10", true, 16}, {" ", false, 0},
                {"+-5", false, 0},  {" -1", false, 0},       {"4294967296", false, 0},
                {"4294967295", true, 0xFFFFFFFF}};
    for (const Row& r : rows) {
        uint32_t cap = 0;
        std::string error;
        EXPECT_EQ(parse_pool_size(r.text, cap, error), r.ok) << '"' << r.text << '"';
        if (r.ok)
            EXPECT_EQ(cap, r.capacity) << r.text;
        else
            EXPECT_NE(error.find(r.text), std::string::npos) << error;
    }
}

TEST(Conditions, PoolKeepsItsCapacityAndCountsJunkAsZero) {
    condition_t::drain_group_pool();
    VQMEnvironmentVariables::set_env_nonempty("KELVANE_SMMU_CONDITIONS_POOL_SIZE", "2");
    EXPECT_EQ(condition_t::group_pool_capacity(), 2u);
    {
        counted_condition_t a, b, c;
    }
    EXPECT_EQ(condition_t::pooled_group_count(), 2u) << "the third spare group is deleted";
    condition_t::drain_group_pool();
    EXPECT_EQ(condition_t::pooled_group_count(), 0u);

    // A sign or blanks before the digits read as the number; text that is no number counts as 0,
    // and neither says anything.
    struct Row {
        const char* text;
        uint32_t capacity;
    } rows[] = {{"lots", 1}, {"", 1}, {"+3", 3}, {" 3", 3}};
    for (const Row& r : rows) {
        VQMEnvironmentVariables::set_env_nonempty("KELVANE_SMMU_CONDITIONS_POOL_SIZE", r.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(condition_t::group_pool_capacity(), r.capacity) << '"' << r.text << '"';
        {
            counted_condition_t a, b, c, d;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << '"' << r.text << '"';
        EXPECT_EQ(condition_t::pooled_group_count(), r.capacity) << '"' << r.text << '"';
        condition_t::drain_group_pool();
    }
    VQMEnvironmentVariables::unset_env("KELVANE_SMMU_CONDITIONS_POOL_SIZE");
    EXPECT_EQ(condition_t::group_pool_capacity(), 1000u);
    {
        std::vector<std::unique_ptr<counted_condition_t>> many(1001);
        for (auto& c : many)
            c.reset(new counted_condition_t);
    }
    EXPECT_EQ(condition_t::pooled_group_count(), 1000u) << "the 1001st spare group is deleted";
    condition_t::drain_group_pool();
}

// master -> mapper -> decoder -> RAM; the controller translates with a condition set.
struct RouteBench : ::testing::Test {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.dma", nullptr)};
    std::unique_ptr<pv::PVBusMapper> mapper{new pv::PVBusMapper("top.smmu", nullptr, 1, 1, mfw::Params())};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    pv::PVBusMapperControl control;
    int remaps = 0;
    std::function<void(pv::RemapRequest&)> translate;
    pv::TransactionGenerator* gen = nullptr;

    void SetUp() override {
        control.remap.bindFunction([this](pv::RemapRequest& r) {
            ++remaps;
            if (translate)
                translate(r);
            return 0u;
        });
        master->pvbus_m.connectTo(mapper->slavePort(0));
        mapper->masterPort(0).connectTo(decoder->pvbus_s);
        decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        mapper->control.connectTo(control);
        gen = master->control.createTransactionGenerator();
    }
    void read(uint64_t a) {
        uint32_t v = 0;
        EXPECT_TRUE(gen->read32(a, &v));
    }
};

TEST_F(RouteBench, ARevokeDropsTheCachedRoute) {
    counted_condition_t tlb_entry("tlb"), cr0("cr0");
    translate = [&](pv::RemapRequest& r) {
        conditions_t set;
        set.add(tlb_entry).add(cr0);
        set.attach_to_request(r);
        EXPECT_FALSE(r.doNotCache);
        EXPECT_TRUE(set.empty());
    };
    read(0x1000);
    read(0x1004);
    EXPECT_EQ(remaps, 1) << "the route is cached";
    EXPECT_EQ(tlb_entry.group()->decisionCount(), 1u);
    tlb_entry.revoke();
    EXPECT_EQ(tlb_entry.completed, 1) << "nothing depends on it any more";
    EXPECT_EQ(tlb_entry.group()->decisionCount(), 0u);
    read(0x1008);
    EXPECT_EQ(remaps, 2) << "the next access is translated afresh";
}

TEST_F(RouteBench, InvalidatingDropsDecisionsWithoutARevoke) {
    counted_condition_t entry("ste");
    translate = [&](pv::RemapRequest& r) {
        conditions_t set;
        set.add(entry);
        set.attach_to_request(r);
    };
    read(0x5000);
    entry.pin_group();
    EXPECT_EQ(entry.group()->decisionCount(), 0u);
    EXPECT_FALSE(entry.is_revoked());
    EXPECT_EQ(entry.completed, 0);
    read(0x5004);
    EXPECT_EQ(remaps, 2);
    // Pinning the group at a reset does the same.
    entry.pin_group();
    EXPECT_EQ(entry.group()->decisionCount(), 0u);
    EXPECT_FALSE(entry.is_revoked());
    EXPECT_EQ(entry.completed, 0);
    read(0x5008);
    EXPECT_EQ(remaps, 3);
}

TEST_F(RouteBench, ARevokeDuringTheRemapKeepsTheRouteUncached) {
    counted_condition_t entry("tlb");
    translate = [&](pv::RemapRequest& r) {
        conditions_t set;
        set.add(entry);
        set.attach_to_request(r);
        // An invalidation overtakes the translation before the bus records its decision.
        entry.revoke();
        EXPECT_TRUE(entry.is_revoked()) << "a decision is still in progress";
        EXPECT_EQ(entry.completed, 0);
    };
    read(0x2000);
    EXPECT_EQ(entry.completed, 1) << "completes once the late decision is dropped";
    EXPECT_FALSE(entry.is_revoked());
    EXPECT_EQ(entry.group()->decisionCount(), 0u);
    translate = nullptr;
    read(0x2004);
    EXPECT_EQ(remaps, 2) << "the route of the overtaken translation was not cached";
}

TEST_F(RouteBench, ASetHoldingARevokedConditionMarksTheRequest) {
    counted_condition_t entry("cd");
    conditions_t elsewhere;  // another translation in flight keeps the revoke pending
    elsewhere.add(entry);
    entry.revoke();
    translate = [&](pv::RemapRequest& r) {
        conditions_t set;
        set.add(entry);
        set.attach_to_request(r);
        EXPECT_TRUE(r.doNotCache);
    };
    read(0x3000);
    read(0x3004);
    EXPECT_EQ(remaps, 2);
    EXPECT_EQ(entry.completed, 0);
    elsewhere.clear();
    EXPECT_EQ(entry.completed, 1);
}

void ignore(void*, const RZO::v1::EventClass*, const uint8_t*) {}
void ignore_too(void*, const RZO::v1::EventClass*, const uint8_t*) {}

TEST_F(RouteBench, ListeningToAMonitoringSourceReroutes) {
    pv::RemapDecisionGroup monitored;
    static const trace_field_row_t fields[] = {{"streamid", field_kind::u32, ""}};
    static const trace_source_row_t row = make_row("", "", fields);
    route_revoking_trace_t<void(uint32_t)> similar(row, &monitored);
    similar.setName("smmu_ns_similar_mapped_transaction");
    similar.defineFields();
    EXPECT_STREQ(similar.getName(), "smmu_ns_similar_mapped_transaction");
    translate = [&](pv::RemapRequest& r) { r.addCondition(&monitored); };
    struct Step {
        std::function<void()> act;
        int remaps;
    };
    RZO::v1::EventClass* ec = similar.getEventClass(1);
    const Step steps[] = {
        {[] {}, 1},
        {[&] { ec->RegisterCallback(&ignore, nullptr); }, 2},      // first listener: rerouted
        {[&] { ec->RegisterCallback(&ignore_too, nullptr); }, 2},  // second: nothing changes
        {[&] { ec->UnregisterCallback(&ignore, nullptr); }, 2},
        {[&] { ec->UnregisterCallback(&ignore_too, nullptr); }, 3},  // last one gone: rerouted
    };
    for (const Step& s : steps) {
        s.act();
        read(0x4000);
        read(0x4004);
        EXPECT_EQ(remaps, s.remaps);
    }
}

} // namespace
