// An ATC Invalidate waits, on the real scheduler's fibers, until no transaction uses an entry it
// hit: it completes at once when none does, wakes when the last user lets go, and wakes marked
// as killed when a reset releases the entries. Its hazard objects are recycled last-in first-out.
#include <gtest/gtest.h>

#include <systemc>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "atc/atc_tlb.h"
#include "trace_listener.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"

namespace v1 = mfw::v1_scheduler;

namespace {

// Lets a lambda run as a scheduler fiber. The body receives its own fiber because wait_ticks needs
// to know whom to suspend. The pool is given a pointer, so the object has to outlive the run.
struct fiber_t : SMMU::wait_and_signal_if::run_from_scheduler_if {
    std::function<void(fiber_t*)> body;
    void run_from_scheduler(void*) override { body(this); }
};

// At 1e9 Hz one tick is 1 ns, so the user's 10 ticks fit easily into the 1 µs that each case runs.
struct clock_t_ : v1::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

enum class user_t { none, lets_go, reset };

TEST(AtcInvalidateHazard, WaitsForTheLastUserOrAReset) {
    struct {
        const char* what;
        user_t user;
        std::vector<std::string> events;  // as "wait:<id>" and "woke:<id>:<reset>"
    } const cases[] = {
        {"no user", user_t::none, {}},
        {"a transaction still uses the entry", user_t::lets_go, {"wait:7", "woke:7:0"}},
        {"a reset while waiting", user_t::reset, {"wait:7", "woke:7:1"}},
    };
    // One controller serves all cases, so simulated time continues from case to case while the
    // pool, the cache and the listeners are built anew.
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* s = ctrl.get_scheduler_mapping();
    clock_t_ clk;
    for (const auto& c : cases) {
        std::unique_ptr<SMMU::wait_and_signal_if> pool = SMMU::wait_and_signal_new(s, 1);
        smmuv3::hazard_container hazards;
        atc_tlb_t tlb(&hazards, pool.get());
        atc_thing_being_hazarded_trace_t trace;
        trace.define_fields();
        trace_listener_t waits, wakes;
        waits.listen(trace.inv_wait);
        wakes.listen(trace.inv_woke);

        // The end address is inclusive: 0x4000 to 0x4FFF is 4096 bytes, exactly the range
        // invalidated below.
        atc_entry_t* e = tlb.take_entry();
        e->substreamid = 3;
        e->input_address_begin = 0x4000;
        e->input_address_end_incl = 0x4FFF;
        e->known = e->allowed = atc_perm::user_r;
        SMMU::conditions_t transaction;
        // Passing the conditions object makes the transaction a user of the entry; with nullptr
        // the entry has no user and the invalidate has nothing to wait for.
        tlb.insert(e, c.user == user_t::none ? nullptr : &transaction);

        std::vector<std::string> order;
        bool completed = false;
        fiber_t invalidator, user;
        invalidator.body = [&](fiber_t*) {
            // The hazard object is taken before the invalidate, which attaches it to the entries
            // hit, and is given back only after the wait, when no entry refers to it.
            atc_thing_being_hazarded_t* h = tlb.take_hazard();
            tlb.invalidate_range(3, 3, 0x4000, 0x4FFF, h);
            h->wait_until_unused(7, trace);
            tlb.give_back_hazard(h);
            order.push_back("completed");
            completed = true;
        };
        user.body = [&](fiber_t* self) {
            // Ten ticks let the invalidator reach its wait first, so the release really has to
            // wake it.
            pool->wait_ticks(10, self);
            order.push_back(c.user == user_t::reset ? "reset" : "let go");
            // The new generation drops the hazards as a reset does. The clear that follows wakes
            // nobody again: the table expects a single "woke" event.
            if (c.user == user_t::reset)
                smmuv3::hazard_container_new_generation(hazards);
            transaction.clear();
        };
        pool->spawn(&invalidator, nullptr, nullptr, &clk);
        if (c.user != user_t::none)
            pool->spawn(&user, nullptr, nullptr, &clk);
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));

        EXPECT_TRUE(completed) << c.what;
        std::vector<std::string> events;
        // Waits are listed before wakes whatever their timing. The proof that the invalidate slept
        // is in "order", whose first element has to come from the user.
        for (const auto& w : waits.events)
            events.push_back("wait:" + w[0]);
        for (const auto& w : wakes.events)
            events.push_back("woke:" + w[0] + ":" + w[1]);
        EXPECT_EQ(events, c.events) << c.what;
        if (c.user != user_t::none) {
            EXPECT_EQ(order.front(), c.user == user_t::reset ? "reset" : "let go") << c.what << ": waited";
        }
        EXPECT_EQ(tlb.lookup(3, 0x4000), nullptr) << c.what;
        EXPECT_NE(tlb.pool_size(), 0u) << c.what << ": the entry was released";
    }
}

TEST(AtcInvalidateHazard, ObjectsAreRecycledLastInFirstOutAndNamed) {
    smmuv3::hazard_container hazards;
    // No scheduler is passed because nothing in this test waits.
    atc_tlb_t tlb(&hazards, nullptr);
    atc_thing_being_hazarded_t* a = tlb.take_hazard();
    atc_thing_being_hazarded_t* b = tlb.take_hazard();
    EXPECT_NE(a, b) << "two at once are two objects";
    tlb.give_back_hazard(a);
    tlb.give_back_hazard(b);
    // With a given back first and b second, b is on top: the next two calls return b, then a.
    EXPECT_EQ(tlb.take_hazard(), b);
    EXPECT_EQ(tlb.take_hazard(), a);
    EXPECT_FALSE(a->has_waiter());
    // The dropped hooks under both names: only the reset flag is kept when nobody waits.
    a->on_dropped(true);
    EXPECT_TRUE(a->killed_by_reset());
    a->last_reference_dropped();
    EXPECT_FALSE(a->killed_by_reset()) << "no reset started since";
    a->on_dropped(true);
    a->on_hazards_dropped(false);
    EXPECT_FALSE(a->killed_by_reset());

    const atc_tlb_t::inv_all_thing_being_hazarded_t& all = tlb.inv_all_hazard();
    // The pooled object and the dedicated invalidate-all object are both printed through the base
    // interface and have to give the same text.
    struct {
        const smmuv3::thing_being_inv_hazarded_if* h;
        const char* text;
    } const names[] = {{a, "Invalidate all"}, {&all, "Invalidate all"}};
    for (const auto& n : names) {
        std::ostringstream os;
        n.h->print(os);
        EXPECT_EQ(os.str(), n.text);
    }
    std::ostringstream os;
    atc_print_stop_pasid(os);
    EXPECT_EQ(os.str(), "Stop PASID");
}

} // namespace

// gtest brings main; SystemC's library wants an sc_main all the same.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
