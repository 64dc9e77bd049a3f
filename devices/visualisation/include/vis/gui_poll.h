// "GUIPoll": a host thread that asks for the GUI callback every delay_ms of wall-clock time; the
// callback itself runs on the simulation thread, and while the simulation is stopped from idle.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "gen/visualisation_protocols.h"
#include "mfw/async_signal.h"

namespace Quorvel_Top_NMS {

class Component__GUIPoll : public gen::ComponentShell {
public:
    Component__GUIPoll(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__GUIPoll() override;

    GUIPollCallback_93 gui_callback;

    bool threadRunning() const { return thread_.joinable(); }

private:
    void initCode() override;
    void terminateCode() override;
    void parameterWritten(uint32_t id) override;
    void onIdle();
    void signalled();
    void callBack();
    void pollThread();
    void stop();

    std::unique_ptr<mfw::AsyncSignal> signal_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, signalPosted_{false}, tickPending_{false};
    std::atomic<uint32_t> delayMs_{50};
    bool hasGui_ = true;
    int idleHandle_ = 0;
};

// The "GUIPoll" type's factory: the visualisation makes its idler child through it.
class GUIPollFactory : public gen::ComponentFactoryClass<Component__GUIPoll> {
public:
    GUIPollFactory() : gen::ComponentFactoryClass<Component__GUIPoll>("GUIPoll") {}
};
// A fresh factory; the caller releases it.
mfw::ComponentFactory* newGUIPollFactory();

} // namespace Quorvel_Top_NMS
