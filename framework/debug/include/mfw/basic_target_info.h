// The description of a hand-written component type: its derived class names the
// type and appends its parameters; the records the factory and the debug interface
// publish are built from it on first request.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "mfw/factory.h"
#include "mfw/huve_parameters.h"
#include "vrtapi/huve_types.h"

class BasicTargetInfo {
public:
    // Version text of every description.
    static constexpr const char* kVersion = "0.11.34";

    BasicTargetInfo();
    virtual ~BasicTargetInfo();
    BasicTargetInfo(const BasicTargetInfo&) = delete;
    BasicTargetInfo& operator=(const BasicTargetInfo&) = delete;

    // ---- consumer side (each runs describe first, once) ----
    const vrtapi::HUVETargetInfo_t* getTargetInfo();
    // numberOfParameters + 1 records; the last one is empty.
    const vrtapi::HUVEParameterInfo_t* getParameterInfos();
    const mfw::SubcomponentInfo& getFactoryDescription();
    // Fresh array (owned by the caller) with every name prefixed.
    std::unique_ptr<vrtapi::HUVEParameterInfo_t[]> getPrefixedParameterInfos(const std::string& prefix);
    // Record and block for the instance "cpu<n>", owned by this object.
    const mfw::SubcomponentInfo& getCoreFactoryDescription(uint32_t n);
    // The parameters as PARAMETER { ... } declarations.
    std::string writeParameterDeclarations();

    uint32_t parameterCount();
    const std::string& typeName() { ensureDescribed(); return typeName_; }
    const std::string& category() { ensureDescribed(); return category_; }

protected:
    // Names the type and appends the parameters.
    virtual void describe() = 0;

    void setPeripheralInfo(const char* typeName, const char* description, const char* instanceName);
    void setCoreInfo(const char* typeName, const char* description, const char* instanceName);
    void setClusterInfo(const char* typeName, const char* description, const char* instanceName);
    // A type whose description carries its own version text (empty included).
    void setVersionText(const char* version) { version_ = version ? version : ""; }
    void addBoolParameter(const char* name, bool defaultValue, bool isRunTime, const char* description);
    // defaultText: the default as the type's listing prints it, where it has one.
    void addIntParameter(const char* name, int64_t minValue, int64_t maxValue, int64_t defaultValue, bool isRunTime,
                         const char* description, const char* defaultText = "");
    void addStringParameter(const char* name, const char* defaultValue, bool isRunTime, const char* description);
    // name and description are printf formats taking the index (an int).
    void addBoolParameterArray(uint32_t count, const char* nameFormat, bool defaultValue, bool isRunTime,
                               const char* descriptionFormat);
    void addIntParameterArray(uint32_t count, const char* nameFormat, int64_t minValue, int64_t maxValue,
                              int64_t defaultValue, bool isRunTime, const char* descriptionFormat);
    void addStringParameterArray(uint32_t count, const char* nameFormat, const char* defaultValue, bool isRunTime,
                                 const char* descriptionFormat);

private:
    void ensureDescribed();
    void setInfo(const char* typeName, const char* description, const char* instanceName, const char* category,
                 bool executesSoftware);
    std::unique_ptr<vrtapi::HUVEParameterInfo_t[]> buildParameterInfos() const;

    std::string typeName_;
    std::string instanceName_;
    std::string description_;
    std::string category_ = "Peripheral";
    std::string version_ = kVersion;
    bool executesSoftware_ = false;
    bool described_ = false;
    std::unique_ptr<vrtapi::HUVETargetInfo_t> targetInfo_;
    std::unique_ptr<vrtapi::HUVEParameterInfo_t[]> parameterInfos_;
    mfw::SubcomponentInfo factoryDescription_;
    std::vector<mfw::BasicHUVEParameter> parameters_;
    std::list<std::unique_ptr<vrtapi::HUVETargetInfo_t>> coreTargetInfos_;
    std::list<mfw::SubcomponentInfo> coreDescriptions_;
};
