#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cp/checkpoint.h"

namespace {

// In-memory streams that answer at most `limit` bytes per call and can be told to fail.
class Streams : public cp::StreamInterface {
public:
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    int32_t open(const char* name, int32_t mode) override {
        ++opens;
        if (refuse || !name)
            return -1;
        if (mode == 1)
            data[name].clear();
        current = name;
        pos = 0;
        return 7;
    }
    void close(int32_t) override { ++closes; }
    int32_t read(int32_t, void* buffer, uint32_t size) override {
        asked.push_back(size);
        if (failRead)
            return -1;
        if (virtualBytes) {
            uint32_t n = std::min<uint64_t>(std::min(size, limit), virtualBytes);
            virtualBytes -= n;
            return static_cast<int32_t>(n);
        }
        std::string& s = data[current];
        uint32_t n = static_cast<uint32_t>(std::min<size_t>({size, limit, s.size() - pos}));
        std::memcpy(buffer, s.data() + pos, n);
        pos += n;
        return static_cast<int32_t>(n);
    }
    int32_t write(int32_t, const void* bytes, uint32_t size) override {
        asked.push_back(size);
        if (failWrite)
            return -1;
        uint32_t n = std::min(size, limit);
        if (!untouched)
            data[current].append(static_cast<const char*>(bytes), n);
        return static_cast<int32_t>(n);
    }

    std::map<std::string, std::string> data;
    std::string current;
    size_t pos = 0;
    uint32_t limit = 0xFFFFFFFFu;
    uint64_t virtualBytes = 0; // answers without touching memory
    bool untouched = false;
    bool refuse = false, failRead = false, failWrite = false;
    int opens = 0, closes = 0;
    std::vector<uint32_t> asked;
};

TEST(StreamTransfers, ExactCountsInPieces) {
    Streams s;
    char buf[16];
    EXPECT_TRUE(s.readAll(7, buf, 0));
    EXPECT_TRUE(s.writeAll(7, buf, 0));
    EXPECT_TRUE(s.asked.empty());

    s.open("a", 1);
    s.limit = 3;
    EXPECT_TRUE(s.writeAll(7, "abcdefgh", 8));
    EXPECT_EQ(s.data["a"], "abcdefgh");
    EXPECT_EQ(s.asked, (std::vector<uint32_t>{8, 5, 2}));
    s.open("a", 0);
    std::memset(buf, 0, sizeof buf);
    EXPECT_TRUE(s.readAll(7, buf, 8));
    EXPECT_STREQ(buf, "abcdefgh");

    // The end of the stream before the count, and a failing call, are failures.
    s.open("a", 0);
    EXPECT_FALSE(s.readAll(7, buf, 9));
    s.failRead = true;
    EXPECT_FALSE(s.readAll(7, buf, 1));
    s.failWrite = true;
    EXPECT_FALSE(s.writeAll(7, buf, 1));
    s.failWrite = false;
    s.limit = 0; // no progress
    EXPECT_FALSE(s.writeAll(7, buf, 1));
}

TEST(StreamTransfers, TransfersOfTwoGigabytesAndMore) {
    const size_t total = (size_t(3) << 30) + 5;
    void* region = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    Streams s;
    s.virtualBytes = total;
    s.untouched = true;
    EXPECT_TRUE(s.readAll(7, region, total));
    ASSERT_EQ(s.asked.size(), 2u);
    EXPECT_EQ(s.asked[0], cp::StreamInterface::kMaxPiece);
    EXPECT_EQ(s.asked[1], total - cp::StreamInterface::kMaxPiece);
    for (uint32_t a : s.asked)
        EXPECT_LE(a, 0x7FFFFFFFu);
    s.asked.clear();
    EXPECT_TRUE(s.writeAll(7, region, total));
    EXPECT_EQ(s.asked.size(), 2u);
    munmap(region, total);
}

TEST(StreamTransfers, WholeStreamsThroughTextStreams) {
    Streams s;
    s.data["big"] = std::string(2500, 'x');
    std::stringstream text("old");
    ASSERT_TRUE(s.readNamed("big", text));
    EXPECT_EQ(text.str(), std::string(2500, 'x'));
    EXPECT_EQ(s.asked, (std::vector<uint32_t>{1024, 1024, 1024, 1024}));
    EXPECT_EQ(s.closes, 1);

    s.data["empty"];
    std::stringstream none("old");
    ASSERT_TRUE(s.readNamed("empty", none));
    EXPECT_EQ(none.str(), "");

    std::stringstream out;
    out << "{\"a\":1}";
    ASSERT_TRUE(s.writeNamed("state", out));
    EXPECT_EQ(s.data["state"], "{\"a\":1}");

    // A read that fails leaves the text alone but still closes.
    s.failRead = true;
    std::stringstream kept("kept");
    EXPECT_FALSE(s.readNamed("big", kept));
    EXPECT_EQ(kept.str(), "kept");
    EXPECT_EQ(s.closes, 4);

    s.failWrite = true;
    EXPECT_FALSE(s.writeNamed("state", out));
    EXPECT_EQ(s.closes, 5);

    // A refused name is neither read nor closed.
    s.refuse = true;
    EXPECT_FALSE(s.writeNamed("x", out));
    EXPECT_FALSE(s.readNamed("x", out));
    EXPECT_EQ(s.closes, 5);
}

} // namespace
