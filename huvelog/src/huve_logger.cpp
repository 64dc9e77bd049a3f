#include "huvelog/huve_logger.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>

#include "logging_protocol.h"

namespace HUVE2Logger {

using namespace vrtapi;
using W = HUVE2LoggerXmlGenRun;

namespace {

const char* const kMethodIds[HUVELogger::kMethods] = {
    "HUVEGetParameters", "HUVESetParameters", "HUVEXfaceGetFeature", "HUVEXfaceGetError", "HUVEXfaceAddCallback",
    "HUVEXfaceRemoveCallback", "HUVEXfaceBypass", "HUVEBptGetList", "HUVEBptSet", "HUVEBptClear",
    "HUVEBptConfigure", "HUVEExecGetModes", "HUVEExecGetResetLevels", "HUVEExecSetMode", "HUVEExecGetMode",
    "HUVEExecSingleStep", "HUVEExecReset", "HUVEExecContinue", "HUVEExecStop", "HUVEExecGetExeptions",
    "HUVEExecAssertException", "HUVEExecGetPipeStages", "HUVEExecGetPipeStageFields", "HUVEGetInstructionCount",
    "HUVEGetCycleCount", "HUVERegGetGroups", "HUVERegGetMap", "HUVERegGetCompound", "HUVERegWrite", "HUVERegRead",
    "HUVEGetPC", "HUVEGetPC_bool", "HUVEMemGetSpaces", "HUVEMemGetBlocks", "HUVEMemWrite", "HUVEMemRead",
    "HUVEMemGetOverlays", "HUVEGetCacheInfo", "HUVECacheRead", "HUVECacheWrite", "HUVEVirtualToPhysical",
    "HUVEPhysicalToVirtual", "HUVEGetDisassembler", "HUVE_ObtainInterface", "HUVEExecGetLoadedApplication",
    "HUVEGetParameterInfo", "HUVEGetParameterValues", "HUVE_GetTargetInfo", "HUVEBptRead",
    "HUVEExecLoadApplication", "HUVEExecUnloadApplication", "HUVEGetCommitedPCs"};
const char* const kDisassemblerIds[HUVELogger::kDisassembler] = {
    "GetType", "GetModeCount", "GetModeNames", "GetCurrentMode", "GetDisassembly", "GetSourceReferenceForAddress",
    "GetAddressForSourceReference", "RecuieveModeName", "RecieveSourceReference", "RecieveDisassembly",
    "HUVEDISASSEMBLER_ObtainInterface", "GetInstructionType"};
const char* const kCallbackIds[HUVELogger::kCallbacks] = {
    "AppliOpen", "AppliInput", "AppliOutput", "AppliClose", "ModeChange", "Reset", "CycleTick",
    "KillInterface", "Bypass", "LookupSymbol", "DoString", "Refresh", "HUVECALLBACK_ObtainInterface"};

enum Method {
    M_GetParameters, M_SetParameters, M_GetFeatures, M_GetError, M_AddCallback, M_RemoveCallback, M_Bypass,
    M_BptGetList, M_BptSet, M_BptClear, M_BptConfigure, M_GetModes, M_GetResetLevels, M_SetMode, M_GetMode,
    M_SingleStep, M_Reset, M_Continue, M_Stop, M_GetExceptions, M_AssertException, M_GetPipeStages,
    M_GetPipeStageFields, M_GetInstructionCount, M_GetCycleCount, M_RegGetGroups, M_RegGetMap, M_RegGetCompound,
    M_RegWrite, M_RegRead, M_GetPC, M_GetPCBool, M_MemGetSpaces, M_MemGetBlocks, M_MemWrite, M_MemRead,
    M_GetOverlays, M_GetCacheInfo, M_CacheRead, M_CacheWrite, M_VirtualToPhysical, M_PhysicalToVirtual,
    M_GetDisassembler, M_ObtainInterface, M_GetLoadedApplications, M_GetParameterInfo, M_GetParameterValues,
    M_GetTargetInfo, M_BptRead, M_LoadApplication, M_UnloadApplication, M_GetCommitedPCs,
};

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, HUVELogger*>& registry() {
    static std::map<std::string, HUVELogger*> r;
    return r;
}

// Decimal after a bound's '=': leading blanks and a sign allowed, up to the first non-digit.
uint32_t boundValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) v = v * 10 + (text[i] - '0');
    return static_cast<uint32_t>(negative ? 0 - v : v);
}

// "[desiredNumber]" when the target reported more than there was room for.
std::string counted(const std::string& name, uint32_t desired, const uint32_t* actual) {
    if (!actual) return name;
    return name + (*actual > desired ? "[desiredNumber]" : "[actualNumber]");
}
uint32_t countOf(uint32_t desired, const uint32_t* actual) { return actual ? std::min(desired, *actual) : 0; }

// Memory data: one byte per unit counted, never past the buffer of units × unit size bytes.
void writeData(W& w, const std::string& name, const uint8_t* data, uint64_t count, uint64_t units,
               uint32_t unitSize) {
    w.writeByteArray(name, data, std::min(count, units * unitSize), true);
}

void writeU64p(W& w, const std::string& name, const uint64_t* v) {
    if (!v) return w.writeNull(name);
    w.writeUnsigned(name, *v);
}

} // namespace

struct HUVELogger::ListSpec {
    const char* call;
    int sw;
    const char* lead;
    const char* index;
    const char* desired;
    const char* actual;
    const char* array;
    bool plain = false;             // entries after the call keep their plain names
    bool afterNeedsInParams = false; // entries after the call only with the in-parameter switch
};

HUVELogger::HUVELogger(vrtapi::HUVE* target, const std::string& logName, const std::string& parameterFile)
    : target_(target ? target : throw HUVELoggerException("Uninitialised HUVE object")), logName_(logName) {
    for (int i = 0; i < kMethods; ++i) methodIds_[kMethodIds[i]] = i;
    for (int i = 0; i < kDisassembler; ++i) disassemblerIds_[kDisassemblerIds[i]] = i;
    for (int i = 0; i < kCallbacks; ++i) callbackIds_[kCallbackIds[i]] = i;
    std::fill(std::begin(callbackSwitches_), std::end(callbackSwitches_), 1);
    std::fill(std::begin(disassemblerSwitches_), std::end(disassemblerSwitches_), 1);
    std::fill(std::begin(methodSwitches_), std::end(methodSwitches_), 1);
    if (!parameterFile.empty()) readParameterFile(parameterFile);
    writer_.reset(new Writer(logName));
    writer_->setTables(&memSpaceNames_, &regNames_);
    writer_->openLog();
    std::lock_guard<std::mutex> g(registryMutex());
    registry().emplace(logName_, this);
}

HUVELogger::~HUVELogger() {
    {
        std::lock_guard<std::mutex> g(registryMutex());
        auto it = registry().find(logName_);
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_->closeLog();
    }
    // Callback loggers still registered are withdrawn first: the target must not call them
    // once they are gone.
    for (HUVECallbackLogger* cb : callbackLoggers_) target_->HUVEXfaceRemoveCallback(cb);
    if (ownsTarget_) delete target_;
    disassemblerLoggers_.clear();
    for (HUVECallbackLogger* cb : callbackLoggers_) delete cb;
    callbackLoggers_.clear();
    for (HUVECallbackLogger* cb : retiredCallbackLoggers_) delete cb;
    retiredCallbackLoggers_.clear();
    writer_.reset();
}

HUVELogger* HUVELogger::find(const std::string& logName) {
    std::lock_guard<std::mutex> g(registryMutex());
    auto it = registry().find(logName);
    return it == registry().end() ? nullptr : it->second;
}

void HUVELogger::unlist() {
    std::lock_guard<std::mutex> g(registryMutex());
    auto it = registry().find(logName_);
    if (it != registry().end() && it->second == this) registry().erase(it);
}

HUVELogger* HUVELogger::findFor(const vrtapi::HUVE* target) {
    std::lock_guard<std::mutex> g(registryMutex());
    for (const auto& kv : registry())
        if (kv.second == target || kv.second->target_ == target) return kv.second;
    return nullptr;
}

void HUVELogger::readParameterFile(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        std::cerr << "Unable to open parameter file \"" << file << "\"" << std::endl;
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A bound counts wherever it stands on its line, a blank before it included.
        size_t at = line.find("fromCallNo=");
        if (at != std::string::npos) {
            fromCall_ = boundValue(line.substr(at + 11));
            continue;
        }
        at = line.find("toCallNo=");
        if (at != std::string::npos) {
            toCall_ = boundValue(line.substr(at + 9));
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') continue;
        if (auto m = methodIds_.find(line); m != methodIds_.end())
            methodSwitches_[m->second] = 0;
        else if (auto d = disassemblerIds_.find(line); d != disassemblerIds_.end())
            disassemblerSwitches_[d->second] = 0;
        else if (auto c = callbackIds_.find(line); c != callbackIds_.end())
            callbackSwitches_[c->second] = 0;
        else
            std::cout << line << " does not represent a valid method identifier, unable to process the line."
                      << std::endl;
    }
}

uint32_t HUVELogger::callCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writer_->currentCallNumber();
}

bool HUVELogger::isInCallWindow(uint32_t n) const {
    if (fromCall_ == toCall_) return true;
    if (fromCall_ < toCall_) return fromCall_ <= n && n <= toCall_;
    return n >= fromCall_;
}

// ---- configuration

void HUVELogger::setMethodLogging(uint32_t index, bool on) {
    if (index < static_cast<uint32_t>(kMethods)) methodSwitches_[index] = on;
}
void HUVELogger::setAllMethodLogging(bool on) { std::fill(std::begin(methodSwitches_), std::end(methodSwitches_), on); }
namespace {
template <size_t N>
void setGroup(uint8_t* switches, const int (&ids)[N], bool on) {
    for (int id : ids) switches[id] = on;
}
} // namespace
void HUVELogger::setParameterMethodLogging(bool on) {
    setGroup(methodSwitches_, {M_GetParameters, M_SetParameters, M_GetParameterInfo, M_GetParameterValues}, on);
}
void HUVELogger::setInterfaceMethodLogging(bool on) {
    setGroup(methodSwitches_, {M_GetFeatures, M_GetError, M_AddCallback, M_RemoveCallback, M_Bypass, M_GetTargetInfo},
             on);
}
void HUVELogger::setBreakpointMethodLogging(bool on) {
    setGroup(methodSwitches_, {M_BptGetList, M_BptSet, M_BptClear, M_BptConfigure, M_BptRead}, on);
}
void HUVELogger::setExecutionMethodLogging(bool on) {
    setGroup(methodSwitches_,
             {M_GetModes, M_GetResetLevels, M_SetMode, M_GetMode, M_SingleStep, M_Reset, M_Continue, M_Stop,
              M_GetExceptions, M_AssertException, M_GetPipeStages, M_GetPipeStageFields, M_GetInstructionCount,
              M_GetCycleCount, M_GetLoadedApplications, M_LoadApplication, M_UnloadApplication},
             on);
}
void HUVELogger::setRegisterMethodLogging(bool on) {
    setGroup(methodSwitches_,
             {M_RegGetGroups, M_RegGetMap, M_RegGetCompound, M_RegWrite, M_RegRead, M_GetPC, M_GetPCBool,
              M_GetCommitedPCs},
             on);
}
void HUVELogger::setMemoryMethodLogging(bool on) {
    setGroup(methodSwitches_, {M_MemGetSpaces, M_MemGetBlocks, M_MemWrite, M_MemRead, M_GetOverlays}, on);
}
void HUVELogger::setCacheMethodLogging(bool on) {
    setGroup(methodSwitches_, {M_GetCacheInfo, M_CacheRead, M_CacheWrite}, on);
}
void HUVELogger::setAddressTranslationMethodLogging(bool on) {
    setGroup(methodSwitches_, {M_VirtualToPhysical, M_PhysicalToVirtual}, on);
}
void HUVELogger::setDisassemblerMethodLogging(bool on) {
    methodSwitches_[M_GetDisassembler] = on;
    std::fill(std::begin(disassemblerSwitches_), std::end(disassemblerSwitches_), on);
}
void HUVELogger::setObtainInterfaceLogging(bool on) { methodSwitches_[M_ObtainInterface] = on; }

void HUVELogger::writeComment(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_->writeComment(text);
}

// ---- counted lists

template <class T, class Enc, class Fwd, class Learn>
HUVEReturn_t HUVELogger::countedList(const ListSpec& s, const uint32_t* lead, uint32_t index, uint32_t desired,
                                     uint32_t* actual, T* items, Enc&& enc, Fwd&& forward, Learn&& learn) {
    auto in = [&](W& w) {
        if (lead) w.writeUnsigned(s.lead, *lead);
        w.writeUnsigned(s.index, index);
        w.writeUnsigned(s.desired, desired);
        w.writeOptionalUnsigned(s.actual, actual);
        enc(w, s.array, items, desired);
    };
    auto out = [&](W& w, HUVEReturn_t r) {
        // The exception and pipe-stage lists write nothing after the call, their result
        // included, unless the in-parameter switch is on as well.
        if (s.afterNeedsInParams && !inParams_) return;
        const std::string in = s.plain ? "" : "[in]";
        const std::string out = s.plain ? "" : "[out]";
        if (lead) w.writeUnsigned(std::string(s.lead) + "[in]", *lead);
        w.writeUnsigned(s.index + in, index);
        w.writeUnsigned(s.desired + in, desired);
        w.writeOptionalUnsigned(s.actual + out, actual);
        enc(w, counted(s.array + out, desired, actual), items, countOf(desired, actual));
        w.writeStatus("return", r);
    };
    return run(s.call, methodSwitches_[s.sw], 0, in, forward, out, learn);
}

// ---- vrtapi::HUVE

CAInterface* HUVELogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    auto in = [&](W& w) {
        w.writeCString("ifName", ifName);
        w.writeUnsigned("minRev", minRev);
        w.writeOptionalUnsigned("actualRev", actualRev);
    };
    auto out = [&](W& w, CAInterface*) {
        w.writeCString("ifName[in]", ifName);
        w.writeUnsigned("minRev[in]", minRev);
        w.writeOptionalUnsigned("actualRev[out]", actualRev);
    };
    CAInterface* answer = run("HUVE.CAInterface.ObtainInterface", methodSwitches_[M_ObtainInterface], in,
                              [&] { return target_->ObtainInterface(ifName, minRev, actualRev); }, out);
    // The debugger stays on the logger for the debug interface itself.
    if (ifName && std::strcmp(ifName, HUVE::IFNAME()) == 0 && minRev == 0) return this;
    return answer;
}

HUVEReturn_t HUVELogger::HUVEXfaceGetFeatures(HUVETargetFeatures_t* features) {
    return run(
        "HUVEXfaceGetFeatures", methodSwitches_[M_GetFeatures], [&](W& w) { w.writeTargetFeatures("features", features); },
        [&] { return target_->HUVEXfaceGetFeatures(features); },
        [&](W& w, HUVEReturn_t r) {
            w.writeTargetFeatures("features[out]", features);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEXfaceGetError(uint32_t maxLen, uint32_t* actualLen, char* message) {
    return run(
        "HUVEXfaceGetError", methodSwitches_[M_GetError],
        [&](W& w) {
            w.writeUnsigned("maxMessageLength", maxLen);
            w.writeOptionalUnsigned("actualMessageLength", actualLen);
            w.writeBoundedText("errorMessage", message, maxLen);
        },
        [&] { return target_->HUVEXfaceGetError(maxLen, actualLen, message); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("maxMessageLength[in]", maxLen);
            w.writeOptionalUnsigned("actualMessageLength[out]", actualLen);
            w.writeBoundedText("errorMessage[out]", message, maxLen);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEXfaceAddCallback(HUVECallbackObj* callback, const uint8_t* enable) {
    return run(
        "HUVEXfaceAddCallback", methodSwitches_[M_AddCallback],
        [&](W& w) {
            w.writePointer("callback", callback);
            w.writeCharArray("enable", reinterpret_cast<const char*>(enable), HUVE_CB_Count);
        },
        [&] {
            HUVECallbackLogger* stand = nullptr;
            if (callback) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (HUVECallbackLogger* cb : callbackLoggers_)
                    if (cb->getTarget() == callback) stand = cb;
                if (!stand) {
                    stand = new HUVECallbackLogger(this, callback);
                    callbackLoggers_.push_back(stand);
                }
            }
            return target_->HUVEXfaceAddCallback(stand, enable);
        },
        [&](W& w, HUVEReturn_t r) {
            w.writePointer("callback[in]", callback);
            w.writeCharArray("enable[in]", reinterpret_cast<const char*>(enable), HUVE_CB_Count);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEXfaceRemoveCallback(HUVECallbackObj* callback) {
    HUVECallbackLogger* stand = nullptr;
    return run(
        "HUVEXfaceRemoveCallback", methodSwitches_[M_RemoveCallback], 0,
        [&](W& w) { w.writePointer("callback", callback); },
        [&] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (HUVECallbackLogger* cb : callbackLoggers_)
                    if (callback && cb->getTarget() == callback) stand = cb;
            }
            return target_->HUVEXfaceRemoveCallback(stand);
        },
        [&](W& w, HUVEReturn_t r) {
            w.writePointer("callback[in]", callback);
            w.writeStatus("return", r);
        },
        [&] {
            if (!stand) return;
            auto it = std::find(callbackLoggers_.begin(), callbackLoggers_.end(), stand);
            if (it == callbackLoggers_.end()) return;
            callbackLoggers_.erase(it);
            retiredCallbackLoggers_.push_back(stand);
        });
}

HUVEReturn_t HUVELogger::HUVEXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) {
    return run(
        "HUVEXfaceBypass", methodSwitches_[M_Bypass],
        [&](W& w) {
            w.writeUnsigned("commandLength", commandLength);
            w.writeBoundedText("command", command, commandLength);
            w.writeUnsigned("maxResponseLength", maxResponseLength);
            w.writeBoundedText("response", response, maxResponseLength);
        },
        [&] { return target_->HUVEXfaceBypass(commandLength, command, maxResponseLength, response); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("commandLength[in]", commandLength);
            w.writeBoundedText("command[in]", command, commandLength);
            w.writeUnsigned("maxResponseLength[in]", maxResponseLength);
            w.writeBoundedText("response[out]", response, maxResponseLength);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEGetTargetInfo(HUVETargetInfo_t* info) {
    return run(
        "HUVEGetTargetInfo", methodSwitches_[M_GetTargetInfo], [&](W& w) { w.writeTargetInfo("targetInfo", info); },
        [&] { return target_->HUVEGetTargetInfo(info); },
        [&](W& w, HUVEReturn_t r) {
            w.writeTargetInfo("targetInfo[out]", info);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEGetParameters(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                           HUVEParameterInfo_t* params) {
    static const ListSpec spec{"HUVEGetParameters", M_GetParameters, nullptr, "startIndex", "desiredNumOfParams",
                               "actualNumOfParams", "params", true};
    return countedList(
        spec, nullptr, startIndex, desired, actual, params,
        [](W& w, const std::string& n, const HUVEParameterInfo_t* v, uint32_t c) { w.writeParameterInfoList(n, v, c); },
        [&] { return target_->HUVEGetParameters(startIndex, desired, actual, params); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEGetParameterInfo(const char* parameterName, HUVEParameterInfo_t* param) {
    return run(
        "HUVEGetParameterInfo", methodSwitches_[M_GetParameterInfo],
        [&](W& w) {
            w.writeCString("parameterName", parameterName);
            w.writeParameterInfo("param", param);
        },
        [&] { return target_->HUVEGetParameterInfo(parameterName, param); },
        [&](W& w, HUVEReturn_t r) {
            w.writeCString("parameterName[in]", parameterName);
            w.writeParameterInfo("param[out]", param);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEGetParameterValues(uint32_t count, uint32_t* actual, HUVEParameterValue_t* values) {
    return run(
        "HUVEGetParameterValues", methodSwitches_[M_GetParameterValues],
        [&](W& w) {
            w.writeUnsigned("parameterCount", count);
            w.writeOptionalUnsigned("actualNumOfParamsRead", actual);
            w.writeParameterValueList("paramValuesOut", values, count);
        },
        [&] { return target_->HUVEGetParameterValues(count, actual, values); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("parameterCount[in]", count);
            w.writeOptionalUnsigned("actualNumOfParamsRead[out]", actual);
            w.writeParameterValueList(counted("paramValuesOut[out]", count, actual), values, countOf(count, actual));
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVESetParameters(uint32_t count, const HUVEParameterValue_t* parameters,
                                           HUVEFactoryErrorMessage_t* error) {
    return run(
        "HUVESetParameters", methodSwitches_[M_SetParameters],
        [&](W& w) {
            w.writeUnsigned("parameterCount", count);
            w.writeParameterValueList("parameters", parameters, count);
            w.writeFactoryErrorMessage("error", error);
        },
        [&] { return target_->HUVESetParameters(count, parameters, error); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("parameterCount[in]", count);
            w.writeParameterValueList("parameters", parameters, count);
            w.writeFactoryErrorMessage("error", error);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, HUVEExecMode_t* modes) {
    static const ListSpec spec{"HUVEExecGetModes", M_GetModes, nullptr, "startModeIndex", "desiredNumOfModes",
                               "actualNumOfModes", "execModes"};
    return countedList(
        spec, nullptr, start, desired, actual, modes,
        [](W& w, const std::string& n, const HUVEExecMode_t* v, uint32_t c) { w.writeExecModeList(n, v, c); },
        [&] { return target_->HUVEExecGetModes(start, desired, actual, modes); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                HUVEResetLevel_t* levels) {
    static const ListSpec spec{"HUVEExecGetResetLevels", M_GetResetLevels, nullptr, "startResetLevelIndex",
                               "desiredNumOfResetLevels", "actualNumOfResetLevels", "resetLevels"};
    return countedList(
        spec, nullptr, start, desired, actual, levels,
        [](W& w, const std::string& n, const HUVEResetLevel_t* v, uint32_t c) { w.writeResetLevelList(n, v, c); },
        [&] { return target_->HUVEExecGetResetLevels(start, desired, actual, levels); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEExecSetMode(uint32_t mode) {
    return run(
        "HUVEExecSetMode", methodSwitches_[M_SetMode], [&](W& w) { w.writeExecModeName("execMode", mode); },
        [&] { return target_->HUVEExecSetMode(mode); },
        [&](W& w, HUVEReturn_t r) {
            w.writeExecModeName("execMode[in]", mode);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecGetMode(uint32_t* mode) {
    return run(
        "HUVEExecGetMode", methodSwitches_[M_GetMode], [&](W& w) { w.writeOptionalExecModeName("execMode", mode); },
        [&] { return target_->HUVEExecGetMode(mode); },
        [&](W& w, HUVEReturn_t r) {
            w.writeOptionalExecModeName("execMode[out]", mode);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) {
    return run(
        "HUVEExecSingleStep", methodSwitches_[M_SingleStep],
        [&](W& w) {
            w.writeUnsigned("instructionCount", count);
            w.writeUnsigned("stepCycle", uint8_t(stepCycle));
            w.writeUnsigned("stepOver", uint8_t(stepOver));
        },
        [&] { return target_->HUVEExecSingleStep(count, stepCycle, stepOver); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("instructionCount[in]", count);
            w.writeUnsigned("stepCycle[in]", uint8_t(stepCycle));
            w.writeUnsigned("stepOver[in]", uint8_t(stepOver));
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecReset(uint32_t level) {
    return run(
        "HUVEExecReset", methodSwitches_[M_Reset], [&](W& w) { w.writeUnsigned("resetLevel0", level); },
        [&] { return target_->HUVEExecReset(level); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("resetLevel0[in]", level);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecContinue() {
    return run(
        "HUVEExecContinue", methodSwitches_[M_Continue], NoArgs(), [&] { return target_->HUVEExecContinue(); },
        [](W& w, HUVEReturn_t r) { w.writeStatus("return", r); });
}

HUVEReturn_t HUVELogger::HUVEExecStop() {
    return run(
        "HUVEExecStop", methodSwitches_[M_Stop], NoArgs(), [&] { return target_->HUVEExecStop(); },
        [](W& w, HUVEReturn_t r) { w.writeStatus("return", r); });
}

HUVEReturn_t HUVELogger::HUVEExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                               HUVEException_t* exceptions) {
    static const ListSpec spec{"HUVEExecGetExceptions", M_GetExceptions, nullptr, "startExceptionIndex",
                               "desiredNumOfExceptions", "actualNumOfExceptions", "exceptions", false, true};
    return countedList(
        spec, nullptr, start, desired, actual, exceptions,
        [](W& w, const std::string& n, const HUVEException_t* v, uint32_t c) { w.writeExceptionList(n, v, c); },
        [&] { return target_->HUVEExecGetExceptions(start, desired, actual, exceptions); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEExecAssertException(uint32_t exception, HUVEExceptionAction_t action) {
    return run(
        "HUVEExecAssertException", methodSwitches_[M_AssertException],
        [&](W& w) {
            w.writeUnsigned("exception", exception);
            w.writeExceptionAction("action", action);
        },
        [&] { return target_->HUVEExecAssertException(exception, action); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("exception[in]", exception);
            w.writeExceptionAction("action[in]", action);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                               HUVEPipeStage_t* stages) {
    static const ListSpec spec{"HUVEExecGetPipeStages", M_GetPipeStages, nullptr, "startPipeStageIndex",
                               "desiredNumOfPipeStages", "actualNumOfPipeStages", "pipeStages", false, true};
    return countedList(
        spec, nullptr, start, desired, actual, stages,
        [](W& w, const std::string& n, const HUVEPipeStage_t* v, uint32_t c) { w.writePipeStageList(n, v, c); },
        [&] { return target_->HUVEExecGetPipeStages(start, desired, actual, stages); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                                    HUVEPipeStageField_t* fields) {
    static const ListSpec spec{"HUVEExecGetPipeStageFields", M_GetPipeStageFields, nullptr,
                               "startPipeStageFieldIndex", "desiredNumOfPipeStageFields",
                               "actualNumOfPipeStageFields", "pipeStageFields"};
    return countedList(
        spec, nullptr, start, desired, actual, fields,
        [](W& w, const std::string& n, const HUVEPipeStageField_t* v, uint32_t c) {
            w.writePipeStageFieldList(n, v, c);
        },
        [&] { return target_->HUVEExecGetPipeStageFields(start, desired, actual, fields); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) {
    return run(
        "HUVEExecLoadApplication", methodSwitches_[M_LoadApplication],
        [&](W& w) {
            w.writeCString("filename", filename);
            w.writeBool("loadData", loadData);
            w.writeBool("verbose", verbose);
            w.writeCString("parameters", parameters);
        },
        [&] { return target_->HUVEExecLoadApplication(filename, loadData, verbose, parameters); },
        [&](W& w, HUVEReturn_t r) {
            w.writeCString("filename[in]", filename);
            w.writeBool("loadData[in]", loadData);
            w.writeBool("verbose[in]", verbose);
            w.writeCString("parameters[in]", parameters);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecUnloadApplication(const char* filename) {
    return run(
        "HUVEExecUnloadApplication", methodSwitches_[M_UnloadApplication],
        [&](W& w) { w.writeCString("filename", filename); },
        [&] { return target_->HUVEExecUnloadApplication(filename); },
        [&](W& w, HUVEReturn_t r) {
            w.writeCString("filename[in]", filename);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                       char* filenames, uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) {
    static const char* const kActual = "actualNumberOfApplicatiosReturneWriteut";
    return run(
        "HUVEExecGetLoadedApplications", methodSwitches_[M_GetLoadedApplications],
        [&](W& w) {
            w.writeUnsigned("startIndex", start);
            w.writeUnsigned("desiredNumberOfApplications", desired);
            w.writeOptionalUnsigned(kActual, actual);
            w.writeBoundedText("filenamesOut", filenames, filenameLength);
            w.writeUnsigned("filenameLength", filenameLength);
            w.writeBoundedText("parametersOut", parametersOut, parametersLength);
            w.writeUnsigned("parametersLength", parametersLength);
        },
        [&] {
            return target_->HUVEExecGetLoadedApplications(start, desired, actual, filenames, filenameLength,
                                                          parametersOut, parametersLength);
        },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("startIndex[in]", start);
            w.writeUnsigned("desiredNumberOfApplications[in]", desired);
            w.writeOptionalUnsigned(std::string(kActual) + "[out]", actual);
            w.writeBoundedText("filenamesOut[out]", filenames, filenameLength);
            w.writeBoundedText("parametersOut[out]", parametersOut, parametersLength);
            w.writeUnsigned("parametersLength[in]", parametersLength);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEGetInstructionCount(uint64_t* count) {
    return run(
        "HUVEGetInstructionCount", methodSwitches_[M_GetInstructionCount],
        [&](W& w) { writeU64p(w, "instructionCount", count); }, [&] { return target_->HUVEGetInstructionCount(count); },
        [&](W& w, HUVEReturn_t r) {
            writeU64p(w, "instructionCount[out]", count);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEGetCycleCount(uint64_t* count, bool systemCycles) {
    return run(
        "HUVEGetCycleCount", methodSwitches_[M_GetCycleCount],
        [&](W& w) {
            writeU64p(w, "cycleCount", count);
            w.writeBool("systemCycles", systemCycles);
        },
        [&] { return target_->HUVEGetCycleCount(count, systemCycles); },
        [&](W& w, HUVEReturn_t r) {
            writeU64p(w, "cycleCount[out]", count);
            w.writeBool("systemCycles[in]", systemCycles);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVERegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, HUVERegGroup_t* groups) {
    static const ListSpec spec{"HUVERegGetGroups", M_RegGetGroups, nullptr, "groupIndex", "desiredNumOfRegGroups",
                               "actualNumOfRegGroups", "reg"};
    return countedList(
        spec, nullptr, index, desired, actual, groups,
        [](W& w, const std::string& n, const HUVERegGroup_t* v, uint32_t c) { w.writeRegGroupList(n, v, c); },
        [&] { return target_->HUVERegGetGroups(index, desired, actual, groups); }, [] {});
}

HUVEReturn_t HUVELogger::HUVERegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                       HUVERegInfo_t* regs) {
    static const ListSpec spec{"HUVERegGetMap", M_RegGetMap, "groupID", "startRegisterIndex",
                               "desiredNumOfRegisters", "actualNumOfRegisters", "reg"};
    return countedList(
        spec, &groupID, start, desired, actual, regs,
        [](W& w, const std::string& n, const HUVERegInfo_t* v, uint32_t c) { w.writeRegInfoList(n, v, c); },
        [&] { return target_->HUVERegGetMap(groupID, start, desired, actual, regs); },
        [&] {
            if (!regs || !actual) return;
            for (uint32_t i = 0, n = countOf(desired, actual); i < n; ++i) regNames_[regs[i].regNumber] = getText(regs[i].name);
        });
}

HUVEReturn_t HUVELogger::HUVERegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                            uint32_t* components) {
    static const ListSpec spec{"HUVERegGetCompound", M_RegGetCompound, "reg", "componentIndex",
                               "desiredNumOfComponents", "actualNumOfcomponents", "components"};
    return countedList(
        spec, &reg, index, desired, actual, components,
        [](W& w, const std::string& n, const uint32_t* v, uint32_t c) { w.writeU32Array(n, v, c, false); },
        [&] { return target_->HUVERegGetCompound(reg, index, desired, actual, components); }, [] {});
}

HUVEReturn_t HUVELogger::HUVERegWrite(uint32_t count, const HUVEReg_t* regs, uint32_t* written, uint8_t sideEffects) {
    return run(
        "HUVERegWrite", methodSwitches_[M_RegWrite],
        [&](W& w) {
            w.writeUnsigned("regCount", count);
            w.writeRegValueList("reg", regs, count);
            w.writeOptionalUnsigned("numOfRegsWritten", written);
            w.writeUnsigned("doSideEffects", sideEffects);
        },
        [&] { return target_->HUVERegWrite(count, regs, written, sideEffects); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("regCount[in]", count);
            w.writeRegValueList(counted("reg[in/out]", count, written), regs, countOf(count, written));
            w.writeOptionalUnsigned("numOfRegsWritten[out]", written);
            w.writeUnsigned("doSideEffects[in]", sideEffects);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVERegRead(uint32_t count, HUVEReg_t* regs, uint32_t* read, uint8_t sideEffects) {
    return run(
        "HUVERegRead", methodSwitches_[M_RegRead],
        [&](W& w) {
            w.writeUnsigned("regCount", count);
            w.writeRegValueList("reg", regs, count);
            w.writeOptionalUnsigned("numRegsRead", read);
            w.writeUnsigned("doSideEffects", sideEffects);
        },
        [&] { return target_->HUVERegRead(count, regs, read, sideEffects); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("regCount[in]", count);
            w.writeRegValueList(counted("reg[in/out]", count, read), regs, countOf(count, read));
            w.writeOptionalUnsigned("numRegsRead[out]", read);
            w.writeUnsigned("doSideEffects[in]", sideEffects);
            w.writeStatus("return", r);
        });
}

uint64_t HUVELogger::HUVEGetPC() {
    return run(
        "HUVEGetPC", methodSwitches_[M_GetPC], NoArgs(), [&] { return target_->HUVEGetPC(); },
        [](W& w, uint64_t pc) { w.writeHex("return", pc, 16); });
}

uint64_t HUVELogger::HUVEGetPC(bool* isVirtual) {
    return run(
        "HUVEGetPC", methodSwitches_[M_GetPCBool], [&](W& w) { w.writeOptionalBool("is_virtual", isVirtual); },
        [&] { return target_->HUVEGetPC(isVirtual); },
        [&](W& w, uint64_t pc) {
            w.writeOptionalBool("is_virtual[out]", isVirtual);
            w.writeHex("return", pc, 16);
        });
}

HUVEReturn_t HUVELogger::HUVEGetCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, uint64_t* pcs) {
    static const ListSpec spec{"HUVECommitedPCs", M_GetCommitedPCs, nullptr, "startIndex", "desiredCount",
                               "actualCount", "pcs"};
    return countedList(
        spec, nullptr, start, desired, actual, pcs,
        [](W& w, const std::string& n, const uint64_t* v, uint32_t c) { w.writeU64Array(n, v, c, false); },
        [&] { return target_->HUVEGetCommitedPCs(start, desired, actual, pcs); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                          HUVEMemSpaceInfo_t* spaces) {
    static const ListSpec spec{"HUVEMemGetSpaces", M_MemGetSpaces, nullptr, "startMemSpaceIndex",
                               "desiredNumOfMemSpaces", "actualNumOfMemSpaces", "memSpaces"};
    return countedList(
        spec, nullptr, start, desired, actual, spaces,
        [](W& w, const std::string& n, const HUVEMemSpaceInfo_t* v, uint32_t c) { w.writeMemSpaceInfoList(n, v, c); },
        [&] { return target_->HUVEMemGetSpaces(start, desired, actual, spaces); },
        [&] {
            if (!spaces || !actual) return;
            for (uint32_t i = 0, n = countOf(desired, actual); i < n; ++i)
                memSpaceNames_[spaces[i].memSpaceId] = getText(spaces[i].memSpaceName);
        });
}

HUVEReturn_t HUVELogger::HUVEMemGetBlocks(uint32_t space, uint32_t index, uint32_t desired, uint32_t* actual,
                                          HUVEMemBlockInfo_t* blocks) {
    static const ListSpec spec{"HUVEMemGetBlocks", M_MemGetBlocks, "memorySpace", "memBlockIndex",
                               "desiredNumOfMemBlocks", "actualNumOfMemBlocks", "memBlocks"};
    return countedList(
        spec, &space, index, desired, actual, blocks,
        [](W& w, const std::string& n, const HUVEMemBlockInfo_t* v, uint32_t c) { w.writeMemBlockInfoList(n, v, c); },
        [&] { return target_->HUVEMemGetBlocks(space, index, desired, actual, blocks); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEMemWrite(HUVEOverlayAddr_t address, uint32_t units, uint32_t unitSize,
                                      const uint8_t* data, uint32_t* written, uint8_t sideEffects) {
    return run(
        "HUVEMemWrite", methodSwitches_[M_MemWrite],
        [&](W& w) {
            w.writeOverlayAddr("startAddress", address);
            w.writeUnsigned("unitsToWrite", units);
            w.writeUnsigned("unitSizeInBytes", unitSize);
            writeData(w, "data", data, units, units, unitSize);
            w.writeOptionalUnsigned("actualNumOfUnitsWritten", written);
            w.writeUnsigned("doSideEffects", sideEffects);
        },
        [&] { return target_->HUVEMemWrite(address, units, unitSize, data, written, sideEffects); },
        [&](W& w, HUVEReturn_t r) {
            w.writeOverlayAddr("startAddress[in]", address);
            w.writeUnsigned("unitsToWrite[in]", units);
            w.writeUnsigned("unitSizeInBytes[in]", unitSize);
            writeData(w, "data[in]", data, units, units, unitSize);
            w.writeOptionalUnsigned("actualNumOfUnitsWritten[out]", written);
            w.writeUnsigned("doSideEffects[in]", sideEffects);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEMemRead(HUVEOverlayAddr_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                     uint32_t* read, uint8_t sideEffects) {
    return run(
        "HUVEMemRead", methodSwitches_[M_MemRead],
        [&](W& w) {
            w.writeOverlayAddr("startAddress", address);
            w.writeUnsigned("unitsToRead", units);
            w.writeUnsigned("unitSizeInBytes", unitSize);
            writeData(w, "data", data, units, units, unitSize);
            w.writeOptionalUnsigned("actualNumOfUnitsRead", read);
            w.writeUnsigned("doSideEffects", sideEffects);
        },
        [&] { return target_->HUVEMemRead(address, units, unitSize, data, read, sideEffects); },
        [&](W& w, HUVEReturn_t r) {
            w.writeOverlayAddr("startAddress[in]", address);
            w.writeUnsigned("unitsToRead[in]", units);
            w.writeUnsigned("unitSizeInBytes[in]", unitSize);
            writeData(w, counted("data[out]", units, read), data, countOf(units, read), units, unitSize);
            w.writeOptionalUnsigned("actualNumOfUnitsRead[out]", read);
            w.writeUnsigned("doSideEffects[in]", sideEffects);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEGetOverlays(uint32_t index, uint32_t desired, uint32_t* actual, uint32_t* overlays) {
    static const ListSpec spec{"HUVEGetOverlays", M_GetOverlays, nullptr, "activeOverlayIndex",
                               "desiredNumOfActiveOverlays", "actualNumOfActiveOverlays", "overlays"};
    return countedList(
        spec, nullptr, index, desired, actual, overlays,
        [](W& w, const std::string& n, const uint32_t* v, uint32_t c) { w.writeOverlayIdList(n, v, c); },
        [&] { return target_->HUVEGetOverlays(index, desired, actual, overlays); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                        HUVEBptDescription_t* breakpoints) {
    static const ListSpec spec{"HUVEBptGetList", M_BptGetList, nullptr, "startIndex", "desiredNumOfBpts",
                               "actualNumOfBpts", "breakpoints"};
    return countedList(
        spec, nullptr, start, desired, actual, breakpoints,
        [](W& w, const std::string& n, const HUVEBptDescription_t* v, uint32_t c) {
            w.writeBptDescriptionList(n, v, c);
        },
        [&] { return target_->HUVEBptGetList(start, desired, actual, breakpoints); }, [] {});
}

HUVEReturn_t HUVELogger::HUVEBptRead(uint32_t id, HUVEBptRequest_t* request) {
    return run(
        "HUVEBptRead", methodSwitches_[M_BptRead],
        [&](W& w) {
            w.writeUnsigned("breakpointId", id);
            w.writeBptRequest("requestOut", request);
        },
        [&] { return target_->HUVEBptRead(id, request); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("breakpointId[in]", id);
            w.writeBptRequest("requestOut[out]", request);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEBptSet(HUVEBptRequest_t* request, uint32_t* id) {
    return run(
        "HUVEBptSet", methodSwitches_[M_BptSet],
        [&](W& w) {
            w.writeBptRequest("request", request);
            w.writeOptionalUnsigned("breakpoint", id);
        },
        [&] { return target_->HUVEBptSet(request, id); },
        [&](W& w, HUVEReturn_t r) {
            w.writeBptRequest("request[in]", request);
            w.writeOptionalUnsigned("breakpoint[out]", id);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEBptClear(uint32_t id) {
    return run(
        "HUVEBptClear", methodSwitches_[M_BptClear], [&](W& w) { w.writeUnsigned("breakpointId", id); },
        [&] { return target_->HUVEBptClear(id); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("breakpointId[in]", id);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEBptConfigure(uint32_t id, HUVEBptConfigure_t configuration) {
    return run(
        "HUVEBptConfigure", methodSwitches_[M_BptConfigure],
        [&](W& w) {
            w.writeUnsigned("breakpointId", id);
            w.writeBptConfigure("configuration", configuration);
        },
        [&] { return target_->HUVEBptConfigure(id, configuration); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("breakpointId[in]", id);
            w.writeBptConfigure("configuration[in]", configuration);
            w.writeStatus("return", r);
        });
}

HUVEReturn_t HUVELogger::HUVEGetCacheInfo(uint32_t space, HUVECacheInfo_t* info) {
    return run(
        "HUVEGetCacheInfo", methodSwitches_[M_GetCacheInfo], 0,
        [&](W& w) {
            w.writeUnsigned("memSpaceID", space);
            w.writeCacheInfo("cacheInfo", info);
        },
        [&] { return target_->HUVEGetCacheInfo(space, info); },
        [&](W& w, HUVEReturn_t r) {
            w.writeUnsigned("memSpaceID[in]", space);
            w.writeCacheInfo("cacheInfo[out]", info);
            w.writeStatus("return", r);
        },
        [&] {
            if (info) cacheInfos_[space] = *info;
        });
}

namespace {
const char* const kUnknownCache = "unknown ChacheInfo";

// The target's one-byte flags as the writer's bools (any byte but 0 is set); null for null.
std::unique_ptr<bool[]> flagsAsBools(const uint8_t* flags, uint32_t count) {
    if (!flags) return nullptr;
    std::unique_ptr<bool[]> out(new bool[count ? count : 1]);
    for (uint32_t i = 0; i < count; ++i) out[i] = flags[i] != 0;
    return out;
}
} // namespace

HUVEReturn_t HUVELogger::HUVECacheRead(HUVEAddr_t addr, uint32_t lines, uint8_t* data, uint8_t* tags,
                                       uint8_t* dirty, uint8_t* valid, uint32_t* read, uint8_t sideEffects) {
    // One look-up, made once the call element is open, governs both phases of the call.
    bool known = false;
    return run(
        "HUVECacheRead", methodSwitches_[M_CacheRead], 0,
        [&](W& w) {
            w.writeAddr("addr", addr);
            w.writeUnsigned("linesToRead", lines);
            if (!known) {
                w.writeText("data", kUnknownCache);
                w.writeText("tags", kUnknownCache);
            }
            w.writeBoolArray("is_dirty", flagsAsBools(dirty, lines).get(), lines);
            w.writeBoolArray("is_valid", flagsAsBools(valid, lines).get(), lines);
            w.writeOptionalUnsigned("numLinesRead", read);
            w.writeBool("doSideEffects", sideEffects != 0);
        },
        [&] { return target_->HUVECacheRead(addr, lines, data, tags, dirty, valid, read, sideEffects); },
        [&](W& w, HUVEReturn_t r) {
            w.writeAddr("addr[in]", addr);
            w.writeUnsigned("linesToRead[in]", lines);
            if (read) {
                if (!known) {
                    w.writeText("data[out]", kUnknownCache);
                    w.writeText("tags[out]", kUnknownCache);
                }
                const uint32_t n = std::min(lines, *read);
                w.writeBoolArray("is_dirty[out]", flagsAsBools(dirty, n).get(), n);
                w.writeBoolArray("is_valid[out]", flagsAsBools(valid, n).get(), n);
            }
            w.writeOptionalUnsigned("numLinesRead[out]", read);
            w.writeBool("doSideEffects[in]", sideEffects != 0);
            w.writeStatus("return", r);
        },
        [] {}, [&] { known = cacheInfos_.count(addr.spaceId) != 0; });
}

HUVEReturn_t HUVELogger::HUVECacheWrite(HUVEAddr_t addr, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                        const uint8_t* dirty, const uint8_t* valid, uint32_t* written,
                                        uint8_t sideEffects) {
    // One look-up, made once the call element is open, governs both phases of the call.
    bool known = false;
    return run(
        "HUVECacheWrite", methodSwitches_[M_CacheWrite], 0,
        [&](W& w) {
            w.writeAddr("addr", addr);
            w.writeUnsigned("linesToWrite", lines);
            if (!known) {
                w.writeText("data", kUnknownCache);
                w.writeText("tags", kUnknownCache);
            }
            w.writeBoolArray("is_dirty", flagsAsBools(dirty, lines).get(), lines);
            w.writeBoolArray("is_valid", flagsAsBools(valid, lines).get(), lines);
            w.writeOptionalUnsigned("numLinesWritten", written);
            w.writeBool("doSideEffects", sideEffects != 0);
        },
        [&] { return target_->HUVECacheWrite(addr, lines, data, tags, dirty, valid, written, sideEffects); },
        [&](W& w, HUVEReturn_t r) {
            w.writeAddr("addr[in]", addr);
            w.writeUnsigned("linesToWrite[in]", lines);
            if (written) {
                if (!known) {
                    w.writeText("data[in]", kUnknownCache);
                    w.writeText("tags[in]", kUnknownCache);
                }
                const uint32_t n = std::min(lines, *written);
                w.writeBoolArray("is_dirty[out]", flagsAsBools(dirty, n).get(), n);
                w.writeBoolArray("is_valid[out]", flagsAsBools(valid, n).get(), n);
            }
            w.writeOptionalUnsigned("numLinesWritten[out]", written);
            w.writeBool("doSideEffects[in]", sideEffects != 0);
            w.writeStatus("return", r);
        },
        [] {}, [&] { known = cacheInfos_.count(addr.spaceId) != 0; });
}

HUVEDisassembler* HUVELogger::HUVEGetDisassembler() {
    static const char* const name = "HUVEGetDisassembler";
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested with the number the call would get; a call begun is always completed.
    const bool logged = logsValues(methodSwitches_[M_GetDisassembler], writer_->currentCallNumber() + 1);
    uint32_t n = 0;
    if (logged) {
        n = writer_->startCall(name);
        writer_->writeTail(false, name);
    }
    lock.unlock();
    HUVEDisassembler* answer = target_->HUVEGetDisassembler();
    lock.lock();
    if (logged) {
        writer_->continueCall(n, name);
        writer_->writePointer("return", answer);
        endCall(name);
    }
    if (!answer) return nullptr;
    auto& stand = disassemblerLoggers_[answer];
    if (!stand) stand.reset(new HUVEDisassemblerLogger(answer, this));
    lastDisassemblerLogger_ = stand.get();
    return stand.get();
}

HUVEOverlayAddr_t HUVELogger::HUVEVirtualToPhysical(HUVEOverlayAddr_t vaddr) {
    return run(
        "HUVE.VirtualToPhysical", methodSwitches_[M_VirtualToPhysical],
        [&](W& w) { w.writeOverlayAddr("vaddr", vaddr); }, [&] { return target_->HUVEVirtualToPhysical(vaddr); },
        [&](W& w, const HUVEOverlayAddr_t& r) {
            w.writeOverlayAddr("vaddr[in]", vaddr);
            w.writeOverlayAddr("return", r);
        });
}

HUVEOverlayAddr_t HUVELogger::HUVEPhysicalToVirtual(HUVEOverlayAddr_t paddr) {
    return run(
        "HUVE.PhysicalToVirtual", methodSwitches_[M_PhysicalToVirtual],
        [&](W& w) { w.writeOverlayAddr("paddr", paddr); }, [&] { return target_->HUVEPhysicalToVirtual(paddr); },
        [&](W& w, const HUVEOverlayAddr_t& r) {
            w.writeOverlayAddr("paddr[in]", paddr);
            w.writeOverlayAddr("return", r);
        });
}

} // namespace HUVE2Logger
