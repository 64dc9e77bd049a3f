// The page-request engine: PRG indexes drawn from per-key pools, credits within the allocation,
// the device policy's say in each group, responses (valid, unrecognised, Response Failure,
// ignored), resets and enable changes, with the sources as a plugin sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "atc/pri_handler.h"
#include "mfw/component_trace.h"
#include "trace_listener.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"

using namespace pcieatc_impl;

namespace {

// It has two uses here: the PASID of a request or response that carries none, and, in the table of
// the Responses test, an index meaning the group's own.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The PRI capability structure's side: what the handler asked of it.
struct header_t : alter_PRI_header_if {
    int rf = 0, uprgi = 0;
    void disable_PRI_and_set_RF() override { ++rf; }
    void set_UPRGI() override { ++uprgi; }
};

// A device policy that records what it hears and shapes groups as a test says.
struct policy_t : default_pcie_client_device_pri_t {
    // Each entry is the kind of call and its values joined by colons, in call order, so one
    // comparison checks both what was said and in which sequence.
    std::vector<std::string> heard;
    // Runs in the middle of try_to_form_prg and may edit the member list or call back into the
    // handler. Returning true faults the request. An empty function leaves the group as it came.
    std::function<bool(const atc_page_request_t&, prg_context_t&)> form;
    // Chooses the outcome when no index or credit is left: false makes the request wait on the
    // shared signal, true makes it fault at once.
    bool fault_instead_of_waiting = false;
    bool form_prg(const atc_page_request_t& r, prg_context_t& c) override {
        heard.push_back("form:" + std::to_string(c.credits_available));
        return form ? form(r, c) : false;
    }
    bool fault_rather_than_wait(const atc_page_request_t&) override { return fault_instead_of_waiting; }
    void pri_enable_changed(bool v) override { heard.push_back(std::string("enable:") + (v ? "1" : "0")); }
    void reset_occurred(reset_kind_t k) override { heard.push_back("reset:" + std::to_string(k)); }
    void prg_response_received(const pv::PRIResponse& r, uint32_t credits) override {
        heard.push_back("response:" + std::to_string(r.index) + ":" + std::to_string(credits));
    }
    void response_failure_changed(bool v) override { heard.push_back(std::string("rf:") + (v ? "1" : "0")); }
};

// Member order matters. The pool needs the controller's scheduler mapping, and the handler is
// built from the pool and the fallback. Members are destroyed in reverse, so the handler also goes
// before the policy and header whose addresses it was given.
struct rig_t {
    vdl::vdl_simcontroller ctrl;
    std::unique_ptr<SMMU::wait_and_signal_if> pool{SMMU::wait_and_signal_new(ctrl.get_scheduler_mapping(), 1)};
    default_pcie_client_device_pri_t fallback;
    policy_t policy;
    header_t header;
    pri_handler_t pri{pool.get(), &fallback};
    mfw::ComponentTrace trace{"PCIeEndpoint", ""};
    // Collects the signals that requests, responses and resets ask to have raised. Nothing empties
    // it between calls, so a test clears it just before the step whose wake-ups it checks.
    to_signal_t woken;
    // The allocation is set before the enable, as enabling with zero allocation raises a warning.
    // What the policy heard during setup is dropped, so a test sees only its own calls. With
    // pasid_required, each PASID draws from its own index pool; otherwise they share one.
    explicit rig_t(uint32_t allocation = 100, bool pasid_required = false) {
        pri.register_trace_sources(trace);
        pri.set_client(&policy);
        pri.set_pri_header(&header);
        pri.set_capacity(1024);
        pri.set_prg_response_pasid_required(pasid_required);
        pri.set_allocation(allocation);
        pri.set_enabled(true);
        policy.heard.clear();
    }
    // Makes one attempt and returns at once, even where the request has to wait: the caller learns
    // of that from the wait condition and an index of -1. Requests are reads by default, which
    // gives a first member with rwx 4.
    prg_attempt_t request(uint64_t id, uint32_t pasid = kNone, uint64_t page = 0x1000, bool write = false) {
        atc_page_request_t r;
        r.id = id;
        r.streamid = 9;
        r.substreamid = pasid;
        r.address = page;
        r.is_read = !write;
        r.write = write;
        return pri.try_to_form_prg(r, woken);
    }
    // The argument order differs from that of PRIResponse, which takes the PASID first. The PASID
    // matters only to a rig built with pasid_required; elsewhere the default will do.
    void respond(uint32_t index, pv::PRIResponseCode code, uint32_t pasid = kNone) {
        pri.handle_response(pv::PRIResponse(pasid, index, code), woken);
    }
    bool was_woken(SMMU::pool_signal_t* s) const { return std::find(woken.begin(), woken.end(), s) != woken.end(); }
};

TEST(PriHandler, AFreshHandlerDrawsItsIndexesFromOneSequence) {
    rig_t r;
    trace_listener_t requests;
    // The listener is attached before the first request so that it holds one event for each group,
    // with the fields as text.
    requests.listen(r.pri.traces().pri_prg_request);
    std::vector<int32_t> indexes;
    for (uint64_t id = 0; id < 5; ++id) {
        // Each id asks for a page of its own, 0x1000 for id 0 up to 0x5000 for id 4, so a mix-up
        // between groups would show in the member's address.
        prg_attempt_t a = r.request(id, kNone, 0x1000 * (id + 1));
        EXPECT_FALSE(a.fault);
        ASSERT_EQ(a.members.size(), 1u);
        EXPECT_EQ(a.members[0].page_address, 0x1000 * (id + 1));
        EXPECT_EQ(a.members[0].rwx, 4u);
        ASSERT_NE(a.response_cell, nullptr);
        EXPECT_EQ(*a.response_cell, kNoResponse) << "no cell is read before it is written";
        indexes.push_back(a.prg_index);
    }
    // The draw is repeatable: a new handler gives these indexes in this order. A change to how
    // pools are seeded or searched shows up here, even if the indexes stay unique.
    EXPECT_EQ(indexes, (std::vector<int32_t>{402, 102, 285, 141, 395}));
    std::ostringstream listing;
    r.pri.print_outstanding(listing);
    // The expected text is exactly 58 characters, the first entry of the listing. Id 1 comes first
    // although id 0 was sent earlier, because it drew 102, the lowest of the five indexes.
    EXPECT_EQ(listing.str().substr(0, 58), " no-pasid-prgindex:102:atc_trans_id:0x0000000000000001:1-c")
        << "key order: the index is the high part";
    EXPECT_EQ(r.pri.credits_used(), 5u);
    ASSERT_EQ(requests.events.size(), 5u);
    // The fifth request has id 4, drew index 395 and leaves five of the 100 credits in use, with
    // no PASID.
    EXPECT_EQ(requests.events[4], (std::vector<std::string>{"4", "395", "5", "100", "1", std::to_string(kNone)}));
    EXPECT_FALSE(r.pri.is_stopped());
}

// Each case gets a new rig with one outstanding group and sends one response under test. The
// expected outcome then settles every check: which source fires, whether the header is called,
// whether the waiter wakes and what stays counted.
TEST(PriHandler, Responses) {
    // The four outcomes exclude one another: a response counted under one must leave the other
    // three sources silent.
    enum class kind_t { valid, uprgi, ignored, failure };
    struct {
        const char* what;
        std::function<void(rig_t&, prg_attempt_t&)> before;  // after one group is outstanding
        // Index 7 is free in these cases because a new handler's first draw is not 7, and 512 is
        // the first value past the range 0 to 511.
        uint32_t index;                                      // ~0: the group's own
        pv::PRIResponseCode code;
        kind_t outcome;
    } const cases[] = {
        {"success", nullptr, kNone, pv::success, kind_t::valid},
        {"invalid request", nullptr, kNone, pv::invalid_request, kind_t::valid},
        {"an index no group holds", nullptr, 7, pv::success, kind_t::uprgi},
        {"an index beyond 511", nullptr, 512, pv::success, kind_t::uprgi},
        {"an index far beyond", nullptr, 0xFFFFFFF0u, pv::success, kind_t::uprgi},
        {"a second response", [](rig_t& r, prg_attempt_t& a) { r.respond(uint32_t(a.prg_index), pv::success); },
         kNone, pv::success, kind_t::uprgi},
        {"while RF is set", [](rig_t& r, prg_attempt_t&) { r.pri.set_response_failure(true); }, kNone, pv::success,
         kind_t::ignored},
        {"Response Failure while RF is set", [](rig_t& r, prg_attempt_t&) { r.pri.set_response_failure(true); },
         kNone, pv::response_failure, kind_t::ignored},
        {"Response Failure", nullptr, kNone, pv::response_failure, kind_t::failure},
    };
    for (const auto& c : cases) {
        rig_t r;
        trace_listener_t valid, uprgi, ignored, failure;
        valid.listen(r.pri.traces().pri_response_valid);
        uprgi.listen(r.pri.traces().pri_response_unrecognised_causes_uprgi);
        ignored.listen(r.pri.traces().pri_response_ignored_as_RF_set);
        failure.listen(r.pri.traces().pri_response_Response_Failure);
        prg_attempt_t a = r.request(1);
        if (c.before)
            c.before(r, a);
        // The baselines are taken after the preparation step, since in the second-response case
        // that step already delivers one valid response. Comparing totals instead would count it
        // as the answer under test.
        const int uprgi_before = r.header.uprgi, valid_before = int(valid.events.size());
        const uint64_t aborts = r.pri.abort_count(), discards = r.pri.discard_count();
        // The first answer in the second-response case has already signalled this group's
        // condition. Without the clear, the stray response would seem to have woken it.
        r.woken.clear();
        r.respond(c.index == kNone ? uint32_t(a.prg_index) : c.index, c.code);
        const bool answered = c.outcome == kind_t::valid;
        EXPECT_EQ(int(valid.events.size()) - valid_before, answered ? 1 : 0) << c.what;
        EXPECT_EQ(r.header.uprgi - uprgi_before, c.outcome == kind_t::uprgi ? 1 : 0) << c.what;
        EXPECT_EQ(ignored.events.size(), c.outcome == kind_t::ignored ? 1u : 0u) << c.what;
        EXPECT_EQ(failure.events.size(), c.outcome == kind_t::failure ? 1u : 0u) << c.what;
        // Setting RF on the handler directly does not call the header, so the two cases with RF
        // already set expect zero here, even when the code is Response Failure.
        EXPECT_EQ(r.header.rf, c.outcome == kind_t::failure ? 1 : 0) << c.what;
        // A Response Failure ends the wait as well: the group is killed, and its waiter must run
        // again to find that out.
        EXPECT_EQ(r.was_woken(a.wait_condition), answered || c.outcome == kind_t::failure) << c.what;
        if (answered) {
            // The waiter reads the answer from this cell, so it must hold the response code itself
            // and no longer kNoResponse.
            EXPECT_EQ(*a.response_cell, uint32_t(c.code)) << c.what;
            EXPECT_EQ(r.pri.credits_used(), 0u) << c.what;
            EXPECT_EQ(valid.events.back()[3], "1") << c.what << ": credits returned";
            // The last number is the credits given back, one for a group of one page. The entry is
            // searched for, not compared by position, so other calls to the policy do not disturb
            // the check.
            EXPECT_NE(std::find(r.policy.heard.begin(), r.policy.heard.end(),
                                "response:" + std::to_string(a.prg_index) + ":1"),
                      r.policy.heard.end())
                << c.what;
        }
        if (c.outcome == kind_t::failure) {
            // A Response Failure counts as one abort and discards the one outstanding group, which
            // gives back its credit and leaves nothing to answer.
            EXPECT_EQ(r.pri.abort_count(), aborts + 1);
            EXPECT_EQ(r.pri.discard_count(), discards + 1);
            EXPECT_EQ(r.pri.outstanding_count(), 0u);
            EXPECT_EQ(r.pri.credits_used(), 0u);
        }
        if (c.outcome == kind_t::uprgi || c.outcome == kind_t::ignored) {
            // Unrecognised and ignored responses leave the group as it was. The expected zero
            // arises only for the second response, where the preparation step had already answered
            // the group.
            EXPECT_EQ(r.pri.outstanding_count(), c.before && c.outcome == kind_t::uprgi ? 0u : 1u) << c.what;
        }
    }
}

TEST(PriHandler, StrayAndEarlyResponses) {
    // No PRI capability: nothing was asked, so the response is only traced.
    {
        rig_t r;
        trace_listener_t uprgi;
        uprgi.listen(r.pri.traces().pri_response_unrecognised_causes_uprgi);
        prg_attempt_t a = r.request(1);
        // The header is removed after the request, so a group is outstanding when the response
        // comes. Even a Response Failure then kills nothing and reaches only the unrecognised
        // source.
        r.pri.set_pri_header(nullptr);
        r.respond(uint32_t(a.prg_index), pv::response_failure);
        EXPECT_EQ(uprgi.events.size(), 1u);
        EXPECT_EQ(r.pri.outstanding_count(), 1u);
        EXPECT_EQ(r.header.rf + r.header.uprgi, 0);
    }
    // A response to a group still being sent is unrecognised; after its last member, early.
    {
        rig_t r;
        trace_listener_t uprgi;
        uprgi.listen(r.pri.traces().pri_response_unrecognised_causes_uprgi);
        prg_attempt_t a = r.request(1);
        // Stands for a group whose page requests are still going out. The handler works on this
        // very object while it is linked, which is why setting a flag below changes how the next
        // response is treated.
        committing_prg_t sending;
        sending.pasid = kNone;
        sending.attempt = &a;
        r.pri.link_committing(sending);
        r.respond(uint32_t(a.prg_index), pv::success);
        // The check must stop the test on failure, as the next line reads the first event.
        ASSERT_EQ(uprgi.events.size(), 1u);
        EXPECT_EQ(uprgi.events[0][3], "1") << "matches a group being sent";
        // From here on the device has sent the whole group, so an answer can be genuine although
        // the sender has not finished its own bookkeeping. It is recorded as early and written to
        // the cell.
        sending.last_member_sent = true;
        r.respond(uint32_t(a.prg_index), pv::success);
        EXPECT_TRUE(sending.response_arrived_early);
        EXPECT_EQ(*a.response_cell, 0u);
        // The linked object is a local, so it has to be taken out before the scope ends or the
        // handler would keep a dangling entry.
        r.pri.unlink_committing(sending);
    }
}

// Covers both limits that can stop a group from forming: first credits, with an allocation of two,
// then indexes, with more credits than one pool has indexes.
TEST(PriHandler, CreditsIndexesAndWaiting) {
    rig_t r(2);
    trace_listener_t could_not;
    could_not.listen(r.pri.traces().pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits);
    prg_attempt_t a = r.request(1), b = r.request(2);
    EXPECT_FALSE(a.fault || b.fault);
    // Requests 1 and 2 hold both credits. The third is given the signal shared by waiters, not one
    // of its own, and no index is reserved for it.
    prg_attempt_t c = r.request(3);
    EXPECT_FALSE(c.fault) << "waits";
    EXPECT_EQ(c.wait_condition, r.pri.waiting_for_prg_index_or_credit());
    EXPECT_EQ(c.prg_index, -1);
    EXPECT_EQ(r.pri.waiters(), 1u);
    r.woken.clear();
    r.respond(uint32_t(a.prg_index), pv::success);
    // Returning a credit wakes the shared signal and sets the waiter count back to zero. A woken
    // request holds no reservation and has to try again, as request 4 shows by taking the freed
    // credit.
    EXPECT_TRUE(r.was_woken(r.pri.waiting_for_prg_index_or_credit()));
    EXPECT_EQ(r.pri.waiters(), 0u);
    r.policy.fault_instead_of_waiting = true;
    EXPECT_FALSE(r.request(4).fault) << "a credit is free again";
    EXPECT_TRUE(r.request(5).fault);
    ASSERT_EQ(could_not.events.size(), 2u);
    // The second field tells the two endings apart: 1 for request 3, which waited, and 0 for
    // request 5, which faulted.
    EXPECT_EQ(could_not.events[0], (std::vector<std::string>{"3", "1"}));
    EXPECT_EQ(could_not.events[1], (std::vector<std::string>{"5", "0"}));

    // One shared pool holds 512 indexes; each PASID has its own when responses carry it.
    rig_t shared(1000), per_pasid(2000, true);
    // Four PASIDs are used in turn to show that without a PASID in the response they draw from the
    // same 512 indexes.
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_FALSE(shared.request(i, i % 4).fault);
    // Without this the next request would wait, and its fault flag would be false just as on
    // success. 488 credits are still free, so only the index can be lacking.
    shared.policy.fault_instead_of_waiting = true;
    EXPECT_TRUE(shared.request(512, 7).fault) << "credits left, no index";
    std::set<int32_t> of_pasid_1, of_pasid_2;
    for (uint32_t i = 0; i < 512; ++i) {
        of_pasid_1.insert(per_pasid.request(i, 1).prg_index);
        of_pasid_2.insert(per_pasid.request(i, 2).prg_index);
    }
    EXPECT_EQ(of_pasid_1.size(), 512u);
    // Equal sets of 512 mean that each PASID used the whole range, so a given index is outstanding
    // twice and only the PASID in the response tells the groups apart.
    EXPECT_EQ(of_pasid_2, of_pasid_1) << "one index outstanding for two PASIDs";
    EXPECT_FALSE(per_pasid.request(9, kNone).fault) << "the no-PASID pool is another";
    per_pasid.respond(*of_pasid_2.begin(), pv::success, 2);
    // 512 + 512 + 1 - 1 = 1024. The sum also proves that the request without a PASID formed a
    // group, since a waiting one would not have counted. The 1025 groups before the response
    // exceed the capacity of 1024: the allocation of 2000 is what limits them.
    EXPECT_EQ(per_pasid.pri.outstanding_count(), 1024u);
}

TEST(PriHandler, IdlePoolsAreKeptUpToEleven) {
    // Responses must carry the PASID here, as that is what gives each key a pool of its own.
    rig_t r(100, true);
    std::vector<prg_attempt_t> groups;
    for (uint32_t pasid = 0; pasid < 13; ++pasid)
        groups.push_back(r.request(pasid, pasid));
    EXPECT_EQ(r.pri.pool_count(), 13u);
    // Each response empties one pool. The idle count climbs from 1 to 11 at PASID 10 and stays
    // there for PASIDs 11 and 12, whose turns each free a pool: 13 - 2 = 11.
    for (uint32_t pasid = 0; pasid < 13; ++pasid) {
        r.respond(uint32_t(groups[pasid].prg_index), pv::success, pasid);
        EXPECT_EQ(r.pri.idle_pool_count(), std::min<std::size_t>(pasid + 1, 11)) << pasid;
    }
    EXPECT_EQ(r.pri.pool_count(), 11u) << "beyond eleven idle pools one is freed";
    // A new key takes an idle pool over rather than new storage.
    r.request(99, 99);
    EXPECT_EQ(r.pri.pool_count(), 11u);
    // One of the eleven idle pools is now in use for PASID 99, so the idle count drops while the
    // total stays.
    EXPECT_EQ(r.pri.idle_pool_count(), 10u);
}

// Each case starts from one read request, so the list handed to the policy already holds a member
// with rwx 4 and no privilege. The handler then checks and trims what the policy leaves in it.
TEST(PriHandler, ThePolicyShapesEachGroup) {
    struct {
        const char* what;
        uint32_t allocation;
        uint32_t pasid;
        // Gets the rig as well as the context, so that a case can act on the handler while the
        // group is still forming.
        std::function<bool(rig_t&, prg_context_t&)> form;
        bool fault;
        std::vector<uint32_t> rwx;  // of the members returned
        std::vector<bool> priv;
        // One credit is used for each member kept, whatever its access bits, and none if the
        // request faults.
        uint32_t credits_after;
        std::size_t thrown, chose_not;
    } const cases[] = {
        {"default: the page alone", 10, kNone, nullptr, false, {4}, {false}, 1, 0, 0},
        {"an emptied group faults", 10, kNone,
         [](rig_t&, prg_context_t& c) {
             // An empty list faults the request even though the policy returns false, since there
             // is no page left to ask for.
             c.members.clear();
             return false;
         },
         true, {}, {}, 0, 0, 1},
        {"members beyond the credits are dropped from the end", 3, 5,
         [](rig_t&, prg_context_t& c) {
             // Four more members make five against three credits. The first three stay, at 0x1000,
             // 0x9000 and 0xA000, and the last two are each traced as thrown away.
             for (int i = 0; i < 4; ++i)
                 c.members.push_back(prg_member_t{0x9000u + 0x1000u * i, 2, false});
             return false;
         },
         false, {4, 2, 2}, {false, false, false}, 3, 2, 0},
        {"a group the policy faults gives its credits back", 10, 5,
         [](rig_t&, prg_context_t& c) {
             // The attempt still lists both members after the fault, but neither credit nor index
             // stays taken.
             c.members.push_back(prg_member_t{0x9000, 6, false});
             return true;
         },
         true, {4, 6}, {false, false}, 0, 0, 0},
        {"no PASID: no execute, no privilege", 10, kNone,
         [](rig_t&, prg_context_t& c) {
             // In rwx, read is 4, write 2 and execute 1. Without a PASID, execute is removed: 1
             // becomes 0 and 7 becomes 6. The member left with no access is kept and still costs a
             // credit, hence three.
             c.members.push_back(prg_member_t{0x9000, 1, true});
             c.members.push_back(prg_member_t{0xA000, 7, true});
             return false;
         },
         false, {4, 0, 6}, {false, false, false}, 3, 0, 0},
        {"a PASID: execute asks for read too", 10, 5,
         [](rig_t&, prg_context_t& c) {
             // Execute alone, 1, becomes 5 because read is added. With a PASID the privilege flag
             // is kept.
             c.members.push_back(prg_member_t{0x9000, 1, true});
             return false;
         },
         false, {4, 5}, {false, true}, 2, 0, 0},
        {"a PRI Reset while the group forms", 10, 5,
         [](rig_t& r, prg_context_t&) {
             // The reset voids the group under construction, so the handler must notice it once
             // the policy returns. It answers with a fault and no members, where a signal reset
             // throws instead.
             r.pri.reset(reset_by_pri_reset, r.woken);
             return false;
         },
         true, {}, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        rig_t r(c.allocation);
        trace_listener_t thrown, chose_not, inconsistent;
        thrown.listen(r.pri.traces().pri_throwing_away_ppr);
        chose_not.listen(r.pri.traces().pri_client_device_chose_not_to_form_a_prg);
        inconsistent.listen(r.pri.traces().pri_members_of_prg_inconsistent);
        // The wrapper holds references to the rig and the case, which both outlive the request
        // made in this pass of the loop.
        if (c.form)
            r.policy.form = [&](const atc_page_request_t&, prg_context_t& ctx) { return c.form(r, ctx); };
        prg_attempt_t a = r.request(1, c.pasid);
        EXPECT_EQ(a.fault, c.fault) << c.what;
        std::vector<uint32_t> rwx;
        std::vector<bool> priv;
        for (const prg_member_t& m : a.members) {
            rwx.push_back(m.rwx);
            priv.push_back(m.priv);
        }
        EXPECT_EQ(rwx, c.rwx) << c.what;
        EXPECT_EQ(priv, c.priv) << c.what;
        EXPECT_EQ(r.pri.credits_used(), c.credits_after) << c.what;
        EXPECT_EQ(thrown.events.size(), c.thrown) << c.what;
        EXPECT_EQ(chose_not.events.size(), c.chose_not) << c.what;
        EXPECT_EQ(r.pri.outstanding_count(), c.fault ? 0u : 1u) << c.what;
        if (c.fault) {
            // Stopped means that no group or credit is counted, not that the interface is off: the
            // handler is still enabled here.
            EXPECT_TRUE(r.pri.is_stopped()) << c.what << ": nothing left counted";
        }
    }
    // Members differing from the first in execute or privilege are reported, before the fix-ups.
    rig_t r;
    trace_listener_t inconsistent;
    inconsistent.listen(r.pri.traces().pri_members_of_prg_inconsistent);
    // The first member is 4 without privilege. The second differs by its execute bit and the third
    // by privilege, so there is one report for each, naming positions 1 and 2 in the list.
    r.policy.form = [](const atc_page_request_t&, prg_context_t& ctx) {
        ctx.members.push_back(prg_member_t{0x9000, 5, false});
        ctx.members.push_back(prg_member_t{0xA000, 4, true});
        return false;
    };
    r.request(1, 3);
    ASSERT_EQ(inconsistent.events.size(), 2u);
    EXPECT_EQ(inconsistent.events[0][4], "1");
    EXPECT_EQ(inconsistent.events[1][4], "2");
}

// The credit check made before the policy is called can be out of date when it returns. Lowering
// the allocation from 1 to 0 in between makes the handler give the credit back and start over, and
// the second pass finds none.
TEST(PriHandler, AllocationLoweredWhileTheGroupFormsStartsAgain) {
    rig_t r(1);
    trace_listener_t restarted, failed;
    restarted.listen(r.pri.traces().pri_allocation_reduced_whilst_client_forming_prg);
    failed.listen(r.pri.traces().pri_ats_transaction_failed);
    r.policy.form = [&](const atc_page_request_t&, prg_context_t&) {
        r.pri.set_allocation(0);
        return false;
    };
    prg_attempt_t a = r.request(1);
    EXPECT_EQ(restarted.events.size(), 1u);
    EXPECT_EQ(failed.events.size(), 2u) << "a second pass";
    EXPECT_EQ(a.wait_condition, r.pri.waiting_for_prg_index_or_credit()) << "no credit now: wait";
    EXPECT_EQ(r.pri.credits_used(), 0u);
}

// A signal reset in the policy's call must not end as an ordinary result. The policy returns
// normally, and the exception then leaves through try_to_form_prg to whoever asked for the
// translation.
TEST(PriHandler, ASignalResetWhileTheGroupFormsThrowsInsideTheTranslation) {
    rig_t r;
    r.policy.form = [&](const atc_page_request_t&, prg_context_t&) {
        r.pri.reset(reset_by_signal, r.woken);
        return false;
    };
    try {
        r.request(1);
        ADD_FAILURE() << "no exception";
    } catch (const reset_exception& e) {
        EXPECT_STREQ(e.what(), "reset occurred in PCIe ATC implementation.");
    }
    // The reset itself was completed before the exception was thrown, so the handler is left
    // stopped and disabled.
    EXPECT_TRUE(r.pri.is_stopped());
    EXPECT_FALSE(r.pri.enabled());
}

TEST(PriHandler, ResetsEnableAndAllocationChanges) {
    struct {
        // Both kinds of reset kill the outstanding groups. A PRI Reset leaves the enable, RF and
        // the allocation as they were, while a signal reset clears the three.
        const char* what;
        reset_kind_t kind;
        bool enabled_after, rf_after;
        uint32_t allocation_after;
    } const cases[] = {
        {"PRI Reset", reset_by_pri_reset, true, true, 100},
        {"signal reset", reset_by_signal, false, false, 0},
    };
    for (const auto& c : cases) {
        rig_t r;
        prg_attempt_t a = r.request(1);
        r.pri.set_response_failure(true);
        // Setting RF also reaches the policy, so the record is emptied to leave only what the
        // reset says.
        r.policy.heard.clear();
        r.woken.clear();
        const uint64_t discards = r.pri.discard_count();
        r.pri.reset(c.kind, r.woken);
        EXPECT_TRUE(r.was_woken(a.wait_condition)) << c.what;
        EXPECT_EQ(r.pri.discard_count(), discards + 1) << c.what;
        EXPECT_EQ(r.pri.enabled(), c.enabled_after) << c.what;
        EXPECT_EQ(r.pri.response_failure(), c.rf_after) << c.what;
        EXPECT_EQ(r.pri.allocation(), c.allocation_after) << c.what;
        // The policy hears the same three calls in the same order for either kind, although after
        // a PRI Reset the handler itself still reads as enabled with RF set.
        EXPECT_EQ(r.policy.heard,
                  (std::vector<std::string>{"reset:" + std::to_string(c.kind), "enable:0", "rf:0"}))
            << c.what;
        EXPECT_TRUE(r.pri.is_stopped()) << c.what;
    }

    rig_t r(0);
    trace_listener_t zero, disabled, changed, below, stopped;
    zero.listen(r.pri.traces().pri_enabled_with_zero_allocation);
    disabled.listen(r.pri.traces().pri_outstanding_prg_when_interface_disabled);
    changed.listen(r.pri.traces().pri_allocation_changed_whilst_not_stopped);
    below.listen(r.pri.traces().pri_allocation_reduced_below_current_credits_used);
    stopped.listen(r.pri.traces().pri_is_stopped);
    // The rig was already enabled with zero allocation before the listeners existed. Turning it
    // off and on again raises the warning where it can be seen; its value is the capacity of 1024.
    r.pri.set_enabled(false);
    r.pri.set_enabled(true);
    EXPECT_EQ(zero.events, (std::vector<std::vector<std::string>>{{"1024"}}));
    r.pri.set_allocation(4);
    EXPECT_TRUE(changed.events.empty()) << "nothing in use";
    prg_attempt_t a = r.request(6, kNone), b = r.request(7, kNone);
    // Two credits are in use, so going from 4 to 1 raises both warnings: the allocation changed
    // while not stopped, and it fell below the use. Each carries the 2 credits used and the new
    // value of 1.
    r.pri.set_allocation(1);
    EXPECT_EQ(changed.events, (std::vector<std::vector<std::string>>{{"2", "1"}}));
    EXPECT_EQ(below.events, (std::vector<std::vector<std::string>>{{"2", "1"}}));
    r.policy.heard.clear();
    r.pri.set_enabled(true);
    EXPECT_TRUE(r.policy.heard.empty()) << "the same value changes nothing";
    r.pri.set_enabled(false);
    // Disabling reports each outstanding group once and kills none of them.
    ASSERT_EQ(disabled.events.size(), 2u);
    EXPECT_EQ(r.pri.outstanding_count(), 2u) << "groups stay outstanding";
    EXPECT_FALSE(r.pri.is_stopped());
    // Answers still count after the disable and return their credits. Only the second one leaves
    // nothing in use and makes the handler stopped.
    r.respond(uint32_t(a.prg_index), pv::success);
    r.respond(uint32_t(b.prg_index), pv::success);
    EXPECT_TRUE(r.pri.is_stopped());
    // The latest event is taken because earlier changes may have raised some too. By now the
    // interface is disabled, no credit is used and the allocation is still 1.
    EXPECT_EQ(stopped.events.back(), (std::vector<std::string>{"0", "0", "1"}));
}

TEST(PriHandler, EachSourceIsAClassOfItsOwnHeldUnderItsNameInRegistrationOrder) {
    rig_t r;
    using T = pri_handler_t::traces_t;
    T& t = r.pri.traces();
    // Each cast compiles only if the member's type is the named class or is related to it by
    // inheritance. The list follows registration order, so a new source has to be added at its own
    // place.
    const std::vector<const mfw::EventSourceBase*> members = {
        static_cast<T::pri_response_ignored_as_RF_set_trace_t*>(&t.pri_response_ignored_as_RF_set),
        static_cast<T::pri_response_Response_Failure_trace_t*>(&t.pri_response_Response_Failure),
        static_cast<T::pri_response_unrecognised_causes_uprgi_trace_t*>(&t.pri_response_unrecognised_causes_uprgi),
        static_cast<T::pri_response_valid_trace_t*>(&t.pri_response_valid),
        static_cast<T::pri_allocation_changed_whilst_not_stopped_trace_t*>(&t.pri_allocation_changed_whilst_not_stopped),
        static_cast<T::pri_allocation_reduced_below_current_credits_used_trace_t*>(&t.pri_allocation_reduced_below_current_credits_used),
        static_cast<T::pri_allocation_reduced_whilst_client_forming_prg_trace_t*>(&t.pri_allocation_reduced_whilst_client_forming_prg),
        static_cast<T::pri_throwing_away_ppr_trace_t*>(&t.pri_throwing_away_ppr),
        static_cast<T::pri_members_of_prg_trace_t*>(&t.pri_members_of_prg),
        static_cast<T::pri_members_of_prg_inconsistent_trace_t*>(&t.pri_members_of_prg_inconsistent),
        static_cast<T::pri_prg_request_trace_t*>(&t.pri_prg_request),
        static_cast<T::pri_is_stopped_trace_t*>(&t.pri_is_stopped),
        static_cast<T::pri_ats_transaction_failed_trace_t*>(&t.pri_ats_transaction_failed),
        static_cast<T::pri_client_device_chose_not_to_form_a_prg_trace_t*>(&t.pri_client_device_chose_not_to_form_a_prg),
        static_cast<T::pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits_trace_t*>(&t.pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits),
        static_cast<T::pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure_trace_t*>(&t.pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure),
        static_cast<T::pri_outstanding_prg_when_interface_disabled_trace_t*>(&t.pri_outstanding_prg_when_interface_disabled),
        static_cast<T::pri_enabled_with_zero_allocation_trace_t*>(&t.pri_enabled_with_zero_allocation),
    };
    std::vector<const mfw::EventSourceBase*> registered;
    t.for_each([&](mfw::EventSourceBase& s) { registered.push_back(&s); });
    // Compares addresses, so it checks that for_each visits these very members, once each and in
    // this order.
    EXPECT_EQ(registered, members);
}

TEST(PriHandler, SourcesAreRegisteredInOrderWithTheirExactNames) {
    rig_t r;
    // Plugins look sources up by these strings, so a changed prefix breaks them. Some names start
    // with ArchMsg.Warning, and the last one has no atc_ part.
    const char* const names[] = {
        "ArchMsg.Warning.atc_pri_response_ignored_as_RF_set",
        "ArchMsg.Warning.atc_pri_response_Response_Failure",
        "atc_pri_response_unrecognised_causes_uprgi",
        "atc_pri_response_valid",
        "ArchMsg.Warning.atc_pri_allocation_changed_whilst_not_stopped",
        "ArchMsg.Warning.atc_pri_allocation_reduced_below_current_credits_used",
        "atc_pri_allocation_reduced_whilst_client_forming_prg",
        "atc_pri_throwing_away_ppr",
        "atc_pri_members_of_prg",
        "ArchMsg.Warning.atc_pri_members_of_prg_inconsistent",
        "atc_pri_prg_request",
        "atc_pri_is_stopped",
        "atc_pri_ats_transaction_failed",
        "atc_pri_client_device_chose_not_to_form_a_prg",
        "atc_pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits",
        "atc_pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure",
        "atc_pri_outstanding_prg_when_interface_disabled",
        "ArchMsg.Warning.pri_enabled_with_zero_allocation",
    };
    std::vector<std::string> registered;
    r.pri.traces().for_each([&](mfw::EventSourceBase& s) { registered.push_back(s.getName()); });
    EXPECT_EQ(registered, std::vector<std::string>(std::begin(names), std::end(names)));
    // The order was checked on the handler's own list; this checks that registering with the
    // component made each name reachable from outside.
    for (const char* n : names)
        EXPECT_NE(r.trace.getTraceSourceByName(n), nullptr) << n;
    const RZO::v1::TraceSource* failed = r.trace.getTraceSourceByName("atc_pri_ats_transaction_failed");
    const RZO::v1::TraceSource* thrown = r.trace.getTraceSourceByName("atc_pri_throwing_away_ppr");
    // The same field name has size 4 in one source and 1 in the other, so a reader has to ask for
    // the size and not assume it.
    EXPECT_EQ(failed->getFieldByName("rwx")->getSize(), 4u);
    EXPECT_EQ(thrown->getFieldByName("rwx")->getSize(), 1u);
    // 5 is read plus execute, 4 + 1, and the missing write shows as a dash.
    EXPECT_STREQ(thrown->getFieldByName("rwx")->getEnumName(5), "r-x");
    EXPECT_STREQ(r.trace.getTraceSourceByName("atc_pri_response_valid")->getFieldByName("response")->getEnumName(15),
                 "response_failure");
    EXPECT_STREQ(r.trace.getTraceSourceByName("atc_pri_prg_request")->getDescription(),
                 "A PRI Page Request Group (PRG) has ");
    // The warnings that name what PCIe itself requires say so in its own words.
    struct {
        const char* name;
        const char* description;
    } const described[] = {
        {"ArchMsg.Warning.atc_pri_response_ignored_as_RF_set",
         "Any PRI Responses received whilst the RF (Response Failure) bit of the PRI header\nis required to be ignored "
         "by the PCIe specification.  This is a response being\nignored due to that reason.\n"},
        {"ArchMsg.Warning.atc_pri_allocation_reduced_below_current_credits_used",
         "The PRI has PRGs in flight that were using credit_used credits, however,\nthe PRI interface was disabled and "
         "the allocation of credits changed to\na value less than that of those that are currently in use.\nThe SW "
         "should probably of first have serviced the outstanding PRGs and then\nwaited for the interface to report "
         "Stopped before reducing the allocation.\nThe PCIe spec is unclear as to the required behaviour.\nThe model "
         "will continue to count credits.  It will not allow the PRI interface\nto be re-enabled until Stopped (this "
         "is an implementation defined choice) and\nso when successfully re-enabled will then obey the new "
         "allocation."},
    };
    // The text is compared in full, line breaks included, so rewrapping a description in the
    // handler fails here.
    for (const auto& d : described)
        EXPECT_STREQ(r.trace.getTraceSourceByName(d.name)->getDescription(), d.description) << d.name;
}

} // namespace

// SystemC expects the program to supply this entry point. No simulation is started from it here,
// so it just returns 0; C linkage and default visibility keep the symbol plain and visible to
// shared libraries.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
