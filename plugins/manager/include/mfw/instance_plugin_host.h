// The debug server's side of the plugins it hosts, reached through one debug-server instance
// of this process (the engine's): plugin_load, instance_checkFunctionSupport,
// plugin_getInstantiationParameterInfo and plugin_instantiate, each waited for.
#pragma once

#include "dbgsrv/instance_requests.h"
#include "mfw/oniv_plugin_host.h"

namespace mfw {

class InstancePluginHost : public OnivPluginHost {
public:
    // `requests`: not owned, outlives the host.
    explicit InstancePluginHost(dbgsrv::InstanceRequests* requests) : requests_(requests) {}

    bool pluginLoad(const std::string& path, std::vector<std::pair<uint64_t, std::string>>& instances) override;
    bool supportsInstantiate(uint64_t instId, bool& supported) override;
    bool getInstantiationParameterInfo(uint64_t instId, std::vector<OnivResource>& out) override;
    // Values of "string" parameters go as text; the others as numbers where they read as one
    // (true/false as 1/0), else as text.
    bool instantiate(uint64_t instId, const std::string& instName, const std::vector<OnivParameterValue>& paramValues,
                     bool& success, std::vector<OnivError>& errors) override;

private:
    bool ask(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result);
    dbgsrv::InstanceRequests* requests_;
};

} // namespace mfw
