// Helpers shared by the stand-in components.
#include "standin_ports.h"

#include <cstring>

#include "mfw/text.h"

namespace qev {

namespace {
// Searches for an exact name; the first match wins, and null means that the parameter is not
// described.
const vrtapi::HUVEParameterInfo_t* findInfo(const vrtapi::HUVEParameterInfo_t* infos, uint32_t count,
                                            const std::string& name) {
    for (uint32_t i = 0; i < count; ++i)
        if (name == infos[i].name)
            return &infos[i];
    return nullptr;
}
} // namespace

// A missing, empty or unparsable value gives the described default, or 0 when there is no
// description.
int64_t paramInt(const mfw::Params& params, const vrtapi::HUVEParameterInfo_t* infos, uint32_t count,
                 const std::string& name) {
    const vrtapi::HUVEParameterInfo_t* info = findInfo(infos, count, name);
    const int64_t fallback = info ? info->defaultValue : 0;
    auto it = params.find(name);
    if (it == params.end() || it->second.empty())
        return fallback;
    if (info && info->dataType == vrtapi::HUVE_PARAM_BOOL) {
        bool error = false;
        const bool v = mfw::parseBool(it->second, &error);
        return error ? fallback : (v ? 1 : 0);
    }
    char* end = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal text: "0x10" gives 16 and "010" gives 8. A
    // character left over, as in "12k", selects the fallback.
    const unsigned long long v = std::strtoull(it->second.c_str(), &end, 0);
    if (!end || *end != '\0')
        return fallback;
    return static_cast<int64_t>(v);
}

// Unlike paramInt, a value that is present but empty is returned as it is; the default serves a
// missing name.
std::string paramText(const mfw::Params& params, const vrtapi::HUVEParameterInfo_t* infos, uint32_t count,
                      const std::string& name) {
    auto it = params.find(name);
    if (it != params.end())
        return it->second;
    const vrtapi::HUVEParameterInfo_t* info = findInfo(infos, count, name);
    return info ? vrtapi::getText(info->defaultString) : std::string();
}

void bindDebugMap(mfw::Component& component) {
    // The binding holds a plain pointer, so it must not be called once the component is gone.
    mfw::Component* c = &component;
    component.controlPort().populateHUVEMap.bindFunction(
        [c](mfw::Component::HUVEMap& map, const std::string& prefix) { c->populateHUVEMap(map, prefix); });
}

} // namespace qev
