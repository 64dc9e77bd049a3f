// Disk images named on the command line are checked when the board is built: an image that
// cannot be a disk stops the run with exit status 1 and one line naming the file and why, for the
// virtio block device and the AHCI controller alike. A read-only image is a read-only disk to the
// virtio device's driver and no disk for the AHCI controller; both say "the image is read-only".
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

TEST(DiskImages, AnImageThatCannotBeADiskStopsTheRun) {
    struct Device {
        const char* name;
        const char* parameter;
        const char* refusal; // followed by the path
    } devices[] = {
        {"virtio block", "board.virtioblockdevice.image_path=", "BlockDevice: Failed to open "},
        {"AHCI", "pci.pcie_rc.ahci0.ahci.image_path=", "BackendStorage::open_image(): Error while opening image file '"},
    };
    struct Case {
        const char* what;
        const char* why; // in the message; empty for an image that is used
    } cases[] = {
        {"good", ""},
        {"directory", "a directory, not a disk image"},
        {"missing", "No such file or directory"},
        {"fifo", "not a regular file or block device"},
        {"unreadable", "Permission denied"},
        {"locked", "already in use"},
    };
    for (const Device& d : devices) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + ", " + c.what);
            const std::string what = c.what;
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
            if (what == "good") {
                EXPECT_EQ(0, r.exitCode) << all;
                EXPECT_FALSE(has(all, d.refusal)) << all;
                continue;
            }
            EXPECT_TRUE(r.exited) << all;
            EXPECT_EQ(1, r.exitCode) << all;
            EXPECT_TRUE(has(all, d.refusal + path)) << all;
            // One line says it, the reason once, without the error number beside it.
            EXPECT_EQ(1u, count(all, d.refusal)) << all;
            EXPECT_EQ(1u, count(all, c.why)) << all;
            EXPECT_FALSE(has(all, "(error ")) << all;
            EXPECT_TRUE(has(all, "Shutting down due to prior errors.")) << all;
            // The run stops before simulated time is used up.
            EXPECT_FALSE(has(all, "Simulated time has been exceeded")) << all;
        }
    }
}

// An image made by qemu-img, "QVRO" in its first bytes, with its write permission taken away
// (chmod a-w); root, whom permissions do not stop, runs the board as nobody. A program on the
// first core drives the virtio device through its register window: the features say read-only,
// sector 0 reads back, a write answers status 1 and leaves the image as it was. The AHCI
// controller, which has no read-only mode, refuses the image and the run stops.
TEST(DiskImages, AReadOnlyImageIsSaidToBeReadOnlyByBothDevices) {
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
    const std::string readOnly = "the image is read-only";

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
    // Both devices say it on standard output, where the board's notices go, and nothing of it on
    // standard error.
    EXPECT_TRUE(has(virtio.out, "WARNING: BlockDevice: Opened " + image + " read-only (" + readOnly +
                                    "); the target sees a read-only disk\n"))
        << virtio.out.substr(0, 4000);
    EXPECT_FALSE(has(virtio.err, readOnly)) << virtio.err.substr(0, 4000);
    EXPECT_EQ(1u, count(virtio.out + virtio.err, readOnly)) << virtio.out.substr(0, 4000) << virtio.err;
    EXPECT_TRUE(has(virtio.out, "virtio: read-only disk: features 0x224, sector 0 read, write refused\nDemo done.\n"))
        << virtio.out.substr(0, 4000);
    EXPECT_TRUE(before == vp_testing::TempDir::read(image)) << "the refused write changed the image";

    const ChildResult ahci = run("pci.pcie_rc.ahci0.ahci.image_path=");
    ASSERT_TRUE(ahci.exited) << ahci.err.substr(0, 4000);
    EXPECT_EQ(1, ahci.exitCode) << ahci.out.substr(0, 4000);
    const std::string all = ahci.out + ahci.err;
    EXPECT_TRUE(has(ahci.out, "BackendStorage::open_image(): Error while opening image file '" + image + "' (" +
                                  readOnly + ")"))
        << all.substr(0, 4000);
    EXPECT_FALSE(has(ahci.err, readOnly)) << ahci.err.substr(0, 4000);
    EXPECT_EQ(1u, count(all, readOnly)) << all.substr(0, 4000);
    EXPECT_TRUE(has(all, "Shutting down due to prior errors.")) << all.substr(0, 4000);
    EXPECT_FALSE(has(ahci.out, "Demo done.")) << "the run stops before the program runs";
}
