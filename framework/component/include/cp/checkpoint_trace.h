// The checkpoint trace sources, published in the owner's "mfw.ComponentTrace" when it
// answers. Every checkpoint object gets these unless a factory says otherwise.
#pragma once

#include "cp/checkpoint.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"

namespace cp {

class TraceCheckpointEvents : public CheckpointEvents {
public:
    explicit TraceCheckpointEvents(vrtapi::CAInterface* owner) {
        name(saveStart_, "CHECKPOINT_SAVE_START", "Checkpoint save about to start");
        name(saveEnd_, "CHECKPOINT_SAVE_END", "Checkpoint save completed");
        name(restoreStart_, "CHECKPOINT_RESTORE_START", "Checkpoint restore about to start");
        name(restoreEnd_, "CHECKPOINT_RESTORE_END", "Checkpoint restore completed");
        name(message_, "CHECKPOINT_MESSAGE", "Report error messages from the checkpointing process");
        message_.addField("message", "Message contents.", RZO::v1::FIELD_STRING, 0, 1024);
        if (!owner)
            return;
        if (vrtapi::CAInterface* t = owner->ObtainInterface("mfw.ComponentTrace", 0, nullptr)) {
            auto* trace = static_cast<mfw::ComponentTrace*>(t);
            for (mfw::EventSourceBase* s : {static_cast<mfw::EventSourceBase*>(&saveStart_),
                                            static_cast<mfw::EventSourceBase*>(&saveEnd_),
                                            static_cast<mfw::EventSourceBase*>(&restoreStart_),
                                            static_cast<mfw::EventSourceBase*>(&restoreEnd_),
                                            static_cast<mfw::EventSourceBase*>(&message_)})
                trace->addTraceSource(s);
        }
    }

    void fire(Event event) override {
        switch (event) {
        case SaveStart: saveStart_.fire(); break;
        case SaveEnd: saveEnd_.fire(); break;
        case RestoreStart: restoreStart_.fire(); break;
        case RestoreEnd: restoreEnd_.fire(); break;
        }
    }
    void fireMessage(const char* text) override { message_.fire(text); }

private:
    static void name(mfw::EventSourceBase& s, const char* n, const char* d) {
        s.setName(n);
        s.setDescription(d);
    }
    mfw::EventSource<> saveStart_;
    mfw::EventSource<> saveEnd_;
    mfw::EventSource<> restoreStart_;
    mfw::EventSource<> restoreEnd_;
    // Declared last so that it is destroyed first.
    mfw::EventSource<const char*> message_;
};

inline void installTraceCheckpointEvents() {
    setCheckpointEventsFactory(
        [](vrtapi::CAInterface* owner) -> CheckpointEvents* { return new TraceCheckpointEvents(owner); });
}

} // namespace cp
