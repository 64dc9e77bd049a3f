// Disk images named on the command line are opened when the board is built: an image that cannot
// be a disk is one line naming the file, the same for every cause, and the board runs on without
// that disk, for the virtio block device and the AHCI controller alike. A read-only image is a
// read-only disk to the virtio device's driver, without a word, and no disk for the AHCI controller.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void makeImage(const std::string& path, uint64_t bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.seekp(std::streamoff(bytes - 1));
    f.put('\0');
}

} // namespace

TEST(DiskImages, AnImageThatCannotBeADiskIsOneLineAndTheBoardRunsOn) {
    struct Device {
        const char* name;
        const char* parameter;
        const char* refusal; // the line before the path
        const char* after;   // the line after the path
        int exitCode;        // the controller's line is an error, counted at the end of the run
    } devices[] = {
        {"virtio block", "board.virtioblockdevice.image_path=", "ERROR: BlockDevice: Failed to open ", "!\n", 0},
        {"AHCI", "pci.pcie_rc.ahci0.ahci.image_path=", "BackendStorage::open_image(): Error while opening image file '",
         "'\n", 1},
    };
    const char* const cases[] = {"good", "directory", "missing", "fifo", "unreadable", "locked"};
    for (const Device& d : devices) {
        for (const char* c : cases) {
            SCOPED_TRACE(std::string(d.name) + ", " + c);
            const std::string what = c;
            // Permission bits do not stop root.
            if (what == "unreadable" && geteuid() == 0) continue;
            vp_testing::TempDir dir;
            std::string path = dir.file("disk.img");
            if (what == "good" || what == "unreadable" || what == "locked") makeImage(path, 8u << 20);
            if (what == "unreadable") {
                ASSERT_EQ(0, chmod(path.c_str(), 0));
            }
            if (what == "directory") path = dir.path();
            if (what == "fifo") {
                ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
            }
            std::unique_ptr<ChildProcess> holder;
            if (what == "locked") {
                // Another program holds the image: python3 with an exclusive lock until signalled.
                ChildOptions o;
                o.timeout = std::chrono::milliseconds(60000);
                holder = std::make_unique<ChildProcess>(
                    "/usr/bin/python3",
                    std::vector<std::string>{"-c",
                                             "import fcntl, signal, sys\n"
                                             "f = open(sys.argv[1], 'r+b')\n"
                                             "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                             "print('locked', flush=True)\n"
                                             "signal.pause()\n",
                                             path},
                    o);
                ASSERT_TRUE(holder->waitForOutput("locked", std::chrono::milliseconds(30000)));
            }
            const ChildResult r = vp_testing::runPlatform({"--simlimit", "0.0001", "-C", d.parameter + path});
            if (holder) {
                holder->signal(SIGTERM);
                holder->wait();
            }
            const std::string all = r.out + r.err;
            EXPECT_TRUE(r.exited) << all;
            // The run goes on to its time limit.
            EXPECT_TRUE(has(all, "Simulated time has been exceeded")) << all;
            EXPECT_FALSE(has(all, "Shutting down due to prior errors.")) << all;
            if (what == "good") {
                EXPECT_EQ(0, r.exitCode) << all;
                EXPECT_FALSE(has(all, d.refusal)) << all;
                continue;
            }
            EXPECT_EQ(d.exitCode, r.exitCode) << all;
            // One line, the same for every cause; a FIFO, which has no size, fails the AHCI size rule.
            const bool sized = std::string(d.name) == "AHCI" && what == "fifo";
            const std::string line = sized ? "BackendStorage::open_image(): Error: Plain image file '" + path +
                                                 "' is not a multiple of 512 bytes.\n"
                                           : d.refusal + path + d.after;
            EXPECT_EQ(1u, count(all, line)) << all;
            EXPECT_EQ(1u, count(all, path)) << all;
        }
    }
}

// An image made by qemu-img, "QVRO" in its first bytes, with its write permission taken away
// (chmod a-w); root, whom permissions do not stop, runs the board as nobody. A program on the
// first core drives the virtio device through its register window: the features say read-only,
// sector 0 reads back, a write answers status 1 and leaves the image as it was. The AHCI
// controller, which has no read-only mode, refuses the image as any it cannot open, and the board
// runs on: the program finds no disk on the virtio device of that run.
TEST(DiskImages, AReadOnlyImageIsAReadOnlyVirtioDiskAndNoAhciDisk) {
    if (access("/usr/bin/qemu-img", X_OK) != 0) GTEST_SKIP() << "qemu-img is needed (scripts/setup.sh installs it)";
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to run as nobody";
    vp_testing::TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const ChildResult as = vp_testing::assembleCoreProgram("platform/tests/peers/virtio_readonly_core.s", dir.file("core.elf"));
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    const std::string image = dir.file("disk.img");
    const ChildResult made = vp_testing::runChild("/usr/bin/qemu-img", {"create", "-f", "raw", image, "8M"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.write("QVRO", 4);
    }
    const ChildResult ro = vp_testing::runChild("/bin/chmod", {"a-w", image});
    ASSERT_EQ(ro.exitCode, 0) << ro.err;
    const std::string before = vp_testing::TempDir::read(image);

    auto run = [&](const std::string& setting) {
        std::vector<std::string> args = vp_testing::withBoardDemoSettings(
            {"-a", "css.cluster0.cpu0=" + dir.file("core.elf"), "-C", setting + image});
        ChildOptions o;
        o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        if (!root) return vp_testing::runChild(vp_testing::platformPath(), args, o);
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", vp_testing::platformPath()});
        return vp_testing::runChild("/usr/bin/setpriv", args, o);
    };

    const ChildResult virtio = run("board.virtioblockdevice.image_path=");
    ASSERT_TRUE(virtio.exited) << virtio.err.substr(0, 4000);
    EXPECT_EQ(0, virtio.exitCode) << virtio.out.substr(0, 4000) << virtio.err.substr(0, 4000);
    // The feature word tells the driver; nothing is said of the image.
    EXPECT_FALSE(has(virtio.out + virtio.err, image)) << virtio.out.substr(0, 4000) << virtio.err.substr(0, 4000);
    EXPECT_TRUE(has(virtio.out, "virtio: read-only disk: features 0x224, sector 0 read, write refused\nDemo done.\n"))
        << virtio.out.substr(0, 4000);
    EXPECT_TRUE(before == vp_testing::TempDir::read(image)) << "the refused write changed the image";

    const ChildResult ahci = run("pci.pcie_rc.ahci0.ahci.image_path=");
    ASSERT_TRUE(ahci.exited) << ahci.err.substr(0, 4000);
    // The store's line is an error, counted at the end of the run.
    EXPECT_EQ(1, ahci.exitCode) << ahci.out.substr(0, 4000);
    const std::string all = ahci.out + ahci.err;
    EXPECT_EQ(1u, count(all, "BackendStorage::open_image(): Error while opening image file '" + image + "'\n"))
        << all.substr(0, 4000);
    EXPECT_EQ(1u, count(all, image)) << all.substr(0, 4000);
    EXPECT_FALSE(has(all, "Shutting down due to prior errors.")) << all.substr(0, 4000);
    EXPECT_TRUE(has(ahci.out, "virtio FAILED: the read failed\nDemo done.\n")) << ahci.out.substr(0, 4000);
}

// Both cards of the board take "mmc.dat" from the folder the board runs in: with one there, both
// are present and nothing is said of the image at the default level.
TEST(DiskImages, BothBoardCardsUseTheOneDefaultCardImage) {
    vp_testing::TempDir dir;
    makeImage(dir.file("mmc.dat"), 1u << 20);
    ChildOptions o;
    o.workDir = dir.path();
    const ChildResult quiet = vp_testing::runPlatform({"--simlimit", "0.0001"}, o);
    const std::string all = quiet.out + quiet.err;
    EXPECT_TRUE(quiet.exited) << all;
    EXPECT_EQ(0, quiet.exitCode) << all;
    EXPECT_FALSE(has(all, "mmc.dat")) << all;
    const ChildResult told = vp_testing::runPlatform(
        {"--simlimit", "0.0001", "-C", "board.emmc.diagnostics=1", "-C", "board.msd_mmc.diagnostics=1"}, o);
    const std::string both = told.out + told.err;
    EXPECT_EQ(0, told.exitCode) << both;
    EXPECT_TRUE(has(both, "board.msd_mmc: reporting card as present")) << both;
    EXPECT_TRUE(has(both, "board.emmc: reporting card as present")) << both;
    EXPECT_FALSE(has(both, "mmc.dat")) << both;
}
