// The part of the SDL 2 ABI the window layer uses, declared here because the library is opened
// at run time (no development package). Layouts are those of the stable 2.x ABI on LP64.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vis::sdl {

// Only pointers to these five pass through the function table, so they stay incomplete types: the
// library creates and destroys the objects, and code here can neither size nor dereference them.
struct Window;
struct Renderer;
struct Texture;
struct RWops;
struct Palette;

// Passed by pointer to the blit, fill, copy and update calls, so the four ints must keep this
// order.
struct Rect {
    int x, y, w, h;
};

// On LP64 the palette pointer sits at offset 8, after four bytes of alignment padding. The
// explicit padding at 18 then puts Rmask at 20. Inserting or reordering a field shifts everything
// after it.
struct PixelFormat {
    uint32_t format;
    Palette* palette;
    uint8_t BitsPerPixel;
    uint8_t BytesPerPixel;
    uint8_t padding[2];
    uint32_t Rmask, Gmask, Bmask, Amask;
    // An 8-bit component is packed as (value >> loss) << shift. With a red mask of 0xF800 the loss
    // is 3 and the shift 11, so 255 becomes 31 and then 0xF800.
    uint8_t Rloss, Gloss, Bloss, Aloss;
    uint8_t Rshift, Gshift, Bshift, Ashift;
    int refcount;
    PixelFormat* next;
};

// The library allocates surfaces and hands out pointers to them, so this struct is a view of its
// memory. Release goes through SDL_FreeSurface, never through delete.
struct Surface {
    uint32_t flags;
    PixelFormat* format;
    int w, h;
    // Bytes from one row to the next, which can exceed w * BytesPerPixel. Row y starts at pixels +
    // y * pitch, computed on a byte pointer.
    int pitch;
    void* pixels;
    void* userdata;
    int locked;
    void* list_blitmap;
    Rect clip_rect;
    void* map;
    int refcount;
};

struct WindowEvent {
    uint32_t type, timestamp, windowID;
    uint8_t event, padding1, padding2, padding3;
    int32_t data1, data2;
};
// The library nests scancode, sym, mod and unused in a struct of their own. Flattened here, they
// keep the same offsets because that struct starts at 16, already 4-byte aligned.
struct KeyboardEvent {
    uint32_t type, timestamp, windowID;
    uint8_t state, repeat, padding2, padding3;
    // SDL numbers scancodes by USB HID keyboard usage, a physical key position, while sym depends
    // on the host's keyboard layout.
    int32_t scancode, sym;
    uint16_t mod;
    uint32_t unused;
};
// x and y are relative to the window; xrel and yrel are the movement since the last motion event
// and keep reporting in relative mouse mode.
struct MouseMotionEvent {
    uint32_t type, timestamp, windowID, which, state;
    int32_t x, y, xrel, yrel;
};
struct MouseButtonEvent {
    uint32_t type, timestamp, windowID, which;
    uint8_t button, state, clicks, padding1;
    int32_t x, y;
};
// Every member starts with type, so read that first and then only the member it selects. The
// padding sets the size: the largest event declared here takes 36 bytes, but the library writes up
// to 56 into the caller's object.
union Event {
    uint32_t type;
    WindowEvent window;
    KeyboardEvent key;
    MouseMotionEvent motion;
    MouseButtonEvent button;
    uint8_t padding[56];
};

// These checks stop the build when a layout drifts. The numbers assume 8-byte pointers, so a
// 32-bit target fails here and not at run time.
static_assert(sizeof(PixelFormat) == 56 && offsetof(PixelFormat, Rmask) == 20 && offsetof(PixelFormat, Rloss) == 36 &&
                  offsetof(PixelFormat, Rshift) == 40,
              "SDL_PixelFormat layout");
static_assert(sizeof(Surface) == 96 && offsetof(Surface, format) == 8 && offsetof(Surface, pitch) == 24 &&
                  offsetof(Surface, pixels) == 32 && offsetof(Surface, locked) == 48,
              "SDL_Surface layout");
static_assert(sizeof(Event) == 56, "SDL_Event size");
// The common header of type, timestamp and windowID takes 12 bytes, hence event at 12 and data1 at
// 16 after three padding bytes.
static_assert(offsetof(WindowEvent, event) == 12 && offsetof(WindowEvent, data1) == 16, "SDL_WindowEvent layout");
static_assert(offsetof(KeyboardEvent, scancode) == 16, "SDL_KeyboardEvent layout");
static_assert(offsetof(MouseMotionEvent, x) == 20 && offsetof(MouseMotionEvent, xrel) == 28, "SDL_MouseMotionEvent");
static_assert(offsetof(MouseButtonEvent, button) == 16 && offsetof(MouseButtonEvent, x) == 20, "SDL_MouseButtonEvent");

constexpr uint32_t kInitVideo = 0x20;
constexpr int kWindowPosUndefined = 0x1FFF0000;
// Single bits of one mask: shown and hidden can be requested at creation, while the two focus bits
// are state reported by SDL_GetWindowFlags. Test them with &, not ==.
constexpr uint32_t kWindowShown = 0x4, kWindowHidden = 0x8, kWindowInputFocus = 0x200, kWindowMouseFocus = 0x400;
constexpr uint32_t kRendererSoftware = 0x1;
constexpr int kTextureStreaming = 1;
// Values of Event::type. kWindowEventType covers a whole family, told apart by window.event.
constexpr uint32_t kQuit = 0x100, kWindowEventType = 0x200, kKeyDown = 0x300, kKeyUp = 0x301, kMouseMotion = 0x400,
                   kMouseButtonDown = 0x401, kMouseButtonUp = 0x402;
// Values of WindowEvent::event, meaningful only when type is kWindowEventType. They are a separate
// numbering from the types above.
constexpr uint8_t kWindowExposed = 3, kWindowClose = 14;

// The library's functions the layer resolves, in resolution order.
#define VIS_SDL_FUNCTIONS(X)                                                                           \
    X(SDL_Init, int, (uint32_t))                                                                        \
    X(SDL_Quit, void, ())                                                                               \
    X(SDL_GetError, const char*, ())                                                                    \
    X(SDL_RWFromFile, RWops*, (const char*, const char*))                                               \
    X(SDL_CreateWindow, Window*, (const char*, int, int, int, int, uint32_t))                           \
    X(SDL_CreateRenderer, Renderer*, (Window*, int, uint32_t))                                          \
    X(SDL_CreateTexture, Texture*, (Renderer*, uint32_t, int, int, int))                                \
    X(SDL_CreateTextureFromSurface, Texture*, (Renderer*, Surface*))                                    \
    X(SDL_GetWindowID, uint32_t, (Window*))                                                             \
    X(SDL_GetWindowFlags, uint32_t, (Window*))                                                          \
    X(SDL_HideWindow, void, (Window*))                                                                  \
    X(SDL_DestroyWindow, void, (Window*))                                                               \
    X(SDL_DestroyRenderer, void, (Renderer*))                                                           \
    X(SDL_DestroyTexture, void, (Texture*))                                                             \
    X(SDL_SetRelativeMouseMode, int, (int))                                                             \
    X(SDL_RenderCopy, int, (Renderer*, Texture*, const Rect*, const Rect*))                             \
    X(SDL_UpdateTexture, int, (Texture*, const Rect*, const void*, int))                                \
    X(SDL_RenderPresent, void, (Renderer*))                                                             \
    X(SDL_GetWindowPixelFormat, uint32_t, (Window*))                                                    \
    X(SDL_ConvertSurface, Surface*, (Surface*, const PixelFormat*, uint32_t))                           \
    X(SDL_GetWindowSurface, Surface*, (Window*))                                                        \
    X(SDL_PeepEvents, int, (Event*, int, int, uint32_t, uint32_t))                                      \
    X(SDL_PumpEvents, void, ())                                                                         \
    X(SDL_UpperBlit, int, (Surface*, const Rect*, Surface*, Rect*))                                     \
    X(SDL_ShowCursor, int, (int))                                                                       \
    X(SDL_CreateRGBSurface, Surface*, (uint32_t, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t)) \
    X(SDL_CreateRGBSurfaceFrom, Surface*, (void*, int, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t)) \
    X(SDL_LoadBMP_RW, Surface*, (RWops*, int))                                                          \
    X(SDL_MapRGB, uint32_t, (const PixelFormat*, uint8_t, uint8_t, uint8_t))                            \
    X(SDL_SetColorKey, int, (Surface*, int, uint32_t))                                                  \
    X(SDL_FillRect, int, (Surface*, const Rect*, uint32_t))                                             \
    X(SDL_PollEvent, int, (Event*))                                                                     \
    X(SDL_LockSurface, int, (Surface*))                                                                 \
    X(SDL_UnlockSurface, void, (Surface*))                                                              \
    X(SDL_FreeSurface, void, (Surface*))                                                                \
    X(SDL_OpenAudio, int, (void*, void*))                                                               \
    X(SDL_CloseAudio, void, ())                                                                         \
    X(SDL_PauseAudio, void, (int))

// The function table of one opened library; every entry null until resolved.
struct Library {
// Turns each list entry into a function pointer member of the same name, so the SDL_Init entry
// becomes int(*SDL_Init)(uint32_t) = nullptr. The signature in the list is what calls are compiled
// against, and a wrong one would go unnoticed by the compiler.
#define VIS_SDL_MEMBER(name, ret, args) ret(*name) args = nullptr;
    VIS_SDL_FUNCTIONS(VIS_SDL_MEMBER)
#undef VIS_SDL_MEMBER
};

// The number of entries in VIS_SDL_FUNCTIONS, written by hand: change it together with the list.
constexpr int kFunctionCount = 38;

} // namespace vis::sdl
