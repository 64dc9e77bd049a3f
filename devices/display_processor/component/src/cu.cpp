/*
 * Composes up to five input layers over a background colour, and runs the optional splitter,
 * scalers and merger that prepare such layers. Latching reads the registers into plain fields,
 * resolves input ids to source interfaces and allocates the output images; the CU latches its
 * whole group and then decides whether the combination is valid. Pixels are pulled: a block's
 * produce() fetches its sources, takes their images with getLayer() and writes its own. The
 * splitter's two outputs share one fetch, so resetFetch() has to run before a new frame is split.
 */
#include "dpu/cu.h"

#include <algorithm>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "dplib/blend.h"
#include "dpu/lpu.h"
#include "mfw/component_trace.h"

namespace DPU_V1 {

namespace {

const TraceField kScalerIdField[] = {{"INPUT_ID", "Input block ID configured in SC_INPUT_ID0", 4}};
// The order matches the arguments scale() gives to fire(): the expected width and height first,
// then the received ones.
const TraceField kSizeFields[] = {{"EXPCTD_W", "Expected width", 4},
                                  {"EXPCTD_H", "Expected height", 4},
                                  {"RCVD_W", "Received width", 4},
                                  {"RCVD_H", "Received height", 4}};
// The first entry is null in the rows of this file because every block instance sets its own trace
// name through addNamed().
const TraceRow kDisabledScalerRow{nullptr, "ArchMsg.Warning.DisabledScalerFetchRequest",
                                  "Data fetch request received while scaler disabled. Will return a solid RED color "
                                  "if/when getLayer() is called.\nDISPLAY Data fetch request received while scaler "
                                  "disabled. Will return a solid RED color if/when getLayer() is called",
                                  nullptr, 0};
const TraceRow kInvalidScalerInputRow{nullptr, "ArchMsg.Warning.InvalidInputBlockToScaler",
                                      "Invalid configuration of SC_INPUT_ID0. Writing a solid RED color.\nDISPLAY "
                                      "Invalid configuration of SC_INPUT_ID0. Configured with BLOCK_ID %{INPUT_ID}. "
                                      "Writing a solid RED color.",
                                      kScalerIdField, 1};
const TraceRow kWrongSizeRow{nullptr, "ArchMsg.Warning.WrongBufferSizeToScaler",
                             "Buffer received in Scaler does not match the expected input size.\nDISPLAY Buffer "
                             "size(%{RCVD_W}. %{RCVD_H}) received in Scaler does not match the expected input "
                             "size(%{EXPCTD_W}, %{EXPCTD_H}).",
                             kSizeFields, 4};

// Block names join their parts with colons, while trace names use dots: CU_0:Splitter becomes
// CU_0.Splitter.
std::string dotted(std::string s) {
    std::replace(s.begin(), s.end(), ':', '.');
    return s;
}

template <class T> void addNamed(mfw::ComponentTrace& trace, T& source, const std::string& name) {
    source.setName(name);
    source.defineFields();
    trace.addTraceSource(&source);
}

const TraceField kSplitterIdField[] = {{"INPUT_ID", "Input block ID configured in SP_INPUT_ID0", 4}};
const TraceField kMergerFields[] = {{"INDEX", "Input number", 4},
                                    {"INPUT_ID", "Input block ID configured in MG_INPUT_ID", 4}};
// latchSplitGroup() fires with its flags in this order: sp, lse, lsd, mg.
const TraceField kScenarioFields[] = {{"SP", "Splitter enabled", 1, 0, nullptr, 0, true},
                                      {"LSE", "Layer Split enabled in both scalers", 1, 0, nullptr, 0, true},
                                      {"LSD", "Layer Split disabled in both scalers", 1, 0, nullptr, 0, true},
                                      {"MG", "Merger enabled", 1, 0, nullptr, 0, true}};
const TraceRow kInvalidSplitterRow{nullptr, "ArchMsg.Warning.InvalidInputBlockToSplitter",
                                   "Invalid configuration of SP_INPUT_ID0. Will write a solid GREEN color while "
                                   "splitting.\nDISPLAY Invalid configuration of SP_INPUT_ID0. Configured with "
                                   "BLOCK_ID %{INPUT_ID}. Will write a solid GREEN color while splitting.",
                                   kSplitterIdField, 1};
const TraceRow kInvalidMergerRow{nullptr, "ArchMsg.Warning.InvalidInputBlockToMerger",
                                 "Invalid configuration of MG_INPUT_ID. Will write a solid BLUE color while "
                                 "merging.\nDISPLAY Invalid configuration of MG_INPUT_ID%{INDEX}. Configured with "
                                 "BLOCK_ID %{INPUT_ID}. Will write a solid BLUE color while merging.",
                                 kMergerFields, 2};
const TraceRow kScenarioRow{nullptr, "ArchMsg.Warning.traceInvalidSplitScenario",
                            "Invalid configuration for a Split scenario.\nDISPLAY Invalid configuration for a Split "
                            "scenario. Splitter enabled : %{SP}, Layer Split enabled in both scalers : %{LSE}, Layer "
                            "Split disabled in both scalers : %{LSD}, Merger enabled %{MG}",
                            kScenarioFields, 4};

// Width and height are taken by reference and zeroed when memory runs out, so the caller's loops
// match the empty image. The second allocation leaves `pixels` non-null even then.
void allocateOrEmpty(ImageBuffer& img, uint32_t& w, uint32_t& h) {
    try {
        img.allocate(w, h);
    } catch (const std::bad_alloc&) {
        w = h = 0;
        img.allocate(0, 0);
    }
}

// One input line over the output line: a pixel of alpha 0xFF00 and up is copied, any other goes
// to `other(x)`. Two pixels a step where both are opaque (the high alpha byte 0xFF): a whole
// opaque line is copied at the speed of a copy. Not for a line read from the output itself,
// which the step would read ahead of its own writes.
#ifdef __SSE2__
// From `x` on, copies the runs of eight pixels that are all opaque, 64 bytes a step, and stops
// before the first run that is not or the last whole run; answers where it stopped.
__attribute__((target("avx2,avx512f,avx512bw"))) uint32_t copyOpaqueRuns(const dplib::pixel_t* src,
                                                                           dplib::pixel_t* dst, uint32_t x,
                                                                           uint32_t cols) {
    // Compares all 32 lanes of 16 bits as unsigned numbers. One bit per lane comes back, and
    // 0x88888888 keeps every fourth, the alphas. If only pixel 2 is translucent, bit 11 is clear
    // and the masked result is 0x88888088.
    const __m512i opaque = _mm512_set1_epi16(int16_t(0xFF00));
    for (; x + 8 <= cols; x += 8) {
        const __m512i v = _mm512_loadu_si512(src + x);
        // Lanes 3, 7, ... are the alphas.
        if ((_mm512_cmpge_epu16_mask(v, opaque) & 0x88888888u) != 0x88888888u) break;
        _mm512_storeu_si512(dst + x, v);
    }
    return x;
}

// Guards every call of the functions built for AVX-512, which would fault on a processor without
// it. Until this constant is initialised at start-up it reads false, which selects the narrower
// path.
const bool kOpaqueRuns512 = __builtin_cpu_supports("avx512bw");
#endif

// `other` receives the column and must write dst[x] itself. Every column is handled once, by a
// copy or by `other`, whichever of the loops reaches it.
template <class Other>
void copyOpaqueOr(const dplib::pixel_t* src, dplib::pixel_t* dst, uint32_t cols, Other other) {
    uint32_t x = 0;
#ifdef __SSE2__
    const __m128i ones = _mm_set1_epi32(-1);
    if (kOpaqueRuns512) {
        // The wide runs, and each run that stops them one pixel at a time.
        for (;;) {
            x = copyOpaqueRuns(src, dst, x, cols);
            // Stops when fewer than eight pixels remain. Otherwise the run at x holds a pixel that
            // is not opaque, so its eight are done singly and the wide copy resumes. With 20
            // columns and pixel 9 translucent, 0 to 7 go wide, 8 to 15 singly and 16 to 19 in
            // pairs below.
            if (x + 8 > cols) break;
            for (const uint32_t end = x + 8; x < end; ++x) {
                if (src[x].c3 >= 0xFF00) dst[x] = src[x];
                else other(x);
            }
        }
    }
    for (; x + 2 <= cols; x += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        // An alpha is at least 0xFF00 exactly when its high byte is 0xFF. Those bytes are numbers
        // 7 and 15 of the two pixels, which gives the mask 0x8080.
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) & 0x8080) == 0x8080) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
            continue;
        }
        for (uint32_t k = x; k < x + 2; ++k) {
            if (src[k].c3 >= 0xFF00) dst[k] = src[k];
            else other(k);
        }
    }
#endif
    // Takes the odd last pixel, or the whole line where SSE2 is not available.
    for (; x < cols; ++x) {
        if (src[x].c3 >= 0xFF00) dst[x] = src[x];
        else other(x);
    }
}

// Whether every one of `n` pixels has alpha 0xFF00 and up.
#ifdef __SSE2__
__attribute__((target("avx2,avx512f,avx512bw"))) bool allOpaqueWide(const dplib::pixel_t* p, std::size_t n,
                                                                      std::size_t& done) {
    const __m512i opaque = _mm512_set1_epi16(int16_t(0xFF00));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if ((_mm512_cmpge_epu16_mask(_mm512_loadu_si512(p + i), opaque) & 0x88888888u) != 0x88888888u) return false;
    // Tells the caller where to go on; it is set only on success, since a false answer ends the
    // test anyway.
    done = i;
    return true;
}
#endif

bool allOpaque(const dplib::pixel_t* p, std::size_t n) {
    std::size_t i = 0;
#ifdef __SSE2__
    // Without AVX-512 the call is skipped and i stays 0, so the loops below test everything; with
    // it they test at most seven leftover pixels. An empty range counts as opaque.
    if (kOpaqueRuns512 && !allOpaqueWide(p, n, i)) return false;
    // The high alpha byte 0xFF in both pixels of a step.
    const __m128i ones = _mm_set1_epi32(-1);
    for (; i + 2 <= n; i += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) & 0x8080) != 0x8080) return false;
    }
#endif
    for (; i < n; ++i)
        if (p[i].c3 < 0xFF00) return false;
    return true;
}

// Copies `cols` x `rows` pixels of `src` from column `from` into `dst` at column `at`. A block
// that names its own output copies within one array, so a row may overlap itself.
void copyBlock(const ImageBuffer& src, uint32_t from, ImageBuffer& dst, uint32_t at, uint32_t cols, uint32_t rows) {
    // Nothing is clamped here: callers must limit `cols` and `rows` to what both images hold. Zero
    // columns or rows copy nothing.
    for (uint32_t y = 0; y < rows; ++y) {
        const dplib::pixel_t* s = src.pixels->data() + src.offset + std::size_t(y) * src.stride + from;
        std::memmove(dst.pixels->data() + dst.offset + std::size_t(y) * dst.stride + at, s,
                     std::size_t(cols) * sizeof(dplib::pixel_t));
    }
}

} // namespace

CU_Scaler::traceDisabledScalerFetchRequest_t::traceDisabledScalerFetchRequest_t() : TableTrace(kDisabledScalerRow) {}
CU_Scaler::traceInvalidInputBlockToScaler_t::traceInvalidInputBlockToScaler_t() : TableTrace(kInvalidScalerInputRow) {}
CU_Scaler::traceWrongBufferSizeToScaler_t::traceWrongBufferSizeToScaler_t() : TableTrace(kWrongSizeRow) {}
CU_LineSplitter::traceInvalidInputBlockToSplitter_t::traceInvalidInputBlockToSplitter_t()
    : TableTrace(kInvalidSplitterRow) {}
CU_LineMerger::traceInvalidInputBlockToMerger_t::traceInvalidInputBlockToMerger_t() : TableTrace(kInvalidMergerRow) {}
CU::traceInvalidSplitScenario_t::traceInvalidSplitScenario_t() : TableTrace(kScenarioRow) {}

// Each half has an interface of its own, mapped under its own output id, so a scaler or merger
// picks a half simply by the id it is configured with.
CU_LineSplitter::CU_LineSplitter(GlobalSharedBlock& shared, const std::string& name, uint64_t base)
    : TableBlock(shared, name, base, kSplitter, 11, 1, 2) {
    for (uint32_t k = 0; k < 2; ++k) {
        outputs_[k] = std::make_unique<CU_LineSplitterOutIntf>(*this, k);
        mapId(outputId(k), outputs_[k].get());
    }
}

void CU_LineSplitter::registerTraces(mfw::ComponentTrace& trace) {
    addNamed(trace, invalidInput_, "ArchMsg.Warning." + dotted(name()) + ".InvalidInputBlockToSplitter");
}

void CU_LineSplitter::latchConfig() {
    // Cleared on every latch; latchSplitGroup() blocks the splitter again afterwards if the
    // combination is invalid.
    blocked_ = false;
    enabled_ = r(0xD0).value() & 1;
    // A disabled splitter keeps its former sizes and parts, which stay unseen because getLayer()
    // answers null while it is disabled.
    if (!enabled_) return;
    const uint32_t size = r(0xD4).value();
    width_ = size & 0x1FFF;
    height_ = (size >> 16) & 0x1FFF;
    overlap_ = r(0xD8).value() & 0x1FFF;
    // The left part gets the extra column of an odd width, and both are widened by the overlap.
    // Width 101 with overlap 4 gives 51 + 4 = 55 and 50 + 4 = 54.
    leftW_ = ((width_ + 1) >> 1) + overlap_;
    rightW_ = (width_ >> 1) + overlap_;
    inputId_ = r(0x80).value() & 0xFFFF;
    source_ = lookupId(inputId_);
    if (!source_) invalidInput_.fire(inputId_);
    fetched_ = false;
    uint32_t h = height_;
    allocateOrEmpty(parts_[0], leftW_, h);
    // The height is copied afresh because a failed allocation zeroes the variable it is given.
    // height_ then takes the second part's outcome, so if that one fails split() copies no rows.
    h = height_;
    allocateOrEmpty(parts_[1], rightW_, h);
    height_ = h;
}

// Clears the flag shared by both halves as well as the state of each output; with the shared flag
// still set, fetchOnce() would keep handing out the previous frame's parts.
void CU_LineSplitter::resetFetch() {
    fetched_ = false;
    outputs_[0]->resetFetch();
    outputs_[1]->resetFetch();
}

// Both outputs come here from produce(). The first call of a frame fetches and splits, the second
// finds fetched_ set and returns at once. A blocked or disabled splitter answers OK without
// touching its source.
pv::Tx_Result CU_LineSplitter::fetchOnce() {
    if (blocked_ || !enabled_ || fetched_) return pv::Tx_Result::OK;
    // A failed source leaves both parts as the last split left them; the splitter is not marked
    // fetched, so the other output's fetch splits what the source then offers.
    const pv::Tx_Result res = source_ ? source_->fetchLayer() : pv::Tx_Result::OK;
    if (!res.isOK()) return res;
    fetched_ = true;
    split();
    return pv::Tx_Result::OK;
}

void CU_LineSplitter::split() {
    ImageBuffer green;
    ImageBuffer* b = nullptr;
    if (source_) {
        // The source must have been fetched already, which fetchOnce() does just before. With no
        // source, a green image of the configured size takes its place and is split like any
        // other.
        b = source_->getLayer();
    } else {
        uint32_t w = width_, h = height_;
        allocateOrEmpty(green, w, h);
        std::fill(green.pixels->begin(), green.pixels->end(), kGreen);
        b = &green;
    }
    if (!b || !b->pixels) return;
    const uint32_t rows = std::min(height_, b->height);
    // The halves follow the width actually received. Configured for 100 with overlap 4 but given
    // 80 columns, each count is min(54, 40 + 4) = 44.
    const uint32_t leftCount = std::min(leftW_, overlap_ + (b->width + 1) / 2);
    const uint32_t rightCount = std::min(rightW_, overlap_ + b->width / 2);
    // An overlap past half the width would start the right part before the row: clamp at 0,
    // and never read past the row's end.
    const uint32_t from = leftCount > 2 * overlap_ ? leftCount - 2 * overlap_ : 0;
    const uint32_t rightCols = from < b->width ? std::min(rightCount, b->width - from) : 0;
    copyBlock(*b, 0, parts_[0], 0, std::min(leftCount, b->width), rows);
    copyBlock(*b, from, parts_[1], 0, rightCols, rows);
}

// Null tells the consumer there is no image; the merger and the CU skip such an input.
ImageBuffer* CU_LineSplitterOutIntf::getLayer() {
    if (splitter_.blocked_ || !splitter_.enabled_) return nullptr;
    return &splitter_.parts_[index_];
}

pv::Tx_Result CU_LineSplitterOutIntf::produce() { return splitter_.fetchOnce(); }

CU_LineMerger::CU_LineMerger(GlobalSharedBlock& shared, const std::string& name, uint64_t base)
    : TableBlock(shared, name, base, kMerger, 12, 2, 1) {
    // With a single output, the merger is its own interface and is found under its block id.
    mapId(blockId(), this);
}

void CU_LineMerger::registerTraces(mfw::ComponentTrace& trace) {
    addNamed(trace, invalidInput_, "ArchMsg.Warning." + dotted(name()) + ".InvalidInputBlockToMerger");
}

// Unlike the splitter, this latches sizes and sources even when disabled, so an unmapped input id
// is traced in that case too.
void CU_LineMerger::latchConfig() {
    blocked_ = false;
    enabled_ = r(0xD0).value() & 1;
    const uint32_t size = r(0xD4).value();
    width_ = size & 0x1FFF;
    height_ = (size >> 16) & 0x1FFF;
    // Comes before the halves are computed: if the allocation fails, width_ is 0 and both halves
    // become 0 as well.
    allocateOrEmpty(image_, width_, height_);
    leftW_ = (width_ + 1) >> 1;
    rightW_ = width_ >> 1;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t id = r(0x80 + 4 * i).value() & 0xFFFF;
        sources_[i] = lookupId(id);
        if (!sources_[i]) invalidInput_.fire(i, id);
    }
}

// Fetches both sources before copying any pixel, so a failure cannot leave one new half beside an
// old one.
pv::Tx_Result CU_LineMerger::produce() {
    // A failed source ends the fetch: the second is not fetched, the output keeps the last merge.
    for (Block_Intf* s : sources_)
        if (s) {
            const pv::Tx_Result res = s->fetchLayer();
            if (!res.isOK()) return res;
        }
    for (uint32_t i = 0; i < 2; ++i) {
        // The right half starts where the left one ends: width 101 puts 51 columns at 0 and 50
        // columns at 51.
        const uint32_t partW = i == 0 ? leftW_ : rightW_, start = i == 0 ? 0 : leftW_;
        ImageBuffer blue;
        ImageBuffer* b = nullptr;
        if (sources_[i]) {
            b = sources_[i]->getLayer();
        } else {
            uint32_t w = partW, h = height_;
            allocateOrEmpty(blue, w, h);
            std::fill(blue.pixels->begin(), blue.pixels->end(), kBlue);
            b = &blue;
        }
        // A source without an image leaves its half as it was. A part smaller than its half
        // likewise leaves the remaining pixels unchanged.
        if (!b || !b->pixels) continue;
        copyBlock(*b, 0, image_, start, std::min(b->width, partW), std::min(height_, b->height));
    }
    return pv::Tx_Result::OK;
}

CU_Scaler::CU_Scaler(GlobalSharedBlock& shared, const std::string& name, uint64_t base, bool first)
    : TableBlock(shared, name, base, kScaler, 10, 4, 1), first_(first) {
    mapId(blockId(), this);
}

void CU_Scaler::registerTraces(mfw::ComponentTrace& trace) {
    const std::string p = "ArchMsg.Warning." + dotted(name());
    addNamed(trace, disabled_, p + ".DisabledScalerFetchRequest");
    addNamed(trace, invalidInput_, p + ".InvalidInputBlockToScaler");
    addNamed(trace, wrongSize_, p + ".WrongBufferSizeToScaler");
}

void CU_Scaler::latchConfig() {
    blocked_ = false;
    // Split state starts out cleared; latchSplitGroup() sets it after all scalers are latched,
    // because it depends on the whole group.
    splitActive_ = false;
    splitLeft_ = splitRight_ = 0;
    const uint32_t c = r(0xD0).value();
    enabled_ = c & 1;
    layerSplit_ = c & 2;
    alphaCopy_ = c & 0x10;
    edgeTrim_ = c & 0x100;
    const uint32_t in = r(0xE0).value(), out = r(0xE4).value(), crop = r(0xE8).value();
    inW_ = in & 0x1FFF;
    inH_ = (in >> 16) & 0x1FFF;
    outW_ = out & 0x1FFF;
    outH_ = (out >> 16) & 0x1FFF;
    cropLeft_ = crop & 0xFFF;
    cropRight_ = (crop >> 16) & 0xFFF;
    // Positions and steps carry 16 fraction bits. A step of 0x10000 moves one source pixel per
    // output pixel, 0x8000 shows each source pixel twice and 0x20000 skips every other one.
    hInit_ = r(0xF0).value() & 0xFFFFFF;
    hDelta_ = r(0xF4).value() & 0x7FFFF;
    vInit_ = r(0xF8).value() & 0xFFFFFF;
    vDelta_ = r(0xFC).value() & 0x7FFFF;
    // The first scaler trims its right edge and the other its left, the two edges that meet when
    // their outputs are put side by side.
    trimLeft_ = first_ ? 0 : (edgeTrim_ ? 1 : 0);
    trimRight_ = first_ ? (edgeTrim_ ? 1 : 0) : 0;
    inputId_ = r(0x80).value() & 0xFFFF;
    source_ = lookupId(inputId_);
    try {
        image_.allocate(outW_, outH_);
    } catch (const std::bad_alloc&) {
        outW_ = outH_ = 0;
        image_.allocate(0, 0);
    }
    if (!source_) {
        // Painted once at latch time: produce() returns early without a source, so this red is
        // what getLayer() goes on showing.
        std::fill(image_.pixels->begin(), image_.pixels->end(), kRed);
        invalidInput_.fire(inputId_);
    }
}

// Hides `left` and `right` columns of the view; trims past the width leave an empty view.
void CU_Scaler::narrow(uint32_t left, uint32_t right) {
    const uint32_t cut = std::min<uint64_t>(uint64_t(left) + right, image_.width);
    image_.offset += std::min(left, image_.width);
    image_.width -= cut;
}

// A disabled scaler warns of every request, also the repeated ones of a frame.
bool CU_Scaler::onFetchRequest() {
    // The warning comes before the blocked test, so a scaler that is both disabled and blocked
    // still warns.
    if (!enabled_) disabled_.fire();
    return !blocked_;
}

pv::Tx_Result CU_Scaler::produce() {
    if (!source_) return pv::Tx_Result::OK;
    // A failed source leaves the output as the last scale left it.
    const pv::Tx_Result res = source_->fetchLayer();
    if (!res.isOK()) return res;
    scale();
    // The trims follow scale(), which may already have narrowed the view by the split amounts; the
    // two cuts add up.
    narrow(trimLeft_, trimRight_);
    return pv::Tx_Result::OK;
}

void CU_Scaler::scale() {
    // A view smaller than the configured output was narrowed by the last frame. Restoring it here
    // keeps the cuts from piling up frame after frame and makes column 0 of the array the drawing
    // origin again.
    if (image_.width < outW_ || image_.height < outH_) {
        image_.offset = 0;
        image_.width = image_.allocWidth;
        image_.height = image_.allocHeight;
    }
    // With edge trim on, a disabled scaler still samples its source; without it the request is
    // answered in red.
    if (!enabled_ && !edgeTrim_) {
        std::fill(image_.pixels->begin(), image_.pixels->end(), kRed);
        return;
    }
    ImageBuffer* b = source_->getLayer();
    if (!b || !b->pixels) return;
    // A size mismatch is only reported. Sampling goes on within the smaller of the configured and
    // received sizes.
    if (b->width != inW_ || b->height != inH_) wrongSize_.fire(inW_, inH_, b->width, b->height);
    const uint32_t cols = std::min(inW_, b->width), rows = std::min(inH_, b->height);
    // No source pixel exists: nothing to sample.
    if (cols > 0 && rows > 0) {
        const uint32_t maxCol = cols - 1, maxRow = rows - 1;
        // Columns cut away for the split are not drawn, and sampling starts at hInit_ in the first
        // drawn column. With outW_ 100 and splitLeft_ 4, column 4 takes source pixel hInit_ >> 16.
        // A right cut as wide as the output gives end 0 and draws nothing.
        const uint32_t first = splitLeft_, end = outW_ > splitRight_ ? outW_ - splitRight_ : 0;
        const dplib::pixel_t* in = b->pixels->data() + b->offset;
        dplib::pixel_t* out = image_.pixels->data() + image_.offset;
        uint32_t V = vInit_;
        for (uint32_t y = 0; y < outH_; ++y, V += vDelta_) {
            // The row is the integer part of V, clamped to the last source row. Starting at 0 with
            // a step of 0x8000, output rows 0, 1, 2 and 3 read source rows 0, 0, 1 and 1. No
            // filtering takes place.
            const dplib::pixel_t* src = in + std::size_t(std::min(V >> 16, maxRow)) * b->stride;
            dplib::pixel_t* dst = out + std::size_t(y) * image_.stride;
            uint32_t H = hInit_;
            for (uint32_t x = first; x < end; ++x, H += hDelta_) {
                const dplib::pixel_t& p = src[std::min(H >> 16, maxCol)];
                dst[x].c0 = p.c0;
                dst[x].c1 = p.c1;
                dst[x].c2 = p.c2;
                // Without alphaCopy_ the output alpha is not written and keeps what the array
                // held, zero after a fresh allocate().
                if (alphaCopy_) dst[x].c3 = p.c3;
            }
        }
    }
    // Hides the columns the loop skipped. The early returns above do not get here, so a red image
    // keeps its split columns and loses only the trims.
    if (splitActive_) narrow(splitLeft_, splitRight_);
}

// The shared block owns the parts and the CU keeps plain pointers to them. Scalers lie 0x200 apart
// from 0x400 on and the merger is at 0x800, so there is address room for two scalers.
CU::CU(GlobalSharedBlock& shared, uint32_t index, uint64_t base, uint32_t scalers)
    : TableBlock(shared, "CU_" + std::to_string(index), base, kCu, 9, 8, 1) {
    mapId(blockId(), this);
    splitter_ = shared.own(std::make_unique<CU_LineSplitter>(shared, name() + ":Splitter", base + 0x200));
    for (uint32_t s = 0; s < scalers; ++s)
        scalers_.push_back(shared.own(std::make_unique<CU_Scaler>(shared, name() + ":Scaler_" + std::to_string(s),
                                                               base + 0x400 + 0x200 * s, s == 0)));
    merger_ = shared.own(std::make_unique<CU_LineMerger>(shared, name() + ":Merger", base + 0x800));
}

std::vector<Header*> CU::blocks() {
    std::vector<Header*> b{this, splitter_};
    for (CU_Scaler* s : scalers_) b.push_back(s);
    b.push_back(merger_);
    return b;
}

void CU::latchConfig() {
    const uint32_t bg = r(0xDC).value();
    // Widens each 10-bit channel to 16 bits by a shift of 6, so full scale 0x3FF becomes 0xFFC0.
    // The background's alpha is 0.
    background_ = {uint16_t(((bg >> 20) & 0x3FF) << 6), uint16_t(((bg >> 10) & 0x3FF) << 6), uint16_t((bg & 0x3FF) << 6),
                   0};
    const uint32_t size = r(0xD4).value();
    width_ = size & 0x1FFF;
    height_ = (size >> 16) & 0x1FFF;
    try {
        image_.allocate(width_, height_);
    } catch (const std::bad_alloc&) {
        width_ = height_ = 0;
        image_.allocate(0, 0);
    }
    // A second reference to the CU's own array. produce() may point image_ at an input's pixels,
    // and this is how it gets back.
    own_ = image_.pixels;
    for (uint32_t n = 0; n < 5; ++n) {
        Slot& s = slots_[n];
        // Slot registers repeat every 0x10 bytes while the input ids are 4 apart: slot 4 has its
        // size at 0x120, origin at 0x124, control at 0x128 and input id at 0x90.
        const uint32_t c = r(0xE8 + 0x10 * n).value(), sz = r(0xE0 + 0x10 * n).value(), o = r(0xE4 + 0x10 * n).value();
        s.enabled = c & 1;
        s.ignoreAlpha = c & 2;
        s.premultiplied = c & 4;
        s.alpha = uint8_t(c >> 8);
        s.width = sz & 0x1FFF;
        s.height = (sz >> 16) & 0x1FFF;
        s.x = o & 0xFFF;
        s.y = (o >> 16) & 0xFFF;
        // An id nobody has mapped gives null, and produce() then skips the slot as if it were
        // disabled.
        s.source = lookupId(r(0x80 + 4 * n).value() & 0xFFFF);
    }
    latchSplitGroup();
}

void CU::latchSplitGroup() {
    // All parts latch first: their latchConfig() clears the blocked flag and the split amounts, so
    // anything set on them below would be lost in the other order.
    splitter_->latchConfig();
    for (CU_Scaler* s : scalers_) s->latchConfig();
    merger_->latchConfig();
    const bool sp = splitter_->enabled(), mg = merger_->enabled();
    // lse means every scaler has layer split on, lsd that every one has it off. A mixed pair makes
    // both false, and with no scalers both stay true.
    bool lse = true, lsd = true;
    for (CU_Scaler* s : scalers_) {
        lse = lse && s->layerSplit();
        lsd = lsd && !s->layerSplit();
    }
    bool valid = false;
    // Three combinations are valid. Merger off needs the splitter off and lsd; merger and splitter
    // on need lsd; merger on with the splitter off needs lse.
    if (!mg) {
        valid = !sp && lsd;
        splitMode_ = 0;
    } else if (sp) {
        valid = lsd;
        splitMode_ = 1;
    } else if (lse) {
        valid = true;
        splitMode_ = 2;
    }
    if (!valid) {
        // An invalid combination blocks the whole group, not just the part that does not fit. The
        // CU itself still composes its other inputs.
        splitter_->setBlocked(true);
        for (CU_Scaler* s : scalers_) s->setBlocked(true);
        merger_->setBlocked(true);
        invalidScenario_.fire(sp, lse, lsd, mg);
    }
    for (CU_Scaler* s : scalers_) {
        if (splitMode_ == 0) {
            s->setSplit(false, 0, 0);
            continue;
        }
        // Crops smaller than the edge-trim bit clamp at 0.
        const uint32_t t = s->edgeTrim() ? 1 : 0;
        // One column is left to the edge trim, which produce() cuts separately. A right crop of 8
        // with edge trim on gives 7 here plus 1 there, 8 columns in all. A disabled scaler gets no
        // split cut.
        const uint32_t right = s->enabled() && s->cropRight() > t ? s->cropRight() - t : 0;
        const uint32_t left = s->enabled() && s->cropLeft() > t ? s->cropLeft() - t : 0;
        // The cut is made where the two images meet: on the right for the first scaler, on the
        // left for the other.
        if (s->first()) s->setSplit(true, 0, right);
        else s->setSplit(true, left, 0);
        // The split cuts above are 0 for a disabled scaler, yet with edge trim on it still
        // samples. Its full crop is therefore passed on as trims.
        if (splitMode_ == 2 && !s->enabled() && s->edgeTrim()) {
            if (s->first()) s->setPostTrims(0, s->cropRight());
            else s->setPostTrims(s->cropLeft(), 0);
        }
    }
}

// Resets the CU and the parts it built. Sources outside this group are not reached from here.
void CU::resetFetch() {
    Block_Intf::resetFetch();
    splitter_->resetFetch();
    for (CU_Scaler* s : scalers_) s->resetFetch();
    merger_->resetFetch();
}

void CU::registerTraces(mfw::ComponentTrace& trace) {
    addNamed(trace, invalidScenario_, "ArchMsg.Warning." + name() + ".InvalidSplitScenario");
    splitter_->registerTraces(trace);
    for (CU_Scaler* s : scalers_) s->registerTraces(trace);
    merger_->registerTraces(trace);
}

// Works in three stages: fetch every enabled input, gather what is visible of each, then either
// hand out a single covering input as it is or draw the inputs over the background in slot order,
// later slots on top.
pv::Tx_Result CU::produce() {
    // A failing input ends the fetch at once: the inputs after it are not fetched and the
    // output keeps the last frame's pixels.
    for (const Slot& s : slots_)
        if (s.enabled && s.source) {
            const pv::Tx_Result res = s.source->fetchLayer();
            if (!res.isOK()) return res;
        }
    // A frame that handed out the input's own pixels composes into the CU's own again.
    image_.pixels = own_;
    if (!image_.pixels) return pv::Tx_Result::OK;
    struct Draw {
        const Slot* slot;
        const ImageBuffer* image;
        uint32_t cols, rows;
    };
    std::array<Draw, 5> draws;
    std::size_t count = 0;
    for (const Slot& s : slots_) {
        if (!s.enabled || !s.source) continue;
        ImageBuffer* b = s.source->getLayer();
        if (!b || !b->pixels) continue;
        // An origin outside the output draws nothing. The test also keeps width_ - s.x and height_
        // - s.y below from wrapping around.
        if (s.x >= width_ || s.y >= height_) continue;
        const uint32_t w = std::min(s.width, b->width), h = std::min(s.height, b->height);
        // Clips at the right and bottom edges: a 100-column input at x 1900 of a 1920-column
        // output draws 20 columns.
        draws[count++] = {&s, b, std::min(w, width_ - s.x), std::min(h, height_ - s.y)};
    }
    // One input of opaque plane alpha laid out as the output, covering all of it with opaque
    // pixels, is the output itself: it is handed out in place of a copy, from a producer that
    // writes its next frame into another array while this one is held.
    if (count == 1 && draws[0].image->pixels != image_.pixels && draws[0].image->keptWhileHeld) {
        const Slot& s = *draws[0].slot;
        const ImageBuffer& b = *draws[0].image;
        // The CU's stride is its width, so the same stride with offset 0 means the input's pixels
        // lie in one run without gaps, which allOpaque() can scan as a whole. The producer's
        // `opaque` mark saves that scan.
        if (s.alpha == 255 && !s.ignoreAlpha && s.x == 0 && s.y == 0 && draws[0].cols == width_ &&
            draws[0].rows == height_ && b.offset == 0 && b.stride == image_.stride &&
            (b.opaque || allOpaque(b.pixels->data(), std::size_t(width_) * height_))) {
            // Shares the array and copies nothing. The other fields of image_ still fit, because
            // size, stride and offset were just compared.
            image_.pixels = b.pixels;
            return pv::Tx_Result::OK;
        }
    }
    dplib::pixel_t* out = image_.pixels->data();
    // The first drawn input blends straight over the background colour, so the background is
    // only written where that input does not reach; not when an input is this output itself,
    // which is read as the background and the slots before it left it.
    bool readsItself = false;
    for (std::size_t d = 0; d < count; ++d) readsItself = readsItself || draws[d].image->pixels == image_.pixels;
    const bool firstOverColour = count > 0 && !readsItself;
    uint32_t fx = 0, fy = 0, fw = 0, fh = 0;
    // Without such a first input the rectangle stays empty: fh is 0, so y >= fy + fh holds for
    // every row and the whole image is filled.
    if (firstOverColour) fx = draws[0].slot->x, fy = draws[0].slot->y, fw = draws[0].cols, fh = draws[0].rows;
    for (uint32_t y = 0; y < height_; ++y) {
        dplib::pixel_t* row = out + std::size_t(y) * image_.stride;
        if (y < fy || y >= fy + fh) {
            std::fill(row, row + width_, background_);
        } else {
            std::fill(row, row + fx, background_);
            // fx + fw cannot pass width_, since the columns were clipped when the draw was
            // gathered.
            std::fill(row + fx + fw, row + width_, background_);
        }
    }
    for (std::size_t d = 0; d < count; ++d) {
        const Slot& s = *draws[d].slot;
        const ImageBuffer& b = *draws[d].image;
        const dplib::pixel_t* in = b.pixels->data() + b.offset;
        // True when an input reads the array being written. readsItself is then set as well, so
        // the background has been filled everywhere beforehand.
        const bool own = b.pixels == image_.pixels;
        for (uint32_t y = 0; y < draws[d].rows; ++y) {
            const dplib::pixel_t* src = in + std::size_t(y) * b.stride;
            dplib::pixel_t* dst = out + std::size_t(s.y + y) * image_.stride + s.x;
            const uint32_t cols = draws[d].cols;
            if (firstOverColour && d == 0 && s.alpha == 255 && !s.ignoreAlpha) {
                const auto overBackground = [&](uint32_t x) {
                    // The background is passed as a colour because dst was left out of the fill
                    // above and still holds an earlier frame's pixels.
                    DPU_V1::blendOver(src[x], background_, dst[x], s.alpha, 0, s.premultiplied);
                };
                copyOpaqueOr(src, dst, cols, overBackground);
                continue;
            }
            // The first input's rectangle was left out of the fill, and the blend below reads dst,
            // so each of its rows gets the background just before it is blended.
            if (firstOverColour && d == 0) std::fill(dst, dst + cols, background_);
            if (s.alpha == 255 && !s.ignoreAlpha) {
                // Opaque plane alpha: a pixel of alpha 255 is copied, others blend.
                const auto over = [&](uint32_t x) {
                    DPU_V1::blendOver(src[x], dst[x], dst[x], s.alpha, 0, s.premultiplied);
                };
                if (!own) {
                    copyOpaqueOr(src, dst, cols, over);
                    continue;
                }
                // Strictly one pixel at a time: source and output may overlap here, and each read
                // has to see the writes made before it, which steps of two or eight pixels would
                // miss.
                for (uint32_t x = 0; x < cols; ++x) {
                    if (src[x].c3 >= 0xFF00) dst[x] = src[x];
                    else over(x);
                }
            } else {
                // With a plane alpha below 255, or with the pixel alpha ignored, an opaque pixel
                // may not simply be copied, so every pixel goes through the blend.
                for (uint32_t x = 0; x < cols; ++x)
                    DPU_V1::blendOver(src[x], dst[x], dst[x], s.alpha, s.ignoreAlpha, s.premultiplied);
            }
        }
    }
    return pv::Tx_Result::OK;
}

} // namespace DPU_V1
