#include <memory>

#include "vdl/exported_subsystem.h"
#include "vdl/run_requests.h"
#include "vdl/simulation_engine.h"
#include "vdl/vdl_params.h"
#include "vrtapi/huve_types.h"

namespace vdl {

namespace {

std::vector<ParameterDescription> describe(const std::vector<vrtapi::HUVEParameterInfo_t>& infos)
{
    std::vector<ParameterDescription> out;
    for (const vrtapi::HUVEParameterInfo_t& info : infos) {
        ParameterDescription d;
        d.name = vrtapi::getText(info.name);
        d.type = int(int32_t(info.dataType));
        d.description = vrtapi::getText(info.description);
        d.runTime = info.isRunTime != 0;
        d.defaultInt = info.defaultValue;
        d.defaultString = vrtapi::getText(info.defaultString);
        out.push_back(std::move(d));
    }
    return out;
}

// Every parameter the engine knows, as it names them: what a program that brings the layer up
// itself gets.
class EngineParameterAccess : public ParameterAccess {
public:
    bool setParameter(const std::string& name, const std::string& value) override
    {
        return SimulationEngine::get()->setParameter(name, value);
    }

    bool getParameter(const std::string& name, std::string& value) override
    {
        return SimulationEngine::get()->getParameter(name, value);
    }

    std::map<std::string, std::string> getParameterValues() override
    {
        return SimulationEngine::get()->getParameterValues();
    }

    std::vector<ParameterDescription> getParameterInfos() override
    {
        return describe(SimulationEngine::get()->getParameterInfos());
    }

    void readConfigurationFile(const std::string& file,
                               const std::function<void(const std::string&)>& say) override
    {
        run_requests().configFiles.push_back(file);
        SimulationEngine::get()->readConfigurationFile(file, say);
    }
};

// Parameters of the single exported subsystem and of the plugins. Names are
// listed as those of the standalone platform (no top prefix). Configuration
// files are read by the engine at once.
class SubsystemParameterAccess : public ParameterAccess {
public:
    explicit SubsystemParameterAccess(ExportedVirtualSubsystem* evs) : evs_(evs) {}

    // The engine's own dispatch, as a configuration file's lines take it: a name below the top,
    // with the top's name in front, or for every subsystem ("*.").
    bool setParameter(const std::string& name, const std::string& value) override
    {
        return SimulationEngine::get()->setParameter(name, value);
    }

    bool getParameter(const std::string& name, std::string& value) override
    {
        return SimulationEngine::get()->getParameter(name, value);
    }

    std::map<std::string, std::string> getParameterValues() override
    {
        std::map<std::string, std::string> values = SimulationEngine::get()->getPluginParameterValues();
        if (evs_)
            for (auto& [name, value] : evs_->getParameterValues())
                values.emplace(name, value);   // the first value of a name stays
        return values;
    }

    std::vector<ParameterDescription> getParameterInfos() override
    {
        if (!evs_)
            return {};
        std::vector<vrtapi::HUVEParameterInfo_t> infos = evs_->getParameterInfos();
        // The plugins' parameters follow the subsystem's.
        SimulationEngine* engine = SimulationEngine::get();
        for (const vrtapi::HUVEParameterInfo_t& info : engine->getParameterInfos())
            if (engine->isPluginParameter(vrtapi::getText(info.name)))
                infos.push_back(info);
        return describe(infos);
    }

    void readConfigurationFile(const std::string& file,
                               const std::function<void(const std::string&)>& say) override
    {
        run_requests().configFiles.push_back(file);
        SimulationEngine::get()->readConfigurationFile(file, say);
    }

private:
    ExportedVirtualSubsystem* evs_;
};

} // namespace

ParameterAccess& engine_parameter_access()
{
    static EngineParameterAccess access;
    return access;
}

std::unique_ptr<ParameterAccess> make_subsystem_parameter_access(ExportedVirtualSubsystem* evs)
{
    return std::make_unique<SubsystemParameterAccess>(evs);
}

} // namespace vdl

