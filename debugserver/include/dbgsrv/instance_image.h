// Image loading: on the target side, image_loadFile (a file on this machine), image_loadData
// (the bytes in the request) and image_loadDataPull (bytes pulled from the client in chunks),
// either raw into a memory space of the instance or through the owner's format loaders, and
// the list of what was loaded; on the client side, image_loadDataRead answering the pulls from
// files the client opened.
//
// Limits: an image the service holds (a raw file, a pull) is bounded only by the host's memory
// (beyond it: E_data_size_error); each pulled chunk must hold no more than was asked for and all
// the words its size needs. Host paths follow
// host_path.h; image_loadFile takes regular files only, and leaves a format load's file, of any
// size, to the owner's loader.
#pragma once

#include "dbgsrv/oniv_log.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oniv {

class OnivCaller;
class OnivReceivedRequest;

constexpr uint64_t kImagePullChunkBytes = 1048576;

// Bytes eight to a word, the first in the low bits, the last word zero-padded.
struct ImageData {
    std::vector<uint64_t> words;
    uint64_t size = 0;
};

struct ImageMetaInfo {
    std::string path;
    bool instanceSideFile = false;
    uint64_t instId = 0;
    uint64_t rawAddr = ~uint64_t(0);
    uint64_t rawSpaceId = ~uint64_t(0);
};

// One chunk of a pull, asked of the client instance `instId`: its code (a failed transport's
// included); `out` gets the chunk. A result without "data" or "size" throws the reader's error.
int32_t image_loadDataRead(OnivCaller& caller, uint64_t instId, uint64_t tag, uint64_t position, uint64_t size,
                           bool end, ImageData& out);

namespace r0master {

class OnivInstance;

class OnivInstanceImage {
public:
    // A code of the error table; empty: E_not_implemented.
    using LoadFileDelegate = std::function<int32_t(const std::string& path)>;
    using LoadDataDelegate = std::function<int32_t(const ImageData& data)>;

    explicit OnivInstanceImage(OnivInstance* instance = nullptr);
    void attachTo(OnivInstance* instance);
    void setLoadImageFileDelegate(LoadFileDelegate d) { loadFile_ = std::move(d); }
    void setLoadImageDataDelegate(LoadDataDelegate d) { loadData_ = std::move(d); }
    const std::vector<ImageMetaInfo>& metaInfoList() const { return loaded_; }
    const OnivLogger& logger() const { return logger_; }

private:
    struct Raw {
        bool present = false;
        uint64_t addr = ~uint64_t(0), spaceId = ~uint64_t(0);
    };
    Raw readRaw(OnivReceivedRequest& request);
    // The raw write's code and message; 0 when every byte was written.
    int32_t writeRaw(const Raw& raw, const ImageData& data, const char** message);
    void load(OnivReceivedRequest& request, const ImageData& data);
    void handleLoadFile(OnivReceivedRequest& request);
    void handleLoadData(OnivReceivedRequest& request);
    void handleGetMetaInfoList(OnivReceivedRequest& request);
    void handleClearMetaInfoList(OnivReceivedRequest& request);
    void handleLoadDataPull(OnivReceivedRequest& request);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    static uint64_t callerOf(OnivReceivedRequest& request);

    OnivInstance* instance_ = nullptr;
    OnivLogger logger_{""};
    std::vector<ImageMetaInfo> loaded_;
    LoadFileDelegate loadFile_;
    LoadDataDelegate loadData_;
};

class OnivInstanceImage_Callback {
public:
    explicit OnivInstanceImage_Callback(OnivInstance* instance = nullptr);
    void attachTo(OnivInstance* instance);
    // The tag for image_loadDataPull; all ones when the file cannot be opened.
    uint64_t openImageFile(const std::string& path);
    const OnivLogger& logger() const { return logger_; }

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void handleRead(OnivReceivedRequest& request);

    OnivInstance* instance_ = nullptr;
    OnivLogger logger_{""};
    std::vector<std::unique_ptr<std::FILE, Close>> files_;
};

} // namespace r0master
} // namespace oniv
