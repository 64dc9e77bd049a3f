// The telnet terminal attached to each UART: a raw terminal that negotiates telnet
// options with its client, escapes and strips telnet commands in the data, and can open
// a terminal window at the first character. Type "TelnetTerminal", factory by type name.
#pragma once

#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "serial/terminal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TelnetTerminal;

// Telnet option negotiation and the data filters, on the listener thread.
class TelnetIO : public SocketIO::EventHandler {
public:
    enum : uint8_t { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
    enum : uint8_t { OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3 };

    TelnetIO(SocketIO* server, RawTerminal* terminal, bool telnetMode);
    ~TelnetIO() override;
    void setTelnetMode(bool on) { telnetMode_ = on; }
    bool telnetMode() const { return telnetMode_; }

    void onConnect(int fd) override;
    // Telnet mode: strips commands and subnegotiations (split across calls or not) and turns
    // IAC IAC into one 0xFF; nothing is answered.
    std::size_t filterIncoming(uint8_t* bytes, std::size_t len) override;
    // Telnet mode: doubles 0xFF, in the room the server leaves behind the bytes.
    std::size_t filterOutgoing(uint8_t* bytes, std::size_t len) override;

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    bool waitReadable(int fd);

    SocketIO* server_;
    RawTerminal* terminal_;
    bool telnetMode_;
    State state_ = State::Data;
};

// Debug view: one read-only register "Port".
class TelnetTerminal_HUVE : public qzs::HUVEInterface {
public:
    TelnetTerminal_HUVE(TelnetTerminal* terminal, const std::string& instanceName, mfw::SimulationContext* context);

private:
    mfw::AccessFuncResult readPort(uint32_t id, uint8_t* value, bool sideEffects);
    mfw::AccessFuncResult writePort(uint32_t id, uint8_t* value, bool sideEffects);
    TelnetTerminal* terminal_;
};

class TelnetTerminal : public RawTerminal {
public:
    TelnetTerminal(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~TelnetTerminal() override;

    void dataTransmit(uint16_t c) override;
    uint16_t dataReceive() override;

    bool telnetMode() const { return telnetMode_; }
    bool launched() const { return launched_; }
    const std::string& terminalCommand() const { return terminalCommand_; }
    TelnetTerminal_HUVE* debugInterface() const { return huve_.get(); }

    // The window command /bin/sh -c runs: the user's "terminal_command" with its first "%port"
    // and first "%title" replaced (kept so), or the default xterm one.
    std::string windowCommand();
    // Pid of the window process, 0 when none was started.
    int windowPid() const { return windowPid_; }

private:
    void launchTerminal();

    std::unique_ptr<TelnetIO> telnet_;
    std::unique_ptr<TelnetTerminal_HUVE> huve_;
    bool telnetMode_ = true;
    std::string terminalCommand_;
    bool launched_ = false;
    bool startTelnet_ = true;
    int windowPid_ = 0;
};

namespace mfw { class ComponentFactory; }
// The terminal's factory (also registered by type name "TelnetTerminal"); release() it.
mfw::ComponentFactory* new_TelnetTerminal_Factory();

