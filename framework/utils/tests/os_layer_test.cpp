#include "vqm/os.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mfw/singleton.h"
#include "vqm/environment.h"

namespace {

std::string makeTempDir() {
    char pattern[] = "/tmp/vp_os_layer_XXXXXX";
    const char* d = mkdtemp(pattern);
    return d ? d : "";
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

std::string probePlugin() {
    std::string dir;
    if (getExecutableDirectory(dir) != 0)
        return "";
    std::string p = dir + "/libvp_utils_probe_plugin.so";
    return isRegularFile(p) ? p : "";
}

TEST(OsLayerPaths, ExecutableAndModuleDirectories) {
    std::string exe;
    ASSERT_EQ(getExecutableDirectory(exe), 0);
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    buf[n] = '\0';
    std::string self = getCanonicalPath(buf);
    EXPECT_EQ(exe, self.substr(0, self.rfind('/')));

    std::string mine;
    ASSERT_EQ(getModuleDirectory(reinterpret_cast<const void*>(&makeTempDir), mine), 0);
    EXPECT_EQ(mine, exe);

    // A function of the C++ runtime's shared library: clang's sanitizers put their own free in
    // the program, so a C library function is no sure sign of another module.
    std::string runtime;
    ASSERT_EQ(getModuleDirectory(reinterpret_cast<const void*>(&std::terminate), runtime), 0);
    EXPECT_NE(runtime, exe);
    EXPECT_TRUE(isDirectory(runtime));

    std::string untouched = "keep";
    EXPECT_EQ(getModuleDirectory(nullptr, untouched), EINVAL);
    EXPECT_EQ(untouched, "keep");
}

// Re-run of this program from a copy: prints its executable directory and stops.
TEST(OsLayerPaths, PrintExecutableDirectoryWhenAsked) {
    if (!std::getenv("VP_OS_LAYER_PRINT_EXE_DIR"))
        GTEST_SKIP();
    std::string dir;
    int rc = getExecutableDirectory(dir);
    std::printf("[%d:%s]\n", rc, dir.c_str());
}

TEST(OsLayerPaths, LongExecutablePathIsReadWhole) {
    std::string base = makeTempDir();
    ASSERT_FALSE(base.empty());
    std::string dir = base;
    for (int i = 0; i < 4; ++i) {
        dir += "/" + std::string(100, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_GT(dir.size(), 400u);
    std::string copy = dir + "/os_layer_copy";
    copyFile("/proc/self/exe", copy);
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    std::string cmd = "VP_OS_LAYER_PRINT_EXE_DIR=1 '" + copy +
                      "' --gtest_filter=OsLayerPaths.PrintExecutableDirectoryWhenAsked 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    EXPECT_NE(out.find("[0:" + getCanonicalPath(dir) + "]"), std::string::npos) << out;
    std::string rm = "rm -rf '" + base + "'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
}

TEST(OsLayerPaths, FilesDirectoriesAndCanonicalForms) {
    std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    std::string file = dir + "/f.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(isRegularFile(file));
    EXPECT_FALSE(isRegularFile(dir));
    EXPECT_TRUE(isAbsolutePath("/a"));
    EXPECT_FALSE(isAbsolutePath("a/b"));
    EXPECT_FALSE(isAbsolutePath(""));
    EXPECT_EQ(getCanonicalPath(""), "");
    EXPECT_EQ(getCanonicalPath(dir + "/missing"), "");
    EXPECT_EQ(getCanonicalPath(dir + "/./f.txt"), getCanonicalPath(file));
    EXPECT_EQ(getCanonicalFilePath(dir), "");
    EXPECT_EQ(getCanonicalFilePath(dir + "//f.txt"), getCanonicalPath(file));
    EXPECT_EQ(findFileInDirectory(dir, "f.txt"), getCanonicalPath(file));
    EXPECT_EQ(findFileInDirectory(dir, "missing"), "");
    EXPECT_EQ(findFileInDirectory("", "f.txt"), "");
    EXPECT_EQ(findFileInDirectory("/", getCanonicalPath(dir).substr(1)), ""); // a directory
    EXPECT_EQ(getCurrentDirectory(), getCanonicalPath("."));
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

TEST(OsLayerPaths, MakeDirectoriesCreatesOnlyWhatIsMissing) {
    std::string base = makeTempDir();
    ASSERT_FALSE(base.empty());
    std::string target = base + "/x/../y/z";
    MakeDirectoriesStatus status;
    std::string made = makeDirectories(target, status);
    EXPECT_EQ(status, MakeDirectoriesStatus::Created);
    EXPECT_EQ(made, getCanonicalPath(base + "/y/z"));
    EXPECT_TRUE(isDirectory(base + "/y/z"));
    EXPECT_FALSE(isDirectory(base + "/x"));

    // Again: nothing created, and the caller can tell that from a failure.
    EXPECT_EQ(makeDirectories(target, status), "");
    EXPECT_EQ(status, MakeDirectoriesStatus::AlreadyExists);

    EXPECT_EQ(makeDirectories("rel/dir", status), "");
    EXPECT_EQ(status, MakeDirectoriesStatus::Failed);
    EXPECT_EQ(makeDirectories("/../../x", status), "");
    EXPECT_EQ(status, MakeDirectoriesStatus::Failed);

    // A file in the way makes mkdir fail.
    std::ofstream(base + "/file") << "x";
    EXPECT_EQ(makeDirectories(base + "/file/sub", status), "");
    EXPECT_EQ(status, MakeDirectoriesStatus::Failed);

    // The creator sees each missing component in order; the result keeps a trailing "/".
    std::vector<std::string> seen;
    std::string r = makeDirectoryPath(base + "/./p/q", [&](const std::string& p) {
        seen.push_back(p);
        return makeDirectory(p);
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], base + "/p");
    EXPECT_EQ(seen[1], base + "/p/q");
    EXPECT_EQ(r, base + "/p/q/");
    seen.clear();
    EXPECT_EQ(makeDirectoryPath(base + "/k/l", [&](const std::string& p) {
                  seen.push_back(p);
                  return false;
              }),
              "");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(makeDirectoryPath("/", makeDirectory), "");

    std::string cmd = "rm -rf '" + base + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(OsLayerLoading, SearchesBesideModuleThenExecutableThenBareName) {
    std::string plugin = probePlugin();
    ASSERT_FALSE(plugin.empty());
    std::string dir = makeTempDir();
    std::string a = dir + "/liba_probe.so", b = dir + "/libb_probe.so";
    copyFile(plugin, a);
    copyFile(plugin, b);

    // First place: beside the module that holds the address.
    void* ha = openSharedLibraryLocked(a);
    ASSERT_NE(ha, nullptr);
    void* sym = findSharedLibrarySymbol(ha, "probe_table");
    ASSERT_NE(sym, nullptr);
    std::ostringstream errors;
    void* hb = loadSharedLibraryBesideModule(sym, "libb_probe.so", errors);
    EXPECT_NE(hb, nullptr);
    EXPECT_EQ(errors.str(), "");

    // Second place: beside the executable (the address lies in the C library).
    std::string exeDir;
    ASSERT_EQ(getExecutableDirectory(exeDir), 0);
    std::string name = "libvp_os_layer_copy_" + std::to_string(getpid()) + ".so";
    copyFile(plugin, exeDir + "/" + name);
    void* hc = loadSharedLibraryBesideModule(reinterpret_cast<const void*>(&std::free), name, errors);
    EXPECT_NE(hc, nullptr);
    EXPECT_EQ(errors.str(), "");
    std::remove((exeDir + "/" + name).c_str());

    // Nowhere: three loader texts, one a line.
    void* none = loadSharedLibraryBesideModule(reinterpret_cast<const void*>(&std::free), "libvp_nowhere.so", errors);
    EXPECT_EQ(none, nullptr);
    std::string text = errors.str();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u) << text;
    for (const std::string& l : lines)
        EXPECT_NE(l.find("libvp_nowhere.so"), std::string::npos) << l;

    // An unknown module leaves its line empty.
    std::ostringstream errors2;
    EXPECT_EQ(loadSharedLibraryBesideModule(nullptr, "libvp_nowhere.so", errors2), nullptr);
    EXPECT_EQ(errors2.str().substr(0, 1), "\n");

    EXPECT_TRUE(closeSharedLibrary(hb));
    EXPECT_TRUE(closeSharedLibrary(hc));
    EXPECT_TRUE(closeSharedLibrary(ha));
    EXPECT_FALSE(closeSharedLibrary(nullptr));
    EXPECT_EQ(openSharedLibraryLocked(""), nullptr);
    EXPECT_EQ(getDlErrorText(), "");
    std::remove(a.c_str());
    std::remove(b.c_str());
    rmdir(dir.c_str());
}

// The operating-system layer holds its reference to the process-wide library lock from the
// program's start-up on, before any library is opened.
TEST(OsLayerLoading, TheLibraryLockIsResolvedWhileTheProgramLoads) {
    EXPECT_EQ(mfw::singletonUsageCount(vqm::kDlMutexKey), 1u);
    void* registered = mfw::singletonLookup(vqm::kDlMutexKey, false);
    ASSERT_NE(registered, nullptr);
    std::string plugin = probePlugin();
    ASSERT_FALSE(plugin.empty());
    void* h = openSharedLibraryLocked(plugin);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(registered, static_cast<void*>(&vqm::dlMutex()));
    EXPECT_EQ(mfw::singletonUsageCount(vqm::kDlMutexKey), 1u); // an open takes no reference
    EXPECT_TRUE(closeSharedLibrary(h));
}

TEST(OsLayerLoading, ConcurrentOpensAreSerialisedAndSucceed) {
    std::string plugin = probePlugin();
    ASSERT_FALSE(plugin.empty());
    std::vector<std::thread> threads;
    std::vector<void*> handles(8, nullptr);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { handles[i] = openSharedLibraryLocked(plugin); });
    for (auto& t : threads)
        t.join();
    for (void* h : handles) {
        EXPECT_NE(h, nullptr);
        EXPECT_TRUE(closeSharedLibrary(h));
    }
}

TEST(OsLayerLoading, FlagsOfTheCallersChoice) {
    std::string plugin = probePlugin();
    ASSERT_FALSE(plugin.empty());
    EXPECT_EQ(openSharedLibraryLocked("", RTLD_LAZY), nullptr);
    void* h = openSharedLibraryLocked(plugin, RTLD_LAZY | RTLD_GLOBAL);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(findSharedLibrarySymbol(h, "probe_table"), nullptr);
    // Already loaded: RTLD_NOLOAD finds it without loading anything.
    void* again = openSharedLibraryLocked(plugin, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(again, h);
    closeSharedLibrary(again);
    EXPECT_TRUE(closeSharedLibrary(h));
    EXPECT_EQ(openSharedLibraryLocked("/nonexistent/libnothing.so", RTLD_LAZY), nullptr);
    EXPECT_NE(getDlErrorText(), "");
}

extern "C" int vp_os_layer_probe_symbol(int x) { return x + 1; }

TEST(OsLayerSymbols, LookupAndDescribe) {
    EXPECT_EQ(findGlobalSymbol("strlen"), dlsym(RTLD_DEFAULT, "strlen"));
    EXPECT_EQ(findGlobalSymbol("vp_no_such_symbol_anywhere"), nullptr);
    std::string plugin = probePlugin();
    ASSERT_FALSE(plugin.empty());
    void* h = openSharedLibraryLocked(plugin);
    ASSERT_NE(h, nullptr);
    auto* f = static_cast<const char*>(findSharedLibrarySymbol(h, "probe_table"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(findSharedLibrarySymbol(h, "vp_no_such_symbol_anywhere"), nullptr);
    std::string name;
    uint64_t offset = 99;
    ASSERT_TRUE(describeCodeAddress(f + 1, name, offset));
    EXPECT_EQ(name, "probe_table");
    EXPECT_EQ(offset, 1u);
    closeSharedLibrary(h);
    EXPECT_FALSE(describeCodeAddress(nullptr, name, offset));
    int stackValue = 0;
    EXPECT_FALSE(describeCodeAddress(&stackValue, name, offset));
}

TEST(OsLayerTime, CalendarConversions) {
    time_t t = 86400 + 3661;
    struct tm utc;
    ASSERT_TRUE(toUniversalTime(&t, &utc));
    EXPECT_EQ(utc.tm_year, 70);
    EXPECT_EQ(utc.tm_mday, 2);
    EXPECT_EQ(utc.tm_hour, 1);
    EXPECT_EQ(utc.tm_min, 1);
    EXPECT_EQ(utc.tm_sec, 1);
    struct tm local;
    EXPECT_TRUE(toLocalTime(&t, &local));
    EXPECT_FALSE(toUniversalTime(nullptr, &utc));
}

TEST(OsLayerFormatting, PrintfHelperGrowsAndAppends) {
    qzs::QzsPrintfHelper h;
    EXPECT_EQ(h.capacity(), 256u);
    std::string big(300, 'a');
    EXPECT_EQ(std::string(h.append("%s", big.c_str())), big);
    EXPECT_EQ(h.capacity(), 256u + 4u * 300u);
    h.clear();
    h.append("ab");
    h.append("cd");
    EXPECT_STREQ(h.text(), "abcd");
    EXPECT_EQ(h.freeSpace(), h.capacity() - 2); // the last append is skipped at the next one
    h.shrink();
    EXPECT_EQ(h.capacity(), 2u);
    EXPECT_STREQ(h.append("%d", 12345), "12345");
    EXPECT_FALSE(h.truncated());

    // An exact fit counts as not fitting and grows.
    qzs::QzsPrintfHelper e;
    std::string fill(255, 'b');
    e.append("%s", fill.c_str());
    EXPECT_GT(e.capacity(), 256u);
    EXPECT_EQ(std::string(e.text()), fill);

    e.reserve(10);
    uint32_t cap = e.capacity(), free = e.freeSpace();
    e.reserve(free);
    EXPECT_EQ(e.capacity(), cap + 2 * free);
}

TEST(OsLayerFormatting, OverlongAppendIsDroppedAndReported) {
    qzs::QzsPrintfHelper h;
    h.append("keep");
    std::string huge(3 * 1024 * 1024, 'z');
    EXPECT_STREQ(h.append("%s", huge.c_str()), "keep");
    EXPECT_TRUE(h.truncated());
    EXPECT_STREQ(h.append("!"), "keep!");
    h.clear();
    EXPECT_FALSE(h.truncated());

    bool truncated = false;
    EXPECT_EQ(formatToString(truncated, "%d-%s", 7, "x"), "7-x");
    EXPECT_FALSE(truncated);
    EXPECT_EQ(formatToString(truncated, "%s", huge.c_str()), "");
    EXPECT_TRUE(truncated);
    EXPECT_EQ(formatToString("%d-%s", 7, "x"), "7-x");
    std::string mid(1024 * 1024, 'm');
    EXPECT_EQ(formatToString(truncated, "%s", mid.c_str()), mid);
    EXPECT_FALSE(truncated);
}

TEST(OsLayerFormatting, SmallFormatBufferInlineAndHeap) {
    struct Case {
        size_t length;
    } cases[] = {{0}, {10}, {253}, {254}, {255}, {1000}};
    for (const Case& c : cases) {
        std::string s(c.length, 'q');
        SmallFormatBuffer b;
        b.format("%s", s.c_str());
        EXPECT_EQ(std::string(b.c_str()), s) << c.length;
        EXPECT_FALSE(b.truncated());
    }
}

TEST(OsLayerFormatting, HexBytesKeepStreamFormat) {
    const uint8_t three[] = {0x00, 0x0A, 0xFF};
    std::ostringstream os;
    os << std::setfill('*') << std::uppercase;
    os.width(7);
    std::ios_base::fmtflags before = os.flags();
    printHexBytes(os, three, 3, "  ", false, false);
    EXPECT_EQ(os.str(), " 00 0A FF");
    EXPECT_EQ(os.fill(), '*');
    EXPECT_EQ(os.width(), 7);
    EXPECT_EQ(os.flags(), before);

    std::ostringstream back;
    printHexBytes(back, three, 3, "", true, true);
    EXPECT_EQ(back.str(), " ff 0a 00\n");

    std::vector<uint8_t> twenty(20);
    for (int i = 0; i < 20; ++i)
        twenty[i] = static_cast<uint8_t>(i);
    std::ostringstream lines;
    printHexBytes(lines, twenty.data(), 20, ">>", false, false);
    EXPECT_EQ(lines.str(), " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n>> 10 11 12 13");
    std::ostringstream exact;
    printHexBytes(exact, twenty.data(), 16, ">>", false, false);
    EXPECT_EQ(exact.str().find('\n'), std::string::npos);
}

} // namespace
