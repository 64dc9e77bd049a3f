// Requests a component sends through its own debug-server instance and waits for, with the
// value rules callers apply to the answers. The debug server provides the instances; until it
// is connected no instance exists and every request fails with E_not_connected.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dbgsrv/oniv_error.h"
#include "mfw/json.h"
#include "mfw/json_writer.h"

namespace dbgsrv {

// One debug-server instance as a caller sees it. A request runs on the calling thread and
// returns only with the answer, so an implementation must serve it without needing that
// thread (the simulation thread calls it from inside a bus write).
class InstanceRequests {
public:
    virtual ~InstanceRequests() = default;
    // Sends `method` with the parameter object `params` ("instId" included; 0 is the global
    // instance). True: `result` holds the answer. False: `error` holds the code and `result`
    // is left as it was.
    virtual bool request(const std::string& method, const mfw::JSONValue& params, mfw::JSONValue& result,
                         int32_t& error) = 0;
};

// Where a component finds its instance ("component." and its hierarchical name).
class InstanceDirectory {
public:
    virtual ~InstanceDirectory() = default;
    // Null when the simulation has no debug-server connection or no such instance.
    virtual InstanceRequests* findInstance(const std::string& instanceName) = 0;
};

// The process's directory, installed by the debug server (and by tests); null when none.
inline InstanceDirectory*& instanceDirectory() {
    static InstanceDirectory* directory = nullptr;
    return directory;
}

// A request through a possibly missing instance: no instance fails with E_not_connected.
inline bool sendRequest(InstanceRequests* instance, const std::string& method, const mfw::JSONValue& params,
                        mfw::JSONValue& result, int32_t& error) {
    if (!instance) {
        error = oniv::E_not_connected;
        return false;
    }
    return instance->request(method, params, result, error);
}

// A parameter object holding "instId".
inline mfw::JSONValue instanceParams(uint64_t instId) {
    mfw::JSONValue p = mfw::JSONValue::makeObject();
    p["instId"] = mfw::JSONValue(static_cast<unsigned long long>(instId));
    return p;
}

// The text of a property value: "null", "true", "false", "0x%llx" ("-0x%llx" when negative),
// "%g", the text itself, or the JSON text of arrays and objects.
inline std::string valueText(const mfw::JSONValue& v) {
    char buf[64];
    switch (v.getKind()) {
    case mfw::JSONValue::Null: return "null";
    case mfw::JSONValue::True: return "true";
    case mfw::JSONValue::False: return "false";
    case mfw::JSONValue::String: return v.getString();
    case mfw::JSONValue::UnsignedInteger:
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.rawUnsigned()));
        return buf;
    case mfw::JSONValue::NegativeInteger:
        std::snprintf(buf, sizeof buf, "-0x%llx", 0ull - static_cast<unsigned long long>(v.rawSigned()));
        return buf;
    case mfw::JSONValue::Float: std::snprintf(buf, sizeof buf, "%g", v.rawDouble()); return buf;
    default: return mfw::JSONStreamWriter().toString(v);
    }
}

// The truth of a value: null false; booleans and numbers when not zero; a text when it is a
// true word ("1", "t", "y", "on", "true"), else false.
inline bool valueTruth(const mfw::JSONValue& v) {
    switch (v.getKind()) {
    case mfw::JSONValue::True: return true;
    case mfw::JSONValue::UnsignedInteger:
    case mfw::JSONValue::NegativeInteger: return v.rawUnsigned() != 0;
    case mfw::JSONValue::Float: return v.rawDouble() != 0.0;
    case mfw::JSONValue::String: {
        const std::string& s = v.getString();
        return s == "1" || s == "t" || s == "y" || s == "on" || s == "true";
    }
    case mfw::JSONValue::Object: return v.objectSize() != 0;
    case mfw::JSONValue::Array: return v.arraySize() != 0;
    default: return false;
    }
}

// Sum of the instruction counters of every instance: per instance, the first resource of group
// "Simulation" tagged "isInstructionCounter" is read; `count` gets the number of successful
// reads. An unreachable registry gives 0 and leaves `count` unchanged.
inline uint64_t sumInstructionCounters(InstanceRequests* instance, uint32_t* count) {
    mfw::JSONValue list;
    int32_t error = 0;
    if (!sendRequest(instance, "instanceRegistry_getList", instanceParams(0), list, error)) return 0;
    uint64_t sum = 0;
    uint32_t n = 0;
    if (list.isArray()) {
        for (auto it = list.arrayBegin(); it != list.arrayEnd(); ++it) {
            if (!it->isObject() || !it->hasMember("instId") || !it->getMember("instId").isInteger()) continue;
            uint64_t instId = it->getMember("instId").rawUnsigned();
            mfw::JSONValue params = instanceParams(instId);
            params["group"] = mfw::JSONValue("Simulation");
            mfw::JSONValue resources;
            if (!sendRequest(instance, "resource_getList", params, resources, error) || !resources.isArray()) continue;
            for (auto r = resources.arrayBegin(); r != resources.arrayEnd(); ++r) {
                if (!r->isObject() || !r->hasMember("tags") || !r->hasMember("rscId")) continue;
                const mfw::JSONValue& tags = r->getMember("tags");
                if (!tags.isObject() || !tags.hasMember("isInstructionCounter") ||
                    !valueTruth(tags.getMember("isInstructionCounter")))
                    continue;
                mfw::JSONValue readParams = instanceParams(instId);
                mfw::JSONValue ids = mfw::JSONValue::makeArray();
                ids.pushBack(r->getMember("rscId"));
                readParams["rscIds"] = std::move(ids);
                mfw::JSONValue data;
                if (sendRequest(instance, "resource_read", readParams, data, error) && data.isObject() &&
                    data.hasMember("data") && data.getMember("data").isArray() &&
                    data.getMember("data").arraySize() > 0 && data.getMember("data").at(0).isInteger()) {
                    sum += data.getMember("data").at(0).rawUnsigned();
                    ++n;
                }
                break;
            }
        }
    }
    if (count) *count = n;
    return sum;
}

} // namespace dbgsrv
