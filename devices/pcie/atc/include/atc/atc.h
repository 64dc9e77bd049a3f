// The address translation cache of one PCIe endpoint. Once software enables ATS, each DMA and
// MSI-X write of the device is translated through the cache: a miss (or a permission not yet
// known) sends an ATS Translation Request through the "ats" master to the translation agent and
// merges the reply into an entry; a denied page becomes a page request group and the access
// sleeps until its PRG response, then tries again. ATC Invalidate Requests and PRG Responses
// arrive as messages at "pvbus_id_routed_s"; an invalidation completes only when no access uses
// the entries it removed. Outcomes the bus may reuse are tied to the entries and to one decision
// group, so any change that affects them makes the bus ask again.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "atc/atc_hazards.h"
#include "atc/atc_tlb.h"
#include "atc/pri_handler.h"
#include "atc/pri_policy.h"
#include "gen/bus_protocols.h"
#include "mfw/component_trace.h"
#include "pv/master_adaptor.h"
#include "pv/pcie_service.h"
#include "pv/remap.h"
#include "pv/slave_adaptor.h"
#include "smmu/hazards.h"
#include "smmu/message_stream.h"
#include "smmu/wait_and_signal.h"

namespace mfw {
class Component;
class SimulationContext;
} // namespace mfw

enum atc_fault_t : uint32_t {
    atc_ok = 0,
    atc_Reset,
    atc_NoTranslationAgent,
    atc_ATS_UnsupportedRequest,
    atc_ATS_CompleterAbort,
    atc_ATS_PrivilegedModeBroken,
    atc_PermissionFault,
    atc_PASID_used_when_not_supported,
    atc_PASID_used_when_not_enabled,
    atc_Execute_Permission_Requested_when_not_supported,
    atc_Execute_Permission_Requested_when_not_enabled,
    atc_Privileged_Mode_Requested_when_not_supported,
    atc_Privileged_Mode_Requested_when_not_enabled,
    atc_No_PASID_but_Execute_Permission_or_Privileged_Mode,
    atc_PASID_larger_than_max_pasid_width,
    atc_PRI_Reset_or_Response_Failure_killed_transaction,
};
const char* atc_fault_name(uint32_t fault);  // "ERROR" beyond the list

struct atc_result_t {
    uint64_t size = ~uint64_t(0);
    uint32_t allowed = 63, known = 511;
    uint32_t fault = atc_ok;
    bool channel = true;
    bool made_ats_trans = false;
    uint64_t atc_entry_id = ~uint64_t(0);
    // An outcome that decides nothing for later accesses.
    void set_fault(uint32_t f, bool ats_made = false, uint64_t id = ~uint64_t(0)) {
        size = ~uint64_t(0);
        allowed = known = 0;
        fault = f;
        channel = false;
        made_ats_trans = ats_made;
        atc_entry_id = id;
    }
};
std::ostream& operator<<(std::ostream& os, const atc_result_t& r);

// Told of every faulting access on the fault-report path; answers what that path returns.
class atc_fault_report_if {
public:
    virtual ~atc_fault_report_if() = default;
    virtual uint32_t fault_report(pv::RemapRequest& request, const atc_result_t& outcome) = 0;
};

// Optional hooks around each translation; every one does nothing unless overridden.
class atc_observer_if {
public:
    virtual ~atc_observer_if() = default;
    virtual void translation_started(uint64_t /*id*/, bool /*streamid_valid*/, bool /*is_read*/,
                                     const pv::TransactionAttributes& /*attributes*/, uint64_t /*page*/) {}
    // Before the request is sent (`replied` false) and once its completion is in (true).
    virtual void ats_request(uint64_t /*id*/, const pv::ATSTranslationRequest& /*request*/, bool /*replied*/) {}
    virtual void page_request(uint64_t /*id*/, bool /*pasid_expected*/, uint32_t /*prg_index*/,
                              const pv::PRIRequest& /*request*/, uint32_t /*member*/, uint32_t /*members*/,
                              bool /*sent*/) {}
    virtual void prg_wait(uint64_t /*id*/, bool /*pasid_expected*/, uint32_t /*prg_index*/, bool /*sleeping*/) {}
    // The output address is ~0 unless the access was granted or denied a known read or write.
    virtual void translation_finished(uint64_t /*id*/, uint64_t /*output_address*/,
                                      const pv::TransactionAttributes& /*attributes*/, const atc_result_t& /*outcome*/) {}
};

namespace pcie {

// What the capability structures set and write in the cache.
class pcie_ats_pasid_capability_if {
public:
    // What the PRI capability structure lets the cache change in it.
    using alter_PRI_header_if = pcieatc_impl::alter_PRI_header_if;
    virtual ~pcie_ats_pasid_capability_if() = default;
    virtual void set_ats_supported(bool) = 0;
    virtual void set_global_invalidate_supported(bool) = 0;
    virtual void set_pasid_supported(bool) = 0;
    virtual void set_max_pasid_width(uint32_t) = 0;
    virtual void set_privileged_mode_supported(bool) = 0;
    virtual void set_execute_permission_supported(bool) = 0;
    virtual void set_prg_response_pasid_required(bool) = 0;
    virtual void set_pri_capacity(uint32_t) = 0;

    virtual bool get_ats_supported() const = 0;
    virtual bool get_pasid_supported() const = 0;
    virtual bool get_global_invalidate_supported() const = 0;
    virtual bool get_privileged_mode_supported() const = 0;
    virtual bool get_execute_permission_supported() const = 0;
    virtual uint32_t get_max_pasid_width() const = 0;
    virtual uint32_t get_pri_capacity() const = 0;
    virtual bool get_prg_response_pasid_required() const = 0;

    virtual void write_ats_enable(bool) = 0;
    virtual void write_ats_stu(uint32_t) = 0;
    virtual void write_pasid_enable(bool) = 0;
    virtual void write_execute_permission_enable(bool) = 0;
    virtual void write_privileged_mode_enable(bool) = 0;
    virtual void read_pri_stopped(bool& stopped) = 0;
    virtual void write_pri_enable(bool) = 0;
    virtual void pri_reset() = 0;
    virtual void write_pri_response_failure(bool) = 0;
    virtual void write_pri_allocation(uint32_t) = 0;
    virtual uint32_t get_pri_allocation() const = 0;
    virtual void set_alter_PRI_header_if(alter_PRI_header_if*) = 0;
};

// What the endpoint asks of the cache, besides its capabilities.
class pcie_atc_if : public pcie_ats_pasid_capability_if {
public:
    virtual void set_atc_size(uint32_t) = 0;
    virtual uint32_t get_atc_size() const = 0;
    virtual void set_client_device_pri_if(pcie_client_device_pri_if*) = 0;
    virtual void reset() = 0;
    // The outcome of one access: the bus reuses it while `channel` is set; fault 0 goes on.
    virtual atc_result_t remap(pv::RemapRequest& request) = 0;
    virtual pcie_client_device_pri_if* get_client_device_pri_if() const = 0;
    // Signal resets since construction.
    virtual uint64_t get_reset_count() const = 0;

    virtual void register_trace_sources(mfw::ComponentTrace& trace) = 0;
    // Binds the "ats" master, which carries ATS Translation Requests and page requests.
    virtual void connect_ats_master(mfw::Port& port) = 0;
    virtual pv::Bus& get_id_routed_slave_port() = 0;
    // Once bound, the device's "identify" gives each access its stream id and PASID, in place of
    // the attributes' stream word.
    virtual Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93& get_identify_port() = 0;
    virtual void set_keep_no_entries(bool) = 0;
    virtual bool get_keep_no_entries() const = 0;
    virtual void atc_invalidate(pv::ATCInvalidate& message) = 0;
    virtual void stop_pasid(uint32_t pasid) = 0;
    virtual std::ostream& print(std::ostream& os) = 0;
    virtual void set_fault_report_if(atc_fault_report_if*) = 0;
    virtual void set_observer_if(atc_observer_if*) = 0;
    // On: every access through a reusable outcome is traced as the same as the one that made it.
    virtual void set_trace_all_transactions(bool) = 0;
    // Translates; a fault goes to the fault-report interface, whose answer is returned; 0 when
    // the access goes on translated.
    virtual uint32_t remap_with_fault_report(pv::RemapRequest& request) = 0;
};

// The cache of `owner`; `seed` chooses among sleeping accesses.
std::unique_ptr<pcie_atc_if> new_pcie_atc(pv::AdaptorOwner owner,
                                          mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                          mfw::SimulationContext* context, uint32_t seed);

} // namespace pcie
