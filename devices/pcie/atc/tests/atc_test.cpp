// The translation cache on a bus: pass-through, the validation faults, translated DMA from the
// agent's table and its reuse, refills of permissions still unknown, the agent's failures, ATC
// Invalidate and other invalidations through the ID-routed messages, and the sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "atc_rig.h"

namespace {

// All ones stands for "no PASID": the fault table skips attaching one when it sees this value, and
// the identify test starts from it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Bits of the low rights triple, with execute as bit 0. R | W is 6, and a known mask of 5 means
// read and execute are settled while write is still open.
constexpr uint32_t R = 4, W = 2;

// The lookup result is dereferenced at once, so the name must belong to a source the rig has
// registered. The static cast relies on trace sources here being EventSourceBase objects.
mfw::EventSourceBase& source(atc_rig_t& r, const char* name) {
    return *static_cast<mfw::EventSourceBase*>(r.trace.getTraceSourceByName(name));
}

// Walks one cache through its three states: nothing supported, ATS supported but not enabled, and
// ATS enabled. The value written through the identity map at 0x9000 is later read back through
// 0x1000, so the last state can only pass if the address really was translated.
TEST(Atc, PassThroughUntilAtsIsEnabled) {
    atc_rig_t r;
    ASSERT_TRUE(r.write(0x9000, 0x11223344)) << "nothing supported: identity";
    EXPECT_EQ(r.last.fault, 0u);
    // 63 is 0x3F, the six read, write and execute bits of both privilege levels. The three flag
    // bits above them stay clear.
    EXPECT_EQ(r.last.allowed, 63u);
    // 511 is 0x1FF: all nine permission bits count as known, so a pass-through outcome leaves
    // nothing to ask for later.
    EXPECT_EQ(r.last.known, 511u);
    EXPECT_TRUE(r.last.channel);
    // As the ATS capability structure drives it.
    pcie::pcie_ats_pasid_capability_if& capability = *r.atc;
    capability.set_ats_supported(true);
    uint32_t v = 0;
    ASSERT_TRUE(r.read(0x9000, v)) << "supported, not enabled: identity";
    EXPECT_EQ(v, 0x11223344u);
    // Supporting ATS is not enough to reach the agent; only the enable bit starts translation
    // requests.
    EXPECT_TRUE(r.agent.asked.empty());

    // The page is entered before ATS goes on, and its output is the page written earlier, so a
    // correct read of 0x1000 returns 0x11223344.
    r.agent.pages[0x1000] = agent_page_t{0x9000, R | W};
    capability.write_ats_enable(true);
    ASSERT_TRUE(r.read(0x1000, v));
    EXPECT_EQ(v, 0x11223344u) << "read through the translation";
    EXPECT_TRUE(r.last.made_ats_trans);
    ASSERT_EQ(r.agent.asked.size(), 1u);
    // A read asks without needing write. The agent still grants R | W, and that wider grant is
    // what lets the write to 0x1008 go ahead without a second request.
    EXPECT_TRUE(r.agent.asked[0].noWrite);
    ASSERT_TRUE(r.read(0x1004, v));
    EXPECT_EQ(r.agent.asked.size(), 1u) << "the outcome is reused";
    // This lands at 0x9008, the output page plus offset 8.
    ASSERT_TRUE(r.write(0x1008, 5)) << "write permission came with the read's reply";
    EXPECT_EQ(r.agent.asked.size(), 1u);
    capability.write_ats_enable(false);
    // With ATS off again the address is used as it stands, so reading 0x9008 directly finds the 5
    // written through 0x1008.
    ASSERT_TRUE(r.read(0x9008, v));
    EXPECT_EQ(v, 5u);
}

// ATS is not enabled in any row, so these checks are seen to act on pass-through traffic too, and
// a refused request never reaches the agent. Each feature has two codes, one for not supported and
// one for supported but not enabled. The last two rows fix the width limit: with 8 bits, 256 is
// refused with 14 and 255 passes.
TEST(Atc, RequestsTheCapabilitiesDoNotAllowFault) {
    struct {
        const char* what;
        bool pasid_supported, pasid_enabled, exec_supported, exec_enabled, priv_supported, priv_enabled;
        uint32_t width;
        uint32_t pasid;
        bool instruction, privileged;
        uint32_t fault;
    } const cases[] = {
        {"privileged without a PASID", true, true, true, true, true, true, 20, kNone, false, true, 13},
        {"instruction without a PASID", true, true, true, true, true, true, 20, kNone, true, false, 13},
        {"PASID not supported", false, false, false, false, false, false, 20, 5, false, false, 7},
        {"PASID not enabled", true, false, false, false, false, false, 20, 5, false, false, 8},
        {"execute not supported", true, true, false, false, true, true, 20, 5, true, false, 9},
        {"execute not enabled", true, true, true, false, true, true, 20, 5, true, false, 10},
        {"privileged not supported", true, true, true, true, false, false, 20, 5, false, true, 11},
        {"privileged not enabled", true, true, true, true, true, false, 20, 5, false, true, 12},
        {"PASID at 2^width", true, true, false, false, false, false, 8, 256, false, false, 14},
        {"PASID below 2^width", true, true, false, false, false, false, 8, 255, false, false, 0},
    };
    // A fresh rig per row keeps the controls and the recorded outcome of one case out of the next.
    for (const auto& c : cases) {
        atc_rig_t r;
        // The supported bits go in before the enables, because an enable for an unsupported
        // feature is refused and would leave the control off.
        r.atc->set_pasid_supported(c.pasid_supported);
        r.atc->set_execute_permission_supported(c.exec_supported);
        r.atc->set_privileged_mode_supported(c.priv_supported);
        r.atc->set_max_pasid_width(c.width);
        r.atc->write_pasid_enable(c.pasid_enabled);
        r.atc->write_execute_permission_enable(c.exec_enabled);
        r.atc->write_privileged_mode_enable(c.priv_enabled);
        // Rows with kNone leave the request untagged, which is what brings up code 13 for
        // privileged or instruction reads.
        if (c.pasid != kNone)
            r.with_pasid(c.pasid);
        pv::TransactionAttributes a;
        a.setBit(pv::TransactionAttributes::INSTRUCTION, c.instruction);
        a.setBit(pv::TransactionAttributes::PRIVILEGED, c.privileged);
        r.gen->setTransactionAttributes(a);
        uint32_t v;
        // The bus result and the recorded outcome have to agree: the read succeeds exactly when
        // the expected code is 0, and only then does the outcome carry a channel.
        EXPECT_EQ(r.read(0x2000, v), c.fault == 0) << c.what;
        EXPECT_EQ(r.last.fault, c.fault) << c.what;
        EXPECT_EQ(r.last.channel, c.fault == 0) << c.what;
        EXPECT_TRUE(r.agent.asked.empty()) << c.what;
    }
}

// Each commentary message is one flush: its lines are events, with a blank event between the
// lines of one message, and the request line is a message of its own.
TEST(Atc, CommentaryMessagesKeepTheBlankPiecesBetweenTheirLines) {
    atc_rig_t r;
    trace_listener_t commentary;
    commentary.listen(source(r, "atc_commentary"));
    // Enabling ATS does not get round the check; the request is still stopped before any
    // translation.
    r.enable_ats();
    pv::TransactionAttributes a;
    // Privileged with no PASID attached is the cheapest way to a message of more than one line.
    a.setBit(pv::TransactionAttributes::PRIVILEGED, true);
    r.gen->setTransactionAttributes(a);
    uint32_t v;
    EXPECT_FALSE(r.read(0x2000, v));
    std::vector<std::string> lines;
    // Each commentary event carries its text in field 0.
    for (const auto& e : commentary.events) lines.push_back(e.at(0));
    // One event for the request line, then three for the two-line message: first line, blank,
    // second line.
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 is a starts-with check. The address is printed with all 16 hexadecimal
    // digits.
    EXPECT_EQ(lines[0].rfind("Request to map 0x0000000000002000 ", 0), 0u) << lines[0];
    // The suffix " for ssid:none" is 14 characters long, hence the 14.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 14), " for ssid:none") << lines[0];
    EXPECT_EQ(lines[1], "No PASID/SubstreamID, but Instruction and/or Privileged was ask for which is not supported");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "without a PASID/SubstreamID.");
}

// Maps each kind of agent reply to an outcome code and to whether it is kept. Two accesses go to
// the same page: one request means the first outcome served both, two mean the failure was not
// remembered. A read-only page hit by a write is refused with 6 yet still counts one request,
// because the page did get an entry that answers the second write.
TEST(Atc, AgentAnswersBecomeOutcomes) {
    struct {
        const char* what;
        bool agent;
        agent_page_t page;
        bool write;
        uint32_t fault;
        bool channel;
        std::size_t asks;  // for two accesses to the page
    } const cases[] = {
        {"granted", true, {0x9000, R | W}, false, 0, true, 1},
        {"no agent", false, {}, false, 2, false, 0},
        {"Unsupported Request", true, {0, 0, 0x1000, pv::ATSTranslationRequest::UnsupportedRequest}, false, 3, false,
         2},
        {"Completer Abort", true, {0, 0, 0x1000, pv::ATSTranslationRequest::CompleterAbort}, false, 4, false, 2},
        {"nothing granted", true, {0x9000, 0}, false, 6, false, 2},
        {"no entry in the reply", true, {0x9000, 0, 0x1000, 0, true}, false, 6, false, 2},
        {"a write to a read-only page", true, {0x9000, R}, true, 6, true, 1},
        {"a large translation", true, {0x0, R | W, 0x200000}, false, 0, true, 1},
        {"the whole space", true, {0x0, R | W, 0}, false, 0, true, 1},
    };
    // Built with or without an agent. The page is entered in either case, but without an agent
    // nothing looks it up and the outcome is 2 with no request.
    for (const auto& c : cases) {
        atc_rig_t r(c.agent);
        r.agent.pages[0x1000] = c.page;
        r.enable_ats();
        // Only the success of the access matters in this table, so the data read is not compared.
        uint32_t v = 0;
        const bool ok = c.write ? r.write(0x1000, 1) : r.read(0x1000, v);
        EXPECT_EQ(ok, c.fault == 0) << c.what;
        EXPECT_EQ(r.last.fault, c.fault) << c.what;
        EXPECT_EQ(r.last.channel, c.channel) << c.what;
        // The second access repeats the direction of the first at offset 4. Its own result is
        // ignored; it exists only so that the request count can tell a kept outcome from a
        // discarded one.
        if (c.write)
            r.write(0x1004, 1);
        else
            r.read(0x1004, v);
        EXPECT_EQ(r.agent.asked.size(), c.asks) << c.what;
    }
    // A range of 2 MiB covers its neighbours; the whole-space entry every page.
    atc_rig_t r;
    // The request is for 0x1000, but the reply covers 0 to 0x1FFFFF, so the entry starts below the
    // address that caused it.
    r.agent.pages[0x1000] = agent_page_t{0x0, R | W, 0x200000};
    r.enable_ats();
    uint32_t v;
    r.read(0x1000, v);
    EXPECT_EQ(r.last.size, 0x200000u);
    r.read(0x5000, v);
    // 0x5000 was never entered in the agent's table, so a second request would have failed; the
    // single request shows the large entry answered.
    EXPECT_EQ(r.agent.asked.size(), 1u);
    std::ostringstream os;
    r.atc->print(os);
    EXPECT_NE(os.str().find("[0, 1fffff] -> [0, 1fffff]"), std::string::npos) << os.str();
}

// Follows one entry from a partial fill to a merge. The first read asks with noWrite and gets R
// only, which must not be taken as "write denied", so the write has to go back to the agent.
TEST(Atc, APermissionStillUnknownIsAskedForAgain) {
    atc_rig_t r;
    trace_listener_t entries;
    entries.listen(source(r, "atc_entry"));
    r.agent.pages[0x1000] = agent_page_t{0x9000, R};
    r.enable_ats();
    uint32_t v;
    ASSERT_TRUE(r.read(0x1000, v));
    // 5 is read plus execute: bit 1, write, stays unknown because the request did not ask for it.
    EXPECT_EQ(r.last.known & 0x7, 0x5u) << "a read granted R only leaves W unknown";
    // The agent changes its answer between the two requests. Had the missing write been stored as
    // a refusal, the next access would fail without ever seeing this.
    r.agent.pages[0x1000].flags = R | W;
    ASSERT_TRUE(r.write(0x1000, 7)) << "the write asks again";
    EXPECT_TRUE(r.last.made_ats_trans);
    ASSERT_EQ(r.agent.asked.size(), 2u);
    // This time write permission is requested, so the reply settles the last open bit and the
    // known mask becomes 7.
    EXPECT_FALSE(r.agent.asked[1].noWrite);
    EXPECT_EQ(r.last.known & 0x7, 0x7u);
    ASSERT_EQ(entries.events.size(), 2u) << "the fill and the merge";
    EXPECT_EQ(entries.events[0][1], "0") << "reported once it has its id";
    EXPECT_EQ(entries.events[0][11], "????????\?->---???r?-");
    EXPECT_EQ(entries.events[1][11], "---???r?-->---???rw-");
    EXPECT_EQ(entries.events[1][10], "1") << "the reply was cacheable";
    std::ostringstream os;
    r.atc->print(os);
    // The entry keeps id 0 and its range, and only its rights change from "r?-" to "rw-", so a
    // merge does not leave a second entry for the page.
    EXPECT_NE(os.str().find("    entry_id:0-ssid:none-[---???rw-]-[1000, 1fff] -> [9000, 9fff]"), std::string::npos)
        << "merged into the same entry\n"
        << os.str();
}

// The reply's U (untranslated access only) and N (no snoop) flags are learnt with its rights.
TEST(Atc, UntranslatedAndNoSnoopFlagsOfTheReplyAreKept) {
    // 0x20 shows up as "u" and 0x40 as "n", the first two letters of the text, independently of
    // each other. All rows read "rw-" although only a read was made, because a granted write is
    // learnt even when it was not asked for.
    const struct {
        uint32_t flags;
        const char* text;
    } rows[] = {{R | W, "---???rw-"}, {R | W | 0x20, "-u-???rw-"}, {R | W | 0x40, "n--???rw-"},
                {R | W | 0x60, "nu-???rw-"}};
    for (const auto& row : rows) {
        atc_rig_t r;
        r.agent.pages[0x1000] = agent_page_t{0x9000, row.flags};
        r.enable_ats();
        uint32_t v;
        ASSERT_TRUE(r.read(0x1000, v));
        std::ostringstream os;
        r.atc->print(os);
        EXPECT_NE(os.str().find(std::string("ssid:none-[") + row.text + "]-[1000, 1fff]"), std::string::npos)
            << os.str();
    }
}

// Each row fills one entry without a PASID, disturbs it, and reads again. If the entry is gone,
// both the agent and the remap function are called once more; if not, neither is. The size
// argument is a power of two: 0x1800 with 11 covers 0x1800 to 0x1FFF, only half of the page, and
// still removes the whole entry.
TEST(Atc, InvalidationsMakeTheBusAskAgain) {
    struct {
        const char* what;
        std::function<void(atc_rig_t&)> invalidate;
        bool gone;
    } const cases[] = {
        {"ATC Invalidate of the page", [](atc_rig_t& r) { r.invalidate(0x1000, 12); }, true},
        {"ATC Invalidate of another page", [](atc_rig_t& r) { r.invalidate(0x2000, 12); }, false},
        {"ATC Invalidate of the upper half of the page", [](atc_rig_t& r) { r.invalidate(0x1800, 11); }, true},
        {"ATC Invalidate of everything", [](atc_rig_t& r) { r.invalidate(0, 64); }, true},
        {"reset", [](atc_rig_t& r) { r.atc->reset(); }, true},
        {"ATS enabled again", [](atc_rig_t& r) {
             // Dropping the enable and setting it again must not bring back translations learnt
             // before.
             r.atc->write_ats_enable(false);
             r.atc->write_ats_enable(true);
         }, true},
        {"stop PASID of another PASID", [](atc_rig_t& r) { r.atc->stop_pasid(3); }, false},
    };
    for (const auto& c : cases) {
        atc_rig_t r;
        r.agent.pages[0x1000] = agent_page_t{0x9000, R | W};
        r.enable_ats();
        uint32_t v;
        ASSERT_TRUE(r.read(0x1000, v)) << c.what;
        // Taken after the first read, so the comparison sees only what the invalidation caused.
        const uint32_t remaps = r.remaps;
        c.invalidate(r);
        ASSERT_TRUE(r.read(0x1000, v)) << c.what;
        EXPECT_EQ(r.agent.asked.size(), c.gone ? 2u : 1u) << c.what;
        // The bus reuses its earlier remap result as long as the entry lives. Removing an entry
        // therefore has to revoke that result too, or the bus would go on using the old
        // translation without asking.
        EXPECT_EQ(r.remaps, c.gone ? remaps + 1 : remaps) << c.what << ": the cached route";
    }
}

// Keeping no entries, each translation of a page asks the agent again; the entries it drops
// are not reported as invalidated.
TEST(Atc, KeepingNoEntriesAsksTheAgentEveryTime) {
    // Off is the default, and the loop sets it explicitly in both directions to exercise the
    // setter and the getter.
    for (bool keep : {false, true}) {
        atc_rig_t r;
        trace_listener_t allocated, invalidated;
        allocated.listen(source(r, "atc_entry_allocated"));
        invalidated.listen(source(r, "atc_entry_invalidated"));
        r.agent.pages[0x1000] = agent_page_t{0x9000, R | W};
        r.enable_ats();
        EXPECT_FALSE(r.atc->get_keep_no_entries());
        r.atc->set_keep_no_entries(keep);
        EXPECT_EQ(r.atc->get_keep_no_entries(), keep);
        uint32_t v;
        for (int i = 0; i < 3; ++i) {
            // The three addresses 0x1000, 0x1004 and 0x1008 share one page, so with entries kept a
            // single request serves them all.
            ASSERT_TRUE(r.read(0x1000 + 4 * i, v)) << keep;
            EXPECT_EQ(r.last.fault, 0u) << keep;
        }
        EXPECT_EQ(r.agent.asked.size(), keep ? 3u : 1u);
        // An entry is still allocated for each translation when none are kept; it just does not
        // outlive its use.
        EXPECT_EQ(allocated.events.size(), keep ? 3u : 1u);
        EXPECT_TRUE(invalidated.events.empty()) << keep;
    }
}

// Status 1 is given only for a PASID that cannot exist here: none are supported, or the value does
// not fit the width, as 16 does not fit 4 bits. A PASID that is supported but disabled is accepted
// with 0, so this check is looser than the one for memory requests.
TEST(Atc, AtcInvalidateStatus) {
    struct {
        const char* what;
        bool pasid_supported, pasid_enabled;
        uint32_t width, pasid;
        uint32_t status;
    } const cases[] = {
        {"no PASID", false, false, 0, kNone, 0},
        {"a PASID without support", false, false, 0, 5, 1},
        {"a PASID beyond the width", true, true, 4, 16, 1},
        {"a PASID while PASIDs are disabled", true, false, 8, 5, 0},
        {"a PASID", true, true, 8, 5, 0},
    };
    for (const auto& c : cases) {
        atc_rig_t r;
        r.atc->set_pasid_supported(c.pasid_supported);
        r.atc->set_max_pasid_width(c.width);
        r.atc->write_pasid_enable(c.pasid_enabled);
        // Passed in so that the response written by the cache can be read afterwards.
        pv::ATCInvalidate m;
        r.invalidate(0x1000, 12, c.pasid, &m);
        EXPECT_EQ(m.response, c.status) << c.what;
    }
}

// Checks the order in which the controls may be written. Each event holds the control's number,
// the value asked for, whether it was accepted, and a reason. The supported and width setters add
// no events, which is why five writes give exactly five.
TEST(Atc, PasidControlsAreRefusedWhileAtsIsEnabled) {
    atc_rig_t r;
    trace_listener_t writes;
    writes.listen(source(r, "control_write"));
    r.atc->set_pasid_supported(true);
    r.atc->set_max_pasid_width(8);
    r.enable_ats();
    // The same write is accepted at the end, once ATS is off; nothing but the ATS enable differs
    // between the two.
    r.atc->write_pasid_enable(true);
    r.atc->write_ats_enable(false);
    r.atc->write_execute_permission_enable(true);
    r.atc->write_pasid_enable(true);
    ASSERT_EQ(writes.events.size(), 5u);
    EXPECT_EQ(writes.events[0], (std::vector<std::string>{"0", "1", "1", "0"}));
    EXPECT_EQ(writes.events[1], (std::vector<std::string>{"2", "1", "0", "2"})) << "refused while ATS is enabled";
    EXPECT_EQ(writes.events[3], (std::vector<std::string>{"3", "1", "0", "3"})) << "execute not supported";
    EXPECT_EQ(writes.events[4], (std::vector<std::string>{"2", "1", "1", "0"}));
}

// The fault goes to the report interface before the commentary says it was not forwarded.
TEST(Atc, TheFaultReportPathHandsFaultsOnAndLetsTranslatedAccessesGo) {
    // Records what it is told and, through the listener, how much commentary had been heard at
    // that moment. It is declared before the rig and so outlives it, as the cache keeps a pointer
    // to it.
    struct report_t : atc_fault_report_if {
        const trace_listener_t* commentary = nullptr;
        std::vector<uint32_t> faults;
        std::vector<std::size_t> heardBefore;
        uint32_t fault_report(pv::RemapRequest&, const atc_result_t& o) override {
            faults.push_back(o.fault);
            heardBefore.push_back(commentary->events.size());
            // An arbitrary non-zero answer, which must come back unchanged from
            // remap_with_fault_report.
            return 7;
        }
    } report;
    atc_rig_t r;
    trace_listener_t commentary;
    commentary.listen(source(r, "atc_commentary"));
    report.commentary = &commentary;
    r.agent.pages[0x1000] = agent_page_t{0x9000, R | W};
    r.enable_ats();
    r.atc->set_fault_report_if(&report);
    std::vector<uint32_t> answers;
    // Replaces the rig's own remap function, so it has to supply the stream word itself. A
    // non-zero answer means the fault was handed on and is turned into all ones to fail the
    // access; 0 lets the access use the translation.
    r.control.remap.bindFunction([&](pv::RemapRequest& q) {
        q.attributes->extraWord = r.stream;
        answers.push_back(r.atc->remap_with_fault_report(q));
        return answers.back() ? 0xFFFFFFFFu : 0u;
    });
    uint32_t v;
    EXPECT_TRUE(r.read(0x1000, v));
    EXPECT_FALSE(r.read(0x2000, v)) << "the agent knows no such page";
    // The translated access answers 0 and never touches the report interface; the other returns
    // the interface's 7.
    EXPECT_EQ(answers, (std::vector<uint32_t>{0, 7}));
    EXPECT_EQ(report.faults, (std::vector<uint32_t>{6}));
    ASSERT_EQ(report.heardBefore.size(), 1u);
    // Guards the index used below: at least one message must have followed the report.
    ASSERT_LT(report.heardBefore[0], commentary.events.size());
    // Nothing said before the report may mention the fault, and the first message after it must,
    // which pins the order of the two.
    for (std::size_t i = 0; i < report.heardBefore[0]; ++i)
        EXPECT_EQ(commentary.events[i].at(0).rfind("There was a fault ", 0), std::string::npos) << i;
    EXPECT_EQ(commentary.events[report.heardBefore[0]].at(0).rfind("There was a fault ", 0), 0u)
        << commentary.events[report.heardBefore[0]].at(0);
}

TEST(Atc, TracingEveryTransactionShowsReuseOfAnOutcome) {
    atc_rig_t r;
    trace_listener_t initial, same;
    initial.listen(source(r, "initial_remap_request"));
    same.listen(source(r, "same_as"));
    r.agent.pages[0x1000] = agent_page_t{0x9000, R | W};
    r.enable_ats();
    r.atc->set_trace_all_transactions(true);
    // The observer hears of every access too, each with its own id and where it went.
    struct observer_t : atc_observer_if {
        std::vector<std::string> seen;
        // Both callbacks turn their arguments into text, so a single comparison checks ids,
        // addresses, codes and the start-before-end order.
        void translation_started(uint64_t id, bool, bool, const pv::TransactionAttributes&, uint64_t page) override {
            seen.push_back("start:" + std::to_string(id) + ":" + std::to_string(page));
        }
        void translation_finished(uint64_t id, uint64_t out, const pv::TransactionAttributes&,
                                  const atc_result_t& result) override {
            seen.push_back("end:" + std::to_string(id) + ":" + std::to_string(out) + ":" + std::to_string(result.fault));
        }
    } observer;
    r.atc->set_observer_if(&observer);
    uint32_t v;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(r.read(0x1000 + 4 * i, v));
    // The observer is declared after the rig and dies first, so the cache has to let go of it
    // here.
    r.atc->set_observer_if(nullptr);
    // Tracing every access must not cost extra remaps: three reads are reported, but the bus still
    // asks only once.
    EXPECT_EQ(r.remaps, 1u) << "one decision";
    // In decimal, 4096 is the page 0x1000 and 36864, 36868 and 36872 are 0x9000, 0x9004 and
    // 0x9008. The start gives the page, the end gives the full output address. Ids rise but need
    // not be consecutive.
    EXPECT_EQ(observer.seen, (std::vector<std::string>{"start:0:4096", "end:0:36864:0", "start:2:4096",
                                                       "end:2:36868:0", "start:3:4096", "end:3:36872:0"}));
    ASSERT_EQ(initial.events.size(), 3u) << "each access is traced";
    for (const auto& e : initial.events)
        EXPECT_EQ(e[2], std::to_string(0x1000)) << "the page the device addressed";
    // Only the second and third reads reuse an outcome, so the first has no such event.
    ASSERT_EQ(same.events.size(), 2u);
    EXPECT_EQ(same.events[0][1], initial.events[0][0]) << "the same as the one that made the outcome";
    EXPECT_NE(same.events[0][0], same.events[1][0]) << "each with an id of its own";
    EXPECT_EQ(same.events[0][2], "0") << "the entry it uses";
    // An outcome made while tracing would keep reporting, so changing the switch revokes it and
    // the next read needs a new remap. The read after that reuses the new outcome silently.
    r.atc->set_trace_all_transactions(false);
    ASSERT_TRUE(r.read(0x1000, v));
    EXPECT_EQ(r.remaps, 2u) << "turning it off drops the outcome";
    ASSERT_TRUE(r.read(0x1004, v));
    EXPECT_EQ(same.events.size(), 2u);
}

// A write never fetches instructions: it goes on as a plain data write, while the traces show
// the request as it came.
TEST(Atc, AnInstructionWriteIsADataWriteTracedAsItCame) {
    atc_rig_t r;
    trace_listener_t initial, final_;
    initial.listen(source(r, "initial_remap_request"));
    final_.listen(source(r, "final_remap_request"));
    r.agent.pages[0x1000] = agent_page_t{0x9000, R | W};
    r.enable_ats();
    pv::TransactionAttributes a;
    a.setBit(pv::TransactionAttributes::INSTRUCTION, true);
    r.gen->setTransactionAttributes(a);
    // The same attribute on an untagged read gives code 13; for a write it is dropped before the
    // check.
    ASSERT_TRUE(r.write(0x1010, 0x5A5A)) << "no PASID, yet no execute fault";
    EXPECT_EQ(r.last.fault, 0u);
    ASSERT_EQ(initial.events.size(), 1u);
    EXPECT_EQ(initial.events[0][3], "0") << "a write";
    EXPECT_EQ(initial.events[0][5], "1") << "instruction, as the request asked";
    ASSERT_EQ(final_.events.size(), 1u);
    EXPECT_EQ(final_.events[0][5], "1");
    // The output page 0x9000 plus the offset 0x10 of the access.
    EXPECT_EQ(final_.events[0][8], std::to_string(0x9010)) << "translated";
}

TEST(Atc, ABoundIdentifyGivesTheStreamAndPasid) {
    atc_rig_t r;
    // Stands in for the device side of the identify port and lets the test change the PASID
    // between two reads through the captured variable.
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 device;
    uint32_t calls = 0, pasid = kNone;
    device.identify.bindFunction([&](unsigned int index, const pv::TransactionAttributes*, bool* valid,
                                     unsigned int* sid, unsigned int* ssid) {
        ++calls;
        EXPECT_EQ(index, 0u);
        *valid = true;
        *sid = 0x42;
        *ssid = pasid;
    });
    // From here on the stream and PASID come from the port and not from the stream word in the
    // attributes.
    r.atc->get_identify_port().connectTo(device);
    uint32_t v;
    EXPECT_TRUE(r.read(0x9000, v)) << "no PASID from the device";
    EXPECT_EQ(calls, 1u);
    pasid = 9;
    EXPECT_FALSE(r.read(0xA000, v)) << "the stream word says no PASID, the device says 9";
    // PASID support was never set, so the device's 9 is refused with 7. Had the stream word been
    // used, the read would have passed as untagged.
    EXPECT_EQ(r.last.fault, 7u) << "PASID_used_when_not_supported";
}

// The debug source exists only when the environment variable is set, and it is the only
// difference: 39 sources against 38. A source added to or removed from the cache changes both
// counts.
TEST(Atc, SourcesAndTheDebugSwitch) {
    for (bool debug : {false, true}) {
        // The environment is settled before the rig is built, because the sources are counted
        // straight after construction.
        if (debug)
            setenv("KELVANE_ATC_DEBUG", "", 1);
        else
            unsetenv("KELVANE_ATC_DEBUG");
        atc_rig_t r;
        EXPECT_EQ(r.trace.getTraceSourceByName("debug") != nullptr, debug);
        EXPECT_EQ(r.trace.getNumOfTraceSources(), debug ? 39u : 38u);
        for (const char* name : {"ArchMsg.Warning.atc_pri_reset_received_whilst_outputting_PRG", "atc_inv_wait",
                                 "atc_inv_woke", "atc_entry_invalidated", "atc_commentary", "atc_entry_allocated",
                                 "ArchMsg.Warning.pri_enabled_with_zero_allocation"})
            EXPECT_NE(r.trace.getTraceSourceByName(name), nullptr) << name;
    }
    // The loop ends with the variable set, and the environment belongs to the whole process, so
    // later tests would otherwise run with the debug source.
    unsetenv("KELVANE_ATC_DEBUG");
}

} // namespace

// SystemC expects the program to define this symbol. The default visibility keeps it exported even
// in a build that hides symbols, and no test goes through it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
