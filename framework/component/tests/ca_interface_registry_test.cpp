#include "vrtapi/ca_interface_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Dummy : vrtapi::CAInterface {
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override {
        return nullptr;
    }
};

struct Recorder : vrtapi::CAInterfaceVisitor {
    std::vector<std::pair<std::string, uint32_t>> seen;
    void visitInterface(const char* name, uint32_t rev) override { seen.emplace_back(name, rev); }
};

TEST(CAInterfaceRegistry, RevisionRuleAndDiagnostic) {
    vrtapi::CAInterfaceRegistry reg("SingletonRegistry");
    Dummy d;
    reg.registerInterface("mfw.Thing", 2, &d);
    struct Case {
        uint32_t minRev;
        bool found;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {0x80000001u, false},
                 {0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        uint32_t rev = 77;
        testing::internal::CaptureStderr();
        vrtapi::CAInterface* got = reg.ObtainInterface("mfw.Thing", c.minRev, &rev);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.minRev;
        EXPECT_EQ(got, c.found ? &d : nullptr) << c.minRev;
        EXPECT_EQ(rev, c.found ? 2u : 77u) << c.minRev;
    }
    EXPECT_EQ(reg.ObtainInterface("mfw.Thing", 1, nullptr), &d);

    reg.enableRevisionDiagnostics("hint text\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg.ObtainInterface("mfw.Thing", 3, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '3' of interface 'mfw.Thing' requested than available "
              "(2).\n       hint text\n");
    // A missing name is not a revision problem: no diagnostic.
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg.ObtainInterface("mfw.Other", 0, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(reg.getName(), "SingletonRegistry");
}

TEST(CAInterfaceRegistry, RegisterReplaceIgnoreAndUnregister) {
    vrtapi::CAInterfaceRegistry reg("t");
    Dummy a, b, c;
    reg.registerInterface("x", 1, &a);
    reg.registerInterface("x", 1, &b); // same revision replaces
    EXPECT_EQ(reg.ObtainInterface("x", 0, nullptr), &b);
    reg.registerInterface("x", 0, &c); // lower revision is ignored
    uint32_t rev = 0;
    EXPECT_EQ(reg.ObtainInterface("x", 0, &rev), &b);
    EXPECT_EQ(rev, 1u);
    reg.registerInterface("x", 5, &c); // higher replaces
    EXPECT_EQ(reg.ObtainInterface("x", 5, &rev), &c);
    EXPECT_EQ(rev, 5u);

    reg.registerInterface("y", 0, nullptr);
    reg.registerInterface("", 0, &a);
    reg.registerInterface(nullptr, 0, &a);
    EXPECT_EQ(reg.size(), 3u); // "x" and the table's own two
    EXPECT_EQ(reg.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(reg.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(reg.ObtainInterface("y", 0, nullptr), nullptr);

    reg.unregisterInterface("x");
    reg.unregisterInterface("absent");
    EXPECT_EQ(reg.ObtainInterface("x", 0, nullptr), nullptr);
    EXPECT_EQ(reg.size(), 2u);
}

TEST(CAInterfaceRegistry, EnumeratesInByteOrder) {
    vrtapi::CAInterfaceRegistry reg("t");
    Dummy d;
    for (const char* n : {"b", "a", "ab", "B", "\xc3\xa9"})
        reg.registerInterface(n, 3, &d);
    Recorder r;
    reg.enumerateInterfaces(&r);
    std::vector<std::pair<std::string, uint32_t>> want = {
        {"B", 3}, {"a", 3}, {"ab", 3}, {"b", 3}, {"vrtapi.CAInterface", 0}, {"vrtapi.CAInterfaceRegistry", 0},
        {"\xc3\xa9", 3}};
    EXPECT_EQ(r.seen, want);
}

// A table not offered as a registry answers only the root name, with itself.
TEST(CAInterfaceRegistry, ATableNotOfferedAsARegistryAnswersOnlyTheRootName) {
    vrtapi::CAInterfaceRegistry reg("t", false);
    uint32_t rev = 9;
    EXPECT_EQ(reg.ObtainInterface("vrtapi.CAInterfaceRegistry", 0, &rev), nullptr);
    EXPECT_EQ(rev, 9u);
    EXPECT_EQ(reg.ObtainInterface("vrtapi.CAInterface", 0, &rev), static_cast<vrtapi::CAInterface*>(&reg));
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(reg.size(), 1u);
}

TEST(CAInterfaceRegistry, AFreshTableListsItselfBeforeItsOwnersInterfaces) {
    vrtapi::CAInterfaceRegistry reg("t");
    Recorder r;
    reg.enumerateInterfaces(&r);
    std::vector<std::pair<std::string, uint32_t>> want = {{"vrtapi.CAInterface", 0},
                                                          {"vrtapi.CAInterfaceRegistry", 0}};
    EXPECT_EQ(r.seen, want);
    uint32_t rev = 9;
    auto* self = reg.ObtainInterface("vrtapi.CAInterfaceRegistry", 0, &rev);
    EXPECT_EQ(self, static_cast<vrtapi::CAInterface*>(&reg));
    EXPECT_EQ(rev, 0u);
    // Through the registration interface a holder of the table can add to it.
    auto* regIf = dynamic_cast<vrtapi::CAInterfaceRegistryIF*>(self);
    ASSERT_NE(regIf, nullptr);
    Dummy d;
    regIf->registerInterface("mfw.CAOnivInterface", 0, &d);
    EXPECT_EQ(reg.ObtainInterface("mfw.CAOnivInterface", 0, nullptr), &d);
    EXPECT_EQ(reg.ObtainInterface("vrtapi.CAInterface", 1, nullptr), nullptr);
    // An owner's own registration under the root name replaces the table's.
    reg.registerInterface("vrtapi.CAInterface", 0, &d);
    EXPECT_EQ(reg.ObtainInterface("vrtapi.CAInterface", 0, nullptr), &d);
    // Entries like any other: they can be withdrawn.
    reg.unregisterInterface("vrtapi.CAInterfaceRegistry");
    EXPECT_EQ(reg.ObtainInterface("vrtapi.CAInterfaceRegistry", 0, nullptr), nullptr);
}

} // namespace
