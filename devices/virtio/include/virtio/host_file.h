// Host files behind the legacy virtio devices: the block device's image and the objects of the
// 9P device's shared directory. Every object is held by descriptor (O_PATH), and every step from
// one object to the next resolves exactly one name with O_NOFOLLOW beneath a parent descriptor,
// so no symbolic link is ever followed and no walk leaves the shared directory. The host may
// still move a held directory out of it: every step from a directory first checks, by device
// and inode up its chain of "..", that it still lies beneath the root (ENOENT when not).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace mfw_virtio {

// A host failure: a POSIX error number (sent to target software unchanged) and a message.
class FileException : public std::exception {
public:
    FileException(int error, const std::string& message);
    int error() const { return error_; }
    // The message alone, without the error number that what() appends.
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int error_;
    std::string message_, text_;
};

struct FileAttributes {
    uint64_t inode = 0, mode = 0, nlink = 0, uid = 0, gid = 0, rdev = 0, size = 0, blksize = 0, blocks = 0;
    uint64_t atime = 0, mtime = 0, ctime = 0;
};

struct DirectoryEntry {
    uint64_t position = 0; // host offset of the next entry
    std::string name;
    bool regular = false, directory = false, symlink = false;
    uint32_t mtime = 0;
    uint64_t inode = 0;
};

// Opens a disk image in place and locks it: exclusive for read-write, shared for read-only, so
// two devices (or two programs) never write one image. Returns the descriptor, or -1 with
// `error` saying why in a few words (the caller names the file): kReadOnlyImage when the image
// could be read but not written. With `onlyDisks` a file that is no regular file or block device
// is refused too.
int openLockedImage(const std::string& path, bool writable, std::string& error, bool onlyDisks = true);
constexpr const char* kReadOnlyImage = "the image is read-only";

// Test seam: while non-zero, every host file read fails with this error number, as a disk
// that answers EIO would.
void injectReadError(int error);
int injectedReadError();

class HostFile {
public:
    // The shared object itself (a directory, or a lone file; it may be reached through links).
    static std::unique_ptr<HostFile> openRoot(const std::string& path);
    // A disk image opened in place for reading (and writing), locked (see openLockedImage).
    static std::unique_ptr<HostFile> openImage(const std::string& path, bool writable);
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // A second handle on the same object (attributes read again).
    std::unique_ptr<HostFile> duplicate() const;
    // One name beneath this directory; ".." goes to the parent, and stays at the root.
    std::unique_ptr<HostFile> lookup(const std::string& name) const;
    std::unique_ptr<HostFile> createFile(const std::string& name, uint32_t mode, bool exclusive = false) const;
    std::unique_ptr<HostFile> createDirectory(const std::string& name, uint32_t mode) const;
    std::unique_ptr<HostFile> createSymlink(const std::string& name, const std::string& target) const;

    void open(bool readable, bool writable, bool append);
    void close();
    bool isOpen() const { return open_; }
    uint64_t read(uint64_t offset, void* buffer, uint64_t length);
    uint64_t write(uint64_t offset, const void* data, uint64_t length);
    void flush();
    void truncate(uint64_t size);
    void setMode(uint32_t mode);
    std::string readLink() const;
    void renameInto(const HostFile& directory, const std::string& name);
    void remove();
    FileAttributes stat() const;
    // The entry after `position` (0: the first); false at the end.
    bool readDirectoryEntry(uint64_t position, DirectoryEntry& entry);

    bool isRegular() const { return S_ISREG(mode_); }
    bool isDirectory() const { return S_ISDIR(mode_); }
    bool isSymlink() const { return S_ISLNK(mode_); }
    bool isRoot() const { return root_; }
    uint64_t inode() const { return inode_; }
    uint32_t mtime() const { return mtime_; }
    const std::string& name() const { return name_; }
    // A descriptive path for messages (the root's path and the names walked).
    const std::string& path() const { return path_; }

private:
    HostFile() = default;
    static void checkName(const std::string& name, bool creating);
    std::unique_ptr<HostFile> child(const std::string& name) const;
    void readAttributes();
    void requireDirectory(const char* message) const;
    // Fails with ENOENT unless the directory `dir` still lies beneath the root.
    void requireBeneathRoot(int dir) const;
    // The directory this object's steps start from: itself, or its parent for a non-directory.
    int home() const { return isDirectory() ? object_ : parent_; }

    // An O_PATH descriptor shared by every HostFile that names its object: a clone or a walked
    // child holds no descriptor of its own for what another already holds.
    struct Descriptor {
        explicit Descriptor(int f) : fd(f) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        const int fd;
    };
    using Shared = std::shared_ptr<const Descriptor>;
    static Shared share(int fd) { return fd >= 0 ? std::make_shared<const Descriptor>(fd) : nullptr; }
    void holdObject(Shared d) { objectRef_ = std::move(d); object_ = objectRef_ ? objectRef_->fd : -1; }
    void holdParent(Shared d) { parentRef_ = std::move(d); parent_ = parentRef_ ? parentRef_->fd : -1; }

    Shared objectRef_, parentRef_;
    int object_ = -1;  // O_PATH descriptor of the object
    int parent_ = -1;  // O_PATH descriptor of its directory (-1 for the root and images)
    int io_ = -1;      // open descriptor for reading and writing
    void* dir_ = nullptr; // DIR* while a directory is open
    uint64_t lastPosition_ = 0;
    bool open_ = false;
    bool root_ = false;
    uint64_t rootDev_ = 0, rootIno_ = 0;
    uint32_t mode_ = 0;
    uint64_t inode_ = 0, dev_ = 0;
    uint32_t mtime_ = 0;
    std::string name_;
    std::string path_;
};

} // namespace mfw_virtio
