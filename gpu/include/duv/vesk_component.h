// The generic GPU register model as its product classes use it: construction from the
// component's arguments and the GPU model code, model start and stop, reset and 16-bit register
// accesses. This is the least of it, kept in memory, until the register model lands here.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mfw/parameters.h"
#include "mfw/scheduler_access.h"

namespace duv {

class Vesk_Component : public mfw::ComponentWithSchedulerAccess {
public:
    Vesk_Component(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params,
                   const int& modelCode)
        : mfw::ComponentWithSchedulerAccess(name, context), params_(params), modelCode_(modelCode) {}
    ~Vesk_Component() override = default;

    // Checks the outside model's interface version and creates the model of that type.
    void initModel(int requestedType) { requestedType_ = requestedType; }
    // The debug interface's target name.
    void setDebugTargetName(const std::string& name) { targetName_ = name; }
    // Trace sources and the debug register list.
    void registerTraceAndRegisters() { tablesBuilt_ = true; }
    void setInitialised(bool ready) { initialised_ = ready; }
    // Hands the outside model its termination call when a model exists.
    void terminateModel() { terminated_ = true; }
    void resetModel(int level) {
        lastResetLevel_ = level;
        ++resets_;
    }
    uint32_t readRegister16(uint16_t offset) {
        auto it = registers_.find(offset);
        return it == registers_.end() ? 0 : it->second;
    }
    uint32_t writeRegister16(uint16_t offset, uint32_t value) {
        registers_[offset] = value;
        return 0;
    }

    // What the model has been asked so far.
    int modelCode() const { return modelCode_; }
    int requestedType() const { return requestedType_; }
    const std::string& debugTargetName() const { return targetName_; }
    bool tablesBuilt() const { return tablesBuilt_; }
    bool initialised() const { return initialised_; }
    bool terminated() const { return terminated_; }
    int resets() const { return resets_; }
    int lastResetLevel() const { return lastResetLevel_; }
    const mfw::Params& parameters() const { return params_; }

private:
    mfw::Params params_;
    int modelCode_;
    int requestedType_ = -1;
    std::string targetName_;
    bool tablesBuilt_ = false;
    bool initialised_ = false;
    bool terminated_ = false;
    int resets_ = 0;
    int lastResetLevel_ = -1;
    std::map<uint16_t, uint32_t> registers_;
};

} // namespace duv
