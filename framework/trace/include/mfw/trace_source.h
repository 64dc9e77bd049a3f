// Named trace classes: a model's trace is a class derived from trace_source_t over
// the signature of its fields; defineFields names the source and registers the
// fields, applying the overrides (name, description, value names) that the owning
// model set beforehand.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mfw/deferred_allocator.h"
#include "mfw/event_source.h"

// A text field of at most N bytes (NUL included); fire takes a C string.
template <std::size_t N>
struct trace_fixed_length_string {
    static constexpr std::size_t max_length = N;
};

namespace mfw {
template <std::size_t N>
struct trace_fire_arg<trace_fixed_length_string<N>> {
    using type = const char*;
};
} // namespace mfw

// The description of one declared field: its text and its value names.
class TraceEnumDescription {
public:
    using Pair = std::pair<uint32_t, const char*>;

    TraceEnumDescription() = default;
    // A literal description is kept by pointer, any other text is copied.
    template <std::size_t N>
    TraceEnumDescription(const char (&description)[N]) : literal_(description) {}
    template <std::size_t N>
    TraceEnumDescription(char (&description)[N]) : description_(description) {}
    template <class P, std::enable_if_t<std::is_same_v<P, const char*> || std::is_same_v<P, char*>, int> = 0>
    TraceEnumDescription(P description) : description_(description ? description : "") {}
    TraceEnumDescription(const std::string& description) : description_(description) {}

    // A literal name is kept by pointer; any other name is copied and kept for the life of the process.
    template <std::size_t N>
    TraceEnumDescription& addValue(uint32_t value, const char (&name)[N]) {
        values_.emplace_back(value, name);
        return *this;
    }
    template <std::size_t N>
    TraceEnumDescription& addValue(uint32_t value, char (&name)[N]) {
        return addCopiedValue(value, name);
    }
    template <class P, std::enable_if_t<std::is_same_v<P, const char*> || std::is_same_v<P, char*>, int> = 0>
    TraceEnumDescription& addValue(uint32_t value, P name) {
        return addCopiedValue(value, name);
    }
    TraceEnumDescription& addValue(uint32_t value, const std::string& name) {
        return addCopiedValue(value, name.c_str());
    }
    template <class T>
    TraceEnumDescription& addValueAlt(uint32_t value, T&& name) {
        return addValue(value, std::forward<T>(name));
    }

    const char* nameOf(uint32_t value) const;
    // Throws std::out_of_range beyond the list.
    const Pair& at(std::size_t position) const { return values_.at(position); }
    std::size_t size() const { return values_.size(); }
    const std::vector<Pair>& values() const { return values_; }
    std::string description() const { return text().c_str(); }
    // The description as a field takes it (a literal stays a literal).
    mfw::TraceText text() const {
        return literal_ ? mfw::TraceText::lasting(literal_) : mfw::TraceText(description_);
    }

private:
    TraceEnumDescription& addCopiedValue(uint32_t value, const char* name);

    const char* literal_ = nullptr;
    std::string description_;
    std::vector<Pair> values_;
};

namespace trace_source_details {

struct FieldOverride {
    std::string newName;
    std::string newDescription;
    bool hasDescription = false;
    std::vector<std::pair<uint32_t, std::string>> valueNames;
    bool merge = true;
};

class base {
public:
    base() = default;
    virtual ~base();
    base(const base&) = delete;
    base& operator=(const base&) = delete;

    // Registers one field on the source with the overrides applied; answers its index (-1 when refused).
    int32_t addField(mfw::EventSourceBase* source, mfw::TraceText name, const TraceEnumDescription& description,
                     uint32_t kind, uint32_t size, uint32_t maxSize = 0);

    // Overrides take effect for fields registered afterwards.
    void overrideFieldName(const std::string& field, const std::string& newName);
    void overrideFieldDescription(const std::string& field, const std::string& text);
    void replaceFieldValueNames(const std::string& field, const std::vector<std::pair<uint32_t, std::string>>& names);
    template <class It>
    void addFieldValueNames(const std::string& field, It begin, It end) {
        FieldOverride& o = overrideFor(field);
        for (; begin != end; ++begin)
            o.valueNames.emplace_back(static_cast<uint32_t>(begin->first), std::string(begin->second));
        o.merge = true;
    }
    void addFieldValueNames(const std::string& field, const std::vector<std::pair<uint32_t, std::string>>& names) {
        addFieldValueNames(field, names.begin(), names.end());
    }
    // A heap copy of the text kept until this object is destroyed.
    const char* keepCopy(const char* text);

private:
    FieldOverride& overrideFor(const std::string& field);

    std::vector<std::unique_ptr<char[]>> kept_;
    std::unique_ptr<std::map<std::string, FieldOverride>> overrides_;
};

// How a deferred fire holds one value of a field declared as D: numbers by value; a text (with
// its terminating zero) or a byte block as a 16-bit length and a pointer to a copy that follows
// the record's argument block. A copy holds the whole text (at most one chunk: 4095 characters
// and the zero) or the whole block up to its declared bound; the field's maximum cuts it only
// when the record is delivered, so records compare by what was fired.
template <class D>
struct held_value {
    using fire_type = typename mfw::trace_fire_arg<D>::type;
    static constexpr bool is_text = std::is_same_v<fire_type, const char*> || std::is_same_v<fire_type, char*>;
    static constexpr bool is_bytes = mfw::trace_detail::is_size_and_pointer<fire_type>::value;
    static constexpr bool copied = is_text || is_bytes;
    static constexpr std::size_t bytes = copied ? sizeof(uint16_t) + sizeof(const void*) : sizeof(fire_type);
    static_assert(copied || std::is_trivially_copyable_v<fire_type>, "a deferred value is copied as bytes");

    // The most a copy may take: one chunk, and for a block its declared bound.
    static constexpr std::size_t cap() {
        if constexpr (is_bytes)
            return std::min<std::size_t>(DeferredChunk::kPayload, bound<fire_type>::value);
        else
            return DeferredChunk::kPayload;
    }
    // Bytes of the copy (a text's zero included); 0 for a number or an empty block.
    static std::size_t copyLength(const fire_type& value) {
        if constexpr (is_text) {
            return (value ? strnlen(value, cap() - 1) : 0) + 1;
        } else if constexpr (is_bytes) {
            return value.pointer ? std::min<std::size_t>(value.length, cap()) : 0;
        } else {
            (void)value;
            return 0;
        }
    }
    static void store(default_allocator& list, unsigned char* at, std::size_t length, const fire_type& value) {
        if constexpr (copied) {
            auto* copy = static_cast<unsigned char*>(list.allocate(length));
            if constexpr (is_text) {
                if (length > 1 && value)  // a null text's length is 1
                    std::memcpy(copy, value, length - 1);
                copy[length - 1] = 0;
            } else if (length) {
                std::memcpy(copy, value.pointer, length);
            }
            const uint16_t word = static_cast<uint16_t>(length);
            const void* pointer = copy;
            std::memcpy(at, &word, 2);
            std::memcpy(at + 2, &pointer, sizeof pointer);
        } else {
            (void)list;
            (void)length;
            std::memcpy(at, &value, sizeof value);
        }
    }
    static uint16_t lengthAt(const unsigned char* at) {
        uint16_t word;
        std::memcpy(&word, at, 2);
        return word;
    }
    static const void* copyAt(const unsigned char* at) {
        const void* pointer;
        std::memcpy(&pointer, at + 2, sizeof pointer);
        return pointer;
    }
    static std::size_t extraBytes(const unsigned char* at) {
        if constexpr (copied)
            return lengthAt(at);
        else {
            (void)at;
            return 0;
        }
    }
    static fire_type load(const unsigned char* at) {
        if constexpr (is_text) {
            return static_cast<const char*>(copyAt(at));
        } else if constexpr (is_bytes) {
            return fire_type{lengthAt(at), copyAt(at)};
        } else {
            fire_type v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
    }
    static bool equal(const unsigned char* a, const unsigned char* b) {
        if constexpr (copied) {
            const uint16_t n = lengthAt(a);
            return n == lengthAt(b) && (n == 0 || std::memcmp(copyAt(a), copyAt(b), n) == 0);
        } else {
            return std::memcmp(a, b, sizeof(fire_type)) == 0;
        }
    }

private:
    template <class T>
    struct bound : std::integral_constant<std::size_t, DeferredChunk::kPayload> {};
    template <std::size_t N>
    struct bound<mfw::size_and_pointer<N>> : std::integral_constant<std::size_t, N> {};
};

} // namespace trace_source_details

namespace mfw_meta {

// The argument block of a deferred fire whose fields are declared as D...: each argument by value
// in declaration order, in its own width; a text or byte array as its 16-bit length and a
// pointer to its copy, which the allocator holds after the block.
template <class... D>
class arg_holder_t {
    template <class T>
    using held = trace_source_details::held_value<T>;

public:
    static constexpr std::size_t kBytes = (std::size_t{0} + ... + held<D>::bytes);

    // Appends the block, then the copies; every length is settled before anything is appended.
    static void append(trace_source_details::default_allocator& list, const std::size_t* lengths,
                       const typename held<D>::fire_type&... values) {
        appendWith(list, lengths, std::index_sequence_for<D...>{}, values...);
    }
    // Calls `fire` with the held values.
    template <class Fire>
    static void apply(const unsigned char* block, Fire&& fire) {
        applyWith(block, fire, std::index_sequence_for<D...>{});
    }
    // The bytes of the copies after the block.
    static std::size_t extraBytes(const unsigned char* block) {
        return extraWith(block, std::index_sequence_for<D...>{});
    }
    static bool equal(const unsigned char* a, const unsigned char* b) {
        return equalWith(a, b, std::index_sequence_for<D...>{});
    }

private:
    static constexpr std::array<std::size_t, sizeof...(D) + 1> offsets() {
        const std::size_t sizes[] = {held<D>::bytes..., 0};
        std::array<std::size_t, sizeof...(D) + 1> at{};
        std::size_t offset = 0;
        for (std::size_t i = 0; i <= sizeof...(D); ++i) {
            at[i] = offset;
            offset += sizes[i];
        }
        return at;
    }
    static constexpr std::array<std::size_t, sizeof...(D) + 1> kAt = offsets();

    template <std::size_t... I>
    static void appendWith(trace_source_details::default_allocator& list, [[maybe_unused]] const std::size_t* lengths,
                           std::index_sequence<I...>, const typename held<D>::fire_type&... values) {
        if constexpr (kBytes != 0) {
            auto* block = static_cast<unsigned char*>(list.allocate(kBytes));
            (held<D>::store(list, block + kAt[I], lengths[I], values), ...);
        }
    }
    template <class Fire, std::size_t... I>
    static void applyWith([[maybe_unused]] const unsigned char* block, Fire& fire, std::index_sequence<I...>) {
        fire(held<D>::load(block + kAt[I])...);
    }
    template <std::size_t... I>
    static std::size_t extraWith([[maybe_unused]] const unsigned char* block, std::index_sequence<I...>) {
        return (std::size_t{0} + ... + held<D>::extraBytes(block + kAt[I]));
    }
    template <std::size_t... I>
    static bool equalWith([[maybe_unused]] const unsigned char* a, [[maybe_unused]] const unsigned char* b,
                          std::index_sequence<I...>) {
        return (true && ... && held<D>::equal(a + kAt[I], b + kAt[I]));
    }
};

} // namespace mfw_meta

namespace trace_source_details {

// A deferred fire of a source whose fields are declared as D...: running it fires the source
// with the held values (its argument block, mfw_meta::arg_holder_t); it matches a record of the
// same source with equal held values.
template <class Source, class... D>
class fire_virtual_thunk_t final : public mfw_meta::virtual_thunk_if {
    using args_t = mfw_meta::arg_holder_t<D...>;

public:
    static constexpr std::size_t kBlockBytes = args_t::kBytes;

    explicit fire_virtual_thunk_t(Source* source) : source_(source) {}

    // Appends one record to the list: this object, the argument block, then the copies.
    static void record(default_allocator& list, Source* source, const typename held_value<D>::fire_type&... values) {
        [[maybe_unused]] const std::size_t lengths[] = {held_value<D>::copyLength(values)..., 0};
        list.template emplace<fire_virtual_thunk_t>(source);
        args_t::append(list, lengths, values...);
    }

    std::size_t thunk_size() const override { return sizeof(*this); }
    mfw_meta::thunk_sizes_t sizes(const void* args) const override {
        return mfw_meta::thunk_sizes_t{sizeof(*this), kBlockBytes,
                                       args_t::extraBytes(static_cast<const unsigned char*>(args))};
    }
    mfw_meta::thunk_sizes_t invoke(void* args) override {
        args_t::apply(static_cast<const unsigned char*>(args),
                      [this](const auto&... values) { source_->fire(values...); });
        return sizes(args);
    }
    mfw_meta::thunk_sizes_t destroy_args(void* args) override {
        const mfw_meta::thunk_sizes_t n = sizes(args);
        this->~fire_virtual_thunk_t();
        return n;
    }
    const void* target() const override { return source_; }
    bool matches(const void* target, const void* args, const void* other) const override {
        if (!source_ || target != static_cast<const void*>(source_))
            return false;
        return args_t::equal(static_cast<const unsigned char*>(args), static_cast<const unsigned char*>(other));
    }

    void afterRun(void*) override { this->~fire_virtual_thunk_t(); }

private:
    Source* source_;
};

// What every trace class shares: the field registration helpers over its event source.
template <class... Args>
class trace_class_t : public base, public mfw::EventSource<Args...> {
public:
    trace_class_t() : mfw::EventSource<Args...>("", "") {}
    trace_class_t(mfw::TraceText name, mfw::TraceText description) : mfw::EventSource<Args...>(name, description) {}
    ~trace_class_t() override = default;

    // Names the source (when still unnamed) and registers its fields.
    virtual void defineFields() = 0;

protected:
    using event_source_type = mfw::EventSource<Args...>;
    using fire_thunk_type = fire_virtual_thunk_t<event_source_type, Args...>;
    event_source_type* eventSource() { return this; }

    // For defineFields: set the default texts only where the model set none.
    void defaultNameAndDescription(mfw::TraceText name, mfw::TraceText description) {
        if (!*this->getName())
            this->setName(name);
        if (!*this->getDescription())
            this->setDescription(description);
    }
    int32_t addField(mfw::TraceText name, const TraceEnumDescription& description, uint32_t kind, uint32_t size,
                     uint32_t maxSize = 0) {
        return base::addField(this, name, description, kind, size, maxSize);
    }
};

} // namespace trace_source_details

template <class Signature, class Allocator = trace_source_details::default_allocator>
class trace_source_t;

template <class... Args, class Allocator>
class trace_source_t<void(Args...), Allocator> : public trace_source_details::trace_class_t<Args...> {
public:
    using allocator_type = Allocator;
    using trace_source_details::trace_class_t<Args...>::trace_class_t;

    using mfw::EventSource<Args...>::fire;
    // Queues this fire in an allocator; it happens at the allocator's next flush. Texts and
    // byte blocks are copied into the queue.
    void deferFire(Allocator& allocator, typename mfw::trace_fire_arg<Args>::type... values) {
        trace_source_details::trace_class_t<Args...>::fire_thunk_type::record(allocator, this->eventSource(),
                                                                               values...);
    }
};
