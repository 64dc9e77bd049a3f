#include "mfw/json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define MFW_JSON_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MFW_JSON_POOL_OFF 1
#endif
#endif

namespace mfw {

namespace json_pool {
#ifndef MFW_JSON_POOL_OFF
namespace {
// Size classes of 16 bytes up to 128. Each thread keeps a free list per class and carves
// fresh blocks from its own chunk; lists over two batches hand a batch to the shared pool,
// where any thread takes it back, so memory freed on another thread is reused. Chunks are
// kept for the process: the pool holds at most the peak of live nodes.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = 8;
constexpr std::size_t kMaxPooled = kGrain * kClasses;
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr uint32_t kBatch = 256;

struct FreeBlock {
    FreeBlock* next;
};

struct ClassCache {
    FreeBlock* head;
    uint32_t count;
};

struct ThreadCache {
    ClassCache classes[kClasses];
    char* bump;
    char* bumpEnd;
    bool registered;
    bool exited;
};

// Trivially destructible: usable while other thread-local objects are destroyed.
thread_local ThreadCache tcache;

struct Batch {
    FreeBlock* head;
    uint32_t count;
};

struct Shared {
    std::mutex mutex;
    std::vector<Batch> batches[kClasses];
    std::vector<void*> chunks; // reachable, so leak checkers see no loss
    std::size_t reserved = 0;
    std::vector<std::pair<char*, char*>> spareRuns; // chunk rests of ended threads
};

Shared& shared() {
    static Shared* s = new Shared; // never destroyed: static JSON values are released after it
    return *s;
}

void releaseToShared(std::size_t cls, FreeBlock* head, uint32_t count) {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.batches[cls].push_back({head, count});
}

// Hands the whole cache to the shared pool when its thread ends.
struct ExitFlush {
    ~ExitFlush() {
        ThreadCache& t = tcache;
        t.exited = true;
        for (std::size_t c = 0; c < kClasses; ++c) {
            if (t.classes[c].head)
                releaseToShared(c, t.classes[c].head, t.classes[c].count);
            t.classes[c] = {nullptr, 0};
        }
        t.registered = false;
        if (t.bump != t.bumpEnd) {
            Shared& s = shared();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.spareRuns.push_back({t.bump, t.bumpEnd});
        }
        t.bump = t.bumpEnd = nullptr;
    }
};

void registerThread(ThreadCache& t) {
    t.registered = true;
    static thread_local ExitFlush flush;
    (void)&flush;
}

void newRun(ThreadCache& t) {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.spareRuns.empty()) {
        t.bump = s.spareRuns.back().first;
        t.bumpEnd = s.spareRuns.back().second;
        s.spareRuns.pop_back();
        return;
    }
    char* chunk = static_cast<char*>(::operator new(kChunkBytes));
    s.chunks.push_back(chunk);
    s.reserved += kChunkBytes;
    t.bump = chunk;
    t.bumpEnd = chunk + kChunkBytes;
}

void* carve(ThreadCache& t, std::size_t bytes) {
    // Runs are multiples of the grain: a short rest is never big enough for any class.
    while (static_cast<std::size_t>(t.bumpEnd - t.bump) < bytes)
        newRun(t);
    void* p = t.bump;
    t.bump += bytes;
    return p;
}

__attribute__((noinline)) void* refill(std::size_t cls) {
    ThreadCache& t = tcache;
    std::size_t bytes = (cls + 1) * kGrain;
    if (t.exited) {
        // A value made while its thread ends: from the shared pool, or a block of its own.
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto& list = s.batches[cls];
        if (!list.empty()) {
            Batch& b = list.back();
            FreeBlock* p = b.head;
            b.head = p->next;
            if (--b.count == 0)
                list.pop_back();
            return p;
        }
        void* chunk = ::operator new(bytes);
        s.chunks.push_back(chunk);
        s.reserved += bytes;
        return chunk;
    }
    if (!t.registered)
        registerThread(t);
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto& list = s.batches[cls];
        if (!list.empty()) {
            Batch b = list.back();
            list.pop_back();
            ClassCache& c = t.classes[cls];
            c.head = b.head->next;
            c.count = b.count - 1;
            return b.head;
        }
    }
    return carve(t, bytes);
}

__attribute__((noinline)) void spill(std::size_t cls, FreeBlock* block) {
    ThreadCache& t = tcache;
    if (t.exited) {
        block->next = nullptr;
        releaseToShared(cls, block, 1);
        return;
    }
    if (!t.registered)
        registerThread(t);
    ClassCache& c = t.classes[cls];
    block->next = c.head;
    c.head = block;
    ++c.count;
    if (c.count < 2 * kBatch)
        return;
    // Keep one batch, hand over the other.
    FreeBlock* last = c.head;
    for (uint32_t i = 1; i < kBatch; ++i)
        last = last->next;
    FreeBlock* rest = last->next;
    last->next = nullptr;
    c.count = kBatch;
    releaseToShared(cls, rest, kBatch);
}
} // namespace
#endif

std::size_t reservedBytes() {
#ifndef MFW_JSON_POOL_OFF
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.reserved;
#else
    return 0;
#endif
}

void* allocate(std::size_t bytes) {
#ifndef MFW_JSON_POOL_OFF
    if (bytes != 0 && bytes <= kMaxPooled) {
        std::size_t cls = (bytes - 1) / kGrain;
        ClassCache& c = tcache.classes[cls];
        if (FreeBlock* p = c.head) {
            c.head = p->next;
            --c.count;
            return p;
        }
        return refill(cls);
    }
#endif
    return ::operator new(bytes);
}

void deallocate(void* block, std::size_t bytes) noexcept {
#ifndef MFW_JSON_POOL_OFF
    if (bytes != 0 && bytes <= kMaxPooled) {
        std::size_t cls = (bytes - 1) / kGrain;
        ThreadCache& t = tcache;
        ClassCache& c = t.classes[cls];
        if (t.registered && c.count + 1 < 2 * kBatch) {
            auto* f = static_cast<FreeBlock*>(block);
            f->next = c.head;
            c.head = f;
            ++c.count;
            return;
        }
        spill(cls, static_cast<FreeBlock*>(block));
        return;
    }
#endif
#if defined(__cpp_sized_deallocation)
    ::operator delete(block, bytes);
#else
    // Without sized deallocation (clang's default) the size is only a hint.
    (void)bytes;
    ::operator delete(block);
#endif
}

template <class T, class... A>
T* make(A&&... args) {
    void* p = allocate(sizeof(T));
    try {
        return new (p) T(std::forward<A>(args)...);
    } catch (...) {
        deallocate(p, sizeof(T));
        throw;
    }
}

template <class T>
void destroy(T* p) noexcept {
    p->~T();
    deallocate(p, sizeof(T));
}
} // namespace json_pool

namespace {
std::string widthName(bool isUnsigned, unsigned bits) {
    return std::string(isUnsigned ? "u" : "") + "int" + std::to_string(bits);
}
} // namespace

const char* JSONValue::kindName(int32_t kind) {
    switch (kind) {
    case String: return "string";
    case UnsignedInteger:
    case NegativeInteger: return "integer";
    case Float: return "floating point";
    case Object: return "object";
    case Array: return "array";
    case True: return "true";
    case False: return "false";
    case Null: return "null";
    default: return "invalid";
    }
}

JSONValue::WrongType::WrongType(int32_t wantedKind, int32_t actualKind)
    : SerializationException(std::string("tried to access value of type ") + kindName(actualKind) + " as " +
                             kindName(wantedKind)),
      wanted(wantedKind), actual(actualKind) {}

JSONValue::OutOfRange::OutOfRange(const std::string& key)
    : SerializationException("JSON object has no key \"" + key + "\"") {}

JSONValue::OutOfRange::OutOfRange(uint64_t index, uint64_t size)
    : SerializationException("JSON array index out of range (index " + std::to_string(index) + " but array size " +
                             std::to_string(size) + ")") {}

JSONValue::Overflow::Overflow(uint64_t value, bool isUnsigned, unsigned bits)
    : SerializationException("Value " + std::to_string(value) + " is too large for " + widthName(isUnsigned, bits)) {}

JSONValue::Underflow::Underflow(int64_t value, bool isUnsigned, unsigned bits)
    : SerializationException("Value " + std::to_string(value) + " is too small for " + widthName(isUnsigned, bits)) {}

JSONValue::JSONValue(double d) {
    double ip;
    double frac = std::modf(d, &ip);
    if (std::isnan(d) || frac != 0.0) {
        kind = Float;
        payload_.d = d;
    } else if (ip >= 0.0 && ip < 18446744073709551616.0) {
        kind = UnsignedInteger;
        payload_.u = static_cast<uint64_t>(ip); // -0.0 gives 0
    } else if (ip < 0.0 && ip >= -9223372036854775808.0) {
        kind = NegativeInteger;
        payload_.i = static_cast<int64_t>(ip);
    } else {
        kind = Float;
        payload_.d = d;
    }
}

JSONValue::JSONValue(const char* text) : kind(String) { payload_.s = json_pool::make<std::string>(text ? text : ""); }
JSONValue::JSONValue(const std::string& text) : kind(String) { payload_.s = json_pool::make<std::string>(text); }
JSONValue::JSONValue(std::string&& text) : kind(String) {
    payload_.s = json_pool::make<std::string>(std::move(text));
}

JSONValue JSONValue::makeObject() {
    JSONValue v;
    v.payload_.o = json_pool::make<ObjectMap>();
    v.kind = Object;
    return v;
}

JSONValue JSONValue::makeArray(uint64_t count) {
    JSONValue v;
    v.payload_.a = json_pool::make<ArrayVector>(count);
    v.kind = Array;
    return v;
}

void JSONValue::copyFrom(const JSONValue& other) {
    switch (other.kind) {
    case String: payload_.s = json_pool::make<std::string>(*other.payload_.s); break;
    case Object: payload_.o = json_pool::make<ObjectMap>(*other.payload_.o); break;
    case Array: payload_.a = json_pool::make<ArrayVector>(*other.payload_.a); break;
    default: payload_ = other.payload_; break;
    }
    kind = other.kind;
}

JSONValue::JSONValue(const JSONValue& other) : kind(Null) {
    payload_.u = 0;
    copyFrom(other);
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    // Copy first: other may live inside this value.
    JSONValue copy(other);
    release();
    kind = copy.kind;
    payload_ = copy.payload_;
    copy.kind = Null;
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this == &other)
        return *this;
    // other may be part of this tree: detach it before releasing the old payload.
    Payload p = other.payload_;
    int32_t k = other.kind;
    other.kind = Null;
    other.payload_.u = 0;
    release();
    kind = k;
    payload_ = p;
    return *this;
}

void JSONValue::release() noexcept {
    switch (kind) {
    case String: json_pool::destroy(payload_.s); break;
    case Object: json_pool::destroy(payload_.o); break;
    case Array: json_pool::destroy(payload_.a); break;
    default: break;
    }
    kind = Null;
    payload_.u = 0;
}

void JSONValue::requireKind(int32_t wanted) const {
    if (kind != wanted)
        throw WrongType(wanted, kind);
}

void JSONValue::requireInteger() const {
    if (kind != UnsignedInteger && kind != NegativeInteger)
        throw WrongType(UnsignedInteger, kind);
}

const std::string& JSONValue::getString() const {
    requireKind(String);
    return *payload_.s;
}
std::string& JSONValue::getString() {
    requireKind(String);
    return *payload_.s;
}

bool JSONValue::getBool() const {
    if (kind == True)
        return true;
    if (kind == False)
        return false;
    throw WrongType(True, kind);
}

double JSONValue::getDouble() const {
    if (kind == Float)
        return payload_.d;
    if (kind == UnsignedInteger) {
        double d = static_cast<double>(payload_.u);
        if (d < 18446744073709551616.0 && static_cast<uint64_t>(d) == payload_.u)
            return d;
    } else if (kind == NegativeInteger) {
        double d = static_cast<double>(payload_.i);
        if (static_cast<int64_t>(d) == payload_.i)
            return d;
    }
    throw WrongType(Float, kind);
}

namespace {
template <class T>
T unsignedGet(int32_t kind, uint64_t u, int64_t i) {
    constexpr unsigned bits = sizeof(T) * 8;
    if (kind == JSONValue::NegativeInteger)
        throw JSONValue::Underflow(i, true, bits);
    if (u > std::numeric_limits<T>::max())
        throw JSONValue::Overflow(u, true, bits);
    return static_cast<T>(u);
}
template <class T>
T signedGet(int32_t kind, uint64_t u, int64_t i) {
    constexpr unsigned bits = sizeof(T) * 8;
    if (kind == JSONValue::NegativeInteger) {
        if (i < std::numeric_limits<T>::min())
            throw JSONValue::Underflow(i, false, bits);
        return static_cast<T>(i);
    }
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        throw JSONValue::Overflow(u, false, bits);
    return static_cast<T>(u);
}
} // namespace

uint8_t JSONValue::getUInt8() const { requireInteger(); return unsignedGet<uint8_t>(kind, payload_.u, payload_.i); }
uint16_t JSONValue::getUInt16() const { requireInteger(); return unsignedGet<uint16_t>(kind, payload_.u, payload_.i); }
uint32_t JSONValue::getUInt32() const { requireInteger(); return unsignedGet<uint32_t>(kind, payload_.u, payload_.i); }
uint64_t JSONValue::getUInt64() const { requireInteger(); return unsignedGet<uint64_t>(kind, payload_.u, payload_.i); }
int8_t JSONValue::getInt8() const { requireInteger(); return signedGet<int8_t>(kind, payload_.u, payload_.i); }
int16_t JSONValue::getInt16() const { requireInteger(); return signedGet<int16_t>(kind, payload_.u, payload_.i); }
int32_t JSONValue::getInt32() const { requireInteger(); return signedGet<int32_t>(kind, payload_.u, payload_.i); }
int64_t JSONValue::getInt64() const { requireInteger(); return signedGet<int64_t>(kind, payload_.u, payload_.i); }

JSONValue& JSONValue::getMember(const std::string& key) {
    requireKind(Object);
    auto it = payload_.o->find(key);
    if (it == payload_.o->end())
        throw OutOfRange(key);
    return it->second;
}
const JSONValue& JSONValue::getMember(const std::string& key) const {
    return const_cast<JSONValue*>(this)->getMember(key);
}
bool JSONValue::hasMember(const char* key) const { return hasMember(std::string(key ? key : "")); }
bool JSONValue::hasMember(const std::string& key) const {
    requireKind(Object);
    return payload_.o->count(key) != 0;
}
const JSONValue* JSONValue::findMember(const std::string& key) const {
    requireKind(Object);
    auto it = payload_.o->find(key);
    return it == payload_.o->end() ? nullptr : &it->second;
}
JSONValue& JSONValue::operator[](const char* key) { return (*this)[std::string(key ? key : "")]; }
JSONValue& JSONValue::operator[](const std::string& key) {
    requireKind(Object);
    return (*payload_.o)[key];
}
std::pair<JSONValue::object_iterator, bool> JSONValue::insert(const std::string& key, const JSONValue& value) {
    requireKind(Object);
    return payload_.o->emplace(key, value);
}
std::pair<JSONValue::object_iterator, bool> JSONValue::insert(const std::string& key, JSONValue&& value) {
    requireKind(Object);
    auto it = payload_.o->lower_bound(key);
    if (it != payload_.o->end() && it->first == key)
        return {it, false};
    return {payload_.o->emplace_hint(it, key, std::move(value)), true};
}
void JSONValue::insertOrAssign(std::string&& key, JSONValue&& value) {
    requireKind(Object);
    ObjectMap& m = *payload_.o;
    if (m.empty() || m.key_comp()(m.rbegin()->first, key)) {
        m.emplace_hint(m.end(), std::move(key), std::move(value));
        return;
    }
    m.insert_or_assign(std::move(key), std::move(value));
}

JSONValue::object_iterator JSONValue::objectBegin() { requireKind(Object); return payload_.o->begin(); }
JSONValue::object_iterator JSONValue::objectEnd() { requireKind(Object); return payload_.o->end(); }
JSONValue::const_object_iterator JSONValue::objectBegin() const { requireKind(Object); return payload_.o->cbegin(); }
JSONValue::const_object_iterator JSONValue::objectEnd() const { requireKind(Object); return payload_.o->cend(); }
uint64_t JSONValue::objectSize() const { requireKind(Object); return payload_.o->size(); }

JSONValue& JSONValue::at(uint64_t index) {
    requireKind(Array);
    if (index >= payload_.a->size())
        throw OutOfRange(index, payload_.a->size());
    return (*payload_.a)[index];
}
const JSONValue& JSONValue::at(uint64_t index) const { return const_cast<JSONValue*>(this)->at(index); }
JSONValue& JSONValue::pushBack(const JSONValue& value) {
    requireKind(Array);
    payload_.a->push_back(JSONValue(value)); // copy first: value may be an element
    return *this;
}
JSONValue& JSONValue::pushBack(JSONValue&& value) {
    requireKind(Array);
    payload_.a->push_back(std::move(value));
    return *this;
}
JSONValue::array_iterator JSONValue::arrayBegin() { requireKind(Array); return payload_.a->begin(); }
JSONValue::array_iterator JSONValue::arrayEnd() { requireKind(Array); return payload_.a->end(); }
JSONValue::const_array_iterator JSONValue::arrayBegin() const { requireKind(Array); return payload_.a->cbegin(); }
JSONValue::const_array_iterator JSONValue::arrayEnd() const { requireKind(Array); return payload_.a->cend(); }
uint64_t JSONValue::arraySize() const { requireKind(Array); return payload_.a->size(); }
void JSONValue::reserve(uint64_t count) {
    requireKind(Array);
    payload_.a->reserve(count);
}

namespace {
// Integer against an integral double.
bool intEqualsDouble(int32_t kind, uint64_t u, int64_t i, double d) {
    double ip;
    if (std::isnan(d) || std::modf(d, &ip) != 0.0)
        return false;
    if (kind == JSONValue::UnsignedInteger)
        return d >= 0.0 && d < 18446744073709551616.0 && static_cast<uint64_t>(d) == u;
    return d < 0.0 && d >= -9223372036854775808.0 && static_cast<int64_t>(d) == i;
}
} // namespace

bool JSONValue::operator==(const JSONValue& o) const noexcept {
    switch (kind) {
    case String: return o.kind == String && *payload_.s == *o.payload_.s;
    case UnsignedInteger:
    case NegativeInteger:
        if (o.kind == kind)
            return payload_.u == o.payload_.u;
        if (o.kind == Float)
            return intEqualsDouble(kind, payload_.u, payload_.i, o.payload_.d);
        return false;
    case Float:
        if (o.kind == Float)
            return payload_.d == o.payload_.d;
        if (o.kind == UnsignedInteger || o.kind == NegativeInteger)
            return intEqualsDouble(o.kind, o.payload_.u, o.payload_.i, payload_.d);
        return false;
    case Object: return o.kind == Object && *payload_.o == *o.payload_.o;
    case Array: return o.kind == Array && *payload_.a == *o.payload_.a;
    case True:
    case False:
    case Null: return o.kind == kind;
    default: return false;
    }
}

bool JSONValue::operator==(const char* text) const noexcept {
    if (kind != String || !text)
        return false;
    return std::strcmp(payload_.s->c_str(), text) == 0;
}
bool JSONValue::operator==(unsigned long long v) const noexcept { return kind == UnsignedInteger && payload_.u == v; }
bool JSONValue::operator==(long long v) const noexcept {
    if (v < 0)
        return kind == NegativeInteger && payload_.i == v;
    return kind == UnsignedInteger && payload_.u == static_cast<uint64_t>(v);
}
bool JSONValue::operator==(double d) const noexcept {
    if (kind == Float)
        return payload_.d == d;
    if (kind == UnsignedInteger || kind == NegativeInteger)
        return intEqualsDouble(kind, payload_.u, payload_.i, d);
    return false;
}

} // namespace mfw
