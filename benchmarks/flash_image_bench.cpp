// Flash images: saving and loading 64 MiB through the loader and zlib, the way a flash device
// walks its contents (64 KiB blocks).
#include "serial/flash_loader.h"
#include "scratch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times writing and reading a compressed image of a 64 MiB in-memory device. The loader calls back
// through the device's port, and walk then moves the contents block by block in the direction
// asked for. Loading first needs an image, so that benchmark saves one before its timed loop. Each
// benchmark works in its own scratch folder and removes it at the end.
constexpr std::size_t kSize = 64u << 20;

// The port callbacks capture this, so a Device must not be copied or moved once built.
struct Device {
    std::vector<uint8_t> contents;
    Quorvel_Top_NMS::FlashLoaderPort_93 port;
    explicit Device(std::size_t size) : contents(size) {
        // Half random, half zero: roughly what a partly used flash holds.
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < size / 2; ++i) contents[i] = static_cast<uint8_t>(rng());
        port.loadFlashFile.bindFunction([this](FlashLoader* l) -> unsigned int { return walk(l, true); });
        port.saveFlashFile.bindFunction([this](FlashLoader* l) -> unsigned int { return walk(l, false); });
    }
    // Returns the number of bytes moved. Every call passes a full block, so the contents must be a
    // multiple of 64 KiB; 64 MiB makes 1024 calls.
    uint32_t walk(FlashLoader* l, bool load) {
        uint32_t done = 0;
        const uint32_t block = 64 * 1024;
        while (done < contents.size()) {
            uint32_t n = load ? l->loadData(contents.data() + done, block) : l->saveData(contents.data() + done, block);
            done += n;
            // A short block means the loader has no more to give or take.
            if (n < block) break;
        }
        return done;
    }
};

std::string imagePath() {
    return bench::makeScratchFolder("flashbench.XXXXXX") + "/image.gz";
}

void removeImage(const std::string& path) {
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

void BM_Save64MiB(benchmark::State& state) {
    std::string path = imagePath();
    Device dev(kSize);
    FlashLoaderImpl loader("bench:loader", nullptr, {{"fnameWrite", path}});
    loader.port(0).connectTo(dev.port);
    for (auto _ : state) loader.saveImage();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    removeImage(path);
}
BENCHMARK(BM_Save64MiB)->Unit(benchmark::kMillisecond);

void BM_Load64MiB(benchmark::State& state) {
    std::string path = imagePath();
    Device dev(kSize);
    {
        FlashLoaderImpl saver("bench:saver", nullptr, {{"fnameWrite", path}});
        saver.port(0).connectTo(dev.port);
        saver.saveImage();
    }
    FlashLoaderImpl loader("bench:loader", nullptr, {{"fname", path}});
    loader.port(0).connectTo(dev.port);
    for (auto _ : state) benchmark::DoNotOptimize(loader.tryLoadImage());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    removeImage(path);
}
BENCHMARK(BM_Load64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
