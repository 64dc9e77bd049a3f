#include "vdl/huve_callback_obj.h"

#include <cstdio>

#include "vdl/export_layer.h"
#include "vdl/report_handler.h"
#include "vdl/simulation_engine.h"

namespace vdl {

HUVECallbackObj::HUVECallbackObj(SimulationEngine* engine, vrtapi::HUVE* target, const std::string& targetName)
    : engine_(engine), target_(target), targetName_(targetName) {
    registry_.registerInterface(vrtapi::HUVECallbackObj::IFNAME(), 0, this);
}

HUVECallbackObj::~HUVECallbackObj() {
    // A target the engine no longer knows may be gone already.
    if (target_ && engine_ && engine_->hasTarget(targetName_)) target_->HUVEXfaceRemoveCallback(this);
}

void HUVECallbackObj::detach() {
    if (target_ && engine_ && engine_->holdsTargetInterface(targetName_)) target_->HUVEXfaceRemoveCallback(this);
    target_ = nullptr;
}

vrtapi::CAInterface* HUVECallbackObj::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || !*name) return nullptr;
    return registry_.ObtainInterface(name, minRev, revOut);
}

void HUVECallbackObj::doString(const char* stringArg) {
    if (!stringArg) return;
    std::fputs(stringArg, stdout);
    std::fflush(stdout);
}

void HUVECallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber) {
    vdl_report_handler_if* report = current_report_handler();
    const char* id = "HUVECallbackObj";
    const char* name = targetName_.c_str();
    switch (newMode) {
    case 0: report->info_verbose(500, id, __FILE__, __LINE__, "modeChange('%s', newMode=HUVE_EXECMODE_Stop)", name); break;
    case 1: report->info_verbose(500, id, __FILE__, __LINE__, "modeChange('%s', newMode=HUVE_EXECMODE_Run)", name); break;
    case 2:
        report->info_verbose(500, id, __FILE__, __LINE__, "modeChange('%s', newMode=HUVE_EXECMODE_Bpt, bptNumber=%u)",
                             name, bptNumber);
        break;
    case 3: report->info_verbose(500, id, __FILE__, __LINE__, "modeChange('%s', newMode=HUVE_EXECMODE_Error)", name); break;
    case 5:
        report->info_verbose(500, id, __FILE__, __LINE__, "modeChange('%s', newMode=HUVE_EXECMODE_ResetDone)", name);
        break;
    default: report->info_verbose(500, id, __FILE__, __LINE__, "modeChange('%s', newMode=(unknown))", name); break;
    }
}

void HUVECallbackObj::reset(uint32_t) { modeChange(5, 0); }

} // namespace vdl
