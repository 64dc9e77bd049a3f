// The TLB's self test of its invalidation machinery, which the TLB's constructor runs when
// SELF_TEST is set (whatever its value): one queue's listing through sync and commit, the queue
// collection's ranges, the hazard sets, then the walks' fixed map and seeded random maps (the
// long form too when LONG_TESTS is set). A passing run writes nothing. A listing that differs
// ends the process with status 1, a recorded command list that differs aborts it, expected
// entries a random removal left behind are reported and the runs go on, and an entry removed
// that was not expected throws out of the constructor.
#pragma once

namespace SMMU {

// The source the reports name.
extern const char kTlbSelfTestSource[];

void run_tlb_invalidate_self_test();

// Its stages: the collection's test runs the single queue's test first and the hazard sets'
// exercise last.
void test_tlb_invalidation_command_queue();
void test_tlb_invalidation_queues();

} // namespace SMMU
