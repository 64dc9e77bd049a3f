// --save and --restore of the engine's checkpoint record, run against the real binary.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {


using vp_testing::ChildResult;
using vp_testing::runChild;
using vp_testing::runPlatform;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The record as python's json module reads it: the members in file order and the scheduler fields.
std::string describeRecord(const std::string& file) {
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "print(list(d.keys()))\n"
        "print(d['component'], d['version'], d['preconditions'])\n"
        "s=d['vdl::Scheduler']\n"
        "print(len(s), list(s[0].keys()))\n"
        "print(s[0]['global_quantum'], s[0]['min_sync_latency'], s[0]['current_simulated_time'])\n";
    ChildResult r = runChild("/usr/bin/python3", {"-c", script, file});
    return r.exited && r.exitCode == 0 ? r.out : "python failed: " + r.err;
}

TEST(Checkpoint, SaveWritesTheEngineRecordAsJSON) {
    TempDir dir;
    ChildResult r = runPlatform({"--simlimit", "0.001", "-Q", "200", "--save", dir.path()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string file = dir.file("SIMULATIONENGINE-root");
    ChildResult tool = runChild("/usr/bin/python3", {"-m", "json.tool", file});
    ASSERT_TRUE(tool.exited);
    EXPECT_EQ(tool.exitCode, 0) << tool.err;
    const std::string record = describeRecord(file);
    EXPECT_TRUE(contains(record, "['component', 'version', 'preconditions', 'vdl::Scheduler']")) << record;
    EXPECT_TRUE(contains(record, "vdl::SimulationEngine [0, 11, 34] {}")) << record;
    // The writer orders every object's members by key, the scheduler record's too.
    EXPECT_TRUE(contains(record, "1 ['current_simulated_time', 'global_quantum', 'min_sync_latency']")) << record;
    // -Q counts 10 ns ticks: 200 of them are 2 us, 2000000 ps; 1 ms was simulated.
    EXPECT_TRUE(contains(record, "2000000 ")) << record;
    EXPECT_TRUE(contains(record, " 1000000000\n")) << record;
}

TEST(Checkpoint, RestoreTakesTheSavedQuantumAndLatency) {
    TempDir saved, again;
    ChildResult first = runPlatform({"--simlimit", "0.001", "-Q", "300", "-M", "70", "--save", saved.path()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // The second run starts with other settings, restores the first run's
    // and saves what it then has.
    ChildResult second = runPlatform({"--simlimit", "0.002", "--restore", saved.path(), "--save", again.path()});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(contains(second.out + second.err, "did not restore correctly")) << second.err;
    const std::string a = describeRecord(saved.file("SIMULATIONENGINE-root"));
    const std::string b = describeRecord(again.file("SIMULATIONENGINE-root"));
    EXPECT_TRUE(contains(a, "3000000 700000 1000000000")) << a;
    EXPECT_TRUE(contains(b, "3000000 700000 2000000000")) << b;
}

TEST(Checkpoint, RestoreFailsOnAForeignHeaderOrAMissingRecord) {
    TempDir good, foreign, empty;
    ASSERT_EQ(runPlatform({"--simlimit", "0.001", "--save", good.path()}).exitCode, 0);
    std::string text = TempDir::read(good.file("SIMULATIONENGINE-root"));
    const size_t at = text.find("34]");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 2, "35");
    foreign.write("SIMULATIONENGINE-root", text);
    for (const TempDir* dir : {&foreign, &empty}) {
        ChildResult r = runPlatform({"--simlimit", "0.001", "--restore", dir->path()});
        ASSERT_TRUE(r.exited);
        EXPECT_TRUE(contains(r.out + r.err, "restore command failed: Simulation engine checkpoint did not restore correctly."))
            << r.out << r.err;
        // A failed restore is a warning; the run goes on.
        EXPECT_EQ(r.exitCode, 0);
    }
}

// A stream with text after its document restores what the document holds.
TEST(Checkpoint, AStreamWithTextAfterItsDocumentStillRestores) {
    TempDir dir;
    // With nothing loaded the first core waits at once and a cycle limit never ends the run: a
    // simulated-time limit does, well before the end of time.
    ASSERT_EQ(runPlatform({"--simlimit", "0.001", "-C", "disable_visualisation=true", "--save", dir.path()}).exitCode, 0);
    for (const char* name : {"Quorvel_Top.board.uart0-root", "SIMULATIONENGINE-root"}) {
        const std::string text = TempDir::read(dir.file(name));
        ASSERT_TRUE(contains(text, "\"component\"")) << name;
        dir.write(name, text + " trailing");
    }
    ChildResult r = runPlatform({"--simlimit", "0.001", "-C", "disable_visualisation=true", "--restore", dir.path()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "restore command failed")) << r.out << r.err;
}

// A checkpoint's streams are written aside and renamed into place; a stream file the user may
// not write (the user's own, made read-only) is kept as it is, as opening it for writing would
// refuse, and the save says which checkpoints failed.
TEST(Checkpoint, StreamFilesTheUserMayNotWriteAreKept) {
    TempDir dir;
    const std::vector<std::string> kept = {"SIMULATIONENGINE-root", "Quorvel_Top.board.ddr3-root"};
    for (const std::string& name : kept) {
        dir.write(name, "an earlier checkpoint");
        ASSERT_EQ(::chmod(dir.file(name).c_str(), 0444), 0);
    }
    ChildResult r = vp_testing::runPlatformUnprivileged(
        {"--simlimit", "0.001", "-C", "disable_visualisation=true", "--save", dir.path()},
        {dir.path(), dir.file(kept[0]), dir.file(kept[1])});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "save command failed: Target Quorvel_Top.board.ddr3 checkpoint did not save correctly."))
        << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "save command failed: Simulation engine checkpoint did not save correctly."))
        << r.out << r.err;
    for (const std::string& name : kept) {
        EXPECT_EQ(TempDir::read(dir.file(name)), "an earlier checkpoint") << name;
        struct stat st;
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << name;
        EXPECT_NE(::access(dir.file(name + ".tmp").c_str(), F_OK), 0) << name << ": nothing left beside it";
    }
    // The other streams were saved.
    EXPECT_TRUE(contains(TempDir::read(dir.file("Quorvel_Top.board.dram-root")), "\"component\" : \"RAMDevice\""));
}

// In a checkpoint folder the user may not write, the stream files the user may write are saved
// into where they stand: the save succeeds, the engine's record holds the new run and no file is
// added or left beside them.
TEST(Checkpoint, StreamFilesInAFolderTheUserMayNotWriteAreSavedInto) {
    TempDir dir;
    const std::vector<std::string> args = {"-C", "disable_visualisation=true", "--save", dir.path(), "--simlimit"};
    auto run = [&](const char* limit, const std::vector<std::string>& owned) {
        std::vector<std::string> all = args;
        all.push_back(limit);
        return vp_testing::runPlatformUnprivileged(all, owned);
    };
    const ChildResult first = run("0.001", {dir.path()}); // the user's own stream files
    ASSERT_TRUE(first.exited) << first.err;
    ASSERT_FALSE(contains(first.out + first.err, "save command failed")) << first.out << first.err;
    const std::string files = runChild("/bin/ls", {"-A", dir.path()}).out;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const ChildResult second = run("0.002", {});
    ::chmod(dir.path().c_str(), 0755); // so the folder can be removed by any user
    ASSERT_TRUE(second.exited) << second.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(contains(second.out + second.err, "save command failed")) << second.out << second.err;
    const std::string record = describeRecord(dir.file("SIMULATIONENGINE-root"));
    EXPECT_TRUE(contains(record, " 2000000000\n")) << record;
    EXPECT_EQ(runChild("/bin/ls", {"-A", dir.path()}).out, files);
}

TEST(Checkpoint, WithoutSaveNothingIsWritten) {
    TempDir dir;
    ChildResult r = runPlatform({"--simlimit", "0.001"}, [&] {
        vp_testing::ChildOptions o;
        o.workDir = dir.path();
        return o;
    }());
    ASSERT_EQ(r.exitCode, 0);
    ChildResult ls = runChild("/bin/ls", {"-A", dir.path()});
    EXPECT_EQ(ls.out, "");
}

} // namespace
