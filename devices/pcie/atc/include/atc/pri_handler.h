// The page-request engine of an address translation cache. A translation denied by the
// translation agent becomes a page request group: the handler reserves a PRG index (random, from
// a pool of 512 per response PASID or one shared pool) and credits within the allocation, lets
// the device's policy shape the group, and keeps it outstanding until its PRG response returns
// the index and credits and wakes the requester. It never blocks: it hands back the condition
// to wait on, and collects the conditions to wake in the caller's list, signalled after the call.
// Counters of signal resets, aborts (PRI Reset, Response Failure) and discards let a woken
// requester tell what happened meanwhile.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <ostream>
#include <map>
#include <memory>
#include <vector>

#include "atc/pri_policy.h"
#include "mfw/component_trace.h"
#include "pv/pcie_service.h"
#include "smmu/trace_classes.h"
#include "smmu/wait_and_signal.h"

namespace pcieatc_impl {

// Thrown when a signal reset overtook the device policy forming a group; caught by the translation.
class reset_exception : public std::exception {
public:
    const char* what() const noexcept override { return "reset occurred in PCIe ATC implementation."; }
};

// What the PRI capability structure lets the handler change in it.
class alter_PRI_header_if {
public:
    virtual ~alter_PRI_header_if() = default;
    virtual void disable_PRI_and_set_RF() = 0;
    virtual void set_UPRGI() = 0;
};

using to_signal_t = std::vector<SMMU::pool_signal_t*>;

// A response cell nobody has written yet holds this.
constexpr uint32_t kNoResponse = 0xFFFFFFFFu;
// PRG indexes are 9 bits.
constexpr uint32_t kPrgIndexes = 512;
// A key with bits 21-31 set names no PRG index.
constexpr uint32_t kNoIndexBits = 0xFFE00000u;

// A pool key and a PRG index: bits 0-19 the PASID, bit 20 no PASID, bits 21-29 the index.
using prg_key = uint32_t;
prg_key make_prg_key(uint32_t pool_key, uint32_t index);
uint32_t prg_key_pasid(prg_key key);  // 0xFFFFFFFF for the no-PASID pool
inline uint32_t prg_key_index(prg_key key) { return key >> 21; }

struct prg_attempt_t {
    uint64_t reset_count = 0, abort_count = 0;
    uint64_t trans_id = 0;
    bool fault = true;
    int32_t prg_index = -1;
    std::vector<prg_member_t> members;
    SMMU::pool_signal_t* wait_condition = nullptr;
    uint32_t* response_cell = nullptr;
    uint64_t discard_count = 0;
};

// A group whose page requests are being sent; linked into the handler while it is.
struct committing_prg_t {
    committing_prg_t* next = nullptr;
    committing_prg_t* prev = nullptr;
    bool linked = false;
    uint32_t pasid = 0xFFFFFFFFu;
    const prg_attempt_t* attempt = nullptr;
    bool last_member_sent = false;
    bool response_arrived_early = false;
};

class pri_handler_t {
public:
    template <class... A>
    using trace_t = SMMU::table_trace_t<void(A...)>;
    // The handler's sources, in registration order: a class per source, the member named as
    // the class without "_trace_t".
    struct traces_t {
        traces_t();
#define PCIEATC_PRI_TRACE(NAME, ...)                                                  \
    struct NAME##_trace_t : trace_t<__VA_ARGS__> {                                 \
        explicit NAME##_trace_t(const SMMU::trace_source_row_t& row) : trace_t<__VA_ARGS__>(row) {} \
    };                                                                             \
    NAME##_trace_t NAME;
        PCIEATC_PRI_TRACE(pri_response_ignored_as_RF_set, uint32_t, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_response_Response_Failure, uint32_t, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_response_unrecognised_causes_uprgi, uint32_t, uint32_t, uint32_t, bool)
        PCIEATC_PRI_TRACE(pri_response_valid, uint32_t, uint32_t, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_allocation_changed_whilst_not_stopped, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_allocation_reduced_below_current_credits_used, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_allocation_reduced_whilst_client_forming_prg, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_throwing_away_ppr, uint64_t, uint32_t, uint32_t, uint64_t, uint8_t, bool)
        PCIEATC_PRI_TRACE(pri_members_of_prg, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint8_t, bool)
        PCIEATC_PRI_TRACE(pri_members_of_prg_inconsistent, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint8_t, bool, bool, bool)
        PCIEATC_PRI_TRACE(pri_prg_request, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_is_stopped, bool, bool, bool)
        PCIEATC_PRI_TRACE(pri_ats_transaction_failed, uint64_t, uint32_t, uint32_t, uint64_t, uint32_t, bool, bool, uint32_t, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_client_device_chose_not_to_form_a_prg, uint64_t)
        PCIEATC_PRI_TRACE(pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits, uint64_t, bool)
        PCIEATC_PRI_TRACE(pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure, uint64_t)
        PCIEATC_PRI_TRACE(pri_outstanding_prg_when_interface_disabled, uint64_t, uint32_t, uint32_t, uint32_t)
        PCIEATC_PRI_TRACE(pri_enabled_with_zero_allocation, uint32_t)
#undef PCIEATC_PRI_TRACE
        template <class F>
        void for_each(F f) {
            f(pri_response_ignored_as_RF_set);
            f(pri_response_Response_Failure);
            f(pri_response_unrecognised_causes_uprgi);
            f(pri_response_valid);
            f(pri_allocation_changed_whilst_not_stopped);
            f(pri_allocation_reduced_below_current_credits_used);
            f(pri_allocation_reduced_whilst_client_forming_prg);
            f(pri_throwing_away_ppr);
            f(pri_members_of_prg);
            f(pri_members_of_prg_inconsistent);
            f(pri_prg_request);
            f(pri_is_stopped);
            f(pri_ats_transaction_failed);
            f(pri_client_device_chose_not_to_form_a_prg);
            f(pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits);
            f(pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure);
            f(pri_outstanding_prg_when_interface_disabled);
            f(pri_enabled_with_zero_allocation);
        }
    };

    // `pool` makes the wait conditions; `default_client` serves until a device installs its own.
    pri_handler_t(SMMU::wait_and_signal_if* pool, pcie_client_device_pri_if* default_client);
    ~pri_handler_t();
    pri_handler_t(const pri_handler_t&) = delete;
    pri_handler_t& operator=(const pri_handler_t&) = delete;

    prg_attempt_t try_to_form_prg(const atc_page_request_t& request, to_signal_t& to_signal);
    void handle_response(const pv::PRIResponse& response, to_signal_t& to_signal);
    void reset(reset_kind_t kind, to_signal_t& to_signal);
    bool release_prg_index(prg_key key);
    // Drops a group that will get no response (its requests were not all sent): the index, the
    // credits and the cell come back. False when no such group is outstanding.
    bool abandon_prg(uint32_t response_pasid, uint32_t index, to_signal_t& to_signal);
    void wake_waiters(to_signal_t& to_signal);
    bool is_stopped();

    void set_enabled(bool enabled);
    void set_allocation(uint32_t allocation);
    void set_response_failure(bool response_failure);
    void set_capacity(uint32_t c) { capacity_ = c; }
    uint32_t capacity() const { return capacity_; }
    uint32_t allocation() const { return allocation_; }
    void set_prg_response_pasid_required(bool v) { prg_response_pasid_required_ = v; }
    bool prg_response_pasid_required() const { return prg_response_pasid_required_; }
    void set_pri_header(alter_PRI_header_if* h) { pri_header = h; }
    // Null keeps the current policy.
    void set_client(pcie_client_device_pri_if* c) {
        if (c)
            client_ = c;
    }

    pcie_client_device_pri_if* client() const { return client_; }

    // The sender of a group links it while its members go out; a reset unlinks it.
    void link_committing(committing_prg_t& c);
    void unlink_committing(committing_prg_t& c);
    // A woken requester hands its read cell back.
    void give_back_response_cell(uint32_t* cell) { free_response_cells.push_back(cell); }

    uint64_t reset_count() const { return reset_count_; }
    uint64_t abort_count() const { return abort_count_; }
    uint64_t discard_count() const { return discard_count_; }
    uint32_t credits_used() const { return credits_used_; }
    uint32_t waiters() const { return waiters_; }
    bool enabled() const { return enabled_; }
    bool response_failure() const { return response_failure_; }
    std::size_t outstanding_count() const { return outstanding_prgs.size(); }
    std::size_t pool_count() const { return prg_index_pools.size(); }
    std::size_t idle_pool_count() const { return idle_pools.size(); }
    SMMU::pool_signal_t* waiting_for_prg_index_or_credit() const { return waiting_for_index_or_credit_; }

    // " <key>:atc_trans_id:0x...:<n>-credits" for each outstanding group, in key order.
    std::ostream& print_outstanding(std::ostream& os) const;

    traces_t& traces() { return traces_; }
    void register_trace_sources(mfw::ComponentTrace& trace);

private:
    struct prg_index_pool_t {
        prg_index_pool_t();
        uint16_t free_list[kPrgIndexes];
        uint32_t free_count = kPrgIndexes;
        uint64_t allocated[kPrgIndexes / 64] = {};
    };
    struct outstanding_prg_t {
        prg_key key;
        uint64_t trans_id;
        SMMU::pool_signal_t* condition;
        uint32_t* response_cell;
        uint32_t credits;
    };
    // Releases the reserved index when the attempt leaves without recording a group.
    struct prg_index_holder_t {
        pri_handler_t& handler;
        to_signal_t& to_signal;
        int64_t key;
        ~prg_index_holder_t();
    };

    uint32_t pool_key_of(const atc_page_request_t& r) const;
    // The reserved key, or -1 when the pool has no free index.
    int64_t allocate_prg_index(uint32_t pool_key);
    uint32_t pick(prg_index_pool_t& p, uint32_t pool_key);
    void remove_idle(uint32_t pool_key);
    void discard_all(to_signal_t& to_signal);
    uint32_t* take_response_cell();
    void fire_members(const prg_attempt_t& a, const atc_page_request_t& r, uint32_t index);

    SMMU::wait_and_signal_if* pool_;
    uint64_t reset_count_ = 0, abort_count_ = 0;
    uint32_t client_device_forming_requests_ = 0;
    bool response_failure_ = false, enabled_ = false, prg_response_pasid_required_ = false;
    uint32_t capacity_ = 0, allocation_ = 0, credits_used_ = 0, waiters_ = 0;
    SMMU::pool_signal_t* waiting_for_index_or_credit_;
    alter_PRI_header_if* pri_header = nullptr;
    pcie_client_device_pri_if* client_;
    std::map<uint32_t, std::unique_ptr<prg_index_pool_t>> prg_index_pools;
    std::vector<uint32_t> idle_pools;
    uint32_t max_idle_pools = 10;
    uint64_t prg_index_random = 0x1234ABCD330Eull;
    uint64_t discard_count_ = 0;
    std::map<prg_key, outstanding_prg_t> outstanding_prgs;
    std::vector<SMMU::pool_signal_t*> free_conditions;
    std::deque<uint32_t> cells_;  // every response cell, owned here
    std::vector<uint32_t*> free_response_cells;
    traces_t traces_;
    committing_prg_t* committing_prgs = nullptr;
};

} // namespace pcieatc_impl
