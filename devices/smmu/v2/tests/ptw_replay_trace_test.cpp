// The per-walk-tag records of table reads that a replay serves, and the tag markers that the
// comparison of attempts matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pv/transaction_attributes.h"
#include "smmuv2/reentrancy.h"

using namespace SMMU;

namespace {

using guard_t = reentrancy_controller_t::fiber_gains_control;
constexpr uint32_t kOK = pv::Tx_Result::OK;

struct ask_t {
    uint32_t stage, level;
    bool ns;
    uint64_t address;
    bool is_32bit;
};

bool ask(ptw_replay_trace_t& t, const ask_t& a, uint64_t& data, uint32_t& status) {
    return t.replay_walk_read(1, a.stage, a.level, a.ns, a.address, a.is_32bit, data, status);
}

// What a rewound record serves, read by read: a read matches only by its stage, level, world,
// address and width; a 4-byte read gets the low half of what was recorded.
TEST(SMMUv2PtwReplayTrace, ARewoundRecordServesOnlyTheReadItHolds) {
    struct case_t {
        const char* what;
        ask_t asked;
        bool served;
        uint64_t data;
    };
    const ask_t recorded = {1, 2, true, 0x1000, false};
    const case_t cases[] = {
        {"the same read", recorded, true, 0x1122334455667788ull},
        {"4 bytes where 8 were read", {1, 2, true, 0x1000, true}, false, 0},
        {"another stage", {2, 2, true, 0x1000, false}, false, 0},
        {"another level", {1, 3, true, 0x1000, false}, false, 0},
        {"the other world", {1, 2, false, 0x1000, false}, false, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        reentrancy_controller_t controller;
        guard_t g(controller, reentrancy_controller_t::kTransaction);
        ptw_replay_trace_t& t = g.replay();
        t.append_read(recorded.stage, recorded.level, recorded.ns, recorded.address, recorded.is_32bit,
                      0x1122334455667788ull, kOK);
        t.rewind();
        uint64_t data = 0;
        uint32_t status = 0;
        EXPECT_EQ(ask(t, c.asked, data, status), c.served);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(t.count(0), c.served ? 1u : 0u) << "a read not found cuts the record back";
    }
    reentrancy_controller_t controller;
    guard_t g(controller, reentrancy_controller_t::kTransaction);
    ptw_replay_trace_t& t = g.replay();
    t.append_read(1, 1, true, 0x2000, true, 0xAABBCCDD, kOK);
    t.append_read(1, 2, true, 0x3000, true, 0, pv::Tx_Result::DECODEABORT);
    t.rewind();
    uint64_t data = 7;
    uint32_t status = 0;
    EXPECT_TRUE(ask(t, {1, 1, true, 0x2000, true}, data, status));
    EXPECT_EQ(data, 0xAABBCCDDu);
    EXPECT_TRUE(ask(t, {1, 2, true, 0x3000, true}, data, status));
    EXPECT_EQ(status, uint32_t(pv::Tx_Result::DECODEABORT)) << "a failed read is served as it failed";
    EXPECT_EQ(data, 0u);
}

// Each walk tag has its own record: a replay that takes another path in the stage-1 walk drops
// only that walk's reads; the stage-2 walk's are still served.
TEST(SMMUv2PtwReplayTrace, AWalkThatTakesAnotherPathDropsOnlyItsOwnTagsReads) {
    reentrancy_controller_t controller;
    guard_t g(controller, reentrancy_controller_t::kTransaction);
    ptw_replay_trace_t& t = g.replay();
    EXPECT_EQ(t.set_tag(ptw_replay_trace_t::kStage1Walk), uint32_t(ptw_replay_trace_t::kNoWalk));
    t.append_read(1, 1, true, 0x10000, false, 0x11003, kOK);
    t.append_read(1, 2, true, 0x11000, false, 0x12003, kOK);
    EXPECT_EQ(t.set_tag(ptw_replay_trace_t::kStage2Walk), uint32_t(ptw_replay_trace_t::kStage1Walk));
    t.append_read(2, 1, true, 0x64000, false, 0x66003, kOK);
    t.set_tag(ptw_replay_trace_t::kNoWalk);
    t.rewind();
    uint64_t data = 0;
    uint32_t status = 0;
    t.set_tag(ptw_replay_trace_t::kStage1Walk);
    EXPECT_TRUE(ask(t, {1, 1, true, 0x10000, false}, data, status));
    EXPECT_FALSE(ask(t, {1, 2, true, 0x18000, false}, data, status));
    EXPECT_EQ(t.count(1), 1u);
    t.append_read(1, 2, true, 0x18000, false, 0x12003, kOK);
    EXPECT_EQ(t.count(1), 2u);
    t.set_tag(ptw_replay_trace_t::kStage2Walk);
    EXPECT_TRUE(ask(t, {2, 1, true, 0x64000, false}, data, status));
    EXPECT_EQ(data, 0x66003u);
    EXPECT_EQ(t.cursor(2), t.count(2));
    // After a stall every tag is read afresh.
    t.forget();
    for (uint32_t tag = 0; tag < ptw_replay_trace_t::kTags; ++tag)
        EXPECT_EQ(t.count(tag), 0u);
}

// A marker is the same event as another marker of its tag, and nothing else; it does nothing.
TEST(SMMUv2PtwReplayTrace, TagMarkersMatchExactlyTheMarkersOfTheirTag) {
    reentrancy_controller_t controller;
    guard_t g(controller, reentrancy_controller_t::kTransaction);
    ptw_replay_trace_t& t = g.replay();
    t.set_tag(ptw_replay_trace_t::kStage1Walk);
    t.set_tag(ptw_replay_trace_t::kNoWalk);
    const ptw_replay_trace_t::tag_marker_thunk_t one(t.record(1), 1), none(t.record(0), 0);
    EXPECT_EQ(one.thunk_size(), 24u);
    EXPECT_TRUE(one.matches(one.target(), nullptr, nullptr));
    EXPECT_FALSE(one.matches(none.target(), nullptr, nullptr));
    EXPECT_FALSE(none.matches(one.target(), nullptr, nullptr));
    EXPECT_EQ(controller.trace_allocator.store, &g.store()) << "set_tag binds the entry's store";
}

// The objects the reads of a fiber's replay trace hold are released when the trace goes: the
// last tag's record first, each by the release its mode names, and only reads the count covers.
TEST(SMMUv2PtwReplayTrace, HeldReadsAreReleasedLastTagFirstByTheirMode) {
    struct attachment_t final : read_attachment_if {
        std::vector<std::string>* log;
        std::string name;
        void release() override { log->push_back(name + " plain"); }
        void release(uint32_t a, uint32_t b) override {
            log->push_back(name + " " + std::to_string(a) + "," + std::to_string(b));
        }
    };
    std::vector<std::string> log;
    attachment_t s1a{}, s1b{}, s2{}, beyond{};
    s1a.log = s1b.log = s2.log = beyond.log = &log;
    s1a.name = "s1a", s1b.name = "s1b", s2.name = "s2", beyond.name = "beyond";
    {
        reentrancy_controller_t controller;
        guard_t g(controller, reentrancy_controller_t::kTransaction);
        ptw_replay_trace_t& t = g.replay();
        t.set_tag(ptw_replay_trace_t::kStage1Walk);
        t.append_read(1, 1, true, 0x1000, false, 1, kOK);
        t.append_read(1, 2, true, 0x2000, false, 2, kOK);
        t.set_tag(ptw_replay_trace_t::kStage2Walk);
        t.append_read(2, 1, true, 0x3000, false, 3, kOK);
        ptw_replay_trace_t::tag_record_t* s1 = t.record(ptw_replay_trace_t::kStage1Walk);
        ptw_replay_trace_t::tag_record_t* s2r = t.record(ptw_replay_trace_t::kStage2Walk);
        ASSERT_NE(s1, nullptr);
        EXPECT_EQ(s1->reads[0].attachment, nullptr) << "the page-table reader attaches nothing";
        s1->reads[0].attachment = &s1a;
        s1->reads[1].attachment = &s1b;
        s1->reads[1].attachment_mode = 1;
        s2r->reads[0].attachment = &s2;
        s2r->reads[1].attachment = &beyond;  // past the count: not a read of the record
        release_descriptor_read_hold(s1->reads[1]);
        EXPECT_EQ(s1->reads[1].attachment, nullptr) << "the hold is cleared";
        release_descriptor_read_hold(s1->reads[1]);
        EXPECT_EQ(log, (std::vector<std::string>{"s1b 0,128"})) << "a cleared hold is not released twice";
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"s2 plain", "s1a plain"}));
}

}  // namespace
