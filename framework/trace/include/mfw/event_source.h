// Trace sources with typed fields, their event classes (one per field mask) and
// event counters. A model fires a source with one value per field; every event
// class gets one packed record (layout in rzo/trace_interface.h),
// and with VQM_TRACE_BYPASS set the event is also printed on standard error.
//
// A source nobody listens to costs one test of its gate byte per fire.
// Everything runs on the simulation thread and takes no locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "mfw/activation_flag.h"
#include "mfw/bypass_trace_consumer.h"
#include "rzo/trace_interface.h"

namespace mfw {

class ComponentTrace;
class EventSourceBase;
class MFWEventClass;

// One word an owner tests instead of the gates of several sources: each watched source keeps
// its bit set while a fire of it may be heard (somebody subscribes or counts, or the bypass is
// not off), and the sources keep it at every change, also from inside a delivery. The owner may
// keep bits of its own beside them. Either side may go first.
class HearingWord {
public:
    HearingWord() = default;
    ~HearingWord();
    HearingWord(const HearingWord&) = delete;
    HearingWord& operator=(const HearingWord&) = delete;

    // Bit `bit` (0 to 31) follows the source's gate from now on; one bit per source.
    void watch(EventSourceBase& source, unsigned bit);
    void unwatch(EventSourceBase& source);
    uint32_t bits() const { return word_; }
    const uint32_t* address() const { return &word_; }
    // The owner's own bits (no source may hold them).
    void set_own(uint32_t bits, bool on) { word_ = on ? (word_ | bits) : (word_ & ~bits); }

private:
    friend class EventSourceBase;
    struct Watch {
        EventSourceBase* source;
        uint32_t bit;
    };
    uint32_t word_ = 0;
    std::vector<Watch> watches_;
};

// A byte block as one fire argument: a length (cut to N when recorded or printed) and its bytes.
template <std::size_t N>
struct size_and_pointer {
    static constexpr std::size_t capacity = N;
    std::size_t length;
    const void* pointer;
};

// A field's name or description as handed over: a literal is kept by pointer (it
// outlives every source), any other text is copied by whoever keeps it.
class TraceText {
public:
    template <std::size_t N>
    TraceText(const char (&text)[N]) : text_(text), lasts_(true) {}
    template <std::size_t N>
    TraceText(char (&text)[N]) : text_(text) {}
    template <class P, std::enable_if_t<std::is_same_v<P, const char*> || std::is_same_v<P, char*>, int> = 0>
    TraceText(P text) : text_(text ? text : "") {}
    TraceText(std::nullptr_t) : text_("") {}
    TraceText(const std::string& text) : text_(text.c_str()) {}
    // Text the caller keeps alive for as long as any source may read it.
    static TraceText lasting(const char* text) {
        TraceText t(text);
        t.lasts_ = true;
        return t;
    }

    const char* c_str() const { return text_; }
    bool lasts() const { return lasts_; }

private:
    const char* text_;
    bool lasts_ = false;
};

// A text a source keeps: a literal by pointer, any other text as its own copy.
class KeptTraceText {
public:
    KeptTraceText() = default;
    explicit KeptTraceText(TraceText text) { assign(text); }
    KeptTraceText(const KeptTraceText&) = delete;
    KeptTraceText& operator=(const KeptTraceText&) = delete;

    void assign(TraceText text);
    const char* c_str() const { return text_; }
    bool empty() const { return *text_ == 0; }

private:
    const char* text_ = "";
    std::unique_ptr<char[]> copy_;
};

// One field of a source, seen by plugins as RZO::v1::EventFieldType.
class MFWEventFieldType : public RZO::v1::EventFieldType {
public:
    // maxSize 0 with a non-zero size becomes the size.
    MFWEventFieldType(TraceText name, TraceText description, uint32_t kind, uint16_t size, uint16_t maxSize);
    ~MFWEventFieldType() override = default;

    RZO::v1::TraceSource* getSource() const override;
    uint32_t getIndex() const override { return index_; }
    const char* getName() const override { return name_; }
    const char* getDescription() const override { return description_; }
    uint32_t getKind() const override { return kind_; }
    uint16_t getSize() const override { return size_; }
    uint16_t getMaxSize() const override { return maxSize_; }
    uint32_t getNumEnumValues() const override { return static_cast<uint32_t>(values_.size()); }
    RZO::v1::EnumValue getEnumValue(uint32_t position) const override;
    const char* getEnumName(uint32_t value) const override;

    // The names the component framework uses.
    uint32_t getEnumCount() const { return getNumEnumValues(); }
    const char* lookupEnumName(uint32_t value) const { return getEnumName(value); }

    // Value names are borrowed: their text must outlive the source.
    bool addEnumValue(uint32_t value, const char* name);
    // A further name of a value that may have one already: listed after the value's other names.
    void addRepeatedEnumValue(uint32_t value, const char* name);
    bool setEnumValueName(uint32_t value, const char* name);
    bool removeEnumValue(uint32_t value);
    const std::vector<RZO::v1::EnumValue>& enumValues() const { return values_; }

    bool isVariable() const { return size_ == 0; }
    // Bytes this field takes in a record that selects it.
    uint32_t room() const { return size_ == 0 ? 2u + maxSize_ : size_; }
    EventSourceBase* owner() const { return owner_; }

private:
    friend class EventSourceBase;
    EventSourceBase* owner_ = nullptr;
    uint32_t index_ = 0;
    const char* name_;
    const char* description_;
    std::unique_ptr<char[]> copies_; // the texts that were not literals, one after the other
    uint32_t kind_;
    uint16_t size_;
    uint16_t maxSize_;
    std::vector<RZO::v1::EnumValue> values_; // sorted by value; a repeated value keeps its names in order
};

// The subscription unit of a source for one field mask, seen as RZO::v1::EventClass.
class MFWEventClass : public RZO::v1::EventClass {
public:
    MFWEventClass(EventSourceBase* source, uint32_t mask, uint16_t id);
    ~MFWEventClass() override = default;

    uint16_t getId() const override { return id_; }
    RZO::v1::TraceSource* getSource() const override;
    uint32_t getMask() const override { return mask_; }
    uint64_t getRecordSize() const override { return recordSize_; }
    uint32_t getNumFields() const override { return static_cast<uint32_t>(fields_.size()); }
    const RZO::v1::EventFieldType* getField(uint32_t position) const override;
    int32_t GetValueIndex(const char* name) const override;
    uint64_t getFieldOffset(uint32_t position) const override;
    uint32_t RegisterCallback(RZO::v1::EventCallback callback, void* userData) override;
    uint32_t UnregisterCallback(RZO::v1::EventCallback callback, void* userData) override;
    uint32_t sourceRequest(uintptr_t a, uintptr_t b) override;

    EventSourceBase* source() const { return source_; }
    // Record offset of each field of the source by field index (0: not selected).
    const uint32_t* offsetsByField() const { return byField_.data(); }
    bool hasCallbacks() const { return liveCallbacks_ != 0; }
    std::size_t numCallbacks() const { return liveCallbacks_; }

private:
    friend class EventSourceBase;
    struct Subscriber {
        RZO::v1::EventCallback callback;
        void* userData;
    };
    // Inline: a fire's one subscriber is called from the fire itself.
    __attribute__((always_inline)) void deliver(const uint8_t* record) {
        struct Depth {
            MFWEventClass* k;
            __attribute__((always_inline)) ~Depth() {
                if (--k->delivering_ == 0 && __builtin_expect(k->hasHoles_, 0))
                    k->compact();
            }
        };
        ++delivering_;
        Depth depth{this};
        // Index loop: subscribers added by a callback are appended and reached too.
        for (std::size_t i = 0; i < callbacks_.size(); ++i) {
            const Subscriber s = callbacks_[i];
            if (s.callback)
                s.callback(s.userData, this, record);
        }
    }
    void compact();

    EventSourceBase* source_;
    uint32_t mask_;
    uint16_t id_;
    uint64_t recordSize_ = 2;
    std::vector<const MFWEventFieldType*> fields_; // selected fields, ascending index
    std::vector<uint64_t> offsets_;
    std::vector<uint32_t> byField_;
    std::vector<Subscriber> callbacks_;
    std::size_t liveCallbacks_ = 0;
    // Removals during a delivery leave an empty entry, compacted when the outermost delivery ends.
    uint32_t delivering_ = 0;
    bool hasHoles_ = false;
};

// Follows a source's fire count and is told when its value reaches zero.
// Give it the offset 2^32 - N to be told after N fires.
class EventCounter {
public:
    EventCounter() = default;
    EventCounter(uint32_t value, uint32_t offset, EventSourceBase* source, bool enabled)
        : source_(source), value_(value), offset_(offset), enabled_(enabled) {}
    virtual ~EventCounter();
    virtual void onZero() {}

    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    void setValue(uint32_t value) { value_ = value; }
    void setOffset(uint32_t offset) { offset_ = offset; }
    uint32_t getOffset() const { return offset_; }
    void setBase(uint32_t base) { base_ = base; }
    uint32_t getBase() const { return base_; }
    // Attached: the source's count + offset - base; detached: the stored value.
    uint32_t getValue() const { return source_ ? attachedValue() : value_; }
    EventSourceBase* getSource() const { return source_; }

    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;

private:
    friend class EventSourceBase;
    uint32_t attachedValue() const;
    EventSourceBase* source_ = nullptr;
    uint32_t value_ = 0;
    uint32_t base_ = 0;
    uint32_t offset_ = 0;
    bool enabled_ = false;
};

// Maps a declared field value type to the type fire takes.
template <class T>
struct trace_fire_arg {
    using type = T;
};

namespace trace_detail {
// How a fire value of a fixed field lies in a record: bool as one byte of 0 or 1, any other
// integral or enum value as itself.
template <class T>
using PlainStore = std::conditional_t<std::is_same_v<std::decay_t<T>, bool>, uint8_t, std::decay_t<T>>;

// The record offsets of fields whose sizes are the values' own, after the two id bytes; the
// last entry is the record's size.
template <class... V>
constexpr std::array<uint32_t, sizeof...(V) + 1> packedOffsets() {
    const uint32_t sizes[] = {uint32_t(sizeof(PlainStore<V>))..., 0u};
    std::array<uint32_t, sizeof...(V) + 1> at{};
    uint32_t offset = 2;
    for (std::size_t i = 0; i <= sizeof...(V); ++i) {
        at[i] = offset;
        offset += sizes[i];
    }
    return at;
}
template <class T>
__attribute__((always_inline)) inline void storePlain(uint8_t* p, const T& value) {
    const PlainStore<T> v = value; // bool as 0 or 1
    std::memcpy(p, &v, sizeof v);
}

// The values of a fire of integral values only, laid out as a record of every field lays
// them out (its bytes after the id): such a record is then one block copy.
template <class... V>
struct PackedValues {
    static constexpr std::array<uint32_t, sizeof...(V) + 1> at = packedOffsets<V...>();
    static constexpr std::size_t size = at[sizeof...(V)] - 2;
    static constexpr bool isPacked = true;
    static constexpr std::size_t kPieces = (size + 15) / 16;
    alignas(16) uint8_t bytes[16 * kPieces]; // the bytes past `size` are zero

    // The values are put together in words and stored 16 bytes at a time: each of the block
    // copy's wide loads then finds one store holding its bytes, where values stored one by one
    // would hold it back until every one of them reached the cache.
    explicit PackedValues(const V&... values) {
        uint64_t w[2 * kPieces] = {};
        place(w, std::index_sequence_for<V...>{}, values...);
        typedef uint64_t piece_t __attribute__((vector_size(16)));
        for (std::size_t k = 0; k < kPieces; ++k) {
            const piece_t piece = {w[2 * k], w[2 * k + 1]};
            std::memcpy(bytes + 16 * k, &piece, sizeof piece);
        }
    }
    const uint8_t* packed() const { return bytes; }
    // f(values...), each value read where a path needs it.
    template <class F>
    __attribute__((always_inline)) decltype(auto) apply(F&& f) const {
        return applyAt(f, std::index_sequence_for<V...>{});
    }

private:
    template <class F, std::size_t... I>
    __attribute__((always_inline)) decltype(auto) applyAt(F& f, std::index_sequence<I...>) const {
        return f(get<I>()...);
    }
    template <std::size_t I>
    __attribute__((always_inline)) std::tuple_element_t<I, std::tuple<V...>> get() const {
        using T = std::tuple_element_t<I, std::tuple<V...>>;
        PlainStore<T> v;
        std::memcpy(&v, bytes + (at[I] - 2), sizeof v);
        return static_cast<T>(v);
    }
    template <std::size_t... I>
    __attribute__((always_inline)) static void place(uint64_t* w, std::index_sequence<I...>, const V&... values) {
        (placeOne<at[I] - 2>(w, values), ...);
    }
    // The value's bytes at block offset O of the words.
    template <std::size_t O, class T>
    __attribute__((always_inline)) static void placeOne(uint64_t* w, const T& value) {
        using S = PlainStore<T>;
        constexpr std::size_t n = sizeof(S);
        static_assert(n == 1 || n == 2 || n == 4 || n == 8, "a plain value of 1, 2, 4 or 8 bytes");
        using U = std::conditional_t<n == 1, uint8_t,
                                     std::conditional_t<n == 2, uint16_t, std::conditional_t<n == 4, uint32_t, uint64_t>>>;
        const S v = value; // bool as 0 or 1
        U u;
        std::memcpy(&u, &v, n);
        constexpr unsigned shift = 8 * (O % 8);
        w[O / 8] |= uint64_t(u) << shift;
        if constexpr (shift != 0 && shift + 8 * n > 64)
            w[O / 8 + 1] |= uint64_t(u) >> (64 - shift);
    }
};
// The values of a fire as a tuple, read as PackedValues is.
template <class... V>
struct TupleValues {
    static constexpr bool isPacked = false;
    const std::tuple<V...>& values;
    template <class F>
    __attribute__((always_inline)) decltype(auto) apply(F&& f) const {
        return std::apply(f, values);
    }
};
} // namespace trace_detail

namespace trace_detail {
// Room for the fields a source makes itself, a few at a time, freed with the source: a board
// makes tens of thousands of fields, one allocation each otherwise. A made field never moves.
class FieldRoom {
public:
    FieldRoom() = default;
    ~FieldRoom();
    FieldRoom(const FieldRoom&) = delete;
    FieldRoom& operator=(const FieldRoom&) = delete;
    // Uninitialised room for one field.
    void* take();

private:
    struct Block;
    Block* last_ = nullptr;
};

// A field in the source's room is only destroyed; an adopted one is deleted.
struct FieldRelease {
    bool inRoom = false;
    void operator()(MFWEventFieldType* f) const {
        if (inRoom)
            f->~MFWEventFieldType();
        else
            delete f;
    }
};
} // namespace trace_detail

// The trace source, seen by plugins as RZO::v1::TraceSource.
class EventSourceBase : public RZO::v1::TraceSource {
public:
    static constexpr uint32_t kMaxFields = 32;
    enum BypassState : uint32_t { BYPASS_OFF = 0, BYPASS_ON = 1, BYPASS_UNDECIDED = 2, BYPASS_ASSIGNED = 3 };

    EventSourceBase(TraceText name, TraceText description);
    ~EventSourceBase() override;
    EventSourceBase(const EventSourceBase&) = delete;
    EventSourceBase& operator=(const EventSourceBase&) = delete;

    // RZO::v1::TraceSource
    int32_t getIndex() const override;
    const char* getName() const override { return name_.c_str(); }
    const char* getDescription() const override { return description_.c_str(); }
    uint32_t getNumFields() const override { return static_cast<uint32_t>(fields_.size()); }
    const MFWEventFieldType* getField(uint32_t index) const override;
    const MFWEventFieldType* getFieldByName(const char* name) const override;
    MFWEventClass* getEventClass(uint32_t mask) override;
    uint32_t addCounter(uint64_t* counter) override;
    uint32_t removeCounter(uint64_t* counter) override;
    uint32_t addCounter32(uint32_t* counter) override;
    uint32_t removeCounter32(uint32_t* counter) override;
    void updateActivation() override;
    uint32_t handleClassRequest(RZO::v1::EventClass* eventClass, uintptr_t a, uintptr_t b) override;
    // Passes the change on to activityChanged.
    void onActiveChanged(bool active) override;
    void onSubscriptionsChanged(bool countersChanged, bool callbacksChanged) override;
    // Told each change of the source's activity (a subscriber or counter came or the last one
    // went) with the new value, never twice with the same; nothing here.
    virtual void activityChanged(bool active);

    void setName(TraceText name) { name_.assign(name); }
    void setDescription(TraceText text) { description_.assign(text); }
    // The same from a standard string (a name built at run time; the source keeps a copy).
    void setNameString(const std::string& name) { setName(name); }
    void setDescriptionString(const std::string& text) { setDescription(text); }

    // Appends a field and returns its index, or -1 when refused: a variable-size field
    // (size 0) without a maximum, a size or maximum above 65535, a 33rd field, or a
    // source whose fields are locked (first subscription, class, counter or fire).
    int32_t addField(TraceText name, TraceText description, uint32_t kind, uint32_t size, uint32_t maxSize = 0);
    // A new field with the template's kind, sizes and value names.
    int32_t addFieldLike(TraceText name, TraceText description, const MFWEventFieldType* like);
    // Takes ownership of the field (it is deleted when refused).
    int32_t adoptField(MFWEventFieldType* field);
    bool fieldsLocked() const { return fieldsLocked_; }
    MFWEventFieldType* fieldType(uint32_t index) { return index < fields_.size() ? fields_[index].get() : nullptr; }

    bool addEnumValue(uint32_t fieldIndex, uint32_t value, const char* name);
    bool addRepeatedEnumValue(uint32_t fieldIndex, uint32_t value, const char* name);
    bool setEnumValueName(uint32_t fieldIndex, uint32_t value, const char* name);
    bool removeEnumValue(uint32_t fieldIndex, uint32_t value);

    // The activation flag is written through every mirror whenever it changes.
    void addActiveMirror(bool* mirror);
    void removeActiveMirror(bool* mirror);
    ActivationFlag& getActivationFlag() { return active_; }
    bool isActive() const { return active_.value(); }
    // The test a fire starts with: false only while nobody subscribes and the bypass is off.
    bool mayBeHeard() const { return gate_ != 0; }
    std::size_t hearingWordCount() const { return hearingWords_.size(); }

    uint32_t getCombinedMask() const;
    uint64_t getMaxRecordSize() const;
    std::size_t getNumEventClasses() const { return classes_.size(); }
    MFWEventClass* getEventClassAt(std::size_t position) const {
        return position < classes_.size() ? classes_[position].get() : nullptr;
    }
    const uint8_t* recordBuffer() const { return buffers_.empty() ? nullptr : buffers_[0].get(); }
    std::size_t recordBufferSize() const { return bufferSize_; }

    // Event counters.
    uint32_t addEventCounter(EventCounter* counter);
    uint32_t removeEventCounter(EventCounter* counter);
    uint32_t getFireCount() const { return fireCounter_.getValue(); }
    void setFireCount(uint32_t value);
    EventCounter& fireCounter() { return fireCounter_; }
    uint32_t nextThreshold() const { return nextThreshold_; }

    // Owner (set by ComponentTrace).
    ComponentTrace* getOwner() const { return owner_; }
    void setOwner(ComponentTrace* owner) { owner_ = owner; }

    // Trace bypass.
    bool isBypassActive();
    void resolveBypass();
    void setBypassConsumer(BypassTraceConsumer* consumer, BypassRecord* record, bool active);
    uint32_t getBypassState() const { return bypassState_; }
    BypassTraceConsumer* bypassConsumer() const { return consumer_; }
    // Label: instance name, ".", source name (with "<UNKNOWN ...>" / "<UNNAMED TRACE>" fallbacks).
    std::string describeForBypass() const;
    std::string getFullName() const { return describeForBypass(); }
    // Switches the bypass on with a format without reading the environment.
    static void forceBypass(int format);
    // Back to unread: the next undecided source reads the environment again.
    static void resetBypass();

    // Fire steps (also usable by hand-written fire code).
    void countHit() {
        if (__builtin_expect(!counters64_.empty() || !counters32_.empty(), 0))
            countPlainCounters();
        if (fireCounter_.enabled_)
            ++fireCounter_.value_;
    }
    void beginRecord(MFWEventClass* eventClass) {
        if (__builtin_expect(!buffer_, 0))
            useFirstBuffer();
        std::memcpy(buffer_, &eventClass->id_, 2);
        cursor_ = buffer_ + 2;
        mask_ = eventClass->mask_;
        fieldIndex_ = 0;
        pendingLength_ = 0;
        pendingFlag_ = false;
    }
    template <class T>
    void appendField(const T& value);
    void deliverRecord(MFWEventClass* eventClass);
    void endFire() {
        if (getFireCount() == nextThreshold_)
            checkEventCounters();
    }
    template <class T>
    void passField(const T& value);
    // The same steps under the names the components' own and the SMMU models' generated fire
    // code use: the count, an 8-bit value's field, and the whole fire of a source whose one
    // field is text.
    void countFire() { countHit(); }
    void appendU8Field(uint8_t value) { appendField<unsigned char>(value); }
    void fireStr(const char* text) { fireValues<const char*>(text); }
    // The remaining shared appenders and bypass printers by their generated names.
    void appendU16Field(uint16_t value) { appendField<unsigned short>(value); }
    void appendFieldU32(int32_t value) { appendField<int>(value); }
    void forwardU8Field(uint8_t value) { passField<unsigned char>(value); }
    void bypassU8(bool value) { passField<bool>(value); }
    void bypassU32(uint32_t value) { passField<unsigned int>(value); }
    void bypassU64(uint64_t value) { passField<uint64_t>(value); }
    // The fire of a source whose one field is a 32-bit enumeration (a policy unit's status).
    template <class E>
    void fireU32(E value) {
        static_assert(std::is_enum_v<E> && sizeof(E) == 4, "one 32-bit enumeration value");
        fireValues<E>(value);
    }

protected:
    // The whole fire: values in field order, one per field (a byte block may be a
    // length followed by a pointer, a 16-byte field takes two values).
    // Values go by value so that nothing is stored before the gate is tested; past it
    // they go as one block, which the fire reads in place.
    template <class... V>
    void fireValues(V... values) {
        if (__builtin_expect(gate_ != 0, 0)) {
            if constexpr (sizeof...(V) != 0 && (isPlainValue<V>() && ...))
                fireSlowPacked<V...>(trace_detail::PackedValues<V...>(values...));
            else
                fireSlow<V...>(std::tuple<V...>(values...));
        }
    }

private:
    friend class MFWEventClass;
    friend class EventCounter;
    friend class ComponentTrace;

    template <class... V>
    __attribute__((noinline)) void fireSlow(const std::tuple<V...>& values) {
        fireWith<V...>(trace_detail::TupleValues<V...>{values});
    }
    template <class... V>
    __attribute__((noinline)) void fireSlowPacked(const trace_detail::PackedValues<V...>& values) {
        fireWith<V...>(values);
    }
    // `values`: a TupleValues or a PackedValues of V.
    template <class... V, class Values>
    __attribute__((always_inline)) inline void fireWith(const Values& values);
    // Every class gets its record, also one nobody subscribes to: the shared buffer then holds
    // what each record wrote, as the fields a short fire does not reach show it.
    template <class... V>
    __attribute__((always_inline)) void deliverBuilt(uint8_t* buffer, const V&... values) {
        for (std::size_t c = 0; c < classes_.size(); ++c) {
            MFWEventClass* k = classes_[c].get();
            buffer_ = buffer;
            beginRecord(k);
            [[maybe_unused]] RecordBuilder b{this, cursor_, 0, mask_, slots_.data(),
                                             static_cast<uint32_t>(slots_.size())};
            (b.add(values), ...);
            k->deliver(buffer);
        }
    }
    template <class... V, class Values>
    __attribute__((always_inline)) void deliverPlain(uint8_t* buffer, const Values& values) {
        for (std::size_t c = 0; c < classes_.size(); ++c) {
            MFWEventClass* k = classes_[c].get();
            buffer_ = buffer;
            std::memcpy(buffer, &k->id_, 2);
            if (k->mask_ == allFields_ && valuesFillFields<V...>()) {
                // The values already lie as this record lays them out: one block copy.
                if constexpr (Values::isPacked)
                    std::memcpy(buffer + 2, values.packed(), Values::size);
                else
                    values.apply([buffer](const V&... v) __attribute__((always_inline)) {
                        writePacked(buffer, std::index_sequence_for<V...>{}, v...);
                    });
            } else {
                values.apply([buffer, k](const V&... v) __attribute__((always_inline)) {
                    writePlain(buffer, k->offsetsByField(), k->mask_, std::index_sequence_for<V...>{}, v...);
                });
            }
            k->deliver(buffer);
        }
    }
    // A fire whose values end before the fields do: each record is built field by field and the
    // fields the values do not reach keep the bytes of earlier records.
    template <class... V, class Values>
    __attribute__((noinline)) void fireShort(const Values& values);
    template <class... V, class Values>
    __attribute__((always_inline)) void bypassValues(const Values& values) {
        if (bypassState_ != BYPASS_OFF) {
            if (bypassState_ != BYPASS_ON)
                resolveBypass();
            if (bypassState_ == BYPASS_ON) {
                fieldIndex_ = 0;
                pendingLength_ = 0;
                pendingFlag_ = false;
                values.apply([&](const V&... v) { (passField(v), ...); });
                endBypassEvent();
            }
        }
    }

    struct FieldSlot {
        uint8_t size; // 1, 2, 4 or 8 when fast
        bool fast;
    };

    // The building state in locals, so that the record stores (through a byte pointer,
    // which may alias anything) do not force it back to memory after every field.
    struct RecordBuilder {
        EventSourceBase* source;
        uint8_t* cursor;
        uint32_t index;
        uint32_t mask;
        const FieldSlot* slots;
        uint32_t count;
        template <class T>
        __attribute__((always_inline)) void add(const T& value) {
            using D = std::decay_t<T>;
            if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
                if (index < count && slots[index].fast) {
                    if ((mask >> index) & 1u) {
                        uint64_t v;
                        if constexpr (std::is_same_v<D, bool>)
                            v = value ? 1u : 0u;
                        else if constexpr (std::is_enum_v<D>)
                            v = static_cast<uint64_t>(static_cast<std::underlying_type_t<D>>(value));
                        else
                            v = static_cast<uint64_t>(value); // sign-extends signed values
                        std::memcpy(cursor, &v, 8);
                        cursor += slots[index].size;
                    }
                    ++index;
                    return;
                }
            }
            source->cursor_ = cursor;
            source->fieldIndex_ = index;
            source->appendField(value);
            cursor = source->cursor_;
            index = source->fieldIndex_;
        }
    };
    // A fire of one integral value per field, every field fixed: each selected value is
    // one 8-byte store at its field's offset, in field order (so each store's spare bytes
    // are overwritten by the next field's; the buffer keeps 7 spare bytes past the record).
    template <class T>
    static constexpr bool isPlainValue() {
        using D = std::decay_t<T>;
        return std::is_integral_v<D> || std::is_enum_v<D>;
    }
    template <class T>
    static uint64_t plainWord(const T& value) {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>)
            return value ? 1u : 0u;
        else if constexpr (std::is_enum_v<D>)
            return static_cast<uint64_t>(static_cast<std::underlying_type_t<D>>(value));
        else
            return static_cast<uint64_t>(value); // sign-extends signed values
    }
    template <std::size_t... I, class... V>
    __attribute__((always_inline)) static void writePlain([[maybe_unused]] uint8_t* record,
                                                          [[maybe_unused]] const uint32_t* at,
                                                          [[maybe_unused]] uint32_t mask, std::index_sequence<I...>,
                                                          const V&... values) {
        ((((mask >> I) & 1u) ? (void)storeWord(record + at[I], plainWord(values)) : (void)0), ...);
    }
    static void storeWord(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
    // A record of every field whose sizes are the values' own: the fields lie packed at
    // offsets known from the value types, each value stored at its own width.
    template <std::size_t... I, class... V>
    __attribute__((always_inline)) static void writePacked([[maybe_unused]] uint8_t* record, std::index_sequence<I...>,
                                                           const V&... values) {
        [[maybe_unused]] constexpr std::array<uint32_t, sizeof...(V) + 1> at = trace_detail::packedOffsets<V...>();
        (trace_detail::storePlain(record + at[I], values), ...);
    }
    // Whether every field's size is its value's, tested once per value types.
    template <class... V>
    static const void* valueTypesTag() {
        static const char tag = 0;
        return &tag;
    }
    template <class... V>
    __attribute__((always_inline)) bool valuesFillFields() {
        if (__builtin_expect(packedFor_ != valueTypesTag<V...>(), 0))
            checkPacked<V...>();
        return packedMatches_;
    }
    template <class... V>
    __attribute__((noinline)) void checkPacked() {
        const uint32_t sizes[] = {uint32_t(sizeof(trace_detail::PlainStore<V>))..., 0u};
        bool match = sizeof...(V) == fields_.size();
        for (std::size_t i = 0; match && i < sizeof...(V); ++i)
            match = fields_[i]->size_ == sizes[i];
        packedFor_ = valueTypesTag<V...>();
        packedMatches_ = match;
    }
    template <class... V>
    void checkSignature(const V&... values);
    uint8_t* enterFire() {
        if (__builtin_expect(fireDepth_ == 0 && !buffers_.empty(), 1)) {
            fireDepth_ = 1;
            return buffers_[0].get();
        }
        return enterNestedFire();
    }
    uint8_t* enterNestedFire();
    void countPlainCounters();
    // One integer field. Fixed fields of 1 to 8 bytes: one 8-byte store (the buffer keeps 7 spare bytes
    // past the largest record for it) and a cursor step.
    void appendU64Field(uint64_t value) {
        const uint32_t i = fieldIndex_;
        if (__builtin_expect(i < slots_.size(), 1)) {
            const FieldSlot slot = slots_[i];
            if (__builtin_expect(slot.fast, 1)) {
                if ((mask_ >> i) & 1u) {
                    std::memcpy(cursor_, &value, 8);
                    cursor_ += slot.size;
                }
                fieldIndex_ = i + 1;
                return;
            }
        }
        appendInt(value);
    }
    void leaveFire() { --fireDepth_; }
    void lockFields() {
        if (!fieldsLocked_)
            buildSlots();
    }
    void buildSlots();
    void useFirstBuffer();
    void allocateBuffer();
    void updateGate() {
        const uint8_t gate = (active_.value() || bypassState_ != BYPASS_OFF) ? 1 : 0;
        if (gate != gate_) {
            gate_ = gate;
            if (!hearingWords_.empty())
                tellHearingWords();
        }
    }
    void tellHearingWords();
    void checkEventCounters();
    void recomputeThreshold();
    void forgetOwner() { owner_ = nullptr; }

    // Appenders, one per value shape.
    void appendInt(uint64_t value);
    void appendFloat(double value);
    void appendText(const char* text);
    void appendPointer(const void* pointer);
    void appendBlock(std::size_t length, const void* bytes);
    // Bypass printers.
    template <class T>
    void passInt(T value);
    void passText(const char* text);
    void passPointer(const void* pointer);
    void passBlock(std::size_t length, const void* bytes);
    void passEnum(uint64_t value, unsigned size);
    void passSkip() { ++fieldIndex_; }
    void endBypassEvent();

    // Bypass link.
    BypassTraceConsumer* consumer_ = nullptr;
    BypassRecord* consumerData_ = nullptr;
    uint32_t bypassState_ = BYPASS_UNDECIDED;
    bool consumerAttached_ = false;
    // Fast-path gate: active or bypass not off.
    uint8_t gate_ = 1;

    // Gives an accepted field its owner and index and keeps it.
    int32_t appendField(std::unique_ptr<MFWEventFieldType, trace_detail::FieldRelease> field);

    ComponentTrace* owner_ = nullptr;
    KeptTraceText name_;
    KeptTraceText description_;
    trace_detail::FieldRoom fieldRoom_; // outlives fields_, which may live in it
    std::vector<std::unique_ptr<MFWEventFieldType, trace_detail::FieldRelease>> fields_;
    // Compact copy of the field sizes for the fire path, built when the fields lock.
    std::vector<FieldSlot> slots_;
    // The number of fields when every one is a fixed 1, 2, 4 or 8 bytes, else -1.
    int32_t plainFields_ = -1;
    // The mask of every field, and the value types whose sizes were last compared with the fields'.
    uint32_t allFields_ = 0;
    const void* packedFor_ = nullptr;
    bool packedMatches_ = false;
    std::vector<std::unique_ptr<MFWEventClass>> classes_;
    std::vector<uint64_t*> counters64_;
    std::vector<uint32_t*> counters32_;
    bool countersChanged_ = false;
    bool callbacksChanged_ = false;
    bool fieldsLocked_ = false;
    // Value types last found to reach every field, and last found too few (built field by
    // field): how far the values reach depends on the value types, so each is checked.
    const void* fullSignature_ = nullptr;
    const void* shortSignature_ = nullptr;
    // The record buffer as it was before a short fire's record, for the bytes it does not write.
    std::unique_ptr<uint8_t[]> shortScratch_;

    // Record building state.
    uint8_t* cursor_ = nullptr;
    uint32_t mask_ = 0;
    uint32_t fieldIndex_ = 0;
    int32_t pendingLength_ = 0;
    bool pendingFlag_ = false;

    // Record buffers: [0] is the source's buffer; a fire from inside a delivery of the
    // same source builds into the next one, so the record being delivered stays intact.
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
    std::size_t bufferSize_ = 0;
    uint32_t fireDepth_ = 0;
    uint8_t* buffer_ = nullptr; // buffer of the fire being built

    ActivationFlag active_{false};
    std::vector<bool*> mirrors_;
    friend class HearingWord;
    std::vector<HearingWord*> hearingWords_;

    std::vector<EventCounter*> eventCounters_;
    EventCounter fireCounter_{0, 0, nullptr, true};
    uint32_t nextThreshold_ = 0;
};

namespace trace_detail {
template <class T>
struct is_size_and_pointer : std::false_type {};
template <std::size_t N>
struct is_size_and_pointer<size_and_pointer<N>> : std::true_type {};
template <class T>
constexpr bool is_size_and_pointer_v = is_size_and_pointer<T>::value;
} // namespace trace_detail

// A source over the value types of its fields (in field order).
template <class... Args>
class EventSource : public EventSourceBase {
public:
    using EventSourceBase::EventSourceBase;
    EventSource() : EventSourceBase("", "") {}

    void fire(typename trace_fire_arg<Args>::type... values) { fireValues(values...); }
    // The fire of the six-field source (u64, u64, u32, flag, u64, up to 8 bytes) by its name.
    void fireU64U64U32FlagU64Bytes8(typename trace_fire_arg<Args>::type... values) {
        static_assert(std::is_same_v<std::tuple<Args...>, std::tuple<unsigned long, unsigned long, unsigned int, bool,
                                                                      unsigned long, size_and_pointer<8>>>,
                      "the six-field source");
        fireValues(values...);
    }
    // The fire of a source of a 64-bit and a 32-bit field by its name.
    void fireU64U32(typename trace_fire_arg<Args>::type... values) {
        static_assert(std::is_same_v<std::tuple<Args...>, std::tuple<uint64_t, uint32_t>>, "a 64-bit and a 32-bit field");
        fireValues(values...);
    }
    // The fire of an imprecise-abort source (address, port, non-secure, decode error) from the
    // address with its non-secure bit 63 and the access's result; the statistics block then
    // pulses its error signal.
    template <class Statistics, class Result>
    void fireImpreciseAbort(Statistics& statistics, uint32_t downstreamPort, uint64_t tagged, const Result& result) {
        static_assert(std::is_same_v<std::tuple<Args...>, std::tuple<uint64_t, uint32_t, bool, bool>>,
                      "the imprecise-abort source");
        fireValues(tagged & ((uint64_t(1) << 56) - 1), downstreamPort, (tagged >> 63) != 0,
                   result.value() == Result::DECODEABORT);
        statistics.pulseImpreciseError();
    }
    // The fire of a set/way maintenance source (entry index, non-secure, state) by its name.
    void fireSetWayMaintenance(typename trace_fire_arg<Args>::type... values) {
        static_assert(std::is_same_v<std::tuple<Args...>, std::tuple<uint32_t, bool, uint8_t>>,
                      "a set/way maintenance source");
        fireValues(values...);
    }
    // The fires shared by many models, by their signatures' names. `B` stands for the byte block.
    void fireNoFields() {
        static_assert(sizeof...(Args) == 0, "no fields");
        fireValues();
    }
    void fireBool(typename trace_fire_arg<Args>::type... values) { fireAs<U8>(values...); }
    void fireU8U8(typename trace_fire_arg<Args>::type... values) { fireAs<U8, U8>(values...); }
    void fireU32U64(typename trace_fire_arg<Args>::type... values) { fireAs<uint32_t, uint64_t>(values...); }
    void fireU64U32U32(typename trace_fire_arg<Args>::type... values) {
        fireAs<uint64_t, uint32_t, uint32_t>(values...);
    }
    void fireU64U32String(typename trace_fire_arg<Args>::type... values) {
        fireAs<uint64_t, uint32_t, const char*>(values...);
    }
    void fireU8U8U32U64(typename trace_fire_arg<Args>::type... values) {
        fireAs<U8, U8, uint32_t, uint64_t>(values...);
    }
    // The first field is a flag that these events always set.
    void fireFlagU8U32U64(uint8_t b, uint32_t c, uint64_t d) {
        static_assert(matches<U8, U8, uint32_t, uint64_t>(), "u8, u8, u32, u64");
        fireValues(uint8_t(1), b, c, d);
    }
    void fireFlagU8U32U64Copy(uint8_t b, uint32_t c, uint64_t d) { fireFlagU8U32U64(b, c, d); }
    void fireU64U32U64U32U64(typename trace_fire_arg<Args>::type... values) {
        fireAs<uint64_t, uint32_t, uint64_t, uint32_t, uint64_t>(values...);
    }
    void fireEviction(typename trace_fire_arg<Args>::type... values) {
        fireAs<uint64_t, uint32_t, bool, bool>(values...);
    }
    void fireEntryAfterRead(typename trace_fire_arg<Args>::type... values) {
        fireAs<uint32_t, uint64_t, bool, bool, Enum, bool, bool, uint64_t, Block>(values...);
    }
    void fireEntryAfterWrite(typename trace_fire_arg<Args>::type... values) {
        fireAs<uint32_t, uint64_t, bool, Enum, uint64_t, Block>(values...);
    }

private:
    // Signature slots: a byte (bool or unsigned char), any enumeration, any byte block.
    struct U8 {};
    struct Enum {};
    struct Block {};
    template <class Want, class Have>
    static constexpr bool slotMatches() {
        if constexpr (std::is_same_v<Want, U8>)
            return std::is_same_v<Have, uint8_t> || std::is_same_v<Have, bool>;
        else if constexpr (std::is_same_v<Want, Enum>)
            return std::is_enum_v<Have>;
        else if constexpr (std::is_same_v<Want, Block>)
            return trace_detail::is_size_and_pointer_v<Have>;
        else
            return std::is_same_v<Want, Have>;
    }
    template <class... Want>
    static constexpr bool matches() {
        if constexpr (sizeof...(Want) != sizeof...(Args))
            return false;
        else
            return (slotMatches<Want, Args>() && ...);
    }
    template <class... Want, class... V>
    void fireAs(V... values) {
        static_assert(matches<Want...>(), "the source's fields are not this fire's signature");
        fireValues(values...);
    }
};

// ---- implementation of the templates ----

template <class T>
void EventSourceBase::appendField(const T& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        appendU64Field(value ? 1u : 0u);
    } else if constexpr (std::is_enum_v<D>) {
        using U = std::underlying_type_t<D>;
        if constexpr (std::is_signed_v<U>)
            appendU64Field(static_cast<uint64_t>(static_cast<int64_t>(static_cast<U>(value))));
        else
            appendU64Field(static_cast<uint64_t>(static_cast<U>(value)));
    } else if constexpr (std::is_integral_v<D>) {
        if constexpr (std::is_signed_v<D>)
            appendU64Field(static_cast<uint64_t>(static_cast<int64_t>(value)));
        else
            appendU64Field(static_cast<uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<D>) {
        appendFloat(static_cast<double>(value));
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        appendText(value);
    } else if constexpr (std::is_pointer_v<D>) {
        appendPointer(static_cast<const void*>(value));
    } else if constexpr (std::is_same_v<D, std::string>) {
        appendText(value.c_str());
    } else if constexpr (trace_detail::is_size_and_pointer<D>::value) {
        appendBlock(value.length, value.pointer);
    } else {
        static_assert(sizeof(D) == 0, "no trace field encoding for this value type");
    }
}

template <class T>
void EventSourceBase::passField(const T& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_enum_v<D>) {
        passEnum(static_cast<uint64_t>(static_cast<std::underlying_type_t<D>>(value)), sizeof(D));
    } else if constexpr (std::is_integral_v<D>) {
        passInt<D>(value);
    } else if constexpr (std::is_floating_point_v<D>) {
        passSkip();
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        passText(value);
    } else if constexpr (std::is_pointer_v<D>) {
        passPointer(static_cast<const void*>(value));
    } else if constexpr (std::is_same_v<D, std::string>) {
        passText(value.c_str());
    } else if constexpr (trace_detail::is_size_and_pointer<D>::value) {
        passBlock(value.length < D::capacity ? value.length : D::capacity, value.pointer);
    } else {
        static_assert(sizeof(D) == 0, "no trace bypass printer for this value type");
    }
}

template <class T>
void EventSourceBase::passInt(T value) {
    if (fieldIndex_ >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[fieldIndex_];
    if (f.size_ == 0 && f.kind_ != RZO::v1::FIELD_STRING && !std::is_same_v<T, bool>) {
        // Length of a byte block; its pointer comes next.
        pendingLength_ = static_cast<int32_t>(value);
        pendingFlag_ = true;
        return;
    }
    consumer_->putField(consumerData_, fieldIndex_, value);
    ++fieldIndex_;
}

template <class... V>
void EventSourceBase::checkSignature(const V&... values) {
    // A dry run with an empty mask writes nothing and shows how many fields the values reach.
    cursor_ = nullptr;
    mask_ = 0;
    fieldIndex_ = 0;
    pendingLength_ = 0;
    pendingFlag_ = false;
    (appendField(values), ...);
    if (fieldIndex_ >= fields_.size())
        fullSignature_ = valueTypesTag<V...>();
    else
        shortSignature_ = valueTypesTag<V...>();
}

template <class... V, class Values>
inline void EventSourceBase::fireWith(const Values& values) {
    if (__builtin_expect(fullSignature_ != valueTypesTag<V...>(), 0)) {
        lockFields();
        if (shortSignature_ != valueTypesTag<V...>())
            values.apply([this](const V&... v) { checkSignature(v...); });
        if (shortSignature_ == valueTypesTag<V...>()) {
            fireShort<V...>(values);
            return;
        }
    }
    if (active_.value()) {
        // Counted first: a subscriber reads the count of the events up to its own.
        countHit();
        if (uint8_t* buffer = enterFire()) {
            struct Leave {
                EventSourceBase* s;
                ~Leave() { s->leaveFire(); }
            } leave{this};
            // Classes created during the loop are reached too.
            auto built = [this, buffer](const V&... v) __attribute__((always_inline)) { deliverBuilt(buffer, v...); };
            if constexpr ((isPlainValue<V>() && ...)) {
                if (plainFields_ == static_cast<int32_t>(sizeof...(V)))
                    deliverPlain<V...>(buffer, values);
                else
                    values.apply(built);
            } else {
                values.apply(built);
            }
        }
        endFire();
    }
    bypassValues<V...>(values);
}

template <class... V, class Values>
void EventSourceBase::fireShort(const Values& values) {
    if (active_.value()) {
        countHit();
        if (uint8_t* buffer = enterFire()) {
            struct Leave {
                EventSourceBase* s;
                ~Leave() { s->leaveFire(); }
            } leave{this};
            if (!shortScratch_)
                shortScratch_.reset(new uint8_t[bufferSize_]);
            for (std::size_t c = 0; c < classes_.size(); ++c) {
                MFWEventClass* k = classes_[c].get();
                // The wide stores of fixed fields reach up to 8 bytes past the last value: the
                // bytes from there on are put back as they were.
                const std::size_t kept = static_cast<std::size_t>(k->recordSize_) + 8;
                std::memcpy(shortScratch_.get(), buffer, kept);
                buffer_ = buffer;
                beginRecord(k);
                values.apply([&](const V&... v) { (appendField(v), ...); });
                const std::size_t written = static_cast<std::size_t>(cursor_ - buffer);
                if (written < kept)
                    std::memcpy(buffer + written, shortScratch_.get() + written, kept - written);
                k->deliver(buffer);
            }
        }
        endFire();
    }
    bypassValues<V...>(values);
}

} // namespace mfw
