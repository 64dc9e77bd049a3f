// The notewatch plugin: every architectural message ("ArchMsg.<category>.<name>" trace
// sources) of every traced component as a line of text, laid out by the DISPLAY template of
// the source's description, with suppression by pattern and of repeats from one call site.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rzo/plugin_interfaces.h"
#include "rzo/system_trace_interface.h"
#include "rzo/trace_interface.h"
#include "stepscribe/line_buffer.h"
#include "stepscribe/line_template.h"
#include "stepscribe/value_forms.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"

namespace notewatch {

using stepscribe::LineBuffer;
using stepscribe::LineTemplate;

// A field printed through value names and bit ranges.
struct ValueNames {
    uint64_t size = 0;
    std::vector<std::pair<int32_t, uint64_t>> ranges; // (shift, mask), most significant first
    std::vector<std::string> names;
};

// "*" and "?" patterns, whole text.
bool wildcardMatch(const std::string& pattern, const std::string& text);
// Appends the non-empty words of the text (split at spaces, tabs and newlines).
void splitList(const std::string& text, std::vector<std::string>& list);

enum ParameterId : uint32_t {
    P_TRACE_FILE = 0,
    P_SUPPRESS_REPEATED,
    P_SUPPRESS_SOURCES,
    P_SUPPRESS_CATEGORIES,
    P_EXIT_ON_FIRST_OUTPUT = 4,
};

class Notewatch : public RZO::v0::PluginInstance {
public:
    // One subscribed trace source; its address is the trace callback's user data.
    struct SourceInfo {
        // Decides whether an event repeats an earlier one (true: not printed).
        class KeyCompare {
        public:
            virtual bool operator()(const uint8_t* record) = 0;
            virtual bool lastResult() const = 0;
            virtual ~KeyCompare() = default;
        };

        Notewatch* owner = nullptr;
        std::unique_ptr<LineTemplate> line;
        std::string path, shortName, sourceName, messageName;
        uint32_t mask = 0;
        RZO::v1::TraceSource* source = nullptr;
        RZO::v1::EventClass* eventClass = nullptr;
        std::unique_ptr<KeyCompare> key; // null: never a repeat
        // What the compiled line's slots point at.
        std::vector<std::unique_ptr<stepscribe::forms::EnumSlot>> tables;
        std::vector<std::unique_ptr<ValueNames>> valueNames;

        bool sameSubscription(const SourceInfo& o) const {
            return path == o.path && sourceName == o.sourceName && mask == o.mask;
        }
        bool primary() const { return messageName.find('#') == std::string::npos; }
        std::string category() const;
        // Sets s's key comparer from the event-class field at index, or leaves it null.
        static void createKeyCompare(SourceInfo& s, int32_t index);
    };

    Notewatch(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    ~Notewatch() override;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        return registry_.ObtainInterface(name, minRev, revOut);
    }
    vrtapi::HUVEReturn_t RegisterSimulation(vrtapi::CAInterface* simulation) override;
    void release() override { delete this; }
    const char* getName() const override { return name_.c_str(); }

    void setParameters(uint32_t count, const vrtapi::HUVEParameterValue_t* values);
    void setTraceFile(const std::string& name);
    void closeTraceFile();
    void setSuppressSources(const std::string& text);
    void setSuppressCategories(const std::string& text);
    bool isWanted(const std::string& component, const std::string& message, const std::string& category) const;
    std::vector<std::unique_ptr<SourceInfo>> collectSources();
    void updateSubscriptions();
    static void onTraceEvent(void* user, const RZO::v1::EventClass* k, const uint8_t* record);

    // The source's line, compiled from its name, short component name and description.
    std::unique_ptr<LineTemplate> compileSource(SourceInfo& s);

    bool suppressRepeated() const { return suppressRepeated_; }
    bool exitOnFirstOutput() const { return exitOnFirstOutput_; }
    const std::vector<std::string>& sourcePatterns() const { return sourcePatterns_; }
    const std::vector<std::string>& categoryPatterns() const { return categoryPatterns_; }
    const std::vector<std::unique_ptr<SourceInfo>>& subscriptions() const { return subscriptions_; }
    FILE* output() const { return output_; }

private:
    void compilePlaceholder(SourceInfo& s, LineTemplate& t, const std::string& d, std::size_t& i);

    RZO::v1::SystemTraceInterface* system_ = nullptr;
    std::string name_;
    std::string traceFile_;
    FILE* output_ = stdout;
    bool suppressRepeated_ = true;
    bool exitOnFirstOutput_ = false;
    std::vector<std::unique_ptr<SourceInfo>> subscriptions_;
    std::vector<std::string> sourcePatterns_, categoryPatterns_;
    LineBuffer buffer_{800};
    vrtapi::CAInterfaceRegistry registry_{"Notewatch"};
};

// Counts the values of a key field of 1, 2, 4 or 8 bytes: only a value's first event prints.
template <class T>
class KeyCompare_impl : public Notewatch::SourceInfo::KeyCompare {
public:
    explicit KeyCompare_impl(uint64_t offset) : offset_(offset) {}
    bool operator()(const uint8_t* record) override {
        T key;
        std::memcpy(&key, record + offset_, sizeof key);
        uint32_t& count = counts_[key];
        last_ = count != 0;
        ++count; // wraps: a value seen 2^32 times prints again
        return last_;
    }
    bool lastResult() const override { return last_; }

private:
    uint64_t offset_;
    std::map<T, uint32_t> counts_;
    bool last_ = false;
};

// A supplemental message follows its primary's latest decision.
class KeyCompare_supplemental_event : public Notewatch::SourceInfo::KeyCompare {
public:
    explicit KeyCompare_supplemental_event(const Notewatch::SourceInfo::KeyCompare* primary) : primary_(primary) {}
    bool operator()(const uint8_t*) override {
        if (primary_)
            last_ = primary_->lastResult();
        return last_;
    }
    bool lastResult() const override { return last_; }

private:
    const Notewatch::SourceInfo::KeyCompare* primary_;
    bool last_ = false;
};

class NotewatchPluginFactory : public RZO::v1::PluginFactory {
public:
    NotewatchPluginFactory();
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        return registry_.ObtainInterface(name, minRev, revOut);
    }
    uint32_t getNumberOfParameters() override { return 5; }
    vrtapi::HUVEReturn_t getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) override;
    vrtapi::CAInterface* instantiate(const char* name, uint32_t count,
                                     const vrtapi::HUVEParameterValue_t* values) override;
    void release() override {}
    const char* getType() const override { return "TRACE"; }

private:
    vrtapi::CAInterfaceRegistry registry_{"NotewatchPluginFactory"};
};

NotewatchPluginFactory& pluginFactory();
// The five parameter records, in id order.
const std::vector<vrtapi::HUVEParameterInfo_t>& parameterTable();

} // namespace notewatch
