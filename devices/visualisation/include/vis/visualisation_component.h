// "Visualisation_sdl2": one host window of the board. It shows what a display controller draws
// through its "lcd" port and passes the window's keys and pointer to the board's input devices.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "gen/builtin_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "gen/visualisation_protocols.h"
#include "vis/visualisation.h"

namespace Quorvel_Top_NMS {

class Component__Visualisation_sdl2 : public gen::ComponentShell {
public:
    Component__Visualisation_sdl2(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__Visualisation_sdl2() override;

    LCDLayoutInfo_93 lcd_layout;
    LCD_93 lcd;
    ClockSignal_93 clock_50Hz;
    MouseStatus_93 touch_screen;
    std::array<std::array<InstructionCount_93, 16>, 16> cluster_ticks;
    InstructionCount_93 scp_ticks, mcp_ticks;
    Signal_93 poreset;
    KeyboardStatus_93 keyboard;
    MouseStatus_93 mouse;
    std::array<ValueState_93, 16> cluster_freq;
    ValueState_93 scp_freq, mcp_freq;
    std::array<ValueState_93, 16> sys_temperature;
    std::array<std::array<ValueState_93, 16>, 16> core_freq;

    // What the running window looks like (tests and the listing).
    Visualisation* window() const { return window_.get(); }
    bool hasWindow() const { return window_ && !failed_ && !disabled_; }
    unsigned windowWidth() const { return windowWidth_; }
    unsigned windowHeight() const { return windowHeight_; }
    bool mouseGrabbed() const { return grabbed_; }
    unsigned clusterCount() const { return clusterCount_; }
    const std::array<unsigned, 16>& coresPerCluster() const { return cores_; }
    const std::string& clusterName(unsigned c) const { return clusterNames_.at(c); }

    // The GUI callback: the window's events, then (later) the statistics.
    void onGuiCallback();
    void processWindowEvents(bool fromRecorder);

private:
    enum Mode : unsigned { Both = 0, LcdOnly = 1, StatusOnly = 2 };
    struct Rect {
        int x = 0, y = 0;
        unsigned w = 0, h = 0;
    };

    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;

    bool setupVisualisation();
    void computeLayout();
    void computeWindowSize();
    void openWindow();
    void placeRegions();
    void reconfigureWindow();
    void paintPanels();
    bool lcdReachable() const { return hasWindow() && lcdRegion_; }

    const VisRasterLayout* lcdLock();
    void lcdUnlock();
    void lcdUpdate(int x, int y, unsigned w, unsigned h);
    void setLcdSize(unsigned width, unsigned height);

    void dispatch(const VisEvent& e);
    void onKeyDown(uint32_t key);
    void onKeyUp(uint32_t key);
    void toggleMouseGrab();
    void forwardMouseMove(const VisEvent& e);
    unsigned tick();

    unsigned mode() const { return static_cast<unsigned>(intParameter("display_object")); }

    TimerCallback_93 timerCallback_;
    GUIPollCallback_93 guiCallback_;
    VisEventRecorderProtocol_93 recorder_;
    TimerControl_93 timerControl_;

    std::unique_ptr<Visualisation> window_;
    VisRasterLayout placeholder_;
    std::unique_ptr<VisRenderRegion> treeRegion_, generalRegion_, statusRegion_, lcdRegion_;
    Rect tree_, general_, status_, lcdRect_;
    unsigned lcdWidth_ = 800, lcdHeight_ = 600;
    unsigned windowWidth_ = 0, windowHeight_ = 0;
    bool reconfigurePending_ = false, failed_ = false, disabled_ = false, sizeCapWarned_ = false;
    bool leftCtrl_ = false, grabbed_ = false;
    int lastX_ = 0, lastY_ = 0;
    std::array<std::string, 16> clusterNames_;
    std::array<unsigned, 16> cores_{};
    unsigned clusterCount_ = 0;
};

} // namespace Quorvel_Top_NMS
