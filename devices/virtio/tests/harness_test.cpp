// The python3 harness of the board's virtio devices, run here over a real debug-server socket
// against the devices on the rig: the 9P client's sixteen operations and escape attempts with the
// host directory as oracle, and block requests checked on the image. Only the core through which
// the harness reaches target memory is a stand-in (an instance whose memory space is the rig's RAM).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_memory.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/tcp_server.h"
#include "virtio_rig.h"
#include "vp_testing/child_process.h"

namespace {

using namespace oniv;
using namespace oniv::r0master;

// The server is declared before the interface published from its address, so it is built first and
// destroyed last. The constructor body registers that interface, so it is in place before a rig
// takes this context.
struct DebugServerContext : vp_testing::ModelContext {
    DebugServerContext() : vp_testing::ModelContext(nullptr), published(&server) {
        components.registerComponent("huveSimulation", &published);
    }
    OnivGlobalInstance server;
    CAOnivInterface published;
};

// The core the harness writes rings through: one memory space over the rig's RAM, 64-bit words.
struct StandInCore {
    // The instance name starts with component.top., the prefix handed to the harness in its
    // environment. Both delegates are set before createMemorySpace because they are the ones for
    // new spaces. They hold the RAM by reference, so the rig must outlive the core.
    StandInCore(OnivGlobalInstance* server, rig::Ram& ram) : instance(server, "component.top.cluster0.cpu0", 2) {
        OnivInstanceMemory& m = instance.getServices().memory();
        m.setReadDelegateForNewSpaces([&ram](const MemorySpaceInfo&, uint64_t a, uint64_t w, uint64_t n,
                                             const OnivValueMap&, MemoryReadResult& out) {
            // An access is n words of 8 bytes from byte address a. A range ending exactly at the
            // end of the RAM is served; one running past it, or another word width, aborts before
            // a word is copied.
            if (w != 8 || a + 8 * n > ram.bytes.size()) return int32_t(E_error_memory_abort);
            for (uint64_t i = 0; i < n; ++i) {
                uint64_t v;
                std::memcpy(&v, &ram.bytes[a + 8 * i], 8);
                out.data.push_back(v);
            }
            return int32_t(E_ok);
        });
        m.setWriteDelegateForNewSpaces([&ram](const MemorySpaceInfo&, uint64_t a, uint64_t w, uint64_t n,
                                              const OnivValueMap&, const std::vector<uint64_t>& data,
                                              MemoryWriteResult&) {
            if (w != 8 || a + 8 * n > ram.bytes.size()) return int32_t(E_error_memory_abort);
            for (uint64_t i = 0; i < n; ++i) std::memcpy(&ram.bytes[a + 8 * i], &data[i], 8);
            return int32_t(E_ok);
        });
        m.createMemorySpace("Memory");
    }
    OnivInstance instance;
};

std::string harness(const std::string& args, uint16_t port) {
    // The port goes in after the first word of args: "p9 /x/share" with port 7264 runs as p9 7264
    // /x/share, and "block" as block 7264. Without a space the second substr starts at args.size()
    // and gives an empty tail, where npos would throw. stderr joins stdout so a Python traceback
    // reaches the test's text.
    const std::string command = "VIRTIO_HARNESS_MEMORY=0x400000 VIRTIO_HARNESS_PREFIX=component.top. timeout 60 "
                                "/usr/bin/python3 " + vp_testing::sourceDir() +
                                "/devices/virtio/tests/peers/virtio_harness.py " + args.substr(0, args.find(' ')) + " " +
                                std::to_string(port) + args.substr(args.find(' ') == std::string::npos ? args.size() : args.find(' ')) + " 2>&1";
    std::string out;
    // If popen fails the text stays empty, and the callers' checks for "failures 0" then fail.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(Harness, ThePython9PClientRunsEveryOperationAndFindsNoWayOut) {
    vp_testing::TempDir dir;
    const std::string root = dir.file("share");
    ASSERT_EQ(0, std::system(("mkdir -p " + root + "/docs").c_str()));
    std::ofstream(root + "/docs/readme.txt") << "readme contents\n";
    std::ofstream(root + "/docs/old.txt") << "old\n";
    ASSERT_EQ(0, symlink("/etc", (root + "/etc").c_str()));
    // The link's target lies beside the share and does not exist. A create that followed the link
    // would make it, which the access check at the end of the test would see.
    ASSERT_EQ(0, symlink(dir.file("outside-made").c_str(), (root + "/dangling").c_str()));
    DebugServerContext context;
    rig::Rig r("VirtioP9Device", {{"root_path", root}}, &context, "top:virtio_p9");
    StandInCore core(&context.server, r.ram);
    impl::OnivTcpServer server(&context.server);
    // The call is given a range of ports, so the harness is told server.port() and not 7264.
    ASSERT_EQ(0, server.bindAndListen(7264, 7327));
    const std::string out = harness("p9 " + root, server.port());
    // The newline after each name matters: without it "ok Tremove of the root" would also satisfy
    // the search for "ok Tremove". Listing the names also catches an operation the harness
    // skipped, which a count of failures would not show.
    for (const char* op : {"Tversion", "Tattach", "Twalk", "Tlopen", "Tread", "Tgetattr", "Tlcreate", "Twrite",
                           "Tsetattr", "Tmkdir", "Tsymlink", "Treadlink", "Trename", "Treaddir", "Tremove", "Tclunk",
                           "unsupported type", "escape through a link to /etc",
                           "escape by creating through a dangling link", "escape by ..", "escape by a name with /",
                           "Tremove of the root"})
        EXPECT_TRUE(has(out, std::string("ok ") + op + "\n")) << op << "\n" << out;
    EXPECT_TRUE(has(out, "ok virtio_p9 registers\n")) << out;
    EXPECT_TRUE(has(out, "failures 0\n")) << out;
    EXPECT_NE(0, access(dir.file("outside-made").c_str(), F_OK));
}

TEST(Harness, ThePythonBlockDriverWritesAndReadsTheImage) {
    vp_testing::TempDir dir;
    const std::string img = dir.file("disk.img");
    ASSERT_EQ(0, std::system(("truncate -s 1M " + img).c_str()));
    DebugServerContext context;
    rig::Rig r("VirtioBlockDevice", {{"image_path", img}}, &context, "top:virtioblockdevice");
    StandInCore core(&context.server, r.ram);
    impl::OnivTcpServer server(&context.server);
    ASSERT_EQ(0, server.bindAndListen(7264, 7327));
    const std::string out = harness("block", server.port());
    EXPECT_TRUE(has(out, "failures 0\n")) << out;
    EXPECT_FALSE(has(out, "dma unreachable")) << out;
    std::ifstream f(img, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Sectors are 512 bytes, so offset 1024 is the start of sector 2, and the text is 32
    // characters long. The file is read while the rig is still alive, so the device must have
    // passed the data to the file by then and not at its destruction.
    EXPECT_EQ("written through the debug server", bytes.substr(1024, 32));
}
