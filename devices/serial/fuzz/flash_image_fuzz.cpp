// The flash-image reader on arbitrary files (gzip or not, damaged or truncated), read in the
// pieces flash devices ask for: nothing crashes or hangs, no piece overruns, a failure keeps
// its text and ends the reading.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "serial/flash_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // The first four bytes choose the devices' sizes; the rest is the file.
    const uint32_t sizes[2] = {uint32_t(data[0]) << 8 | data[1], uint32_t(data[2]) << 4 | data[3]};
    static const std::string path = "/tmp/flash_image_fuzz." + std::to_string(::getpid());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 4, 1, size - 4, f);
    std::fclose(f);
    FlashImageReader reader;
    if (!reader.open(path)) std::abort(); // the file exists
    uint64_t total = 0;
    for (uint32_t want : sizes) {
        std::vector<uint8_t> device(want + 1, 0xA5);
        const bool failedBefore = reader.failed();
        const uint32_t got = reader.read(device.data(), want);
        if (got > want || device[want] != 0xA5) std::abort();
        if (failedBefore && got != 0) std::abort();
        total += got;
    }
    reader.finish(total > 0);
    if (reader.failed() && reader.errorText().empty()) std::abort();
    if (reader.read(nullptr, 0) != 0) std::abort();
    return 0;
}
