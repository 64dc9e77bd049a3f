// The status panels' widgets: labels, right-aligned instruction counters, square buttons,
// separator lines, a core's run-state box, the processor tree and a processor group's block.
// They paint straight into a render region and repaint only when their content changes or
// their owner asks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vis/visualisation.h"

namespace vis {

constexpr int kLabelHeight = 14;

// The counter text: at most `digits` low decimal digits, "," between groups of three.
std::string formatCount(uint64_t value, unsigned digits);
// "1d, 1:1:1", " 1:02:05", "2m 05s" or "9s" for a duration in milliseconds.
std::string formatElapsed(uint32_t ms);

class Cui {
public:
    virtual ~Cui() = default;
    virtual void render() {}
    int x = 0, y = 0;
    uint32_t width = 0, height = 0;
    uint32_t foreground = 0, background = 0;
    VisRenderRegion* region = nullptr;
    bool drawn = false;

protected:
    Cui(VisRenderRegion* r, int x, int y, uint32_t w, uint32_t h);
};

class Clabel : public Cui {
public:
    Clabel(VisRenderRegion* r, uint32_t capacity, int x, int y); // empty, drawn as a box
    Clabel(VisRenderRegion* r, const std::string& text, int x, int y);
    void setText(const std::string& text);
    void setChar(uint32_t position, char c);
    void render() override;
    const std::string& text() const { return text_; }
    uint32_t capacity() const { return capacity_; }
    bool rightAligned = false;

protected:
    // The text is the buffer up to its first NUL.
    void textFromBuffer();
    std::string buffer_; // capacity characters
    std::string text_;
    uint32_t capacity_;
};

class Cicount : public Clabel {
public:
    Cicount(VisRenderRegion* r, int x, int y, uint32_t digits);
    // False when drawn and unchanged (nothing drawn).
    bool setValue(uint64_t value);

private:
    uint64_t last_ = 0;
    uint32_t digits_;
};

class Cbutton : public Cui {
public:
    Cbutton(VisRenderRegion* r, int x, int y, uint32_t w, uint32_t h, bool state, int colourIndex);
    void render() override;
    void setState(bool state);
    bool state() const { return state_; }
    bool contains(int px, int py) const;

private:
    bool state_;
};

class Cseparateline : public Cui {
public:
    Cseparateline(VisRenderRegion* r, int x, int y, uint32_t w, uint32_t h);
    void render() override;
};

// Entry and exit lines of an operation, indented by 4 per nesting level.
class MethodLog {
public:
    explicit MethodLog(std::string name);
    virtual ~MethodLog();
    static int indentation();

private:
    std::string name_;
};

using StateIcons = std::array<std::shared_ptr<VisImage>, 9>;
// The nine 11 x 11 run-state icons in the window's colours.
StateIcons createStateIcons(Visualisation& window, VisRenderRegion& region);
// Row r of state s's pattern ("#" lit), for tests.
const char* stateIconRow(unsigned state, unsigned row);

class CoreStateDisplay : public Cui {
public:
    CoreStateDisplay(VisRenderRegion* r, int x, int y, const StateIcons* icons, bool showsFrequency, int diagnostics);
    ~CoreStateDisplay() override;
    void render() override;
    void setCoreState(int state);
    int state() const { return state_; }
    Clabel* frequencyLabel() const { return frequency_.get(); }
    bool showsFrequency() const { return showsFrequency_; }
    void moveTo(int nx, int ny);

private:
    const StateIcons* icons_;
    int diagnostics_;
    int state_ = 0;
    bool showsFrequency_;
    std::unique_ptr<Clabel> frequency_;
};

// One entry of the tree view, owned by its parent (the root by the view).
struct CTreeNode {
    int row = 0;
    std::unique_ptr<Clabel> label;
    bool selected = false, expanded = false;
    uint32_t depth = 0;
    CTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<CTreeNode>> children;
    int visibleDescendants = 0;
    std::string text;
};

class CTreeView : public Cui {
public:
    CTreeView(VisRenderRegion* r, const std::string& rootText, int x, int y, uint32_t w, uint32_t h);
    ~CTreeView() override;
    Clabel* createChildLabel(Clabel* parentLabel, const std::string& text);
    void render() override;
    Clabel* clickAt(int px, int py, bool& isSelection);
    bool pressScrollButton(int px, int py);
    void releaseScrollButtons();
    void scroll(bool towardsStart);
    int visibleRows() const;
    bool isOnUpButton(int px, int py) const { return up_ && up_->contains(px, py); }
    bool isOnDownButton(int px, int py) const { return down_ && down_->contains(px, py); }
    Clabel* rootLabel() const;
    bool hasScrollButtons() const { return up_ != nullptr; }
    bool hasHint() const { return hint_ != nullptr; }
    // Row of the entry with this label (tests), or a large negative number.
    int rowOf(const Clabel* label) const;
    int entries() const { return entries_; }
    // Every entry's label, depth-first in creation order (the root first).
    std::vector<const Clabel*> labels() const;
    bool dragging = false;

private:
    void setMarker(CTreeNode* n, char marker);
    CTreeNode* find(CTreeNode* from, const Clabel* label) const;
    void expand(CTreeNode* n);
    void collapse(CTreeNode* n);
    void shiftAfter(CTreeNode* changed, int lines);
    void moveAll(CTreeNode* n, int lines);
    void drawShown(CTreeNode* n);
    CTreeNode* hit(CTreeNode* n, int py) const;
    std::unique_ptr<CTreeNode> root_;
    CTreeNode* selected_ = nullptr;
    std::unique_ptr<Cbutton> up_, down_;
    std::unique_ptr<Clabel> hint_;
    int entries_ = 1;
};

// One processor group's block: title, the caption of its total, the frequency and a row per core.
class ClusterState {
public:
    void init(uint32_t index, uint32_t cores, const std::string& name, int diagnostics, bool heterogeneous);
    uint32_t render(VisRenderRegion* region, uint32_t row, const StateIcons* icons);
    void redraw_values(bool showTotals);
    void scroll();
    void redrawRows(); // the visible core rows, or the single state display
    std::string mhz(uint32_t hz) const;

    uint32_t index = 0;
    std::string name;
    uint32_t cores = 0;
    std::unique_ptr<Clabel> title, caption;
    std::unique_ptr<Cicount> total;
    std::unique_ptr<Clabel> frequencyCaption, frequencyValue;
    std::unique_ptr<CoreStateDisplay> single;
    std::array<std::unique_ptr<Clabel>, 16> coreLabels;
    std::array<std::unique_ptr<Cicount>, 16> coreCounters;
    std::array<std::unique_ptr<CoreStateDisplay>, 16> coreStates;
    std::array<uint32_t, 16> runStates{};
    uint64_t totalCount = 0, delta = 0, rate = 0;
    bool active = false;
    int diagnostics = 0;
    uint32_t frequency = 0;
    std::array<uint32_t, 16> coreFrequencies{};
    bool rendered = false, perCoreClock = false;
    uint32_t scrollOffset = 0;
    int firstRowY = 0;
};

} // namespace vis
