// A line format compiled once from a trace source's fields: literal text with slots filled
// from each event record by producer functions. Rendering is memory copies and producer
// calls, with no format text parsed per event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stepscribe/line_buffer.h"

namespace stepscribe {

class LineTemplate {
public:
    enum Kind : uint32_t { RAW = 0, HEX = 1, TEXT = 2 };
    // Produces a variable slot's bytes: stores their count in *n and answers them.
    using VariableProducer = const uint8_t* (*)(uint64_t* n, uint64_t argument, const uint8_t* record, uint64_t extra);
    // Writes a fixed slot's characters at dest (all of them, at every render).
    using FixedProducer = void (*)(char* dest, uint64_t argument, const uint8_t* record);

    LineTemplate() { literals_.emplace_back(); }

    void appendText(const char* text, std::size_t n) { literals_.back().append(text, n); }
    void appendText(const char* text) { literals_.back().append(text); }

    // "0x", then a fixed slot of 2 x width hexadecimal digits.
    void addHexSlot(FixedProducer producer, uint64_t argument, uint64_t width) {
        appendText("0x", 2);
        addFixed(HEX, width, producer, argument);
    }
    // "0x", then the produced bytes as hexadecimal digits, the last byte first.
    void addHexSlot(VariableProducer producer, uint64_t argument, uint64_t extra) {
        appendText("0x", 2);
        addVariable(HEX, producer, argument, extra);
    }
    // A fixed slot of width characters (2 x width for hexadecimal).
    void addFixed(Kind kind, uint64_t width, FixedProducer producer, uint64_t argument) {
        Slot s;
        s.kind = kind;
        s.position = static_cast<int64_t>(literals_.back().size());
        s.width = width;
        s.argument = argument;
        s.fixed = producer;
        literals_.back().append(kind == HEX ? 2 * width : width, ' ');
        slots_.push_back(s);
    }
    // A variable slot: the literal so far is closed and a new one begins.
    void addVariable(Kind kind, VariableProducer producer, uint64_t argument, uint64_t extra) {
        Slot s;
        s.kind = kind;
        s.argument = argument;
        s.variable = producer;
        s.extra = extra;
        slots_.push_back(s);
        literals_.emplace_back();
    }
    void finish() {}

    // Appends the line for one record.
    void render(LineBuffer& out, const uint8_t* record) {
        std::size_t literal = 0;
        for (const Slot& s : slots_) {
            std::string& current = literals_[literal];
            if (s.position >= 0) {
                s.fixed(&current[static_cast<std::size_t>(s.position)], s.argument, record);
                continue;
            }
            out.appendString(current);
            uint64_t n = 0;
            const uint8_t* bytes = s.variable(&n, s.argument, record, s.extra);
            if (s.kind == HEX) {
                for (uint64_t i = n; i-- > 0;)
                    out.appendHex8(bytes[i]);
            } else if (n) {
                out.appendBytes(bytes, static_cast<std::size_t>(n));
            }
            ++literal;
        }
        if (literal < literals_.size())
            out.appendString(literals_[literal]);
    }

    std::size_t slotCount() const { return slots_.size(); }

private:
    struct Slot {
        Kind kind = RAW;
        int64_t position = -1; // -1: a variable slot
        uint64_t width = 0;
        uint64_t argument = 0;
        FixedProducer fixed = nullptr;
        VariableProducer variable = nullptr;
        uint64_t extra = 0;
    };
    std::vector<std::string> literals_; // one more than the variable slots
    std::vector<Slot> slots_;
};

} // namespace stepscribe
