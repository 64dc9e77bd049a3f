// Uncompressed DDS and KTX 1.1 files, made as bytes; the caller's writer puts them in place.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "astc/astc.h"

extern char** environ;

namespace astc {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The image's texels, row by row from the interior, with `channels` components each
// (1: luminance from red, 2: luminance and alpha).
void put_texels(std::vector<uint8_t>& out, const astc_codec_image& img, int channels, bool all_four_16) {
    for (int z = 0; z < img.zsize; ++z)
        for (int y = 0; y < img.ysize; ++y)
            for (int x = 0; x < img.xsize; ++x) {
                const int pz = img.zsize > 1 ? z + img.padding : z;
                const size_t i = img.index(x + img.padding, y + img.padding, pz);
                int pick[4] = {0, 1, 2, 3};
                int n = all_four_16 ? 4 : channels;
                if (!all_four_16 && channels == 2)
                    pick[1] = 3;
                for (int c = 0; c < n; ++c) {
                    if (img.bitness == 8) {
                        out.push_back(img.data8[i + size_t(pick[c])]);
                    } else {
                        const uint16_t v = img.data16[i + size_t(pick[c])];
                        out.push_back(uint8_t(v));
                        out.push_back(uint8_t(v >> 8));
                    }
                }
            }
}

} // namespace

std::vector<uint8_t> dds_file_bytes(const astc_codec_image& img) {
    std::vector<uint8_t> out;
    if (img.bitness != 8 && img.bitness != 16)
        return out;
    const int channels = img.bitness == 8 ? determine_image_channels(&img) : 4;
    static const uint32_t kFlags[5] = {0, 0x20000, 0x20001, 0x40, 0x41};
    static const uint32_t kMasks[5][4] = {{0, 0, 0, 0},
                                          {0xFF, 0, 0, 0},
                                          {0xFF, 0, 0, 0xFF00},
                                          {0xFF, 0xFF00, 0xFF0000, 0},
                                          {0xFF, 0xFF00, 0xFF0000, 0xFF000000}};
    const bool volume = img.zsize > 1;
    put32(out, 0x20534444);
    put32(out, 124);
    put32(out, volume ? 0x80100F : 0x100F);
    put32(out, uint32_t(img.ysize));
    put32(out, uint32_t(img.xsize));
    put32(out, uint32_t(img.bitness / 8 * channels * img.xsize));
    put32(out, uint32_t(img.zsize));
    put32(out, 1);
    for (int i = 0; i < 11; ++i)
        put32(out, 0);
    put32(out, 32);
    if (img.bitness == 8) {
        put32(out, kFlags[channels]);
        put32(out, 0);
        put32(out, uint32_t(8 * channels));
        for (int i = 0; i < 4; ++i)
            put32(out, kMasks[channels][i]);
    } else {
        put32(out, 0x4);
        put32(out, 0x30315844);
        for (int i = 0; i < 5; ++i)
            put32(out, 0);
    }
    put32(out, 0x1000);
    put32(out, volume ? 0x200000 : 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    if (img.bitness == 16) {
        put32(out, 10);
        put32(out, volume ? 4 : 3);
        put32(out, 0);
        put32(out, 1);
        put32(out, 0);
    }
    put_texels(out, img, channels, img.bitness == 16);
    return out;
}

std::vector<uint8_t> ktx_file_bytes(const astc_codec_image& img) {
    std::vector<uint8_t> out;
    if (img.bitness != 8 && img.bitness != 16)
        return out;
    static const uint32_t kFormat[5] = {0, 0x1909, 0x190A, 0x1907, 0x1908};
    const int channels = determine_image_channels(&img);
    out.assign(ktx_magic, ktx_magic + 12);
    put32(out, 0x04030201);
    put32(out, img.bitness == 8 ? 0x1401 : 0x140B);
    put32(out, uint32_t(img.bitness / 8));
    for (int i = 0; i < 3; ++i)
        put32(out, kFormat[channels]);
    put32(out, uint32_t(img.xsize));
    put32(out, uint32_t(img.ysize));
    put32(out, img.zsize == 1 ? 0 : uint32_t(img.zsize));
    put32(out, 0);
    put32(out, 1);
    put32(out, 1);
    put32(out, 0);
    const uint64_t size = uint64_t(img.xsize) * img.ysize * img.zsize * channels * (img.bitness / 8);
    put32(out, uint32_t(size));
    put_texels(out, img, channels, false);
    while (out.size() % 4)
        out.push_back(0);
    return out;
}

int store_ktx_uncompressed_image(const astc_codec_image& img, const char* name, int bitness, const file_writer* w) {
    if (bitness != img.bitness || !w || !w->write)
        return -1;
    const std::vector<uint8_t> bytes = ktx_file_bytes(img);
    if (bytes.empty() || !w->write(w->ctx, name, bytes.data(), bytes.size()))
        return -1;
    return (bitness == 16 ? 128 : 0) + determine_image_channels(&img);
}

int store_dds_uncompressed_image(const astc_codec_image& img, const char* name, int bitness, const file_writer* w) {
    if (bitness != img.bitness || !w || !w->write)
        return -1;
    const std::vector<uint8_t> bytes = dds_file_bytes(img);
    if (bytes.empty() || !w->write(w->ctx, name, bytes.data(), bytes.size()))
        return -1;
    return bitness == 16 ? 4 : determine_image_channels(&img);
}

namespace {

// The ending counts only in its two spellings and only after the name's first character.
bool ends_with(const char* name, const char* lower, const char* upper) {
    const size_t n = strlen(name), e = strlen(lower);
    return n > e && (strcmp(name + n - e, lower) == 0 || strcmp(name + n - e, upper) == 0);
}

// The converter: an absolute path from the environment, read once; never searched for.
const std::string& exr_converter() {
    static const std::string path = [] {
        const char* p = getenv("ASTC_EXR_CONVERTER");
        return std::string(p && p[0] == '/' ? p : "");
    }();
    return path;
}

// -1 when the converter ran and ended with status 0, -99 when it could not be started or failed.
int run_exr_converter(const std::string& temp, const char* name) {
    const std::string& tool = exr_converter();
    if (tool.empty())
        return -99;
    std::string a0 = tool, a1 = "-e", a2 = temp, a3 = name;
    char* argv[] = {&a0[0], &a1[0], &a2[0], &a3[0], nullptr};
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -99;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -99;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? -1 : -99;
}

} // namespace

int get_output_filename_enforced_bitness(const char* name) {
    if (!name)
        return -1;
    if (ends_with(name, ".htga", ".HTGA"))
        return 16;
    if (ends_with(name, ".tga", ".TGA"))
        return 8;
    if (ends_with(name, ".exr", ".EXR"))
        return 16;
    return -1;
}

int astc_codec_unlink(const char* path) { return unlink(path); }

int astc_codec_store_image(const astc_codec_image& img, const char* name, int bitness, const char** format_name,
                           const file_writer* w) {
    if (!name) {
        *format_name = bitness == 16 ? "HTGA" : "TGA";
        return -1;
    }
    const char* kind = ends_with(name, ".htga", ".HTGA") ? "HTGA"
                       : ends_with(name, ".ktx", ".KTX") ? "KTX"
                       : ends_with(name, ".dds", ".DDS") ? "DDS"
                       : ends_with(name, ".exr", ".EXR") ? "EXR"
                       : bitness == 16                   ? "HTGA"
                                                         : "TGA";
    if (strcmp(kind, "HTGA") == 0 && bitness != 16)
        kind = "TGA";
    *format_name = kind;
    if (strcmp(kind, "KTX") == 0)
        return store_ktx_uncompressed_image(img, name, bitness, w);
    if (strcmp(kind, "DDS") == 0)
        return store_dds_uncompressed_image(img, name, bitness, w);
    if (strcmp(kind, "EXR") != 0)
        return -1;
    if (strlen(name) > 250)
        return -1;
    const std::string temp = std::string(name) + ".htga";
    const int result = run_exr_converter(temp, name);
    // The temporary goes whether or not the converter could be started.
    astc_codec_unlink(temp.c_str());
    return result;
}

} // namespace astc
