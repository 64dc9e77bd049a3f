// The board's virtio block device and 9P server in the real platform, driven by a python3 harness
// over the debug server: rings written into DDR3 through a core, the device programmed through
// its own debug registers (a debugger's QueueNotify starts the DMA), results read back. The image
// is checked with the host's own tools and the 9P operations against the host directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

// A plain substring search: a trailing newline in `part` pins the end of a harness line, but
// nothing pins its start. "FAIL rng queue size limit" is looked up without a newline, so more text
// may follow it on its line.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string harness() { return vp_testing::sourceDir() + "/devices/virtio/tests/peers/virtio_harness.py"; }

struct Board {
    explicit Board(const std::vector<std::string>& settings)
        : platform(vp_testing::platformPath(), args(settings), options()), port(vp_testing::waitForServerPort(platform)) {}
    // Each setting becomes its own pair of arguments: "x=1" adds "-C", "x=1" after the demo
    // settings, and the server port arguments go last.
    static std::vector<std::string> args(const std::vector<std::string>& settings) {
        std::vector<std::string> a = vp_testing::withBoardDemoSettings({"-I", "-p"});
        for (const auto& s : settings) {
            a.push_back("-C");
            a.push_back(s);
        }
        const std::vector<std::string> range = vp_testing::ownServerPort();
        a.insert(a.end(), range.begin(), range.end());
        return a;
    }
    static ChildOptions options() {
        ChildOptions o;
        o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        // Thirty seconds longer than the limit in drive(): the board starts first and has to
        // outlast the harness that talks to it.
        o.timeout = std::chrono::milliseconds(90000);
        return o;
    }
    // Must stay declared before `port`: members are built in declaration order, and the
    // initialiser of `port` uses the running process.
    ChildProcess platform;
    // Empty when no port was obtained, which is why a test asserts on it before it starts the
    // harness.
    const std::string port;
};

// Runs the harness to its end and returns its stdout followed by its stderr, so the order between
// the two streams is lost. The exit code is dropped: tests judge the run by its text, above all
// "failures 0".
std::string drive(const std::vector<std::string>& args) {
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runChild("/usr/bin/python3", args, o);
    return r.out + r.err;
}

// Returns the raw status of std::system, not an exit code (on Linux, exit 1 comes back as 256), so
// compare it only with 0.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

} // namespace

TEST(VirtioPlatform, TheBlockDeviceWritesAndReadsItsImageThroughTheDebugServer) {
    vp_testing::TempDir dir;
    const std::string img = dir.file("disk.img");
    // truncate steps in where qemu-img is absent or fails; both leave a raw image of 1 MiB, 2048
    // sectors of 512 bytes.
    ASSERT_EQ(0, run("qemu-img create -f raw " + img + " 1M || truncate -s 1M " + img));
    Board board({"board.virtioblockdevice.image_path=" + img});
    ASSERT_FALSE(board.port.empty());
    const std::string out = drive({harness(), "block", board.port});
    // The board has to finish before the image is opened below, so the check sees what the device
    // left in the file.
    const ChildResult r = board.platform.wait();
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    for (const char* line : {"ok virtioblockdevice registers\n", "ok block magic\n", "ok block device id\n"})
        EXPECT_TRUE(has(out, line)) << line << out;
    // Fatal, unlike the line checks above it: if the harness could not reach memory, no request
    // ran and the image contents would mean nothing.
    ASSERT_FALSE(has(out, "dma unreachable")) << out;
    EXPECT_TRUE(has(out, "failures 0\n")) << out;
    std::ifstream f(img, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Byte 1024 is the start of sector 2 (2 * 512), and the expected text is exactly 32 characters
    // long.
    EXPECT_EQ("written through the debug server", bytes.substr(1024, 32));
}

TEST(VirtioPlatform, AReadOfAnImageShrunkUnderTheBoardAnswersStatusOneAndLeaksNothing) {
    vp_testing::TempDir dir;
    const std::string img = dir.file("disk.img");
    {
        std::ofstream f(img, std::ios::binary);
        // A pattern that repeats every 256 bytes (1, 14, 27, ...) over 128 sectors, so real image
        // data is easy to tell from a zeroed or untouched buffer. The enclosing scope closes the
        // stream, which flushes the file before the board opens it.
        for (int i = 0; i < 65536; ++i) f.put(char(i * 13 + 1));
    }
    Board board({"board.virtioblockdevice.image_path=" + img});
    ASSERT_FALSE(board.port.empty());
    // The harness also gets the image path, since the file has to shrink while the board is
    // running; nothing in this test shortens it.
    const std::string out = drive({harness(), "block-shrunk", board.port, img});
    const ChildResult r = board.platform.wait();
    ASSERT_FALSE(has(out, "dma unreachable")) << out;
    EXPECT_TRUE(has(out, "ok shrunk read status\n")) << out;
    EXPECT_TRUE(has(out, "ok shrunk read bytes\n")) << out;
    EXPECT_TRUE(has(out, "failures 0\n")) << out;
    // The failed read is the guest's to handle through the status byte; it must not turn into a
    // failing exit status for the platform.
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
}

TEST(VirtioPlatform, The9PServerRunsTheSixteenOperationsAndStaysInItsDirectory) {
    vp_testing::TempDir dir;
    const std::string root = dir.file("share");
    ASSERT_EQ(0, run("mkdir -p " + root + "/docs"));
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the board starts.
    std::ofstream(root + "/docs/readme.txt") << "readme contents\n";
    std::ofstream(root + "/docs/old.txt") << "old\n";
    // Two ways out of the share: a link to an existing directory outside it, and below, a link
    // whose target does not exist yet.
    ASSERT_EQ(0, symlink("/etc", (root + "/etc").c_str()));
    ASSERT_EQ(0, symlink(dir.file("outside-made").c_str(), (root + "/dangling").c_str()));
    Board board({"board.virtio_p9.root_path=" + root});
    ASSERT_FALSE(board.port.empty());
    const std::string out = drive({harness(), "p9", board.port, root});
    const ChildResult r = board.platform.wait();
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(has(out, "ok virtio_p9 registers\n")) << out;
    EXPECT_TRUE(has(out, "ok p9 device id\n")) << out;
    ASSERT_FALSE(has(out, "dma unreachable")) << out;
    EXPECT_TRUE(has(out, "failures 0\n")) << out;
    // The target of the dangling link must still be missing: a create that followed the link would
    // have made it outside the share.
    EXPECT_NE(0, access(dir.file("outside-made").c_str(), F_OK));
}

TEST(VirtioPlatform, TheEntropyDeviceFillsARequestWithTheSeededSequence) {
    Board board({"board.virtio_rng.enabled=true", "board.virtio_rng.seed=7"});
    ASSERT_FALSE(board.port.empty());
    // The last argument repeats the board's seed setting; change the two together.
    const std::string out = drive({harness(), "rng", board.port, "7"});
    const ChildResult r = board.platform.wait();
    for (const char* line : {"ok virtio_rng window\n", "ok virtio_rng registers\n", "ok rng magic\n",
                             "ok rng device id\n", "ok rng driver ok\n"})
        EXPECT_TRUE(has(out, line)) << line << out;
    // Unreachable memory breaks the queue, an error the run's exit status reports.
    ASSERT_FALSE(has(out, "dma unreachable")) << out;
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(has(out, "failures 0\n")) << out;
}

TEST(VirtioPlatform, TheEntropyDeviceIsDisabledByDefault) {
    Board board({});
    ASSERT_FALSE(board.port.empty());
    const std::string out = drive({harness(), "rng", board.port, "1"});
    // The exit status is deliberately not checked, because the harness is expected to fail in this
    // run.
    board.platform.wait();
    // Without "enabled" no queue can be selected: the driver never gets its queue.
    EXPECT_TRUE(has(out, "ok rng magic\n")) << out;
    EXPECT_TRUE(has(out, "FAIL rng queue size limit")) << out;
    EXPECT_TRUE(has(out, "dma unreachable")) << out;
}

TEST(VirtioPlatform, TheNetworkCardNegotiatesOnTheUserModeNetwork) {
    Board board({"board.virtio_net.enabled=true", "board.virtio_net.mac_address=02:00:00:aa:bb:cc",
                 "board.virtio_net.hostbridge.userNetworking=true"});
    ASSERT_FALSE(board.port.empty());
    const std::string out = drive({harness(), "net", board.port});
    const ChildResult r = board.platform.wait();
    for (const char* line : {"ok virtio_net registers\n", "ok net magic\n", "ok net device id\n", "ok net features\n",
                             "ok net driver ok\n"})
        EXPECT_TRUE(has(out, line)) << line << out;
    // Comes after the register and negotiation checks, so those are still reported when memory
    // cannot be reached.
    ASSERT_FALSE(has(out, "dma unreachable")) << out;
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(has(out, "failures 0\n")) << out;
}

// The register listing of the two modern devices: each register with its fields indented under
// it, the card's feature bits named after the transport's.
TEST(VirtioPlatform, ListRegsShowsTheModernDevicesFields) {
    vp_testing::TempDir dir;
    const ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    const std::string listing = vp_testing::TempDir::read(dir.file("regs.txt"));
    std::string blocks;
    // The order matters: the blocks are joined as they are found and compared with the golden file
    // as one text.
    for (const char* device : {"virtio_rng", "virtio_net"}) {
        const std::string block = vp_testing::listedInstanceBlock(listing, std::string("Quorvel_Top.board.") + device);
        ASSERT_FALSE(block.empty()) << device << "\n" << listing.substr(0, 2000);
        EXPECT_FALSE(has(block, "list register error")) << block;
        blocks += block;
    }
    const std::string golden = vp_testing::sourceDir() + "/devices/virtio/data/golden/list_regs_virtio_modern.txt";
    // Only the presence of the variable counts, so even VP_UPDATE_GOLDEN=0 rewrites the file. The
    // test then reports a skip, not a pass, as nothing was compared.
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << blocks;
        GTEST_SKIP() << "rewrote " << golden;
    }
    const std::string expected = vp_testing::TempDir::read(golden);
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(expected, blocks) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
}

TEST(VirtioPlatform, TheNetworkCardIsDisabledByDefaultAndMakesNoBridge) {
    for (bool enabled : {false, true}) {
        vp_testing::TempDir dir;
        // The small simulation limit ends the run soon after start-up; only the instance list is
        // of interest.
        const ChildResult r = vp_testing::runPlatform(
            {"--list-instances", "-o", dir.file("instances.txt"), "--simlimit", "0.001", "-C",
             std::string("board.virtio_net.enabled=") + (enabled ? "true" : "false")});
        std::ifstream in(dir.file("instances.txt"));
        const std::string listing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The trailing space matches the card's own entry; without it, a child such as
        // "virtio_net.hostbridge" would satisfy the check too.
        EXPECT_TRUE(has(listing, "Quorvel_Top.board.virtio_net ")) << listing << r.err;
        // Checks both directions: the bridge must be listed when the card is enabled and absent
        // when it is not.
        EXPECT_EQ(enabled, has(listing, "Quorvel_Top.board.virtio_net.hostbridge ")) << enabled << "\n" << listing;
    }
}
