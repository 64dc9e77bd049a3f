// Initial metadata values: a default element plus address ranges read from a JSON document
// ({"default_capability_tag": bool, "regions": [{"begin", "end", "dwx_tag", "capability_tag"}]}).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

namespace mfw { class JSONValue; }

namespace pv {
namespace MetaData {

class MetaDataDefaultValueInterface {
public:
    // Writes the initial element of every granule of the block starting at `base`.
    virtual void fill(uint64_t base, uint8_t* first, uint8_t* end) = 0;
    virtual ~MetaDataDefaultValueInterface() = default;
};

// Address ranges to elements; the entry at a start covers up to the next start.
class MetaDataRangeMap {
public:
    MetaDataRangeMap(uint8_t background, uint8_t conflict) : background(background), conflict(conflict) {
        entries[0] = background;
    }
    // Assigns v over [first, last]; false when it met another region's different value.
    bool assign(uint64_t first, uint64_t last, uint8_t v);
    uint8_t valueAt(uint64_t a) const { return std::prev(entries.upper_bound(a))->second; }

    uint8_t background;
    uint8_t conflict;
    std::map<uint64_t, uint8_t> entries;
};

class MetaDataDefaultValueFiller : public MetaDataDefaultValueInterface {
public:
    using ErrorReporter = std::function<void(const std::string&)>;
    explicit MetaDataDefaultValueFiller(ErrorReporter reporter);
    ~MetaDataDefaultValueFiller() override;

    void setDefault(uint8_t element);
    uint8_t defaultElement() const { return default_; }
    bool loadFromString(const std::string& text);
    bool loadFromFile(const std::string& path);
    bool loadFromStream(const std::string& source, std::istream& in);
    bool applyRegion(const mfw::JSONValue& region, const std::string& source, uint64_t index);
    void reportError(const std::string& source, const std::string& message);
    void reportRegionError(const std::string& source, uint64_t index, const std::string& message);
    void fill(uint64_t base, uint8_t* first, uint8_t* end) override;
    const MetaDataRangeMap& rangeMap() const { return *map_; }

private:
    uint8_t conflict_ = 0x10;
    uint8_t default_ = 0;
    std::unique_ptr<MetaDataRangeMap> map_;
    ErrorReporter reporter_;
};

// The example document shown in the parameter descriptions.
extern const char* const kInitValuesJsonExample;

} // namespace MetaData
} // namespace pv
