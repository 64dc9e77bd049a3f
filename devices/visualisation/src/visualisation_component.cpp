/*
 * Opens a window with status panels, an LCD area or both, and links it to a simulation through
 * ports. The constructor binds and publishes the ports; initVisualisation counts the connected
 * cores, creates the window and lays out its regions; terminateVisualisation drops them again.
 * Display calls arrive through lcd and go to the LCD region. The GUI callback and the recorder
 * both drive processWindowEvents, which passes events to the panels or to the keyboard, mouse and
 * touch screen ports. A new LCD size is just noted by setLcdSize and takes effect at the next
 * round of event processing.
 */
#include "vis/visualisation_component.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/time.h>

#include "connection_runner.h"
#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {

constexpr uint32_t kLeftCtrl = 48;
constexpr int kMouseStep = 100;
// These must agree with the rectangles in computeLayout: 456 is the right edge of the general
// panel (256 + 200) and 603 the bottom of the tree (3 + 600).
constexpr unsigned kPanelsWidth = 456, kPanelsHeight = 603, kLcdTop = 3;

gen::ShellProperties visProperties() { return gen::describedProperties("Visualisation_sdl2", {}); }

// Wall-clock milliseconds, cut to 32 bits (differences stay right across the wrap).
uint32_t hostNowMs() {
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    // Multiplied in 64 bits, so the one loss is the final cut. Across a wrap, unsigned subtraction
    // still works: 0x00000010 - 0xFFFFFFF0 gives 32 ms.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

} // namespace

Component__Visualisation_sdl2::Component__Visualisation_sdl2(const char* name, mfw::SimulationContext* context,
                                                             const mfw::Params& params)
    : gen::ComponentShell("Visualisation_sdl2", name, context, params, visProperties()) {
    std::vector<std::pair<std::string, std::string>> idlerFixed;
    // 50 is a default: it is passed on just when the user gave no idler.delay_ms of their own.
    if (params.find("idler.delay_ms") == params.end()) idlerFixed.emplace_back("delay_ms", "50");
    createChild("idler", idlerFixed);
    createChild("timer");
    createChild("recorder");
    finishControl();

    // lcdLock hands this layout out while the LCD region can't be reached, so a display controller
    // gets a valid pointer marked disabled instead of null.
    placeholder_.bytesPerPixel = 0;
    placeholder_.redBits = placeholder_.greenBits = placeholder_.blueBits = 0;
    placeholder_.redShift = placeholder_.greenShift = placeholder_.blueShift = 0;
    placeholder_.disabled = true;

    // Clock and sleep are held as callables, so the timing code goes through these members and not
    // straight to the host.
    nowMs_ = hostNowMs;
    sleepMs_ = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    timerCallback_.signal.bindFunction([this]() -> unsigned { return onTimerTick(); });
    guiCallback_.gui_callback.bindFunction([this]() { onGuiCallback(); });
    lcd.lock.bindFunction([this]() { return lcdLock(); });
    lcd.unlock.bindFunction([this]() { lcdUnlock(); });
    lcd.update.bindFunction([this](int x, int y, unsigned w, unsigned h) { lcdUpdate(x, y, w, h); });
    lcd.setPreferredLayout.bindFunction([this](unsigned w, unsigned h, unsigned) { setLcdSize(w, h); });
    // Frequencies and temperatures feed the status panels; a block not drawn yet drops them.
    for (unsigned i = 0; i < 16; ++i) {
        // i is captured by value, since the loop variable is gone by the time the port is called.
        // The count is tested first, so clusters that were not set up are left alone.
        cluster_freq[i].setValue.bindFunction([this, i](unsigned v) {
            if (i >= clusterCount_ || !clusters_[i].rendered) return;
            clusters_[i].frequency = v;
            // The frequency field on screen shows one cluster at a time; the others just store
            // their value.
            if (static_cast<int>(i) == selected_) clusters_[i].frequencyValue->setText(clusters_[i].mhz(v));
        });
        // Unlike the frequencies, a temperature is kept as soon as its cluster is counted, drawn
        // or not.
        sys_temperature[i].setValue.bindFunction([this, i](unsigned v) {
            if (i < clusterCount_) temperatures_[i] = v;
        });
        // Runs when element k is first made, and publishes it under the array name: cluster 2,
        // core 5 becomes "cluster2_ticks[5]".
        cluster_ticks[i].setMaker([this, i](InstructionCount_93& port, unsigned k) {
            publishPortArrayElement("cluster" + std::to_string(i) + "_ticks", &port, k);
        });
        // The handler is bound before the port is published, so whoever looks the port up gets one
        // that already works.
        core_freq[i].setMaker([this, i](ValueState_93& port, unsigned k) {
            port.setValue.bindFunction([this, i, k](unsigned v) {
                if (clusters_[i].rendered) clusters_[i].coreFrequencies[k] = v;
            });
            publishPortArrayElement("c" + std::to_string(i) + "_core_freq", &port, k);
        });
    }
    scp_freq.setValue.bindFunction([this](unsigned v) {
        if (!scp_.rendered) return;
        scp_.frequency = v;
        scp_.frequencyValue->setText(scp_.mhz(v));
    });
    mcp_freq.setValue.bindFunction([this](unsigned v) {
        // A connected mcp_ticks is what marks this processor as present; without it the value is
        // dropped.
        if (mcp_ticks.getValue.isUnbound() || !mcp_.rendered) return;
        mcp_.frequency = v;
        mcp_.frequencyValue->setText(mcp_.mhz(v));
    });
    recorder_.processEvents.bindFunction([this]() { processWindowEvents(true); });

    publishPort("lcd_layout", &lcd_layout);
    publishPort("lcd", &lcd);
    publishPort("clock_50Hz", &clock_50Hz);
    publishPort("touch_screen", &touch_screen);
    publishPort("scp_ticks", &scp_ticks);
    publishPort("mcp_ticks", &mcp_ticks);
    publishPort("poreset", &poreset);
    publishPort("keyboard", &keyboard);
    publishPort("mouse", &mouse);
    for (unsigned i = 0; i < 16; ++i) publishPortArrayElement("cluster_freq", &cluster_freq[i], i);
    publishPort("scp_freq", &scp_freq);
    publishPort("mcp_freq", &mcp_freq);
    for (unsigned i = 0; i < 16; ++i) publishPortArrayElement("sys_temperature", &sys_temperature[i], i);
    // The per-core ports ("clusterC_ticks[i]", "cC_core_freq[i]") are made on first look-up.

    // The internal wiring is the type's connection rows; the own ports by name.
    Builtin__AddressablePortProtocol_93 tmp;
    // Runs after the publishing above, because names not matched here are resolved through
    // lookupPort, which also makes the per-core ports on demand.
    compositions::runConnections(
        *this, "Visualisation_sdl2",
        [this](const std::string& port) -> mfw::Port* {
            // These four are internal and not published, so the connection rows can reach them
            // just through this lookup.
            if (port == "gui_callback") return &guiCallback_;
            if (port == "timer_callback") return &timerCallback_;
            if (port == "timer_control") return &timerControl_;
            if (port == "recorder") return &recorder_;
            return lookupPort(port);
        },
        tmp, [](const std::string&) {}, compositions::MissingPorts::ChildReports);
    reapplyParameters();
}

Component__Visualisation_sdl2::~Component__Visualisation_sdl2() {
    // Panels go first, then the regions, and the window that created the regions last. Resetting
    // an empty pointer does nothing, so this also works after terminateVisualisation.
    deletePanels();
    treeRegion_.reset();
    generalRegion_.reset();
    statusRegion_.reset();
    lcdRegion_.reset();
    window_.reset();
}

namespace {

// "<prefix>C<suffix>[i]" with C and i in 0..15, as indexedPortName spells it.
bool parseCorePort(const std::string& name, const char* prefix, const char* suffix, unsigned& c, unsigned& i) {
    // For prefix "cluster" and suffix "_ticks", "cluster3_ticks[12]" gives c = 3 and i = 12.
    // "cluster16_ticks[0]" and "cluster3_ticks[012]" are refused.
    const size_t pl = std::strlen(prefix), sl = std::strlen(suffix);
    if (name.compare(0, pl, prefix) != 0) return false;
    size_t at = pl;
    // Reads at most two digits and leaves "at" behind them. A third digit stays unread and then
    // fails the match of the suffix or bracket that follows.
    auto number = [&](unsigned& out) {
        const size_t from = at;
        out = 0;
        while (at < name.size() && at - from < 2 && name[at] >= '0' && name[at] <= '9') out = out * 10 + unsigned(name[at++] - '0');
        // No leading zeros: "cluster01_ticks" is not a name the window publishes.
        return at > from && out < 16 && !(at - from == 2 && name[from] == '0');
    };
    if (!number(c)) return false;
    // "at" may equal the name's length here; compare accepts that position and reports a mismatch
    // for the missing suffix.
    if (name.compare(at, sl, suffix) != 0) return false;
    at += sl;
    if (at >= name.size() || name[at++] != '[') return false;
    if (!number(i)) return false;
    // The length is checked first, so name[at] is the last character and nothing may trail the
    // bracket.
    return at + 1 == name.size() && name[at] == ']';
}

} // namespace

mfw::Port* Component__Visualisation_sdl2::lookupPort(const std::string& name) {
    // Ports already published are found here, including per-core ports made by an earlier look-up.
    if (mfw::Port* p = gen::ComponentShell::lookupPort(name)) return p;
    unsigned c = 0, i = 0;
    // A port already made was published then: missing now means unpublished.
    if (parseCorePort(name, "cluster", "_ticks", c, i)) return cluster_ticks[c].made(i) ? nullptr : &cluster_ticks[c][i];
    // The short prefix "c" can't catch "cluster3_ticks[0]": a digit must follow it, and "l" is
    // none.
    if (parseCorePort(name, "c", "_core_freq", c, i)) return core_freq[c].made(i) ? nullptr : &core_freq[c][i];
    return nullptr;
}

// Makes all 2 x 16 x 16 = 512 per-core ports at once. The bare index expressions look idle, but
// indexing is what runs the makers. The ports stay unconnected, so initVisualisation does not
// count them as cores.
void Component__Visualisation_sdl2::publishDeferredPorts() {
    for (unsigned c = 0; c < 16; ++c)
        for (unsigned i = 0; i < 16; ++i) {
            cluster_ticks[c][i];
            core_freq[c][i];
        }
}

// ---- set-up, layout, teardown ---------------------------------------------------------------

void Component__Visualisation_sdl2::initCode() { initVisualisation(); }

// The order matters: cores are counted before the layout and GUI state are built, and
// setupVisualisation must have created the window before openWindow uses it.
void Component__Visualisation_sdl2::initVisualisation() {
    forwardInit();
    const std::string& first = stringParameter("cluster0_name");
    clusterCount_ = 0;
    const int diagnostics = static_cast<int>(intParameter("diagnostics"));
    const bool hetero = boolParameter("is_heterogeneous_cluster"), perCore = boolParameter("per_core_clock");
    for (unsigned c = 0; c < 16; ++c) {
        const std::string& own = stringParameter(("cluster" + std::to_string(c) + "_name").c_str());
        // A cluster without a name of its own takes that of cluster 0.
        clusterNames_[c] = c == 0 || own.empty() ? first : own;
        unsigned n = 0;
        // Cores are counted by connection, not by existence: with elements 0 to 3 made but 3 left
        // unconnected, n is 3. made() is used since indexing would create the missing ports.
        for (unsigned i = 0; i < 16; ++i)
            if (InstructionCount_93* p = cluster_ticks[c].made(i))
                if (!p->getValue.isUnbound()) ++n;
        cores_[c] = n;
        if (n) {
            clusters_[c].init(c, n, clusterNames_[c], diagnostics, hetero);
            // Fetched now because the setValue handler drops values that arrive before the block
            // is drawn.
            if (!cluster_freq[c].getValue.isUnbound()) clusters_[c].frequency = cluster_freq[c].getValue();
            clusters_[c].perCoreClock = perCore;
            // Handlers compare a cluster's index with this count, so clusters are expected to be
            // connected from 0 upwards without gaps.
            ++clusterCount_;
        }
    }
    icons_ = {};
    scp_.init(0, 1, stringParameter("scp_name"), diagnostics, false);
    if (!scp_freq.getValue.isUnbound()) scp_.frequency = scp_freq.getValue();
    if (intParameter("num_cps") > 1) {
        mcp_.init(0, 1, stringParameter("mcp_name"), diagnostics, false);
        if (!mcp_freq.getValue.isUnbound()) mcp_.frequency = mcp_freq.getValue();
    }
    failed_ = false;
    // When disabled or failed, no layout, GUI state or regions are made; the simulation goes on
    // without them.
    if (!setupVisualisation()) return;
    computeLayout();
    initGuiState();
    openWindow();
}

bool Component__Visualisation_sdl2::setupVisualisation() {
    disabled_ = boolParameter("disable_visualisation");
    if (disabled_) return false;
    window_ = vis::createSDLVisualisation(stringParameter("css_spec"), stringParameter("window_title"));
    if (window_->isAvailable()) return true;
    message(getInstancePath() + ":: Visualisation setup failed - the model will run with the Visualisation window "
                                "disabled\n",
            0);
    // window_ still holds an object after a failure, so testing the pointer is not enough:
    // resetVisualisation looks at this flag too.
    failed_ = true;
    return false;
}

void Component__Visualisation_sdl2::computeLayout() {
    if (mode() == LcdOnly) {
        // With no panels the LCD area starts at the left edge.
        lcdRect_ = {0, static_cast<int>(kLcdTop), lcdWidth_, lcdHeight_};
    } else {
        // The rectangles are chained by hand: the general panel starts at x = 6 + 250 = 256 and
        // the status panel below it at y = 3 + 300 = 303. Change one and its neighbours must
        // follow.
        tree_ = {6, 3, 250, 600};
        selected_ = 0;
        general_ = {256, 3, 200, 300};
        status_ = {256, 303, 200, 400};
        if (mode() == Both) lcdRect_ = {static_cast<int>(kPanelsWidth), static_cast<int>(kLcdTop), lcdWidth_, lcdHeight_};
    }
    computeWindowSize();
}

void Component__Visualisation_sdl2::computeWindowSize() {
    // The LCD area starts 3 lines down: the window keeps room for all of it, or a display
    // controller that checks the raster's height would refuse every frame.
    switch (mode()) {
    case LcdOnly: windowWidth_ = lcdWidth_; windowHeight_ = kLcdTop + lcdHeight_; break;
    case StatusOnly: windowWidth_ = kPanelsWidth; windowHeight_ = kPanelsHeight; break;
    // A 640x480 LCD gives 1096x603, where the panels set the height; 1024x768 gives 1480x771,
    // where the LCD does.
    default: windowWidth_ = kPanelsWidth + lcdWidth_; windowHeight_ = std::max(kPanelsHeight, kLcdTop + lcdHeight_); break;
    }
}

void Component__Visualisation_sdl2::openWindow() {
    // The window gets its size before regions are created on it; reconfigureWindow then places and
    // paints them.
    window_->configureWindow(static_cast<int>(windowWidth_), static_cast<int>(windowHeight_), 24);
    createRegions();
    reconfigureWindow();
}

// Each region made visible, placed and named to the recorder: the three panels, then the LCD.
void Component__Visualisation_sdl2::createRegions() {
    auto make = [this](std::unique_ptr<VisRenderRegion>& r, const Rect& b, const char* name) {
        // The unique_ptr takes over the region. The recorder below receives a plain pointer, so
        // ownership stays here.
        r.reset(window_->createRenderRegion());
        r->setVisible(true);
        r->setBounds(b.x, b.y, static_cast<int>(b.w), static_cast<int>(b.h));
        if (!recorder_.registerVisRegion.isUnbound()) recorder_.registerVisRegion(r.get(), name);
    };
    if (mode() != LcdOnly) {
        make(treeRegion_, tree_, "render_csstreeview");
        make(generalRegion_, general_, "render_generalpanel");
        make(statusRegion_, status_, "render_clusterstatus");
    }
    if (mode() != StatusOnly) make(lcdRegion_, lcdRect_, "render_lcd");
}

void Component__Visualisation_sdl2::reconfigureWindow() {
    if (intParameter("diagnostics") != 0)
        message(getInstancePath() + "::reconfigureWindow( width=" + std::to_string(lcdWidth_) +
                    ", height=" + std::to_string(lcdHeight_) + ")\n",
                1);
    // Cleared here, so one or more size changes since the last round lead to a single resize.
    reconfigurePending_ = false;
    // In StatusOnly mode this rectangle goes unused, as there is no LCD region to place.
    if (mode() != LcdOnly) lcdRect_.x = static_cast<int>(kPanelsWidth);
    lcdRect_.w = lcdWidth_;
    lcdRect_.h = lcdHeight_;
    computeWindowSize();
    window_->configureWindow(static_cast<int>(windowWidth_), static_cast<int>(windowHeight_), 24);
    // Comes after the resize and before painting, so the panels are filled at their final bounds.
    placeRegions();
    paintPanels();
    renderPanels();
}

void Component__Visualisation_sdl2::placeRegions() {
    auto place = [](std::unique_ptr<VisRenderRegion>& r, const Rect& b) {
        // Regions that the current mode did not create are null and skipped.
        if (r) r->setBounds(b.x, b.y, static_cast<int>(b.w), static_cast<int>(b.h));
    };
    place(treeRegion_, tree_);
    place(generalRegion_, general_);
    place(statusRegion_, status_);
    place(lcdRegion_, lcdRect_);
}

void Component__Visualisation_sdl2::paintPanels() {
    // The status panels' background; their contents are drawn by the panels themselves.
    for (auto* r : {treeRegion_.get(), generalRegion_.get(), statusRegion_.get()}) {
        if (!r) continue;
        r->fillRect(r->mapColour(0, 0, 0), 0, 0, r->width, r->height);
        r->update(0, 0, r->width, r->height);
    }
}

void Component__Visualisation_sdl2::resetCode(int level) { resetVisualisation(level); }

void Component__Visualisation_sdl2::resetVisualisation(int level) {
    // The children are reset even when there is no usable window; everything after the check needs
    // one.
    forwardReset(level);
    if (failed_ || disabled_ || !window_) return;
    if (mode() != LcdOnly) {
        if (!poreset.setValue.isUnbound()) poreset.setValue(mfw::Signal::Clear); // released
        clearStatistics();
    }
    // Cancelled before it is set again, so a reset in mid-run does not add to a timer still
    // pending.
    if (!timerControl_.cancel.isUnbound()) timerControl_.cancel();
    if (!timerControl_.set.isUnbound()) timerControl_.set(5);
    hostMs_ = simMs_ = 0;
    // One clock reading serves all three, so intervals measured from them start from the same
    // instant.
    startTime_ = lastUpdate_ = lastTick_ = nowMs();
    slack_ = updateDivider_ = 0;
    perfIndex_ = 0;
    lastX_ = lastY_ = 0;
}

void Component__Visualisation_sdl2::terminateCode() { terminateVisualisation(); }

void Component__Visualisation_sdl2::terminateVisualisation() {
    // The mouse must be released while the window still exists; after that come panels, regions
    // and window, and the children last.
    if (grabbed_ && window_) window_->unlockMouse();
    grabbed_ = false;
    deletePanels();
    treeRegion_.reset();
    generalRegion_.reset();
    statusRegion_.reset();
    lcdRegion_.reset();
    window_.reset();
    forwardTerminate();
}


// ---- LCD area --------------------------------------------------------------------------------

const VisRasterLayout* Component__Visualisation_sdl2::lcdLock() {
    if (!lcdReachable()) return &placeholder_;
    return lcdRegion_->lock();
}

void Component__Visualisation_sdl2::lcdUnlock() {
    // Mirrors the test in lcdLock: a caller that was given the placeholder has locked nothing, so
    // there is nothing to unlock.
    if (lcdReachable()) lcdRegion_->unlock();
}

void Component__Visualisation_sdl2::lcdUpdate(int x, int y, unsigned w, unsigned h) {
    if (!lcdReachable()) return;
    if (!lcd_layout.setLayoutInfo.isUnbound()) lcd_layout.setLayoutInfo(x, y, w, h);
    // Clamped because a size above 0x7FFFFFFF would turn negative as an int: 0xFFFFFFFF becomes
    // 0x7FFFFFFF, not -1.
    lcdRegion_->update(x, y, static_cast<int>(std::min(w, 0x7FFFFFFFu)), static_cast<int>(std::min(h, 0x7FFFFFFFu)));
}

void Component__Visualisation_sdl2::setLcdSize(unsigned width, unsigned height) {
    if (!hasWindow()) return;
    const unsigned cap = static_cast<unsigned>(vis::kMaxWindowSide);
    // The flag is not cleared in this code, so a controller that keeps asking for too large an
    // area is reported once.
    if ((width > cap || height > cap) && !sizeCapWarned_) {
        sizeCapWarned_ = true;
        message(getInstancePath() + ": LCD size " + std::to_string(width) + "x" + std::to_string(height) +
                    " exceeds " + std::to_string(cap) + "x" + std::to_string(cap) + "; the area is cut to it\n",
                0);
    }
    width = std::min(width, cap);
    height = std::min(height, cap);
    // Compared after the cut, so repeating the same oversized request causes no further resize.
    if (width == lcdWidth_ && height == lcdHeight_) return;
    lcdWidth_ = width;
    lcdHeight_ = height;
    // Window and region keep their old size until processWindowEvents sees this flag.
    reconfigurePending_ = true;
}

// ---- events and input ------------------------------------------------------------------------

void Component__Visualisation_sdl2::onGuiCallback() {
    if (!hasWindow()) return;
    processWindowEvents(false);
    updateStatistics(false);
}

void Component__Visualisation_sdl2::processWindowEvents(bool fromRecorder) {
    // A pending resize comes first, so the events below meet the new layout.
    if (reconfigurePending_ && hasWindow()) reconfigureWindow();
    for (;;) {
        VisEvent e;
        if (fromRecorder) {
            // The recorder is the source in this mode, and the loop ends when it is unconnected or
            // has no more events.
            if (recorder_.getEvent.isUnbound() || !recorder_.getEvent(&e)) return;
        } else if (!window_ || !window_->pollEvent(e)) {
            return;
        }
        // Events from either source are offered to the recorder before they are acted on.
        if (!recorder_.putEvent.isUnbound()) recorder_.putEvent(&e);
        dispatch(e);
    }
}

void Component__Visualisation_sdl2::dispatch(const VisEvent& e) {
    // The null test matters: in StatusOnly mode lcdRegion_ is null too, and an event without a
    // region would otherwise count as being on the LCD.
    const bool onLcd = e.region && e.region == lcdRegion_.get();
    const bool panels = mode() != LcdOnly && e.region;
    const bool onTree = panels && e.region == treeRegion_.get(), onGeneral = panels && e.region == generalRegion_.get();
    const bool onStatus = panels && e.region == statusRegion_.get();
    switch (e.eventType) {
    case VisEvent::KeyDown:
        // Key events are not tied to a region; having an LCD area at all is enough.
        if (mode() != StatusOnly) onKeyDown(e.keysym);
        break;
    case VisEvent::KeyUp:
        if (mode() != StatusOnly) onKeyUp(e.keysym);
        break;
    case VisEvent::ButtonDown:
    case VisEvent::ButtonUp:
        if (e.eventType == VisEvent::ButtonDown) {
            if (onGeneral) onGeneralPanelPress(e.abs_x, e.abs_y);
            else if (onStatus) onClusterStatusPress(e.abs_x, e.abs_y);
            else if (onTree) onTreePress(e.abs_x, e.abs_y);
        } else {
            if (onGeneral) onGeneralPanelRelease(e.abs_x, e.abs_y);
            else if (onTree) onTreeRelease(e.abs_x, e.abs_y);
        }
        if (onLcd) {
            // The position goes out before the button, so the click lands where the pointer is now
            // and not at the last reported place.
            forwardMouseMove(e);
            const bool down = e.eventType == VisEvent::ButtonDown;
            const auto button = static_cast<unsigned char>(e.button);
            if (!mouse.mouseButton.isUnbound()) mouse.mouseButton.invokeTwoBytes(button, down);
            if (!touch_screen.mouseButton.isUnbound()) touch_screen.mouseButton.invokeTwoBytes(button, down);
        }
        break;
    case VisEvent::Motion:
        if (onLcd) forwardMouseMove(e);
        else if (onTree) onTreeMove(e.abs_y);
        else if (onStatus) onClusterStatusMove(e.abs_y);
        break;
    case VisEvent::Quit:
        if (!getControlPort().quit.isUnbound()) getControlPort().quit();
        break;
    default: break;
    }
}

void Component__Visualisation_sdl2::onKeyDown(uint32_t key) {
    // Made unconnected too: its default handler reports the lost key.
    keyboard.keyDown(static_cast<ATKeyCode>(key));
    // The trap key toggles the grab together with left Ctrl, or on its own if it is left Ctrl
    // itself. Either way the key has already gone to the keyboard port.
    const uint32_t trap = static_cast<uint32_t>(intParameter("trap_key"));
    if (key == kLeftCtrl) {
        leftCtrl_ = true;
        if (trap == kLeftCtrl) toggleMouseGrab();
    } else if (key == trap && leftCtrl_) {
        toggleMouseGrab();
    }
}

void Component__Visualisation_sdl2::onKeyUp(uint32_t key) {
    keyboard.keyUp(static_cast<ATKeyCode>(key));
    if (key == kLeftCtrl) leftCtrl_ = false;
}

void Component__Visualisation_sdl2::toggleMouseGrab() {
    if (!window_) return;
    grabbed_ = !grabbed_;
    // The grab confines the mouse to the LCD region, so this follows the flag just flipped: first
    // call locks, second unlocks.
    if (grabbed_) window_->lockMouse(lcdRegion_.get());
    else window_->unlockMouse();
    if (mode() == Both) refreshCaptions();
}

void Component__Visualisation_sdl2::forwardMouseMove(const VisEvent& e) {
    // The mouse port takes relative moves and the touch screen absolute positions. The last
    // position is updated even with no mouse connected, and starts at 0,0 after a reset.
    int dx = e.abs_x - lastX_, dy = e.abs_y - lastY_;
    lastX_ = e.abs_x;
    lastY_ = e.abs_y;
    if (!mouse.mouseMove.isUnbound()) {
        // A PS/2 mouse moves at most 100 a report: a jump goes in steps, the last with the rest.
        while (dx != 0 || dy != 0) {
            // Each axis is cut by itself: a move of (250, -30) is sent as (100, -30), (100, 0) and
            // (50, 0). An unmoved pointer sends no mouse report.
            const int sx = std::clamp(dx, -kMouseStep, kMouseStep), sy = std::clamp(dy, -kMouseStep, kMouseStep);
            mouse.mouseMove(sx, sy);
            dx -= sx;
            dy -= sy;
        }
    }
    if (!touch_screen.mouseMove.isUnbound()) touch_screen.mouseMove(e.abs_x, e.abs_y);
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(Visualisation_sdl2, Quorvel_Top_NMS::Component__Visualisation_sdl2);
