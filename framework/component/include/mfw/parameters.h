// Instantiation parameter maps: names to value texts, read and written in typed form.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace mfw {

// Ordered map from parameter name to value text.
using Params = std::map<std::string, std::string>;

// Integer setting (default when absent or empty), clamped to [min, max] unless max < min.
int64_t getIntParameter(const Params& params, const std::string& name, int64_t defaultValue, int64_t min,
                        int64_t max);
// Boolean setting; the default when absent or not a boolean word.
bool getBoolParameter(const Params& params, const std::string& name, bool defaultValue);
std::string getStringParameter(const Params& params, const std::string& name, const std::string& defaultValue);

} // namespace mfw

// One named setting of a parameter map, for a single typed access. The map
// must outlive the entry. Writes insert or overwrite; reads never insert.
class ParameterEntry {
public:
    ParameterEntry(mfw::Params& map, const std::string& name) : map_(&map), cmap_(&map), name_(name) {}
    ParameterEntry(const mfw::Params& map, const std::string& name) : cmap_(&map), name_(name) {}

    const std::string& name() const { return name_; }
    bool present() const { return cmap_->count(name_) != 0; }

    ParameterEntry& assignString(const std::string& text);
    ParameterEntry& assignText(const char* text);
    ParameterEntry& assignEntry(const ParameterEntry& other);
    ParameterEntry& assignInt(int v);
    ParameterEntry& assignUInt32(uint32_t v);
    ParameterEntry& assignLong(long v);
    ParameterEntry& assignULong(unsigned long v);
    ParameterEntry& assignInt64(long long v);
    ParameterEntry& assignUInt64(unsigned long long v);
    ParameterEntry& assignBool(bool v);

    // True when present; the destination is untouched otherwise.
    bool getString(std::string& out) const;
    // True when present and a boolean word ("1"/"0", true/false, yes/no, on/off, ...).
    bool getBool(bool& out) const;
    bool getInt64(long long& out) const;
    bool getLong(long& out) const;
    bool getUInt64(unsigned long long& out) const;
    bool getULong(unsigned long& out) const;
    bool getUInt32(uint32_t& out) const;
    bool getUInt32Wide(uint32_t& out) const;

    const std::string& text() const;
    std::string toString() const { return text(); }
    bool toBool() const;
    int32_t toInt32() const { return static_cast<int32_t>(parseUnsigned()); }
    uint32_t toUInt32() const { return static_cast<uint32_t>(parseUnsigned()); }
    long toLong() const { return static_cast<long>(parseUnsigned()); }
    unsigned long toULong() const { return static_cast<unsigned long>(parseUnsigned()); }
    long long toInt64() const { return static_cast<long long>(parseUnsigned()); }
    unsigned long long toUInt64() const { return parseUnsigned(); }

private:
    mfw::Params& writable();
    unsigned long long parseUnsigned() const; // "true" (any case) -> 1, else base-0 strtoull
    long long parseSigned() const;

    mfw::Params* map_ = nullptr;
    const mfw::Params* cmap_;
    std::string name_;
};

// The text stored under the name, or a shared empty text.
const std::string& parameterText(const mfw::Params& map, const std::string& name);
bool getStringParameterByName(const mfw::Params& map, const std::string& name, std::string& out);
void copyParameters(mfw::Params& destination, const mfw::Params& source);
// "name = value": stores the trimmed value under the trimmed name.
bool addParameterSetting(mfw::Params& map, const std::string& setting);
// Entries named "<childName>.<rest>", stored under <rest>.
mfw::Params extractChildParameters(const mfw::Params& parent, const std::string& childName);
void insertChildParameters(mfw::Params& destination, const std::string& prefix, const mfw::Params& child);
