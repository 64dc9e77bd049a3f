// The debug server of one core: listener thread, socket, handler and the core's callbacks.
#include <cstdio>
#include <cstring>

#include "stublink/stublink_plugin.h"

namespace stublink {

GDBServer::GDBServer(const std::string& address, uint32_t port, uint32_t memoryAccessSize, bool shutdownOnDisconnect)
    : ring_(new TransmitRing) {
    ring_->init(kTransmitRingBytes);
    socket_.reset(new Socket("GDBServer", kTransmitRingBytes, ring_));
    socket_->setFixedListener(address, static_cast<uint16_t>(port & 0xFFFF));
    socket_->setStopOnDisconnect(shutdownOnDisconnect);
    handler_.reset(new RspMessageHandler(socket_.get()));
    handler_->setMemoryAccessSize(memoryAccessSize);
    socket_->setHandler(handler_.get());
}

GDBServer::~GDBServer() {
    socket_->requestStop();
    if (listenerThread_.joinable())
        listenerThread_.join();
    socket_->setHandler(nullptr);
    ring_->release();
    ring_.reset();
}

void GDBServer::SetDebugTarget(vrtapi::HUVE* target) {
    target_ = target;
    handler_->setDebugTarget(target);
}

bool GDBServer::StartListenerThread() {
    if (!listenerThread_.joinable())
        listenerThread_ = std::thread([this] { socket_->run(); });
    return socket_->waitWhileNotListening(30000) == Socket::kListening;
}

vrtapi::CAInterface* GDBServer::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || minRev != 0 || std::strcmp(name, "vrtapi.HUVECallbackObj2") != 0)
        return nullptr;
    if (revOut)
        *revOut = 0;
    return this;
}

const char* GDBServer::modeName(uint32_t mode) {
    switch (mode) {
    case 0: return "HUVE_EXECMODE_Stop";
    case 1: return "HUVE_EXECMODE_Run";
    case 2: return "HUVE_EXECMODE_Bpt";
    case 3: return "HUVE_EXECMODE_Error";
    case 4: return "HUVE_EXECMODE_HighLevelStep";
    default: return "HUVE_EXECMODE_RunUnconditionally";
    }
}

void GDBServer::modeChange(uint32_t mode, uint32_t bptNumber) {
    if (g_debugLog) {
        std::printf("Mode change callback mode:%s HUVEBptNumber_t:%d\n", modeName(mode), static_cast<int>(bptNumber));
        std::fflush(stdout);
    }
    if (mode == vrtapi::HUVE_EXECMODE_Bpt)
        handler_->breakpointHit(bptNumber);
    else if (mode == vrtapi::HUVE_EXECMODE_Stop && (lastMode_ & ~4u) == 1)
        handler_->targetStopped(5, 1);
    else if (mode == vrtapi::HUVE_EXECMODE_Run || mode == vrtapi::HUVE_EXECMODE_RunUnconditionally)
        handler_->setRunning(true);
    lastMode_ = mode;
}

void GDBServer::doString(const char* text) {
    if (g_debugLog)
        std::printf("doString %s", text ? text : "");
}
void GDBServer::reset(uint32_t) {
    if (g_debugLog)
        std::printf("reset");
}
void GDBServer::cycleTick() {
    if (g_debugLog)
        std::printf("cycleTick");
}
void GDBServer::killInterface() {
    if (g_debugLog)
        std::printf("killInterface");
}
void GDBServer::refresh(uint32_t) {
    if (g_debugLog)
        std::printf("HUVECallabck::refresh\n");
}

} // namespace stublink
