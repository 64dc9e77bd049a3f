// Transport primitives: frames and their reassembly from any split, the message cap, payload
// headers by channel version, environment settings, unique names and the semaphores.
#include "huveserver/transport.h"

#include "vqm/environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

using namespace vrtapi;

namespace {

std::vector<uint8_t> payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i);
    return p;
}

TEST(HuveTransport, FramesCarryTheirLength) {
    EXPECT_EQ(frame({}), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(frame({7, 8}), (std::vector<uint8_t>{2, 0, 0, 0, 7, 8}));
    EXPECT_EQ(frame(payload(300, 0)).size(), 304u);
    EXPECT_EQ(frame(payload(300, 0))[1], 1);
}

// Three frames cut into pieces of every size from 1 to the whole stream come out whole, in order.
TEST(HuveTransport, ReassemblyFromAnySplit) {
    const std::vector<std::vector<uint8_t>> messages = {payload(5, 1), {}, payload(1000, 9), payload(1, 3)};
    std::vector<uint8_t> stream;
    for (const auto& m : messages) {
        const auto f = frame(m);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (size_t piece = 1; piece <= stream.size(); piece = piece < 16 ? piece + 1 : piece * 3) {
        FrameAssembler a;
        std::vector<std::vector<uint8_t>> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_TRUE(a.feed(stream.data() + at, std::min(piece, stream.size() - at)));
            const uint8_t* m = nullptr;
            size_t n = 0;
            while (a.next(m, n)) got.emplace_back(m, m + n);
        }
        EXPECT_EQ(got, messages) << "pieces of " << piece;
        EXPECT_EQ(a.pending(), 0u);
    }
}

TEST(HuveTransport, OversizedFramesCloseTheConnection) {
    struct Case {
        uint32_t length;
        bool accepted;
    };
    const Case cases[] = {{kMaxMessageSize, true}, {kMaxMessageSize + 1, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        FrameAssembler a;
        const uint8_t head[4] = {uint8_t(c.length), uint8_t(c.length >> 8), uint8_t(c.length >> 16),
                                 uint8_t(c.length >> 24)};
        EXPECT_EQ(a.feed(head, 4), c.accepted) << c.length;
        EXPECT_EQ(a.failed(), !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(a.refusedLength(), c.length);
            const uint8_t more[4] = {1, 0, 0, 0};
            EXPECT_FALSE(a.feed(more, 4)); // nothing more is taken
            EXPECT_EQ(a.pending(), 0u);
        }
    }
    // A peer that stops mid-message holds only its own partial bytes.
    FrameAssembler slow;
    const auto f = frame(payload(100, 0));
    ASSERT_TRUE(slow.feed(f.data(), 50));
    const uint8_t* m = nullptr;
    size_t n = 0;
    EXPECT_FALSE(slow.next(m, n));
    EXPECT_EQ(slow.pending(), 50u);
}

TEST(HuveTransport, PayloadHeaders) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t channelVersion;
        bool ok;
        bool sequenced;
        uint32_t sequence, kind, type;
        size_t body;
    };
    const Case cases[] = {
        {"plain", {1, 0, 0, 0, 5, 0, 0, 0}, 0x70000, true, false, 0, 1, 5, 8},
        {"prefix on a 7.1 channel", {3, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0xAA}, 0x70001, true, true, 9, 2, 5, 16},
        {"3 on a 7.0 channel is a kind", {3, 0, 0, 0, 9, 0, 0, 0}, 0x70000, true, false, 0, 3, 9, 8},
        {"no prefix on a 7.1 channel", {0, 0, 0, 0, 31, 0, 0, 0}, 0x70001, true, false, 0, 0, 31, 8},
        {"too short", {0, 0, 0, 0}, 0x70000, false, false, 0, 0, 0, 0},
        {"prefix without kind and type", {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 0x70001, false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PayloadHeader h;
        ASSERT_EQ(readHeader(c.bytes.data(), c.bytes.size(), c.channelVersion, h), c.ok) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(h.hasSequence, c.sequenced) << c.what;
        EXPECT_EQ(h.sequence, c.sequence) << c.what;
        EXPECT_EQ(h.kind, c.kind) << c.what;
        EXPECT_EQ(h.type, c.type) << c.what;
        EXPECT_EQ(h.bodyOffset, c.body) << c.what;
    }
    std::vector<uint8_t> p;
    writeHeader(p, 1, 5);
    prefixSequence(p, 7);
    EXPECT_EQ(p, (std::vector<uint8_t>{3, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(HuveTransport, EnvironmentSettings) {
    VQMEnvironmentVariables::set_env_nonempty("HUVETEST_NUMBER", "  -42xyz");
    VQMEnvironmentVariables::set_env_nonempty("HUVETEST_TEXT", "");
    VQMEnvironmentVariables::unset_env("HUVETEST_ABSENT");
    int32_t n = 0;
    EXPECT_TRUE(readEnvInt("HUVETEST", "NUMBER", n, 5));
    EXPECT_EQ(n, -42);
    EXPECT_FALSE(readEnvInt("HUVETEST", "ABSENT", n, 5));
    EXPECT_EQ(n, 5);
    std::string s;
    EXPECT_TRUE(readEnvString("HUVETEST", "TEXT", s, "fallback"));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(readEnvString("HUVETEST", "ABSENT", s, "fallback"));
    EXPECT_EQ(s, "fallback");
    const std::pair<const char*, int32_t> decimals[] = {{"12", 12}, {"+7", 7}, {"abc", 0}, {"", 0},
                                                        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
    for (auto [text, value] : decimals) EXPECT_EQ(parseDecimal(text), value) << text;
}

TEST(HuveTransport, DecimalsAreWrittenWithTheirSign) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {-1, "-1"}, {1000000, "1000000"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto& [value, text] : cases) {
        char buffer[13];
        std::memset(buffer, 'x', sizeof buffer);
        formatDecimal(value, buffer);
        EXPECT_STREQ(buffer, text);
        EXPECT_EQ(buffer[12], 'x') << value; // nothing past the zero byte
    }
}

TEST(HuveTransport, UniqueNames) {
    const std::string name = makeUniqueName("WJQ_SemaphoreConnect");
    // "WJQ_SemaphoreConnect", a number (it may be negative), "_" and the process id.
    const std::string lead = "WJQ_SemaphoreConnect", tail = "_" + std::to_string(getpid());
    ASSERT_GT(name.size(), lead.size() + tail.size()) << name;
    EXPECT_EQ(name.compare(0, lead.size(), lead), 0) << name;
    EXPECT_EQ(name.compare(name.size() - tail.size(), tail.size(), tail), 0) << name;
    std::string number = name.substr(lead.size(), name.size() - lead.size() - tail.size());
    if (number[0] == '-') number.erase(0, 1);
    EXPECT_FALSE(number.empty()) << name;
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST(HuveTransport, CommLogLevelFromTheEnvironment) {
    const std::pair<const char*, int> cases[] = {{"2", 2}, {"7", 2}, {"0", 0}, {"3", 3}, {"-1", 3}};
    for (auto [text, level] : cases) {
        VQMEnvironmentVariables::set_env_nonempty("HUVE_COMM_LOG", text);
        commlog::setLevelFromEnvironment();
        EXPECT_EQ(commlog::level(), level) << text; // out of range leaves the level as it was
    }
    commlog::setLogLevel(0);
    testing::internal::CaptureStderr();
    errno = 2;
    commlog::error("Binding socket failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("server:HUVEComm: Binding socket failed, errno = 2\n") + std::strerror(2) + "\n");
    testing::internal::CaptureStdout();
    commlog::trace("Sending data size %d on channel %d", 12, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "server:HUVEComm: Sending data size 12 on channel 1\n");
}

TEST(HuveTransport, Semaphores) {
    LocalSemaphore s;
    EXPECT_FALSE(s.waitFor(1));
    s.post();
    s.post();
    s.wait();
    EXPECT_TRUE(s.waitFor(1));
    std::thread t([&s] { s.post(); });
    s.wait();
    t.join();

    // Readers share the lock, five at most; a writer waits for them.
    ChannelLock lock;
    ASSERT_TRUE(lock.create(makeUniqueName("VpChannelLockTest"), true));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(lock.acquire(false));
    EXPECT_FALSE(lock.acquire(false, 20)); // a sixth finds no unit
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(lock.release(false));
    lock.acquire(false);
    lock.acquire(false);
    std::atomic<bool> written{false};
    std::thread w([&] {
        lock.acquire(true);
        written = true;
        lock.release(true);
    });
    lock.release(false);
    EXPECT_FALSE(written.load());
    lock.release(false);
    w.join();
    EXPECT_TRUE(written.load());
}

} // namespace

// Named semaphores of the system: exclusive creation, the name gone once made, units taken one
// by one and kept when the rest cannot be had.
TEST(HuveTransport, NamedSemaphores) {
    const int saved = commlog::level();
    commlog::setLogLevel(1);
    const std::string taken = makeUniqueName("/VpTakenName");
    sem_t* other = ::sem_open(taken.c_str(), O_CREAT | O_EXCL, 0644, 0);
    ASSERT_NE(other, SEM_FAILED);
    {
        NamedSemaphore s;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s.create(taken, true, 1, 1));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("server:HUVEComm: Failed to open semaphore: " + taken + ", errno = ", 0), 0u) << err;
        EXPECT_EQ(s.acquire(-1, 0), 1); // nothing to take
        EXPECT_TRUE(s.release(0));
    }
    ::sem_close(other);
    ::sem_unlink(taken.c_str());

    const std::string name = makeUniqueName("/VpNamedSemaphore");
    NamedSemaphore a;
    ASSERT_TRUE(a.create(name, true, 3, 5));
    EXPECT_EQ(::sem_open(name.c_str(), 0), SEM_FAILED); // the name is gone
    NamedSemaphore b;
    EXPECT_TRUE(b.create(name, true, 0, 1)); // so it can be made again: another semaphore
    EXPECT_EQ(b.acquire(10, 1), -1);
    EXPECT_EQ(a.acquire(10, 5), -1);
    EXPECT_EQ(a.acquire(10, 1), -1); // the three taken stay taken
    EXPECT_TRUE(a.release(3));
    EXPECT_EQ(a.acquire(-1, 3), 1);
    EXPECT_TRUE(a.close());
    EXPECT_TRUE(a.close());
    commlog::setLogLevel(saved);
}

TEST(HuveTransport, DescribeBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {{0x41, 0x0A, 0x42, 0x43, 0x44}, "A0x0ABCD"},
        {{1, 2, 3}, "NULL"},
        {{}, "NULL"},
        {{0, 1, 0, 0}, "256"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {{'7', 0, 'a', 0x80, ' '}, "70x00a0x80 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeBytes(c.bytes.data(), c.bytes.size()), c.text);
        EXPECT_EQ(MessageBuffer::view(c.bytes.data(), int32_t(c.bytes.size())).describeBytes(), c.text);
    }
}

// A message buffer reads and writes little-endian words and zero-terminated texts at its
// cursor; a view leaves the memory it views alone, a copy and a sized buffer hold their own.
TEST(HuveTransport, MessageBuffer) {
    uint8_t bytes[] = {0, 1, 0, 0, 'a', 'b', 0, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    {
        MessageBuffer v = MessageBuffer::view(bytes, int32_t(sizeof bytes));
        EXPECT_FALSE(v.owns());
        EXPECT_EQ(v.readU32(), 256u);
        EXPECT_EQ(v.cursor(), bytes + 4);
        std::string text;
        v.readString(text);
        EXPECT_EQ(text, "ab");
        EXPECT_EQ(v.cursor(), bytes + 6); // on the zero byte
        v.readU32();
        v.rewind();
        v.writeU32(0x04030201);
        v.writeString("xy");
        v.writeU64(0x1112131415161718ULL);
        MessageBuffer moved(std::move(v));
        EXPECT_EQ(v.data(), nullptr);
        EXPECT_EQ(v.size(), 0);
        EXPECT_EQ(moved.data(), bytes);
    }
    // The writes went to the viewed memory, which is still there; the text's zero byte was
    // replaced by the next write.
    const std::vector<uint8_t> written(bytes, bytes + 14);
    EXPECT_EQ(written, (std::vector<uint8_t>{1, 2, 3, 4, 'x', 'y', 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}));
    MessageBuffer c = MessageBuffer::copy(bytes, 8);
    EXPECT_TRUE(c.owns());
    EXPECT_NE(c.data(), bytes);
    EXPECT_EQ(c.readU64(), 0x1718797804030201ULL);
    struct Sized {
        int32_t size;
        bool owns;
    };
    for (const Sized& z : {Sized{0, false}, Sized{-1, false}, Sized{12, true}}) {
        MessageBuffer s = MessageBuffer::sized(z.size);
        EXPECT_EQ(s.owns(), z.owns) << z.size;
        EXPECT_EQ(s.data() != nullptr, z.owns) << z.size;
    }
    // Growing gives new memory with the cursor at its start; shrinking only changes the size.
    MessageBuffer r = MessageBuffer::view(bytes, 4);
    r.reserve(32);
    EXPECT_TRUE(r.owns());
    EXPECT_EQ(r.cursor(), r.data());
    EXPECT_EQ(r.size(), 32);
    uint8_t* kept = r.data();
    r.reserve(8);
    EXPECT_EQ(r.data(), kept);
    EXPECT_EQ(r.size(), 8);
    // An adopted array belongs to the buffer from then on.
    MessageBuffer a;
    a.assign(new uint8_t[4]{7, 0, 0, 0}, 4, true, true);
    EXPECT_TRUE(a.adopted());
    EXPECT_EQ(a.readU32(), 7u);
}
