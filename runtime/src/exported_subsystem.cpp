// The exported virtual subsystem: parameter tables, life cycle of the top and
// the top's calls back on the control protocol.
#include "vdl/exported_subsystem.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "mfw/factory.h"
#include "mfw/huve_parameters.h"
#include "mfw/idle_handlers.h"
#include "mfw/port.h"
#include "vdl/export_layer.h"
#include "vdl/report_handler.h"
#include "vdl/simulation_context.h"
#include "vdl/simulation_engine.h"
#include "vrtapi/huve.h"

namespace vdl {

namespace {

const char* const kEvsId = "ExportedVirtualSubsystem";
const char* const kEvsFile = "Framework/Runtime/VDLExportedVirtualSubsystem";

// A macro rather than a function, so that __LINE__ is the line of the trace itself. It goes
// through current_report_handler(), which ends the process if vdl_initialize() has not run.
#define EVS_TRACE(...) current_report_handler()->info_verbose(500, kEvsId, kEvsFile, __LINE__, __VA_ARGS__)

std::string signedDecimal(int64_t v) { return std::to_string(v); }

// confstr returns 0 when the system has no such value. Only the first four characters are
// compared, so any version number after "NPTL" is accepted.
bool threadsLibraryIsNptl() {
    char buf[128] = {};
    size_t n = confstr(_CS_GNU_LIBPTHREAD_VERSION, buf, sizeof buf);
    return n > 0 && std::strncmp(buf, "NPTL", 4) == 0;
}

} // namespace

// Needs an existing engine, since registration calls it without a null check. Registration comes
// last, when the port is published and the parameter tables are filled. The factory passes into
// this object's care: the destructor releases it.
ExportedVirtualSubsystem::ExportedVirtualSubsystem(const std::string& name, mfw::ComponentFactory* f)
    : mfw::ComponentWithPorts(name), engine(SimulationEngine::get()), factory(f) {
    EVS_TRACE("ExportedVirtualSubsystem(name='%s')", name.c_str());
    if (!factory) {
        current_report_handler()->fatal("factory pointer must not be NULL", kEvsFile, __LINE__, "%s", name.c_str());
        // Fatal reports do not abort in this program; nothing can be built without a factory.
        throw std::runtime_error("factory pointer must not be NULL: " + name);
    }
    // These three operations are answered by this object itself, and they are bound before the
    // port is published under its name.
    controlPort.quit.bindImplementation(this, &ExportedVirtualSubsystem::controlPortQuit);
    controlPort.message.bindImplementation(this, &ExportedVirtualSubsystem::controlPortMessage);
    controlPort.idle.bindImplementation(this, &ExportedVirtualSubsystem::controlPortIdle);
    publishPort("$control", &controlPort);
    buildParameterTables();
    engine->registerSubsystem(this);
}

// The order is part of the contract. The engine drops this subsystem first; then a top that was
// reset but not yet terminated is disconnected and terminated while it still exists; then it is
// deleted, and the factory that made it is released last. A top that never reached reset() is
// deleted without the two calls.
ExportedVirtualSubsystem::~ExportedVirtualSubsystem() {
    EVS_TRACE("~ExportedVirtualSubsystem('%s')", getName().c_str());
    if (engine)
        engine->unregisterSubsystem(this);
    if (isReset_ && !isTerminated_) {
        disconnect();
        terminate();
    }
    if (top) {
        delete top;
        top = nullptr;
    }
    if (factory) {
        factory->release();
        factory = nullptr;
    }
}

unsigned ExportedVirtualSubsystem::getSubcomponentCount() { return factory ? factory->getSubcomponentCount() : 0; }

const mfw::SubcomponentInfo* ExportedVirtualSubsystem::getSubcomponent(unsigned index) {
    return factory ? factory->getSubcomponent(index) : nullptr;
}

// Fills three tables under the same key, the instance path plus the parameter name. Path
// "cluster.cpu0" and name "size" give "cluster.cpu0.size"; an empty path gives just "size".
// `parameters` holds values as text, `parameterInfos` the descriptions, and `runTimeValues` only
// those parameters that can change during the run. If a key occurs twice, the later entry replaces
// the earlier one.
void ExportedVirtualSubsystem::buildParameterTables() {
    const unsigned n = getSubcomponentCount();
    for (unsigned i = 0; i < n; ++i) {
        const mfw::SubcomponentInfo* entry = getSubcomponent(i);
        if (!entry)
            continue;
        const std::string prefix = entry->instancePath.empty() ? std::string() : entry->instancePath + ".";
        for (uint32_t k = 0; k < entry->parameterCount; ++k) {
            const vrtapi::HUVEParameterInfo_t& p = entry->parameterInfos[k];
            const std::string key = prefix + vrtapi::getText(p.name);
            switch (p.dataType) {
            case vrtapi::HUVE_PARAM_STRING:
                parameters[key] = vrtapi::getText(p.defaultString);
                break;
            case vrtapi::HUVE_PARAM_BOOL:
            case vrtapi::HUVE_PARAM_INT:
                // Booleans and integers share the decimal form, so a boolean default of 1 is
                // stored as "1".
                parameters[key] = signedDecimal(p.defaultValue);
                break;
            default:
                // Inside the switch this continues the parameter loop, so a parameter of another
                // type enters none of the tables and setParameter() reports it as not found.
                continue;
            }
            // Being in this table is what sends later reads and writes down the run-time path.
            if (p.isRunTime)
                runTimeValues[key] = vrtapi::HUVEParameterValue_t(p.id, p.dataType, p.defaultValue, p.defaultString);
            parameterInfos[key] = p;
        }
    }
}

// ---------------------------------------------------------------- life cycle

void ExportedVirtualSubsystem::instantiate() {
    EVS_TRACE("instantiate('%s')", getName().c_str());
    // A second call does nothing once a top exists, even one whose control port could not be
    // found.
    if (top || !engine)
        return;
    // The factory gets the parameter texts as they stand now, so values meant to shape
    // construction must be set before this call.
    top = factory->instantiate(getName(), &engine->getSimulationContext(), parameters);
    if (!top) {
        // The fatal report returns, so the shutdown request and the return that follow are both
        // needed to stop the bring-up.
        current_report_handler()->fatal("instantiate() failed", kEvsFile, __LINE__, "%s", getName().c_str());
        engine->requestShutdown();
        return;
    }
    mfw::Port* topControl = top->lookupPort("$control");
    if (!topControl) {
        current_report_handler()->fatal("instantiate() failed", kEvsFile, __LINE__, "%s: no '$control' port",
                                        getName().c_str());
        engine->requestShutdown();
        return;
    }
    controlPort.connectTo(*topControl);
    // A top that answers "1" here is accepted without the threads library check below.
    if (!controlPort.getProperty.isUnbound() && controlPort.getProperty.invokeE("is_single_stepped") == "1")
        return;
    if (!threadsLibraryIsNptl()) {
        current_report_handler()->fatal("the pthreads library on this Linux system is not compatible with QEV "
                                        "TavroModels: the 'NPTL' version of pthreads is required.",
                                        kEvsFile, __LINE__, "%s", "");
        engine->requestShutdown();
    }
}

// Hands the top the whole parameter table, defaults included, not just the values that were
// changed. Here and in the life cycle calls below, an operation the port leaves unbound is skipped
// rather than called.
void ExportedVirtualSubsystem::configure() {
    EVS_TRACE("configure('%s')", getName().c_str());
    if (!controlPort.configure.isUnbound())
        controlPort.configure.invokeD(parameters);
}

void ExportedVirtualSubsystem::init() {
    EVS_TRACE("init('%s')", getName().c_str());
    if (!controlPort.init.isUnbound())
        controlPort.init();
}

void ExportedVirtualSubsystem::interconnect() {
    EVS_TRACE("interconnect('%s')", getName().c_str());
    if (!controlPort.interconnect.isUnbound())
        controlPort.interconnect();
}

// Collects the debug objects by instance name. findParameterTarget() looks in this map, so it must
// be filled before run-time parameters can be read or written after reset.
void ExportedVirtualSubsystem::populateHuveMap() {
    EVS_TRACE("populateHuveMap('%s')", getName().c_str());
    if (!controlPort.populateHUVEMap.isUnbound())
        controlPort.populateHUVEMap.invokeA(huveMap, std::string());
    for (const auto& kv : huveMap)
        EVS_TRACE("populateHuveMap('%s'): '%s'=%p", getName().c_str(), kv.first.c_str(),
                  static_cast<void*>(kv.second));
}

void ExportedVirtualSubsystem::reset() {
    EVS_TRACE("reset('%s')", getName().c_str());
    if (!controlPort.reset.isUnbound())
        controlPort.reset.invokeA(0);
    // Set even if the top has no reset operation. From here on run-time parameters are read from
    // and written to the live debug objects instead of the tables, and the destructor knows that
    // it has to disconnect and terminate.
    isReset_ = true;
}

void ExportedVirtualSubsystem::interrupt() {
    EVS_TRACE("interrupt('%s')", getName().c_str());
    if (!controlPort.interrupt.isUnbound())
        controlPort.interrupt();
}

void ExportedVirtualSubsystem::idle() {
    if (!controlPort.idle.isUnbound())
        controlPort.idle();
    // The components that asked to be served while stopped, wherever they sit in the tree.
    mfw::runIdleHandlers();
}

void ExportedVirtualSubsystem::disconnect() {
    EVS_TRACE("disconnect('%s')", getName().c_str());
    if (!controlPort.disconnect.isUnbound())
        controlPort.disconnect();
}

void ExportedVirtualSubsystem::terminate() {
    EVS_TRACE("terminate('%s')", getName().c_str());
    // Set before the call so that the destructor does not terminate the top a second time.
    // isReset_ stays true, so once the map is cleared, run-time parameter access ends in the
    // "target instance not found" warning.
    isTerminated_ = true;
    if (!controlPort.terminate.isUnbound())
        controlPort.terminate();
    // The debug objects go with terminate: keep no pointers to them.
    huveMap.clear();
}

// ---------------------------------------------------------------- control-port handlers

void ExportedVirtualSubsystem::controlPortQuit() {
    // Only asks the engine to shut down; the top that made the call is not destroyed here.
    EVS_TRACE("controlPortQuit('%s')", getName().c_str());
    if (engine)
        engine->requestShutdown();
}

void ExportedVirtualSubsystem::controlPortMessage(const std::string& text, int severity) {
    EVS_TRACE("controlPortMessage('%s')", getName().c_str());
    std::string copy = text;
    // Removes a single trailing newline, because std::endl adds one when the text is printed here.
    // "a\n\n" keeps one of its two.
    if (!copy.empty() && copy.back() == '\n')
        copy.pop_back();
    if (!engine) {
        std::cout << copy << std::endl;
        return;
    }
    // Raised only while the message is being passed on. The catch-all below swallows whatever
    // engine->message() throws, so such a failure does not leave the flag set.
    engine->setControlPortMessage(true);
    try {
        engine->message(copy, severity);
    } catch (...) {
        // Fallback output when the engine could not take the message. Severities without a branch
        // below, 1 among them, keep the "INFO: " prefix.
        const char* prefix = "INFO: ";
        if (severity == -1)
            prefix = "ERROR: ";
        else if (severity == -2)
            prefix = "FATAL ERROR: ";
        else if (severity == 0)
            prefix = "WARNING: ";
        else if (severity == 2)
            prefix = "DEBUG: ";
        std::cout << prefix << copy << std::endl;
        // In this fallback a fatal message must still end the run, so the shutdown is requested
        // directly.
        if (severity == -2)
            engine->requestShutdown();
    }
    engine->setControlPortMessage(false);
}

void ExportedVirtualSubsystem::controlPortIdle() {
    if (engine)
        engine->notify_debuggable();
}

// ---------------------------------------------------------------- parameters

std::string ExportedVirtualSubsystem::fullName(const std::string& name) const { return getName() + "." + name; }

// The name is relative to this subsystem, such as "cluster.cpu0.size", without the subsystem's own
// name in front. Run-time parameters are passed on to setRunTimeParam(). Others are checked and
// stored as text, which reaches the top only through instantiate() or configure(). On failure a
// warning is reported, false is returned and the stored text stays as it was.
bool ExportedVirtualSubsystem::setParameter(const std::string& name, const std::string& value) {
    if (!parameters.count(name)) {
        current_report_handler()->warning("parameter error", kEvsFile, __LINE__, "'%s': parameter not found",
                                          name.c_str());
        return false;
    }
    if (runTimeValues.count(name))
        return setRunTimeParam(name, value);
    auto* err = new vrtapi::HUVEFactoryErrorMessage_t();
    std::unique_ptr<vrtapi::HUVEFactoryErrorMessage_t> guard(err);
    // Keys in `parameters` also have a description, as both tables are filled in the same pass, so
    // the [] here finds an entry and does not insert a blank one.
    if (!mfw::validateParameterText(parameterInfos[name], value, err)) {
        current_report_handler()->warning("parameter error", kEvsFile, __LINE__, "'%s': %s: '%s'", name.c_str(),
                                          vrtapi::getText(err->message).c_str(), value.c_str());
        return false;
    }
    parameters[name] = value;
    return true;
}

// Works in two phases. Before reset() the new value only goes into the tables; afterwards it is
// sent to the debug object that owns the parameter. The text is checked against the description
// first in both cases.
bool ExportedVirtualSubsystem::setRunTimeParam(const std::string& name, const std::string& value) {
    EVS_TRACE("setRunTimeParam('%s', '%s')", name.c_str(), value.c_str());
    const std::string full = fullName(name);
    std::unique_ptr<vrtapi::HUVEFactoryErrorMessage_t> err(new vrtapi::HUVEFactoryErrorMessage_t());
    auto info = parameterInfos.find(name);
    if (info == parameterInfos.end() || !mfw::validateParameterText(info->second, value, err.get())) {
        current_report_handler()->warning("parameter error", kEvsFile, __LINE__, "'%s': %s: '%s'", full.c_str(),
                                          info == parameterInfos.end() ? "parameter not found"
                                                                       : vrtapi::getText(err->message).c_str(),
                                          value.c_str());
        return false;
    }
    auto rt = runTimeValues.find(name);
    // When called from setParameter() the entry already exists. A direct call for a parameter that
    // is not a run-time one adds it here, and from then on setParameter() and getParameter() treat
    // that name as run-time.
    if (rt == runTimeValues.end())
        rt = runTimeValues.emplace(name, vrtapi::HUVEParameterValue_t(0xFFFFFFFFu, 0, 0, "")).first;
    if (!isReset_) {
        mfw::setParameterValueFromText(&rt->second, value);
        parameters[name] = value;
        return true;
    }
    vrtapi::HUVE* owner = findParameterTarget(name);
    if (!owner) {
        current_report_handler()->warning("target instance not found", kEvsFile, __LINE__, "'%s'", full.c_str());
        return false;
    }
    mfw::setParameterValueFromText(&rt->second, value);
    // The owner identifies a parameter by number, so the placeholder id of an entry added above
    // must be replaced before the call.
    rt->second.parameterID = info->second.id;
    if (owner->HUVESetParameters(1, &rt->second, err.get()) != vrtapi::HUVE_STATUS_OK) {
        current_report_handler()->warning("parameter error", kEvsFile, __LINE__, "'%s': %s: '%s'", full.c_str(),
                                          vrtapi::getText(err->message).c_str(), value.c_str());
        return false;
    }
    return true;
}

// Returns false for an unknown name without a warning, unlike setParameter(). `value` is written
// only on success.
bool ExportedVirtualSubsystem::getParameter(const std::string& name, std::string& value) {
    auto it = parameters.find(name);
    if (it == parameters.end())
        return false;
    if (runTimeValues.count(name))
        return getRunTimeParam(name, value);
    value = it->second;
    return true;
}

// Mirrors setRunTimeParam(): before reset the stored text is the answer, afterwards the owning
// debug object is asked, because the value may have changed while the model ran.
bool ExportedVirtualSubsystem::getRunTimeParam(const std::string& name, std::string& value) {
    EVS_TRACE("getRunTimeParam('%s')", name.c_str());
    const std::string full = fullName(name);
    if (!isReset_) {
        auto it = parameters.find(name);
        if (it == parameters.end()) {
            current_report_handler()->warning("parameter error", kEvsFile, __LINE__, "'%s': cannot get parameter value",
                                              full.c_str());
            return false;
        }
        value = it->second;
        return true;
    }
    vrtapi::HUVE* owner = findParameterTarget(name);
    if (!owner) {
        current_report_handler()->warning("target instance not found", kEvsFile, __LINE__, "'%s'", full.c_str());
        return false;
    }
    auto rt = runTimeValues.find(name);
    auto info = parameterInfos.find(name);
    if (rt != runTimeValues.end() && info != parameterInfos.end()) {
        // A copy is passed so that the query does not overwrite the entry in the table.
        vrtapi::HUVEParameterValue_t v = rt->second;
        v.parameterID = info->second.id;
        uint32_t actual = 0;
        std::string text;
        // Three things must hold: the call succeeds, exactly one value comes back, and it converts
        // to text. Otherwise control falls through to the warning below and `value` is left
        // untouched.
        if (owner->HUVEGetParameterValues(1, &actual, &v) == vrtapi::HUVE_STATUS_OK && actual == 1 &&
            mfw::parameterValueToText(v, text) == vrtapi::HUVE_STATUS_OK) {
            value = text;
            EVS_TRACE("getRunTimeParam('%s'): '%s'", name.c_str(), value.c_str());
            return true;
        }
    }
    current_report_handler()->warning("parameter error", kEvsFile, __LINE__, "'%s': cannot get parameter value",
                                      full.c_str());
    return false;
}

// Starts from the stored texts and replaces the run-time ones with current values. Where a read
// fails, the stored text stays in the result, and getRunTimeParam() has already reported a
// warning.
std::map<std::string, std::string> ExportedVirtualSubsystem::getParameterValues() {
    std::map<std::string, std::string> out = parameters;
    for (auto& kv : out) {
        if (!runTimeValues.count(kv.first))
            continue;
        std::string v;
        if (getRunTimeParam(kv.first, v))
            kv.second = v;
    }
    return out;
}

// Parameters whose description is the literal text "null" are left out of the list. The others are
// returned in key order, and the name in each copy is replaced by the full key, so it can be
// passed back to setParameter() or getParameter(). The stored descriptions keep their short names.
std::vector<vrtapi::HUVEParameterInfo_t> ExportedVirtualSubsystem::getParameterInfos() {
    std::vector<std::string> keys;
    for (const auto& kv : parameterInfos)
        if (vrtapi::getText(kv.second.description) != "null")
            keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    std::vector<vrtapi::HUVEParameterInfo_t> out;
    out.reserve(keys.size());
    for (const std::string& k : keys) {
        out.push_back(parameterInfos[k]);
        vrtapi::setText(out.back().name, k);
    }
    return out;
}

// Finds the debug object that owns a parameter by cutting the name at its last dot. In a subsystem
// called "Top", "cluster.cpu0.size" looks up "Top.cluster.cpu0", and plain "size" looks up "Top"
// itself.
vrtapi::HUVE* ExportedVirtualSubsystem::findParameterTarget(const std::string& name) {
    std::string key;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        key = getName();
    else
        key = getName() + "." + name.substr(0, dot);
    auto it = huveMap.find(key);
    // Covers both a missing instance and an entry without an object. A failed cast below also
    // gives null, so callers need only one test.
    if (it == huveMap.end() || !it->second)
        return nullptr;
    return dynamic_cast<vrtapi::HUVE*>(it->second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
}

// Loading (applications, data, pending queues) lives with the engine's loaders.

} // namespace vdl
