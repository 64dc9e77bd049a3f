// The panels' widgets drawing into a region of a real window (dummy video driver): text and
// counters, buttons, the processor tree's rows and scrolling, a processor group's layout.
#include "vis/widgets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A namespace-scope object, so its constructor sets the driver before main runs and before a test
// can open a window. The 0 keeps a driver already named in the environment.
struct DummyDriver {
    DummyDriver() { setenv("SDL_VIDEODRIVER", "dummy", 0); }
} dummyDriver;

// A real window region that also counts what reaches the window.
struct CountingRegion : VisRenderRegion {
    VisRenderRegion* real;
    int updates = 0, texts = 0;
    // The bounds are copied once, here, so the wrapped region must already have its own; Screen
    // calls setBounds before it builds the wrapper.
    explicit CountingRegion(VisRenderRegion* r) : real(r) {
        x = r->x;
        y = r->y;
        width = r->width;
        height = r->height;
    }
    void setVisible(bool v) override { real->setVisible(v); }
    void setBounds(int a, int b, int c, int d) override { real->setBounds(a, b, c, d); }
    const VisRasterLayout* lock() override { return real->lock(); }
    void unlock() override { real->unlock(); }
    void update(int a, int b, int c, int d) override {
        ++updates;
        real->update(a, b, c, d);
    }
    uint32_t mapColour(uint8_t r, uint8_t g, uint8_t b) override { return real->mapColour(r, g, b); }
    void fillRect(uint32_t c, int a, int b, int w, int h) override { real->fillRect(c, a, b, w, h); }
    int drawText(uint32_t f, uint32_t b, const std::string& t, int a, int c) override {
        ++texts;
        return real->drawText(f, b, t, a, c);
    }
    void drawImage(const VisImage* i, int a, int b) override { real->drawImage(i, a, b); }
};

// Members are destroyed in reverse order: the wrapper before the region it points to, and both
// before the window that made them. Keep the declarations in this order.
struct Screen {
    std::unique_ptr<Visualisation> window = vis::createSDLVisualisation("cpu", "widgets");
    std::unique_ptr<VisRenderRegion> raw;
    std::unique_ptr<CountingRegion> region;
    Screen(int w = 456, int h = 603) {
        // Leaves region null when no window can be had; NEED_WINDOW tests just that, so each test
        // must use the macro before it touches region.
        if (!window->isAvailable()) return;
        window->configureWindow(w, h, 24);
        raw.reset(window->createRenderRegion());
        raw->setVisible(true);
        raw->setBounds(0, 0, w, h);
        region = std::make_unique<CountingRegion>(raw.get());
    }
    // The pixel at (x, y) of the region, in the window's format.
    uint32_t pixel(int px, int py) {
        const VisRasterLayout* l = raw->lock();
        // Starts at zero so that bytes a narrower pixel format does not fill stay clear and the
        // value compares with mapColour's. A refused lock also gives 0, which can look like black.
        uint32_t v = 0;
        if (l) std::memcpy(&v, static_cast<uint8_t*>(l->buffer) + py * l->pitch + px * l->bytesPerPixel, l->bytesPerPixel);
        raw->unlock();
        return v;
    }
    // Columns of the rectangle holding any pixel of colour c: first and last, or -1.
    std::pair<int, int> span(uint32_t c, int x0, int y0, int w, int h) {
        // Goes column by column and leaves a column at its first match. With no match both ends
        // stay -1, so a test's lower bound on first also proves that something was drawn, while
        // the upper bound on last alone would pass.
        int first = -1, last = -1;
        for (int px = x0; px < x0 + w; ++px)
            for (int py = y0; py < y0 + h; ++py)
                if (pixel(px, py) == c) {
                    if (first < 0) first = px;
                    last = px;
                    break;
                }
        return {first, last};
    }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and let the test run on with a null region.
#define NEED_WINDOW(s)                                                                                                  \
    if (!(s).region) GTEST_SKIP() << "no window library"

TEST(PanelFormats, CountersAndElapsedTimes) {
    // digits keeps that many decimal digits from the right, and commas are added after the cut:
    // 12345 with 3 gives 345. The largest 64-bit value has 20 digits; its last 15 with four commas
    // make 19 characters, the capacity a 15-digit counter has below.
    const struct {
        uint64_t value;
        unsigned digits;
        const char* text;
    } counts[] = {{0, 15, "0"},       {12345, 3, "345"},          {1234567, 15, "1,234,567"}, {999, 15, "999"},
                  {1000, 15, "1,000"}, {~0ull, 15, "744,073,709,551,615"}, {123456, 4, "3,456"}};
    for (const auto& c : counts) EXPECT_EQ(vis::formatCount(c.value, c.digits), c.text) << c.value;
    EXPECT_LE(vis::formatCount(~0ull, 15).size(), 19u);
    // The form depends on the largest unit: 90061 is 86400 + 3600 + 60 + 1, and with a day present
    // the other parts are not padded. Below a day the hour is padded with a space to two places.
    // The function takes milliseconds, hence the factor of 1000.
    const struct {
        uint32_t seconds;
        const char* text;
    } times[] = {{90061, "1d, 1:1:1"}, {3725, " 1:02:05"}, {125, "2m 05s"}, {9, "9s"}, {0, "0s"}, {36000, "10:00:00"}};
    for (const auto& t : times) EXPECT_EQ(vis::formatElapsed(t.seconds * 1000), t.text) << t.seconds;
}

TEST(PanelWidgets, LabelsDrawGreyTextInTheirBox) {
    Screen s;
    NEED_WINDOW(s);
    const uint32_t grey = s.region->mapColour(192, 192, 192), white = s.region->mapColour(255, 255, 255);
    // White behind the label makes the box's edges visible: 14 characters of 6 pixels from x 6
    // cover columns 6 to 89, and 14 lines from y 3 end at 16.
    s.region->fillRect(white, 0, 0, 200, 40);
    vis::Clabel rate(s.region.get(), 14u, 6, 3);
    EXPECT_EQ(rate.width, 84u);
    EXPECT_EQ(rate.height, 14u);
    rate.setText("Rate Limit  ON");
    EXPECT_EQ(s.pixel(6, 3), s.region->mapColour(0, 0, 0)) << "the box is black";
    EXPECT_EQ(s.pixel(89, 16), s.region->mapColour(0, 0, 0));
    EXPECT_EQ(s.pixel(90, 3), white) << "nothing outside the box";
    const auto sp = s.span(grey, 0, 0, 120, 20);
    EXPECT_GE(sp.first, 6);
    EXPECT_LT(sp.second, 90);
    // Text beyond the capacity is dropped, so the trailing blank is the fourteenth character.
    rate.setText("a text longer than fourteen");
    EXPECT_EQ(rate.text(), "a text longer ");
}

// A character put past the text's end waits in the buffer behind the text's end: the label
// reads and draws its text alone until the gap before it is filled.
TEST(PanelWidgets, ACharacterPastTheTextsEndStaysUnseen) {
    Screen s;
    NEED_WINDOW(s);
    const uint32_t grey = s.region->mapColour(192, 192, 192);
    vis::Clabel l(s.region.get(), 5u, 6, 20);
    l.setText("ab");
    // Index 2 is still empty, so the text ends there, and x at index 3 stays out of sight.
    l.setChar(3, 'x');
    EXPECT_EQ(l.text(), "ab");
    l.render();
    const auto sp = s.span(grey, 0, 20, 60, 14);
    EXPECT_GE(sp.first, 6);
    EXPECT_LT(sp.second, 18) << "two characters drawn";
    // Closing the gap joins the waiting x to the text, whose length jumps from 2 to 4.
    l.setChar(2, 'c');
    EXPECT_EQ(l.text(), "abcx");
    l.setChar(5, 'y'); // past the capacity: nothing
    EXPECT_EQ(l.text(), "abcx");
    l.setText("z");
    l.setChar(2, 'q');
    EXPECT_EQ(l.text(), "z") << "a new text clears the buffer behind it";
}

TEST(PanelWidgets, CountersAreRightAlignedAndDrawOnlyOnChange) {
    Screen s;
    NEED_WINDOW(s);
    const uint32_t grey = s.region->mapColour(192, 192, 192);
    vis::Cicount count(s.region.get(), 6, 50, 15);
    EXPECT_EQ(count.capacity(), 19u);
    // Width and alignment are set before the first value because setValue draws at once. Nine
    // characters take 54 pixels, and the box ends at 6 + 132 = 138.
    count.width = 132;
    count.rightAligned = true;
    const int before = s.region->updates;
    EXPECT_TRUE(count.setValue(1234567));
    EXPECT_FALSE(count.setValue(1234567));
    EXPECT_EQ(s.region->updates, before + 1) << "the same value twice draws once";
    EXPECT_EQ(count.text(), "1,234,567");
    const auto sp = s.span(grey, 0, 50, 200, 14);
    EXPECT_GE(sp.first, 84) << "text starts at 6 + 132 - 54";
    EXPECT_LT(sp.second, 138);
}

TEST(PanelWidgets, ButtonsShowTheirStateInTheIndexColours) {
    Screen s;
    NEED_WINDOW(s);
    const struct {
        int index;
        uint8_t r, g, b;
    } cases[] = {{0, 255, 0, 0}, {1, 255, 255, 0}, {2, 255, 128, 64}, {3, 0, 255, 0}, {7, 255, 255, 255}};
    for (const auto& c : cases) {
        vis::Cbutton b(s.region.get(), 170, 3, 11, 11, false, c.index);
        const int before = s.region->updates;
        b.setState(false); // not drawn yet: drawn now
        // The off state is the same colour at a quarter of each channel: 255 becomes 63, 128
        // becomes 32, 64 becomes 16. The probe is the centre of the 11 by 11 button at (170, 3).
        EXPECT_EQ(s.pixel(175, 8), s.region->mapColour(c.r >> 2, c.g >> 2, c.b >> 2)) << c.index;
        b.setState(false);
        EXPECT_EQ(s.region->updates, before + 1);
        b.setState(true);
        EXPECT_EQ(s.pixel(175, 8), s.region->mapColour(c.r, c.g, c.b)) << c.index;
        // The hit test takes in x + width and y + height, here 181 and 14, one pixel further than
        // an 11-pixel button's last column and row.
        EXPECT_TRUE(b.contains(181, 14)) << "both edges included";
        EXPECT_FALSE(b.contains(182, 14));
    }
}

TEST(PanelWidgets, MethodTracesNestByFour) {
    testing::internal::CaptureStdout();
    {
        // The inner block ends both objects before the output is read. They go in reverse order,
        // so Inner's exit line comes first, at the depth of its entry line.
        vis::MethodLog outer("Outer");
        vis::MethodLog inner("Inner");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "==Method entry== Outer()\n    ==Method entry== Inner()\n    ==Method exit==  Inner()\n"
              "==Method exit==  Outer()\n");
    // The depth is shared by the whole process; a leftover would shift the traces of whatever runs
    // next.
    EXPECT_EQ(vis::MethodLog::indentation(), 0);
}

TEST(PanelWidgets, StateIconsFollowTheirPatterns) {
    Screen s;
    NEED_WINDOW(s);
    const vis::StateIcons icons = vis::createStateIcons(*s.window, *s.region);
    for (unsigned st = 0; st < 9; ++st) {
        ASSERT_TRUE(icons[st]);
        EXPECT_EQ(icons[st]->width, 11);
    }
    // The green run arrow.
    s.region->fillRect(s.region->mapColour(0, 0, 255), 300, 300, 11, 11);
    s.region->drawImage(icons[1].get(), 300, 300);
    EXPECT_EQ(s.pixel(300 + 1, 300 + 5), s.region->mapColour(0, 255, 0));
    EXPECT_EQ(s.pixel(300 + 10, 300 + 5), s.region->mapColour(0, 0, 0));
    vis::CoreStateDisplay box(s.region.get(), 78, 76, &icons, false, 0);
    box.setCoreState(1);
    // The same arrow pixel as above, column 1 and row 5, for an icon drawn at the box's x and 4
    // pixels below its top.
    EXPECT_EQ(s.pixel(79, 76 + 4 + 5), s.region->mapColour(0, 255, 0));
    box.setCoreState(9); // no icon: the box is cleared only
    EXPECT_EQ(s.pixel(79, 76 + 4 + 5), s.region->mapColour(0, 0, 0));
}

TEST(TreeView, RowsFollowExpandingAndCollapsing) {
    Screen s;
    NEED_WINDOW(s);
    vis::CTreeView t(s.region.get(), "root", 6, 3, 250, 600);
    vis::Clabel* a = t.createChildLabel(t.rootLabel(), "a");
    vis::Clabel* b = t.createChildLabel(t.rootLabel(), "b");
    vis::Clabel* a0 = t.createChildLabel(a, "a0");
    vis::Clabel* a1 = t.createChildLabel(a, "a1");
    vis::Clabel* b0 = t.createChildLabel(b, "b0");
    vis::Clabel* b1 = t.createChildLabel(b, "b1");
    auto rows = [&] {
        std::vector<int> r;
        for (auto* l : {t.rootLabel(), a, b, a0, a1, b0, b1}) r.push_back(t.rowOf(l));
        return r;
    };
    // A label has a row even while its parent is collapsed, so rows can coincide: a0 would stand
    // at 2, where b stands now. Only labels whose ancestors are open count as visible.
    EXPECT_EQ(rows(), (std::vector<int>{0, 1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(t.rootLabel()->text(), "+ root");
    // Starts true so that the first marker click is seen to clear it: a marker toggles its entry
    // and selects nothing.
    bool sel = true;
    // Clicks on the markers: 5 pixels right of a label's x.
    const struct {
        vis::Clabel* on;
        std::vector<int> rows;
        int visible;
    } steps[] = {
        {t.rootLabel(), {0, 1, 2, 2, 3, 3, 4}, 3},
        {a, {0, 1, 4, 2, 3, 5, 6}, 5},
        {a, {0, 1, 2, 2, 3, 3, 4}, 3},
        {b, {0, 1, 2, 2, 3, 3, 4}, 5},
        {a, {0, 1, 4, 2, 3, 5, 6}, 7},
        {t.rootLabel(), {0, 1, 4, 2, 3, 5, 6}, 1},
    };
    // The steps build on each other. Opening a pushes b from row 2 to 4, while opening b moves
    // nothing, as no entry follows it. Positions are read from the label at each click because
    // earlier steps move them.
    for (const auto& st : steps) {
        EXPECT_EQ(t.clickAt(st.on->x + 5, st.on->y + 2, sel), st.on);
        EXPECT_FALSE(sel);
        EXPECT_EQ(rows(), st.rows);
        EXPECT_EQ(t.visibleRows(), st.visible);
    }
    // Closing the root hides the children but keeps their state: a is still marked open. The
    // marker is + for closed, - for open and . for an entry without children.
    EXPECT_EQ(t.rootLabel()->text(), "+ root");
    EXPECT_EQ(a->text(), "- a");
    EXPECT_EQ(a0->text(), ". a0");
}

TEST(TreeView, SelectionMovesAndStrangersAreRefused) {
    Screen s;
    NEED_WINDOW(s);
    vis::CTreeView t(s.region.get(), "root", 6, 3, 250, 600);
    vis::Clabel* a = t.createChildLabel(t.rootLabel(), "a");
    vis::Clabel* b = t.createChildLabel(t.rootLabel(), "b");
    bool sel = false;
    t.clickAt(t.rootLabel()->x + 5, t.rootLabel()->y, sel); // expand
    // 20 pixels in is past the marker, on the text, so this click selects instead of toggling.
    // Selecting b then gives a its black background back.
    EXPECT_EQ(t.clickAt(a->x + 20, a->y + 3, sel), a);
    EXPECT_TRUE(sel);
    EXPECT_EQ(a->background, s.region->mapColour(0, 10, 250));
    EXPECT_EQ(t.clickAt(b->x + 20, b->y + 3, sel), b);
    EXPECT_EQ(a->background, s.region->mapColour(0, 0, 0));
    EXPECT_EQ(b->background, s.region->mapColour(0, 10, 250));
    EXPECT_EQ(t.clickAt(100, 200, sel), nullptr) << "no entry there";
    vis::CTreeView other(s.region.get(), "other", 6, 3, 250, 600);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.createChildLabel(other.rootLabel(), "x"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: In CTreeView::createChildLabel(). Parent label not found. Could not create child label 'x' in "
              "the treeView!\n");
    // The root, a and b: the refused label left no entry behind.
    EXPECT_EQ(t.entries(), 3);
}

TEST(TreeView, ScrollButtonsAppearWhenTheRowsDoNotFit) {
    // The root takes a row as well, so 43 rows still fit a height of 600 and 44 do not.
    const struct {
        int children;
        bool buttons;
    } cases[] = {{42, false}, {43, true}};
    for (const auto& c : cases) {
        Screen s;
        NEED_WINDOW(s);
        vis::CTreeView t(s.region.get(), "root", 6, 3, 250, 600);
        for (int i = 0; i < c.children; ++i) t.createChildLabel(t.rootLabel(), "c" + std::to_string(i));
        bool sel = false;
        t.clickAt(t.rootLabel()->x + 5, t.rootLabel()->y, sel);
        // The buttons are checked after a render with the root open. The hint lasts for that one
        // render, while the buttons remain for the next.
        t.render();
        EXPECT_EQ(t.hasScrollButtons(), c.buttons) << c.children;
        EXPECT_EQ(t.hasHint(), c.buttons) << "the hint shows once";
        t.render();
        EXPECT_EQ(t.hasScrollButtons(), c.buttons);
        EXPECT_FALSE(t.hasHint());
        if (!c.buttons) continue;
        // The down button (250 - 30, 600 - 16) scrolls one line towards the end, the up one back.
        EXPECT_TRUE(t.pressScrollButton(225, 590));
        // Unlike a label under a closed parent, a row scrolled off the top reports -1.
        EXPECT_EQ(t.rowOf(t.rootLabel()), -1);
        t.releaseScrollButtons();
        EXPECT_TRUE(t.pressScrollButton(225, 10));
        EXPECT_EQ(t.rowOf(t.rootLabel()), 0);
        // At the top the press still counts as a hit and returns true, but the list stays put;
        // false means that no button lies there.
        EXPECT_TRUE(t.pressScrollButton(225, 10));
        EXPECT_EQ(t.rowOf(t.rootLabel()), 0) << "not above the first row";
        EXPECT_FALSE(t.pressScrollButton(100, 100));
    }
}

TEST(ClusterBlock, WidgetsAreLaidOutFromTheRow) {
    Screen s;
    NEED_WINDOW(s);
    const vis::StateIcons icons = vis::createStateIcons(*s.window, *s.region);
    vis::ClusterState c;
    c.init(1, 2, "big", 0, false);
    EXPECT_EQ(c.name, "Cluster1: big");
    // Returns the next free row: the start, four heading rows and two rows for each core, so 2 + 4
    // + 4 = 10. A row's text stands at 16 * row - 15, which puts row 2 at 17 and the first core,
    // row 6, at 81; its state box starts 5 pixels higher.
    EXPECT_EQ(c.render(s.region.get(), 2, &icons), 2u + 4 + 4);
    EXPECT_EQ(c.title->y, 17);
    EXPECT_EQ(c.caption->y, 33);
    EXPECT_EQ(c.total->y, 49);
    EXPECT_EQ(c.frequencyCaption->y, 65);
    EXPECT_EQ(c.coreLabels[0]->y, 81);
    EXPECT_EQ(c.coreLabels[0]->text(), "Core 0");
    EXPECT_EQ(c.coreStates[0]->x, 78);
    EXPECT_EQ(c.coreStates[0]->y, 76);
    EXPECT_EQ(c.coreCounters[0]->y, 97);
    EXPECT_EQ(c.coreLabels[1]->y, 113);
    vis::ClusterState scp;
    scp.init(0, 1, "SCP: Trevik-M3", 0, false);
    EXPECT_EQ(scp.name, "Cluster0: SCP: Trevik-M3");
    // One core takes 4 + 2 rows, so 7 leads to 13, and the state goes to single.
    EXPECT_EQ(scp.render(s.region.get(), 7, &icons), 13u);
    EXPECT_TRUE(scp.single);
    vis::ClusterState none;
    none.init(3, 0, "x", 0, false);
    // A group without cores draws nothing and returns 0 rather than its start row, so 0 cannot be
    // taken as the next free row.
    EXPECT_EQ(none.render(s.region.get(), 2, &icons), 0u);
    EXPECT_FALSE(none.rendered);
}

// A one-core block's state box stands 120 pixels past the title's start, whatever the title's
// length; the title is never cut, and a longer one runs on under the box.
TEST(ClusterBlock, AOneCoreBlocksStateBoxStandsAFixedWayIn) {
    // Narrower than the longest title: 43 characters of 6 pixels plus 6 make 264, so a title cut
    // to the window would fail the width check.
    Screen s(200, 300);
    NEED_WINDOW(s);
    const vis::StateIcons icons = vis::createStateIcons(*s.window, *s.region);
    for (const char* name : {"SCP", "SCP: Trevik-M3", "a name far too long for the panel"}) {
        vis::ClusterState b;
        b.init(0, 1, name, 0, false);
        b.render(s.region.get(), 7, &icons);
        ASSERT_TRUE(b.single) << name;
        EXPECT_EQ(b.single->x, b.title->x + 120) << name;
        EXPECT_EQ(b.single->y, 16 * 7 - 20) << name;
        EXPECT_EQ(b.title->text(), std::string("Cluster0: ") + name) << name;
        EXPECT_EQ(b.title->width, 6 * b.title->text().size() + 6) << name;
    }
}

TEST(ClusterBlock, TenCoresScrollThroughSevenRows) {
    Screen s;
    NEED_WINDOW(s);
    const vis::StateIcons icons = vis::createStateIcons(*s.window, *s.region);
    vis::ClusterState c;
    c.init(0, 10, "many", 0, false);
    c.render(s.region.get(), 2, &icons);
    for (int i = 0; i < 3; ++i) {
        // The caller moves the offset, and scroll then places the widgets for it; render must have
        // created them first.
        ++c.scrollOffset;
        c.scroll();
    }
    EXPECT_EQ(c.coreLabels[3]->y, 81) << "core 3 in the first row";
    EXPECT_EQ(c.coreCounters[3]->y, 97);
    // Hidden rows are parked at y 2000, far below the 603-pixel window, rather than removed.
    EXPECT_EQ(c.coreCounters[0]->y, 2000) << "rows above the offset leave the panel";
    // With offset 3 core 9 takes the seventh and last row: its label is at 81 + 32 * 6 = 273 and
    // its box 5 pixels above.
    EXPECT_EQ(c.coreStates[9]->y, 81 + 32 * 6 - 5);
}

} // namespace
