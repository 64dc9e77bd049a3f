/*
 * Applies a table of parameter descriptions, looked up by dotted key, to published descriptions
 * and to parameter values. The table is only read here, and a parameter without an entry in it
 * passes through unchanged.
 */
#include "mfw/parameter_filter.h"

#include <cstring>

void ParameterFilter::filterParameterInfos(const vrtapi::HUVEParameterInfo_t* infos, uint32_t count,
                                           const std::string& prefix,
                                           std::vector<vrtapi::HUVEParameterInfo_t>& out) const {
    if (count == 0 || !infos) return;
    const std::string keyPrefix = prefix.empty() ? std::string() : prefix + ".";
    for (uint32_t i = 0; i < count; ++i) {
        const vrtapi::HUVEParameterInfo_t& in = infos[i];
        auto it = table_.find(keyPrefix + in.name);
        if (it == table_.end()) {
            out.push_back(in);
            continue;
        }
        // A hidden entry drops the parameter from the output altogether, whereas an unknown one
        // was copied through above.
        if (it->second.id & kHiddenMask) continue;
        vrtapi::HUVEParameterInfo_t published = it->second;
        // Only the description comes from the table. Id and name stay those of the input, so with
        // prefix "cam" the entry "cam.gain" is still published as "gain".
        published.id = in.id;
        vrtapi::setText(published.name, in.name);
        out.push_back(published);
    }
}

void ParameterFilter::applyDefault(ParameterEntry entry, const std::string& key) const {
    auto it = table_.find(key);
    if (it == table_.end()) return;
    if (it->second.dataType == vrtapi::HUVE_PARAM_STRING)
        entry.assignText(it->second.defaultString);
    else
        entry.assignLong(static_cast<long>(it->second.defaultValue));
}

void ParameterFilter::clampParameter(ParameterEntry entry, const std::string& key) const {
    auto it = table_.find(key);
    if (it == table_.end() || it->second.dataType != vrtapi::HUVE_PARAM_INT) return;
    long v = entry.toLong();
    const vrtapi::HUVEParameterInfo_t& e = it->second;
    // A maximum below the minimum means the entry sets no range. With 0 to 10, 15 becomes 10 and
    // -3 becomes 0.
    if (e.maxValue >= e.minValue) {
        if (v > e.maxValue) v = static_cast<long>(e.maxValue);
        if (v < e.minValue) v = static_cast<long>(e.minValue);
    }
    entry.assignLong(v);
}

void ParameterFilter::clampParameterValue(vrtapi::HUVEParameterValue_t& value) const {
    if (value.dataType != vrtapi::HUVE_PARAM_INT) return;
    // The value carries an id but no name, so the whole table is searched. Masking the hidden bits
    // lets a hidden entry still limit its parameter.
    for (const auto& kv : table_) {
        const vrtapi::HUVEParameterInfo_t& e = kv.second;
        if ((e.id & ~kHiddenMask) != value.parameterID || e.maxValue < e.minValue) continue;
        if (value.intValue > e.maxValue) value.intValue = e.maxValue;
        if (value.intValue < e.minValue) value.intValue = e.minValue;
    }
}
