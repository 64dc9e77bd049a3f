// The bytes a subscriber receives for the GPU's interrupt and unimplemented-register events,
// and the same events through the trace bypass on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu_rig.h"
#include "vqm/environment.h"

using gpu_test::Rig;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

uint16_t classId(const gpu_test::Record& r) { return uint16_t(r.bytes[0] | r.bytes[1] << 8); }

TEST(GpuTraceRecords, InterruptRecordsCarryTheNameInAFixedSlotWrittenUpToItsNul) {
    Rig r;
    r.init();
    auto* source = static_cast<duv::VeskTraceSource::irq_t*>(r.gpu->traceSource("INFO_IrqGpuControl"));
    gpu_test::Recorder all, noName;
    all.listen(source);
    noName.listen(source, 0x5); // IRQ_ID and IRQ_STATE
    source->fire(0, std::string(40, 'L').c_str(), false); // longer than the slot
    r.write(0x0028, 0x100);                                // GPU_IRQ_MASK
    r.write(0x0030, 1);                                    // soft reset raises the GPU interrupt
    ASSERT_EQ(3u, all.records.size());
    const gpu_test::Record& longName = all.records[0];
    ASSERT_EQ(38u, longName.bytes.size());
    EXPECT_EQ(32, longName.bytes[3] | longName.bytes[4] << 8);
    EXPECT_EQ(std::string(31, 'L'), std::string(longName.bytes.begin() + 5, longName.bytes.begin() + 36));
    EXPECT_EQ(0, longName.bytes[36]);
    const gpu_test::Record& raised = all.records.back();
    std::vector<uint8_t> expected = {uint8_t(classId(raised)), uint8_t(classId(raised) >> 8), 0x00, 22, 0};
    const std::string name = "GPU interrupt request";
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(0);
    // The slot's 10 bytes behind the NUL are not written: they still hold the long name's tail.
    expected.insert(expected.end(), 9, 'L');
    expected.push_back(0);
    expected.push_back(1);
    EXPECT_EQ(expected, raised.bytes);
    ASSERT_EQ(3u, noName.records.size());
    const gpu_test::Record& small = noName.records.back();
    EXPECT_NE(classId(small), classId(raised));
    EXPECT_EQ(bytes({small.bytes[0], small.bytes[1], 0x00, 0x01}), small.bytes);
}

TEST(GpuTraceRecords, UnimplementedAccessRecordsAreElevenBytes) {
    Rig r;
    r.init();
    gpu_test::Recorder rec;
    rec.listen(r.gpu->traceSource("WARN_AccessToUnimplementedRegister"));
    r.read(0x0048);
    r.write(0x0048, 1);
    ASSERT_EQ(2u, rec.records.size());
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t>& b = rec.records[i].bytes;
        EXPECT_EQ(bytes({b[0], b[1], 0x48, 0, 0, 0, 0, 0, 0, 0, i == 0 ? 1 : 0}), b);
    }
}

std::string bypassRun(const char* setting) {
    if (setting)
        VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", setting);
    else
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    Rig r;
    r.control.init(); // no subscriber at all
    testing::internal::CaptureStderr();
    r.read(0x0048);
    auto* source = static_cast<duv::VeskTraceSource::irq_t*>(r.gpu->traceSource("INFO_IrqJobControl"));
    source->fire(1, std::string(40, 'L').c_str(), true);
    return testing::internal::GetCapturedStderr();
}

TEST(GpuTraceRecords, TheBypassPrintsEventsWhenSwitchedOn) {
    const std::string on = bypassRun("1");
    EXPECT_NE(std::string::npos, on.find("WARN_AccessToUnimplementedRegister: ADDR: 0x48 READ: Y\n")) << on;
    EXPECT_NE(std::string::npos, on.find("INFO_IrqJobControl: IRQ_ID: 0x1 IRQ_NAME: " + std::string(40, 'L') +
                                         " IRQ_STATE: Y\n"))
        << on;
    EXPECT_EQ("", bypassRun("0"));
    EXPECT_EQ("", bypassRun(nullptr));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
