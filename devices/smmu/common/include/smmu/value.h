// A sampled configuration input: the last value the outside drove, the default assumed while
// nothing was driven, a trace of every change, and a warning when the outside drives the input
// only after the model relied on the default.
#pragma once

#include <string>

#include "smmu/trace_classes.h"

namespace SMMU {

namespace value_sources {
extern const trace_source_row_t value;      // named after the input
extern const trace_source_row_t bad_value;  // "ArchMsg.Warning.bad_" and the input's name
} // namespace value_sources

template <class T>
class value_t;

template <>
class value_t<bool> {
public:
    using trace_t = table_trace_t<void(bool)>;
    using trace_bad_t = table_trace_t<void(bool, bool)>;

    value_t(const std::string& name, const std::string& description, bool default_value);

    // True when the stored value changed (or was stored for the first time).
    bool set(bool v);
    bool get();

    bool default_value() const { return default_; }
    bool has_value() const { return has_value_; }
    bool default_assumed() const { return default_assumed_; }

    trace_t trace;
    trace_bad_t bad_trace;

private:
    bool value_ = false;
    bool default_;
    bool has_value_ = false;
    bool default_assumed_ = false;
};

} // namespace SMMU
