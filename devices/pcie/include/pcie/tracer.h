// The twelve trace sources of every transaction router, described by one table.
#pragma once

#include "mfw/trace_source.h"

#include <cstdint>
#include <vector>

namespace mfw { class EventSourceBase; }

namespace pcie {

// One row of the table: the source's texts and its fields in record order.
struct trace_field_row_t {
    const char* name;
    const char* description;
    uint32_t size;    // 4 or 8; 0 for a byte block of at most 8 bytes
};
struct trace_source_row_t {
    const char* name;
    const char* description;
    std::vector<trace_field_row_t> fields;
};
const std::vector<trace_source_row_t>& tracerRows();

template <class... Args>
class table_trace_t : public trace_source_t<void(Args...)> {
public:
    explicit table_trace_t(const trace_source_row_t& row) : row_(row) {}
    void defineFields() override {
        this->defaultNameAndDescription(row_.name, row_.description);
        for (const trace_field_row_t& f : row_.fields)
            this->addField(f.name, f.description, 0, f.size, f.size ? 0 : 8);
    }

private:
    const trace_source_row_t& row_;
};

using cfg_data_t = mfw::size_and_pointer<8>;

class pcie_tracer_t {
public:
    pcie_tracer_t();
    // In table order.
    std::vector<mfw::EventSourceBase*> sources();

    using Config = table_trace_t<uint64_t, cfg_data_t>;
    using Route = table_trace_t<uint64_t, uint32_t, uint32_t, uint32_t>;
    using Bar32 = table_trace_t<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    using Bar64 = table_trace_t<uint32_t, uint64_t, uint32_t, uint32_t, uint32_t>;
    using BusCfg = table_trace_t<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    using Window = table_trace_t<uint32_t, uint32_t, uint32_t, uint64_t, uint64_t>;
    using Bdf = table_trace_t<uint32_t, uint32_t, uint32_t>;

    Config config_read, config_write;
    Route direct_config, indirect_config, direct_memory, indirect_memory;
    Bar32 bar32_update;
    Bar64 bar64_update;
    BusCfg bus_cfg_update;
    Window non_prefetchable_update, prefetchable_update;
    Bdf secondary_reset;
};

} // namespace pcie
