// The combiner's frame writes: which runs of a frame differ from the previous one, and what
// reaches target memory through the writer when only those runs are written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reconciler/frame.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "vp_testing/child_process.h"

namespace {

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// Word by word, as the runs are defined: a word differs when any of its bytes does, and a
// last partial word counts as one.
Runs modelRuns(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Runs runs;
    const uint64_t n = a.size(), units = (n + 3) / 4;
    for (uint64_t u = 0; u < units; ++u) {
        const uint64_t at = u * 4, len = std::min<uint64_t>(4, n - at);
        if (memcmp(a.data() + at, b.data() + at, len) == 0)
            continue;
        if (!runs.empty() && runs.back().first + runs.back().second == at)
            runs.back().second += len;
        else
            runs.emplace_back(at, len);
    }
    return runs;
}

// The second buffer: the first with the pattern's bytes changed.
std::vector<uint8_t> changed(const std::vector<uint8_t>& a, int pattern, std::mt19937& rng) {
    std::vector<uint8_t> b = a;
    const size_t n = b.size();
    auto flip = [&](size_t i) { b[i] ^= uint8_t(1u << (rng() % 8)); };
    switch (pattern) {
    case 0: break;                                            // none
    case 1: for (size_t i = 0; i < n; ++i) flip(i); break;    // every byte
    case 2: for (size_t i = 0; i < n; i += 8) flip(i); break; // every other word
    case 3: for (size_t i = 3; i < n; i += 4) flip(i); break; // the last byte of each word
    case 4: for (size_t i = 0; i < n; ++i) if (rng() % 37 == 0) flip(i); break; // sparse
    case 5: for (size_t i = 0; i < n; ++i) if (rng() % 3) flip(i); break;       // dense
    case 6: if (n) flip(n - 1); break;                        // the last byte only
    case 7: if (n) flip(0); break;                            // the first byte only
    case 8: for (size_t i = n / 3; i < 2 * n / 3; ++i) flip(i); break; // one band
    case 9: for (size_t i = 0; i < n; ++i) if ((i / 4) % 7 < 4) flip(i); break; // runs of 4 words
    }
    return b;
}

TEST(FrameRuns, ChangedRunsAgreeWithAWordByWordWalk) {
    std::mt19937 rng(7);
    const size_t sizes[] = {0, 1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 64, 65, 67, 130, 5120, 5123};
    for (size_t n : sizes) {
        for (int pattern = 0; pattern < 10; ++pattern) {
            for (size_t offset : {size_t(0), size_t(1), size_t(6)}) {
                std::vector<uint8_t> a(n);
                for (uint8_t& x : a) x = uint8_t(rng());
                const std::vector<uint8_t> b = changed(a, pattern, rng);
                // The same bytes at an unaligned place: the walk must not depend on alignment.
                std::vector<uint8_t> pa(n + offset), pb(n + 3);
                std::copy(a.begin(), a.end(), pa.begin() + long(offset));
                std::copy(b.begin(), b.end(), pb.begin() + 3);
                EXPECT_EQ(recon::changedRuns(pa.data() + offset, pb.data() + 3, n), modelRuns(a, b))
                    << "size " << n << " pattern " << pattern << " offset " << offset;
            }
        }
    }
}

struct Sink {
    std::vector<uint8_t> memory;
    Runs writes;
};

int sinkWrite(void* context, uint64_t address, const uint8_t* bytes, uint32_t length) {
    Sink* s = static_cast<Sink*>(context);
    memcpy(s->memory.data() + address, bytes, length);
    s->writes.emplace_back(address, length);
    return int(length);
}

// Frames of 24 x 10 pixels of 4 bytes, stride 26, go whole once, then as their changed runs:
// through the whole-frame path, through the rows read bottom-up, and through the rows read
// bottom-up in blue-first order. Target memory ends as the frame (the padding as the frame has
// it) and only the changed runs are written.
TEST(FrameRuns, OnlyTheChangedRunsReachTargetMemory) {
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
    const uint32_t width = 24, height = 10, stride = 26, bpp = 4;
    recon::buffer_info t;
    t.address = 0;
    t.width = width;
    t.height = height;
    t.stride = stride;
    t.bitsPerPixel = bpp * 8;
    t.length = stride * height * bpp;
    std::mt19937 rng(11);
    for (int path : {0, 1, 2}) {
        const bool rowsPath = path != 0, blueFirst = path == 2;
        const int pid = 70 + path;
        Sink sink{std::vector<uint8_t>(t.length), {}};
        std::vector<uint8_t> frame(t.length);
        for (uint8_t& x : frame) x = uint8_t(rng());
        ASSERT_TRUE(recon::combineFrameWith(pid, 1, t, std::vector<uint8_t>(frame), false, true, sinkWrite, &sink));
        EXPECT_EQ(sink.memory, frame);
        for (int pattern = 0; pattern < 10; ++pattern) {
            std::vector<uint8_t> next = changed(frame, pattern, rng);
            if (rowsPath) // the padding is not read back: it stays as it was
                for (uint32_t y = 0; y < height; ++y)
                    memcpy(next.data() + (y * stride + width) * bpp, frame.data() + (y * stride + width) * bpp,
                           (stride - width) * bpp);
            const Runs expected = modelRuns(frame, next);
            sink.writes.clear();
            if (rowsPath) {
                std::vector<uint8_t> rows(width * height * bpp);
                for (uint32_t y = 0; y < height; ++y)
                    memcpy(rows.data() + (height - 1 - y) * width * bpp, next.data() + y * stride * bpp, width * bpp);
                if (blueFirst)
                    for (size_t i = 0; i < rows.size(); i += 4) std::swap(rows[i], rows[i + 2]);
                ASSERT_TRUE(recon::combineChangedRowsWith(pid, t, rows.data(), sinkWrite, &sink, blueFirst));
                // Row by row: a run that crosses into the next row is written as two.
                Runs joined;
                for (const auto& w : sink.writes) {
                    if (!joined.empty() && joined.back().first + joined.back().second == w.first)
                        joined.back().second += w.second;
                    else
                        joined.push_back(w);
                }
                EXPECT_EQ(joined, expected) << "pattern " << pattern;
            } else {
                ASSERT_TRUE(recon::combineFrameWith(pid, 1, t, std::vector<uint8_t>(next), false, false, sinkWrite,
                                                    &sink));
                EXPECT_EQ(sink.writes, expected) << "pattern " << pattern;
            }
            EXPECT_EQ(sink.memory, next) << "path " << path << " pattern " << pattern;
            frame = next;
        }
        recon::combinerForget(pid);
    }
}

// The record the caller keeps: a reversed current frame is turned into the buffer's stride, the
// frame written becomes the previous one, and the next frame writes only its changed words (none
// for the same frame, two runs of 8 and 4 bytes for words 3, 4 and 10), or everything on reset.
// Without a current frame nothing is written.
TEST(FrameRuns, TheCallersRecordCarriesTheFrameFromCallToCall) {
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
    const uint32_t width = 640, height = 4, stride = 648, bpp = 4;
    recon::buffer_info t;
    t.address = 0x1000;
    t.width = width;
    t.height = height;
    t.stride = stride;
    t.bitsPerPixel = bpp * 8;
    t.length = stride * height * bpp;
    std::vector<uint8_t> bottomUp(width * height * bpp);
    for (size_t i = 0; i < bottomUp.size(); ++i)
        bottomUp[i] = uint8_t(i / (width * bpp) + 1 + i % 7);
    Sink sink{std::vector<uint8_t>(t.length + t.address), {}};
    recon::_inter_frame_data record;
    record.currentFrame = bottomUp;
    record.reversed = true;
    ASSERT_TRUE(recon::combinerWith(80, 1, &t, &record, false, sinkWrite, &sink));
    for (uint32_t r = 0; r < height; ++r)
        EXPECT_EQ(memcmp(sink.memory.data() + t.address + r * stride * bpp,
                         bottomUp.data() + (height - 1 - r) * width * bpp, width * bpp),
                  0)
            << "row " << r;
    EXPECT_FALSE(record.reversed);
    EXPECT_TRUE(record.currentFrame.empty());
    EXPECT_EQ(record.previousFrame.size(), size_t(t.length));
    EXPECT_EQ(record.lastAddress, t.address);
    const std::vector<uint8_t> written = record.previousFrame;
    auto wordsChanged = [&](std::initializer_list<int> words) {
        std::vector<uint8_t> next = written;
        for (int w : words)
            next[4 * w] ^= 0xFF;
        return next;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        bool reset;
        Runs writes;
    } cases[] = {
        {"the same frame", written, false, {}},
        {"words 3, 4 and 10", wordsChanged({3, 4, 10}), false, {{t.address + 12, 8}, {t.address + 40, 4}}},
        {"the same frame on reset", written, true, {{t.address, t.length}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.writes.clear();
        record.currentFrame = c.frame;
        ASSERT_TRUE(recon::combinerWith(80, 1, &t, &record, c.reset, sinkWrite, &sink));
        EXPECT_EQ(sink.writes, c.writes);
        EXPECT_EQ(record.previousFrame, c.frame);
        // What was compared with stays the caller's as the next current block.
        EXPECT_EQ(record.currentFrame.empty(), c.reset);
        record.currentFrame.clear();
        record.previousFrame = written;
    }
    sink.writes.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(recon::combinerWith(80, 1, &t, &record, false, sinkWrite, &sink));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FATAL [RECONCILER] combiner(): inter_frame_data->pCurrentFrame shouldn't be NULL.\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(sink.writes.empty());
    recon::release_inter_frame_data(&record);
    EXPECT_TRUE(record.previousFrame.empty());
    EXPECT_EQ(record.lastAddress, 0u);
}

// Without the process's model interface (none in this program) nothing is written: the frame
// stays the caller's, the previous one stands, and no stack is dumped; the steady path writes
// nothing either, so its next frame is still compared with the last one written.
TEST(FrameRuns, WithoutAModelInterfaceNothingIsWrittenAndThePreviousFrameStands) {
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
    recon::buffer_info t;
    t.address = 0x100;
    t.width = t.stride = 16;
    t.height = 4;
    t.bitsPerPixel = 32;
    t.length = 16 * 4 * 4;
    const std::vector<uint8_t> first(t.length, 1), second(t.length, 2);
    const uint32_t savedLevel = hostwire_log_level;
    hostwire_log_level = 6567;
    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "with a previous frame" : "without a previous frame");
        recon::_inter_frame_data record;
        if (previous) {
            Sink sink{std::vector<uint8_t>(t.length + t.address), {}};
            record.currentFrame = first;
            ASSERT_TRUE(recon::combinerWith(82, 1, &t, &record, true, sinkWrite, &sink));
        }
        record.currentFrame = second;
        testing::internal::CaptureStdout();
        recon::combiner(82, 1, &t, &record, false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("FATAL [RECONCILER] Plugin interface does not exist. Crash ahead.\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("StackDump()"), std::string::npos) << out;
        EXPECT_EQ(record.previousFrame, previous ? first : std::vector<uint8_t>());
        EXPECT_EQ(record.currentFrame, second);
    }
    Sink sink{std::vector<uint8_t>(t.length + t.address), {}};
    ASSERT_TRUE(recon::combineFrameWith(83, 1, t, std::vector<uint8_t>(first), false, true, sinkWrite, &sink));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(recon::combineChangedRows(83, t, second.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("StackDump()"), std::string::npos) << out;
    hostwire_log_level = savedLevel;
    std::vector<uint8_t> next = first;
    next[4] ^= 0xFF;
    sink.writes.clear();
    ASSERT_TRUE(recon::combineChangedRowsWith(83, t, next.data(), sinkWrite, &sink));
    EXPECT_EQ(sink.writes, (Runs{{t.address + (t.height - 1) * t.stride * 4 + 4, 4}}));
    recon::combinerForget(83);
}

// Frames of 4-byte pixels under settings a case changes; the frame-buffer
// size, the log level and the settings are put back after the case.
class FrameOverlay : public testing::Test {
protected:
    void TearDown() override {
        hostwire_log_level = savedLevel_;
        fb_xres = savedWidth_;
        fb_yres = savedHeight_;
        recon::combinerForget(90);
        recon::combinerForget(91);
        recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
    }
    void use(const recon::Settings& settings) { recon::publishSettings(std::make_shared<recon::Settings>(settings)); }
    static recon::buffer_info target(uint32_t width, uint32_t height) {
        recon::buffer_info t;
        t.width = t.stride = width;
        t.height = height;
        t.bitsPerPixel = 32;
        t.length = width * height * 4;
        return t;
    }
    const uint32_t savedWidth_ = fb_xres, savedHeight_ = fb_yres, savedLevel_ = hostwire_log_level;
};

// The frame rate is drawn on frames of the frame buffer's size only, and only those frames are
// counted: a window-system buffer's frame goes out as it came, and the count it shows stands.
TEST_F(FrameOverlay, TheRateIsDrawnAndCountedOnFrameBufferSizedFramesOnly) {
    recon::Settings settings = recon::defaultSettings();
    settings.reconciler_only_settings.showFPS = true;
    use(settings);
    const recon::buffer_info t = target(64, 16);
    struct Case {
        const char* what;
        uint32_t fbWidth, fbHeight;
        bool drawn;
    } cases[] = {
        {"the frame buffer's size", 64, 16, true},
        {"another size", 64, 32, false},
        {"no frame buffer known", 0, 0, false},
    };
    hostwire_log_level = 6566;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fb_xres = c.fbWidth;
        fb_yres = c.fbHeight;
        std::vector<std::string> lines;
        for (int frame = 0; frame < 2; ++frame) {
            Sink sink{std::vector<uint8_t>(t.length), {}};
            testing::internal::CaptureStdout();
            ASSERT_TRUE(recon::combineFrameWith(90, 1, t, std::vector<uint8_t>(t.length, 0), false, true, sinkWrite,
                                                &sink));
            const std::string out = testing::internal::GetCapturedStdout();
            lines.push_back(out.substr(0, out.find(':')));
            // Every glyph lights some of its cell's pixels.
            EXPECT_EQ(std::count(sink.memory.begin(), sink.memory.end(), 255) != 0, c.drawn) << "frame " << frame;
        }
        if (c.drawn)
            EXPECT_NE(lines[0], lines[1]) << "counted";
        else
            EXPECT_EQ(lines[0], lines[1]) << "not counted";
    }
}

// Without showFPS or performanceProfile no rate is taken: the answer is 0 whatever the frame's
// size, and the frame count the overlay shows stands.
TEST_F(FrameOverlay, NoRateIsTakenWithoutShowFpsOrProfiling) {
    const recon::buffer_info t = target(64, 16);
    auto countShown = [&] {
        Sink sink{std::vector<uint8_t>(t.length), {}};
        hostwire_log_level = 6566;
        testing::internal::CaptureStdout();
        recon::combineFrameWith(90, 1, t, std::vector<uint8_t>(t.length, 0), false, true, sinkWrite, &sink);
        const std::string out = testing::internal::GetCapturedStdout();
        return out.substr(0, out.find(':'));
    };
    const std::string before = countShown();
    for (const int32_t size : {0, 16, 64})
        EXPECT_EQ(recon::calculateFps(size, size), 0.0) << size;
    EXPECT_EQ(countShown(), before);
}

// With window-system buffers cached, a frame of another size than the frame buffer's is kept
// for the buffer's image instead of being written, unless it goes compressed: that one is written.
TEST_F(FrameOverlay, ACompressedFrameIsWrittenEvenWhereBuffersAreCached) {
    recon::Settings settings = recon::defaultSettings();
    settings.reconciler_only_settings.cacheNativeBuffer = true;
    use(settings);
    fb_xres = 64;
    fb_yres = 64;
    recon::buffer_info t = target(32, 16);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        t.compress = compress;
        Sink sink{std::vector<uint8_t>(t.length), {}};
        std::vector<uint8_t> frame(t.length);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = uint8_t(i / 64);
        ASSERT_TRUE(recon::combineFrameWith(91, 1, t, std::move(frame), false, true, sinkWrite, &sink));
        EXPECT_EQ(sink.writes.empty(), !compress);
    }
}

// An Olzc frame the encoder refuses (a side past 2^20 pixels) or whose encoding outgrows the
// frame buffer (noise, in a buffer of the frame's own length) is not written at all: its pixels
// or a cut encoding in a buffer the display decodes would show a damaged picture.
TEST_F(FrameOverlay, AnOlzcFrameThatCannotGoWholeIsNotWritten) {
    use(recon::defaultSettings());
    hostwire_log_level = 2;
    struct Case {
        uint32_t width, height;
        const char* line;
    };
    std::mt19937 rng(5);
    for (const Case& c : {Case{(1u << 20) + 1, 1, "ERROR [RECONCILER] [OLZC] framebuffer failed to encode 1048577x1"},
                          Case{32, 16, "cannot hold the "}}) {
        SCOPED_TRACE(c.width);
        recon::buffer_info t = target(c.width, c.height);
        t.compress = true;
        Sink sink{std::vector<uint8_t>(t.length, 0xEE), {}};
        std::vector<uint8_t> frame(t.length);
        for (uint8_t& b : frame) b = uint8_t(rng());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(recon::combineFrameWith(90, 1, t, std::move(frame), false, true, sinkWrite, &sink));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_TRUE(sink.writes.empty());
        recon::combinerForget(90);
    }
}

// Blue-first pixels and RGBA ones differ by their first and third bytes: every length of a
// vector step and its remainder, at every placement, into another block and in place.
TEST(FrameRuns, RedAndBlueSwapAtEveryLengthAndPlacement) {
    std::mt19937 rng(3);
    for (uint64_t words : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 1280u})
        for (size_t at : {0u, 1u, 2u, 3u, 4u, 31u}) {
            std::vector<uint8_t> in(words * 4 + 64), out(in.size(), 0xEE), model(in.size(), 0xEE);
            for (uint8_t& b : in) b = uint8_t(rng());
            for (uint64_t i = 0; i < words * 4; i += 4) {
                model[at + i] = in[at + i + 2];
                model[at + i + 1] = in[at + i + 1];
                model[at + i + 2] = in[at + i];
                model[at + i + 3] = in[at + i + 3];
            }
            recon::swapRedAndBlue(out.data() + at, in.data() + at, words * 4);
            EXPECT_EQ(out, model) << words << " words at " << at;
            std::vector<uint8_t> same = in;
            recon::swapRedAndBlue(same.data() + at, same.data() + at, words * 4);
            for (size_t i = 0; i < same.size(); ++i)
                ASSERT_EQ(same[i], i >= at && i < at + words * 4 ? model[i] : in[i]) << words << " words at " << at;
        }
}

} // namespace

// The dump operations under the settings a case gives: the filters, the counters (skipped,
// written, looped, stopped) and a directory that cannot be made.
class FrameDumps : public testing::Test {
protected:
    void SetUp() override {
        dir_ = tmp_.path();
        savedLevel_ = hostwire_log_level;
        hostwire_log_level = 6565; // INFO lines too
    }
    void TearDown() override {
        hostwire_log_level = savedLevel_;
        recon::reset_reconciler_screenshot();
        recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
    }
    void use(int n, int skip, bool loop, const std::string& app = "", const std::string& size = "") {
        recon::Settings s = recon::defaultSettings();
        s.reconciler_only_settings.dumpNFrames = n;
        s.reconciler_only_settings.skipDumpFrames = skip;
        s.reconciler_only_settings.loopDumpFrames = loop;
        s.reconciler_only_settings.dumpFramesApp = app;
        s.reconciler_only_settings.dumpFramesResolution = size;
        s.reconciler_only_settings.dumpFramesDir = dir_ + "/d";
        recon::publishSettings(std::make_shared<recon::Settings>(s));
        recon::reset_reconciler_screenshot();
    }
    // The dump files there, by name, with the first byte each holds.
    std::map<std::string, int> files() const {
        std::map<std::string, int> out;
        if (DIR* d = opendir((dir_ + "/d").c_str())) {
            while (dirent* e = readdir(d)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                    continue;
                FILE* f = fopen((dir_ + "/d/" + e->d_name).c_str(), "rb");
                out[e->d_name] = f ? fgetc(f) : -2;
                if (f)
                    fclose(f);
            }
            closedir(d);
        }
        return out;
    }
    vp_testing::TempDir tmp_;
    std::string dir_;
    uint32_t savedLevel_ = 0;
};

TEST_F(FrameDumps, FiltersPassByApplicationAndBySizesLowSixteenBits) {
    use(0, 0, false);
    EXPECT_FALSE(recon::reconciler_screenshot_is_enabled());
    EXPECT_FALSE(recon::reconciler_screenshot_should_proceed(800, 600, "demo"));
    struct Case {
        const char* app;
        const char* size;
        uint32_t width, height;
        bool passes;
    } cases[] = {
        {"", "", 1, 1, true},
        {"demo", "", 800, 600, true},
        {"other", "", 800, 600, false},
        {"", "800x600", 800, 600, true},
        {"", "800x600", 1024, 768, false},
        {"", "66336x600", 800, 600, true},
        {"demo", "800x600", 800, 600, true},
    };
    for (const Case& c : cases) {
        use(2, 0, false, c.app, c.size);
        EXPECT_TRUE(recon::reconciler_screenshot_is_enabled());
        testing::internal::CaptureStdout();
        EXPECT_EQ(recon::reconciler_screenshot_should_proceed(c.width, c.height, "demo"), c.passes)
            << c.app << " " << c.size << " " << c.width << "x" << c.height;
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(FrameDumps, CountersSkipWriteLoopAndStop) {
    struct Case {
        int n, skip;
        bool loop;
        std::map<std::string, int> written; // after six frames, frame k holding byte k
    } cases[] = {
        {2, 3, false, {{"demo_3_2x2.dump", 3}, {"demo_4_2x2.dump", 4}}},
        {2, 3, true, {{"demo_0_2x2.dump", 4}, {"demo_1_2x2.dump", 5}}},
        {1, 0, false, {{"demo_0_2x2.dump", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.skip) + (c.loop ? " loop" : ""));
        use(c.n, c.skip, c.loop);
        testing::internal::CaptureStdout();
        for (int k = 0; k < 6; ++k) {
            const std::vector<uint8_t> px(2 * 2 * 4, uint8_t(k));
            EXPECT_TRUE(recon::reconciler_screenshot_dump_frame_to_file(32, px.data(), 2, 2, "demo"));
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(files(), c.written);
        EXPECT_EQ(out.find("Skipping image dump") != std::string::npos, c.skip > 0 && !c.loop) << out;
        const int r = std::system(("rm -rf '" + dir_ + "/d'").c_str());
        (void)r;
    }
}

TEST_F(FrameDumps, ADirectoryThatCannotBeMadeFailsAndLeavesTheCounter) {
    std::ofstream(dir_ + "/d") << "a file";
    EXPECT_FALSE(recon::directory_exists(dir_ + "/d"));
    EXPECT_TRUE(recon::directory_exists(dir_));
    EXPECT_FALSE(recon::directory_exists(dir_ + "/none"));
    use(1, 0, false);
    const std::vector<uint8_t> px(4, 7);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(recon::reconciler_screenshot_dump_frame_to_file(32, px.data(), 1, 1, "demo"));
    EXPECT_FALSE(recon::reconciler_screenshot_dump_frame_to_file(32, px.data(), 0, 1, "demo"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not create directory " + dir_ + "/d. Failed with ERRNO "), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot dump Size 0 frame. Requested size was 0x1\n"), std::string::npos) << out;
    // Once the directory can be made, the first frame is still counter 0.
    ASSERT_EQ(unlink((dir_ + "/d").c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(recon::reconciler_screenshot_dump_frame_to_file(32, px.data(), 1, 1, "demo"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(files(), (std::map<std::string, int>{{"demo_0_1x1.dump", 7}}));
}

// The dump directory is made when its parent exists, never a chain of them; an application's
// name keeps every byte a file name may hold and loses only what would lead out of the directory.
TEST_F(FrameDumps, OnlyTheLastDirectoryIsMadeAndNamesLoseOnlyTheirSlashes) {
    use(1, 0, false);
    recon::Settings s = recon::defaultSettings();
    s.reconciler_only_settings.dumpNFrames = 1;
    s.reconciler_only_settings.dumpFramesDir = dir_ + "/missing/d";
    recon::publishSettings(std::make_shared<recon::Settings>(s));
    const std::vector<uint8_t> px(4, 7);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(recon::reconciler_screenshot_dump_frame_to_file(32, px.data(), 1, 1, "demo"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR [RECONCILER] Could not create directory " + dir_ +
                                                          "/missing/d. Failed with ERRNO 2.\n"),
              std::string::npos);
    EXPECT_FALSE(recon::directory_exists(dir_ + "/missing"));

    const struct {
        const char* app;
        const char* file;
    } cases[] = {
        {"com.foo:remote", "com.foo:remote_0_1x1.dump"},
        {"my app+1", "my app+1_0_1x1.dump"},
        {"../../etc/x", ".._.._etc_x_0_1x1.dump"},
        {"..", ".._0_1x1.dump"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        use(1, 0, false);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(recon::reconciler_screenshot_dump_frame_to_file(32, px.data(), 1, 1, c.app));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(files(), (std::map<std::string, int>{{c.file, 7}}));
        const int r = std::system(("rm -rf '" + dir_ + "/d'").c_str());
        (void)r;
    }
}

TEST(FrameFlip, RowsReverseAndABlockOntoItselfIsRefused) {
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6}; // three rows of one 16-bit pixel
    std::vector<uint8_t> dst(6, 0);
    ASSERT_TRUE(recon::image_transform_y_flip(src.data(), dst.data(), 1, 3, 16));
    EXPECT_EQ(dst, (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
    std::vector<uint8_t> same = src;
    EXPECT_FALSE(recon::image_transform_y_flip(same.data(), same.data(), 1, 3, 16));
    EXPECT_EQ(same, src);
    EXPECT_FALSE(recon::image_transform_y_flip(nullptr, dst.data(), 1, 3, 16));
    EXPECT_FALSE(recon::image_transform_y_flip(src.data(), nullptr, 1, 3, 16));
}
