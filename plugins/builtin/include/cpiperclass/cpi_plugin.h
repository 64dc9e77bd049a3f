// The cycles-per-instruction plugin ("CPIPerClass"): reads the class file named by "cpi_file"
// at instantiation and offers the core library a handler per core.
#pragma once

#include <memory>

#include "cpiperclass/profiles.h"
#include "mfw/generic_plugin.h"

namespace CPIPerClass {

class PluginImplementation : public CPIPluginInterface {
public:
    explicit PluginImplementation(CpuProfileSet* profiles) : profiles_(profiles) {}
    bool LoadFile(const char* path) override;
    mfw::CpiPluginHandlerInterface* GetHandler(const char* instanceName, const char* cpuType) override;
    void ReleaseHandler(mfw::CpiPluginHandlerInterface* handler) override { delete handler; }

private:
    CpuProfileSet* profiles_;
};

// Reads and builds one class file into the set; false when either fails.
bool LoadInto(CpuProfileSet& set, const std::string& path);

} // namespace CPIPerClass

class CPIPerClassPlugin : public mfw::FactoryPlugin<CPIPluginInterface> {
public:
    CPIPerClassPlugin();
    ~CPIPerClassPlugin() override;

    static std::vector<vrtapi::HUVEParameterInfo_t> Parameters();
    static const char* TypeName() { return "CPI"; }
    static RZO::v0::PluginInstance* Instantiate(const char* name, uint32_t count,
                                                const vrtapi::HUVEParameterValue_t* values);

    CPIPluginInterface* create() override;
    bool loaded() const { return loaded_; }
    CPIPerClass::CpuProfileSet& profileSet() { return *profiles_; }

private:
    std::unique_ptr<CPIPerClass::CpuProfileSet> profiles_;
    bool loaded_ = false;
};
