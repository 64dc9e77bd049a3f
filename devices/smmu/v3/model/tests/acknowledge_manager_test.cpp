// Acknowledgements: a control's change is acknowledged once every decision taken under the old
// setting is released and no bound hazard drains any more. The manager here acknowledges into
// a real register (an ACK copy of a control register, as SMMUEN works), whose change thunks
// show that a second completion in one update writes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "smmu/conditions.h"
#include "smmuv3/acknowledge_manager.h"
#include "smmuv3/register_access.h"

using namespace smmuv3;

namespace {

struct ack_register_t : acknowledge_manager_t {
    register_storage_t control, ack;
    std::vector<uint64_t> acknowledged_values;
    int completions = 0, ack_changes = 0;
    ack_register_t() {
        data_changed_thunk_t t{~uint64_t(0), false,
                               this, [](void* c, uint64_t, uint64_t) { ++static_cast<ack_register_t*>(c)->ack_changes; }};
        ack.add_thunk(t);
    }
    // Software changes the control: the old value goes to update.
    void program(uint64_t v) {
        const uint64_t old = control.get();
        control.write(v);
        update(old);
    }

protected:
    void all_acknowledged() override {
        ++completions;
        ack.write(control.get());  // a storage write: no change, no thunk
    }
    std::ostream& print_value(std::ostream& os, bool has, uint64_t v) const override {
        return has ? os << "SMMUEN:" << v : os << "SMMUEN";
    }
    void acknowledged(uint64_t v) override { acknowledged_values.push_back(v); }
};

struct hazard_t : acknowledge_hazard_if {
    bool active = false;
    bool is_active() override { return active; }
};

TEST(AcknowledgeManager, ChangesCompleteWhenTheOldDecisionsAreReleased) {
    enum hold_t { none, handed_out, held_by_translation };
    const struct {
        const char* what;
        hold_t hold;
        bool hazard_active;
        bool acked_after_update;    // ACK follows at once
        bool acked_after_release;   // after the translation lets go
        std::vector<uint64_t> values;
    } rows[] = {
        {"no condition handed out", none, false, true, true, {}},
        {"condition without dependants", handed_out, false, true, true, {0}},
        {"condition held by a translation", held_by_translation, false, false, true, {0}},
        {"held, and a hazard draining", held_by_translation, true, false, false, {0}},
    };
    for (const auto& r : rows) {
        ack_register_t m;
        hazard_t h;
        h.active = r.hazard_active;
        m.add_hazard(&h);
        m.add_hazard(&h);  // listed once
        SMMU::conditions_t translation;
        SMMU::condition_t* held = nullptr;
        if (r.hold != none) {
            SMMU::condition_t& c = m.get_condition();
            if (r.hold == held_by_translation) {
                translation.add(c);
                held = &c;
            }
        }
        auto printed = [&] {
            std::ostringstream os;
            held->print(os);
            return os.str();
        };
        if (held) {
            EXPECT_EQ(printed(), "SMMUEN") << r.what;
        }
        m.program(1);
        if (held) {
            EXPECT_EQ(printed(), "previous-value-SMMUEN:0") << r.what << ": the value its decisions were taken with";
        }
        EXPECT_EQ(m.ack.get() == 1, r.acked_after_update) << r.what;
        EXPECT_EQ(m.ack_changes, r.acked_after_update ? 1 : 0) << r.what << ": one change however often completed";
        translation.clear();
        EXPECT_EQ(m.ack.get() == 1, r.acked_after_release) << r.what;
        EXPECT_EQ(m.acknowledged_values, r.values) << r.what;
        EXPECT_EQ(m.outstanding(), 0u) << r.what;
        if (r.hazard_active) {
            EXPECT_EQ(m.bound_hazards(), 1u);
            h.active = false;
            h.drained();
            EXPECT_EQ(m.ack.get(), 1u) << r.what << ": acknowledged once the hazard drained";
            EXPECT_EQ(m.bound_hazards(), 0u);
        }
        EXPECT_EQ(m.ack_changes, 1) << r.what;
    }
}

// An update with nothing to bind or revoke completes at once, as one that has them to look at
// and finds them idle; a listed hazard that is active still holds the acknowledge back.
TEST(AcknowledgeManager, AnUpdateCompletesAlikeWhateverItHasToLookAt) {
    const struct {
        const char* what;
        bool hazard_listed, hazard_active, condition;
        int completions;  // all_acknowledged calls for one change
        bool acked;
        uint32_t bound;
    } rows[] = {
        {"nothing listed, no condition", false, false, false, 1, true, 0},
        {"an idle hazard, no condition", true, false, false, 1, true, 0},
        {"nothing listed, a condition", false, false, true, 2, true, 0},
        {"an active hazard, no condition", true, true, false, 0, false, 1},
        {"an active hazard and a condition", true, true, true, 0, false, 1},
    };
    for (const auto& r : rows) {
        for (uint64_t value : {1u, 0u}) {
            ack_register_t m;
            hazard_t h;
            h.active = r.hazard_active;
            if (r.hazard_listed)
                m.add_hazard(&h);
            m.control.set_silently(value ^ 1);
            if (r.condition)
                m.get_condition();
            m.program(value);
            EXPECT_EQ(m.completions, r.completions) << r.what;
            EXPECT_EQ(m.ack.get() == value, r.acked || value == 0) << r.what;
            EXPECT_EQ(m.bound_hazards(), r.bound) << r.what;
            EXPECT_EQ(m.outstanding(), 0u) << r.what;
            EXPECT_EQ(m.acknowledged_values, r.condition ? std::vector<uint64_t>{value ^ 1} : std::vector<uint64_t>{})
                << r.what << ": the old value comes back only through a revoked condition";
            EXPECT_FALSE(m.has_current()) << r.what;
            if (r.hazard_active) {
                h.active = false;
                h.drained();
                EXPECT_EQ(m.completions, 1) << r.what;
                EXPECT_EQ(m.ack.get(), value) << r.what;
            }
        }
    }
}

TEST(AcknowledgeManager, ASecondCompletionInOneUpdateChangesNothing) {
    ack_register_t m;
    m.get_condition();
    m.program(1);
    EXPECT_EQ(m.completions, 2) << "once inside the revoke, once at the end of the update";
    EXPECT_EQ(m.ack_changes, 1);
}

TEST(AcknowledgeManager, AResetForgetsWhatIsOutstanding) {
    ack_register_t m;
    SMMU::conditions_t translation;
    translation.add(m.get_condition());
    m.program(1);
    EXPECT_EQ(m.outstanding(), 1u);
    const uint64_t generation = m.generation();
    m.control.set_silently(0);
    m.reset();
    EXPECT_EQ(m.generation(), generation + 1);
    EXPECT_EQ(m.outstanding(), 0u);
    const int completions = m.completions;
    translation.clear();  // the late report
    EXPECT_EQ(m.acknowledged_values, (std::vector<uint64_t>{0}));
    EXPECT_EQ(m.completions, completions) << "a condition of an older generation completes nothing";
    EXPECT_EQ(m.outstanding(), 0u);

    // The condition current at a reset is revoked by it and reports once released, as any.
    SMMU::conditions_t later;
    later.add(m.get_condition());
    m.reset();
    EXPECT_EQ(m.acknowledged_values.size(), 1u) << "still held";
    const int before = m.completions;
    later.clear();
    EXPECT_EQ(m.acknowledged_values.size(), 2u);
    EXPECT_EQ(m.completions, before);
    EXPECT_EQ(m.outstanding(), 0u);
    EXPECT_EQ(m.spare_conditions(), 1u) << "the one condition, spare again";
}

// A reset's steps come before its completion: the new generation, every hazard unbound without
// being asked, nothing outstanding and no bound hazard, then the completion, once, whatever
// was outstanding.
TEST(AcknowledgeManager, AResetCompletesOnceAfterItsSteps) {
    struct seen_t : ack_register_t {
        struct hazard_count_t : acknowledge_hazard_if {
            int asked = 0;
            bool is_active() override { return ++asked, true; }
        } hazard;
        struct snapshot_t {
            uint64_t generation;
            uint32_t outstanding, bound_hazards;
            bool hazard_bound;
        };
        std::vector<snapshot_t> at_completion;
        void all_acknowledged() override {
            at_completion.push_back({generation(), outstanding(), bound_hazards(), hazard.bound != nullptr});
            ack_register_t::all_acknowledged();
        }
    };
    const struct {
        const char* what;
        bool hold_condition, bind_hazard;
    } cases[] = {
        {"nothing outstanding", false, false},
        {"a held condition", true, false},
        {"a bound hazard", false, true},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        seen_t m;
        m.add_hazard(&m.hazard);
        SMMU::conditions_t translation;
        if (c.hold_condition)
            translation.add(m.get_condition());
        if (c.bind_hazard)
            m.program(1);
        m.at_completion.clear();
        const int asked = m.hazard.asked;
        const uint64_t generation = m.generation();
        m.reset();
        ASSERT_EQ(m.at_completion.size(), 1u) << c.what;
        EXPECT_EQ(m.at_completion[0].generation, generation + 1) << c.what;
        EXPECT_EQ(m.at_completion[0].outstanding, 0u) << c.what;
        EXPECT_EQ(m.at_completion[0].bound_hazards, 0u) << c.what;
        EXPECT_FALSE(m.at_completion[0].hazard_bound) << c.what;
        EXPECT_EQ(m.hazard.asked, asked) << c.what << ": the reset asks no hazard";
    }
}

TEST(AcknowledgeManager, EveryChangeGetsAFreshCondition) {
    ack_register_t m;
    SMMU::conditions_t translation;
    SMMU::condition_t* first = &m.get_condition();
    EXPECT_EQ(&m.get_condition(), first) << "the same until a change";
    translation.add(*first);
    m.program(1);
    SMMU::condition_t* second = &m.get_condition();
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->is_revoked());
    translation.clear();
    m.program(0);  // the second goes, the first is a spare now
    EXPECT_EQ(m.spare_conditions(), 2u);
}

// A hazard binds to one manager at a time; it lets go of its binding itself, and the manager
// counts it until told that it drained.
TEST(AcknowledgeManager, AHazardUnbindsItselfAndThenTellsItsManager) {
    ack_register_t m, other;
    hazard_t h;
    h.active = true;
    m.add_hazard(&h);
    m.program(1);
    EXPECT_EQ(h.bound, &m);
    EXPECT_FALSE(h.try_bind(&other)) << "bound already";
    h.active = false;
    h.unbind();
    EXPECT_EQ(h.bound, nullptr);
    EXPECT_EQ(m.bound_hazards(), 1u);
    EXPECT_EQ(m.ack.get(), 0u) << "not acknowledged before the manager hears of it";
    m.hazard_released();
    EXPECT_EQ(m.bound_hazards(), 0u);
    EXPECT_EQ(m.ack.get(), 1u);
    h.active = true;
    EXPECT_TRUE(h.try_bind(&other));
    EXPECT_EQ(h.bound, &other);
}

// While its owner hears that a revoked condition has reported (and while the change completes),
// the condition is still the revoked one: it names the value it was revoked with and is not yet
// a spare that get_condition could hand out again.
TEST(AcknowledgeManager, AReportingConditionBecomesASpareOnlyAfterItsOwnerHeard) {
    struct watching_t : ack_register_t {
        SMMU::condition_t* watched = nullptr;
        std::vector<std::string> seen;
        void look(const char* when) {
            std::ostringstream os;
            watched->print(os);
            seen.push_back(std::string(when) + " " + os.str() + " spares:" + std::to_string(spare_conditions()));
        }
        void acknowledged(uint64_t v) override {
            ack_register_t::acknowledged(v);
            look("acknowledged");
        }
        void all_acknowledged() override {
            ack_register_t::all_acknowledged();
            if (watched && !acknowledged_values.empty() && seen.size() == 1)
                look("completed");
        }
    };
    for (bool held : {false, true}) {
        watching_t m;
        SMMU::conditions_t translation;
        m.watched = &m.get_condition();
        if (held)
            translation.add(*m.watched);
        m.program(1);
        translation.clear();
        EXPECT_EQ(m.seen, (std::vector<std::string>{"acknowledged previous-value-SMMUEN:0 spares:0",
                                                    "completed previous-value-SMMUEN:0 spares:0"}))
            << (held ? "released after the update" : "released inside the update");
        EXPECT_EQ(m.spare_conditions(), 1u);
        std::ostringstream os;
        m.watched->print(os);
        EXPECT_EQ(os.str(), "SMMUEN") << "a spare names no value";
    }
}

TEST(ServiceFailureMode, InForceOnceTheOldDecisionsAreGone) {
    service_mode_failure_condition_t sfm;
    SMMU::conditions_t translation;
    translation.add(sfm.get_condition());
    std::ostringstream os;
    sfm.get_condition().print(os);
    EXPECT_EQ(os.str(), "SFM");
    sfm.enter();
    EXPECT_FALSE(sfm.in_force());
    translation.clear();
    EXPECT_TRUE(sfm.in_force());
    sfm.check_complete();
    EXPECT_EQ(sfm.completions(), 1u);
    sfm.reset_mode();
    EXPECT_FALSE(sfm.in_force());
}

} // namespace
