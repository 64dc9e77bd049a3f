// The engine's component part: its execution-control and analytics ports.
#include <string>

#include "engine_impl.h"
#include "mfw/analytics.h"
#include "mfw/component.h"
#include "mfw/exec_protocols.h"

namespace vdl {

// Makes the engine reachable as a component: calls arriving on its three ports are forwarded to
// the SimulationEngine behind the pointer, mostly unchanged. engineBindAndPublish() first ties the
// port methods to the private handlers and then publishes the ports by name. Traffic the other way
// goes through the engineCallback functions, which call slots of huveExecPort that a peer may have
// bound. The engine's other sources know the class only by a forward declaration, so creating,
// converting, calling and deleting it goes through the free functions at the end.
class EngineComponent : public mfw::ComponentWithPorts {
public:
    EngineComponent(SimulationEngine* e, const std::string& name) : mfw::ComponentWithPorts(name), engine(e) {}

    // The callback slots of huveExecPort are left out on purpose of this list: the peer supplies
    // them, and the engineCallback functions below test for that.
    void bindMethods() {
        huveExecPort.run.bindImplementation(this, &EngineComponent::run);
        huveExecPort.stepCycle.bindImplementation(this, &EngineComponent::stepCycle);
        huveExecPort.stop.bindImplementation(this, &EngineComponent::stop);
        huveExecPort.reset.bindImplementation(this, &EngineComponent::reset);
        huveExecPort.getSystemProperty.bindImplementation(this, &EngineComponent::getSystemProperty);
        huveExecPort.getTargetInfo.bindImplementation(this, &EngineComponent::getTargetInfo);
        huveExecPort.getExecMode.bindImplementation(this, &EngineComponent::getExecMode);
        huveExecPort.lockSimState.bindImplementation(this, &EngineComponent::lockSimState);
        huveExecPort.releaseSimState.bindImplementation(this, &EngineComponent::releaseSimState);
        huveExecPort.runRunnable.bindImplementation(this, &EngineComponent::runRunnable);
        huveExecPort.getProxyingOK.bindImplementation(this, &EngineComponent::getProxyingOK);
        simExecPort.stop.bindImplementation(this, &EngineComponent::simStop);
        simExecPort.stopAndFatalError.bindImplementation(this, &EngineComponent::simStopAndFatalError);
        simExecPort.simShutdown.bindImplementation(this, &EngineComponent::simShutdown);
        simExecPort.simMessage.bindImplementation(this, &EngineComponent::simMessage);
        simExecPort.simKilled.bindImplementation(this, &EngineComponent::simKilled);
        simExecPort.getGlobalInterface.bindImplementation(this, &EngineComponent::getGlobalInterface);
        analyticsPort.track_data.bindImplementation(this, &EngineComponent::trackData);
    }

    void publish() {
        publishPort("huveExec", &huveExecPort);
        publishPort("simExec", &simExecPort);
        publishPort("$analytics", &analyticsPort);
    }

    mfw::HUVEExecutionControlProtocolModelForge huveExecPort;
    mfw::SimExecutionControlProtocolModelForge simExecPort;
    // "$analytics": usage records sent by components, kept in this process.
    mfw::AnalyticsPort analyticsPort;

private:
    // The caller gets OK whatever the run led to; unlike stop and reset, no status of the engine
    // is passed on.
    vrtapi::HUVEReturn_t run() {
        engine->huveExecPortRun();
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t stepCycle(uint64_t) { return engine->huveExecPortStepCycle(); }
    vrtapi::HUVEReturn_t stop() { return engine->huveExecPortStop(); }
    vrtapi::HUVEReturn_t reset(uint32_t level) { return engine->huveExecPortReset(level); }
    std::string getSystemProperty(const std::string&) { return std::string(); }
    vrtapi::HUVEReturn_t getTargetInfo(vrtapi::HUVE* huve, vrtapi::HUVETargetInfo_t* out) {
        return engine->huveExecPortGetTargetInfo(huve, out);
    }
    // Reduces the engine's answer to exactly 1 or 0 for the port's integer result.
    uint32_t getExecMode() { return engine->getExecMode() ? 1u : 0u; }
    void* lockSimState() { return nullptr; }
    void releaseSimState(void*) {}
    vrtapi::HUVEReturn_t runRunnable(mfw::Runnable& runnable) {
        return static_cast<vrtapi::HUVEReturn_t>(engine->huveExecPortRunRunnable(runnable));
    }
    bool getProxyingOK() { return engine->getProxyingOK(); }
    void simStop() { engine->simExecPortStop(); }
    void simStopAndFatalError(const std::string& text) {
        // The stop request comes before the report, so it has been made even if the report handler
        // does not come back from fatal().
        engine->simExecPortStopAndFatalError();
        // The text goes in as an argument of "%s", so a percent sign in it, as in "50% done", is
        // printed and not taken as a format.
        current_report_handler()->fatal(engine->getName().c_str(), kEngineFile, 0, "%s", text.c_str());
    }
    void simShutdown() { engine->simExecPortSimShutdown(); }
    // A null text becomes an empty message, so the engine gets a valid string.
    void simMessage(const char* text) { engine->simExecPortSimMessage(text ? text : ""); }
    void simKilled() { engine->simExecPortSimKilled(); }
    vrtapi::CAInterface* getGlobalInterface() { return &engine->getInterfaceRegistry(); }
    bool trackData(const std::string& kind, const std::string& name) { return engine->trackData(kind, name); }

    SimulationEngine* engine;
};

// The caller owns the result and must give it back through destroyEngineComponent(), as
// EngineComponentDeleter does.
EngineComponent* makeEngineComponent(SimulationEngine* engine, const std::string& name) {
    return new EngineComponent(engine, name);
}

void engineBindAndPublish(EngineComponent& c) {
    // Binding comes first so that a port found by name already has its handlers.
    c.bindMethods();
    c.publish();
}

// The conversion to the base class needs the full class definition, which other sources do not
// have.
mfw::ComponentWithPorts& engineComponentBase(EngineComponent& c) { return c; }

// True means only that a bound callback was called; it tells nothing about what the peer did.
bool engineCallbackModeChangeRun(EngineComponent& c) {
    if (c.huveExecPort.callbackModeChangeRun.isUnbound())
        return false;
    c.huveExecPort.callbackModeChangeRun();
    return true;
}

bool engineCallbackModeChangeStop(EngineComponent& c) {
    if (c.huveExecPort.callbackModeChangeStop.isUnbound())
        return false;
    c.huveExecPort.callbackModeChangeStop();
    return true;
}

bool engineCallbackReset(EngineComponent& c) {
    if (c.huveExecPort.callbackReset.isUnbound())
        return false;
    // The level passed on is fixed at 0, as this function receives none from its caller.
    c.huveExecPort.callbackReset(0);
    return true;
}

bool engineCallbackMessage(EngineComponent& c, const std::string& text) {
    if (c.huveExecPort.callbackMessage.isUnbound())
        return false;
    c.huveExecPort.callbackMessage.invokeB(text);
    return true;
}

// Deletion has to happen where the class is complete, or its destructor would not be run properly.
// Null is accepted, as delete ignores it.
void destroyEngineComponent(EngineComponent* c) { delete c; }

mfw::ComponentBase* SimulationContext::getSimulationEngine() { return &engine_->getComponent(); }

} // namespace vdl
