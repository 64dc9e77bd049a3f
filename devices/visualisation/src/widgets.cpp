/*
 * Draws the contents of the visualisation's window through a VisRenderRegion: labels, counters,
 * buttons, run-state icons, a scrollable tree and the block of one processor group. The simple
 * widgets fill their rectangle, draw into it and call update for that area. Setters such as
 * setText and setCoreState paint at once, while a new position or colour shows at the next render.
 * The tree keeps row numbers and label positions in step as entries open, close and scroll. A
 * ClusterState is reset by init, gets its widgets in render and is then refreshed by
 * redraw_values, redrawRows and scroll.
 */
#include "vis/widgets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vis {

// ---- formats ----------------------------------------------------------------------------------

std::string formatCount(uint64_t value, unsigned digits) {
    std::string reversed;
    unsigned shown = 0;
    // Digits are collected lowest first and reversed at the end. Higher digits beyond the limit
    // are dropped: 1234567 with digits 4 gives "4,567". The test follows the body, so value 0
    // gives "0" and a limit of 0 still yields one digit.
    do {
        if (shown > 0 && shown % 3 == 0) reversed.push_back(',');
        reversed.push_back(static_cast<char>('0' + value % 10));
        value /= 10;
        ++shown;
    } while (value != 0 && shown < digits);
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string formatElapsed(uint32_t ms) {
    const uint32_t s = ms / 1000, days = s / 86400, rest = s - days * 86400;
    const int h = static_cast<int>(rest / 3600), m = static_cast<int>(rest % 3600 / 60), sec = static_cast<int>(rest % 60);
    // The largest ms value, 4294967295, gives "49d, 17:2:47", so 28 characters are enough for
    // every form.
    char buf[28];
    // With days the parts are not zero-padded: 93784000 ms gives "1d, 2:3:4". Without them,
    // 7384000 ms gives " 2:03:04", with a leading space for a one-digit hour.
    if (days) std::snprintf(buf, sizeof buf, "%dd, %d:%d:%d", static_cast<int>(days), h, m, sec);
    else if (h) std::snprintf(buf, sizeof buf, "%2d:%02d:%02d", h, m, sec);
    else if (m) std::snprintf(buf, sizeof buf, "%dm %02ds", m, sec);
    else std::snprintf(buf, sizeof buf, "%ds", sec);
    return buf;
}

// ---- basic widgets ----------------------------------------------------------------------------

Cui::Cui(VisRenderRegion* r, int nx, int ny, uint32_t w, uint32_t h) : x(nx), y(ny), width(w), height(h), region(r) {
    // The region is used already here, so it must not be null, and it must outlive the widget
    // because later drawing goes through the same pointer.
    foreground = region->mapColour(255, 255, 255);
    background = region->mapColour(0, 0, 0);
}

Clabel::Clabel(VisRenderRegion* r, uint32_t capacity, int nx, int ny)
    : Cui(r, nx, ny, 6 * capacity, kLabelHeight), buffer_(capacity, '\0'), capacity_(capacity) {
    foreground = region->mapColour(192, 192, 192);
    render();
}

// The capacity is fixed by the first text: a longer one passed to setText later is cut to this
// length.
Clabel::Clabel(VisRenderRegion* r, const std::string& text, int nx, int ny)
    : Cui(r, nx, ny, 6 * static_cast<uint32_t>(text.size()), kLabelHeight), buffer_(text),
      capacity_(static_cast<uint32_t>(text.size())) {
    foreground = region->mapColour(192, 192, 192);
    textFromBuffer();
    render();
}

void Clabel::setText(const std::string& text) {
    // Copied as a terminated text: the rest of the buffer is cleared.
    buffer_.assign(capacity_, '\0');
    // Keeps the buffer exactly capacity_ long by replacing as many characters as go in. With
    // capacity 12, a text of 5 replaces 5 and leaves 7 zeros; a text of 20 replaces all 12 with
    // its first 12.
    buffer_.replace(0, std::min<std::size_t>(text.size(), capacity_), text, 0, capacity_);
    textFromBuffer();
    render();
}

// Changes the text without drawing it; the caller has to render. Positions outside the capacity
// are ignored.
void Clabel::setChar(uint32_t position, char c) {
    if (position >= capacity_) return;
    // A character past the text's end stays in the buffer unseen, behind the text's end.
    buffer_[position] = c;
    textFromBuffer();
}

// A completely filled buffer holds no zero; find then returns npos and substr takes the whole
// buffer.
void Clabel::textFromBuffer() { text_ = buffer_.substr(0, buffer_.find('\0')); }

void Clabel::render() {
    region->fillRect(background, x, y, static_cast<int>(width), static_cast<int>(height));
    // Characters are 6 pixels wide. A right-aligned "1,234" in a width of 132 starts at x + 132 -
    // 30, so the last digits of changing numbers stay in one column.
    const int tx = rightAligned ? x + static_cast<int>(width) - 6 * static_cast<int>(text_.size()) : x;
    region->drawText(foreground, background, text_, tx, y);
    region->update(x, y, static_cast<int>(width), static_cast<int>(height));
    drawn = true;
}

// Reserves room for the commas: 15 digits need 15 + 14 / 3 = 19 characters. Zero digits are
// handled apart, since digits - 1 would wrap round.
Cicount::Cicount(VisRenderRegion* r, int nx, int ny, uint32_t digits)
    : Clabel(r, digits + (digits ? (digits - 1) / 3 : 0), nx, ny), digits_(digits) {}

// Returns whether the counter was repainted; an unchanged value that is already drawn costs
// nothing.
bool Cicount::setValue(uint64_t value) {
    if (drawn && value == last_) return false;
    last_ = value;
    setText(formatCount(value, digits_));
    return true;
}

namespace {
struct Rgb {
    uint8_t r, g, b;
};
Rgb buttonColour(int index) {
    switch (index) {
    case 0: return {255, 0, 0};
    case 1: return {255, 255, 0};
    case 2: return {255, 128, 64};
    case 3: return {0, 255, 0};
    default: return {255, 255, 255};
    }
}
} // namespace

Cbutton::Cbutton(VisRenderRegion* r, int nx, int ny, uint32_t w, uint32_t h, bool state, int colourIndex)
    : Cui(r, nx, ny, w, h), state_(state) {
    const Rgb on = buttonColour(colourIndex);
    foreground = region->mapColour(on.r, on.g, on.b);
    // The off colour is a quarter of the on colour: green 255 becomes 63. Unlike a label, a button
    // is not painted by its constructor.
    background = region->mapColour(on.r >> 2, on.g >> 2, on.b >> 2);
}

void Cbutton::render() {
    region->fillRect(state_ ? foreground : background, x, y, static_cast<int>(width), static_cast<int>(height));
    region->update(x, y, static_cast<int>(width), static_cast<int>(height));
    drawn = true;
}

void Cbutton::setState(bool state) {
    // The drawn test lets the first call paint the button even when the state it sets is the one
    // it already has.
    if (drawn && state == state_) return;
    state_ = state;
    render();
}

// The far edges count as inside: at x 10 with width 20, px from 10 to 30 is a hit.
bool Cbutton::contains(int px, int py) const {
    return px >= x && px <= x + static_cast<int>(width) && py >= y && py <= y + static_cast<int>(height);
}

Cseparateline::Cseparateline(VisRenderRegion* r, int nx, int ny, uint32_t w, uint32_t h) : Cui(r, nx, ny, w, h) {}

void Cseparateline::render() {
    region->fillRect(foreground, x, y, static_cast<int>(width), static_cast<int>(height));
    region->update(x, y, static_cast<int>(width), static_cast<int>(height));
    drawn = true;
}

// ---- method trace -----------------------------------------------------------------------------

namespace {
int gIndent = 0; // shared by every trace; the visualisation traces on the simulation thread only
}

// Entry and exit lines of one call line up, because the indent grows after the entry is printed
// and shrinks before the exit is. Nested objects must therefore be destroyed in reverse order of
// creation, as scopes do.
MethodLog::MethodLog(std::string name) : name_(std::move(name)) {
    std::cout << std::string(static_cast<size_t>(gIndent), ' ') << "==Method entry== " << name_ << "()" << std::endl;
    gIndent += 4;
}

MethodLog::~MethodLog() {
    gIndent -= 4;
    std::cout << std::string(static_cast<size_t>(gIndent > 0 ? gIndent : 0), ' ') << "==Method exit==  " << name_
              << "()" << std::endl;
}

int MethodLog::indentation() { return gIndent; }

// ---- run-state icons and box --------------------------------------------------------------------

namespace {
const char* const kBlank = "           ";
struct IconPattern {
    Rgb colour;
    const char* rows[11];
};
// Indexed by run state. Each row must have 11 characters, since createStateIcons reads all of
// them; '#' is a lit pixel and anything else is black.
const IconPattern kIcons[9] = {
    {{255, 255, 255},
     {"   ####    ", "  # ## #   ", " #      #  ", " ##     ## ", " ##     ## ", "       #   ", "    ###    ",
      "    ##     ", kBlank, "    ##     ", "    ##     "}},
    {{0, 255, 0},
     {kBlank, " #         ", " ###       ", " #####     ", " #######   ", " ######### ", " #######   ", " #####     ",
      " ###       ", " #         ", kBlank}},
    {{160, 160, 160},
     {kBlank, " ###   ### ", " ###   ### ", " ###   ### ", " ###   ### ", " ###   ### ", " ###   ### ", " ###   ### ",
      " ###   ### ", kBlank, kBlank}},
    {{255, 192, 0},
     {kBlank, " ######### ", " ######### ", " ##        ", " ##        ", " #######   ", " ##        ", " ##        ",
      " ######### ", " ######### ", kBlank}},
    {{255, 128, 0},
     {kBlank, " ######### ", " ######### ", "    ###    ", "    ###    ", "    ###    ", "    ###    ", "    ###    ",
      " ######### ", " ######### ", kBlank}},
    {{160, 160, 160},
     {kBlank, " ######### ", " ######### ", " ######### ", " ######### ", " ######### ", " ######### ", " ######### ",
      " ######### ", " ######### ", kBlank}},
    {{224, 64, 32},
     {kBlank, "    ###    ", "   ## ##   ", "  ##   ##  ", " ##     ## ", " #       # ", " #       # ", " ######### ",
      " ######### ", " ######### ", kBlank}},
    {{255, 0, 0},
     {kBlank, "    ###    ", "   ## ##   ", "  ##   ##  ", " ##     ## ", " #       # ", " #       # ", " #       # ",
      " #       # ", " ######### ", kBlank}},
    {{0, 0, 255},
     {kBlank, "  ######   ", "  ##   ##  ", "  ##    ## ", "  ##   ##  ", "  ######   ", "  ##   ##  ", "  ##    ## ",
      "  ##   ##  ", "  ######   ", kBlank}},
};
} // namespace

const char* stateIconRow(unsigned state, unsigned row) { return state < 9 && row < 11 ? kIcons[state].rows[row] : nullptr; }

// Makes one image per run state. CoreStateDisplay keeps only a pointer to the returned array, so
// the caller must hold the array as long as displays use it.
StateIcons createStateIcons(Visualisation& window, VisRenderRegion& region) {
    StateIcons icons;
    const uint32_t black = region.mapColour(0, 0, 0);
    for (unsigned s = 0; s < 9; ++s) {
        const Rgb c = kIcons[s].colour;
        const uint32_t lit = region.mapColour(c.r, c.g, c.b);
        uint32_t pixels[121];
        for (unsigned r = 0; r < 11; ++r)
            for (unsigned k = 0; k < 11; ++k) pixels[r * 11 + k] = kIcons[s].rows[r][k] == '#' ? lit : black;
        icons[s] = window.createImage(11, 11, pixels);
    }
    return icons;
}

CoreStateDisplay::CoreStateDisplay(VisRenderRegion* r, int nx, int ny, const StateIcons* icons, bool showsFrequency,
                                   int diagnostics)
    : Cui(r, nx, ny, 9, 13), icons_(icons), diagnostics_(diagnostics), showsFrequency_(showsFrequency) {
    // Declared outside the if so that the trace object lives until the function returns and prints
    // its exit line there.
    std::unique_ptr<MethodLog> log;
    if (diagnostics_ == 4) {
        log = std::make_unique<MethodLog>("CoreStateDisplay::CoreStateDisplay");
        std::cout << "    params(x=" << x << ", y=" << y << ")" << std::endl;
    }
    if (showsFrequency_) frequency_ = std::make_unique<Clabel>(region, 10u, x + 14, y + 4);
}

CoreStateDisplay::~CoreStateDisplay() = default;

void CoreStateDisplay::render() {
    std::unique_ptr<MethodLog> log;
    if (diagnostics_ == 4) {
        log = std::make_unique<MethodLog>("CoreStateDisplay::renderCore");
        std::cout << "    params(x=" << x << ", y=" << y + 4 << ", state=" << state_ << ")" << std::endl;
    }
    region->fillRect(background, x, y, 9, 13);
    // A state outside 0 to 8, or one without an image, leaves the box blank, as the background has
    // just been filled.
    if (state_ >= 0 && state_ <= 8 && icons_ && (*icons_)[static_cast<size_t>(state_)])
        region->drawImage((*icons_)[static_cast<size_t>(state_)].get(), x, y + 4);
    region->update(x, y, 9, 13);
    drawn = true;
}

void CoreStateDisplay::setCoreState(int state) {
    std::unique_ptr<MethodLog> log;
    if (diagnostics_ == 4) {
        log = std::make_unique<MethodLog>("CoreStateDisplay::setCoreState");
        std::cout << "    params(state_=" << state << ")" << std::endl;
    }
    if (state == state_) return;
    state_ = state;
    render();
}

// Only positions change here; the caller renders. The offsets 14 and 4 must match those the
// constructor gives the frequency label.
void CoreStateDisplay::moveTo(int nx, int ny) {
    x = nx;
    y = ny;
    if (frequency_) {
        frequency_->x = nx + 14;
        frequency_->y = ny + 4;
    }
}

// ---- tree view --------------------------------------------------------------------------------

CTreeView::CTreeView(VisRenderRegion* r, const std::string& rootText, int nx, int ny, uint32_t w, uint32_t h)
    : Cui(r, nx, ny, w, h) {
    root_ = std::make_unique<CTreeNode>();
    root_->text = rootText;
    // The first character is the marker's place: '.' for an entry without children, '+' for a
    // closed one and '-' for an open one. setMarker overwrites just that character.
    root_->label = std::make_unique<Clabel>(region, ". " + rootText, x, y);
}

CTreeView::~CTreeView() = default;

Clabel* CTreeView::rootLabel() const { return root_ ? root_->label.get() : nullptr; }

CTreeNode* CTreeView::find(CTreeNode* from, const Clabel* label) const {
    if (from->label.get() == label) return from;
    for (auto& c : from->children)
        if (CTreeNode* n = find(c.get(), label)) return n;
    return nullptr;
}

// Lists every entry, hidden ones too, parents before children. Children are pushed in reverse so
// that the stack hands them out in creation order.
std::vector<const Clabel*> CTreeView::labels() const {
    std::vector<const Clabel*> out;
    std::vector<const CTreeNode*> stack{root_.get()};
    while (!stack.empty()) {
        const CTreeNode* n = stack.back();
        stack.pop_back();
        out.push_back(n->label.get());
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
    return out;
}

int CTreeView::rowOf(const Clabel* label) const {
    CTreeNode* n = label ? find(root_.get(), label) : nullptr;
    // Rows go negative when the tree is scrolled, so an unknown or null label needs a number far
    // outside their range.
    return n ? n->row : -1000000;
}

void CTreeView::setMarker(CTreeNode* n, char marker) { n->label->setChar(0, marker); }

Clabel* CTreeView::createChildLabel(Clabel* parentLabel, const std::string& text) {
    CTreeNode* parent = parentLabel ? find(root_.get(), parentLabel) : nullptr;
    if (!parent) {
        std::fprintf(stderr,
                     "Error: In CTreeView::createChildLabel(). Parent label not found. Could not create child label "
                     "'%s' in the treeView!\n",
                     text.c_str());
        return nullptr;
    }
    ++entries_;
    auto node = std::make_unique<CTreeNode>();
    node->depth = parent->depth + 1;
    // A new child goes below its parent's direct children: under a parent in row 2 that has 3, it
    // gets row 6. While the parent is closed, this row may also belong to a later entry; drawShown
    // and hit don't enter closed entries, so the two don't clash.
    node->row = parent->row + static_cast<int>(parent->children.size()) + 1;
    node->parent = parent;
    node->text = text;
    node->label = std::make_unique<Clabel>(region, ". " + text, x + 18 * static_cast<int>(node->depth),
                                           y + kLabelHeight * node->row);
    if (parent->children.empty()) setMarker(parent, '+');
    // Taken before the node is moved away. The pointer stays valid when the vector grows, because
    // the label is held on the heap.
    Clabel* label = node->label.get();
    parent->children.push_back(std::move(node));
    return label;
}

// Hidden entries move too, so that they stand at the right distance from their parent when it is
// opened.
void CTreeView::moveAll(CTreeNode* n, int lines) {
    n->row += lines;
    n->label->y += kLabelHeight * lines;
    for (auto& c : n->children) moveAll(c.get(), lines);
}

// Makes or removes room below an entry. The changed entry keeps its row, and its own children
// already have theirs; what follows in the listing moves.
void CTreeView::shiftAfter(CTreeNode* changed, int lines) {
    bool after = false;
    // Depth-first in creation order, skipping the changed entry's own children.
    std::vector<CTreeNode*> stack{root_.get()};
    while (!stack.empty()) {
        CTreeNode* n = stack.back();
        stack.pop_back();
        if (after) {
            n->row += lines;
            n->label->y += kLabelHeight * lines;
        }
        if (n == changed) {
            after = true;
            continue;
        }
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
}

void CTreeView::expand(CTreeNode* n) {
    int count = static_cast<int>(n->children.size());
    // Children that were left open count with what they show: 2 children, one of them open with 3
    // entries, need 5 rows. Closing and reopening the parent thus restores the same picture.
    for (auto& c : n->children) count += c->visibleDescendants;
    if (count == 0 || n->expanded) return;
    // The entry and all its ancestors carry the count, so the root's number gives the length of
    // the whole list.
    for (CTreeNode* a = n; a; a = a->parent) a->visibleDescendants += count;
    shiftAfter(n, count);
    setMarker(n, '-');
    n->expanded = true;
}

void CTreeView::collapse(CTreeNode* n) {
    int count = static_cast<int>(n->children.size());
    for (auto& c : n->children) count += c->visibleDescendants;
    if (n->children.empty() || !n->expanded || n->visibleDescendants < count) return;
    for (CTreeNode* a = n; a; a = a->parent) a->visibleDescendants -= count;
    shiftAfter(n, -count);
    setMarker(n, '+');
    n->expanded = false;
}

// Rows from the top of the view downwards: with 40 entries shown below the root and the root
// scrolled to row -5, 36 are left.
int CTreeView::visibleRows() const { return 1 + root_->visibleDescendants - std::abs(root_->row); }

void CTreeView::drawShown(CTreeNode* n) {
    for (auto& c : n->children) {
        if (c->label->y >= y && c->label->y < y + static_cast<int>(height)) c->label->render();
        // An open entry above the view is still followed, since its children may lie inside.
        if (c->expanded) drawShown(c.get());
    }
}

void CTreeView::render() {
    const bool needed = static_cast<int64_t>(height) < int64_t(kLabelHeight) * root_->visibleDescendants ||
                        root_->label->y < y;
    if (needed) {
        // The hint lives for one render: the first that needs scrolling creates it along with the
        // buttons, the second removes it, and from then on the existing buttons prevent a new one.
        // When scrolling is no longer needed all three go, and the cycle can start again.
        if (hint_) {
            hint_.reset();
        } else if (!up_ && !down_) {
            hint_ = std::make_unique<Clabel>(region, "GRAB TO SCROLL", 6, static_cast<int>(height / 2));
            hint_->foreground = region->mapColour(200, 200, 200);
            hint_->background = region->mapColour(200, 10, 10);
        }
        const int bx = static_cast<int>(width) - 30;
        if (!up_) up_ = std::make_unique<Cbutton>(region, bx, 6, 20, 10, false, 3);
        if (!down_) down_ = std::make_unique<Cbutton>(region, bx, static_cast<int>(height) - 16, 20, 10, false, 3);
        up_->render();
        down_->render();
    } else {
        up_.reset();
        down_.reset();
        hint_.reset();
    }
    if (root_->label->y >= y && root_->label->y < y + static_cast<int>(height)) root_->label->render();
    if (root_->expanded) drawShown(root_.get());
    // Drawn last so that it lies over the rows.
    if (hint_) hint_->render();
    drawn = true;
}

CTreeNode* CTreeView::hit(CTreeNode* n, int py) const {
    for (auto& c : n->children) {
        // Both edges count, so a click on the line between two rows goes to the upper one, which
        // is tested first.
        if (py >= c->label->y && py <= c->label->y + kLabelHeight) return c.get();
        if (c->expanded)
            if (CTreeNode* h = hit(c.get(), py)) return h;
    }
    return nullptr;
}

// Returns null, leaving isSelection untouched, when no entry is hit. Otherwise it either opens or
// closes the entry or selects it. Nothing is painted here; the caller renders to show the result.
Clabel* CTreeView::clickAt(int px, int py, bool& isSelection) {
    if (!root_ || px > static_cast<int>(width) || py > static_cast<int>(height) || py > 15 * entries_) return nullptr;
    if (isOnUpButton(px, py) || isOnDownButton(px, py)) return nullptr;
    CTreeNode* n = nullptr;
    if (py >= root_->label->y && py <= root_->label->y + kLabelHeight) n = root_.get();
    else if (root_->expanded) n = hit(root_.get(), py);
    if (!n) return nullptr;
    // The marker and the space after it take 12 pixels. A click there toggles an entry that has
    // children; elsewhere in the row, or on an entry without children, it selects.
    if (px > n->label->x && px - n->label->x <= 12 && !n->children.empty()) {
        isSelection = false;
        if (n->expanded) collapse(n);
        else expand(n);
        return n->label.get();
    }
    isSelection = true;
    if (n->selected) return n->label.get();
    if (selected_) {
        selected_->selected = false;
        selected_->label->background = region->mapColour(0, 0, 0);
    }
    n->label->background = region->mapColour(0, 10, 250);
    n->selected = true;
    selected_ = n;
    return n->label.get();
}

// Returns true for a press on a button even if the list is at its end and cannot move, so the
// caller can tell it from a click in the tree.
bool CTreeView::pressScrollButton(int px, int py) {
    if (isOnUpButton(px, py)) {
        up_->setState(true);
        if (root_->label->y < y) scroll(true);
        return true;
    }
    if (isOnDownButton(px, py)) {
        down_->setState(true);
        if (kLabelHeight * visibleRows() >= static_cast<int>(height)) scroll(false);
        return true;
    }
    return false;
}

void CTreeView::releaseScrollButtons() {
    // render drops the buttons when the list fits, which may happen between press and release.
    if (up_) up_->setState(false);
    if (down_) down_->setState(false);
}

void CTreeView::scroll(bool towardsStart) {
    if (towardsStart) {
        if (root_->label->y < y) moveAll(root_.get(), 1);
    } else if (kLabelHeight * visibleRows() >= static_cast<int>(height)) {
        moveAll(root_.get(), -1);
    }
}

// ---- processor group block ----------------------------------------------------------------------

std::string ClusterState::mhz(uint32_t hz) const { return std::to_string(hz / 1000000) + "MHz"; }

// Drops the old widgets and clears the values. perCoreClock is reset too, so it must be set after
// init and before render, which passes it to the state displays it creates.
void ClusterState::init(uint32_t idx, uint32_t n, const std::string& text, int diag, bool heterogeneous) {
    index = idx;
    name = n != 0 && !heterogeneous ? "Cluster" + std::to_string(idx) + ": " + text : text;
    cores = n;
    diagnostics = diag;
    frequency = 0;
    if (diagnostics == 4)
        std::cout << "ClusterState::init(index=" << index << ", name=" << name << ", num_cores=" << cores << ")"
                  << std::endl;
    title.reset();
    caption.reset();
    total.reset();
    frequencyCaption.reset();
    frequencyValue.reset();
    single.reset();
    for (auto& p : coreLabels) p.reset();
    for (auto& p : coreCounters) p.reset();
    for (auto& p : coreStates) p.reset();
    rendered = perCoreClock = false;
    runStates.fill(0);
    totalCount = delta = rate = 0;
    active = false;
    coreFrequencies.fill(0);
    scrollOffset = 0;
    firstRowY = 0;
}

// Creates the widgets for a block starting at a row of 16 pixels and returns the row after it: 4
// for the heading and 2 per core, so 4 cores from row 2 end at 14. Without cores nothing is made
// and 0 is returned.
uint32_t ClusterState::render(VisRenderRegion* region, uint32_t row, const StateIcons* icons) {
    if (cores == 0) return 0;
    const int Y = 16 * static_cast<int>(row);
    title = std::make_unique<Clabel>(region, name, 6, Y - 15);
    title->width = 6 * static_cast<uint32_t>(name.size()) + 6;
    if (cores == 1) single = std::make_unique<CoreStateDisplay>(region, 6 + 120, Y - 20, icons, perCoreClock, diagnostics);
    caption = std::make_unique<Clabel>(region, 12u, 18, Y + 1);
    caption->width = 78;
    total = std::make_unique<Cicount>(region, 6, Y + 17, 15);
    total->width = 132;
    total->rightAligned = true;
    frequencyCaption = std::make_unique<Clabel>(region, "Freq. ", 18, Y + 33);
    frequencyValue = std::make_unique<Clabel>(region, 12u, 66, Y + 33);
    frequencyValue->setText(mhz(frequency));
    for (uint32_t k = 0; k < cores && k < 16; ++k) {
        const int yk = Y + 65 + 32 * static_cast<int>(k);
        coreLabels[k] = std::make_unique<Clabel>(region, "Core " + std::to_string(k), 18, yk - 16);
        coreLabels[k]->width = 114;
        coreStates[k] = std::make_unique<CoreStateDisplay>(region, 78, yk - 21, icons, perCoreClock, diagnostics);
        if (Clabel* f = coreStates[k]->frequencyLabel()) f->setText(mhz(frequency));
        coreCounters[k] = std::make_unique<Cicount>(region, 6, yk, 15);
        coreCounters[k]->width = 132;
        coreCounters[k]->rightAligned = true;
    }
    scrollOffset = 0;
    // scroll places the rows from here. Its offsets, -5 for the state and +16 for the counter,
    // repeat the distances from the label used above.
    firstRowY = coreLabels[0] ? coreLabels[0]->y : 0;
    rendered = true;
    return row + 4 + 2 * cores;
}

void ClusterState::redraw_values(bool showTotals) {
    if (diagnostics == 4)
        std::cout << "ClusterState::redraw_values(disp_totals=" << (showTotals ? 1 : 0) << ")" << "  Cluster: " << name
                  << std::endl;
    if (total) total->setValue(showTotals ? totalCount : rate);
    // Seven rows are in view, starting at scrollOffset; the arrays hold 16.
    for (uint32_t i = scrollOffset; i <= scrollOffset + 6 && i < cores && i < 16; ++i) {
        if (!coreStates[i]) continue;
        coreStates[i]->setCoreState(static_cast<int>(runStates[i]));
        // setCoreState paints only on a change, so this repaints the box in the other case.
        coreStates[i]->render();
        if (coreStates[i]->showsFrequency()) coreStates[i]->frequencyLabel()->setText(mhz(coreFrequencies[i]));
    }
}

void ClusterState::redrawRows() {
    if (cores > 1) {
        for (uint32_t i = scrollOffset; i <= scrollOffset + 6 && i < cores && i < 16; ++i) {
            // The label's fill runs from x 18 to 132 and covers the state box at 78, so the state
            // has to be drawn after it.
            if (coreLabels[i]) coreLabels[i]->render();
            if (coreStates[i]) coreStates[i]->render();
            if (coreCounters[i]) coreCounters[i]->render();
        }
    } else if (single) {
        single->render();
    }
}

void ClusterState::scroll() {
    // Up to 7 cores fit without scrolling. With 16, offsets up to 10 are laid out, and from 11 on
    // the rows stay where they are.
    if (cores <= 7 || cores - scrollOffset <= 5) return;
    for (uint32_t i = 0; i < scrollOffset && i < 16; ++i)
        if (coreCounters[i]) {
            // Counters above the first visible core are moved far down so that they don't paint
            // over rows now in their old place. Scrolling back gives them a proper y again in the
            // loop below.
            coreCounters[i]->y = 2000;
            coreCounters[i]->render();
        }
    for (uint32_t i = scrollOffset; i < cores && i < 16; ++i) {
        // With offset 3, core 3 takes the first row and core 5 stands 64 pixels below it.
        const int j = static_cast<int>(i - scrollOffset), ry = firstRowY + 32 * j;
        if (coreLabels[i]) {
            coreLabels[i]->y = ry;
            coreLabels[i]->render();
        }
        if (coreStates[i]) {
            coreStates[i]->moveTo(78, ry - 5);
            coreStates[i]->render();
            if (Clabel* f = coreStates[i]->frequencyLabel()) f->setText(mhz(frequency));
        }
        if (coreCounters[i]) {
            coreCounters[i]->y = ry + 16;
            coreCounters[i]->render();
        }
    }
}

} // namespace vis
