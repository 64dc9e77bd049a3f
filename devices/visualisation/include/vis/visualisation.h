// The window layer as the visualisation component sees it: one host window with render regions,
// the event record its polls fill, and the raster a display controller draws into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gen/device_protocols.h"
#include "gen/visualisation_protocols.h"

// A rectangle of the window that receives mouse events.
struct VisRegion {
    virtual ~VisRegion() = default;
    virtual void setVisible(bool visible) = 0;
    virtual void setBounds(int x, int y, int width, int height) = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
};

// One window event in the platform's terms.
struct VisEvent {
    enum Type : int { None = 0, KeyDown = 1, KeyUp = 2, ButtonDown = 3, ButtonUp = 4, Motion = 5, Quit = 6 };
    int eventType = None;
    uint32_t keysym = 0; // ATKeyCode, 0 for keys without one
    int rel_x = 0, rel_y = 0;
    int abs_x = 0, abs_y = 0; // position in the region, clamped to it
    int button = 0;
    VisRegion* region = nullptr;
};

// The picture behind image handles, owned by the window layer; every handle on it holds it, the
// last one gone frees it.
struct VisImageBody {
    virtual ~VisImageBody() = default;
};

// An image handle: the body it shows and the rectangle of the body's picture it shows. Copying a
// handle holds the body once more.
struct VisImage {
    std::shared_ptr<VisImageBody> body;
    int x = 0, y = 0, width = 0, height = 0;
};

// A rectangle that shows one of three images (up, over, down) and turns mouse presses on it into
// key events with its key code.
struct VisPushButtonRegion : VisRegion {
    virtual void setUpImage(std::shared_ptr<VisImage> image) = 0;
    virtual void setDownImage(std::shared_ptr<VisImage> image) = 0;
    virtual void setOverImage(std::shared_ptr<VisImage> image) = 0;
    virtual void setKeyCode(int code) = 0; // an ATKeyCode
};

// A region the owner draws into directly.
struct VisRenderRegion : VisRegion {
    // The region's pixels within the window surface until unlock(); null when there is none.
    virtual const VisRasterLayout* lock() = 0;
    virtual void unlock() = 0;
    // Marks a rectangle (region coordinates) for the next present.
    virtual void update(int x, int y, int width, int height) = 0;
    // Text in the 6-pixel font, one pixel below y; spaces leave the background as it is. Not
    // marked. Returns the window x after the last character (without a window library, the
    // window x it started at).
    // (A region that cannot draw, a stand-in of a test, only advances.)
    virtual int drawText(uint32_t foreground, uint32_t background, const std::string& text, int x, int y) {
        (void)foreground;
        (void)background;
        (void)y;
        return x + 6 * static_cast<int>(text.size());
    }
    // The text's width in pixels: 6 a byte once the window has drawn text, 0 before.
    virtual int textWidth(const std::string& text) {
        (void)text;
        return 0;
    }
    // The image clipped to the region, marked for the next present.
    virtual void drawImage(const VisImage* image, int x, int y) {
        (void)image;
        (void)x;
        (void)y;
    }
    virtual uint32_t mapColour(uint8_t red, uint8_t green, uint8_t blue) = 0;
    // Fills a rectangle (region coordinates) with a mapped colour; not marked.
    virtual void fillRect(uint32_t colour, int x, int y, int width, int height) = 0;
};

class Visualisation {
public:
    virtual ~Visualisation() = default;
    virtual void configureWindow(int width, int height, int depth) = 0;
    // A copy of width x height mapped pixels; null while there is no window surface.
    virtual std::shared_ptr<VisImage> createImage(int width, int height, const uint32_t* pixels) {
        (void)width;
        (void)height;
        (void)pixels;
        return nullptr;
    }
    // A BMP file as the library reads it: a relative path is looked for beside the executable
    // first, then as given. Null when neither loads; without a window library an empty image.
    virtual std::shared_ptr<VisImage> loadImage(const std::string& path) {
        (void)path;
        return nullptr;
    }
    // As loadImage, the given colour transparent; null also for the empty image.
    virtual std::shared_ptr<VisImage> loadImageKeyed(const std::string& path, uint8_t red, uint8_t green,
                                                     uint8_t blue) {
        (void)path;
        (void)red;
        (void)green;
        (void)blue;
        return nullptr;
    }
    // A new handle on the same picture showing width x height pixels from (x, y) of `image`;
    // null for a null image.
    virtual std::shared_ptr<VisImage> subImage(const std::shared_ptr<VisImage>& image, int x, int y, int width,
                                               int height) {
        (void)image;
        (void)x;
        (void)y;
        (void)width;
        (void)height;
        return nullptr;
    }
    // Drops the handle (null is fine); the picture goes with the last handle on it.
    virtual void releaseImage(std::shared_ptr<VisImage>& image) { image.reset(); }
    // Drawn under everything at (x, y); null removes it.
    virtual void setBackground(std::shared_ptr<VisImage> image, int x, int y) {
        (void)image;
        (void)x;
        (void)y;
    }
    // Owned by the caller; it must be deleted before the visualisation.
    virtual VisRenderRegion* createRenderRegion() = 0;
    // Owned by the caller; it must be deleted before the visualisation.
    virtual VisPushButtonRegion* createPushButtonRegion() { return nullptr; }
    // True when an event of this window was taken (its type may still be None).
    virtual bool pollEvent(VisEvent& event) = 0;
    virtual void lockMouse(VisRegion* region) = 0;
    virtual void unlockMouse() = 0;
    virtual bool quitRequested() const = 0;
    virtual bool isAvailable() const = 0;
    virtual int windowWidth() const = 0;
    virtual int windowHeight() const = 0;
    virtual const std::string& title() const = 0;
    // The host window system's id of the window (0 while there is none).
    virtual uint32_t windowId() const = 0;
};

namespace vis {

// "%cpu%" (first only) of the template replaced by the processor name.
std::string windowTitle(const std::string& cpuName, const std::string& titleTemplate);

// The ATKeyCode of a USB HID keyboard usage (0 for usages without one and out of range).
uint32_t keyCodeOfUsage(int usage);

// File names tried in order for the window library.
std::vector<std::string> defaultLibraryNames();

// The SDL window of a visualisation; `libraryNames` replaces the default names (tests).
std::unique_ptr<Visualisation> createSDLVisualisation(const std::string& cpuName, const std::string& titleTemplate,
                                                      const std::vector<std::string>& libraryNames = {});

// The font: 95 glyphs (characters 32 to 126) of 8 rows, bit 6 the leftmost of 7 pixels.
constexpr int kGlyphWidth = 7, kGlyphHeight = 8, kTextAdvance = 6;
const uint8_t* glyphRows(unsigned char c); // null outside 32..126

// The largest LCD area a window is built for, per side.
constexpr int kMaxWindowSide = 4096;

} // namespace vis
