// What follows the header of every request, reply and callback: one table of items per call
// type, read by one encoder and one decoder. A payload holds the values by item name.
#pragma once

#include "huveserver/marshaller.h"
#include "huveserver/records.h"

#include <any>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vrtapi {

enum class ItemKind : uint8_t {
    U8,
    U16,
    U32,
    U64,
    Addr,
    SideFlag,      // u8 from 6.0, u32 before
    Flags,         // 16 enable bytes, 14 at exactly 2.0; held as 16
    StdString,     // length-prefixed
    WholeString,
    Bounded,       // bounded string whose limit is the value named by `count`
    BoundedNoSkip, // the same without taking a terminator beyond the limit; refused above `cap`
    Bytes,         // count (× factor) bytes, or `fixed` bytes
    Record,        // one record
    Records,       // `count` records
    U32s,          // `count` values of each width
    U64s,
    Addrs,
    Group,         // `count` repetitions of the items of `sub`
    ValuesToTerminator, // parameter values up to and including one with id 0xFFFFFFFF
};

struct PayloadItem {
    ItemKind kind;
    const char* name;
    Gate gate = Gate::Always;
    const char* count = nullptr;  // name of the value giving the count or limit
    const char* factor = nullptr; // name of a second factor of a byte count
    RecordKind record = RecordKind::Count;
    uint32_t fixed = 0;
    uint32_t cap = 0;
    bool allOnesIsNone = false;   // a count of 0xFFFFFFFF means nothing follows
    bool unlessAnnounced = false; // absent from the reply to a version announcement
    std::vector<PayloadItem> sub;
};
using PayloadLayout = std::vector<PayloadItem>;

struct CallLayout {
    uint32_t kind; // 0 a call and its reply, 1 a callback and the client's answer
    uint32_t number;
    const char* name;
    Gate gate; // callbacks: sent only when it holds
    PayloadLayout request;
    bool hasReply;
    PayloadLayout reply;
};

const std::vector<CallLayout>& callLayouts();
const std::vector<CallLayout>& callbackLayouts();
// Null when the number has no payload of its own; such calls are answered by unknownCall().
const CallLayout* findCall(uint32_t number);
const CallLayout* findCallback(uint32_t number);
// Any request; the reply is the status alone (2, unknown command).
const CallLayout& unknownCall();

class Payload {
public:
    struct Slot;
    Payload();
    explicit Payload(const PayloadLayout& layout);
    Payload(const Payload&);
    Payload(Payload&&) noexcept;
    Payload& operator=(const Payload&);
    Payload& operator=(Payload&&) noexcept;
    ~Payload();

    const PayloadLayout& layout() const { return *layout_; }
    bool has(const char* name) const { return index(name) >= 0; }

    // Values by item name; a name the layout lacks is a programming error (std::out_of_range).
    uint64_t num(const char* name) const;
    Payload& set(const char* name, uint64_t v);
    std::string& text(const char* name);
    const std::string& text(const char* name) const;
    std::vector<uint8_t>& bytes(const char* name);
    const std::vector<uint8_t>& bytes(const char* name) const;
    std::vector<uint64_t>& nums(const char* name);
    const std::vector<uint64_t>& nums(const char* name) const;
    std::vector<Payload>& groups(const char* name);
    const std::vector<Payload>& groups(const char* name) const;
    Payload& addGroup(const char* name);
    template <class T> std::vector<T>& records(const char* name) {
        std::any& a = recordSlot(name, RecordKindOf<T>::value);
        return std::any_cast<std::vector<T>&>(a);
    }
    template <class T> const std::vector<T>& records(const char* name) const {
        return const_cast<Payload*>(this)->records<T>(name);
    }
    // Shorthand for one record.
    template <class T> T& record(const char* name) {
        std::vector<T>& v = records<T>(name);
        if (v.empty()) v.resize(1);
        return v.front();
    }
    SymbolArena& arena() { return *arena_; }

    int index(const char* name) const;
    Slot& slot(int i);
    const Slot& slot(int i) const;
    std::any& recordSlot(const char* name, RecordKind k);

private:
    int at(const char* name) const;

    const PayloadLayout* layout_;
    std::vector<Slot> slots_;
    std::shared_ptr<SymbolArena> arena_;
};

struct PayloadContext {
    uint32_t cacheLineSize = 0;    // the "lineSize" of cache data
    bool versionAnnounced = false; // the request was a version announcement
    const Payload* request = nullptr; // values a reply refers to (unit sizes, response lengths)
};

// On failure `error` says why (a count that does not match its list, a missing terminator).
bool encodePayload(const HUVEMarshaller& m, WireWriter& w, const Payload& p, const PayloadContext& ctx = {},
                   std::string* error = nullptr);
// `out` must have been made with the layout to read.
bool decodePayload(const HUVEMarshaller& m, WireReader& r, Payload& out, const PayloadContext& ctx = {});

// Records that one list of a message may fill, in bytes of their in-memory form.
constexpr size_t kMaxDecodedBytes = size_t(32) << 20;

} // namespace vrtapi
