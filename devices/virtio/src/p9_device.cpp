/*
 * Serves 9P requests from a virtio queue against files under one host directory. notifyQueue takes
 * chains from the ring, serve runs one P9Request over each, and the usedLength set by the reply
 * goes back to the target with the chain. Reader and writer share one stream: the request must be
 * finished or skipped before the reply may begin, because the reply starts where reading stopped.
 * Fids belong to the device and outlive single requests. Host failures travel as FileException and
 * become Rlerror with their errno; misuse of the codec and malformed messages raise other
 * exceptions, which serve answers itself.
 */
#include "virtio/p9_device.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace mfw_virtio {

namespace {

// Also thrown for the opposite misuse: starting a reader that is still active, or starting a reply
// before the request is ended.
const char* const kInactiveRequest = "Reading from non active request!";
const char* const kInactiveResponse = "Writing to non active response!";

// Request types, except Rlerror, which is a reply. Successful replies use the request's type plus
// one, so Twalk 110 is answered with 111.
enum : uint8_t {
    Rlerror = 7, Tlopen = 12, Tlcreate = 14, Tsymlink = 16, Trename = 20, Treadlink = 22, Tgetattr = 24,
    Tsetattr = 26, Treaddir = 40, Tmkdir = 72, Tversion = 100, Tattach = 104, Twalk = 110, Tread = 116,
    Twrite = 118, Tclunk = 120, Tremove = 122
};

} // namespace

// ---- fid table ---------------------------------------------------------------------------

FidTable::~FidTable() {
    for (auto& e : files_)
        if (e.second->isOpen()) {
            // Caught per file, so one failing close neither escapes the destructor, which would
            // terminate the program, nor keeps the remaining files from being closed.
            try {
                e.second->close();
            } catch (const FileException&) {
                // Nobody is left to tell; the descriptor goes with the object.
            }
        }
}

HostFile& FidTable::attach(uint32_t fid) {
    if (bound(fid)) throw FileException(EBUSY, "Failed to assign root to a used fid!");
    // The attach names nothing: uname and aname never reach the host.
    std::unique_ptr<HostFile> f = HostFile::openRoot(root_);
    // Taken before the move: ownership passes to the table but the object stays at its address, so
    // the reference holds until the fid is clunked or replaced.
    HostFile& r = *f;
    files_[fid] = std::move(f);
    return r;
}

// The table keeps ownership; the reference ends when the fid is replaced or clunked. An unknown
// fid raises ENOENT, which reply() passes on to the target.
HostFile& FidTable::get(uint32_t fid) {
    auto it = files_.find(fid);
    if (it == files_.end()) throw FileException(ENOENT, "Failed to get a file!");
    return *it->second;
}

void FidTable::add(uint32_t fid, std::unique_ptr<HostFile> file) {
    if (bound(fid)) throw FileException(EEXIST, "Failed to add a file because fid is in use!");
    files_[fid] = std::move(file);
}

// Needs a fid that is already bound, the reverse of add(). The assignment destroys the file held
// before, so references to it from get() end here.
void FidTable::replace(uint32_t fid, std::unique_ptr<HostFile> file) {
    auto it = files_.find(fid);
    if (it == files_.end()) throw FileException(ENOENT, "Failed to get a file!");
    it->second = std::move(file);
}

void FidTable::clunk(uint32_t fid) {
    auto it = files_.find(fid);
    if (it == files_.end()) throw FileException(ENOENT, "Failed to clunk a file!");
    // Closing explicitly lets a failure surface as a FileException that the caller can report.
    if (it->second->isOpen()) it->second->close();
    files_.erase(it);
}

// ---- codec ---------------------------------------------------------------------------------

void P9RequestReader::need() const {
    // A logic_error is no FileException, so it passes through the handlers' catches and ends up in
    // serve().
    if (!active_) throw std::logic_error(kInactiveRequest);
}

// Reads the seven-byte header: size, type and tag. The reader becomes active first, and stays so
// until finish() or skipRest().
void P9RequestReader::begin() {
    if (active_) throw std::logic_error(kInactiveRequest);
    active_ = true;
    const uint64_t start = s_.position();
    size_ = s_.readU32();
    type_ = s_.readU8();
    tag_ = s_.readU16();
    // The size counts its own four bytes too, hence the sum from start. A Tclunk starting at 0
    // takes 4 + 1 + 2 bytes of header and 4 of fid: size 11, end 11.
    end_ = start + size_;
}

uint8_t P9RequestReader::u8() { need(); return s_.readU8(); }
uint16_t P9RequestReader::u16() { need(); return s_.readU16(); }
uint32_t P9RequestReader::u32() { need(); return s_.readU32(); }
uint64_t P9RequestReader::u64() { need(); return s_.readU64(); }

// Strings travel as a 16-bit byte count followed by the bytes, with no terminator.
std::string P9RequestReader::str() {
    need();
    const uint16_t n = s_.readU16();
    std::string v;
    s_.readString(v, n);
    return v;
}

// On entry length is the amount wanted, on return the amount mapped, which can be less; callers
// therefore loop, releasing each span before mapping the next. The 0 asks for reading, where the
// writer's mapSpan passes 1.
const uint8_t* P9RequestReader::mapSpan(uint32_t& length) {
    need();
    return s_.acquireSpan(length, 0);
}

void P9RequestReader::releaseSpan() {
    need();
    s_.releaseSpan();
}

// Measured against the readable buffers, not the size in the header. A position at or past their
// end gives 0, so the unsigned subtraction cannot wrap.
uint64_t P9RequestReader::left() const {
    need();
    const uint64_t readable = s_.firstWritablePosition();
    return readable > s_.position() ? readable - s_.position() : 0;
}

// Strict checking wants the position exactly at the message's end, with or without the extra
// length added. A Twrite of 100 bytes has 23 bytes of header and fields and stops at 123: a size
// of 123 matches end_, and a size of 23 matches end_ + 100.
void P9RequestReader::finish(bool strict) {
    need();
    if (strict && s_.position() != end_ && s_.position() != end_ + extra_)
        throw std::logic_error("Missed part of request message!");
    active_ = false;
}

// Ends a request whose remaining bytes are not wanted, as for an unknown type or a failed write,
// and leaves the stream where the reply is to begin.
void P9RequestReader::skipRest() {
    need();
    // A size running past the readable buffers stops at their end: the reply begins there, at the
    // writable buffers' first byte, not somewhere inside them.
    const uint64_t readable = s_.firstWritablePosition();
    s_.seek(end_ < readable ? end_ : readable);
    active_ = false;
}

// Has to be called before finish(), which is where the value is used.
void P9RequestReader::setExtraLength(uint32_t n) {
    need();
    extra_ = n;
}

void P9ResponseWriter::need() const {
    if (!active_) throw std::logic_error(kInactiveResponse);
}

// Requires the reader to be inactive but its tag still at hand: the reply repeats it so that the
// target can match the two.
void P9ResponseWriter::begin(uint8_t type) {
    if (r_.active()) throw std::logic_error(kInactiveRequest);
    if (active_) throw std::logic_error(kInactiveResponse);
    // The reply begins where reading ended; a request shorter than its readable buffers leaves
    // the reply inside them, and the stream refuses to write there.
    start_ = s_.position();
    // The size is not known yet; finish() or error() comes back to fill these four bytes.
    s_.skip(4);
    s_.writeU8(type);
    s_.writeU16(r_.tag());
    active_ = true;
}

void P9ResponseWriter::u8(uint8_t v) { need(); s_.writeU8(v); }
void P9ResponseWriter::u16(uint16_t v) { need(); s_.writeU16(v); }
void P9ResponseWriter::u32(uint32_t v) { need(); s_.writeU32(v); }
void P9ResponseWriter::u64(uint64_t v) { need(); s_.writeU64(v); }
void P9ResponseWriter::str(const std::string& v) {
    need();
    s_.writeU16(uint16_t(v.size()));
    s_.writeString(v);
}

// Writes the 13 bytes of a qid: one of type, four of version, filled from mtime, and eight of
// path, filled from the inode. A symlink takes precedence over a directory.
void P9ResponseWriter::qid(bool directory, bool symlink, uint32_t mtime, uint64_t inode) {
    u8(symlink ? 2 : directory ? 0x80 : 0);
    u32(mtime);
    u64(inode);
}

void P9ResponseWriter::qid(const HostFile& f) { qid(f.isDirectory(), f.isSymlink(), f.mtime(), f.inode()); }

uint8_t* P9ResponseWriter::mapSpan(uint32_t& length) {
    need();
    return s_.acquireSpan(length, 1);
}

void P9ResponseWriter::releaseSpan() {
    need();
    s_.releaseSpan();
}

// Leaves a gap for a value known only later, such as the count in front of a list, and returns its
// position for u16At() and its siblings.
uint64_t P9ResponseWriter::reserve(uint32_t n) {
    need();
    const uint64_t p = s_.position();
    s_.skip(n);
    return p;
}

// Writes at an earlier position and then returns to the current one, so that finish() still
// measures the reply from its true end.
template <class Put> void P9ResponseWriter::at(uint64_t position, Put put) {
    need();
    const uint64_t here = s_.position();
    s_.seek(position);
    put();
    s_.seek(here);
}

void P9ResponseWriter::u8At(uint64_t position, uint8_t v) { at(position, [&] { s_.writeU8(v); }); }
void P9ResponseWriter::u16At(uint64_t position, uint16_t v) { at(position, [&] { s_.writeU16(v); }); }
void P9ResponseWriter::u32At(uint64_t position, uint32_t v) { at(position, [&] { s_.writeU32(v); }); }
void P9ResponseWriter::u64At(uint64_t position, uint64_t v) { at(position, [&] { s_.writeU64(v); }); }

// Shortens the reply: finish() takes the size from the current position, so whatever lies beyond
// it is no longer part of the message.
void P9ResponseWriter::rewindTo(uint64_t position) {
    need();
    s_.seek(position);
}

// Fills in the size left open by begin() and hands the same number to the ring through usedLength.
// A reply without a body, such as the one to Tclunk, gives 7.
void P9ResponseWriter::finish() {
    need();
    const uint64_t end = s_.position();
    const uint32_t size = uint32_t(end - start_);
    s_.seek(start_);
    s_.writeU32(size);
    s_.usedLength = size;
    s_.seek(end);
    active_ = false;
}

// Replaces the reply begun so far, however much of it is written. The 11 bytes are size 4, type 1,
// tag 2 and code 4; usedLength leaves out anything written beyond them.
void P9ResponseWriter::error(uint32_t ecode) {
    need();
    s_.seek(start_);
    s_.writeU32(11);
    s_.usedLength = 11;
    s_.writeU8(Rlerror);
    // Steps over the tag, which begin() has already written.
    s_.skip(2);
    s_.writeU32(ecode);
    active_ = false;
}

// ---- operations ----------------------------------------------------------------------------

namespace {

// Lives for one request. Handlers first read their fields and end the reader, then do the host
// work inside reply(); write() differs because its data is still in the request, and version()
// touches no files.
class P9Request {
public:
    P9Request(MemoryStream& s, FidTable& fids) : fids_(fids), in_(s), out_(s, in_) {}

    void dispatch() {
        in_.begin();
        switch (in_.type()) {
        case Tversion: return version();
        case Tattach: return attach();
        case Twalk: return walk();
        case Tlopen: return lopen();
        case Tlcreate: return lcreate();
        case Tsymlink: return symlink();
        case Tmkdir: return mkdir();
        case Trename: return rename();
        case Treadlink: return readlink();
        case Tgetattr: return getattr();
        case Tsetattr: return setattr();
        case Treaddir: return readdir();
        case Tread: return read();
        case Twrite: return write();
        case Tclunk: return clunk();
        case Tremove: return remove();
        // The layout of an unknown message cannot be parsed, so its body is skipped by size and
        // only the header's tag is used.
        default:
            in_.skipRest();
            out_.begin(Rlerror);
            out_.error(EOPNOTSUPP);
        }
    }

private:
    // The work and reply under one error scope: a host failure becomes Rlerror.
    template <class F> void reply(uint8_t type, F work) {
        // The success header goes out before the work, so the work can write its results directly;
        // on a FileException error() goes back and overwrites it. Other exceptions pass through to
        // serve().
        out_.begin(type);
        try {
            work();
            out_.finish();
        } catch (const FileException& e) {
            if (out_.active()) out_.error(uint32_t(e.error()));
        }
    }

    // The low two bits select access: 0 passes true, false; 1 passes false, true; 2 passes true
    // for both. Flags of 0x401 thus pass false, true, true.
    static void openWith(HostFile& f, uint32_t flags) {
        f.open((flags & 3) != 1, (flags & 3) != 0, (flags & 0x400) != 0);
    }

    void version() {
        const uint32_t msize = in_.u32();
        const std::string v = in_.str();
        in_.finish(true);
        out_.begin(Tversion + 1);
        out_.u32(msize);
        // A version not supported is answered with the word "unknown" in an ordinary reply, not
        // with an error.
        out_.str(v == "9P2000.L" ? "9P2000.L" : "unknown");
        out_.finish();
    }

    void attach() {
        const uint32_t fid = in_.u32();
        // The values are not used, but each field must be read so that finish(true) finds the
        // position at the message's end.
        in_.u32();
        in_.str();
        in_.str();
        in_.u32();
        in_.finish(true);
        reply(Tattach + 1, [&] { out_.qid(fids_.attach(fid)); });
    }

    void walk() {
        const uint32_t fid = in_.u32(), newfid = in_.u32();
        const uint16_t n = in_.u16();
        std::vector<std::string> names;
        // As many names as the count says: the chain's readable bytes bound them.
        for (uint16_t i = 0; i < n; ++i) names.push_back(in_.str());
        in_.finish(true);
        reply(Twalk + 1, [&] {
            // The count comes before the qids but is known only after the walk, so it is filled in
            // last.
            const uint64_t count = out_.reserve(2);
            HostFile& from = fids_.get(fid);
            // The walk moves along a duplicate, so the file behind fid stays as it was if a name
            // is missing. With no names at all the duplicate itself is bound, which is how a fid
            // is cloned.
            std::unique_ptr<HostFile> cur = from.duplicate();
            uint16_t walked = 0;
            for (const std::string& name : names) {
                std::unique_ptr<HostFile> next;
                try {
                    next = cur->lookup(name);
                } catch (const FileException&) {
                    // Failure on the first name is an error; on a later one it is a shorter
                    // success. For a, b, c with b missing, the reply has count 1 and the qid of a,
                    // and newfid is not bound.
                    if (walked == 0) throw;
                    break;
                }
                cur = std::move(next);
                out_.qid(*cur);
                ++walked;
            }
            // Only a whole walk binds: onto a fid bound elsewhere that is EEXIST.
            if (walked == names.size()) {
                if (newfid == fid) fids_.replace(fid, std::move(cur));
                else fids_.add(newfid, std::move(cur));
            }
            out_.u16At(count, walked);
        });
    }

    void lopen() {
        const uint32_t fid = in_.u32(), flags = in_.u32();
        in_.finish(true);
        reply(Tlopen + 1, [&] {
            HostFile& f = fids_.get(fid);
            // Written ahead of the open; if that fails, error() overwrites it.
            out_.qid(f);
            out_.u32(0);
            openWith(f, flags);
        });
    }

    // The fid changes its meaning here: it names the directory on entry and the new, opened file
    // afterwards.
    void lcreate() {
        const uint32_t fid = in_.u32();
        const std::string name = in_.str();
        const uint32_t flags = in_.u32(), mode = in_.u32();
        in_.u32();
        in_.finish(true);
        reply(Tlcreate + 1, [&] {
            HostFile& dir = fids_.get(fid);
            std::unique_ptr<HostFile> f = dir.createFile(name, mode, (flags & 0x80) != 0);
            // Destroys the directory object, so dir must not be used from here on. The old binding
            // has to go first because add() refuses a fid in use.
            fids_.clunk(fid);
            fids_.add(fid, std::move(f));
            HostFile& made = fids_.get(fid);
            out_.qid(made);
            out_.u32(0);
            openWith(made, flags);
        });
    }

    void symlink() {
        const uint32_t fid = in_.u32();
        const std::string name = in_.str(), target = in_.str();
        in_.u32();
        in_.finish(true);
        // The returned file is a temporary that lives just long enough to write its qid; no fid is
        // bound to it. mkdir() works the same way.
        reply(Tsymlink + 1, [&] { out_.qid(*fids_.get(fid).createSymlink(name, target)); });
    }

    void mkdir() {
        const uint32_t fid = in_.u32();
        const std::string name = in_.str();
        const uint32_t mode = in_.u32();
        in_.u32();
        in_.finish(true);
        reply(Tmkdir + 1, [&] { out_.qid(*fids_.get(fid).createDirectory(name, mode)); });
    }

    void rename() {
        const uint32_t fid = in_.u32(), dfid = in_.u32();
        const std::string name = in_.str();
        in_.finish(true);
        reply(Trename + 1, [&] {
            // Both fids are looked up before the host is touched, so an unknown one leaves the
            // file where it is.
            HostFile& f = fids_.get(fid);
            f.renameInto(fids_.get(dfid), name);
        });
    }

    void readlink() {
        const uint32_t fid = in_.u32();
        in_.finish(true);
        reply(Treadlink + 1, [&] { out_.str(fids_.get(fid).readLink()); });
    }

    // The reply has a fixed layout, so all fields are sent whatever the mask asks for; the mask
    // returned is the requested one limited to its low eleven bits.
    void getattr() {
        const uint32_t fid = in_.u32();
        const uint64_t mask = in_.u64();
        in_.finish(true);
        reply(Tgetattr + 1, [&] {
            HostFile& f = fids_.get(fid);
            const FileAttributes a = f.stat();
            out_.u64(mask & 0x7ff);
            out_.qid(f);
            out_.u32(uint32_t(a.mode));
            // Owner and group, both reported as 0.
            out_.u32(0);
            out_.u32(0);
            // Order and number are fixed by the protocol. The zero after each time is its
            // nanoseconds part; the last four stand for creation time, its nanoseconds, generation
            // and data version.
            for (uint64_t v : {a.nlink, a.rdev, a.size, a.blksize, a.blocks, a.atime, uint64_t(0), a.mtime, uint64_t(0),
                               a.ctime, uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0)})
                out_.u64(v);
        });
    }

    // Acts on two bits of valid, 0x8 for the size and 0x1 for the mode. Owner, group and times are
    // read only to reach the message's end.
    void setattr() {
        const uint32_t fid = in_.u32(), valid = in_.u32(), mode = in_.u32();
        in_.u32();
        in_.u32();
        const uint64_t size = in_.u64();
        for (int i = 0; i < 4; ++i) in_.u64();
        in_.finish(true);
        reply(Tsetattr + 1, [&] {
            HostFile& f = fids_.get(fid);
            // Runs before the mode change, so a failed truncation leaves the mode untouched.
            if (valid & 0x8) f.truncate(size);
            if (valid & 0x1) f.setMode(mode);
        });
    }

    // The offset is a resume point, not a byte count: each entry carries the position from which
    // the target continues after it.
    void readdir() {
        const uint32_t fid = in_.u32();
        uint64_t offset = in_.u64();
        const uint32_t count = in_.u32();
        in_.finish(true);
        reply(Treaddir + 1, [&] {
            const uint64_t at = out_.reserve(4);
            HostFile& dir = fids_.get(fid);
            uint32_t total = 0;
            DirectoryEntry e;
            while (count > 0 && dir.readDirectoryEntry(offset, e)) {
                // The fixed part is qid 13, position 8, type 1 and name length 2, so the name
                // "abc" makes 27 bytes.
                const uint32_t size = 24 + uint32_t(e.name.size());
                // Entries are never split. With count 50 and names of three bytes, one entry of 27
                // fits and a second would make 54; the target gets it by asking again from the
                // last position.
                if (total + size > count) break;
                out_.qid(e.directory, e.symlink, e.mtime, e.inode);
                out_.u64(e.position);
                // These are the directory entry types of Linux: 4 directory, 8 regular file, 10
                // symlink, 0 unknown.
                out_.u8(e.directory ? 4 : e.regular ? 8 : e.symlink ? 10 : 0);
                out_.str(e.name);
                total += size;
                offset = e.position;
                if (total >= count) break;
            }
            out_.u32At(at, total);
        });
    }

    // Reads straight into the reply's buffers, span by span. The count and the end of the reply
    // are set afterwards from the bytes really read: 10 bytes left in the file and a count of 4096
    // give a reply of 7 + 4 + 10 = 21.
    void read() {
        const uint32_t fid = in_.u32();
        uint64_t offset = in_.u64();
        const uint32_t count = in_.u32();
        in_.finish(true);
        reply(Tread + 1, [&] {
            const uint64_t at = out_.reserve(4);
            HostFile& f = fids_.get(fid);
            uint32_t total = 0, remaining = count;
            while (remaining > 0) {
                uint32_t span = remaining;
                uint8_t* p = out_.mapSpan(span);
                uint64_t n = 0;
                try {
                    n = f.read(offset, p, span);
                } catch (...) {
                    // The span reaches target memory at release: zeros, never the bounce buffer's
                    // bytes of an earlier request.
                    std::memset(p, 0, span);
                    out_.releaseSpan();
                    throw;
                }
                // Past the end of the file the span carries zeros, never an earlier request's bytes.
                if (n > span) n = span;
                if (n < span) std::memset(p + n, 0, span - n);
                out_.releaseSpan();
                total += uint32_t(n);
                offset += n;
                remaining -= span;
                // A short read means the end of the file, so no further span is mapped.
                if (n < span) break;
            }
            // Bytes past the reply's count may have been moved; the count says what is data.
            out_.u32At(at, total);
            // The reply ends after the data actually read.
            out_.rewindTo(at + 4 + total);
        });
    }

    // Does the host work before the reply begins, since the data can be read only while the
    // request is active; errors are therefore kept in a variable instead of going through reply().
    void write() {
        const uint32_t fid = in_.u32();
        uint64_t offset = in_.u64();
        uint32_t count = in_.u32();
        // Keeps the count from the message for the end check, as count itself may be cut: 4096
        // declared with 1000 bytes present writes 1000 and skips the strict check.
        const uint32_t declared = count;
        // Never more than the data that follows in the readable buffers.
        if (count > in_.left()) count = uint32_t(in_.left());
        in_.setExtraLength(declared);
        uint32_t total = 0;
        int error = 0;
        bool shortWrite = false;
        try {
            HostFile& f = fids_.get(fid);
            uint32_t remaining = count;
            while (remaining > 0) {
                uint32_t span = remaining;
                const uint8_t* p = in_.mapSpan(span);
                if (in_.targetFailed()) {
                    // The data never arrived from the target: the file keeps what it holds.
                    in_.releaseSpan();
                    throw FileException(EIO, "Failed to read the data to write!");
                }
                uint64_t n = 0;
                try {
                    n = f.write(offset, p, span);
                } catch (...) {
                    in_.releaseSpan();
                    throw;
                }
                in_.releaseSpan();
                total += uint32_t(n);
                offset += n;
                remaining -= span;
                // A short write ends the loop as a success, and the reply's total tells the target
                // how much was taken.
                if (n < span) {
                    shortWrite = true;
                    break;
                }
            }
        } catch (const FileException& e) {
            // Zero means success below, so an exception without an errno becomes EIO.
            error = e.error() ? e.error() : EIO;
        }
        // A count cut to the data present ends where that data ends, with no size check.
        if (error || shortWrite) in_.skipRest();
        else in_.finish(declared <= 1024 && count == declared);
        out_.begin(Twrite + 1);
        if (error) return out_.error(uint32_t(error));
        out_.u32(total);
        out_.finish();
    }

    void clunk() {
        const uint32_t fid = in_.u32();
        in_.finish(true);
        reply(Tclunk + 1, [&] { fids_.clunk(fid); });
    }

    void remove() {
        const uint32_t fid = in_.u32();
        in_.finish(true);
        reply(Tremove + 1, [&] { fids_.get(fid).remove(); });
        // Tremove gives up the fid even when the removal failed. The reply is already complete, so
        // a failure to close is not reported.
        if (fids_.bound(fid)) {
            try {
                fids_.clunk(fid);
            } catch (const FileException&) {
            }
        }
    }

    FidTable& fids_;
    // Declared before out_, which is built with a reference to it and consults it for activity and
    // tag.
    P9RequestReader in_;
    P9ResponseWriter out_;
};

} // namespace

// ---- device ------------------------------------------------------------------------------

P9Device::P9Device(const std::string& rootPath, const std::string& mountTag, VirtioModel& model)
    : Device(model, 9, 0, false), fids_(rootPath) {
    if (mountTag.size() > 0xFFFF) throw std::invalid_argument("mount_tag is longer than 65535 bytes");
    // The configuration space holds a 16-bit little-endian length and then the tag without a
    // terminator: "host" becomes 04 00 68 6f 73 74. The length field is why longer tags are
    // refused above.
    config_.resize(mountTag.size() + 2);
    config_[0] = uint8_t(mountTag.size());
    config_[1] = uint8_t(mountTag.size() >> 8);
    std::memcpy(config_.data() + 2, mountTag.data(), mountTag.size());
}

P9Device::~P9Device() = default;

void P9Device::readConfig(uint32_t offset, uint8_t* destination, uint32_t length) {
    // The sum is made in 64 bits, so a large offset cannot wrap into range. A read reaching past
    // the end copies nothing.
    if (uint64_t(offset) + length <= config_.size()) std::memcpy(destination, config_.data() + offset, length);
}

void P9Device::serve(MemoryStream& stream) {
    try {
        P9Request(stream, fids_).dispatch();
    } catch (const std::exception& e) {
        // A request the codec refuses is answered, and the queue goes on.
        model_.report(0, "%s: Malformed 9P request: %s\n", model_.modelName().c_str(), e.what());
        // Stands if no error reply fits: the chain then goes back with nothing written.
        stream.usedLength = 0;
        try {
            // The error reply is built by hand, because reader and writer are gone with the
            // request object and the position may be anywhere.
            const uint64_t start = stream.firstWritablePosition();
            if (stream.size() - start >= 11) {
                uint16_t tag = 0xFFFF;
                // The tag occupies bytes 5 and 6, after size and type, so it is read only if at
                // least seven bytes are readable; otherwise 0xFFFF stands in.
                if (start >= 7) {
                    stream.seek(5);
                    tag = stream.readU16();
                }
                stream.seek(start);
                stream.writeU32(11);
                stream.writeU8(Rlerror);
                stream.writeU16(tag);
                stream.writeU32(EINVAL);
                stream.usedLength = 11;
            }
        } catch (const std::exception&) {
            stream.usedLength = 0;
        }
    }
}

void P9Device::notifyQueue(uint32_t) {
    bool served = false;
    // Every chain made available is served, then the queue is signalled once.
    while (Ring* r = ring()) {
        std::unique_ptr<MemoryStream> s = r->nextChain();
        // Null means that no chain is waiting or that the ring was found broken; either way the
        // loop ends.
        if (!s) break;
        serve(*s);
        // Comes after serve(), which sets the usedLength published here.
        r->putUsed(std::move(s));
        served = true;
    }
    if (served) raiseQueueInterrupt();
}

} // namespace mfw_virtio
