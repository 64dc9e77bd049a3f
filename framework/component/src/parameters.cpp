/*
 * Converts between typed values and the text held in a parameter map, and moves settings between
 * parent and child maps. ParameterEntry pairs a map with a name: the assign methods all end in
 * assignString, while the get methods check for presence first, then parse the stored text. A get
 * that returns false leaves its output unchanged, which the default-taking helpers at the end
 * build on. Child settings live in the parent under "child." keys, which extraction strips and
 * insertion adds back.
 */
#include "mfw/parameters.h"

#include "mfw/text.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {
// text() returns a reference to this for a missing name, so it has to outlive the call.
const std::string kEmpty;

// What a stream writes for an integer, without building one.
template <class T>
std::string decimal(T v) {
    static_assert(std::is_integral_v<T>, "integers only");
    return std::to_string(v);
}

// Blanks, tabs and newlines; carriage returns stay.
std::string trimBlanks(const std::string& s) {
    const char* ws = " \t\n";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(ws);
    // For " a b " the first and last kept positions are 1 and 3, so three characters remain and
    // the inner blank stays.
    return s.substr(b, e - b + 1);
}
} // namespace

mfw::Params& ParameterEntry::writable() {
    // An entry made over a read-only map has no writable pointer. Every assignment passes through
    // here, so it throws before anything changes.
    if (!map_) throw std::logic_error("ParameterEntry: write through an entry of a read-only map ('" + name_ + "')");
    return *map_;
}

ParameterEntry& ParameterEntry::assignString(const std::string& text) {
    writable()[name_] = text;
    return *this;
}
// A null pointer is stored as empty text, which leaves the name present in the map.
ParameterEntry& ParameterEntry::assignText(const char* text) { return assignString(text ? text : ""); }
ParameterEntry& ParameterEntry::assignEntry(const ParameterEntry& other) { return assignString(other.text()); }
ParameterEntry& ParameterEntry::assignInt(int v) { return assignString(decimal(v)); }
ParameterEntry& ParameterEntry::assignUInt32(uint32_t v) { return assignString(decimal(v)); }
ParameterEntry& ParameterEntry::assignLong(long v) { return assignString(decimal(v)); }
ParameterEntry& ParameterEntry::assignULong(unsigned long v) { return assignString(decimal(v)); }
ParameterEntry& ParameterEntry::assignInt64(long long v) { return assignString(decimal(v)); }
ParameterEntry& ParameterEntry::assignUInt64(unsigned long long v) { return assignString(decimal(v)); }
ParameterEntry& ParameterEntry::assignBool(bool v) { return assignString(v ? "1" : "0"); }

const std::string& ParameterEntry::text() const {
    auto it = cmap_->find(name_);
    // Missing and empty settings look the same here; callers that must tell them apart ask
    // present().
    return it == cmap_->end() ? kEmpty : it->second;
}

unsigned long long ParameterEntry::parseUnsigned() const {
    const std::string& t = text();
    if (mfw::toLower(t) == "true") return 1;
    errno = 0;
    // Base 0 takes the radix from the prefix: "0x1F" gives 31, "010" gives 8 and "10" gives 10.
    // Text without leading digits gives 0, and parsing stops at the first character that does not
    // fit.
    unsigned long long v = std::strtoull(t.c_str(), nullptr, 0);
    return v;
}

long long ParameterEntry::parseSigned() const {
    const std::string& t = text();
    if (mfw::toLower(t) == "true") return 1;
    // Same radix rules as the unsigned reader, but values out of range stop at the limits of long
    // long.
    return std::strtoll(t.c_str(), nullptr, 0);
}

bool ParameterEntry::getString(std::string& out) const {
    if (!present()) return false;
    out = text();
    return true;
}

bool ParameterEntry::getBool(bool& out) const {
    if (!present()) return false;
    const std::string& t = text();
    // Empty text counts as a present false and is settled before parseBool, so it causes no
    // warning.
    if (t.empty()) {
        out = false;
        return true;
    }
    bool error = false;
    bool v = mfw::parseBool(t, &error);
    if (error) {
        // Not a boolean word: the setting is present, and reads as the word reader's false.
        std::cerr << "WARNING: parameter '" << name_ << "': '" << t
                  << "' is not a boolean (use 1/0, true/false, yes/no, on/off); read as false" << std::endl;
    }
    out = v;
    return true;
}

bool ParameterEntry::toBool() const {
    bool v = false;
    // False covers both a missing setting and one that reads as false; getBool tells them apart.
    return getBool(v) && v;
}

bool ParameterEntry::getInt64(long long& out) const {
    if (!present()) return false;
    out = parseSigned();
    return true;
}
bool ParameterEntry::getLong(long& out) const {
    if (!present()) return false;
    out = static_cast<long>(parseSigned());
    return true;
}
bool ParameterEntry::getUInt64(unsigned long long& out) const {
    if (!present()) return false;
    out = parseUnsigned();
    return true;
}
bool ParameterEntry::getULong(unsigned long& out) const {
    if (!present()) return false;
    out = static_cast<unsigned long>(parseUnsigned());
    return true;
}
bool ParameterEntry::getUInt32(uint32_t& out) const {
    if (!present()) return false;
    // Keeps the low 32 bits of the parsed value, so 4294967297 reads as 1.
    out = static_cast<uint32_t>(parseUnsigned());
    return true;
}
bool ParameterEntry::getUInt32Wide(uint32_t& out) const { return getUInt32(out); }

const std::string& parameterText(const mfw::Params& map, const std::string& name) {
    return ParameterEntry(map, name).text();
}

bool getStringParameterByName(const mfw::Params& map, const std::string& name, std::string& out) {
    return ParameterEntry(map, name).getString(out);
}

void copyParameters(mfw::Params& destination, const mfw::Params& source) {
    // Source values win on equal names; names found only in the destination stay.
    for (const auto& e : source) destination[e.first] = e.second;
}

bool addParameterSetting(mfw::Params& map, const std::string& setting) {
    // Splits at the first equals sign, so "a = b=c" stores "b=c" under "a".
    std::size_t eq = setting.find('=');
    if (eq == std::string::npos) return false;
    std::string name = trimBlanks(setting.substr(0, eq));
    std::string value = trimBlanks(setting.substr(eq + 1));
    // Both sides must be non-empty after trimming; otherwise the map is left alone.
    if (name.empty() || value.empty()) return false;
    map[name] = value;
    return true;
}

mfw::Params extractChildParameters(const mfw::Params& parent, const std::string& childName) {
    mfw::Params out;
    // A child's keys ("child." then the rest, split at the first dot) sit together in key
    // order, and come out in key order.
    if (childName.empty() || childName.find('.') != std::string::npos) return out;
    // The dot belongs to the prefix, so child "cam" does not pick up "camera.gain".
    const std::string prefix = childName + ".";
    for (auto it = parent.lower_bound(prefix); it != parent.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        // Removing a shared prefix keeps the keys in order, so each one belongs at the end and the
        // hint spares a search. "cam.lens.zoom" becomes "lens.zoom", ready for another extraction
        // one level down.
        out.emplace_hint(out.end(), it->first.substr(prefix.size()), it->second);
    }
    return out;
}

void insertChildParameters(mfw::Params& destination, const std::string& prefix, const mfw::Params& child) {
    for (const auto& e : child) destination[prefix + "." + e.first] = e.second;
}

namespace mfw {

int64_t getIntParameter(const Params& params, const std::string& name, int64_t defaultValue, int64_t min,
                        int64_t max) {
    int64_t v = defaultValue;
    ParameterEntry e(params, name);
    // A missing or empty setting keeps the default.
    if (e.present() && !e.text().empty()) v = static_cast<int64_t>(e.toULong());
    // A maximum below the minimum switches the limits off. Otherwise they bind the default too: a
    // default of 50 with limits 0 and 10 returns 10.
    if (max < min) return v;
    if (v < min) return min;
    if (v > max) return max;
    return v;
}

bool getBoolParameter(const Params& params, const std::string& name, bool defaultValue) {
    bool v = defaultValue;
    // The default applies only to a missing name; a present but empty setting returns false even
    // when the default is true.
    if (!ParameterEntry(params, name).getBool(v)) return defaultValue;
    return v;
}

std::string getStringParameter(const Params& params, const std::string& name, const std::string& defaultValue) {
    std::string v = defaultValue;
    // A present empty string replaces the default.
    ParameterEntry(params, name).getString(v);
    return v;
}

} // namespace mfw
