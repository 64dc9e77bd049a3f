#include "pcie/tracer.h"

namespace pcie {

namespace {
const char* const kBus = "Bus number of downstream device";
const char* const kDev = "Device number of downstream device";
const char* const kFn = "Function number of downstream_device";
const char* const kDirectCfg = "PCIe Config access is being directed to immediate downstream endpoint";
const char* const kIndirectCfg =
    "PCIe Config access is being directed to a downstream bridge for propagation to its own downstream endpoints";
const char* const kDirectMem = "PCIe Memory access is being directed to immediate downstream endpoint";
const char* const kIndirectMem =
    "PCIe Memory access is being directed to a downstream bridge for propagation to its own downstream endpoints";
const char* const kBar32 = "PCIe Endpoint 32-bit BAR is being updated";
const char* const kBar64 = "PCIe Endpoint 64-bit BAR is being updated";
const char* const kBusCfg = "PCIe Bridge bus configuration is being updated";
const char* const kNp = "PCIe Bridge non-prefetchable memory base/limit configuration is being updated";
const char* const kPf = "PCIe Bridge prefetchable memory base/limit configuration is being updated";
const char* const kReset = "PCIe Bridge secondary bus reset generated";

std::vector<trace_field_row_t> endpointFields(uint32_t valueSize) {
    return {{"bar_offset", "BAR register offset", 4},
            {"updated_bar_value", "Update value of BAR register", valueSize},
            {"endpoint_bus", "Bus number of PCIe endpoint", 4},
            {"endpoint_device", "Device number of PCIe endpoint", 4},
            {"endpoint_function", "Function number of PCIe endpoint", 4}};
}
std::vector<trace_field_row_t> bridgeFields() {
    return {{"bridge_bus", "Bus number of PCIe bridge", 4},
            {"bridge_device", "Device number of PCIe bridge", 4},
            {"bridge_function", "Function number of PCIe bridge", 4}};
}
std::vector<trace_field_row_t> windowFields() {
    std::vector<trace_field_row_t> f = bridgeFields();
    f.push_back({"updated_memory_base", "Memory base value", 8});
    f.push_back({"updated_memory_limit", "Memory limit value", 8});
    return f;
}
} // namespace

const std::vector<trace_source_row_t>& tracerRows() {
    static const std::vector<trace_source_row_t> rows = {
        {"PCIe Config read to bridge's config space", "Read data from config space.",
         {{"cfg_address", "Config Read Address", 8}, {"cfg_data", "Config Read Data", 0}}},
        {"PCIe Config write to bridge's config space", "Write data to config space.",
         {{"cfg_address", "Config Write Address", 8}, {"cfg_data", "Config Write Data", 0}}},
        {kDirectCfg, "PCIe Config access is being  directed to immediate downstream endpoint",
         {{"cfg_address", "Config Address", 8},
          {"downstream_endpoint_bus", kBus, 4},
          {"downstream_endpoint_device", kDev, 4},
          {"downstream_endpoint_function", kFn, 4}}},
        {kIndirectCfg, kIndirectCfg,
         {{"cfg_address", "Config Address", 8},
          {"target_endpoint_bus", kBus, 4},
          {"target_endpoint_device", kDev, 4},
          {"target_endpoint_function", kFn, 4}}},
        {kDirectMem, kDirectMem,
         {{"memory_address", "Memory Address", 8},
          {"downstream_endpoint_bus", kBus, 4},
          {"downstream_endpoint_device", kDev, 4},
          {"downstream_endpoint_function", kFn, 4}}},
        {kIndirectMem, kIndirectMem,
         {{"memory_address", "Memory Address", 8},
          {"downstream_bridge_bus", kBus, 4},
          {"downstream_bridge_device", kDev, 4},
          {"downstream_bridge_function", kFn, 4}}},
        {kBar32, kBar32, endpointFields(4)},
        {kBar64, kBar64, endpointFields(8)},
        {kBusCfg, kBusCfg,
         [] {
             std::vector<trace_field_row_t> f = bridgeFields();
             f.push_back({"updated_primary_bus_cfg", "Primary bus configuration", 4});
             f.push_back({"updated_secondary_bus_cfg", "Secondary bus configuration", 4});
             f.push_back({"updated_subordinate_bus_cfg", "Subordinate bus configuration", 4});
             return f;
         }()},
        {kNp, kNp, windowFields()},
        {kPf, kPf, windowFields()},
        {kReset, kReset, bridgeFields()},
    };
    return rows;
}

pcie_tracer_t::pcie_tracer_t()
    : config_read(tracerRows()[0]), config_write(tracerRows()[1]), direct_config(tracerRows()[2]),
      indirect_config(tracerRows()[3]), direct_memory(tracerRows()[4]), indirect_memory(tracerRows()[5]),
      bar32_update(tracerRows()[6]), bar64_update(tracerRows()[7]), bus_cfg_update(tracerRows()[8]),
      non_prefetchable_update(tracerRows()[9]), prefetchable_update(tracerRows()[10]),
      secondary_reset(tracerRows()[11]) {
    config_read.defineFields();
    config_write.defineFields();
    direct_config.defineFields();
    indirect_config.defineFields();
    direct_memory.defineFields();
    indirect_memory.defineFields();
    bar32_update.defineFields();
    bar64_update.defineFields();
    bus_cfg_update.defineFields();
    non_prefetchable_update.defineFields();
    prefetchable_update.defineFields();
    secondary_reset.defineFields();
}

std::vector<mfw::EventSourceBase*> pcie_tracer_t::sources() {
    return {&config_read,     &config_write,  &direct_config,  &indirect_config,
            &direct_memory,   &indirect_memory, &bar32_update, &bar64_update,
            &bus_cfg_update,  &non_prefetchable_update, &prefetchable_update, &secondary_reset};
}

} // namespace pcie
