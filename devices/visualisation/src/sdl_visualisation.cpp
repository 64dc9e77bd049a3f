// SDL window of a visualisation: the library opened at run time, software drawing into the
// window surface, the dirty rectangle presented at each event poll, and one event pass shared by
// every window of the process.
#include "vis/visualisation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

#include "vis/sdl_api.h"
#include "vqm/environment.h"
#include "vqm/os.h"

namespace vis {

namespace {

// (usage, ATKeyCode) pairs of the host keyboard.
constexpr int kKeyPairs[][2] = {
    {41, 1},   {58, 2},   {59, 3},   {60, 4},   {61, 5},   {62, 6},   {63, 7},   {64, 8},   {65, 9},   {66, 10},
    {67, 11},  {68, 12},  {69, 13},  {154, 14}, {71, 15},  {72, 16},  {104, 17}, {105, 18}, {106, 19}, {53, 20},
    {30, 21},  {31, 22},  {32, 23},  {33, 24},  {34, 25},  {35, 26},  {36, 27},  {37, 28},  {38, 29},  {39, 30},
    {45, 31},  {46, 32},  {42, 33},  {43, 34},  {20, 35},  {26, 36},  {8, 37},   {21, 38},  {23, 39},  {28, 40},
    {24, 41},  {12, 42},  {18, 43},  {19, 44},  {47, 45},  {48, 46},  {49, 47},  {224, 48}, {4, 49},   {22, 50},
    {7, 51},   {9, 52},   {10, 53},  {11, 54},  {13, 55},  {14, 56},  {15, 57},  {51, 58},  {52, 59},  {40, 60},
    {225, 61}, {29, 62},  {27, 63},  {6, 64},   {25, 65},  {5, 66},   {17, 67},  {16, 68},  {54, 69},  {55, 70},
    {56, 71},  {229, 72}, {57, 73},  {226, 74}, {44, 75},  {230, 76}, {228, 77}, {73, 78},  {74, 79},  {75, 80},
    {76, 81},  {77, 82},  {78, 83},  {82, 84},  {80, 85},  {81, 86},  {79, 87},  {83, 88},  {84, 89},  {85, 90},
    {50, 91},  {95, 92},  {96, 93},  {97, 94},  {86, 95},  {92, 96},  {93, 97},  {94, 98},  {87, 99},  {89, 100},
    {90, 101}, {91, 102}, {88, 103}, {98, 104}, {99, 105}, {118, 106},
};
// The largest usage in the pairs is 230, so each of them indexes inside the table. takeEvent and
// keyCodeOfUsage check their index against this size before reading.
constexpr int kKeyTableSize = 512;

// Spreads the pairs into an array indexed by usage, so a lookup is one read. The pair {41, 1}
// becomes code[41] = 1, and a usage without a pair, such as 3, stays 0.
struct KeyTable {
    uint32_t code[kKeyTableSize] = {};
    KeyTable() {
        for (const auto& p : kKeyPairs) code[p[0]] = static_cast<uint32_t>(p[1]);
    }
};
// Built at the first call and kept for the life of the process. The address of this function also
// serves bindLibrary as an address that lies inside this module.
const KeyTable& keyTable() {
    static const KeyTable table;
    return table;
}

// Index i here names the symbol that bindLibrary stores in pointer i of sdl::Library, so this
// order and the order of that structure's members have to stay the same.
const char* const kFunctionNames[] = {
#define VIS_SDL_NAME(name, ret, args) #name,
    VIS_SDL_FUNCTIONS(VIS_SDL_NAME)
#undef VIS_SDL_NAME
};
// The loops over the function table run to kFunctionCount and index this array with the same i, so
// a shorter list would be read past its end.
static_assert(sizeof(kFunctionNames) / sizeof(kFunctionNames[0]) == sdl::kFunctionCount, "38 functions");

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

class SDLVisualisation;

// What every window of the process shares: one initialisation count (the last window quits the
// library) and the windows by id, so one pass over the queue hands each event to its window.
struct Shared {
    // Raised after a successful SDL_Init and lowered by the destructor of the same object;
    // SDL_Quit runs when it returns to 0.
    int initCount = 0;
    // Plain pointers, not owners. createWindowObjects adds an entry as its last step and
    // destroyWindowObjects takes it out before the window goes, so the event pass finds complete
    // windows here.
    std::map<uint32_t, SDLVisualisation*> windows;
};
Shared& shared() {
    static Shared s;
    return s;
}

class SDLRenderRegion;
class SDLPushButtonRegion;

// A library surface shared by image handles; freed by the last of them, or with its window
// layer while the library is still open.
struct SDLImageBody final : VisImageBody {
    SDLImageBody(SDLVisualisation* o, sdl::Surface* s) : owner(o), surface(s) {}
    ~SDLImageBody() override;
    // Null once the window layer has been destroyed. The destructor then has nobody to call back,
    // which lets an image handle outlive its window.
    SDLVisualisation* owner;
    // Null for an image without a picture and after the window layer is gone; drawImage then draws
    // nothing.
    sdl::Surface* surface;
};

// The cast gives null for a handle without a body as well as for a body of another type, so
// callers have one case to test.
sdl::Surface* surfaceOf(const VisImage& image) {
    const auto* body = dynamic_cast<const SDLImageBody*>(image.body.get());
    return body ? body->surface : nullptr;
}

// A copy of a handle (null for none): it holds the same body once more.
std::shared_ptr<VisImage> copyOf(const std::shared_ptr<VisImage>& image) {
    // The rectangle is copied and the pixels are shared. A caller that later changes or drops its
    // own handle does not alter what a button or the background draws.
    return image ? std::make_shared<VisImage>(*image) : nullptr;
}

// Drawing goes into surface_, markDirty collects the touched area in one rectangle, and pollEvent
// sends that rectangle through texture_ to the screen before it hands out one event. Regions and
// buttons call back into this class through a plain owner pointer, so they have to be destroyed
// before it.
class SDLVisualisation final : public Visualisation {
public:
    SDLVisualisation(const std::string& title, const std::vector<std::string>& names);
    ~SDLVisualisation() override;

    bool isAvailable() const override { return available_; }
    void configureWindow(int width, int height, int depth) override;
    VisRenderRegion* createRenderRegion() override;
    std::shared_ptr<VisImage> createImage(int width, int height, const uint32_t* pixels) override;
    std::shared_ptr<VisImage> loadImage(const std::string& path) override;
    std::shared_ptr<VisImage> loadImageKeyed(const std::string& path, uint8_t red, uint8_t green,
                                             uint8_t blue) override;
    std::shared_ptr<VisImage> subImage(const std::shared_ptr<VisImage>& image, int x, int y, int width,
                                       int height) override;
    void setBackground(std::shared_ptr<VisImage> image, int x, int y) override;
    VisPushButtonRegion* createPushButtonRegion() override;
    bool pollEvent(VisEvent& event) override;
    void lockMouse(VisRegion* region) override;
    void unlockMouse() override;
    bool quitRequested() const override { return quit_; }
    int windowWidth() const override { return width_; }
    int windowHeight() const override { return height_; }
    const std::string& title() const override { return title_; }
    uint32_t windowId() const override { return windowId_; }

    // Region services.
    void removeRegion(SDLRenderRegion* r);
    void freeImage(SDLImageBody* body);
    void removeButton(SDLPushButtonRegion* b);
    void redrawBackground(int x, int y, int width, int height);
    void markDirty(int x, int y, int width, int height);
    VisRasterLayout* lockSurface();
    void unlockSurface();
    // The result is a pixel value in the format of the current window surface, so it is to be
    // asked for again when a new window may have another format. Without a surface it is 0.
    uint32_t mapColour(uint8_t r, uint8_t g, uint8_t b) {
        return available_ && surface_ ? lib_.SDL_MapRGB(surface_->format, r, g, b) : 0;
    }
    void fillRect(uint32_t colour, int x, int y, int width, int height);
    // Pixels written straight into the window surface, clipped to the rectangle (window
    // coordinates) and to the surface.
    int drawText(uint32_t fg, uint32_t bg, const std::string& text, int x, int y, int clipX, int clipY, int clipW,
                 int clipH);
    void drawImage(const VisImage& image, int x, int y, int clipX, int clipY, int clipW, int clipH);
    // The whole image at (x, y) of the window surface (nothing without one); marks nothing dirty.
    void drawImageAt(const VisImage* image, int x, int y) {
        if (image) drawImage(*image, x, y, 0, 0, windowWidth(), windowHeight());
    }
    // The font's advance per byte once text was drawn (its first glyphs made), 0 before.
    int textWidth(const std::string& text) const {
        // Counts bytes, not characters: a character of two bytes in UTF-8 is two advances wide,
        // just as drawText moves its pen.
        return fontMade_ ? kTextAdvance * static_cast<int>(text.size()) : 0;
    }
    // Costs one test once the layout is applied, because applyLayout clears the flag. While the
    // library is unavailable the flag stays set and applyLayout returns at once.
    void applyLayoutIfPending() {
        if (layoutPending_) applyLayout();
    }
    // May be called from another window's event pass; the event waits here until this window is
    // polled.
    void queueEvent(const sdl::Event& e) { pending_.push_back(e); }
    uint32_t flags() const { return window_ ? lib_.SDL_GetWindowFlags(window_) : 0; }

private:
    void bindLibrary(const std::vector<std::string>& names);
    bool createWindowObjects(int width, int height, uint32_t flags);
    void destroyWindowObjects();
    void applyLayout();
    // The idle poll's path (nothing dirty, no event) is kept short: the work of a dirty
    // present, a queue to drain or an event to translate is in calls of its own.
    void present();
    void uploadDirty();
    void eventPass();
    void drainEvents();
    bool takeEvent(VisEvent& event);
    void dispatchMouse(VisEvent& ev, int type, int x, int y);
    sdl::Surface* readBmp(const std::string& path);
    // A handle on the whole surface (0 by 0 without one), the body kept by this layer.
    std::shared_ptr<VisImage> handleOn(sdl::Surface* surface);

    sdl::Library lib_;
    // Kept outside the function table because it may be missing: the constructor then takes the
    // driver's name as empty and goes on.
    const char* (*currentDriver_)() = nullptr;
    // Null when none of the names could be loaded. Closed as the last step of the destructor,
    // since the pointers in lib_ lead into it.
    void* handle_ = nullptr;
    std::string title_;
    // Not owned; a region enters on creation and leaves in its destructor. The order matters to
    // dispatchMouse: where regions overlap, the one created first gets the mouse.
    std::vector<SDLRenderRegion*> regions_;
    // The region set by lockMouse. It receives mouse events that no button under the pointer
    // claims, wherever the pointer is; a locked button claims them ahead of other buttons.
    VisRegion* locked_ = nullptr;
    // The target of the last button press, kept until the release, so that a drag and its release
    // reach the same region even when the pointer has left it.
    VisRegion* pressed_ = nullptr;
    std::vector<SDLPushButtonRegion*> buttons_;
    // The button that a motion event put into its over state, at most one at a time. dispatchMouse
    // puts it back to its up state when another target, or none, takes over.
    SDLPushButtonRegion* highlighted_ = nullptr;
    // targetIsButton_ outlives a single dispatch: during a drag the target comes from pressed_,
    // and this flag, left from the press, tells whether it may be cast to a button.
    bool lockedIsButton_ = false, targetIsButton_ = false;
    std::shared_ptr<VisImage> background_;
    int backgroundX_ = 0, backgroundY_ = 0;
    // initialised_ records that this object holds one count in Shared, and is separate from
    // available_: the library can start while the trial window fails, and the count must still be
    // given back.
    bool available_ = false, quit_ = false, dirty_ = true, layoutPending_ = true, initialised_ = false;
    int surfaceLocks_ = 0; // regions holding the surface locked; each lock is the library's too
    bool fontMade_ = false;
    int width_ = 640, height_ = 20, depth_ = 0;
    // Edges of the dirty rectangle in window coordinates, right and bottom exclusive. They are cut
    // to the window by markDirty, and a new rectangle replaces them when dirty_ is false.
    int left_ = 0, top_ = 0, right_ = 640, bottom_ = 20;
    sdl::Window* window_ = nullptr;
    sdl::Renderer* renderer_ = nullptr;
    sdl::Texture* texture_ = nullptr;
    sdl::Surface* surface_ = nullptr;
    uint32_t windowId_ = 0;
    // Refilled by each lockSurface and shared by the regions, which is why a region copies it
    // before narrowing it to its own area.
    VisRasterLayout raster_;
    std::vector<SDLImageBody*> bodies_; // every live image body made here
    // Events already sorted to this window but not yet polled. Destroying the window empties it.
    std::deque<sdl::Event> pending_;
};

// Turns region coordinates into window coordinates by adding x and y, then leaves the work to the
// owner. Fills and text mark nothing dirty: they show after update() has named the area, while
// drawImage marks its own.
class SDLRenderRegion final : public VisRenderRegion {
public:
    explicit SDLRenderRegion(SDLVisualisation* owner) : owner_(owner) {}
    ~SDLRenderRegion() override {
        // A lock still held has to be given back, or surfaceLocks_ would stay above 0 and the
        // window would no longer be presented. removeRegion then clears the pointers the owner has
        // to this region.
        unlock();
        owner_->removeRegion(this);
    }
    void setVisible(bool v) override {
        visible = v;
        owner_->applyLayoutIfPending();
    }
    void setBounds(int nx, int ny, int w, int h) override {
        x = nx;
        y = ny;
        width = w;
        height = h;
        if (visible) owner_->applyLayoutIfPending();
    }
    const VisRasterLayout* lock() override;
    void unlock() override {
        // The flag makes a second unlock harmless; without it the call could release a lock that
        // another region holds.
        if (locked_) owner_->unlockSurface();
        locked_ = false;
    }
    void update(int ux, int uy, int w, int h) override {
        // Cuts the rectangle to the region before shifting it. In a region 100 wide, update(-10,
        // 0, 30, 5) gives l = 0 and r = 20, so 20 columns are marked, not 30.
        int l = std::max(ux, 0), t = std::max(uy, 0);
        int r = std::min(ux + w, width), b = std::min(uy + h, height);
        if (r <= l || b <= t) return;
        owner_->markDirty(x + l, y + t, r - l, b - t);
    }
    uint32_t mapColour(uint8_t r, uint8_t g, uint8_t b) override { return owner_->mapColour(r, g, b); }
    void fillRect(uint32_t c, int fx, int fy, int w, int h) override { owner_->fillRect(c, x + fx, y + fy, w, h); }
    // Text is placed in region coordinates but, like fillRect, not cut at the region's edges.
    int drawText(uint32_t fg, uint32_t bg, const std::string& text, int tx, int ty) override {
        return owner_->drawText(fg, bg, text, x + tx, y + ty, 0, 0, owner_->windowWidth(), owner_->windowHeight());
    }
    int textWidth(const std::string& text) override { return owner_->textWidth(text); }
    // Cut at the region's right and bottom edges only: an image placed left of or above the
    // region's origin is drawn there whole.
    void drawImage(const VisImage* image, int ix, int iy) override {
        // An image placed exactly at the right or bottom edge passes this test, gets a width or
        // height of 0 below, and is then dropped by both drawImage and markDirty of the owner.
        if (!image || ix > width || iy > height) return;
        // In a region 100 wide, an image of 30 columns at ix = 80 is cut to 20.
        const int w = std::min(image->width, width - ix), h = std::min(image->height, height - iy);
        owner_->drawImage(*image, x + ix, y + iy, x + ix, y + iy, w, h);
        owner_->markDirty(x + ix, y + iy, w, h);
    }

    // Set for every region by applyLayout and handed on once, by the next lock(), as the changed
    // field. It tells the user of the region to drop what it derived from the earlier buffer.
    bool layoutChanged = true;

private:
    SDLVisualisation* owner_;
    VisRasterLayout layout_;
    bool locked_ = false;
};

// Returns the part of the window surface that the region covers, or null when there is none or the
// surface cannot be locked. The pointer leads to a member that the next lock overwrites, and the
// pixels may be used until unlock().
const VisRasterLayout* SDLRenderRegion::lock() {
    unlock(); // a region locked again holds the surface once
    VisRasterLayout* w = owner_->lockSurface();
    if (!w) return nullptr;
    layout_ = *w;
    // A region wholly outside the window gets no buffer, so the surface lock taken above is
    // returned here and locked_ stays false. One that just touches an edge passes and gets a
    // layout of size 0.
    if (x + width < 0 || y + height < 0 || w->width < x || w->height < y) {
        layout_.width = layout_.height = 0;
        layout_.changed = false;
        layoutChanged = false;
        locked_ = false;
        owner_->unlockSurface();
        return nullptr;
    }
    // A region reaching past the window's top or left edge starts at the edge.
    const int cx = std::max(x, 0), cy = std::max(y, 0);
    // A region at x = -10 and 100 wide gives cx = 0 and cw = 90: the first column handed out is
    // then column 10 of the region.
    const int cw = std::min(x + width, w->width) - cx, ch = std::min(y + height, w->height) - cy;
    locked_ = true;
    // The pitch stays that of the whole window, so a caller steps from row to row by pitch and not
    // by the region's width.
    layout_.buffer = static_cast<uint8_t*>(w->buffer) + static_cast<ptrdiff_t>(cy) * w->pitch +
                     static_cast<ptrdiff_t>(cx) * w->bytesPerPixel;
    layout_.width = std::max(cw, 0);
    layout_.height = std::max(ch, 0);
    layout_.changed = layoutChanged;
    layoutChanged = false;
    return &layout_;
}

// Shows one of three pictures by state: 0 up, 1 over, 2 down. The states are driven by
// dispatchMouse, which also turns clicks on the button into key events carrying its key code.
class SDLPushButtonRegion final : public VisPushButtonRegion {
public:
    explicit SDLPushButtonRegion(SDLVisualisation* owner) : owner_(owner) {}
    ~SDLPushButtonRegion() override { owner_->removeButton(this); }
    void setVisible(bool v) override {
        visible = v;
        owner_->applyLayoutIfPending();
    }
    void setBounds(int nx, int ny, int w, int h) override {
        x = nx;
        y = ny;
        width = w;
        height = h;
        if (visible) owner_->applyLayoutIfPending();
    }
    void setUpImage(std::shared_ptr<VisImage> image) override { setImage(0, std::move(image)); }
    void setOverImage(std::shared_ptr<VisImage> image) override { setImage(1, std::move(image)); }
    void setDownImage(std::shared_ptr<VisImage> image) override { setImage(2, std::move(image)); }
    void setKeyCode(int code) override { keyCode_ = code; }
    int keyCode() const { return keyCode_; }
    int state() const { return state_; }
    void setState(int s) {
        // Without this test each repeated event would draw the picture again and enlarge the dirty
        // rectangle.
        if (s == state_) return;
        state_ = s;
        redraw();
    }
    void redraw() {
        // The picture is drawn at its own size, not cut to the button's bounds, and the same size
        // is marked dirty. A state without a picture shows the background in the button's area
        // instead.
        if (const VisImage* image = images_[state_].get()) {
            owner_->drawImageAt(image, x, y);
            owner_->markDirty(x, y, image->width, image->height);
        } else {
            owner_->redrawBackground(x, y, width, height);
        }
    }

private:
    void setImage(int s, std::shared_ptr<VisImage> image) {
        // Stored even while hidden; drawn now only if it is the picture of the current state.
        images_[s] = copyOf(image);
        if (visible && state_ == s) redraw();
    }
    SDLVisualisation* owner_;
    std::shared_ptr<VisImage> images_[3];
    // state_ indexes images_, so it has to stay between 0 and 2.
    int keyCode_ = 0, state_ = 0;
};

// Loads the library, starts its video part and proves with a trial window that all creation steps
// work. No failure is thrown: it leaves available_ false, and the public calls then do little or
// nothing.
SDLVisualisation::SDLVisualisation(const std::string& title, const std::vector<std::string>& names) : title_(title) {
    bindLibrary(names);
    raster_.width = width_;
    raster_.height = height_;
    // SDL installs its own SIGINT/SIGTERM handlers only where the default one is set; keep the
    // process's own handling by holding a do-nothing handler during the initialisation.
    struct sigaction none {}, oldInt {}, oldTerm {};
    none.sa_handler = [](int) {};
    sigemptyset(&none.sa_mask);
    sigaction(SIGINT, &none, &oldInt);
    sigaction(SIGTERM, &none, &oldTerm);
    // The earlier handlers are known only after the exchange above, so the do-nothing handler goes
    // in first and the process's own handlers, which SDL leaves alone, are put back just below.
    const bool intDefault = oldInt.sa_handler == SIG_DFL, termDefault = oldTerm.sa_handler == SIG_DFL;
    if (!intDefault) sigaction(SIGINT, &oldInt, nullptr);
    if (!termDefault) sigaction(SIGTERM, &oldTerm, nullptr);

    // Reads the structure as an array of pointers, which holds as long as it contains nothing but
    // the listed functions in their order.
    const void* const* table = reinterpret_cast<const void* const*>(&lib_);
    for (int i = 0; i < sdl::kFunctionCount; ++i)
        if (!table[i]) std::fprintf(stderr, "##########----- Error loading sdl function %s()\n", kFunctionNames[i]);

    if (handle_ && lib_.SDL_Init && lib_.SDL_Init(sdl::kInitVideo) == 0) {
        initialised_ = true;
        // Counted before the trial, so that the destructor's decrement balances it even when the
        // trial fails.
        ++shared().initCount;
        // Without these the probe and the window would call through null entries.
        const bool usable = lib_.SDL_GetError && lib_.SDL_CreateWindow && lib_.SDL_CreateRenderer &&
                            lib_.SDL_CreateTexture && lib_.SDL_GetWindowPixelFormat && lib_.SDL_GetWindowSurface &&
                            lib_.SDL_FillRect && lib_.SDL_DestroyWindow && lib_.SDL_DestroyRenderer &&
                            lib_.SDL_DestroyTexture && lib_.SDL_GetWindowID && lib_.SDL_GetWindowFlags &&
                            lib_.SDL_PeepEvents && lib_.SDL_PumpEvents && lib_.SDL_UpdateTexture &&
                            lib_.SDL_RenderCopy && lib_.SDL_RenderPresent && lib_.SDL_LockSurface &&
                            lib_.SDL_UnlockSurface && lib_.SDL_MapRGB && lib_.SDL_ShowCursor &&
                            lib_.SDL_SetRelativeMouseMode;
        // Without a display the library falls back to a driver that shows nothing, where the probe
        // succeeds: windows nobody sees. Asked for by name (dummy for a headless run), it is the user's.
        std::string asked;
        VQMEnvironmentVariables::get_env_optional("SDL_VIDEODRIVER", asked);
        // The driver name may be null, which a std::string cannot be built from, hence the test of
        // the result before it is used.
        const std::string driver = currentDriver_ && currentDriver_() ? currentDriver_() : "";
        // With the variable unset, a driver called "dummy" makes the window unavailable; with
        // SDL_VIDEODRIVER=dummy the same driver is accepted.
        const bool showsNothing = asked.empty() && (driver == "offscreen" || driver == "dummy");
        // A hidden window of one pixel goes through every creation step and is removed again; the
        // visible one is made by configureWindow. Functions outside the usable list, such as those
        // for images, are tested where they are called.
        if (usable && !showsNothing && createWindowObjects(1, 1, sdl::kWindowHidden)) available_ = true;
        destroyWindowObjects();
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Where the default action was in force the do-nothing handler is still installed, so it is
    // replaced here; otherwise Ctrl-C would no longer end the process.
    if (intDefault) sigaction(SIGINT, &dfl, nullptr);
    if (termDefault) sigaction(SIGTERM, &dfl, nullptr);
}

// The order counts: images and window go while the library is running, SDL_Quit follows if this
// was the last user, and the library is closed after that because all the calls before lead into
// it.
SDLVisualisation::~SDLVisualisation() {
    if (locked_ && available_) unlockMouse();
    // Done before the loop because dropping the last handle calls freeImage, which removes an
    // entry from bodies_ and would disturb the iteration.
    background_.reset();
    // Images still held elsewhere lose their pictures now, while the library can free them.
    for (SDLImageBody* body : bodies_) {
        if (body->surface && available_ && lib_.SDL_FreeSurface) lib_.SDL_FreeSurface(body->surface);
        body->surface = nullptr;
        // Handles that survive now destroy their body without calling this object.
        body->owner = nullptr;
    }
    bodies_.clear();
    destroyWindowObjects();
    if (initialised_ && --shared().initCount == 0 && lib_.SDL_Quit) lib_.SDL_Quit();
    if (handle_) ::closeSharedLibrary(handle_);
}

// Takes the first name that loads. The messages of failed names are held back and printed only
// when no name worked, so a fallback that succeeds stays quiet.
void SDLVisualisation::bindLibrary(const std::vector<std::string>& names) {
    std::ostringstream errors;
    for (const auto& n : names) {
        std::ostringstream e;
        handle_ = ::loadSharedLibraryBesideModule(reinterpret_cast<const void*>(&keyTable), n, e);
        if (handle_) break;
        errors << e.str();
    }
    if (!handle_) {
        std::cerr << errors.str();
        return;
    }
    // Each symbol is written through an untyped view of lib_. A missing one is reported and left
    // null while the rest are still bound, so callers must test the functions that are not
    // required.
    void** table = reinterpret_cast<void**>(&lib_);
    for (int i = 0; i < sdl::kFunctionCount; ++i) {
        table[i] = ::findSharedLibrarySymbol(handle_, kFunctionNames[i]);
        if (!table[i]) std::fprintf(stderr, "##########----- Could not resolve symbol '%s'\n", kFunctionNames[i]);
    }
    // Casts the symbol to the type of the pointer it is given and reports nothing, which suits an
    // optional function.
    auto find = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::findSharedLibrarySymbol(handle_, name));
    };
    find(currentDriver_, "SDL_GetCurrentVideoDriver");
}

// Builds window, renderer, texture and surface in that order. On failure it returns at once and
// leaves the objects made so far in their members; destroyWindowObjects copes with such a partial
// set.
bool SDLVisualisation::createWindowObjects(int width, int height, uint32_t flags) {
    // Placed by the library (or the window manager), like any window that names no place.
    window_ = lib_.SDL_CreateWindow(title_.c_str(), sdl::kWindowPosUndefined, sdl::kWindowPosUndefined, width, height,
                                    flags);
    if (!window_) {
        std::fprintf(stderr, "Window could not be created! SDL Error: %s\n", lib_.SDL_GetError());
        return false;
    }
    renderer_ = lib_.SDL_CreateRenderer(window_, -1, sdl::kRendererSoftware);
    if (!renderer_) {
        std::fprintf(stderr, "Renderer could not be created! SDL Error: %s\n", lib_.SDL_GetError());
        return false;
    }
    // The texture takes the window's own pixel format so that uploadDirty can copy surface rows
    // into it without converting them.
    texture_ = lib_.SDL_CreateTexture(renderer_, lib_.SDL_GetWindowPixelFormat(window_), sdl::kTextureStreaming, width,
                                      height);
    if (!texture_) {
        std::fprintf(stderr, "Texture could not be created! SDL Error: %s\n", lib_.SDL_GetError());
        return false;
    }
    // The surface belongs to the window and is freed with it, so it is only forgotten, not freed,
    // on teardown.
    surface_ = lib_.SDL_GetWindowSurface(window_);
    if (!surface_) {
        std::fprintf(stderr, "Window surface could not be returned! SDL Error: %s\n", lib_.SDL_GetError());
        return false;
    }
    lib_.SDL_FillRect(surface_, nullptr, 0);
    windowId_ = lib_.SDL_GetWindowID(window_);
    // Registered last, so a window that failed half-way receives no events.
    shared().windows[windowId_] = this;
    return true;
}

void SDLVisualisation::destroyWindowObjects() {
    // Regions may still hold locks on a surface that is about to vanish. They are released here
    // and the count drops to 0, which makes a later unlock by such a region do nothing.
    for (; surfaceLocks_ > 0 && surface_; --surfaceLocks_) lib_.SDL_UnlockSurface(surface_);
    surfaceLocks_ = 0;
    if (texture_) lib_.SDL_DestroyTexture(texture_);
    if (renderer_) lib_.SDL_DestroyRenderer(renderer_);
    if (window_) {
        auto& w = shared().windows;
        auto it = w.find(windowId_);
        // A window whose creation stopped early has no entry of its own; the comparison keeps
        // another window's entry from being erased.
        if (it != w.end() && it->second == this) w.erase(it);
        lib_.SDL_DestroyWindow(window_);
    }
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    surface_ = nullptr;
    windowId_ = 0;
    pending_.clear();
}

// Replaces the window instead of resizing it: pixels, queued events and surface locks of the old
// one are lost, and regions learn of the new buffer through layoutChanged.
void SDLVisualisation::configureWindow(int width, int height, int depth) {
    if (!available_) return;
    // A width of 0 or less becomes 1, so a window is always asked for with at least one pixel.
    width_ = clampInt(width, 1, 2 * kMaxWindowSide);
    height_ = clampInt(height, 1, 2 * kMaxWindowSide);
    depth_ = depth;
    layoutPending_ = true;
    destroyWindowObjects();
    if (!createWindowObjects(width_, height_, sdl::kWindowShown | sdl::kWindowInputFocus)) {
        // With no surface, drawing and locking do nothing until a later configureWindow succeeds;
        // available_ stays true so that it can be tried.
        surface_ = nullptr;
        return;
    }
    applyLayout();
}

void SDLVisualisation::applyLayout() {
    if (!available_) return;
    // Forgets the old rectangle, so the marks made below start afresh and do not join the area of
    // a former window.
    dirty_ = false;
    raster_.width = width_;
    raster_.height = height_;
    for (auto* r : regions_) r->layoutChanged = true;
    layoutPending_ = false;
    // The background comes first because the buttons are painted over it.
    if (background_) drawImage(*background_, backgroundX_, backgroundY_, 0, 0, width_, height_);
    for (auto* b : buttons_)
        if (b->visible) b->redraw();
    markDirty(0, 0, width_, height_); // a new window shows nothing until presented
}

// Keeps one rectangle that encloses all changes since the last present. Columns 10 to 20 joined
// with 100 to 120 give 10 to 120, so untouched pixels between them are uploaded too.
void SDLVisualisation::markDirty(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0 || !available_) return;
    // An area wholly outside collapses to an edge: x = 700 in a window 640 wide gives l = r = 640.
    // Alone it is empty, and uploadDirty drops it.
    const int l = clampInt(x, 0, width_), r = clampInt(x + width, 0, width_);
    const int t = clampInt(y, 0, height_), b = clampInt(y + height, 0, height_);
    if (dirty_) {
        left_ = std::min(left_, l);
        top_ = std::min(top_, t);
        right_ = std::max(right_, r);
        bottom_ = std::max(bottom_, b);
    } else {
        left_ = l;
        top_ = t;
        right_ = r;
        bottom_ = b;
    }
    dirty_ = true;
}

// Each success must be matched by one unlockSurface. While any lock is held, text and images are
// not drawn and nothing is presented.
VisRasterLayout* SDLVisualisation::lockSurface() {
    applyLayoutIfPending();
    if (!surface_) return nullptr;
    if (lib_.SDL_LockSurface(surface_) != 0) return nullptr;
    const sdl::PixelFormat* f = surface_->format;
    if (!f->palette) {
        // The loss is the number of bits a channel lacks of 8: for a 5-6-5 format red has a loss
        // of 3 and so 5 bits, green a loss of 2 and so 6 bits.
        raster_.redBits = 8 - f->Rloss;
        raster_.greenBits = 8 - f->Gloss;
        raster_.blueBits = 8 - f->Bloss;
        raster_.redShift = f->Rshift;
        raster_.greenShift = f->Gshift;
        raster_.blueShift = f->Bshift;
        raster_.bytesPerPixel = f->BytesPerPixel;
    } else if (f->BitsPerPixel < 8) {
        // Below 8 bits several pixels share a byte and cannot be addressed one by one, so the lock
        // is given back and refused.
        lib_.SDL_UnlockSurface(surface_);
        return nullptr;
    }
    raster_.pitch = surface_->pitch;
    // Read after the lock, since the pixel pointer is valid only while the surface is locked.
    raster_.buffer = surface_->pixels;
    ++surfaceLocks_;
    return &raster_;
}

void SDLVisualisation::unlockSurface() {
    // The count is already 0 when the window was destroyed under a region that held a lock.
    if (surfaceLocks_ == 0) return;
    if (surface_ && available_) lib_.SDL_UnlockSurface(surface_);
    --surfaceLocks_;
}

void SDLVisualisation::fillRect(uint32_t colour, int x, int y, int width, int height) {
    if (!available_ || !surface_) return;
    sdl::Rect r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                static_cast<uint16_t>(height)};
    // The library cuts the rectangle to the surface. Nothing is marked dirty, so the fill appears
    // once the area is marked by another call.
    lib_.SDL_FillRect(surface_, &r, colour);
}

namespace {
// One pixel of `bytes` bytes (1 to 4) at p, in the surface's byte order.
void putPixel(uint8_t* p, int bytes, uint32_t v) {
    // memcpy puts no demand on the alignment of p, which a row start shifted by a few pixels need
    // not meet.
    if (bytes == 4) std::memcpy(p, &v, 4);
    else if (bytes == 2) {
        const uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    } else if (bytes == 3) {
        // Lowest byte first: 0x112233 is stored as 33, 22, 11.
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    } else {
        p[0] = static_cast<uint8_t>(v);
    }
}
} // namespace

// Returns the x position after the text, so calls can be chained. That position is the same when
// painting is impossible because the surface is missing or locked; only an unavailable library
// returns x itself.
int SDLVisualisation::drawText(uint32_t fg, uint32_t bg, const std::string& text, int x, int y, int clipX, int clipY,
                               int clipW, int clipH) {
    if (!available_) return x;
    // Set even if nothing gets painted below, and textWidth gives real widths from here on.
    fontMade_ = true;
    const int end = x + kTextAdvance * static_cast<int>(text.size());
    if (!surface_ || surfaceLocks_ > 0) return end;
    if (lib_.SDL_LockSurface(surface_) != 0) return end;
    const int bpp = surface_->format->BytesPerPixel;
    // The clip rectangle is cut to the surface here because the pixels are written directly and no
    // library call guards the edges.
    const int l = std::max(clipX, 0), t = std::max(clipY, 0);
    const int r = std::min(clipX + clipW, surface_->w), b = std::min(clipY + clipH, surface_->h);
    auto* base = static_cast<uint8_t*>(surface_->pixels);
    int pen = x;
    // Taken as unsigned so that bytes above 127 do not turn negative when compared or used to find
    // a glyph.
    for (unsigned char ch : text) {
        const uint8_t* rows = ch > 32 ? glyphRows(ch) : nullptr; // a space is never painted
        for (int gy = 0; rows && gy < kGlyphHeight; ++gy) {
            // The first glyph row lies one line below y.
            const int py = y + 1 + gy;
            if (py < t || py >= b) continue;
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                const int px = pen + gx;
                if (px < l || px >= r) continue;
                // Bit 0x40 is the leftmost column: a row byte of 0x60 paints columns 0 and 1 in fg
                // and the others in bg. Spaces and the gap between glyphs keep what was there.
                putPixel(base + static_cast<ptrdiff_t>(py) * surface_->pitch + static_cast<ptrdiff_t>(px) * bpp, bpp,
                         rows[gy] & (0x40u >> gx) ? fg : bg);
            }
        }
        pen += kTextAdvance;
    }
    lib_.SDL_UnlockSurface(surface_);
    return pen;
}

void SDLVisualisation::drawImage(const VisImage& image, int x, int y, int clipX, int clipY, int clipW, int clipH) {
    sdl::Surface* from = surfaceOf(image);
    // The library refuses to blit to a locked surface, so the picture is left out while a region
    // holds a lock.
    if (!available_ || !surface_ || !from || surfaceLocks_ > 0 || !lib_.SDL_UpperBlit) return;
    // The handle's rectangle placed at (x, y), cut to the clip rectangle; the library cuts it to
    // both surfaces.
    const long long l = std::max<long long>(x, clipX), t = std::max<long long>(y, clipY);
    // Computed in 64 bits, as x plus the width of a handle could exceed an int.
    const long long r = std::min<long long>(static_cast<long long>(x) + image.width, static_cast<long long>(clipX) + clipW);
    const long long b = std::min<long long>(static_cast<long long>(y) + image.height, static_cast<long long>(clipY) + clipH);
    if (r <= l || b <= t) return;
    // What the clip removes at the left or top is skipped in the source as well. An image 30 wide
    // at x = -5 with a clip starting at 0 gives l = 0 and r = 25: source column 5, width 25.
    sdl::Rect part{static_cast<int>(std::clamp<long long>(image.x + (l - x), INT_MIN, INT_MAX)),
                   static_cast<int>(std::clamp<long long>(image.y + (t - y), INT_MIN, INT_MAX)),
                   static_cast<int>(r - l), static_cast<int>(b - t)};
    sdl::Rect to{static_cast<int>(l), static_cast<int>(t), part.w, part.h};
    lib_.SDL_UpperBlit(from, &part, surface_, &to);
}

SDLImageBody::~SDLImageBody() {
    if (owner) owner->freeImage(this);
}

// Called from the body's destructor while this layer lives. The entry leaves bodies_ first, so the
// destructor of the layer cannot free the same surface again.
void SDLVisualisation::freeImage(SDLImageBody* body) {
    bodies_.erase(std::remove(bodies_.begin(), bodies_.end(), body), bodies_.end());
    if (body->surface && available_ && lib_.SDL_FreeSurface) lib_.SDL_FreeSurface(body->surface);
    body->surface = nullptr;
}

std::shared_ptr<VisImage> SDLVisualisation::handleOn(sdl::Surface* surface) {
    auto body = std::make_shared<SDLImageBody>(this, surface);
    // A plain pointer: the handles own the body, and the list serves to reach bodies that are
    // still alive when the layer ends.
    bodies_.push_back(body.get());
    auto image = std::make_shared<VisImage>();
    image->body = std::move(body);
    if (surface) {
        image->width = surface->w;
        image->height = surface->h;
    }
    return image;
}

std::shared_ptr<VisImage> SDLVisualisation::createImage(int width, int height, const uint32_t* pixels) {
    // Needs the window surface, whose masks give the new image its channel layout; the caller's
    // 32-bit pixels are therefore taken in that layout, without conversion.
    if (!available_ || !surface_ || width < 0 || height < 0 || !pixels || !lib_.SDL_CreateRGBSurface) return nullptr;
    const sdl::PixelFormat* f = surface_->format;
    sdl::Surface* made = lib_.SDL_CreateRGBSurface(0, width, height, 32, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (!made) return nullptr;
    // Copied row by row because source rows follow each other directly while surface rows are
    // pitch bytes apart. With a width of 3, row 2 starts at pixels + 6. An empty image has nothing
    // to copy.
    if (width > 0 && height > 0 && lib_.SDL_LockSurface(made) == 0) {
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(made->pixels) + static_cast<ptrdiff_t>(y) * made->pitch,
                        pixels + static_cast<size_t>(y) * static_cast<size_t>(width), static_cast<size_t>(width) * 4);
        lib_.SDL_UnlockSurface(made);
    }
    return handleOn(made);
}

// Makes a second handle on the same pixels, relative to the given handle: x = 5 within a view that
// starts at 10 gives 15. The size is taken as given and not cut to the parent; drawing cuts it to
// the surface.
std::shared_ptr<VisImage> SDLVisualisation::subImage(const std::shared_ptr<VisImage>& image, int x, int y,
                                                     int width, int height) {
    if (!image) return nullptr;
    auto view = copyOf(image);
    view->x = static_cast<int>(std::clamp<long long>(static_cast<long long>(image->x) + x, INT_MIN, INT_MAX));
    view->y = static_cast<int>(std::clamp<long long>(static_cast<long long>(image->y) + y, INT_MIN, INT_MAX));
    view->width = width;
    view->height = height;
    return view;
}

sdl::Surface* SDLVisualisation::readBmp(const std::string& path) {
    // SDL_FreeSurface is not called here, but loadImage must be able to free what this returns.
    if (!lib_.SDL_RWFromFile || !lib_.SDL_LoadBMP_RW || !lib_.SDL_FreeSurface || !lib_.SDL_LockSurface) return nullptr;
    sdl::RWops* rw = lib_.SDL_RWFromFile(path.c_str(), "rb");
    return rw ? lib_.SDL_LoadBMP_RW(rw, 1 /* frees the stream */) : nullptr;
}

std::shared_ptr<VisImage> SDLVisualisation::loadImage(const std::string& path) {
    // Without the library the caller still gets a handle, 0 by 0 and without a picture, whereas a
    // file that cannot be read gives null.
    if (!available_) return handleOn(nullptr);
    sdl::Surface* loaded = nullptr;
    std::string dir;
    // A relative path is tried first beside the executable and then, like an absolute one, as it
    // stands.
    if (!path.empty() && path[0] != '/' && ::getExecutableDirectory(dir) == 0) loaded = readBmp(dir + "/" + path);
    if (!loaded) loaded = readBmp(path);
    if (!loaded) return nullptr;
    // Any format the library reads is kept: drawing converts it into the window's.
    if (lib_.SDL_ConvertSurface) {
        // The loaded surface is freed only when the conversion delivered a replacement; if it
        // fails, the original is used.
        if (sdl::Surface* converted = lib_.SDL_ConvertSurface(loaded, loaded->format, 0)) {
            lib_.SDL_FreeSurface(loaded);
            loaded = converted;
        }
    }
    return handleOn(loaded);
}

std::shared_ptr<VisImage> SDLVisualisation::loadImageKeyed(const std::string& path, uint8_t red, uint8_t green,
                                                           uint8_t blue) {
    std::shared_ptr<VisImage> image = loadImage(path);
    if (!image) return nullptr;
    sdl::Surface* s = surfaceOf(*image);
    // An unavailable library gives a handle without a surface. Unlike loadImage, this method turns
    // that into null.
    if (!s) {
        releaseImage(image);
        return nullptr;
    }
    // The key is mapped in the image's own format, as it is compared with the image's pixels
    // before they are converted for the window.
    if (available_ && lib_.SDL_SetColorKey) lib_.SDL_SetColorKey(s, 1, lib_.SDL_MapRGB(s->format, red, green, blue));
    return image;
}

void SDLVisualisation::setBackground(std::shared_ptr<VisImage> image, int x, int y) {
    background_ = copyOf(image);
    backgroundX_ = x;
    backgroundY_ = y;
    // Once the layout is applied, painting the background is enough. While it is pending,
    // applyLayout paints it together with the buttons.
    if (!layoutPending_)
        redrawBackground(0, 0, width_, height_);
    else
        applyLayoutIfPending();
}

void SDLVisualisation::redrawBackground(int x, int y, int width, int height) {
    if (background_) drawImage(*background_, backgroundX_, backgroundY_, x, y, width, height);
    // Marks from (x, y) to the window's right and bottom edges, which is more than was drawn: for
    // a spot of 20 by 20 at (600, 400) in a window of 640 by 480, an area of 40 by 80.
    markDirty(x, y, width_ - x, height_ - y);
}

VisPushButtonRegion* SDLVisualisation::createPushButtonRegion() {
    auto* b = new SDLPushButtonRegion(this);
    // The caller owns the button; the list keeps a plain pointer that the button's destructor
    // removes.
    buttons_.push_back(b);
    return b;
}

// Clears each pointer through which dispatchMouse could still reach the button. If it held the
// mouse lock, the cursor comes back too.
void SDLVisualisation::removeButton(SDLPushButtonRegion* b) {
    buttons_.erase(std::remove(buttons_.begin(), buttons_.end(), b), buttons_.end());
    if (highlighted_ == b) highlighted_ = nullptr;
    if (pressed_ == b) pressed_ = nullptr;
    if (locked_ == b) unlockMouse();
}

void SDLVisualisation::removeRegion(SDLRenderRegion* r) {
    regions_.erase(std::remove(regions_.begin(), regions_.end(), r), regions_.end());
    if (pressed_ == r) pressed_ = nullptr;
    if (locked_ == r) unlockMouse();
}

VisRenderRegion* SDLVisualisation::createRenderRegion() {
    auto* r = new SDLRenderRegion(this);
    regions_.push_back(r);
    return r;
}

inline void SDLVisualisation::present() {
    // Goes first because a pending layout can mark the whole window dirty. When a lock prevents
    // the upload, dirty_ stays set and a later poll makes up for it.
    applyLayoutIfPending();
    if (!available_ || !dirty_ || !surface_ || !texture_ || surfaceLocks_ > 0) return;
    uploadDirty();
}

__attribute__((noinline)) void SDLVisualisation::uploadDirty() {
    sdl::Rect r{left_, top_, right_ - left_, bottom_ - top_};
    dirty_ = false;
    if (r.w <= 0 || r.h <= 0) return;
    // Only the dirty rectangle travels to the texture.
    const uint8_t* first = static_cast<const uint8_t*>(surface_->pixels) + static_cast<ptrdiff_t>(r.y) * surface_->pitch +
                           static_cast<ptrdiff_t>(r.x) * surface_->format->BytesPerPixel;
    // Passing the full surface pitch lets the library skip the rest of each row. With a pitch of
    // 2560 and 4 bytes per pixel, a rectangle at (10, 5) starts at byte 5 * 2560 + 40 = 12840.
    lib_.SDL_UpdateTexture(texture_, &r, first, surface_->pitch);
    // Source and target are the same rectangle, so pixels are copied one to one without scaling.
    lib_.SDL_RenderCopy(renderer_, texture_, &r, &r);
    lib_.SDL_RenderPresent(renderer_);
}

inline void SDLVisualisation::eventPass() {
    // Every pass reads the queue: an event can reach it without passing any watch.
    lib_.SDL_PumpEvents();
    drainEvents();
}

// Empties the library's single queue for all windows, whichever of them is being polled, and sorts
// the events into their pending_ queues. At most 64 rounds of 64, so 4096 events, are taken in one
// pass.
__attribute__((noinline)) void SDLVisualisation::drainEvents() {
    sdl::Event batch[64];
    for (int round = 0; round < 64; ++round) { // bounded: a flooding source cannot hold the caller
        // The range from 0 to 0xFFFF covers all event types, and getting removes them from the
        // queue.
        int n = lib_.SDL_PeepEvents(batch, 64, 2 /* get */, 0, 0xFFFF);
        if (n < 0) {
            std::fprintf(stderr, "Error reading the event queue: %s\n", lib_.SDL_GetError());
            return;
        }
        for (int i = 0; i < n; ++i) {
            const sdl::Event& e = batch[i];
            auto& windows = shared().windows;
            const bool hasWindow = e.type == sdl::kWindowEventType || e.type == sdl::kKeyDown || e.type == sdl::kKeyUp ||
                                   e.type == sdl::kMouseMotion || e.type == sdl::kMouseButtonDown ||
                                   e.type == sdl::kMouseButtonUp;
            if (!hasWindow) {
                SDLVisualisation* focus = nullptr;
                for (auto& w : windows)
                    if (w.second->flags() & sdl::kWindowInputFocus) focus = w.second;
                // The quit of the whole application reaches every window when none has input
                // focus; any other event without a window goes to the focused one, or nowhere.
                if (focus) focus->queueEvent(e);
                else if (e.type == sdl::kQuit)
                    for (auto& w : windows) w.second->queueEvent(e);
                continue;
            }
            // The id sits at the same place in window, key and mouse events, so it can be read
            // through the window member for all of them. An event for a window that is already
            // gone is dropped.
            auto it = windows.find(e.window.windowID);
            if (it != windows.end()) it->second->queueEvent(e);
        }
        // A batch that is not full means the queue was emptied.
        if (n < 64) return;
    }
}

// Presents first and then returns one event. True means that an event was consumed, even if it
// carries nothing for the caller, such as a motion over no region, so a caller draining events
// should go on until false.
bool SDLVisualisation::pollEvent(VisEvent& event) {
    event = VisEvent{};
    if (!available_ || !window_) return false;
    present();
    // Events that another window's pass left here are used up before the library is asked again.
    if (pending_.empty()) eventPass();
    if (pending_.empty()) return false;
    return takeEvent(event);
}

__attribute__((noinline)) bool SDLVisualisation::takeEvent(VisEvent& event) {
    // Copied, since the pop destroys the queued element.
    const sdl::Event e = pending_.front();
    pending_.pop_front();
    switch (e.type) {
    case sdl::kQuit: quit_ = true; event.eventType = VisEvent::Quit; break;
    case sdl::kWindowEventType:
        if (e.window.event == sdl::kWindowClose) {
            quit_ = true;
            event.eventType = VisEvent::Quit;
        } else if (e.window.event == sdl::kWindowExposed) {
            dirty_ = true;
        }
        break;
    case sdl::kKeyDown:
    case sdl::kKeyUp: {
        const int sc = e.key.scancode;
        // Scancode 0 is the library's unknown key and is dropped without a message.
        if (sc == 0) break;
        if (sc < 0 || sc >= kKeyTableSize) {
            std::fprintf(stderr, "Warning! Undefined scan symbol: '%d'. Event will be discarded!\n", sc);
            break;
        }
        event.eventType = e.type == sdl::kKeyDown ? VisEvent::KeyDown : VisEvent::KeyUp;
        // A key in range but without a pair is still reported as pressed or released, with keysym
        // 0.
        event.keysym = keyTable().code[sc];
        break;
    }
    case sdl::kMouseButtonDown:
    case sdl::kMouseButtonUp:
        event.eventType = e.type == sdl::kMouseButtonDown ? VisEvent::ButtonDown : VisEvent::ButtonUp;
        event.button = e.button.button;
        dispatchMouse(event, static_cast<int>(e.type), e.button.x, e.button.y);
        break;
    case sdl::kMouseMotion:
        event.eventType = VisEvent::Motion;
        event.rel_x = e.motion.xrel;
        event.rel_y = e.motion.yrel;
        dispatchMouse(event, static_cast<int>(e.type), e.motion.x, e.motion.y);
        break;
    default: break;
    }
    return true;
}

// Picks the target in a fixed order: the region of a press in progress, a locked button, a button
// under the pointer, the locked region, then a region under the pointer. It then rewrites the
// event for that target.
void SDLVisualisation::dispatchMouse(VisEvent& ev, int type, int x, int y) {
    const bool down = type == static_cast<int>(sdl::kMouseButtonDown), up = type == static_cast<int>(sdl::kMouseButtonUp);
    // Right and bottom edges are outside: a region at x = 10 with width 5 takes 10 to 14, so
    // neighbours do not both claim a pixel.
    auto inside = [x, y](const VisRegion* r) { return x >= r->x && x < r->x + r->width && y >= r->y && y < r->y + r->height; };
    VisRegion* target = nullptr;
    if (!down && pressed_) {
        target = pressed_; // the push-button flag keeps its value
    } else if (locked_ && lockedIsButton_) {
        target = locked_;
        targetIsButton_ = true;
    } else {
        for (auto* b : buttons_)
            if (inside(b)) {
                target = b;
                break;
            }
        targetIsButton_ = target != nullptr;
        // Buttons were searched first, so they stay clickable while an ordinary region holds the
        // mouse.
        if (!target) target = locked_;
        if (!target)
            for (auto* r : regions_)
                if (inside(r)) {
                    target = r;
                    break;
                }
    }
    // A press that hits nothing stores null, and the motions after it look for a target in the
    // usual way.
    if (down) pressed_ = target;
    if (up) pressed_ = nullptr;
    if (highlighted_ && highlighted_ != target) {
        highlighted_->setState(0);
        highlighted_ = nullptr;
    }
    if (!target) {
        ev = VisEvent{};
        return;
    }
    if (targetIsButton_) {
        // The cast relies on targetIsButton_ being set together with the target, or being left
        // from the press that set pressed_.
        auto* b = static_cast<SDLPushButtonRegion*>(target);
        const VisEvent in = ev;
        ev = VisEvent{};
        if (in.eventType == VisEvent::Motion) {
            // Motion within the button already highlighted changes nothing, so its down picture
            // stays while the mouse button is held.
            if (highlighted_ != b) {
                b->setState(1);
                highlighted_ = b;
            }
        } else {
            ev.keysym = static_cast<uint32_t>(b->keyCode());
            ev.eventType = down ? VisEvent::KeyDown : VisEvent::KeyUp;
            // After a release the button shows its over picture even if the pointer has left it;
            // the next motion elsewhere resets it when it was highlighted.
            b->setState(down ? 2 : 1);
        }
        return;
    }
    ev.region = target;
    // Cut to the region because a drag or a lock can report positions outside it: for a region at
    // 100 with width 50, a pointer at 170 gives 49 and one at 90 gives 0.
    ev.abs_x = std::max(0, std::min(x - target->x, target->width - 1));
    ev.abs_y = std::max(0, std::min(y - target->y, target->height - 1));
    if (type != static_cast<int>(sdl::kMouseMotion)) ev.rel_x = ev.rel_y = 0;
}

void SDLVisualisation::lockMouse(VisRegion* region) {
    if (available_) {
        lib_.SDL_ShowCursor(0);
        lib_.SDL_SetRelativeMouseMode(1);
    }
    locked_ = region;
    // Found by searching the buttons, since the type of the region passed in does not tell;
    // dispatchMouse relies on the result for its cast.
    lockedIsButton_ = std::find(buttons_.begin(), buttons_.end(), region) != buttons_.end();
}

void SDLVisualisation::unlockMouse() {
    if (available_) {
        lib_.SDL_SetRelativeMouseMode(0);
        lib_.SDL_ShowCursor(1);
    }
    locked_ = nullptr;
    lockedIsButton_ = false;
}

} // namespace

std::string windowTitle(const std::string& cpuName, const std::string& titleTemplate) {
    std::string t = titleTemplate;
    const auto at = t.find("%cpu%");
    // Replaces the first occurrence only; 5 is the length of the placeholder. "Model %cpu%" with
    // "cpu0" becomes "Model cpu0". A template without it is used unchanged.
    if (at != std::string::npos) t.replace(at, 5, cpuName);
    return t;
}

// Usage 41 gives 1. A usage outside the table gives 0, the same answer as one without a pair.
uint32_t keyCodeOfUsage(int usage) { return usage >= 0 && usage < kKeyTableSize ? keyTable().code[usage] : 0; }

// Tried in this order: the exact library version first, then the general name.
std::vector<std::string> defaultLibraryNames() { return {"libSDL2-2.0.so.0.10.0", "libSDL2-2.0.so.0"}; }

std::unique_ptr<Visualisation> createSDLVisualisation(const std::string& cpuName, const std::string& titleTemplate,
                                                      const std::vector<std::string>& libraryNames) {
    // An object is returned even when the library could not be loaded or started, so the caller
    // has to ask isAvailable().
    return std::make_unique<SDLVisualisation>(windowTitle(cpuName, titleTemplate),
                                              libraryNames.empty() ? defaultLibraryNames() : libraryNames);
}

} // namespace vis
