#include "vdl/checkpoint_stream.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdl {

namespace {

constexpr uint32_t kLargestPiece = 2147483646u;

} // namespace

bool VDLStreamInterface::validStreamName(const char* name) {
    if (!name)
        return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
            return false;
    }
    return true;
}

VDLStreamInterface::VDLStreamInterface(const std::string& dir, const std::string& componentName)
    : directory(dir), checkpointComponent(componentName) {
    // Without a directory every stream would be a file of the root folder. A component name
    // comes from the board's instance names, which files the user gives may set: one that could
    // lead out of the directory opens nothing.
    if (dir.empty())
        refusal_ = "no checkpoint directory given";
    else if (componentName.find('/') != std::string::npos || componentName.find("..") != std::string::npos)
        refusal_ = "'" + componentName + "': invalid checkpoint component name";
    registry.registerInterface(IFNAME(), IFREVISION(), this);
}

VDLStreamInterface::~VDLStreamInterface() {
    for (auto& entry : streams) {
        std::fstream& f = *entry.second;
        try {
            if (f.is_open() && !f.fail() && !f.bad())
                f.close();
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
        }
    }
    streams.clear();
}

std::string VDLStreamInterface::pathOf(const std::string& streamName) const {
    if (!refusal_.empty())
        return std::string();
    return directory + "/" + checkpointComponent + "-" + streamName;
}

vrtapi::CAInterface* VDLStreamInterface::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || !*name)
        return nullptr;
    uint32_t rev = 0;
    vrtapi::CAInterface* found = registry.ObtainInterface(name, 0, &rev);
    if (!found || rev < minRev)
        return nullptr;
    if (revOut)
        *revOut = rev;
    return found;
}

bool VDLStreamInterface::canRenameStreams() {
    // Streams go aside only where the folder takes new files; elsewhere each stream file is
    // written as it stands, as opening it for writing does.
    return isUsable() && ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool VDLStreamInterface::renameStream(const char* from, const char* to) {
    if (!refusal_.empty() || !validStreamName(from) || !validStreamName(to))
        return false;
    // Renaming over a stream needs only the directory's rights: one the user may not write is
    // kept, as opening it for writing would refuse, and the copy that was to replace it goes.
    const std::string source = pathOf(from), target = pathOf(to);
    struct stat st, own;
    if (::stat(target.c_str(), &st) == 0 && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        std::remove(source.c_str());
        return false;
    }
    // A stream file with other names, or named through a link, gets the new contents in place, so
    // every name reads the new stream; renaming would leave them the old one.
    if (::lstat(target.c_str(), &own) == 0 && S_ISREG(st.st_mode) && (S_ISLNK(own.st_mode) || st.st_nlink > 1)) {
        const bool copied = copyInto(source, target);
        std::remove(source.c_str());
        return copied;
    }
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool VDLStreamInterface::removeStream(const char* name) {
    if (!refusal_.empty() || !validStreamName(name))
        return false;
    return std::remove(pathOf(name).c_str()) == 0;
}

bool VDLStreamInterface::copyInto(const std::string& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.write(buffer, in.gcount());
        if (!out)
            return false;
    }
    if (in.bad())
        return false;
    out.flush();
    out.close();
    return !out.fail();
}

int32_t VDLStreamInterface::open(const char* name, int32_t mode) {
    if (!refusal_.empty() || !validStreamName(name))
        return -1;
    std::ios::openmode how = std::ios::in | std::ios::binary;
    if (mode == 1)
        how = std::ios::out | std::ios::binary | std::ios::trunc;
    else if (mode == 2)
        how = std::ios::out | std::ios::binary | std::ios::app;
    std::unique_ptr<std::fstream> f;
    try {
        f.reset(new std::fstream);
        f->open(pathOf(name), how);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return -1;
    }
    const int32_t handle = nextHandle++;
    streams[handle] = std::move(f);
    return handle;
}

void VDLStreamInterface::close(int32_t handle) {
    auto it = streams.find(handle);
    if (it == streams.end())
        return;
    try {
        if (it->second->is_open())
            it->second->close();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    streams.erase(it);
}

int32_t VDLStreamInterface::read(int32_t handle, void* buffer, uint32_t size) {
    auto it = streams.find(handle);
    if (it == streams.end() || !it->second->is_open() || size > kLargestPiece || (!buffer && size))
        return -1;
    std::fstream& f = *it->second;
    try {
        if (!f.good())
            return 0;
        f.read(static_cast<char*>(buffer), std::streamsize(size));
        return int32_t(f.gcount());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return -1;
    }
}

int32_t VDLStreamInterface::write(int32_t handle, const void* bytes, uint32_t size) {
    auto it = streams.find(handle);
    if (it == streams.end() || !it->second->is_open() || size > kLargestPiece || (!bytes && size))
        return -1;
    std::fstream& f = *it->second;
    try {
        // A stream that failed once never recovers: say so instead of 0, so
        // that a caller repeating its write stops.
        if (!f.good())
            return -1;
        const std::streampos before = f.tellp();
        f.write(static_cast<const char*>(bytes), std::streamsize(size));
        f.flush();   // a full disk shows here, not at close
        if (!f.good())
            return -1;
        const std::streamoff advanced = f.tellp() - before;
        if (size > 0 && advanced <= 0)
            return -1;
        return int32_t(advanced);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return -1;
    }
}

} // namespace vdl
