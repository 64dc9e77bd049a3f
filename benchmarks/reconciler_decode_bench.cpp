// Decoding cost of two hot calls (glUniform4fv with 16 vectors, glVertexAttribPointer) into a
// no-op handler, beside a memcpy of the same message; a two-stage graphics pipeline with its whole
// state decoded and received for a 64- and a 32-bit target, beside a memcpy of its message; a
// frame's pixel conversion beside a memcpy of the frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "allocation_count.h"
#include "reconciler/gl_decode.h"
#include "reconciler/object_manager.h"
#include "reconciler/pixels.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"
#include "vk_wire.h"

namespace {

void noop(const recon::GlCall& c) { benchmark::DoNotOptimize(c.field[0]); }
// glVertexAttribPointer's handler is typed: its row's adaptor passes the fields as arguments.
void typedNoop(const recon::GlCall&, uint32_t index, uint32_t, uint32_t, uint8_t, uint32_t, uint64_t) {
    benchmark::DoNotOptimize(index);
}

std::vector<uint8_t> message(uint32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(20 + payload.size());
    uint32_t n = uint32_t(m.size());
    memcpy(&m[0], &n, 4);
    memcpy(&m[4], &type, 4);
    memcpy(m.data() + 20, payload.data(), payload.size());
    return m;
}

std::vector<uint8_t> uniform4fv() {
    std::vector<uint8_t> p(16 + 16 * 16);
    int32_t count = 16;
    memcpy(&p[4], &count, 4);
    uint64_t ptr = 0x1000;
    memcpy(&p[8], &ptr, 8);
    return message(181, p);
}

std::vector<uint8_t> vertexAttribPointer() {
    std::vector<uint8_t> p(25);
    uint32_t size = 4;
    memcpy(&p[4], &size, 4);
    return message(197, p);
}

void setUp() {
    static bool done = false;
    if (done)
        return;
    done = true;
    hostwire_log_level = 0;
    reconciler_test_support_enable_fake_targetside_calls(true);
    recon::setGlHandler("gles20_glUniform4fv", &noop);
    recon::setTypedGlHandler<recon::handlers::k_gles20_glVertexAttribPointer>(&typedNoop);
}

void decode(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    setUp();
    std::vector<uint8_t> m = make();
    uint32_t type;
    memcpy(&type, &m[4], 4);
    reconciler_decoder d = recon::calls::kGlDecoderByType[type];
    d(1, 2, m.data(), uint32_t(m.size()));
    const long before = bench::gAllocations.load();
    for (auto _ : state)
        d(1, 2, m.data(), uint32_t(m.size()));
    state.counters["allocs_per_message"] = double(bench::gAllocations.load() - before) / double(state.iterations());
}

// Inside a batch no leave is sent: the decoding alone.
void decodeBatched(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    setUp();
    recon::Settings s = recon::defaultSettings();
    s.reconciler_settings.batchCommands = 1;
    recon::publishSettings(std::make_shared<recon::Settings>(s));
    decode(state, make);
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
}

void copy(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> m = make(), out(m.size());
    for (auto _ : state) {
        memcpy(out.data(), m.data(), m.size());
        benchmark::ClobberMemory();
    }
}

} // namespace

// vkCreateGraphicsPipelines with one create info: two stages (one specialised), vertex input of
// one binding and two attributes, viewport, rasterisation, multisampling with its mask, depth,
// one blend attachment and two dynamic states; the target's own result first.
std::vector<uint8_t> graphicsPipeline(int width) {
    vkwire::Wire w(width);
    w.u32(0).word(0x30).u64(0).u32(1).u64(0xA000).u64(0).u64(0xB000);
    w.fixed("VkGraphicsPipelineCreateInfo",
            {{"sType", 28}, {"stageCount", 2}, {"pStages", 1}, {"pVertexInputState", 1}, {"pInputAssemblyState", 1},
             {"pViewportState", 1}, {"pRasterizationState", 1}, {"pMultisampleState", 1}, {"pDepthStencilState", 1},
             {"pColorBlendState", 1}, {"pDynamicState", 1}, {"layout", 0x71}, {"renderPass", 0x72}});
    w.fixed("VkPipelineShaderStageCreateInfo", {{"stage", 1}, {"module", 0x81}, {"pName", 1}});
    w.fixed("VkPipelineShaderStageCreateInfo", {{"stage", 16}, {"module", 0x82}, {"pName", 1}, {"pSpecializationInfo", 1}});
    w.str("main").str("main");
    w.fixed("VkSpecializationInfo", {{"mapEntryCount", 1}, {"pMapEntries", 1}, {"dataSize", 4}, {"pData", 1}});
    w.fixed("VkSpecializationMapEntry", {{"constantID", 1}, {"size", 4}}).u32(7);
    w.fixed("VkPipelineVertexInputStateCreateInfo", {{"vertexBindingDescriptionCount", 1}, {"pVertexBindingDescriptions", 1},
                                                     {"vertexAttributeDescriptionCount", 2}, {"pVertexAttributeDescriptions", 1}});
    w.fixed("VkVertexInputBindingDescription", {{"stride", 24}});
    w.fixed("VkVertexInputAttributeDescription", {{"format", 106}});
    w.fixed("VkVertexInputAttributeDescription", {{"location", 1}, {"format", 106}, {"offset", 12}});
    w.fixed("VkPipelineInputAssemblyStateCreateInfo", {{"topology", 3}});
    w.fixed("VkPipelineViewportStateCreateInfo", {{"viewportCount", 1}, {"pViewports", 1}, {"scissorCount", 1}, {"pScissors", 1}});
    w.fixed("VkViewport", {}).fixed("VkRect2D", {});
    w.fixed("VkPipelineRasterizationStateCreateInfo", {{"lineWidth", 0x3f800000}});
    w.fixed("VkPipelineMultisampleStateCreateInfo", {{"rasterizationSamples", 1}, {"pSampleMask", 1}}).u32(~0u);
    w.fixed("VkPipelineDepthStencilStateCreateInfo", {{"depthTestEnable", 1}});
    w.fixed("VkPipelineColorBlendStateCreateInfo", {{"attachmentCount", 1}, {"pAttachments", 1}});
    w.fixed("VkPipelineColorBlendAttachmentState", {{"colorWriteMask", 15}});
    w.fixed("VkPipelineDynamicStateCreateInfo", {{"dynamicStateCount", 2}, {"pDynamicStates", 1}}).u32(0).u32(1);
    w.u64(0x99);
    return vkwire::message(508, w, 1, 2);
}
std::vector<uint8_t> graphicsPipeline64() { return graphicsPipeline(64); }
std::vector<uint8_t> graphicsPipeline32() { return graphicsPipeline(32); }

// The process of the Vulkan messages, announced at the message's width.
void decodeVk(benchmark::State& state, int width) {
    setUp();
    static bool made = false;
    if (!made) {
        made = true;
        reconciler_object_manager_init(false);
        _reconciler_context_worker* worker = nullptr;
        reconciler_object_manager_get_worker_for_target_tid_pid(1, 2, 508, &worker);
        recon::setGlHandler("vk_vkCreateGraphicsPipelines", &noop);
    }
    reconciler_object_manager_set_target_bit(1, 2, width);
    recon::Settings s = recon::defaultSettings();
    s.reconciler_settings.callOnTargetAPI = 1;
    s.reconciler_settings.callOnTargetAPIEnabled = 1;
    recon::publishSettings(std::make_shared<recon::Settings>(s));
    decode(state, width == 64 ? graphicsPipeline64 : graphicsPipeline32);
    recon::publishSettings(std::make_shared<recon::Settings>(recon::defaultSettings()));
}

BENCHMARK_CAPTURE(decode, glUniform4fv_16, uniform4fv);
BENCHMARK_CAPTURE(decodeBatched, glUniform4fv_16, uniform4fv);
BENCHMARK_CAPTURE(copy, glUniform4fv_16, uniform4fv);
BENCHMARK_CAPTURE(decode, glVertexAttribPointer, vertexAttribPointer);
BENCHMARK_CAPTURE(decodeBatched, glVertexAttribPointer, vertexAttribPointer);
BENCHMARK_CAPTURE(copy, glVertexAttribPointer, vertexAttribPointer);
BENCHMARK_CAPTURE(decodeVk, vkCreateGraphicsPipelines_64, 64);
BENCHMARK_CAPTURE(copy, vkCreateGraphicsPipelines_64, graphicsPipeline64);
BENCHMARK_CAPTURE(decodeVk, vkCreateGraphicsPipelines_32, 32);
BENCHMARK_CAPTURE(copy, vkCreateGraphicsPipelines_32, graphicsPipeline32);

// A full-HD frame read back as RGBA, converted for the target.
void swizzle(benchmark::State& state, uint32_t format, uint32_t type, uint32_t bitsOut) {
    std::vector<uint8_t> src(1920 * 1080 * 4, 0x5A), dst(1920 * 1080 * 4);
    for (auto _ : state) {
        reconciler_helpers_swizzle_pixels(format, type, 0x1908, 0x1401, 1080, 1920, 32, bitsOut, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
}
void frameCopy(benchmark::State& state) {
    std::vector<uint8_t> src(1920 * 1080 * 4, 0x5A), dst(1920 * 1080 * 4);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(swizzle, RGBA_to_BGR, 0x80E0, 0x1401, 24);
BENCHMARK_CAPTURE(swizzle, RGBA_to_565, 0x1907, 0x8363, 16);
BENCHMARK(frameCopy);

BENCHMARK_MAIN();
