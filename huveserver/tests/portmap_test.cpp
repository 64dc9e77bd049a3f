// The port-map record, its file (written by python3 into VANTRIXPATH) and the connection-level
// requests answered from it, directly and through the front door with the python3 client.
#include "huveserver/portmap.h"
#include "huveserver/receiver.h"

#include "vqm/environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace vrtapi;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/huve-portmap-XXXXXX";
        path = mkdtemp(t);
        VQMEnvironmentVariables::set_env_nonempty("VANTRIXPATH", path);
    }
    ~TempDir() {
        run("rm -rf " + shellQuote(path));
        VQMEnvironmentVariables::unset_env("VANTRIXPATH");
    }
    // The file written by python3, as another tool would.
    void write(const std::string& text) const {
        run("python3 -c 'import os,sys; open(os.path.join(os.environ[\"VANTRIXPATH\"], \"target.xml\"), \"w\").write(sys.argv[1])' " +
            shellQuote(text));
    }
};

TEST(HuvePortmap, DescribesThisProcess) {
    PortmapDb db("target.xml");
    EXPECT_EQ(db.m_pid, std::to_string(getpid()));
    EXPECT_EQ(db.m_simulatorType, "vantrixsim");
    EXPECT_EQ(db.m_startTime.size(), 24u);
    EXPECT_FALSE(db.m_user.empty());
    db.addInstance({"Core", "a", "7000"});
    db.addInstance({"Core", "b", "7001"});
    db.addInstance({"Cache", "a", "7002"}); // moves to the end, replaced
    ASSERT_EQ(db.instances().size(), 2u);
    EXPECT_EQ(db.instances()[1].type, "Cache");
    EXPECT_EQ(db.findInstance("b")->port, "7001");
    db.removeInstance("b");
    EXPECT_EQ(db.findInstance("b"), nullptr);
    EXPECT_FALSE(db.removeFile()); // nothing here wrote it
}

TEST(HuvePortmap, LoadsItsFileFormat) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        std::string pid, startTime;
        size_t instances;
        std::string lastId, lastType, lastPort;
    };
    const std::string pid = std::to_string(getpid());
    const Case cases[] = {
        {"start and end only", "<portmap-db> </portmap-db>", true, pid, "", 0, "", "", ""},
        {"values trimmed, start time exact", "<portmap-db>\n<pid>  42  </pid> <starttime> Mon </starttime>\n</portmap-db>\n",
         true, "42", " Mon ", 0, "", "", ""},
        {"a tag without its blank is skipped", "<portmap-db> <pid>42 </pid> </portmap-db>", true, pid, "", 0, "", "", ""},
        {"another element's closing tag", "<portmap-db> <pid> 42 </user> </portmap-db>", false, "42", "", 0, "", "", ""},
        {"no end tag", "<portmap-db> <pid> 42 </pid>", false, "42", "", 0, "", "", ""},
        {"not a port-map", "<other> </portmap-db>", false, pid, "", 0, "", "", ""},
        {"instances; same id twice; values carry over",
         "<portmap-db> <instance> <id> a </id> <type> Core </type> <port> 7000 </port> </instance>"
         " <instance> <id> b </id> </instance> <instance> <id> a </id> <port> 7005 </port> </instance> </portmap-db>",
         true, pid, "", 2, "a", "Core", "7005"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(c.text);
        PortmapDb db("target.xml");
        db.m_startTime.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(db.load(), c.ok) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.ok ? "" : "error in portmap db file.\n") << c.what;
        EXPECT_EQ(db.m_pid, c.pid) << c.what;
        EXPECT_EQ(db.m_startTime, c.startTime) << c.what;
        ASSERT_EQ(db.instances().size(), c.instances) << c.what;
        if (c.instances) {
            EXPECT_EQ(db.instances().back().id, c.lastId) << c.what;
            EXPECT_EQ(db.instances().back().type, c.lastType) << c.what;
            EXPECT_EQ(db.instances().back().port, c.lastPort) << c.what;
        }
    }
    TempDir empty;
    PortmapDb missing("target.xml");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: cannot open portmap database file `target.xml': No such file or directory\n");
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

struct Requests {
    PortmapDb db{"target.xml"};
    bool shutdownAsked = false;
    HUVEConnServer server;
    explicit Requests(bool broker = false)
        : server(db, ConnServerHooks{
                         [](const std::string& id, HUVETargetInfo_t& info) {
                             if (id != "known") return false;
                             info = HUVETargetInfo_t(1, "Core", "known", "1.0", "d", "Core", 3, true, 0, "sys", 0, "sd");
                             return true;
                         },
                         [] { return 7777; }, [this](bool) { shutdownAsked = true; },
                         broker ? std::function<bool(uint32_t, uint32_t, std::vector<ConnServerHooks::Factory>&,
                                                     uint32_t&)>(
                                      [](uint32_t start, uint32_t count, std::vector<ConnServerHooks::Factory>& out,
                                         uint32_t& actual) {
                                          for (uint32_t i = start; i < 150 && out.size() < count; ++i)
                                              out.push_back({0x1000 + i, "f", "d"});
                                          actual = uint32_t(out.size());
                                          return true;
                                      })
                                : nullptr}) {
        db.m_pid = "321";
        db.m_hostname = "h";
        db.m_workingDirectory = "/w";
        db.m_user = "u";
        db.m_startTime = "t";
    }
    std::vector<uint8_t> ask(const std::vector<uint8_t>& req) { return server.handleRequest(req.data(), req.size()); }
};

const std::vector<uint8_t> kProcess = {0x41, 1, 0, 0, 'h', 0, '/', 'w', 0, 'u', 0, 't', 0,
                                       'v', 'a', 'n', 't', 'r', 'i', 'x', 's', 'i', 'm', 0};

TEST(HuveConnRequests, Answers) {
    Requests q;
    EXPECT_EQ(q.ask(words({0, 3})), words({0, 3, 0})); // the heartbeat: exactly 12 bytes
    for (uint32_t id : {0u, 7u, 8u, 10u, 99u}) EXPECT_EQ(q.ask(words({0, id})), words({0, id, 2})) << id;
    EXPECT_EQ(q.ask(words({0, 9})), (std::vector<uint8_t>{0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(q.ask(words({0, 11})), (std::vector<uint8_t>{0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // No targets: the process record with a count of 0, then status 0.
    std::vector<uint8_t> want = words({0, 1});
    want.insert(want.end(), kProcess.begin(), kProcess.end());
    const auto tail = words({0, 0});
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(q.ask(words({0, 1})), want);

    std::vector<uint8_t> four = words({0, 4});
    four.insert(four.end(), kProcess.begin(), kProcess.end());
    const auto portTail = words({0, 7777, 0});
    four.insert(four.end(), portTail.begin(), portTail.end());
    EXPECT_EQ(q.ask(words({0, 4})), four);

    EXPECT_EQ(q.ask(words({0, 5})), words({0, 5, 0}));
    EXPECT_TRUE(q.shutdownAsked);
}

TEST(HuveConnRequests, TargetRecordsCutLongInstanceNames) {
    Requests q;
    const std::string longName = std::string(10, 'a') + std::string(50, 'b') + std::string(10, 'c'); // 70
    q.db.addInstance({"Core", longName, "7000"});
    q.db.addInstance({"Core", "known", "7001"});
    auto findText = [](const std::vector<uint8_t>& b, const std::string& t) {
        return std::search(b.begin(), b.end(), t.begin(), t.end()) != b.end();
    };
    const auto shortForm = q.ask(words({0, 6, 1}));
    EXPECT_EQ(std::vector<uint8_t>(shortForm.begin(), shortForm.begin() + 8), words({0, 6}));
    EXPECT_TRUE(findText(shortForm, std::string(10, 'a') + "..." + longName.substr(20) + std::string(1, '\0')));
    const auto longForm = q.ask(words({0, 6, 0}));
    EXPECT_EQ(std::vector<uint8_t>(longForm.begin(), longForm.begin() + 8), words({0, 8}));
    EXPECT_TRUE(findText(longForm, longName + std::string(1, '\0')));
    // Ports: the entry's for request 2, the listening port for request 6; known targets
    // carry their stored information.
    const auto two = q.ask(words({0, 2}));
    EXPECT_TRUE(findText(two, std::string("\x59\x1b\0\0Core\0known\0" "1.0\0", 19))); // 7001
    EXPECT_TRUE(findText(shortForm, std::string("\x61\x1e\0\0Core\0known\0", 15)));  // 7777
    EXPECT_EQ(shortenedName(longName, 64).size(), 63u);
}

TEST(HuveConnRequests, FactoriesComeInBatchesOfAHundred) {
    Requests q(true);
    const auto got = q.ask(words({0, 11}));
    // 150 factories of 8 + 6 + 6 bytes, then the 8-byte end mark.
    EXPECT_EQ(got.size(), 8 + 150 * 20 + 8u);
    EXPECT_EQ(got[8], 0x00);
    EXPECT_EQ(got[9], 0x10);
    const auto features = q.ask(words({0, 9}));
    EXPECT_EQ(std::string(features.begin() + 12, features.end() - 1), "SUPPORTS_HUVE20_FACTORY");
}

TEST(HuveConnRequests, ThroughTheFrontDoorFromPython) {
    Requests q;
    q.db.addInstance({"Core", "top.cpu0", "7000"});
    ConnServer& conn = ConnServer::getInstance();
    conn.initialize("127.0.0.1", 47400, 47599, nullptr);
    conn.setPortMapHandler([&q](const uint8_t* d, size_t n) { return q.server.handleRequest(d, n); });
    ASSERT_TRUE(conn.start());
    conn.enableConnections();
    const std::string script =
        "import sys; sys.path.insert(0, '" VP_HUVE_TESTS "'); import huve_wire as hw, struct\n"
        "c = hw.Connection(int(sys.argv[1])); print(c.greeting())\n"
        "c.send_frame(struct.pack('<II', 0, 3)); print(c.recv_frame().hex())\n"
        "c.send_frame(struct.pack('<II', 0, 77)); print(c.recv_frame().hex())\n"
        "c.send_frame(struct.pack('<II', 0, 1)); r = hw.Reader(hw.Wire(), c.recv_frame())\n"
        "print(r.u32(), r.u32(), r.u32(), r.whole(), r.whole(), r.whole(), r.whole(), r.whole(), r.u32(),"
        " r.whole(), r.whole(), r.u32(), r.u32())\n";
    const std::string out =
        run("timeout 20 python3 -c " + shellQuote(script) + " " + std::to_string(conn.getPort()) + " 2>&1");
    EXPECT_TRUE(conn.stop());
    ConnServer::deleteInstance();
    EXPECT_EQ(out, "(True, 1)\n"
                   "000000000300000000000000\n"
                   "000000004d00000002000000\n"
                   "0 1 321 h /w u t vantrixsim 1 top.cpu0 Core 7000 0\n");
}

} // namespace
