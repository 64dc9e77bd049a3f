// Requests to the shim, made on a target thread's worker while the harness plays the shim and
// the simulation thread: the bytes of each message, the answers they take, and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "reconciler/calls.h"
#include "shimharness/harness.h"
#include "working_folder.h"

using namespace shimharness;

namespace {

constexpr int kPid = 61;
constexpr uint64_t kTid = 0x0102030405060708ull;

// What the request under test does on the worker; it ends the call as a decoder would.
std::function<void()> g_work;
// The library's leave function, looked up anew in SetUp because every test loads the library
// afresh. It sits beside g_work at file scope since the worker takes a plain function pointer,
// which cannot carry captured state.
void (*g_leave)(int, uint64_t) = nullptr;
// Leaving comes last on purpose. The leave message is what ends the loop in ShimRequests::run, so
// by the time run returns, the work has finished and the variables it filled can be read from the
// test's thread.
void runWork(int pid, uint64_t tid, const uint8_t*, uint32_t) {
    g_work();
    g_leave(pid, tid);
}

// Loads the library with settings of its own, opens one channel for the pair kPid and kTid, and
// plays the shim at the far end. A test looks up exported functions with fn, hands a closure to
// run, and compares the messages that come back with bytes built by hdr and cat. Target memory is
// played by memory_, which the tests fill and inspect directly.
class ShimRequests : public testing::Test {
protected:
    void SetUp() override {
        dir_ = work_.path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        std::ofstream(dir_ + "/settings.ini") << settings();
        // Must be set before the library is loaded and entered, so that it starts with this test's
        // settings and not those of the environment.
        setenv("RECONCILER_SETTINGS_PATH", (dir_ + "/settings.ini").c_str(), 1);
        // The last argument 0 keeps a platform already chosen in the environment.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        lib_.reset(new Library(RECON_MODULE));
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
        testing::internal::CaptureStdout();
        plugin_ = lib_->enter();
        // What the library prints while it starts is dropped, so it cannot mix with the output a
        // test checks.
        testing::internal::GetCapturedStdout();
        ASSERT_NE(plugin_, nullptr);
        channel_.reset(new Channel(plugin_->open(), memory_, 0x40000000));
        g_leave = fn<void (*)(int, uint64_t)>("_Z54reconciler_shim_dispatch_leave_message_processing_loopim");
        // The pair's first message binds the channel and makes the worker.
        channel_->send(message(5, kPid, kTid, {}));
        int rc;
        // Takes the reply to the first message off the channel. Left there, it would be read by
        // the first run as though it were a request.
        channel_->receive(20, &rc);
    }
    // This test's target leaves with its channel; the next test brings the library up afresh.
    void TearDown() override {
        // SetUp can stop at a failed ASSERT before the library or the channel exists, and TearDown
        // runs all the same, hence the checks. The channel closes before the library's deinit is
        // called.
        if (channel_) channel_->close();
        if (lib_ && lib_->loaded()) {
            testing::internal::CaptureStdout();
            fn<void (*)()>("_Z17reconciler_deinitv")();
            testing::internal::GetCapturedStdout();
        }
    }
    // Called from SetUp and not from a constructor, so an override in a derived fixture takes
    // effect.
    virtual std::string settings() { return "hostwireLogLevel 2\n"; }
    template <typename F>
    F fn(const char* name) {
        // The names passed in are mangled, so they fix the parameter types of the exported
        // function; a changed signature makes the lookup fail. F is cast on trust, however, and
        // has to agree with the name by hand. It may also be a data pointer, as for
        // hostwire_log_level.
        F f = lib_->function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Runs `work` on the worker; each request is answered with what `answer` gives for it.
    // Returns the messages the shim saw before the leave.
    std::vector<Bytes> run(std::function<void()> work, std::function<Bytes(const Bytes&)> answer = nullptr) {
        // The closure has to be in place before the worker is asked to run, since runWork reads it
        // from there.
        g_work = std::move(work);
        auto onWorker = fn<bool (*)(int, uint64_t, void (*)(int, uint64_t, const uint8_t*, uint32_t), const uint8_t*,
                                    uint32_t)>("reconciler_test_support_run_on_worker");
        Bytes carrier = message(8, kPid, kTid, {});
        EXPECT_TRUE(onWorker(kPid, kTid, &runWork, carrier.data(), uint32_t(carrier.size())));
        std::vector<Bytes> seen;
        // The bound of 32 messages keeps a request that repeats itself from holding the test for
        // good. Running out of turns, or a header that does not arrive whole, ends in the failure
        // below the loop.
        for (int i = 0; i < 32; ++i) {
            int rc = 0;
            Bytes head = channel_->receive(20, &rc);
            if (rc != 20)
                break;
            Header h = parse(head);
            // The size in the header counts the header's own 20 bytes, so a message of 32 has 12
            // more to fetch, and one of exactly 20 has no body to wait for.
            Bytes body = h.bytes > 20 ? channel_->receive(h.bytes - 20) : Bytes();
            head.insert(head.end(), body.begin(), body.end());
            // The leave message itself is not put in the list, so a test that expects no traffic
            // can ask for an empty result.
            if (h.type == 439)
                return seen;
            seen.push_back(head);
            if (answer) {
                // Empty bytes mean that nothing is sent back. That differs from answerWith({}),
                // which sends a confirmation whose result is empty and so releases a request that
                // waits.
                Bytes reply = answer(head);
                if (!reply.empty())
                    channel_->send(reply);
            }
        }
        ADD_FAILURE() << "no leave arrived";
        return seen;
    }
    // Wraps a result in a confirmation with error code 0. Tests that care about the code build the
    // confirmation themselves.
    Bytes answerWith(const Bytes& result) { return confirmation(kPid, kTid, 0, result); }
    // The fake dispatch of target-side results: its switch, its queue and its counters.
    struct Fakes {
        bool (*enable)(bool);
        // After the call number come six pairs of pointer and size. The tests here put a return
        // value in the second pair and the contents of an output argument in the third; a part
        // that is not wanted is a null pointer with size 0.
        bool (*enqueue)(uint32_t, const void*, uint32_t, const void*, uint32_t, const void*, uint32_t, const void*,
                        uint32_t, const void*, uint32_t, const void*, uint32_t);
        // Reads and clears in one call, so each check counts from zero again.
        uint32_t (*counterAndReset)(uint32_t);
    };
    Fakes fakes() {
        Fakes f;
        f.enable = fn<decltype(f.enable)>("reconciler_test_support_enable_fake_targetside_calls");
        f.enqueue = fn<decltype(f.enqueue)>("reconciler_test_support_enqueue_fake_targetside_call_result");
        f.counterAndReset =
            fn<decltype(f.counterAndReset)>("reconciler_test_support_get_and_reset_fake_targetside_call_counter");
        return f;
    }

    // Members are destroyed in reverse order, so the channel goes before the memory and the
    // library it was made from, and the folder goes last. Keep that in mind when adding or moving
    // a member.
    WorkingFolder work_;
    std::string dir_;
    std::unique_ptr<Library> lib_;
    scPluginInterface* plugin_ = nullptr;
    FakeMemory memory_{8};
    std::unique_ptr<Channel> channel_;
};

// The 20 header bytes are the size, the message number and the process in 4 bytes each, then the
// thread in 8. The size is taken as given, not worked out: the read request passes 32 for its
// header plus a 4-byte length and an 8-byte address.
Bytes hdr(uint32_t size, uint32_t id) {
    Bytes b;
    append32(b, size);
    append32(b, id);
    append32(b, uint32_t(kPid));
    append64(b, kTid);
    return b;
}

// The first part is taken by value and grows as the others are added, so the caller's own bytes
// stay as they were. The comma fold appends the parts from left to right, which is their order in
// the message.
template <typename... T>
Bytes cat(Bytes a, const T&... rest) {
    (a.insert(a.end(), rest.begin(), rest.end()), ...);
    return a;
}
Bytes le32(uint32_t v) {
    Bytes b;
    append32(b, v);
    return b;
}
Bytes le64(uint64_t v) {
    Bytes b;
    append64(b, v);
    return b;
}

// Each case runs one request and expects exactly one message. The closures fill locals by
// reference, and those are checked after the loop, once all requests have ended. The free and the
// return value are sent without waiting, so they get no answer; the others would block the worker
// without one.
TEST_F(ShimRequests, EachServiceMessageHasItsSizeFieldsAndAnswer) {
    auto read = fn<void (*)(int, uint64_t, uint32_t, uint64_t, void*)>(
        "_Z53reconciler_shim_dispatch_read_from_shim_address_spaceimjmPv");
    auto write = fn<void (*)(int, uint64_t, uint32_t, const void*, uint64_t)>(
        "_Z58reconciler_shim_dispatch_write_to_shim_address_space_forceimjPKvm");
    auto allocate = fn<void (*)(int, uint64_t, uint32_t, uint64_t*)>(
        "_Z46reconciler_shim_dispatch_allocate_memory_blockimjPm");
    auto length = fn<void (*)(int, uint64_t, uint64_t, uint32_t*)>("_Z42reconciler_shim_dispatch_get_string_lengthimmPj");
    auto pointerSize = fn<void (*)(int, uint64_t, uint32_t*)>("_Z48reconciler_shim_dispatch_get_target_pointer_sizeimPj");
    auto nameAddress = fn<void (*)(int, uint64_t, uint64_t*)>(
        "_Z56reconciler_shim_dispatch_get_target_process_name_addressimPm");
    auto release = fn<void (*)(int, uint64_t, uint64_t)>("_Z48reconciler_shim_dispatch_deallocate_memory_blockimm");
    auto value = fn<void (*)(int, uint64_t, unsigned char, void*)>(
        "_Z55reconciler_shim_dispatch_set_return_value_message_forceimhPv");
    ASSERT_TRUE(read && write && allocate && length && pointerSize && nameAddress && release && value);

    memory_.put(0x1000, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    uint8_t got[16] = {};
    uint8_t put[16];
    for (int i = 0; i < 16; ++i)
        put[i] = uint8_t(0xA0 + i);
    uint64_t block = 0;
    uint32_t len = 0, width = 0;
    uint64_t name = 0;
    // Sent as a size byte and then the value: 20 header bytes, 1 and 4 make the 25 in the expected
    // header.
    uint32_t rv = 0xCAFEF00D;
    struct Case {
        const char* what;
        std::function<void()> work;
        Bytes message;
        Bytes answer; // empty: no answer
        bool answers;
    } cases[] = {
        {"read 16 at 0x1000", [&] { read(kPid, kTid, 16, 0x1000, got); }, cat(hdr(32, 440), le32(16), le64(0x1000)), {}, true},
        {"write 16 at 0x2000", [&] { write(kPid, kTid, 16, put, 0x2000); }, cat(hdr(32, 441), le64(0x2000), le32(16)), {}, true},
        {"allocate 100", [&] { allocate(kPid, kTid, 100, &block); }, cat(hdr(24, 442), le32(100)), le64(0x9000), true},
        {"string length", [&] { length(kPid, kTid, 0x3000, &len); }, cat(hdr(28, 447), le64(0x3000)), le32(5), true},
        {"pointer size", [&] { pointerSize(kPid, kTid, &width); }, hdr(20, 448), le32(8), true},
        {"process name address", [&] { nameAddress(kPid, kTid, &name); }, hdr(20, 471), le64(0x5000), true},
        {"free", [&] { release(kPid, kTid, 0x9000); }, cat(hdr(28, 443), le64(0x9000)), {}, false},
        {"return value", [&] { value(kPid, kTid, 4, &rv); }, cat(hdr(25, 438), Bytes{4}, le32(0xCAFEF00D)), {}, false},
    };
    for (const Case& c : cases) {
        // The flag decides whether to reply, not the length of the answer: the read and the write
        // have an empty result but still wait for their confirmation.
        std::vector<Bytes> seen = run(c.work, [&](const Bytes&) { return c.answers ? answerWith(c.answer) : Bytes(); });
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0], c.message) << c.what;
    }
    EXPECT_EQ(Bytes(got, got + 16), memory_.get(0x1000, 16));
    // The write's message carries just the address and the length, so the bytes themselves must
    // have reached target memory by another way than the message.
    EXPECT_EQ(memory_.get(0x2000, 16), Bytes(put, put + 16));
    EXPECT_EQ(block, 0x9000u);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(width, 8u);
    EXPECT_EQ(name, 0x5000u);
}

// The release and the return value get no answer here, so the run would hang if either of them
// waited. They must also keep their place: the allocation is sent last, and its message has to
// arrive after both. A return value of size 0 is the size byte alone, hence 21 bytes in all.
TEST_F(ShimRequests, MessagesThatDoNotWaitGoOutBeforeTheNextRequest) {
    auto release = fn<void (*)(int, uint64_t, uint64_t)>("_Z48reconciler_shim_dispatch_deallocate_memory_blockimm");
    auto value = fn<void (*)(int, uint64_t, unsigned char, void*)>(
        "_Z55reconciler_shim_dispatch_set_return_value_message_forceimhPv");
    auto allocate = fn<void (*)(int, uint64_t, uint32_t, uint64_t*)>(
        "_Z46reconciler_shim_dispatch_allocate_memory_blockimjPm");
    uint64_t block = 0;
    uint8_t none = 0;
    std::vector<Bytes> seen = run(
        [&] {
            release(kPid, kTid, 0x9000);
            value(kPid, kTid, 0, &none);
            allocate(kPid, kTid, 4, &block);
        },
        [&](const Bytes& m) { return parse(m).type == 442 ? answerWith(le64(0x7000)) : Bytes(); });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(parse(seen[0]).type, 443u);
    EXPECT_EQ(seen[1], cat(hdr(21, 438), Bytes{0}));
    EXPECT_EQ(parse(seen[2]).type, 442u);
    EXPECT_EQ(block, 0x7000u);
}

// Sends 4 bytes where the allocation expects 8, then none where the pointer size expects 4. Both
// requests must end, report the two sizes and leave the caller's variable alone, so block keeps
// 0x1111. The last run then gets a fitting answer, which shows that a rejected one does not linger
// to be taken for the next.
TEST_F(ShimRequests, AnswersOfAnotherSizeLeaveTheResultsAsTheyWere) {
    auto allocate = fn<void (*)(int, uint64_t, uint32_t, uint64_t*)>(
        "_Z46reconciler_shim_dispatch_allocate_memory_blockimjPm");
    auto pointerSize = fn<void (*)(int, uint64_t, uint32_t*)>("_Z48reconciler_shim_dispatch_get_target_pointer_sizeimPj");
    uint64_t block = 0x1111;
    uint32_t width = 77;
    testing::internal::CaptureStdout();
    run([&] { allocate(kPid, kTid, 8, &block); }, [&](const Bytes&) { return answerWith(le32(0x9000)); });
    run([&] { pointerSize(kPid, kTid, &width); }, [&](const Bytes&) { return answerWith({}); });
    // A later request still waits for its own answer.
    run([&] { pointerSize(kPid, kTid, &width); }, [&](const Bytes&) { return answerWith(le32(4)); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(block, 0x1111u);
    EXPECT_EQ(width, 4u);
    EXPECT_NE(out.find("FATAL [RECONCILER] Expected [8] bytes result, retrieved [4] bytes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Expected [4] bytes result, retrieved [0] bytes\n"), std::string::npos) << out;
}

// The line is FATAL: it shows at the lowest log level that prints anything, where ERROR lines do
// not, and the run goes on after it.
class QuietShimRequests : public ShimRequests {
    std::string settings() override { return "hostwireLogLevel 1\n"; }
};

TEST_F(QuietShimRequests, AnAnswerOfAnotherSizeIsToldEvenAtTheLowestLevel) {
    auto pointerSize = fn<void (*)(int, uint64_t, uint32_t*)>("_Z48reconciler_shim_dispatch_get_target_pointer_sizeimPj");
    uint32_t width = 77;
    testing::internal::CaptureStdout();
    // Too long an answer is refused just like a short one: 8 bytes are not cut down to the 4
    // expected. The second run answers in the right size, so exactly one line is printed and width
    // ends as 8.
    run([&] { pointerSize(kPid, kTid, &width); }, [&](const Bytes&) { return answerWith(le64(8)); });
    run([&] { pointerSize(kPid, kTid, &width); }, [&](const Bytes&) { return answerWith(le32(8)); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "FATAL [RECONCILER] Expected [4] bytes result, retrieved [8] bytes\n");
    EXPECT_EQ(width, 8u);
}

// Reading a string takes two requests: one for its length, then one for its bytes from memory. The
// length comes from the other side, so it is checked before any room is made or any byte is read.
TEST_F(ShimRequests, StringsAreReadWholeAndLengthsFromTheShimAreCapped) {
    auto getString = fn<void (*)(int, uint64_t, uint64_t, std::string&)>(
        "_Z35reconciler_shim_dispatch_get_stringimmRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    ASSERT_NE(getString, nullptr);
    memory_.put(0x6000, Bytes{'h', 'e', 'l', 'l', 'o', 0});
    std::string text = "unchanged";
    std::vector<Bytes> seen = run([&] { getString(kPid, kTid, 0x6000, text); }, [&](const Bytes& m) {
        return parse(m).type == 447 ? answerWith(le32(5)) : answerWith({});
    });
    ASSERT_EQ(seen.size(), 2u);
    // A length of 5 leads to a read of 6, because the terminating null is fetched too; it is then
    // left out of the string.
    EXPECT_EQ(seen[1], cat(hdr(32, 440), le32(6), le64(0x6000)));
    EXPECT_EQ(text, "hello");
    // Zero means there is nothing to read. Adding one for the null to 0xFFFFFFFF would wrap to 0,
    // and the last value is one byte over 16 MiB, or 16777217. For each of them the length request
    // must be the only message sent, and the caller's text must stay.
    for (uint32_t claimed : {0u, 0xFFFFFFFFu, (16u << 20) + 1}) {
        text = "unchanged";
        testing::internal::CaptureStdout();
        seen = run([&] { getString(kPid, kTid, 0x6000, text); }, [&](const Bytes&) { return answerWith(le32(claimed)); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(seen.size(), 1u) << claimed;
        EXPECT_EQ(text, "unchanged") << claimed;
    }
}

// These requests are called on the test's own thread, with nobody to answer them, so a request
// that waited would hang the test. Each must report its reason and return with the caller's
// variable as it was.
TEST_F(ShimRequests, WithoutContextOrChannelNothingIsSentOrAwaited) {
    auto allocate = fn<void (*)(int, uint64_t, uint32_t, uint64_t*)>(
        "_Z46reconciler_shim_dispatch_allocate_memory_blockimjPm");
    auto length = fn<void (*)(int, uint64_t, uint64_t, uint32_t*)>("_Z42reconciler_shim_dispatch_get_string_lengthimmPj");
    uint64_t block = 0x1111;
    uint32_t len = 9;
    testing::internal::CaptureStdout();
    allocate(kPid + 1, 1, 8, &block); // a pair the reconciler has never seen
    // A pair with a worker but no channel: its process closed it.
    channel_->close();
    // This pair still has its context data, so the request gets further than the one above and
    // stops at the missing channel, with a FATAL line in place of the ERROR line.
    length(kPid, kTid, 0x100, &len);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(block, 0x1111u);
    EXPECT_EQ(len, 9u);
    EXPECT_NE(out.find("ERROR [RECONCILER] Could not retrieve context data for pid=62 tid=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FATAL [RECONCILER] Cannot handle request - channel interface pointer is NULL."), std::string::npos)
        << out;
}

// A request holds its pair's context data from before the message to after the answer; when that
// lock yields none (the test support fails it) the request says so and sends nothing.
TEST_F(ShimRequests, ARequestHoldsTheContextDataAndSendsNothingWithoutIt) {
    auto choose = fn<void (*)(int, uint64_t, uint64_t, uint64_t, uint64_t, int32_t, uint64_t, void*, uint32_t, int32_t*)>(
        "_Z47reconciler_shim_dispatch_egl_choose_config_callimmmmimPvjPi");
    auto enable = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enable_internal_call_fail");
    auto enqueue = fn<bool (*)(uint32_t, bool)>("reconciler_test_support_enqueue_internal_call_fail_result");
    // The address of the library's own level variable, which lets the test change the level after
    // the settings have been read.
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    ASSERT_TRUE(choose && enable && enqueue && level);
    // The detail level is needed because the test reads the lock and unlock lines from the log.
    const uint32_t saved = *level;
    *level = 6568;
    const std::string member = "reconciler_shim_dispatch_egl_choose_config_call()";
    const std::string lock = "TRACE [RECONCILER] reconciler_object_manager_lock_context_data()";
    const std::string unlock = "TRACE [RECONCILER] reconciler_object_manager_unlock_context_data()";
    const std::string none = "ERROR [RECONCILER] Could not retrieve context data for pid=61 tid=72623859790382856\n";
    // The failing round comes first and the normal one second, so the second also shows that the
    // failure has been switched off and leaves nothing behind.
    for (bool fails : {true, false}) {
        uint32_t result = 7;
        int32_t err = 9;
        testing::internal::CaptureStdout();
        std::vector<Bytes> seen = run(
            [&] {
                if (fails) {
                    enable(37, true);
                    enqueue(37, true);
                }
                choose(kPid, kTid, 1, 2, 3, -1, 4, &result, 4, &err);
                // Switched off before the work ends, so that the locks taken while the worker
                // leaves are not affected.
                enable(37, false);
            },
            [&](const Bytes&) { return confirmation(kPid, kTid, 0x3000, le32(1)); });
        const std::string out = testing::internal::GetCapturedStdout();
        // The search starts at the member's own line because other code on the way to the worker
        // may lock the context data too. From there the lock has to follow, and after it either
        // the complaint or the unlock.
        const size_t from = out.find(member);
        ASSERT_NE(from, std::string::npos) << out;
        const size_t locked = out.find(lock, from);
        ASSERT_NE(locked, std::string::npos) << fails << out;
        if (fails) {
            EXPECT_TRUE(seen.empty());
            EXPECT_NE(out.find(none, locked), std::string::npos) << out;
            EXPECT_EQ(result, 7u);
            EXPECT_EQ(err, 9);
        } else {
            EXPECT_EQ(seen.size(), 1u);
            EXPECT_EQ(out.find(none), std::string::npos) << out;
            EXPECT_NE(out.find(unlock, locked), std::string::npos) << out;
            EXPECT_EQ(result, 1u);
        }
    }
    *level = saved;
}

// The wait is exported under the channel interface and semaphore handle types, and called so on
// the worker it releases the channel and takes the semaphore's count.
TEST_F(ShimRequests, TheWaitTakesTheChannelInterfaceAndTheSemaphoreHandle) {
    // The parameter types are part of the exported name, so the same function declared with other
    // pointer types is another symbol. This one must be absent and the next one present.
    EXPECT_EQ(lib_->symbol("_Z49reconciler_shim_dispatch_wait_for_target_responseP23ChannelInterfaceWrapperPv"),
              nullptr);
    auto wait = fn<void (*)(scChannelInterface*, void*)>(
        "_Z49reconciler_shim_dispatch_wait_for_target_responseP18scChannelInterfaceP11semaphore__");
    auto create = fn<void* (*)(int)>("_Z16semaphore_createi");
    auto lowerTimed = fn<int (*)(void*, uint64_t)>("_Z21semaphore_lower_timedPvm");
    auto release = fn<int (*)(void*)>("_Z17semaphore_releasePv");
    ASSERT_TRUE(wait && create && lowerTimed && release);
    // Created with a count of 1, so the wait can take it at once and nobody needs to raise it.
    void* semaphore = create(1);
    ASSERT_NE(semaphore, nullptr);
    scChannelInterface* channel = channel_->raw();
    run([&] { wait(channel, semaphore); });
    testing::internal::CaptureStdout();
    // The time-out is in nanoseconds, so this waits for one millisecond. A result of 0 would mean
    // that the count was still there.
    EXPECT_EQ(lowerTimed(semaphore, 1000000), -2) << "the wait took the one count";
    testing::internal::GetCapturedStdout();
    release(semaphore);
}

// Both settings are needed, one for each direction. The fixture leaves everything else as in its
// base.
class DirectShimRequests : public ShimRequests {
    std::string settings() override { return "hostwireLogLevel 2\ndirectTargetMemoryReads 1\ndirectTargetMemoryWrites 1\n"; }
};

// The run is given no answers, so a read or write that fell back to a message would be left
// waiting for one. The bytes still have to move both ways between the caller's buffers and
// memory_.
TEST_F(DirectShimRequests, DirectMemoryTakesNoMessage) {
    auto read = fn<void (*)(int, uint64_t, uint32_t, uint64_t, void*)>(
        "_Z53reconciler_shim_dispatch_read_from_shim_address_spaceimjmPv");
    auto write = fn<void (*)(int, uint64_t, uint32_t, const void*, uint64_t)>(
        "_Z58reconciler_shim_dispatch_write_to_shim_address_space_forceimjPKvm");
    memory_.put(0x1000, Bytes{9, 8, 7, 6});
    uint8_t got[4] = {};
    const uint8_t put[4] = {1, 2, 3, 4};
    std::vector<Bytes> seen = run([&] {
        read(kPid, kTid, 4, 0x1000, got);
        write(kPid, kTid, 4, put, 0x2000);
    });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{9, 8, 7, 6}));
    EXPECT_EQ(memory_.get(0x2000, 4), (Bytes{1, 2, 3, 4}));
}

// Follows requests of different shapes through one table, this time with an error code in each
// confirmation. A cursor value is one byte widened to four: 0xFF goes out as FF 00 00 00 and is
// not turned into 1.
TEST_F(ShimRequests, TheRequestTableGivesEachMessageItsBytesAndAnswer) {
    auto cursor = fn<void (*)(int, uint64_t, unsigned char)>("_Z46reconciler_shim_dispatch_set_cursor_visibilityimh");
    auto height = fn<void (*)(int, uint64_t, uint32_t*)>("_Z38reconciler_shim_dispatch_get_fb_heightimPj");
    auto pixmapData = fn<void (*)(int, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t*)>(
        "_Z40reconciler_shim_dispatch_get_pixmap_dataimmmmPj");
    auto signal = fn<void (*)(int, uint64_t, uint64_t, uint32_t)>("_Z48reconciler_shim_dispatch_shim_sync_object_signalimmj");
    auto beginUse = fn<void (*)(int, uint64_t, uint64_t, uint32_t, void*)>(
        "_Z55reconciler_shim_dispatch_winsys_buffer_object_begin_useimmjP31winsys_buffer_object_descriptor");
    auto map = fn<void (*)(int, uint64_t, uint64_t, void*)>(
        "_Z49reconciler_shim_dispatch_winsys_map_buffer_objectimmP31winsys_buffer_object_descriptor");
    auto connect = fn<void (*)(int, uint64_t, uint64_t, uint64_t, bool*)>(
        "_Z46reconciler_shim_dispatch_winsys_connect_windowimmmPb");
    auto allocate = fn<void (*)(int, uint64_t, void*, uint64_t, uint64_t, uint64_t, uint32_t, void**, int32_t*)>(
        "_Z41reconciler_shim_dispatch_vkAllocateMemoryimPvmmmjPS_Pi");
    ASSERT_TRUE(cursor && height && pixmapData && signal && beginUse && map && connect && allocate);
    uint32_t h = 0, pixels = 0;
    // Shared by two cases, so their order matters: the begin-use answer fills it with 0x5A, the
    // map request then sends those bytes, and the map's answer leaves it full of 0x6B.
    uint8_t description[64];
    for (int i = 0; i < 64; ++i)
        description[i] = uint8_t(i);
    Bytes answer64(64, 0x5A);
    bool connected = false;
    void* memory = nullptr;
    int32_t vkResult = 0;
    struct Case {
        const char* what;
        std::function<void()> work;
        Bytes message;
        Bytes answer;
        uint32_t error;
    } cases[] = {
        {"cursor visible", [&] { cursor(kPid, kTid, 1); }, cat(hdr(24, 453), Bytes{1, 0, 0, 0}), {}, 0},
        {"cursor 0xFF", [&] { cursor(kPid, kTid, 0xFF); }, cat(hdr(24, 453), Bytes{0xFF, 0, 0, 0}), {}, 0},
        {"frame-buffer height", [&] { height(kPid, kTid, &h); }, hdr(20, 445), le32(1080), 0},
        {"pixmap data", [&] { pixmapData(kPid, kTid, 0x11, 0x22, 0x33, &pixels); },
         cat(hdr(44, 449), le64(0x11), le64(0x22), le64(0x33)), le32(1), 0},
        {"sync signal", [&] { signal(kPid, kTid, 0x77, 3); }, cat(hdr(32, 457), le64(0x77), le32(3)), {}, 0},
        {"buffer begin use", [&] { beginUse(kPid, kTid, 0xABC, 0x3140, description); },
         cat(hdr(20, 460), le64(0xABC), le32(0x3140)), answer64, 0},
        {"buffer map", [&] { map(kPid, kTid, 0xABC, description); },
         cat(hdr(100, 467), le64(0xABC), answer64), Bytes(64, 0x6B), 0},
        {"connect window", [&] { connect(kPid, kTid, 0x1, 0x2, &connected); }, cat(hdr(36, 462), le64(1), le64(2)),
         Bytes{1}, 0},
        {"target vkAllocateMemory", [&] { allocate(kPid, kTid, reinterpret_cast<void*>(0x10), 0x20, 0x30, 0x40, 5, &memory, &vkResult); },
         cat(hdr(56, 470), le64(0x10), le64(0x20), le64(0x30), le64(0x40), le32(5)), le64(0xD00D), uint32_t(-2)},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> seen =
            run(c.work, [&](const Bytes&) { return confirmation(kPid, kTid, c.error, c.answer); });
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0], c.message) << c.what;
    }
    EXPECT_EQ(h, 1080u);
    EXPECT_EQ(pixels, 1u);
    EXPECT_EQ(Bytes(description, description + 64), Bytes(64, 0x6B));
    EXPECT_TRUE(connected);
    // Only the value 1 says connected.
    run([&] { connect(kPid, kTid, 0x1, 0x2, &connected); },
        [&](const Bytes&) { return confirmation(kPid, kTid, 0, Bytes{2}); });
    EXPECT_FALSE(connected);
    // The two parts of one confirmation go to different places: the result gives the memory handle
    // and the error code becomes the Vulkan result, so -2 has to survive its trip as an unsigned
    // number.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory), 0xD00Du);
    EXPECT_EQ(vkResult, -2);

    // A fake result stands in for the shim and is counted.
    auto enableFake = fn<bool (*)(bool)>("reconciler_test_support_enable_fake_targetside_calls");
    auto enqueue = fn<bool (*)(uint32_t, const void*, uint32_t, const void*, uint32_t, const void*, uint32_t,
                               const void*, uint32_t, const void*, uint32_t, const void*, uint32_t)>(
        "reconciler_test_support_enqueue_fake_targetside_call_result");
    auto counter = fn<uint32_t (*)(uint32_t)>("reconciler_test_support_get_fake_targetside_call_counter");
    uint32_t fakeHeight = 480;
    enableFake(true);
    enqueue(CALL_GET_FB_HEIGHT, nullptr, 0, &fakeHeight, 4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    std::vector<Bytes> seen = run([&] { height(kPid, kTid, &h); });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(h, 480u);
    // Two calls have been counted: the one answered over the channel in the table and the faked
    // one. This counter is read without being cleared.
    EXPECT_EQ(counter(CALL_GET_FB_HEIGHT), 2u);
}

// All results are queued before any request is made, so each request has to find the one queued
// under its own kind. The caller's variables start at 0, and no fake value is 0, so a missed copy
// shows.
TEST_F(ShimRequests, FakeResultsStandInForTheShimKindByKind) {
    auto width = fn<void (*)(int, uint64_t, uint32_t*)>("_Z37reconciler_shim_dispatch_get_fb_widthimPj");
    auto proc = fn<void (*)(int, uint64_t, uint64_t, uint64_t*)>("_Z41reconciler_shim_dispatch_get_proc_addressimmPm");
    auto sync = fn<void (*)(int, uint64_t, uint64_t*)>("_Z48reconciler_shim_dispatch_shim_sync_object_createimPm");
    auto os = fn<void (*)(int, uint64_t, uint32_t*)>("_Z53reconciler_shim_dispatch_winsys_get_target_os_versionimPj");
    auto attribs = fn<void (*)(int, uint64_t, uint64_t, uint32_t*)>(
        "_Z54reconciler_shim_dispatch_get_egl_attribute_list_lengthimmPj");
    auto read = fn<void (*)(int, uint64_t, uint32_t, uint64_t, void*)>(
        "_Z53reconciler_shim_dispatch_read_from_shim_address_spaceimjmPv");
    const Fakes fake = fakes();
    auto enableFake = fake.enable;
    auto enqueue = fake.enqueue;
    auto counter = fake.counterAndReset;
    uint32_t w = 0, osVersion = 0, attribBytes = 0;
    uint64_t address = 0, handle = 0;
    uint8_t bytes[4] = {};
    const uint32_t fakeWidth = 1920, fakeOs = 2, fakeAttribs = 12;
    const uint64_t fakeAddress = 0xF00D, fakeHandle = 0x51;
    const uint8_t fakeBytes[4] = {1, 2, 3, 4};
    struct Case {
        _reconciler_call kind;
        const void* value;
        uint32_t size;
        bool asArgument; // the read fills its argument, the others their return value
        std::function<void()> work;
    } cases[] = {
        {CALL_GET_FB_WIDTH, &fakeWidth, 4, false, [&] { width(kPid, kTid, &w); }},
        {CALL_GET_PROC_ADDRESS, &fakeAddress, 8, false, [&] { proc(kPid, kTid, 0x100, &address); }},
        {CALL_SHIM_SYNC_OBJECT_CREATE, &fakeHandle, 8, false, [&] { sync(kPid, kTid, &handle); }},
        {CALL_WINSYS_GET_TARGET_OS_VERSION, &fakeOs, 4, false, [&] { os(kPid, kTid, &osVersion); }},
        {CALL_GET_EGL_ATTRIBUTE_LIST_LENGTH, &fakeAttribs, 4, false, [&] { attribs(kPid, kTid, 0x200, &attribBytes); }},
        {CALL_READ_FROM_SHIM_ADDRESS_SPACE, fakeBytes, 4, true, [&] { read(kPid, kTid, 4, 0x300, bytes); }},
    };
    enableFake(true);
    for (const Case& c : cases) {
        // A read delivers its bytes through an argument, so its fake goes in the third pair; the
        // others deliver a return value and use the second.
        if (c.asArgument)
            enqueue(c.kind, nullptr, 0, nullptr, 0, c.value, c.size, nullptr, 0, nullptr, 0, nullptr, 0);
        else
            enqueue(c.kind, nullptr, 0, c.value, c.size, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    }
    // Faked requests send and await nothing, so they run on this thread.
    for (const Case& c : cases) {
        c.work();
        EXPECT_EQ(counter(c.kind), 1u) << c.kind;
    }
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(address, 0xF00Du);
    EXPECT_EQ(handle, 0x51u);
    EXPECT_EQ(osVersion, 2u);
    EXPECT_EQ(attribBytes, 12u);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{1, 2, 3, 4}));
    // Nothing was sent: a read finds nothing in flight and returns at once.
    int rc = 1;
    // rc starts at 1 so that the 0 must come from this call. A message sent by any of the faked
    // requests would still be waiting here.
    channel_->receive(20, &rc);
    EXPECT_EQ(rc, 0);
}

// The windows-DC query counts itself and consults the fake dispatch without handing it the
// caller's destination: an empty fake stands in for the shim, one that brings a value has nowhere
// to put it and the query goes to the shim.
TEST_F(ShimRequests, TheWindowsDcQueryHandsTheFakeDispatchNoDestinationOfItsCaller) {
    auto query = fn<void (*)(int, uint64_t, uint64_t, uint64_t, void*, uint32_t)>(
        "_Z59reconciler_shim_dispatch_egl_gles_query_get_windows_dc_callimmmPvj");
    const Fakes fake = fakes();
    auto enableFake = fake.enable;
    auto enqueue = fake.enqueue;
    auto counter = fake.counterAndReset;
    ASSERT_TRUE(query && enableFake && enqueue && counter);
    enableFake(true);
    // A mark of the caller's own: the empty fake must satisfy the query without changing it.
    uint64_t handle = 0x77;
    enqueue(CALL_EGL_GLES_QUERY_GET_WINDOWS_DC_CALL, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
            nullptr, 0);
    query(kPid, kTid, 0xD1, 0x8000, &handle, 8); // faked: nothing is sent or awaited
    EXPECT_EQ(counter(CALL_EGL_GLES_QUERY_GET_WINDOWS_DC_CALL), 1u);
    EXPECT_EQ(handle, 0x77u);
    int rc = 1;
    channel_->receive(20, &rc);
    EXPECT_EQ(rc, 0);

    const uint64_t fakeHandle = 0xF00D;
    enqueue(CALL_EGL_GLES_QUERY_GET_WINDOWS_DC_CALL, nullptr, 0, &fakeHandle, 8, nullptr, 0, nullptr, 0, nullptr, 0,
            nullptr, 0);
    // The second query runs on the worker because it really goes to the shim and has to be
    // answered. The capture picks up the line that tells of the fake part that could not be
    // placed.
    testing::internal::CaptureStdout();
    std::vector<Bytes> seen = run([&] { query(kPid, kTid, 0xD1, 0x8000, &handle, 8); },
                                  [&](const Bytes&) { return answerWith(le64(0x1234)); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], cat(hdr(36, 437), le64(0xD1), le64(0x8000)));
    // The value is the shim's 0x1234 and not the fake's 0xF00D. The counter below reads 1 again
    // since the check before it cleared it.
    EXPECT_EQ(handle, 0x1234u);
    EXPECT_EQ(counter(CALL_EGL_GLES_QUERY_GET_WINDOWS_DC_CALL), 1u);
    EXPECT_NE(out.find("ERROR [RECONCILER] fake result for call 476 has a part with nowhere to go\n"), std::string::npos)
        << out;
}

// Picks the request lines out of the listing and compares them with the stored text as a whole, so
// an added, dropped, reordered or reworded line fails. A deliberate change to the requests needs
// the stored file changed with it.
TEST(ShimRequestTable, MatchesItsGoldenListing) {
    std::ifstream listing(RECON_LISTING), golden(RECON_SOURCE_DIR "/data/golden/shim_requests_listing.txt");
    ASSERT_TRUE(listing && golden);
    std::string line, requests, want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    while (std::getline(listing, line)) {
        // A search backwards from position 0 can match only at the start of the line, which makes
        // this a test for a prefix. The line end is put back because getline drops it.
        if (line.rfind("request ", 0) == 0)
            requests += line + "\n";
    }
    EXPECT_EQ(requests, want);
}

// Passed by value to a function found by name, so its size has to agree with the record that
// function takes. The message bears it out: 20 header bytes, 8 for the handle and these 36 make
// 64.
struct ubm_param_bytes {
    uint8_t bytes[36];
};

// Turns on callOnTargetAPI, without which each forwarded call would add a FATAL line. A fixture
// that needs more settings overrides extra and keeps this one.
class ForwardedCalls : public ShimRequests {
protected:
    std::string settings() override { return "hostwireLogLevel 2\ncallOnTargetAPI 1\n" + extra(); }
    virtual std::string extra() { return ""; }
};

// Copies the bit pattern and does not convert the number, so the sign of -0.0 is kept, which a
// comparison of float values would not notice.
Bytes f32bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return le32(u);
}

// At the trace level every member names itself by its full operation name.
TEST_F(ForwardedCalls, MembersTraceTheirFullOperationNames) {
    auto activeTexture = fn<void (*)(int, uint64_t, uint32_t, void*, uint32_t, uint32_t*)>(
        "_Z51reconciler_shim_dispatch_gles20_active_texture_callimjPvjPj");
    auto storage = fn<void (*)(int, uint64_t, uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, void*, uint32_t,
                               uint32_t*)>("_Z54reconciler_shim_dispatch_gles20_tex_storage_3dext_callimjijiiiPvjPj");
    uint32_t* level = fn<uint32_t*>("hostwire_log_level");
    // Stops the test if a lookup gave null, before the level is read through the pointer and the
    // functions are called on the worker.
    ASSERT_TRUE(activeTexture && storage && level);
    const uint32_t saved = *level;
    uint32_t error = 0;
    *level = 6567;
    testing::internal::CaptureStdout();
    std::vector<Bytes> seen = run(
        [&] {
            activeTexture(kPid, kTid, 0x84C1, nullptr, 0, &error);
            storage(kPid, kTid, 0x806F, 1, 0x8058, 4, 4, 4, nullptr, 0, &error);
        },
        [&](const Bytes&) { return confirmation(kPid, kTid, 0, {}); });
    *level = saved;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.size(), 2u);
    // The whole line is searched for, brackets and line end included, so a shortened name would
    // not match. The positions are compared at the end because the lines have to come in the order
    // of the calls.
    const size_t first = out.find("TRACE [RECONCILER] reconciler_shim_dispatch_gles20_active_texture_call()\n");
    const size_t second = out.find("TRACE [RECONCILER] reconciler_shim_dispatch_gles20_tex_storage_3dext_call()\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second) << out;
}

// Parameters go out in order with no padding: eglChooseConfig takes 20 header bytes, three handles
// of 8, an integer of 4 and a last handle of 8, which is 56. Values are not tidied either, so
// colour-mask bytes 2 and 0xFF stay as they are, and a size of 0x100000001 keeps the bit that 32
// bits would lose.
TEST_F(ForwardedCalls, MembersSendTheirParametersPackedAsPassed) {
    auto choose = fn<void (*)(int, uint64_t, uint64_t, uint64_t, uint64_t, int32_t, uint64_t, void*, uint32_t, int32_t*)>(
        "_Z47reconciler_shim_dispatch_egl_choose_config_callimmmmimPvjPi");
    auto colorMask = fn<void (*)(int, uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, void*, uint32_t, uint32_t*)>(
        "_Z47reconciler_shim_dispatch_gles20_color_mask_callimhhhhPvjPj");
    auto uniform = fn<void (*)(int, uint64_t, int32_t, float, float, float, float, void*, uint32_t, uint32_t*)>(
        "_Z47reconciler_shim_dispatch_gles20_uniform_4f_callimiffffPvjPj");
    auto bufferData = fn<void (*)(int, uint64_t, uint32_t, uint64_t, uint64_t, uint32_t, void*, uint32_t, uint32_t*)>(
        "_Z48reconciler_shim_dispatch_gles20_buffer_data_callimjmmjPvjPj");
    auto getError = fn<void (*)(int, uint64_t, void*, uint32_t)>("_Z46reconciler_shim_dispatch_gles20_get_error_callimPvj");
    auto surface = fn<void (*)(int, uint64_t, uint64_t, ubm_param_bytes, void*, uint32_t, uint32_t*)>(
        "_Z48reconciler_shim_dispatch_ubm_surface_create_callimm9ubm_paramPvjPj");
    ASSERT_TRUE(choose && colorMask && uniform && bufferData && getError && surface);
    uint32_t eglResult = 0, glError = 7, glResult = 0;
    int32_t eglError = 0;
    ubm_param_bytes param;
    for (int i = 0; i < 36; ++i)
        param.bytes[i] = uint8_t(100 + i);
    struct Case {
        const char* what;
        std::function<void()> work;
        Bytes message;
        Bytes answer;
        uint32_t error;
    } cases[] = {
        {"eglChooseConfig: an i32 between 64-bit handles",
         [&] { choose(kPid, kTid, 0x1122334455667788ull, 0x10, 0x20, -3, 0x30, &eglResult, 4, &eglError); },
         cat(hdr(56, 1), le64(0x1122334455667788ull), le64(0x10), le64(0x20), le32(uint32_t(-3)), le64(0x30)), le32(1),
         0x3000},
        {"glColorMask: booleans as passed", [&] { colorMask(kPid, kTid, 1, 0, 2, 0xFF, nullptr, 0, &glError); },
         cat(hdr(24, 69), Bytes{1, 0, 2, 0xFF}), {}, 0x502},
        {"glUniform4f: floats as bits", [&] { uniform(kPid, kTid, 5, 1.5f, -0.0f, 3.25f, 1e-30f, nullptr, 0, &glError); },
         cat(hdr(40, 173), le32(5), f32bits(1.5f), f32bits(-0.0f), f32bits(3.25f), f32bits(1e-30f)), {}, 0},
        {"glBufferData: 64-bit sizes whole", [&] { bufferData(kPid, kTid, 0x8892, 0x1'0000'0001ull, 0, 0x88E4, nullptr, 0, &glError); },
         cat(hdr(44, 62), le32(0x8892), le64(0x1'0000'0001ull), le64(0), le32(0x88E4)), {}, 0},
        {"glGetError: the value is the result", [&] { getError(kPid, kTid, &glResult, 4); }, hdr(20, 110), le32(0x505), 9},
        {"ubm surface: the record whole", [&] { surface(kPid, kTid, 0xAB, param, nullptr, 0, &glError); },
         cat(hdr(64, 435), le64(0xAB), Bytes(param.bytes, param.bytes + 36)), {}, 0},
    };
    for (const Case& c : cases) {
        // Each confirmation carries its case's own error code, which makes it visible where the
        // code goes. The error query takes no error pointer, so its 9 has nowhere to land and
        // glResult gets the 0x505 from the answer.
        std::vector<Bytes> seen = run(c.work, [&](const Bytes&) { return confirmation(kPid, kTid, c.error, c.answer); });
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0], c.message) << c.what;
    }
    EXPECT_EQ(eglResult, 1u);
    EXPECT_EQ(eglError, 0x3000);
    EXPECT_EQ(glResult, 0x505u);
    EXPECT_EQ(glError, 0u); // the last GLES member's code
}

// Adds batching to the forwarding settings. Under it GLES members return without waiting for a
// confirmation.
class BatchedForwarding : public ForwardedCalls {
    std::string extra() override { return "batchTargetCommands 1\n"; }
};

// The answers cover only message 14, so a clear that waited would leave the run stuck. All three
// messages still arrive in the order of the calls, the two clears ahead of the EGL query that has
// to wait for its value.
TEST_F(BatchedForwarding, GlesMembersGoWithTheNextReleaseWhileEglMembersWait) {
    auto clear = fn<void (*)(int, uint64_t, uint32_t, void*, uint32_t, uint32_t*)>(
        "_Z42reconciler_shim_dispatch_gles20_clear_callimjPvjPj");
    auto getError = fn<void (*)(int, uint64_t, void*, uint32_t, int32_t*)>(
        "_Z43reconciler_shim_dispatch_egl_get_error_callimPvj");
    auto eglGetError = fn<void (*)(int, uint64_t, void*, uint32_t)>("_Z43reconciler_shim_dispatch_egl_get_error_callimPvj");
    ASSERT_TRUE(clear && eglGetError);
    (void)getError;
    uint32_t error1 = 9, error2 = 9, eglCode = 0;
    std::vector<Bytes> seen = run(
        [&] {
            clear(kPid, kTid, 0x4000, nullptr, 0, &error1);
            clear(kPid, kTid, 0x100, nullptr, 0, &error2);
            eglGetError(kPid, kTid, &eglCode, 4);
        },
        [&](const Bytes& m) { return parse(m).type == 14 ? confirmation(kPid, kTid, 0, le32(0x3000)) : Bytes(); });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], cat(hdr(24, 65), le32(0x4000)));
    EXPECT_EQ(seen[1], cat(hdr(24, 65), le32(0x100)));
    EXPECT_EQ(parse(seen[2]).type, 14u);
    // Nobody confirmed the clears, so the 0 was set when the member was handed over and says
    // nothing about how the target carried it out.
    EXPECT_EQ(error1, 0u);
    EXPECT_EQ(error2, 0u);
    EXPECT_EQ(eglCode, 0x3000u);
    // A member that cannot be sent, its process having closed the channel, leaves the code as it was.
    channel_->close();
    error1 = 9;
    // Called on the test's own thread, which is possible because nothing is awaited. The 9 that
    // stays lets a caller tell a member that was not sent from one that was, which would read 0.
    clear(kPid, kTid, 0x4000, nullptr, 0, &error1);
    EXPECT_EQ(error1, 9u);
}

// This fixture leaves callOnTargetAPI out of its settings. The FATAL line reports the call but
// does not stop it: the message goes out, the confirmation is awaited, and its code 0x500 reaches
// the caller.
TEST_F(ShimRequests, AForwardedCallWithTargetCallsOffIsReportedAndStillSent) {
    auto clear = fn<void (*)(int, uint64_t, uint32_t, void*, uint32_t, uint32_t*)>(
        "_Z42reconciler_shim_dispatch_gles20_clear_callimjPvjPj");
    uint32_t error = 9;
    testing::internal::CaptureStdout();
    std::vector<Bytes> seen = run([&] { clear(kPid, kTid, 0x4000, nullptr, 0, &error); },
                                  [&](const Bytes&) { return confirmation(kPid, kTid, 0x500, {}); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(error, 0x500u);
    EXPECT_NE(out.find("FATAL [RECONCILER] reconciler_shim_dispatch_gles20_clear_call() should not be called.\n"),
              std::string::npos) << out;
}

TEST(ForwardingTable, HasAMemberForEveryForwardedCall) {
    std::ifstream listing(RECON_LISTING);
    std::string line;
    int members = 0;
    // The comparison counts as 1 for a line that starts with the prefix and as 0 otherwise. The
    // total is fixed, so adding or removing a forwarded call means changing the number below.
    while (std::getline(listing, line))
        members += line.rfind("forward ", 0) == 0;
    EXPECT_EQ(members, 436);
}

} // namespace
