// The JSON document model: a tagged value (kind plus one 64-bit payload) with checked
// accessors. Text is byte text. Objects keep their members ordered by key (bytes compared
// as unsigned characters), never by insertion. Nodes of objects and small arrays come from
// per-thread pools of small blocks: a large document is read and released without the
// general allocator's per-node bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mfw {

namespace json_pool {
// Blocks of up to 128 bytes come from the pool, larger ones from operator new.
void* allocate(std::size_t bytes);
void deallocate(void* block, std::size_t bytes) noexcept;
// Bytes the pool has taken from operator new so far (its chunks are kept for reuse).
std::size_t reservedBytes();

template <class T>
struct Allocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;
    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(json_pool::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { json_pool::deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const Allocator<U>&) const noexcept { return false; }
};
} // namespace json_pool

class JSONValue {
public:
    enum Kind : int32_t {
        String = 0,
        UnsignedInteger = 1,
        NegativeInteger = 2,
        Float = 3,
        Object = 4,
        Array = 5,
        True = 6,
        False = 7,
        Null = 8,
    };

    // Bytes compared as unsigned characters, a prefix first (std::string's order); short keys
    // without a library call.
    struct KeyLess {
        bool operator()(const std::string& a, const std::string& b) const noexcept {
            const std::size_t n = a.size() < b.size() ? a.size() : b.size();
            if (n > 16)
                return a < b;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
            const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
            for (std::size_t i = 0; i < n; ++i)
                if (p[i] != q[i])
                    return p[i] < q[i];
            return a.size() < b.size();
        }
    };
    using ObjectMap = std::map<std::string, JSONValue, KeyLess, json_pool::Allocator<std::pair<const std::string, JSONValue>>>;
    using ArrayVector = std::vector<JSONValue, json_pool::Allocator<JSONValue>>;
    using object_iterator = ObjectMap::iterator;
    using const_object_iterator = ObjectMap::const_iterator;
    using array_iterator = ArrayVector::iterator;
    using const_array_iterator = ArrayVector::const_iterator;

    class SerializationException : public std::exception {
    public:
        explicit SerializationException(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }
        const std::string& message() const { return message_; }

    private:
        std::string message_;
    };
    class WrongType : public SerializationException {
    public:
        WrongType(int32_t wanted, int32_t actual);
        int32_t wanted;
        int32_t actual;
    };
    class OutOfRange : public SerializationException {
    public:
        explicit OutOfRange(const std::string& key);
        OutOfRange(uint64_t index, uint64_t size);
    };
    class Overflow : public SerializationException {
    public:
        Overflow(uint64_t value, bool isUnsigned, unsigned bits);
    };
    class Underflow : public SerializationException {
    public:
        Underflow(int64_t value, bool isUnsigned, unsigned bits);
    };

    // "string", "integer", "floating point", "object", "array", "true", "false", "null",
    // "invalid" for any other number.
    static const char* kindName(int32_t kind);

    JSONValue() : kind(Null) { payload_.u = 0; }
    JSONValue(bool b) : kind(b ? True : False) { payload_.u = 0; }
    JSONValue(int v) : JSONValue(static_cast<long long>(v)) {}
    JSONValue(long v) : JSONValue(static_cast<long long>(v)) {}
    JSONValue(long long v) : kind(v < 0 ? NegativeInteger : UnsignedInteger) { payload_.i = v; }
    JSONValue(unsigned v) : JSONValue(static_cast<unsigned long long>(v)) {}
    JSONValue(unsigned long v) : JSONValue(static_cast<unsigned long long>(v)) {}
    JSONValue(unsigned long long v) : kind(UnsignedInteger) { payload_.u = v; }
    JSONValue(double d);
    JSONValue(const char* text);
    JSONValue(const std::string& text);
    JSONValue(std::string&& text);

    static JSONValue makeObject();
    static JSONValue makeArray(uint64_t count = 0);

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept : kind(other.kind), payload_(other.payload_) {
        other.kind = Null;
        other.payload_.u = 0;
    }
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() { release(); }

    int32_t getKind() const { return kind; }
    bool isString() const { return kind == String; }
    bool isInteger() const { return kind == UnsignedInteger || kind == NegativeInteger; }
    bool isNumber() const { return isInteger() || kind == Float; }
    bool isObject() const { return kind == Object; }
    bool isArray() const { return kind == Array; }
    bool isBool() const { return kind == True || kind == False; }
    bool isNull() const { return kind == Null; }

    const std::string& getString() const;
    std::string& getString();
    bool getBool() const;
    double getDouble() const;
    uint8_t getUInt8() const;
    uint16_t getUInt16() const;
    uint32_t getUInt32() const;
    uint64_t getUInt64() const;
    int8_t getInt8() const;
    int16_t getInt16() const;
    int32_t getInt32() const;
    int64_t getInt64() const;

    // Objects.
    JSONValue& getMember(const std::string& key);
    const JSONValue& getMember(const std::string& key) const;
    bool hasMember(const char* key) const;
    bool hasMember(const std::string& key) const;
    // The member of that name, or null when there is none; unlike operator[] adds nothing.
    const JSONValue* findMember(const std::string& key) const;
    JSONValue& operator[](const char* key);
    JSONValue& operator[](const std::string& key);
    std::pair<object_iterator, bool> insert(const std::string& key, const JSONValue& value);
    std::pair<object_iterator, bool> insert(const std::string& key, JSONValue&& value);
    // Inserts or replaces; members arriving in key order go in at constant cost.
    void insertOrAssign(std::string&& key, JSONValue&& value);
    object_iterator objectBegin();
    object_iterator objectEnd();
    const_object_iterator objectBegin() const;
    const_object_iterator objectEnd() const;
    uint64_t objectSize() const;

    // Arrays.
    JSONValue& at(uint64_t index);
    const JSONValue& at(uint64_t index) const;
    JSONValue& pushBack(const JSONValue& value);
    JSONValue& pushBack(JSONValue&& value);
    array_iterator arrayBegin();
    array_iterator arrayEnd();
    const_array_iterator arrayBegin() const;
    const_array_iterator arrayEnd() const;
    uint64_t arraySize() const;
    // Capacity hint; no effect on the value.
    void reserve(uint64_t count);

    // Raw payload of the number kinds (no checks; for writers and tests).
    uint64_t rawUnsigned() const { return payload_.u; }
    int64_t rawSigned() const { return payload_.i; }
    double rawDouble() const { return payload_.d; }

    bool operator==(const JSONValue& other) const noexcept;
    bool operator!=(const JSONValue& other) const noexcept { return !(*this == other); }
    bool operator==(const char* text) const noexcept;
    bool operator==(unsigned long long v) const noexcept;
    bool operator==(unsigned long v) const noexcept { return *this == static_cast<unsigned long long>(v); }
    bool operator==(unsigned v) const noexcept { return *this == static_cast<unsigned long long>(v); }
    bool operator==(long long v) const noexcept;
    bool operator==(long v) const noexcept { return *this == static_cast<long long>(v); }
    bool operator==(int v) const noexcept { return *this == static_cast<long long>(v); }
    bool operator==(double d) const noexcept;

    // Read directly by callers to branch on a value's kind.
    int32_t kind;

private:
    union Payload {
        std::string* s;
        uint64_t u;
        int64_t i;
        double d;
        ObjectMap* o;
        ArrayVector* a;
    };
    void release() noexcept;
    void copyFrom(const JSONValue& other);
    void requireKind(int32_t wanted) const;
    void requireInteger() const;

    Payload payload_;
};

} // namespace mfw
