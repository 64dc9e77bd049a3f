// Checkpoint streams on the files of a checkpoint directory.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cp/checkpoint.h"
#include "vdl/checkpoint_stream.h"

// Opens streams by name through a stream provider built on a directory and a component name, then
// compares what it returns with the files found on disk. A stream lands in the file
// directory/component-name, and open takes 0 to read, 1 to truncate and 2 to append. The later
// cases put a checkpoint on top of the provider: its save walks the streams it names, and the
// tests look at the resulting files, their links and the events fired. Temporary directories keep
// the cases apart, but the checkpoint events factory and the log pointer are shared by the process
// and have to be set before a save and cleared after it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

#include "vp_testing/child_process.h"

namespace {

using vp_testing::TempDir;

using vdl::VDLStreamInterface;

// Uses lstat, so a symbolic link counts as existing even if its target does not; a stray link
// would be noticed too.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Hands back the result of write unchanged: the byte count on success, -1 on failure.
int32_t writeText(VDLStreamInterface& s, int32_t h, const std::string& text) {
    return s.write(h, text.data(), uint32_t(text.size()));
}

TEST(CheckpointStream, StreamsMapToComponentFilesWithTruncateAndAppend) {
    TempDir dir;
    {
        VDLStreamInterface s(dir.path(), "SIMULATIONENGINE");
        EXPECT_EQ(s.pathOf("root"), dir.file("SIMULATIONENGINE-root"));
        // Mode 1 creates the file or empties an existing one; the third open below shows the
        // emptying, since "first+more" becomes just "x".
        int32_t h = s.open("root", 1);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(writeText(s, h, "first"), 5);
        s.close(h);
        EXPECT_EQ(vp_testing::TempDir::read(dir.file("SIMULATIONENGINE-root")), "first");
        h = s.open("root", 2);
        // Handle 0 was closed just before, yet the next open gives 1: a closed number is not
        // handed out again at once.
        EXPECT_EQ(h, 1);
        EXPECT_EQ(writeText(s, h, "+more"), 5);
        s.close(h);
        EXPECT_EQ(vp_testing::TempDir::read(dir.file("SIMULATIONENGINE-root")), "first+more");
        h = s.open("root", 1);
        EXPECT_EQ(writeText(s, h, "x"), 1);
        s.close(h);
        EXPECT_EQ(vp_testing::TempDir::read(dir.file("SIMULATIONENGINE-root")), "x");
    }
}

TEST(CheckpointStream, ReadsUntilTheEndThenReturnsZero) {
    TempDir dir;
    // The unnamed ofstream is destroyed at the end of this statement, so all 1500 bytes are in the
    // file before the stream is opened. They split into reads of 1024 and 476.
    std::ofstream(dir.file("c-data")) << std::string(1500, 'a');
    VDLStreamInterface s(dir.path(), "c");
    const int32_t h = s.open("data", 0);
    ASSERT_GE(h, 0);
    std::vector<char> buf(1024);
    EXPECT_EQ(s.read(h, buf.data(), 1024), 1024);
    EXPECT_EQ(s.read(h, buf.data(), 1024), 476);
    EXPECT_EQ(s.read(h, buf.data(), 1024), 0);
    // The file is at its end, where an ordinary read gives 0, so -1 shows that the size itself is
    // refused. The buffer has room for 1024 bytes, so the refusal has to come before any copying.
    EXPECT_EQ(s.read(h, buf.data(), 2147483647u), -1);
    EXPECT_EQ(s.write(h, buf.data(), 2147483647u), -1);
    s.close(h);
    EXPECT_EQ(s.read(h, buf.data(), 1), -1);   // closed handles are gone
    // Closing a handle twice, or a number that was never given out, must be harmless.
    s.close(h);
    s.close(1234);
}

TEST(CheckpointStream, RefusedNamesTouchNoFileAndUseNoHandle) {
    TempDir dir;
    VDLStreamInterface s(dir.path(), "comp");
    // Covers an upper-case letter, a dash, slashes, a space and a non-ASCII letter. The dash
    // separates component and stream in the file name.
    for (const char* name : {"Root", "a-b", "a/b", "../x", "sp ace", "é"})
        EXPECT_EQ(s.open(name, 1), -1) << name;
    EXPECT_EQ(s.open(nullptr, 1), -1);
    // Seven opens were refused before this one, and it still gets handle 0, so a refusal uses up
    // no number. Dot, underscore and digit are allowed characters.
    EXPECT_EQ(s.open("ok.name_1", 1), 0);
    EXPECT_EQ(s.open("", 1), 1);   // an empty name passes the check
    EXPECT_TRUE(exists(dir.file("comp-ok.name_1")));
    EXPECT_FALSE(exists(dir.file("comp-Root")));
    EXPECT_FALSE(exists(dir.file("comp-a")));
}

TEST(CheckpointStream, MissingFileGivesAHandleWhoseReadsFail) {
    TempDir dir;
    VDLStreamInterface s(dir.path(), "comp");
    const int32_t h = s.open("absent", 0);
    // Opening an absent file for reading does not fail by itself; the caller learns of it from the
    // first read.
    ASSERT_EQ(h, 0);
    char c;
    EXPECT_EQ(s.read(h, &c, 1), -1);
    EXPECT_EQ(s.write(h, &c, 1), -1);
    std::string text;
    EXPECT_FALSE(s.readStream("absent", text));
}

TEST(CheckpointStream, WriteThatMakesNoProgressFailsInsteadOfLooping) {
    TempDir dir;
    // On Linux every write to /dev/full fails for lack of space, so the link turns the stream
    // "full" into a file that opens but never accepts data.
    ASSERT_EQ(::symlink("/dev/full", dir.file("comp-full").c_str()), 0);
    VDLStreamInterface s(dir.path(), "comp");
    const int32_t h = s.open("full", 1);
    ASSERT_GE(h, 0);
    // Far larger than a usual stream buffer, so the data cannot simply wait in memory and the
    // error shows up in the write itself.
    const std::string big(70000, 'z');
    EXPECT_EQ(writeText(s, h, big), -1);
    EXPECT_EQ(writeText(s, h, "a"), -1);   // the stream stays failed
    s.close(h);
    // The driver's whole-stream write ends with failure, not an endless loop.
    EXPECT_FALSE(s.writeStream("full", big));
}

// Directory and component name are joined as given; a file that cannot be opened there still
// gets a handle whose reads fail. Only an empty directory, which would put the files into the
// root folder, leaves every open refused.
TEST(CheckpointStream, DirectoryAndComponentNameAreTakenAsGiven) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // This directory gives the component name "a/b" a real place to write to. Without it the check
    // for a/b-root below would hold even if the name were accepted.
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
    std::ofstream(dir.file("plain")) << "x";
    struct Case {
        std::string directory, component;
        bool written; // a whole stream written and read back through the driver
    } cases[] = {
        {dir.path(), "board.cpu0", true},
        {dir.path() + "/sub/..", "board.cpu0", true},
        {dir.path(), "", true},
        {dir.file("missing"), "c", false},
        {dir.file("plain"), "c", false}, // a file, not a directory
    };
    for (const Case& c : cases) {
        const std::string where = c.directory + " '" + c.component + "'";
        VDLStreamInterface s(c.directory, c.component);
        // Usable is judged from the names alone: the missing directory and the plain file pass
        // here and fail at the first transfer.
        EXPECT_TRUE(s.isUsable()) << where;
        EXPECT_EQ(s.pathOf("root"), c.directory + "/" + c.component + "-root") << where;
        EXPECT_EQ(s.writeStream("root", "state"), c.written) << where;
        std::string back;
        EXPECT_EQ(s.readStream("root", back), c.written) << where;
        if (c.written) {
            EXPECT_EQ(back, "state") << where;
            EXPECT_EQ(vp_testing::TempDir::read(c.directory + "/" + c.component + "-root"), "state") << where;
        } else {
            const int32_t h = s.open("root", 0);
            EXPECT_GE(h, 0) << where;
            char byte = 0;
            EXPECT_EQ(s.read(h, &byte, 1), -1) << where;
            EXPECT_EQ(s.write(h, &byte, 1), -1) << where;
            s.close(h);
        }
    }
    // A component name that could lead out of the directory opens nothing.
    for (const char* name : {"../escape", "a/b", "/abs"}) {
        VDLStreamInterface s(dir.path(), name);
        EXPECT_FALSE(s.isUsable()) << name;
        EXPECT_EQ(s.open("root", 1), -1) << name;
    }
    EXPECT_FALSE(exists(dir.path() + "/../escape-root"));
    EXPECT_FALSE(exists(dir.file("a/b-root")));
    // Joining an empty directory with "/c-root" would give a path in the root folder, which the
    // last check looks for.
    VDLStreamInterface none("", "c");
    EXPECT_FALSE(none.isUsable());
    EXPECT_FALSE(none.refusal().empty());
    EXPECT_EQ(none.open("root", 1), -1);
    EXPECT_FALSE(exists("/c-root"));
}

TEST(CheckpointStream, DestructorClosesOpenStreams) {
    TempDir dir;
    {
        VDLStreamInterface s(dir.path(), "c");
        const int32_t h = s.open("left", 1);
        // The handle is left open on purpose; the end of this block destroys the stream object,
        // which has to bring the four bytes to disk.
        EXPECT_EQ(writeText(s, h, "kept"), 4);
    }
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("c-left")), "kept");
}

TEST(CheckpointStream, ObtainInterfaceAnswersItsRegistry) {
    TempDir dir;
    VDLStreamInterface s(dir.path(), "c");
    // Starts at a value no answer gives, so the 0 checked below must have been written by the
    // call.
    uint32_t rev = 99;
    EXPECT_EQ(s.ObtainInterface("StreamInterface0", 0, &rev), static_cast<vrtapi::CAInterface*>(&s));
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(s.ObtainInterface("StreamInterface0", 1, &rev), nullptr);
    EXPECT_NE(s.ObtainInterface("vrtapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_NE(s.ObtainInterface("vrtapi.CAInterface", 0, nullptr), nullptr);
    EXPECT_EQ(s.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(s.ObtainInterface(nullptr, 0, nullptr), nullptr);
}

TEST(CheckpointStream, RenameReplacesAStreamInPlace) {
    TempDir dir;
    VDLStreamInterface s(dir.path(), "c");
    ASSERT_TRUE(s.canRenameStreams());
    ASSERT_TRUE(s.writeStream("root.tmp", std::string("new")));
    // Written after root.tmp, so the rename meets an existing target and has to replace it.
    std::ofstream(dir.file("c-root")) << "old";
    EXPECT_TRUE(s.renameStream("root.tmp", "root"));
    EXPECT_EQ(vp_testing::TempDir::read(dir.file("c-root")), "new");
    EXPECT_FALSE(exists(dir.file("c-root.tmp")));
    // The source exists, so the failure comes from the target name, which the rename checks as
    // well.
    EXPECT_FALSE(s.renameStream("root", "../evil"));
}

// A component's checkpoint saving one counter into each of the streams it names.
struct CounterCheckpoint : cp::BaseCheckpoint {
    std::vector<std::string> names;
    uint32_t count = 0;
    explicit CounterCheckpoint(std::vector<std::string> streams) : cp::BaseCheckpoint(nullptr), names(std::move(streams)) {}
    std::string getComponentName() override { return "c"; }
    // Ignores the stream interface passed in and opens through the base class, so every stream
    // belongs to the save in progress.
    void serializeStreams(cp::StreamInterface*, int32_t) override {
        for (const std::string& n : names) openStream(n.c_str())->field("count", &count);
    }
};

struct EventLog : cp::CheckpointEvents {
    // Static because the factory creates the EventLog objects and a test never holds one. It must
    // point to a live vector before any event fires.
    static std::vector<std::string>* log;
    void fire(Event e) override { log->push_back(e == SaveStart ? "SAVE_START" : e == SaveEnd ? "SAVE_END" : "RESTORE"); }
    void fireMessage(const char* text) override { log->push_back(std::string("MESSAGE ") + text); }
};
std::vector<std::string>* EventLog::log = nullptr;

bool holdsCount(const std::string& path, uint32_t count) {
    return TempDir::read(path).find("\"count\" : " + std::to_string(count)) != std::string::npos;
}

// A save reaches every name of a stream file: a second hard link and a symbolic link to the file
// read the new stream, the link stays a link, and nothing is left beside the streams.
TEST(CheckpointStream, ASaveReachesEveryNameOfAStreamFile) {
    // The hard link and the rename across these two directories work only if both lie on one file
    // system.
    TempDir dir, elsewhere;
    CounterCheckpoint c({"root", "second"});
    c.count = 1;
    {
        VDLStreamInterface s(dir.path(), "c");
        ASSERT_TRUE(c.save(&s));
    }
    ASSERT_EQ(::link(dir.file("c-root").c_str(), elsewhere.file("root-link").c_str()), 0);
    // Moves the real file away and leaves a link in its place, so the next save has to write
    // through the link.
    ASSERT_EQ(::rename(dir.file("c-second").c_str(), elsewhere.file("second").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.file("second").c_str(), dir.file("c-second").c_str()), 0);
    c.count = 2;
    {
        VDLStreamInterface s(dir.path(), "c");
        ASSERT_TRUE(c.save(&s));
    }
    // Four names for two files. Putting a new file in place of c-root would leave root-link at
    // count 1, and replacing c-second would leave the moved file at 1.
    for (const std::string& name :
         {dir.file("c-root"), elsewhere.file("root-link"), dir.file("c-second"), elsewhere.file("second")})
        EXPECT_TRUE(holdsCount(name, 2)) << name << ":\n" << TempDir::read(name);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("c-second").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(vp_testing::runChild("/bin/ls", {dir.path()}).out, "c-root\nc-second\n");
}

// A stream the provider refuses fails the save without a message of the checkpoint's own.
TEST(CheckpointStream, ARefusedStreamFailsTheSaveSilently) {
    TempDir dir;
    std::vector<std::string> log;
    EventLog::log = &log;
    cp::setCheckpointEventsFactory([](vrtapi::CAInterface*) -> cp::CheckpointEvents* { return new EventLog; });
    {
        CounterCheckpoint c({"Root"});
        VDLStreamInterface s(dir.path(), "c");
        EXPECT_FALSE(c.save(&s));
    }
    // The factory outlives this test, while the log it leads to is a local vector; clearing it
    // keeps later checkpoints from writing to a dead object.
    cp::setCheckpointEventsFactory(nullptr);
    // The end event is fired for a failed save too.
    EXPECT_EQ(log, (std::vector<std::string>{"SAVE_START", "SAVE_END"}));
    EXPECT_EQ(vp_testing::runChild("/bin/ls", {"-A", dir.path()}).out, "");
}

// A save writes every stream it opened: after an error in the walk, and beside a stream that
// cannot be written; nothing is left aside.
TEST(CheckpointStream, AFailedSaveStillWritesTheStreamsItOpened) {
    TempDir dir;
    {
        // The refused name comes last, after two streams have been opened and filled.
        CounterCheckpoint c({"root", "second", "Bad"});
        c.count = 3;
        VDLStreamInterface s(dir.path(), "c");
        EXPECT_FALSE(c.save(&s));
    }
    EXPECT_TRUE(holdsCount(dir.file("c-root"), 3)) << TempDir::read(dir.file("c-root"));
    EXPECT_TRUE(holdsCount(dir.file("c-second"), 3)) << TempDir::read(dir.file("c-second"));
    EXPECT_EQ(vp_testing::runChild("/bin/ls", {"-A", dir.path()}).out, "c-root\nc-second\n");
    {
        // Naming one stream twice fails the save, yet c-root still receives the new count of 4;
        // c-second remains from the save before.
        CounterCheckpoint c({"root", "root"});
        c.count = 4;
        VDLStreamInterface s(dir.path(), "c");
        EXPECT_FALSE(c.save(&s));
    }
    EXPECT_TRUE(holdsCount(dir.file("c-root"), 4)) << TempDir::read(dir.file("c-root"));
    EXPECT_EQ(vp_testing::runChild("/bin/ls", {"-A", dir.path()}).out, "c-root\nc-second\n");
}

} // namespace
