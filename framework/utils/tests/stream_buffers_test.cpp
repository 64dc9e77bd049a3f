#include "vqm/stream_buffers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Collect : mfw::fsostream {
    explicit Collect(uint64_t size) : fsostream(size) {}
    void write_text(const char* text) override {
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("refused");
        }
        texts.push_back(text);
    }
    std::vector<std::string> texts;
    bool throwNext = false;
};

struct Chunks : mfw::chunked_fostream {
    Chunks(uint32_t length, uint64_t size) : chunked_fostream(length, size) {}
    void write_chunk(const char* chunk) override { chunks.push_back(chunk); }
    std::vector<std::string> chunks;
};

TEST(StreamBuffers, MessagesAreDeliveredWholeAtEachFlush) {
    Collect s(16);
    s << std::flush;
    ASSERT_EQ(s.texts.size(), 1u);
    EXPECT_EQ(s.texts[0], "");

    struct Case {
        std::string text;
    } cases[] = {{"short"}, {std::string(15, 'a')}, {std::string(16, 'b')}, {std::string(17, 'c')},
                 {std::string(1000, 'd')}};
    for (const Case& c : cases) {
        s.texts.clear();
        s << c.text << std::flush;
        ASSERT_EQ(s.texts.size(), 1u);
        EXPECT_EQ(s.texts[0], c.text) << c.text.size();
    }
    // Trailing newlines are kept unless the flag says otherwise.
    s.texts.clear();
    s << "abc\n\n" << std::flush;
    EXPECT_EQ(s.texts.back(), "abc\n\n");
    s.set_newline_flag(true);
    s << "abc\n\n" << std::flush;
    EXPECT_EQ(s.texts.back(), "abc");
    s << "\n\n\n" << std::flush;
    EXPECT_EQ(s.texts.back(), "");
    s << "a\nb" << std::endl;
    EXPECT_EQ(s.texts.back(), "a\nb");
}

TEST(StreamBuffers, ThrowingDelivererLeavesTheStreamUsable) {
    for (size_t len : {size_t(5), size_t(100)}) {
        Collect s(16);
        s.throwNext = true;
        s << std::string(len, 'x');
        EXPECT_THROW(s.rdbuf()->pubsync(), std::runtime_error);
        s << "next" << std::flush;
        ASSERT_EQ(s.texts.size(), 1u);
        EXPECT_EQ(s.texts[0], "next");
    }
}

TEST(StreamBuffers, ChunkedStreamCutsAtLengthAndNewlines) {
    struct Case {
        uint32_t length;
        std::string text;
        std::vector<std::string> chunks;
    } cases[] = {
        {119, std::string(300, 'a'), {std::string(119, 'a'), std::string(119, 'a'), std::string(62, 'a')}},
        {4, "abcd", {"abcd"}},
        {4, "abcdefghi", {"abcd", "efgh", "i"}},
        {4, "ab\ncd", {"ab", "", "cd"}},
        {4, "", {""}},
        {mfw::chunked_fostream::kNoChunking, std::string(300, 'z'), {std::string(300, 'z')}},
        {1, "abc", {"a", "b", "c"}},
        {0, "abc", {"abc"}}, // a chunk buffer of one byte cannot cut
    };
    for (const Case& c : cases) {
        Chunks s(c.length, 256);
        s << c.text << std::flush;
        EXPECT_EQ(s.chunks, c.chunks) << c.text;
    }
    // Without the flag a newline starts the next chunk.
    Chunks s(4, 256);
    s.set_newline_flag(false);
    s << "ab\ncd" << std::flush;
    EXPECT_EQ(s.chunks, (std::vector<std::string>{"ab", "\ncd"}));
}

TEST(StreamBuffers, TeeCopiesToEveryTarget) {
    std::ostringstream a, b;
    mfw::teestreambuf tee(8, &a);
    tee.add_target(&b);
    tee.add_target(nullptr);
    std::ostream out(&tee);
    out << "hello, world" << 42 << std::flush;
    EXPECT_EQ(a.str(), "hello, world42");
    EXPECT_EQ(b.str(), "hello, world42");

    mfw::teestreambuf none(8, nullptr);
    std::ostream dropped(&none);
    dropped << std::string(50, 'q') << std::flush;
    EXPECT_TRUE(dropped.good());
}

} // namespace
