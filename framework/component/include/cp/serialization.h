// Checkpoint walks: an object describes its state once, as calls on a
// SerializationInterface, and the same walk saves, restores or checks it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mfw/json.h"

namespace cp {

enum Operation { Save = 0, Restore = 1, Check = 2 };

class SerializationInterface {
public:
    // Receiver of the messages of a walk.
    class Callback {
    public:
        virtual void message(const char* text) = 0;
        virtual ~Callback() = default;
    };

    virtual void message(const char* text) = 0;
    virtual void field(const char* name, uint8_t* value) = 0;
    virtual void field(const char* name, uint16_t* value) = 0;
    virtual void field(const char* name, uint32_t* value) = 0;
    virtual void field(const char* name, uint64_t* value) = 0;
    virtual void field(const char* name, int8_t* value) = 0;
    virtual void field(const char* name, int16_t* value) = 0;
    virtual void field(const char* name, int32_t* value) = 0;
    virtual void field(const char* name, int64_t* value) = 0;
    virtual void field(const char* name, double* value) = 0;
    virtual void field(const char* name, bool* value) = 0;
    virtual void field(const char* name, std::string* value) = 0;
    virtual void start_object(const char* name) = 0;
    virtual void end_object(const char* name) = 0;
    // On Restore and Check, count (when given) receives the stored array's length.
    virtual void start_array(const char* name, uint64_t* count) = 0;
    virtual void end_array(const char* name) = 0;
    // True for Save and Check (values go from the model), false for Restore.
    virtual bool takesFromComponent() = 0;
    virtual ~SerializationInterface() = default;
};

class Serializable {
public:
    virtual ~Serializable() = default;
    // With a name the state goes under that member; without, into the current container.
    virtual void serialize(const char* name, SerializationInterface* s) = 0;
};

// The three serializers over a JSON document. Errors are thrown as
// mfw::JSONValue::SerializationException (or its subclasses from the document model).
template <Operation Op>
class JSONSerialization : public SerializationInterface {
public:
    explicit JSONSerialization(Callback* callback);
    JSONSerialization(Callback* callback, const mfw::JSONValue& document);
    JSONSerialization(Callback* callback, mfw::JSONValue&& document);
    ~JSONSerialization() override = default;

    const mfw::JSONValue& document() const { return root_; }
    bool isConsistent() const { return consistent_; }
    // Open containers (0 when the walk is complete).
    std::size_t depth() const { return stack_.size(); }

    void message(const char* text) override;
    void field(const char* name, uint8_t* value) override;
    void field(const char* name, uint16_t* value) override;
    void field(const char* name, uint32_t* value) override;
    void field(const char* name, uint64_t* value) override;
    void field(const char* name, int8_t* value) override;
    void field(const char* name, int16_t* value) override;
    void field(const char* name, int32_t* value) override;
    void field(const char* name, int64_t* value) override;
    void field(const char* name, double* value) override;
    void field(const char* name, bool* value) override;
    void field(const char* name, std::string* value) override;
    void start_object(const char* name) override;
    void end_object(const char* name) override;
    void start_array(const char* name, uint64_t* count) override;
    void end_array(const char* name) override;
    bool takesFromComponent() override { return Op != Restore; }

private:
    struct Entry {
        mfw::JSONValue* container;
        uint64_t resume;
    };
    template <class T>
    void scalar(const char* name, T* value);
    void store(const char* name, mfw::JSONValue&& value);
    const mfw::JSONValue& locate(const char* name);
    void open(const char* name, bool array, uint64_t* count);
    void close(const char* name, bool array);
    std::string path(const char* name) const;

    mfw::JSONValue root_;
    std::vector<Entry> stack_;
    mfw::JSONValue* cursor_;
    uint64_t index_ = 0;
    bool consistent_;
    Callback* callback_;
};

using SaveSerializer = JSONSerialization<Save>;
using RestoreSerializer = JSONSerialization<Restore>;
using CheckSerializer = JSONSerialization<Check>;

extern template class JSONSerialization<Save>;
extern template class JSONSerialization<Restore>;
extern template class JSONSerialization<Check>;

} // namespace cp
