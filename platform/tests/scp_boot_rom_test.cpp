// The system control processor's boot ROM is a flash memory filled and saved by its flash-image
// loader, and its watchdog may stop the run instead of resetting: both through the real binary,
// with a boot program that programs the watchdog.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildResult;
using vp_testing::TempDir;

constexpr std::size_t kRomSize = 0x80000;
const std::string kLoader = "Quorvel_Top.css.scp.ROMloader: FlashLoader: ";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The boot program: the watchdog at 0x44006000 counts 10 ticks with its interrupt and its reset
// enabled, so its second time-out asks for a reset (or, with simhalt, a stop); then it spins.
const char* const kBootProgram = "        .word 0x20040000\n"
                                 "        .word start + 1\n"
                                 "start:\n"
                                 "        LA   r1, 0x44006000\n"
                                 "        LI   r2, 10\n"
                                 "        STW  r2, [r1, 0]            ; load\n"
                                 "        LI   r2, 3\n"
                                 "        STW  r2, [r1, 8]            ; interrupt and reset enabled\n"
                                 "spin:\n"
                                 "        B    spin\n";

// The ROM image of the boot program, plain (a loader reads plain files as gzip ones).
std::vector<uint8_t> romImage(const TempDir& dir) {
    dir.write("boot.s", kBootProgram);
    const ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--raw", "-o", dir.file("boot.bin"), dir.file("boot.s")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string code = TempDir::read(dir.file("boot.bin"));
    std::vector<uint8_t> image(code.begin(), code.end());
    image.resize(kRomSize);
    for (std::size_t i = 0x1000; i < kRomSize; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    dir.write("rom.bin", std::string(image.begin(), image.end()));
    return image;
}

std::vector<uint8_t> unzipped(const std::string& path) {
    const ChildResult r = vp_testing::runChild("/bin/sh", {"-c", "zcat '" + path + "'"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

} // namespace

// The ROM boots from the loaded image, a debugger's write changes it, and the save at the end
// holds the ROM's whole contents as the run left them.
TEST(ScpBootRom, LoadsFromTheImageAndSavesWhatTheRomHolds) {
    TempDir dir;
    std::vector<uint8_t> image = romImage(dir);
    dir.write("mark.bin", "MARKDATA");
    const ChildResult r = vp_testing::runPlatform(vp_testing::withBoardDemoSettings({"-C", "css.scp.ROMloader.fname=" + dir.file("rom.bin"), "-C",
                  "css.scp.ROMloader.fnameWrite=" + dir.file("saved.gz"), "--data",
                  "Quorvel_Top.css.scp.ROM=" + dir.file("mark.bin") + "@0x70000", "--simlimit", "0.01", "--stat"}));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string loaded = "Info: Quorvel_Top: " + kLoader + "Loaded 512 kB from file '" + dir.file("rom.bin") + "'\n";
    const std::string saved = "Info: Quorvel_Top: " + kLoader + "Saved 0MB to file '" + dir.file("saved.gz") + "'\n";
    ASSERT_TRUE(has(r.out, loaded)) << r.out;
    ASSERT_TRUE(has(r.out, saved)) << r.out;
    EXPECT_LT(r.out.find(loaded), r.out.find(saved));
    EXPECT_FALSE(has(r.out, "Quorvel_Top.css.scp.qevtrevikm7ct       :   0.00 MIPS")) << "the core ran from the ROM\n" << r.out;
    const std::string mark = "MARKDATA";
    std::copy(mark.begin(), mark.end(), image.begin() + 0x70000);
    const std::vector<uint8_t> out = unzipped(dir.file("saved.gz"));
    ASSERT_EQ(out.size(), kRomSize);
    EXPECT_TRUE(out == image) << "the saved image is the ROM's contents";
}

// A save file the user may not write (the user's own image, made read-only) is refused with the
// open failure and the warning; the image keeps its contents and its mode.
TEST(ScpBootRom, ASaveOverAReadOnlyImageIsRefusedAndKeepsTheImage) {
    TempDir dir;
    romImage(dir);
    dir.write("keep.gz", "the image of an earlier run");
    ASSERT_EQ(::chmod(dir.file("keep.gz").c_str(), 0444), 0);
    const ChildResult r = vp_testing::runPlatformUnprivileged(
        vp_testing::withBoardDemoSettings({"-C", "css.scp.ROMloader.fname=" + dir.file("rom.bin"), "-C",
                                           "css.scp.ROMloader.fnameWrite=" + dir.file("keep.gz"), "--simlimit",
                                           "0.01"}),
        {dir.path(), dir.file("rom.bin"), dir.file("keep.gz")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string open = " - Couldn't open file: " + dir.file("keep.gz") + "\n";
    const std::string warning =
        "Warning: Quorvel_Top: " + kLoader + "Error while writing file '" + dir.file("keep.gz") + "'\n";
    ASSERT_TRUE(has(r.out, open)) << r.out;
    ASSERT_TRUE(has(r.out, warning)) << r.out;
    EXPECT_LT(r.out.find(open), r.out.find(warning));
    EXPECT_FALSE(has(r.out, "Saved")) << r.out;
    EXPECT_EQ(TempDir::read(dir.file("keep.gz")), "the image of an earlier run");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("keep.gz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    const ChildResult ls = vp_testing::runChild("/bin/ls", {dir.path()});
    EXPECT_EQ(ls.out, "boot.bin\nboot.s\nkeep.gz\nrom.bin\n") << "no file left beside the image";
}

// A save file the user may write is saved into, wherever it stands: in a folder the user may not
// write (where no file can be made beside it) and through a second hard link alike. Every name
// holds the ROM, the image keeps its mode, and nothing is left beside it or in the temporary folder.
TEST(ScpBootRom, ASaveReachesAWritableImageInAFolderTheUserMayNotWriteAndEveryNameOfIt) {
    for (const bool lockedFolder : {true, false}) {
        SCOPED_TRACE(lockedFolder ? "a folder the user may not write" : "a second hard link");
        TempDir dir, elsewhere, tmp;
        const std::vector<uint8_t> image = romImage(dir);
        const std::string folder = dir.file("images"), saved = folder + "/saved.gz", other = elsewhere.file("other.gz");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        dir.write("images/saved.gz", "the image of an earlier run");
        ASSERT_EQ(::chmod(saved.c_str(), 0644), 0);
        if (lockedFolder) {
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        } else {
            ASSERT_EQ(::link(saved.c_str(), other.c_str()), 0);
        }
        vp_testing::ChildOptions o;
        o.setEnv["TMPDIR"] = tmp.path();
        const ChildResult r = vp_testing::runPlatformUnprivileged(
            vp_testing::withBoardDemoSettings({"-C", "css.scp.ROMloader.fname=" + dir.file("rom.bin"), "-C",
                                               "css.scp.ROMloader.fnameWrite=" + saved, "--simlimit", "0.01"}),
            {dir.path(), dir.file("rom.bin"), folder, saved, elsewhere.path(), tmp.path()}, o);
        ::chmod(folder.c_str(), 0755); // so the folder can be removed by any user
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(has(r.out, "Info: Quorvel_Top: " + kLoader + "Saved 0MB to file '" + saved + "'\n")) << r.out;
        EXPECT_FALSE(has(r.out, "Couldn't open file")) << r.out;
        EXPECT_TRUE(unzipped(saved) == image) << "the saved image is the ROM's contents";
        if (!lockedFolder) {
            EXPECT_TRUE(unzipped(other) == image) << "the other name holds the same image";
        }
        struct stat st;
        ASSERT_EQ(::stat(saved.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_nlink, lockedFolder ? 1u : 2u);
        EXPECT_EQ(vp_testing::runChild("/bin/ls", {"-A", folder}).out, "saved.gz\n") << "no file left beside the image";
        EXPECT_EQ(vp_testing::runChild("/bin/ls", {"-A", tmp.path()}).out, "");
    }
}

// With simhalt the watchdog's reset request is a stop request to the engine, which ends the run
// at once (no debugger can resume it); without, the reset goes to the processor's reset logic and
// the run goes on to its limit.
TEST(ScpWatchdog, SimhaltStopsTheRunWhereTheResetWouldBe) {
    TempDir dir;
    romImage(dir);
    for (bool simhalt : {true, false}) {
        SCOPED_TRACE(simhalt ? "simhalt" : "reset");
        const ChildResult r = vp_testing::runPlatform(vp_testing::withBoardDemoSettings(
            {"-C", "css.scp.ROMloader.fname=" + dir.file("rom.bin"), "-C",
             std::string("css.scp.plovk_watchdog.simhalt=") + (simhalt ? "true" : "false"), "--simlimit", "0.2",
             "--stat"}));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(has(r.out, "Info: /OSCI/SystemC: Simulation stopped by user.\n")) << r.out;
        EXPECT_EQ(has(r.out, "Info: Simulation is stopping. Reason: Simulated time has been exceeded.\n"), !simhalt)
            << r.out;
        EXPECT_EQ(has(r.out, "Simulated time                          : 0.200000s\n"), !simhalt) << r.out;
        EXPECT_TRUE(has(r.out, "--- Quorvel_Top statistics: ")) << r.out;
    }
}
