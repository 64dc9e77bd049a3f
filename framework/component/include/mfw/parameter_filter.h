// A parent's table for one child: which child parameters it publishes, with
// which description, limits and default.
#pragma once

#include "mfw/parameters.h"

#include "vrtapi/huve_types.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ParameterFilter {
public:
    // Id bits that mark a parameter the parent keeps to itself.
    static constexpr uint32_t kHiddenMask = 0xC0000000u;

    ParameterFilter() = default;
    // Keyed by the child's parameter name (or "<sub-instance path>.<name>").
    ParameterFilter(std::initializer_list<std::pair<const std::string, vrtapi::HUVEParameterInfo_t>> entries)
        : table_(entries) {}
    virtual ~ParameterFilter() = default;

    // Appends the published form of a child's (sub)instance parameter list.
    virtual void filterParameterInfos(const vrtapi::HUVEParameterInfo_t* infos, uint32_t count,
                                      const std::string& prefix, std::vector<vrtapi::HUVEParameterInfo_t>& out) const;
    // The same, under the name the generated filters' listings give it.
    void filterParameters(const vrtapi::HUVEParameterInfo_t* infos, uint32_t count, const std::string& prefix,
                          std::vector<vrtapi::HUVEParameterInfo_t>& out) const {
        filterParameterInfos(infos, count, prefix, out);
    }
    // Writes the entry's default into the setting (called when the user left it unset).
    virtual void applyDefault(ParameterEntry entry, const std::string& key) const;
    // Clamps an integer setting to the entry's limits; always rewrites it in decimal.
    virtual void clampParameter(ParameterEntry entry, const std::string& key) const;
    virtual void clampParameterValue(vrtapi::HUVEParameterValue_t& value) const;
    // Stores the record's default for `childName` into the entry, when there is a record.
    void getParameter(ParameterEntry entry, const std::string& childName) const { applyDefault(entry, childName); }

    bool empty() const { return table_.empty(); }
    void add(const std::string& key, const vrtapi::HUVEParameterInfo_t& info) { table_[key] = info; }
    // add() with the record built from `args` where it is kept (records are a few KiB).
    template <class... Args> void addMade(const std::string& key, const Args&... args) {
        auto made = table_.try_emplace(key, args...);
        if (!made.second) made.first->second = vrtapi::HUVEParameterInfo_t(args...);
    }
    const std::map<std::string, vrtapi::HUVEParameterInfo_t>& table() const { return table_; }

protected:
    std::map<std::string, vrtapi::HUVEParameterInfo_t> table_;
};
