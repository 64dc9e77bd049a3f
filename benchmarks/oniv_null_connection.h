// A debug-server connection whose messages go nowhere: what an instance costs without the
// transport.
#pragma once

#include "dbgsrv/oniv_request.h"

namespace bench {

struct NullConnection : oniv::r0master::OnivConnectionInterface, oniv::r0master::OnivInterface {
    void onivHandleMessage(const uint64_t*) override { ++messages; }
    uint64_t registerChannel(oniv::r0master::OnivInterface*) override { return 0; }
    void unregisterChannel(uint64_t) override {}
    int32_t processMessages(bool) override { return oniv::E_current_thread_does_not_have_a_message_queue; }
    oniv::r0master::OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(oniv::r0master::OnivProxyInterface*) override {}
    uint64_t messages = 0;
};

} // namespace bench
