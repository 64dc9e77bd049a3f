// The cycles-per-instruction plugin ("CPIPerClass"): reads the class file named by "cpi_file"
// at instantiation and offers the core library a handler per core.
#pragma once

#include <atomic>
#include <memory>

#include "cpiperclass/profiles.h"
#include "mfw/generic_plugin.h"

namespace CPIPerClass {

// The plugin's profiles. A later class file that was read is built into a copy that replaces the
// current set, whether or not the build succeeded; sets replaced stay alive for the handlers bound
// to them.
struct ProfileSets {
    ProfileSets() : current(new CpuProfileSet), published(current.get()) {}
    bool Load(const std::string& path);
    std::unique_ptr<CpuProfileSet> current;
    // What handlers read: `current`, stored only once it is whole.
    std::atomic<const CpuProfileSet*> published;
    std::vector<std::unique_ptr<CpuProfileSet>> replaced;
};

class PluginImplementation : public CPIPluginInterface {
public:
    explicit PluginImplementation(ProfileSets* profiles) : profiles_(profiles) {}
    bool LoadFile(const char* path) override;
    mfw::CpiPluginHandlerInterface* GetHandler(const char* instanceName, const char* cpuType) override;
    void ReleaseHandler(mfw::CpiPluginHandlerInterface* handler) override { delete handler; }

private:
    ProfileSets* profiles_;
};

} // namespace CPIPerClass

class CPIPerClassPlugin : public mfw::FactoryPlugin<CPIPluginInterface> {
public:
    CPIPerClassPlugin();
    ~CPIPerClassPlugin() override;

    static std::vector<vrtapi::HUVEParameterInfo_t> Parameters();
    static const char* GetTypeName() { return "CPI"; }
    static RZO::v0::PluginInstance* Instantiate(const char* name, uint32_t count,
                                                const vrtapi::HUVEParameterValue_t* values);

    CPIPluginInterface* create() override;
    bool loaded() const { return loaded_; }
    CPIPerClass::CpuProfileSet& profileSet() { return *profiles_->current; }

private:
    std::unique_ptr<CPIPerClass::ProfileSets> profiles_;
    bool loaded_ = false;
};
