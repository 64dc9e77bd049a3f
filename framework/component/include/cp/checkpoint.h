// Checkpoint driver: a component's checkpoint object ("CheckpointInterface0") saves its
// state as JSON streams with a header ("component", "version", "preconditions") on a
// stream provider ("StreamInterface0") and restores it from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "cp/serialization.h"
#include "vrtapi/ca_interface.h"

namespace cp {

// Whether checkpoint files may carry this component name: not empty, no '/', no "..", no NUL,
// so that a name (which may come from a debugger connection) cannot leave its directory.
bool validComponentName(const std::string& name);

// Named byte streams, made by the caller for one component and one operation.
class StreamInterface : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "StreamInterface0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // mode 0 read, 1 write from the start, 2 append; -1 when refused.
    virtual int32_t open(const char* name, int32_t mode) = 0;
    virtual void close(int32_t handle) = 0;
    // Bytes read, 0 at the end, -1 on failure.
    virtual int32_t read(int32_t handle, void* buffer, uint32_t size) = 0;
    // Bytes written, -1 on failure.
    virtual int32_t write(int32_t handle, const void* bytes, uint32_t size) = 0;

    // Optional: providers that can rename a stream let a save write each stream aside
    // ("<name>.tmp") and put it in place once it is whole, so a write that fails half-way
    // leaves that stream's earlier contents intact; the copy aside is then removed.
    virtual bool canRenameStreams() { return false; }
    virtual bool renameStream(const char* from, const char* to) {
        (void)from;
        (void)to;
        return false;
    }
    virtual bool removeStream(const char* name) {
        (void)name;
        return false;
    }

    // Largest piece handed to read or write in one call.
    static constexpr uint32_t kMaxPiece = 2147483646u;

    // Whole stream into text (readNamed); false when it cannot be opened or a read fails.
    bool readStream(const char* name, std::string& text);
    bool readStream(const char* name, std::istringstream& text);
    // Text as the whole stream (as writeNamed); false when refused, when a write fails or when
    // a write makes no progress.
    bool writeStream(const char* name, const std::string& text);
    bool writeStream(const char* name, const std::ostringstream& text) { return writeStream(name, text.str()); }

    // Exactly `count` bytes, in pieces of at most kMaxPiece; false on a failure or when the
    // stream ends (or a write makes no progress) first. Count 0 never calls the stream.
    bool readAll(int32_t handle, void* buffer, std::size_t count);
    bool writeAll(int32_t handle, const void* buffer, std::size_t count);
    // The handle read to its end becomes the whole text (untouched on a failure).
    bool readInto(int32_t handle, std::stringstream& text);
    bool readNamed(const char* name, std::stringstream& text);
    // The text's current contents as the rest of the stream.
    bool writeFrom(int32_t handle, std::stringstream& text);
    bool writeNamed(const char* name, std::stringstream& text);
};

class CheckpointInterface : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "CheckpointInterface0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    virtual bool save(StreamInterface* streams) = 0;
    virtual bool restore(StreamInterface* streams) = 0;
};

// The trace events of a checkpoint object (CHECKPOINT_SAVE_START, CHECKPOINT_SAVE_END,
// CHECKPOINT_RESTORE_START, CHECKPOINT_RESTORE_END, CHECKPOINT_MESSAGE). By default they
// are the trace library's sources (cp/checkpoint_trace.h); a factory replaces them.
class CheckpointEvents {
public:
    enum Event { SaveStart, SaveEnd, RestoreStart, RestoreEnd };
    virtual ~CheckpointEvents() = default;
    virtual void fire(Event event) = 0;
    virtual void fireMessage(const char* text) = 0;
};
// Called by each checkpoint object's constructor with its owner; null restores the default.
using CheckpointEventsFactory = CheckpointEvents* (*)(vrtapi::CAInterface* owner);
void setCheckpointEventsFactory(CheckpointEventsFactory factory);
CheckpointEventsFactory checkpointEventsFactory();

class BaseCheckpoint : public CheckpointInterface, public SerializationInterface::Callback {
public:
    static constexpr uint32_t kVersion[3] = {0, 11, 34};

    explicit BaseCheckpoint(vrtapi::CAInterface* owner);
    ~BaseCheckpoint() override;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    bool save(StreamInterface* streams) override;
    bool restore(StreamInterface* streams) override;

    // Opens each stream the component needs with openStream and walks the state into it.
    // Subclasses override this or, under the engine's name, serialize.
    virtual void serializeStreams(StreamInterface* streams, int32_t mode) { serialize(streams, mode); }
    virtual void serialize(StreamInterface* streams, int32_t mode);
    virtual void serializePreconditions(const char* streamName, SerializationInterface* s);
    // The "component" member of every stream header. By default the target name from the
    // owner's "vrtapi.HUVE2", empty when it does not answer; subclasses override either name.
    virtual std::string getComponentName() { return getComponentTypeName(); }
    virtual std::string getComponentTypeName();
    void message(const char* text) override;

    // A serializer for the named stream behind its header, owned by this object until the
    // operation ends. Throws mfw::JSONValue::SerializationException.
    SerializationInterface* openStream(const char* name);
    // The engine's name for openStream.
    SerializationInterface* restoreFromStream(const char* name) { return openStream(name); }

    int32_t mode() const { return mode_; }
    StreamInterface* stream() const { return stream_; }
    vrtapi::CAInterface* owner() const { return owner_; }
    std::size_t openStreamCount() const { return openStreams.size(); }
    CheckpointEvents* events() const { return events_; }

    BaseCheckpoint(const BaseCheckpoint&) = delete;
    BaseCheckpoint& operator=(const BaseCheckpoint&) = delete;

protected:
    bool runOperation(StreamInterface* streams, int32_t mode);

private:
    void describeHeader(SerializationInterface* s, const std::string& name, const std::string& component);
    void clearStreams();

    int32_t mode_ = 0;
    StreamInterface* stream_ = nullptr;
    vrtapi::CAInterface* owner_;
    std::map<std::string, SerializationInterface*> openStreams;
    CheckpointEvents* events_ = nullptr;
};

} // namespace cp
