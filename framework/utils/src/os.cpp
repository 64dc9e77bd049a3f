#include "vqm/os.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <libgen.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "vqm/environment.h"

namespace {
// Libraries are opened under the process-wide DlMutex, resolved while the module loads.
struct AtLoad {
    AtLoad() { vqm::holdDlMutexUntilExit(); }
} g_atLoad;
} // namespace

int getTimeOfDayMicroseconds(uint64_t& out) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return errno;
    out = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
    return 0;
}

int getMonotonicMicroseconds(uint64_t& out) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return errno;
    out = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return 0;
}

int getProcessCpuTimesMicroseconds(uint64_t out[2]) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return errno;
    out[0] = static_cast<uint64_t>(ru.ru_utime.tv_sec) * 1000000u +
             static_cast<uint64_t>(ru.ru_utime.tv_usec);
    out[1] = static_cast<uint64_t>(ru.ru_stime.tv_sec) * 1000000u +
             static_cast<uint64_t>(ru.ru_stime.tv_usec);
    return 0;
}

bool toLocalTime(const time_t* t, struct tm* out) { return t && out && localtime_r(t, out) != nullptr; }
bool toUniversalTime(const time_t* t, struct tm* out) { return t && out && gmtime_r(t, out) != nullptr; }

namespace {

std::string dirnameOf(const char* path) {
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    return dirname(copy.data());
}

std::string basenameOf(const std::string& path) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return basename(copy.data());
}

std::string dirnameOf(const std::string& path) { return dirnameOf(path.c_str()); }

} // namespace

int getExecutableDirectory(std::string& out) {
    size_t size = 0;
    char* buffer = nullptr;
    ssize_t length = 0;
    std::string path;
    for (;;) {
        size += 256;
        char* grown = static_cast<char*>(std::realloc(buffer, size));
        if (!grown) {
            int e = errno;
            std::free(buffer);
            if (e != 0)
                return e;
            buffer = nullptr;
            break;
        }
        buffer = grown;
        errno = 0;
        length = readlink("/proc/self/exe", buffer, size);
        if (length < 0) {
            int e = errno;
            std::free(buffer);
            if (e != 0)
                return e;
            buffer = nullptr;
            break;
        }
        if (static_cast<size_t>(length) < size)
            break; // complete: shorter than the buffer
    }
    if (buffer) {
        path.assign(buffer, static_cast<size_t>(length));
        std::free(buffer);
    }
    char* canonical = realpath(path.c_str(), nullptr);
    if (!canonical)
        return errno;
    out = dirnameOf(canonical);
    std::free(canonical);
    return 0;
}

int getModuleDirectory(const void* address, std::string& out) {
    Dl_info info;
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return EINVAL;
    char* canonical = realpath(info.dli_fname, nullptr);
    if (!canonical)
        return errno;
    out = dirnameOf(canonical);
    std::free(canonical);
    return 0;
}

std::string getDlErrorText() {
    const char* e = dlerror();
    return e ? std::string(e) : std::string();
}

void* openSharedLibraryLocked(const std::string& path) {
    if (path.empty())
        return nullptr;
    mfw::MutexLock lock(vqm::dlMutex());
    return dlopen(path.c_str(), RTLD_NOW);
}

void* openSharedLibraryLocked(const std::string& path, int flags) {
    if (path.empty())
        return nullptr;
    mfw::MutexLock lock(vqm::dlMutex());
    return dlopen(path.c_str(), flags);
}

void* loadSharedLibraryBesideModule(const void* address, const std::string& fileName, std::ostream& errors) {
    std::string first, second;
    std::string dir;
    if (getModuleDirectory(address, dir) == 0) {
        if (void* h = openSharedLibraryLocked(dir + "/" + fileName))
            return h;
        first = getDlErrorText();
    }
    dir.clear();
    if (getExecutableDirectory(dir) == 0) {
        if (void* h = openSharedLibraryLocked(dir + "/" + fileName))
            return h;
        second = getDlErrorText();
    }
    if (void* h = openSharedLibraryLocked(fileName))
        return h;
    errors << first << std::endl;
    errors << second << std::endl;
    errors << getDlErrorText() << std::endl;
    return nullptr;
}

bool closeSharedLibrary(void* handle) { return handle && dlclose(handle) == 0; }

void* findSharedLibrarySymbol(void* handle, const std::string& name) { return dlsym(handle, name.c_str()); }

void* findGlobalSymbol(const std::string& name) { return dlsym(RTLD_DEFAULT, name.c_str()); }

bool describeCodeAddress(const void* address, std::string& name, uint64_t& offset) {
    Dl_info info;
    if (!address || dladdr(address, &info) == 0 || !info.dli_sname)
        return false;
    offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    if (demangled && status == 0)
        name = demangled;
    else
        name = info.dli_sname;
    std::free(demangled);
    return true;
}

std::string getCurrentDirectory() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer))
        return buffer;
    if (errno != ERANGE)
        return std::string();
    char* p = getcwd(nullptr, 0);
    if (!p)
        return std::string();
    std::string s(p);
    std::free(p);
    return s;
}

bool isDirectory(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string getCanonicalPath(const std::string& path) {
    if (path.empty())
        return std::string();
    char* p = realpath(path.c_str(), nullptr);
    if (!p)
        return std::string();
    std::string s(p);
    std::free(p);
    return s;
}

std::string getCanonicalFilePath(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::string();
    return getCanonicalPath(path);
}

std::string findFileInDirectory(const std::string& directory, const std::string& name) {
    if (directory.empty() || name.empty())
        return std::string();
    std::string candidate = directory + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::string();
    return getCanonicalPath(candidate);
}

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

namespace {

// The shared walk; `existed` tells an existing last directory from a failure.
std::string makePath(const std::string& path, const std::function<bool(const std::string&)>& creator,
                     bool& existed) {
    existed = false;
    if (path.empty() || path[0] != '/')
        return std::string();
    std::list<std::string> components;
    int skip = 0;
    std::string rest = path;
    while (rest != "/" && rest != "//") {
        std::string base = basenameOf(rest);
        rest = dirnameOf(rest);
        if (base == "..")
            ++skip;
        else if (base == "." || base.empty())
            ;
        else if (skip > 0)
            --skip;
        else
            components.push_front(base);
    }
    if (skip != 0)
        return std::string();
    std::string built = rest;
    bool createdLast = false;
    for (const std::string& c : components) {
        built += c;
        struct stat st;
        if (::stat(built.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (!creator || !creator(built))
                return std::string();
            createdLast = true;
        } else {
            createdLast = false;
        }
        built += "/";
    }
    if (!createdLast) {
        existed = !components.empty();
        return std::string();
    }
    return built;
}

} // namespace

std::string makeDirectoryPath(const std::string& path, const std::function<bool(const std::string&)>& creator) {
    bool existed;
    return makePath(path, creator, existed);
}

std::string makeDirectories(const std::string& path, MakeDirectoriesStatus& status) {
    bool existed = false;
    std::string built = makePath(path, [](const std::string& p) { return makeDirectory(p); }, existed);
    if (built.empty()) {
        status = existed ? MakeDirectoriesStatus::AlreadyExists : MakeDirectoriesStatus::Failed;
        return std::string();
    }
    std::string canonical = getCanonicalPath(built);
    status = canonical.empty() ? MakeDirectoriesStatus::Failed : MakeDirectoriesStatus::Created;
    return canonical;
}

std::string makeDirectories(const std::string& path) {
    MakeDirectoriesStatus status;
    return makeDirectories(path, status);
}

// ---- text formatting ----

namespace qzs {

QzsPrintfHelper::QzsPrintfHelper() {
    array_ = new char[256 + 4];
    array_[0] = '\0';
    capacity_ = 256;
    free_ = 256;
    pos_ = array_;
}

QzsPrintfHelper::~QzsPrintfHelper() { delete[] array_; }

void QzsPrintfHelper::grow(uint32_t n) {
    uint64_t wanted = static_cast<uint64_t>(capacity_) + 2u * static_cast<uint64_t>(n);
    if (wanted > UINT32_MAX - 4)
        throw std::bad_alloc();
    uint32_t capacity = static_cast<uint32_t>(wanted);
    char* fresh = new char[capacity + 4]; // the old array stays when this throws
    size_t used = static_cast<size_t>(pos_ - array_);
    std::memcpy(fresh, array_, used);
    delete[] array_;
    array_ = fresh;
    capacity_ = capacity;
    pos_ = array_ + used;
    *pos_ = '\0';
    free_ = capacity_ - static_cast<uint32_t>(used);
}

void QzsPrintfHelper::reserve(uint32_t n) {
    if (n < free_)
        return;
    grow(n);
}

void QzsPrintfHelper::shrink() {
    delete[] array_;
    array_ = nullptr;
    array_ = new char[2 + 4];
    array_[0] = '\0';
    capacity_ = 2;
    free_ = 2;
    pos_ = array_;
    truncated_ = false;
}

const char* QzsPrintfHelper::clear() {
    if (array_) {
        pos_ = array_;
        free_ = capacity_;
        array_[0] = '\0';
    }
    truncated_ = false;
    return array_;
}

const char* QzsPrintfHelper::vappend(const char* format, va_list args) {
    size_t skipped = std::strlen(pos_);
    pos_ += skipped;
    free_ -= static_cast<uint32_t>(skipped);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(pos_, free_, format, copy);
        va_end(copy);
        uint64_t length = n < 0 ? 2u * static_cast<uint64_t>(free_) : static_cast<uint64_t>(n);
        if (length + 1 < free_)
            return array_;
        uint64_t growth = 2u * length;
        uint64_t newFree = free_ + 2u * growth;
        if (growth > UINT32_MAX || newFree > kMaxFreeSpace) {
            // Too long: the append is dropped and the earlier text kept.
            *pos_ = '\0';
            if (free_ > 0)
                pos_[free_ - 1] = '\0';
            truncated_ = true;
            return array_;
        }
        grow(static_cast<uint32_t>(growth));
    }
}

const char* QzsPrintfHelper::append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* r = vappend(format, args);
    va_end(args);
    return r;
}

} // namespace qzs

namespace {
std::string vformat(bool& truncated, const char* format, va_list args) {
    qzs::QzsPrintfHelper h;
    h.vappend(format, args);
    truncated = h.truncated();
    return h.text();
}
} // namespace

std::string formatToString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool truncated;
    std::string s = vformat(truncated, format, args);
    va_end(args);
    return s;
}

std::string formatToString(bool& truncated, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = vformat(truncated, format, args);
    va_end(args);
    return s;
}

SmallFormatBuffer::~SmallFormatBuffer() {
    if (text_ != inline_)
        delete[] text_;
}

void SmallFormatBuffer::format(const char* format, ...) {
    if (text_ != inline_)
        delete[] text_;
    text_ = inline_;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(inline_, 255, format, copy);
    va_end(copy);
    truncated_ = false;
    if (n < 0 || n > 253) {
        qzs::QzsPrintfHelper h;
        h.vappend(format, args);
        truncated_ = h.truncated();
        size_t len = std::strlen(h.text());
        char* copyText = new char[len + 1];
        std::memcpy(copyText, h.text(), len + 1);
        text_ = copyText;
    }
    va_end(args);
}

std::ostream& printHexBytes(std::ostream& os, const uint8_t* bytes, size_t count, const std::string& indent,
                            bool backwards, bool endOfLine) {
    char fill = os.fill();
    std::streamsize width = os.width();
    std::ios_base::fmtflags flags = os.flags();
    os.width(0);
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = backwards ? bytes[count - 1 - i] : bytes[i];
        os << " ";
        os.setf(std::ios_base::hex, std::ios_base::basefield);
        os << std::setw(2) << std::setfill('0') << static_cast<unsigned>(b);
        if ((i + 1) % 16 == 0 && i + 1 < count)
            os << "\n" << indent;
    }
    if (endOfLine)
        os << std::endl;
    os.fill(fill);
    os.width(width);
    os.flags(flags);
    return os;
}
