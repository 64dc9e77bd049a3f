#include "smmu/value.h"

namespace SMMU {

namespace value_sources {
namespace {
const trace_field_row_t k_value[] = {{"value", field_kind::boolean, "The value of the signal."}};
const trace_field_row_t k_bad[] = {
    {"value", field_kind::boolean, "The value of the signal."},
    {"default_value", field_kind::boolean, "The default value of the signal we have been assuming."},
};
} // namespace
const trace_source_row_t value = make_row("dummy-name", "dummy-description.", k_value);
const trace_source_row_t bad_value = make_row(
    "ArchMsg.Warning.bad_dummy-name",
    "The signal was not driven at reset by the external system, but was driven after we first started using the "
    "default value we had assumed. The external system, if it is going to drive the signal, must do so at first "
    "reset so that both sides of the connection can agree on the value of this signal.",
    k_bad);
} // namespace value_sources

value_t<bool>::value_t(const std::string& name, const std::string& description, bool default_value)
    : trace(value_sources::value), bad_trace(value_sources::bad_value), default_(default_value) {
    trace.setName(name);
    trace.setDescription(description);
    bad_trace.setName("ArchMsg.Warning.bad_" + (name.empty() ? std::string("dummy-name") : name));
}

bool value_t<bool>::set(bool v) {
    if (default_assumed_) {
        bad_trace.fire(v, default_);
        default_assumed_ = false;
    }
    if (has_value_ && v == value_)
        return false;
    value_ = v;
    has_value_ = true;
    trace.fire(v);
    return true;
}

bool value_t<bool>::get() {
    if (has_value_)
        return value_;
    value_ = default_;
    has_value_ = true;
    default_assumed_ = true;
    return default_;
}

} // namespace SMMU
