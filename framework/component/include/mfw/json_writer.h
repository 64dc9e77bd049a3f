// JSON writers: compact or laid out one member per line with four-blank indentation.
// Floating values are written in their shortest form that reads back to the same double;
// a non-finite double (which JSON cannot hold) is written as null.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "mfw/json.h"

namespace mfw {

class JSONStreamWriter {
public:
    explicit JSONStreamWriter(bool hexIntegers = false, bool pretty = false);
    virtual ~JSONStreamWriter() = default;

    // Writes the value's text; no newline after a top-level value. The stream's format
    // flags are left as they were. Output failures stay in the stream's state.
    virtual void write(std::ostream& out, const JSONValue& value);

    // The same into a text (appended).
    void writeTo(std::string& out, const JSONValue& value);
    std::string toString(const JSONValue& value);

    void increaseIndent();
    void decreaseIndent();
    void writeNewline(std::ostream& out);

    bool isPretty() const { return pretty_; }
    bool hexIntegers() const { return hexIntegers_; }
    uint32_t indent() const { return indent_; }

protected:
    // Text assembled here and handed to the stream in large pieces.
    class Sink;
    virtual void writeValue(Sink& sink, const JSONValue& value);
    void writeBase(Sink& sink, const JSONValue& value);
    void newline(Sink& sink);
    static void writeEscaped(Sink& sink, const std::string& text);

    bool pretty_;
    uint32_t indent_ = 0;
    bool hexIntegers_;
    std::string separator_;

private:
    void run(std::ostream* out, std::string* text, const JSONValue& value);
};

// Checkpoint streams: every object lists "component" and then "version" before its other
// members, and member names are followed by " : " in both layouts.
class JSONCheckpointWriter : public JSONStreamWriter {
public:
    explicit JSONCheckpointWriter(bool hexIntegers = false, bool pretty = true)
        : JSONStreamWriter(hexIntegers, pretty) {}
    void writeObject(std::ostream& out, const JSONValue& object);

protected:
    void writeValue(Sink& sink, const JSONValue& value) override;
    void writeObjectTo(Sink& sink, const JSONValue& object);
};

} // namespace mfw
