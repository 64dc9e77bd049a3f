// The twelve trace sources of every transaction router, described by one table.
#pragma once

#include "mfw/trace_source.h"
#include "pv/huve_trace_stub.h"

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
// Nothing in table_trace_t compares a row with its template arguments, so a changed field list and
// the alias of its source have to be changed together.
struct trace_source_row_t {
    const char* name;
    const char* description;
    std::vector<trace_field_row_t> fields;
};
// Sources keep references to single rows, so the vector must neither grow nor go away while a
// source exists; growing it would move the rows.
const std::vector<trace_source_row_t>& tracerRows();

// The arguments type the record that is fired, while the row supplies the texts and sizes under
// which the fields are declared.
template <class... Args>
class table_trace_t : public trace_source_t<void(Args...)> {
public:
    explicit table_trace_t(const trace_source_row_t& row) : row_(row) {}
    // A 4-byte field passes 4 and 0 as the last two arguments of addField; a byte block, whose
    // size is 0, passes 0 and 8, its largest length.
    void defineFields() override {
        this->defaultNameAndDescription(row_.name, row_.description);
        for (const trace_field_row_t& f : row_.fields)
            this->addField(f.name, f.description, 0, f.size, f.size ? 0 : 8);
    }

private:
    // A reference, not a copy: a row built as a temporary would dangle once the constructor
    // returned.
    const trace_source_row_t& row_;
};

using cfg_data_t = mfw::size_and_pointer<8>;

// The trace-only debug interface of the routers and the root complex.
class pcie_huve_t : public qzs::HUVETraceStub {
public:
    using qzs::HUVETraceStub::HUVETraceStub;
};

// The sources are plain members, so pointers to them last as long as this object does. The owner
// fires them directly, as the bridge does with config_read, config_write and secondary_reset.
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

    // A class per source, in table order.
    struct txn_router_config_read_trace_t : Config {
        using Config::Config;
    };
    struct txn_router_config_write_trace_t : Config {
        using Config::Config;
    };
    struct txn_router_downstream_direct_config_access_trace_t : Route {
        using Route::Route;
    };
    struct txn_router_downstream_indirect_config_access_trace_t : Route {
        using Route::Route;
    };
    struct txn_router_downstream_direct_memory_access_trace_t : Route {
        using Route::Route;
    };
    struct txn_router_downstream_indirect_memory_access_trace_t : Route {
        using Route::Route;
    };
    struct txn_router_snooper_32bit_bar_update_trace_t : Bar32 {
        using Bar32::Bar32;
    };
    // Differs from the 32-bit form in its second field, which is 64 bits wide and needs a size of
    // 8 in the row.
    struct txn_router_snooper_64bit_bar_update_trace_t : Bar64 {
        using Bar64::Bar64;
    };
    struct txn_router_snooper_bus_cfg_update_trace_t : BusCfg {
        using BusCfg::BusCfg;
    };
    struct txn_router_snooper_non_prefetchable_memory_filter_update_trace_t : Window {
        using Window::Window;
    };
    struct txn_router_snooper_prefetchable_memory_filter_update_trace_t : Window {
        using Window::Window;
    };
    struct bridge_secondary_reset_trace_t : Bdf {
        using Bdf::Bdf;
    };

    // Fired with a 64-bit value and a block of at most 8 bytes, given as length and pointer.
    txn_router_config_read_trace_t config_read;
    txn_router_config_write_trace_t config_write;
    txn_router_downstream_direct_config_access_trace_t direct_config;
    txn_router_downstream_indirect_config_access_trace_t indirect_config;
    txn_router_downstream_direct_memory_access_trace_t direct_memory;
    txn_router_downstream_indirect_memory_access_trace_t indirect_memory;
    txn_router_snooper_32bit_bar_update_trace_t bar32_update;
    txn_router_snooper_64bit_bar_update_trace_t bar64_update;
    txn_router_snooper_bus_cfg_update_trace_t bus_cfg_update;
    txn_router_snooper_non_prefetchable_memory_filter_update_trace_t non_prefetchable_update;
    txn_router_snooper_prefetchable_memory_filter_update_trace_t prefetchable_update;
    // The bridge fires this with its bus number, its device number and 0 when the link goes down,
    // not when it comes back.
    bridge_secondary_reset_trace_t secondary_reset;
};

} // namespace pcie
