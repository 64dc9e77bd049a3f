// The carrier of the PCIe address-translation services on the bus: an ATS Translation Request
// or a page request sent to a translation agent as a service request, and an ATC Invalidate
// Request or a PRG Response sent to a device as a message. Whoever serves or consumes it sets
// `consumed`; `payload` points at the record of its kind (pv/pcie_service.h).
#pragma once

#include <cstdint>

namespace pv {

struct ats_message {
    enum kind_t : uint32_t { ats_translation = 1, page_request = 2, atc_invalidate = 3, prg_response = 4 };
    ats_message(kind_t k, void* p) : kind(k), payload(p) {}
    bool consumed = false;
    uint32_t kind;
    void* payload;
};

} // namespace pv
