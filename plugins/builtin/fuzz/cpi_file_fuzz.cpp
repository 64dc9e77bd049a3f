// The class-file reader, the profile build and a few cycle lookups on damaged class files. The
// input is up to four files separated by NUL bytes: "cpi.txt", then "inc0.txt" ... "inc2.txt",
// all in one temporary directory, so includes resolve there.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cpiperclass/parser.h"
#include "cpiperclass/profiles.h"

namespace {

// The directory is made on the first call and shared by all later inputs of the process; if
// mkdtemp fails, plain /tmp takes its place. mkdtemp overwrites the six X characters in place, so
// the template has to be a writable array and not a string literal.
std::string tempDir() {
    static std::string dir = [] {
        char t[] = "/tmp/cpi_fuzzXXXXXX";
        return std::string(::mkdtemp(t) ? t : "/tmp");
    }();
    return dir;
}

int runOne(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::failbit); // the reader's messages are not the point here
    std::cout.setstate(std::ios::failbit);
    const std::string dir = tempDir();
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        // Only the first three NUL bytes split the input; a fourth one is an ordinary byte of the
        // last part. The bytes A, NUL, B give cpi.txt "A" and inc0.txt "B".
        if (data[i] == 0 && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    for (size_t i = 0; i < 4; ++i) {
        const std::string name = dir + (i == 0 ? "/cpi.txt" : "/inc" + std::to_string(i - 1) + ".txt");
        // Each run rewrites all four names, the absent parts as empty files, so that no include
        // sees content left by an earlier input. The temporary stream closes at the end of the
        // statement, before the parser opens the file.
        std::ofstream(name, std::ios::binary | std::ios::trunc) << (i < parts.size() ? parts[i] : std::string());
    }
    CPIPerClass::CPIPerClassParser parser;
    if (parser.ReadFile(dir + "/cpi.txt") == 0) {
        CPIPerClass::CpuProfileSet set;
        // The result is not looked at: the lookups below run on whatever profiles a failed build
        // leaves behind.
        set.Build(parser.store());
        for (const char* cpu : {"IRX470", "Default QEV Core", "x"}) {
            CPIPerClass::HandlerImplementation h(&set.FindProfile(cpu));
            // The code types 2 and 7 are not among those the handler interface lists, so they try
            // the unsupported case next to the known ones.
            for (uint32_t op : {0u, 0x10u, 0xF000B500u, 0xFFFFFFFFu})
                for (int code : {0, 1, 2, 3, 4, 7}) h.ComputeCpi(op, code);
        }
        std::string mapped;
        set.MatchInstance("top.cpu0", mapped);
    }
    std::cerr.clear();
    std::cout.clear();
    return 0;
}

} // namespace

#ifndef VP_CPI_FILE_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return runOne(data, size); }
#else
int main(int argc, char** argv) {
    size_t runs = 0;
    auto replay = [&runs](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration. A path that cannot be opened yields no bytes and still runs, and
        // counts, as an empty input.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        runOne(bytes.data(), bytes.size());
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
    // A replay that found no input at all exits with 2, so that an empty corpus directory does not
    // pass for a success.
    return runs ? 0 : 2;
}
#endif
