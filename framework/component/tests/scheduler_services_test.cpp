// Scheduler lookup, asynchronous signals and the simulation singleton registry.
#include "fake_scheduler.h"

#include "mfw/async_signal.h"
#include "mfw/clock.h"
#include "mfw/clock_timer.h"
#include "mfw/scheduler_access.h"
#include "mfw/simulation_singleton.h"
#include "vrtapi/huve_types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace mfw;

namespace {
// A context without a global interface registry.
struct NoGlobalRegistry : fake::Context {
    // Stops the lookup one step later than a null context would: the context exists, but there is
    // no global registry to ask for components.
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};
} // namespace

TEST(SchedulerAccess, EachFailingLookupStepPrintsItsLine) {
    // The cases follow the order of the lookup chain. Each one passes the steps before it and
    // fails at its own, so its message identifies the step.
    enum Setup { NoContext, NoGlobal, NoComponents, NoScheduler, NotAScheduler };
    struct Case {
        Setup setup;
        const char* line;
    } cases[] = {
        {NoContext, "simulation context may not be NULL!"},
        {NoGlobal, "global interface registry not available!"},
        {NoComponents, "global component registry not available!"},
        {NoScheduler, "global 'scheduler' component not available!"},
        {NotAScheduler, "SchedulerInterfaceForComponents not available!"},
    };
    for (const Case& c : cases) {
        // The first argument withholds the scheduler component and the second decides whether
        // there is a component registry. NoContext and NoGlobal build this context too but pass
        // another pointer below.
        fake::Context ctx(false, c.setup != NoComponents);
        NoGlobalRegistry bare;
        // A component registered as "scheduler" that offers no scheduler interface.
        if (c.setup == NotAScheduler) ctx.components.registerComponent("scheduler", &ctx.components);
        mfw::SimulationContext* context = c.setup == NoContext ? nullptr : c.setup == NoGlobal ? &bare : &ctx;
        testing::internal::CaptureStdout();
        auto* s = obtainSchedulerInterface(context, "Worker::start", "top.gpu.worker");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, s) << c.line;
        // Compares the whole output, not a substring, so a lookup that went on after its failing
        // step and printed a second message would fail here.
        EXPECT_EQ(std::string("Fatal internal error: Worker::start(instance=top.gpu.worker): ") + c.line + "\n", out);
    }
    fake::Context ok;
    EXPECT_EQ(&ok.scheduler, obtainSchedulerInterface(&ok, "x", "y"));

    testing::internal::CaptureStdout();
    // The constructor reports the failure and still completes, leaving a null scheduler. Its
    // message names the instance "orphan", the part after the colon, while the free function above
    // prints the instance text it was given.
    ComponentWithSchedulerAccess orphan("top:orphan", nullptr);
    EXPECT_EQ("Fatal internal error: ComponentWithSchedulerAccess::ComponentWithSchedulerAccess(instance=orphan): "
              "simulation context may not be NULL!\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, orphan.getScheduler());
}

namespace {
// Counts the calls that arrive through its port and notes whether they came on the thread that
// constructed it.
struct Receiver : Port {
    Receiver() {
        addBehavior("signal", signal);
        signal.bindImplementation(this, &Receiver::run);
    }
    void run() {
        ++runs;
        // Sticky: one call on another thread leaves the flag false, whatever later calls do.
        onSimThread = onSimThread && std::this_thread::get_id() == sim;
    }
    SlaveConnector<void()> signal;
    int runs = 0;
    bool onSimThread = true;
    // Taken at construction, so the Receiver must be built on the thread that later runs the
    // scheduler's callbacks.
    std::thread::id sim = std::this_thread::get_id();
};
// Unlike Receiver it binds no implementation; a call to signal goes to whatever port it was
// connected to, so connectTo must come first.
struct Trigger : Port {
    Trigger() { addBehavior("signal", signal); }
    SlaveConnector<void()> signal;
};
} // namespace

TEST(AsyncSignal, EachSignalFromAnotherThreadRunsOnceOnTheSimulationThread) {
    fake::Context ctx;
    AsyncSignal async("top:async", &ctx);
    Receiver r;
    async.callbackPort().connectTo(r);
    Trigger trigger;
    trigger.connectTo(async.asyncControlPort());
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) trigger.signal();
    });
    // Joining first makes the counts below exact: all three signals have been sent, and a wrong
    // direct run on that thread would already show in runs.
    other.join();
    EXPECT_EQ(0, r.runs) << "nothing runs on the signalling thread";
    // Signals are queued one by one and not merged: three signals give three pending callbacks,
    // and one runCallbacks then gives three runs.
    EXPECT_EQ(3u, ctx.scheduler.pendingCallbacks());
    ctx.scheduler.runCallbacks();
    EXPECT_EQ(3, r.runs);
    EXPECT_TRUE(r.onSimThread);
}

TEST(AsyncSignal, PendingSignalsDieWithTheComponentAndUnconnectedCallbacksDoNothing) {
    fake::Context ctx;
    {
        auto async = std::make_unique<AsyncSignal>("a", &ctx);
        async->signal();
        async->signal();
        // Destroys the component before the scheduler has run its callbacks. Its destructor has to
        // withdraw them, or a later runCallbacks would call into a freed object.
        async.reset();
    }
    EXPECT_EQ(0u, ctx.scheduler.pendingCallbacks());
    AsyncSignal lonely("b", &ctx);
    lonely.signal();
    // The undefined-behaviour sanitizer writes its reports to stderr and may let the program go
    // on, so empty stderr is the evidence that the unconnected callback port was handled.
    testing::internal::CaptureStderr();
    ctx.scheduler.runCallbacks();
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "no undefined-behaviour report";
}

TEST(AsyncSignal, WithoutSchedulerASignalFromAnotherThreadIsReportedOnce) {
    fake::Context ctx(false);
    // Capture starts before the constructor because the failed scheduler lookup is printed there,
    // while the other message comes from the signals.
    testing::internal::CaptureStdout();
    AsyncSignal async("top:async", &ctx);
    std::thread other([&] {
        for (int i = 0; i < 5; ++i) async.signal();
    });
    other.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("global 'scheduler' component not available!"));
    std::size_t first = out.find("AsyncSignal has no scheduler");
    // Has to stop the test when nothing was found: npos + 1 wraps to 0, and the second search
    // would then start from the beginning and prove nothing.
    ASSERT_NE(std::string::npos, first) << out;
    EXPECT_EQ(std::string::npos, out.find("AsyncSignal has no scheduler", first + 1)) << "reported once";
}

TEST(SchedulerComponentFactory, BuildsTheFrameworkComponents) {
    fake::Context ctx;
    ComponentFactory* f = SchedulerComponentFactory0<ClockTimer>::create();
    EXPECT_EQ(0u, f->getSubcomponentCount());
    EXPECT_EQ(nullptr, f->getSubcomponent(0));
    std::unique_ptr<ComponentBase> c(f->instantiate("top:t", &ctx, Params{{"ignored", "1"}}));
    // The factory is given back through release, not delete. The component made by it is used
    // afterwards, so it must not depend on the factory.
    f->release();
    ASSERT_NE(nullptr, dynamic_cast<ClockTimer*>(c.get()));
    EXPECT_EQ("t", c->getName());

    ComponentFactory* d = ClockDividerFactory::create();
    ASSERT_EQ(1u, d->getSubcomponentCount());
    const SubcomponentInfo* info = d->findSubcomponent("");
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("ClockDivider", info->targetInfo->targetName);
    EXPECT_STREQ("Peripheral", info->targetInfo->componentType);
    ASSERT_EQ(2u, info->parameterCount);
    EXPECT_STREQ("mul", info->parameterInfos[0].name);
    EXPECT_EQ(1, info->parameterInfos[1].defaultValue);
    // Declared before the divider so that it is destroyed after it, since the divider's input is
    // connected to this clock.
    MasterClock master("clock", &ctx);
    // Gives mul alone, so the second parameter keeps its default of 1 and the frequency read below
    // comes out equal to mul.
    std::unique_ptr<ComponentBase> div(d->instantiate("div", &ctx, Params{{"mul", "50000000"}}));
    d->release();
    auto* divider = static_cast<ClockDivider*>(div.get());
    divider->clockIn().connectTo(master.clockOut());
    EXPECT_EQ(50000000.0, divider->multiplier().getFrequency());
}

// ---- simulation singletons -------------------------------------------------------------

namespace {
struct Checker {
    // Shared by several tests that expect exact values, so each has to end its registry and bring
    // the count back to 0.
    static std::atomic<int> alive;
    Checker() { ++alive; }
    virtual ~Checker() { --alive; }
};
std::atomic<int> Checker::alive{0};
using Registry = details::SimulationSingletonRegistry;
} // namespace

TEST(SimulationSingleton, SharedByNameKeptDormantAndDestroyedWhenTheRegistryEnds) {
    fake::Context ctx;
    EXPECT_EQ(nullptr, Registry::findSingleton(&ctx, "unknown", true));
    Checker* a = SimulationSingleton<Checker>::acquire(&ctx);
    // A second hold on the same object: two acquires need two releases before the entry becomes
    // dormant.
    Checker* b = SimulationSingleton<Checker>::acquire(&ctx);
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, Checker::alive);
    // The registry is itself a component of the context under this name; the tests look it up to
    // tell whether it still exists.
    ASSERT_NE(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
    Registry::releaseSingleton(&ctx, "never added"); // ignored
    SimulationSingleton<Checker>::release(&ctx);
    EXPECT_EQ(1, Checker::alive);
    SimulationSingleton<Checker>::release(&ctx);
    EXPECT_EQ(1, Checker::alive) << "the last holder's release leaves the object dormant";
    ASSERT_NE(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
    // A later user gets the same object back.
    Checker* again = SimulationSingleton<Checker>::acquire(&ctx);
    EXPECT_EQ(a, again);
    // Without this release the entry would still be held, and releaseRegistry below would leave
    // both the registry and the object alive.
    SimulationSingleton<Checker>::release(&ctx);
    // The engine's release at the end ends the registry and destroys the dormant object.
    Registry::releaseRegistry(&ctx);
    EXPECT_EQ(0, Checker::alive);
    EXPECT_EQ(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
}

// An add over an entry that already has a callback drops that callback without running or
// freeing it: its object may still be in use, and the callback may be added again.
TEST(SimulationSingleton, AnAddOverAnEntryDropsItsEarlierCallbackUnrun) {
    // Records separately whether the registry ran the callback and whether it deleted it.
    struct Tracked : Registry::DestroySingletonCallback {
        int runs = 0;
        // Points to a counter outside the object, so the test can still read it after the object
        // has been deleted.
        int* freed;
        explicit Tracked(int* freed) : freed(freed) {}
        void destroy() override { ++runs; }
        ~Tracked() override { ++*freed; }
    };
    fake::Context ctx;
    int objects[3] = {};
    int freed[3] = {};
    Tracked* callbacks[3] = {new Tracked(&freed[0]), new Tracked(&freed[1]), new Tracked(&freed[2])};
    Registry::addSingleton(&ctx, "shared", &objects[0], callbacks[0]);
    Registry::addSingleton(&ctx, "shared", &objects[1], callbacks[1]); // over one held
    EXPECT_EQ(&objects[1], Registry::findSingleton(&ctx, "shared", false));
    EXPECT_EQ(freed[0], 0);
    // runs is a member of the callback and may be read only while the callback has not been freed.
    if (freed[0] == 0) {
        EXPECT_EQ(callbacks[0]->runs, 0);
    }
    Registry::addSingleton(&ctx, "shared", &objects[2], callbacks[2]); // and again
    EXPECT_EQ(freed[1], 0);
    if (freed[1] == 0) {
        EXPECT_EQ(callbacks[1]->runs, 0);
    }
    // The last one added is the entry's: run once and freed when the registry ends. The adds over
    // a held entry count once for it, so the holder's and the engine's releases end it.
    Registry::releaseSingleton(&ctx, "shared");
    EXPECT_NE(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
    EXPECT_EQ(freed[2], 0);
    Registry::releaseRegistry(&ctx);
    EXPECT_EQ(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
    EXPECT_EQ(freed[2], 1);
    EXPECT_EQ(callbacks[0]->runs + callbacks[1]->runs, 0);
    // The dropped callbacks are their adder's again.
    for (int i = 0; i < 2; ++i)
        if (freed[i] == 0) delete callbacks[i];
}

TEST(SimulationSingleton, HeldObjectsOutliveTheRegistryAndItAnswersItsInterfaces) {
    fake::Context ctx;
    vrtapi::CAInterface* r = Registry::getRegistry(&ctx);
    ASSERT_NE(nullptr, r);
    // Starts at a value that is not a revision expected here, so reading 0 afterwards proves that
    // the call wrote it.
    uint32_t rev = 99;
    EXPECT_EQ(r, r->ObtainInterface("mfw.SingletonRegistry", 0, &rev));
    EXPECT_EQ(0u, rev);
    // A revision above the supported 0 is refused, and a null revision pointer is accepted.
    EXPECT_EQ(nullptr, r->ObtainInterface("mfw.SingletonRegistry", 1, nullptr));
    vrtapi::CAInterface* table = r->ObtainInterface("vrtapi.CAInterface", 0, nullptr);
    EXPECT_NE(nullptr, table);
    EXPECT_NE(r, table) << "answered by the embedded interface table";
    EXPECT_EQ(nullptr, r->ObtainInterface("", 0, nullptr));

    Checker* held = SimulationSingleton<Checker>::acquire(&ctx);
    ASSERT_NE(nullptr, held);
    // Here the engine releases before the holder, the reverse of the earlier tests. The registry
    // ends with whichever of the two releases comes last.
    Registry::releaseRegistry(&ctx);
    EXPECT_NE(nullptr, ctx.components.lookupComponent("SingletonRegistry")) << "a held entry keeps it";
    EXPECT_EQ(1, Checker::alive) << "a held object stays with its holder";
    SimulationSingleton<Checker>::release(&ctx); // the last user: the registry ends with the object
    EXPECT_EQ(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
    EXPECT_EQ(0, Checker::alive);

    // Without any registry, releaseRegistry makes one and withdraws it at once.
    Registry::releaseRegistry(&ctx);
    EXPECT_EQ(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
}

// One shared object built on another (a checker that keeps a shared table).
struct SharedTable {
    static std::atomic<int> alive;
    SharedTable() { ++alive; }
    virtual ~SharedTable() { --alive; }
};
std::atomic<int> SharedTable::alive{0};
// The registry builds TableUser without arguments, so its constructor takes the context from here;
// a test must set it before acquiring.
fake::Context* sharedContext;
// Takes a hold on the table in its constructor and does not return it in its destructor, so the
// test has to release that hold itself.
struct TableUser {
    TableUser() : table(SimulationSingleton<SharedTable>::acquire(sharedContext)) {}
    virtual ~TableUser() = default;
    SharedTable* table;
};

TEST(SimulationSingleton, AConstructorMayAcquireAnotherSingleton) {
    fake::Context ctx;
    sharedContext = &ctx;
    // The host time bounds only a hang.
    auto user = std::async(std::launch::async, [&] { return SimulationSingleton<TableUser>::acquire(&ctx); });
    if (user.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "acquiring a singleton whose constructor acquires another hangs";
        // Leaves at once because a normal return would destroy the future, and a future from
        // std::async waits for its task, which is the one that hangs.
        std::_Exit(1);
    }
    TableUser* u = user.get();
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(u->table, SimulationSingleton<SharedTable>::acquire(&ctx));
    EXPECT_EQ(1, SharedTable::alive);
    // Both objects now have two holds: the table from TableUser's constructor and the check above,
    // TableUser from the async task and this line.
    EXPECT_EQ(u, SimulationSingleton<TableUser>::acquire(&ctx));
    SharedTable* table = u->table;
    // Returns the test's own hold on the table; the one taken by TableUser's constructor remains.
    SimulationSingleton<SharedTable>::release(&ctx);
    SimulationSingleton<TableUser>::release(&ctx);
    SimulationSingleton<TableUser>::release(&ctx);
    // TableUser's last release leaves it dormant; the table it still holds stays alive.
    EXPECT_NE(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
    EXPECT_EQ(1, SharedTable::alive);
    // Returns the hold taken by TableUser's constructor, which makes the table dormant as well.
    SimulationSingleton<SharedTable>::release(&ctx);
    EXPECT_EQ(table, SimulationSingleton<SharedTable>::acquire(&ctx)) << "dormant: the same table again";
    SimulationSingleton<SharedTable>::release(&ctx);
    Registry::releaseRegistry(&ctx);
    EXPECT_EQ(nullptr, ctx.components.lookupComponent("SingletonRegistry"));
    EXPECT_EQ(0, SharedTable::alive) << "the registry's end destroys both dormant objects";
}

TEST(SimulationSingleton, ADestructorMayUseTheRegistryAndThreadsAgreeOnOneObject) {
    // Static, like the two variables below, because a local class cannot use the automatic
    // variables of the function around it.
    static fake::Context* context;
    fake::Context ctx;
    context = &ctx;
    static bool published;
    static void* found;
    // Statics keep their values when the test is repeated in one process, so both results are
    // reset here.
    published = false;
    // A non-null start value: found becomes null only if the destructor ran and its lookup
    // returned.
    found = reinterpret_cast<void*>(1);
    struct Reentrant {
        virtual ~Reentrant() {
            published = context->components.lookupComponent("SingletonRegistry") != nullptr;
            found = Registry::findSingleton(context, "other", false);
        }
    };
    SimulationSingleton<Reentrant>::acquire(&ctx);
    SimulationSingleton<Reentrant>::release(&ctx);
    Registry::releaseRegistry(&ctx); // destroys Reentrant under the lock: no deadlock
    EXPECT_TRUE(published) << "dormant singletons go before the registry is withdrawn";
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(nullptr, ctx.components.lookupComponent("SingletonRegistry")) << "no fresh registry left behind";

    // The previous registry is gone, so the eight threads race to create the registry as well as
    // the object.
    std::atomic<Checker*> seen[8];
    std::vector<std::thread> ts;
    for (auto& s : seen) ts.emplace_back([&s, &ctx] { s = SimulationSingleton<Checker>::acquire(&ctx); });
    for (auto& t : ts) t.join();
    for (auto& s : seen) EXPECT_EQ(seen[0].load(), s.load());
    EXPECT_EQ(1, Checker::alive);
    // One release for each thread's acquire; with fewer, the entry would stay held and the Checker
    // would survive releaseRegistry.
    for (int i = 0; i < 8; ++i) SimulationSingleton<Checker>::release(&ctx);
    Registry::releaseRegistry(&ctx);
    EXPECT_EQ(0, Checker::alive);
}
