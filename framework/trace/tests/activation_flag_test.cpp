/*
 * Tests flags that notify observers when their value changes, and monitors that watch flags and
 * are flags themselves. The flag tests pin the order of notifications when observers add, remove
 * or set from inside a call. The monitor tests follow a count of inputs that have their chosen
 * value, through nested changes, copies and the destruction of either side. Observers write to a
 * shared text log, and comparing the whole log checks order as well as content.
 */
#include "mfw/activation_flag.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Logs "<name>=<value>" or "<name>:destroyed"; an optional action runs inside the call.
struct Obs : ActivationFlagObserver {
    Obs(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    std::string name;
    std::vector<std::string>* log;
    std::function<void(bool)> action;
    void flagChanged(bool v) override {
        // Logged before the action runs, so notifications caused by the action appear after this
        // entry.
        log->push_back(name + "=" + (v ? "1" : "0"));
        if (action)
            action(v);
    }
    void flagDestroyed() override { log->push_back(name + ":destroyed"); }
};

struct Six {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Obs>> obs;
    // Declared last and therefore destroyed first: its flagDestroyed calls still find the
    // observers and the log alive.
    ActivationFlag flag{false};
    Six() {
        for (int i = 1; i <= 6; ++i) {
            obs.push_back(std::make_unique<Obs>(std::to_string(i), &log));
            flag.addObserver(obs.back().get());
        }
    }
    std::string order() {
        std::string s;
        for (auto* o : flag.observers())
            s += static_cast<Obs*>(o)->name;
        return s;
    }
};

} // namespace

TEST(ActivationFlag, UnchangedValueNotifiesNobody) {
    Six s;
    s.flag.set(false);
    s.flag = false;
    EXPECT_TRUE(s.log.empty());
    s.flag = true;
    EXPECT_EQ(6u, s.log.size());
    EXPECT_TRUE(s.flag.value());
}

TEST(ActivationFlag, RemovalSwapsWithLastOutsideANotification) {
    Six s;
    // Six observers with an overflow of 2 means that four are held outside the overflow storage.
    EXPECT_EQ(2u, s.flag.overflowSize());
    s.flag.removeObserver(s.obs[1].get());
    // The last observer, 6, takes the slot of the removed 2, which turns 123456 into 16345.
    EXPECT_EQ("16345", s.order());
    EXPECT_EQ(1u, s.flag.overflowSize());
    s.flag.removeObserver(s.obs[1].get()); // not listed any more: ignored
    s.flag.set(true);
    EXPECT_EQ((std::vector<std::string>{"1=1", "6=1", "3=1", "4=1", "5=1"}), s.log);
}

// A removal inside a pass must not move an observer that has yet to be told. When 3 removes
// itself, 4, 5 and 6 are still told in order, and only afterwards is 6 found in the free slot,
// giving 12645. A later observer that is removed hears nothing, and one that is added is told in
// the same pass.
TEST(ActivationFlag, ObserversChangingTheListDuringAPass) {
    struct Case {
        const char* what;
        int actor;  // observer index that acts
        int target; // observer index it removes, -1 adds a new one
        std::vector<std::string> expected;
        std::string orderAfter;
    } cases[] = {
        {"removes itself", 2, 2, {"1=1", "2=1", "3=1", "4=1", "5=1", "6=1"}, "12645"},
        {"removes a later one", 0, 3, {"1=1", "2=1", "3=1", "5=1", "6=1"}, "12365"},
        {"removes the last one", 1, 5, {"1=1", "2=1", "3=1", "4=1", "5=1"}, "12345"},
        {"adds one", 0, -1, {"1=1", "2=1", "3=1", "4=1", "5=1", "6=1", "new=1"}, "123456new"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> unused;
        // Built before s so that it outlives the flag that may list it; its log can only be
        // pointed at s.log once s exists.
        Obs extra("new", &unused);
        Six s;
        extra.log = &s.log;
        bool done = false;
        s.obs[c.actor]->action = [&](bool) {
            // Limits the action to the first pass, since the set(false) further down calls the
            // same observer again.
            if (done)
                return;
            done = true;
            if (c.target < 0)
                s.flag.addObserver(&extra);
            else
                s.flag.removeObserver(s.obs[c.target].get());
        };
        s.flag.set(true);
        EXPECT_EQ(c.expected, s.log) << c.what;
        EXPECT_EQ(c.orderAfter, s.order()) << c.what << ": compacted, no empty slot";
        s.log.clear();
        s.flag.set(false);
        // A second pass over the compacted list has to reach each listed observer once, with no
        // entry skipped or doubled.
        EXPECT_EQ(s.flag.observers().size(), s.log.size()) << c.what;
    }
}

TEST(ActivationFlag, NestedSetRunsItsOwnPassThenTheOuterOneGoesOn) {
    Six s;
    s.obs[1]->action = [&](bool v) {
        if (v)
            s.flag.set(false);
    };
    s.flag.set(true);
    // The nested pass tells everybody 0; the outer pass then tells the rest its own 1.
    EXPECT_EQ((std::vector<std::string>{"1=1", "2=1", "1=0", "2=0", "3=0", "4=0", "5=0", "6=0", "3=1", "4=1",
                                        "5=1", "6=1"}),
              s.log);
    // Observers 3 to 6 heard 1 last although the flag ends at 0, so the notified value can differ
    // from the current one.
    EXPECT_FALSE(s.flag.value());
}

TEST(ActivationFlag, DestructionTellsObservers) {
    std::vector<std::string> log;
    Obs a("a", &log), b("b", &log);
    {  // observers outlive the flag
        ActivationFlag f(true);
        f.addObserver(&a);
        f.addObserver(&b);
        EXPECT_TRUE(f.value());
    }
    // The log holds no "=1" entry: neither the starting value true nor joining the list causes a
    // flagChanged call.
    EXPECT_EQ((std::vector<std::string>{"a:destroyed", "b:destroyed"}), log);
}

TEST(ActivationFlagMonitor, TrueWhileAnyInputHasTheChosenValue) {
    for (bool chosen : {true, false}) {
        ActivationFlag a(!chosen), b(!chosen);
        ActivationFlagMonitor m;
        m.addInput(&a, chosen);
        m.addInput(&b, chosen);
        EXPECT_FALSE(m.value());
        a.set(chosen);
        EXPECT_TRUE(m.value());
        b.set(chosen);
        // The count goes from 2 to 1 here, so the monitor stays true until b leaves its chosen
        // value as well.
        a.set(!chosen);
        EXPECT_TRUE(m.value());
        b.set(!chosen);
        EXPECT_FALSE(m.value());
        EXPECT_EQ(0, m.activeCount());
        // A null flag gives no entry and leaves the input count at 2.
        EXPECT_EQ(nullptr, m.addInput(nullptr));
        EXPECT_EQ(2u, m.inputCount());
    }
}

TEST(ActivationFlagMonitor, EveryNotificationTogglesItsInput) {
    // An observer of the watched flag that flips it back inside the notification: the monitor's
    // entry hears 0 from the nested pass and then the outer 1, which balance.
    std::vector<std::string> log;
    Obs flipper("f", &log);
    ActivationFlag a(false);
    flipper.action = [&](bool v) {
        if (v)
            a.set(false);
    };
    a.addObserver(&flipper);
    std::vector<std::string> seen;
    Obs watcher("m", &seen); // outlives the monitor
    ActivationFlagMonitor m(&a, true);
    m.addObserver(&watcher);
    a.set(true);
    EXPECT_FALSE(a.value());
    EXPECT_EQ(0, m.activeCount());
    EXPECT_FALSE(m.value());
    // The nested 0 moves the count off zero, which is enough to make the monitor true; the outer 1
    // brings it back to zero and the monitor to false.
    EXPECT_EQ((std::vector<std::string>{"m=1", "m=0"}), seen) << "the nested 0 is counted first";
    a.set(true);
    a.set(false);
    EXPECT_EQ(0, m.activeCount());
    a.removeObserver(&flipper);

    // Each notification counts, also one that repeats the value.
    ActivationFlag b(true);
    ActivationFlagMonitor n(&b, true);
    EXPECT_EQ(1, n.activeCount());
    // b is true and this input waits for false, so it adds nothing yet and the count stays 1. The
    // two direct calls below then add one each, giving 3.
    auto* entry = n.addInputWithoutUpdate(&b, false);
    entry->flagChanged(false);
    entry->flagChanged(false);
    EXPECT_EQ(3, n.activeCount());
    b.set(false); // the first input leaves, the second counts once more
    EXPECT_EQ(3, n.activeCount());
    EXPECT_TRUE(n.value());
    // Removing an input takes it off by the watched flag's value.
    n.removeInput(entry);
    // b is now false, the value this entry was added for, so one is taken off: 3 - 1 = 2. What the
    // direct calls added beyond that remains in the count.
    EXPECT_EQ(2, n.activeCount());
}

TEST(ActivationFlagMonitor, WatchedFlagDestroyedRemovesItsInput) {
    std::vector<std::string> log;
    Obs watcher("m", &log);
    ActivationFlagMonitor m;
    m.addObserver(&watcher);
    {
        ActivationFlag a(true);
        m.addInput(&a);
        EXPECT_TRUE(m.value());
    }
    // The flag was still true when it was destroyed, so its input has to be taken out of the count
    // too, and the monitor's observers hear the change to 0.
    EXPECT_FALSE(m.value());
    EXPECT_EQ(0u, m.inputCount());
    EXPECT_EQ((std::vector<std::string>{"m=1", "m=0"}), log);
}

TEST(ActivationFlagMonitor, DestroyedMonitorLeavesItsWatchedFlags) {
    std::vector<std::string> log;
    Obs other("o", &log), watcher("w", &log);
    ActivationFlag a(false);
    a.addObserver(&other);
    {
        ActivationFlagMonitor m(&a, true);
        m.addObserver(&watcher);
        a.set(true);
        EXPECT_TRUE(m.value());
    }
    EXPECT_EQ((std::vector<std::string>{"o=1", "w=1", "w:destroyed"}), log);
    log.clear();
    a.set(false);
    // The destroyed monitor must have left the flag's observer list, or this change would call
    // into a dead object.
    EXPECT_EQ((std::vector<std::string>{"o=0"}), log);
}

TEST(ActivationFlagMonitor, CopiesAndRemovals) {
    ActivationFlag a(true), b(false), c(true);
    ActivationFlagMonitor m(&a, true);
    m.addInput(&b, true);
    ActivationFlagMonitor copy(m);
    EXPECT_TRUE(copy.value());
    EXPECT_EQ(2u, copy.inputCount());
    // The copy watches a and b through inputs of its own, so it follows this change without any
    // help from m.
    a.set(false);
    EXPECT_FALSE(copy.value());
    b.set(true);
    EXPECT_TRUE(copy.value());
    ActivationFlagMonitor other(&c, false);
    other = m;
    // Assignment replaces the earlier input on c instead of adding to it: 2 inputs, not 3.
    EXPECT_EQ(2u, other.inputCount());
    EXPECT_TRUE(other.value());
    other.removeInputsOf(&b);
    EXPECT_FALSE(other.value());
    auto* e = other.addInput(&c, true);
    EXPECT_TRUE(other.value());
    other.removeInput(e);
    other.removeInput(nullptr);
    EXPECT_FALSE(other.value());
    // Dropping inputs this way leaves the old value standing, so m stays true with nothing to
    // watch until update() works it out again.
    m.clearInputsWithoutUpdate();
    EXPECT_TRUE(m.value());
    m.update();
    EXPECT_FALSE(m.value());
    copy.clearInputs();
    EXPECT_FALSE(copy.value());
    c.set(false);
}

TEST(ActivationFlagMonitor, MonitorsWatchMonitors) {
    ActivationFlag a(false);
    ActivationFlagMonitor inner(&a, true);
    // The inner monitor is watched like a plain flag; declared first, it outlives the outer one
    // that watches it.
    ActivationFlagMonitor outer(&inner, true);
    a.set(true);
    EXPECT_TRUE(outer.value());
    a.set(false);
    EXPECT_FALSE(outer.value());
}
