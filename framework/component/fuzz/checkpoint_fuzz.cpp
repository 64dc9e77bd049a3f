// Restoring a component's checkpoint from a damaged stream: the stream provider serves the
// fuzzer's bytes as the component's one stream. A restore may fail, never crash or hang, and a
// failed restore reports false.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cp/checkpoint.h"

namespace {

// One stream, read from the input.
class InputStreams : public cp::StreamInterface {
public:
    InputStreams(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* rev) override {
        if (rev) *rev = 0;
        return name && std::strcmp(name, IFNAME()) == 0 ? this : nullptr;
    }
    int32_t open(const char*, int32_t mode) override {
        if (mode != 0) return -1;
        pos_ = 0;
        return 1;
    }
    void close(int32_t) override {}
    int32_t read(int32_t handle, void* buffer, uint32_t size) override {
        if (handle != 1) return -1;
        size_t n = size_ - pos_ < size ? size_ - pos_ : size;
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t write(int32_t, const void*, uint32_t) override { return -1; }

protected:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct NoEvents : cp::CheckpointEvents {
    void fire(Event) override {}
    void fireMessage(const char* text) override {
#ifdef CHECKPOINT_SEED_MAIN
        std::fprintf(stderr, "%s\n", text);
#else
        (void)text;
#endif
    }
};
cp::CheckpointEvents* noEvents(vrtapi::CAInterface*) { return new NoEvents; }

// A component's state of the kinds models keep: numbers, flags, text, nested records and
// arrays whose length comes from the stream.
struct State : cp::Serializable {
    uint8_t b = 0;
    uint16_t h = 0;
    uint32_t w = 0;
    uint64_t d = 0;
    int32_t s = 0;
    double f = 0;
    bool flag = false;
    std::string text;
    std::vector<uint32_t> fifo;
    void serialize(const char* name, cp::SerializationInterface* io) override {
        io->start_object(name);
        io->field("b", &b);
        io->field("h", &h);
        io->field("w", &w);
        io->field("d", &d);
        io->field("s", &s);
        io->field("f", &f);
        io->field("flag", &flag);
        io->field("text", &text);
        uint64_t count = fifo.size();
        io->start_array("fifo", &count);
        if (!io->takesFromComponent()) fifo.assign(count < 64 ? count : 64, 0);
        for (uint32_t& e : fifo) io->field(nullptr, &e);
        io->end_array("fifo");
        io->end_object(name);
    }
};

class Checkpoint : public cp::BaseCheckpoint {
public:
    Checkpoint() : cp::BaseCheckpoint(nullptr) {}
    void serialize(cp::StreamInterface*, int32_t) override { state.serialize("state", openStream("regs")); }
    std::string getComponentTypeName() override { return "FuzzComponent"; }
    State state;
};

} // namespace

#ifdef CHECKPOINT_SEED_MAIN
// Built without the fuzzer: writes a well-formed stream of the state above to standard output,
// the seed the fuzzer starts from.
#include <cstdio>
namespace {
struct OutputStreams : InputStreams {
    OutputStreams() : InputStreams(nullptr, 0) {}
    int32_t open(const char*, int32_t mode) override { return mode == 1 ? 2 : -1; }
    int32_t write(int32_t, const void* bytes, uint32_t size) override {
        std::fwrite(bytes, 1, size, stdout);
        return static_cast<int32_t>(size);
    }
};
} // namespace
int main() {
    cp::setCheckpointEventsFactory(&noEvents);
    Checkpoint checkpoint;
    checkpoint.state.w = 0xDEADBEEF;
    checkpoint.state.text = "seed";
    checkpoint.state.fifo = {1, 2, 3};
    OutputStreams out;
    return checkpoint.save(&out) ? 0 : 1;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = (cp::setCheckpointEventsFactory(&noEvents), true);
    (void)once;
    InputStreams streams(data, size);
    Checkpoint checkpoint;
    checkpoint.restore(&streams);
    return 0;
}
#endif
