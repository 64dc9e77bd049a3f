// Flash-image loader against fake flash devices and real gzip files.
#include "serial/flash_loader.h"

#include "mfw/control_protocol.h"
#include "vp_testing/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A flash device as the loader sees it: walks its contents in blocks from offset 0.
struct FakeFlash {
    std::vector<uint8_t> contents;
    uint32_t block;
    Quorvel_Top_NMS::FlashLoaderPort_93 port;
    FakeFlash(std::size_t size, uint8_t fill, uint32_t blockSize = 64 * 1024) : contents(size, fill), block(blockSize) {
        port.loadFlashFile.bindFunction([this](FlashLoader* l) -> unsigned int {
            uint32_t done = 0;
            while (done < contents.size()) {
                uint32_t want = std::min<uint32_t>(block, static_cast<uint32_t>(contents.size()) - done);
                uint32_t got = l->loadData(contents.data() + done, want);
                done += got;
                if (got < want) break;
            }
            return done;
        });
        port.saveFlashFile.bindFunction([this](FlashLoader* l) -> unsigned int {
            uint32_t done = 0;
            while (done < contents.size()) {
                uint32_t want = std::min<uint32_t>(block, static_cast<uint32_t>(contents.size()) - done);
                uint32_t put = l->saveData(contents.data() + done, want);
                done += put;
                if (put == 0) break;
            }
            return done;
        });
    }
};

struct Loader {
    std::unique_ptr<FlashLoaderImpl> impl;
    mfw::MFWControlProtocol parent;
    std::vector<std::pair<int, std::string>> messages;
    explicit Loader(const mfw::Params& params) {
        impl = std::make_unique<FlashLoaderImpl>("board:loader", nullptr, params);
        parent.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(s, t); });
        parent.connectTo(impl->controlPort());
    }
    std::string text() const {
        std::string all;
        for (const auto& m : messages) all += std::to_string(m.first) + ": " + m.second;
        return all;
    }
};

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void sh(const std::string& command) {
    auto r = vp_testing::runChild("/bin/sh", {"-c", command});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << command << ": " << r.err;
}

// What zcat makes of a file.
std::vector<uint8_t> unzipped(const std::string& path) {
    auto r = vp_testing::runChild("/bin/sh", {"-c", "zcat '" + path + "'"});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> v = a;
    v.insert(v.end(), b.begin(), b.end());
    return v;
}

constexpr std::size_t MiB = 1024 * 1024;

} // namespace

TEST(FlashLoader, LoadsDevicesBackToBackInPortOrderAndSavesTheSameLayout) {
    vp_testing::TempDir dir;
    auto first = pattern(MiB, 1), second = pattern(MiB, 2);
    writeFile(dir.file("image"), concat(first, second));
    sh("gzip -c '" + dir.file("image") + "' > '" + dir.file("image.gz") + "'");

    Loader l({{"fname", dir.file("image.gz")}, {"fnameWrite", dir.file("saved.gz")}});
    FakeFlash a(MiB, 0xEE), b(MiB, 0xEE, 100000); // blocks need not divide the size
    l.impl->port(0).connectTo(a.port);
    l.impl->port(2).connectTo(b.port);
    l.parent.interconnect();
    EXPECT_EQ(a.contents, first);
    EXPECT_EQ(b.contents, second);
    EXPECT_EQ(l.text(), "1: board.loader: FlashLoader: Loaded 2048 kB from file '" + dir.file("image.gz") + "'\n");
    EXPECT_TRUE(l.impl->loaded());
    l.parent.reset(0); // loaded: no second load
    EXPECT_EQ(l.messages.size(), 1u);

    b.contents[7] = 0x42;
    l.parent.terminate();
    EXPECT_EQ(l.messages.back().second, "board.loader: FlashLoader: Saved 2MB to file '" + dir.file("saved.gz") + "'\n");
    auto expect = concat(first, b.contents);
    EXPECT_EQ(unzipped(dir.file("saved.gz")), expect);
    // A new image gets the usual permissions, not those of a private temporary file.
    struct stat st;
    ASSERT_EQ(::stat(dir.file("saved.gz").c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // No temporary file is left beside the image.
    auto r = vp_testing::runChild("/bin/sh", {"-c", "ls '" + dir.path() + "'"});
    EXPECT_EQ(r.out, "image\nimage.gz\nsaved.gz\n");
}

TEST(FlashLoader, PlainImageLoadsLikeACompressedOne) {
    vp_testing::TempDir dir;
    auto data = pattern(5000, 3);
    writeFile(dir.file("plain.bin"), data);
    Loader l({{"fname", dir.file("plain.bin")}});
    FakeFlash a(5000, 0);
    l.impl->port(1).connectTo(a.port);
    l.parent.interconnect();
    EXPECT_EQ(a.contents, data);
    EXPECT_EQ(l.text(), "1: board.loader: FlashLoader: Loaded 5 kB from file '" + dir.file("plain.bin") + "'\n");
}

// A composition wires the devices by the published names; each name is its place in the image.
TEST(FlashLoader, DevicesWiredByNameLoadInNameOrder) {
    vp_testing::TempDir dir;
    auto data = pattern(4 * 1000, 4);
    writeFile(dir.file("plain.bin"), data);
    Loader l({{"fname", dir.file("plain.bin")}});
    std::vector<std::unique_ptr<FakeFlash>> flashes;
    for (const char* name : {"flash_device3", "flash_device1", "flash_device2", "flash_device0"}) {
        flashes.emplace_back(new FakeFlash(1000, 0));
        mfw::Port* port = l.impl->lookupPort(name);
        ASSERT_NE(port, nullptr) << name;
        port->connectTo(flashes.back()->port);
    }
    l.parent.interconnect();
    const int place[] = {3, 1, 2, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(flashes[i]->contents, std::vector<uint8_t>(data.begin() + place[i] * 1000,
                                                             data.begin() + (place[i] + 1) * 1000))
            << i;
}

TEST(FlashLoader, MissingImageIsReportedAtInterconnectAndOnceMoreAtTheFirstReset) {
    vp_testing::TempDir dir;
    std::string missing = dir.file("nope.gz");
    Loader l({{"fname", missing}});
    FakeFlash a(4096, 0x11);
    l.impl->port(0).connectTo(a.port);
    testing::internal::CaptureStdout();
    l.parent.interconnect();
    l.parent.reset(0);
    l.parent.reset(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " - Couldn't open file: " + missing + "\n - Couldn't open file: " + missing + "\n");
    std::string warning = "0: board.loader: FlashLoader: Error while reading file '" + missing + "'!\n";
    EXPECT_EQ(l.text(), warning + warning);
    EXPECT_EQ(a.contents, std::vector<uint8_t>(4096, 0x11));
}

TEST(FlashLoader, ShortImagesReportWhatWasLoadedAndCorruptOnesWarn) {
    vp_testing::TempDir dir;
    auto data = pattern(3 * 65536, 4);
    writeFile(dir.file("img"), data);
    sh("gzip -c '" + dir.file("img") + "' > '" + dir.file("full.gz") + "'");
    const std::size_t gzSize = readFile(dir.file("full.gz")).size();
    // Truncated inside the compressed data, a damaged trailer checksum, garbage in the middle.
    sh("head -c " + std::to_string(gzSize / 2) + " '" + dir.file("full.gz") + "' > '" + dir.file("cut.gz") + "'");
    auto bytes = readFile(dir.file("full.gz"));
    bytes[bytes.size() - 6] ^= 0xFF; // CRC-32
    writeFile(dir.file("crc.gz"), bytes);
    bytes = readFile(dir.file("full.gz"));
    for (std::size_t i = gzSize / 3; i < gzSize / 3 + 64; ++i) bytes[i] = 0x55;
    writeFile(dir.file("garbage.gz"), bytes);

    writeFile(dir.file("empty"), {});

    // A short image is a load reported by what it held (no second try at the first reset); a
    // damaged one warns and an empty one says nothing, and both are tried again.
    struct Case {
        const char* file;
        std::size_t deviceSize;
        const char* expect; // null: no message
        int severity;
        bool loaded;
    };
    const Case cases[] = {
        {"full.gz", 4 * 65536, "board.loader: FlashLoader: Loaded 192 kB from file '", 1, true},
        {"cut.gz", 3 * 65536, "Error while reading file", 0, false},
        {"crc.gz", 3 * 65536, "Error while reading file", 0, false},
        {"garbage.gz", 3 * 65536, "Error while reading file", 0, false},
        {"empty", 3 * 65536, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        Loader l({{"fname", dir.file(c.file)}});
        FakeFlash a(c.deviceSize, 0), b(4096, 0x77);
        l.impl->port(0).connectTo(a.port);
        l.impl->port(1).connectTo(b.port);
        l.parent.interconnect();
        if (c.expect) {
            EXPECT_NE(l.text().find(c.expect), std::string::npos) << c.file << ": " << l.text();
            ASSERT_EQ(l.messages.size(), 1u) << c.file << ": " << l.text();
            EXPECT_EQ(l.messages.at(0).first, c.severity) << c.file;
        } else {
            EXPECT_EQ(l.text(), "") << c.file;
        }
        if (!c.loaded) {
            EXPECT_EQ(l.text().find("Loaded"), std::string::npos) << c.file;
        }
        EXPECT_EQ(l.impl->loaded(), c.loaded) << c.file;
        EXPECT_EQ(b.contents, std::vector<uint8_t>(4096, 0x77)) << c.file << ": a later device gets nothing";
        const std::size_t before = l.messages.size();
        l.parent.reset(0);
        EXPECT_EQ(l.messages.size(), c.loaded ? before : 2 * before) << c.file << ": " << l.text();
    }
    // The whole image into an exact fit: no warning.
    Loader ok({{"fname", dir.file("full.gz")}});
    FakeFlash exact(3 * 65536, 0);
    ok.impl->port(3).connectTo(exact.port);
    ok.parent.interconnect();
    EXPECT_EQ(exact.contents, data);
    EXPECT_EQ(ok.text(), "1: board.loader: FlashLoader: Loaded 192 kB from file '" + dir.file("full.gz") + "'\n");
}

TEST(FlashLoader, FailedSavesKeepTheOldImage) {
    vp_testing::TempDir dir;
    auto old = pattern(1000, 5);
    writeFile(dir.file("keep.gz"), old);
    sh("mkdir '" + dir.file("adir") + "'");

    // A directory cannot be opened as an image: the open message and the warning.
    {
        Loader l({{"fnameWrite", dir.file("adir")}});
        FakeFlash a(4096, 1);
        l.impl->port(0).connectTo(a.port);
        testing::internal::CaptureStdout();
        l.parent.terminate();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " - Couldn't open file: " + dir.file("adir") + "\n");
        EXPECT_EQ(l.text(), "0: board.loader: FlashLoader: Error while writing file '" + dir.file("adir") + "'\n");
    }
    // A directory that does not exist: the open message and the warning.
    {
        std::string bad = dir.file("no/such/dir/img.gz");
        Loader l({{"fnameWrite", bad}});
        testing::internal::CaptureStdout();
        l.parent.terminate();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), " - Couldn't open file: " + bad + "\n");
        EXPECT_EQ(l.text(), "0: board.loader: FlashLoader: Error while writing file '" + bad + "'\n");
    }
    // Writes that fail part way (the file-size limit): the old image is untouched.
    {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {64 * 1024, 64 * 1024};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        Loader l({{"fnameWrite", dir.file("keep.gz")}});
        FakeFlash a(2 * MiB, 0);
        a.contents = pattern(2 * MiB, 6); // incompressible
        l.impl->port(0).connectTo(a.port);
        l.parent.terminate();
        EXPECT_NE(l.text().find("Error while writing file '" + dir.file("keep.gz") + "'"), std::string::npos)
            << l.text();
        EXPECT_EQ(l.text().find("Saved"), std::string::npos);
        EXPECT_EQ(readFile(dir.file("keep.gz")), old);
    }
    auto r = vp_testing::runChild("/bin/sh", {"-c", "ls '" + dir.path() + "'"});
    EXPECT_EQ(r.out, "adir\nkeep.gz\n");
}

// The save goes where the name leads: through a link to the file it names (the link stays a
// link), and into a device as it is (a device node is never replaced by a file).
TEST(FlashLoader, SavesFollowLinksAndWriteDevicesInPlace) {
    vp_testing::TempDir dir;
    auto data = pattern(3000, 8);
    // Saves the data to `name` and gives the file type that the name then has.
    auto save = [&](const std::string& name) -> mode_t {
        Loader l({{"fnameWrite", dir.file(name)}});
        FakeFlash a(3000, 0);
        a.contents = data;
        l.impl->port(0).connectTo(a.port);
        l.parent.terminate();
        EXPECT_EQ(l.text(), "1: board.loader: FlashLoader: Saved 0MB to file '" + dir.file(name) + "'\n");
        struct stat st;
        EXPECT_EQ(::lstat(dir.file(name).c_str(), &st), 0);
        return st.st_mode & S_IFMT;
    };
    sh("mkdir '" + dir.file("real") + "' && printf old > '" + dir.file("real/img.gz") + "' && ln -s real/img.gz '" +
       dir.file("link.gz") + "'");
    EXPECT_EQ(save("link.gz"), S_IFLNK) << "the link is kept";
    EXPECT_EQ(unzipped(dir.file("real/img.gz")), data);
    EXPECT_EQ(vp_testing::runChild("/bin/sh", {"-c", "ls '" + dir.file("real") + "'"}).out, "img.gz\n");
    // A node of the null device of our own (making one needs the right to; without it there is
    // no device to write here).
    if (::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return;
    EXPECT_EQ(save("null"), S_IFCHR) << "still the device";
    EXPECT_EQ(vp_testing::runChild("/bin/sh", {"-c", "ls '" + dir.path() + "'"}).out, "link.gz\nnull\nreal\n");
}

TEST(FlashLoader, NoneEmptyAndUnconnectedCases) {
    vp_testing::TempDir dir;
    {
        Loader l({});
        FakeFlash a(4096, 9);
        l.impl->port(0).connectTo(a.port);
        testing::internal::CaptureStdout();
        l.parent.interconnect();
        l.parent.reset(0);
        l.parent.terminate();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(l.messages.empty());
        EXPECT_TRUE(l.impl->loaded());
    }
    {
        Loader l({{"fname", ""}, {"fnameWrite", ""}});
        l.parent.interconnect();
        l.parent.terminate();
        EXPECT_EQ(l.text(), "0: board.loader: FlashLoader: fname parameter is empty. Nothing loaded.\n"
                            "0: board.loader: FlashLoader: fnameWrite parameter is empty. Nothing saved.\n");
    }
    {
        // Nothing connected: no load message, and an empty gzip stream is saved.
        writeFile(dir.file("x"), pattern(10, 7));
        Loader l({{"fname", dir.file("x")}, {"fnameWrite", dir.file("empty.gz")}});
        l.parent.interconnect();
        EXPECT_TRUE(l.messages.empty());
        EXPECT_FALSE(l.impl->loaded());
        l.parent.terminate();
        EXPECT_EQ(l.text(), "1: board.loader: FlashLoader: Saved 0MB to file '" + dir.file("empty.gz") + "'\n");
        EXPECT_TRUE(unzipped(dir.file("empty.gz")).empty());
    }
}

TEST(FlashLoader, TotalsOfFourGibibytesAndMoreDoNotWrap) {
    vp_testing::TempDir dir;
    sh("printf '' | gzip -c > '" + dir.file("e.gz") + "'");
    Loader l({{"fname", dir.file("e.gz")}, {"fnameWrite", dir.file("out.gz")}});
    // Devices that report 3 GiB each without moving bytes.
    Quorvel_Top_NMS::FlashLoaderPort_93 big[2];
    for (auto& p : big) {
        p.loadFlashFile.bindFunction([](FlashLoader*) -> unsigned int { return 0xC0000000u; });
        p.saveFlashFile.bindFunction([](FlashLoader*) -> unsigned int { return 0xC0000000u; });
    }
    l.impl->port(0).connectTo(big[0]);
    l.impl->port(1).connectTo(big[1]);
    l.parent.interconnect();
    l.parent.terminate();
    EXPECT_EQ(l.text(), "1: board.loader: FlashLoader: Loaded 6144 MB from file '" + dir.file("e.gz") + "'\n"
                        "1: board.loader: FlashLoader: Saved 6144MB to file '" + dir.file("out.gz") + "'\n");
}

TEST(FlashLoader, SizeText) {
    struct Case {
        uint64_t total;
        const char* text;
    };
    const Case cases[] = {{0, "0 bytes"},          {4096, "4096 bytes"},     {4097, "5 kB"},
                          {4194304, "4096 kB"},    {4194305, "5 MB"},        {64 * MiB, "64 MB"},
                          {6442450944ull, "6144 MB"}};
    for (const auto& c : cases) EXPECT_EQ(FlashLoaderImpl::sizeText(c.total), c.text) << c.total;
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
