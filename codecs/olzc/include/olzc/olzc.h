// The OLZC encoder and decoder of linear frames, over the codec core.
#pragma once

#include "olzc/olzc_core.h"

#include <cstdint>

class OlzcBase {
public:
    // Format codes: 1 (5, 6, 5), 2 (8, 8, 8), 3 (8, 8, 8, 8). The sink defaults to standard output.
    OlzcBase(int format, int width, int height, const olzc_opts* opts, const olzc_sink* sink = nullptr);
    // A description read from a frame file header.
    explicit OlzcBase(const olzc_frame_info& fi);
    virtual ~OlzcBase();

    static int parseSuperblockLayout(int format, const olzc_opts& opts, const olzc_sink* sink = nullptr);

    bool isValid() const { return valid_; }
    uint64_t getMaxFrameSize() const;
    uint64_t getBodyBufferStart() const;
    uint64_t getNumSuperBlocks() const;
    // Header blocks plus the payload bytes they name; reads only inside [buf, buf + size).
    uint64_t getEncodedFrameSize(const uint8_t* buf, uint64_t size) const;
    uint64_t getEncodedFrameSize(const uint8_t* buf) const { return getEncodedFrameSize(buf, getMaxFrameSize()); }
    const olzc_frame_info& frameInfo() const { return fi_; }

protected:
    olzc_frame_info fi_{};
    bool valid_ = false;
};

class OlzcEncoder : public OlzcBase {
public:
    using OlzcBase::OlzcBase;
    ~OlzcEncoder() override;
    // Source: width x height pixels of bits-per-pixel / 8 bytes, little-endian; the lowest bits are
    // component 0, or the last component with reverse. The destination holds dst_size bytes.
    // False when the frame cannot be encoded (nothing is recorded then); an invalid encoder
    // encodes nothing and answers true.
    bool encode(const uint8_t* src, uint8_t* dst, uint64_t dst_size, bool reverse);
    bool encode(const uint8_t* src, uint8_t* dst, bool reverse) { return encode(src, dst, getMaxFrameSize(), reverse); }
    uint64_t encodedSize() const { return fi_.frame_size; }
    bool writeFileHeader(uint8_t* dst) const;
};

class OlzcDecoder : public OlzcBase {
public:
    using OlzcBase::OlzcBase;
    ~OlzcDecoder() override;
    // The destination receives width x height pixels of ceil(bits per pixel / 8) bytes. Damage is
    // reported through the sink and recorded (damaged()); the picture is always complete.
    // False, writing nothing, for an invalid decoder.
    bool decode(const uint8_t* src, uint64_t src_size, uint8_t* dst);
    bool decode(const uint8_t* src, uint8_t* dst) { return decode(src, getMaxFrameSize(), dst); }
    bool damaged() const { return fi_.damaged != 0; }
};
