/*
 * Reaches host files, directories and disk images through descriptors, and reports most failures
 * as a FileException carrying the errno value. A HostFile keeps an O_PATH descriptor for the
 * object itself and, for an entry below the root, its parent's descriptor and its name; open()
 * then adds a descriptor for data or a directory stream. Handles begin at openRoot() or
 * openImage(), and lookup() and the create methods derive further ones that carry the root's
 * device and inode numbers. Operations that go by name or reopen the object first walk up to that
 * root with requireBeneathRoot(). openLockedImage() alone reports by return value, error text and
 * errno.
 */
#include "virtio/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace mfw_virtio {

// The text joins both parts: error 9 with "Not open!" reads "Not open! (error 9)".
FileException::FileException(int error, const std::string& message)
    : error_(error), message_(message), text_(message + " (error " + std::to_string(error) + ")") {}

namespace {

[[noreturn]] void fail(int error, const std::string& message) { throw FileException(error, message); }

// O_PATH needs no read permission and does not start I/O, so a FIFO or device is not disturbed.
// With O_NOFOLLOW a symlink yields a descriptor for the link itself. Returns -1 with errno set on
// failure.
int openPath(int dir, const std::string& name) {
    return ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// The O_PATH descriptor names the object itself; /proc resolves it without a name.
std::string selfPath(int object) { return "/proc/self/fd/" + std::to_string(object); }

// Zero means no injected error. The value is shared by every HostFile and stays in force until
// another is stored; reading it does not clear it.
std::atomic<int> injectedError{0};

} // namespace

void injectReadError(int error) { injectedError.store(error); }
int injectedReadError() { return injectedError.load(); }

// Returns a descriptor the caller must close, with the lock already taken, or -1 with both the
// text and errno set. The lock belongs to the open file, so it lasts until the last duplicate of
// the descriptor is closed, and a second open in the same process conflicts with it too.
int openLockedImage(const std::string& path, bool writable, std::string& error, bool onlyDisks) {
    // O_NONBLOCK: a FIFO in the image's place is refused below instead of waiting for a writer.
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the second open and the close below may overwrite errno.
        const int e = errno;
        // A file the user may read but not write: say so, rather than "Permission denied".
        int readable = -1;
        // Only a failed open for writing is tried again read-only. A file with mode 0444 opened by
        // an ordinary user gives EACCES, the second open succeeds, and the caller gets
        // kReadOnlyImage as text with errno still EACCES.
        if (writable && (e == EACCES || e == EPERM || e == EROFS))
            readable = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (readable >= 0) {
            ::close(readable);
            error = kReadOnlyImage;
        } else {
            error = e == EISDIR ? "a directory, not a disk image" : std::strerror(e);
        }
        errno = e;
        return -1;
    }
    struct ::stat st {};
    // Kept as a number so that a failed fstat is reported as itself, before st_mode is looked at.
    const int statError = ::fstat(fd, &st) != 0 ? errno : 0;
    if (statError || (onlyDisks && !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))) {
        // A directory opened read-only gets this far and becomes EISDIR; opened for writing, it
        // already failed in open(). A FIFO or character device becomes EINVAL.
        const int e = statError ? statError : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        error = statError ? std::string(std::strerror(e))
                : e == EISDIR ? std::string("a directory, not a disk image")
                              : std::string("not a regular file or block device");
        ::close(fd);
        errno = e;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Another device (or program) writing the same image would corrupt it.
    if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        // LOCK_NB makes a conflict fail at once. Several read-only users can share an image, but a
        // writer needs it alone.
        const int e = errno;
        error = "the image is already in use; give each device its own image file";
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The path is followed if it is a symlink, unlike the names below it, so the root is the link's
// target. The root may also be a plain file.
std::unique_ptr<HostFile> HostFile::openRoot(const std::string& path) {
    std::unique_ptr<HostFile> f(new HostFile());
    f->holdObject(share(::open(path.c_str(), O_PATH | O_CLOEXEC)));
    if (f->object_ < 0) fail(errno, "Can't stat " + path + "!");
    f->path_ = path;
    f->readAttributes();
    f->root_ = true;
    // Device and inode together identify the root, and every handle derived from this one copies
    // them. They come from readAttributes(), which therefore has to run first.
    f->rootDev_ = f->dev_;
    f->rootIno_ = f->inode_;
    return f;
}

// The handle comes back already open, so open() on it answers EBUSY until close() is called.
std::unique_ptr<HostFile> HostFile::openImage(const std::string& path, bool writable) {
    std::string error;
    const int fd = openLockedImage(path, writable, error);
    if (fd < 0) fail(errno ? errno : EACCES, error);
    std::unique_ptr<HostFile> f(new HostFile());
    // Stored before anything else can throw, so the destructor closes the descriptor on a later
    // failure.
    f->io_ = fd;
    // The duplicate refers to the same open file and so to the same lock: the image stays locked
    // after close() gives up io_, for as long as the object descriptor lives.
    f->holdObject(share(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
    f->path_ = path;
    f->open_ = true;
    struct ::stat st;
    if (::fstat(fd, &st) != 0) fail(errno, "Can't stat " + path + "!");
    f->mode_ = st.st_mode;
    f->inode_ = st.st_ino;
    f->dev_ = st.st_dev;
    f->mtime_ = uint32_t(st.st_mtime);
    return f;
}

// Handles pass these descriptors on to each other through objectRef_ and parentRef_, so the number
// must stay open until the last of them lets go.
HostFile::Descriptor::~Descriptor() { ::close(fd); }

// closedir() also closes the descriptor under the stream. close() resets both fields, so nothing
// is closed twice here, and errors are ignored because a destructor must not throw.
HostFile::~HostFile() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
    if (io_ >= 0) ::close(io_);
}

// The empty path with AT_EMPTY_PATH asks about the descriptor, not a name, so a rename on the host
// does not change which object is described. The type and identity kept here are what
// isDirectory(), isSymlink() and the check in open() depend on.
void HostFile::readAttributes() {
    struct ::stat st;
    if (::fstatat(object_, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "Can't stat " + path_ + "!");
    mode_ = st.st_mode;
    inode_ = st.st_ino;
    dev_ = st.st_dev;
    // Cut to 32 bits here; stat() reports the full time.
    mtime_ = uint32_t(st.st_mtime);
}

// A slash would turn the name into a path of several steps, and a NUL would cut it short at
// c_str(): "a", NUL, "b" would reach the host as "a". The dot names are fine for a lookup but
// cannot be created or used as a rename target.
void HostFile::checkName(const std::string& name, bool creating) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        fail(EINVAL, "Invalid name!");
    if (creating && (name == "." || name == "..")) fail(EINVAL, "Invalid name!");
}

void HostFile::requireDirectory(const char* message) const {
    if (!isDirectory()) fail(ENOTDIR, message);
}

// Climbs ".." from dir until it meets the root's device and inode. With /srv/share as root and dir
// at /srv/share/a/b, the rounds see b, a and share, then stop. The check is needed because the
// host can move a directory out of the tree while a handle to it is held. A negative dir skips the
// loop and ends in ENOENT.
void HostFile::requireBeneathRoot(int dir) const {
    if (root_) return;
    // Deeper than any path the host can name: a loop cut short, never an endless walk.
    constexpr int kMaxDepth = 4096;
    // The walk closes each descriptor it leaves, so it works on a duplicate and the caller's stays
    // open.
    int d = dir >= 0 ? ::fcntl(dir, F_DUPFD_CLOEXEC, 0) : -1;
    // A host call that fails (no descriptor left, say) is its own error, not a way out.
    int hostError = d < 0 && dir >= 0 ? errno : 0;
    bool beneath = false;
    for (int depth = 0; d >= 0 && depth < kMaxDepth; ++depth) {
        struct ::stat here, up;
        if (::fstat(d, &here) != 0) {
            hostError = errno;
            break;
        }
        // Both numbers are compared, since inode numbers repeat between file systems.
        if (here.st_dev == rootDev_ && here.st_ino == rootIno_) {
            beneath = true;
            break;
        }
        const int u = ::openat(d, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (u < 0) hostError = errno;
        ::close(d);
        // Taken over even when it is -1, so that the close after the loop does not touch the
        // descriptor closed just above.
        d = u;
        // The host's own "/" is its own parent: the chain left the shared directory.
        if (d < 0 || ::fstat(d, &up) != 0 || (up.st_dev == here.st_dev && up.st_ino == here.st_ino)) break;
    }
    if (d >= 0) ::close(d);
    // A host error wins over ENOENT: running out of descriptors shows up as EMFILE, not as a
    // directory that has moved away.
    if (!beneath && hostError) fail(hostError, "Can't stat " + path_ + "!");
    if (!beneath) fail(ENOENT, path_ + " is no longer inside the shared directory!");
}

// Shares the object and parent descriptors but copies neither io_, dir_ nor open_, so the new
// handle has to be opened separately. Attributes are read afresh.
std::unique_ptr<HostFile> HostFile::duplicate() const {
    std::unique_ptr<HostFile> f(new HostFile());
    f->holdObject(objectRef_);
    f->holdParent(parentRef_);
    f->root_ = root_;
    f->rootDev_ = rootDev_;
    f->rootIno_ = rootIno_;
    f->name_ = name_;
    f->path_ = path_;
    f->readAttributes();
    return f;
}

// Does no checks of its own: callers have already validated the name and the directory. A missing
// entry fails with the host's errno.
std::unique_ptr<HostFile> HostFile::child(const std::string& name) const {
    std::unique_ptr<HostFile> f(new HostFile());
    f->rootDev_ = rootDev_;
    f->rootIno_ = rootIno_;
    f->path_ = path_ + "/" + name;
    f->holdObject(share(openPath(object_, name)));
    if (f->object_ < 0) fail(errno, "Can't stat " + f->path_ + "!");
    f->readAttributes();
    // The parent's descriptor and the name are kept together, since open(), renameInto() and
    // remove() address the entry by that pair.
    f->holdParent(objectRef_);
    f->name_ = name;
    return f;
}

std::unique_ptr<HostFile> HostFile::lookup(const std::string& name) const {
    requireDirectory("Failed to find a file in a non-directory!");
    checkName(name, false);
    requireBeneathRoot(object_);
    if (name == ".") return duplicate();
    if (name == "..") {
        // At the root ".." stays at the root, as it does for "/" on the host. The number
        // comparison also covers a handle that reached the root without having root_ set.
        if (root_ || (dev_ == rootDev_ && inode_ == rootIno_)) return duplicate();
        std::unique_ptr<HostFile> f(new HostFile());
        f->rootDev_ = rootDev_;
        f->rootIno_ = rootIno_;
        f->path_ = path_ + "/..";
        f->holdObject(share(::openat(object_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)));
        if (f->object_ < 0) fail(errno, "Can't stat " + f->path_ + "!");
        f->readAttributes();
        // Marking the root gives it no parent, which makes renameInto() and remove() refuse it.
        if (f->dev_ == rootDev_ && f->inode_ == rootIno_) {
            f->root_ = true;
        } else {
            f->holdParent(share(::openat(f->object_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)));
            // The name under its parent, for rename and remove.
            DIR* d = nullptr;
            // An O_PATH descriptor cannot be listed, so the parent is opened again for reading.
            // Once fdopendir() succeeds, closedir() closes pd as well.
            const int pd = ::openat(f->object_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (pd >= 0 && (d = ::fdopendir(pd)) != nullptr) {
                while (dirent* e = ::readdir(d))
                    if (e->d_ino == f->inode_ && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
                        // The step up gives no name, so the entry is found by its inode number. If
                        // the parent can't be listed or nothing matches, name_ stays empty and the
                        // lookup still succeeds.
                        f->name_ = e->d_name;
                        break;
                    }
                ::closedir(d);
            } else if (pd >= 0) {
                ::close(pd);
            }
        }
        return f;
    }
    return child(name);
}

// Without exclusive an existing file is accepted with its contents, as O_TRUNC is not given. The
// mask drops the set-id and sticky bits, so 04755 becomes 0755, and the process umask still
// applies. The descriptor is closed again: the returned handle is not open.
std::unique_ptr<HostFile> HostFile::createFile(const std::string& name, uint32_t mode, bool exclusive) const {
    requireDirectory("Failed to create a file in a non-directory!");
    checkName(name, true);
    requireBeneathRoot(object_);
    // O_NOFOLLOW: a dangling link in the name's place is refused, not created through.
    const int fd = ::openat(object_, name.c_str(),
                            O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : 0), mode & 0777);
    if (fd < 0) fail(errno, "Failed to create a file!");
    ::close(fd);
    return child(name);
}

// A name that already exists fails with EEXIST, whatever kind of object holds it.
std::unique_ptr<HostFile> HostFile::createDirectory(const std::string& name, uint32_t mode) const {
    requireDirectory("Failed to create a directory in a non-directory!");
    checkName(name, true);
    requireBeneathRoot(object_);
    if (::mkdirat(object_, name.c_str(), mode & 0777) != 0) fail(errno, "Failed to create a file!");
    return child(name);
}

std::unique_ptr<HostFile> HostFile::createSymlink(const std::string& name, const std::string& target) const {
    requireDirectory("Failed to create a file in a non-directory!");
    checkName(name, true);
    requireBeneathRoot(object_);
    // The target is stored as text; the server never resolves it.
    if (::symlinkat(target.c_str(), object_, name.c_str()) != 0) fail(errno, "Failed to create a symlink!");
    // Works even for a dangling link, because child() takes the link itself and does not follow
    // it.
    return child(name);
}

void HostFile::open(bool readable, bool writable, bool append) {
    if (open_) fail(EBUSY, "Already open!");
    if (isSymlink()) fail(ELOOP, "Failed to open a file!");
    requireBeneathRoot(home());
    if (isDirectory()) {
        if (!readable || writable || append) fail(EACCES, "Directory must be open for read not write!");
        // Opening "." under the O_PATH descriptor gives a listable one with a position of its own,
        // without using the directory's name.
        const int fd = ::openat(object_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!d) {
            // Saved before close() can change it.
            const int e = errno;
            if (fd >= 0) ::close(fd);
            fail(e, "Failed to open a directory!");
        }
        dir_ = d;
        lastPosition_ = 0;
    } else {
        // With neither flag set the file is opened read-only.
        int flags = readable && writable ? O_RDWR : writable ? O_WRONLY : O_RDONLY;
        if (append) flags |= O_APPEND;
        // O_NONBLOCK: a FIFO opens at once (or is refused) instead of waiting for its other end
        // in the simulation thread; the descriptor blocks as usual afterwards.
        flags |= O_NONBLOCK | O_CLOEXEC;
        // A root that is a file has no parent: its own descriptor reopens it.
        const int fd = parent_ >= 0 ? ::openat(parent_, name_.c_str(), flags | O_NOFOLLOW)
                                    : ::open(selfPath(object_).c_str(), flags);
        if (fd < 0) fail(errno, "Failed to open a file!");
        struct ::stat st;
        // The open went by name, and the host may have put another file there since the lookup.
        // Device and inode must still match those of this handle. As the flags contain neither
        // O_CREAT nor O_TRUNC, a wrong file is left unchanged.
        if (::fstat(fd, &st) != 0 || st.st_ino != inode_ || st.st_dev != dev_) {
            ::close(fd);
            fail(ENOENT, "Failed to open a file!");
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        io_ = fd;
    }
    open_ = true;
}

void HostFile::close() {
    if (!open_) fail(EBADF, "Not open!");
    // The host gives a handle up even when its close fails: it is never closed again.
    if (dir_) {
        DIR* const d = static_cast<DIR*>(dir_);
        dir_ = nullptr;
        if (::closedir(d) != 0) {
            open_ = false;
            fail(errno, "Failed to close a directory!");
        }
    } else {
        const int fd = io_;
        // Cleared before the call, because the destructor closes whatever io_ still holds and the
        // number may by then belong to another open file.
        io_ = -1;
        if (::close(fd) != 0) {
            open_ = false;
            fail(errno, "Failed to close a file!");
        }
    }
    open_ = false;
}

// Returns the bytes actually read: in a 100-byte file, offset 90 with length 50 gives 10, and an
// offset at the end gives 0. pread() leaves the descriptor's own position alone.
uint64_t HostFile::read(uint64_t offset, void* buffer, uint64_t length) {
    if (!open_) fail(EBADF, "Not open!");
    if (dir_) fail(EISDIR, "Can't read from a directory!");
    if (const int e = injectedReadError()) fail(e, "Failed to read a file!");
    const ssize_t n = ::pread(io_, buffer, length, off_t(offset));
    if (n < 0) fail(errno, "Failed to read a file!");
    return uint64_t(n);
}

// May write fewer bytes than asked, so the caller must use the returned count. On Linux a file
// opened with append gets the data at its end, whatever the offset.
uint64_t HostFile::write(uint64_t offset, const void* data, uint64_t length) {
    if (!open_) fail(EBADF, "Not open!");
    if (dir_) fail(EISDIR, "Can't write to a directory!");
    const ssize_t n = ::pwrite(io_, data, length, off_t(offset));
    if (n < 0) fail(errno, "Failed to write a file!");
    return uint64_t(n);
}

void HostFile::flush() {
    if (!open_) fail(EBADF, "Not open!");
    if (dir_) fail(EISDIR, "Can't flush a directory!");
    // Waits for the data and the metadata needed to read it back, such as a new size, but not for
    // timestamps.
    if (::fdatasync(io_) != 0) fail(errno, "Failed to flush a file!");
}

void HostFile::truncate(uint64_t size) {
    if (isDirectory()) fail(EISDIR, "Can't truncate a directory!");
    if (isSymlink()) fail(ELOOP, "Failed to truncate a file!");
    // A descriptor open for writing is used directly. A handle that is closed or open only for
    // reading goes through the path below, where the host checks write permission again. Growing a
    // file fills it with zeros.
    if (io_ >= 0 && (::fcntl(io_, F_GETFL) & O_ACCMODE) != O_RDONLY) {
        if (::ftruncate(io_, off_t(size)) != 0) fail(errno, "Failed to truncate a file!");
        return;
    }
    requireBeneathRoot(home());
    // By the object's own name, never an open of it: a FIFO answers EINVAL instead of waiting for
    // a reader in the simulation thread.
    if (::truncate(selfPath(object_).c_str(), off_t(size)) != 0) fail(errno, "Failed to truncate a file!");
}

// Goes through /proc because fchmod() refuses an O_PATH descriptor. Only the nine permission bits
// are passed, so set-id and sticky bits are cleared.
void HostFile::setMode(uint32_t mode) {
    if (isSymlink()) fail(ELOOP, "Failed to set the file's mode!");
    requireBeneathRoot(home());
    if (::chmod(selfPath(object_).c_str(), mode & 0777) != 0) fail(errno, "Failed to set the file's mode!");
}

std::string HostFile::readLink() const {
    char buffer[4096];
    // The empty name reads the link that object_ itself refers to. No terminator is written, so
    // the returned count gives the length.
    const ssize_t n = ::readlinkat(object_, "", buffer, sizeof buffer);
    if (n < 0) {
        int e = errno;
        // Read through its descriptor, an object that is no link answers ENOENT; by its path
        // (what the target's readlink means) it is EINVAL.
        struct ::stat st;
        if (e == ENOENT && ::fstatat(object_, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
            e = EINVAL;
        fail(e, "Failed to read link!");
    }
    return std::string(buffer, size_t(n));
}

// An existing target is replaced under the host's usual rename rules. The root and handles without
// a parent are refused with EBUSY.
void HostFile::renameInto(const HostFile& directory, const std::string& name) {
    checkName(name, true);
    if (root_ || parent_ < 0) fail(EBUSY, "Failed to rename a file!");
    if (!directory.isDirectory()) fail(ENOTDIR, "Failed to rename a file!");
    requireBeneathRoot(parent_);
    directory.requireBeneathRoot(directory.object_);
    if (::renameat(parent_, name_.c_str(), directory.object_, name.c_str()) != 0) fail(errno, "Failed to rename a file!");
    // Updated only after the rename succeeded, so that a later open() or remove() uses the new
    // place. Other handles to the same object keep their old name and parent.
    holdParent(directory.objectRef_);
    name_ = name;
    path_ = directory.path_ + "/" + name;
}

// A directory has to be empty, and the host needs AT_REMOVEDIR to remove it. The object descriptor
// stays open, so stat() on this handle still works afterwards.
void HostFile::remove() {
    if (root_ || parent_ < 0) fail(EBUSY, isDirectory() ? "Failed to remove a directory!" : "Failed to remove a file!");
    requireBeneathRoot(parent_);
    if (isDirectory()) {
        if (::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) != 0) fail(errno, "Failed to remove a directory!");
    } else if (::unlinkat(parent_, name_.c_str(), 0) != 0) {
        fail(errno, "Failed to remove a file!");
    }
}

// Asks the host on each call, so size and times are current, unlike the fields kept by
// readAttributes().
FileAttributes HostFile::stat() const {
    struct ::stat st;
    const int fd = io_ >= 0 ? io_ : object_;
    if (::fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "Can't stat " + path_ + "!");
    FileAttributes a;
    a.inode = st.st_ino;
    a.mode = st.st_mode;
    a.nlink = st.st_nlink;
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.rdev = st.st_rdev;
    a.size = uint64_t(st.st_size);
    a.blksize = uint64_t(st.st_blksize);
    a.blocks = uint64_t(st.st_blocks);
    a.atime = uint64_t(st.st_atime);
    a.mtime = uint64_t(st.st_mtime);
    a.ctime = uint64_t(st.st_ctime);
    return a;
}

// Positions are telldir() values, not entry counts. The one returned marks where the next entry
// starts: begin with 0 and pass entry.position back to continue. The entries "." and ".." are
// reported as well.
bool HostFile::readDirectoryEntry(uint64_t position, DirectoryEntry& entry) {
    if (!isDirectory()) fail(ENOTDIR, "Can't read directory entry from a file!");
    if (!open_ || !dir_) fail(EBADF, "Not open!");
    DIR* d = static_cast<DIR*>(dir_);
    // Reading in order needs no seek; only a jump or a restart moves the stream.
    if (position != lastPosition_) {
        if (position == 0) ::rewinddir(d);
        else ::seekdir(d, long(position));
    }
    // readdir() returns null both at the end and on an error, so after a false return errno is 0
    // only at the end.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) return false;
    lastPosition_ = uint64_t(::telldir(d));
    entry.position = lastPosition_;
    entry.name = e->d_name;
    struct ::stat st;
    // Describes a symlink itself, not its target.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "Can't stat " + path_ + "!");
    entry.regular = S_ISREG(st.st_mode);
    entry.directory = S_ISDIR(st.st_mode);
    entry.symlink = S_ISLNK(st.st_mode);
    entry.mtime = uint32_t(st.st_mtime);
    entry.inode = st.st_ino;
    return true;
}

} // namespace mfw_virtio
