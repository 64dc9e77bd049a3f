#include "mfw/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace mfw {

class JSONStreamWriter::Sink {
public:
    Sink(std::ostream* out, std::string* text) : out_(out), text_(text) {}
    ~Sink() { flush(); }
    void put(char c) {
        if (n_ == kSize)
            flush();
        buf_[n_++] = c;
    }
    void put(const char* p, std::size_t n) {
        if (n > kSize - n_) {
            flush();
            if (n > kSize) {
                emit(p, n);
                return;
            }
        }
        std::memcpy(buf_ + n_, p, n);
        n_ += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void flush() {
        if (n_) {
            emit(buf_, n_);
            n_ = 0;
        }
    }

private:
    static constexpr std::size_t kSize = 1 << 16;
    void emit(const char* p, std::size_t n) {
        if (out_)
            out_->write(p, static_cast<std::streamsize>(n));
        else if (text_)
            text_->append(p, n);
    }
    std::ostream* out_;
    std::string* text_;
    std::size_t n_ = 0;
    char buf_[kSize];
};

JSONStreamWriter::JSONStreamWriter(bool hexIntegers, bool pretty)
    : pretty_(pretty), hexIntegers_(hexIntegers), separator_(pretty ? " " : "") {}

void JSONStreamWriter::run(std::ostream* out, std::string* text, const JSONValue& value) {
    std::ios_base::fmtflags flags;
    if (out)
        flags = out->flags();
    {
        Sink sink(out, text);
        writeValue(sink, value);
    }
    if (out)
        out->flags(flags);
}

void JSONStreamWriter::write(std::ostream& out, const JSONValue& value) { run(&out, nullptr, value); }
void JSONStreamWriter::writeTo(std::string& out, const JSONValue& value) { run(nullptr, &out, value); }
std::string JSONStreamWriter::toString(const JSONValue& value) {
    std::string s;
    writeTo(s, value);
    return s;
}

void JSONStreamWriter::increaseIndent() {
    if (pretty_)
        ++indent_;
}
void JSONStreamWriter::decreaseIndent() {
    if (pretty_ && indent_ != 0)
        --indent_;
}
void JSONStreamWriter::writeNewline(std::ostream& out) {
    Sink sink(&out, nullptr);
    newline(sink);
}
void JSONStreamWriter::newline(Sink& sink) {
    if (!pretty_)
        return;
    sink.put('\n');
    static const char blanks[] = "                                                                ";
    uint64_t n = uint64_t(indent_) * 4;
    while (n) {
        std::size_t k = n < 64 ? n : 64;
        sink.put(blanks, k);
        n -= k;
    }
}

namespace {
// Bytes written as they are.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int c = 0x20; c <= 0x7e; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;
} // namespace

void JSONStreamWriter::writeEscaped(Sink& sink, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    const char* p = text.data();
    const char* e = p + text.size();
    while (p != e) {
        const char* run = p;
        while (p != e && kPlain.plain[static_cast<unsigned char>(*p)])
            ++p;
        if (p != run)
            sink.put(run, static_cast<std::size_t>(p - run));
        if (p == e)
            break;
        unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': sink.put("\\\"", 2); break;
        case '\\': sink.put("\\\\", 2); break;
        case '\b': sink.put("\\b", 2); break;
        case '\t': sink.put("\\t", 2); break;
        case '\n': sink.put("\\n", 2); break;
        case '\f': sink.put("\\f", 2); break;
        case '\r': sink.put("\\r", 2); break;
        default: {
            char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            sink.put(u, 6);
        }
        }
    }
}

void JSONStreamWriter::writeValue(Sink& sink, const JSONValue& value) { writeBase(sink, value); }

void JSONStreamWriter::writeBase(Sink& sink, const JSONValue& value) {
    char num[40];
    switch (value.kind) {
    case JSONValue::String:
        sink.put('"');
        writeEscaped(sink, value.getString());
        sink.put('"');
        break;
    case JSONValue::UnsignedInteger: {
        if (hexIntegers_) {
            sink.put("0x", 2);
            auto r = std::to_chars(num, num + sizeof num, value.rawUnsigned(), 16);
            sink.put(num, static_cast<std::size_t>(r.ptr - num));
        } else {
            auto r = std::to_chars(num, num + sizeof num, value.rawUnsigned());
            sink.put(num, static_cast<std::size_t>(r.ptr - num));
        }
        break;
    }
    case JSONValue::NegativeInteger: {
        auto r = std::to_chars(num, num + sizeof num, value.rawSigned());
        sink.put(num, static_cast<std::size_t>(r.ptr - num));
        break;
    }
    case JSONValue::Float: {
        double d = value.rawDouble();
        if (!std::isfinite(d)) {
            sink.put("null", 4); // JSON has no spelling for these
            break;
        }
        // Shortest text that reads back to the same double.
        auto r = std::to_chars(num, num + sizeof num, d);
        std::size_t n = static_cast<std::size_t>(r.ptr - num);
        // A Float never holds an integral value that fits an integer kind, but keep the
        // text a floating one whatever it holds so that it reads back as this kind.
        if (!std::memchr(num, '.', n) && !std::memchr(num, 'e', n) && !std::memchr(num, 'n', n)) {
            num[n++] = '.';
            num[n++] = '0';
        }
        sink.put(num, n);
        break;
    }
    case JSONValue::Object: {
        sink.put('{');
        increaseIndent();
        uint64_t left = value.objectSize();
        for (auto it = value.objectBegin(); it != value.objectEnd(); ++it) {
            newline(sink);
            sink.put('"');
            writeEscaped(sink, it->first);
            if (pretty_)
                sink.put("\" : ", 4);
            else
                sink.put("\":", 2);
            writeValue(sink, it->second);
            if (--left)
                sink.put(',');
        }
        decreaseIndent();
        newline(sink);
        sink.put('}');
        break;
    }
    case JSONValue::Array: {
        sink.put('[');
        uint64_t left = value.arraySize();
        for (auto it = value.arrayBegin(); it != value.arrayEnd(); ++it) {
            writeValue(sink, *it);
            if (--left) {
                if (pretty_)
                    sink.put(", ", 2);
                else
                    sink.put(',');
            }
        }
        sink.put(']');
        break;
    }
    case JSONValue::True: sink.put("true", 4); break;
    case JSONValue::False: sink.put("false", 5); break;
    case JSONValue::Null: sink.put("null", 4); break;
    default: break;
    }
}

void JSONCheckpointWriter::writeValue(Sink& sink, const JSONValue& value) {
    if (value.kind == JSONValue::Object)
        writeObjectTo(sink, value);
    else
        writeBase(sink, value);
}

void JSONCheckpointWriter::writeObject(std::ostream& out, const JSONValue& object) {
    Sink sink(&out, nullptr);
    writeObjectTo(sink, object);
}

void JSONCheckpointWriter::writeObjectTo(Sink& sink, const JSONValue& object) {
    sink.put('{');
    increaseIndent();
    uint64_t total = object.objectSize();
    uint64_t written = 0;
    for (const char* name : {"component", "version"}) {
        if (!object.hasMember(name))
            continue;
        newline(sink);
        sink.put('"');
        sink.put(name);
        sink.put("\" : ", 4);
        writeValue(sink, object.getMember(name));
        if (++written < total)
            sink.put(',');
    }
    for (auto it = object.objectBegin(); it != object.objectEnd(); ++it) {
        if (it->first == "component" || it->first == "version")
            continue;
        newline(sink);
        sink.put('"');
        writeEscaped(sink, it->first);
        sink.put("\" : ", 4);
        writeValue(sink, it->second);
        if (++written < total)
            sink.put(',');
    }
    decreaseIndent();
    newline(sink);
    sink.put('}');
}

} // namespace mfw
