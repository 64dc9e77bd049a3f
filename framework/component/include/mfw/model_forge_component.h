// Base of every generated component class.
#pragma once

#include "cp/serialization.h"
#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "mfw/exec_protocols.h"
#include "mfw/huve_base.h"
#include "mfw/mt_domain_config.h"
#include "mfw/parameters.h"
#include "mfw/simulation_context.h"
#include "mfw/text.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vrtapi { class CAInterface; }
namespace vrtapi { class ComponentInstanceMaker; }
namespace vrtapi { class HUVE; }
namespace mfw {
class HUVEBase;
class EventSourceBase;
namespace v1_scheduler { class SchedulerInterfaceForComponents; }
} // namespace mfw

class ModelForgeComponent : public mfw::ComponentWithPorts, public cp::Serializable {
public:
    // One property of the type; a table ends with a null name. A length of 0
    // means a NUL-terminated value, otherwise the value's byte count.
    struct PropertyEntry {
        const char* name;
        const char* value;
        std::size_t length;
    };
    struct Message {
        std::string text;
        int severity;
    };
    // Tables handed to the debug object when it is set up.
    struct DebugDescription {
        const void* registers = nullptr;
        uint32_t registerCount = 0;
        const void* registerAccesses = nullptr;
        uint32_t registerAccessCount = 0;
        const vrtapi::HUVEParameterInfo_t* parameters = nullptr;
        uint32_t parameterCount = 0;
    };

    // `name` is "<parent instance name>:<child name>" or a plain name.
    ModelForgeComponent(const char* name, mfw::SimulationContext* context, const mfw::Params& params,
                        const PropertyEntry* properties);
    ~ModelForgeComponent() override;

    std::string getName() const override { return shortName; }
    std::string getHierarchicalName() const override { return instanceName; }
    void childAdded(mfw::ComponentBase* child) override;
    void childRemoved(mfw::ComponentBase* child) override;
    void populateChildHUVEMaps(HUVEMap& map, const std::string& prefix) override;
    // Default: reports that the component cannot be checkpointed.
    void serialize(const char* name, cp::SerializationInterface* s) override;
    void serializeComponent(const char* name, cp::SerializationInterface* s) { serialize(name, s); }

    // Queued while deferred or while nothing receives "message"; a fatal one
    // then prints the queue and the message and aborts.
    void message(const std::string& text, int severity);
    void printMessage(int severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void flushDeferredMessages(bool print);
    void endMessageDeferral();

    // Path without the top component's name.
    std::string getInstancePath() const;
    // The name a child's factory is given: this component's full name, ":" and the child's
    // instance name, so that the child's own full name is this one's, ".", the instance name.
    std::string makeChildInstanceName(const std::string& childName) const;
    // The text the instantiation parameters give for `name`, or `defaultValue` when they lack it.
    static std::string getStringParameter(const mfw::Params& params, const std::string& name,
                                          const char* defaultValue);

    // A child's "vrtapi.HUVE2" in a debug map (exact name match), or null.
    static vrtapi::HUVE* findChildHUVE(const std::string& name, const HUVEMap& map);
    // Sets one parameter of a component through its debug interface by name: both values are
    // passed (the parameter's type picks one; the text is cut at 1023 characters). False when
    // the interface is null, the parameter is unknown or the setting fails.
    static bool setChildParameter(vrtapi::HUVE* huve, const std::string& name, int64_t value, const char* text);
    // Checks the "mtdomains" and "mtdomains_tool_config" properties (parameters
    // substituted, call lists parsed); problems become one queued error message and
    // set errorsReported. The no-argument form discards the result.
    void applyMTDomainsConfig(MTDomainToolConfig& out);
    void applyMTDomainsConfig();
    bool hasReportedErrors() const { return errorsReported; }
    void registerDebugDescription(const void* registers, uint32_t registerCount, const void* accesses,
                                  uint32_t accessCount, const vrtapi::HUVEParameterInfo_t* parameters,
                                  uint32_t parameterCount);
    const DebugDescription& debugDescription() const { return debugDescription_; }

    // The debug object generated code creates during "configure" (not owned).
    void setDebugInterface(mfw::HUVEBase* huve) { debugInterface = huve; }
    mfw::HUVEBase* getDebugInterface() const { return debugInterface; }
    // After setDebugInterface: hands the register tables and parameterInfos to the
    // debug object's one-time set-up, fetches the scheduler and fills the
    // debug-server properties ("executes_software" converted with std::stoull,
    // which throws for a text that is not a number).
    void registerDebugInterfaces(const mfw::HUVERegisterDescriptor* registers, uint32_t registerCount,
                                 const mfw::HUVERegisterHooks* hooks, uint32_t hookCount,
                                 const mfw::ParameterAccessEntry* accessors, uint32_t accessorCount);
    // The same, as generated debug set-ups call it.
    void declareDebugTables(const mfw::HUVERegisterDescriptor* registers, uint32_t registerCount,
                            const mfw::HUVERegisterHooks* hooks, uint32_t hookCount,
                            const mfw::ParameterAccessEntry* accessors, uint32_t accessorCount) {
        registerDebugInterfaces(registers, registerCount, hooks, hookCount, accessors, accessorCount);
    }
    // The same, under the name a type's register-map builder hands its tables over by.
    void registerDebugDescription(const mfw::HUVERegisterDescriptor* registers, uint32_t registerCount,
                                  const mfw::HUVERegisterHooks* hooks, uint32_t hookCount,
                                  const mfw::ParameterAccessEntry* accessors, uint32_t accessorCount) {
        registerDebugInterfaces(registers, registerCount, hooks, hookCount, accessors, accessorCount);
    }
    // The same, as the DMA components' debug items are handed over.
    void defineDebugInterface(const mfw::HUVERegisterDescriptor* registers, uint32_t registerCount,
                              const mfw::HUVERegisterHooks* hooks, uint32_t hookCount,
                              const mfw::ParameterAccessEntry* accessors, uint32_t accessorCount) {
        registerDebugInterfaces(registers, registerCount, hooks, hookCount, accessors, accessorCount);
    }
    // The same, as the memory devices' and the control processors' debug set-ups call it.
    void setupDebugInterface(const mfw::HUVERegisterDescriptor* registers, uint32_t registerCount,
                             const mfw::HUVERegisterHooks* hooks, uint32_t hookCount,
                             const mfw::ParameterAccessEntry* accessors, uint32_t accessorCount) {
        registerDebugInterfaces(registers, registerCount, hooks, hookCount, accessors, accessorCount);
    }
    void installDebugTables(const mfw::HUVERegisterDescription* registers, uint32_t registerCount,
                            const mfw::HUVERegisterAccess* hooks, uint32_t hookCount,
                            const mfw::HUVEParameterAccess* accessors, uint32_t accessorCount) {
        registerDebugInterfaces(registers, registerCount, hooks, hookCount, accessors, accessorCount);
    }
    // The second entry of publishPortArrayElement: "name[index]".
    bool publishPortArrayElementB(const std::string& name, mfw::Port* port, unsigned int index) {
        return publishPortArrayElement(name, port, index);
    }
    // The component's debug-server instance (made by registerDebugInterfaces when the
    // simulation has a debug server); it leaves the server with terminate or destruction.
    // The debug server's handle of the instance "component.<path>", or null.
    void* getDebugServerInstance() const { return onivInstance; }
    void releaseDebugServerInstance();
    // Properties a debug-server instance of this component carries.
    const std::map<std::string, std::string>& debugServerProperties() const { return debugServerProperties_; }
    uint64_t debugServerExecutesSoftware() const { return executesSoftware_; }
    // "mfw.SchedulerInterfaceForComponents" revision 1 of the global "scheduler"; null on failure.
    void fetchSchedulerInterface();
    void ensureSchedulerInterface() {
        if (!schedulerInterface) fetchSchedulerInterface();
    }
    mfw::v1_scheduler::SchedulerInterfaceForComponents* getSchedulerInterface() const { return schedulerInterface; }
    void addHiddenTraceSource(mfw::EventSourceBase* source);
    // "vrtapi.SHUVE2" of the debug object; null without one.
    vrtapi::HUVE* getSHUVEInterface();
    void setDebugExecutionMode(int mode);
    // The component's parameter rows: its own copies or a table it refers to.
    struct ParameterInfoRows {
        const vrtapi::HUVEParameterInfo_t* rows = nullptr;
        std::size_t count = 0;
        const vrtapi::HUVEParameterInfo_t* begin() const { return rows; }
        const vrtapi::HUVEParameterInfo_t* end() const { return rows + count; }
        const vrtapi::HUVEParameterInfo_t* data() const { return rows; }
        std::size_t size() const { return count; }
        bool empty() const { return count == 0; }
        const vrtapi::HUVEParameterInfo_t& operator[](std::size_t i) const { return rows[i]; }
    };
    void addParameterInfo(const vrtapi::HUVEParameterInfo_t& info);
    // Rows that outlive the component (a type's described table) are referred to, not copied
    // (a row is a few KiB); copied when other rows come before or after them.
    void addParameterInfos(const vrtapi::HUVEParameterInfo_t* rows, uint32_t count);
    ParameterInfoRows getParameterInfos() const {
        if (sharedParameterInfos_) return {sharedParameterInfos_, sharedParameterInfoCount_};
        return {parameterInfos.data(), parameterInfos.size()};
    }
    const mfw::Params& getParameters() const { return parameters; }
    using PropertyMap = std::map<std::string, std::string>;
    const PropertyMap& getProperties() const { return properties; }
    // An absent key reads as empty text.
    std::string getPropertyText(const std::string& key) const;
    const std::string& getExtendedTargetFeatures() const { return extendedTargetFeatures; }
    const std::string& getChildHUVEPrefix() const { return childHUVEPrefix; }
    void requestSimShutdown();
    void requestHUVERefresh(unsigned int value);
    void appendExtendedTargetFeatures(const std::string& text) { extendedTargetFeatures += text; }
    // The engine's global interface through its "simExec" port; null when unreachable.
    vrtapi::CAInterface* getGlobalInterfaceFromEngine();

    mfw::MFWControlProtocol& getControlPort() { return controlPort; }
    // Made with the first child: a leaf never needs it.
    mfw::MFWControlProtocol& getChildControlPort();
    const std::vector<Message>& deferredMessages() const { return messages; }
    bool isDeferringMessages() const { return deferMessages; }

protected:
    std::string shortName;
    mfw::SimulationContext* simulationContext;
    mfw::HUVEBase* debugInterface = nullptr; // not owned
    std::map<std::string, vrtapi::CAInterface*> huveMap;
    mfw::Params parameters;
    // Built once for every set of entries: instances of a type carry the same table.
    std::shared_ptr<const PropertyMap> propertyTable_;
    const PropertyMap& properties;
    mfw::HUVEProtocol huveProtocolPort;
    std::map<std::string, std::string> applications;
    void* onivInstance = nullptr;
    vrtapi::ComponentInstanceMaker* instanceMaker_ = nullptr;
    std::string childHUVEPrefix;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* schedulerInterface = nullptr;
    std::vector<vrtapi::HUVEParameterInfo_t> parameterInfos;
    const vrtapi::HUVEParameterInfo_t* sharedParameterInfos_ = nullptr;
    uint32_t sharedParameterInfoCount_ = 0;
    std::string instanceName;
    std::string extendedTargetFeatures;
    mfw::MFWControlProtocol controlPort;
    std::unique_ptr<mfw::MFWControlProtocol> childControlPort;
    std::vector<Message> messages;
    bool deferMessages = true;
    bool errorsReported = false;
    // Formats printMessage's text.
    std::unique_ptr<qzs::FsPrintfHelper> printfHelper;

private:
    void createDebugServerInstance();
    DebugDescription debugDescription_;
    std::map<std::string, std::string> debugServerProperties_;
    uint64_t executesSoftware_ = 0;
};
