// Read-only parameter values of a hand-written component, as it was instantiated.
#include "mfw/huve_base.h"
#include "mfw/huve_parameters.h"
#include "mfw/text.h"

using namespace vrtapi;

namespace mfw {

AccessFuncResult InitialParameterValueStore::getInt(uint32_t id, int64_t* value) const {
    auto it = intValues.find(id);
    if (it == intValues.end())
        return HUVE_STATUS_GeneralError;
    if (value)
        *value = it->second;
    return HUVE_STATUS_OK;
}

AccessFuncResult InitialParameterValueStore::getString(uint32_t id, std::string* value) const {
    auto it = stringValues.find(id);
    if (it == stringValues.end())
        return HUVE_STATUS_GeneralError;
    if (value)
        *value = it->second;
    return HUVE_STATUS_OK;
}

AccessFuncResult InitialParameterValueStore::setInt(uint32_t, int64_t) { return HUVE_STATUS_IllegalArgument; }

AccessFuncResult InitialParameterValueStore::setString(uint32_t, const std::string&) {
    return HUVE_STATUS_IllegalArgument;
}

void InitialParameterValueStore::clear() {
    intValues.clear();
    stringValues.clear();
}

void makeInitialParameterEntries(InitialParameterValueStore& store, HUVEBase& huve, const SubcomponentInfo& block,
                                 const Params& params) {
    store.clear();
    std::vector<ParameterAccessEntry> entries;
    try {
        const uint32_t count = block.parameterInfos ? block.parameterCount : 0;
        entries.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const HUVEParameterInfo_t& d = block.parameterInfos[i];
            ParameterAccessEntry& e = entries[i];
            InitialParameterValueStore* s = &store;
            e.getInt = [s](uint32_t id, int64_t* v) { return s->getInt(id, v); };
            e.getString = [s](uint32_t id, std::string* v) { return s->getString(id, v); };
            e.setInt = [s](uint32_t id, int64_t v) { return s->setInt(id, v); };
            e.setString = [s](uint32_t id, const std::string& v) { return s->setString(id, v); };
            e.id = d.id;
            std::string text;
            const bool given = ParameterEntry(params, getText(d.name)).getString(text);
            if (d.dataType == HUVE_PARAM_STRING) {
                store.stringValues.emplace(d.id, given ? text : getText(d.defaultString));
            } else if (d.dataType == HUVE_PARAM_BOOL || d.dataType == HUVE_PARAM_INT) {
                store.intValues.emplace(d.id, given ? instantiationInteger(d.dataType, text) : d.defaultValue);
            }
        }
    } catch (...) {
        store.clear();
        throw;
    }
    huve.registerParameterTables(entries.data(), static_cast<uint32_t>(entries.size()), block.parameterInfos,
                                 block.parameterInfos ? block.parameterCount : 0);
}

} // namespace mfw
