// Trace sources of the display blocks as rows: the name the owner gives, the class's default
// name, the description and the fields in order. Describing a source gives it the owner's name
// (over any earlier one); the default name and the description go only where it has none yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mfw/trace_source.h"

namespace DPU_V1 {

struct TraceField {
    const char* name;
    const char* description;
    uint32_t bytes;        // unsigned integer width; 0 for a string
    uint32_t length = 0;   // string capacity in characters
    const char* const* valueNames = nullptr; // enumeration names for 0, 1, ...
    uint32_t valueCount = 0;
    bool boolean = false; // a one-byte boolean, which consumers print as such
};

struct TraceRow {
    const char* name;        // given by the owner when describing; null: none
    const char* defaultName; // the class's own
    const char* description;
    const TraceField* fields;
    std::size_t count;
};

void describeTrace(trace_source_details::base& holder, mfw::EventSourceBase& source, const TraceRow& row);

template <class Signature>
class TableTrace;

template <class... Args>
class TableTrace<void(Args...)> : public trace_source_t<void(Args...)> {
public:
    explicit TableTrace(const TraceRow& row) : row_(&row) {}
    void defineFields() override { describeTrace(*this, *this, *row_); }
    const TraceRow& row() const { return *row_; }

private:
    const TraceRow* row_;
};

} // namespace DPU_V1
