// Invalidation hazards: references, generations, and the deferred-revoke owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smmu/hazards.h"

using namespace smmuv3;

namespace {

// Test double that records each hazards-dropped call. The length of `told` shows how often the
// object was told, its values whether a reset was the reason, so comparing with `{false}` checks
// both at once.
struct counted_t : thing_being_inv_hazarded_if {
    std::vector<bool> told;  // because_of_reset of each call
    std::ostream& print(std::ostream& os) const override { return os << "counted"; }
    void on_hazards_dropped(bool because_of_reset) override { told.push_back(because_of_reset); }
};

// Four sets on one container, with walk sets and ordinary ones attached alternately, so a test
// cannot pass just because the walk sets happen to be neighbours. The container is declared first
// and is therefore destroyed after the sets attached to it.
struct rig_t {
    hazard_container c;
    hazard_set walk1, walk2, other1, other2;
    rig_t() {
        hazard_set_attach(other1, c, false);
        hazard_set_attach(walk1, c, true);
        hazard_set_attach(other2, c, false);
        hazard_set_attach(walk2, c, true);
    }
};

} // namespace

TEST(Hazards, WalkSetsDrainBeforeTheObjectIsToldOnce) {
    rig_t r;
    // `h` is destroyed before `r`, and a set drops its references when it is destroyed, so the
    // sets must have let go of `h` by the end of the test.
    counted_t h;
    // The result counts the sets that took a reference: `walk1` and `walk2`, since the sets
    // attached with false are passed over.
    EXPECT_EQ(hazard_sets_add_to_all(r.c, &h), 2u);
    EXPECT_TRUE(r.other1.empty());
    EXPECT_TRUE(r.other2.empty());
    EXPECT_TRUE(h.is_hazarded());
    hazard_set_release_all(r.other1);
    hazard_set_release_all(r.other2);
    hazard_set_release_all(r.walk1);
    EXPECT_TRUE(h.is_hazarded());
    // At this point `walk2` holds the last reference. This add raises the count from 1 to 2, so
    // releasing `walk2` must not tell the object; the release of `other1` does.
    hazard_set_add(r.other1, &h);  // an entry invalidated meanwhile
    hazard_set_release_all(r.walk2);
    EXPECT_TRUE(h.is_hazarded());
    EXPECT_TRUE(h.told.empty());
    hazard_set_release_all(r.other1);
    EXPECT_FALSE(h.is_hazarded());
    EXPECT_EQ(h.told, std::vector<bool>{false});
}

// Repeated references count one each however they are kept: the objects are told in the order
// their last references leave, across a reset too.
TEST(Hazards, RepeatedReferencesKeepTheirCountAndOrder) {
    // The objects write to one shared log, which shows the order between them as well as the
    // reason for each call.
    struct ordered_t : thing_being_inv_hazarded_if {
        std::vector<std::string>* log = nullptr;
        std::string name;
        std::ostream& print(std::ostream& os) const override { return os << name; }
        void on_hazards_dropped(bool reset) override { log->push_back(name + (reset ? " after reset" : "")); }
    };
    for (const bool reset : {false, true}) {
        rig_t r;
        std::vector<std::string> log;
        ordered_t a, b, c;
        a.log = b.log = c.log = &log;
        a.name = "a", b.name = "b", c.name = "c";
        // Kept as runs this is a×3, b×1, a×1, c×2. The second run of a comes after b, which is
        // what makes b the first to lose its last reference later on.
        for (ordered_t* h : {&a, &a, &a, &b, &a, &c, &c})
            hazard_set_add(r.other1, h);
        EXPECT_EQ(a.reference_count(), 4);
        EXPECT_EQ(c.reference_count(), 2);
        hazard_set_add(r.other2, &a);
        // The source keeps its references, so the counts add up: a has 4 in `other1`, 1 already in
        // `other2` and 4 merged in, which makes 9; c has 2 + 2 = 4.
        hazard_set_merge(r.other2, r.other1);  // a's first run joins the one already there
        EXPECT_EQ(a.reference_count(), 9);
        EXPECT_EQ(c.reference_count(), 4);
        // The count lives in the intrusive base.
        const qzs::intrusive_ptr_personalised_base_t& counted = a;
        EXPECT_EQ(counted.reference_count(), 9);
        if (reset) {
            // The order is the same whichever set is released first: in the second one, b's single
            // reference goes before the last run of a, and c follows.
            hazard_container_new_generation(r.c);
            EXPECT_EQ(log, (std::vector<std::string>{"b after reset", "a after reset", "c after reset"}));
        } else {
            // This leaves a with 5 references, b with 1 and c with 2, all in `other2`, so nobody
            // is told yet.
            hazard_set_release_all(r.other1);
            EXPECT_TRUE(log.empty());
            hazard_set_release_all(r.other2);
            EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"}));
        }
        EXPECT_FALSE(a.is_hazarded() || b.is_hazarded() || c.is_hazarded());
    }
}

// A hazards-dropped hook may add to the set being released: the set keeps what it adds, whether
// the release held one run or more.
TEST(Hazards, AHookAddingDuringItsReleaseKeepsItsReference) {
    // The object puts itself back on the first call only. Without that limit each release would
    // leave a new reference behind and the set could never be emptied.
    struct readding_t : thing_being_inv_hazarded_if {
        hazard_set* set = nullptr;
        int told = 0;
        std::ostream& print(std::ostream& os) const override { return os << "readding"; }
        void on_hazards_dropped(bool) override {
            if (told++ == 0)
                hazard_set_add(*set, this);
        }
    };
    for (const bool twoRuns : {false, true}) {
        rig_t r;
        readding_t h;
        counted_t other;
        h.set = &r.other1;
        hazard_set_add(r.other1, &h);
        if (twoRuns)
            hazard_set_add(r.other1, &other);
        hazard_set_release_all(r.other1);
        EXPECT_EQ(h.told, 1) << twoRuns;
        EXPECT_EQ(h.reference_count(), 1) << twoRuns;
        // The one reference left is the one the hook added. The released run of `h`, and that of
        // `other` when there was one, must be gone.
        ASSERT_EQ(r.other1.references.size(), 1u) << twoRuns;
        EXPECT_EQ(r.other1.references[0].hazard, &h) << twoRuns;
        EXPECT_EQ(r.other1.generation, r.c.generation) << twoRuns;
        hazard_set_release_all(r.other1);
        EXPECT_EQ(h.told, 2) << twoRuns;
        EXPECT_TRUE(r.other1.empty()) << twoRuns;
        // `other` is in the set only in the two-run case, so the expected vector has one false
        // there and is empty otherwise.
        EXPECT_EQ(other.told, std::vector<bool>(twoRuns ? 1 : 0, false)) << twoRuns;
    }
}

TEST(Hazards, EdgeCases) {
    hazard_container empty;
    counted_t h;
    EXPECT_EQ(hazard_sets_add_to_all(empty, &h), 0u);
    EXPECT_FALSE(h.is_hazarded());

    rig_t r;
    hazard_set_add(r.walk1, &h);
    hazard_set_add(r.walk1, &h);
    EXPECT_EQ(h.reference_count(), 2);
    // Without special handling, a self-merge would double the count to 4 or grow the list while it
    // is being read.
    hazard_set_merge(r.walk1, r.walk1);
    EXPECT_EQ(h.reference_count(), 2) << "merging a set with itself changes nothing";
    hazard_set_merge(r.other1, r.walk1);
    EXPECT_EQ(h.reference_count(), 4) << "the other set keeps its references";
    hazard_set_release_all(r.walk1);
    hazard_set_release_all(r.other1);
    EXPECT_EQ(h.told, std::vector<bool>{false}) << "one call for the last of four references";

    const uint64_t g = r.walk2.generation;
    hazard_set_release_all(r.walk2);
    EXPECT_EQ(r.walk2.generation, g) << "releasing an empty set keeps its generation";
    // A null hazard has to be accepted; with no object to count, the check is made on the set's
    // generation.
    hazard_set_add(r.walk2, nullptr);
    EXPECT_EQ(r.walk2.generation, r.c.generation) << "the first add takes the container's generation";

    hazard_set detached;
    // `h` already has one call in `told` and no references, so a count above zero here could come
    // only from the detached set.
    hazard_set_add(detached, &h);
    EXPECT_FALSE(h.is_hazarded()) << "a set takes references only while attached";
}

TEST(Hazards, NewGenerationReleasesEverySetAsAReset) {
    rig_t r;
    counted_t a, b;
    // `a` gets a reference in both walk sets, yet the reset must tell it once, when the second one
    // goes.
    hazard_sets_add_to_all(r.c, &a);
    hazard_set_add(r.other2, &b);
    hazard_container_new_generation(r.c);
    EXPECT_EQ(a.told, std::vector<bool>{true});
    EXPECT_EQ(b.told, std::vector<bool>{true});
    EXPECT_TRUE(r.walk1.empty() && r.walk2.empty() && r.other2.empty());
    EXPECT_FALSE(r.walk1.on_walks_list());
    EXPECT_FALSE(r.walk2.on_walks_list());
    EXPECT_EQ(hazard_sets_add_to_all(r.c, &a), 0u) << "no walk set until attached again";
    // Unlike the walk sets, `other2` takes references again without a new attach. It picks up the
    // current generation, so its release is not reported as a reset.
    hazard_set_add(r.other2, &a);
    hazard_set_release_all(r.other2);
    EXPECT_EQ(a.told, (std::vector<bool>{true, false})) << "after the reset, a normal release";
    // A set that took its reference before the generation changed tells the reset.
    hazard_set_attach(r.walk1, r.c, true);
    hazard_set_add(r.walk1, &b);
    // Only the container's number moves; no set is released. The mismatch with the generation
    // stored in `walk1` is what turns the following release into a reset.
    ++r.c.generation;
    hazard_set_release_all(r.walk1);
    EXPECT_EQ(b.told, (std::vector<bool>{true, true}));
}

TEST(Hazards, DestroyingSetsAndContainers) {
    counted_t h;
    {
        hazard_container c;
        hazard_set s;
        {
            // The inner scope ends the life of `gone` while the container and `s` live on, taking
            // the count of `h` from 2 to 1.
            hazard_set gone;
            hazard_set_attach(gone, c, true);
            hazard_set_attach(s, c, true);
            hazard_sets_add_to_all(c, &h);
        }
        EXPECT_EQ(h.reference_count(), 1) << "a destroyed set drops its references and leaves the lists";
        // The null hazard serves just to count the walk sets still listed: `s` alone.
        EXPECT_EQ(hazard_sets_add_to_all(c, nullptr), 1u);
        // Detaches the sets still attached and drops their references as a normal release. The
        // later destructors of `s` and `c` then have nothing left to tell `h`.
        hazard_set_list_destroy(c);
        EXPECT_EQ(s.owner, nullptr);
        EXPECT_FALSE(h.is_hazarded());
    }
    EXPECT_EQ(h.told, std::vector<bool>{false});
}

namespace {
// Logs its name when its revoke completes, so the log gives the order of completion. The log is
// held by pointer and must outlive the condition.
struct order_condition_t : SMMU::condition_t {
    std::string name;
    std::vector<std::string>* log;
    order_condition_t(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
    std::ostream& print(std::ostream& os) const override { return os << name; }
    void revoke_completed() override { log->push_back(name); }
};
} // namespace

TEST(DeferredRevokes, FinishedNewestFirstAndBeforeTheHazardSetsGo) {
    std::vector<std::string> log;
    first_base_with_deferred_revoke_and_hazard_container_t owner;
    order_condition_t a("A", &log), b("B", &log), c("C", &log);
    for (order_condition_t* x : {&a, &b, &c}) {
        // The owner has to be set before `revoke()`, as that is what makes the group wait in the
        // owner's queue. `owner` is declared before the conditions and so outlives these pointers.
        x->group()->deferral_owner = &owner;
        x->revoke();
    }
    EXPECT_TRUE(log.empty()) << "decisions stay valid until the deferral ends";
    EXPECT_EQ(owner.deferred_count(), 3u);
    owner.process_deferred_revokes();
    EXPECT_EQ(log, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(owner.deferred_count(), 0u);

    // At destruction: the pending groups finish, then the hazard sets are detached.
    std::vector<std::string> late;
    // `d`, `h` and `s` are declared outside the block because the destructor of `model` still
    // reaches them.
    order_condition_t d("D", &late);
    counted_t h;
    hazard_set s;
    {
        first_base_with_deferred_revoke_and_hazard_container_t model;
        hazard_set_attach(s, model.hazards(), true);
        hazard_sets_add_to_all(model.hazards(), &h);
        d.group()->deferral_owner = &model;
        d.revoke();
        // Clearing the pointer does not cancel the deferral: the group is already queued and "D"
        // is still logged. It keeps `d` from pointing at `model` once that is gone.
        d.group()->deferral_owner = nullptr;
    }
    EXPECT_EQ(late, std::vector<std::string>{"D"});
    EXPECT_EQ(s.owner, nullptr);
    EXPECT_EQ(h.told, std::vector<bool>{false});
}

// A set that keeps each object once: repeated adds count one reference, a detached set none.
// A group deferred while another one is finished is finished by the same drain; an empty drain
// does nothing.
TEST(DeferredRevokes, GroupsDeferredDuringTheDrainAreDrainedToo) {
    std::vector<std::string> log;
    first_base_with_deferred_revoke_and_hazard_container_t owner;
    owner.process_deferred_revokes();
    EXPECT_EQ(owner.deferred_count(), 0u);
    order_condition_t later("B", &log);
    // Completing this condition revokes the next one, which adds a group to the queue in the
    // middle of the drain.
    struct chained_t : order_condition_t {
        order_condition_t* next = nullptr;
        using order_condition_t::order_condition_t;
        void revoke_completed() override {
            order_condition_t::revoke_completed();
            if (next) next->revoke();  // deferred: the drain is still running
        }
    } first("A", &log);
    first.next = &later;
    first.group()->deferral_owner = &owner;
    later.group()->deferral_owner = &owner;
    // `later` is not revoked here, so "B" can reach the log only through the hook of `first`.
    first.revoke();
    owner.process_deferred_revokes();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(owner.deferred_count(), 0u);
    first.group()->deferral_owner = nullptr;
    later.group()->deferral_owner = nullptr;
}

TEST(Hazards, AddingOnceKeepsOneReferencePerSet) {
    rig_t r;
    counted_t h, g;
    EXPECT_TRUE(hazard_set_add_once(r.other1, &h));
    EXPECT_FALSE(hazard_set_add_once(r.other1, &h));
    EXPECT_TRUE(hazard_set_add_once(r.other1, &g));
    EXPECT_FALSE(hazard_set_add_once(r.other1, &h));  // not only the last run counts
    // Uniqueness holds within one set, not across sets: `h` now has one reference in each of two
    // sets.
    EXPECT_TRUE(hazard_set_add_once(r.other2, &h));
    EXPECT_EQ(h.reference_count(), 2);
    hazard_set detached;
    EXPECT_FALSE(hazard_set_add_once(detached, &h));
    EXPECT_EQ(h.reference_count(), 2);
    // `g` was in this set alone and is told now, while `h` waits for the release of `other2`.
    hazard_set_release_all(r.other1);
    EXPECT_TRUE(h.told.empty());
    EXPECT_EQ(g.told, std::vector<bool>{false});
    hazard_set_release_all(r.other2);
    EXPECT_EQ(h.told, std::vector<bool>{false});
}
