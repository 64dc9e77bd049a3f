#include "dbgsrv/instance_image.h"

#include "dbgsrv/host_path.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/oniv_caller.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/u64_json_writer.h"

#include <cstring>
#include <limits>

namespace oniv {

using r0master::OnivErrorExceptionCString;
using r0master::OnivErrorExceptionString;
using r0master::OnivErrorUnknownMember;
using r0master::OnivRequest;
using r0master::OnivU64JsonReader;

namespace {

constexpr U64JsonMemberKey kPath = U64JsonMemberKey::make("path");
constexpr U64JsonMemberKey kRawAddr = U64JsonMemberKey::make("rawAddr");
constexpr U64JsonMemberKey kRawSpaceId = U64JsonMemberKey::make("rawSpaceId");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kSize = U64JsonMemberKey::make("size");
constexpr U64JsonMemberKey kTag = U64JsonMemberKey::make("tag");
constexpr U64JsonMemberKey kPosition = U64JsonMemberKey::make("position");
constexpr U64JsonMemberKey kEnd = U64JsonMemberKey::make("end");

#define INST_ARG R"("instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"})"
#define RAW_ARGS R"("rawAddr":{"description":"Load address of a raw image: the bytes go unchanged into memory from here. Needs rawSpaceId. Absent: the image format is recognised and loaded.","optional":true,"type":"NumberU64"},"rawSpaceId":{"description":"Memory space of a raw image. Needs rawAddr.","optional":true,"type":"NumberU64"})"
#define NULL_RETVAL R"("retval":{"description":"Function has no return value.","type":"Null"})"
#define LOAD_TEXT "Loading an image might cause some state to be modified, for example the start address in the PC register, or the symbol table."

const char kLoadFileInfo[] = R"({"description":"Loads an image from a file. )" LOAD_TEXT R"( The file must be accessible under 'path' on the host that runs the target instance.","args":{)" INST_ARG R"(,"path":{"description":"Path of the image file on the host that runs the target instance.","type":"String"},)" RAW_ARGS R"(},"errors":["E_unknown_instance_id","E_unknown_image_format","E_image_format_error","E_error_opening_file","E_io_error","E_unknown_memory_space_id"],)" NULL_RETVAL "}";
const char kLoadDataInfo[] = R"({"description":"Loads an image from a data buffer. )" LOAD_TEXT R"( This function is semantically equivalent to image_loadFile() except that this function does not open a file. Instead, it expects the image contents as an argument.","args":{"data":{"description":"The image bytes, eight to a word, the first byte in the low bits. The length of data is always floor((size+7)/8).","type":"NumberU64[]"},)" INST_ARG R"(,"path":{"description":"The image's path on the client side, as a hint.","optional":true,"type":"String"},)" RAW_ARGS R"(,"size":{"description":"Size of the image in bytes.","type":"NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_image_format","E_image_format_error","E_unsupported_argument_name","E_data_size_error"],)" NULL_RETVAL "}";
const char kGetListInfo[] = R"({"description":"Gets image filenames and other meta information as loaded by the client using image_loadData(), or by the target instance using image_loadFile(), since the list of meta information was last reset using image_clearMetaInfoList().","args":{)" INST_ARG R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"The images loaded, in load order.","type":"ImageMetaInfo[]"}})";
const char kClearListInfo[] = R"({"description":"Clears the list of meta information for the loaded images in the target instance.","args":{)" INST_ARG R"(},"errors":["E_unknown_instance_id"],)" NULL_RETVAL "}";
const char kPullInfo[] = R"({"description":"Loads an image from a data buffer. )" LOAD_TEXT R"( This function is semantically equivalent to image_loadData() except that the image data is not provided as an argument. Instead, the target instance pulls the image data from the client by calling the callback function image_loadDataRead().","args":{)" INST_ARG R"(,"path":{"description":"The image's path on the client side, as a hint.","optional":true,"type":"String"},)" RAW_ARGS R"(,"tag":{"description":"The caller's stream id, passed back to image_loadDataRead().","type":"NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_image_format","E_image_format_error","E_unsupported_argument_name","E_data_size_error","E_operation_interrupted"],)" NULL_RETVAL "}";
const char kReadInfo[] = R"({"description":"Reads and returns a chunk of data. This is the callback function of image_loadDataPull().","args":{"end":{"description":"True on the last callback of a pull: the stream is closed.","optional":true,"type":"Boolean"},)" INST_ARG R"(,"position":{"description":"Position of the chunk in bytes from the start.","type":"NumberU64"},"size":{"description":"Size of the chunk in bytes.","type":"NumberU64"},"tag":{"description":"The stream id given to image_loadDataPull().","type":"NumberU64"}},"errors":["E_unknown_instance_id","E_io_error","E_operation_interrupted"],"retval":{"description":"The bytes read and their number.","type":"ImageReadResult"}})";

#undef INST_ARG
#undef RAW_ARGS
#undef NULL_RETVAL
#undef LOAD_TEXT

// Bytes one image_loadDataRead may return.
constexpr uint64_t kMaxReadChunkBytes = 16ull << 20;

void bytesToWords(const std::vector<uint8_t>& bytes, ImageData& out) {
    out.size = bytes.size();
    out.words.assign(size_t((bytes.size() + 7) / 8), 0);
    if (!bytes.empty()) std::memcpy(out.words.data(), bytes.data(), bytes.size());
}

// The whole file (its code, 0 when read; E_data_size_error when the host cannot hold it).
int32_t readFile(const std::string& path, ImageData& out) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return E_error_opening_file;
    std::vector<uint8_t> bytes;
    int32_t rc = E_ok;
    if (std::fseek(f, 0, SEEK_END) != 0) rc = E_io_error;
    const long length = rc ? -1 : std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) rc = E_io_error;
    try {
        if (!rc) {
            bytes.resize(size_t(length));
            if (length > 0 && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) rc = E_io_error;
        }
        if (!rc) bytesToWords(bytes, out);
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) {
            std::fclose(f);
            throw;
        }
        out = ImageData();
        rc = E_data_size_error;
    }
    std::fclose(f);
    return rc;
}

void writeMetaInfo(OnivU64Buffer& out, const ImageMetaInfo& m) {
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putString(out, "path");
    OnivU64JsonWriter::putString(out, m.path);
    o.count();
    OnivU64JsonWriter::putString(out, "instanceSideFile");
    OnivU64JsonWriter::putBool(out, m.instanceSideFile);
    o.count();
    OnivU64JsonWriter::putString(out, "instId");
    OnivU64JsonWriter::putU64(out, m.instId);
    o.count();
    if (m.rawAddr != ~uint64_t(0)) {
        OnivU64JsonWriter::putString(out, "rawAddr");
        OnivU64JsonWriter::putU64(out, m.rawAddr);
        o.count();
    }
    if (m.rawSpaceId != ~uint64_t(0)) {
        OnivU64JsonWriter::putString(out, "rawSpaceId");
        OnivU64JsonWriter::putU64(out, m.rawSpaceId);
        o.count();
    }
    o.close();
}

} // namespace

int32_t image_loadDataRead(OnivCaller& caller, uint64_t instId, uint64_t tag, uint64_t position, uint64_t size,
                           bool end, ImageData& out) {
    OnivRequest request;
    request.beginWithMethodName("image_loadDataRead", instId);
    request.writer.addMemberU64(kTag, tag);
    request.writer.addMemberU64(kPosition, position);
    request.writer.addMemberU64(kSize, size);
    if (end) request.writer.addMemberValue(kEnd, OnivValue::b(true));
    OnivU64JsonReader r(nullptr, nullptr);
    int32_t rc = E_ok;
    try {
        rc = caller.call(request, r);
    } catch (const r0master::OnivErrorException& e) {
        return e.getErrorCode(); // the transport failed: the pull ends with its code
    }
    if (rc != E_ok) return rc;
    // A result that does not read fails the call with the reader's own error.
    U64JsonReader o = r.openObject();
    CursorCloser<U64JsonReader> closer(o);
    if (!o.findMember(kData)) throw OnivErrorUnknownMember(kData);
    r.readU64Array(out.words);
    o.getMandatoryMemberU64(kSize, out.size);
    return E_ok;
}

namespace r0master {

OnivInstanceImage::OnivInstanceImage(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceImage::attachTo(OnivInstance* instance) {
    instance_ = instance;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    const char* const c = "OnivInstanceImage";
    d.registerFunction(this, "image_loadFile", &OnivInstanceImage::handleLoadFile, kLoadFileInfo, c);
    d.registerFunction(this, "image_loadData", &OnivInstanceImage::handleLoadData, kLoadDataInfo, c);
    d.registerFunction(this, "image_getMetaInfoList", &OnivInstanceImage::handleGetMetaInfoList, kGetListInfo, c);
    d.registerFunction(this, "image_clearMetaInfoList", &OnivInstanceImage::handleClearMetaInfoList, kClearListInfo, c);
    d.registerFunction(this, "image_loadDataPull", &OnivInstanceImage::handleLoadDataPull, kPullInfo, c);
}

void OnivInstanceImage::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

uint64_t OnivInstanceImage::callerOf(OnivReceivedRequest& request) {
    return request.isNotification() ? 0 : request.getRequestId() >> 32;
}

OnivInstanceImage::Raw OnivInstanceImage::readRaw(OnivReceivedRequest& request) {
    Raw raw;
    const bool addr = request.getOptionalArgU64(kRawAddr, raw.addr);
    const bool space = request.getOptionalArgU64(kRawSpaceId, raw.spaceId);
    if (addr != space)
        throw OnivErrorExceptionCString(E_missing_mandatory_argument, "Both rawAddr and rawSpaceId must be specified");
    raw.present = addr;
    return raw;
}

int32_t OnivInstanceImage::writeRaw(const Raw& raw, const ImageData& data, const char** message) {
    if (data.size == 0) return E_ok;
    // A request to the instance itself: whatever serves its memory_write, as a client's write.
    std::vector<uint64_t> errors;
    const int32_t rc = instance_->quietCaller().memory_write(instance_->getInstId(), raw.spaceId, raw.addr, 1,
                                                             data.size, data.words, errors);
    if (rc) {
        *message = "Failed to write memory";
        return rc;
    }
    if (!errors.empty()) {
        *message = "Failed to write all the data in memory";
        return E_data_size_error;
    }
    return E_ok;
}

void OnivInstanceImage::handleLoadFile(OnivReceivedRequest& request) {
    std::string path;
    request.getMandatoryArgString(kPath, path);
    const Raw raw = readRaw(request);
    // A path on this machine from a client: the host rule, regular files.
    uint64_t size = 0;
    std::string refused = refuseClientHostFile(path, size);
    if (!refused.empty())
        throw OnivErrorExceptionString(E_error_opening_file, "Failed to read file '" + path + "': " + refused);
    if (raw.present) {
        ImageData data;
        const int32_t read = readFile(path, data);
        if (read == E_data_size_error)
            throw OnivErrorExceptionString(read, "Failed to read file '" + path + "': The file does not fit in memory");
        if (read) throw OnivErrorExceptionString(read, "Failed to read file '" + path + "'");
        const char* message = "";
        const int32_t rc = writeRaw(raw, data, &message);
        loaded_.push_back({path, true, callerOf(request), raw.addr, raw.spaceId});
        return answer(request, rc ? request.setErrorResponse(rc, message, std::string()) : request.setResponseVoid());
    }
    const int32_t rc = loadFile_ ? loadFile_(path) : int32_t(E_not_implemented);
    instance_->notifyStateChanged();
    if (rc)
        return answer(request, request.setErrorResponse(rc, "Failed to load image from file '" + path + "'", std::string()));
    loaded_.push_back({path, true, callerOf(request), ~uint64_t(0), ~uint64_t(0)});
    answer(request, request.setResponseVoid());
}

void OnivInstanceImage::load(OnivReceivedRequest& request, const ImageData& data) {
    std::string path;
    request.getOptionalArgString(kPath, path);
    const Raw raw = readRaw(request);
    if (raw.present) {
        const char* message = "";
        const int32_t rc = writeRaw(raw, data, &message);
        loaded_.push_back({path, false, callerOf(request), raw.addr, raw.spaceId});
        return answer(request, rc ? request.setErrorResponse(rc, message, std::string()) : request.setResponseVoid());
    }
    const int32_t rc = loadData_ ? loadData_(data) : int32_t(E_not_implemented);
    instance_->notifyStateChanged();
    if (rc) return answer(request, request.setErrorResponse(rc, "Failed to load image from data", std::string()));
    loaded_.push_back({path, false, callerOf(request), ~uint64_t(0), ~uint64_t(0)});
    answer(request, request.setResponseVoid());
}

void OnivInstanceImage::handleLoadData(OnivReceivedRequest& request) {
    ImageData data;
    request.getMandatoryArgU64Array(kData, data.words);
    request.getMandatoryArgU64(kSize, data.size);
    if (data.size / 8 + (data.size % 8 != 0) != data.words.size())
        throw OnivErrorExceptionCString(E_data_size_error, "The length of data is always floor((size+7)/8)");
    load(request, data);
}

void OnivInstanceImage::handleLoadDataPull(OnivReceivedRequest& request) {
    uint64_t tag = 0;
    request.getMandatoryArgU64(kTag, tag);
    const uint64_t client = callerOf(request);
    ImageData image;
    int32_t rc = E_ok;
    OnivCaller& caller = instance_->quietCaller();
    // A chunk that does not read fails the call with the reader's error, after the announcement.
    try {
        for (uint64_t position = 0;; position += kImagePullChunkBytes) {
            ImageData chunk;
            rc = image_loadDataRead(caller, client, tag, position, kImagePullChunkBytes, false, chunk);
            if (rc) break;
            // A chunk holds no more than was asked for and every word its size needs.
            if (chunk.size > kImagePullChunkBytes || chunk.words.size() < chunk.size / 8 + (chunk.size % 8 != 0)) {
                rc = E_data_size_error;
                break;
            }
            chunk.words.resize(size_t(chunk.size / 8 + (chunk.size % 8 != 0)));
            // Appended bytewise when the image so far does not end on a word.
            const uint64_t shift = (image.size % 8) * 8;
            if (shift == 0) {
                image.words.insert(image.words.end(), chunk.words.begin(), chunk.words.end());
            } else {
                for (uint64_t w : chunk.words) {
                    image.words.back() |= w << shift;
                    image.words.push_back(w >> (64 - shift));
                }
            }
            image.size += chunk.size;
            image.words.resize(size_t(image.size / 8 + (image.size % 8 != 0)));
            if (chunk.size < kImagePullChunkBytes) {
                ImageData last;
                rc = image_loadDataRead(caller, client, tag, 0, 0, true, last);
                break;
            }
        }
    } catch (const OnivErrorException&) {
        instance_->notifyStateChanged();
        throw;
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) {
            instance_->notifyStateChanged();
            throw;
        }
        // An image larger than the host can hold.
        image = ImageData();
        rc = E_data_size_error;
    }
    instance_->notifyStateChanged();
    if (rc) return answer(request, request.setErrorResponse(rc, "Failed to pull data from the caller", std::string()));
    load(request, image);
}

void OnivInstanceImage::handleGetMetaInfoList(OnivReceivedRequest& request) {
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const ImageMetaInfo& m : loaded_) {
        writeMetaInfo(out, m);
        a.count();
    }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceImage::handleClearMetaInfoList(OnivReceivedRequest& request) {
    loaded_.clear();
    answer(request, request.setResponseVoid());
}

OnivInstanceImage_Callback::OnivInstanceImage_Callback(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceImage_Callback::attachTo(OnivInstance* instance) {
    instance_ = instance;
    logger_.name = instance->logger().name;
    instance->decoder().registerFunction(this, "image_loadDataRead", &OnivInstanceImage_Callback::handleRead, kReadInfo,
                                         "OnivInstanceImage_Callback");
}

uint64_t OnivInstanceImage_Callback::openImageFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return ~uint64_t(0);
    files_.emplace_back(f);
    return files_.size() - 1;
}

void OnivInstanceImage_Callback::handleRead(OnivReceivedRequest& request) {
    uint64_t tag = 0, position = 0, size = 0;
    bool end = false;
    request.getMandatoryArgU64(kTag, tag);
    request.getMandatoryArgU64(kPosition, position);
    request.getMandatoryArgU64(kSize, size);
    request.getOptionalArgBoolOrBit(kEnd, end);
    // The last call of a pull closes its file whatever else it meets.
    auto fail = [&](int32_t code) {
        if (end && tag < files_.size()) files_[size_t(tag)].reset();
        if (!request.isNotification()) instance_->send(request.setErrorResponse(code, "Failed to read data", std::string()));
    };
    if (tag >= files_.size() || !files_[size_t(tag)]) return fail(E_io_error);
    if (size > kMaxReadChunkBytes) return fail(E_data_size_error);
    std::FILE* f = files_[size_t(tag)].get();
    std::vector<uint8_t> bytes;
    if (size != 0) {
        if (position > uint64_t(std::numeric_limits<long>::max()) || std::fseek(f, long(position), SEEK_SET) != 0)
            return fail(E_io_error);
        bytes.resize(size_t(size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    }
    if (end) files_[size_t(tag)].reset();
    ImageData data;
    bytesToWords(bytes, data);
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putString(out, "data");
    OnivU64JsonWriter::putU64List(out, data.words);
    o.count();
    OnivU64JsonWriter::putString(out, "size");
    OnivU64JsonWriter::putU64(out, data.size);
    o.count();
    o.close();
    if (!request.isNotification()) instance_->send(request.endResponse());
}

} // namespace r0master
} // namespace oniv
