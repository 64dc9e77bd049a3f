// The register file behind a bus: a test master's transactions reach a bus slave whose device
// entries are the register file's four entry points, as the model core will bind them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "register_file_fixture.h"

namespace smmuv2_test {

struct bus_rig_t : rig_t {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.master", nullptr)};
    std::unique_ptr<pv::BusSlave> slave{pv::BusSlave::create("top.smmu", nullptr, ~uint64_t(0), 4)};
    pv::TransactionGenerator* gen = nullptr;

    explicit bus_rig_t(const product_choice_t& c = product_choice_t(), uint32_t seed = 0x5EED) : rig_t(c, seed) {
        master->pvbus_m.connectTo(slave->pvbus_s);
        slave->control->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        pv::Device& d = slave->device;
        SMMU::register_file_t* f = file.get();
        d.read.bindFunction([f](pv::ReadTransaction t) {
            pv::Tx_Result r;
            f->bus_read(r, t);
            return r;
        });
        d.debugRead.bindFunction([f](pv::ReadTransaction t) {
            pv::Tx_Result r;
            f->debug_read(r, t);
            return r;
        });
        d.write.bindFunction([f](pv::WriteTransaction t) {
            pv::Tx_Result r;
            f->bus_write(r, t);
            return r;
        });
        d.debugWrite.bindFunction([f](pv::WriteTransaction t) {
            pv::Tx_Result r;
            f->debug_write(r, t);
            return r;
        });
        gen = master->control.createTransactionGenerator();
    }

    // One access of `beats` beats of 2^size_code bytes at the register file's base + offset, from
    // the world given; the data of every beat, little-endian, and the status of the last.
    struct result_t {
        bool ok;
        uint8_t status;
        std::vector<uint8_t> data;
        uint64_t value() const {
            uint64_t v = 0;
            for (std::size_t i = 0; i < data.size() && i < 8; ++i)
                v |= uint64_t(data[i]) << (8 * i);
            return v;
        }
    };
    result_t read(uint64_t offset, unsigned bytes, bool non_secure = true, bool debug = false, unsigned beats = 1) {
        gen->setNonSecure(non_secure);
        result_t r{false, 0, std::vector<uint8_t>(bytes * beats, 0xA5)};
        std::vector<uint8_t> statuses(beats, 0);
        r.ok = gen->readBurst(file->smmu_base() + offset, r.data.data(), size_code(bytes), beats, debug,
                              statuses.data());
        r.status = statuses[0];
        return r;
    }
    result_t write(uint64_t offset, uint64_t value, unsigned bytes, bool non_secure = true, bool debug = false,
                   unsigned beats = 1) {
        gen->setNonSecure(non_secure);
        result_t r{false, 0, std::vector<uint8_t>(bytes * beats, 0)};
        for (std::size_t i = 0; i < r.data.size() && i < 8; ++i)
            r.data[i] = uint8_t(value >> (8 * i));
        std::vector<uint8_t> statuses(beats, 0);
        r.ok = gen->writeBurst(file->smmu_base() + offset, r.data.data(), size_code(bytes), beats, debug,
                               statuses.data());
        r.status = statuses[0];
        return r;
    }
    static int32_t size_code(unsigned bytes) {
        return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : bytes == 8 ? 3 : 4;
    }
};

// The register file's text sources and its warning stream, as a reader of the trace hears one
// access. Nothing is heard until `listen` (at once unless told otherwise).
struct heard_lines_t {
    vp_testing::TraceListener lines[7];
    SMMU::register_accessor_t& accessor;

    explicit heard_lines_t(SMMU::register_accessor_t& a, bool now = true) : accessor(a) {
        if (now)
            listen();
    }
    explicit heard_lines_t(SMMU::register_file_t& f, bool now = true) : heard_lines_t(f.accessor, now) {}
    void listen() {
        SMMU::register_accessor_t& a = accessor;
        lines[0].listen(a.register_read_string);
        lines[1].listen(a.register_disallowed_read_string);
        lines[2].listen(a.register_read_reserved);
        lines[3].listen(a.register_write_string);
        lines[4].listen(a.register_disallowed_write_string);
        lines[5].listen(a.register_write_reserved);
        lines[6].listen(static_cast<SMMU::register_accessor_t::warning_reg_after_doesnt_match_written_value_trace_t&>(
            a.warning_reg_after_doesnt_match_written_value));
    }
    // What was heard since the last call, and forgets it: each line as "source: " and the line
    // from its register on (the transaction's summary left out), the warning stream's events
    // joined into its reports.
    std::string take() {
        static const char* const kSource[7] = {"read",  "disallowed read",  "read reserved", "write",
                                               "disallowed write", "write reserved", "warning"};
        std::string out;
        for (int i = 0; i < 7; ++i) {
            std::string warning;
            for (const auto& e : lines[i].events) {
                const std::string text = e.empty() ? "" : e[0];
                if (i == 6) {
                    // The stream delivers a line an event, a line longer than its field in
                    // pieces of the field's capacity less one.
                    warning += text + (text.size() == 119 ? "" : "\n");
                    continue;
                }
                const std::size_t at = text.find("->");
                out += std::string(kSource[i]) + ": " + (at == std::string::npos ? text : text.substr(at + 2)) + "\n";
            }
            if (!warning.empty())
                out += "warning: " + warning;
            lines[i].events.clear();
        }
        return out;
    }
    // The six text sources' lines joined, from the first "->" on: the register's text, the
    // results and any note, as a reader sees them after the transaction summary.
    std::string tail() const {
        std::string line;
        for (int i = 0; i < 6; ++i)
            for (const auto& e : lines[i].events)
                line += e.empty() ? "" : e[0];
        const std::size_t at = line.find("->");
        return at == std::string::npos ? line : line.substr(at + 2);
    }
};

}  // namespace smmuv2_test
