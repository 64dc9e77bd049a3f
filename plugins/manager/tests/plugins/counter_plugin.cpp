// Test plugin "counter": a typed factory (kind TRACE) with an integer, a boolean
// and a text parameter. An instance counts the events of the trace source named
// by its "source" parameter ("component/source") and reports on standard output.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "mfw/component_registry.h"
#include "rzo/plugin_interfaces.h"
#include "rzo/system_trace_interface.h"

// C linkage keeps the symbol name unmangled and default visibility exports it even in a build that
// hides symbols; a lookup by the plain name "GetCAInterface" needs both.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// These ids are not positions: limit has id 7 but stands at index 0 of the factory's list. The
// factory, the instance constructor and the run-time view all match on them, so they have to stay
// in step.
enum { P_LIMIT = 7, P_VERBOSE = 8, P_SOURCE = 9 };

class CounterInstance;

// Run-time view of the limit: the one parameter, id 7.
class CounterParameters : public RZO::v0::ParameterInterface {
public:
    // Keeps the address of the instance's limit, so this object must not be used after that
    // instance is gone.
    explicit CounterParameters(int64_t* limit) : limit_(limit) {}
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // Pages through a list of one. Start 0 with room for at least one entry yields one; start 1,
    // or a desired count of 0, yields *actual = 0 and leaves params untouched.
    vrtapi::HUVEReturn_t getParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                       vrtapi::HUVEParameterInfo_t* params) override {
        *actual = start == 0 && desired > 0 ? 1 : 0;
        if (*actual)
            params[0] = vrtapi::HUVEParameterInfo_t(P_LIMIT, "limit", vrtapi::HUVE_PARAM_INT, "how far to count", 1,
                                                    INT64_MIN, INT64_MAX, 0, "");
        return vrtapi::HUVE_STATUS_OK;
    }
    // Refuses every name, the limit included; its description is available through getParameters
    // only.
    vrtapi::HUVEReturn_t getParameterInfo(const char*, vrtapi::HUVEParameterInfo_t*) override {
        return vrtapi::HUVE_STATUS_IllegalArgument;
    }
    // The caller fills in parameterID beforehand and this adds the values. Entries with other ids
    // are left as they were and not counted: ids {7, 8} give *read = 1 and still an OK status.
    vrtapi::HUVEReturn_t getParameterValues(uint32_t count, uint32_t* read, vrtapi::HUVEParameterValue_t* out) override {
        *read = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (out[i].parameterID == P_LIMIT) {
                out[i].intValue = *limit_;
                ++*read;
            }
        return vrtapi::HUVE_STATUS_OK;
    }
    // Writes straight into the instance, so the new limit holds at once. Other ids are skipped
    // without an error, and if id 7 occurs twice the last value stays.
    vrtapi::HUVEReturn_t setParameters(uint32_t count, const vrtapi::HUVEParameterValue_t* in,
                                       vrtapi::HUVEFactoryErrorMessage_t*) override {
        for (uint32_t i = 0; i < count; ++i)
            if (in[i].parameterID == P_LIMIT)
                *limit_ = in[i].intValue;
        return vrtapi::HUVE_STATUS_OK;
    }

private:
    int64_t* limit_;
};

// Lives from the factory's instantiate until release, which deletes it. RegisterSimulation may
// attach it to one event class in between, and that attachment has to end before the object does.
class CounterInstance : public RZO::v0::PluginInstance {
public:
    // Values are matched by id, so their order is free. A parameter that is not passed keeps its
    // initial 0 or empty text.
    CounterInstance(const char* name, uint32_t n, const vrtapi::HUVEParameterValue_t* values) : name_(name) {
        for (uint32_t i = 0; i < n; ++i) {
            if (values[i].parameterID == P_LIMIT)
                limit_ = values[i].intValue;
            else if (values[i].parameterID == P_VERBOSE)
                verbose_ = values[i].intValue;
            else if (values[i].parameterID == P_SOURCE)
                source_ = vrtapi::getText(values[i].stringValue);
        }
        std::printf("[%s] created values=%u limit=%" PRId64 " verbose=%" PRId64 " source=%s\n", name_.c_str(), n,
                    limit_, verbose_, source_.c_str());
        // Standard output is usually fully buffered when it goes to a pipe. Flushing makes the
        // line available at once and keeps it if the process ends abruptly.
        std::fflush(stdout);
    }

    // A minimum revision above 0 is refused for every name. The parameter view is a separate
    // object inside this one, so its pointer is valid only until release.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (minRev == 0 && (!std::strcmp(name, "PluginInstance0") || !std::strcmp(name, "vrtapi.CAInterface"))) {
            if (revOut)
                *revOut = 0;
            return this;
        }
        if (minRev == 0 && !std::strcmp(name, "ParameterInterface0"))
            return &parameters_;
        return nullptr;
    }

    // Either interface may be absent: the cast keeps a null pointer null, and the report prints
    // "no" for it. The report comes before any check that can fail, so it appears on refused
    // registrations too.
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) override {
        auto* system = static_cast<RZO::v1::SystemTraceInterface*>(
            simulation->ObtainInterface("SystemTraceInterface1", 0, nullptr));
        auto* components = static_cast<mfw::ComponentRegistry*>(
            simulation->ObtainInterface("mfw.ComponentRegistry", 0, nullptr));
        std::printf("[%s] registered trace=%s components=%s count=%u\n", name_.c_str(), system ? "yes" : "no",
                    components ? "yes" : "no", system ? system->getComponentCount() : 0u);
        std::fflush(stdout);
        // Having no source is a valid setup; the instance then registers successfully and later
        // reports events=0.
        if (source_.empty())
            return vrtapi::HUVE_STATUS_OK;
        // Splits at the first slash: "a/b/c" means component "a" and source "b/c". A text without
        // a slash is refused.
        const size_t slash = source_.find('/');
        if (!system || slash == std::string::npos)
            return vrtapi::HUVE_STATUS_IllegalArgument;
        RZO::v1::ComponentTraceInterface* trace = system->findComponentTrace(source_.substr(0, slash).c_str());
        RZO::v1::TraceSource* source =
            trace ? trace->getTraceSourceByName(source_.substr(slash + 1).c_str()) : nullptr;
        // An unknown component, source or event class all end in a null eventClass_. One check
        // covers the three cases, and release then has nothing to detach.
        eventClass_ = source ? source->getEventClass(1) : nullptr;
        if (!eventClass_)
            return vrtapi::HUVE_STATUS_IllegalArgument;
        eventClass_->RegisterCallback(&CounterInstance::onEvent, this);
        return vrtapi::HUVE_STATUS_OK;
    }

    // Detaching comes first because an event arriving after the delete would reach freed memory.
    // The report also has to precede the delete, as it reads members. Deleting itself requires an
    // instance made with new, as the factory does.
    void release() override {
        if (eventClass_)
            eventClass_->UnregisterCallback(&CounterInstance::onEvent, this);
        std::printf("[%s] released events=%" PRIu64 "\n", name_.c_str(), events_);
        std::fflush(stdout);
        delete this;
    }

    const char* getName() const override { return name_.c_str(); }

private:
    // Static so that it fits a plain function pointer; the instance comes back through the user
    // pointer given at registration.
    static void onEvent(void* user, const RZO::v1::EventClass*, const uint8_t*) {
        ++static_cast<CounterInstance*>(user)->events_;
    }

    std::string name_;
    int64_t limit_ = 0, verbose_ = 0;
    std::string source_;
    RZO::v1::EventClass* eventClass_ = nullptr;
    uint64_t events_ = 0;
    // Bound to this object's own limit_. A copied instance would still have its view pointing at
    // the limit of the original, so instances should not be copied.
    CounterParameters parameters_{&limit_};
};

class CounterFactory : public RZO::v1::PluginFactory {
public:
    // Reports revision 1 for "PluginFactory0" whether the caller asks for at least 0 or 1. Asking
    // for 2 gives null and leaves *revOut unchanged.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (!std::strcmp(name, "PluginFactory0") && minRev <= 1) {
            if (revOut)
                *revOut = 1;
            return this;
        }
        if (!std::strcmp(name, "vrtapi.CAInterface") && minRev == 0) {
            if (revOut)
                *revOut = 0;
            return this;
        }
        return nullptr;
    }
    // Has to equal the number of entries getParameterInfos writes, since that method fills indices
    // 0 to 2 without knowing the size of the array.
    uint32_t getNumberOfParameters() override { return 3; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override {
        // The default 0x100000000 is 2^32, so it survives only if the value is carried in 64 bits;
        // cut to 32 bits it would become 0.
        infos[0] = vrtapi::HUVEParameterInfo_t(P_LIMIT, "limit", vrtapi::HUVE_PARAM_INT, "how far to count", 0,
                                               INT64_MIN, INT64_MAX, INT64_C(0x100000000), "");
        infos[1] = vrtapi::HUVEParameterInfo_t(P_VERBOSE, "verbose", vrtapi::HUVE_PARAM_BOOL, "talk more", 0, 0, 1, 0,
                                               "");
        infos[2] = vrtapi::HUVEParameterInfo_t(P_SOURCE, "source", vrtapi::HUVE_PARAM_STRING,
                                               "component/source to count", 0, 0, 0, 0, "");
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::CAInterface* instantiate(const char* name, uint32_t n, const vrtapi::HUVEParameterValue_t* values) override {
        return new CounterInstance(name, n, values);
    }
    // The factory is a static object, so there is nothing to free and repeated calls do no harm.
    void release() override {}
    const char* getType() const override { return "TRACE"; }
};

CounterFactory factory;

} // namespace

PLUGIN_EXPORT vrtapi::CAInterface* GetCAInterface() { return &factory; }
