// The ASTC codec's face towards the Vulkan handlers: the format queries and the whole-image
// decode, with the codec's messages on the reconciler's log and its dumps through the frame
// dumps' writer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "astc/astc.h"
#include "reconciler/frame.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"

namespace {

void logError(void*, const char* text) { recon::log(recon::kError, "%s", text); }
const astc::sink kErrorSink{logError, nullptr};

// One codec-wide lock held for each whole-image decode: the handlers of two contexts may replay
// on two threads at once, and a decode sets the codec's sRGB flag and numbers its dumps.
std::mutex decodeLock;

// The number of the next dump file, from 1; taken under decodeLock.
int32_t store_file_num = 1;

// Files land in the working directory, through the one safe writer of the dumps.
bool writeInWorkingDirectory(void*, const char* name, const uint8_t* bytes, uint64_t len) {
    const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = dir >= 0 && recon::writeDumpFile(dir, name, bytes, len);
    if (dir >= 0)
        close(dir);
    return ok;
}
const astc::file_writer kWorkingDirectory{writeInWorkingDirectory, nullptr};

// A dump that cannot be written is let go: it is a debugging aid, and the decode stands.
void dump(const astc::astc_codec_image& img) {
    char name[32];
    snprintf(name, sizeof name, "%03d.dds", store_file_num);
    store_file_num = static_cast<int32_t>(static_cast<uint32_t>(store_file_num) + 1u); // wraps, never undefined
    const char* format = "";
    astc::astc_codec_store_image(img, name, 8, &format, &kWorkingDirectory);
}

} // namespace

extern "C" {

RECON_EXPORT bool is_astc_format(int32_t format) { return astc::is_astc_format(format); }

RECON_EXPORT void get_astc_blockdim(int32_t format, uint8_t* blockWidth, uint8_t* blockHeight) {
    uint8_t w = 0, h = 0;
    if (astc::get_astc_blockdim(format, &w, &h, &kErrorSink)) {
        *blockWidth = w;
        *blockHeight = h;
    }
}

// The host gets R8G8B8A8_SRGB for the sRGB formats so that its sampler linearises the stored
// bytes as the target's GPU would; R8G8B8A8_UNORM for the others.
RECON_EXPORT void reconciler_helper_convert_format(int32_t* format) { *format = astc::replacement_format(*format); }

// Decodes width x height texels from rows of blocks `srcRowPitch` bytes apart (0: packed) into
// rows of RGBA8 `dstRowPitch` bytes apart (0: width x 4). Every block is decoded before the
// destination is written, so the two may be one buffer. False, with an ERROR line and the
// destination untouched, for a format that is not ASTC, a size that is not positive or above the
// cap, or a buffer too short.
RECON_EXPORT bool reconciler_helpers_decodeASTCtoRGBA8888(int32_t format, int32_t width, int32_t height,
                                                          const void* src, uint64_t srcSize, uint64_t srcRowPitch,
                                                          void* dst, uint64_t dstSize, uint64_t dstRowPitch) {
    const std::lock_guard<std::mutex> hold(decodeLock);
    recon::log(recon::kTrace, "reconciler_helpers_decodeASTCtoRGBA8888()");
    const astc::decode_request r{format, width, height, static_cast<const uint8_t*>(src), srcSize, srcRowPitch};
    astc::astc_codec_image* img = astc::decode_image(r, &kErrorSink);
    if (!img)
        return false;
    if (recon::settings()->reconciler_only_settings.dump_astc_images())
        dump(*img);
    const bool ok = astc::copy_image_rgba8(*img, static_cast<uint8_t*>(dst), dstSize, dstRowPitch, &kErrorSink);
    astc::destroy_image(img);
    return ok;
}

} // extern "C"
