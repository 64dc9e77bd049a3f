// How the device behind a PCIe endpoint takes part in page requests: it may reshape a page
// request group before it is sent, choose to fault rather than wait for a free index or credit,
// and hears of enable, reset, response and Response Failure changes. A device with no policy of
// its own gets the default: one page per group, always wait, ignore the news.
#pragma once

#include <cstdint>
#include <vector>

#include "pv/pcie_service.h"

// The request a faulting translation hands to page-request handling.
struct atc_page_request_t {
    uint64_t id = 0;
    uint32_t streamid = 0;
    uint32_t substreamid = 0xFFFFFFFFu;  // none
    uint64_t address = 0;                // the page
    bool is_read = false;
    bool write = false;  // write permission needed (a write, or a far atomic read)
    bool instruction = false;
    bool privileged = false;
    uint32_t rwx() const { return (is_read ? 4u : 0u) | (write ? 2u : 0u) | (instruction ? 1u : 0u); }
};

// One page request of a group.
struct prg_member_t {
    uint64_t page_address = 0;
    uint32_t rwx = 0;  // read 4, write 2, execute 1
    bool priv = false;
};

// The group a policy may edit while it is formed.
struct prg_context_t {
    uint32_t prg_index = 0;
    bool prg_response_pasid_required = false;
    uint32_t credits_available = 0;
    std::vector<prg_member_t> members;  // starts with the faulting page
};

enum reset_kind_t : uint32_t { reset_by_pri_reset = 0, reset_by_signal = 1 };

class pcie_client_device_pri_if {
public:
    virtual ~pcie_client_device_pri_if() = default;
    // True: fault the transaction rather than wait for the response. An emptied member list
    // faults it too.
    virtual bool form_prg(const atc_page_request_t& request, prg_context_t& context) = 0;
    // True: fault at once when no index or credit is free; false: wait for one.
    virtual bool fault_rather_than_wait(const atc_page_request_t& request) = 0;
    virtual void pri_enable_changed(bool enabled) = 0;
    virtual void reset_occurred(reset_kind_t kind) = 0;
    virtual void prg_response_received(const pv::PRIResponse& response, uint32_t credits_returned) = 0;
    virtual void response_failure_changed(bool response_failure) = 0;
};

class default_pcie_client_device_pri_t : public pcie_client_device_pri_if {
public:
    bool form_prg(const atc_page_request_t&, prg_context_t&) override { return false; }
    bool fault_rather_than_wait(const atc_page_request_t&) override { return false; }
    void pri_enable_changed(bool v) override { ignore(v); }
    void reset_occurred(reset_kind_t) override {}
    void prg_response_received(const pv::PRIResponse&, uint32_t) override {}
    void response_failure_changed(bool v) override { ignore(v); }

private:
    static void ignore(bool) {}
};
