// The executable's copy of the framework and a dlopen'ed plugin's own copy meet in one
// process-wide singleton table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mfw/singleton.h"
#include "vqm/environment.h"

namespace {

struct Plugin {
    void* handle = nullptr;
    void* (*table)() = nullptr;
    void* (*lookup)(const char*, bool) = nullptr;
    void* (*add)(const char*, void*) = nullptr;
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
        add = reinterpret_cast<void* (*)(const char*, void*)>(dlsym(handle, "probe_add"));
        release = reinterpret_cast<bool (*)(const char*)>(dlsym(handle, "probe_release"));
        envMutex = reinterpret_cast<void* (*)()>(dlsym(handle, "probe_env_mutex"));
        dlMutex = reinterpret_cast<void* (*)()>(dlsym(handle, "probe_dl_mutex"));
        setEnv = reinterpret_cast<bool (*)(const char*, const char*)>(dlsym(handle, "probe_set_env"));
    }
    ~Plugin() {
        if (handle)
            dlclose(handle);
    }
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
    EXPECT_EQ(p.add("t.fromPlugin", &other), &other);
    EXPECT_EQ(mfw::singletonLookup("t.fromPlugin", true), &other);
    EXPECT_FALSE(p.release("t.fromPlugin"));
    EXPECT_FALSE(mfw::singletonRelease("t.fromPlugin")); // last user, but not the owner
    EXPECT_EQ(mfw::singletonLookup("t.fromPlugin", false), nullptr);

    // A racing add from the other module shares the first object.
    int third = 0, fourth = 0;
    EXPECT_EQ(mfw::singletonAdd("t.race", &third), &third);
    EXPECT_EQ(p.add("t.race", &fourth), &third);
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

TEST(PluginSharing, ExecutableAdoptsATableThePluginCreated) {
    Plugin p; // loaded before this module ever used the table
    ASSERT_TRUE(p.ok()) << dlerror();
    void* theirs = p.table();
    ASSERT_NE(std::getenv(mfw::singletonTableVariableName().c_str()), nullptr);
    EXPECT_EQ(mfw::singletonTable(), theirs);
    EXPECT_EQ(&vqm::envMutex(), p.envMutex());
}

} // namespace
