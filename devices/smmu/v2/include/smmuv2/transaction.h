// The chain of classes that carries one upstream access through the SMMUv2 model. Of all its
// parts only the condition set owns memory (its list of decision groups), so destroying a
// transaction, through any of its bases, frees that list and nothing else.
#pragma once

#include <ostream>

#include "smmu/conditions.h"
#include "smmu/walker.h"

namespace SMMU {

class non_copyable_non_assignable {
public:
    non_copyable_non_assignable(const non_copyable_non_assignable&) = delete;
    non_copyable_non_assignable& operator=(const non_copyable_non_assignable&) = delete;

protected:
    non_copyable_non_assignable() = default;
    ~non_copyable_non_assignable() = default;
};

// What stream matching found: how many groups matched and the one whose S2CR steers.
struct stream_match_result_t {
    unsigned match_count = 0;
    int matched_entry = -1;
};

class input_transaction_t : public non_copyable_non_assignable, public conditions_t {
public:
    ~input_transaction_t() override = default;
    std::ostream& print(std::ostream& os) const override { return conditions_t::print(os); }
};

class smt_transaction_t : public input_transaction_t, public stream_match_result_t {};

class pre_translation_transaction_t : public smt_transaction_t {};

class contexted_transaction_t : public pre_translation_transaction_t, public FaultInfo {
public:
    ~contexted_transaction_t() override = default;
};

class transaction_t final : public contexted_transaction_t {};

}  // namespace SMMU
