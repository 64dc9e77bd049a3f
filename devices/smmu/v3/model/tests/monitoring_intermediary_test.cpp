// The watched routes' path: what each access reports on the similar-mapped source, what it
// counts, and that it passes the access on unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smmuv3/model_traces.h"
#include "smmuv3/monitoring_intermediary.h"
#include "vp_testing/trace_listener.h"

using namespace smmuv3;

namespace {

// The bus's side of one decided route: forwards to nothing but remembers what it was given.
struct route_t : pv::RemapContextTransactionGenerator {
    // Addresses in the order they were passed on, so one comparison shows both the value and how
    // often it was forwarded.
    std::vector<uint64_t> forwarded;
    // Succeeds on each call, so the isOK check below sees the bus's answer come back through the
    // path.
    pv::Tx_Result accessDownstream(uint64_t address, pv::TransactionRecord&, bool) override {
        forwarded.push_back(address);
        return pv::Tx_Result(pv::Tx_Result::OK);
    }
    // Counting references does nothing because the test owns the route on its stack, and a release
    // must not delete it.
    void addRef() override {}
    void release() override {}
};

// Flattens each count into one string, so TBU 3, Non-secure, StreamID 7 reads "3 ns 7", and an
// ATS-translated access gets " translated" appended. A wrong argument then shows up as a text
// mismatch.
struct counter_t : monitored_transaction_counter_if {
    std::vector<std::string> counted;
    void count_transaction(unsigned tbu, bool ns, uint32_t sid, bool translated) override {
        counted.push_back(std::to_string(tbu) + (ns ? " ns " : " s ") + std::to_string(sid) +
                          (translated ? " translated" : ""));
    }
};

} // namespace

TEST(MonitoringPath, ReportsCountsAndPassesEachAccess) {
    struct row_t {
        const char* what;
        bool write, far_atomic, terminated, translated;
        // -1 means no SubstreamID. The event prints it as an unsigned 32-bit number, hence
        // 4294967295, while 0x12345 prints as 74565.
        int64_t substream_id;
        std::vector<std::string> event;  // tbu, kind, translated, terminated, sid, ssid
        std::vector<std::string> counted;
    } rows[] = {
        {"read", false, false, false, false, -1, {"3", "1", "0", "0", "7", "4294967295"}, {"3 ns 7"}},
        {"write with a SubstreamID", true, false, false, false, 0x12345,
         {"3", "2", "0", "0", "7", "74565"}, {"3 ns 7"}},
        {"far atomic", false, true, false, false, -1, {"3", "4", "0", "0", "7", "4294967295"}, {"3 ns 7"}},
        {"PCIe translated", false, false, false, true, -1, {"3", "1", "1", "0", "7", "4294967295"},
         {"3 ns 7 translated"}},
        {"terminated: heard, not counted", false, false, true, false, -1, {"3", "1", "0", "1", "7", "4294967295"},
         {}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        pmcg_monitoring_remap_transaction_intermediary_t path(true);
        path.similar_trace().setName("smmu_ns_similar_mapped_transaction");
        path.similar_trace().defineFields();
        counter_t counter;
        path.set_counter(&counter);
        route_t route;
        // Base of the input page. The access arrives with its output address 0x80abc, so the path
        // must rebuild the input address as 0x40203000 plus the offset 0xabc.
        route.address = 0x40203000;
        route.outgoingPage = 0x80000;
        route.reserved = make_route_tag(3, r.terminated, r.translated, r.substream_id, 7);
        // The far atomic goes through interceptRead like a plain read. Only this service kind
        // makes the event report kind 4 instead of 1.
        if (r.far_atomic) route.incoming.setServiceKind(pv::ServiceFarAtomic);
        pv::TransactionRecord tx;
        {
            // The listener lives only in this block, so the second access further down finds
            // nobody listening.
            vp_testing::TraceListener heard;
            heard.listen(path.similar_trace());
            const pv::Tx_Result res = r.write ? path.interceptWrite(0x80abc, tx, &route) : path.interceptRead(0x80abc, tx, &route);
            EXPECT_TRUE(res.isOK());
            // ASSERT rather than EXPECT, because the next line indexes the first event.
            ASSERT_EQ(heard.events.size(), 1u);
            std::vector<std::string> e = heard.events[0];
            // Input and output share the low 12 bits of the access.
            EXPECT_EQ(e[6], std::to_string(0x40203abcull));
            EXPECT_EQ(e[7], std::to_string(0x80abcull));
            // Drops the two addresses just checked, leaving the six fields that the row lists.
            e.resize(6);
            EXPECT_EQ(e, r.event);
        }
        EXPECT_EQ(counter.counted, r.counted);
        // Holds for the terminated row too: termination suppresses the count, not the forwarding.
        EXPECT_EQ(route.forwarded, std::vector<uint64_t>{0x80abc});
        // Unheard, it only counts.
        counter.counted.clear();
        path.interceptRead(0x80abc, tx, &route);
        // The counter was emptied after the heard access, so this size belongs to the second
        // access alone.
        EXPECT_EQ(counter.counted.size(), r.terminated ? 0u : 1u);
    }
}

TEST(MonitoringPath, TheSourceKeepsTheNameItWasGiven) {
    pmcg_monitoring_remap_transaction_intermediary_t path(false);
    path.similar_trace().setName("smmu_s_similar_mapped_transaction");
    path.similar_trace().defineFields();
    EXPECT_STREQ(path.similar_trace().getName(), "smmu_s_similar_mapped_transaction");
    EXPECT_STREQ(path.similar_trace().getDescription(),
                 "A transaction that is sufficiently similar to another that has either aborted/ignored or gone\n"
                 "downstream.");
    // Matches the indexes used above: six fields of identity and kind, then input address at 6 and
    // output address at 7.
    EXPECT_EQ(path.similar_trace().getNumFields(), 8u);
}
