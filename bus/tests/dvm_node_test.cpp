// DVM nodes: discovery passes, forwarding rules, loop reports and the listing.
#include "pv/dvm_node.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Node : DVMNodeSimpleImpl {
    explicit Node(const std::string& n, DVM::error_response_t answer = DVM::ok) : DVMNodeSimpleImpl(n), answer(answer) {}
    DVM::error_response_t handleMessageLocally(DVMNode*, int, DVM::Message*) override {
        ++received;
        return answer;
    }
    DVM::error_response_t answer;
    int received = 0;
};

// a above b: a finds b downstream, b finds a upstream.
void link(DVMNodeSimpleImpl& a, DVMNodeSimpleImpl& b, int arc = 0, int pass = 0) {
    auto d = a.pushDownstreamDiscovery(1u << (pass % 32), pass);
    b.acceptDownstreamVisitor(d.first, arc);
    a.popDownstreamDiscovery(0);
    auto u = b.pushUpstreamDiscovery(1u << (pass % 32), pass);
    a.acceptUpstreamVisitor(u.first, arc);
    b.popUpstreamDiscovery(0);
}

TEST(DVMNode, MessagesTravelByTheRules) {
    Node cpu0("cpu0"), cpu1("cpu1"), bus("bus"), smmu("smmu", DVM::error);
    DVM::Sync sync;
    EXPECT_EQ(cpu0.sendMessage(&sync, nullptr), DVM::ok); // no neighbours
    link(cpu0, bus);
    link(cpu1, bus);
    link(bus, smmu);
    // Downstream from cpu0: the bus handles it, passes it up to cpu1 only and down to the SMMU.
    EXPECT_EQ(cpu0.sendMessage(&sync, nullptr), DVM::error);
    EXPECT_EQ(bus.received, 1);
    EXPECT_EQ(cpu0.received, 0);
    EXPECT_EQ(cpu1.received, 1);
    EXPECT_EQ(smmu.received, 1);
    // Upstream from the SMMU: every upstream neighbour, never back down.
    EXPECT_EQ(smmu.sendMessage(&sync, nullptr), DVM::ok);
    EXPECT_EQ(cpu0.received, 1);
    EXPECT_EQ(cpu1.received, 2);
    EXPECT_EQ(smmu.received, 1);
    // Targeted sends pick entries by pass id; route masks filter the rest.
    std::vector<bool> ids = bus.getNeighbourIds(true);
    EXPECT_EQ(ids, std::vector<bool>{true});
    bus.sendUpstreamTo(&sync, std::vector<bool>{false}, nullptr);
    EXPECT_EQ(cpu0.received, 1);
    bus.routeMask = 2;
    bus.sendMessage(&sync, nullptr);
    EXPECT_EQ(cpu0.received + cpu1.received + smmu.received, 4);
}

// A node type that takes arrivals under the adaptors' names, as the bus adaptors' nodes do.
struct Arrivals : DVMNodeSimpleImpl {
    using DVMNodeSimpleImpl::DVMNodeSimpleImpl;
    DVM::error_response_t handleMessageFromUpstream(DVMNode*, int arcId, DVM::Message*) override {
        fromUpstream.push_back(arcId);
        return DVM::ok;
    }
    DVM::error_response_t handleMessageFromDownstream(DVMNode*, int arcId, DVM::Message*) override {
        fromDownstream.push_back(arcId);
        return DVM::error;
    }
    std::vector<int> fromUpstream, fromDownstream;
};

TEST(DVMNode, AdaptorNamesAnswerAsTheNodeOperations) {
    Arrivals master("master"), slave("slave");
    // The discovery walks under the adaptors' names: the master finds the slave downstream on
    // arc 3 with pass 5, the slave finds the master upstream on arc 4 with pass 6.
    auto d = master.beginDownstreamVisit(1u << 5, 5);
    slave.acceptDownstreamVisitor(d.first, 3);
    EXPECT_FALSE(master.endDownstreamVisit(1u << 5));
    auto u = slave.beginVisit(1u << 6, 6);
    master.acceptUpstreamVisitor(u.first, 4);
    EXPECT_FALSE(slave.endVisit(1u << 6));
    const struct {
        DVMNodeSimpleImpl& node;
        bool upstream;
        std::vector<bool> ids;
    } sets[] = {{master, false, {false, false, false, false, false, true}},
                {master, true, {}},
                {slave, true, {false, false, false, false, false, false, true}},
                {slave, false, {}}};
    for (const auto& c : sets) {
        EXPECT_EQ(c.node.getReachableNodes(c.upstream), c.ids) << c.node.name << " " << c.upstream;
        EXPECT_EQ(c.node.getReachableNodes(c.upstream), c.node.getNeighbourIds(c.upstream));
    }
    // Sends to the targets reach the overridden arrivals, whose answers come back.
    DVM::Sync sync;
    EXPECT_EQ(master.sendMessageDownstream(&sync, master.getReachableNodes(false)), DVM::ok);
    EXPECT_EQ(slave.fromUpstream, std::vector<int>{3});
    EXPECT_EQ(slave.sendMessageUpstream(&sync, slave.getReachableNodes(true)), DVM::error);
    EXPECT_EQ(master.fromDownstream, std::vector<int>{4});
    // The node operations' own names run the same arrivals.
    EXPECT_EQ(slave.handleDownstreamMessageFromUpstream(&master, 7, &sync), DVM::ok);
    EXPECT_EQ(master.handleUpstreamMessageFromDownstream(&slave, 8, &sync), DVM::error);
    EXPECT_EQ(slave.fromUpstream, (std::vector<int>{3, 7}));
    EXPECT_EQ(master.fromDownstream, (std::vector<int>{4, 8}));
    // And so do the names the mappers call them by, with the node's own view of itself.
    DVMNode& asMapperSees = slave;
    EXPECT_EQ(asMapperSees.handleDownstreamDVMMessage(&master, 9, &sync), DVM::ok);
    EXPECT_EQ(static_cast<DVMNode&>(master).handleUpstreamDVMMessage(&slave, 10, &sync), DVM::error);
    EXPECT_EQ(slave.fromUpstream, (std::vector<int>{3, 7, 9}));
    EXPECT_EQ(master.fromDownstream, (std::vector<int>{4, 8, 10}));
    EXPECT_EQ(asMapperSees.asSimpleNode(), asMapperSees.getCanonicalNode());
    EXPECT_EQ(asMapperSees.asSimpleNode(), &asMapperSees);
}

TEST(DVMNode, RepeatedDiscoveryWidensOneEntry) {
    Node a("a"), b("b");
    link(a, b, 3, 0);
    link(a, b, 3, 5);
    ASSERT_EQ(a.downstreamStream().size(), 1u);
    EXPECT_EQ(a.downstreamStream()[0].routeMask, 0x21u);
    EXPECT_EQ(a.downstreamStream()[0].passId, 0u);
    link(a, b, 4, 1);
    EXPECT_EQ(a.downstreamStream().size(), 2u);
    EXPECT_EQ(a.getArcRecord(7), a.getArcRecord(7));
    EXPECT_EQ(a.getArcRecord(7)->arcId, 7);
    std::ostringstream os;
    os << std::hex;
    a.print(os, "> ");
    EXPECT_EQ(os.str(), "> DVMNode : a\n>     Upstream-nodes:-\n>     Downstream-nodes:-\n" + std::string(39, ' ') +
                            "b : 0x21 : id:3\n" + std::string(39, ' ') + "b : 0x2 : id:4\n");
    EXPECT_EQ(os.flags() & std::ios_base::basefield, std::ios_base::dec); // set back to decimal
}

TEST(DVMNode, DeepDiscoveryThrows) {
    Node a("a");
    for (int i = 0; i < 10; ++i) a.pushDownstreamDiscovery(1, i);
    EXPECT_THROW(a.pushDownstreamDiscovery(1, 10), DVM::potential_infiniteness_exception);
    int pops = 0;
    while (a.popDownstreamDiscovery(0)) ++pops;
    EXPECT_EQ(pops, 10);
}

// Sends everything that reaches it on to all its neighbours, the sender included: a loop.
struct Reflector : DVMNodeSimpleImpl {
    using DVMNodeSimpleImpl::DVMNodeSimpleImpl;
    DVM::error_response_t handleDownstreamMessageFromUpstream(DVMNode*, int, DVM::Message* m) override {
        return sendMessage(m, nullptr);
    }
};

TEST(DVMNode, RingsAreReportedAndTheSendReturns) {
    Reflector a("ring.a"), b("ring.b");
    link(a, b);
    link(b, a);
    DVM::Hint hint;
    testing::internal::CaptureStderr();
    EXPECT_EQ(a.sendMessage(&hint, nullptr), DVM::ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Potential infinite loop involving nodes:-\n", 0), 0u) << err;
    EXPECT_NE(err.find(" : ring.a\n"), std::string::npos);
    EXPECT_NE(err.find(" : ring.b\n"), std::string::npos);
    EXPECT_EQ(a.upstreamStream().depth, 0);
    EXPECT_EQ(b.downstreamStream().depth, 0);
}

} // namespace

namespace {

// A receiver that makes its sender discover more neighbours while the sender is delivering.
struct Grower : DVMNodeSimpleImpl {
    Grower(const std::string& n, DVMNodeSimpleImpl* sender, std::vector<std::unique_ptr<Node>>* extra)
        : DVMNodeSimpleImpl(n), sender(sender), extra(extra) {}
    DVM::error_response_t handleMessageLocally(DVMNode*, int, DVM::Message*) override {
        for (int i = 0; i < 16; ++i) {
            extra->push_back(std::make_unique<Node>("late" + std::to_string(i)));
            auto d = sender->pushDownstreamDiscovery(1, 1);
            extra->back()->acceptDownstreamVisitor(d.first, i);
            sender->popDownstreamDiscovery(1);
        }
        return DVM::ok;
    }
    DVMNodeSimpleImpl* sender;
    std::vector<std::unique_ptr<Node>>* extra;
};

TEST(DVMNode, NeighboursFoundDuringADeliveryAreSafe) {
    std::vector<std::unique_ptr<Node>> extra;
    Node root("root");
    Grower g("grower", &root, &extra);
    link(root, g);
    DVM::Sync s;
    EXPECT_EQ(root.sendMessage(&s, nullptr), DVM::ok);
    EXPECT_EQ(root.downstreamStream().size(), 17u);
    int reached = 0;
    for (auto& n : extra) reached += n->received;
    EXPECT_EQ(reached, 16); // the walk continued over the entries added during it
}

} // namespace
