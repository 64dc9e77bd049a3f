// "Visualisation_sdl2": one host window of the board. It shows what a display controller draws
// through its "lcd" port and passes the window's keys and pointer to the board's input devices.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gen/builtin_protocols.h"
#include "gen/component_shell.h"
#include "gen/device_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "gen/visualisation_protocols.h"
#include "mfw/lazy_port_row.h"
#include "vis/visualisation.h"
#include "vis/widgets.h"

namespace Quorvel_Top_NMS {

// Sixteen ports of one kind: a board wires a few of a window's per-core ports and leaves the rest.
template <class P> using LazyPortRow = mfw::LazyPortRow<P, 16>;

class Component__Visualisation_sdl2 : public gen::ComponentShell {
public:
    Component__Visualisation_sdl2(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__Visualisation_sdl2() override;

    LCDLayoutInfo_93 lcd_layout;
    LCD_93 lcd;
    ClockSignal_93 clock_50Hz;
    MouseStatus_93 touch_screen;
    std::array<LazyPortRow<InstructionCount_93>, 16> cluster_ticks;
    InstructionCount_93 scp_ticks, mcp_ticks;
    Signal_93 poreset;
    KeyboardStatus_93 keyboard;
    MouseStatus_93 mouse;
    std::array<ValueState_93, 16> cluster_freq;
    ValueState_93 scp_freq, mcp_freq;
    std::array<ValueState_93, 16> sys_temperature;
    std::array<LazyPortRow<ValueState_93>, 16> core_freq;

    // Also makes a per-core port ("clusterC_ticks[i]", "cC_core_freq[i]") on first look-up.
    mfw::Port* lookupPort(const std::string& name) override;

    // What the running window looks like (tests and the listing).
    Visualisation* window() const { return window_.get(); }
    bool hasWindow() const { return window_ && !failed_ && !disabled_; }
    unsigned windowWidth() const { return windowWidth_; }
    unsigned windowHeight() const { return windowHeight_; }
    bool mouseGrabbed() const { return grabbed_; }
    unsigned clusterCount() const { return clusterCount_; }
    const std::array<unsigned, 16>& coresPerCluster() const { return cores_; }
    const std::string& clusterName(unsigned c) const { return clusterNames_.at(c); }

    // The GUI callback: the window's events, then the statistics.
    void onGuiCallback();
    void processWindowEvents(bool fromRecorder);

    // The host clock and the limiter's sleep (milliseconds); tests replace them.
    void setHostClock(std::function<uint32_t()> nowMs, std::function<void(uint32_t)> sleepMs) {
        nowMs_ = std::move(nowMs);
        sleepMs_ = std::move(sleepMs);
    }
    // The timer's tick (every 100 ms of simulated time): accounting and rate limiting.
    unsigned onTimerTick();
    void updateStatistics(bool force);

    // What the panels show (tests).
    struct PanelView {
        const vis::CTreeView* tree;
        const vis::Clabel *rateCaption, *captureCaption, *captureHint, *timeCaption, *timeValue, *temperatureValue;
        const vis::Cbutton *rateButton, *poresetButton;
        const vis::ClusterState *scp, *mcp;
        const vis::ClusterState* clusters;
        int selected;
        bool rateLimit;
        int slack;
        float perfIndex;
    };
    PanelView panels() const;
    // Panel hooks as the event dispatch calls them (region coordinates).
    void onGeneralPanelPress(int x, int y);
    void onGeneralPanelRelease(int x, int y);
    void onTreePress(int x, int y);
    void onTreeRelease(int x, int y);
    void onTreeMove(int y);
    void onClusterStatusPress(int x, int y);
    void onClusterStatusMove(int y);

private:
    enum Mode : unsigned { Both = 0, LcdOnly = 1, StatusOnly = 2 };
    struct Rect {
        int x = 0, y = 0;
        unsigned w = 0, h = 0;
    };

    void initCode() override;
    void resetCode(int level) override;
    void publishDeferredPorts() override;
    void terminateCode() override;
    // The life cycle as the control behaviours run it: set-up and layout, the per-reset clearing,
    // the teardown.
    void initVisualisation();
    void resetVisualisation(int level);
    void terminateVisualisation();

    bool setupVisualisation();
    void computeLayout();
    void computeWindowSize();
    void openWindow();
    void createRegions();
    void placeRegions();
    void reconfigureWindow();
    void paintPanels();
    bool lcdReachable() const { return hasWindow() && lcdRegion_; }

    const VisRasterLayout* lcdLock();
    void lcdUnlock();
    void lcdUpdate(int x, int y, unsigned w, unsigned h);
    void setLcdSize(unsigned width, unsigned height);

    void initGuiState();
    void renderPanels();
    void renderTreeView();
    void renderGeneralPanel();
    void renderClusterStatus();
    void clearTreeView();
    void clearClusterStatus();
    void refreshCaptions();
    void refreshButtons();
    void refreshClusterCaptions(int c);
    void updateGeneralValues(uint32_t now);
    void updateSelectedClusterValues(int c);
    void clearStatistics();
    void deletePanels();
    bool validCluster(int c) const { return c >= 0 && static_cast<unsigned>(c) < clusterCount_; }
    uint32_t nowMs() const { return nowMs_(); }

    void dispatch(const VisEvent& e);
    void onKeyDown(uint32_t key);
    void onKeyUp(uint32_t key);
    void toggleMouseGrab();
    void forwardMouseMove(const VisEvent& e);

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

    // Status panels.
    std::array<vis::ClusterState, 16> clusters_;
    vis::ClusterState scp_, mcp_;
    vis::StateIcons icons_;
    bool iconsMade_ = false;
    std::unique_ptr<vis::CTreeView> treeView_;
    std::unique_ptr<vis::Cseparateline> treeSeparator_, generalSeparator_, statusHSeparator_, statusVSeparator_;
    std::array<vis::Clabel*, 16> clusterLabels_{};
    std::array<std::array<vis::Clabel*, 16>, 16> coreLabels_{};
    int selected_ = 0, treeDragY_ = 0, statusLastY_ = 0;
    std::unique_ptr<vis::Clabel> rateCaption_, poresetCaption_, timeCaption_, timeValue_, captureCaption_, captureHint_,
        temperatureCaption_, temperatureValue_;
    std::unique_ptr<vis::Cbutton> rateButton_, poresetButton_;
    std::array<bool, 16> showTotals_{};
    bool scpTotals_ = true, mcpTotals_ = true, showTotalTime_ = true;
    bool rateLimit_ = false, poresetPressed_ = false;
    // Statistics and the limiter.
    uint32_t simMs_ = 0, hostMs_ = 0, lastTick_ = 0, startTime_ = 0, lastUpdate_ = 0;
    int slack_ = 0, updateDivider_ = 0;
    float perfIndex_ = 0;
    std::array<uint32_t, 16> temperatures_{};
    std::function<uint32_t()> nowMs_;
    std::function<void(uint32_t)> sleepMs_;
};

} // namespace Quorvel_Top_NMS
