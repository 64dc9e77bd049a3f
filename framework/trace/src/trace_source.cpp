/*
 * Registers the fields of trace classes with an event source, applying per-field overrides of
 * name, description and value names on the way. Overrides are kept under the declared field name
 * and are read only while a field is being added, so they have to be set before that. Enum names
 * live in two places: declared ones stay in a process-wide pool, while those given to a source are
 * copies held by the trace object.
 */
#include "mfw/trace_source.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace {
// Value names declared by trace classes stay allocated until the process ends, one copy
// per distinct text: every board built declares the same ones again.
struct DeclaredNames {
    std::deque<std::string> texts; // never moved, so the views below stay valid
    std::unordered_map<std::string_view, const char*> byText;

    const char* keep(std::string_view text) {
        auto it = byText.find(text);
        if (it != byText.end())
            return it->second;
        const std::string& kept = texts.emplace_back(text);
        // The key has to view the stored string, not the argument, whose characters may be gone
        // after the call.
        byText.emplace(kept, kept.c_str());
        return kept.c_str();
    }
};

DeclaredNames& declaredNames() {
    // Never deleted, so names handed out stay readable while other static objects are destroyed at
    // exit.
    static auto* names = new DeclaredNames;
    return *names;
}
} // namespace

TraceEnumDescription& TraceEnumDescription::addCopiedValue(uint32_t value, const char* name) {
    values_.emplace_back(value, declaredNames().keep(name ? name : ""));
    return *this;
}

const char* TraceEnumDescription::nameOf(uint32_t value) const {
    // The first pair wins if a value was added twice; a value without a name gives null.
    for (const Pair& p : values_)
        if (p.first == value)
            return p.second;
    return nullptr;
}

namespace trace_source_details {

base::~base() = default;

FieldOverride& base::overrideFor(const std::string& field) {
    if (!overrides_)
        overrides_ = std::make_unique<std::map<std::string, FieldOverride>>();
    return (*overrides_)[field];
}

void base::overrideFieldName(const std::string& field, const std::string& newName) {
    overrideFor(field).newName = newName;
}

void base::overrideFieldDescription(const std::string& field, const std::string& text) {
    FieldOverride& o = overrideFor(field);
    o.newDescription = text;
    // The flag lets an empty text replace a description, whereas an empty new name leaves the
    // declared name in place.
    o.hasDescription = true;
}

void base::replaceFieldValueNames(const std::string& field,
                                  const std::vector<std::pair<uint32_t, std::string>>& names) {
    FieldOverride& o = overrideFor(field);
    o.valueNames = names;
    o.merge = false;
}

const char* base::keepCopy(const char* text) {
    const std::size_t n = text ? std::strlen(text) : 0;
    std::unique_ptr<char[]> copy(new char[n + 1]);
    if (n)
        std::memcpy(copy.get(), text, n);
    copy[n] = 0;
    // Growing the vector moves the owning pointers, not the characters, so pointers returned
    // earlier stay valid.
    kept_.push_back(std::move(copy));
    return kept_.back().get();
}

int32_t base::addField(mfw::EventSourceBase* source, mfw::TraceText name, const TraceEnumDescription& description,
                       uint32_t kind, uint32_t size, uint32_t maxSize) {
    static const FieldOverride kNone;
    const FieldOverride* o = &kNone;
    if (overrides_) {
        auto it = overrides_->find(name.c_str());
        if (it != overrides_->end())
            o = &it->second;
    }
    const mfw::TraceText registeredName = o->newName.empty() ? name : mfw::TraceText(o->newName);
    const mfw::TraceText registeredDescription =
        o->hasDescription ? mfw::TraceText(o->newDescription) : description.text();

    if (o->merge && o->valueNames.empty()) {
        // The field keeps names of this class's own, freed with it.
        if (description.values().empty())
            return source->addField(registeredName, registeredDescription, kind, size, maxSize);
        const int32_t index =
            source->addField(registeredName, registeredDescription, RZO::v1::FIELD_ENUM, size, maxSize);
        // A negative index goes back to the caller before any name is attached; cast to unsigned
        // it would become a huge field number.
        if (index < 0)
            return index;
        for (const auto& p : description.values())
            source->addEnumValue(static_cast<uint32_t>(index), p.first, keepCopy(p.second));
        return index;
    }

    std::vector<std::pair<uint32_t, std::string>> names;
    if (!o->merge) {
        names = o->valueNames;
    } else {
        for (const auto& p : description.values())
            names.emplace_back(p.first, p.second ? p.second : "");
        if (!o->valueNames.empty()) {
            // Union ordered by value; the override's name wins.
            std::map<uint32_t, std::string> merged;
            // With declared names 0=A, 1=B and override names 1=X, 2=C, the result is 0=A, 1=X,
            // 2=C. emplace keeps the first of two equal declared values, while the assignment
            // below overwrites.
            for (const auto& p : names)
                merged.emplace(p.first, p.second);
            for (const auto& p : o->valueNames)
                merged[p.first] = p.second;
            names.assign(merged.begin(), merged.end());
        }
    }

    // Reached when an empty list replaces the declared names: the field then keeps the caller's
    // kind instead of becoming an enum.
    if (names.empty())
        return source->addField(registeredName, registeredDescription, kind, size, maxSize);
    const int32_t index =
        source->addField(registeredName, registeredDescription, RZO::v1::FIELD_ENUM, size, maxSize);
    if (index < 0)
        return index;
    for (const auto& p : names)
        source->addEnumValue(static_cast<uint32_t>(index), p.first, keepCopy(p.second.c_str()));
    return index;
}

} // namespace trace_source_details
