// The plugin module over a fake traced core, loaded through the plugin manager: the
// fixture of the record tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "fake_core.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"
#include "vp_testing/trace_plugin_run.h"

namespace stepscribe_test {

struct Related : vp_testing::TracedComponent {
    explicit Related(const char* type) : TracedComponent(type) {}
};

inline std::string pluginPath() { return vp_testing::buildDir() + "/bin/plugins/stepscribe.so"; }

// One stepscribe instance over one fake core, its trace in a file.
struct Traced {
    vp_testing::TempDir dir;
    std::unique_ptr<FakeCore> core;
    std::unique_ptr<vp_testing::TracePluginRun> run;
    std::string out, err;
    bool registered = false;
    std::size_t readUpTo = 0;
    uint64_t count = 0;

    explicit Traced(const std::string& settings = "", uint8_t profile = 0, std::vector<std::string> without = {},
                    bool envelope = false, std::map<std::string, vrtapi::CAInterface*> others = {},
                    std::vector<mfw::EventSourceBase*> extra = {})
        : core(new FakeCore(profile, std::move(without), nullptr, envelope)) {
        for (mfw::EventSourceBase* e : extra)
            core->trace.addTraceSource(e);
        others["top.cpu"] = core.get();
        run.reset(new vp_testing::TracePluginRun(
            others, "|trace-file=" + dir.file("t.log") + "||use_instr_cnt_as_timestamp=1|" + settings + pluginPath()));
        out = run->out;
        err = run->err;
        registered = run->registered;
    }
    ~Traced() { release(); }
    void release() { run->release(); }

    // One instruction block: the instruction, then `records`, closed by the end of the
    // quantum. Answers the block's lines without their timestamps.
    std::string block(const std::function<void(FakeCore&)>& records, uint8_t iset = 0, uint32_t opcode = 0xe3a00001,
                      uint8_t mode = 0x13, uint8_t size = 4, uint64_t pc = 0x8000) {
        core->instStart.fire();
        core->inst.fire(pc, opcode, mode, iset, false, count++, "MOV r0,#1", size, pc, false, pc, false);
        records(*core);
        core->instEnd.fire();
        return take();
    }
    // The trace written since the last call, timestamps removed.
    std::string take() {
        std::fflush(nullptr);
        std::ifstream in(dir.file("t.log"), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string all = s.str();
        const std::string fresh = all.size() > readUpTo ? all.substr(readUpTo) : "";
        readUpTo = all.size();
        return std::regex_replace(fresh, std::regex("^[0-9]+ clk ", std::regex::multiline), "");
    }
    // The block's lines after its instruction line.
    std::string records(const std::function<void(FakeCore&)>& fire) {
        const std::string b = block(fire);
        const std::size_t nl = b.find('\n');
        return nl == std::string::npos ? b : b.substr(nl + 1);
    }
};

struct Row {
    const char* what;
    std::function<void(FakeCore&)> fire;
    std::string lines;
};

inline void expectRows(Traced& t, const std::vector<Row>& rows) {
    for (const Row& r : rows)
        EXPECT_EQ(t.records(r.fire), r.lines) << r.what;
}

} // namespace stepscribe_test
