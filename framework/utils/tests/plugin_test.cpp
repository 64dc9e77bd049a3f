// The executable's copy of the framework and a dlopen'ed plugin's own copy meet in one
// process-wide singleton table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "mfw/singleton.h"
#include "vp_testing/fresh_process.h"
#include "vqm/environment.h"

namespace {

std::string addressText(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

struct Plugin {
    void* handle = nullptr;
    void* (*table)() = nullptr;
    void* (*lookup)(const char*, bool) = nullptr;
    void (*add)(const char*, void*) = nullptr;
    bool (*release)(const char*) = nullptr;
    void* (*envMutex)() = nullptr;
    void* (*dlMutex)() = nullptr;
    bool (*setEnv)(const char*, const char*) = nullptr;

    Plugin() {
        handle = dlopen(VP_PROBE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        table = reinterpret_cast<void* (*)()>(dlsym(handle, "probe_table"));
        lookup = reinterpret_cast<void* (*)(const char*, bool)>(dlsym(handle, "probe_lookup"));
        add = reinterpret_cast<void (*)(const char*, void*)>(dlsym(handle, "probe_add"));
        release = reinterpret_cast<bool (*)(const char*)>(dlsym(handle, "probe_release"));
        envMutex = reinterpret_cast<void* (*)()>(dlsym(handle, "probe_env_mutex"));
        dlMutex = reinterpret_cast<void* (*)()>(dlsym(handle, "probe_dl_mutex"));
        setEnv = reinterpret_cast<bool (*)(const char*, const char*)>(dlsym(handle, "probe_set_env"));
    }
    ~Plugin() {
        if (handle && !keepLoaded)
            dlclose(handle);
    }
    bool keepLoaded = false; // what the plugin made stays reachable to the end of the process
    bool ok() const { return handle && table && lookup && add && release && envMutex && setEnv; }
};

TEST(PluginSharing, PluginAdoptsTheExecutablesTable) {
    void* mine = mfw::singletonTable();
    int object = 0;
    mfw::singletonAdd("t.fromExe", &object);
    Plugin p;
    ASSERT_TRUE(p.ok()) << dlerror();
    EXPECT_EQ(p.table(), mine);
    EXPECT_EQ(p.lookup("t.fromExe", false), &object);

    // Ownership: only the module that added an entry may destroy its object.
    EXPECT_EQ(p.lookup("t.fromExe", true), &object);
    EXPECT_FALSE(p.release("t.fromExe"));
    EXPECT_TRUE(mfw::singletonRelease("t.fromExe"));

    int other = 0;
    p.add("t.fromPlugin", &other);
    EXPECT_EQ(mfw::singletonLookup("t.fromPlugin", true), &other);
    EXPECT_FALSE(p.release("t.fromPlugin"));
    EXPECT_FALSE(mfw::singletonRelease("t.fromPlugin")); // last user, but not the owner
    EXPECT_EQ(mfw::singletonLookup("t.fromPlugin", false), nullptr);

    // A later add from the other module replaces the object and the owner, with one user.
    int third = 0, fourth = 0;
    mfw::singletonAdd("t.race", &third);
    EXPECT_EQ(mfw::singletonLookup("t.race", true), &third);
    p.add("t.race", &fourth);
    EXPECT_EQ(mfw::singletonLookup("t.race", false), &fourth);
    EXPECT_EQ(mfw::singletonUsageCount("t.race"), 1u);
    EXPECT_TRUE(p.release("t.race")); // the plugin owns it now, and this was its only user
    EXPECT_EQ(mfw::singletonLookup("t.race", false), nullptr);
}

TEST(PluginSharing, BothModulesLockTheSameEnvironmentMutex) {
    EnvMutex* exe = &vqm::envMutex();
    Plugin p;
    ASSERT_TRUE(p.ok()) << dlerror();
    EXPECT_EQ(p.envMutex(), static_cast<void*>(exe));
    EXPECT_EQ(p.dlMutex(), static_cast<void*>(&vqm::dlMutex()));
    // The second module's resolution only added a reference.
    EXPECT_EQ(mfw::singletonUsageCount("8EnvMutex"), 2u);
    ASSERT_TRUE(p.setEnv("VP_PLUGIN_SET", "from plugin"));
    EXPECT_EQ(VQMEnvironmentVariables::get_env("VP_PLUGIN_SET"), "from plugin");
}

// Loading a plugin is enough: while it loads it takes its reference to the environment lock.
TEST(PluginSharing, LoadingAPluginTakesItsReferenceToTheEnvironmentMutex) {
    // This module resolved it while it loaded, before any environment call.
    EXPECT_EQ(mfw::singletonUsageCount("8EnvMutex"), 1u);
    Plugin p;
    ASSERT_TRUE(p.ok()) << dlerror();
    EXPECT_EQ(mfw::singletonUsageCount("8EnvMutex"), 2u);
    EXPECT_EQ(p.envMutex(), static_cast<void*>(&vqm::envMutex()));
    EXPECT_EQ(mfw::singletonUsageCount("8EnvMutex"), 2u); // its calls add nothing more
}

// A module loaded while the variable names no table of this process makes its own and
// publishes it, never trusting what lies at that address.
TEST(PluginSharing, PluginLoadedOverAnAddressWithoutATableMakesAndPublishesItsOwn) {
    static uint64_t fake[32] = {96, 0x600400000001ull, 1, 0};
    for (const void* addr : {static_cast<const void*>(fake), reinterpret_cast<const void*>(0x10),
                             reinterpret_cast<const void*>(0x7ffffffff000ull)}) {
        SCOPED_TRACE(addressText(addr));
        vp_testing::inFreshProcess([&] {
            void* mine = mfw::singletonTable();
            const std::string var = mfw::singletonTableVariableName();
            setenv(var.c_str(), addressText(addr).c_str(), 1);
            Plugin p;
            p.keepLoaded = true; // the table it made stays its own
            ASSERT_TRUE(p.ok()) << dlerror();
            void* theirs = p.table();
            EXPECT_NE(theirs, addr);
            EXPECT_NE(theirs, mine);
            EXPECT_EQ(std::string(std::getenv(var.c_str())), addressText(theirs));
            EXPECT_EQ(mfw::singletonTable(), mine); // this module keeps the table it has
        });
    }
}

// The executable published its table while it loaded, before any call of its own, so a plugin
// loaded first of all still finds it.
TEST(PluginSharing, TheExecutablesTableIsPublishedBeforeAnyCall) {
    const char* before = std::getenv(mfw::singletonTableVariableName().c_str());
    ASSERT_NE(before, nullptr);
    const std::string published = before;
    Plugin p;
    ASSERT_TRUE(p.ok()) << dlerror();
    EXPECT_EQ(addressText(p.table()), published);
    EXPECT_EQ(addressText(mfw::singletonTable()), published);
    EXPECT_EQ(&vqm::envMutex(), p.envMutex());
}

} // namespace
