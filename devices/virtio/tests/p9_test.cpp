// The 9P2000.L server through its component and the rig's ring: the sixteen operations against a
// scratch host directory (the host file system is the oracle), the codec's refusals, and every
// way out of the shared directory that target software might try.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "virtio/p9_device.h"
#include "virtio_rig.h"

namespace {

std::string scratch() { return rig::scratchDir("vp_virtio_p9"); }

std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A T-message under construction.
struct Msg {
    std::string b;
    explicit Msg(uint8_t type, uint16_t tag = 1) {
        u32(0);
        u8(type);
        u16(tag);
    }
    Msg& u8(uint8_t v) { b.push_back(char(v)); return *this; }
    Msg& u16(uint16_t v) { u8(uint8_t(v)); return u8(uint8_t(v >> 8)); }
    Msg& u32(uint32_t v) { u16(uint16_t(v)); return u16(uint16_t(v >> 16)); }
    Msg& u64(uint64_t v) { u32(uint32_t(v)); return u32(uint32_t(v >> 32)); }
    Msg& s(const std::string& v) { u16(uint16_t(v.size())); b += v; return *this; }
    Msg& raw(const std::string& v) { b += v; return *this; }
    std::string done(int32_t sizeDelta = 0) {
        const uint32_t n = uint32_t(b.size() + sizeDelta);
        for (int i = 0; i < 4; ++i) b[i] = char(n >> (8 * i));
        return b;
    }
};

// An R-message as read back.
struct Reply {
    std::string b;
    size_t at = 7;
    uint32_t usedLength = 0;
    uint8_t type() const { return uint8_t(b.size() > 4 ? b[4] : 0); }
    uint32_t size() const { return b.size() >= 4 ? uint32_t(uint8_t(b[0]) | uint8_t(b[1]) << 8 | uint8_t(b[2]) << 16 | uint32_t(uint8_t(b[3])) << 24) : 0; }
    uint64_t n(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(b.at(at + i))) << (8 * i);
        at += bytes;
        return v;
    }
    void skip(size_t bytes) { at += bytes; }
    std::string s() {
        const size_t len = size_t(n(2));
        std::string v = b.substr(at, len);
        at += len;
        return v;
    }
    uint32_t ecode() { at = 7; return uint32_t(n(4)); }
};

struct Client {
    rig::Rig r;
    rig::RingWriter ring;
    uint16_t head = 0;
    explicit Client(const std::string& root, mfw::Params p = {})
        : r("VirtioP9Device", with(root, p)), ring{r.ram, 0x10000, 16, 4096} {
        r.setUpQueue(0x10000, 16);
    }
    static mfw::Params with(const std::string& root, mfw::Params p) {
        p["root_path"] = root;
        return p;
    }
    // One request in the readable buffer and a `room`-byte reply buffer.
    Reply call(const std::string& t, uint32_t room = 70000) {
        r.ram.put(0x100000, t.data(), t.size());
        std::memset(&r.ram.bytes[0x200000], 0xEE, room);
        ring.chain(head, {{0x100000, uint32_t(t.size()), false}, {0x200000, room, true}});
        ring.offer(head);
        const uint16_t before = ring.usedIdx();
        r.wr(0x50, 0);
        Reply rep;
        if (ring.usedIdx() == before) return rep;
        rep.usedLength = ring.usedElement(before).second;
        const uint32_t size = r.ram.get32(0x200000);
        rep.b.assign(reinterpret_cast<const char*>(&r.ram.bytes[0x200000]), std::min<uint32_t>(size, room));
        head = uint16_t((head + 2) % 16);
        return rep;
    }
    Reply attach(uint32_t fid) { return call(Msg(104).u32(fid).u32(~0u).s("user").s("/etc").u32(0).done()); }
    Reply walk(uint32_t fid, uint32_t newfid, const std::vector<std::string>& names) {
        Msg m(110);
        m.u32(fid).u32(newfid).u16(uint16_t(names.size()));
        for (const auto& n : names) m.s(n);
        return call(m.done());
    }
    Reply lopen(uint32_t fid, uint32_t flags) { return call(Msg(12).u32(fid).u32(flags).done()); }
    Reply lcreate(uint32_t fid, const std::string& name, uint32_t flags, uint32_t mode) {
        return call(Msg(14).u32(fid).s(name).u32(flags).u32(mode).u32(0).done());
    }
    Reply read(uint32_t fid, uint64_t off, uint32_t count) { return call(Msg(116).u32(fid).u64(off).u32(count).done()); }
    Reply write(uint32_t fid, uint64_t off, const std::string& data) {
        return call(Msg(118).u32(fid).u64(off).u32(uint32_t(data.size())).raw(data).done());
    }
    Reply clunk(uint32_t fid) { return call(Msg(120).u32(fid).done()); }
};

} // namespace

TEST(P9, ConfigurationSpaceHoldsTheMountTag) {
    struct Case {
        const char* tag;
        std::vector<uint8_t> bytes; // first bytes of the configuration space
    } cases[] = {{"VQM", {3, 0, 'V', 'Q', 'M', 0}}, {"", {0, 0, 0}}, {"shared", {6, 0, 's', 'h', 'a', 'r', 'e', 'd', 0}}};
    for (const Case& c : cases) {
        rig::Rig r("VirtioP9Device", {{"mount_tag", c.tag}});
        EXPECT_EQ(9u, r.rd(0x08));
        EXPECT_EQ(1u, r.rd(0x10)) << "the mount-tag feature";
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            uint8_t b = 0xFF;
            EXPECT_TRUE(r.bus->read8(0x100 + i, &b));
            EXPECT_EQ(c.bytes[i], b) << c.tag << " byte " << i;
        }
    }
}

// The parameters a debugger lists for the type: the root path carries no range, the mount tag 0 to 1.
TEST(P9, TheDebugInterfaceListsTheFourParameters) {
    rig::Rig r("VirtioP9Device");
    vrtapi::HUVEParameterInfo_t p[8];
    uint32_t got = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, r.virtio->debugObject()->HUVEGetParameters(0, 8, &got, p));
    struct Row {
        const char* name;
        uint32_t type;
        int64_t min, max;
        const char* defaultText;
        const char* description;
    } rows[] = {{"root_path", vrtapi::HUVE_PARAM_STRING, 0, 0, "", "root directory path"},
                {"mount_tag", vrtapi::HUVE_PARAM_STRING, 0, 1, "VQM", "mount tag"},
                {"secure_accesses", vrtapi::HUVE_PARAM_BOOL, 0, 1, "", "Make device generate transactions with NS=0"},
                {"quiet", vrtapi::HUVE_PARAM_BOOL, 0, 1, "", "Don't print warnings on malformed commands/descriptors"}};
    ASSERT_EQ(4u, got);
    for (uint32_t i = 0; i < got; ++i) {
        const Row& w = rows[i];
        EXPECT_EQ(i, p[i].id) << w.name;
        EXPECT_STREQ(w.name, p[i].name);
        EXPECT_EQ(w.type, p[i].dataType) << w.name;
        EXPECT_EQ(w.min, p[i].minValue) << w.name;
        EXPECT_EQ(w.max, p[i].maxValue) << w.name;
        EXPECT_STREQ(w.defaultText, p[i].defaultString) << w.name;
        EXPECT_STREQ(w.description, p[i].description) << w.name;
        EXPECT_EQ(0u, p[i].isRunTime) << w.name;
    }
}

TEST(P9, VersionAttachAndTheSixteenOperations) {
    const std::string root = scratch();
    mkdir((root + "/dir").c_str(), 0755);
    std::ofstream(root + "/dir/a.txt") << "alpha";
    std::ofstream(root + "/dir/b.txt") << "bravo-bravo";
    Client c(root);
    Reply v = c.call(Msg(100, 0xFFFF).u32(8192).s("9P2000.L").done());
    ASSERT_EQ(101, v.type());
    EXPECT_EQ(8192u, v.n(4));
    EXPECT_EQ("9P2000.L", v.s());
    EXPECT_EQ(v.size(), v.usedLength) << "the used length is the reply's size";
    Reply u = c.call(Msg(100).u32(4096).s("9P2000").done());
    u.n(4);
    EXPECT_EQ("unknown", u.s());

    Reply a = c.attach(1);
    ASSERT_EQ(105, a.type());
    struct stat st;
    stat(root.c_str(), &st);
    EXPECT_EQ(0x80u, a.n(1));
    a.n(4);
    EXPECT_EQ(uint64_t(st.st_ino), a.n(8)) << "the qid path is the inode";
    EXPECT_EQ(EBUSY, int(c.attach(1).ecode())) << "a bound fid cannot be attached again";

    // Twalk, Tlopen, Tread of a host file.
    Reply w = c.walk(1, 2, {"dir", "a.txt"});
    ASSERT_EQ(111, w.type());
    EXPECT_EQ(2u, w.n(2));
    ASSERT_EQ(13, c.lopen(2, 0).type());
    Reply rd = c.read(2, 1, 100);
    ASSERT_EQ(117, rd.type());
    EXPECT_EQ(4u, rd.n(4));
    EXPECT_EQ("lpha", rd.b.substr(11));
    EXPECT_EQ(15u, rd.usedLength);
    EXPECT_EQ(0u, c.read(2, 100, 10).n(4)) << "past the end";
    Reply partial = c.walk(1, 3, {"dir", "missing"});
    EXPECT_EQ(111, partial.type());
    EXPECT_EQ(1u, partial.n(2)) << "a shorter walk, newfid not bound";
    EXPECT_EQ(ENOENT, int(c.lopen(3, 0).ecode()));
    EXPECT_EQ(ENOTDIR, int(c.walk(2, 4, {"x"}).ecode()));
    // A walk onto a fid bound elsewhere: EEXIST once every name resolved; a missing first name
    // answers the lookup's error and a missing later one the qids walked so far. Fid 2 stays.
    EXPECT_EQ(EEXIST, int(c.walk(1, 2, {"dir"}).ecode()));
    EXPECT_EQ(ENOENT, int(c.walk(1, 2, {"missing"}).ecode()));
    Reply shorter = c.walk(1, 2, {"dir", "missing"});
    ASSERT_EQ(111, shorter.type());
    EXPECT_EQ(1u, shorter.n(2)) << "one qid, newfid not bound again";
    EXPECT_EQ("alpha", c.read(2, 0, 5).b.substr(11)) << "fid 2 still reads its file";

    // Tlcreate and Twrite, Tsetattr truncates and sets the mode, Tgetattr reports it.
    ASSERT_EQ(111, c.walk(1, 5, {"dir"}).type());
    Reply cr = c.lcreate(5, "new.txt", 2, 0640);
    ASSERT_EQ(15, cr.type());
    Reply wr = c.write(5, 0, "written by the target");
    ASSERT_EQ(119, wr.type());
    EXPECT_EQ(21u, wr.n(4));
    EXPECT_EQ("written by the target", contents(root + "/dir/new.txt"));
    ASSERT_EQ(27, c.call(Msg(26).u32(5).u32(0x9).u32(0600).u32(0).u32(0).u64(7).u64(0).u64(0).u64(0).u64(0).done()).type());
    EXPECT_EQ("written", contents(root + "/dir/new.txt"));
    stat((root + "/dir/new.txt").c_str(), &st);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    Reply ga = c.call(Msg(24).u32(5).u64(0x7ff).done());
    ASSERT_EQ(25, ga.type());
    EXPECT_EQ(0x7ffu, ga.n(8));
    ga.skip(13); // the qid
    EXPECT_EQ(uint32_t(st.st_mode), ga.n(4));
    ga.n(8);
    ga.n(8);
    ga.n(8);
    EXPECT_EQ(7u, ga.n(8)) << "size";
    // Creating a file that exists opens it with its contents; with O_EXCL (0x80) it is refused,
    // so two target programs never both win an exclusive create.
    ASSERT_EQ(111, c.walk(1, 20, {"dir"}).type());
    EXPECT_EQ(EEXIST, int(c.lcreate(20, "new.txt", 2 | 0x80, 0600).ecode()));
    EXPECT_EQ("written", contents(root + "/dir/new.txt"));
    ASSERT_EQ(15, c.lcreate(20, "new.txt", 2, 0600).type());
    EXPECT_EQ("written", contents(root + "/dir/new.txt"));
    EXPECT_EQ(121, c.clunk(20).type());

    // Tmkdir, Tsymlink, Treadlink, Trename, Tremove, Tclunk.
    ASSERT_EQ(111, c.walk(1, 6, {"dir"}).type());
    ASSERT_EQ(73, c.call(Msg(72).u32(6).s("sub").u32(0700).u32(0).done()).type());
    EXPECT_TRUE(S_ISDIR((stat((root + "/dir/sub").c_str(), &st), st.st_mode)));
    Reply sl = c.call(Msg(16).u32(6).s("link").s("../../../etc/passwd").u32(0).done());
    ASSERT_EQ(17, sl.type());
    EXPECT_EQ(2u, sl.n(1)) << "a symbolic link's qid";
    ASSERT_EQ(111, c.walk(6, 7, {"link"}).type());
    Reply rl = c.call(Msg(22).u32(7).done());
    ASSERT_EQ(23, rl.type());
    EXPECT_EQ("../../../etc/passwd", rl.s()) << "stored as text";
    ASSERT_EQ(111, c.walk(6, 8, {"b.txt"}).type());
    ASSERT_EQ(21, c.call(Msg(20).u32(8).u32(6).s("renamed.txt").done()).type());
    EXPECT_EQ("bravo-bravo", contents(root + "/dir/renamed.txt"));
    ASSERT_EQ(13, c.lopen(8, 0).type()) << "the fid follows its file";
    EXPECT_EQ(11u, c.read(8, 0, 64).n(4));
    ASSERT_EQ(111, c.walk(6, 9, {"sub"}).type());
    ASSERT_EQ(123, c.call(Msg(122).u32(9).done()).type());
    EXPECT_NE(0, access((root + "/dir/sub").c_str(), F_OK));
    EXPECT_EQ(ENOENT, int(c.clunk(9).ecode())) << "Tremove clunks its fid";
    EXPECT_EQ(121, c.clunk(7).type());
    EXPECT_EQ(ENOENT, int(c.clunk(7).ecode()));

    // Treaddir: every host entry once, resumed from the last offset returned.
    ASSERT_EQ(111, c.walk(1, 10, {"dir"}).type());
    ASSERT_EQ(13, c.lopen(10, 0).type());
    std::set<std::string> names;
    uint64_t offset = 0;
    for (int round = 0; round < 20; ++round) {
        Reply rd2 = c.call(Msg(40).u32(10).u64(offset).u32(60).done());
        ASSERT_EQ(41, rd2.type());
        const uint32_t count = uint32_t(rd2.n(4));
        if (count == 0) break;
        for (uint32_t used = 0; used < count;) {
            rd2.skip(13); // the qid
            offset = rd2.n(8);
            rd2.n(1);
            const std::string n = rd2.s();
            EXPECT_TRUE(names.insert(n).second) << n << " listed twice";
            used += 24 + uint32_t(n.size());
        }
    }
    EXPECT_EQ((std::set<std::string>{".", "..", "a.txt", "new.txt", "renamed.txt", "link"}), names);
    EXPECT_EQ(0u, c.call(Msg(40).u32(10).u64(0).u32(10).done()).n(4)) << "a count below the first entry";

    // Types the server does not serve.
    for (uint8_t t : {8, 30, 50, 52, 70, 74, 76, 102, 108})
        EXPECT_EQ(EOPNOTSUPP, int(c.call(Msg(t).u32(1).done()).ecode())) << int(t);
}

// Treadlink answers as the host's readlink of the same path: the target of a link, EINVAL for
// a file or a directory that is none.
TEST(P9, TreadlinkAnswersAsTheHostsReadlinkOfThePath) {
    const std::string root = scratch();
    mkdir((root + "/dir").c_str(), 0755);
    std::ofstream(root + "/file") << "not a link";
    ASSERT_EQ(0, symlink("file", (root + "/link").c_str()));
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    uint32_t fid = 10;
    for (const char* name : {"file", "dir", "link"}) {
        SCOPED_TRACE(name);
        char host[64];
        errno = 0;
        const ssize_t n = ::readlink((root + "/" + name).c_str(), host, sizeof host);
        const int hostError = n < 0 ? errno : 0;
        ASSERT_EQ(111, c.walk(1, fid, {name}).type());
        Reply r = c.call(Msg(22).u32(fid).done());
        if (hostError) {
            ASSERT_EQ(7, r.type());
            EXPECT_EQ(EINVAL, hostError);
            EXPECT_EQ(hostError, int(r.ecode()));
        } else {
            ASSERT_EQ(23, r.type());
            EXPECT_EQ(std::string(host, size_t(n)), r.s());
        }
        EXPECT_EQ(121, c.clunk(fid++).type());
    }
}

// The descriptor of an open directory, found through /proc (the one that is no O_PATH handle).
int openDirectoryDescriptor(const std::string& path) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) != std::filesystem::path(path)) continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        unsigned long flags = 0;
        while (info >> key)
            if (key == "flags:") {
                info >> std::oct >> flags;
                break;
            }
        if (!(flags & O_PATH)) return std::stoi(e.path().filename().string());
    }
    return -1;
}

// A close the host refuses still gives the handle up: the fid is told, stays bound, and a second
// Tclunk unbinds it without touching the released directory stream again.
TEST(P9, AFailedCloseOfADirectoryGivesItsHandleUp) {
    const std::string root = scratch();
    mkdir((root + "/dir").c_str(), 0755);
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    ASSERT_EQ(111, c.walk(1, 2, {"dir"}).type());
    ASSERT_EQ(13, c.lopen(2, 0).type());
    const int fd = openDirectoryDescriptor(root + "/dir");
    ASSERT_GE(fd, 0);
    // Gone under the stream: its close now fails with EBADF, as a failing file system would fail it.
    ASSERT_EQ(0, ::close(fd));
    EXPECT_EQ(EBADF, int(c.clunk(2).ecode()));
    auto& fids = static_cast<mfw_virtio::P9Device&>(c.r.device()).fids();
    EXPECT_TRUE(fids.bound(2));
    EXPECT_EQ(121, c.clunk(2).type());
    EXPECT_FALSE(fids.bound(2));
    EXPECT_EQ(111, c.walk(1, 2, {"dir"}).type()) << "the fid is free again";
}

TEST(P9, EscapesFromTheSharedDirectoryAreRefused) {
    const std::string root = scratch();
    const std::string outside = scratch();
    std::ofstream(outside + "/secret") << "host secret";
    mkdir((root + "/in").c_str(), 0755);
    ASSERT_EQ(0, symlink("/etc", (root + "/etc").c_str()));
    ASSERT_EQ(0, symlink((outside + "/created").c_str(), (root + "/dangling").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (root + "/out").c_str()));
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    struct Case {
        const char* what;
        std::function<Reply(Client&)> call;
        int ecode; // 0: a reply that is no error
    } cases[] = {
        {"walk through a link to /etc", [](Client& k) { return k.walk(1, 20, {"etc", "passwd"}); }, 0},
        {"walk through a link outside", [](Client& k) { return k.walk(1, 21, {"out", "secret"}); }, 0},
        {"open a link", [](Client& k) { k.walk(1, 22, {"etc"}); return k.lopen(22, 0); }, ELOOP},
        {"create through a dangling link",
         [](Client& k) { k.walk(1, 23, {}); return k.lcreate(23, "dangling", 2, 0644); }, ELOOP},
        {"a name with a slash", [](Client& k) { return k.walk(1, 24, {"in/../.."}); }, EINVAL},
        {"create with a slash", [](Client& k) { k.walk(1, 25, {}); return k.lcreate(25, "../x", 2, 0644); }, EINVAL},
        {"mkdir ..", [](Client& k) { return k.call(Msg(72).u32(1).s("..").u32(0755).u32(0).done()); }, EINVAL},
        {"remove the root", [](Client& k) { k.walk(1, 26, {}); return k.call(Msg(122).u32(26).done()); }, EBUSY},
        {"rename the root", [](Client& k) { return k.call(Msg(20).u32(1).u32(1).s("moved").done()); }, EBUSY},
        {"empty name", [](Client& k) { return k.walk(1, 28, {""}); }, EINVAL},
    };
    for (auto& t : cases) {
        Reply rep = t.call(c);
        if (t.ecode) {
            ASSERT_EQ(7, rep.type()) << t.what;
            EXPECT_EQ(t.ecode, int(rep.ecode())) << t.what;
        } else {
            // The walk stops at the link: a shorter Rwalk, the new fid not bound.
            ASSERT_EQ(111, rep.type()) << t.what;
            EXPECT_EQ(1u, rep.n(2)) << t.what;
        }
    }
    EXPECT_NE(0, access((outside + "/created").c_str(), F_OK)) << "nothing was created outside";
    EXPECT_EQ(0, access(root.c_str(), F_OK)) << "the root stays";
    EXPECT_EQ(0, access((root + "/in").c_str(), F_OK));
    // ".." at the root stays at the root, by device and inode.
    Reply up = c.walk(1, 30, {"..", "..", "in", "..", ".."});
    ASSERT_EQ(111, up.type());
    EXPECT_EQ(5u, up.n(2));
    struct stat st;
    stat(root.c_str(), &st);
    for (int i = 0; i < 5; ++i) {
        up.n(5);
        const uint64_t ino = up.n(8);
        if (i != 2) { EXPECT_EQ(uint64_t(st.st_ino), ino) << i; }
    }
    ASSERT_EQ(111, c.walk(30, 31, {"in"}).type());
}

// A walk takes as many names as its 16-bit count gives, the largest included.
TEST(P9, AWalkTakesEveryNameItsCountGives) {
    const std::string root = scratch();
    mkdir((root + "/in").c_str(), 0755);
    struct stat in, top;
    ASSERT_EQ(0, stat((root + "/in").c_str(), &in));
    ASSERT_EQ(0, stat(root.c_str(), &top));
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    struct Case {
        size_t count;
        const char* even; // the name at even places; ".." at odd ones with pairs
        bool pairs;
    } cases[] = {{16, "in", true}, {17, "in", true}, {1001, "in", true}, {65535, ".", false}};
    uint32_t fid = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.count);
        std::vector<std::string> names;
        for (size_t i = 0; i < k.count; ++i) names.push_back(k.pairs && i % 2 ? ".." : k.even);
        Msg m(110);
        m.u32(1).u32(fid).u16(uint16_t(names.size()));
        for (const auto& n : names) m.s(n);
        Reply w = c.call(m.done(), uint32_t(9 + 13 * k.count));
        ASSERT_EQ(111, w.type()) << "error " << w.ecode();
        ASSERT_EQ(k.count, w.n(2));
        w.skip(13 * (k.count - 1) + 5);
        EXPECT_EQ(uint64_t(names.back() == "in" ? in.st_ino : top.st_ino), w.n(8)) << "the last qid";
        EXPECT_EQ(13, c.lopen(fid, 0).type()) << "newfid is bound";
        EXPECT_EQ(121, c.clunk(fid++).type());
    }
}

TEST(P9, ADirectoryTheHostMovesOutOfTheShareIsCutOff) {
    const std::string root = scratch();
    const std::string outside = scratch();
    std::ofstream(outside + "/secret") << "host secret";
    mkdir((root + "/in").c_str(), 0755);
    mkdir((root + "/in/sub").c_str(), 0755);
    mkdir((root + "/deep").c_str(), 0755);
    std::ofstream(root + "/in/sub/f.txt") << "inside";
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    ASSERT_EQ(111, c.walk(1, 2, {"in"}).type());
    ASSERT_EQ(111, c.walk(1, 3, {"in", "sub"}).type());
    ASSERT_EQ(111, c.walk(1, 4, {"in", "sub", "f.txt"}).type());
    ASSERT_EQ(111, c.walk(1, 5, {"deep"}).type());

    // Moved within the share, the held directories go on working from where they now are.
    ASSERT_EQ(0, rename((root + "/in").c_str(), (root + "/deep/in").c_str()));
    Reply up = c.walk(2, 6, {".."});
    ASSERT_EQ(111, up.type());
    struct stat st;
    stat((root + "/deep").c_str(), &st);
    up.n(2);
    up.n(5);
    EXPECT_EQ(uint64_t(st.st_ino), up.n(8)) << "\"..\" is the directory it was moved into";

    ASSERT_EQ(0, rename((root + "/deep/in").c_str(), (outside + "/in").c_str()));
    struct Case {
        const char* what;
        std::function<Reply(Client&)> call;
    } cases[] = {
        {"\"..\" from the moved directory", [](Client& k) { return k.walk(2, 20, {".."}); }},
        {"\"..\" twice from below it", [](Client& k) { return k.walk(3, 21, {"..", ".."}); }},
        {"\"..\" up to the host's root", [](Client& k) { return k.walk(3, 22, {"..", "..", "..", "..", "..", "..", "..", "..", ".."}); }},
        {"a name below it", [](Client& k) { return k.walk(2, 23, {"sub"}); }},
        {"a file created in it", [](Client& k) { k.walk(2, 24, {}); return k.lcreate(24, "made", 2, 0644); }},
        {"a directory created in it", [](Client& k) { return k.call(Msg(72).u32(3).s("made").u32(0755).u32(0).done()); }},
        {"a link created in it", [](Client& k) { return k.call(Msg(16).u32(3).s("link").s("x").u32(0).done()); }},
        {"a file opened in it", [](Client& k) { return k.lopen(4, 0); }},
        {"a file renamed into it", [](Client& k) {
             k.walk(1, 25, {});
             k.lcreate(25, "mine", 2, 0644);
             return k.call(Msg(20).u32(25).u32(3).s("moved").done());
         }},
        {"its file renamed into the share", [](Client& k) { return k.call(Msg(20).u32(4).u32(1).s("taken").done()); }},
        {"its file removed", [](Client& k) { return k.call(Msg(122).u32(4).done()); }},
    };
    for (auto& t : cases) {
        Reply rep = t.call(c);
        ASSERT_EQ(7, rep.type()) << t.what;
        EXPECT_EQ(ENOENT, int(rep.ecode())) << t.what;
    }
    EXPECT_NE(0, access((outside + "/in/made").c_str(), F_OK)) << "nothing was created outside";
    EXPECT_NE(0, access((outside + "/in/sub/made").c_str(), F_OK));
    EXPECT_NE(0, access((outside + "/in/sub/link").c_str(), F_OK));
    EXPECT_NE(0, access((outside + "/in/sub/moved").c_str(), F_OK));
    EXPECT_NE(0, access((root + "/taken").c_str(), F_OK)) << "nothing was taken from outside";
    EXPECT_EQ("inside", contents(outside + "/in/sub/f.txt")) << "nothing was removed outside";
    EXPECT_EQ("host secret", contents(outside + "/secret"));

    // Moved back, the same fids reach the share again.
    ASSERT_EQ(0, rename((outside + "/in").c_str(), (root + "/in").c_str()));
    Reply back = c.walk(3, 26, {"..", ".."});
    ASSERT_EQ(111, back.type());
    EXPECT_EQ(2u, back.n(2));
    EXPECT_EQ(73, c.call(Msg(72).u32(3).s("made").u32(0755).u32(0).done()).type());
    EXPECT_EQ(0, access((root + "/in/sub/made").c_str(), F_OK));
}

TEST(P9, AFailedOrShortHostReadSendsOnlyTheBytesRead) {
    const std::string root = scratch();
    mkdir((root + "/dir").c_str(), 0755);
    std::ofstream(root + "/secret") << std::string(8000, 'S');
    std::ofstream(root + "/short") << "ten bytes!";
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    ASSERT_EQ(111, c.walk(1, 2, {"secret"}).type());
    ASSERT_EQ(13, c.lopen(2, 0).type());
    ASSERT_EQ(111, c.walk(1, 3, {"dir"}).type());
    ASSERT_EQ(13, c.lopen(3, 0).type());
    ASSERT_EQ(111, c.walk(1, 4, {"short"}).type());
    ASSERT_EQ(13, c.lopen(4, 1).type()) << "write only: the host refuses its reads";
    ASSERT_EQ(111, c.walk(1, 5, {"short"}).type());
    ASSERT_EQ(13, c.lopen(5, 0).type());
    struct Case {
        const char* what;
        uint32_t fid;
        int ecode;     // 0: an Rread
        uint32_t data; // bytes of the Rread
    } cases[] = {{"a directory", 3, EISDIR, 0}, {"a write-only file", 4, EBADF, 0}, {"past the end", 5, 0, 10}};
    for (const Case& k : cases) {
        // The host bounce buffer holds the secret from the read before.
        ASSERT_EQ(8000u, c.read(2, 0, 8000).n(4)) << k.what;
        Reply rep = c.read(k.fid, 0, 8000);
        if (k.ecode) {
            ASSERT_EQ(7, rep.type()) << k.what;
            EXPECT_EQ(k.ecode, int(rep.ecode())) << k.what;
        } else {
            ASSERT_EQ(117, rep.type()) << k.what;
            EXPECT_EQ(k.data, rep.n(4)) << k.what;
        }
        // Past the reply, the target's buffer holds its own bytes or zeros, never the secret.
        for (uint32_t i = rep.usedLength; i < 8000 + 11; ++i) {
            const uint8_t b = c.r.ram.bytes[0x200000 + i];
            ASSERT_TRUE(b == 0xEE || b == 0) << k.what << ": byte " << i << " is " << int(b);
        }
    }
}

// A Twrite whose data the target cannot give (its read of target memory fails) writes nothing of it
// to the file, though the host bounce buffer holds a secret from the read before.
TEST(P9, AWriteWhoseDataCannotBeReadLeavesTheFile) {
    const std::string root = scratch();
    std::ofstream(root + "/secret") << std::string(8000, 'S');
    std::ofstream(root + "/kept") << "kept";
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    ASSERT_EQ(111, c.walk(1, 2, {"secret"}).type());
    ASSERT_EQ(13, c.lopen(2, 0).type());
    ASSERT_EQ(111, c.walk(1, 3, {"kept"}).type());
    ASSERT_EQ(13, c.lopen(3, 1).type());
    ASSERT_EQ(8000u, c.read(2, 0, 8000).n(4));
    // The message in one readable buffer, its 8000 data bytes in a second one the bus refuses.
    const std::string t = Msg(118).u32(3).u64(0).u32(8000).done(8000);
    c.r.ram.put(0x100000, t.data(), t.size());
    c.r.ram.failAt.insert(0x180000);
    c.ring.chain(c.head, {{0x100000, uint32_t(t.size()), false}, {0x180000, 8000, false}, {0x200000, 100, true}});
    c.ring.offer(c.head);
    c.r.wr(0x50, 0);
    EXPECT_NE(std::string::npos, c.r.allMessages().find("Virtio device failed to read memory at 0x0000000000180000"));
    const std::string kept = contents(root + "/kept");
    EXPECT_TRUE(kept == "kept") << kept.size() << " bytes, the first " << int(kept.empty() ? 0 : kept[0]);
}

TEST(P9, CodecRefusalsAnswerEinvalAndTheQueueGoesOn) {
    const std::string root = scratch();
    Client c(root);
    struct Case {
        const char* what;
        std::string t;
        uint32_t room;
        uint32_t used;
    } cases[] = {
        {"size one byte too long", Msg(100).u32(8192).s("9P2000.L").done(1), 64, 11},
        {"size too short", Msg(100).u32(8192).s("9P2000.L").done(-3), 64, 11},
        {"string past the request", Msg(100).u32(8192).u16(60000).done(), 64, 11},
        {"no room for an Rlerror", Msg(100).u32(8192).s("9P2000.L").done(1), 8, 0},
        // The reply would begin inside the readable buffer, where the device may not write.
        {"a request shorter than its readable buffer", Msg(100).u32(8192).s("9P2000.L").done() + std::string(64, '\0'), 64, 11},
    };
    for (const Case& k : cases) {
        c.r.messages.clear();
        Reply rep = c.call(k.t, k.room);
        EXPECT_EQ(k.used, rep.usedLength) << k.what;
        if (k.used) { EXPECT_EQ(EINVAL, int(rep.ecode())) << k.what; }
        EXPECT_NE(std::string::npos, c.r.allMessages().find("Malformed 9P request")) << k.what;
        EXPECT_TRUE(c.r.device().queueReady()) << k.what;
    }
    // A Twrite of 100 bytes whose size leaves the data out is accepted.
    ASSERT_EQ(105, c.attach(1).type());
    ASSERT_EQ(15, c.lcreate(1, "w", 2, 0644).type());
    std::string t = Msg(118).u32(1).u64(0).u32(100).done();
    t += std::string(100, 'x');
    Reply w = c.call(t);
    ASSERT_EQ(119, w.type());
    EXPECT_EQ(100u, w.n(4));
    // A Tread count above the reply's buffer is served while the file's data fits the buffer, and
    // refused once it would run off the chain; a Treaddir the same.
    std::string big(5000, 'y');
    c.write(1, 0, big);
    Reply rd = c.read(1, 0, 1u << 30);
    EXPECT_EQ(5000u, rd.n(4));
    ASSERT_EQ(105, c.attach(2).type());
    ASSERT_EQ(13, c.lopen(2, 0).type());
    struct Beyond {
        const char* what;
        std::string t;
        uint32_t room;
    } beyond[] = {{"Tread of 4096 into 111 bytes", Msg(116).u32(1).u64(0).u32(4096).done(), 111},
                  {"Treaddir of 1000 into 40 bytes", Msg(40).u32(2).u64(0).u32(1000).done(), 40}};
    for (const Beyond& k : beyond) {
        c.r.messages.clear();
        Reply rep = c.call(k.t, k.room);
        EXPECT_EQ(11u, rep.usedLength) << k.what;
        EXPECT_EQ(7, rep.type()) << k.what;
        EXPECT_EQ(EINVAL, int(rep.ecode())) << k.what;
        EXPECT_NE(std::string::npos, c.r.allMessages().find("Malformed 9P request")) << k.what;
    }
    EXPECT_EQ(117, c.read(1, 0, 100).type()) << "the queue goes on";

    // A size running past the readable buffer: the reply still begins at the first writable byte.
    Reply flush = c.call(Msg(108).u16(1).done(50), 64);
    EXPECT_EQ(11u, flush.usedLength);
    EXPECT_EQ(EOPNOTSUPP, int(flush.ecode()));
    // A Twrite whose count runs past its data writes the data present and says how much.
    Reply cut = c.call(Msg(118).u32(1).u64(0).u32(50).raw("hello").done(45), 64);
    ASSERT_EQ(119, cut.type()) << "error " << cut.ecode();
    EXPECT_EQ(5u, cut.n(4));
    EXPECT_EQ("hello", contents(root + "/w").substr(0, 5));
}

// The reader and writer over a chain's stream in the rig's RAM: fields put at reserved places of
// every width, and each use of an inactive reader or writer refused with its own words.
TEST(P9, CodecFieldsAtReservedPlacesAndItsMisuse) {
    rig::Rig r("VirtioP9Device");
    r.device().setQueueReady(true);
    const std::string t = Msg(100, 0x4242).done();
    r.ram.put(0x100000, t.data(), t.size());
    {
        mfw_virtio::MemoryStream s(r.device(), 1);
        s.addArea(0x100000, uint32_t(t.size()), false);
        s.addArea(0x200000, 64, true);
        mfw_virtio::P9RequestReader in(s);
        mfw_virtio::P9ResponseWriter out(s, in);
        in.begin();
        in.finish(true);
        out.begin(101);
        const uint64_t p8 = out.reserve(1), p16 = out.reserve(2), p32 = out.reserve(4), p64 = out.reserve(8);
        out.u8(0xEE);
        out.u64At(p64, 0x0807060504030201ull);
        out.u8At(p8, 0xA1);
        out.u32At(p32, 0xD4C3B2A1u);
        out.u16At(p16, 0xB2A2);
        out.finish();
        EXPECT_EQ(23u, s.usedLength);
    }
    const std::vector<uint8_t> reply(r.ram.bytes.begin() + 0x200000, r.ram.bytes.begin() + 0x200000 + 23);
    const std::vector<uint8_t> expect{23, 0, 0, 0, 101, 0x42, 0x42, 0xA1, 0xA2, 0xB2, 0xA1, 0xB2, 0xC3, 0xD4,
                                      1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
    EXPECT_EQ(expect, reply);

    const char* const request = "Reading from non active request!";
    const char* const response = "Writing to non active response!";
    struct Case {
        const char* what;
        std::function<void(mfw_virtio::P9RequestReader&, mfw_virtio::P9ResponseWriter&)> misuse;
        const char* message;
    } cases[] = {
        {"a read before begin", [](auto& in, auto&) { in.u8(); }, request},
        {"a finish before begin", [](auto& in, auto&) { in.finish(false); }, request},
        {"a skip before begin", [](auto& in, auto&) { in.skipRest(); }, request},
        {"begin twice", [](auto& in, auto&) { in.begin(); in.begin(); }, request},
        {"a reply while the request is read", [](auto& in, auto& out) { in.begin(); out.begin(101); }, request},
        {"a write before the reply begins", [](auto&, auto& out) { out.u32(1); }, response},
        {"a field at a reserved place before begin", [](auto&, auto& out) { out.u64At(0, 1); }, response},
        {"an error before begin", [](auto&, auto& out) { out.error(5); }, response},
        {"a reply begun twice", [](auto& in, auto& out) { in.begin(); in.finish(false); out.begin(101); out.begin(101); }, response},
        {"a write after finish", [](auto& in, auto& out) { in.begin(); in.finish(false); out.begin(101); out.finish(); out.u8(1); }, response},
        {"an extra length before begin", [](auto& in, auto&) { in.setExtraLength(100); }, request},
        {"the bytes left after the request ends", [](auto& in, auto&) { in.begin(); in.finish(false); in.left(); }, request},
        {"a span released after the request ends", [](auto& in, auto&) { in.begin(); in.finish(false); in.releaseSpan(); }, request},
        {"a span released before the reply begins", [](auto&, auto& out) { out.releaseSpan(); }, response},
    };
    for (const Case& c : cases) {
        mfw_virtio::MemoryStream s(r.device(), 2);
        s.addArea(0x100000, uint32_t(t.size()), false);
        s.addArea(0x200000, 64, true);
        mfw_virtio::P9RequestReader in(s);
        mfw_virtio::P9ResponseWriter out(s, in);
        std::string said;
        try {
            c.misuse(in, out);
        } catch (const std::logic_error& e) {
            said = e.what();
        }
        EXPECT_EQ(c.message, said) << c.what;
    }
}

TEST(P9, EveryChainOfOneNotificationIsServed) {
    const std::string root = scratch();
    Client c(root);
    const std::string t = Msg(100).u32(8192).s("9P2000.L").done();
    c.r.ram.put(0x100000, t.data(), t.size());
    for (uint16_t h : {0, 2, 4}) {
        c.ring.chain(h, {{0x100000, uint32_t(t.size()), false}, {0x200000 + 0x1000u * h, 64, true}});
        c.ring.offer(h);
    }
    c.r.levels.clear();
    c.r.wr(0x50, 0);
    EXPECT_EQ(3u, c.ring.usedIdx());
    EXPECT_EQ(1u, c.r.levels.size());
}

// Fids are bound without a limit of their own: a clone holds no host descriptor, a walked object
// one, and only the host's descriptor limit ends the walks, with its own error.
TEST(P9, FidsAreBoundUntilTheHostRunsOutOfDescriptors) {
    const std::string root = scratch();
    mkdir((root + "/d").c_str(), 0755);
    std::ofstream(root + "/d/f") << "f";
    Client c(root);
    ASSERT_EQ(105, c.attach(0).type());
    ASSERT_EQ(111, c.walk(0, 1, {"d"}).type());
    // A host failure first, while the process can still open files: the sanitizers' runtime needs
    // descriptors of its own the first time it checks a caught exception's type.
    ASSERT_EQ(7, c.walk(1, 50, {"missing"}).type());
    // The common soft limit, for this test only.
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    if (saved.rlim_max < 1024) GTEST_SKIP() << "descriptor limit " << saved.rlim_max;
    struct Restore {
        struct rlimit lim;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &lim); }
    } restore{saved};
    struct rlimit lim = saved;
    lim.rlim_cur = 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
    const auto openDescriptors = [] {
        return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
    };
    const size_t before = openDescriptors();
    ASSERT_LT(before, 100u);

    auto& fids = static_cast<mfw_virtio::P9Device&>(c.r.device()).fids();
    for (uint32_t f = 100; f < 100 + 5000; ++f) ASSERT_EQ(111, c.walk(1, f, {}).type()) << "clone " << f;
    EXPECT_EQ(5002u, fids.size()) << "more fids than the host has descriptors";
    uint32_t walked = 0;
    Reply last;
    for (uint32_t f = 10000; f < 12000; ++f) {
        last = c.walk(1, f, {"f"});
        if (last.type() != 111) break;
        ++walked;
    }
    ASSERT_EQ(7, last.type());
    EXPECT_EQ(EMFILE, int(last.ecode())) << "the host's own error";
    EXPECT_GE(walked + 8, 1024 - before) << "one descriptor per walked file";
    EXPECT_EQ(121, c.clunk(10000).type());
    EXPECT_EQ(121, c.clunk(10001).type());
    EXPECT_EQ(111, c.walk(1, 10000, {"f"}).type()) << "a descriptor given back serves the next walk";
}

// Target software may name a FIFO a host program made in the share: truncating or opening it never
// waits for the FIFO's other end, which would stop the simulation thread.
TEST(P9, AFifoInTheShareNeverStopsTheSimulation) {
    const std::string root = scratch();
    ASSERT_EQ(0, mkfifo((root + "/fifo").c_str(), 0644));
    std::ofstream(root + "/file") << "0123456789";
    Client c(root);
    ASSERT_EQ(105, c.attach(1).type());
    struct Case {
        const char* what;
        const char* name;
        std::function<Reply(Client&, uint32_t)> call;
        int ecode;        // 0: the operation's own reply
        const char* kept; // the file's contents afterwards (null: not a file)
    } cases[] = {
        {"truncate a FIFO", "fifo",
         [](Client& k, uint32_t f) { return k.call(Msg(26).u32(f).u32(0x8).u32(0).u32(0).u32(0).u64(0).u64(0).u64(0).u64(0).u64(0).done()); },
         EINVAL, nullptr},
        {"open a FIFO to read", "fifo", [](Client& k, uint32_t f) { return k.lopen(f, 0); }, 0, nullptr},
        {"open a FIFO to write, no reader", "fifo", [](Client& k, uint32_t f) { return k.lopen(f, 1); }, ENXIO, nullptr},
        {"truncate a file never opened", "file",
         [](Client& k, uint32_t f) { return k.call(Msg(26).u32(f).u32(0x8).u32(0).u32(0).u32(0).u64(3).u64(0).u64(0).u64(0).u64(0).done()); },
         0, "012"},
    };
    uint32_t fid = 10;
    for (const Case& k : cases) {
        ASSERT_EQ(111, c.walk(1, fid, {k.name}).type()) << k.what;
        // Only to end a wait that would otherwise hang the test: the FIFO's both ends, opened late.
        std::mutex m;
        std::condition_variable cv;
        bool done = false, waited = false;
        std::thread watcher([&] {
            std::unique_lock<std::mutex> lock(m);
            if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
            waited = true;
            const int both = ::open((root + "/fifo").c_str(), O_RDWR | O_NONBLOCK);
            cv.wait(lock, [&] { return done; });
            if (both >= 0) ::close(both);
        });
        Reply rep = k.call(c, fid);
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        watcher.join();
        EXPECT_FALSE(waited) << k.what << ": the request waited for the FIFO's other end";
        if (k.ecode) {
            ASSERT_EQ(7, rep.type()) << k.what;
            EXPECT_EQ(k.ecode, int(rep.ecode())) << k.what;
        } else {
            EXPECT_NE(7, rep.type()) << k.what << ": error " << rep.ecode();
        }
        if (k.kept) { EXPECT_EQ(k.kept, contents(root + "/" + k.name)) << k.what; }
        EXPECT_EQ(121, c.clunk(fid++).type()) << k.what;
    }
}

TEST(P9, AnEmptyRootPathSharesNothing) {
    Client c("");
    EXPECT_EQ(ENOENT, int(c.attach(1).ecode()));
}

// The root path is attached as the host names it: a lone file is shared as that file, a path that
// names nothing fails the attach.
TEST(P9, TheRootPathIsAttachedAsTheHostNamesIt) {
    const std::string dir = scratch();
    std::ofstream(dir + "/lone") << "a lone file";
    struct stat st;
    ASSERT_EQ(0, stat((dir + "/lone").c_str(), &st));
    struct Case {
        std::string root;
        int ecode;    // of the attach; 0: attached
        uint8_t type; // the root's qid type
    } cases[] = {{dir + "/lone", 0, 0}, {dir, 0, 0x80}, {dir + "/missing", ENOENT, 0}, {"", ENOENT, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.root);
        Client c(k.root);
        Reply a = c.attach(1);
        if (k.ecode) {
            ASSERT_EQ(7, a.type());
            EXPECT_EQ(k.ecode, int(a.ecode()));
            EXPECT_FALSE(static_cast<mfw_virtio::P9Device&>(c.r.device()).fids().bound(1));
            continue;
        }
        ASSERT_EQ(105, a.type()) << "error " << a.ecode();
        EXPECT_EQ(k.type, a.n(1));
        if (k.type) continue;
        a.n(4);
        EXPECT_EQ(uint64_t(st.st_ino), a.n(8));
        EXPECT_EQ(ENOTDIR, int(c.walk(1, 2, {"x"}).ecode())) << "no names below a file";
        ASSERT_EQ(13, c.lopen(1, 2).type());
        Reply rd = c.read(1, 2, 100);
        ASSERT_EQ(117, rd.type());
        EXPECT_EQ(9u, rd.n(4));
        EXPECT_EQ("lone file", rd.b.substr(11));
        EXPECT_EQ(119, c.write(1, 0, "A").type());
        EXPECT_EQ("A lone file", contents(dir + "/lone"));
        EXPECT_EQ(121, c.clunk(1).type());
    }
}
