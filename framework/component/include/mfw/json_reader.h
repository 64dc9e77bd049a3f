// Recursive-descent JSON reader. Accepts JSON plus hexadecimal unsigned integers
// ("0x1F") and a ',' before the closing ']' of an array. Errors are not thrown: the read
// returns false and the log holds "Error: <message>\nat line L column C\n" entries
// (line and column count from 0). Text is byte text: a \u escape gives one byte
// 0x00-0xFF, raw bytes outside 0x20-0x7E are refused inside strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "mfw/json.h"

namespace mfw {

class JSONReader {
public:
    virtual ~JSONReader() = default;

    // One JSON text into dest. On failure dest is Null. Text after the value is logged
    // (unless allowTrailingText is set) and the read still succeeds.
    bool readDocument(JSONValue& dest, bool allowTrailingText = false);

    // Pull reading: a caller that walks the document itself, taking members as they come
    // instead of a tree. readDocument and the tree's objects are read with these steps; a
    // step fails where the tree read fails (the tree read then adds its member's messages).
    // readKey takes JSON names: a relaxed reader's own name rule is its tree read's.
    //   beginDocument(); beginObject(more); while (more) { readKey(k); readValue(v) or
    //   readText(s); nextMember(more); } endDocument();
    void beginDocument();
    // Text after the value is logged; always true.
    bool endDocument();
    // Whether the last endDocument met text after the value, for callers that refuse it.
    bool trailingText() const { return trailingText_; }
    // At '{': consumes it; more tells whether a member follows (false: the '}' was consumed).
    bool beginObject(bool& more);
    // A member's name and its ':'.
    bool readKey(std::string& key);
    // After a member's value: its ',' (more) or the object's '}'.
    bool nextMember(bool& more);
    bool readValue(JSONValue& dest);
    // A string value's text, appended to text: the string without a tree node.
    bool readText(std::string& text) { return readString(text); }

    // Deepest nesting of objects and arrays accepted (default 512).
    void setMaxDepth(unsigned depth) { maxDepth_ = depth; }
    unsigned maxDepth() const { return maxDepth_; }

    // An object that repeats a key fails the read ("Repeated key 'K'") instead of keeping
    // the last value; for files whose keys name things that must be unique.
    void setRefuseRepeatedKeys(bool refuse) { refuseRepeatedKeys_ = refuse; }

    // Whole error log. It only grows: the number and string alternatives log whenever a
    // value is not theirs, so it means something only after a failed read.
    const std::string& getErrors() const { return log_; }

protected:
    static constexpr int kEnd = -1;

    // Character source. peek gives the next byte (0-255) or kEnd.
    virtual int peek() = 0;
    virtual void advance() = 0;
    virtual int get();
    virtual bool atEnd() = 0;
    virtual void error(const char* message) = 0;
    // Called when a read returns to its caller: a reader over a stream gives back what it
    // holds but did not consume.
    virtual void settle() {}
    // Overridable rules (relaxed readers replace them).
    virtual bool readPair(std::string& key, JSONValue& value);
    // One member of an object, by the reader's own pair rule.
    bool readMember(std::string& key, JSONValue& value) { return readPair(key, value); }
    virtual bool readString(std::string& text);

    bool readNumber(JSONValue& dest);
    bool readObject(JSONValue& dest);
    // The members after '{' up to where no ',' follows.
    bool readMembers(JSONValue& dest);
    bool readArray(JSONValue& dest);
    bool readElements(JSONValue& dest);
    bool readChar(char& out);
    bool readChars(std::string& text);
    bool readHexDigits(uint64_t& value);
    bool readDecimalDigits(uint64_t& value);
    bool skipWhitespace();
    bool acceptWhitespace();
    bool acceptChar(char c);
    bool acceptChar(char c, char& out);
    bool acceptOneOf(const char* set);
    bool acceptOneOf(const char* set, char& out);
    bool acceptString(const char* text);
    bool acceptDigit(char& out);
    bool acceptNonZeroDigit(char& out);
    bool acceptHexDigit(char& out);
    bool readTrue();
    bool readFalse();
    bool readNull();
    static bool hexDigitValue(int c, uint64_t& value);

    // Appends one formatted entry to the log.
    void logError(const char* message, uint32_t line, uint32_t column);

    // Fast window over in-memory text; empty for sources without one. The virtual
    // character operations of such readers must keep cur_ in step.
    const char* cur_ = nullptr;
    const char* lim_ = nullptr;

private:
    int pk() { return cur_ != lim_ ? static_cast<unsigned char>(*cur_) : peek(); }
    void adv() {
        if (cur_ != lim_)
            ++cur_;
        else
            advance();
    }
    bool literal(const char* rest, JSONValue& dest, JSONValue::Kind kind);
    bool enter();
    void leave() { --depth_; }
    // The pull steps, inlined into the tree read.
    // named: the pull steps log a missing ':', ',' or '}' of their own.
    bool readKeyStep(std::string& key, bool named);
    bool beginObjectStep(bool& more);
    bool nextMemberStep(bool& more, bool named);

    std::string log_;
    unsigned depth_ = 0;
    bool trailingText_ = false;
    unsigned maxDepth_ = 512;
    bool refuseRepeatedKeys_ = false;
    std::string number_;
};

// Reads a text in memory, which is not copied and must outlive the reader. Every byte of
// the given length belongs to the text: an embedded NUL is an error, not the end.
class JSONStringReader : public JSONReader {
public:
    explicit JSONStringReader(const char* text);
    JSONStringReader(const char* data, std::size_t length);
    explicit JSONStringReader(const std::string& text) : JSONStringReader(text.data(), text.size()) {}
    ~JSONStringReader() override = default;

    // Position of the next character.
    uint32_t line() const;
    uint32_t column() const;
    // Bytes read so far: the next character's offset in the text.
    std::size_t offset() const { return std::size_t(cur_ - begin_); }

protected:
    int peek() override { return cur_ != lim_ ? static_cast<unsigned char>(*cur_) : kEnd; }
    void advance() override {
        if (cur_ != lim_)
            ++cur_;
    }
    bool atEnd() override { return cur_ == lim_; }
    void error(const char* message) override;

private:
    void count() const;
    const char* begin_;
    mutable const char* counted_;
    mutable uint32_t line_ = 0;
    mutable uint32_t column_ = 0;
};

// Reads from an input stream owned by the caller. Characters are taken through a window over
// the stream buffer's get area, so a character costs no call; the stream is moved past what the
// read consumed whenever the window is refilled, when a read or the document's end returns and
// when the reader goes. A buffer without a get area is read one character at a time.
class JSONStreamReader : public JSONReader {
public:
    explicit JSONStreamReader(std::istream& stream)
        : stream_(stream), buffer_(stream.good() ? stream.rdbuf() : nullptr) {}
    ~JSONStreamReader() override { settle(); }

    // Position of the next character.
    uint32_t line() const;
    uint32_t column() const;

protected:
    int peek() override {
        if (cur_ != lim_)
            return static_cast<unsigned char>(*cur_);
        return refill();
    }
    void advance() override;
    int get() override;
    bool atEnd() override { return peek() == kEnd; }
    void error(const char* message) override;
    void settle() override;

private:
    // Moves the stream past the window's consumed characters, then opens a window at the
    // buffer's next character: that character, or kEnd (setting the stream's end-of-file state,
    // as a read of the stream would).
    int refill();
    void count() const;
    std::istream& stream_;
    std::streambuf* buffer_; // null once the end was met or when the stream was not good
    const char* windowBegin_ = nullptr; // the buffer's next character when the window was opened
    mutable const char* counted_ = nullptr; // characters before it are in line_ and column_
    mutable uint32_t line_ = 0;
    mutable uint32_t column_ = 0;
};

} // namespace mfw
