// What a remote debug server asks of the program that hosts it: a handle on each target it
// serves (its debug interface, the interface-level requests of remote debuggers, console input
// nobody remote supplies), and the host side that sees every request and knows every target.
#pragma once

#include <cstdint>
#include <string>

#include "vrtapi/huve_types.h"

namespace vrtapi {

class HUVE;
class IRequestServer;
struct RequestPacket;

class HUVEWrapperHostInterface {
public:
    virtual ~HUVEWrapperHostInterface() = default;
    // The request server made for the target.
    virtual void attachServer(IRequestServer* server) = 0;
    virtual HUVE* getDebugInterface() = 0;
    // A client's reference counting; the value goes back to the client.
    virtual HUVEReturn_t xfaceAddRef(uint16_t* value) = 0;
    virtual HUVEReturn_t xfaceRelease(uint16_t* value) = 0;
    // After the reply to a release, for clients up to protocol 7.0.
    virtual void clientReleased() = 0;
    void releaseFinished() { clientReleased(); }  // the server's name for the notice
    virtual void setProtocolVersion(uint32_t version) = 0;
    virtual HUVEReturn_t setApplication(const char* application) = 0;
    virtual void postText(const std::string& text) = 0;
    // Console input for the target when no remote debugger supplies it.
    virtual void readInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
};

class HUVEHostInterface {
public:
    virtual ~HUVEHostInterface() = default;
    virtual void simulationSelected() = 0;
    virtual void shutdownRequested(bool shutdown) = 0;
    void simulationShutdown(bool shutdown) { shutdownRequested(shutdown); }  // the server's name
    // Every request a remote debugger makes passes here on its way to its channel's server.
    virtual void forwardRequest(IRequestServer& server, const RequestPacket& request) = 0;
    // The information record of the target a port-map entry names (its target and instance
    // names); the caller clears the record first.
    virtual void lookupTargetInfo(const std::string& targetName, const std::string& instanceName,
                                  HUVETargetInfo_t& record) = 0;
};

} // namespace vrtapi
