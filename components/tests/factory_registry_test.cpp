/*
 * Checks that the rank given at registration decides which factory a name keeps, and that lookups
 * of unregistered names give null. Registrations outlive each call, so the two orders use separate
 * names.
 */
#include "gen/factory_registry.h"

#include <gtest/gtest.h>

namespace {

mfw::ComponentFactory* placeholder() { return nullptr; }
mfw::ComponentFactory* model() { return nullptr; }

TEST(FactoryRegistry, ModelReplacesPlaceholderInEitherOrder) {
    EXPECT_TRUE(gen::registerComponentFactory("RegA", &placeholder, gen::kPlaceholderRank));
    EXPECT_TRUE(gen::registerComponentFactory("RegA", &model));
    EXPECT_TRUE(gen::registerComponentFactory("RegB", &model));
    EXPECT_FALSE(gen::registerComponentFactory("RegB", &placeholder, gen::kPlaceholderRank));
    // Without a rank argument this ties with the model already held, and a tie does not replace
    // it.
    EXPECT_FALSE(gen::registerComponentFactory("RegB", &placeholder));
    EXPECT_EQ(gen::findComponentFactory("RegA"), &model);
    EXPECT_EQ(gen::findComponentFactory("RegB"), &model);
    EXPECT_TRUE(gen::isModelFactory("RegA"));
    EXPECT_EQ(gen::findComponentFactory("Unknown"), nullptr);
    EXPECT_EQ(gen::newComponentFactory("Unknown"), nullptr);
    EXPECT_FALSE(gen::registerComponentFactory("", &model));
}

} // namespace
