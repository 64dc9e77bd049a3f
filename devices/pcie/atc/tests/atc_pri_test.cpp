// Page requests of a faulting translation on a bus, with the accesses on scheduler fibers: a
// denied page becomes a group, the access sleeps until the PRG Response and then retries; an
// agent that answers "success" at once without granting stops after a bounded number of rounds;
// no PRI-capable agent, invalid requests, resets and stray responses end the access cleanly.
// Also an ATC Invalidate that meets an access still using its entry: it waits for it.
#include <gtest/gtest.h>

#include <systemc>

#include <functional>
#include <string>
#include <vector>

#include "atc_rig.h"

namespace v1 = mfw::v1_scheduler;

namespace {

// Permission bits as the agent's pages hold them: R | W is 6, and 0 means the page grants nothing.
constexpr uint32_t R = 4, W = 2;

struct fiber_t : SMMU::wait_and_signal_if::run_from_scheduler_if {
    std::function<void(fiber_t*)> body;
    void run_from_scheduler(void*) override { body(this); }
};
struct clock_t_ : v1::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

// The name must be that of a registered source, as the result is dereferenced at once. A renamed
// trace source therefore has to be renamed in these tests too.
mfw::EventSourceBase& source(atc_rig_t& r, const char* name) {
    return *static_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName(name));
}

// Adds scheduler fibers and an enabled PRI interface to the basic rig. One fiber plays the device
// whose access may sleep, the other plays software that answers it later; with a single fiber,
// nothing could run while the access sleeps. The page at 0x1000 starts with no permissions, so the
// first access to it is denied unless a test changes the flags.
struct pri_rig_t : atc_rig_t {
    std::unique_ptr<SMMU::wait_and_signal_if> fibers{SMMU::wait_and_signal_new(ctrl.get_scheduler_mapping(), 3)};
    clock_t_ clk;
    fiber_t device, agent_side;
    explicit pri_rig_t(bool agent_serves_pri = true) {
        agent.serves_pri = agent_serves_pri;
        agent.pages[0x1000] = agent_page_t{0x9000, 0};  // not present yet
        enable_ats();
        // Enabling comes last, when the allocation is already non-zero. With an allocation of
        // zero, transactions that need PRI would be faulted instead of asking for their page.
        atc->set_pri_capacity(32);
        atc->write_pri_allocation(8);
        atc->write_pri_enable(true);
    }
    // Starts the device first, then the agent if there is one, and returns after 10 µs of
    // simulated time. At 1 GHz that is 10000 ticks, against waits of at most 100 in these tests,
    // so the fibers have finished before the lambdas' captured locals go away. Passing nullptr for
    // on_agent leaves the device alone.
    void run(std::function<void()> on_device, std::function<void(fiber_t*)> on_agent) {
        device.body = [on_device](fiber_t*) { on_device(); };
        fibers->spawn(&device, nullptr, nullptr, &clk);
        if (on_agent) {
            agent_side.body = on_agent;
            fibers->spawn(&agent_side, nullptr, nullptr, &clk);
        }
        // A fiber that is still asleep does not hold this call up, which is why some tests record
        // separately that the access returned.
        sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_US));
    }
};

// One access for each kind of response. Only success leads to a retry; the other two codes end the
// access with their own fault number, 6 or 15. The "action" column is compared as text because
// trace fields are collected as strings.
TEST(AtcPri, ADeniedPageSleepsUntilItsResponseAndThenRetries) {
    struct {
        const char* what;
        pv::PRIResponseCode code;
        bool grant;
        uint32_t fault;
        const char* action;
    } const cases[] = {
        {"success after the page came in", pv::success, true, 0, "1"},
        {"invalid request", pv::invalid_request, false, 6, "4"},
        {"Response Failure", pv::response_failure, false, 15, "3"},
    };
    // What an observer sees of each access.
    struct observer_t : atc_observer_if {
        std::vector<std::string> seen;
        void translation_started(uint64_t, bool, bool, const pv::TransactionAttributes&, uint64_t) override {
            seen.push_back("start");
        }
        void ats_request(uint64_t, const pv::ATSTranslationRequest&, bool replied) override {
            seen.push_back(replied ? "ats-reply" : "ats");
        }
        void page_request(uint64_t, bool, uint32_t, const pv::PRIRequest&, uint32_t, uint32_t, bool sent) override {
            seen.push_back(sent ? "page-request-sent" : "page-request");
        }
        void prg_wait(uint64_t, bool, uint32_t, bool sleeping) override { seen.push_back(sleeping ? "sleep" : "wake"); }
        void translation_finished(uint64_t, uint64_t out, const pv::TransactionAttributes&,
                                  const atc_result_t&) override {
            seen.push_back(out == ~uint64_t(0) ? "end" : "end:" + std::to_string(out));
        }
    };
    for (const auto& c : cases) {
        pri_rig_t r;
        observer_t observer;
        r.atc->set_observer_if(&observer);
        trace_listener_t waiting, woken;
        waiting.listen(source(r, "atc_pri_waiting"));
        woken.listen(source(r, "atc_pri_woken_response"));
        bool ok = false;
        uint32_t v = 0;
        r.run([&] { ok = r.read(0x1000, v); },
              [&](fiber_t* self) {
                  // Fifty ticks give the access time to be denied, send its page request and fall
                  // asleep before the agent looks.
                  r.fibers->wait_ticks(50, self);
                  // A failing ASSERT leaves only this lambda. No response is sent then, and the
                  // checks after run() fail as well.
                  ASSERT_EQ(r.agent.page_requests.size(), 1u) << c.what;
                  // Copied, not referenced: the vector grows when another page request arrives,
                  // which would leave a reference dangling.
                  const pv::PRIRequest pr = r.agent.page_requests[0];
                  EXPECT_EQ(pr.pageAddress, 0x1000u);
                  EXPECT_TRUE(pr.last && pr.read && !pr.write);
                  // The permission has to be granted before the response goes out, because the
                  // woken access asks the agent again and would otherwise be denied once more.
                  if (c.grant)
                      r.agent.pages[0x1000].flags = R | W;
                  r.respond(pr.index, c.code);
              });
        EXPECT_EQ(ok, c.fault == 0) << c.what;
        EXPECT_EQ(r.last.fault, c.fault) << c.what;
        // One event for falling asleep and one for waking; column 1 holds the sleeping flag.
        ASSERT_EQ(waiting.events.size(), 2u) << c.what;
        EXPECT_EQ(waiting.events[0][1], "1") << "asleep";
        EXPECT_EQ(waiting.events[1][1], "0") << "awake";
        ASSERT_EQ(woken.events.size(), 1u) << c.what;
        EXPECT_EQ(woken.events[0][3], c.action) << c.what;
        // Granted: the first request is denied and the retry succeeds, which makes two. In the
        // other cases the access ends on waking, so the first request stays the only one.
        EXPECT_EQ(r.agent.asked.size(), c.grant ? 2u : 1u) << c.what << ": asked again after success";
        // Stopped is false before the read, so that true can only come from the interface, which
        // reports it when no credits are outstanding.
        bool stopped = false;
        r.atc->read_pri_stopped(stopped);
        EXPECT_TRUE(stopped) << c.what << ": every credit came back";
        std::vector<std::string> expected = {"start", "ats", "ats-reply", "page-request", "page-request-sent",
                                             "sleep", "wake"};
        // The retry adds a second request and reply but no second "start": it belongs to the same
        // translation. The end carries 0x9000, the page the agent maps 0x1000 to.
        if (c.grant)
            expected.insert(expected.end(), {"ats", "ats-reply", "end:" + std::to_string(0x9000)});
        else
            expected.push_back("end");
        EXPECT_EQ(observer.seen, expected) << c.what;
    }
}

// The write was translated before it was denied; ATS is switched off while it sleeps, so its
// retry passes through to the address it came with.
TEST(AtcPri, ARetryThatPassesThroughKeepsTheUntranslatedAddress) {
    // The page maps 0x1000 to 0x9000, so the denied write to 0x1008 had already been given 0x9008.
    // If the retry started from that address, passing through would write to the wrong place; it
    // has to start again from 0x1008.
    pri_rig_t r;
    r.agent.pages[0x1000].flags = R;  // readable, not writable
    bool ok = false;
    r.run([&] { ok = r.write(0x1008, 0xC0DE); },
          [&](fiber_t* self) {
              r.fibers->wait_ticks(50, self);
              ASSERT_EQ(r.agent.page_requests.size(), 1u);
              EXPECT_TRUE(r.agent.page_requests[0].write);
              // Switched off before the response, so that ATS is already disabled when the access
              // wakes and retries.
              r.atc->write_ats_enable(false);
              r.respond(r.agent.page_requests[0].index, pv::success);
          });
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.last.fault, 0u);
    uint32_t v = 0;
    // With ATS off these reads are not translated, so 0x1008 and 0x9008 are plain bus addresses.
    // Nothing can sleep, so they need no fiber.
    ASSERT_TRUE(r.read(0x1008, v));
    EXPECT_EQ(v, 0xC0DEu) << "written where it was addressed";
    ASSERT_TRUE(r.read(0x9008, v));
    EXPECT_EQ(v, 0u) << "not where the denied translation pointed";
}

// Each round is denied, sends a page request, gets "success" and retries. As the page never gains
// a permission, only the limit of 16 ends the loop, with a permission fault and an error message.
TEST(AtcPri, AnAgentThatNeverGrantsStopsTheAccessAfterSixteenRounds) {
    pri_rig_t r;
    trace_listener_t errors;
    errors.listen(source(r, "ArchMsg.Error.error"));
    // The agent answers each page request at once, while the group is still being sent.
    r.agent.on_page_request = [&](const pv::PRIRequest& pr) { r.respond(pr.index, pv::success); };
    bool ok = true;
    uint32_t v;
    r.run([&] { ok = r.read(0x1000, v); }, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.last.fault, 6u) << "PermissionFault";
    EXPECT_EQ(r.agent.page_requests.size(), 16u);
    ASSERT_FALSE(errors.events.empty());
    EXPECT_NE(errors.events.back()[0].find("page requests and the page is still not accessible"), std::string::npos);
    EXPECT_NE(errors.events.back()[0].find("0x0000000000000000"), std::string::npos) << "names the transaction";
}

// With nobody to answer, the access must not sleep for good: it is ended as if a Response Failure
// had arrived, with the same fault 15 and with RF set in the header.
TEST(AtcPri, WithoutAPriAgentTheAccessEndsInAResponseFailure) {
    pri_rig_t r(false);
    trace_listener_t errors;
    errors.listen(source(r, "ArchMsg.Error.error"));
    bool ok = true;
    uint32_t v;
    r.run([&] { ok = r.read(0x1000, v); }, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.last.fault, 15u);
    EXPECT_EQ(r.header.rf, 1) << "PRI disabled and RF set in the capability";
    ASSERT_FALSE(errors.events.empty());
    EXPECT_EQ(errors.events[0][0], "PRI was enabled but no Translation Agent (SMMU) was found that");

    // With RF already set the made-up response is ignored: the group is given back all the same.
    pri_rig_t again(false);
    // RF is set before the access starts. A response is then ignored and cannot release the group,
    // so the stopped flag checks that its credit and PRGIndex came back by another way.
    again.atc->write_pri_response_failure(true);
    again.run([&] { ok = again.read(0x1000, v); }, nullptr);
    EXPECT_EQ(again.last.fault, 15u);
    bool stopped = false;
    again.atc->read_pri_stopped(stopped);
    EXPECT_TRUE(stopped) << "no credit or index left behind";
}

TEST(AtcPri, AResetWhileAsleepEndsTheAccessInsideTheCache) {
    pri_rig_t r;
    bool ok = true, returned = false;
    uint32_t v;
    r.run(
        [&] {
            // The flag is set only if read() returns normally. An exception passing through the
            // fiber would leave it false, even though "ok" alone might look right.
            ok = r.read(0x1000, v);
            returned = true;
        },
        [&](fiber_t* self) {
            r.fibers->wait_ticks(50, self);
            r.atc->reset();
        });
    EXPECT_TRUE(returned) << "no exception left the translation";
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.last.fault, 1u) << "Reset";
}

// Nothing was requested, so no response can match. A PRGIndex has nine bits, so 600 and 0xFFFFFFFF
// exceed the largest value, 511; index 3 is in range but has no group waiting, with or without a
// PASID. Each of the four sets UPRGI once.
TEST(AtcPri, StrayResponsesAreUnrecognised) {
    pri_rig_t r;
    trace_listener_t uprgi;
    uprgi.listen(source(r, "atc_pri_response_unrecognised_causes_uprgi"));
    struct {
        uint32_t index;
        uint32_t pasid;
    } const cases[] = {{600, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {3, 0xFFFFFFFFu}, {3, 7}};
    for (const auto& c : cases)
        r.respond(c.index, pv::success, c.pasid);
    EXPECT_EQ(r.header.uprgi, 4);
    EXPECT_EQ(uprgi.events.size(), 4u);
}

// Without a PRI capability structure nothing was requested: every response, Response Failure
// included, is unrecognised, and no RF or UPRGI is set anywhere.
TEST(AtcPri, ResponsesWithoutAPriStructureAreUnrecognised) {
    pri_rig_t r;
    r.atc->set_alter_PRI_header_if(nullptr);
    trace_listener_t uprgi, failure;
    uprgi.listen(source(r, "atc_pri_response_unrecognised_causes_uprgi"));
    failure.listen(source(r, "ArchMsg.Warning.atc_pri_response_Response_Failure"));
    // Response Failure comes first because it is the one that would otherwise disable PRI and set
    // RF. All three are counted as unrecognised instead.
    for (pv::PRIResponseCode code : {pv::response_failure, pv::success, pv::invalid_request})
        r.respond(3, code);
    EXPECT_EQ(uprgi.events.size(), 3u);
    EXPECT_EQ(failure.events.size(), 0u);
    EXPECT_EQ(r.header.rf, 0);
    EXPECT_EQ(r.header.uprgi, 0);
}

// The first read leaves an entry that knows about reading only, so the later write has to ask the
// agent again while it uses that entry. The invalidate arrives in the middle: it marks the refill
// as killed and sleeps until the write lets go of the entry.
TEST(AtcInvalidate, WaitsWhileAnAccessStillUsesTheEntry) {
    pri_rig_t r;
    trace_listener_t waits, wakes, kills;
    waits.listen(source(r, "atc_inv_wait"));
    wakes.listen(source(r, "atc_inv_woke"));
    kills.listen(source(r, "atc_invalidate_kills_in_flight_ats"));
    r.agent.pages[0x1000] = agent_page_t{0x9000, R};  // a read leaves W unknown
    uint32_t v;
    ASSERT_TRUE(r.read(0x1000, v));
    // The write's refill finds the agent slow; meanwhile the agent invalidates the page.
    bool slow = true;
    std::vector<std::string> order;
    // The flag makes only one request slow. The fresh fill after the kill is answered at once, so
    // the invalidate cannot catch the write a second time.
    r.agent.on_ats = [&](pv::ATSTranslationRequest&) {
        if (!slow)
            return;
        slow = false;
        order.push_back("agent busy");
        // The agent is called on the access's own fiber, so it is r.device that has to be
        // suspended.
        r.fibers->wait_ticks(100, &r.device);
        order.push_back("agent answers");
    };
    r.agent.pages[0x1000].flags = R | W;
    bool ok = false;
    r.run([&] { ok = r.write(0x1000, 9); },
          [&](fiber_t* self) {
              // Tick 20 falls inside the agent's 100-tick delay, so the refill is in flight when
              // the invalidate starts.
              r.fibers->wait_ticks(20, self);
              order.push_back("invalidate");
              r.invalidate(0x1000, 12);
              order.push_back("invalidate done");
          });
    EXPECT_TRUE(ok) << "the killed refill starts over";
    // "invalidate done" comes after "agent answers": the invalidate returned only when the access
    // had its reply and had let go of the entry.
    EXPECT_EQ(order, (std::vector<std::string>{"agent busy", "invalidate", "agent answers", "invalidate done"}));
    EXPECT_EQ(kills.events.size(), 1u);
    ASSERT_EQ(waits.events.size(), 1u);
    ASSERT_EQ(wakes.events.size(), 1u);
    EXPECT_EQ(wakes.events[0][1], "0") << "not because of a reset";
    EXPECT_EQ(r.agent.asked.size(), 3u) << "fill, killed refill, fresh fill";
}

// Four events strike while the agent is still working on a fill. "retries" and "asked" are
// separate because a retry need not ask again: with ATS disabled the access is retried once but
// passes through, so the agent sees one request. After a reset there is no retry at all.
TEST(AtcKill, WhatHappensWhileAFillIsInFlightEndsInsideTheTranslation) {
    struct {
        const char* what;
        std::function<void(pri_rig_t&)> meanwhile;
        bool ok;
        uint32_t fault;
        uint32_t retries;
        std::size_t asked;
    } const cases[] = {
        {"an ATC Invalidate of the page: asked again", [](pri_rig_t& r) { r.invalidate(0x1000, 12); }, true, 0, 1, 2},
        {"ATS disabled: the retry passes through",
         [](pri_rig_t& r) { r.atc->write_ats_enable(false); }, true, 0, 1, 1},
        {"a reset: the access ends in Reset", [](pri_rig_t& r) { r.atc->reset(); }, false, 1, 0, 1},
        {"an invalidate of another page: no effect", [](pri_rig_t& r) { r.invalidate(0x5000, 12); }, true, 0, 0, 1},
    };
    for (const auto& c : cases) {
        pri_rig_t r;
        trace_listener_t finals;
        finals.listen(source(r, "final_remap_request"));
        r.agent.pages[0x1000] = agent_page_t{0x9000, R | W};
        bool slow = true;
        r.agent.on_ats = [&](pv::ATSTranslationRequest&) {
            if (!slow)
                return;
            slow = false;
            r.fibers->wait_ticks(100, &r.device);
        };
        // Starts as the opposite of the expected result, so a read that never returns cannot pass
        // by accident.
        bool ok = !c.ok, returned = false;
        uint32_t v;
        r.run(
            [&] {
                ok = r.read(0x1000, v);
                returned = true;
            },
            [&](fiber_t* self) {
                r.fibers->wait_ticks(20, self);
                c.meanwhile(r);
            });
        EXPECT_TRUE(returned) << c.what << ": nothing escaped the translation";
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(r.last.fault, c.fault) << c.what;
        EXPECT_EQ(r.agent.asked.size(), c.asked) << c.what;
        ASSERT_EQ(finals.events.size(), 1u) << c.what;
        // One final event is expected however often the access was retried, and column 11 of it
        // carries the retry number.
        EXPECT_EQ(finals.events[0][11], std::to_string(c.retries)) << c.what << ": retry number";
    }
}

} // namespace

// The tests do not run through here; simulated time advances only by the sc_start call in run().
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
