// A line format compiled once from a trace source's fields: literal text with slots filled
// from each event record by producer functions. Rendering is memory copies and producer
// calls, with no format text parsed per event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "stepscribe/line_buffer.h"

namespace stepscribe {

class LineTemplate {
public:
    enum Kind : uint32_t { RAW = 0, HEX = 1, TEXT = 2 };
    // Produces a variable slot's bytes: stores their count in *n and answers them.
    using VariableProducer = const uint8_t* (*)(uint64_t* n, uint64_t argument, const uint8_t* record, uint64_t extra);
    // Writes a fixed slot's characters at dest (all of them, at every render).
    using FixedProducer = void (*)(char* dest, uint64_t argument, const uint8_t* record);

    // An open literal of 20 bytes, room for 10 closed literals and 10 slots.
    LineTemplate() {
        openLiteral();
        closed_ = allocate<TemplateSegment>(kFirstEntries);
        closedCapacity_ = kFirstEntries;
        slots_ = allocate<TemplateSlot>(kFirstEntries);
        slotCapacity_ = kFirstEntries;
    }
    ~LineTemplate() {
        std::free(open_.bytes);
        for (uint64_t i = 0; i < closedCount_; ++i)
            std::free(closed_[i].bytes);
        std::free(closed_);
        std::free(slots_);
    }
    LineTemplate(const LineTemplate&) = delete;
    LineTemplate& operator=(const LineTemplate&) = delete;

    void appendText(const char* text, std::size_t n) {
        if (n)
            std::memcpy(grow(n), text, n);
    }
    void appendText(const char* text) { appendText(text, std::strlen(text)); }

    // Either shape of producer: a fixed slot's or a variable slot's.
    struct Producer {
        Producer(FixedProducer f) : fixed(f) {}
        Producer(VariableProducer v) : variable(v) {}
        FixedProducer fixed = nullptr;
        VariableProducer variable = nullptr;
    };

    // "0x", then a hexadecimal slot: fixed with 2 x width digits, or variable (width 0) with the
    // produced bytes, the last byte first.
    void addHexSlot(Producer producer, uint64_t argument, uint64_t width, uint64_t extra = 0) {
        appendText("0x", 2);
        addSlot(HEX, width, producer, argument, extra);
    }
    // With width > 0 a fixed slot of width characters (2 x width for hexadecimal), reserved in
    // the open literal; with width 0 a variable slot: the open literal is closed and a new one
    // begins.
    void addSlot(Kind kind, uint64_t width, Producer producer, uint64_t argument, uint64_t extra = 0) {
        // A slot whose producer has the other shape would be called with the wrong arguments.
        if (width ? !producer.fixed : !producer.variable)
            throw std::invalid_argument(width ? "a fixed slot needs a fixed producer"
                                              : "a variable slot needs a variable producer");
        TemplateSlot& s = newSlot();
        s.kind = kind;
        s.argument = argument;
        s.extra = extra;
        if (width) {
            s.position = static_cast<int64_t>(open_.length);
            s.width = width;
            s.producer.fixed = producer.fixed;
            const std::size_t n = static_cast<std::size_t>(kind == HEX ? 2 * width : width);
            std::memset(grow(n), ' ', n);
            return;
        }
        s.producer.variable = producer.variable;
        closeLiteral();
        openLiteral();
    }
    // Closes the open literal: the template holds one literal more than variable slots.
    void finish() {
        if (open_.bytes)
            closeLiteral();
    }

    // Appends the line for one record.
    void render(LineBuffer& out, const uint8_t* record) {
        uint64_t literal = 0;
        for (uint64_t i = 0; i < slotCount_; ++i) {
            const TemplateSlot& s = slots_[i];
            TemplateSegment& current = literalAt(literal);
            if (s.position >= 0) {
                s.producer.fixed(current.bytes + s.position, s.argument, record);
                continue;
            }
            if (current.length)
                out.appendBytes(current.bytes, static_cast<std::size_t>(current.length));
            uint64_t n = 0;
            const uint8_t* bytes = s.producer.variable(&n, s.argument, record, s.extra);
            if (s.kind == HEX) {
                for (uint64_t k = n; k-- > 0;)
                    out.appendHex8(bytes[k]);
            } else if (n) {
                out.appendBytes(bytes, static_cast<std::size_t>(n));
            }
            ++literal;
        }
        if (literal < literalCount()) {
            const TemplateSegment& last = literalAt(literal);
            if (last.length)
                out.appendBytes(last.bytes, static_cast<std::size_t>(last.length));
        }
    }

    std::size_t slotCount() const { return static_cast<std::size_t>(slotCount_); }
    // The growth of the storage: the open literal (0 once finished), the closed literals' and
    // the slots' arrays.
    uint64_t openLength() const { return open_.length; }
    uint64_t openCapacity() const { return open_.capacity; }
    uint64_t closedCount() const { return closedCount_; }
    uint64_t closedCapacity() const { return closedCapacity_; }
    uint64_t slotCapacity() const { return slotCapacity_; }

    // Set by a compiler while it compiles a field: integers of 1, 2, 4 or 8 bytes then get a
    // decimal text slot instead of a fixed hexadecimal one.
    bool decimal = false;

private:
    static constexpr uint64_t kFirstLiteral = 20;
    static constexpr uint64_t kFirstEntries = 10;

    // One literal: `length` bytes of text in `capacity`, not NUL-terminated.
    struct TemplateSegment {
        uint64_t length = 0;
        uint64_t capacity = 0;
        char* bytes = nullptr;
    };
    struct TemplateSlot {
        uint32_t kind = RAW;
        int64_t position = -1; // -1: a variable slot
        uint64_t width = 0;
        uint64_t argument = 0;
        union {
            FixedProducer fixed;
            VariableProducer variable;
        } producer{nullptr};
        uint64_t extra = 0;
    };

    template <class T>
    static T* allocate(uint64_t count) {
        void* p = std::malloc(static_cast<std::size_t>(count * sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    template <class T>
    static void enlarge(T*& array, uint64_t& capacity) {
        void* p = std::realloc(array, static_cast<std::size_t>(2 * capacity * sizeof(T)));
        if (!p)
            throw std::bad_alloc();
        array = static_cast<T*>(p);
        capacity *= 2;
    }

    void openLiteral() {
        open_.bytes = allocate<char>(kFirstLiteral);
        open_.capacity = kFirstLiteral;
        open_.length = 0;
    }
    void closeLiteral() {
        if (closedCount_ == closedCapacity_)
            enlarge(closed_, closedCapacity_);
        closed_[closedCount_++] = open_;
        open_ = TemplateSegment();
    }
    // Room for n more bytes in the open literal: when length + n reaches the capacity, it doubles
    // until it is past length + n.
    char* grow(std::size_t n) {
        if (!open_.bytes)
            openLiteral(); // text after finish starts a literal of its own
        const uint64_t need = open_.length + n;
        if (need >= open_.capacity) {
            uint64_t capacity = open_.capacity;
            while (capacity <= need)
                capacity *= 2;
            void* p = std::realloc(open_.bytes, static_cast<std::size_t>(capacity));
            if (!p)
                throw std::bad_alloc();
            open_.bytes = static_cast<char*>(p);
            open_.capacity = capacity;
        }
        char* at = open_.bytes + open_.length;
        open_.length = need;
        return at;
    }
    TemplateSlot& newSlot() {
        if (slotCount_ == slotCapacity_)
            enlarge(slots_, slotCapacity_);
        TemplateSlot* s = new (&slots_[slotCount_++]) TemplateSlot();
        return *s;
    }
    uint64_t literalCount() const { return closedCount_ + (open_.bytes ? 1 : 0); }
    // Closed literals in order, then the open one of a template not finished yet.
    TemplateSegment& literalAt(uint64_t i) { return i < closedCount_ ? closed_[i] : open_; }

    TemplateSegment open_;
    uint64_t closedCount_ = 0;
    uint64_t closedCapacity_ = 0;
    TemplateSegment* closed_ = nullptr;
    uint64_t slotCount_ = 0;
    uint64_t slotCapacity_ = 0;
    TemplateSlot* slots_ = nullptr;
};

} // namespace stepscribe
