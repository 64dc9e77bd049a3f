// The CCIX peer on "pvbus_m_cml_cfg" for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pv/bus_slave.h"
#include "pv/transaction.h"

// The CCIX peer: a device-mode slave that takes service requests and keeps their words.
struct CcixPeer {
    // The read callback captures this, so the peer must stay at the same address while reads can
    // reach it. Reads without a service record, and all writes, are answered OK and leave nothing
    // behind.
    CcixPeer() : slave(pv::BusSlave::create("peer", nullptr, uint64_t(1) << 60, 16)) {
        device.read.bindFunction([this](pv::ReadTransaction t) {
            const pv::TransactionRecord* r = t.record();
            const auto* w = static_cast<const uint64_t*>(r->serviceRecord());
            if (w) {
                kinds.push_back(t.getAttributes()->serviceKind());
                // The words are copied, so they outlast the transaction. The record size is in
                // bytes: 32 gives four words.
                messages.emplace_back(w, w + r->extension->recordSize / 8);
            }
            return pv::Tx_Result::OK;
        });
        device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result::OK; });
        slave->device.connectTo(device);
        pv::slave_config_t o;
        o.setFlag4();
        slave->configure(&o);
        slave->setAccess(0, uint64_t(1) << 60, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    }
    std::unique_ptr<pv::BusSlave> slave;
    pv::Device device;
    // Filled together with messages, so entry i of both belongs to the same request.
    std::vector<uint32_t> kinds;
    std::vector<std::vector<uint64_t>> messages;
};
