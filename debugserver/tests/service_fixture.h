// A model's instance and a debugger calling it the way clients do, on one in-process global
// instance: the fixture of the service tests.
#pragma once

#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/instance_services.h"

#include <gtest/gtest.h>

#include <string>

namespace service_test {

struct Target {
    explicit Target(oniv::r0master::OnivConnectionInterface* c, const char* name = "component.model")
        : instance(c, name, oniv::r0master::OnivInstance::THROW_ON_ERROR) {}
    oniv::OnivInstanceServices& services() { return instance.getServices(); }
    oniv::r0master::OnivInstance instance;
};

struct Client {
    Client(oniv::r0master::OnivConnectionInterface* c, const Target& t, const char* name = "client.dbg")
        : client(c, name, oniv::r0master::OnivInstance::THROW_ON_ERROR), calls(&client),
          target(t.instance.getInstId()) {}
    // The answer (or error message) of `method`, which must end with `expect`; "instId:T" in
    // `params` names the target.
    std::string call(const std::string& method, std::string params, int32_t expect = oniv::E_ok) {
        const size_t at = params.find("instId:T");
        if (at != std::string::npos) params.replace(at, 8, "instId:" + std::to_string(target));
        std::string out;
        EXPECT_EQ(calls.call(method, params, out), expect) << method << " " << params << ": " << out;
        return out;
    }
    oniv::r0master::OnivInstance client;
    dbgsrv::InstanceCallRequests calls;
    uint64_t target = 0;
};

// One call and what it must answer: its code and its text (result or error message).
struct Case {
    const char* method;
    std::string params;
    int32_t code;
    std::string answer;
};

inline void runCases(Client& d, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(d.call(c.method, c.params, c.code), c.answer) << c.method << " " << c.params;
}

// A FunctionInfo as the instance serves it: description, args, errors and retval present.
inline void expectFunctionInfo(Client& d, const std::string& name) {
    const std::string info = d.call("instance_getFunctionInfo", "{instId:T,prefix:'" + name + "'}");
    for (const char* part : {"\"description\":", "\"args\":{", "\"errors\":[", "\"retval\":{"})
        EXPECT_NE(info.find(part), std::string::npos) << name << ": " << info;
}

} // namespace service_test
