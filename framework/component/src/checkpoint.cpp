#include "cp/checkpoint.h"
#include "cp/checkpoint_trace.h"

#include <cstring>
#include <exception>
#include <vector>

#include "mfw/json_reader.h"
#include "mfw/json_writer.h"
#include "vrtapi/huve.h"

namespace cp {

using mfw::JSONValue;
using Error = mfw::JSONValue::SerializationException;

// ---- stream helpers ----

bool StreamInterface::readStream(const char* name, std::string& text) {
    std::stringstream s;
    if (!readNamed(name, s))
        return false;
    text = s.str();
    return true;
}

bool StreamInterface::readStream(const char* name, std::istringstream& text) {
    std::string s;
    if (!readStream(name, s))
        return false;
    text.str(std::move(s));
    text.clear();
    return true;
}

bool StreamInterface::writeStream(const char* name, const std::string& text) {
    int32_t h = open(name, 1);
    if (h == -1)
        return false;
    bool ok = writeAll(h, text.data(), text.size());
    close(h);
    return ok;
}

// ---- trace events ----

namespace {
CheckpointEventsFactory& factorySlot() {
    static CheckpointEventsFactory factory = nullptr;
    return factory;
}
} // namespace

void setCheckpointEventsFactory(CheckpointEventsFactory factory) { factorySlot() = factory; }
CheckpointEventsFactory checkpointEventsFactory() { return factorySlot(); }

// ---- driver ----

constexpr uint32_t BaseCheckpoint::kVersion[3];

BaseCheckpoint::BaseCheckpoint(vrtapi::CAInterface* owner) : owner_(owner) {
    CheckpointEventsFactory f = factorySlot();
    events_ = f ? f(owner) : new TraceCheckpointEvents(owner);
}

BaseCheckpoint::~BaseCheckpoint() {
    clearStreams();
    delete events_;
}

void BaseCheckpoint::clearStreams() {
    for (auto& e : openStreams)
        delete e.second;
    openStreams.clear();
}

vrtapi::CAInterface* BaseCheckpoint::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    return owner_ ? owner_->ObtainInterface(name, minRev, revOut) : nullptr;
}

bool BaseCheckpoint::save(StreamInterface* streams) {
    if (events_)
        events_->fire(CheckpointEvents::SaveStart);
    bool result = runOperation(streams, 0);
    if (events_)
        events_->fire(CheckpointEvents::SaveEnd);
    return result;
}

bool BaseCheckpoint::restore(StreamInterface* streams) {
    if (events_)
        events_->fire(CheckpointEvents::RestoreStart);
    bool result = runOperation(streams, 1);
    if (events_)
        events_->fire(CheckpointEvents::RestoreEnd);
    return result;
}

void BaseCheckpoint::serializePreconditions(const char*, SerializationInterface*) {}

void BaseCheckpoint::serialize(StreamInterface*, int32_t) {}

std::string BaseCheckpoint::getComponentTypeName() {
    if (!owner_)
        return std::string();
    auto* huve = static_cast<vrtapi::HUVE*>(owner_->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
    if (!huve)
        return std::string();
    vrtapi::HUVETargetInfo_t info;
    if (static_cast<int>(huve->HUVEGetTargetInfo(&info)) != 0)
        return std::string();
    return std::string(info.targetName, strnlen(info.targetName, sizeof info.targetName - 1));
}

void BaseCheckpoint::message(const char* text) {
    if (events_)
        events_->fireMessage(text ? text : "");
}

namespace {
// Where the provider can rename, the text goes beside the stream first, so a write that fails
// half-way leaves the stream's earlier contents in place.
bool writeWhole(StreamInterface* streams, const std::string& name, const std::string& text) {
    if (!streams->canRenameStreams())
        return streams->writeStream(name.c_str(), text);
    const std::string aside = name + ".tmp";
    if (streams->writeStream(aside.c_str(), text) && streams->renameStream(aside.c_str(), name.c_str()))
        return true;
    streams->removeStream(aside.c_str());
    return false;
}
} // namespace

bool BaseCheckpoint::runOperation(StreamInterface* streams, int32_t mode) {
    mode_ = mode;
    stream_ = streams;
    bool result = true;
    try {
        serializeStreams(streams, mode);
    } catch (const Error& e) {
        message((std::string("Error: ") + e.what()).c_str());
        result = false;
    } catch (const std::exception& e) {
        // Any failure of the walk fails the operation; the object stays usable.
        message((std::string("Error: ") + e.what()).c_str());
        result = false;
    } catch (...) {
        message("Error: unknown failure");
        result = false;
    }
    if (mode == 0 && streams) {
        // Every opened stream is written, also after a walk error (its document holds what was
        // built before it); one stream that cannot be written does not hold back the others.
        for (auto& e : openStreams) {
            auto* s = dynamic_cast<SaveSerializer*>(e.second);
            if (!s)
                continue;
            std::string text;
            try {
                mfw::JSONCheckpointWriter writer(false, true);
                text = writer.toString(s->document());
            } catch (const std::exception& x) {
                message((std::string("Error: ") + x.what()).c_str());
                result = false;
                continue;
            }
            if (!writeWhole(streams, e.first, text))
                result = false;
        }
    }
    clearStreams();
    stream_ = nullptr;
    return result;
}

void BaseCheckpoint::describeHeader(SerializationInterface* s, const std::string& name, const std::string& component) {
    std::string c = component;
    s->field("component", &c);
    s->start_array("version", nullptr);
    for (uint32_t v : kVersion)
        s->field(nullptr, &v);
    s->end_array("version");
    s->start_object("preconditions");
    serializePreconditions(name.c_str(), s);
    s->end_object("preconditions");
}

SerializationInterface* BaseCheckpoint::openStream(const char* nameText) {
    if (!nameText)
        throw Error("Stream name is missing");
    std::string name = nameText;
    std::string component = getComponentName();
    SerializationInterface* result;
    if (mode_ == 0) {
        auto* s = new SaveSerializer(this);
        try {
            describeHeader(s, name, component);
        } catch (...) {
            delete s;
            throw;
        }
        result = s;
    } else {
        std::string text;
        if (!stream_ || !stream_->readStream(name.c_str(), text))
            throw Error("Failed to read stream");
        JSONValue document;
        mfw::JSONStringReader reader(text);
        // Text after the document does not spoil the stream: the document read is restored.
        if (!reader.readDocument(document, true))
            throw Error("Error parsing JSON");
        text.clear();
        {
            CheckSerializer check(this, document);
            describeHeader(&check, name, component);
            if (!check.isConsistent())
                throw Error("Checkpointing preconditions do not hold true");
        }
        result = new RestoreSerializer(this, std::move(document));
    }
    if (!openStreams.emplace(name, result).second) {
        delete result;
        throw Error("Stream \"" + name + "\" is already open");
    }
    return result;
}

bool validComponentName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace cp
