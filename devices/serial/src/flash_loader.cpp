/*
 * Fills flash devices from an image file and saves their contents to a file, both driven by the
 * control port. Loading runs on interconnect, with one more try at the first reset if that failed,
 * and saving runs on terminate. In both directions the loader opens the stream and calls each
 * bound port in index order, and the devices call back loadData or saveData. All share one stream,
 * so the port order fixes where each device's data lies in the image.
 */
#include "serial/flash_loader.h"

#include "gen/component_factory.h"
#include "serial/flash_image.h"
#include "vrtapi/huve_types.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kGzBuffer = 256 * 1024;
constexpr uint32_t kMaxChunk = INT_MAX; // gzwrite counts in int

// The process's file-creation mask, read without changing it (other threads may create files).
mode_t currentUmask() {
    // umask() can return the mask only by setting a new one, hence /proc. Without that file or its
    // Umask line the result is 022.
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 022;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(f);
        return static_cast<mode_t>(mask);
    }
    return 022;
}

// The whole of `from`, read from its start, as the new contents of `to`.
bool copyFile(int from, int to, std::string& why) {
    // The seek comes first, so a source that cannot be rewound leaves the target's contents alone.
    if (::lseek(from, 0, SEEK_SET) != 0 || ::ftruncate(to, 0) != 0) {
        why = std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(kGzBuffer);
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        // write may take less than it was given, so the loop goes on from where it stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as a failure, as repeating it could loop forever.
            if (put <= 0) {
                why = put < 0 ? std::strerror(errno) : "no progress";
                return false;
            }
            done += put;
        }
    }
}

} // namespace

// The state of one save in progress; loads use reader_ instead.
struct FlashLoaderImpl::Image {
    gzFile file = nullptr;
    bool error = false;     // a zlib call failed
    std::string errorText;
    std::string tempPath; // saves: written here, renamed over the target when complete

    void fail(const std::string& text) {
        // Keeps the first text, which is nearest to the cause.
        if (!error) errorText = text;
        error = true;
    }
};

FlashLoaderHUVE::FlashLoaderHUVE(const std::string& name, mfw::SimulationContext* context)
    : qzs::HUVEInterface(name, context) {
    vrtapi::setText(features.targetName, "FlashLoader");
    vrtapi::setText(features.targetVersion, "0.11.34");
}

FlashLoaderImpl::FlashLoaderImpl(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : mfw::Component(name, context), huve_(new FlashLoaderHUVE("FlashLoader", context)) {
    ParameterEntry(params, "fname").getString(fname_);
    ParameterEntry(params, "fnameWrite").getString(fnameWrite_);
    // The ports are named flash_device0 upwards, and the index is also the order in the image.
    for (int i = 0; i < kPorts; ++i) publishPeerPort("flash_device" + std::to_string(i), &ports_[i]);
    controlPort().interconnect.bindImplementation(this, &FlashLoaderImpl::loadImage);
    controlPort().reset.bindImplementation(this, &FlashLoaderImpl::loadImageOnReset);
    controlPort().terminate.bindImplementation(this, &FlashLoaderImpl::saveImage);
    addHUVEInterface("", huve_.get());
    controlPort().populateHUVEMap.bindImplementation(static_cast<mfw::Component*>(this),
                                                     &mfw::Component::listHUVEInterfaces);
}

FlashLoaderImpl::~FlashLoaderImpl() {
    closeImage();
    removeHUVEInterface("");
}

// Drops whatever load or save is open and may be called when there is none. An unfinished save
// loses its temporary file here.
void FlashLoaderImpl::closeImage() {
    reader_.reset();
    if (!image_) return;
    if (image_->file) gzclose(image_->file);
    if (!image_->tempPath.empty()) ::unlink(image_->tempPath.c_str());
    image_.reset();
}

// Rounds up, so the text never shows less than was moved: 4096 stays "4096 bytes", 4097 becomes "5
// kB" and 4194305 becomes "5 MB".
std::string FlashLoaderImpl::sizeText(uint64_t total) {
    if (total <= 4096) return std::to_string(total) + " bytes";
    if (total <= 4194304) return std::to_string((total + 1023) / 1024) + " kB";
    return std::to_string((total + 1048575) / 1048576) + " MB";
}

// ---- the interface the devices call ------------------------------------------------------

uint32_t FlashLoaderImpl::loadData(uint8_t* data, uint32_t length) {
    // Outside a load there is no reader, and a device gets 0 bytes.
    return reader_ ? reader_->read(data, length) : 0;
}

uint32_t FlashLoaderImpl::saveData(const uint8_t* data, uint32_t length) {
    // After one failed write the later calls take nothing, so the stream never continues behind a
    // gap.
    if (!image_ || !image_->file || image_->error || length == 0 || !data) return 0;
    uint32_t count = 0;
    while (count < length) {
        uint32_t chunk = length - count < kMaxChunk ? length - count : kMaxChunk;
        int n = gzwrite(image_->file, data + count, chunk);
        if (n <= 0) {
            image_->fail(zlibErrorText(image_->file));
            break;
        }
        count += static_cast<uint32_t>(n);
    }
    // These bytes were accepted by zlib but may still sit in its buffers; gzclose in saveImage
    // tells whether they got out.
    return count;
}

// ---- load -----------------------------------------------------------------------------------

void FlashLoaderImpl::loadImage() { loaded_ = tryLoadImage(); }

// Only the first reset may load, and only if the try at interconnect did not succeed; later resets
// leave the device contents alone.
void FlashLoaderImpl::loadImageOnReset(int) {
    if (!loaded_ && firstReset_) loaded_ = tryLoadImage();
    firstReset_ = false;
}

// True means that no other try is needed, which includes the setting "(none)". False, also when
// the devices took 0 bytes, lets the first reset try again.
bool FlashLoaderImpl::tryLoadImage() {
    std::string self = getHierarchicalName();
    if (fname_.empty()) {
        printMessage(0, "%s: FlashLoader: fname parameter is empty. Nothing loaded.\n", self.c_str());
        return false;
    }
    if (fname_ == "(none)") return true;

    closeImage();
    reader_.reset(new FlashImageReader);
    if (!reader_->open(fname_)) {
        reader_.reset();
        std::printf(" - Couldn't open file: %s\n", fname_.c_str());
        std::fflush(stdout);
        printMessage(0, "%s: FlashLoader: Error while reading file '%s'!\n", self.c_str(), fname_.c_str());
        return false;
    }

    uint64_t total = 0;
    for (auto& port : ports_)
        if (!port.loadFlashFile.isUnbound()) total += port.loadFlashFile(this);
    // finish can itself find an error, so failed() is asked after it. The result and text are
    // copied before the reader is released.
    reader_->finish(total > 0);
    bool error = reader_->failed();
    std::string why = reader_->errorText();
    reader_.reset();

    if (error) {
        printMessage(0, "%s: FlashLoader: Error while reading file '%s'! (%s; %s loaded)\n", self.c_str(),
                     fname_.c_str(), why.c_str(), sizeText(total).c_str());
        return false;
    }
    if (total == 0) return false;
    printMessage(1, "%s: FlashLoader: Loaded %s from file '%s'\n", self.c_str(), sizeText(total).c_str(),
                 fname_.c_str());
    return true;
}

// ---- save -----------------------------------------------------------------------------------

void FlashLoaderImpl::saveImage() {
    std::string self = getHierarchicalName();
    if (fnameWrite_ == "(none)") return;
    if (fnameWrite_.empty()) {
        printMessage(0, "%s: FlashLoader: fnameWrite parameter is empty. Nothing saved.\n", self.c_str());
        return;
    }
    auto openFailed = [&]() {
        std::printf(" - Couldn't open file: %s\n", fnameWrite_.c_str());
        std::fflush(stdout);
        printMessage(0, "%s: FlashLoader: Error while writing file '%s'\n", self.c_str(), fnameWrite_.c_str());
    };

    // The old image stays until the new one is complete: it is written beside the file and
    // renamed over it. A link is followed, so the file it names gets the image and the link
    // stays. A file with other names, or one in a folder the user may not write, is the file
    // the user means: the image is finished aside and then copied into it, so every name sees
    // it and no new file is needed in that folder. A device or a pipe is written as it is.
    closeImage();
    std::string target = fnameWrite_;
    // realpath gives null for a file that does not exist yet, and the target then stays as it was
    // given.
    if (char* real = ::realpath(fnameWrite_.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    enum class Way { Rename, Copy, Direct } way = Way::Rename;
    // The mode a newly created file would get, for example 0644 with the mask 022. mkstemp creates
    // its file for the owner only, so the mode has to be set afterwards.
    mode_t mode = 0666 & ~currentUmask();
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // Renaming over a file needs only the directory's rights: ask for the file's own, as
        // opening it for writing would.
        if (S_ISDIR(st.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            openFailed();
            return;
        }
        // A replaced file keeps its permissions, including the set-id and sticky bits.
        mode = st.st_mode & 07777;
        way = !S_ISREG(st.st_mode) ? Way::Direct : st.st_nlink > 1 ? Way::Copy : Way::Rename;
    }
    std::string temp;
    int fd = -1, into = -1;
    if (way == Way::Direct) {
        // Here temp stays empty, so closeImage has nothing to remove.
        fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        // In the target's own folder, because rename works only within one file system.
        temp = target + ".XXXXXX";
        fd = ::mkstemp(&temp[0]);
        // The folder takes no new file but the target exists, so the image is staged in the
        // temporary folder and copied.
        if (fd < 0 && exists) {
            way = Way::Copy;
            const char* tmp = std::getenv("TMPDIR");
            temp = std::string(tmp && *tmp ? tmp : "/tmp") + "/flash-image.XXXXXX";
            fd = ::mkstemp(&temp[0]);
        }
        if (fd < 0) temp.clear();
    }
    if (fd >= 0 && way == Way::Copy) {
        // Opened before the devices deliver any data, so a refusal shows up early. There is no
        // O_TRUNC: the old contents stay until copyFile has a finished image to put there.
        into = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (into < 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            fd = -1;
        }
    }
    if (fd < 0) {
        openFailed();
        return;
    }
    // Only a rename brings a new file into place; a copy keeps the target's own file and mode.
    if (way == Way::Rename) ::fchmod(fd, mode);
    // A copy reads the finished image back through its own descriptor.
    const int staged = way == Way::Copy ? ::dup(fd) : -1;
    // On success the stream owns fd and gzclose closes it, which is why the duplicate had to be
    // made first. On failure fd still has to be closed here. The duplicate shares the file
    // position, so copyFile has to seek back to the start.
    gzFile file = (way != Way::Copy || staged >= 0) ? gzdopen(fd, "wb") : nullptr;
    if (!file) {
        ::close(fd);
        if (staged >= 0) ::close(staged);
        if (into >= 0) ::close(into);
        if (!temp.empty()) ::unlink(temp.c_str());
        openFailed();
        return;
    }
    gzbuffer(file, kGzBuffer);
    image_.reset(new Image);
    image_->file = file;
    image_->tempPath = temp;

    uint64_t total = 0;
    for (auto& port : ports_)
        if (!port.saveFlashFile.isUnbound()) total += port.saveFlashFile(this);

    // gzclose writes the last buffered data and the gzip trailer, so its result decides whether
    // the image is complete and has to be known before the rename or the copy.
    int closed = gzclose(file);
    // Cleared so that closeImage does not close the stream a second time.
    image_->file = nullptr;
    if (closed != Z_OK && !image_->error)
        image_->fail(closed == Z_ERRNO ? std::strerror(errno) : "zlib could not finish the stream");
    bool ok = !image_->error;
    // Records whether the target may already hold new data when an error is reported: from the
    // start for a direct write, from the copy on for a staged one, and not at all for a failed
    // rename.
    bool changed = way == Way::Direct;
    std::string why = image_->errorText;
    if (ok && way == Way::Rename) {
        if (::rename(temp.c_str(), target.c_str()) == 0) {
            // After the rename the temporary name is gone, so there is nothing left to remove.
            image_->tempPath.clear();
        } else {
            ok = false;
            why = std::strerror(errno);
        }
    }
    if (way == Way::Copy) {
        if (ok) {
            changed = true;
            ok = copyFile(staged, into, why);
        }
        ::close(staged);
        // A delayed write error may show up only at close, so it counts as a failed save.
        if (::close(into) != 0 && ok) {
            ok = false;
            why = std::strerror(errno);
        }
    }
    closeImage(); // removes the temporary file
    if (!ok) {
        printMessage(0, "%s: FlashLoader: Error while writing file '%s' (%s)%s\n", self.c_str(),
                     fnameWrite_.c_str(), why.c_str(), changed ? "" : "; the file was not changed");
        return;
    }
    printMessage(1, "%s: FlashLoader: Saved %lluMB to file '%s'\n", self.c_str(),
                 static_cast<unsigned long long>(total / 1048576), fnameWrite_.c_str());
}

class FlashLoaderComponentFactory : public gen::ComponentFactoryClass<FlashLoaderImpl> {
public:
    FlashLoaderComponentFactory() : gen::ComponentFactoryClass<FlashLoaderImpl>("FlashLoader") {}
};
// Each call creates a new factory; the second name below gives the same kind.
mfw::ComponentFactory* new_FlashLoaderComponentFactory() { return new FlashLoaderComponentFactory(); }
mfw::ComponentFactory* new_FlashLoader_ComponentFactoryClass() { return new_FlashLoaderComponentFactory(); }
// Its constructor runs during static initialisation and registers the factory function under this
// name, so no other code here has to call it.
static gen::ComponentFactoryRegistration gFlashLoaderRegistration("FlashLoader", &new_FlashLoaderComponentFactory);
