// The road of a finished frame: read back from the host surface at a swap, turned into the
// target frame buffer's layout, overlaid and dumped when asked, and written into target memory
// whole or as the runs of words that changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reconciler/context_data.h"
#include "reconciler/egl_objects.h"
#include "reconciler/os.h"

namespace recon {

// The target frame buffer a swap names.
struct buffer_info {
    uint64_t address = 0;
    uint64_t format = 0;
    uint64_t attributes = 0;
    uint32_t length = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t stride = 0; // pixels per row
    bool compress = false; // written in the Olzc layout
};

// Reads the calling thread's bound draw surface back, when it is a window, and delivers it (the
// combiner, or the host-renderer container in execution mode 2). The caller holds the context
// data.
void deliverFrame(int pid, uint64_t tid, _reconciler_context_data* data, const buffer_info& target);
// Forgets what a destroyed surface delivered.
void frameForgetSurface(int pid, uint64_t surface);
// Forgets every application's count of dumped frames: dumping starts afresh.
void reset_reconciler_screenshot();

// Writes `bytes` to `name` inside the directory open at `dir`: no link is followed and only a
// regular file is replaced (mode 0644).
bool writeDumpFile(int dir, const std::string& name, const uint8_t* pixels, uint64_t bytes);
// What the combiner's caller keeps between its calls: the new frame (its rows bottom-up and
// `width` pixels long while `reversed`, else in the buffer's layout), the frame last written and
// where, with that frame's layout.
struct _inter_frame_data {
    std::vector<uint8_t> currentFrame;
    std::vector<uint8_t> previousFrame;
    uint64_t lastAddress = 0;
    bool reversed = false;
    uint32_t width = 0, height = 0, stride = 0, bpp = 0;
};
// Rows bottom-up and `width` pixels long into top-down rows of `stride` pixels; the padding is
// zero.
std::vector<uint8_t> flip_reversed_image_data_and_handle_stride(const uint8_t* rows, uint32_t width, uint32_t height,
                                                                uint32_t stride, uint32_t bpp);
// The same on the record's current frame, which the turned frame replaces.
void flip_reversed_image_data_and_handle_stride(_inter_frame_data* data, uint32_t width, uint32_t height,
                                                uint32_t stride, uint32_t bpp);
// Frees the current and the previous frame and clears the last address.
void release_inter_frame_data(_inter_frame_data* data);
// Four-byte pixels with their first and third bytes swapped (blue-first to RGBA and back);
// `out` may be `in`.
void swapRedAndBlue(uint8_t* out, const uint8_t* in, uint64_t bytes);
// The runs of differing 32-bit words, as (byte offset, byte length); a last partial word counts
// as one.
std::vector<std::pair<uint64_t, uint64_t>> changedRuns(const uint8_t* a, const uint8_t* b, uint64_t bytes);
// Frames per second since the previous frame of any process (0 for the first, and without
// `showFPS` or `performanceProfile`, when nothing is counted); the frame's size is not used.
double calculateFps(int32_t width, int32_t height);
// Paints `value` as "%.2f" in the 4 x 6 digit font at (x, y); cells outside are skipped.
void displayNumberDirectly(uint8_t* pixels, uint32_t pitch, uint32_t height, uint32_t bpp, uint32_t x, uint32_t y,
                           double value);

// True when both the frame and the target's buffer hold `target`'s stride x height pixels;
// otherwise says so.
bool frameBufferHolds(const buffer_info& target, uint32_t bytesPerPixel, uint64_t frameBytes);

using FrameWriter = int (*)(void* context, uint64_t address, const uint8_t* bytes, uint32_t length);
// Whether the writer has somewhere to write (the process's model interface); null: always.
using FrameTargetPresent = bool (*)(void* context);
// Writes the record's current frame into target memory at `target->address` (turned first when
// reversed) through the process's model interface: a whole frame when there is no previous frame
// of that layout (or `reset`), otherwise the changed runs. The frame written becomes the previous
// one. Without a model interface nothing is written.
void combiner(int pid, uint64_t tid, const buffer_info* target, _inter_frame_data* data, bool reset);
// The same through another writer of target memory (answers the bytes written). False when
// refused or when there is nowhere to write.
bool combinerWith(int pid, uint64_t tid, const buffer_info* target, _inter_frame_data* data, bool reset,
                  FrameWriter write, void* context, FrameTargetPresent present = nullptr);
// The combiner over the record the library keeps for the process: `frame` is its current frame.
bool combineFrame(int pid, uint64_t tid, const buffer_info& target, std::vector<uint8_t>&& frame, bool reversed,
                  bool reset);
bool combineFrameWith(int pid, uint64_t tid, const buffer_info& target, std::vector<uint8_t>&& frame, bool reversed,
                      bool reset, FrameWriter write, void* context, FrameTargetPresent present = nullptr);
// The steady case without a whole copy: rows read bottom-up are compared with the previous frame
// where they land and only their changed runs are written. False (nothing done) when the
// frame must go the whole way: no previous frame of that layout, an overlay or dumps. True
// with nothing written when there is nowhere to write. Rows read
// blue first (`redBlueSwapped`, four-byte pixels only) are put in order as they are compared.
bool combineChangedRowsWith(int pid, const buffer_info& target, const uint8_t* bottomUp, FrameWriter write,
                            void* context, bool redBlueSwapped = false, FrameTargetPresent present = nullptr);
bool combineChangedRows(int pid, const buffer_info& target, const uint8_t* bottomUp, bool redBlueSwapped = false);
// Forgets the previous frames of a process.
void combinerForget(int pid);

// Frame dumps: `<dir>/<app>_<n>_<w>x<h>.dump` under dumpFramesDir, as the settings say; rows of
// `stride` pixels, `width` of them dumped.
// `fromHostRenderer`: a delivery to the GPU model, on its thread: the process name is the one
// already known, never asked of the shim.
bool dumpFrame(int pid, uint64_t tid, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
               uint32_t bitsPerPixel, bool fromHostRenderer = false);
// True when dumpNFrames asks for dumps.
bool reconciler_screenshot_is_enabled();
// True when a frame of this size and application passes dumpFramesApp and dumpFramesResolution.
bool reconciler_screenshot_should_proceed(uint32_t width, uint32_t height, const std::string& app);
// Writes one frame (rows `width` pixels long) under the application's counter, or skips it as
// the counters say; false only when it cannot be dumped for another reason.
bool reconciler_screenshot_dump_frame_to_file(uint32_t bitsPerPixel, const uint8_t* pixels, uint32_t width,
                                              uint32_t height, const std::string& app);
// Source row i into destination row height - 1 - i; false for a block onto itself or a null one.
bool image_transform_y_flip(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                            uint32_t bitsPerPixel);
// False when the path cannot be examined, else whether it names a directory.
bool directory_exists(const std::string& path);
// The process name reduced to [A-Za-z0-9._-]; "." and ".." become "_".
std::string dumpName(const std::string& process);

} // namespace recon
