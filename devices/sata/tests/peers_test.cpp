// Real peers: hdparm decodes the IDENTIFY block the controller puts in target memory; qemu-img
// makes and compares the images the controller writes; the register table's listing is golden.
#include "sata_rig.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using sata_rig::Image;
using sata_rig::Rig;

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        ::pclose(p);
    }
    return out;
}

bool have(const char* tool) { return run(std::string("command -v ") + tool + " 2>/dev/null").size() > 0; }

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(AhciPeers, HdparmDecodesIdentify) {
    if (!have("hdparm")) GTEST_SKIP() << "hdparm is not installed (scripts/setup.sh)";
    Image img("disk_hd.img", 16u << 20);
    Rig r(mfw::Params{{"image_path", img.path}});
    r.startPort();
    r.command(0, 0, 0xEC, 0, 0, 0, {512});
    r.wr(Rig::port(0, 0x38), 1);
    ASSERT_EQ(512u, r.prdByteCount(0, 0));
    // The block as target software sees it, as 256 hexadecimal words.
    const std::string words = img.path + ".words";
    {
        std::ofstream f(words);
        for (int i = 0; i < 256; ++i) {
            char b[8];
            std::snprintf(b, sizeof b, "%04x", r.ram.get16(sata_rig::kData + 2 * i));
            f << b << ((i % 8 == 7) ? "\n" : " ");
        }
    }
    const std::string out = run("hdparm --Istdin < " + words + " 2>/dev/null");
    std::remove(words.c_str());
    const std::string model = img.path.substr(img.path.rfind('/') + 1);
    EXPECT_NE(std::string::npos, out.find("Model Number:       " + model)) << out;
    EXPECT_NE(std::string::npos, out.find("LBA48  user addressable sectors:       32768")) << out;
    EXPECT_NE(std::string::npos, out.find("Queue depth: 1")) << out;
    EXPECT_NE(std::string::npos, out.find("*udma6")) << out;
    EXPECT_NE(std::string::npos, out.find("Native Command Queueing (NCQ)")) << out;
}

TEST(AhciPeers, QemuImgComparesWrittenImage) {
    if (!have("qemu-img")) GTEST_SKIP() << "qemu-img is not installed (scripts/setup.sh)";
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/ahci_qemu." + std::to_string(::getpid());
    ASSERT_EQ(0, std::system(("mkdir -p " + dir).c_str()));
    const std::string disk = dir + "/disk.img", ref = dir + "/ref.img";
    ASSERT_EQ(0, std::system(("qemu-img create -q -f raw " + disk + " 16M").c_str()));
    // The reference: the same bytes placed by dd at sector 2048.
    std::vector<uint8_t> data(64 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
    {
        std::ofstream f(dir + "/data.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    ASSERT_EQ(0, std::system(("qemu-img convert -q -O raw " + disk + " " + ref + " && dd if=" + dir +
                              "/data.bin of=" + ref + " bs=512 seek=2048 conv=notrunc status=none")
                                 .c_str()));
    {
        Rig r(mfw::Params{{"image_path", disk}});
        r.startPort();
        r.ram.put(sata_rig::kData, data.data(), data.size());
        r.command(0, 0, 0x35, 2048, 128, 0, {16384, 16384, 16384, 16384});
        r.wr(Rig::port(0, 0x38), 1);
        EXPECT_EQ(0u, r.fisByte(0, 0x42));
    }
    EXPECT_EQ(0, std::system(("qemu-img compare -q -f raw -F raw " + disk + " " + ref).c_str()));
    std::system(("rm -rf " + dir).c_str());
}

TEST(AhciPeers, RegisterListingGolden) {
    const std::string listing = slurp(VP_SATA_LISTING);
    ASSERT_FALSE(listing.empty());
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(VP_SATA_GOLDEN) << listing;
        return;
    }
    EXPECT_EQ(slurp(VP_SATA_GOLDEN), listing);
}
