// Traced components for the plugin to bind to: sources with named fixed-size fields whose
// records the test fires by hand, as the simulation thread would.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mfw/component_registry.h"
#include "rzo/system_trace_interface.h"
#include "vrtapi/huve_types.h"

namespace fake {

// Stands in for a simulated system: a System holds Components, a Component holds Sources, and a
// Source holds Fields and makes one Class for each field mask it is asked for. The plugin side
// asks a Source for a Class and registers its callback there; the test then calls fire() on that
// Class, which packs the values into a record and hands it to the callbacks in the same thread. So
// a Class can be fired only after getEventClass() has made it. Raw pointers run from Field and
// Class back to their Source, which owns both.
class Source;

class Field : public RZO::v1::EventFieldType {
public:
    Field(Source* s, uint32_t i, std::string n, uint16_t size) : source_(s), index_(i), name_(std::move(n)), size_(size) {}
    RZO::v1::TraceSource* getSource() const override;
    uint32_t getIndex() const override { return index_; }
    const char* getName() const override { return name_.c_str(); }
    const char* getDescription() const override { return ""; }
    uint32_t getKind() const override { return RZO::v1::FIELD_UNSIGNED; }
    uint16_t getSize() const override { return size_; }
    uint16_t getMaxSize() const override { return size_; }
    uint32_t getNumEnumValues() const override { return 0; }
    RZO::v1::EnumValue getEnumValue(uint32_t) const override { return {0, ""}; }
    const char* getEnumName(uint32_t) const override { return nullptr; }

private:
    Source* source_;
    uint32_t index_;
    std::string name_;
    uint16_t size_;
};

// Selects the fields of one Source whose mask bits are set and lays them out in a packed record:
// two id bytes, then the fields in index order without gaps. Indexes here count the selected
// fields only, not those of the Source.
class Class : public RZO::v1::EventClass {
public:
    Class(Source* s, uint32_t mask, uint16_t id);
    uint16_t getId() const override { return id_; }
    RZO::v1::TraceSource* getSource() const override;
    uint32_t getMask() const override { return mask_; }
    uint64_t getRecordSize() const override { return size_; }
    uint32_t getNumFields() const override { return static_cast<uint32_t>(fields_.size()); }
    const RZO::v1::EventFieldType* getField(uint32_t p) const override {
        return p < fields_.size() ? fields_[p] : nullptr;
    }
    int32_t GetValueIndex(const char* name) const override {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (!std::strcmp(fields_[i]->getName(), name))
                return static_cast<int32_t>(i);
        return -1;
    }
    uint64_t getFieldOffset(uint32_t p) const override { return p < offsets_.size() ? offsets_[p] : 0; }
    uint32_t RegisterCallback(RZO::v1::EventCallback cb, void* user) override {
        callbacks_.push_back({cb, user});
        return 0;
    }
    // Needs the same pair of callback and user pointer as the registration and removes one entry,
    // so a pair registered twice stays once. 3 reports that nothing matched.
    uint32_t UnregisterCallback(RZO::v1::EventCallback cb, void* user) override {
        for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it)
            if (it->first == cb && it->second == user) {
                callbacks_.erase(it);
                return 0;
            }
        return 3;
    }
    uint32_t sourceRequest(uintptr_t, uintptr_t) override { return 1; }

    std::size_t callbackCount() const { return callbacks_.size(); }
    // Fires one record with these values for the class's fields, by field name.
    void fire(const std::vector<std::pair<std::string, uint64_t>>& values) {
        // Fields not named in values stay zero, and names the mask left out are skipped, so a test
        // can pass the same list whatever fields were selected.
        std::vector<uint8_t> record(size_, 0);
        record[0] = static_cast<uint8_t>(id_);
        record[1] = static_cast<uint8_t>(id_ >> 8);
        for (const auto& v : values) {
            const int32_t i = GetValueIndex(v.first.c_str());
            if (i < 0)
                continue;
            // Values go in low byte first: 0x1234 in a 4-byte field becomes 34 12 00 00. The shift
            // allows field sizes up to 8 bytes.
            for (unsigned b = 0; b < fields_[i]->getSize(); ++b)
                record[offsets_[i] + b] = static_cast<uint8_t>(v.second >> (8 * b));
        }
        // Runs over a copy so that a callback may register or unregister without upsetting the
        // loop; an entry removed meanwhile still gets this record. The record lives only until
        // fire() returns.
        for (const auto& c : std::vector<std::pair<RZO::v1::EventCallback, void*>>(callbacks_))
            c.first(c.second, this, record.data());
    }

private:
    Source* source_;
    uint32_t mask_;
    uint16_t id_;
    std::vector<const Field*> fields_;
    std::vector<uint64_t> offsets_;
    // Starts at 2 for the id bytes that fire() writes, so the first field has offset 2.
    uint64_t size_ = 2;
    std::vector<std::pair<RZO::v1::EventCallback, void*>> callbacks_;
};

class Source : public RZO::v1::TraceSource {
public:
    // Each Field keeps this Source's address, so a Source must stay where it is. Component holds
    // it by unique_ptr, so a growing list does not move it.
    Source(std::string name, const std::vector<std::pair<std::string, uint16_t>>& fields) : name_(std::move(name)) {
        for (const auto& f : fields)
            fields_.emplace_back(new Field(this, static_cast<uint32_t>(fields_.size()), f.first, f.second));
    }
    int32_t getIndex() const override { return 0; }
    const char* getName() const override { return name_.c_str(); }
    const char* getDescription() const override { return ""; }
    uint32_t getNumFields() const override { return static_cast<uint32_t>(fields_.size()); }
    const RZO::v1::EventFieldType* getField(uint32_t i) const override {
        return i < fields_.size() ? fields_[i].get() : nullptr;
    }
    const RZO::v1::EventFieldType* getFieldByName(const char* n) const override {
        for (const auto& f : fields_)
            if (!std::strcmp(f->getName(), n))
                return f.get();
        return nullptr;
    }
    // The same mask gives the same Class again, with the callbacks already registered on it. Ids
    // come from one counter shared by all sources, starting at 1, so classes of different sources
    // do not share an id sequence.
    RZO::v1::EventClass* getEventClass(uint32_t mask) override {
        for (const auto& c : classes_)
            if (c->getMask() == mask)
                return c.get();
        static uint16_t nextId = 1;
        classes_.emplace_back(new Class(this, mask, nextId++));
        return classes_.back().get();
    }
    uint32_t addCounter(uint64_t*) override { return 1; }
    uint32_t removeCounter(uint64_t*) override { return 1; }
    uint32_t addCounter32(uint32_t*) override { return 1; }
    uint32_t removeCounter32(uint32_t*) override { return 1; }
    void updateActivation() override {}
    uint32_t handleClassRequest(RZO::v1::EventClass*, uintptr_t, uintptr_t) override { return 1; }
    void onActiveChanged(bool) override {}
    void onSubscriptionsChanged(bool, bool) override {}

    // Gives the first Class made, or null while getEventClass() has not been called, so a test has
    // to let the plugin bind first.
    Class* onlyClass() { return classes_.empty() ? nullptr : classes_.front().get(); }

private:
    std::string name_;
    std::vector<std::unique_ptr<Field>> fields_;
    std::vector<std::unique_ptr<Class>> classes_;
};

inline RZO::v1::TraceSource* Field::getSource() const { return source_; }
inline RZO::v1::TraceSource* Class::getSource() const { return source_; }
// Defined down here because it needs the full Source. Example: mask 0x5 on the INST source of
// core() takes PC and MODE, at offsets 2 and 10, with a record size of 11.
inline Class::Class(Source* s, uint32_t mask, uint16_t id) : source_(s), mask_(mask), id_(id) {
    // Stops at 32 fields because the mask has 32 bits and a wider shift would be undefined.
    for (uint32_t i = 0; i < s->getNumFields() && i < 32; ++i)
        if (mask & (1u << i)) {
            const Field* f = static_cast<const Field*>(s->getField(i));
            fields_.push_back(f);
            offsets_.push_back(size_);
            size_ += f->getSize();
        }
}

class Component : public RZO::v1::ComponentTraceInterface {
public:
    explicit Component(const std::string& type) { vrtapi::setText(features_.targetName, type); }
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t minRev, uint32_t* rev) override {
        if (!std::strcmp(n, IFNAME()) && minRev <= 2) {
            if (rev)
                *rev = 2;
            return this;
        }
        return nullptr;
    }
    uint32_t getNumOfTraceSources() override { return static_cast<uint32_t>(sources_.size()); }
    RZO::v1::TraceSource* getTraceSource(uint32_t i) override { return sources_[i].get(); }
    RZO::v1::TraceSource* getTraceSourceByName(const char* n) override {
        for (const auto& s : sources_)
            if (!std::strcmp(s->getName(), n))
                return s.get();
        return nullptr;
    }
    void* getReserved() override { return nullptr; }
    const vrtapi::HUVETargetFeatures_t* getComponentFeatures() override { return &features_; }
    const char* getComponentFeaturesText() override { return ""; }

    Source* add(const std::string& name, const std::vector<std::pair<std::string, uint16_t>>& fields) {
        sources_.emplace_back(new Source(name, fields));
        return sources_.back().get();
    }
    // A core with the instruction and exception sources of the stand-in core.
    static Component* core(const std::string& type) {
        // The Component has no owner yet; passing it to System::add() hands it over.
        auto* c = new Component(type);
        c->add("INST", {{"PC", 8}, {"OPCODE", 4}, {"MODE", 1}, {"ISET", 1}, {"NS", 1}, {"CORE_NUM", 1}});
        c->add("EXCEPTION", {{"PC", 8}, {"VECTOR", 8}, {"CORE_NUM", 1}});
        return c;
    }
    // Needs a component with an INST source, as core() builds it.
    Class* inst() { return static_cast<Source*>(getTraceSourceByName("INST"))->onlyClass(); }
    Class* exception() { return static_cast<Source*>(getTraceSourceByName("EXCEPTION"))->onlyClass(); }

private:
    vrtapi::HUVETargetFeatures_t features_;
    std::vector<std::unique_ptr<Source>> sources_;
};

// The registry a plugin instance receives: "SystemTraceInterface1" over the components.
class System : public RZO::v1::SystemTraceInterface {
public:
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t*) override {
        return !std::strcmp(n, IFNAME()) ? this : nullptr;
    }
    uint32_t getComponentCount() override { return static_cast<uint32_t>(components_.size()); }
    const char* getComponentPath(uint32_t i) override {
        return i < paths_.size() ? paths_[i].c_str() : nullptr;
    }
    RZO::v1::ComponentTraceInterface* getComponentTrace(uint32_t i) override {
        return i < components_.size() ? components_[i].get() : nullptr;
    }
    RZO::v1::ComponentTraceInterface* findComponentTrace(const char*) override { return nullptr; }

    // Takes ownership of c and keeps paths_ and components_ in step, so one index serves both. The
    // returned pointer is valid as long as the System lives.
    Component* add(const std::string& path, Component* c) {
        paths_.push_back(path);
        components_.emplace_back(c);
        return c;
    }

private:
    std::vector<std::string> paths_;
    std::vector<std::unique_ptr<Component>> components_;
};

} // namespace fake
