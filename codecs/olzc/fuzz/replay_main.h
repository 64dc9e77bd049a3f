// Without libFuzzer the harness is a program that runs each file named (or each file of each
// directory named) through the same entry point: CTest replays the seed corpus with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#ifdef VP_OLZC_FUZZ_REPLAY
int main(int argc, char** argv) {
    size_t runs = 0;
    auto replay = [&runs](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // An exact-size heap copy, so the sanitizers see every read past its end.
        std::vector<uint8_t> exact(bytes);
        LLVMFuzzerTestOneInput(exact.data(), exact.size());
        ++runs;
    };
    for (int i = 1; i < argc; ++i) {
        if (DIR* d = opendir(argv[i])) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') replay(std::string(argv[i]) + "/" + e->d_name);
            closedir(d);
        } else {
            replay(argv[i]);
        }
    }
    std::fprintf(stderr, "%zu inputs\n", runs);
    return runs ? 0 : 2;
}
#endif
