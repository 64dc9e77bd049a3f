#include "reconciler/frame.h"

#include <GLES3/gl3.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "hostwire/side_channel.h"
#include "gles2/frame.h"
#include "reconciler/channel.h"
#include "reconciler/egl_images.h"
#include "reconciler/helpers.h"
#include "reconciler/host_renderer.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/pixel_transfer.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "mfw/text.h"
#include "vqm/os.h"

using namespace recon;

namespace {

// Format modifier bits of the Olzc compressed layout.
constexpr uint64_t kOlzcLayoutBits = 0xD00000000ull;

struct FrameState {
    void* cs = critical_section_create_ranked(kRankLeaf);
    std::map<int, _inter_frame_data> previous;
    std::map<std::string, uint32_t> app_name_to_dump_image_counter_map;
    std::atomic<uint32_t> frames{0};
    timeval last{};
    bool haveLast = false;
};

FrameState& state() {
    static FrameState* s = new FrameState;
    return *s;
}

struct Lock {
    Lock() { critical_section_enter(state().cs); }
    ~Lock() { critical_section_leave(state().cs); }
};

const uint8_t kGlyphs[11][6] = {
    {7, 5, 5, 5, 7, 0}, {2, 6, 2, 2, 7, 0}, {7, 1, 7, 4, 7, 0}, {7, 1, 7, 1, 7, 0}, {5, 5, 7, 1, 1, 0},
    {7, 4, 7, 1, 7, 0}, {7, 4, 7, 5, 7, 0}, {7, 1, 1, 1, 1, 0}, {7, 5, 7, 5, 7, 0}, {7, 5, 7, 1, 7, 0},
    {0, 0, 0, 0, 2, 0},
};

} // namespace

namespace recon {
double calculateFps(int32_t, int32_t) {
    std::shared_ptr<const Settings> s = settings();
    if (!s->reconciler_only_settings.showFPS && !s->reconciler_only_settings.performanceProfile)
        return 0;
    Lock l;
    FrameState& f = state();
    f.frames.fetch_add(1);
    timeval now;
    gettimeofday(&now, nullptr);
    double rate = 0;
    if (f.haveLast) {
        double us = double(now.tv_sec - f.last.tv_sec) * 1e6 + double(now.tv_usec - f.last.tv_usec);
        rate = us > 0 ? 1e6 / us : 0;
    }
    f.last = now;
    f.haveLast = true;
    return rate;
}
} // namespace recon

namespace {

// Read from the process's record at every frame, so a name the process gives later (or a new
// record's) reaches the next frame. `known`: only the name the process already gave (the GPU
// model's thread never waits for the shim).
std::string processName(int pid, uint64_t tid, bool known) {
    std::string name;
    const bool found = known ? reconciler_object_manager_get_target_process_name(pid, &name)
                             : reconciler_object_manager_initialize_target_process_name(pid, tid, &name);
    if (!found) {
        log(kError, "Could not find process_name for PID: %d in pid_to_process_data_map", pid);
        name.clear();
    }
    return name;
}

bool dumpFilterPasses(const Settings& s, uint32_t width, uint32_t height, const std::string& app) {
    if (s.reconciler_only_settings.dumpNFrames == 0)
        return false;
    if (!s.reconciler_only_settings.dumpFramesApp.empty()) {
        if (s.reconciler_only_settings.dumpFramesApp != app) {
            log(kDebug, "Reconciler screenshot will not proceed for app %s\n", app.c_str());
            return false;
        }
        log(kInfo, "Reconciler screenshot filter dumpFramesApp %s matches current process\n", app.c_str());
    }
    if (!s.reconciler_only_settings.dumpFramesResolution.empty()) {
        unsigned w = 0, h = 0;
        char sep = 0;
        sscanf(s.reconciler_only_settings.dumpFramesResolution.c_str(), "%u%c%u", &w, &sep, &h);
        log(kDebug, "Reconciler screenshot retrieved resolution '%dx%d' from setting dumpFramesResolution\n", int(w),
            int(h));
        if ((w & 0xFFFF) != (width & 0xFFFF) || (h & 0xFFFF) != (height & 0xFFFF)) {
            log(kDebug, "Reconciler screenshot will not proceed for resolution %dx%d\n", int(width), int(height));
            return false;
        }
        log(kInfo, "Reconciler screenshot filter dumpFramesResolution %dx%d matches current resolution\n", int(width),
            int(height));
    }
    return true;
}

} // namespace

namespace recon {

// Writes `bytes` to `name` inside the directory open at `dir`: no link is followed and only a
// regular file is replaced.
bool writeDumpFile(int dir, const std::string& name, const uint8_t* pixels, uint64_t bytes) {
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    uint64_t done = 0;
    while (ok && done < bytes) {
        ssize_t n = write(fd, pixels + done, size_t(std::min<uint64_t>(bytes - done, 1u << 30)));
        if (n <= 0) {
            ok = false;
            break;
        }
        done += uint64_t(n);
    }
    close(fd);
    return ok;
}

std::vector<uint8_t> flip_reversed_image_data_and_handle_stride(const uint8_t* rows, uint32_t width, uint32_t height,
                                                                uint32_t stride, uint32_t bpp) {
    std::vector<uint8_t> out(uint64_t(height) * stride * bpp, 0);
    const uint64_t copy = uint64_t(std::min(width, stride)) * bpp;
    for (uint32_t r = 0; r < height; ++r)
        memcpy(out.data() + uint64_t(r) * stride * bpp, rows + uint64_t(height - 1 - r) * width * bpp, copy);
    return out;
}

void flip_reversed_image_data_and_handle_stride(_inter_frame_data* data, uint32_t width, uint32_t height,
                                                uint32_t stride, uint32_t bpp) {
    // Rows the block does not hold stay zero.
    const uint64_t rowBytes = uint64_t(width) * bpp, have = data->currentFrame.size();
    const uint32_t rows = rowBytes ? uint32_t(std::min<uint64_t>(height, have / rowBytes)) : 0;
    std::vector<uint8_t> out(uint64_t(height) * stride * bpp, 0);
    const uint64_t copy = uint64_t(std::min(width, stride)) * bpp;
    for (uint32_t r = 0; r < rows; ++r)
        memcpy(out.data() + uint64_t(r) * stride * bpp, data->currentFrame.data() + uint64_t(rows - 1 - r) * rowBytes,
               copy);
    data->currentFrame.swap(out);
}

void release_inter_frame_data(_inter_frame_data* data) {
    data->currentFrame.clear();
    data->currentFrame.shrink_to_fit();
    data->previousFrame.clear();
    data->previousFrame.shrink_to_fit();
    data->lastAddress = 0;
}

namespace {
void swapRedAndBlueWords(uint8_t* out, const uint8_t* in, uint64_t words) {
    for (uint64_t i = 0; i < words; ++i) {
        uint32_t w;
        memcpy(&w, in + 4 * i, 4);
        w = (w & 0xFF00FF00u) | (w >> 16 & 0xFFu) | (w & 0xFFu) << 16;
        memcpy(out + 4 * i, &w, 4);
    }
}
#ifdef __SSE2__
__attribute__((target("avx2"))) void swapRedAndBlueAvx2(uint8_t* out, const uint8_t* in, uint64_t words) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
    uint64_t i = 0;
    for (; i + 8 <= words; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(v, order));
    }
    swapRedAndBlueWords(out + 4 * i, in + 4 * i, words - i);
}
#endif
} // namespace

void swapRedAndBlue(uint8_t* out, const uint8_t* in, uint64_t bytes) {
#ifdef __SSE2__
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return swapRedAndBlueAvx2(out, in, bytes / 4);
#endif
    swapRedAndBlueWords(out, in, bytes / 4);
}

namespace {
bool sameWord(const uint8_t* a, const uint8_t* b, uint64_t i) { return memcmp(a + i * 4, b + i * 4, 4) == 0; }

// The first word from `i` on that is equal (or differs, `equal` false) in both, else `words`;
// sixteen words a step, then four, while the step holds none.
uint64_t nextWord(const uint8_t* a, const uint8_t* b, uint64_t i, uint64_t words, bool equal) {
#ifdef __SSE2__
    // Bit k: word i + k is the same in both.
    auto same4 = [&](uint64_t k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k * 4));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k * 4));
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y))));
    };
    const unsigned flip = equal ? 0u : 0xFFFFu;
    for (; i + 16 <= words; i += 16) {
        const unsigned wanted =
            ((same4(i) | same4(i + 4) << 4 | same4(i + 8) << 8 | same4(i + 12) << 12) ^ flip) & 0xFFFFu;
        if (wanted)
            return i + unsigned(__builtin_ctz(wanted));
    }
    for (; i + 4 <= words; i += 4) {
        const unsigned wanted = (same4(i) ^ flip) & 0xFu;
        if (wanted)
            return i + unsigned(__builtin_ctz(wanted));
    }
#endif
    while (i < words && sameWord(a, b, i) != equal)
        ++i;
    return i;
}
} // namespace

std::vector<std::pair<uint64_t, uint64_t>> changedRuns(const uint8_t* a, const uint8_t* b, uint64_t bytes) {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    const uint64_t words = bytes / 4;
    uint64_t i = 0;
    while (i < words) {
        i = nextWord(a, b, i, words, false);
        if (i == words)
            break;
        const uint64_t start = i;
        i = nextWord(a, b, i, words, true);
        runs.emplace_back(start * 4, (i - start) * 4);
    }
    const uint64_t tail = bytes - words * 4;
    if (tail && memcmp(a + words * 4, b + words * 4, tail) != 0) {
        if (!runs.empty() && runs.back().first + runs.back().second == words * 4)
            runs.back().second += tail;
        else
            runs.emplace_back(words * 4, tail);
    }
    return runs;
}

void displayNumberDirectly(uint8_t* pixels, uint32_t pitch, uint32_t height, uint32_t bpp, uint32_t x, uint32_t y,
                           double value) {
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    for (const char* p = text; *p; ++p, x += 4) {
        const uint8_t* glyph = kGlyphs[*p >= '0' && *p <= '9' ? *p - '0' : 10];
        for (uint32_t row = 0; row < 6; ++row) {
            for (uint32_t col = 0; col < 4; ++col) {
                if (x + col >= pitch || y + row >= height)
                    continue;
                const uint8_t v = (glyph[row] >> (3 - col)) & 1 ? 255 : 0;
                memset(pixels + (uint64_t(y + row) * pitch + x + col) * bpp, v, bpp);
            }
        }
    }
}

std::string dumpName(const std::string& process) {
    // The name comes from the target: a '/' would lead out of the directory and a NUL would cut
    // the file name short; any other byte is a file name's own.
    std::string out = process;
    for (char& ch : out)
        if (ch == '/' || ch == '\0')
            ch = '_';
    return out;
}

bool reconciler_screenshot_is_enabled() { return settings()->reconciler_only_settings.dumpNFrames > 0; }

bool reconciler_screenshot_should_proceed(uint32_t width, uint32_t height, const std::string& app) {
    return dumpFilterPasses(*settings(), width, height, app);
}

bool directory_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool image_transform_y_flip(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                            uint32_t bitsPerPixel) {
    if (!source || !destination || source == destination)
        return false;
    const uint64_t row = uint64_t(width) * (bitsPerPixel / 8);
    for (uint32_t r = 0; r < height; ++r)
        memcpy(destination + uint64_t(height - 1 - r) * row, source + uint64_t(r) * row, row);
    return true;
}

bool reconciler_screenshot_dump_frame_to_file(uint32_t bpp, const uint8_t* pixels, uint32_t width, uint32_t height,
                                              const std::string& app) {
    std::shared_ptr<const Settings> s = settings();
    const uint32_t limitBase = uint32_t(std::max(s->reconciler_only_settings.dumpNFrames, 0));
    const uint32_t skip = uint32_t(std::max(s->reconciler_only_settings.skipDumpFrames, 0));
    uint32_t counter;
    {
        Lock l;
        counter = state().app_name_to_dump_image_counter_map[app];
        if (!s->reconciler_only_settings.loopDumpFrames && counter < skip) {
            log(kInfo, "Skipping image dump %d\n", int(counter));
            state().app_name_to_dump_image_counter_map[app] = counter + 1;
            return true;
        }
    }
    const uint32_t limit = s->reconciler_only_settings.loopDumpFrames ? limitBase : limitBase + skip;
    if (counter >= limit)
        return true;
    if (width == 0 || height == 0) {
        log(kError, "Cannot dump Size 0 frame. Requested size was %dx%d\n", int(width), int(height));
        return false;
    }
    std::string dir = s->reconciler_only_settings.dumpFramesDir;
    if (dir.empty()) {
        log(kInfo, "dumpFramesDir setting is empty. Images will be dumped in directory 'frame_dumps'");
        dir = "./frame_dumps";
    }
    if (!directory_exists(dir) && ::mkdir(dir.c_str(), 0755) != 0) {
        log(kError, "Could not create directory %s. Failed with ERRNO %d.\n", dir.c_str(), errno);
        return false;
    }
    const uint64_t size = uint64_t(width) * height * (bpp / 8);
    char name[96];
    snprintf(name, sizeof name, "_%u_%ux%u.dump", counter, width, height);
    log(kInfo, "Dumping image %d of size %d bytes\n", int(counter), int(size));
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || !writeDumpFile(fd, dumpName(app) + name, pixels, size))
        log(kError, "Could not dump surface of %dx%d\n", int(width), int(height));
    if (fd >= 0)
        close(fd);
    Lock l;
    state().app_name_to_dump_image_counter_map[app] = s->reconciler_only_settings.loopDumpFrames ? (counter + 1) % limitBase : counter + 1;
    return true;
}

bool dumpFrame(int pid, uint64_t tid, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
               uint32_t bpp, bool fromHostRenderer) {
    if (!reconciler_screenshot_is_enabled())
        return true;
    const std::string app = processName(pid, tid, fromHostRenderer);
    if (!reconciler_screenshot_should_proceed(width, height, app))
        return true;
    log(kInfo, "Initiating screenshot dump of image (size %dx%d) for application %s from %s to disk.\n", int(width),
        int(height), mfw::escapeString(app, false).c_str(), fromHostRenderer ? "hostRenderer_getHostPixels" : "combiner");
    // Rows go out `width` pixels long: the stride's padding stays behind.
    const uint64_t row = uint64_t(width) * (bpp / 8), pitch = uint64_t(stride) * (bpp / 8);
    std::vector<uint8_t> packed;
    if (pitch != row) {
        packed.resize(row * height);
        for (uint32_t r = 0; r < height; ++r)
            memcpy(packed.data() + r * row, pixels + r * pitch, row);
        pixels = packed.data();
    }
    return reconciler_screenshot_dump_frame_to_file(bpp, pixels, width, height, app);
}

namespace {
// Encodes the frame (top-down rows of `t.stride` pixels, of which `t.width` are shown) in the
// Olzc layout the buffer's format and attribute block ask for; with in-place decoding on, the
// decoded picture is what goes out. `length` is what to write.
bool compressFrame(int pid, uint64_t tid, const buffer_info& t, uint32_t bpp, std::vector<uint8_t>* frame,
                   uint64_t* length) {
    std::shared_ptr<const Settings> s = settings();
    log(kDebug, "[OLZC] framebuffer %dx%d@%d, format:[%#lx] buffer=[%p] attrs=[%p]\n", int(t.width), int(t.height),
        int(bpp * 8), long(t.format), reinterpret_cast<void*>(uintptr_t(t.address)),
        reinterpret_cast<void*>(uintptr_t(t.attributes)));
    // The encoder knows 16-, 24- and 32-bit pixels only and reads that many bytes of each.
    if (bpp < 2 || bpp > 4) {
        log(kError, "[OLZC] framebuffer of %u bytes per pixel cannot be encoded, at process:%d.\n", bpp, pid);
        return false;
    }
    OlzcRequest r;
    r.format = bpp == 4 ? 3 : bpp == 3 ? 2 : 1;
    // The target's 5:6:5 words hold red in their top bits.
    r.reverse = r.format == 1;
    r.width = t.width;
    r.height = t.height;
    r.yuv = 1;
    r.version = s->reconciler_only_settings.olzcVersion ? uint32_t(s->reconciler_only_settings.olzcVersion) : 5;
    r.split = (t.format >> 34) & 1;
    if (t.attributes != 0 && t.attributes != ~uint64_t(0)) {
        uint32_t a[6] = {};
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, sizeof a, t.attributes, a);
        std::copy(a, a + 4, r.crop);
        r.yuv = a[4];
        r.sparse = a[5];
        log(kDebug, "[OLZC] framebuffer attr crop[t:%d, l:%d, h:%d, w:%d], yuv_trans: %d, sparse_alloc: %d.\n",
            int(a[0]), int(a[1]), int(a[2]), int(a[3]), int(a[4]), int(a[5]));
    }
    // The encoder reads width x height pixels: the stride's padding goes first.
    std::vector<uint8_t> packed(uint64_t(t.width) * t.height * bpp);
    for (uint32_t row = 0; row < t.height; ++row)
        memcpy(&packed[uint64_t(row) * t.width * bpp], frame->data() + uint64_t(row) * t.stride * bpp,
               uint64_t(t.width) * bpp);
    std::vector<uint8_t> encoded;
    uint64_t body = 0, size = 0;
    if (!olzcEncode(r, packed.data(), &encoded, &body, &size) || size == 0) {
        log(kError, "[OLZC] framebuffer failed to encode %dx%d, format:0x%X, at process:%d.\n", int(t.width),
            int(t.height), unsigned(r.format), pid);
        return false;
    }
    log(kDebug, "[OLZC] framebuffer encoded %dx%d, format:0x%X, len:%d->%d (%.2f%%) at process:%d.\n", int(t.width),
        int(t.height), unsigned(r.format), int(t.length), int(size), 100.0 * double(size) / double(t.length), pid);
    if (s->reconciler_only_settings.olzcDecodeInPlace) {
        std::vector<uint8_t> decoded(std::max<uint64_t>(t.length, packed.size()), 0);
        if (!olzcDecode(r, encoded.data(), size, decoded.data())) {
            log(kError, "[OLZC] framebuffer failed to decode %dx%d, format:0x%X, at process:%d.\n", int(t.width),
                int(t.height), unsigned(r.format), pid);
            return false;
        }
        log(kDebug, "[OLZC] framebuffer decoded %dx%d, format:0x%X, len:%d->%d (%.2f%%) at process:%d.\n",
            int(t.width), int(t.height), unsigned(r.format), int(size), int(packed.size()),
            100.0 * double(size) / double(packed.size()), pid);
        encoded.swap(decoded);
        size = packed.size();
    }
    if (size > t.length) {
        log(kError, "[OLZC] framebuffer of %u bytes cannot hold the %lu bytes encoded; nothing is written.", t.length,
            (unsigned long)size);
        return false;
    }
    frame->swap(encoded);
    *length = size;
    return true;
}

// Through the process's model interface, taken per write: nothing waits while it is held.
int modelWrite(void* context, uint64_t address, const uint8_t* bytes, uint32_t length) {
    const int pid = *static_cast<const int*>(context);
    scModelInterface* model = hostwire_model_interface_lock_and_get(pid);
    if (!model)
        return -1;
    int written = model->writeVAddr(address, bytes, length);
    hostwire_model_interface_unlock(pid);
    return written;
}

bool modelPresent(void* context) {
    const int pid = *static_cast<const int*>(context);
    if (!hostwire_model_interface_lock_and_get(pid))
        return false;
    hostwire_model_interface_unlock(pid);
    return true;
}
} // namespace

void combiner(int pid, uint64_t tid, const buffer_info* t, _inter_frame_data* data, bool reset) {
    int who = pid;
    combinerWith(pid, tid, t, data, reset, modelWrite, &who, modelPresent);
}

bool frameBufferHolds(const buffer_info& t, uint32_t bpp, uint64_t frameBytes) {
    const uint64_t size = uint64_t(t.stride) * t.height * bpp;
    if (frameBytes >= size && t.length >= size)
        return true;
    log(kError, "A frame buffer of %u bytes cannot hold %u x %u pixels of stride %u at %u bytes; nothing is written.",
        t.length, t.width, t.height, t.stride, bpp);
    return false;
}

bool combinerWith(int pid, uint64_t tid, const buffer_info* target, _inter_frame_data* data, bool reset,
                  FrameWriter write, void* context, FrameTargetPresent present) {
    const buffer_info& t = *target;
    const uint32_t bpp = (t.bitsPerPixel + 7) / 8;
    // Frames are counted where their rate is: the count stands while no rate is asked for.
    const uint32_t count = state().frames.load();
    log(kDebug, "No %u: frameBufferLength = %d, width = %d, height = %d bytesPerPixel = %d buffer=%p\n", count,
        int(t.length), int(t.width), int(t.height), int(bpp), reinterpret_cast<void*>(uintptr_t(t.address)));
    // A depth no read format fits arrives as the read's zeroed frame and is delivered as such.
    if (bpp < 2 || bpp > 4) {
        log(kError, "Unknown pixel format.");
        log(kError, "No %u: frameBufferLength = %d, width = %d, height = %d bytesPerPixel = %d buffer=%p\n", count,
            int(t.length), int(t.width), int(t.height), int(bpp), reinterpret_cast<void*>(uintptr_t(t.address)));
    }
    // A previous frame of another layout compares with nothing.
    if (reset || data->lastAddress != t.address || data->width != t.width || data->height != t.height ||
        data->stride != t.stride || data->bpp != bpp) {
        log(kDebug, "Reset Frame Buffers.");
        data->previousFrame.clear();
        data->lastAddress = t.address;
        data->width = t.width;
        data->height = t.height;
        data->stride = t.stride;
        data->bpp = bpp;
    }
    if (data->currentFrame.empty()) {
        log(kFatal, "combiner(): inter_frame_data->pCurrentFrame shouldn't be NULL.");
        return false;
    }
    if (data->reversed) {
        flip_reversed_image_data_and_handle_stride(data, t.width, t.height, t.stride, bpp);
        data->reversed = false;
    }
    std::vector<uint8_t>& frame = data->currentFrame;
    if (!frameBufferHolds(t, bpp, frame.size()))
        return false;
    const uint64_t size = uint64_t(t.stride) * t.height * bpp;
    std::shared_ptr<const Settings> s = settings();
    if (s->reconciler_settings.reconcilerLogLevel > kInfo)
        displayNumberDirectly(frame.data(), t.stride, t.height, bpp, 5, 5, double(count));
    // The rate is of frames shown on the frame buffer, not of window-system buffers.
    const bool frameBufferSized = _reconciler_is_framebuffer_size(int32_t(t.width), int32_t(t.height));
    if (frameBufferSized) {
        const double fps = calculateFps(int32_t(t.width), int32_t(t.height));
        if (s->reconciler_only_settings.showFPS)
            displayNumberDirectly(frame.data(), t.stride, t.height, bpp, 40, 5, fps);
    }
    // A frame of a window-system buffer (not the frame buffer's size) is kept for the image
    // that shows the buffer instead of being written into it; a compressed one is written.
    if (s->reconciler_only_settings.cacheNativeBuffer && !frameBufferSized && !t.compress) {
        log(kDebug, "Cache texture on %dbpp %d * %d\n", int(t.bitsPerPixel), int(t.height), int(t.width));
        std::vector<uint8_t> rows(size_t(uint64_t(t.width) * t.height * bpp));
        for (uint32_t y = 0; y < t.height; ++y)
            memcpy(rows.data() + uint64_t(y) * t.width * bpp, frame.data() + uint64_t(y) * t.stride * bpp,
                   size_t(t.width) * bpp);
        recon::cacheBufferPixels(t.width, t.height, t.bitsPerPixel, std::move(rows));
        frame.clear();
        return true;
    }
    if (present && !present(context)) {
        // Nowhere to write: nothing is, and the previous frame stays the one the target has.
        uint64_t length = 0;
        if (t.compress)
            compressFrame(pid, tid, t, bpp, &frame, &length);
        return false;
    }
    std::vector<uint8_t>& old = data->previousFrame;
    // Frames written whole are dumped, as pixels: a compressed one before it is encoded.
    const bool whole = t.compress || old.size() != size;
    if (whole && s->reconciler_only_settings.dumpNFrames > 0 && !dumpFrame(pid, tid, frame.data(), t.width, t.height, t.stride, bpp * 8))
        log(kError, "Dumping image to disk failed.");
    if (t.compress) {
        // Compressed frames go whole, over the frame buffer's length: the bytes past the encoded
        // ones are zero, not the previous frame's. One longer than the buffer is not written.
        // What was written compares with no later frame.
        uint64_t length = 0;
        old.clear();
        if (!compressFrame(pid, tid, t, bpp, &frame, &length)) {
            frame.clear();
            return false;
        }
        frame.resize(length);
        frame.resize(t.length, 0);
        int written = write(context, t.address, frame.data(), t.length);
        if (written < int(t.length))
            StackDump();
        frame.clear();
        return true;
    }
    if (old.size() != size) {
        int written = write(context, t.address, frame.data(), uint32_t(size));
        if (written < int(size))
            StackDump();
        old.swap(frame);
        frame.clear();
    } else {
        for (const auto& run : changedRuns(frame.data(), old.data(), size)) {
            int written = write(context, t.address + run.first, frame.data() + run.first, uint32_t(run.second));
            if (written < int(run.second))
                StackDump();
        }
        old.swap(frame);
    }
    return true;
}

bool combineFrame(int pid, uint64_t tid, const buffer_info& t, std::vector<uint8_t>&& frame, bool reversed,
                  bool reset) {
    int who = pid;
    return combineFrameWith(pid, tid, t, std::move(frame), reversed, reset, modelWrite, &who, modelPresent);
}

bool combineFrameWith(int pid, uint64_t tid, const buffer_info& t, std::vector<uint8_t>&& frame, bool reversed,
                      bool reset, FrameWriter write, void* context, FrameTargetPresent present) {
    // The process's record is taken out while the frame is written; one forgotten meanwhile
    // (its surface destroyed) is not brought back.
    _inter_frame_data data;
    {
        Lock l;
        _inter_frame_data& p = state().previous[pid];
        data.previousFrame.swap(p.previousFrame);
        data.lastAddress = p.lastAddress;
        data.width = p.width;
        data.height = p.height;
        data.stride = p.stride;
        data.bpp = p.bpp;
        p.lastAddress = t.address;
        p.width = t.width;
        p.height = t.height;
        p.stride = t.stride;
        p.bpp = (t.bitsPerPixel + 7) / 8;
    }
    data.currentFrame = std::move(frame);
    data.reversed = reversed;
    const bool done = combinerWith(pid, tid, &t, &data, reset, write, context, present);
    Lock l;
    auto it = state().previous.find(pid);
    if (it != state().previous.end() && it->second.lastAddress == t.address)
        it->second.previousFrame.swap(data.previousFrame);
    return done;
}

bool combineChangedRowsWith(int pid, const buffer_info& t, const uint8_t* rows, FrameWriter write, void* context,
                            bool redBlueSwapped, FrameTargetPresent present) {
    const uint32_t bpp = (t.bitsPerPixel + 7) / 8;
    std::shared_ptr<const Settings> s = settings();
    if (s->reconciler_settings.reconcilerLogLevel > kInfo || s->reconciler_only_settings.showFPS || s->reconciler_only_settings.performanceProfile ||
        s->reconciler_only_settings.dumpNFrames > 0 || bpp < 2 || bpp > 4 || t.stride < t.width || (redBlueSwapped && bpp != 4))
        return false;
    const uint64_t size = uint64_t(t.stride) * t.height * bpp;
    if (t.length < size)
        return false;
    std::vector<uint8_t> old;
    {
        Lock l;
        auto it = state().previous.find(pid);
        if (it == state().previous.end())
            return false;
        _inter_frame_data& p = it->second;
        if (p.lastAddress != t.address || p.width != t.width || p.height != t.height || p.stride != t.stride ||
            p.bpp != bpp || p.previousFrame.size() != size)
            return false;
        old.swap(p.previousFrame);
    }
    if (present && !present(context)) {
        // Nowhere to write: nothing is, and the previous frame stands.
        Lock l;
        _inter_frame_data& p = state().previous[pid];
        if (p.lastAddress == t.address && p.previousFrame.empty())
            p.previousFrame.swap(old);
        return true;
    }
    const uint64_t row = uint64_t(t.width) * bpp, pitch = uint64_t(t.stride) * bpp;
    // A row read blue first is put in order in a block that stays in the cache for its compare.
    std::vector<uint8_t> ordered(redBlueSwapped ? row : 0);
    for (uint32_t r = 0; r < t.height; ++r) {
        const uint8_t* src = rows + uint64_t(t.height - 1 - r) * row;
        if (redBlueSwapped) {
            swapRedAndBlue(ordered.data(), src, row);
            src = ordered.data();
        }
        uint8_t* prev = old.data() + r * pitch;
        if (memcmp(src, prev, row) == 0)
            continue;
        for (const auto& run : changedRuns(src, prev, row)) {
            int written = write(context, t.address + r * pitch + run.first, src + run.first, uint32_t(run.second));
            if (written < int(run.second))
                StackDump();
        }
        memcpy(prev, src, row);
    }
    Lock l;
    _inter_frame_data& p = state().previous[pid];
    if (p.lastAddress == t.address && p.previousFrame.empty())
        p.previousFrame.swap(old);
    return true;
}

bool combineChangedRows(int pid, const buffer_info& t, const uint8_t* rows, bool redBlueSwapped) {
    int who = pid;
    return combineChangedRowsWith(pid, t, rows, modelWrite, &who, redBlueSwapped, modelPresent);
}

void combinerForget(int pid) {
    Lock l;
    auto it = state().previous.find(pid);
    if (it != state().previous.end())
        release_inter_frame_data(&it->second);
    state().previous.erase(pid);
}

void frameForgetSurface(int pid, uint64_t surface) {
    reconciler_object_manager_delete_host_pixel_container_data(pid, 1, surface, 0);
    Lock l;
    auto it = state().previous.find(pid);
    if (it != state().previous.end())
        release_inter_frame_data(&it->second);
    state().previous.erase(pid);
}

void reset_reconciler_screenshot() {
    Lock l;
    state().app_name_to_dump_image_counter_map.clear();
}

namespace {

// Reads the frame of `t`'s size from the host surface and hands it to the combiner; a frame the
// target's buffer cannot hold is refused with its line.
void readAndCombine(int pid, uint64_t tid, buffer_info t, const _reconciler_surface& surface, uint32_t bpp,
                    uint32_t version, const current_pack_params& pack, uint32_t format, uint32_t type, bool reset) {
    if (uint64_t(t.stride) * t.height * bpp > t.length) {
        log(kError, "A frame buffer of %u bytes cannot hold %u x %u pixels of stride %u at %u bytes; nothing is "
                    "read.",
            t.length, t.width, t.height, t.stride, bpp);
        return;
    }
    std::shared_ptr<const Settings> s = settings();
    t.compress = s->reconciler_only_settings.olzcForHostRenderer ||
                 (s->reconciler_settings.callOnTargetAPI == 1 && (t.format & kOlzcLayoutBits) &&
                  reconciler_object_manager_check_olzc_encode_allowed(pid, t.address));
    // Each worker keeps its read-back block from swap to swap.
    thread_local std::vector<uint8_t> rows;
    // The host gives nothing for pixels beyond its surface: they stay zero, not an earlier frame's.
    if (t.width > surface.width || t.height > surface.height)
        rows.assign(uint64_t(t.width) * t.height * bpp, 0);
    bool swapped = false;
    if (!readPixelsInto(rows, t.width, t.height, bpp, version, pack, format, type, &swapped))
        return;
    if (reset || t.compress || !combineChangedRows(pid, t, rows.data(), swapped)) {
        if (swapped)
            swapRedAndBlue(rows.data(), rows.data(), uint64_t(t.width) * t.height * bpp);
        // The block goes with the frame, which the combiner turns into a block of its own.
        std::vector<uint8_t> frame;
        frame.swap(rows);
        frame.resize(uint64_t(t.width) * t.height * bpp);
        combineFrame(pid, tid, t, std::move(frame), true, reset);
    }
}

} // namespace

void deliverFrame(int pid, uint64_t tid, _reconciler_context_data* data, const buffer_info& message) {
    // What is read back is the thread's bound draw surface, and only a window.
    uint64_t display = 0, draw = 0, read = 0;
    if (!reconciler_object_manager_get_bound_target_surfaces(pid, tid, &display, &draw, &read)) {
        log(kFatal, "Could not retrieve bound surfaces. Visual data will not be copied from host-side to target-side");
        return;
    }
    _reconciler_surface surface;
    if (!reconciler_object_manager_get_surface(pid, draw, &surface)) {
        log(kFatal, "Could not retrieve bound draw surface's type. Visual data will not be copied from host-side to "
                    "target-side.");
        return;
    }
    if (surface.kind != egl::kSurfaceWindow)
        return;
    // The pack buffer the target bound, from the context's record.
    const _reconciler_vertex_array_object_descriptor* va = gles2::boundVertexArray(data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d].", data->bound_vertex_array);
        return;
    }
    uint32_t packBuffer = 0;
    reconciler_data_get_target_bind_buffer(va, GL_PIXEL_PACK_BUFFER, &packBuffer);
    buffer_info t = message;
    const uint32_t bpp = (t.bitsPerPixel + 7) / 8;
    uint32_t format = GL_RGB, type = GL_UNSIGNED_BYTE;
    if (bpp == 4)
        format = GL_RGBA;
    else if (bpp == 2)
        type = GL_UNSIGNED_SHORT_5_6_5;
    const hostwire_gles_imports* gles = reconciler_imports_get_gles_ptrs();
    if (!gles || !gles->glBindBuffer || !gles->glGetError)
        return;
    const int32_t hostMajor = data->versions[2];
    // The whole pack state the target set is put aside for the read, and restored after it.
    const current_pack_params pack = packParamsOf(data->fixed.pack);
    if (t.stride < t.width) {
        log(kDebug, "pixel_stride < display_width, adjusting pixel_stride");
        t.stride = t.width;
    }
    // Binds a host buffer to GL_PIXEL_PACK_BUFFER; the host's error.
    auto bindPack = [gles](uint32_t host) {
        gles->glBindBuffer(GL_PIXEL_PACK_BUFFER, host);
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glBindBuffer);
        const GLenum e = gles->glGetError();
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetError);
        return e;
    };
    // The read goes to host memory: a pack buffer the target bound is put aside.
    if (packBuffer) {
        if (const GLenum e = bindPack(0))
            log(kError, "FAIL to unbind GL_PIXEL_PACK_BUFFER with error code [%#x], the later glReadPixels call may "
                        "lead the Combiner to unexpected behavior.",
                e);
    }
    std::shared_ptr<const Settings> s = settings();
    if (s->reconciler_settings.callOnTargetAPI == 2) {
        // The GPU model fetches the frame through the host renderer; nothing goes to the target.
        log(kDebug, "Calling combiner to recover pixels but not writing them to target : TARGET_GPU_REAL");
        reconciler_host_pixel_container* container =
            reconciler_object_manager_get_host_pixel_container(pid, 1, surface.target, 0, true);
        if (!hostPixelsDescription(container).bpp) {
            int32_t bits = 0;
            if (reconciler_object_manager_get_target_config_bpp(pid, tid, display, surface.config, &bits)) {
                reconciler_object_manager_set_host_pixel_container_desc(container, uint32_t(bits));
                log(kInfo, "Set %dbpp for surface [%#lx] of process [%d]", int(bits), long(surface.target), pid);
            }
        }
        // The container's own depth decides the read; a depth without a GL layout would lose the
        // frame, so such a container keeps RGBA bytes.
        winsys_buffer_object_descriptor desc = hostPixelsDescription(container);
        if (!desc.format || !desc.type) {
            reconciler_object_manager_set_host_pixel_container_desc(container, 32);
            desc = hostPixelsDescription(container);
        }
        const uint32_t containerBytes = (uint32_t(desc.bpp) + 7) / 8;
        void* pixels = nullptr;
        if (!surface.width || !surface.height) {
            log(kFatal, "Could not get dimensions of host EGLSurface [%#lx]. eglSwapBuffers will not draw any pixels",
                long(surface.target));
        } else {
            log(kDebug, "Requesting %d x %d @ %d Bpp to be written to %p", int(surface.width), int(surface.height),
                int(containerBytes), hostPixelsData(pid, surface.target));
            if (reconciler_helpers_read_pixels_from_host_GPU(&pixels, surface.width, surface.height, containerBytes,
                                                             uint32_t(hostMajor), pack, desc.format, desc.type)) {
                if (_reconciler_is_framebuffer_size(surface.width, surface.height))
                    calculateFps(int32_t(surface.width), int32_t(surface.height));
                const uint8_t* p = static_cast<const uint8_t*>(pixels);
                std::vector<uint8_t> read(p, p + uint64_t(surface.width) * surface.height * containerBytes);
                free(pixels);
                reconciler_object_manager_set_host_pixel_container_height(container, surface.height);
                reconciler_object_manager_set_host_pixel_container_width(container, surface.width);
                reconciler_object_manager_set_host_pixel_container_stride(container, surface.width * containerBytes);
                reconciler_object_manager_set_host_pixel_container_data(container, std::move(read));
                log(kDebug, "Set host pixels [%#lx] for surface [%#lx] of process [%d]",
                    long(uintptr_t(hostPixelsData(pid, surface.target))), long(surface.target), pid);
            }
        }
    } else if (reconciler_helpers_is_native_buffer_target(pid, tid)) {
        // A native buffer is a new buffer each frame: its pixels go whole, at the size the swap names.
        log(kDebug, "Calling combiner to recover pixels, format, and write to target : TARGET_GPU_NONE or _DUMMY");
        if (t.address != 0)
            readAndCombine(pid, tid, t, surface, bpp, uint32_t(hostMajor), pack, format, type, true);
    } else if (uint64_t config = 0; !reconciler_object_manager_get_surface_config(pid, draw, &config)) {
        log(kFatal, "Could not retrieve details of bound draw surface. Visual data will not be copied from host-side to "
                    "target-side.");
    } else if (t.address != 0) {
        if (reconciler_object_manager_has_draw_surface_been_changed_since_last_swap()) {
            uint32_t height = 0, width = 0;
            reconciler_shim_dispatch_get_fb_height(pid, tid, &height);
            if (!height)
                log(kFatal, "Could not query target-side framebuffer height.");
            else
                reconciler_shim_dispatch_get_fb_width(pid, tid, &width);
            if (height && !width) {
                log(kFatal, "Could not query target-side framebuffer width.");
                height = 0;
            }
            reconciler_object_manager_framebuffer_resolution_set(int32_t(width), int32_t(height));
            combinerForget(pid);
        }
        int32_t width = 0, height = 0;
        reconciler_object_manager_framebuffer_resolution_get(&width, &height);
        t.width = uint32_t(width);
        t.height = uint32_t(height);
        // The rows written must fit the stride, whatever the resolution.
        t.stride = std::max(t.stride, t.width);
        readAndCombine(pid, tid, t, surface, bpp, uint32_t(hostMajor), pack, format, type, false);
        reconciler_object_manager_reset_draw_surface_changed_flag();
    }
    if (packBuffer) {
        const _reconciler_buffer_object_descriptor* b = gles2::findBuffer(data, packBuffer);
        if (!b) {
            log(kFatal, "Could not retrieve host-side bound buffer id. FAIL to bind the buffer back to "
                        "GL_PIXEL_PACK_BUFFER.");
            return;
        }
        if (const GLenum e = bindPack(b->host))
            log(kError, "FAIL to bind GL_PIXEL_PACK_BUFFER back with error code [%#x]. It's unlikely to restore the "
                        "Host-side render state.",
                e);
    }
}

} // namespace recon
