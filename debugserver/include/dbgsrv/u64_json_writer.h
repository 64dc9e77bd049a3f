// Writing values and messages in the compact word form straight into a growable word buffer.
#pragma once

#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oniv {

// Growable array of words; growing by n reserves n + 2 x (words in use) + 20.
class OnivU64Buffer {
public:
    OnivU64Buffer() = default;
    OnivU64Buffer(const OnivU64Buffer& o) { append(o.data(), o.size()); }
    OnivU64Buffer& operator=(const OnivU64Buffer& o) {
        if (this != &o) {
            clear();
            append(o.data(), o.size());
        }
        return *this;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint64_t* data() { return data_; }
    const uint64_t* data() const { return data_; }
    uint64_t& operator[](size_t i) { return data_[i]; }
    const uint64_t& operator[](size_t i) const { return data_[i]; }
    std::vector<uint64_t> words() const { return std::vector<uint64_t>(data(), data() + size_); }

    void reserveMore(size_t n) {
        if (capacity_ - size_ >= n) return;
        const size_t capacity = n + 2 * size_ + 20;
        std::unique_ptr<uint64_t[]> grown(new uint64_t[capacity]);
        if (size_) std::memcpy(grown.get(), data_, size_ * 8);
        words_ = std::move(grown);
        data_ = words_.get();
        capacity_ = capacity;
    }
    void push(uint64_t w) {
        reserveMore(1);
        data_[size_++] = w;
    }
    // Appends n zero words and returns the first of them.
    uint64_t* grow(size_t n) {
        reserveMore(n);
        uint64_t* first = data_ + size_;
        std::memset(first, 0, n * 8);
        size_ += n;
        return first;
    }
    void append(const uint64_t* w, size_t n) {
        if (!n) return;
        reserveMore(n);
        std::memcpy(data_ + size_, w, n * 8);
        size_ += n;
    }
    void clear() { size_ = 0; }
    // Drops the words from `n` on.
    void truncate(size_t n) {
        if (n < size_) size_ = n;
    }

protected:
    // Starts in the caller's storage, which must outlive the buffer.
    OnivU64Buffer(uint64_t* local, size_t capacity) : data_(local), capacity_(capacity) {}

private:
    std::unique_ptr<uint64_t[]> words_;
    uint64_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A buffer whose first N words need no allocation (a small message built and sent at once).
template <size_t N>
class OnivU64LocalBuffer : public OnivU64Buffer {
public:
    OnivU64LocalBuffer() : OnivU64Buffer(local_, N) {}
    OnivU64LocalBuffer(const OnivU64LocalBuffer& o) : OnivU64Buffer(local_, N) { append(o.data(), o.size()); }
    OnivU64LocalBuffer& operator=(const OnivU64LocalBuffer& o) {
        OnivU64Buffer::operator=(o);
        return *this;
    }
    using OnivU64Buffer::operator=;

private:
    uint64_t local_[N];
};

// The placeholder of a message header until the message is closed.
constexpr uint64_t kOpenMessageHeader = 0xC9FFFFFFFFFFFFFFull;
// The same word stands for an array or object header until the container closes.
constexpr uint64_t kOpenContainerHeader = 0xC9FFFFFFFFFFFFFFull;

class U64ContainerBuilder;

class OnivU64JsonWriter {
public:
    // Header placeholder, request id 0, target, method name, and the parameter object holding
    // "instId"; the message and the parameter object stay open.
    void beginRequest(OnivU64Buffer& buffer, const char* methodName, uint64_t instId);
    void beginRequest(OnivU64Buffer& buffer, const U64JsonMemberKey& method, uint64_t instId);

    static void putU64(OnivU64Buffer& buffer, uint64_t value);
    static void putS64(OnivU64Buffer& buffer, int64_t value);
    static void putDouble(OnivU64Buffer& buffer, double value);
    static void putBool(OnivU64Buffer& buffer, bool value);
    static void putNull(OnivU64Buffer& buffer) { buffer.push(0xCD00000000000000ull); }
    static void putString(OnivU64Buffer& buffer, const char* text, size_t length);
    static void putString(OnivU64Buffer& buffer, const std::string& text) { putString(buffer, text.data(), text.size()); }
    static void putEncodedKey(OnivU64Buffer& buffer, const U64JsonMemberKey& key) { buffer.append(key.words, key.count); }
    static void putU64List(OnivU64Buffer& buffer, const std::vector<uint64_t>& values);
    // Appends the open header placeholder and 0; the index of the first of the two words. The
    // placeholder becomes a message's or an object's header when it closes.
    static size_t reserveMessageHeader(OnivU64Buffer& buffer);
    // The open-container header and a zero element count; returns the header's word index. The
    // caller counts elements in the second word and patches the header when done.
    static size_t beginArray(OnivU64Buffer& buffer);
    // The key and the boolean, counted as one member of `object`.
    static void putMemberBool(U64ContainerBuilder& object, const U64JsonMemberKey& key, bool value);
    static void putValue(OnivU64Buffer& buffer, const OnivValue& value);
    static void putValueMap(OnivU64Buffer& buffer, const std::map<std::string, OnivValue>& values);
    // Turns the open response whose header is at `header` into an error: the code, sign-extended,
    // in its fourth word, whatever followed dropped, then the message. The data may follow.
    static void putResponseError(OnivU64Buffer& buffer, size_t header, int32_t code, const std::string& message);

    // Members of the open parameter object.
    void addMemberU64(const U64JsonMemberKey& key, uint64_t value);
    void putMemberString(const U64JsonMemberKey& key, const std::string& text);
    void addMemberU64List(const U64JsonMemberKey& key, const std::vector<uint64_t>& values);
    void addMemberValue(const U64JsonMemberKey& key, const OnivValue& value);

    // Closes whatever is open; never throws (a message too large keeps its placeholder).
    void endMessage() noexcept;
    // Closes both; OnivInternalError "U64JSON encoding error: message too large" past 48 bits.
    void endParamsAndMessage();
    void patchParams();
    void patchMessageHeader();

    OnivU64Buffer* message = nullptr;
    size_t headerIndex = 0;
    OnivU64Buffer* params = nullptr;
    size_t paramsHeaderIndex = 0;
    bool notification = false;

private:
    void startMessage(OnivU64Buffer& buffer, uint64_t instId);
    void openParams(OnivU64Buffer& buffer, uint64_t instId);
};

// A container's header, patched with its length once its contents are written.
class U64ContainerBuilder {
public:
    // `object`: 0xB, else the 0xA array.
    U64ContainerBuilder(OnivU64Buffer& buffer, bool object);
    // Counts one element (or member: call after its name and value).
    void count() { ++buffer_[at_ + 1]; }
    void close() { buffer_[at_] = header_ | (buffer_.size() - at_); }
    OnivU64Buffer& buffer() const { return buffer_; }

private:
    OnivU64Buffer& buffer_;
    size_t at_;
    uint64_t header_;
};

} // namespace oniv
