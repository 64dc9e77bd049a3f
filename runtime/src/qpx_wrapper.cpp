// The SystemC module around the top component.
#include "vdl/qpx_wrapper.h"

#include "gen/factory_registry.h"
#include "mfw/component.h"
#include "mfw/factory.h"
#include "mfw/port.h"
#include "vdl/export_layer.h"
#include "vdl/exported_subsystem.h"
#include "vdl/report_handler.h"
#include "vdl/simulation_engine.h"

namespace vdl {

namespace {
const char* const kModuleId = "vdl_module_base";
const char* const kModuleFile = "Framework/Runtime/vdl_module_base";
} // namespace

vdl_qpx_base::vdl_qpx_base(const std::string& name, mfw::ComponentFactory* factory) : vdl_module_base(name) {
    // The subsystem releases the factory, also when its construction throws.
    evs_ = new ExportedVirtualSubsystem(name, factory);
}

vdl_qpx_base::vdl_qpx_base(const std::string& name, NoSubsystem) : vdl_module_base(name) {}

vdl_qpx_base::~vdl_qpx_base() {
    delete evs_;
    evs_ = nullptr;
}

int vdl_qpx_base::loadApplication(const std::string& instance, const std::string& file) {
    return evs_ ? evs_->loadApplication(instance, file) : 0;
}

int vdl_qpx_base::loadData(const std::string& instance, const std::string& file, const std::string& address) {
    return evs_ ? evs_->loadData(instance, file, address) : 0;
}

bool vdl_qpx_base::setParameter(const std::string& name, const std::string& value) {
    return evs_ ? evs_->setParameter(name, value) : false;
}

bool vdl_qpx_base::getParameter(const std::string& name, std::string& value) {
    return evs_ ? evs_->getParameter(name, value) : false;
}

std::map<std::string, std::string> vdl_qpx_base::getParameters() {
    return evs_ ? evs_->getParameterValues() : std::map<std::string, std::string>();
}

mfw::Port& vdl_qpx_base::findPort(const std::string& name) {
    if (!evs_ || !evs_->getTop())
        return mfw::getNullPort();
    return evs_->getTop()->findPort(name);
}

mfw::Port& vdl_qpx_base::findPort(const std::string& name, unsigned index) {
    if (!evs_ || !evs_->getTop())
        return mfw::getNullPort();
    // The element as published, by its unsigned index: a lookup's signed index would name the
    // indices above INT_MAX as negative ones.
    return evs_->getTop()->findPort(mfw::indexedPortName(name, index));
}

void vdl_qpx_base::publishPort(const std::string& name, mfw::Port& port) {
    if (evs_)
        evs_->publishPort(name, &port);
}

void vdl_qpx_base::publishPortArrayElement(const std::string& name, mfw::Port& port, unsigned index) {
    if (evs_)
        evs_->publishPortArrayElement(name, &port, index);
}

} // namespace vdl

namespace Quorvel_Top_NMS {

// The top is found by type name as every component is; the program registers the platform's
// factories before it starts the engine.
vdl_qpx_Quorvel_Top::vdl_qpx_Quorvel_Top(sc_core::sc_module_name name)
    : sc_core::sc_module(name), vdl::vdl_qpx_base(std::string(sc_core::sc_module::name()),
                                                  gen::newComponentFactory("Quorvel_Top")) {}

vdl_qpx_Quorvel_Top::~vdl_qpx_Quorvel_Top() = default;

void vdl_qpx_Quorvel_Top::before_end_of_elaboration() {
    vdl::current_report_handler()->info_verbose(500, vdl::kModuleId, vdl::kModuleFile, 49,
                                                "before_end_of_elaboration('%s')", name());
    vdl::SimulationEngine::get()->connect();
}

void vdl_qpx_Quorvel_Top::end_of_elaboration() {
    vdl::current_report_handler()->info_verbose(500, vdl::kModuleId, vdl::kModuleFile, 65,
                                                "end_of_elaboration('%s')", name());
    vdl::SimulationEngine::get()->init();
}

void vdl_qpx_Quorvel_Top::start_of_simulation() {
    vdl::current_report_handler()->info_verbose(500, vdl::kModuleId, vdl::kModuleFile, 81,
                                                "start_of_simulation('%s')", name());
    vdl::SimulationEngine::get()->reset();
}

void vdl_qpx_Quorvel_Top::end_of_simulation() {
    vdl::current_report_handler()->info_verbose(500, vdl::kModuleId, vdl::kModuleFile, 97,
                                                "end_of_simulation('%s')", name());
    vdl::SimulationEngine::get()->end();
}

} // namespace Quorvel_Top_NMS
