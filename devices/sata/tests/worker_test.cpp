// Queued commands with "run_async": the host worker reads and writes the image, completions
// come back on the simulation thread in the order the commands were issued.
#include "sata_rig.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <thread>

#include <systemc>

#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "vdl/scheduler_mapping.h"
#include "virtio/host_file.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

using sata_rig::Image;
using sata_rig::Rig;

namespace {

struct AsyncRig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    Rig rig;
    explicit AsyncRig(const std::string& image)
        : rig(mfw::Params{{"image_path", image}, {"run_async", "1"}}, &ctx) {}
    // What the completion signal runs on the simulation thread, once the worker is done.
    void complete() {
        ahci_ns::sata_device_t* d = rig.ahci->engine().device(0);
        for (int i = 0; i < 2000 && !d->idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rig.ahci->engine().completeAsync();
    }
};

// Sector k of the image holds bytes k & 0xFF.
void fillSectors(const std::string& path, uint32_t sectors) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> s(512);
    for (uint32_t k = 0; k < sectors; ++k) {
        std::fill(s.begin(), s.end(), char(k));
        f.write(s.data(), 512);
    }
}

} // namespace

TEST(AhciWorker, QueuedBurstCompletesInOrderWithOwnHeaders) {
    Image img("ahci_ncq.img", 16u << 20);
    fillSectors(img.path, 64);
    AsyncRig a(img.path);
    Rig& r = a.rig;
    r.startPort();
    sata_rig::TraceRecorder fis;
    fis.attach(r.ahci->trace().fis);
    for (uint32_t s = 0; s < 8; ++s) {
        r.command(0, s, 0x60, 10 + s, uint16_t(s << 3), 1, {512}, 0x40, 5, 0x27, sata_rig::kData + 0x1000 * s);
        r.wr(Rig::port(0, 0x34), 1u << s);
        r.wr(Rig::port(0, 0x38), 1u << s);
    }
    EXPECT_EQ(0x80u, r.rd(Rig::port(0, 0x34))) << "still active until completion (PxSACT stores what is written)";
    a.complete();
    EXPECT_EQ(0u, r.rd(Rig::port(0, 0x34)));
    for (uint32_t s = 0; s < 8; ++s) {
        EXPECT_EQ(uint8_t(10 + s), r.ram.bytes[sata_rig::kData + 0x1000 * s]) << "slot " << s;
        EXPECT_EQ(512u, r.prdByteCount(0, s)) << "slot " << s;
    }
    // Handed to the worker, each completes with a success status FIS, none with Set Device Bits.
    std::vector<std::string> types;
    for (const std::string& b : fis.bytes)
        if (!b.empty()) types.push_back(std::string{char(b[0]), char(b[1]), char(b[2]), char(b[3])});
    EXPECT_EQ(std::vector<std::string>(8, std::string("\x34\x40\x00\x00", 4)), types);
    EXPECT_EQ(0x34, r.fisByte(0, 0x40));
    EXPECT_EQ(0u, r.ram.get32(sata_rig::kFb + 0x58)) << "no Set Device Bits FIS";
    EXPECT_EQ(1u, r.rd(Rig::port(0, 0x10)) & 0x9) << "PxIS: DHRS, not SDBS";
    EXPECT_EQ("", r.allMessages());
}

TEST(AhciWorker, RefusedQueuedReadAndWrites) {
    Image img("ahci_ncq2.img", 16u << 20);
    AsyncRig a(img.path);
    Rig& r = a.rig;
    r.startPort();
    // A queued read beyond the end: the store's message, the worker's, an abort status.
    r.command(0, 0, 0x60, 32767, 0, 2, {1024});
    r.wr(Rig::port(0, 0x38), 1);
    a.complete();
    EXPECT_NE(std::string::npos, r.allMessages().find("Access beyond end of disk."));
    EXPECT_NE(std::string::npos, r.allMessages().find("Host I/O failed in READ operation"));
    EXPECT_EQ(0x01, r.fisByte(0, 0x42));
    // A queued write reaches the image; a synchronous read of it afterwards sees it.
    for (uint32_t i = 0; i < 512; ++i) r.ram.bytes[sata_rig::kData + i] = uint8_t(0x33);
    r.command(0, 1, 0x61, 5, 0, 1, {512});
    r.wr(Rig::port(0, 0x38), 2);
    r.command(0, 2, 0x25, 5, 1, 0, {512}, 0x40, 5, 0x27, sata_rig::kData + 0x10000);
    r.wr(Rig::port(0, 0x38), 4);
    EXPECT_EQ(0x33, r.ram.bytes[sata_rig::kData + 0x10000 + 511]);
    a.complete();
}

// A queued read whose host read fails on the worker: the abort status, nothing moved.
TEST(AhciWorker, AFailedQueuedReadMovesNothing) {
    Image img("ahci_ncq4.img", 16u << 20);
    fillSectors(img.path, 64);
    AsyncRig a(img.path);
    Rig& r = a.rig;
    r.startPort();
    std::fill(r.ram.bytes.begin() + sata_rig::kData, r.ram.bytes.begin() + sata_rig::kData + 1024, 0x5A);
    mfw_virtio::injectReadError(EIO);
    r.command(0, 0, 0x60, 10, 0, 2, {1024});
    r.wr(Rig::port(0, 0x38), 1);
    a.complete();
    mfw_virtio::injectReadError(0);
    EXPECT_EQ(0x01, r.fisByte(0, 0x42));
    EXPECT_EQ(0u, r.prdByteCount(0, 0));
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(0x5A, r.ram.bytes[sata_rig::kData + i]) << "byte " << i;
    EXPECT_NE(std::string::npos, r.allMessages().find("Host read of image file")) << r.allMessages();
    EXPECT_NE(std::string::npos, r.allMessages().find("Host I/O failed in READ operation")) << r.allMessages();
}

// A port whose worker thread cannot start says so and does its queued transfers on the
// simulation thread. The host refuses the thread for real: its default stack passes any address space.
TEST(AhciWorker, APortWhoseWorkerCannotStartRunsQueuedCommandsAtOnce) {
    Image img("ahci_ncq5.img", 16u << 20);
    fillSectors(img.path, 64);
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t(1) << 48), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    std::unique_ptr<Rig> made;
    std::string thrown;
    try {
        made.reset(new Rig(mfw::Params{{"image_path", img.path}, {"run_async", "1"}}, &ctx));
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    ASSERT_TRUE(made) << thrown;
    Rig& r = *made;
    EXPECT_NE(std::string::npos, r.allMessages().find("Unable to create mfw::Thread in data_xfer_t\n")) << r.allMessages();
    r.startPort();
    r.command(0, 0, 0x60, 10, 0, 1, {512});
    r.wr(Rig::port(0, 0x34), 1);
    r.wr(Rig::port(0, 0x38), 1);
    EXPECT_EQ(0u, r.rd(Rig::port(0, 0x34))) << "completed without a worker";
    EXPECT_EQ(10, r.ram.bytes[sata_rig::kData]);
    EXPECT_EQ(511u + 1, r.prdByteCount(0, 0));
}

TEST(AhciWorker, TeardownWithQueuedRequests) {
    Image img("ahci_ncq3.img", 16u << 20);
    for (int round = 0; round < 2; ++round) {
        AsyncRig a(img.path);
        Rig& r = a.rig;
        r.startPort();
        for (uint32_t s = 0; s < 16; ++s) {
            r.command(0, s, 0x60, s, uint16_t(s << 3), 128, {65536});
            r.wr(Rig::port(0, 0x38), 1u << s);
        }
        if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Destroyed with requests queued or in progress: the worker is joined, buffers freed.
    }
    SUCCEED();
}

namespace {
size_t hostThreads() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}
} // namespace

// Each port whose image opened has its worker thread from construction, whether queued commands
// are handed to it or not; a port without an image has none, and the threads end with the
// controller.
TEST(AhciWorker, EveryPortWithAnImageHasItsWorkerWhateverRunAsync) {
    Image first("ahci_thr1.img", 8u << 20), second("ahci_thr2.img", 8u << 20);
    for (const char* async : {"0", "1"}) {
        const size_t before = hostThreads();
        testing::internal::CaptureStderr();
        {
            Rig r(mfw::Params{{"image_path", first.path + ",," + second.path}, {"run_async", async}});
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(before + 2, hostThreads()) << "run_async " << async;
            // The synchronous mode leaves its worker asleep: a queued read completes inside the write.
            r.startPort();
            r.command(0, 0, 0x60, 4, 0, 1, {512});
            r.wr(Rig::port(0, 0x34), 1);
            r.wr(Rig::port(0, 0x38), 1);
            EXPECT_EQ(0u, r.rd(Rig::port(0, 0x34))) << "run_async " << async;
        }
        EXPECT_EQ(before, hostThreads()) << "run_async " << async;
    }
}

namespace {
size_t kernelThreads() {
    size_t n = 0;
    for (const sc_core::sc_object* o : sc_core::sc_get_top_level_objects())
        n += std::string(o->kind()) == "sc_thread_process" ? 1 : 0;
    return n;
}
} // namespace

// With a scheduler, each port whose image opened has a completion thread of the simulation from
// construction, run_async or not. Under run_async the worker's finished transfers wait until the
// simulation runs; then that thread hands them to the device: the Set Device Bits FISes fire on
// it, in issue order.
TEST(AhciWorker, EachPortsCompletionThreadHandsBackItsTransfersInTheSimulation) {
    Image first("ahci_ct1.img", 16u << 20), second("ahci_ct2.img", 8u << 20);
    fillSectors(first.path, 64);
    for (const char* async : {"0", "1"}) {
        SCOPED_TRACE(std::string("run_async ") + async);
        vp_testing::FreshKernel kernel;
        vdl::vdl_simcontroller ctrl;
        vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
        mfw::v1_scheduler::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
        const size_t before = kernelThreads();
        Rig r(mfw::Params{{"image_path", first.path + ",," + second.path}, {"run_async", async}}, &ctx);
        EXPECT_EQ(before + 2, kernelThreads());
        r.startPort();
        struct Heard {
            mfw::v1_scheduler::SchedulerInterfaceForComponents* sched;
            std::vector<std::string> threads;
        } heard{sched, {}};
        auto onFis = [](void* user, const RZO::v1::EventClass*, const uint8_t*) {
            auto* h = static_cast<Heard*>(user);
            mfw::v1_scheduler::SchedulerThread* t = h->sched->getCurrentThread();
            const char* name = t ? t->getName() : nullptr;
            h->threads.push_back(name ? name : "");
        };
        mfw::EventSourceBase& fis = r.ahci->trace().fis;
        RZO::v1::EventClass* ec = fis.getEventClass((1u << fis.getNumFields()) - 1);
        ec->RegisterCallback(onFis, &heard);
        for (uint32_t s = 0; s < 4; ++s) {
            r.command(0, s, 0x60, 20 + s, uint16_t(s << 3), 1, {512}, 0x40, 5, 0x27, sata_rig::kData + 0x1000 * s);
            r.wr(Rig::port(0, 0x34), 1u << s);
            r.wr(Rig::port(0, 0x38), 1u << s);
        }
        if (std::string(async) == "1") {
            ahci_ns::sata_device_t* d = r.ahci->engine().device(0);
            for (int i = 0; i < 2000 && !d->idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(d->idle()) << "the worker hangs";
            EXPECT_EQ(0x8u, r.rd(Rig::port(0, 0x34))) << "nothing is handed back before the simulation runs (PxSACT stores what is written)";
            EXPECT_TRUE(heard.threads.empty());
            for (int i = 0; i < 100 && r.rd(Rig::port(0, 0x34)); ++i) sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
            EXPECT_EQ(std::vector<std::string>(4, "sata.data_xfer"), heard.threads) << "every port's runnable has this name";
        }
        EXPECT_EQ(0u, r.rd(Rig::port(0, 0x34)));
        for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(uint8_t(20 + s), r.ram.bytes[sata_rig::kData + 0x1000 * s]) << s;
        ec->UnregisterCallback(onFis, &heard);
    }
}

// A scheduler that makes no threads (the framework's neutral one): the port says so, its worker
// still carries out the queued transfers, and their completions are never delivered: the slots
// stay active and the read's data never reaches target memory.
TEST(AhciWorker, WithoutACompletionThreadQueuedCommandsNeverComplete) {
    Image img("ahci_ncq7.img", 16u << 20);
    fillSectors(img.path, 64);
    mfw::v1_scheduler::SchedulerInterfaceForComponents threadless;
    vp_testing::ModelContext ctx{&threadless};
    Rig r(mfw::Params{{"image_path", img.path}, {"run_async", "1"}}, &ctx);
    EXPECT_EQ("Unable to create mfw::Thread in data_xfer_t\n", r.allMessages());
    r.startPort();
    std::fill(r.ram.bytes.begin() + sata_rig::kData, r.ram.bytes.begin() + sata_rig::kData + 1024, 0x5A);
    std::fill(r.ram.bytes.begin() + sata_rig::kData + 0x10000, r.ram.bytes.begin() + sata_rig::kData + 0x10200, 0x77);
    r.command(0, 0, 0x60, 10, 0, 2, {1024});
    r.command(0, 1, 0x61, 20, 1u << 3, 1, {512}, 0x40, 5, 0x27, sata_rig::kData + 0x10000);
    r.wr(Rig::port(0, 0x34), 3);
    r.wr(Rig::port(0, 0x38), 3);
    ahci_ns::sata_device_t* d = r.ahci->engine().device(0);
    for (int i = 0; i < 2000 && !d->idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(d->idle()) << "the worker hangs";
    EXPECT_EQ(3u, r.rd(Rig::port(0, 0x34))) << "PxSACT: neither command finished";
    EXPECT_EQ(0u, r.ram.get32(sata_rig::kFb + 0x58 + 4)) << "no Set Device Bits FIS";
    EXPECT_EQ(0u, r.prdByteCount(0, 0));
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(0x5A, r.ram.bytes[sata_rig::kData + i]) << "byte " << i;
    std::ifstream f(img.path, std::ios::binary);
    std::vector<char> sector(512);
    f.seekg(20 * 512);
    f.read(sector.data(), 512);
    EXPECT_EQ(std::vector<char>(512, 0x77), sector) << "the worker wrote the queued write";
    EXPECT_EQ("Unable to create mfw::Thread in data_xfer_t\n", r.allMessages());
}

// The scheduler asks each port's runnable for its thread properties when it makes the thread:
// the stack size is answered with 65536, nothing else is.
TEST(AhciWorker, TheRunnableAnswersTheSchedulerItsStackSize) {
    Image img("ahci_ncq8.img", 16u << 20);
    struct Signal : mfw::v1_scheduler::ThreadSignal {
        const char* getName() override { return "signal"; }
        void notify() override {}
    };
    struct Asking : mfw::v1_scheduler::SchedulerInterfaceForComponents {
        std::vector<std::string> answers;
        mfw::v1_scheduler::ThreadSignal* createThreadSignal(const char*) override { return new Signal; }
        mfw::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                         mfw::v1_scheduler::SchedulerRunnable* r) override {
            for (uint32_t property : {0u, 1u, 127u, uint32_t(mfw::v1_scheduler::TP_STACK_SIZE), 129u}) {
                uint64_t v = 7;
                const bool known = r->getThreadProperty(property, &v);
                answers.push_back(std::string(name) + " " + std::to_string(property) + " " +
                                  (known ? "true " : "false ") + std::to_string(v));
            }
            return nullptr;
        }
    } asking;
    vp_testing::ModelContext ctx{&asking};
    Rig r(mfw::Params{{"image_path", img.path + "," + img.path + ".none"}, {"run_async", "1"}}, &ctx);
    EXPECT_EQ((std::vector<std::string>{"sata.data_xfer 0 false 7", "sata.data_xfer 1 false 7",
                                        "sata.data_xfer 127 false 7", "sata.data_xfer 128 true 65536",
                                        "sata.data_xfer 129 false 7"}),
              asking.answers)
        << "one port with an image, one runnable asked";
}

// Under run_async the storage sources of a queued transfer are heard on the simulation thread,
// from the port's completion thread as it hands the transfer back, in issue order; nothing before
// the simulation runs.
TEST(AhciWorker, QueuedTransfersAreHeardOnTheStorageSourcesAtCompletion) {
    Image img("ahci_bsq.img", 16u << 20);
    fillSectors(img.path, 64);
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    Rig r(mfw::Params{{"image_path", img.path}, {"run_async", "1"}}, &ctx);
    r.startPort();
    struct Heard {
        mfw::v1_scheduler::SchedulerInterfaceForComponents* sched;
        std::vector<std::string> threads;
        sata_rig::TraceRecorder record;
    };
    Heard reads{ctrl.get_scheduler_mapping(), {}, {}}, sectors{ctrl.get_scheduler_mapping(), {}, {}};
    auto onFire = [](void* user, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        auto* h = static_cast<Heard*>(user);
        mfw::v1_scheduler::SchedulerThread* t = h->sched->getCurrentThread();
        h->threads.push_back(t && t->getName() ? t->getName() : "");
        sata_rig::TraceRecorder::onFire(&h->record, ec, rec);
    };
    struct Subscription {
        RZO::v1::EventClass* ec;
        void (*fn)(void*, const RZO::v1::EventClass*, const uint8_t*);
        void* user;
        ~Subscription() { ec->UnregisterCallback(fn, user); }
    };
    std::vector<std::unique_ptr<Subscription>> subs;
    for (auto [name, heard] : {std::pair<const char*, Heard*>{"SATA_BS_READ", &reads}, {"SATA_BS_READ_DATA", &sectors}}) {
        RZO::v1::TraceSource* src = r.ahci->debugObject()->componentTrace().getTraceSourceByName(name);
        ASSERT_NE(nullptr, src) << name;
        RZO::v1::EventClass* ec = src->getEventClass((1u << src->getNumFields()) - 1);
        ASSERT_EQ(0, int(ec->RegisterCallback(onFire, heard)));
        subs.emplace_back(new Subscription{ec, onFire, heard});
    }
    r.command(0, 0, 0x60, 20, 0, 2, {1024});
    r.command(0, 1, 0x60, 30, 1u << 3, 1, {512}, 0x40, 5, 0x27, sata_rig::kData + 0x1000);
    r.wr(Rig::port(0, 0x34), 3);
    r.wr(Rig::port(0, 0x38), 3);
    ahci_ns::sata_device_t* d = r.ahci->engine().device(0);
    for (int i = 0; i < 2000 && !d->idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(d->idle()) << "the worker hangs";
    EXPECT_TRUE(reads.record.records.empty()) << "nothing heard before the simulation runs";
    for (int i = 0; i < 100 && r.rd(Rig::port(0, 0x34)); ++i) sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_EQ(0u, r.rd(Rig::port(0, 0x34))) << r.allMessages();
    EXPECT_EQ((std::vector<std::vector<uint64_t>>{{0, 20, 2}, {0, 30, 1}}), reads.record.records);
    EXPECT_EQ(std::vector<std::string>(2, "sata.data_xfer"), reads.threads);
    ASSERT_EQ(3u, sectors.record.records.size());
    const uint64_t order[] = {20, 21, 30};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(order[k], sectors.record.records[k][1]) << k;
        EXPECT_EQ(std::string(512, char(order[k])), sectors.record.bytes[k]) << k;
    }
    EXPECT_EQ(std::vector<std::string>(3, "sata.data_xfer"), sectors.threads);
}

// SystemC's library wants an sc_main; gtest brings the main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// Without a scheduler to hand completions back, each port says so on standard error, run_async or
// not, and its queued commands complete on the simulation thread.
TEST(AhciWorker, WithoutASchedulerQueuedCommandsRunAtOnce) {
    Image img("ahci_ncq6.img", 16u << 20);
    fillSectors(img.path, 64);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::unique_ptr<Rig> made(new Rig(mfw::Params{{"image_path", img.path + ","}, {"run_async", "1"}}));
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string looked = testing::internal::GetCapturedStdout();
    EXPECT_EQ("NULL simulationContext_/scheduler passed to data_xfer thread\n"
              "NULL simulationContext_/scheduler passed to data_xfer thread\n",
              said);
    // Each port looks the scheduler up itself, so each says the lookup failed.
    const std::string lookup =
        "Fatal internal error: data_xfer(instance=sata.data_xfer_SchedulerIF): global interface registry not available!\n";
    EXPECT_EQ(lookup + lookup, looked);
    Rig& r = *made;
    r.startPort();
    r.command(0, 3, 0x60, 12, 0, 1, {512});
    r.wr(Rig::port(0, 0x34), 1u << 3);
    r.wr(Rig::port(0, 0x38), 1u << 3);
    EXPECT_EQ(0u, r.rd(Rig::port(0, 0x34)));
    EXPECT_EQ(12, r.ram.bytes[sata_rig::kData]);
    EXPECT_EQ(0x01u, r.ram.get32(sata_rig::kFb + 0x58 + 4)) << "SActive bit 0, whatever the slot";
    // Without "run_async" too: one line for the one port of an empty list.
    testing::internal::CaptureStderr();
    Rig sync(mfw::Params{{"image_path", ""}});
    EXPECT_EQ("NULL simulationContext_/scheduler passed to data_xfer thread\n", testing::internal::GetCapturedStderr());
}

// The worker over a real store: queued transfers reach the image one at a time, oldest first,
// and a refused one leaves its reason with the request instead of on a stream.
TEST(AhciWorker, QueuedTransfersReachTheImageOldestFirst) {
    Image img("ahci_queue.img", 16u << 20);
    std::vector<std::string> errors;
    ahci_ns::BackendStorage store;
    store.attach(0, nullptr, [&errors](const std::string& text) { errors.push_back(text); });
    ASSERT_TRUE(store.open_image(img.path));
    {
        ahci_ns::sata_worker_thread_t worker(nullptr, store);
        worker.init();
        const auto sector = [](uint8_t fill, uint32_t n = 1) { return std::vector<uint8_t>(512u * n, fill); };
        worker.queue_transfer(1, 5, 2, sector(0xAA, 2));
        worker.queue_transfer(1, 6, 1, sector(0xBB));
        worker.queue_transfer(1, 32768, 1, sector(0xCC)); // past the end of the image
        worker.queue_transfer(1, 5, 1, sector(0xDD));
        worker.wait_idle();
        EXPECT_TRUE(worker.idle());
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
    std::vector<uint8_t> back(3 * 512);
    ASSERT_TRUE(store.read_sectors(5, 3, back.data()));
    EXPECT_EQ(0xDD, back[0]) << "the last write of sector 5 wins";
    EXPECT_EQ(0xBB, back[512]) << "the later write of sector 6 wins";
    EXPECT_EQ(0x00, back[1024]);
}
