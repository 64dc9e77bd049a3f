// Applications, data, start addresses and breakpoints named before the run:
// routed by the engine, queued by the subsystems until reset and carried out
// through the targets' debug interfaces.
#include "engine_impl.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mfw/factory.h"
#include "mfw/huve_util.h"
#include "mfw/text.h"
#include "vdl/debug_utils.h"
#include "vdl/exported_subsystem.h"
#include "vqm/glob.h"
#include "vqm/strings.h"

namespace vdl {

namespace {

constexpr const char* kEvsId = "ExportedVirtualSubsystem";
constexpr const char* kEvsFile = "Framework/Runtime/VDLExportedVirtualSubsystem";

#define LOAD_TRACE(...) current_report_handler()->info_verbose(500, kEvsId, kEvsFile, __LINE__, __VA_ARGS__)
#define LOAD_WARN(type, ...) current_report_handler()->warning(type, kEvsFile, __LINE__, __VA_ARGS__)
#define ENGINE_WARN(type, ...) current_report_handler()->warning(type, kEngineFile, __LINE__, __VA_ARGS__)

vrtapi::HUVE* huveOf(vrtapi::CAInterface* object) {
    return object ? dynamic_cast<vrtapi::HUVE*>(object->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr))
                  : nullptr;
}

// The integer reader over the whole text; wholly tells whether nothing followed the number.
uint64_t readInteger(const std::string& text, bool* wholly = nullptr) {
    const char* end = nullptr;
    const uint64_t v = uint64_t(mfw::parseInteger(text.c_str(), &end, 0));
    if (wholly)
        *wholly = end && end != text.c_str() && *end == '\0';
    return v;
}

std::string targetErrorText(vrtapi::HUVE* huve, const std::string& fallback) {
    std::string text = fallback;
    std::string fetched;
    if (mfw::readTargetErrorText(huve, fetched) == vrtapi::HUVE_STATUS_OK && !fetched.empty())
        text = fetched;
    return text;
}

// Whether the factory describes a target that executes software, built or not.
bool describesCore(ExportedVirtualSubsystem& s) {
    const unsigned n = s.getSubcomponentCount();
    for (unsigned i = 0; i < n; ++i) {
        const mfw::SubcomponentInfo* entry = s.getSubcomponent(i);
        if (entry && entry->targetInfo && entry->targetInfo->executesSoftware)
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- subsystem side

std::vector<std::string> ExportedVirtualSubsystem::findTargetInstances(const std::string& pattern) {
    std::vector<std::string> out;
    const std::string prefix = getName() + ".";
    if (pattern.find('*') == std::string::npos) {
        if (huveMap.count(prefix + pattern))
            out.push_back(pattern);
        return out;
    }
    const unsigned n = getSubcomponentCount();
    for (unsigned i = 0; i < n; ++i) {
        const mfw::SubcomponentInfo* entry = getSubcomponent(i);
        if (!entry || !entry->targetInfo || !entry->targetInfo->executesSoftware)
            continue;
        if (GlobStyleMatch(pattern, entry->instancePath) && huveMap.count(prefix + entry->instancePath))
            out.push_back(entry->instancePath);
    }
    return out;
}

int ExportedVirtualSubsystem::loadApplication(const std::string& pattern, const std::string& file) {
    if (!isReset_) {
        pendingApplications.push_back({pattern, file});
        return 1;
    }
    const std::string name = getName();
    LOAD_TRACE("loadApplication('%s.%s', '%s')", name.c_str(), pattern.c_str(), file.c_str());
    const std::vector<std::string> targets = findTargetInstances(pattern);
    if (targets.empty()) {
        if (pattern != "*")
            LOAD_WARN("target instance not found", "'%s.%s' (application: '%s')", name.c_str(), pattern.c_str(),
                      file.c_str());
        else if (!describesCore(*this))
            return 1; // "*" reaches every subsystem: one without a core has nothing to load
        else // described software targets, none of them built: never drop the request silently
            LOAD_WARN("load application failed", "'%s': no instance found to load application", file.c_str());
        return 0;
    }
    if (engine && engine->isShuttingDown())
        return 0;

    vrtapi::HUVEReg_t pc;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (i > 0 && engine && engine->isShuttingDown())
            return 0;
        const std::string& t = targets[i];
        auto it = huveMap.find(name + "." + t);
        vrtapi::HUVE* huve = it == huveMap.end() ? nullptr : huveOf(it->second);
        if (!huve) {
            LOAD_WARN("target instance not found", "'%s.%s' (application: '%s')", name.c_str(), pattern.c_str(),
                      file.c_str());
            return 0;
        }
        if (i == 0) {
            const std::string command = "LoadApp:" + file;
            std::vector<char> response(1024, 0);
            // A target that cannot take the image may say so only in an error message of its own.
            const uint64_t errorsBefore = engine ? engine->getErrorCount() : 0;
            const bool sent = huve->HUVEXfaceBypass(uint32_t(command.size() + 1), command.c_str(),
                                                    uint32_t(response.size()),
                                                    response.data()) == vrtapi::HUVE_STATUS_OK;
            if (!sent || (engine && engine->getErrorCount() != errorsBefore)) {
                const std::string error = targetErrorText(huve, "Unknown Error");
                LOAD_WARN("load application failed", "'%s' (instance '%s.%s'):\n%s", file.c_str(), name.c_str(),
                          t.c_str(), error.c_str());
                return 0;
            }
            LOAD_TRACE("loadApplication(): '%s' on '%s.%s' done", command.c_str(), name.c_str(), t.c_str());
            if (targets.size() > 1) {
                vrtapi::HUVETargetFeatures_t features = mfw::makeEmptyTargetFeatures();
                if (huve->HUVEXfaceGetFeatures(&features) != vrtapi::HUVE_STATUS_OK) {
                    LOAD_WARN("load application failed", "'%s' (instance '%s.%s'): cannot retrieve PC register",
                              file.c_str(), name.c_str(), t.c_str());
                    return 0;
                }
                pc = vrtapi::HUVEReg_t();
                pc.regNumber = features.nPCRegNum;
                uint32_t read = 0;
                if (huve->HUVERegRead(1, &pc, &read, 0) != vrtapi::HUVE_STATUS_OK || read != 1) {
                    LOAD_WARN("load application failed", "'%s' (instance '%s.%s'): cannot read PC", file.c_str(),
                              name.c_str(), t.c_str());
                    return 0;
                }
            }
        } else {
            uint32_t written = 0;
            if (huve->HUVERegWrite(1, &pc, &written, 0) != vrtapi::HUVE_STATUS_OK || written != 1) {
                LOAD_WARN("load application failed", "'%s' (instance '%s.%s'): cannot write PC", file.c_str(),
                          name.c_str(), t.c_str());
                return 0;
            }
            unsigned long long value = 0;
            for (int b = 7; b >= 0; --b)
                value = (value << 8) | pc.bytes[b];
            LOAD_TRACE("loadApplication(): PC set to 0x%08llX on '%s.%s'", value, name.c_str(), t.c_str());
        }
        // Between cores the models get their idle turn; a single core has no next one.
        if (engine && targets.size() > 1)
            engine->notify_idle();
    }
    return 1;
}

int ExportedVirtualSubsystem::loadData(const std::string& pattern, const std::string& file,
                                       const std::string& address) {
    if (!isReset_) {
        pendingData.push_back({pattern, file, address});
        return 1;
    }
    const std::string name = getName();
    LOAD_TRACE("loadData('%s.%s', '%s', '%s')", name.c_str(), pattern.c_str(), file.c_str(), address.c_str());
    const std::vector<std::string> targets = findTargetInstances(pattern);
    if (targets.empty()) {
        if (pattern != "*")
            LOAD_WARN("target instance not found", "'%s.%s' (data: '%s')", name.c_str(), pattern.c_str(),
                      file.c_str());
        else if (!describesCore(*this))
            return 1;
        else
            LOAD_WARN("load data failed", "'%s': no instance found to load data", file.c_str());
        return 0;
    }
    const std::string& t = targets.front();
    auto it = huveMap.find(name + "." + t);
    vrtapi::HUVE* huve = it == huveMap.end() ? nullptr : huveOf(it->second);
    if (!huve) {
        LOAD_WARN("target instance not found", "'%s.%s' (data: '%s')", name.c_str(), pattern.c_str(), file.c_str());
        return 0;
    }
    vrtapi::HUVETargetFeatures_t features = mfw::makeEmptyTargetFeatures();
    if (huve->HUVEXfaceGetFeatures(&features) != vrtapi::HUVE_STATUS_OK) {
        LOAD_WARN("load data failed", "'%s': instance not found: '%s.%s'", file.c_str(), name.c_str(), t.c_str());
        return 0;
    }
    if (features.nrMemSpaces == 0) {
        LOAD_WARN("load data failed", "'%s': instance '%s.%s' has no memory", file.c_str(), name.c_str(), t.c_str());
        return 0;
    }

    uint64_t addr = 0;
    uint32_t spaceId = 0;
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
        addr = readInteger(address);
    } else {
        const std::string spaceName = address.substr(0, colon);
        addr = readInteger(address.substr(colon + 1));
        std::vector<vrtapi::HUVEMemSpaceInfo_t> spaces(features.nrMemSpaces);
        uint32_t actual = 0;
        if (huve->HUVEMemGetSpaces(0, features.nrMemSpaces, &actual, spaces.data()) != vrtapi::HUVE_STATUS_OK) {
            LOAD_WARN("load data failed", "'%s': instance '%s.%s' has no memory spaces", file.c_str(), name.c_str(),
                      t.c_str());
            return 0;
        }
        if (actual != features.nrMemSpaces) {
            LOAD_WARN("load data failed", "'%s': instance '%s.%s' reported %u memory spaces while %u was expected",
                      file.c_str(), name.c_str(), t.c_str(), actual, features.nrMemSpaces);
            return 0;
        }
        bool wholly = false;
        const uint64_t number = readInteger(spaceName, &wholly);
        const vrtapi::HUVEMemSpaceInfo_t* found = nullptr;
        for (const auto& s : spaces)
            if (vrtapi::getText(s.memSpaceName) == spaceName || (wholly && s.memSpaceId == number)) {
                found = &s;
                break;
            }
        if (!found) {
            LOAD_WARN("load data failed", "'%s': instance '%s.%s': memory space not found: '%s'", file.c_str(),
                      name.c_str(), t.c_str(), spaceName.c_str());
            return 0;
        }
        spaceId = found->memSpaceId;
    }

    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        LOAD_WARN("load data failed", "'%s': cannot open file", file.c_str());
        return 0;
    }
    std::vector<uint8_t> block(8192);
    bool complete = true;
    for (;;) {
        if (engine && engine->isShuttingDown())
            break;
        const size_t got = std::fread(block.data(), 1, block.size(), in);
        if (got == 0)
            break;
        vrtapi::HUVEOverlayAddr_t at;
        at.overlay = 0;
        at.location.spaceId = spaceId;
        at.location.addr = addr;
        uint32_t written = 0;
        if (huve->HUVEMemWrite(at, uint32_t(got), 1, block.data(), &written, 0) != vrtapi::HUVE_STATUS_OK ||
            written < got) {
            LOAD_WARN("load data failed", "'%s': instance '%s.%s': error writing to memory at address 0x%08llX",
                      file.c_str(), name.c_str(), t.c_str(), static_cast<unsigned long long>(addr));
            complete = false;
            break;
        }
        if (engine)
            engine->notify_idle();
        addr += block.size();
        if (got < block.size())
            break;
    }
    std::fclose(in);
    LOAD_TRACE("loadData(): HUVEMemWrite on '%s.%s' done", name.c_str(), pattern.c_str());
    return complete ? 1 : 0;
}

bool ExportedVirtualSubsystem::loadPendingApplicationsAndData() {
    if (!isReset_ || isTerminated_)
        return true;
    LOAD_TRACE("loadPendingApplicationsAndData('%s')", getName().c_str());
    bool loaded = true;
    std::vector<PendingApplication> apps;
    apps.swap(pendingApplications);
    for (const PendingApplication& a : apps) {
        if (engine && engine->isShuttingDown())
            break;
        loaded = loadApplication(a.instance, a.file) != 0 && loaded;
    }
    std::vector<PendingData> data;
    data.swap(pendingData);
    for (const PendingData& d : data) {
        if (engine && engine->isShuttingDown())
            break;
        loaded = loadData(d.instance, d.file, d.address) != 0 && loaded;
    }
    return loaded;
}

// ---------------------------------------------------------------- engine routing

void SimulationEngine::loadApplicationEverywhere(const std::string& file) {
    if (firstSoftwareTargetName().empty()) {
        ENGINE_WARN("load application failed", "'%s': no instance found to load application", file.c_str());
        return;
    }
    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(impl_->subsystems))
        s->loadApplication("*", file);
}

void SimulationEngine::loadApplicationAt(const std::string& pattern, const std::string& file) {
    Impl& d = *impl_;
    if (pattern == "*" || pattern == "*.*") {
        loadApplicationEverywhere(file);
        return;
    }
    if (pattern.compare(0, 2, "*.") == 0) {
        for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(d.subsystems))
            s->loadApplication(pattern.substr(2), file);
        return;
    }
    std::string path = pattern;
    if (ExportedVirtualSubsystem* s = findSubsystem(path)) {
        s->loadApplication(path, file);
        return;
    }
    std::map<std::string, vrtapi::CAInterface*> external;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        external = d.externalTargets;
    }
    for (const auto& [name, object] : external) {
        if (!GlobStyleMatch(pattern, name))
            continue;
        vrtapi::HUVE* huve = huveOf(object);
        if (!huve)
            continue;
        const vrtapi::HUVEReturn_t status = huve->HUVEExecLoadApplication(file.c_str(), true, false, nullptr);
        if (status != vrtapi::HUVE_STATUS_OK) {
            char buffer[1024] = {};
            uint32_t length = 0;
            if (huve->HUVEXfaceGetError(sizeof buffer, &length, buffer) != vrtapi::HUVE_STATUS_OK || length < 2)
                ENGINE_WARN("load application failed", "'%s': target instance '%s' returned error %u", file.c_str(),
                            pattern.c_str(), status);
            else
                ENGINE_WARN("load application failed", "%s", std::string(buffer, strnlen(buffer, sizeof buffer)).c_str());
        }
        return;
    }
    ENGINE_WARN("load application failed", "'%s': target instance not found: '%s'", file.c_str(), pattern.c_str());
}

void SimulationEngine::loadDataEverywhere(const std::string& file, const std::string& address) {
    if (firstSoftwareTargetName().empty()) {
        ENGINE_WARN("load data failed", "'%s': no instance found to load data", file.c_str());
        return;
    }
    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(impl_->subsystems))
        s->loadData("*", file, address);
}

void SimulationEngine::loadDataAt(const std::string& pattern, const std::string& file, const std::string& address) {
    if (pattern == "*" || pattern == "*.*") {
        loadDataEverywhere(file, address);
        return;
    }
    if (pattern.compare(0, 2, "*.") == 0) {
        for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(impl_->subsystems))
            s->loadData(pattern.substr(2), file, address);
        return;
    }
    std::string path = pattern;
    if (ExportedVirtualSubsystem* s = findSubsystem(path)) {
        s->loadData(path, file, address);
        return;
    }
    ENGINE_WARN("load data failed", "'%s': target instance not found: '%s'", file.c_str(), pattern.c_str());
}

// ---------------------------------------------------------------- breakpoints and start addresses

namespace {

// The instance a request without one falls to: the single software target.
// Empty (after the warning) when there is none or more than one.
std::string defaultCore(const std::vector<TargetRecord>& targets, const char* type, const char* none,
                        const char* several) {
    std::string found;
    int cores = 0;
    for (const TargetRecord& t : targets)
        if (t.info->executesSoftware) {
            if (cores++ == 0)
                found = vrtapi::getText(t.info->instanceName);
        }
    if (cores == 0) {
        ENGINE_WARN(type, "%s", none);
        return std::string();
    }
    if (cores > 1) {
        ENGINE_WARN(type, "%s", several);
        return std::string();
    }
    return found;
}

} // namespace

// False when the breakpoint was not set (the warning says why).
static bool applyBreakpoint(SimulationEngine& e, SimulationEngine::Impl& d, const BreakpointRequest& r) {
    const char* type = "breakpoint error";
    do {
        std::string instance = r.instance;
        vrtapi::CAInterface* object = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
            if (instance.empty()) {
                instance = defaultCore(d.targets, type, "platform has no core to set breakpoint",
                                       "platform has multiple cores, to set a breakpoint into a specific core "
                                       "instance use option '-b INST=ADDRESS'");
                if (instance.empty())
                    break;
            }
            auto it = d.targetInterfaces.find(instance);
            if (it != d.targetInterfaces.end())
                object = it->second;
        }
        if (!object) {
            ENGINE_WARN(type, "target instance %s not found, did you mean %s?", quoteText(instance).c_str(),
                        e.firstSoftwareTargetName().c_str());
            break;
        }
        HUVEUtils utils(object);
        uint32_t id = 0;
        if (!utils.bptSet(r.address, r.threadSpecific, uint32_t(r.threadNumber), &id)) {
            ENGINE_WARN(type, "failed to set breakpoint at %#lx on target instance %s: %s",
                        static_cast<unsigned long>(r.address), quoteText(instance).c_str(),
                        utils.getError().c_str());
            break;
        }
        return true;
    } while (false);
    return false;
}

bool SimulationEngine::applyBreakpointRequests() {
    Impl& d = *impl_;
    bool all = true;
    for (const BreakpointRequest& r : d.breakpointRequests)
        all = applyBreakpoint(*this, d, r) && all;
    return all;
}

// False when the start address was not set (the warning says why).
static bool applyStartAddress(SimulationEngine&, SimulationEngine::Impl& d, const StartAddressRequest& r) {
    const char* type = "set start PC error";
    do {
        std::string instance = r.instance;
        vrtapi::CAInterface* object = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
            if (instance.empty()) {
                instance = defaultCore(d.targets, type, "platform has no core to set PC",
                                       "platform has multiple cores, to set PC for a specific core instance, use "
                                       "option '--start INST=ADDRESS'");
                if (instance.empty())
                    break;
            }
            auto it = d.targetInterfaces.find(instance);
            if (it != d.targetInterfaces.end())
                object = it->second;
        }
        if (!object) {
            ENGINE_WARN(type, "target instance %s not found", quoteText(instance).c_str());
            break;
        }
        HUVEUtils utils(object);
        if (!utils.setPC(r.address)) {
            ENGINE_WARN(type, "failed to set PC at %#lx on target instance %s: %s",
                        static_cast<unsigned long>(r.address), quoteText(instance).c_str(),
                        utils.getError().c_str());
            break;
        }
        return true;
    } while (false);
    return false;
}

bool SimulationEngine::applyStartAddressRequests() {
    Impl& d = *impl_;
    bool all = true;
    for (const StartAddressRequest& r : d.startAddressRequests)
        all = applyStartAddress(*this, d, r) && all;
    return all;
}

bool SimulationEngine::setBreakpoints() { return applyBreakpointRequests(); }

bool SimulationEngine::applyStartAddresses() { return applyStartAddressRequests(); }

} // namespace vdl
