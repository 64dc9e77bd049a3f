// What an endpoint asks of its address translation cache. Until the cache itself exists the
// endpoint owns a pass-through one: it keeps the capability settings and lets every request on.
#pragma once

#include "pv/remap.h"

#include <cstdint>
#include <memory>

class pcie_client_device_pri_if;

namespace pcie {

class pcie_atc_if {
public:
    virtual ~pcie_atc_if() = default;
    virtual void set_ats_supported(bool) = 0;
    virtual void set_global_invalidate_supported(bool) = 0;
    virtual void set_pasid_supported(bool) = 0;
    virtual void set_max_pasid_width(uint32_t) = 0;
    virtual void set_privileged_mode_supported(bool) = 0;
    virtual void set_execute_permission_supported(bool) = 0;
    virtual void set_prg_response_pasid_required(bool) = 0;
    virtual void set_pri_capacity(uint32_t) = 0;
    virtual void set_atc_size(uint32_t) = 0;
    virtual void set_client_device_pri_if(pcie_client_device_pri_if*) = 0;
    virtual void reset() = 0;
    // 0: the request goes on upstream; anything else: the cache has finished it.
    virtual uint32_t remap(pv::RemapRequest& request) = 0;
};

// The pass-through cache.
struct pass_through_atc_t : pcie_atc_if {
    bool ats = false, globalInvalidate = false, pasid = false, privileged = false, execute = false,
         prgPasidRequired = false;
    uint32_t pasidWidth = 0, priCapacity = 0, atcSize = 0;
    pcie_client_device_pri_if* pri = nullptr;
    uint32_t resets = 0;
    void set_ats_supported(bool v) override { ats = v; }
    void set_global_invalidate_supported(bool v) override { globalInvalidate = v; }
    void set_pasid_supported(bool v) override { pasid = v; }
    void set_max_pasid_width(uint32_t v) override { pasidWidth = v; }
    void set_privileged_mode_supported(bool v) override { privileged = v; }
    void set_execute_permission_supported(bool v) override { execute = v; }
    void set_prg_response_pasid_required(bool v) override { prgPasidRequired = v; }
    void set_pri_capacity(uint32_t v) override { priCapacity = v; }
    void set_atc_size(uint32_t v) override { atcSize = v; }
    void set_client_device_pri_if(pcie_client_device_pri_if* p) override { pri = p; }
    void reset() override { ++resets; }
    uint32_t remap(pv::RemapRequest&) override { return 0; }
};

} // namespace pcie
