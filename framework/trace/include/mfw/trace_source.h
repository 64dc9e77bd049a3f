// Named trace classes: a model's trace is a class derived from trace_source_t over
// the signature of its fields; defineFields names the source and registers the
// fields, applying the overrides (name, description, value names) that the owning
// model set beforehand.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

// Fires a source later with stored values (trivially copyable values only).
template <class Source, class... V>
class fire_virtual_thunk_t final : public mfw_meta::virtual_thunk_if {
public:
    explicit fire_virtual_thunk_t(Source* source) : source_(source) {}
    std::size_t size() const override { return sizeof(*this); }
    std::size_t run(void* args) override {
        call(mfw_meta::detail::unpack<V...>(args), std::index_sequence_for<V...>{});
        return mfw_meta::detail::packedSize<V...>();
    }
    void afterRun(void*) override { this->~fire_virtual_thunk_t(); }
    std::size_t discard(void*) override {
        this->~fire_virtual_thunk_t();
        return mfw_meta::detail::packedSize<V...>();
    }
    std::size_t argumentBytes(const void*) const override { return mfw_meta::detail::packedSize<V...>(); }

private:
    template <class Tuple, std::size_t... I>
    void call(const Tuple& values, std::index_sequence<I...>) {
        source_->fire(std::get<I>(values)...);
    }
    Source* source_;
};

} // namespace trace_source_details

template <class Signature, class Allocator = trace_source_details::default_allocator>
class trace_source_t;

template <class... Args, class Allocator>
class trace_source_t<void(Args...), Allocator> : public trace_source_details::base, public mfw::EventSource<Args...> {
public:
    using allocator_type = Allocator;
    trace_source_t() : mfw::EventSource<Args...>("", "") {}
    trace_source_t(mfw::TraceText name, mfw::TraceText description) : mfw::EventSource<Args...>(name, description) {}
    ~trace_source_t() override = default;

    // Names the source (when still unnamed) and registers its fields.
    virtual void defineFields() = 0;

    using mfw::EventSource<Args...>::fire;
    // Queues this fire in an allocator; it happens at the allocator's next flush.
    void deferFire(Allocator& allocator, typename mfw::trace_fire_arg<Args>::type... values) {
        using Thunk = trace_source_details::fire_virtual_thunk_t<trace_source_t,
                                                                  typename mfw::trace_fire_arg<Args>::type...>;
        allocator.template emplace<Thunk>(this);
        allocator.template storeArgs<typename mfw::trace_fire_arg<Args>::type...>(values...);
    }

protected:
    // For defineFields: set the default texts only where the model set none.
    void defaultNameAndDescription(mfw::TraceText name, mfw::TraceText description) {
        if (!*this->getName())
            this->setName(name);
        if (!*this->getDescription())
            this->setDescription(description);
    }
    int32_t addField(mfw::TraceText name, const TraceEnumDescription& description, uint32_t kind, uint32_t size,
                     uint32_t maxSize = 0) {
        return trace_source_details::base::addField(this, name, description, kind, size, maxSize);
    }
};
