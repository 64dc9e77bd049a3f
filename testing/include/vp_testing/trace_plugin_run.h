// Trace plugin tests: a plugin module loaded through the real trace plugin manager over
// components given by instance path, its instances registered with a model context, and a
// minimal traced component for the fakes the tests build. Needs the plugin manager's headers
// and library (the plugin tests link them).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "mfw/v1_scheduler.h"
#include "rzo/system_trace_interface.h"
#include "vp_testing/model_context.h"

namespace vp_testing {

// A component with a trace interface and nothing else.
struct TracedComponent : vrtapi::CAInterface {
    mfw::ComponentTrace trace;
    explicit TracedComponent(const char* type = "FakeComponent") : trace(type, "") { trace.setOwnerInterface(this); }
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (std::string(name) == "ComponentTraceInterface1" && minRev <= 2) {
            if (revOut)
                *revOut = 2;
            return &trace;
        }
        return nullptr;
    }
};

// A component of an older release: a directory of its own ("SystemTraceInterface1") that lists
// one sub-component, `sub`, whose trace sources are those of `inner` but whose trace interface
// answers "ComponentTraceInterface1" only up to revision 1.
struct OlderTraceDirectory : RZO::v1::SystemTraceInterface {
    struct OlderTrace : RZO::v1::ComponentTraceInterface {
        mfw::ComponentTrace* inner = nullptr;
        vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
            if (std::string(name ? name : "") != IFNAME() || minRev > 1)
                return nullptr;
            if (revOut)
                *revOut = 1;
            return this;
        }
        uint32_t getNumOfTraceSources() override { return inner->getNumOfTraceSources(); }
        RZO::v1::TraceSource* getTraceSource(uint32_t i) override { return inner->getTraceSource(i); }
        RZO::v1::TraceSource* getTraceSourceByName(const char* n) override { return inner->getTraceSourceByName(n); }
        void* getReserved() override { return nullptr; }
        const vrtapi::HUVETargetFeatures_t* getComponentFeatures() override { return inner->getComponentFeatures(); }
        const char* getComponentFeaturesText() override { return inner->getComponentFeaturesText(); }
    };
    std::string sub;
    OlderTrace trace;
    OlderTraceDirectory(const char* subPath, TracedComponent& inner) : sub(subPath) { trace.inner = &inner.trace; }
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (std::string(name ? name : "") != IFNAME() || minRev > 0)
            return nullptr;
        if (revOut)
            *revOut = 0;
        return this;
    }
    uint32_t getComponentCount() override { return 1; }
    const char* getComponentPath(uint32_t i) override { return i == 0 ? sub.c_str() : nullptr; }
    RZO::v1::ComponentTraceInterface* getComponentTrace(uint32_t i) override { return i == 0 ? &trace : nullptr; }
    RZO::v1::ComponentTraceInterface* findComponentTrace(const char* path) override {
        return path && sub == path ? &trace : nullptr;
    }
};

// `settings` is the plugin manager's "|name=value|...path" text. Standard output and error
// of the loading and registration are kept in out and err.
struct TracePluginRun {
    mfw::v1_scheduler::SchedulerInterfaceForComponents scheduler;
    ModelContext context{&scheduler};
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    std::unique_ptr<MFWTraceManager> traceManager;
    mfw::TracePluginManagerImpl plugins;
    std::unique_ptr<TracePluginInstancesManager> instances;
    std::string out, err;
    bool registered = false;

    TracePluginRun(const std::map<std::string, vrtapi::CAInterface*>& components, const std::string& settings) {
        traceManager.reset(new MFWTraceManager(components));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        context.components.registerComponent("rzoRegistry", &rzo);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        plugins.loadPlugins(settings, "");
        std::vector<vrtapi::HUVEParameterValue_t> values;
        for (const auto& p : plugins.getPluginParameterInfos())
            values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
        instances.reset(new TracePluginInstancesManager(plugins.createInstances(values)));
        registered = instances->RegisterInstances(&context.global);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }
    ~TracePluginRun() { release(); }
    void release() {
        if (instances)
            instances->releaseInstances();
        instances.reset();
    }
};

} // namespace vp_testing
