// The SMMUv2 model started and stopped as a product does it, as a process of its own: what its
// construction checks under SELF_TEST, and how a failing check ends the process, is what a user
// running it sees.
#include <memory>

#include "smmuv2/model.h"

int main() {
    std::unique_ptr<SMMU::smmu_if> model(SMMU::create_smmu());
    return 0;
}
