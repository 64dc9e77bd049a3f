/*
 * Reads layer images from memory, turns them into 16-bit-per-channel pixels and writes composed
 * frames back. Each block copies its registers into members in latchConfig, so later register
 * writes wait for the next latch. A layer then works in two steps: produce reads the bytes over
 * the bus and getLayer unpacks or decodes them into image_, followed by colour conversion and
 * gamma. The writeback block pulls an image from its input through the same fetch and get pair,
 * packs it and writes it line by line. The LPU owns the interrupt registers the blocks report
 * through and sets their bus attributes.
 */
#include "dpu/lpu.h"

#include <algorithm>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "dpu/gcu.h"
#include "dplib/blend.h"
#include "dplib/formats.h"
#include "dplib/olzc_frame.h"
#include "mfw/component_trace.h"

namespace DPU_V1 {

namespace {

// Flips the sign bit and subtracts its weight. With 13 bits, 0x1FFF becomes 0x0FFF - 0x1000 = -1,
// and 0x0FFF becomes 0x1FFF - 0x1000 = 4095. Bits above the field are dropped first, so a raw
// register value can be passed.
int32_t signExtend(uint32_t v, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (m << 1) - 1;
    return int32_t(v ^ m) - int32_t(m);
}

const TraceField kFormatField[] = {{"FORMAT", "Pixel Format", 4}};
const TraceField kInputIdField[] = {{"INPUT_ID", "Input block ID configured in LW_INPUT_ID0", 4}};

// The first entry of this row and of those below is null because the event name contains the
// block's name; addNamed supplies it when the traces are registered.
const TraceRow kSimpleYuvRow{nullptr, "ArchMsg.Warning.SimpleLayerYUVConfig",
                             "SimpleLayer configured with YUV format. A solid GOLD color will be returned.\nDISPLAY "
                             "This is a SimpleLayer configured with YUV format. A solid GOLD color will be returned.",
                             nullptr, 0};
const TraceRow kUnsupportedInputRow{nullptr, "ArchMsg.Warning.UnsupportedInputFormat",
                                    "Format is not supported for layer input.\nDISPLAY Format %{FORMAT} is not "
                                    "supported for layer input",
                                    kFormatField, 1};
const TraceRow kDisabledFetchRow{nullptr, "ArchMsg.Warning.DisabledLayerFetchRequest",
                                 "Data fetch request received while layer disabled. Will return a solid GOLD color "
                                 "if/when getLayer() is called.\nDISPLAY Data fetch request received while layer "
                                 "disabled. Will return a solid GOLD color if/when getLayer() is called",
                                 nullptr, 0};
const TraceRow kLayerTbuRow{nullptr, "ArchMsg.Warning.TBUEnabledButDisonnected",
                            "TBU not connected but enabled in Layer. Passing the request to AXI port.\nDISPLAY TBU "
                            "not connected but enabled in Layer. Passing the request to AXI port.",
                            nullptr, 0};
const TraceRow kNullBufferRow{nullptr, "ArchMsg.Info.NullBufferInWriteback",
                              "Received NULL buffer from INPUT_ID. Writing a solid grey color (0x808080).\nDISPLAY "
                              "Received NULL buffer from INPUT_ID %{INPUT_ID}. Writing a solid grey color (0x808080).",
                              kInputIdField, 1};
const TraceRow kUnsupportedWbRow{nullptr, "ArchMsg.Warning.UnsupportedWritebackFormat",
                                 "Format not supported for writeback.\nDISPLAY Format %{FORMAT} is not supported for "
                                 "writeback",
                                 kFormatField, 1};
const TraceRow kInvalidWbInputRow{nullptr, "ArchMsg.Warning.InvalidInputBlockToWriteback",
                                  "Invalid configuration of LW_INPUT_ID0. Writing a solid grey color (0x404040).\n"
                                  "DISPLAY Invalid configuration of LW_INPUT_ID0. Configured with BLOCK_ID "
                                  "%{INPUT_ID}. Writing a solid grey color (0x404040).",
                                  kInputIdField, 1};
const TraceRow kWbTbuRow{nullptr, "ArchMsg.Warning.TBUEnabledButDisonnected",
                         "TBU not connected but enabled in Writeback Layer. Passing the request to AXI port.\nDISPLAY "
                         "TBU not connected but enabled in Writeback Layer. Passing the request to AXI port.",
                         nullptr, 0};

template <class T> void addNamed(mfw::ComponentTrace& trace, T& source, const std::string& name) {
    source.setName(name);
    source.defineFields();
    trace.addTraceSource(&source);
}

// Plane 0 of a one-plane format: lines of W x B / 4 bytes.
bool onePlane(uint32_t f) {
    return f <= 3 || (f >= 8 && f <= 11) || (f >= 16 && f <= 19) || f == 24 || f == 25 || (f >= 32 && f <= 35) ||
           f == 42 || f == 43;
}

} // namespace

LPU_Layer::traceSimpleLayerYUVConfig_t::traceSimpleLayerYUVConfig_t() : TableTrace(kSimpleYuvRow) {}
LPU_Layer::traceDisabledLayerFetchRequest_t::traceDisabledLayerFetchRequest_t() : TableTrace(kDisabledFetchRow) {}
LPU_Layer::traceTBUEnabledButDisonnected_t::traceTBUEnabledButDisonnected_t() : TableTrace(kLayerTbuRow) {}
LPU_Layer::traceUnsupportedInputFormat_t::traceUnsupportedInputFormat_t() : TableTrace(kUnsupportedInputRow) {}
LPU_WriteBack::traceNullBufferInWriteback_t::traceNullBufferInWriteback_t() : TableTrace(kNullBufferRow) {}
LPU_WriteBack::traceInvalidInputBlockToWriteback_t::traceInvalidInputBlockToWriteback_t()
    : TableTrace(kInvalidWbInputRow) {}
LPU_WriteBack::traceUnsupportedWritebackFormat_t::traceUnsupportedWritebackFormat_t() : TableTrace(kUnsupportedWbRow) {}
LPU_WriteBack::traceTBUEnabledButDisonnected_t::traceTBUEnabledButDisonnected_t() : TableTrace(kWbTbuRow) {}

void BusContext::latchMemoryType(uint32_t control) {
    // Bits 31:28 of the control register are the memory type. It is copied into bits 3:0 and 7:4
    // of the attribute word, and bit 9 is set for types 0 to 3; the bits from 10 up are kept. Type
    // 2 gives 0x222 and type 15 gives 0x0FF.
    const uint32_t m = control >> 28;
    attributeWord = (attributeWord & ~0x3FFu) | m | (m << 4) | (m <= 3 ? 0x200u : 0u);
}

// Without a port the transfer is answered with ABORT, which callers treat like a refused read or
// write. The attributes are built on each call, so a change by setProtectedMode takes effect with
// the next transfer.
pv::Tx_Result BusContext::transfer(uint32_t direction, uint64_t address, uint8_t* buffer, uint64_t length) const {
    DisplayBusMaster_t* m = port();
    if (!m) return pv::Tx_Result::ABORT;
    return transferMemory(*m, direction, address, buffer, length,
                          displayAttributes(attributeWord, nsaid, s1Stream, s2Stream));
}

// ---------------------------------------------------------------------------------------------
// Layer

LPU_Layer::LPU_Layer(GlobalSharedBlock& shared, LPU& lpu, uint32_t index, uint64_t base, bool rich, uint32_t s1Stream)
    : TableBlock(shared, lpu.name() + ":Layer_" + std::to_string(index), base, kLayer, rich ? 5 : 6, 0, 1),
      lpu_(lpu), index_(index), rich_(rich) {
    bus_.s1Stream = s1Stream;
    mapId(blockId(), this);
}

void LPU_Layer::registerTraces(mfw::ComponentTrace& trace) {
    // The owning unit, then the block name as it is: "LPU_0.LPU_0:Layer_1".
    const std::string p = lpu_.name() + "." + name();
    addNamed(trace, simpleYuv_, "ArchMsg.Warning." + p + ".SimpleLayerYUVConfig");
    addNamed(trace, unsupported_, "ArchMsg.Warning." + p + ".UnsupportedInputFormat");
    addNamed(trace, disabledFetch_, "ArchMsg.Warning." + p + ".DisabledLayerFetchRequest");
    addNamed(trace, tbuDisconnected_, "ArchMsg.Warning." + p + ".TBUEnabledButDisonnected");
}

void LPU_Layer::latchConfig() {
    // The image is about to be laid out anew, so lines unpacked during an earlier read no longer
    // count as this frame's image.
    unpackedWhileRead_ = false;
    const uint32_t control = r(0xD0).value();
    enabled_ = control & 1;
    invGamma_ = control & 0x10;
    // Matrix and forward gamma exist only on layers that are not rich; a rich layer ignores bits 5
    // and 6 and has the YUV conversion instead.
    matrix_ = !rich_ && (control & 0x20);
    gamma_ = !rich_ && (control & 0x40);
    rotation_ = (control >> 8) & 3;
    hflip_ = control & 0x400;
    vflip_ = control & 0x800;
    // Nine matrix factors followed by three offsets, each narrower than its register. A rich layer
    // fills the YUV set with 13-bit factors and 11-bit offsets, the others the RGB set with 15 and
    // 13 bits.
    for (uint32_t n = 0; n < 12; ++n) {
        if (rich_) yuvCoeff_[n] = signExtend(r(0x130 + 4 * n).value(), n < 9 ? 13 : 11);
        else rgbCoeff_[n] = signExtend(r(0x170 + 4 * n).value(), n < 9 ? 15 : 13);
    }
    const uint32_t lt = r(0xDC).value();
    itsel_ = lt & 0xFFF;
    ftsel_ = (lt >> 16) & 0xFFF;
    const uint32_t size = r(0xE0).value();
    width_ = size & 0x1FFF;
    height_ = (size >> 16) & 0x1FFF;
    format_ = r(0xD8).value() & 0x3F;
    richControl_ = rich_ ? r(0xD4).value() : 0;
    const bool yuv = DPU_V1::isYuvFormat(dplib::pixfmt_t(format_));
    if (yuv && !rich_) simpleYuv_.fire();
    compressed_ = r(0x160).value() & 1;

    planeCount_ = 0;
    // The buffers keep their bytes: a read the bus refuses leaves what they held.
    for (Plane& p : planes_) p.address = p.stride = p.lineBytes = p.lines = 0;
    if (!compressed_) {
        const uint32_t W = width_, H = height_, f = format_;
        const uint32_t B = DPU_V1::bytesPer2x2Block(dplib::pixfmt_t(f), 0);
        // B is the byte count of a 2x2 pixel block, so a line takes a quarter of it per pixel:
        // with B = 16 and W = 1920 that is 7680 bytes.
        const uint32_t line0 = W * B / 4;
        if (onePlane(f)) {
            planeCount_ = 1;
            planes_[0].lines = H;
            planes_[0].lineBytes = line0;
        } else if (f == 46 || f == 55) {
            // The second plane has half the lines, rounded up, but lines of the same length. A
            // height of 1081 needs 541 of them, the last one serving a single image line.
            planeCount_ = 2;
            planes_[0].lines = H;
            planes_[0].lineBytes = line0;
            planes_[1].lines = (H + 1) / 2;
            planes_[1].lineBytes = line0;
        } else if (f == 47) {
            // Two separate chroma planes, each with half the lines and half the line length, both
            // rounded up. With B = 4, W = 5 and H = 5 that is a first plane of 5 lines of 5 bytes
            // and two planes of 3 lines of 3 bytes.
            planeCount_ = 3;
            planes_[0].lines = H;
            planes_[0].lineBytes = line0;
            for (int k = 1; k < 3; ++k) {
                planes_[k].lines = (H + 1) / 2;
                planes_[k].lineBytes = (W * B + 7) / 8;
            }
        } else if (f == 54) {
            // One stored line holds two image lines, so there are half as many lines of twice the
            // length. unpackPlanes steps through this format two rows at a time.
            planeCount_ = 1;
            planes_[0].lines = (H + 1) / 2;
            planes_[0].lineBytes = W * B / 2;
        }
        // An unsupported format leaves planeCount_ at 0: produce then reads nothing and getLayer
        // returns the solid gold image.
        if (planeCount_ == 0) {
            for (Plane& p : planes_) p.bytes.clear();
            unsupported_.fire(format_);
        }
        const uint32_t ptr[3] = {r(0x100).value(), r(0x110).value(), rich_ ? r(0x120).value() : 0u};
        // The second and third planes share one stride register. On a layer that is not rich, the
        // strides and the third address that it does not use are taken as 0.
        const uint32_t stride[3] = {r(0x108).value(), rich_ ? r(0x118).value() : 0u, rich_ ? r(0x118).value() : 0u};
        empty_ = false;
        try {
            for (uint32_t k = 0; k < planeCount_; ++k) {
                planes_[k].address = ptr[k];
                planes_[k].stride = stride[k];
                // Padded so the unpackers of two-pixel units may read a whole last unit.
                planes_[k].bytes.resize(std::size_t(planes_[k].lines) * planes_[k].lineBytes + 8, 0);
            }
        } catch (const std::bad_alloc&) {
            // The host could not hold the planes: an empty image rather than the end of the run.
            for (Plane& p : planes_) p = Plane{};
            empty_ = true;
        }
    } else {
        // The decoder's description: components, depths and layout by format code.
        int n = 3, layout = 0;
        int depths[4] = {8, 8, 8, 8};
        switch (format_) {
        case 1: n = 4, depths[0] = depths[1] = depths[2] = 10, depths[3] = 2; break;
        case 9: n = 4; break;
        case 33: n = 4, depths[0] = depths[1] = depths[2] = 5, depths[3] = 1; break;
        case 35: depths[0] = 5, depths[1] = 6, depths[2] = 5; break;
        case 46: layout = 1; break;
        case 55: layout = 1, depths[0] = depths[1] = depths[2] = 10; break;
        case 41: layout = 2; break;
        default: break;
        }
        const uint32_t ad = r(0x160).value();
        frame_ = olzc_frame_info{};
        // The size test comes first, so the frame description is not initialised for an empty
        // image. While frameValid_ is false, fetchCompressed reads nothing and decodeCompressed
        // leaves the image alone without reporting an error.
        frameValid_ = width_ > 0 && height_ > 0 &&
                      olzc_init_frame_info(&frame_, int(width_), int(height_), n, layout, (ad >> 1) & 1, (ad >> 4) & 1,
                                           depths);
        frame_.sink = &olzc_discard_sink;
        frame_.damage_unflagged = 1;
        frame_.block_split = (ad >> 2) & 1;
        frame_.version = 5;
        frame_.solid_allowed = 1;
        planes_[0].address = r(0x100).value();
        const uint32_t hc = r(0x164).value(), vc = r(0x168).value();
        // The margins are given for the source and are turned into margins of the output image,
        // flips first and then rotation, in the same order as setGeometry. With rotation 1 the
        // right edge becomes the top, so a left margin of 8 ends up as a bottom margin of 8.
        uint32_t l = hc & 0xFFF, rr = (hc >> 16) & 0xFFF, t = vc & 0xFFF, b = (vc >> 16) & 0xFFF;
        if (hflip_) std::swap(l, rr);
        if (vflip_) std::swap(t, b);
        if (rotation_ == 1) {
            const uint32_t nt = rr, nb = l, nl = t, nr = b;
            t = nt, b = nb, l = nl, rr = nr;
        } else if (rotation_ == 2) {
            std::swap(l, rr);
            std::swap(t, b);
        } else if (rotation_ == 3) {
            const uint32_t nt = l, nb = rr, nl = b, nr = t;
            t = nt, b = nb, l = nl, rr = nr;
        }
        cropL_ = l, cropR_ = rr, cropT_ = t, cropB_ = b;
        empty_ = false;
    }
    if (empty_) width_ = height_ = 0;
    if (!compressed_) cropL_ = cropR_ = cropT_ = cropB_ = 0;
    const uint32_t pa = r(0xE4).value();
    // Four alpha values, lowest byte first. decodeCompressed uses them as a palette for formats
    // with one or two alpha bits.
    for (int k = 0; k < 4; ++k) palpha_[k] = uint8_t(pa >> (8 * k));
    // Uncompressed layers rotate by half a turn only; rotation 1 or 3 is treated as no rotation.
    // Compressed layers take all four values.
    setGeometry(compressed_ ? rotation_ : (rotation_ == 2 ? 2 : 0));

    // Room for two lines, since one unpacker fills two at once. Each half is the width rounded up
    // to a pair plus one: a width of 5 gives 14 entries, with the second line starting at 7.
    line_.assign(std::size_t((width_ + 1) & ~1u) * 2 + 2, dplib::pixel_t{0, 0, 0, 0});
    // The spare array was sized for the previous geometry and must not be swapped in for the new
    // image.
    spare_.reset();
    try {
        image_.allocate(outW_, outH_);
    } catch (const std::bad_alloc&) {
        // If the image cannot be allocated, the layer becomes an empty one. The zero sizes keep
        // the loops over the image from running.
        width_ = height_ = outW_ = outH_ = 0;
        image_.allocate(0, 0);
    }
    // A decode that fails keeps the rest of the last image, so only an unpacked image is ever
    // rebuilt in another array.
    image_.keptWhileHeld = !compressed_;

    bus_.latchMemoryType(control);
    bus_.useTbu = false;
    // Bit 16 asks for the TBU port. If the GCU has not connected the TBU, useTbu stays false and
    // the trace tells that the request goes out on the other port.
    if (control & 0x10000) {
        GCU* g = gcu();
        if (g && g->isTBUConnected()) bus_.useTbu = true;
        else tbuDisconnected_.fire();
    }
}

// Source pixel (x, y) lands at start + y x lineStep + x x pixelStep: flips first, then the
// counter-clockwise rotation.
void LPU_Layer::setGeometry(uint32_t rot) {
    const int64_t W = width_, H = height_;
    outW_ = rot & 1 ? height_ : width_;
    outH_ = rot & 1 ? width_ : height_;
    const int64_t Wo = outW_;
    // Gives the index of source pixel (x, y) in the output array. The mapping is linear in x and
    // y, so three evaluations are enough to find the start and both steps.
    auto index = [&](int64_t x, int64_t y) {
        const int64_t x1 = hflip_ ? W - 1 - x : x, y1 = vflip_ ? H - 1 - y : y;
        switch (rot) {
        case 1: return (W - 1 - x1) * Wo + y1;
        case 2: return (H - 1 - y1) * Wo + (W - 1 - x1);
        case 3: return x1 * Wo + (H - 1 - y1);
        default: return y1 * Wo + x1;
        }
    };
    if (W == 0 || H == 0) {
        start_ = lineStep_ = pixelStep_ = 0;
        return;
    }
    // Worked for W = 4, H = 2 and rotation 1 without flips: the output is 2 wide, start_ is 3 * 2
    // = 6, pixelStep_ is 4 - 6 = -2 and lineStep_ is 7 - 6 = 1. Source pixel (3, 1) lands at 6 + 1
    // - 6 = 1, the right end of the top row.
    start_ = index(0, 0);
    pixelStep_ = index(1, 0) - start_;
    lineStep_ = index(0, 1) - start_;
}

// Reads twice from the same address: first the header area, to learn how far the payload reaches,
// then the whole extent in one transfer. Frames that cannot be described or stored return OK
// without a read; only the bus can make this fail.
pv::Tx_Result LPU_Layer::fetchCompressed() {
    Plane& p = planes_[0];
    if (!frameValid_) return pv::Tx_Result::OK;
    const uint64_t count = uint64_t(frame_.sbw) * frame_.sbh;
    // Each superblock has a 16-byte header, so a frame of 10 by 5 superblocks starts with 800
    // bytes of headers.
    const uint64_t headerBytes = count * 16;
    const uint64_t cap = olzc_get_max_frame_size(&frame_);
    if (headerBytes > cap) return pv::Tx_Result::OK;
    try {
        if (p.bytes.size() < headerBytes) p.bytes.resize(headerBytes, 0);
    } catch (const std::bad_alloc&) {
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result res = bus_.transfer(kRead, p.address, p.bytes.data(), headerBytes);
    if (!res.isOK()) return res;
    olzc_subblock_ref refs[OLZC_MAX_SUBBLOCKS];
    // In these layouts each superblock has a payload slot of fixed size, so its position follows
    // from its index. Otherwise the payload sizes have to be added up header by header.
    const bool slots = frame_.tiled || frame_.block_split;
    const uint64_t maxPayload = olzc_get_max_superblock_payloadsize(&frame_);
    // The body starts where the first superblock that has a payload says, less the slots before
    // it: a solid superblock's header records no position.
    uint64_t total = 0;
    bool based = false;
    // With slots the first superblock that is not solid is enough to find the body, so the loop
    // stops there. Without them it has to visit each header for its size.
    for (uint64_t i = 0; i < count && (!slots || !based); ++i) {
        uint64_t o = 0;
        int solid = 0;
        const uint64_t bytes = olzc_parse_header_block(&frame_, p.bytes.data() + 16 * i, &o, refs, &solid);
        if (!based && !solid) {
            based = true;
            // For superblock 3 with an offset of 5120 and slots of 1024 bytes, the body starts at
            // 5120 - 3072 = 2048. An offset smaller than the slots before it counts as 0, since
            // the unsigned subtraction would wrap.
            const uint64_t before = slots ? i * maxPayload : 0;
            total += o >= before ? o - before : 0;
        }
        if (!slots) total += bytes;
    }
    // Fixed slots cover the whole tiles, past the last superblock's own slot.
    if (slots) total += olzc_get_max_frame_size(&frame_) - olzc_get_header_area_size(&frame_);
    if (frame_.damaged || total == 0) {
        // Headers that cannot be parsed, or that add up to nothing, reduce the read to the header
        // area. The flag is cleared here, so this case alone does not make decodeCompressed fail.
        frame_.damaged = 0;
        total = headerBytes;
    }
    // A total past the largest frame the description allows is damage, not a read.
    if (total > cap) {
        // Here the flag is left set on purpose: decodeCompressed sees it, returns false before
        // decoding, and getLayer reports the error to the LPU.
        frame_.damaged = 1;
        total = headerBytes;
    }
    if (p.bytes.size() < total) p.bytes.resize(total, 0);
    res = bus_.transfer(kRead, p.address, p.bytes.data(), total);
    // Tells the decoder how many bytes belong to this frame; the buffer may be longer, as it only
    // grows between frames here.
    frame_.frame_size = total;
    return res;
}

// Returns false only for damage, after clearing the flag so that the next frame starts fresh.
// Superblocks decoded before the damage keep their new pixels, and the rest of the image keeps
// what it held.
bool LPU_Layer::decodeCompressed() {
    if (!frameValid_ || !image_.pixels) return true;
    if (frame_.damaged) {
        frame_.damaged = 0;
        return false;
    }
    static thread_local uint32_t samples[4][OLZC_SB_SAMPLES];
    dplib::pixel_t* out = image_.pixels->data();
    const bool yuvKind = frame_.layout != 0;
    const int sw = frame_.sb_width, sh = frame_.sb_height;
    auto expand = [](uint32_t v, int depth) { return uint16_t(DPU_V1::expandBits(v, unsigned(depth), 16)); };
    const std::vector<uint8_t>& buf = planes_[0].bytes;
    for (int by = 0; by < frame_.sbh; ++by)
        for (int bx = 0; bx < frame_.sbw; ++bx) {
            olzc_decode_superblock_ext(&frame_, buf.data(), std::min<uint64_t>(buf.size(), frame_.frame_size), bx, by,
                                       samples);
            if (frame_.damaged) {
                frame_.damaged = 0;
                return false;
            }
            for (int sy = 0; sy < sh; ++sy)
                for (int sx = 0; sx < sw; ++sx) {
                    const uint32_t x = uint32_t(bx * sw + sx), y = uint32_t(by * sh + sy);
                    // Superblocks at the right and bottom edges may reach past the image. With
                    // superblocks 16 wide and a width of 100, seven are decoded per row and
                    // columns 100 to 111 are dropped.
                    if (x >= width_ || y >= height_) continue;
                    const int i = sy * sw + sx;
                    dplib::pixel_t p;
                    if (yuvKind) {
                        // The chroma planes keep the row pitch of the luma samples but are filled
                        // only in part. With layout 1 and sw = 16, the pixel at sx = 5, sy = 3
                        // takes chroma sample 1 * 16 + 2 = 18; layout 2 halves only the column.
                        int ci = i;
                        if (frame_.layout == 1) ci = (sy / 2) * sw + sx / 2;
                        else if (frame_.layout == 2) ci = sy * sw + sx / 2;
                        // YUV samples are shifted to the top of the 16 bits rather than expanded,
                        // since yuvToRgb takes the top ten bits again. An 8-bit 0x80 becomes
                        // 0x8000.
                        const int d = frame_.comps[0].raw_depth;
                        p = {uint16_t(samples[0][i] << (16 - d)), uint16_t(samples[1][ci] << (16 - d)),
                             uint16_t(samples[2][ci] << (16 - d)), 0xFF00};
                    } else {
                        p.c0 = expand(samples[0][i], frame_.comps[0].raw_depth);
                        p.c1 = expand(samples[1][i], frame_.comps[1].raw_depth);
                        p.c2 = expand(samples[2][i], frame_.comps[2].raw_depth);
                        const int ad = frame_.num_comps > 3 ? frame_.comps[3].raw_depth : 0;
                        const uint32_t a = frame_.num_comps > 3 ? samples[3][i] : 0;
                        // Alpha depends on its depth: without alpha the pixel is opaque, one bit
                        // picks the last or the first palette entry, two bits pick any of the
                        // four. Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080.
                        if (ad == 0) p.c3 = 0xFF00;
                        else if (ad == 1) p.c3 = uint16_t(palpha_[a ? 3 : 0] * 257);
                        else if (ad == 2) p.c3 = uint16_t(palpha_[a & 3] * 257);
                        else p.c3 = expand(a, ad);
                    }
                    out[start_ + int64_t(y) * lineStep_ + int64_t(x) * pixelStep_] = p;
                }
        }
    return true;
}

// A disabled layer warns of every request, also the repeated ones of a frame.
bool LPU_Layer::onFetchRequest() {
    if (enabled_) return true;
    disabledFetch_.fire();
    return false;
}

// Tells whether lines can be unpacked during the read. The later stages must be off because they
// change image_ in place, and a repeated getLayer, which then skips the unpacking, would apply
// them twice. The width must be even because the unpackers write whole pairs, and odd widths would
// run into the next line. A vertical flip is fine, as lineStep_ may be negative.
bool LPU_Layer::unpacksEachLineRead() const {
    return planeCount_ == 1 && !compressed_ && !DPU_V1::isYuvFormat(dplib::pixfmt_t(format_)) && !invGamma_ &&
           !matrix_ && !gamma_ && pixelStep_ == 1 && width_ > 0 && width_ % 2 == 0 && format_ != 44 &&
           format_ != 54 && image_.pixels && image_.pixels->size() == std::size_t(width_) * planes_[0].lines &&
           DPU_V1::unpackerForFormat(dplib::pixfmt_t(format_));
}

// The bus half of a frame. Cases that getLayer answers with gold or with an empty image cost no
// read and still count as success.
pv::Tx_Result LPU_Layer::produce() {
    unpackedWhileRead_ = false;
    if (!rich_ && DPU_V1::isYuvFormat(dplib::pixfmt_t(format_))) return pv::Tx_Result::OK;
    if (empty_) return pv::Tx_Result::OK;
    if (compressed_) return fetchCompressed();
    if (unpacksEachLineRead()) return readAndUnpackLines();
    for (uint32_t k = 0; k < planeCount_; ++k) {
        // Memory lines are stride bytes apart while the buffer packs them lineBytes apart, so
        // padding between lines is never read.
        Plane& p = planes_[k];
        for (uint32_t j = 0; j < p.lines; ++j) {
            // The lines after a refused read keep what the buffers held.
            const pv::Tx_Result res = bus_.transfer(kRead, p.address + uint64_t(j) * p.stride,
                                                    p.bytes.data() + std::size_t(j) * p.lineBytes, p.lineBytes);
            if (!res.isOK()) return res;
        }
    }
    return pv::Tx_Result::OK;
}

namespace {
// Copies a line past the caches: its bytes are read again only after a refused read.
void streamCopy(uint8_t* dst, const uint8_t* src, std::size_t n) {
#ifdef __SSE2__
    // The streaming store needs a destination aligned to 16 bytes, so an ordinary copy covers the
    // bytes up to the next boundary: an address ending in 5 needs 11, an aligned one none.
    // Streamed stores are weakly ordered, so callers issue a fence after the last line.
    std::size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
    if (head > n) head = n;
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    std::memcpy(dst + i, src + i, n - i);
#else
    std::memcpy(dst, src, n);
#endif
}
} // namespace

// Each line is read into one line's bytes and unpacked into its place while they are in the
// caches: the image getLayer would unpack from the plane. The bytes go on into a second plane,
// which becomes the plane once every line is read. After a refused read the plane keeps its bytes
// from the refused piece on (a refused transaction's bytes are not taken), and the image is what
// getLayer would unpack from it; an image a consumer still holds as its own output gets the last
// frame's lines back, and this frame's image goes into another array.
pv::Tx_Result LPU_Layer::readAndUnpackLines() {
    const DPU_V1::PixelUnpackFn unpack = DPU_V1::unpackerForFormat(dplib::pixfmt_t(format_));
    Plane& p = planes_[0];
    // Padded as the plane is, for the unpackers of two-pixel units.
    readLine_.resize(std::size_t(p.lineBytes) + 8);
    // Kept at the size of the plane, padding included, because the two are swapped after a
    // complete read.
    nextPlane_.resize(p.bytes.size());
    auto unpackLine = [&](const uint8_t* bytes, uint32_t j) {
        DPU_V1::PixelSource s{{bytes, nullptr, nullptr}};
        unpack(s, DPU_V1::PixelDest{{image_.pixels->data() + start_ + int64_t(j) * lineStep_, nullptr}}, width_, 0);
    };
    pv::Tx_Result res = pv::Tx_Result::OK;
    // After the loop, j is the number of complete lines, which on a refusal is also the index of
    // the refused line.
    uint32_t j = 0;
    uint64_t got = 0; // bytes of the refused line read before its refused piece
    for (; j < p.lines && res.isOK(); ++j) {
        // The pieces transferMemory makes, read one at a time to know where a refusal falls.
        const uint64_t address = p.address + uint64_t(j) * p.stride;
        for (got = 0; got < p.lineBytes;) {
            // A piece ends at the next 4096-byte boundary. A line of 1000 bytes at 0x1F00 is read
            // as 256 bytes and then 744.
            const uint64_t piece = std::min<uint64_t>(p.lineBytes - got, 4096 - ((address + got) & 4095));
            res = bus_.transfer(kRead, address + got, readLine_.data() + got, piece);
            if (!res.isOK()) break;
            got += piece;
        }
        if (!res.isOK()) break;
        unpackLine(readLine_.data(), j);
        streamCopy(nextPlane_.data() + std::size_t(j) * p.lineBytes, readLine_.data(), p.lineBytes);
    }
#ifdef __SSE2__
    // Orders the streamed lines before anything stored later, such as the swapped buffers another
    // thread may come to read.
    _mm_sfence();
#endif
    if (res.isOK()) {
        // The old plane becomes the scratch for the next frame, so nothing is copied.
        std::swap(p.bytes, nextPlane_);
    } else {
        // The lines before j already hold this frame's pixels in an array a consumer may still be
        // using. They are rebuilt from the old plane bytes, which must happen before the copies
        // below overwrite those bytes.
        const bool held = image_.pixels.use_count() > 1;
        if (held)
            for (uint32_t i = 0; i < j; ++i) unpackLine(p.bytes.data() + std::size_t(i) * p.lineBytes, i);
        std::memcpy(p.bytes.data(), nextPlane_.data(), std::size_t(j) * p.lineBytes);
        std::memcpy(p.bytes.data() + std::size_t(j) * p.lineBytes, readLine_.data(), got);
        if (held) ownImage();
        // After ownImage the image is a different array, so each line has to be unpacked.
        // Otherwise the lines before j are already right and only the rest is done.
        for (uint32_t i = held ? 0 : j; i < p.lines; ++i) unpackLine(p.bytes.data() + std::size_t(i) * p.lineBytes, i);
    }
    // Also set after a refusal, since the image is complete by now and getLayer must not unpack it
    // again.
    unpackedWhileRead_ = true;
    return res;
}

void LPU_Layer::ownImage() {
    if (!image_.pixels || image_.pixels.use_count() == 1) return;
    // A consumer still holds the last image as its own output: this one goes into another array,
    // every pixel of which the unpack writes.
    if (!spare_ || spare_.use_count() > 1 || spare_->size() != image_.pixels->size())
        spare_ = std::make_shared<std::vector<dplib::pixel_t>>(image_.pixels->size(), dplib::pixel_t{0, 0, 0, 0});
    // The array the consumer holds stays in spare_ and is reused once it has been released, so the
    // layer alternates between two arrays instead of allocating one per frame.
    std::swap(image_.pixels, spare_);
}

void LPU_Layer::fillGold() {
    if (!image_.pixels) return;
    std::fill(image_.pixels->begin(), image_.pixels->end(), kGold);
}

// Returns false if the format has no unpacker or there is no image; getLayer then does not mark
// the image as opaque.
bool LPU_Layer::unpackPlanes() {
    DPU_V1::PixelUnpackFn unpack = DPU_V1::unpackerForFormat(dplib::pixfmt_t(format_));
    if (!unpack || !image_.pixels) return false;
    dplib::pixel_t* out = image_.pixels->data();
    const std::size_t half = line_.size() / 2;
    // Places an unpacked line in the image. Lines that run left to right are copied whole;
    // mirrored or rotated ones go pixel by pixel with the step from setGeometry.
    auto store = [&](const dplib::pixel_t* src, uint32_t y) {
        int64_t at = start_ + int64_t(y) * lineStep_;
        if (pixelStep_ == 1) {
            std::copy(src, src + width_, out + at);
            return;
        }
        for (uint32_t x = 0; x < width_; ++x, at += pixelStep_) out[at] = src[x];
    };
    if (format_ == 54) {
        for (uint32_t y = 0; y < height_; y += 2) {
            DPU_V1::PixelSource s{{planes_[0].bytes.data() + std::size_t(y / 2) * planes_[0].lineBytes, nullptr, nullptr}};
            DPU_V1::PixelDest d{{line_.data(), line_.data() + half}};
            unpack(s, d, width_, 0);
            store(line_.data(), y);
            // With an odd height the last stored line yields one row more than the image has, and
            // that row is dropped.
            if (y + 1 < height_) store(line_.data() + half, y + 1);
        }
        return true;
    }
    // Unflipped lines of an even width are unpacked in place: the one-line unpackers write
    // their count rounded up to a pair and no further. Others go through the line buffer.
    const bool inPlace = pixelStep_ == 1 && width_ % 2 == 0 && format_ != 44;
    for (uint32_t y = 0; y < height_; ++y) {
        DPU_V1::PixelSource s{{nullptr, nullptr, nullptr}};
        for (uint32_t k = 0; k < planeCount_; ++k) {
            const uint32_t line = k == 0 ? y : y / 2;
            s.plane[k] = planes_[k].bytes.data() + std::size_t(line) * planes_[k].lineBytes;
        }
        if (inPlace) {
            DPU_V1::PixelDest d{{out + start_ + int64_t(y) * lineStep_, nullptr}};
            unpack(s, d, width_, 0);
            continue;
        }
        DPU_V1::PixelDest d{{line_.data(), line_.data() + half}};
        unpack(s, d, width_, 0);
        store(line_.data(), y);
    }
    return true;
}

void LPU_Layer::yuvToRgb() {
    if (!image_.pixels || width_ == 0 || height_ == 0) return;
    dplib::pixel_t* px = image_.pixels->data();
    const uint32_t f = format_;
    // Decides whether the chroma of odd columns is averaged from its neighbours. The formats with
    // half-height chroma need the value 1 in bits 3:2 of the rich control, formats 42 and 43 need
    // 0 in bits 1:0.
    const bool interp = ((f == 46 || f == 47 || f == 54 || f == 55) && ((richControl_ >> 2) & 3) == 1) ||
                        ((f == 42 || f == 43) && (richControl_ & 3) == 0);
    if (interp && width_ > 2) {
        // The last odd column that still has a right neighbour: 5 for a width of 8, where column 7
        // keeps its own chroma, and 5 for a width of 7. The test for more than two columns keeps
        // the unsigned subtraction from wrapping.
        const uint32_t last = (width_ % 2 == 0) ? width_ - 3 : width_ - 2;
        for (uint32_t y = 0; y < height_; ++y) {
            // Addresses pixels by source position, so neighbours are those of the source line even
            // if the image is mirrored or rotated.
            auto at = [&](uint32_t x) -> dplib::pixel_t& { return px[start_ + int64_t(y) * lineStep_ + int64_t(x) * pixelStep_]; };
            for (uint32_t x = 1; x <= last; x += 2) {
                at(x).c1 = uint16_t((int32_t(at(x - 1).c1) + int32_t(at(x + 1).c1)) >> 1);
                at(x).c2 = uint16_t((int32_t(at(x - 1).c2) + int32_t(at(x + 1).c2)) >> 1);
            }
        }
    }
    const auto& K = yuvCoeff_;
    for (uint32_t y = 0; y < image_.height; ++y)
        for (uint32_t x = 0; x < image_.width; ++x) {
            dplib::pixel_t& p = image_.at(x, y);
            // All three inputs are taken before a channel is written, because the results go back
            // into the same pixel. They are 10-bit values, and a factor of 1024 stands for 1.0.
            // For example, c0 = 0x8000 is 512; with an offset of 64, a factor of 1192 and no
            // chroma part the result is 448 * 1192 / 1024 = 521.
            const int32_t Y = int32_t(p.c0 >> 6) - K[9], U = int32_t(p.c1 >> 6) - K[10], V = int32_t(p.c2 >> 6) - K[11];
            uint16_t* ch[3] = {&p.c0, &p.c1, &p.c2};
            for (int c = 0; c < 3; ++c) {
                int64_t v = (int64_t(K[3 * c]) * Y + int64_t(K[3 * c + 1]) * U + int64_t(K[3 * c + 2]) * V) / 1024;
                // The result is clamped to 10 bits, and its top two bits are repeated below it
                // while the lowest four bits of the channel stay. The 521 from above is 0x209 and
                // gives 0x8260 plus the old low bits.
                const uint32_t rr = uint32_t(std::min<int64_t>(1023, std::max<int64_t>(0, v)));
                *ch[c] = uint16_t((rr << 6) | ((rr >> 8) << 4) | (*ch[c] & 0xF));
            }
        }
}

// Inverse gamma, matrix and forward gamma, in this order, over the current view in place. The
// tables are copied once per call; if the shared block returns no table, the local one stays at
// zero.
void LPU_Layer::postStages() {
    if (!invGamma_ && !matrix_ && !gamma_) return;
    const uint16_t* inv = invGamma_ ? sharedBlock()->getInvLUT(itsel_) : nullptr;
    std::array<uint16_t, 65> invTable{};
    if (inv) std::copy(inv, inv + 65, invTable.begin());
    const uint16_t* fwd = gamma_ ? sharedBlock()->getFwdLUT(ftsel_) : nullptr;
    std::array<uint16_t, 65> fwdTable{};
    if (fwd) std::copy(fwd, fwd + 65, fwdTable.begin());
    // Span and number of intervals for each segment. The spans add up to 4096 and the intervals to
    // 64, which together with the end point needs the 65 table entries. Steps are 4 codes wide in
    // the first segment and 128 in the last.
    static const DPU_V1::LutSegments kSegments{
        8, {{16, 4}, {16, 4}, {32, 4}, {64, 4}, {128, 4}, {256, 4}, {512, 16}, {3072, 24}}};
    const auto& M = rgbCoeff_;
    for (uint32_t y = 0; y < image_.height; ++y)
        for (uint32_t x = 0; x < image_.width; ++x) {
            dplib::pixel_t& p = image_.at(x, y);
            if (invGamma_) p = dplib::fromWord(DPU_V1::applyUniformLut(dplib::toWord(p), invTable.data()));
            if (matrix_) {
                // This matrix works on 12 bits, where 4096 stands for 1.0: a channel of 0x8000 is
                // 2048, and with a factor of 2048 alone it becomes 1024, stored as 0x4000. The low
                // four bits are kept.
                const int32_t in[3] = {int32_t(p.c0 >> 4) - M[9], int32_t(p.c1 >> 4) - M[10], int32_t(p.c2 >> 4) - M[11]};
                uint16_t* ch[3] = {&p.c0, &p.c1, &p.c2};
                for (int c = 0; c < 3; ++c) {
                    const int64_t v = (int64_t(M[3 * c]) * in[0] + int64_t(M[3 * c + 1]) * in[1] +
                                       int64_t(M[3 * c + 2]) * in[2]) / 4096;
                    const uint32_t o = uint32_t(std::min<int64_t>(4095, std::max<int64_t>(0, v)));
                    *ch[c] = uint16_t((o << 4) | (*ch[c] & 0xF));
                }
            }
            if (gamma_) p = dplib::fromWord(DPU_V1::applySegmentedLut(dplib::toWord(p), kSegments, fwdTable.data()));
        }
}

ImageBuffer* LPU_Layer::getLayer() {
    const bool yuv = DPU_V1::isYuvFormat(dplib::pixfmt_t(format_));
    // A compressed frame narrows the view to its crop, so the view is opened to the whole image
    // again before each use.
    image_.offset = 0;
    image_.width = image_.allocWidth;
    image_.height = image_.allocHeight;
    image_.opaque = false;
    if (!enabled_ || (!compressed_ && planeCount_ == 0) || (!rich_ && yuv)) {
        // The fill overwrites the whole image, so an array still held by a consumer is replaced
        // first.
        ownImage();
        fillGold();
    } else if (compressed_) {
        if (!decodeCompressed()) lpu_.reportDecodeError(index_);
        // Margins that reach the frame size leave that dimension of the view empty.
        const uint32_t w = cropL_ + cropR_ < image_.allocWidth ? image_.allocWidth - cropL_ - cropR_ : 0;
        const uint32_t h = cropT_ + cropB_ < image_.allocHeight ? image_.allocHeight - cropT_ - cropB_ : 0;
        // An empty view's offset may lie past the array: kept at its end, no pixel is read there.
        const uint64_t end = image_.pixels ? image_.pixels->size() : 0;
        // The crop only moves the view: margins of 2 at the top and 3 at the left with a stride of
        // 100 give an offset of 203, and the cropped pixels stay in the array.
        image_.offset = uint32_t(std::min<uint64_t>(uint64_t(cropT_) * image_.stride + cropL_, end));
        image_.width = w;
        image_.height = h;
        if (yuv) yuvToRgb();
    } else {
        // Every pixel is unpacked, and the stages after keep the alpha.
        if (!unpackedWhileRead_) ownImage();
        image_.opaque = (unpackedWhileRead_ || unpackPlanes()) && DPU_V1::isOpaqueFormat(dplib::pixfmt_t(format_));
        if (yuv) yuvToRgb();
    }
    postStages();
    return &image_;
}

// ---------------------------------------------------------------------------------------------
// Writeback

LPU_WriteBack::LPU_WriteBack(GlobalSharedBlock& shared, LPU& lpu, uint64_t base, uint32_t s1Stream)
    : TableBlock(shared, lpu.name() + ":WriteBack", base, kWriteBack, 7, 4, 0), lpu_(lpu) {
    // Holds until setProtectedMode replaces it; the stream id set next to it is not changed there.
    bus_.nsaid = 0xFFFF;
    bus_.s1Stream = s1Stream;
}

void LPU_WriteBack::registerTraces(mfw::ComponentTrace& trace) {
    const std::string p = lpu_.name() + "." + name();
    addNamed(trace, nullBuffer_, "ArchMsg.Info." + p + ".NullBufferInWriteback");
    addNamed(trace, unsupported_, "ArchMsg.Warning." + p + ".UnsupportedWritebackFormat");
    addNamed(trace, invalidInput_, "ArchMsg.Warning." + p + ".InvalidInputBlockToWriteback");
    addNamed(trace, tbuDisconnected_, "ArchMsg.Warning." + p + ".TBUEnabledButDisonnected");
}

void LPU_WriteBack::fillPlanes(uint8_t v) {
    for (uint32_t k = 0; k < planeCount_; ++k) std::fill(planes_[k].bytes.begin(), planes_[k].bytes.end(), v);
}

// Arms the block for one frame and fixes size, format, addresses and input. The plane buffers keep
// their old bytes as far as the new size allows, since pack may cover only part of them.
void LPU_WriteBack::latchConfig() {
    armed_ = true;
    const uint32_t control = r(0xD0).value();
    enabled_ = control & 1;
    truncate_ = control & 2;
    oneShot_ = control & 0x10;
    alpha_ = (control >> 8) & 0xFF;
    format_ = r(0xD8).value() & 0x3F;
    const uint32_t size = r(0xE0).value();
    width_ = size & 0x1FFF;
    height_ = (size >> 16) & 0x1FFF;
    const uint32_t f = format_;
    planeCount_ = 0;
    if (f <= 3 || (f >= 8 && f <= 11) || (f >= 16 && f <= 19) || f == 24 || f == 25) {
        planeCount_ = 1;
        planes_[0].lines = height_;
        // Formats 24 and 25 have three bytes per pixel, the other one-plane formats four.
        planes_[0].lineBytes = width_ * (f >= 24 ? 3 : 4);
        planes_[1] = Plane{}; // a later two-plane latch starts its chroma from zeros
    } else if (f == 46) {
        planeCount_ = 2;
        planes_[0].lines = height_;
        planes_[0].lineBytes = width_;
        planes_[1].lines = (height_ + 1) / 2;
        planes_[1].lineBytes = width_;
    }
    if (planeCount_ == 0) {
        // Drops the buffers as well; writeBackFrame then writes nothing but still reports
        // completion.
        for (Plane& p : planes_) p = Plane{};
        unsupported_.fire(format_);
    }
    const uint32_t ptr[2] = {r(0x100).value(), r(0x110).value()};
    const uint32_t stride[2] = {r(0x108).value(), r(0x118).value()};
    try {
        for (uint32_t k = 0; k < planeCount_; ++k) {
            planes_[k].address = ptr[k];
            planes_[k].stride = stride[k];
            planes_[k].bytes.resize(std::size_t(planes_[k].lines) * planes_[k].lineBytes, 0);
        }
    } catch (const std::bad_alloc&) {
        // Planes the host cannot hold: nothing to write, the done bit still rises.
        for (Plane& p : planes_) p = Plane{};
        planeCount_ = 0;
    }
    inputId_ = r(0x80).value() & 0xFFFF;
    for (uint32_t n = 0; n < 12; ++n) coeff_[n] = signExtend(r(0x130 + 4 * n).value(), n < 9 ? 14 : 13);
    input_ = lookupId(inputId_);
    // Comes after the buffers have their size, because the grey is filled in here once.
    // writeBackFrame finds no input and writes the buffers as they are.
    if (!input_) {
        fillPlanes(0x40);
        invalidInput_.fire(inputId_);
    }
    bus_.latchMemoryType(control);
    bus_.useTbu = false;
    if (control & 0x10000) {
        GCU* g = gcu();
        if (g && g->isTBUConnected()) bus_.useTbu = true;
        else tbuDisconnected_.fire();
    }
}

namespace {
inline uint32_t narrow8(uint16_t v, bool truncate) {
    // Rounding from 0xFF80 up would carry into a ninth bit, so the top range is answered first.
    // Below it, 0x1280 rounds to 0x13 and truncates to 0x12.
    if (v >= 0xFF01) return 255;
    return truncate ? v >> 8 : (uint32_t(v) + 128) >> 8;
}
inline uint32_t narrow10(uint16_t v, bool truncate) {
    // The same guard for ten bits: 0xFFE0 + 32 would give 1024. Further down, 0x0020 rounds to 1
    // and truncates to 0.
    if (v > 0xFFC0) return 1023;
    return truncate ? v >> 6 : (uint32_t(v) + 32) >> 6;
}
// Turns a 12-bit value into a byte, with a remainder of 8 still rounded down: 24 gives 1 and 25
// gives 2. The limit 4088 is the largest value for which the sum stays within 255.
inline uint8_t yuvByte(int64_t v) { return v < 0 ? 0 : v > 4088 ? 255 : uint8_t((v + 7) >> 4); }

#ifdef __SSE2__
// The 32-bit formats of 8-bit channels, four pixels a step: each pixel is one 64-bit half, so
// one lane shuffle per half puts its channels in the format's byte order (`Order`, the pixel
// lane of bytes 0 to 3), the alpha byte `alphaByte` takes `alpha`, and narrow8 is a saturating
// add of the rounding half (0 when truncating) and a shift: past 0xFF00 both give 255.
// Answers the pixels done.
template <int Order>
uint32_t packWords8(const dplib::pixel_t* src, uint8_t* out, uint32_t cols, bool truncate, int alphaByte,
                    uint8_t alpha) {
    int16_t keep[4] = {0xFF, 0xFF, 0xFF, 0xFF}, set[4] = {0, 0, 0, 0};
    // The alpha lane is masked out and then filled, so the pixel's own alpha never reaches the
    // output.
    keep[alphaByte] = 0;
    set[alphaByte] = alpha;
    const __m128i keepLanes = _mm_setr_epi16(keep[0], keep[1], keep[2], keep[3], keep[0], keep[1], keep[2], keep[3]);
    const __m128i setLanes = _mm_setr_epi16(set[0], set[1], set[2], set[3], set[0], set[1], set[2], set[3]);
    const __m128i half = _mm_set1_epi16(truncate ? 0 : 128);
    const auto narrow = [&](const dplib::pixel_t* p) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, Order), Order);
        v = _mm_srli_epi16(_mm_adds_epu16(v, half), 8);
        return _mm_or_si128(_mm_and_si128(v, keepLanes), setLanes);
    };
    uint32_t x = 0;
    // Stops before a group that would pass the end, leaving up to three pixels to the caller.
    for (; x + 4 <= cols; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t(x)),
                         _mm_packus_epi16(narrow(src + x), narrow(src + x + 2)));
    return x;
}

// The same steps on eight pixels a vector; the narrowed lanes are at most 255, so taking their
// low bytes is the pack.
template <int Order>
__attribute__((target("avx2,avx512f,avx512bw"))) uint32_t packWords8Wide(const dplib::pixel_t* src, uint8_t* out,
                                                                          uint32_t cols, bool truncate,
                                                                          int alphaByte, uint8_t alpha) {
    // Clears the 16-bit lane of the alpha byte: alphaByte 3 gives 0x000000FF00FF00FF. The shuffles
    // below stay within 64 bits, and as a pixel is exactly that wide, no channel crosses into
    // another pixel.
    const uint64_t keep = 0x00FF00FF00FF00FFull & ~(0xFFFFull << 16 * alphaByte);
    const uint64_t set = uint64_t(alpha) << 16 * alphaByte;
    const __m512i keepLanes = _mm512_set1_epi64(int64_t(keep)), setLanes = _mm512_set1_epi64(int64_t(set));
    const __m512i half = _mm512_set1_epi16(truncate ? 0 : 128);
    uint32_t x = 0;
    for (; x + 8 <= cols; x += 8) {
        __m512i v = _mm512_loadu_si512(src + x);
        v = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(v, Order), Order);
        v = _mm512_srli_epi16(_mm512_adds_epu16(v, half), 8);
        // (v & keep) | set
        v = _mm512_ternarylogic_epi64(v, keepLanes, setLanes, 0xEA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::size_t(x)), _mm512_maskz_cvtepi16_epi8(~__mmask32(0), v));
    }
    return x;
}

// packWords8Wide is compiled for AVX-512 whatever the rest of the build targets, so it may run
// only behind this test.
const bool kPackWide = __builtin_cpu_supports("avx512bw");

template <int Order>
uint32_t packWords8Any(const dplib::pixel_t* src, uint8_t* out, uint32_t cols, bool truncate, int alphaByte,
                       uint8_t alpha) {
    if (!kPackWide) return packWords8<Order>(src, out, cols, truncate, alphaByte, alpha);
    // The wide loop goes first and the four-pixel loop takes what it leaves. Of 15 pixels they do
    // 8 and 4, and packLine finishes the last 3.
    const uint32_t x = packWords8Wide<Order>(src, out, cols, truncate, alphaByte, alpha);
    return x + packWords8<Order>(src + x, out + 4 * std::size_t(x), cols - x, truncate, alphaByte, alpha);
}
#endif

// The pixels of a 32-bit format of 8-bit channels done by a vector loop (none without one).
uint32_t packWords8(uint32_t format, const dplib::pixel_t* src, uint8_t* out, uint32_t cols, bool truncate,
                    uint8_t alpha) {
#ifdef __SSE2__
    // Lanes c0 (R), c1 (G), c2 (B), c3: the shuffle picks, bytes 0 to 3, two bits each.
    constexpr int BGRA = 2 | 1 << 2 | 0 << 4 | 3 << 6, RGBA = 0 | 1 << 2 | 2 << 4 | 3 << 6;
    // ABGR, for example, takes byte 0 from lane 3, byte 1 from lane 2, byte 2 from lane 1 and byte
    // 3 from lane 0. The alpha position passed below has to match: 0 for the orders that begin
    // with A, 3 for those that end with it.
    constexpr int ABGR = 3 | 2 << 2 | 1 << 4 | 0 << 6, ARGB = 3 | 0 << 2 | 1 << 4 | 2 << 6;
    switch (format) {
    case 8: return packWords8Any<BGRA>(src, out, cols, truncate, 3, alpha);
    case 9: return packWords8Any<RGBA>(src, out, cols, truncate, 3, alpha);
    case 10: return packWords8Any<ABGR>(src, out, cols, truncate, 0, alpha);
    case 11: return packWords8Any<ARGB>(src, out, cols, truncate, 0, alpha);
    case 16: return packWords8Any<BGRA>(src, out, cols, truncate, 3, 0xFF);
    case 17: return packWords8Any<RGBA>(src, out, cols, truncate, 3, 0xFF);
    case 18: return packWords8Any<ABGR>(src, out, cols, truncate, 0, 0xFF);
    case 19: return packWords8Any<ARGB>(src, out, cols, truncate, 0, 0xFF);
    // Zero pixels done sends the whole line through the scalar loop of packLine, as for the 10-bit
    // and three-byte formats.
    default: return 0;
    }
#else
    (void)format, (void)src, (void)out, (void)cols, (void)truncate, (void)alpha;
    return 0;
#endif
}
} // namespace

void LPU_WriteBack::pack(const ImageBuffer& img) {
    // Where the input is smaller than the area the buffer keeps what it held.
    const uint32_t rows = std::min(img.height, height_), cols = std::min(img.width, width_);
    for (uint32_t y = 0; y < rows; ++y)
        packLine(img.pixels->data() + img.offset + std::size_t(y) * img.stride, y, cols,
                 format_ == 46 ? nullptr : planes_[0].bytes.data() + std::size_t(y) * planes_[0].lineBytes);
}

// Packs cols pixels of row y. The one-plane formats write to out, which may be the plane or a
// separate line buffer. Format 46 ignores out and writes into both planes directly, which is why
// pack passes null for it.
void LPU_WriteBack::packLine(const dplib::pixel_t* src, uint32_t y, uint32_t cols, uint8_t* out) {
    const uint32_t a8 = alpha_, a2 = alpha_ >> 6;
    const uint32_t f = format_;
    if (f == 46) {
        uint8_t* luma = planes_[0].bytes.data() + std::size_t(y) * width_;
        uint8_t* chroma = planes_[1].bytes.data() + std::size_t(y / 2) * width_;
        for (uint32_t x = 0; x < cols; ++x) {
            const int64_t rr = src[x].c0 >> 4, g = src[x].c1 >> 4, b = src[x].c2 >> 4;
            luma[x] = yuvByte((coeff_[0] * rr + coeff_[1] * g + coeff_[2] * b) / 4096 + coeff_[9]);
            // Chroma is taken from the top left pixel of each 2x2 group, without averaging. The
            // two values share a line of the second plane, the first at the even column and the
            // second after it.
            if ((y & 1) == 0 && (x & 1) == 0) {
                chroma[x] = yuvByte((coeff_[3] * rr + coeff_[4] * g + coeff_[5] * b) / 4096 + coeff_[10]);
                // An odd width's last pair has no room for V in its line: clipped.
                if (x + 1 < width_)
                    chroma[x + 1] = yuvByte((coeff_[6] * rr + coeff_[7] * g + coeff_[8] * b) / 4096 + coeff_[11]);
            }
        }
        return;
    }
    // Starts where the vector loop stopped, so its results have to match the byte orders in the
    // switch below.
    for (uint32_t x = packWords8(f, src, out, cols, truncate_, uint8_t(a8)); x < cols; ++x) {
        const dplib::pixel_t& p = src[x];
        if (f <= 3) {
            const uint32_t R = narrow10(p.c0, truncate_), G = narrow10(p.c1, truncate_), B = narrow10(p.c2, truncate_);
            uint32_t v = 0;
            switch (f) {
            // Formats 0 and 1 keep the two alpha bits at the top of the word, 2 and 3 at the
            // bottom. The word is stored lowest byte first, independent of the host.
            case 0: v = a2 << 30 | R << 20 | G << 10 | B; break;
            case 1: v = a2 << 30 | B << 20 | G << 10 | R; break;
            case 2: v = R << 22 | G << 12 | B << 2 | a2; break;
            default: v = B << 22 | G << 12 | R << 2 | a2; break;
            }
            for (int i = 0; i < 4; ++i) out[4 * x + i] = uint8_t(v >> (8 * i));
            continue;
        }
        const uint8_t R = uint8_t(narrow8(p.c0, truncate_)), G = uint8_t(narrow8(p.c1, truncate_)),
                      B = uint8_t(narrow8(p.c2, truncate_)), A = uint8_t(a8);
        uint8_t* o = out + (f >= 24 ? 3 : 4) * std::size_t(x);
        switch (f) {
        case 8: o[0] = B, o[1] = G, o[2] = R, o[3] = A; break;
        case 9: o[0] = R, o[1] = G, o[2] = B, o[3] = A; break;
        case 10: o[0] = A, o[1] = B, o[2] = G, o[3] = R; break;
        case 11: o[0] = A, o[1] = R, o[2] = G, o[3] = B; break;
        case 16: o[0] = B, o[1] = G, o[2] = R, o[3] = 0xFF; break;
        case 17: o[0] = R, o[1] = G, o[2] = B, o[3] = 0xFF; break;
        case 18: o[0] = 0xFF, o[1] = B, o[2] = G, o[3] = R; break;
        case 19: o[0] = 0xFF, o[1] = R, o[2] = G, o[3] = B; break;
        case 24: o[0] = B, o[1] = G, o[2] = R; break;
        default: o[0] = R, o[1] = G, o[2] = B; break;
        }
    }
}

void LPU_WriteBack::writeBackFrame() {
    if (!enabled_) return;
    // In one-shot mode a latched configuration yields a single frame; later calls return without
    // an interrupt until the next latch arms the block again.
    if (oneShot_ && !armed_) return;
    if (planeCount_ > 0) {
        bool written = false;
        if (input_) {
            // The input must fetch before getLayer, which only turns bytes already read into
            // pixels.
            input_->fetchLayer();
            ImageBuffer* img = input_->getLayer();
            if (img && img->pixels && planeCount_ == 1 && img->height >= height_ && img->width >= width_) {
                // One plane the input covers: each line is written as soon as it is packed into
                // the plane buffer, the same writes in the same order; after a refused write the
                // rest is packed unwritten, so the buffer holds this frame as it would otherwise.
                Plane& p = planes_[0];
                line_.resize(p.lineBytes);
                bool ok = true;
                for (uint32_t i = 0; i < p.lines; ++i) {
                    packLine(img->pixels->data() + img->offset + std::size_t(i) * img->stride, i, width_, line_.data());
                    // Once a write is refused, ok stays false and no more lines are sent, but
                    // packing goes on so that the plane buffer is complete.
                    if (ok) ok = bus_.transfer(kWrite, p.address + uint64_t(i) * p.stride, line_.data(), p.lineBytes).isOK();
                    streamCopy(p.bytes.data() + std::size_t(i) * p.lineBytes, line_.data(), p.lineBytes);
                }
#ifdef __SSE2__
                _mm_sfence();
#endif
                written = true;
            } else if (img && img->pixels) {
                pack(*img);
            } else {
                // Without an image the whole area is filled with grey and still written out below.
                fillPlanes(0x80);
                nullBuffer_.fire(inputId_);
            }
        }
        bool ok = true;
        // Writes the buffered planes, unless the loop above has already sent the lines. The first
        // refused write ends the frame.
        for (uint32_t k = 0; k < planeCount_ && ok && !written; ++k) {
            Plane& p = planes_[k];
            for (uint32_t i = 0; i < p.lines && ok; ++i)
                ok = bus_.transfer(kWrite, p.address + uint64_t(i) * p.stride,
                                   p.bytes.data() + std::size_t(i) * p.lineBytes, p.lineBytes)
                         .isOK();
        }
    }
    // Reached also when there was nothing to write or the bus refused, so software waiting for the
    // done bit is not left hanging. Only a disabled or already used one-shot block skips it.
    lpu_.writeBackDone();
    armed_ = false;
}

// ---------------------------------------------------------------------------------------------
// Trusted block and the LPU

LPU_Trusted::LPU_Trusted(GlobalSharedBlock& shared, const std::string& lpuName, uint32_t index, uint32_t nsaidReset)
    : TableBlock(shared, lpuName + ":LPU_TRUSTED", 0x10000 + 0x200 * index, kLpuTrusted, 8, 0, 0) {
    IRegister& n = *findRegister(base() + 0xC0);
    // The reset value comes from the model's parameters, so the register is configured again with
    // its own name, description and access and only the new value differs.
    n.configure(n.name(), n.description(), n.access(), nsaidReset, false);
    bus_.attributeWord = 0;
}

void LPU_Trusted::latchConfig() {
    const uint32_t control = findRegister(base() + 0xD0)->value();
    enabled_ = control & 1;
    bus_.latchMemoryType(control);
}

void LPU::writeIrqClear(unsigned int v, const pv::TransactionAttributes&, IRegister*) {
    IRegister& raw = r(0xA0);
    // Ones clear, and the mask keeps bits 10 to 13, the interrupts this unit has. The masked
    // status and the line to the GCU are then brought up to date.
    raw.setValue(raw.value() & ~v & 0x3C00);
    updateInterrupt();
}

LPU::LPU(GlobalSharedBlock& shared, uint32_t index, uint64_t base, uint32_t numRichLayers,
         const std::array<uint32_t, 9>& params)
    : TableBlock(shared, "LPU_" + std::to_string(index), base, kLpu, 4, 0, 0), params_(params) {
    // Without a GCU in the shared block irq_ stays empty, and updateInterrupt checks for that. The
    // GCU therefore has to be registered before the LPU is built.
    if (GCU* g = gcu()) irq_ = g->getGLB_IRQUpdateFunction(kLpu, index);
    r(0xA4).setHandler(std::bind(&LPU::writeIrqClear, this, std::placeholders::_1, std::placeholders::_2,
                                 std::placeholders::_3));
    for (uint32_t i = 0; i < 4; ++i) {
        // Layer 0 is rich in every configuration, layer 2 only if the count is exactly 2, and
        // layers 1 and 3 never are.
        const bool rich = i == 0 || (i == 2 && numRichLayers == 2);
        // Layer blocks follow the LPU's own registers at steps of 0x200, so layer 3 sits at base +
        // 0x800. Parameters 2 to 5 are the layers' stream ids. The shared block owns the objects,
        // and the LPU keeps plain pointers.
        layers_[i] = shared.own(std::make_unique<LPU_Layer>(shared, *this, i, base + 0x200 * (i + 1), rich, params[2 + i]));
    }
    writeBack_ = shared.own(std::make_unique<LPU_WriteBack>(shared, *this, base + 0xA00, params[6]));
    // Packs two ids into one reset value, the one for protected mode in the high four bits:
    // parameters 2 and 1 give 0x21. setProtectedMode takes them apart again.
    trusted_ = shared.own(
        std::make_unique<LPU_Trusted>(shared, name(), index, ((params[0] & 0xF) << 4) | (params[1] & 0xF)));
}

void LPU::setPorts(DisplayBusMaster_t* axi, DisplayBusMaster_t* tbu) {
    for (LPU_Layer* l : layers_) l->bus().axi = axi, l->bus().tbu = tbu;
    writeBack_->bus().axi = axi;
    writeBack_->bus().tbu = tbu;
}

// DisplayPipeline latches in this order, so the layers come before the writeback. The trusted
// block is listed but skipped there.
std::vector<Header*> LPU::blocks() {
    return {this, layers_[0], layers_[1], layers_[2], layers_[3], writeBack_, trusted_};
}

void LPU::registerTraces(mfw::ComponentTrace& trace) {
    for (LPU_Layer* l : layers_) l->registerTraces(trace);
    writeBack_->registerTraces(trace);
}

void LPU::resetFetch() {
    for (LPU_Layer* l : layers_) l->resetFetch();
}

void LPU::updateInterrupt() {
    irqLevel_ = updateMaskedStatus(r(0xA0), r(0xA8), r(0xAC), 0x3C00);
    if (irq_) irq_(irqLevel_);
}

void LPU::writeBackDone() {
    // Bit 12 is the writeback's done bit. It stays set until software clears it, so a second frame
    // before that raises nothing new in the raw register.
    r(0xA0).setValue(r(0xA0).value() | 0x1000);
    updateInterrupt();
}

void LPU::reportDecodeError(uint32_t layer) {
    // Bit 11 tells that some layer failed to decode, and register 0xB0 tells which: layer 2 sets
    // bit 18, 0x40000.
    r(0xA0).setValue(r(0xA0).value() | 0x800);
    if (layer < 4) r(0xB0).setValue(r(0xB0).value() | (1u << (16 + layer)));
    updateInterrupt();
}

void LPU::setProtectedMode(bool on) {
    // Read from the register at the moment of the switch, not from a latched copy. With 0x21 in
    // it, protected mode uses id 2 and normal mode id 1.
    const uint32_t c = trusted_->nsaidControl();
    const uint32_t nsaid = on ? (c >> 4) & 0xF : c & 0xF;
    // The second-stage stream id changes together with the id above, for the layers and the
    // writeback alike, so their next transfers carry a matching pair. The trusted block gets only
    // the first of the two.
    const uint32_t s2 = (on ? params_[7] : params_[8]) & 0xFFFF;
    trusted_->bus().nsaid = nsaid;
    for (LPU_Layer* l : layers_) l->bus().nsaid = nsaid, l->bus().s2Stream = s2;
    writeBack_->bus().nsaid = nsaid;
    writeBack_->bus().s2Stream = s2;
}

} // namespace DPU_V1
