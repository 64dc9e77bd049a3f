// A component's set of trace sources, answered to trace plugins as
// "ComponentTraceInterface1" (revision 2). Visible sources are listed sorted by
// name; hidden ones are found by name only unless KELVANE_SHOW_HIDDEN_TRACE_SOURCES
// is set. Requests for other interfaces go on to the owner's interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rzo/trace_interface.h"
#include "vrtapi/huve_types.h"

namespace mfw {

class EventSourceBase;

class ComponentTrace : public RZO::v1::ComponentTraceInterface {
public:
    ComponentTrace();
    // Fixed features texts (at most 1023 characters each; null gives empty): the owner is never asked.
    ComponentTrace(const char* targetName, const char* featuresText);
    ~ComponentTrace() override;
    ComponentTrace(const ComponentTrace&) = delete;
    ComponentTrace& operator=(const ComponentTrace&) = delete;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    uint32_t getNumOfTraceSources() override;
    RZO::v1::TraceSource* getTraceSource(uint32_t index) override;
    RZO::v1::TraceSource* getTraceSourceByName(const char* name) override;
    void* getReserved() override { return nullptr; }
    const vrtapi::HUVETargetFeatures_t* getComponentFeatures() override;
    const char* getComponentFeaturesText() override;

    // The owner's debug interface (not owned); answers what this set does not.
    void setOwnerInterface(vrtapi::CAInterface* owner) { ownerInterface_ = owner; }
    vrtapi::CAInterface* getOwnerInterface() const { return ownerInterface_; }

    void addTraceSource(EventSourceBase* source);
    void addOwnedTraceSource(EventSourceBase* source);
    void addHiddenTraceSource(EventSourceBase* source);
    void addOwnedHiddenTraceSource(EventSourceBase* source);
    // Drops a source from every list (a source being destroyed does this itself).
    void removeTraceSource(EventSourceBase* source);

    uint32_t getNumOfHiddenTraceSources();
    RZO::v1::TraceSource* getHiddenTraceSource(uint32_t index);
    // Index in the sorted visible list, or -1.
    int32_t indexOfTraceSource(const char* name);
    // Index of this very source in the sorted visible list, or -1.
    int32_t indexOfSource(const EventSourceBase* source);
    void readShowHiddenSetting();
    bool showHidden() const { return showHidden_; }

private:
    void sortLists();
    static EventSourceBase* find(std::vector<EventSourceBase*>& list, const char* name, int32_t* index);

    vrtapi::CAInterface* ownerInterface_ = nullptr;
    // Made when first asked for: the record is 4 KiB of text fields, and a board's thousands of
    // component traces are mostly never asked.
    std::unique_ptr<vrtapi::HUVETargetFeatures_t> features_;
    bool featuresFetched_ = false;
    std::vector<EventSourceBase*> visible_;
    std::vector<EventSourceBase*> hidden_;
    std::vector<EventSourceBase*> owned_;
    bool visibleSorted_ = true;
    bool hiddenSorted_ = true;
    bool showHidden_ = false;
    bool destroying_ = false;
};

} // namespace mfw
