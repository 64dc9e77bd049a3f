// A buffer's mapped area goes with its block: the reconciler's own block is given back to the
// target, the target's own mapping is left to it.
#include <gtest/gtest.h>

#include <memory>

#include "reconciler/gles2.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

namespace {

TEST(MappedAreas, RemovalGivesBackOnlyTheReconcilersOwnBlock) {
    hostwire_log_level = 0;
    reconciler_test_support_enable_fake_targetside_calls(true);
    struct Case {
        bool onTarget;
        uint64_t block;
        uint32_t releases;
    } cases[] = {{false, 0x5000, 1}, {false, 0, 0}, {true, 0x5000, 0}};
    for (const Case& c : cases) {
        recon::Settings s = recon::defaultSettings();
        s.reconciler_settings.callOnTargetAPI = c.onTarget;
        s.reconciler_settings.callOnTargetAPIEnabled = c.onTarget;
        recon::publishSettings(std::make_shared<recon::Settings>(s));
        std::map<uint32_t, _reconciler_mapped_area_object_descriptor> areas;
        areas[7].targetBlock = c.block;
        reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_DEALLOCATE_MEMORY_BLOCK);
        EXPECT_FALSE(gles20_shared_remove_mapped_area_mapping(1, 1, 8, areas));
        EXPECT_TRUE(gles20_shared_remove_mapped_area_mapping(1, 1, 7, areas));
        EXPECT_TRUE(areas.empty());
        EXPECT_FALSE(gles20_shared_remove_mapped_area_mapping(1, 1, 7, areas));
        EXPECT_EQ(reconciler_test_support_get_and_reset_fake_targetside_call_counter(CALL_DEALLOCATE_MEMORY_BLOCK),
                  c.releases)
            << c.onTarget << " " << c.block;
    }
    reconciler_test_support_reset();
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
}

} // namespace
