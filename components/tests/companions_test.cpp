// Card write completion, scheduler-thread runnable, frequency observer, once-per-master report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gen/companions.h"

namespace {

TEST(Companions, WriteCompletionStoresTheBlockCountLittleEndian) {
    uint8_t extCsd[emmc_writemultipleblocks_callback::kExtCsdSize] = {};
    extCsd[241] = 0xAA;
    extCsd[246] = 0xBB;
    emmc_callback* action = new emmc_writemultipleblocks_callback(0x01020304u, extCsd);
    action->run();
    delete action;
    EXPECT_EQ(extCsd[242], 0x04);
    EXPECT_EQ(extCsd[243], 0x03);
    EXPECT_EQ(extCsd[244], 0x02);
    EXPECT_EQ(extCsd[245], 0x01);
    EXPECT_EQ(extCsd[241], 0xAA);
    EXPECT_EQ(extCsd[246], 0xBB);
    emmc_writemultipleblocks_callback(1, nullptr).run(); // no register: nothing to write
}

class Owner : public gen::SchedulerThreadOwner {
public:
    const std::string& runnableName() const override { return name; }
    void waitZeroTicks() override { log.push_back("wait 0"); }
    bool threadProcBound() override { return bound; }
    void callThreadProc(uint32_t thread, void* user) override {
        log.push_back("threadProc " + std::to_string(thread) + (user == this ? " owner" : " other"));
    }
    void runnableFinished(gen::SchedulerThreadRunnable* r) override {
        log.push_back("finished " + std::to_string(r->threadNumber()));
    }
    std::string name = "board.thread";
    bool bound = true;
    std::vector<std::string> log;
};

class CountedThread : public mfw::v1_scheduler::SchedulerThread {
public:
    explicit CountedThread(int& deleted) : deleted_(deleted) {}
    ~CountedThread() override { ++deleted_; }
    const char* getName() override { return "t"; }
    void setFrequency(mfw::v1_scheduler::FrequencySource*) override {}
    void start() override {}
    mfw::v1_scheduler::SchedulerRunnable* getRunnable() override { return nullptr; }

private:
    int& deleted_;
};

TEST(Companions, SchedulerThreadRunnableRunsTheBodyOnceAndAnswersItsStackSize) {
    Owner owner;
    int deleted = 0;
    {
        gen::SchedulerThreadRunnable r(owner, 3, &owner, gen::SchedulerThreadRunnable::kDefaultStackSize);
        r.setThread(new CountedThread(deleted));
        EXPECT_STREQ(r.getName(), "board.thread");
        EXPECT_TRUE(r.notStarted());
        struct Case {
            uint32_t key;
            bool known;
            uint64_t value;
        } cases[] = {{127, false, 0}, {128, true, 0x200000}, {129, false, 0}};
        for (const Case& c : cases) {
            uint64_t v = 77;
            EXPECT_EQ(r.getThreadProperty(c.key, &v), c.known) << c.key;
            EXPECT_EQ(v, c.value) << c.key;
        }
        r.threadProc();
        EXPECT_FALSE(r.notStarted());
        EXPECT_EQ(owner.log, (std::vector<std::string>{"wait 0", "threadProc 3 owner", "finished 3"}));
    }
    EXPECT_EQ(deleted, 1);

    owner.log.clear();
    owner.bound = false;
    gen::SchedulerThreadRunnable r(owner, 4, nullptr, 0x40000);
    r.threadProc();
    EXPECT_EQ(owner.log, (std::vector<std::string>{"wait 0", "finished 4"}));
    uint64_t v = 0;
    EXPECT_TRUE(r.getThreadProperty(128, &v));
    EXPECT_EQ(v, 0x40000u);
}

class Source : public mfw::v1_scheduler::FrequencySource {
public:
    const char* getName() override { return "src"; }
    double getFrequency() override { return hz; }
    void addObserver(mfw::v1_scheduler::FrequencyObserver* o) override { observers.push_back(o); }
    void removeObserver(mfw::v1_scheduler::FrequencyObserver* o) override {
        for (auto it = observers.begin(); it != observers.end(); ++it)
            if (*it == o) {
                observers.erase(it);
                return;
            }
    }
    double hz = 0.0;
    std::vector<mfw::v1_scheduler::FrequencyObserver*> observers;
};

TEST(Companions, FrequencyObserverReportsChangesOnly) {
    Source source;
    std::vector<double> seen;
    {
        gen::FrequencyProbeObserver o("board.probe", [&](double hz) { seen.push_back(hz); });
        EXPECT_STREQ(o.getName(), "board.probe");
        o.attach(&source);
        ASSERT_EQ(source.observers.size(), 1u);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (double hz : {100.0, 100.0, 0.0, nan, nan, 5.0}) {
            source.hz = hz;
            o.notifyFrequencyChanged(&source);
        }
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(seen[0], 100.0);
        EXPECT_EQ(seen[1], 0.0);
        EXPECT_TRUE(std::isnan(seen[2]) && std::isnan(seen[3]));
        EXPECT_EQ(seen[4], 5.0);

        o.notifyFrequencySourceDestroyed(&source);
        EXPECT_EQ(o.lastFrequency(), 0.0);
        EXPECT_EQ(o.source(), nullptr);
        o.notifyFrequencyChanged(&source); // reads 0.0 again: no change
        EXPECT_EQ(seen.size(), 5u);
        o.attach(&source);
        ASSERT_EQ(source.observers.size(), 2u) << "the destroyed notification does not touch the source";
    }
    EXPECT_EQ(source.observers.size(), 1u) << "the destructor detaches";
}

TEST(Companions, InvalidAccessesAreReportedOncePerMaster) {
    Quorvel_Top_NMS::Value_93 internal, receiver;
    std::vector<unsigned> reports;
    receiver.setValue.bindFunction([&](unsigned id) { reports.push_back(id); });
    ASSERT_TRUE(internal.connectTo(receiver));
    gen::MasterIdReporter reporter(&internal.protocol());
    EXPECT_TRUE(reporter.report(5));
    EXPECT_FALSE(reporter.report(5));
    EXPECT_TRUE(reporter.report(6));
    EXPECT_EQ(reports, (std::vector<unsigned>{5, 6}));
    EXPECT_TRUE(reporter.reported(6));
    gen::MasterIdReporter silent(nullptr);
    EXPECT_TRUE(silent.report(1));
}

} // namespace
