// Checkpoint walks (save, restore, check) and the checkpoint driver on an in-memory provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cp/checkpoint.h"
#include "mfw/json_reader.h"
#include "vp_testing/fresh_process.h"
#include "vqm/environment.h"

using mfw::JSONValue;

namespace {

struct Messages : cp::SerializationInterface::Callback {
    std::vector<std::string> texts;
    void message(const char* t) override { texts.push_back(t); }
};

template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const JSONValue::SerializationException& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

const uint8_t kFirstFifo[3] = {1, 2, 3};

struct Model : cp::Serializable {
    uint16_t fr = 5;
    uint32_t irq = 3;
    // From an array rather than a list: GCC takes the list's copy for uninitialised at -O1/-O2.
    std::vector<uint8_t> fifo = std::vector<uint8_t>(kFirstFifo, kFirstFifo + 3);
    double ratio = 1234567.5;
    std::string label = "dev";
    int8_t delta = -1;
    uint64_t big = 18446744073709551615ull;
    bool on = true;
    void serialize(const char* name, cp::SerializationInterface* s) override {
        if (name)
            s->start_object(name);
        s->start_object("registers");
        s->field("fr", &fr);
        s->field("irq", &irq);
        s->end_object("registers");
        uint64_t n = fifo.size();
        s->start_array("fifo", &n);
        fifo.resize(n);
        for (auto& b : fifo)
            s->field(nullptr, &b);
        s->end_array("fifo");
        s->field("ratio", &ratio);
        s->field("label", &label);
        s->field("delta", &delta);
        s->field("big", &big);
        s->field("on", &on);
        if (name)
            s->end_object(name);
    }
};

} // namespace

TEST(Serialization, SaveRestoreCheckRoundTrip) {
    Model m;
    cp::SaveSerializer save(nullptr);
    m.serialize(nullptr, &save);
    EXPECT_EQ(save.depth(), 0u);
    const JSONValue& doc = save.document();
    EXPECT_EQ(doc.getMember("registers").getMember("fr"), 5);
    EXPECT_EQ(doc.getMember("delta"), -1);
    EXPECT_EQ(doc.getMember("big"), 18446744073709551615ull);

    Model r;
    r.fr = 0;
    r.fifo.clear();
    r.ratio = 0;
    r.label.clear();
    r.on = false;
    cp::RestoreSerializer restore(nullptr, doc);
    EXPECT_FALSE(restore.takesFromComponent());
    r.serialize(nullptr, &restore);
    EXPECT_EQ(r.fr, 5);
    EXPECT_EQ(r.fifo, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(r.ratio, 1234567.5);
    EXPECT_EQ(r.label, "dev");
    EXPECT_TRUE(r.on);

    Messages msgs;
    Model c;
    c.fr = 7;
    c.on = false;
    cp::CheckSerializer check(&msgs, doc);
    EXPECT_TRUE(check.takesFromComponent());
    c.serialize(nullptr, &check);
    EXPECT_FALSE(check.isConsistent());
    ASSERT_EQ(msgs.texts.size(), 2u);
    EXPECT_EQ(msgs.texts[0], "registers.fr is inconsistent: Expected 5, found 7");
    EXPECT_EQ(msgs.texts[1], "on is inconsistent: Expected 1, found 0");
    EXPECT_EQ(c.fr, 7);
}

TEST(Serialization, RestoreConversionErrors) {
    cp::SaveSerializer save(nullptr);
    uint64_t big = 18446744073709551615ull;
    int8_t neg = -1;
    save.field("big", &big);
    save.field("neg", &neg);
    cp::RestoreSerializer restore(nullptr, save.document());
    int64_t asSigned = 0;
    EXPECT_THROW(restore.field("big", &asSigned), JSONValue::Overflow);
    uint8_t asU8 = 9;
    EXPECT_THROW(restore.field("neg", &asU8), JSONValue::Underflow);
    EXPECT_EQ(asU8, 9);
    EXPECT_EQ(thrown([&] { restore.field("missing", &asU8); }), "JSON object has no key \"missing\"");
    EXPECT_EQ(thrown([&] { restore.field(nullptr, &asU8); }),
              "field(...) current container is an object, so members must be named");
}

TEST(Serialization, SaveMisuseMessages) {
    cp::SaveSerializer s(nullptr);
    uint32_t x = 1;
    s.field("x", &x);
    EXPECT_EQ(thrown([&] { s.field("x", &x); }), "field \"x\" already exists");
    EXPECT_EQ(thrown([&] { s.field(nullptr, &x); }), "field(...) current container is an object, so members must be named");
    EXPECT_EQ(thrown([&] { s.start_object(nullptr); }), "start_object() current container is an object, so members must be named");
    EXPECT_EQ(thrown([&] { s.start_object("x"); }), "member \"x\" already exists");
    s.start_array("arr", nullptr);
    EXPECT_EQ(thrown([&] { s.field("n", &x); }), "field(\"n\", ...) current container is an array, so cannot have named members");
    EXPECT_EQ(thrown([&] { s.start_array("n", nullptr); }), "start_array(\"n\") current container is an array, so cannot have named members");
    s.field(nullptr, &x);
    s.end_array("arr");
    EXPECT_EQ(s.document().getMember("arr").arraySize(), 1u);
    s.start_object("b");
    EXPECT_EQ(thrown([&] { s.end_object("x"); }), "end_object(\"x\") does not match current object");
    EXPECT_EQ(thrown([&] { s.end_object("zz"); }), "end_object(\"zz\") called with no open container");
    double bad = std::numeric_limits<double>::infinity();
    EXPECT_EQ(thrown([&] { s.field("inf", &bad); }), "field \"inf\" holds inf, which cannot be saved");
    bad = std::nan("");
    EXPECT_NE(thrown([&] { s.field("nan", &bad); }).find("cannot be saved"), std::string::npos);
}

// Opening and closing containers the wrong way: each refusal names its operation and the name given.
TEST(Serialization, ContainerMisuseNamesTheOperation) {
    using Steps = void (*)(cp::SaveSerializer&);
    struct Case {
        Steps steps;
        const char* message;
    } cases[] = {
        {[](cp::SaveSerializer& s) { s.start_array(nullptr, nullptr); },
         "start_array() current container is an object, so members must be named"},
        {[](cp::SaveSerializer& s) { s.start_array("a", nullptr); s.start_object("n"); },
         "start_object(\"n\") current container is an array, so cannot have named members"},
        {[](cp::SaveSerializer& s) { s.start_array("a", nullptr); s.start_object(nullptr); s.end_object("n"); },
         "end_object(\"n\") current container is an array, so cannot have named members"},
        {[](cp::SaveSerializer& s) { s.start_array("a", nullptr); s.start_array(nullptr, nullptr); s.end_array("n"); },
         "end_array(\"n\") current container is an array, so cannot have named members"},
        {[](cp::SaveSerializer& s) { s.start_array("a", nullptr); s.end_array(nullptr); },
         "end_array() current container is an object, so members must be named"},
        {[](cp::SaveSerializer& s) { s.start_object("o"); s.end_array("o"); },
         "end_array(\"o\") current item is an object not an array"},
        {[](cp::SaveSerializer& s) { s.start_array("a", nullptr); s.end_object("a"); },
         "end_object(\"a\") current item is an array not an object"},
        {[](cp::SaveSerializer& s) { uint32_t v = 1; s.field("x", &v); s.start_array("a", nullptr); s.end_array("x"); },
         "end_array(\"x\") does not match current array"},
    };
    for (const Case& c : cases) {
        cp::SaveSerializer s(nullptr);
        EXPECT_EQ(thrown([&] { c.steps(s); }), c.message);
    }
}

TEST(Serialization, ArraysPathsAndConsumption) {
    cp::SaveSerializer s(nullptr);
    s.start_object("internal");
    s.start_array("in", nullptr);
    for (uint32_t v : {10u, 11u, 12u})
        s.field(nullptr, &v);
    s.end_array("in");
    s.end_object("internal");
    s.start_array("entries", nullptr);
    s.start_object(nullptr);
    uint64_t addr = 0x10;
    s.field("addr", &addr);
    s.end_object(nullptr);
    s.end_array("entries");

    Messages msgs;
    cp::CheckSerializer c(&msgs, s.document());
    uint64_t count = 5;
    c.start_object("internal");
    c.start_array("in", &count);
    EXPECT_EQ(count, 3u);
    uint32_t v = 10;
    c.field(nullptr, &v);
    c.field(nullptr, &v);
    c.field("ignored", &v);
    c.end_array("in");
    c.end_object("internal");
    c.start_array("entries", nullptr);
    c.start_object(nullptr);
    addr = 0x20;
    c.field("addr", &addr);
    c.end_object(nullptr);
    c.end_array("entries");
    ASSERT_EQ(msgs.texts.size(), 3u);
    EXPECT_EQ(msgs.texts[0], "internal.in[1] is inconsistent: Expected 11, found 10");
    EXPECT_EQ(msgs.texts[1], "internal.in[2].ignored is inconsistent: Expected 12, found 10");
    EXPECT_EQ(msgs.texts[2], "entries[0].addr is inconsistent: Expected 16, found 32");

    cp::RestoreSerializer r(nullptr, s.document());
    r.start_object("internal");
    r.start_array("in", &count);
    r.field(nullptr, &v);
    r.field(nullptr, &v);
    EXPECT_EQ(thrown([&] { r.end_array("in"); }),
              "end_array(\"in\") called before all elements were consumed. 2items consumed but array has 3 elements");
    EXPECT_EQ(r.depth(), 1u);

    // An object closed as an array is a kind error, raised once the container is closed, as
    // every closing error is, for Restore and Check alike.
    for (int check = 0; check < 2; ++check) {
        std::unique_ptr<cp::SerializationInterface> any;
        if (check)
            any.reset(new cp::CheckSerializer(nullptr, s.document()));
        else
            any.reset(new cp::RestoreSerializer(nullptr, s.document()));
        any->start_object("internal");
        EXPECT_THROW(any->end_array("internal"), JSONValue::WrongType);
        auto depth = check ? static_cast<cp::CheckSerializer&>(*any).depth()
                           : static_cast<cp::RestoreSerializer&>(*any).depth();
        EXPECT_EQ(depth, 0u) << check;
    }
}

// ---- driver ----

namespace {

struct MemoryStreams : cp::StreamInterface {
    std::map<std::string, std::string> files;
    std::map<int32_t, std::pair<std::string, std::string>> open_; // handle -> name, data
    int32_t next = 0;
    bool renames = false;
    bool stallWrites = false;
    std::string failWriteOf;
    std::vector<std::string> writes;

    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    int32_t open(const char* name, int32_t mode) override {
        for (const char* p = name; *p; ++p)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '.' || *p == '_'))
                return -1;
        if (mode == 0 && !files.count(name))
            return -1;
        open_[next] = {name, mode == 0 ? files[name] : std::string()};
        if (mode == 1)
            writes.push_back(name);
        return next++;
    }
    void close(int32_t h) override {
        open_.erase(h);
    }
    int32_t read(int32_t h, void* buf, uint32_t size) override {
        auto& d = open_.at(h).second;
        uint32_t n = d.size() < size ? static_cast<uint32_t>(d.size()) : size;
        std::memcpy(buf, d.data(), n);
        d.erase(0, n);
        return static_cast<int32_t>(n);
    }
    int32_t write(int32_t h, const void* bytes, uint32_t size) override {
        auto& e = open_.at(h);
        if (stallWrites || e.first == failWriteOf)
            return stallWrites ? 0 : -1;
        files[e.first].append(static_cast<const char*>(bytes), size);
        return static_cast<int32_t>(size);
    }
    bool canRenameStreams() override { return renames; }
    bool renameStream(const char* from, const char* to) override {
        files[to] = files[from];
        files.erase(from);
        return true;
    }
};

struct Events : cp::CheckpointEvents {
    static std::vector<std::string>* log;
    void fire(Event e) override {
        static const char* names[] = {"SAVE_START", "SAVE_END", "RESTORE_START", "RESTORE_END"};
        log->push_back(names[e]);
    }
    void fireMessage(const char* text) override { log->push_back(std::string("MESSAGE ") + text); }
};
std::vector<std::string>* Events::log = nullptr;

struct DeviceCheckpoint : cp::BaseCheckpoint {
    Model model;
    std::string name = "top.dev";
    bool twice = false;
    bool extraStream = false;
    DeviceCheckpoint() : cp::BaseCheckpoint(nullptr) {}
    std::string getComponentName() override { return name; }
    void serializeStreams(cp::StreamInterface*, int32_t) override {
        model.serialize(nullptr, openStream("root"));
        if (extraStream)
            model.serialize("impl", openStream("second"));
        if (twice)
            openStream("root");
    }
};

class CheckpointDriver : public ::testing::Test {
protected:
    void SetUp() override {
        Events::log = &log;
        cp::setCheckpointEventsFactory([](vrtapi::CAInterface*) -> cp::CheckpointEvents* { return new Events; });
    }
    void TearDown() override { cp::setCheckpointEventsFactory(nullptr); }
    std::vector<std::string> log;
};

} // namespace

TEST_F(CheckpointDriver, SaveAndRestore) {
    MemoryStreams streams;
    DeviceCheckpoint dev;
    ASSERT_TRUE(dev.save(&streams));
    EXPECT_EQ(log, (std::vector<std::string>{"SAVE_START", "SAVE_END"}));
    const std::string& text = streams.files.at("root");
    EXPECT_EQ(text.rfind("{\n    \"component\" : \"top.dev\",\n    \"version\" : [0, 11, 34],\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"preconditions\" : {\n    }"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ratio\" : 1234567.5"), std::string::npos);
    EXPECT_EQ(dev.openStreamCount(), 0u);
    EXPECT_EQ(dev.stream(), nullptr);

    DeviceCheckpoint other;
    other.model = Model();
    other.model.fr = 1;
    other.model.fifo = {9};
    other.model.ratio = 0.25;
    log.clear();
    ASSERT_TRUE(other.restore(&streams));
    EXPECT_EQ(log, (std::vector<std::string>{"RESTORE_START", "RESTORE_END"}));
    EXPECT_EQ(other.model.fr, 5);
    EXPECT_EQ(other.model.fifo, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(other.model.ratio, 1234567.5);
    EXPECT_EQ(other.mode(), 1);
    // A second operation on the same object works the same way.
    EXPECT_TRUE(other.save(&streams));
}

TEST_F(CheckpointDriver, RestoreFailures) {
    struct Case {
        std::string text; // stream content; "-" for none
        std::vector<std::string> messages;
    } cases[] = {
        {"-", {"MESSAGE Error: Failed to read stream"}},
        {"", {"MESSAGE Error: Error parsing JSON"}},
        {"{\"component\":\"top.other\",\"version\":[0,11,34],\"preconditions\":{}}",
         {"MESSAGE component is inconsistent: Expected top.other, found top.dev",
          "MESSAGE Error: Checkpointing preconditions do not hold true"}},
        {"{\"component\":\"top.dev\",\"version\":[0,11,35],\"preconditions\":{}}",
         {"MESSAGE version[2] is inconsistent: Expected 35, found 34",
          "MESSAGE Error: Checkpointing preconditions do not hold true"}},
        {"{\"component\":\"top.dev\",\"version\":[0,11,34,1],\"preconditions\":{}}",
         {"MESSAGE Error: end_array(\"version\") called before all elements were consumed. 3items consumed but array "
          "has 4 elements"}},
        {"{\"component\":\"top.dev\",\"version\":[0,11],\"preconditions\":{}}",
         {"MESSAGE Error: JSON array index out of range (index 2 but array size 2)"}},
        {"{\"version\":[0,11,34],\"preconditions\":{}}", {"MESSAGE Error: JSON object has no key \"component\""}},
    };
    for (const auto& c : cases) {
        MemoryStreams streams;
        if (c.text != "-")
            streams.files["root"] = c.text;
        DeviceCheckpoint dev;
        dev.model.fr = 77;
        log.clear();
        EXPECT_FALSE(dev.restore(&streams)) << c.text;
        std::vector<std::string> want{"RESTORE_START"};
        want.insert(want.end(), c.messages.begin(), c.messages.end());
        want.push_back("RESTORE_END");
        EXPECT_EQ(log, want) << c.text;
        EXPECT_EQ(dev.model.fr, 77);
        EXPECT_EQ(dev.openStreamCount(), 0u);
    }
}

TEST_F(CheckpointDriver, TextAfterTheStreamsValueStillRestores) {
    MemoryStreams streams;
    DeviceCheckpoint saved;
    saved.model.fr = 5;
    ASSERT_TRUE(saved.save(&streams));
    streams.files["root"] += " trailing";
    DeviceCheckpoint dev;
    dev.model.fr = 77;
    log.clear();
    EXPECT_TRUE(dev.restore(&streams));
    EXPECT_EQ(dev.model.fr, 5);
    EXPECT_EQ(dev.openStreamCount(), 0u);
}

TEST_F(CheckpointDriver, FailedSaveKeepsEarlierCheckpoint) {
    MemoryStreams streams;
    DeviceCheckpoint dev;
    ASSERT_TRUE(dev.save(&streams));
    std::string good = streams.files.at("root");

    // A walk error writes nothing.
    dev.twice = true;
    dev.model.fr = 9;
    log.clear();
    EXPECT_FALSE(dev.save(&streams));
    EXPECT_EQ(log, (std::vector<std::string>{"SAVE_START", "MESSAGE Error: Stream \"root\" is already open", "SAVE_END"}));
    EXPECT_EQ(streams.files.at("root"), good);
    dev.twice = false;

    // Non-finite state is refused at save time.
    dev.model.ratio = std::nan("");
    log.clear();
    EXPECT_FALSE(dev.save(&streams));
    EXPECT_NE(log.at(1).find("cannot be saved"), std::string::npos);
    EXPECT_EQ(streams.files.at("root"), good);
    dev.model.ratio = 0.5;

    // A write that makes no progress fails instead of looping.
    streams.stallWrites = true;
    EXPECT_FALSE(dev.save(&streams));
    streams.stallWrites = false;

    // With a renaming provider a failed stream leaves every earlier stream in place.
    MemoryStreams r;
    r.renames = true;
    dev.extraStream = true;
    ASSERT_TRUE(dev.save(&r));
    EXPECT_EQ(r.files.count("root.tmp"), 0u);
    std::string root = r.files.at("root");
    dev.model.fr = 1234;
    r.failWriteOf = "second.tmp";
    EXPECT_FALSE(dev.save(&r));
    EXPECT_EQ(r.files.at("root"), root);
}

TEST_F(CheckpointDriver, RefusedStreamNameAndNoHuveOwner) {
    struct Bad : DeviceCheckpoint {
        void serializeStreams(cp::StreamInterface*, int32_t) override { model.serialize(nullptr, openStream("Root")); }
    } bad;
    MemoryStreams streams;
    log.clear();
    EXPECT_FALSE(bad.save(&streams));
    EXPECT_EQ(log, (std::vector<std::string>{"SAVE_START", "SAVE_END"})); // the failed write says nothing
    EXPECT_FALSE(bad.restore(&streams));

    struct Plain : cp::BaseCheckpoint {
        Plain() : cp::BaseCheckpoint(nullptr) {}
        void serializeStreams(cp::StreamInterface*, int32_t) override { openStream("root"); }
    } plain;
    EXPECT_EQ(plain.getComponentName(), "");
    ASSERT_TRUE(plain.save(&streams));
    JSONValue doc;
    mfw::JSONStringReader reader(streams.files.at("root"));
    ASSERT_TRUE(reader.readDocument(doc, false));
    EXPECT_EQ(doc.objectSize(), 3u);
    EXPECT_EQ(doc.getMember("component"), "");
    EXPECT_TRUE(plain.restore(&streams));
}

TEST_F(CheckpointDriver, RestoreReadsItsStreamInKilobytePieces) {
    struct Counting : MemoryStreams {
        std::vector<uint32_t> asked;
        int closes = 0;
        bool failSecond = false;
        int32_t read(int32_t h, void* buf, uint32_t size) override {
            asked.push_back(size);
            if (failSecond && asked.size() == 2)
                return -1;
            return MemoryStreams::read(h, buf, size);
        }
        void close(int32_t h) override {
            ++closes;
            MemoryStreams::close(h);
        }
    } streams;
    DeviceCheckpoint dev;
    dev.model.fifo.assign(1500, 7); // a state text of several kilobytes
    ASSERT_TRUE(dev.save(&streams));
    const std::size_t size = streams.files.at("root").size();
    ASSERT_GT(size, 2048u);
    streams.asked.clear();
    streams.closes = 0;

    DeviceCheckpoint other;
    ASSERT_TRUE(other.restore(&streams));
    EXPECT_EQ(other.model.fifo, dev.model.fifo);
    // Up to 1024 bytes a call, to the call that answers 0.
    EXPECT_EQ(streams.asked, std::vector<uint32_t>((size + 1023) / 1024 + 1, 1024u));
    EXPECT_EQ(streams.closes, 1);

    // A read that fails part-way fails the restore and still closes the stream.
    streams.asked.clear();
    streams.failSecond = true;
    DeviceCheckpoint third;
    EXPECT_FALSE(third.restore(&streams));
    EXPECT_EQ(streams.asked.size(), 2u);
    EXPECT_EQ(streams.closes, 2);
}

TEST(StreamHelpers, LargeWritesUseAcceptedPieces) {
    struct Counting : MemoryStreams {
        uint32_t largest = 0;
        int32_t write(int32_t, const void*, uint32_t size) override {
            largest = std::max(largest, size);
            return size > kMaxPiece ? -1 : static_cast<int32_t>(size < 1000 ? size : 1000);
        }
    } s;
    std::string text(5000, 'x');
    EXPECT_TRUE(s.writeStream("root", text));
    EXPECT_LE(s.largest, cp::StreamInterface::kMaxPiece);
}

TEST(CheckpointTrace, EventsPrintThroughTheTraceBypass) {
    // The bypass setting is read once per process.
    vp_testing::inFreshProcess([&] {
        testing::internal::CaptureStderr();
        VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
        cp::setCheckpointEventsFactory(nullptr);
        MemoryStreams streams;
        DeviceCheckpoint dev;
        EXPECT_TRUE(dev.save(&streams));
        streams.files.clear();
        EXPECT_FALSE(dev.restore(&streams));
        std::fflush(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "<UNKNOWN COMPONENT>.CHECKPOINT_SAVE_START: \n"
                  "<UNKNOWN COMPONENT>.CHECKPOINT_SAVE_END: \n"
                  "<UNKNOWN COMPONENT>.CHECKPOINT_RESTORE_START: \n"
                  "<UNKNOWN COMPONENT>.CHECKPOINT_MESSAGE: message: Error: Failed to read stream\n"
                  "<UNKNOWN COMPONENT>.CHECKPOINT_RESTORE_END: \n");
    });
}
