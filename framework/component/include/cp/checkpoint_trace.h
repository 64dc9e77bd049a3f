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
        name(saveStart, "CHECKPOINT_SAVE_START", "Checkpoint save about to start");
        name(saveEnd, "CHECKPOINT_SAVE_END", "Checkpoint save completed");
        name(restoreStart, "CHECKPOINT_RESTORE_START", "Checkpoint restore about to start");
        name(restoreEnd, "CHECKPOINT_RESTORE_END", "Checkpoint restore completed");
        name(messageSource, "CHECKPOINT_MESSAGE", "Report error messages from the checkpointing process");
        messageSource.addField("message", "Message contents.", RZO::v1::FIELD_STRING, 0, 1024);
        if (!owner)
            return;
        if (vrtapi::CAInterface* t = owner->ObtainInterface("mfw.ComponentTrace", 0, nullptr)) {
            auto* trace = static_cast<mfw::ComponentTrace*>(t);
            for (mfw::EventSourceBase* s : {static_cast<mfw::EventSourceBase*>(&saveStart),
                                            static_cast<mfw::EventSourceBase*>(&saveEnd),
                                            static_cast<mfw::EventSourceBase*>(&restoreStart),
                                            static_cast<mfw::EventSourceBase*>(&restoreEnd),
                                            static_cast<mfw::EventSourceBase*>(&messageSource)})
                trace->addTraceSource(s);
        }
    }

    void fire(Event event) override {
        switch (event) {
        case SaveStart: saveStart.fire(); break;
        case SaveEnd: saveEnd.fire(); break;
        case RestoreStart: restoreStart.fire(); break;
        case RestoreEnd: restoreEnd.fire(); break;
        }
    }
    void fireMessage(const char* text) override { messageSource.fire(text); }

private:
    static void name(mfw::EventSourceBase& s, const char* n, const char* d) {
        s.setName(n);
        s.setDescription(d);
    }
    mfw::EventSource<> saveStart;
    mfw::EventSource<> saveEnd;
    mfw::EventSource<> restoreStart;
    mfw::EventSource<> restoreEnd;
    // Declared last so that it is destroyed first.
    mfw::EventSource<const char*> messageSource;
};

inline void installTraceCheckpointEvents() {
    setCheckpointEventsFactory(
        [](vrtapi::CAInterface* owner) -> CheckpointEvents* { return new TraceCheckpointEvents(owner); });
}

} // namespace cp
