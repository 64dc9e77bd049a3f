#include "huvelog/xml_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

namespace HUVE2Logger {

namespace {

std::string hexNoZeros(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// The log's name is predictable from the pid: never follow a link planted under it, and
// write only into a plain file.
std::FILE* openPlainFile(const std::string& name, int& err) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return nullptr;
    }
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        err = errno;
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        err = errno;
        ::close(fd);
    }
    return f;
}

// A byte as a backslash, "x" and two lower-case hexadecimal digits.
void appendByteForm(std::string& out, unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", c);
    out += b;
}

// Printable ASCII as itself, any other byte in its byte form.
void appendPrintable(std::string& out, unsigned char c) {
    if (c >= 0x20 && c <= 0x7e)
        out += static_cast<char>(c);
    else
        appendByteForm(out, c);
}

// A comment's text as written: markup characters, blanks and line ends are plain text there, so
// only what would end the comment ("--", a last "-") or is no character of the UTF-8 document
// (other control bytes, and bytes from 0x80, which need not form UTF-8) takes the "\xNN" form.
std::string commentText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool endsComment = c == '-' && ((!out.empty() && out.back() == '-') || i + 1 == text.size());
        const bool character = (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
        if (endsComment || !character)
            appendByteForm(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

HUVELoggerXmlGenBase::HUVELoggerXmlGenBase(std::string baseName, std::string version)
    : baseName_(std::move(baseName)), version_(std::move(version)) {
    for (uint32_t code = 0; code < kFactoryErrorNames; ++code) factoryErrorNames_[code] = factoryErrorName(code);
    // Only the working directory: a '/' of an instance name does not name a directory.
    for (char& c : baseName_)
        if (c == '/') c = '_';
}

HUVELoggerXmlGenBase::~HUVELoggerXmlGenBase() {
    if (file_) std::fclose(file_);
}

void HUVELoggerXmlGenBase::put(const std::string& s) {
    if (file_) std::fwrite(s.data(), 1, s.size(), file_);
}

void HUVELoggerXmlGenBase::seekTail() {
    if (file_ && keepWellFormed_) ::fseeko(file_, static_cast<off_t>(tailPos_), SEEK_SET);
}

std::string HUVELoggerXmlGenBase::escapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: appendPrintable(out, c);
        }
    }
    return out;
}

std::string HUVELoggerXmlGenBase::sanitiseName(const std::string& name) {
    if (name.empty()) return "emptyIdent";
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || c == '-' || c == '.' || c == '_' || (digit && i != 0))) out[i] = '_';
    }
    return out;
}

std::string HUVELoggerXmlGenBase::rootEndTag() const { return "</" + rootName_ + ">\n"; }

std::string HUVELoggerXmlGenBase::elapsed() const {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    long long sec = static_cast<long long>(now.tv_sec) - start_.tv_sec;
    long long usec = static_cast<long long>(now.tv_usec) - start_.tv_usec;
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    if (sec < 0) sec = usec = 0; // the clock was set back
    char b[48];
    std::snprintf(b, sizeof b, "%lld.%06lld s", sec, usec);
    return b;
}

void HUVELoggerXmlGenBase::openLog() {
    calls_ = 0;
    depth_ = 0;
    fileName_ = baseName_ + "-" + std::to_string(static_cast<long>(::getpid())) + ".xml";
    rootName_ = sanitiseName(baseName_ + "-" + std::to_string(static_cast<long>(::getpid())));
    if (file_) std::fclose(file_);
    int err = 0;
    file_ = openPlainFile(fileName_, err);
    if (!file_) {
        std::fprintf(stderr, "HUVELogger: Unable to open logfile \"%s\".\n", fileName_.c_str());
        if (err) std::fprintf(stderr, "    Error given by OS: %s\n", std::strerror(err));
    }
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    put("<" + rootName_ + "\n");
    ::gettimeofday(&start_, nullptr);
    char when[64] = "";
    std::time_t t = start_.tv_sec;
    struct tm lt;
    if (::localtime_r(&t, &lt)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &lt);
    put(std::string(" time=\"") + when + "\"\n");
    put(" HUVE_version=\"" + escapeXml(version_) + "\"\n");
    // Zeroed, so that a failed read leaves a text: what it holds, marked with a "*".
    char host[256] = {};
    const bool read = ::gethostname(host, sizeof host - 1) == 0;
    put(" hostname=\"" + escapeXml(host) + (read ? "" : "*") + "\"\n");
    put(" OS=\"Linux\">\n");
    depth_ = 1;
    writeTail(true, std::string());
}

void HUVELoggerXmlGenBase::closeLog() {
    if (!file_) return;
    seekTail();
    writeTail(true, std::string());
    std::fclose(file_);
    file_ = nullptr;
}

void HUVELoggerXmlGenBase::writeTail(bool closeRoot, const std::string& callName) {
    if (!keepWellFormed_) return;
    tail_ = closeRoot ? rootEndTag() : indent(1) + "</" + sanitiseName(callName) + ">\n";
    if (file_) tailPos_ = ::ftello(file_);
    put(tail_);
    if (file_) std::fflush(file_);
}

void HUVELoggerXmlGenBase::writeCommentHere(const std::string& text) {
    put(indent(depth_ > 0 ? depth_ - 1 : 0) + "\n<!-- " + text + " -->\n\n");
}

void HUVELoggerXmlGenBase::writeComment(const std::string& text) {
    seekTail();
    if (waiting_ && depth_ > 1) {
        // a call waits in its target: its end tag stays, the comment follows it
        tailPos_ += static_cast<long long>(tail_.size());
        seekTail();
        --depth_;
        waiting_ = false;
    }
    writeCommentHere(commentText(text));
    if (file_) std::fflush(file_);
    writeTail(true, std::string());
}

void HUVELoggerXmlGenBase::enterCall(const std::string& callName) {
    if (depth_ > 1) {
        // the open call waits in its target; its end tag is the tail and stays in place
        tailPos_ += static_cast<long long>(tail_.size());
        seekTail();
        --depth_;
        writeCommentHere("Call " + std::to_string(calls_) + " (\"" + commentText(openCallName_) + "\") interrupted");
    } else {
        seekTail();
    }
    openCallName_ = callName;
    waiting_ = true;
}

void HUVELoggerXmlGenBase::reopenCall(uint32_t n, const std::string& callName) {
    put(indent(depth_) + "<" + sanitiseName(callName) + " call_num=\"" + std::to_string(n) + "\">\n");
    ++depth_;
}

std::string HUVELoggerXmlGenBase::continueCall(uint32_t n, const std::string& callName) {
    if (n != calls_) {
        if (waiting_ && depth_ > 1) {
            tailPos_ += static_cast<long long>(tail_.size());
            seekTail();
            --depth_;
        } else {
            seekTail();
        }
        writeCommentHere("Continuing call " + std::to_string(n) + " (\"" + commentText(callName) + "\")");
        reopenCall(n, callName);
    } else {
        seekTail();
        if (!waiting_) reopenCall(n, callName);
    }
    writeElapsedTime("return_time", true);
    waiting_ = false;
    return callName;
}

void HUVELoggerXmlGenBase::writeElapsedTime(const std::string& name, bool asElement) {
    if (asElement)
        put(indent(depth_) + "<" + name + ">" + escapeXml(elapsed()) + "</" + name + ">\n");
    else
        put(indent(depth_ > 0 ? depth_ - 1 : 0) + " " + name + "=\"" + elapsed() + "\"");
}

void HUVELoggerXmlGenBase::writeTag(const std::string& name, bool start, bool newline) {
    std::string s(4u * (start ? depth_ : (depth_ > 0 ? depth_ - 1 : 0)), ' ');
    s += start ? "<" : "</";
    s += sanitiseName(name);
    s += newline ? ">\n" : ">";
    put(s);
    if (start)
        ++depth_;
    else if (depth_ > 0)
        --depth_;
}

void HUVELoggerXmlGenBase::writeCallStartTag(const std::string& callName) {
    put("    <" + sanitiseName(callName) + " call_num=\"" + std::to_string(calls_) + "\" call_time=\"" + elapsed() +
        "\">\n");
    ++depth_;
}

void HUVELoggerXmlGenBase::writeEndTag(const std::string& name) {
    std::string s = "</";
    s += sanitiseName(name);
    s += ">\n";
    put(s);
    if (depth_ > 0) --depth_;
}

void HUVELoggerXmlGenBase::writeIndent(bool start) { put(start ? indent(depth_) : indent(depth_ > 0 ? depth_ - 1 : 0)); }

void HUVELoggerXmlGenBase::valueElement(const std::string& name, const std::string& text) {
    writeTag(name, true, false);
    put(text);
    writeEndTag(name);
}

void HUVELoggerXmlGenBase::writeNull(const std::string& name) { valueElement(name, "NULL"); }

void HUVELoggerXmlGenBase::writePointer(const std::string& name, const void* p) {
    if (!p) return writeNull(name);
    writeHex(name, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)), 16);
}

void HUVELoggerXmlGenBase::writeUnsigned(const std::string& name, uint64_t v) { valueElement(name, std::to_string(v)); }

void HUVELoggerXmlGenBase::writeText(const std::string& name, const std::string& text) {
    valueElement(name, escapeXml(text));
}

void HUVELoggerXmlGenBase::writeBool(const std::string& name, bool v) { valueElement(name, v ? "true" : "false"); }

void HUVELoggerXmlGenBase::writeHex(const std::string& name, uint64_t v, unsigned digits) {
    char b[24];
    const int n = std::snprintf(b, sizeof b, "%" PRIx64, v);
    std::string text = "0x";
    if (digits > unsigned(n)) text.append(digits - unsigned(n), '0');
    text.append(b, std::size_t(n));
    valueElement(name, text);
}

void HUVELoggerXmlGenBase::writeWord128(const std::string& name, const uint8_t* bytes) {
    static const char digits[] = "0123456789abcdef";
    char s[36];
    size_t k = 0;
    for (int i = 15; i >= 0; --i) {
        s[k++] = digits[bytes[i] >> 4];
        s[k++] = digits[bytes[i] & 15];
        if (i % 4 == 0) s[k++] = ' ';
    }
    valueElement(name, std::string(s, k));
}

void HUVELoggerXmlGenBase::writeCString(const std::string& name, const char* text) {
    if (!text) return writeNull(name);
    writeText(name, text);
}

void HUVELoggerXmlGenBase::writeBoundedText(const std::string& name, const char* text, uint64_t bound) {
    if (!text) return writeNull(name);
    const void* z = std::memchr(text, 0, static_cast<size_t>(bound));
    writeText(name, std::string(text, z ? static_cast<size_t>(static_cast<const char*>(z) - text)
                                        : static_cast<size_t>(bound)));
}

void HUVELoggerXmlGenBase::writeOptionalUnsigned(const std::string& name, const uint32_t* v) {
    if (!v) return writeNull(name);
    writeUnsigned(name, *v);
}

void HUVELoggerXmlGenBase::writeOptionalBool(const std::string& name, const bool* v) {
    if (!v) return writeNull(name);
    writeBool(name, *v);
}

void HUVELoggerXmlGenBase::writeExecModeName(const std::string& name, uint32_t mode) {
    static const char* const names[] = {"HUVE_EXECMODE_Stop",  "HUVE_EXECMODE_Run",
                                        "HUVE_EXECMODE_Bpt",   "HUVE_EXECMODE_Error",
                                        "HUVE_EXECMODE_HighLevelStep", "HUVE_EXECMODE_RunUnconditionally"};
    valueElement(name, mode < 6 ? std::string(names[mode]) : "Unknown execution mode: " + std::to_string(mode));
}

void HUVELoggerXmlGenBase::writeOptionalExecModeName(const std::string& name, const uint32_t* mode) {
    if (!mode) return writeNull(name);
    writeExecModeName(name, *mode);
}

void HUVELoggerXmlGenBase::writeValueDataType(const std::string& name, uint32_t type) {
    static const char* const names[] = {"HUVE_PARAM_INVALID", "HUVE_PARAM_STRING", "HUVE_PARAM_BOOL", "HUVE_PARAM_INT"};
    valueElement(name, type < 4 ? std::string(names[type]) : "Invalid value data type: 0x" + hexNoZeros(type));
}

void HUVELoggerXmlGenBase::writeStatus(const std::string& name, uint32_t status) {
    static const char* const names[] = {
        "HUVE_STATUS_OK",           "HUVE_STATUS_GeneralError",      "HUVE_STATUS_UnknownCommand",
        "HUVE_STATUS_IllegalArgument", "HUVE_STATUS_CmdNotSupported", "HUVE_STATUS_ArgNotSupported",
        "HUVE_STATUS_InsufficientResources", "HUVE_STATUS_TargetNotResponding", "HUVE_STATUS_TargetBusy",
        "HUVE_STATUS_BufferSize",   "HUVE_STATUS_SecurityViolation", "HUVE_STATUS_PermissionDenied"};
    valueElement(name, status < 12 ? std::string(names[status]) : "Invalid return type: 0x" + hexNoZeros(status));
}

namespace {

std::string flagText(const char* prefix, const char* const* names, unsigned count, uint32_t v) {
    if (v == 0) return std::string();
    const bool several = (v & (v - 1)) != 0;
    std::string s = prefix;
    if (several) s += "{";
    bool first = true;
    for (unsigned i = 0; i < count; ++i) {
        if (!(v & (1u << i))) continue;
        if (!first) s += ", ";
        s += names[i];
        first = false;
    }
    if (v >> count) {
        if (!first) s += ", ";
        s += "0x" + hexNoZeros(v >> count);
    }
    if (several) s += "}";
    return s;
}

} // namespace

void HUVELoggerXmlGenBase::writeBptTriggerType(const std::string& name, uint32_t flags) {
    static const char* const names[] = {"READ", "WRITE", "MODIFY"};
    writeText(name, flagText("HUVE_BPT_TRIGGER_ON_", names, 3, flags));
}

void HUVELoggerXmlGenBase::writeBptFeatures(const std::string& name, uint32_t flags) {
    static const char* const names[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    writeText(name, flagText("HUVE_TARGET_FEATURE_BPT_", names, 6, flags));
}

void HUVELoggerXmlGenBase::writeEndianness(const std::string& name, uint8_t e) {
    static const char* const names[] = {"mono", "LE", "BE"};
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", e);
    valueElement(name, e < 3 ? names[e] : b);
}

void HUVELoggerXmlGenBase::writeBoolArray(const std::string& name, const bool* flags, uint32_t count) {
    openElement(name);
    if (!flags)
        writeNull("bool_array");
    else
        for (uint32_t i = 0; i < count; ++i) writeBool("bool_array", flags[i]);
    closeElement(name);
}

void HUVELoggerXmlGenBase::writeCharArray(const std::string& name, const char* chars, uint32_t count) {
    openElement(name);
    if (!chars)
        writeNull("string");
    else
        for (uint32_t i = 0; i < count; ++i) writeText(name, std::string(1, chars[i]));
    closeElement(name);
}

void HUVELoggerXmlGenBase::writeByteArray(const std::string& name, const uint8_t* bytes, uint64_t count, bool hex) {
    openElement(name);
    if (!bytes)
        writeNull(name);
    else
        for (uint64_t i = 0; i < count; ++i) hex ? writeHex("value", bytes[i], 2) : writeUnsigned("value", bytes[i]);
    closeElement(name);
}

void HUVELoggerXmlGenBase::writeU32Array(const std::string& name, const uint32_t* words, uint64_t count, bool hex) {
    openElement(name);
    if (!words)
        writeNull(name);
    else
        for (uint64_t i = 0; i < count; ++i) hex ? writeHex("value", words[i], 8) : writeUnsigned("value", words[i]);
    closeElement(name);
}

void HUVELoggerXmlGenBase::writeU64Array(const std::string& name, const uint64_t* words, uint64_t count, bool hex) {
    openElement(name);
    if (!words)
        writeNull("int");
    else
        for (uint64_t i = 0; i < count; ++i) hex ? writeHex("int", words[i], 16) : writeUnsigned("int", words[i]);
    closeElement(name);
}

// ---- run writer

void HUVELoggerXmlGenRunBase::writeRunCallStartTag(const std::string& callName, uint64_t disassemblerAddress) {
    std::string s = indent(1) + "<" + sanitiseName(callName) + " call_num=\"" + std::to_string(calls_) + "\"\n";
    s += indent(1) + " call_time=\"" + elapsed() + "\"\n";
    s += indent(1) + " threadId=\"" +
         std::to_string(static_cast<uint32_t>(::pthread_self())) +
         "\"";
    if (disassemblerAddress) {
        char b[64];
        std::snprintf(b, sizeof b, " disassembler_address=\"0x%016" PRIx64 "\"", disassemblerAddress);
        s += b;
    }
    s += ">\n";
    put(s);
    ++depth_;
}

uint32_t HUVELoggerXmlGenRunBase::startCall(const std::string& callName) {
    enterCall(callName);
    nextCallNumber();
    writeCallStartTag(callName);
    return currentCallNumber();
}

std::string HUVELoggerXmlGenBase::memSpaceName(uint32_t id) const {
    const auto* run = dynamic_cast<const HUVELoggerXmlGenRunBase*>(this);
    return run ? run->memSpaceNameOf(id) : std::string();
}

std::string HUVELoggerXmlGenBase::regName(uint32_t number) const {
    const auto* run = dynamic_cast<const HUVELoggerXmlGenRunBase*>(this);
    return run ? run->regNameOf(number) : std::string();
}

std::string HUVELoggerXmlGenRunBase::memSpaceNameOf(uint32_t id) const {
    if (!memSpaceNames_) return std::string();
    auto it = memSpaceNames_->find(id);
    return it == memSpaceNames_->end() ? std::string() : it->second;
}

std::string HUVELoggerXmlGenRunBase::regNameOf(uint32_t number) const {
    if (!regNames_) return std::string();
    auto it = regNames_->find(number);
    return it == regNames_->end() ? std::string() : it->second;
}

} // namespace HUVE2Logger
