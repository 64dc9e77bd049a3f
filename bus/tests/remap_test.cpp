// Remap decision groups, handler registries and channel handlers around real channels.
#include "pv/channel_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace pv;

namespace {

using RChannel = Channel<AccessRead>;

// Ends a channel's chain. With no fn set it answers OK; a test sets fn to run code while the
// access is still in flight.
struct EndHandler : RChannel::Handler {
    std::function<Tx_Result(DownstreamRequest<AccessRead>&)> fn;
    Tx_Result handle(DownstreamRequest<AccessRead>& r) override { return fn ? fn(r) : Tx_Result(Tx_Result::OK); }
};

// A master cache stand-in: holds one reference and drops it when told.
struct Holder : RChannel::Observer {
    RChannel* c = nullptr;
    int revoked = 0;
    // Takes its own reference, so a test can pass a newly made channel straight in and leave its
    // lifetime to the Holder.
    void hold(RChannel* ch) {
        c = ch;
        c->addRef();
        c->observers.add(this);
    }
    // c is cleared before the release because the release may destroy the channel. A null c also
    // tells the destructor that there is no reference or registration left to undo.
    void channelInvalidated(RChannel* ch) override {
        ++revoked;
        if (ch == c) {
            c = nullptr;
            ch->release();
        }
    }
    // Unregisters before releasing: the release may destroy the channel together with its observer
    // list.
    ~Holder() override {
        if (c) {
            c->observers.remove(this);
            c->release();
        }
    }
};

struct Group : RemapDecisionGroup {
    int released = 0;
    void all_decisions_released() override { ++released; }
};

// Sends one read straight into the channel. The extra reference keeps the channel alive when the
// access itself invalidates it and the Holder lets go. The closing release may destroy it, so a
// caller that looks at the channel afterwards needs a reference of its own.
Tx_Result run(RChannel* c, uint64_t a = 0) {
    TransactionRecord tx;
    DownstreamRequest<AccessRead> r{a, &tx, c, 0};
    c->addRef();
    Tx_Result res = c->access(r, false);
    c->release();
    return res;
}

TEST(DecisionGroup, RecordingWithoutChannelCallsTheHookOnce) {
    Group g;
    // A decision that has begun keeps the group busy before anything is recorded. Recording ends
    // it even without a channel, and since no other decision is left, the hook is called. The
    // false result means the token was not stale.
    auto t = g.beginDecision();
    EXPECT_FALSE(g.isIdle());
    EXPECT_FALSE(g.recordDecision(static_cast<RChannel*>(nullptr), t));
    EXPECT_EQ(g.released, 1);
    EXPECT_TRUE(g.isIdle());
    // The framework's call reaches the override.
    g.allDecisionsReleased();
    EXPECT_EQ(g.released, 2);
}

TEST(DecisionGroup, LateAndResetTokensInvalidateAtOnce) {
    EndHandler end;
    struct Case {
        bool reset;
    } cases[] = {{false}, {true}};
    // Both rounds take the token before the revoke, so it is stale when recorded: recordDecision
    // returns true, invalidates the channel at once and keeps no decision.
    for (const Case& k : cases) {
        Group g;
        Holder h;
        h.hold(new RChannel(&end, TransactionAttributes{}));
        RChannel* c = h.c;
        auto t = g.beginDecision();
        if (k.reset) {
            // Recording makes the Holder drop its reference, so the test needs one of its own to
            // read the counter afterwards. The plain revoke branch takes none and therefore looks
            // only at the Holder.
            c->addRef();
            uint16_t before = c->resetCounters[1];
            g.revokeAllOnReset();
            EXPECT_TRUE(g.recordDecision(c, t));
            // The counter is 16 bits wide and before + 1 is computed as int, so the cast is needed
            // for the wrap from 0xFFFF to 0.
            EXPECT_EQ(c->resetCounters[1], uint16_t(before + 1));
            EXPECT_EQ(h.revoked, 1);
            c->release();
        } else {
            g.revokeAll();
            EXPECT_TRUE(g.recordDecision(c, t));
            EXPECT_EQ(h.revoked, 1);
        }
        EXPECT_EQ(h.c, nullptr);
        EXPECT_TRUE(g.isIdle());
        EXPECT_EQ(g.decisionCount(), 0u);
    }
}

TEST(DecisionGroup, EmptyRangeIsInvalidatedWithACurrentToken) {
    EndHandler end;
    Group g;
    Holder h;
    h.hold(new RChannel(&end, TransactionAttributes{}));
    // Leaves the channel with nothing to cover before it is recorded. The result tells only
    // whether the token was stale: here it is false, although the channel was invalidated and no
    // decision was kept.
    h.c->resetRoute();
    EXPECT_FALSE(g.recordDecision(h.c, g.beginDecision()));
    EXPECT_EQ(h.revoked, 1);
    EXPECT_EQ(g.decisionCount(), 0u);
}

TEST(DecisionGroup, RevokeAllDropsDecisionsWithoutTellingTheOwner) {
    EndHandler end;
    Group g;
    EXPECT_TRUE(g.isIdle());
    g.revokeAll(); // empty: no hook
    EXPECT_EQ(g.released, 0);
    Holder h1, h2;
    h1.hold(new RChannel(&end, TransactionAttributes{}));
    h2.hold(new RChannel(&end, TransactionAttributes{}));
    // Each token is begun and recorded within one statement, so no decision is still in progress
    // when revokeAll runs and the group can become idle at once.
    EXPECT_FALSE(g.recordDecision(h1.c, g.beginDecision()));
    EXPECT_FALSE(g.recordDecision(h2.c, g.beginDecision()));
    EXPECT_EQ(g.decisionCount(), 2u);
    g.revokeAll();
    EXPECT_EQ(h1.c, nullptr);
    EXPECT_EQ(h2.c, nullptr);
    EXPECT_TRUE(g.isIdle());
    EXPECT_EQ(g.released, 0) << "decisions revokeAll deletes itself call no hook";
}

// A revoke with nothing recorded still refuses the decisions begun before it, and tells no one.
TEST(DecisionGroup, DecisionsBegunBeforeAnIdleRevokeAreRefused) {
    EndHandler end;
    Group g;
    Holder h;
    h.hold(new RChannel(&end, TransactionAttributes{}));
    const auto before = g.beginDecision();
    g.revokeAll();
    EXPECT_EQ(g.released, 0);
    EXPECT_TRUE(g.recordDecision(h.c, before)) << "stale";
    EXPECT_EQ(h.revoked, 1);
    EXPECT_EQ(g.decisionCount(), 0u);
    Holder later;
    later.hold(new RChannel(&end, TransactionAttributes{}));
    EXPECT_FALSE(g.recordDecision(later.c, g.beginDecision())) << "begun after the revoke";
    EXPECT_EQ(g.decisionCount(), 1u);
    EXPECT_EQ(later.revoked, 0);
    // Taken as a baseline because the stale recording above ended the only decision in progress,
    // which may already have called the hook.
    const int released = g.released;
    g.revokeAll();
    EXPECT_EQ(later.revoked, 1);
    EXPECT_EQ(g.released, released);
    EXPECT_TRUE(g.isIdle());
}

TEST(DecisionGroup, RevocationDuringAnAccessWaitsForItsEnd) {
    EndHandler end;
    Group g;
    Holder h;
    h.hold(new RChannel(&end, TransactionAttributes{}));
    RChannel* c = h.c;
    ASSERT_FALSE(g.recordDecision(c, g.beginDecision()));
    bool idleInside = true;
    // The revoke comes from inside the access on the very channel it concerns. The decision has to
    // stay until the access unwinds, so the group is not idle inside. Its later removal does call
    // the hook, unlike a decision that revokeAll deletes directly.
    end.fn = [&](DownstreamRequest<AccessRead>&) {
        g.revokeAll();
        idleInside = g.isIdle();
        return Tx_Result(Tx_Result::OK);
    };
    // Keeps the channel alive beyond run, so the checks below show that the end of the access
    // frees the decision and not the destruction of the channel.
    c->addRef();
    run(c);
    EXPECT_FALSE(idleInside);
    EXPECT_TRUE(g.isIdle());
    EXPECT_EQ(g.released, 1);
    c->release();
}

TEST(DecisionGroup, EitherGroupDropsASharedChannel) {
    EndHandler end;
    Group a, b;
    Holder h;
    h.hold(new RChannel(&end, TransactionAttributes{}));
    a.recordDecision(h.c, a.beginDecision());
    b.recordDecision(h.c, b.beginDecision());
    // Revoking in a invalidates the shared channel, and b loses its decision through that channel.
    // Since b did not start the revoke, its hook is called.
    a.revokeAll();
    EXPECT_EQ(h.c, nullptr);
    EXPECT_EQ(b.decisionCount(), 0u);
    EXPECT_EQ(b.released, 1);
}

TEST(DecisionGroup, DestroyingAGroupWithADeferredDecisionLeavesNothingBehind) {
    EndHandler end;
    Holder h;
    h.hold(new RChannel(&end, TransactionAttributes{}));
    RChannel* c = h.c;
    c->addRef();
    auto* g = new Group;
    g->recordDecision(c, g->beginDecision());
    // Deleting the group in mid-access is the hard case: its decision is deferred, and a pointer
    // left in either channel list would later be followed to freed memory. Setting g to null also
    // proves, after run, that the handler was reached.
    end.fn = [&](DownstreamRequest<AccessRead>&) {
        delete g;
        g = nullptr;
        EXPECT_TRUE(c->destroyedObservers.empty());
        EXPECT_TRUE(c->observers.empty());
        return Tx_Result(Tx_Result::OK);
    };
    run(c);
    EXPECT_EQ(g, nullptr);
    c->release();
}

// The group answers "idle?" and "anything active?" from counts it keeps beside the lists: after
// every step of every way a decision comes and goes, the answers agree with the lists, and an
// idle revoke still refuses the decisions begun before it.
TEST(DecisionGroup, ItsOwnCountsFollowEveryWayADecisionComesAndGoes) {
    // Members are destroyed in reverse order, so the Holders let go of their channels before the
    // groups and the end handler disappear. `begun` is the test's independent count, against which
    // the group's own answer is compared.
    struct Rig {
        EndHandler end;
        Group g, other;
        Holder h1, h2;
        int begun = 0; // decisions begun and not yet recorded
        Rig() {
            h1.hold(new RChannel(&end, TransactionAttributes{}));
            h2.hold(new RChannel(&end, TransactionAttributes{}));
        }
        RemapDecisionGroup::DecisionToken begin() {
            ++begun;
            return g.beginDecision();
        }
        // The count drops whatever the outcome, because a null channel or a stale token ends a
        // begun decision just as a kept one does.
        bool record(RChannel* c, const RemapDecisionGroup::DecisionToken& t) {
            --begun;
            return g.recordDecision(c, t);
        }
        // Runs `inside` during an access on `c`, so that `c` is in flight.
        void during(RChannel* c, std::function<void()> inside) {
            end.fn = [inside](DownstreamRequest<AccessRead>&) {
                inside();
                return Tx_Result(Tx_Result::OK);
            };
            c->addRef();
            run(c);
            c->release();
            // The stored function may refer to locals of the step that supplied it, so it must not
            // outlive that step.
            end.fn = nullptr;
        }
    };
    using Step = std::function<void(Rig&)>;
    // decisionsLeft is what g should still hold after the last step. The steps are separate
    // functions so that the idle answer can be checked between them.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t decisionsLeft;
    };
    const Case cases[] = {
        {"recorded, then revoked",
         {[](Rig& r) { r.record(r.h1.c, r.begin()); }, [](Rig& r) { r.record(r.h2.c, r.begin()); },
          [](Rig& r) { r.g.revokeAll(); }},
         0},
        {"recorded and kept",
         {[](Rig& r) { r.record(r.h1.c, r.begin()); }, [](Rig& r) { r.begin(); }},
         1},
        {"begun, recorded without a channel",
         {[](Rig& r) { r.begin(); }, [](Rig& r) { r.record(nullptr, RemapDecisionGroup::DecisionToken{}); }},
         0},
        {"dropped by another group on the same channel",
         {[](Rig& r) { r.record(r.h1.c, r.begin()); },
          [](Rig& r) { r.other.recordDecision(r.h1.c, r.other.beginDecision()); },
          [](Rig& r) { r.other.revokeAll(); }},
         0},
        {"the channel revoked from its own side",
         {[](Rig& r) { r.record(r.h1.c, r.begin()); }, [](Rig& r) { r.record(r.h2.c, r.begin()); },
          [](Rig& r) {
              // Copied and referenced first, because the invalidation makes h2 clear its pointer
              // and drop its reference. The decision on h1 is untouched, which leaves one.
              RChannel* c = r.h2.c;
              c->addRef();
              invalidateChannel(c);
              c->release();
          }},
         1},
        {"revoked during an access, deferred until it ends",
         {[](Rig& r) { r.record(r.h1.c, r.begin()); },
          [](Rig& r) {
              // Within the access the revoked decision still counts, so the group reports 1 and
              // not idle. By the check after this step the access has ended and the count is 0.
              r.during(r.h1.c, [&r] {
                  r.g.revokeAll();
                  EXPECT_FALSE(r.g.isIdle());
                  EXPECT_EQ(r.g.decisionCount(), 1u);
              });
          }},
         0},
        {"a stale decision recorded during an access",
         {[](Rig& r) {
             // The revoke finds nothing recorded but makes t stale. Recording t on a channel in
             // flight is refused, yet the group holds it as one decision until the access ends. c
             // is read up front because the Holder clears its own pointer.
             RChannel* c = r.h1.c;
             const auto t = r.begin();
             r.g.revokeAll();
             r.during(c, [&r, c, t] {
                 EXPECT_TRUE(r.record(c, t));
                 EXPECT_FALSE(r.g.isIdle());
                 EXPECT_EQ(r.g.decisionCount(), 1u);
             });
         }},
         0},
        {"revoked on reset",
         {[](Rig& r) { r.record(r.h1.c, r.begin()); }, [](Rig& r) { r.g.revokeAllOnReset(); }},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r;
        for (std::size_t i = 0; i < k.steps.size(); ++i) {
            SCOPED_TRACE(i);
            k.steps[i](r);
            EXPECT_EQ(r.g.isIdle(), r.begun == 0 && r.g.decisionCount() == 0);
        }
        EXPECT_EQ(r.g.decisionCount(), k.decisionsLeft);
        // A revoke with nothing active still moves the generation; with something active it drops it.
        const std::size_t left = r.g.decisionCount();
        // Begun before the revoke for two reasons: the token has to come out stale, and a decision
        // in progress keeps the revoke from calling the hook. In the two cases with a decision
        // left, it is the one on h1.
        const auto before = r.begin();
        const int released = r.g.released;
        r.g.revokeAll();
        EXPECT_EQ(r.g.decisionCount(), 0u);
        EXPECT_EQ(r.g.released, released) << "a decision is still in progress";
        if (left > 0) {
            EXPECT_EQ(r.h1.c, nullptr) << "the active decision's channel was dropped";
        }
        Holder late;
        late.hold(new RChannel(&r.end, TransactionAttributes{}));
        EXPECT_TRUE(r.record(late.c, before)) << "begun before the revoke";
        EXPECT_EQ(late.revoked, 1);
        // Recording the stale token ends one begun decision. In most cases it was the last, so the
        // hook is called once and the group is idle. "recorded and kept" began another that was
        // never recorded: its count goes from 2 to 1, with no hook and no idle group.
        EXPECT_EQ(r.g.released, released + (r.begun == 0 ? 1 : 0));
        EXPECT_EQ(r.g.isIdle(), r.begun == 0);
        EXPECT_EQ(r.g.decisionCount(), 0u);
    }
}

TEST(HandlerRegistry, SlotsAreReusedAndTheRegistryResetsWhenAllAreFree) {
    struct H : ChannelHandlerBase {
        void invalidate() override {}
        void invalidateRange(uint64_t, uint64_t) override {}
        void markReset() override {}
    } hs[6];
    // The six handlers take slots 0 to 5 in order. Slots are given by the registry and not tied to
    // a handler: after 1 and 3 are freed, hs[1] lands in slot 3 and hs[3] in slot 1.
    ChannelHandlerRegistry r;
    std::vector<uint64_t> slot;
    for (auto& h : hs) slot.push_back(r.add(&h));
    EXPECT_EQ(slot[5], 5u);
    r.remove(1);
    r.remove(3);
    EXPECT_EQ(r.freeCount(), 2u);
    EXPECT_EQ(r.add(&hs[1]), 3u); // last freed first
    EXPECT_EQ(r.add(&hs[3]), 1u);
    // Freeing the highest slot shortens the table from 6 to 5, while freeing 0 to 3 below it
    // leaves the length alone.
    r.remove(5);
    EXPECT_EQ(r.slotCount(), 5u);
    for (uint64_t i : {0u, 1u, 2u, 3u}) r.remove(i);
    EXPECT_EQ(r.slotCount(), 5u);
    // Slot 4 is the last one in use. Freeing it empties the table and the free list together, so
    // the next add starts at 0 again instead of reusing slot 3, the one freed before.
    r.remove(4);
    EXPECT_EQ(r.slotCount(), 0u);
    EXPECT_EQ(r.freeCount(), 0u);
    EXPECT_EQ(r.add(&hs[0]), 0u);
}

// The remap target: a port whose read narrows the downstream channel to one page.
struct Target {
    Bus port;
    int reads = 0;
    std::function<void()> during;
    Target() {
        // The bound function keeps `this`, so a Target must stay where it was built. A read at
        // 0x3008 narrows the channel to 0x3000-0x3FFF, mapped onto itself. `during` runs after
        // that but before the answer, while the access is still open.
        port.doReadAccess.bindFunction([this](DownstreamRequest<AccessRead>* r) {
            ++reads;
            uint64_t page = r->address & ~uint64_t(0xFFF);
            r->channel->restrict(Mapping{page, page + 0xFFF, page, page + 0xFFF});
            if (during) during();
            return Tx_Result(Tx_Result::OK);
        });
    }
};

// Either passes a read on through the context it is given or answers OK by itself. With keep set,
// it holds on to the first context with a reference that the test has to release.
struct Intermediary : RemapTransactionIntermediary {
    bool forward = true;
    bool keep = false;
    int released = 0;
    RemapContextTransactionGenerator* kept = nullptr;
    Tx_Result interceptRead(uint64_t a, TransactionRecord& tx, RemapContextTransactionGenerator* g) override {
        if (keep && !kept) {
            kept = g;
            g->addRef();
        }
        return forward ? g->accessDownstream(a, tx, false) : Tx_Result(Tx_Result::OK);
    }
    Tx_Result interceptWrite(uint64_t, TransactionRecord&, RemapContextTransactionGenerator*) override {
        return Tx_Result::OK;
    }
    void contextReleased(RemapContextTransactionGenerator*) override { ++released; }
};

// The registry and target are declared before the Holder so that they still exist when its
// destructor releases the channel and with it the handler. An Intermediary is likewise declared
// ahead of the Route that uses it.
struct Route {
    ChannelHandlerRegistry mapperRegistry;
    Target target;
    Holder master;
    ChannelHandler<AccessRead>* h = nullptr;
    RChannel* up = nullptr;
    void make(Intermediary* i, uint64_t page = 0x5000, bool noTranslation = false) {
        // The channel and the handler need each other: the channel is made without a handler,
        // given to the handler's constructor, and only then ended with it. make leaves h with a
        // reference that the test drops after activate.
        up = new RChannel(nullptr, TransactionAttributes{});
        master.hold(up);
        RemapRequestAttributes a;
        a.outgoingPage = page;
        a.noTranslation = noTranslation;
        h = new ChannelHandler<AccessRead>(&mapperRegistry, i ? i->registry() : nullptr, &target.port, up, a, i);
        up->endChainWith(h);
    }
};

TEST(ChannelHandler, AnsweringIntermediaryNarrowsToTheTargetPage) {
    Intermediary i;
    // The intermediary answers without going downstream, so there is no target page to take over.
    // The upstream channel is narrowed to the page given as outgoingPage instead, and the target
    // sees no read.
    i.forward = false;
    Route rt;
    rt.make(&i, 0x7000);
    EXPECT_EQ(run(rt.up, 0x7010), Tx_Result::OK);
    rt.h->activate();
    EXPECT_EQ(rt.h->downstreamChannel(), nullptr);
    EXPECT_EQ(rt.up->targetBase, 0x7000u);
    EXPECT_EQ(rt.up->targetEnd, 0x7FFFu);
    EXPECT_EQ(rt.up->windowBase, 0x7000u);
    EXPECT_EQ(rt.target.reads, 0);
    rt.h->release();
}

TEST(ChannelHandler, ForwardedAccessIsAdoptedAndReused) {
    Intermediary i;
    Route rt;
    rt.make(&i, 0x3000);
    EXPECT_EQ(run(rt.up, 0x3008), Tx_Result::OK);
    rt.h->activate();
    rt.h->release();
    ASSERT_NE(rt.h->downstreamChannel(), nullptr);
    EXPECT_EQ(rt.h->narrowedRange().first, 0x3000u);
    EXPECT_EQ(rt.up->windowEnd, 0x3FFFu);
    // The second read must go through the same downstream channel, which the equal pointer shows.
    // Both reads still reach the target, so its count is 2.
    RChannel* d = rt.h->downstreamChannel();
    EXPECT_EQ(run(rt.up, 0x3010), Tx_Result::OK);
    EXPECT_EQ(rt.h->downstreamChannel(), d);
    EXPECT_EQ(rt.target.reads, 2);
    // Size 0 only counts; an overlapping range drops the adopted channel.
    rt.h->invalidateRange(0x3000, 0);
    EXPECT_EQ(rt.h->downstreamChannel(), d);
    // The arguments are a start and a size: 0x3FF0 with 0x100 bytes touches just the last 16 bytes
    // of the page, and that is enough. From here on d may point to a destroyed channel, so it is
    // not used again.
    rt.h->invalidateRange(0x3FF0, 0x100);
    EXPECT_EQ(rt.h->downstreamChannel(), nullptr);
    EXPECT_EQ(run(rt.up, 0x3010), Tx_Result::OK);
    EXPECT_NE(rt.h->downstreamChannel(), nullptr);
    // Invalidation detaches the intermediary and drops the master's route.
    rt.h->invalidate();
    EXPECT_EQ(rt.master.c, nullptr);
    EXPECT_EQ(i.released, 0); // a detached intermediary hears nothing more
    EXPECT_EQ(rt.mapperRegistry.slotCount(), 0u);
}

TEST(ChannelHandler, ResetDuringAForwardedAccessIsReportedAndNotAdopted) {
    Intermediary i;
    Route rt;
    rt.make(&i);
    // The reset arrives after the target narrowed the channel but before it answers. The target's
    // OK must become RESET_OCCURRED, and the channel it narrowed must not be kept for later
    // accesses.
    rt.target.during = [&] { rt.h->markReset(); };
    EXPECT_EQ(run(rt.up, 0x5000), Tx_Result::RESET_OCCURRED);
    EXPECT_EQ(rt.h->downstreamChannel(), nullptr);
    rt.h->activate();
    rt.h->release();
}

TEST(ChannelHandler, RetainedContextOfANoTranslationRequestAborts) {
    Intermediary i;
    i.keep = true;
    Route rt;
    // The intermediary is still called and tries to forward, so the abort comes from
    // accessDownstream. The context it kept refuses in the same way after the access is over, and
    // the target is never read.
    rt.make(&i, 0x5000, true);
    EXPECT_EQ(run(rt.up, 0x5000), Tx_Result::ABORT);
    TransactionRecord tx;
    EXPECT_EQ(i.kept->accessDownstream(0x5000, tx, false), Tx_Result::ABORT);
    EXPECT_EQ(rt.target.reads, 0);
    rt.h->activate();
    rt.h->release();
    i.kept->release();
}

TEST(ChannelHandler, UpstreamGoneBeforeActivationReleasesTheContext) {
    Intermediary i;
    Route rt;
    rt.make(&i);
    run(rt.up, 0x5000);
    rt.h->addRef(); // keep it for inspection
    // The upstream channel goes while the handler is not yet activated. The intermediary hears
    // nothing at this point; activate notices the loss and reports the context as released.
    invalidateChannel(rt.up);
    EXPECT_EQ(rt.master.c, nullptr);
    EXPECT_EQ(rt.h->state(), 1u);
    EXPECT_EQ(i.released, 0);
    rt.h->activate();
    EXPECT_EQ(i.released, 1);
    EXPECT_EQ(rt.h->upstreamChannel(), nullptr);
    // Two releases: one for the reference from construction, one for the addRef above.
    rt.h->release();
    rt.h->release();
}

TEST(ChannelHandler, DestroyedIntermediaryInvalidatesItsHandlers) {
    auto* i = new Intermediary;
    Route rt;
    rt.make(i);
    run(rt.up, 0x5000);
    rt.h->activate();
    rt.h->release();
    EXPECT_EQ(rt.mapperRegistry.slotCount(), 1u);
    // The handler is in the intermediary's registry too, so destroying the intermediary
    // invalidates it, and that drops the master's route. After this rt.h may be gone, so the
    // result is read from the mapper's registry.
    delete i;
    EXPECT_EQ(rt.master.c, nullptr);
    EXPECT_EQ(rt.mapperRegistry.slotCount(), 0u); // the handler ended with its last reference
}

// Observers and intermediaries override the operations under the channel handler's names; the
// route cache's and the intermediary interface's other names for them reach the same overrides.
TEST(HandlerNames, ReachTheChannelsAndIntermediarysOperations) {
    std::vector<std::string> heard;
    // A local struct cannot use the function's `heard` directly, so each one carries a pointer to
    // it, set before any call is made.
    struct ChannelSide : RChannel::Observer, RChannel::DestroyedAndEmptyObserver {
        std::vector<std::string>* log;
        void channelInvalidated(RChannel*) override { log->push_back("channelInvalidated"); }
        void rangeNarrowed(RChannel*, const RChannel::Windows& w) override {
            log->push_back("rangeNarrowed " + std::to_string(w.windowBase) + "-" + std::to_string(w.targetEnd));
        }
        void destroyedAndEmpty(RChannel*) override { log->push_back("destroyedAndEmpty"); }
    } channel;
    struct MasterSide : BusMasterObserver {
        std::vector<std::string>* log;
        void revokePrefetchRange(uint64_t f, uint64_t l) override {
            log->push_back("revokePrefetchRange " + std::to_string(f) + "-" + std::to_string(l));
        }
        void resetSeen(bool m, bool i, bool s) override {
            log->push_back("resetSeen " + std::to_string(m) + std::to_string(i) + std::to_string(s));
        }
    } master;
    struct RegistrySide : ChannelHandlerBase::Observer {
        std::vector<std::string>* log;
        void resetSeen(bool a, bool b, bool c) override {
            log->push_back("resetSeen " + std::to_string(a) + std::to_string(b) + std::to_string(c));
        }
    } registry;
    struct Seen : Intermediary {
        std::vector<std::string>* log;
        Tx_Result interceptRead(uint64_t a, TransactionRecord&, RemapContextTransactionGenerator*) override {
            log->push_back("interceptRead " + std::to_string(a));
            return Tx_Result::OK;
        }
        Tx_Result interceptWrite(uint64_t a, TransactionRecord&, RemapContextTransactionGenerator*) override {
            log->push_back("interceptWrite " + std::to_string(a));
            return Tx_Result::ABORT;
        }
        void contextReleased(RemapContextTransactionGenerator*) override { log->push_back("released"); }
    } intermediary;
    channel.log = master.log = registry.log = intermediary.log = &heard;
    RChannel* c = new RChannel(nullptr, TransactionAttributes{});
    c->addRef();
    TransactionRecord tx;
    // Calls go through the interface type, as from a caller that knows nothing of Seen. Reads
    // answer OK and writes ABORT, so the cases also check that the other names hand back the
    // override's own result.
    RemapTransactionIntermediary& i = intermediary;
    const struct {
        std::function<void()> call;
        const char* expected;
    } cases[] = {
        {[&] { channel.channelInvalidated(c); }, "channelInvalidated"},
        {[&] { channel.channelRevoked(c); }, "channelInvalidated"},
        {[&] { channel.rangeNarrowed(c, RChannel::Windows{0x10, 0x1F, 0x20, 0x2F}); }, "rangeNarrowed 16-47"},
        {[&] { channel.windowChanged(c, RChannel::Windows{0x10, 0x1F, 0x20, 0x2F}); }, "rangeNarrowed 16-47"},
        {[&] { channel.destroyedAndEmpty(c); }, "destroyedAndEmpty"},
        {[&] { master.revokePrefetchRange(0x1000, 0x1FFF); }, "revokePrefetchRange 4096-8191"},
        {[&] { master.routesRevoked(0x1000, 0x1FFF); }, "revokePrefetchRange 4096-8191"},
        {[&] { master.resetSeen(true, false, true); }, "resetSeen 101"},
        {[&] { master.resetDuringTransaction(true, false, true); }, "resetSeen 101"},
        {[&] { registry.resetSeen(false, true, true); }, "resetSeen 011"},
        {[&] { registry.resetDuringTransaction(false, true, true); }, "resetSeen 011"},
        {[&] { EXPECT_EQ(i.interceptRead(0x40, tx, nullptr), Tx_Result(Tx_Result::OK)); }, "interceptRead 64"},
        {[&] { EXPECT_EQ(i.handleRead(0x40, tx, nullptr), Tx_Result(Tx_Result::OK)); }, "interceptRead 64"},
        {[&] { EXPECT_EQ(i.interceptWrite(0x80, tx, nullptr), Tx_Result(Tx_Result::ABORT)); }, "interceptWrite 128"},
        {[&] { EXPECT_EQ(i.handleWrite(0x80, tx, nullptr), Tx_Result(Tx_Result::ABORT)); }, "interceptWrite 128"},
        {[&] { i.contextReleased(nullptr); }, "released"},
        {[&] { i.remapContextReleased(nullptr); }, "released"},
    };
    for (const auto& k : cases) {
        heard.clear();
        k.call();
        // Exactly one entry shows that the other name forwards once and does nothing more, and it
        // guards the heard[0] below. Numbers are logged in decimal: the window 0x10 to 0x2F
        // appears as 16-47.
        ASSERT_EQ(heard.size(), 1u) << k.expected;
        EXPECT_EQ(heard[0], k.expected);
    }
    c->release();
}

} // namespace
