/*
 * Exercises a queue that stores deferred calls as records in chained 4096-byte chunks and runs
 * them in order on flush. Model logs the calls that ran, while Opaque counts its runs and
 * discards. Released chunks go to a free list shared by the queues of the process, so the tests
 * compare its size with a count taken beforehand, not with fixed numbers. Queues holding only raw
 * bytes are emptied with detachChain, because there are no records in them for a discard to walk.
 */
#include "mfw/deferred_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using trace_source_details::default_allocator;

namespace {

struct Model {
    std::vector<std::string> log;
    default_allocator* queue = nullptr;
    void note(uint32_t a, bool b) { log.push_back(std::to_string(a) + (b ? "y" : "n")); }
    // Needs queue to be set. An argument of 1 logs "q1" and queues note(101, true), which later
    // logs "101y".
    void noteAndQueue(uint32_t a) {
        log.push_back("q" + std::to_string(a));
        queue->defer(this, &Model::note, a + 100, true);
    }
    void fail(uint32_t) { throw std::runtime_error("boom"); }
};

// A record that does not know its argument size in advance and counts discards.
struct Opaque final : mfw_meta::virtual_thunk_if {
    // The counters live outside the record, so they can still be read after the queue has dropped
    // it.
    int* runs;
    int* discards;
    Opaque(int* r, int* d) : runs(r), discards(d) {}
    std::size_t thunk_size() const override { return sizeof(*this); }
    mfw_meta::thunk_sizes_t invoke(void*) override {
        ++*runs;
        // Reports the object's size and 3 argument bytes, from which the queue finds the next
        // record. Each emplace of an Opaque must therefore be followed by allocate(3).
        return mfw_meta::thunk_sizes_t{sizeof(*this), 3, 0};
    }
    mfw_meta::thunk_sizes_t destroy_args(void*) override {
        ++*discards;
        // Gives the same sizes as invoke, so that a discarding walk steps exactly as a running one
        // does.
        return mfw_meta::thunk_sizes_t{sizeof(*this), 3, 0};
    }
    void afterRun(void*) override {}
};

} // namespace

TEST(DeferredAllocator, ChunkFillingRules) {
    default_allocator a;
    EXPECT_EQ(nullptr, a.allocate(0));
    // Single bytes are packed without padding: 4095 of them leave one byte free, so no second
    // chunk is linked yet.
    for (int i = 0; i < 4095; ++i)
        ASSERT_NE(nullptr, a.allocate(1));
    EXPECT_EQ(1u, a.chunkCount());
    a.allocate(1); // fills the chunk exactly and links the next one
    EXPECT_EQ(2u, a.chunkCount());
    default_allocator::releaseChunks(a.detachChain()); // raw bytes hold no records to discard
    EXPECT_TRUE(a.empty());

    default_allocator b;
    b.allocate(4096);
    EXPECT_EQ(2u, b.chunkCount());
    EXPECT_THROW(
        {
            try {
                b.allocate(4097);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ("MFWDeferredTraceDefaultAllocator:default_allocator: asked to allocate too many bytes!",
                             e.what());
                // Thrown on so that the outer check sees the type after the text was compared
                // here.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(2u, b.chunkCount()) << "queue unchanged";
    default_allocator::releaseChunks(b.detachChain());
}

// Each release operation puts a whole detached chain on the free list, where the next
// allocator takes its chunks before it allocates new ones.
TEST(DeferredAllocator, EveryReleaseOperationReturnsTheWholeChain) {
    struct Case {
        const char* name;
        void (*release)(trace_source_details::DeferredChunk*);
    } cases[] = {
        {"releaseChunks", &default_allocator::releaseChunks},
        {"releaseChunk", &default_allocator::releaseChunk},
        {"releaseChunkAlt", &default_allocator::releaseChunkAlt},
    };
    for (const Case& c : cases) {
        default_allocator a;
        // A request of 4000 leaves 96 bytes in its chunk, too few for the next one, so three
        // requests take three chunks.
        for (int i = 0; i < 3; ++i)
            a.allocate(4000); // one chunk each
        ASSERT_EQ(3u, a.chunkCount()) << c.name;
        const std::size_t before = default_allocator::freeChunkCount();
        c.release(a.detachChain());
        EXPECT_TRUE(a.empty()) << c.name;
        EXPECT_EQ(before + 3, default_allocator::freeChunkCount()) << c.name;
        default_allocator b;
        b.allocate(1);
        // Three chunks came back and b took one of them, hence two more than before.
        EXPECT_EQ(before + 2, default_allocator::freeChunkCount()) << c.name << ": taken from the free list";
        default_allocator::releaseChunks(b.detachChain());
    }
}

TEST(DeferredAllocator, RecordsRunInOrderAcrossChunksAndAreAligned) {
    Model m;
    default_allocator q;
    m.queue = &q;
    // Five argument bytes per record: the next record is unaligned unless the queue aligns it.
    for (uint32_t i = 0; i < 500; ++i)
        q.defer(&m, &Model::note, i, i % 2 == 0);
    EXPECT_GT(q.chunkCount(), 1u);
    q.flush();
    ASSERT_EQ(500u, m.log.size());
    EXPECT_EQ("0y", m.log[0]);
    EXPECT_EQ("499n", m.log[499]);
    EXPECT_TRUE(q.empty());
    // Mixed raw bytes and records: every record object starts aligned.
    default_allocator r;
    int runs = 0, discards = 0;
    for (int i = 0; i < 300; ++i) {
        auto* rec = r.emplace<Opaque>(&runs, &discards);
        // Three raw bytes put the next free position off alignment, so the following emplace has
        // to skip ahead.
        r.allocate(3);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(rec) % alignof(std::max_align_t));
    }
    r.flush();
    EXPECT_EQ(300, runs);
}

TEST(DeferredAllocator, RecordsQueuedWhileFlushingRunInTheSamePass) {
    Model m;
    default_allocator q;
    m.queue = &q;
    q.defer(&m, &Model::noteAndQueue, 1u);
    q.defer(&m, &Model::note, 2u, false);
    q.flush();
    // Record 1 queues its follow-up behind record 2, which is why "101y" comes last although its
    // origin ran first.
    EXPECT_EQ((std::vector<std::string>{"q1", "2n", "101y"}), m.log);
    EXPECT_TRUE(q.empty());
}

TEST(DeferredAllocator, NestedFlushRunsTheFollowingRecords) {
    Model m;
    default_allocator q;
    q.deferCall([&] {
        m.log.push_back("outer");
        // The inner flush starts behind the record now running, so "7y" falls between the two
        // outer entries. The outer pass must then not run that record again.
        q.flush();
        m.log.push_back("outer-done");
    });
    q.defer(&m, &Model::note, 7u, true);
    q.flush();
    EXPECT_EQ((std::vector<std::string>{"outer", "7y", "outer-done"}), m.log);
    EXPECT_TRUE(q.empty());
    // A record of unknown size leaves the rest to the running pass.
    int runs = 0, discards = 0;
    q.deferCall([&] { q.flush(); });
    q.emplace<Opaque>(&runs, &discards);
    q.allocate(3);
    q.deferCall([&] {
        m.log.push_back("after-opaque");
        q.flush();
    });
    q.defer(&m, &Model::note, 8u, false);
    q.flush();
    // Whichever pass reaches the record, it has to run once and not be discarded afterwards.
    EXPECT_EQ(1, runs);
    EXPECT_EQ("8n", m.log.back());
    EXPECT_EQ(0, discards) << "records that ran are not discarded";
}

TEST(DeferredAllocator, DiscardAllReleasesRecordsThatDidNotRun) {
    int runs = 0, discards = 0;
    std::size_t freeBefore = 0;
    std::size_t held = 0;
    {
        default_allocator q;
        q.emplace<Opaque>(&runs, &discards);
        q.allocate(3);
        q.emplace<Opaque>(&runs, &discards);
        q.allocate(3);
        q.discardAll();
        EXPECT_EQ(2, discards);
        EXPECT_TRUE(q.empty());
        q.emplace<Opaque>(&runs, &discards);
        q.allocate(3);
        // Measured here: earlier tests of this program may have left chunks on the free list.
        freeBefore = default_allocator::freeChunkCount();
        held = q.chunkCount();
    } // the destructor discards too
    EXPECT_EQ(3, discards);
    EXPECT_EQ(0, runs);
    EXPECT_EQ(freeBefore + held, default_allocator::freeChunkCount()) << "chunks back on the free list";
}

TEST(DeferredAllocator, ExceptionInRunLeavesAUsableQueue) {
    Model m;
    default_allocator q;
    int runs = 0, discards = 0;
    q.defer(&m, &Model::note, 1u, true);
    q.defer(&m, &Model::fail, 2u);
    q.emplace<Opaque>(&runs, &discards);
    q.allocate(3);
    EXPECT_THROW(q.flush(), std::runtime_error);
    // The nesting count has to return to 0 on the way out of the exception, or the next flush
    // would look like a nested one.
    EXPECT_EQ(0, q.flushNesting());
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(1, discards) << "the record behind the failing one was discarded, not lost";
    EXPECT_EQ(0, runs);
    q.defer(&m, &Model::note, 3u, false);
    q.flush();
    EXPECT_EQ((std::vector<std::string>{"1y", "3n"}), m.log);
    // A failure caught by an outer record: the pass goes on.
    q.deferCall([&] {
        // Unlike a failure that leaves the outermost flush, one that leaves a nested flush keeps
        // the records behind it: 5 still runs after "caught".
        try {
            q.flush();
        } catch (const std::runtime_error&) {
            m.log.push_back("caught");
        }
    });
    q.defer(&m, &Model::fail, 4u);
    q.defer(&m, &Model::note, 5u, true);
    q.flush();
    EXPECT_EQ((std::vector<std::string>{"1y", "3n", "caught", "5y"}), m.log);
}

TEST(DeferredAllocator, SteadyStateReusesChunks) {
    Model m;
    default_allocator q;
    q.defer(&m, &Model::note, 0u, true);
    q.flush();
    // The first round settles how many chunks the queue holds; a hundred more rounds must not
    // change the shared count.
    const std::size_t free = default_allocator::freeChunkCount();
    for (uint32_t i = 0; i < 100; ++i) {
        q.defer(&m, &Model::note, i, true);
        q.flush();
    }
    EXPECT_EQ(free, default_allocator::freeChunkCount());
    EXPECT_EQ(8u, popcount32(0xF0F0u));
    EXPECT_EQ(16u, popcount16(0xFFFFu));
    EXPECT_EQ(1u, popcount8(0x80u));
}

TEST(DeferredAllocator, DiscardAllFromARecordDropsOnlyWhatHasNotRun) {
    Model m;
    default_allocator q;
    int runs = 0, discards = 0;
    q.defer(&m, &Model::note, 1u, true);
    // Record 1 has run and this one is running, so the discard reaches just the Opaque behind it.
    q.deferCall([&] { q.discardAll(); });
    q.emplace<Opaque>(&runs, &discards);
    q.allocate(3);
    q.flush();
    EXPECT_EQ(0, runs);
    EXPECT_EQ(1, discards);
    EXPECT_EQ((std::vector<std::string>{"1y"}), m.log);
    EXPECT_TRUE(q.empty());
    q.defer(&m, &Model::note, 2u, false);
    q.flush();
    EXPECT_EQ("2n", m.log.back());
}
