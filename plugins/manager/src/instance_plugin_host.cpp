#include "mfw/instance_plugin_host.h"

#include <cerrno>
#include <cstdlib>

namespace mfw {

namespace {

const JSONValue* member(const JSONValue& object, const char* name) {
    return object.isObject() && object.hasMember(name) ? &object.getMember(name) : nullptr;
}

std::string text(const JSONValue& object, const char* name) {
    const JSONValue* v = member(object, name);
    return v && v->isString() ? v->getString() : std::string();
}

std::vector<uint64_t> words(const JSONValue* v) {
    std::vector<uint64_t> out;
    if (!v || !v->isArray()) return out;
    for (uint64_t i = 0; i < v->arraySize(); ++i)
        if (v->at(i).isInteger()) out.push_back(v->at(i).rawUnsigned());
    return out;
}

// A parameter's text as the value the server takes: text for a string parameter, else a number
// where it reads as one.
JSONValue valueOf(const std::string& t, const std::string& type) {
    if (type == "string") return JSONValue(t);
    if (t == "true") return JSONValue(1ull);
    if (t == "false") return JSONValue(0ull);
    if (!t.empty()) {
        errno = 0;
        char* end = nullptr;
        if (t[0] == '-') {
            const long long v = std::strtoll(t.c_str(), &end, 0);
            if (errno == 0 && end && *end == '\0') return JSONValue(v);
        } else {
            const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
            if (errno == 0 && end && *end == '\0') return JSONValue(v);
        }
    }
    return JSONValue(t);
}

} // namespace

bool InstancePluginHost::ask(const std::string& method, const JSONValue& params, JSONValue& result) {
    int32_t error = 0;
    return dbgsrv::sendRequest(requests_, method, params, result, error);
}

bool InstancePluginHost::pluginLoad(const std::string& path, std::vector<std::pair<uint64_t, std::string>>& instances) {
    JSONValue params = dbgsrv::instanceParams(0);
    params["path"] = JSONValue(path);
    JSONValue result;
    if (!ask("plugin_load", params, result) || !result.isArray()) return false;
    for (uint64_t i = 0; i < result.arraySize(); ++i) {
        const JSONValue* id = member(result.at(i), "instId");
        if (id && id->isInteger()) instances.emplace_back(id->rawUnsigned(), text(result.at(i), "instName"));
    }
    return true;
}

bool InstancePluginHost::supportsInstantiate(uint64_t instId, bool& supported) {
    JSONValue params = dbgsrv::instanceParams(instId);
    JSONValue function = JSONValue::makeObject();
    function["name"] = JSONValue("plugin_instantiate");
    params["functions"] = JSONValue::makeArray();
    params["functions"].pushBack(function);
    JSONValue result;
    if (!ask("instance_checkFunctionSupport", params, result)) return false;
    supported = dbgsrv::toOnivValue(result).isTrue();
    return true;
}

bool InstancePluginHost::getInstantiationParameterInfo(uint64_t instId, std::vector<OnivResource>& out) {
    JSONValue result;
    if (!ask("plugin_getInstantiationParameterInfo", dbgsrv::instanceParams(instId), result) || !result.isArray())
        return false;
    for (uint64_t i = 0; i < result.arraySize(); ++i) {
        const JSONValue& r = result.at(i);
        OnivResource d;
        if (const JSONValue* id = member(r, "rscId")) d.rscId = id->isInteger() ? id->rawUnsigned() : 0;
        d.name = text(r, "name");
        d.description = text(r, "description");
        if (const JSONValue* w = member(r, "bitWidth")) d.bitWidth = w->isInteger() ? w->rawUnsigned() : 0;
        d.type = text(r, "type");
        if (const JSONValue* p = member(r, "parameterInfo")) {
            d.defaultData = words(member(*p, "defaultData"));
            d.defaultString = text(*p, "defaultString");
            d.min = words(member(*p, "min"));
            d.max = words(member(*p, "max"));
            const JSONValue* initOnly = member(*p, "initOnly");
            d.initOnly = initOnly && initOnly->isBool() && initOnly->getBool();
        }
        out.push_back(d);
    }
    return true;
}

bool InstancePluginHost::instantiate(uint64_t instId, const std::string& instName,
                                     const std::vector<OnivParameterValue>& paramValues, bool& success,
                                     std::vector<OnivError>& errors) {
    JSONValue params = dbgsrv::instanceParams(instId);
    params["instName"] = JSONValue(instName);
    params["paramValues"] = JSONValue::makeArray();
    for (const auto& v : paramValues) {
        JSONValue entry = JSONValue::makeObject();
        entry["name"] = JSONValue(v.name);
        entry["value"] = valueOf(v.text, v.type);
        params["paramValues"].pushBack(entry);
    }
    JSONValue result;
    if (!ask("plugin_instantiate", params, result)) return false;
    const JSONValue* ok = member(result, "success");
    success = ok && ok->isBool() && ok->getBool();
    if (const JSONValue* list = member(result, "errors"); list && list->isArray())
        for (uint64_t i = 0; i < list->arraySize(); ++i) {
            const JSONValue& e = list->at(i);
            errors.push_back(OnivError{text(e, "code"), text(e, "message"), text(e, "parameterName"), text(e, "severity")});
        }
    return true;
}

} // namespace mfw
