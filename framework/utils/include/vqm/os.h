// Operating-system layer: thin, stateless wrappers of the Linux and POSIX calls the system
// needs. Clock and path operations return 0 or the C library's error number and leave their
// outputs alone on failure; tests return bool; look-ups that find nothing return an empty
// string or null.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>

// Wall clock: seconds * 1000000 + microseconds.
int getTimeOfDayMicroseconds(uint64_t& out);
// Monotonic clock in microseconds (for measuring intervals).
int getMonotonicMicroseconds(uint64_t& out);
// Resource usage of the calling process: out[0] user time, out[1] system time, each in
// microseconds.
int getProcessCpuTimesMicroseconds(uint64_t out[2]);
inline int getProcessCpuTimesMicroseconds(uint64_t& user, uint64_t& system) {
    uint64_t t[2];
    int rc = getProcessCpuTimesMicroseconds(t);
    if (rc == 0) {
        user = t[0];
        system = t[1];
    }
    return rc;
}
// localtime_r / gmtime_r; true on success.
bool toLocalTime(const time_t* t, struct tm* out);
bool toUniversalTime(const time_t* t, struct tm* out);

// Canonical directory of the running executable.
int getExecutableDirectory(std::string& out);
// Canonical directory of the executable or shared object containing `address`; EINVAL for
// null or an address in no loaded object.
int getModuleDirectory(const void* address, std::string& out);
// dlerror's text, or "" (reading clears the loader's pending error).
std::string getDlErrorText();
// dlopen(path, RTLD_NOW) under the process-wide DlMutex; null for an empty path.
void* openSharedLibraryLocked(const std::string& path);
// dlopen(path, flags) under the same mutex; null for an empty path.
void* openSharedLibraryLocked(const std::string& path, int flags);
// Tries beside the module containing `address`, then beside the executable, then the bare
// name; when all fail writes the three loader texts, one a line, to `errors` and returns null.
void* loadSharedLibraryBesideModule(const void* address, const std::string& fileName,
                                    std::ostream& errors);
// dlclose; false for null or failure.
bool closeSharedLibrary(void* handle);
void* findSharedLibrarySymbol(void* handle, const std::string& name);
void* findGlobalSymbol(const std::string& name);
// dladdr: demangled (or raw) symbol name and offset from its start; false when unknown.
bool describeCodeAddress(const void* address, std::string& name, uint64_t& offset);

std::string getCurrentDirectory();
// stat succeeds and the path is a directory.
bool isDirectory(const char* path);
inline bool isDirectory(const std::string& path) { return isDirectory(path.c_str()); }
bool isRegularFile(const std::string& path);
bool isAbsolutePath(const std::string& path);
// realpath, or "" on failure.
std::string getCanonicalPath(const std::string& path);
// "" for empty, missing or directory; else the canonical path.
std::string getCanonicalFilePath(const std::string& path);
// Canonical dir + "/" + name when it exists and is not a directory, else "".
std::string findFileInDirectory(const std::string& directory, const std::string& name);
// mkdir with mode 0700; true on success.
bool makeDirectory(const std::string& path);
// Creates the missing directories of an absolute path with `creator`; the built path (with a
// trailing "/") only when its last component was created by this call, else "".
std::string makeDirectoryPath(const std::string& path,
                              const std::function<bool(const std::string&)>& creator);
// makeDirectoryPath with makeDirectory; the canonical path of what was created, else "".
std::string makeDirectories(const std::string& path);

// How a makeDirectories call ended, for callers that must tell an existing directory from a
// failure (both give "" above).
enum class MakeDirectoriesStatus { Created, AlreadyExists, Failed };
std::string makeDirectories(const std::string& path, MakeDirectoriesStatus& status);

namespace qzs {

// Growable buffer filled by printf-style appends.
class QzsPrintfHelper {
public:
    QzsPrintfHelper();
    virtual ~QzsPrintfHelper();
    QzsPrintfHelper(const QzsPrintfHelper&) = delete;
    QzsPrintfHelper& operator=(const QzsPrintfHelper&) = delete;

    void reserve(uint32_t n);
    void shrink();
    const char* clear();
    const char* vappend(const char* format, va_list args);
    const char* append(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* text() const { return array_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t freeSpace() const { return free_; }
    // True when an append since construction or the last clear was dropped because the
    // text would have outgrown the limit.
    bool truncated() const { return truncated_; }

    static constexpr uint32_t kMaxFreeSpace = 0x43FFFF;

private:
    void grow(uint32_t n);

    char* pos_ = nullptr;
    uint32_t free_ = 0;
    char* array_ = nullptr;
    uint32_t capacity_ = 0;
    bool truncated_ = false;
};

} // namespace qzs

std::string formatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As formatToString; `truncated` tells whether the text was cut at the buffer limit.
std::string formatToString(bool& truncated, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Formats once into a 256-character inline array, or a heap copy for longer texts.
class SmallFormatBuffer {
public:
    SmallFormatBuffer() { inline_[0] = '\0'; }
    ~SmallFormatBuffer();
    SmallFormatBuffer(const SmallFormatBuffer&) = delete;
    SmallFormatBuffer& operator=(const SmallFormatBuffer&) = delete;

    void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* c_str() const { return text_; }
    bool truncated() const { return truncated_; }

private:
    char inline_[256];
    char* text_ = inline_;
    bool truncated_ = false;
};

// " xx" per byte (first to last, or backwards), a new line plus `indent` after each 16th
// byte when more follow, an end of line when `endOfLine`; the stream's format is kept.
std::ostream& printHexBytes(std::ostream& os, const uint8_t* bytes, size_t count,
                            const std::string& indent, bool backwards, bool endOfLine);
