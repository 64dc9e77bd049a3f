// Connection batches: wiring many ports holds back the connection notices, and every port
// ends with the view (and the order of the last deliveries) an unbatched wiring gives.
#include "mfw/port.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace mfw;

namespace {

using Log = std::vector<std::pair<int, int>>; // (consumer, value)

// A driver in the manner of a clock output: "changing" withdraws its value from the group,
// "changed" hands it out again.
struct Source : Port {
    explicit Source(int v) : value(v) {
        addBehavior("set", set);
        portConnectionChanging.bindFunction([this] {
            ++changing;
            if (!set.isUnbound()) set(0);
        });
        portConnectionChanged.bindFunction([this] {
            ++changed;
            if (!set.isUnbound()) set(value);
        });
    }
    PeerConnector<void(int)> set;
    int value;
    int changing = 0, changed = 0;
};

struct Sink : Port {
    Sink(int id, Log& log) {
        addBehavior("set", set);
        set.bindFunction([this, id, &log](int v) {
            last = v;
            log.emplace_back(id, v);
        });
    }
    PeerConnector<void(int)> set;
    int last = -1;
};

struct Wiring {
    Log log;
    Source source{42};
    std::vector<std::unique_ptr<Sink>> sinks;
    explicit Wiring(int n) {
        for (int i = 0; i < n; ++i) sinks.emplace_back(new Sink(i, log));
    }
    void wire() {
        for (auto& s : sinks) s->connectTo(source);
    }
    // What the last notice delivered, in delivery order.
    Log lastDelivery() const { return Log(log.end() - static_cast<long>(sinks.size()), log.end()); }
};

} // namespace

TEST(ConnectionBatch, SameFinalViewAndOrderWithOneNoticeEach) {
    Wiring plain(50);
    plain.wire();
    EXPECT_EQ(plain.source.changing, 50);
    EXPECT_EQ(plain.source.changed, 50);

    Wiring batched(50);
    {
        ConnectionBatch batch;
        EXPECT_TRUE(ConnectionBatch::open());
        batched.wire();
        EXPECT_EQ(batched.source.changed, 0) << "held back until the batch closes";
        for (auto& s : batched.sinks) EXPECT_EQ(s->last, -1);
    }
    EXPECT_FALSE(ConnectionBatch::open());
    EXPECT_EQ(batched.source.changing, 1) << "the group hears it once, before its first new connection";
    EXPECT_EQ(batched.source.changed, 1);
    for (auto& s : batched.sinks) EXPECT_EQ(s->last, 42);
    EXPECT_EQ(batched.lastDelivery(), plain.lastDelivery());
    EXPECT_EQ(batched.log.size(), 50u) << "no intermediate deliveries";
}

TEST(ConnectionBatch, NestedBatchesCloseTogetherAndGroupsStayApart) {
    Log log;
    Source a(1), b(2);
    Sink s0(0, log), s1(1, log), s2(2, log);
    {
        ConnectionBatch outer;
        s0.connectTo(a);
        {
            ConnectionBatch inner;
            s1.connectTo(a);
            s2.connectTo(b);
        }
        EXPECT_EQ(a.changed + b.changed, 0) << "only the outermost batch delivers";
    }
    EXPECT_EQ(a.changed, 1);
    EXPECT_EQ(b.changed, 1);
    EXPECT_EQ(s0.last, 1);
    EXPECT_EQ(s1.last, 1);
    EXPECT_EQ(s2.last, 2);
    // Later connections, outside a batch, notify at once again.
    Sink s3(3, log);
    s3.connectTo(b);
    EXPECT_EQ(b.changed, 2);
    EXPECT_EQ(s3.last, 2);
}

TEST(ConnectionBatch, PortsDestroyedOrConnectedByTheNotices) {
    Log log;
    Source source(7);
    auto gone = std::make_unique<Sink>(0, log);
    Sink kept(1, log);
    Sink late(2, log);
    bool once = false;
    // A notice that wires one more port: that port still gets its notice.
    source.portConnectionChanged.bindFunction([&] {
        if (!once) {
            once = true;
            late.connectTo(source);
        }
    });
    {
        ConnectionBatch batch;
        gone->connectTo(source);
        kept.connectTo(source);
        gone.reset();
    }
    EXPECT_EQ(kept.last, 7);
    EXPECT_EQ(late.last, 7);
}

TEST(ConnectionBatch, AnExceptionDropsTheHeldNotices) {
    Log log;
    Source source(5);
    Sink sink(0, log);
    try {
        ConnectionBatch batch;
        sink.connectTo(source);
        throw std::runtime_error("construction failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(ConnectionBatch::open());
    EXPECT_EQ(source.changed, 0);
    // The next wiring is not held back by anything left over.
    Sink other(1, log);
    other.connectTo(source);
    EXPECT_EQ(source.changed, 1);
    EXPECT_EQ(sink.last, 5);
    EXPECT_EQ(other.last, 5);
}
