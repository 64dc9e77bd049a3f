// The block device through its component and a driver on the rig's ring, over host images made
// by qemu-img, mkfs.ext4 and mtools; the results are checked with debugfs, e2fsck, mtype and
// qemu-img compare.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "virtio/block_device.h"
#include "virtio/host_file.h"
#include "virtio_rig.h"

namespace {

std::string scratch() { return rig::scratchDir("vp_virtio_block"); }

// Returns the raw status of std::system, so callers compare it with 0 and read nothing else from
// it.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A command that cannot be started gives an empty string, and the exit status is dropped, so tests
// judge the text alone.
std::string output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool have(const char* tool) { return run(std::string("command -v ") + tool) == 0; }

// A file that cannot be opened reads as an empty string.
std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The i * 7 part repeats every 256 bytes, and i >> 9 adds the sector number, so neighbouring
// sectors differ: byte 0 is 0 and byte 512 is 1. Data taken from a nearby wrong sector therefore
// shows up in a comparison. The pattern repeats after 256 sectors, or 128 KiB.
void fill(const std::string& path, size_t bytes) {
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) f.put(char(i * 7 + (i >> 9)));
}

// Every sector of `from` read through one device and written through another into `to`.
void copyThroughDevices(const std::string& from, const std::string& to, uint32_t chunk) {
    rig::Rig a("VirtioBlockDevice", {{"image_path", from}, {"read_only", "true"}});
    rig::Rig b("VirtioBlockDevice", {{"image_path", to}});
    rig::BlockDriver ra(a), wb(b);
    auto* src = static_cast<mfw_virtio::BlockDevice*>(&a.device());
    // A failed ASSERT leaves only this helper, not the test that called it; the caller carries on
    // with its own checks.
    ASSERT_EQ(src->capacity(), static_cast<mfw_virtio::BlockDevice*>(&b.device())->capacity());
    const uint64_t sectors = src->capacity();
    // The step is in sectors, so chunk must be a multiple of 512 and at least 512: 128 KiB
    // advances by 256, while anything below 512 would advance by 0 and never finish.
    for (uint64_t s = 0; s < sectors; s += chunk / 512) {
        // The last chunk shrinks to what is left. The minimum is taken in 64 bits, so a large
        // remainder is not cut off before the comparison.
        const uint32_t bytes = uint32_t(std::min<uint64_t>(chunk, (sectors - s) * 512));
        ASSERT_EQ(0, ra.request(0, s, bytes, 65536)) << s;
        // Each rig has its own target memory, so the bytes have to be carried from one driver's
        // buffer to the other's.
        std::memcpy(wb.data(), ra.data(), bytes);
        ASSERT_EQ(0, wb.request(1, s, bytes, 65536)) << s;
    }
    ASSERT_EQ(0, wb.request(4, 0, 0));
}

} // namespace

// Each case sends one request to a new device over a 1 MiB image, which is 2048 sectors, and
// checks status, feature word, used length, console output and the image afterwards. Sector 2047
// with 1024 bytes would end at 1049088, past 1048576. Sector 2^55 times 512 is 2^64, which is 0 in
// 64 bits, so a range check made on the wrapped product would let it through.
TEST(BlockDevice, RequestsByImageStateAndRange) {
    const std::string dir = scratch();
    struct Case {
        const char* what;
        const char* image;    // "rw", "ro-file" (no write permission), "ro-param", "none"
        uint32_t type;
        uint64_t sector;
        uint32_t bytes;
        uint8_t status;
        bool changesImage;
    } cases[] = {
        {"read inside", "rw", 0, 1, 1024, 0, false},
        {"read, bit 31 ignored", "rw", 0x80000000u, 2, 512, 0, false},
        {"write inside", "rw", 1, 3, 1024, 0, true},
        {"write, bit 31 ignored", "rw", 0x80000001u, 4, 512, 0, true},
        {"flush", "rw", 4, 0, 0, 0, false},
        {"flush 5", "rw", 5, 0, 0, 0, false},
        {"unsupported type", "rw", 8, 0, 512, 2, false},
        {"read across the end", "rw", 0, 2047, 1024, 1, false},
        {"write across the end", "rw", 1, 2047, 1024, 1, false},
        {"write at the end", "rw", 1, 2048, 512, 1, false},
        {"write wrapping to byte 0", "rw", 1, uint64_t(1) << 55, 512, 1, false},
        {"read wrapping to byte 0", "rw", 0, uint64_t(1) << 55, 512, 1, false},
        {"write on a read-only file", "ro-file", 1, 0, 512, 1, false},
        {"read on a read-only file", "ro-file", 0, 5, 512, 0, false},
        {"write with read_only", "ro-param", 1, 0, 512, 1, false},
        {"read without an image", "none", 0, 0, 512, 1, false},
        {"flush without an image", "none", 4, 0, 0, 1, false},
    };
    const std::string img = dir + "/disk.img";
    for (const Case& c : cases) {
        // Permission bits do not stop root.
        if (std::string(c.image) == "ro-file" && geteuid() == 0) continue;
        fill(img, 1 << 20);
        // The mode changes after the fill, which needs to open the file for writing.
        chmod(img.c_str(), std::string(c.image) == "ro-file" ? 0444 : 0644);
        const std::string before = contents(img);
        mfw::Params p;
        if (std::string(c.image) != "none") p["image_path"] = img;
        if (std::string(c.image) == "ro-param") p["read_only"] = "true";
        // Capture starts before the rig exists, because the image is opened while the rig is being
        // built.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            rig::Rig r("VirtioBlockDevice", p);
            rig::BlockDriver d(r);
            auto& dev = static_cast<mfw_virtio::BlockDevice&>(r.device());
            EXPECT_EQ(std::string(c.image) == "none" ? 0u : 2048u, dev.capacity()) << c.what;
            // The two words differ by 0x20, bit 5, the virtio block feature for a read-only disk.
            // It is also expected when there is no image at all.
            EXPECT_EQ(std::string(c.image) == "rw" ? 0x204u : 0x224u, r.rd(0x10)) << c.what;
            for (uint32_t i = 0; i < c.bytes; ++i) d.data()[i] = uint8_t(0xA0 + i);
            // Reads start from a buffer of 0xCC, so bytes that the device failed to deliver do not
            // pass for image data.
            if (c.type == 0 || c.type == 0x80000000u) std::memset(d.data(), 0xCC, c.bytes);
            EXPECT_EQ(c.status, d.request(c.type, c.sector, c.bytes, 512)) << c.what;
            if ((c.type & 0x7FFFFFFF) == 0 && c.status == 0) {
                EXPECT_EQ(0, std::memcmp(d.data(), before.data() + c.sector * 512, c.bytes)) << c.what;
            }
            EXPECT_EQ(1u, d.ring.usedIdx()) << c.what;
            // The used length counts what the device wrote to target memory: a good read of 1024
            // bytes gives 1025 with the status byte, while writes, flushes and failures give 1.
            const uint32_t used = d.ring.usedElement(0).second;
            EXPECT_EQ((c.type & 0x7FFFFFFF) == 0 && c.status == 0 ? c.bytes + 1 : 1u, used) << c.what;
        }
        // The rig is gone by now, so the captured text includes whatever its teardown printed.
        const std::string said = testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();
        // Asked for read-write and given read-only, the device falls back without a word: the
        // feature word tells the driver.
        EXPECT_EQ("", said) << c.what;
        EXPECT_EQ("", errors) << c.what;
        // Write permission comes back so that the next case can fill the same path.
        chmod(img.c_str(), 0644);
        const std::string after = contents(img);
        EXPECT_EQ(before.size(), after.size()) << c.what << ": the image neither grows nor shrinks";
        if (c.changesImage) {
            std::string expect = before;
            // The expected image is the old one with just the request's bytes replaced, so a stray
            // write anywhere else fails the comparison.
            for (uint32_t i = 0; i < c.bytes; ++i) expect[c.sector * 512 + i] = char(0xA0 + i);
            EXPECT_TRUE(expect == after) << c.what;
        } else {
            EXPECT_TRUE(before == after) << c.what;
        }
    }
}

TEST(BlockDevice, MalformedChainsAnswerStatusOneAndTheQueueGoesOn) {
    rig::Rig r("VirtioBlockDevice");
    rig::BlockDriver d(r);
    // A header of 8 bytes: the stream runs into the status buffer.
    r.ram.put32(0x100000, 0);
    // A block request header is 16 bytes. With 8 readable ones the device runs out of input and
    // reaches the writable status buffer.
    d.ring.chain(0, {{0x100000, 8, false}, {0x300000, 1, true}});
    d.ring.offer(0);
    // The marker proves that the 1 found below was written by the device.
    r.ram.bytes[0x300000] = 0xEE;
    r.wr(0x50, 0);
    EXPECT_EQ(1, r.ram.bytes[0x300000]);
    EXPECT_NE(std::string::npos, r.allMessages().find("Malformed block request")) << r.allMessages();
    EXPECT_TRUE(r.device().queueReady());
    EXPECT_EQ(1, d.request(0, 0, 512)) << "the next request is served (no image: status 1)";
    // The malformed chain was returned through the used ring as well; otherwise the driver would
    // wait for it forever.
    EXPECT_EQ(2u, d.ring.usedIdx());
}

// Every ring field is its own access: a refused one stops the queue and names its address, and
// a refusal before the chain is walked touches none of the request's buffers.
TEST(BlockDevice, ARefusedRingFieldStopsTheQueueAndSaysWhere) {
    struct Case {
        const char* field;
        uint64_t address; // ring at 0x10000, 8 entries: available at 0x10080, used at 0x11000
        bool write;
        uint8_t status; // the status byte left (0xEE: none written)
    } cases[] = {{"available flags", 0x10080, false, 0xEE}, {"available index", 0x10082, false, 0xEE},
                 {"available entry", 0x10084, false, 0xEE}, {"head descriptor", 0x10000, false, 0xEE},
                 {"used element", 0x11004, true, 1},        {"used index", 0x11002, true, 1}};
    for (const Case& c : cases) {
        rig::Rig r("VirtioBlockDevice");
        rig::BlockDriver d(r);
        // The refusal is set up after the driver, and messages and log are cleared next, so what
        // is compared belongs to this one request.
        r.ram.failAt.insert(c.address);
        r.messages.clear();
        r.ram.log.clear();
        EXPECT_EQ(c.status, d.request(0, 0, 512)) << c.field;
        char text[80];
        std::snprintf(text, sizeof text, "Virtio device failed to %s memory at 0x%016llx\n", c.write ? "write" : "read",
                      static_cast<unsigned long long>(c.address));
        EXPECT_EQ(text, r.allMessages()) << c.field;
        EXPECT_FALSE(r.device().queueReady()) << c.field;
        size_t refused = 0, buffers = 0;
        for (const auto& e : r.ram.log) {
            // An access in the wrong direction adds 100 instead of 1, so it cannot be mistaken for
            // the expected one: a read and a write of the field give 101, and two reads give 2.
            if (e.second.first == c.address) refused += e.first == (c.write ? 'W' : 'R') ? 1 : 100;
            // The ring lies below 0x100000 and the request's buffers from there up, so the address
            // alone tells them apart.
            if (e.second.first >= 0x100000) ++buffers;
        }
        EXPECT_EQ(1u, refused) << c.field << ": one access of the field, in its direction";
        // When a used ring field is refused, the request has already run: one read of the header
        // and one write of the status. There is no image, so the data buffer stays untouched.
        EXPECT_EQ(c.write ? 2u : 0u, buffers) << c.field << ": the header and status only once the chain is walked";
        EXPECT_EQ(0u, d.ring.usedIdx()) << c.field;
    }
}

TEST(BlockDevice, TwoRequestsOfOneNotificationAreBothServed) {
    rig::Rig r("VirtioBlockDevice");
    rig::BlockDriver d(r);
    // The heads 0 and 3 leave room for two descriptors each, and the status bytes land at 0x300000
    // and 0x300003. Both chains share one header.
    for (uint16_t h : {0, 3}) {
        d.ring.chain(h, {{0x100000, 16, false}, {0x300000 + h, 1, true}});
        d.ring.offer(h);
    }
    // Writing the header after the offers is fine, since the device is only notified below. Type 8
    // would answer 2 with an image present; without one the answer is 1.
    r.ram.put32(0x100000, 8);
    // Earlier interrupt changes are dropped so that the count covers this notification alone.
    r.levels.clear();
    r.wr(0x50, 0);
    EXPECT_EQ(2u, d.ring.usedIdx());
    EXPECT_EQ(1, r.ram.bytes[0x300000]) << "no image: status 1";
    EXPECT_EQ(1, r.ram.bytes[0x300003]);
    EXPECT_EQ(1u, r.levels.size()) << "one interrupt per notification";
}

TEST(BlockDevice, ImagesAreLockedAndTheRefusalNamesTheFile) {
    const std::string dir = scratch();
    const std::string img = dir + "/shared.img";
    fill(img, 65536);
    // This rig has to stay alive while the second one opens the same file, since it is the holder
    // of the lock.
    rig::Rig first("VirtioBlockDevice", {{"image_path", img}});
    ASSERT_TRUE(static_cast<mfw_virtio::BlockDevice&>(first.device()).writable());
    testing::internal::CaptureStderr();
    rig::Rig second("VirtioBlockDevice", {{"image_path", img}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(static_cast<mfw_virtio::BlockDevice&>(second.device()).hasImage());
    // One line on standard error; the board runs on past its reset, the device answering every
    // request with status 1.
    EXPECT_EQ("ERROR: BlockDevice: Failed to open " + img + "!\n", err);
    EXPECT_TRUE(second.messages.empty()) << second.allMessages();
    rig::BlockDriver d(second);
    // The refused device still shows its feature word, with the read-only bit set as for any
    // device without an image.
    EXPECT_EQ(0x224u, second.rd(0x10));
    EXPECT_EQ(1, d.request(0, 0, 512));
    // Two readers share an image.
    fill(dir + "/ro.img", 4096);
    // With read_only on both sides neither needs the file to itself, so the second open succeeds
    // while the first device is still running.
    rig::Rig a("VirtioBlockDevice", {{"image_path", dir + "/ro.img"}, {"read_only", "true"}});
    rig::Rig b("VirtioBlockDevice", {{"image_path", dir + "/ro.img"}, {"read_only", "true"}});
    EXPECT_TRUE(static_cast<mfw_virtio::BlockDevice&>(a.device()).hasImage());
    EXPECT_TRUE(static_cast<mfw_virtio::BlockDevice&>(b.device()).hasImage());
    EXPECT_TRUE(a.messages.empty() && b.messages.empty()) << a.allMessages() << b.allMessages();
}

TEST(BlockDevice, ImagesThatAreNoDiskAreRefused) {
    const std::string dir = scratch();
    // Opening a fifo for reading normally blocks until a writer appears, and none ever does here,
    // so a device that waited would hang the test.
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0644));
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"directory", dir},
        {"missing", dir + "/missing.img"},
        {"fifo", dir + "/fifo"},
        {"character device", "/dev/null"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        rig::Rig r("VirtioBlockDevice", {{"image_path", c.path}});
        const std::string err = testing::internal::GetCapturedStderr();
        auto& dev = static_cast<mfw_virtio::BlockDevice&>(r.device());
        EXPECT_FALSE(dev.hasImage()) << c.what;
        EXPECT_EQ(0u, dev.capacity()) << c.what;
        EXPECT_EQ("ERROR: BlockDevice: Failed to open " + c.path + "!\n", err) << c.what;
        EXPECT_TRUE(r.messages.empty()) << c.what << r.allMessages();
        rig::BlockDriver d(r);
        EXPECT_EQ(1, d.request(0, 0, 512)) << c.what;
        // A flush has nothing to transfer, yet it fails too when there is no image.
        EXPECT_EQ(1, d.request(4, 0, 0)) << c.what;
    }
}

// A read whose host read fails or comes up short answers status 1 and never hands the target
// bytes the device did not read: the buffer keeps its contents or reads zeros.
TEST(BlockDevice, AFailedHostReadLeavesTheTargetBufferAsItWas) {
    const std::string dir = scratch();
    const std::string img = dir + "/shrinks.img";
    for (const char* how : {"injected EIO", "image shrunk under the device"}) {
        SCOPED_TRACE(how);
        // Rewriting the file brings it back to 1 MiB after an earlier round has shrunk it.
        fill(img, 1 << 20);
        // The copy is taken before the file shrinks and serves as the reference for both rounds.
        const std::string image = contents(img);
        rig::Rig r("VirtioBlockDevice", {{"image_path", img}});
        rig::BlockDriver d(r);
        ASSERT_EQ(2048u, static_cast<mfw_virtio::BlockDevice&>(r.device()).capacity());
        const bool injected = std::string(how) == "injected EIO";
        // The injected error is not tied to one device object and stays set until it is cleared
        // with 0 below.
        if (injected) mfw_virtio::injectReadError(EIO);
        else ASSERT_EQ(0, truncate(img.c_str(), 4096 + 100));
        // Two spans of 64 KiB starting at sector 0: the file holds 4,196 bytes when shrunk.
        std::memset(d.data(), 0x5A, 131072);
        const uint8_t status = d.request(0, 0, 131072, 65536);
        // Cleared before any check, so a failing assertion cannot leave the error behind for later
        // reads.
        mfw_virtio::injectReadError(0);
        EXPECT_EQ(1, status);
        for (uint32_t i = 0; i < 131072; ++i) {
            // With the injected error nothing is delivered and every byte stays 0x5A. With the
            // shrunken file, bytes 0 to 4195 come from the image, 4196 to 65535 of the first span
            // are zeros, and the second span from 65536 on keeps 0x5A.
            const uint8_t want = injected ? 0x5A : i < 4196 ? uint8_t(image[i]) : i < 65536 ? 0 : 0x5A;
            ASSERT_EQ(want, d.data()[i]) << "byte " << i;
        }
        EXPECT_EQ(1u, d.ring.usedIdx());
        // The 4096 bytes asked for lie within the remaining 4196, so one failure must not spoil
        // the requests that follow.
        EXPECT_EQ(0, d.request(0, 0, 4096)) << "the next request inside the file is served";
        EXPECT_EQ(0, std::memcmp(d.data(), image.data(), 4096));
    }
}

// A write whose data the target cannot give (its read of target memory fails) puts nothing of that
// span on the image: the spans read before it are written, the image keeps the rest, and the queue
// stops as after any failed access.
TEST(BlockDevice, AWriteWhoseDataCannotBeReadLeavesTheImage) {
    const std::string img = scratch() + "/unread.img";
    fill(img, 1 << 20);
    const std::string image = contents(img);
    rig::Rig r("VirtioBlockDevice", {{"image_path", img}});
    rig::BlockDriver d(r);
    std::memset(d.data(), 0x5A, 131072);
    // The data buffer starts at 0x200000, so adding 64 KiB gives this address.
    r.ram.failAt.insert(0x210000); // the second 64 KiB span
    // The returned status is left unchecked; the message, the stopped queue and the image decide
    // the test.
    d.request(1, 0, 131072, 65536);
    EXPECT_NE(std::string::npos, r.allMessages().find("Virtio device failed to read memory at 0x0000000000210000"));
    EXPECT_FALSE(r.device().queueReady());
    const std::string after = contents(img);
    ASSERT_EQ(image.size(), after.size());
    EXPECT_EQ(std::string(65536, 0x5A), after.substr(0, 65536)) << "the span read is written";
    // The image is compared from byte 65536 to its end, which also covers everything behind the
    // request.
    EXPECT_TRUE(after.compare(65536, image.size() - 65536, image, 65536, image.size() - 65536) == 0)
        << "nothing of the unread span reaches the image";
}

TEST(BlockDevice, AnExt4ImageCopiedThroughTwoDevicesStaysSound) {
    if (!have("qemu-img") || !have("mkfs.ext4") || !have("debugfs") || !have("e2fsck")) GTEST_SKIP() << "image tools";
    const std::string dir = scratch();
    run("mkdir -p " + dir + "/tree/sub");
    {
        // The temporary stream closes at the end of this statement and big at the end of the
        // block, so both files are complete before mkfs.ext4 reads the tree.
        std::ofstream(dir + "/tree/f") << "hello from the host\n";
        std::ofstream big(dir + "/tree/sub/big", std::ios::binary);
        for (int i = 0; i < 300000; ++i) big.put(char(i * 31));
    }
    ASSERT_EQ(0, run("qemu-img create -f raw " + dir + "/src.img 16M"));
    // The -d option fills the new file system from a directory, so no mount and no root rights are
    // needed.
    ASSERT_EQ(0, run("mkfs.ext4 -q -F -d " + dir + "/tree " + dir + "/src.img"));
    // Both images have the same size because copyThroughDevices insists on equal capacities.
    ASSERT_EQ(0, run("qemu-img create -f raw " + dir + "/dst.img 16M"));
    // Each 128 KiB request is split into two buffers of 64 KiB.
    copyThroughDevices(dir + "/src.img", dir + "/dst.img", 128 * 1024);
    EXPECT_EQ(0, run("qemu-img compare -f raw -F raw " + dir + "/src.img " + dir + "/dst.img"));
    // With -n e2fsck answers no to every question and changes nothing, so the copy is judged as
    // the devices left it; -f forces a full check even if the file system is marked clean.
    EXPECT_EQ(0, run("e2fsck -fn " + dir + "/dst.img"));
    EXPECT_EQ("hello from the host\n", output("debugfs -R 'cat /f' " + dir + "/dst.img 2>/dev/null"));
    EXPECT_EQ(contents(dir + "/tree/sub/big"), output("debugfs -R 'cat /sub/big' " + dir + "/dst.img 2>/dev/null"));
}

TEST(BlockDevice, AFatImageCopiedThroughTwoDevicesReadsBack) {
    if (!have("qemu-img") || !have("mformat") || !have("mcopy") || !have("mtype")) GTEST_SKIP() << "mtools";
    const std::string dir = scratch();
    std::ofstream(dir + "/note.txt") << "fat file contents\n";
    ASSERT_EQ(0, run("qemu-img create -f raw " + dir + "/fat.img 4M"));
    ASSERT_EQ(0, run("mformat -i " + dir + "/fat.img ::"));
    ASSERT_EQ(0, run("mcopy -i " + dir + "/fat.img " + dir + "/note.txt ::/NOTE.TXT"));
    ASSERT_EQ(0, run("qemu-img create -f raw " + dir + "/copy.img 4M"));
    // Here each request fits a single 64 KiB buffer, unlike the two buffers of the ext4 copy.
    copyThroughDevices(dir + "/fat.img", dir + "/copy.img", 64 * 1024);
    EXPECT_EQ("fat file contents\n", output("mtype -i " + dir + "/copy.img ::/NOTE.TXT"));
}

// A device keeps the stream and areas of a finished chain for the next one. Requests of changing
// shapes (few and many buffers, inline and bounce-sized, reads and writes, a failed one) in one
// run must act as each would on a device that never served a request: the same memory accesses
// beyond the ring, the same bytes in target memory and in the image, the same status and length.
TEST(BlockDevice, ChainsOfChangingShapesActAsOnAFreshDevice) {
    const std::string dir = scratch();
    struct Case {
        const char* what;
        uint32_t type;
        uint64_t sector;
        uint32_t bytes;
        uint32_t split;
    } cases[] = {
        {"read 64 KiB in one buffer", 0, 0, 65536, 0},
        {"read in six small buffers", 0, 1, 60, 10},
        {"write in six buffers", 1, 8, 3000, 500},
        {"read longer than a bounce buffer", 0, 2, 70000, 0},
        {"write of one inline buffer", 1, 20, 64, 0},
        {"read across the end", 0, 2047, 1024, 512},
        {"read one sector back", 0, 8, 512, 0},
        {"write of two buffers, one past inline size", 1, 30, 200, 130},
        {"read of the written sectors", 0, 20, 6000, 1000},
    };
    // Two images with equal contents let the long-lived device and the fresh ones make the same
    // writes separately.
    const std::string kept = dir + "/kept.img", fresh = dir + "/fresh.img";
    fill(kept, 1 << 20);
    fill(fresh, 1 << 20);
    // Only accesses outside the ring: its slots move on with every request of the long run.
    auto beyondRing = [](const rig::Ram& ram) {
        std::vector<std::pair<char, std::pair<uint64_t, uint32_t>>> out;
        for (const auto& l : ram.log)
            if (l.second.first >= 0x100000) out.push_back(l);
        return out;
    };
    // The buffer is filled up to 70000 bytes, the largest request, so leftovers of an earlier case
    // cannot hide. The write pattern depends on the length, which makes each write's data differ
    // from the others'.
    auto prepare = [](rig::BlockDriver& d, const Case& c) {
        for (uint32_t i = 0; i < 70000; ++i) d.data()[i] = uint8_t(c.type == 0 ? 0x5A : i * 3 + c.bytes);
        d.r.ram.log.clear();
    };
    rig::Rig r("VirtioBlockDevice", {{"image_path", kept}});
    rig::BlockDriver d(r);
    for (const Case& c : cases) {
        prepare(d, c);
        const uint8_t status = d.request(c.type, c.sector, c.bytes, c.split);
        const auto accesses = beyondRing(r.ram);
        // The newest used element sits one before the used index, since the index counts completed
        // requests. On a fresh device it is element 0.
        const auto used = d.ring.usedElement(d.ring.usedIdx() - 1u);
        const std::vector<uint8_t> data(d.data(), d.data() + 70000);

        // Only the device is new for each case; the image keeps the earlier writes, so the last
        // read, which covers sectors 20 to 31, meets the same data on both sides. The rig ends
        // with each pass and so frees the image for the next one.
        rig::Rig f("VirtioBlockDevice", {{"image_path", fresh}});
        rig::BlockDriver fd(f);
        prepare(fd, c);
        EXPECT_EQ(fd.request(c.type, c.sector, c.bytes, c.split), status) << c.what;
        EXPECT_EQ(beyondRing(f.ram), accesses) << c.what;
        EXPECT_EQ(fd.ring.usedElement(0), used) << c.what;
        EXPECT_TRUE(std::vector<uint8_t>(fd.data(), fd.data() + 70000) == data) << c.what;
    }
    // Nine requests pass through a ring of eight entries, so the run also covers the wrap back to
    // the first slot.
    EXPECT_EQ(uint16_t(sizeof cases / sizeof cases[0]), d.ring.usedIdx());
    EXPECT_TRUE(contents(kept) == contents(fresh)) << "the writes reached both images alike";
}
