// The lock-order check of the os layer, built with assertions on whatever the build's own flags:
// the shipped library compiles it only into debug builds.
#include <gtest/gtest.h>

#include "reconciler/os.h"

#ifdef NDEBUG
#error "the lock-order check is compiled only without NDEBUG"
#endif

namespace {

// Context data, then channel, then leaf locks, and no wait while a channel or leaf lock is held.
TEST(ReconcilerLockOrder, AnInversionOrAWaitUnderAChannelOrLeafLockStops) {
    void* context = critical_section_create_ranked(recon::kRankContext);
    void* channel = critical_section_create_ranked(recon::kRankChannel);
    void* leaf = critical_section_create_ranked(recon::kRankLeaf);
    critical_section_enter(context);
    critical_section_enter(channel);
    critical_section_enter(leaf);
    int ranks[8];
    ASSERT_EQ(recon::heldRanks(ranks, 4), 3);
    EXPECT_EQ(ranks[0], recon::kRankContext);
    EXPECT_EQ(ranks[1], recon::kRankChannel);
    EXPECT_EQ(ranks[2], recon::kRankLeaf);
    critical_section_enter(leaf); // the same section again is no inversion
    critical_section_leave(leaf);
    // Nor is one taken earlier and held still, entered again under higher ones (a handler's
    // routine locking its context again): a held recursive section never waits.
    critical_section_enter(context);
    critical_section_enter(channel);
    ASSERT_EQ(recon::heldRanks(ranks, 8), 5);
    critical_section_leave(channel);
    critical_section_leave(context);
    critical_section_leave(leaf);
    critical_section_leave(channel);
    void* sem = semaphore_create(1);
    EXPECT_EQ(semaphore_lower(sem), 0); // a wait under the context lock is allowed
    critical_section_leave(context);
    EXPECT_EQ(recon::heldRanks(ranks, 4), 0);
    void* otherContext = critical_section_create_ranked(recon::kRankContext);
    EXPECT_DEATH(
        {
            critical_section_enter(leaf);
            critical_section_enter(context);
        },
        "lock taken against the lock order");
    // A section not held yet still stops under a higher one, also after a re-entry of another.
    EXPECT_DEATH(
        {
            critical_section_enter(context);
            critical_section_enter(channel);
            critical_section_enter(context);
            critical_section_enter(otherContext);
        },
        "lock taken against the lock order");
    critical_section_release(otherContext);
    EXPECT_DEATH(
        {
            critical_section_enter(channel);
            semaphore_raise(sem);
            semaphore_lower(sem);
        },
        "wait while holding a channel or leaf lock");
    EXPECT_DEATH(
        {
            critical_section_enter(leaf);
            semaphore_raise(sem);
            semaphore_lower(sem);
        },
        "wait while holding a channel or leaf lock");
    semaphore_release(sem);
    for (void* cs : {leaf, channel, context})
        critical_section_release(cs);
}

} // namespace
