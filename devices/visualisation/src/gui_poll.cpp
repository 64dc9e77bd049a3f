#include "vis/gui_poll.h"

#include "gen/component_factory.h"
#include "mfw/idle_handlers.h"
#include "mfw/parameter_lookup.h"
#include "mfw/sync.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties guiPollProperties() { return gen::describedProperties("GUIPoll", {}); }

// has_gui is off only for "false", "0" and the empty text: any other word ("no", "off" too)
// keeps the GUI on, without a warning. The shell reads the normalised text.
// The words compare exactly: "FALSE" is not one of the three.
mfw::Params withGuiSwitchRead(mfw::Params params) {
    const ParameterEntry entry(params, "has_gui");
    if (!entry.present()) return params;
    const std::string& t = entry.text();
    const bool hasGui = !(t.empty() || t == "0" || t == "false");
    params["has_gui"] = hasGui ? "true" : "false";
    return params;
}
} // namespace

Component__GUIPoll::Component__GUIPoll(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("GUIPoll", name, context, withGuiSwitchRead(params), guiPollProperties()),
      signal_(std::make_unique<mfw::AsyncSignal>(std::string(name) + ":updateCallback", context)) {
    finishControl();
    publishPort("gui_callback", &gui_callback);
    mfw::MFWControlProtocol& c = getControlPort();
    c.idle.bindFunction([this]() { onIdle(); });
    signal_->callbackPort().signal.bindFunction([this]() { signalled(); });
    reapplyParameters();
    delayMs_ = static_cast<uint32_t>(uintParameter("delay_ms"));
    hasGui_ = boolParameter("has_gui");
}

Component__GUIPoll::~Component__GUIPoll() { stop(); }

void Component__GUIPoll::initCode() {
    forwardInit();
    if (hasGui_ && !thread_.joinable() && !stop_) thread_ = std::thread([this] { pollThread(); });
    if (hasGui_ && !idleHandle_) idleHandle_ = mfw::addIdleHandler([this] { onIdle(); });
}

// The poll thread reads the period each round, so a debugger's write takes effect at once.
void Component__GUIPoll::parameterWritten(uint32_t id) {
    if (id == parameter_name_to_id("delay_ms")) delayMs_ = static_cast<uint32_t>(uintParameter("delay_ms"));
}

void Component__GUIPoll::terminateCode() {
    stop();
    forwardTerminate();
}

void Component__GUIPoll::stop() {
    if (idleHandle_) mfw::removeIdleHandler(idleHandle_);
    idleHandle_ = 0;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Component__GUIPoll::pollThread() {
    mfw::Event sleeper(1, 0); // never set: only a timed sleep
    while (!stop_) {
        if (!signalPosted_.exchange(true)) signal_->signal();
        tickPending_ = true;
        const uint32_t d = delayMs_;
        if (d) sleeper.timedWait(d);
        else std::this_thread::yield();
    }
}

void Component__GUIPoll::callBack() {
    if (!gui_callback.gui_callback.isUnbound()) gui_callback.gui_callback();
}

void Component__GUIPoll::signalled() {
    signalPosted_ = false;
    tickPending_ = false;
    callBack();
}

void Component__GUIPoll::onIdle() {
    // A queued request stays queued; idle only serves the ticks the stopped simulation misses.
    if (tickPending_.exchange(false)) callBack();
}

mfw::ComponentFactory* newGUIPollFactory() { return new GUIPollFactory(); }

} // namespace Quorvel_Top_NMS

static ::gen::ComponentFactoryRegistration guiPollRegistration("GUIPoll", &Quorvel_Top_NMS::newGUIPollFactory);
