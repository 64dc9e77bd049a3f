#include "mfw/event_source.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

#include "mfw/component_trace.h"
#include "mfw/deferred_allocator.h"
#include "vqm/environment.h"
#include "vrtapi/huve.h"

namespace mfw {

namespace {

// Process-wide class ids: 1, 2, 3, ... for every class of every source.
uint32_t gNextClassId = 1;

enum class BypassSwitch { Unread, On, Off };
BypassSwitch gBypassSwitch = BypassSwitch::Unread;
// Sources keep pointers to the printer, so a forgotten printer is never freed: it
// stays listed here for the life of the process.
qzs::OstreamBypassTraceConsumer* gBypassConsumer = nullptr;
void retireBypassConsumer() {
    static auto* retired = new std::vector<qzs::OstreamBypassTraceConsumer*>;
    if (gBypassConsumer)
        retired->push_back(gBypassConsumer);
    gBypassConsumer = nullptr;
}
int gBypassFormat = 0;
bool gBypassFormatForced = false;

long readEnvNumber(const char* name) {
    std::string value;
    if (!VQMEnvironmentVariables::get_env_optional(name, value))
        return 0;
    return std::strtol(value.c_str(), nullptr, 0);
}

} // namespace

// ---- texts ----

void KeptTraceText::assign(TraceText text) {
    if (text.lasts()) {
        text_ = text.c_str();
        copy_.reset();
        return;
    }
    // Copied before the old copy goes: the text may be that copy.
    const std::size_t n = std::strlen(text.c_str()) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text.c_str(), n);
    copy_ = std::move(copy);
    text_ = copy_.get();
}

// ---- field types ----

MFWEventFieldType::MFWEventFieldType(TraceText name, TraceText description, uint32_t kind, uint16_t size,
                                     uint16_t maxSize)
    : name_(name.c_str()), description_(description.c_str()), kind_(kind), size_(size),
      maxSize_(maxSize == 0 ? size : maxSize) {
    // Literals are kept by pointer; the other texts share one copy.
    const std::size_t nameBytes = name.lasts() ? 0 : std::strlen(name_) + 1;
    const std::size_t descriptionBytes = description.lasts() ? 0 : std::strlen(description_) + 1;
    if (nameBytes + descriptionBytes == 0)
        return;
    copies_.reset(new char[nameBytes + descriptionBytes]);
    char* at = copies_.get();
    if (nameBytes) {
        std::memcpy(at, name_, nameBytes);
        name_ = at;
        at += nameBytes;
    }
    if (descriptionBytes) {
        std::memcpy(at, description_, descriptionBytes);
        description_ = at;
    }
}

RZO::v1::TraceSource* MFWEventFieldType::getSource() const { return owner_; }

RZO::v1::EnumValue MFWEventFieldType::getEnumValue(uint32_t position) const {
    if (position >= values_.size())
        return {0, nullptr};
    return values_[position];
}

namespace {
auto lowerBound(const std::vector<RZO::v1::EnumValue>& v, uint32_t value) {
    return std::lower_bound(v.begin(), v.end(), value,
                            [](const RZO::v1::EnumValue& e, uint32_t x) { return e.value < x; });
}
} // namespace

const char* MFWEventFieldType::getEnumName(uint32_t value) const {
    auto it = lowerBound(values_, value);
    return it != values_.end() && it->value == value ? it->name : nullptr;
}

bool MFWEventFieldType::addEnumValue(uint32_t value, const char* name) {
    if (values_.empty())
        values_.reserve(4); // enum fields are declared value by value; most have a few
    auto it = lowerBound(values_, value);
    if (it != values_.end() && it->value == value)
        return false;
    values_.insert(it, RZO::v1::EnumValue{value, name});
    return true;
}

void MFWEventFieldType::addRepeatedEnumValue(uint32_t value, const char* name) {
    auto it = std::upper_bound(values_.begin(), values_.end(), value,
                               [](uint32_t x, const RZO::v1::EnumValue& e) { return x < e.value; });
    values_.insert(it, RZO::v1::EnumValue{value, name});
}

bool MFWEventFieldType::setEnumValueName(uint32_t value, const char* name) {
    auto it = lowerBound(values_, value);
    if (it == values_.end() || it->value != value)
        return false;
    values_[static_cast<std::size_t>(it - values_.begin())].name = name;
    return true;
}

bool MFWEventFieldType::removeEnumValue(uint32_t value) {
    auto it = lowerBound(values_, value);
    if (it == values_.end() || it->value != value)
        return false;
    values_.erase(it);
    return true;
}

// ---- event classes ----

MFWEventClass::MFWEventClass(EventSourceBase* source, uint32_t mask, uint16_t id)
    : source_(source), mask_(mask), id_(id) {
    uint64_t offset = 2;
    byField_.assign(source->getNumFields(), 0);
    for (uint32_t i = 0; i < source->getNumFields() && i < EventSourceBase::kMaxFields; ++i) {
        if (!((mask >> i) & 1u))
            continue;
        const MFWEventFieldType* f = source->getField(i);
        fields_.push_back(f);
        byField_[i] = static_cast<uint32_t>(offset);
        if (f->getSize() != 0) {
            offsets_.push_back(offset);
            offset += f->getSize();
        } else {
            offsets_.push_back(offset + 2);
            offset += f->getMaxSize() + 2u;
        }
    }
    recordSize_ = offset;
}

RZO::v1::TraceSource* MFWEventClass::getSource() const { return source_; }

const RZO::v1::EventFieldType* MFWEventClass::getField(uint32_t position) const {
    return position < fields_.size() ? fields_[position] : nullptr;
}

int32_t MFWEventClass::GetValueIndex(const char* name) const {
    const MFWEventFieldType* f = source_->getFieldByName(name);
    if (!f)
        return -1;
    uint32_t a = f->getIndex();
    if (a >= 32 || !((mask_ >> a) & 1u))
        return -1;
    return static_cast<int32_t>(popcount32(mask_ & ((1u << a) - 1u)));
}

uint64_t MFWEventClass::getFieldOffset(uint32_t position) const {
    return position < offsets_.size() ? offsets_[position] : 0;
}

uint32_t MFWEventClass::RegisterCallback(RZO::v1::EventCallback callback, void* userData) {
    callbacks_.push_back({callback, userData});
    ++liveCallbacks_;
    source_->callbacksChanged_ = true;
    source_->updateActivation();
    return RZO::v1::TRACE_OK;
}

uint32_t MFWEventClass::UnregisterCallback(RZO::v1::EventCallback callback, void* userData) {
    for (std::size_t i = 0; i < callbacks_.size(); ++i) {
        Subscriber& s = callbacks_[i];
        if (!s.callback || s.callback != callback || s.userData != userData)
            continue;
        if (delivering_) {
            // The running delivery skips the empty entry; compacted when it ends.
            s.callback = nullptr;
            hasHoles_ = true;
        } else {
            callbacks_.erase(callbacks_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        --liveCallbacks_;
        source_->callbacksChanged_ = true;
        source_->updateActivation();
        return RZO::v1::TRACE_OK;
    }
    return RZO::v1::TRACE_NOT_FOUND;
}

uint32_t MFWEventClass::sourceRequest(uintptr_t a, uintptr_t b) { return source_->handleClassRequest(this, a, b); }

void MFWEventClass::compact() {
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                    [](const Subscriber& s) { return s.callback == nullptr; }),
                     callbacks_.end());
    hasHoles_ = false;
}

// ---- event counters ----

EventCounter::~EventCounter() {
    if (source_)
        source_->removeEventCounter(this);
}

uint32_t EventCounter::attachedValue() const { return source_->getFireCount() + offset_ - base_; }

// ---- sources ----

EventSourceBase::EventSourceBase(TraceText name, TraceText description) : name_(name), description_(description) {}

HearingWord::~HearingWord() {
    for (const Watch& w : watches_) {
        auto& words = w.source->hearingWords_;
        words.erase(std::remove(words.begin(), words.end(), this), words.end());
    }
}

void HearingWord::watch(EventSourceBase& source, unsigned bit) {
    unwatch(source);
    const uint32_t b = uint32_t(1) << (bit & 31);
    watches_.push_back({&source, b});
    source.hearingWords_.push_back(this);
    set_own(b, source.gate_ != 0);
}

void HearingWord::unwatch(EventSourceBase& source) {
    for (std::size_t i = watches_.size(); i-- > 0;) {
        if (watches_[i].source != &source)
            continue;
        word_ &= ~watches_[i].bit;
        watches_.erase(watches_.begin() + std::ptrdiff_t(i));
        auto& words = source.hearingWords_;
        words.erase(std::remove(words.begin(), words.end(), this), words.end());
    }
}

void EventSourceBase::tellHearingWords() {
    for (HearingWord* w : hearingWords_)
        for (const HearingWord::Watch& h : w->watches_)
            if (h.source == this)
                w->set_own(h.bit, gate_ != 0);
}

EventSourceBase::~EventSourceBase() {
    // A word that outlives its source keeps the bit clear: nothing of this source is heard.
    std::vector<HearingWord*> words;
    words.swap(hearingWords_);
    for (HearingWord* w : words)
        w->unwatch(*this);
    if (owner_)
        owner_->removeTraceSource(this);
    if (consumerAttached_ && consumer_)
        consumer_->detachSource(this, consumerData_);
    consumer_ = nullptr;
    for (EventCounter* c : eventCounters_) {
        c->value_ = c->getValue();
        c->source_ = nullptr;
    }
    eventCounters_.clear();
}

int32_t EventSourceBase::getIndex() const {
    return owner_ ? owner_->indexOfSource(this) : -1;
}

const MFWEventFieldType* EventSourceBase::getField(uint32_t index) const {
    return index < fields_.size() ? fields_[index].get() : nullptr;
}

const MFWEventFieldType* EventSourceBase::getFieldByName(const char* name) const {
    if (!name)
        return nullptr;
    for (const auto& f : fields_)
        if (std::strcmp(f->name_, name) == 0)
            return f.get();
    return nullptr;
}

MFWEventClass* EventSourceBase::getEventClass(uint32_t mask) {
    for (const auto& k : classes_)
        if (k->mask_ == mask)
            return k.get();
    if (gNextClassId > 0xFFFFu) {
        static bool told = false;
        if (!told) {
            told = true;
            std::cerr << "ERROR: no trace event class ids left; source '" << describeForBypass()
                      << "' cannot create another event class" << std::endl;
        }
        return nullptr;
    }
    lockFields();
    classes_.push_back(std::make_unique<MFWEventClass>(this, mask, static_cast<uint16_t>(gNextClassId++)));
    return classes_.back().get();
}

uint32_t EventSourceBase::addCounter(uint64_t* counter) {
    counters64_.push_back(counter);
    countersChanged_ = true;
    updateActivation();
    return RZO::v1::TRACE_OK;
}

uint32_t EventSourceBase::removeCounter(uint64_t* counter) {
    auto it = std::find(counters64_.begin(), counters64_.end(), counter);
    if (it == counters64_.end())
        return RZO::v1::TRACE_NOT_FOUND;
    counters64_.erase(it);
    countersChanged_ = true;
    updateActivation();
    return RZO::v1::TRACE_OK;
}

uint32_t EventSourceBase::addCounter32(uint32_t* counter) {
    counters32_.push_back(counter);
    countersChanged_ = true;
    updateActivation();
    return RZO::v1::TRACE_OK;
}

uint32_t EventSourceBase::removeCounter32(uint32_t* counter) {
    auto it = std::find(counters32_.begin(), counters32_.end(), counter);
    if (it == counters32_.end())
        return RZO::v1::TRACE_NOT_FOUND;
    counters32_.erase(it);
    countersChanged_ = true;
    updateActivation();
    return RZO::v1::TRACE_OK;
}

void EventSourceBase::allocateBuffer() {
    lockFields();
    if (!buffers_.empty())
        return;
    std::size_t size = 2;
    for (const auto& f : fields_)
        size += f->maxSize_ + (f->size_ == 0 ? 2u : 0u);
    size += 7 + 1;
    bufferSize_ = size;
    buffers_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[size]()));
}

void EventSourceBase::updateActivation() {
    allocateBuffer();
    const bool was = active_.value();
    bool now = !counters64_.empty() || !counters32_.empty() || !eventCounters_.empty();
    for (std::size_t i = 0; !now && i < classes_.size(); ++i)
        now = classes_[i]->hasCallbacks();
    active_ = now;
    updateGate();
    onSubscriptionsChanged(countersChanged_, callbacksChanged_);
    countersChanged_ = false;
    callbacksChanged_ = false;
    if (now != was) {
        for (bool* m : mirrors_)
            *m = now;
        onActiveChanged(now);
    }
}

uint32_t EventSourceBase::handleClassRequest(RZO::v1::EventClass*, uintptr_t, uintptr_t) { return 1; }
void EventSourceBase::onActiveChanged(bool active) { activityChanged(active); }
void EventSourceBase::activityChanged(bool) {}
void EventSourceBase::onSubscriptionsChanged(bool, bool) {}

namespace {
const char* fieldRefusal(bool locked, std::size_t count, uint32_t size, uint32_t maxSize) {
    if (locked)
        return "fields cannot be added once the source is subscribed, counted or fired";
    if (count >= EventSourceBase::kMaxFields)
        return "a source has at most 32 fields";
    if (size > 0xFFFFu || maxSize > 0xFFFFu)
        return "field sizes are at most 65535 bytes";
    if (size == 0 && maxSize == 0)
        return "a variable-size field needs a maximum size";
    if (size != 0 && size != 1 && size != 2 && size != 4 && size != 8 && size != 16)
        return "fixed field sizes are 1, 2, 4, 8 or 16 bytes";
    if (size != 0 && maxSize != 0 && maxSize < size)
        return "the maximum size is below the size";
    return nullptr;
}
} // namespace

namespace trace_detail {

struct FieldRoom::Block {
    Block* before;
    uint32_t capacity;
    uint32_t used;
};

FieldRoom::~FieldRoom() {
    while (Block* b = last_) {
        last_ = b->before;
        ::operator delete(static_cast<void*>(b));
    }
}

void* FieldRoom::take() {
    constexpr std::size_t align = alignof(MFWEventFieldType);
    constexpr std::size_t head = (sizeof(Block) + align - 1) / align * align;
    if (!last_ || last_->used == last_->capacity) {
        // 4, 4, 8, 16: a source's 32 fields in four blocks, most sources' few in one.
        uint32_t capacity = 4;
        if (last_ && last_->before)
            capacity = last_->capacity < 16u ? last_->capacity * 2u : 16u;
        void* raw = ::operator new(head + capacity * sizeof(MFWEventFieldType));
        last_ = new (raw) Block{last_, capacity, 0};
    }
    unsigned char* slots = reinterpret_cast<unsigned char*>(last_) + head;
    return slots + std::size_t(last_->used++) * sizeof(MFWEventFieldType);
}

} // namespace trace_detail

int32_t EventSourceBase::adoptField(MFWEventFieldType* field) {
    std::unique_ptr<MFWEventFieldType, trace_detail::FieldRelease> owned(field);
    if (!field)
        return -1;
    if (const char* why = fieldRefusal(fieldsLocked_, fields_.size(), field->size_, field->maxSize_)) {
        std::cerr << "ERROR: trace source '" << name_.c_str() << "' refuses field '" << field->name_ << "': " << why
                  << std::endl;
        return -1;
    }
    return appendField(std::move(owned));
}

int32_t EventSourceBase::appendField(std::unique_ptr<MFWEventFieldType, trace_detail::FieldRelease> field) {
    field->owner_ = this;
    field->index_ = static_cast<uint32_t>(fields_.size());
    if (fields_.empty())
        fields_.reserve(8); // most sources have a few fields
    fields_.push_back(std::move(field));
    return static_cast<int32_t>(fields_.back()->index_);
}

int32_t EventSourceBase::addField(TraceText name, TraceText description, uint32_t kind, uint32_t size,
                                  uint32_t maxSize) {
    if (const char* why = fieldRefusal(fieldsLocked_, fields_.size(), size, maxSize)) {
        std::cerr << "ERROR: trace source '" << name_.c_str() << "' refuses field '" << name.c_str() << "': " << why
                  << std::endl;
        return -1;
    }
    // Accepted, as checked above: the field goes in the source's own room.
    void* room = fieldRoom_.take();
    std::unique_ptr<MFWEventFieldType, trace_detail::FieldRelease> field(
        new (room) MFWEventFieldType(name, description, kind, static_cast<uint16_t>(size),
                                     static_cast<uint16_t>(maxSize)),
        trace_detail::FieldRelease{true});
    return appendField(std::move(field));
}

int32_t EventSourceBase::addFieldLike(TraceText name, TraceText description, const MFWEventFieldType* like) {
    if (!like)
        return -1;
    int32_t index = addField(name, description, like->kind_, like->size_, like->maxSize_);
    if (index >= 0)
        fields_[static_cast<std::size_t>(index)]->values_ = like->values_;
    return index;
}

bool EventSourceBase::addEnumValue(uint32_t fieldIndex, uint32_t value, const char* name) {
    return fieldIndex < fields_.size() && fields_[fieldIndex]->addEnumValue(value, name);
}

bool EventSourceBase::addRepeatedEnumValue(uint32_t fieldIndex, uint32_t value, const char* name) {
    if (fieldIndex >= fields_.size())
        return false;
    fields_[fieldIndex]->addRepeatedEnumValue(value, name);
    return true;
}

bool EventSourceBase::setEnumValueName(uint32_t fieldIndex, uint32_t value, const char* name) {
    return fieldIndex < fields_.size() && fields_[fieldIndex]->setEnumValueName(value, name);
}

bool EventSourceBase::removeEnumValue(uint32_t fieldIndex, uint32_t value) {
    return fieldIndex < fields_.size() && fields_[fieldIndex]->removeEnumValue(value);
}

void EventSourceBase::addActiveMirror(bool* mirror) {
    if (!mirror)
        return;
    if (std::find(mirrors_.begin(), mirrors_.end(), mirror) == mirrors_.end())
        mirrors_.push_back(mirror);
    *mirror = active_.value();
}

void EventSourceBase::removeActiveMirror(bool* mirror) {
    mirrors_.erase(std::remove(mirrors_.begin(), mirrors_.end(), mirror), mirrors_.end());
}

uint32_t EventSourceBase::getCombinedMask() const {
    uint32_t mask = 0;
    for (const auto& k : classes_)
        mask |= k->mask_;
    return mask;
}

uint64_t EventSourceBase::getMaxRecordSize() const {
    uint64_t size = 2;
    for (const auto& f : fields_)
        size += f->maxSize_ + (f->size_ == 0 ? 2u : 0u);
    return size;
}

// ---- event counters on the source ----

uint32_t EventSourceBase::addEventCounter(EventCounter* counter) {
    if (!counter || counter == &fireCounter_)
        return RZO::v1::TRACE_NOT_FOUND;
    // Attaching again re-arms the counter from the current count; it stays listed once,
    // since removal takes out a single entry.
    const bool listed = counter->source_ == this &&
                        std::find(eventCounters_.begin(), eventCounters_.end(), counter) != eventCounters_.end();
    if (!listed) {
        if (counter->source_)
            counter->source_->removeEventCounter(counter); // one source at a time
        eventCounters_.push_back(counter);
    }
    counter->base_ = getFireCount();
    counter->source_ = this;
    recomputeThreshold();
    countersChanged_ = true;
    updateActivation();
    return RZO::v1::TRACE_OK;
}

uint32_t EventSourceBase::removeEventCounter(EventCounter* counter) {
    auto it = std::find(eventCounters_.begin(), eventCounters_.end(), counter);
    if (it == eventCounters_.end())
        return RZO::v1::TRACE_NOT_FOUND;
    counter->value_ = counter->getValue();
    counter->source_ = nullptr;
    eventCounters_.erase(it);
    recomputeThreshold();
    countersChanged_ = true;
    updateActivation();
    return RZO::v1::TRACE_OK;
}

void EventSourceBase::setFireCount(uint32_t value) {
    fireCounter_.value_ = value;
    recomputeThreshold();
}

void EventSourceBase::recomputeThreshold() {
    const uint32_t count = getFireCount();
    uint32_t best = 0xFFFFFFFFu;
    for (EventCounter* c : eventCounters_) {
        uint32_t d = c->base_ - c->offset_ - count;
        if (d != 0 && d < best)
            best = d;
    }
    nextThreshold_ = count + best;
}

void EventSourceBase::checkEventCounters() {
    // A snapshot: onZero may attach, detach or destroy counters.
    std::vector<EventCounter*> due;
    for (EventCounter* c : eventCounters_)
        if (c->enabled_ && c->getValue() == 0)
            due.push_back(c);
    for (EventCounter* c : due) {
        if (std::find(eventCounters_.begin(), eventCounters_.end(), c) == eventCounters_.end())
            continue;
        if (c->enabled_ && c->getValue() == 0)
            c->onZero();
    }
    recomputeThreshold();
}

// ---- fire steps ----

void EventSourceBase::countPlainCounters() {
    for (uint64_t* c : counters64_)
        ++*c;
    for (uint32_t* c : counters32_)
        ++*c;
}

void EventSourceBase::buildSlots() {
    fieldsLocked_ = true;
    slots_.clear();
    bool plain = fields_.size() <= kMaxFields;
    for (const auto& f : fields_) {
        const bool fast = f->size_ == 1 || f->size_ == 2 || f->size_ == 4 || f->size_ == 8;
        slots_.push_back({static_cast<uint8_t>(fast ? f->size_ : 0), fast});
        plain = plain && fast;
    }
    plainFields_ = plain ? static_cast<int32_t>(fields_.size()) : -1;
    allFields_ = fields_.size() >= 32 ? ~0u : (1u << fields_.size()) - 1u;
}

uint8_t* EventSourceBase::enterNestedFire() {
    allocateBuffer();
    const uint32_t depth = fireDepth_;
    while (buffers_.size() <= depth)
        buffers_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[bufferSize_]()));
    ++fireDepth_;
    return buffers_[depth].get();
}

void EventSourceBase::useFirstBuffer() {
    allocateBuffer();
    buffer_ = buffers_[0].get();
}

void EventSourceBase::deliverRecord(MFWEventClass* eventClass) {
    if (buffer_)
        eventClass->deliver(buffer_);
}

namespace {
template <std::size_t N>
inline void put(uint8_t*& cursor, uint64_t value) {
    std::memcpy(cursor, &value, N); // little-endian host: the low bytes
    cursor += N;
}
} // namespace

void EventSourceBase::appendInt(uint64_t value) {
    const uint32_t i = fieldIndex_;
    if (i >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[i];
    const bool selected = (mask_ >> (i & 31u)) & 1u;
    switch (f.size_) {
    case 1:
        if (selected)
            put<1>(cursor_, value);
        ++fieldIndex_;
        return;
    case 2:
        if (selected)
            put<2>(cursor_, value);
        ++fieldIndex_;
        return;
    case 4:
        if (selected)
            put<4>(cursor_, value);
        ++fieldIndex_;
        return;
    case 8:
        if (selected)
            put<8>(cursor_, value);
        ++fieldIndex_;
        return;
    case 16:
        if (selected)
            put<8>(cursor_, value);
        if (pendingLength_ == 0) {
            pendingLength_ = 8;
        } else {
            pendingLength_ = 0;
            ++fieldIndex_;
        }
        return;
    case 0:
        if (f.kind_ == RZO::v1::FIELD_STRING)
            return;
        // The length is read as a signed 32-bit number, as the bypass reads it: a negative
        // one stores no bytes of the block.
        pendingLength_ = static_cast<int32_t>(value);
        pendingFlag_ = true;
        return;
    default:
        return;
    }
}

void EventSourceBase::appendFloat(double value) {
    const uint32_t i = fieldIndex_;
    if (i >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[i];
    const bool selected = (mask_ >> (i & 31u)) & 1u;
    if (f.size_ == 4) {
        float v = static_cast<float>(value);
        if (selected) {
            std::memcpy(cursor_, &v, 4);
            cursor_ += 4;
        }
        ++fieldIndex_;
    } else if (f.size_ == 8) {
        if (selected) {
            std::memcpy(cursor_, &value, 8);
            cursor_ += 8;
        }
        ++fieldIndex_;
    }
}

void EventSourceBase::appendText(const char* text) {
    const uint32_t i = fieldIndex_;
    if (i >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[i];
    if (f.size_ == 0 && f.kind_ == RZO::v1::FIELD_STRING) {
        if ((mask_ >> (i & 31u)) & 1u) {
            const std::size_t room = f.maxSize_;
            const std::size_t length = text ? strnlen(text, room) : 0;
            const std::size_t n = std::min(length, room - 1);
            const uint16_t word = static_cast<uint16_t>(n + 1);
            std::memcpy(cursor_, &word, 2);
            if (n)
                std::memcpy(cursor_ + 2, text, n);
            // The slot keeps its whole size; its bytes behind the NUL are left as they are.
            if (room)
                cursor_[2 + n] = 0;
            cursor_ += 2 + room;
        }
        ++fieldIndex_;
        return;
    }
    appendPointer(text);
}

void EventSourceBase::appendPointer(const void* pointer) {
    const uint32_t i = fieldIndex_;
    if (i >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[i];
    const bool selected = (mask_ >> (i & 31u)) & 1u;
    if (f.size_ == 0 && f.kind_ != RZO::v1::FIELD_STRING) {
        if (selected) {
            const std::size_t room = f.maxSize_;
            std::size_t n = 0;
            if (pendingFlag_ && pendingLength_ >= 0 && pointer)
                n = std::min<std::size_t>(static_cast<std::size_t>(pendingLength_), room);
            const uint16_t word = static_cast<uint16_t>(n);
            std::memcpy(cursor_, &word, 2);
            if (n)
                std::memcpy(cursor_ + 2, pointer, n);
            cursor_ += 2 + room;
        }
        pendingLength_ = 0;
        pendingFlag_ = false;
        ++fieldIndex_;
    } else if (f.size_ == 8) {
        if (selected) {
            const uint64_t p = reinterpret_cast<uintptr_t>(pointer);
            std::memcpy(cursor_, &p, 8);
            cursor_ += 8;
        }
        ++fieldIndex_;
    }
}

void EventSourceBase::appendBlock(std::size_t length, const void* bytes) {
    const uint32_t i = fieldIndex_;
    if (i >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[i];
    if (f.size_ != 0 || f.kind_ == RZO::v1::FIELD_STRING)
        return;
    pendingLength_ = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
    pendingFlag_ = true;
    appendPointer(bytes);
}

// ---- bypass ----

void EventSourceBase::passText(const char* text) {
    if (fieldIndex_ >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[fieldIndex_];
    if (f.size_ == 0 && f.kind_ != RZO::v1::FIELD_STRING) {
        passPointer(text);
        return;
    }
    // The printer writes a null text as "(null)".
    consumer_->putString(consumerData_, fieldIndex_, text);
    ++fieldIndex_;
}

void EventSourceBase::passPointer(const void* pointer) {
    if (fieldIndex_ >= fields_.size())
        return;
    const MFWEventFieldType& f = *fields_[fieldIndex_];
    if (f.size_ == 0 && f.kind_ != RZO::v1::FIELD_STRING) {
        std::size_t n = 0;
        if (pendingFlag_ && pendingLength_ >= 0 && pointer)
            n = static_cast<std::size_t>(pendingLength_);
        consumer_->putBytes(consumerData_, fieldIndex_, static_cast<const unsigned char*>(pointer), n);
        pendingLength_ = 0;
        pendingFlag_ = false;
    } else {
        consumer_->putPointer(consumerData_, fieldIndex_, pointer);
    }
    ++fieldIndex_;
}

void EventSourceBase::passBlock(std::size_t length, const void* bytes) {
    if (fieldIndex_ >= fields_.size())
        return;
    consumer_->putBytes(consumerData_, fieldIndex_, static_cast<const unsigned char*>(bytes), bytes ? length : 0);
    ++fieldIndex_;
}

void EventSourceBase::passEnum(uint64_t value, unsigned size) {
    if (fieldIndex_ >= fields_.size())
        return;
    consumer_->putEnum(consumerData_, fieldIndex_, value, size);
    ++fieldIndex_;
}

void EventSourceBase::endBypassEvent() { consumer_->endEvent(consumerData_); }

bool EventSourceBase::isBypassActive() {
    if (bypassState_ == BYPASS_UNDECIDED || bypassState_ == BYPASS_ASSIGNED)
        resolveBypass();
    return bypassState_ == BYPASS_ON;
}

void EventSourceBase::resolveBypass() {
    if (bypassState_ == BYPASS_UNDECIDED) {
        if (gBypassSwitch == BypassSwitch::Unread)
            gBypassSwitch = readEnvNumber("VQM_TRACE_BYPASS") != 0 ? BypassSwitch::On : BypassSwitch::Off;
        if (gBypassSwitch == BypassSwitch::Off) {
            bypassState_ = BYPASS_OFF;
            updateGate();
            return;
        }
        if (!gBypassConsumer) {
            if (!gBypassFormatForced)
                gBypassFormat = static_cast<int>(readEnvNumber("VQM_TRACE_BYPASS_FORMAT"));
            qzs::OstreamBypassTraceConsumer::Settings settings;
            settings.detachOnDestroy = false;
            settings.format = gBypassFormat;
            gBypassConsumer = qzs::OstreamBypassTraceConsumer::create(&std::cerr, settings);
        }
        setBypassConsumer(gBypassConsumer, nullptr, false);
    }
    if (bypassState_ == BYPASS_ASSIGNED && consumer_ && (!name_.empty() || !fields_.empty()))
        consumer_->attachSource(this);
    updateGate();
}

void EventSourceBase::setBypassConsumer(BypassTraceConsumer* consumer, BypassRecord* record, bool active) {
    if (consumer_ && consumer_ != consumer && consumerAttached_)
        consumer_->detachSource(this, consumerData_);
    if (!consumer) {
        consumer_ = nullptr;
        consumerData_ = nullptr;
        consumerAttached_ = false;
        bypassState_ = BYPASS_OFF;
    } else {
        consumer_ = consumer;
        consumerData_ = record;
        consumerAttached_ = true;
        bypassState_ = record ? (active ? BYPASS_ON : BYPASS_OFF) : BYPASS_ASSIGNED;
    }
    updateGate();
}

std::string EventSourceBase::describeForBypass() const {
    std::string label;
    if (!owner_) {
        label = "<UNKNOWN COMPONENT>";
    } else {
        auto* huve = static_cast<vrtapi::HUVE*>(owner_->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
        vrtapi::HUVETargetInfo_t info;
        if (huve && huve->HUVEGetTargetInfo(&info) == vrtapi::HUVE_STATUS_OK && info.instanceName[0]) {
            label = std::string(info.instanceName, strnlen(info.instanceName, sizeof(info.instanceName)));
        } else if (const vrtapi::HUVETargetFeatures_t* features = owner_->getComponentFeatures()) {
            label = "<UNKNOWN " +
                    std::string(features->targetName, strnlen(features->targetName, sizeof(features->targetName))) +
                    ">";
        } else {
            label = "<UNKNOWN COMPONENT>";
        }
    }
    label += ".";
    label += name_.empty() ? "<UNNAMED TRACE>" : name_.c_str();
    return label;
}

void EventSourceBase::forceBypass(int format) {
    gBypassSwitch = BypassSwitch::On;
    gBypassFormat = format;
    gBypassFormatForced = true;
    retireBypassConsumer();
}

void EventSourceBase::resetBypass() {
    gBypassSwitch = BypassSwitch::Unread;
    retireBypassConsumer();
    gBypassFormat = 0;
    gBypassFormatForced = false;
}

} // namespace mfw
