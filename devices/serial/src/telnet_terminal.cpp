#include "serial/telnet_terminal.h"

#include "gen/component_factory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

// --- TelnetIO ----------------------------------------------------------------

TelnetIO::TelnetIO(SocketIO* server, RawTerminal* terminal, bool telnetMode)
    : server_(server), terminal_(terminal), telnetMode_(telnetMode) {}

TelnetIO::~TelnetIO() {
    if (server_) server_->setHandler(nullptr);
}

// Up to 2 s for the connection to become readable; a stop ends the wait.
bool TelnetIO::waitReadable(int fd) {
    for (int waited = 0; waited < 2000 && !server_->stopping(); waited += 100) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 100);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

void TelnetIO::onConnect(int fd) {
    state_ = State::Data;
    if (telnetMode_) {
        const uint8_t commands[5][3] = {{IAC, DO, OPT_SGA},    {IAC, WILL, OPT_SGA}, {IAC, DO, OPT_BINARY},
                                        {IAC, WILL, OPT_BINARY}, {IAC, WILL, OPT_ECHO}};
        for (const auto& c : commands) {
            if (::send(fd, c, sizeof c, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof c)) continue;
            if (!waitReadable(fd)) continue;
            // The client's answer. It goes through the same parser as later bytes, so that a
            // command cut by the 3-byte read stays whole, and what is data still reaches the
            // target.
            uint8_t answer[3];
            ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            if (n <= 0) continue;
            std::size_t kept = filterIncoming(answer, static_cast<std::size_t>(n));
            if (kept) server_->receiveRing().write(answer, static_cast<uint32_t>(kept));
        }
    }
    terminal_->setFlowControl(true);
}

std::size_t TelnetIO::filterIncoming(uint8_t* bytes, std::size_t len) {
    if (!telnetMode_) return len;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < len; ++i) {
        uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == IAC)
                state_ = State::Iac;
            else
                bytes[kept++] = b;
            break;
        case State::Iac:
            if (b == IAC) {
                bytes[kept++] = 0xFF;
                state_ = State::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                state_ = State::Option;
            } else if (b == SB) {
                state_ = State::Sub;
            } else {
                state_ = State::Data; // NOP, GA, AYT and the like carry no data
            }
            break;
        case State::Option:
            // Nothing is answered: the five requests at connection are all the negotiation.
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC) state_ = State::SubIac;
            break;
        case State::SubIac:
            state_ = b == SE ? State::Data : State::Sub;
            break;
        }
    }
    return kept;
}

std::size_t TelnetIO::filterOutgoing(uint8_t* bytes, std::size_t len) {
    if (!telnetMode_) return len;
    // A data byte 0xFF must not read as a command: it goes out doubled, into the room behind
    // the bytes, from the end so that nothing is overwritten before it moves.
    const std::size_t out = len + static_cast<std::size_t>(std::count(bytes, bytes + len, IAC));
    for (std::size_t from = len, to = out; from > 0;) {
        const uint8_t b = bytes[--from];
        bytes[--to] = b;
        if (b == IAC) bytes[--to] = IAC;
    }
    return out;
}

// --- debug view ----------------------------------------------------------------

TelnetTerminal_HUVE::TelnetTerminal_HUVE(TelnetTerminal* terminal, const std::string& instanceName,
                                         mfw::SimulationContext* context)
    : qzs::HUVEInterface(instanceName, context), terminal_(terminal) {
    vrtapi::setText(features.targetName, "TelnetTerminal");
    vrtapi::setText(features.targetVersion, "0.11.34");
    addRegisterGroup("Default", hook(this, &TelnetTerminal_HUVE::readPort), hook(this, &TelnetTerminal_HUVE::writePort));
    addRegister("Port", 0, 16, "Telnet TCP Port Number", vrtapi::HUVE_REG_READ_ONLY);
    // A write of the port gets the terminal's own refusal.
    setDeviceAnswersAccessKinds(true);
}

mfw::AccessFuncResult TelnetTerminal_HUVE::readPort(uint32_t, uint8_t* value, bool) {
    uint32_t port = terminal_->server().port();
    value[0] = static_cast<uint8_t>(port & 0xFF);
    value[1] = static_cast<uint8_t>((port >> 8) & 0xFF);
    return 0;
}

mfw::AccessFuncResult TelnetTerminal_HUVE::writePort(uint32_t, uint8_t*, bool) {
    return vrtapi::HUVE_STATUS_ArgNotSupported; // the port cannot be changed
}

// --- the terminal --------------------------------------------------------------

TelnetTerminal::TelnetTerminal(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : RawTerminal(name, context) {
    telnet_.reset(new TelnetIO(&server(), this, true));
    server().setHandler(telnet_.get());

    std::string mode = "telnet";
    ParameterEntry(params, "mode").getString(mode);
    telnetMode_ = mode == "telnet";

    uint32_t startPort = 5000;
    ParameterEntry(params, "start_port").getUInt32(startPort);
    server().setStartPort(static_cast<uint16_t>(startPort & 0xFFFF));

    ParameterEntry(params, "terminal_command").getString(terminalCommand_);

    bool quiet = false;
    ParameterEntry(params, "quiet").getBool(quiet);
    setQuiet(quiet);

    telnet_->setTelnetMode(telnetMode_);

    ParameterEntry(params, "start_telnet").getBool(startTelnet_);
    if (startTelnet_) setFlowControl(true);

    StartListenerThread();

    huve_.reset(new TelnetTerminal_HUVE(this, getName(), context));
    addHUVEInterface("", huve_.get());
    controlPort().populateHUVEMap.bindImplementation(static_cast<mfw::Component*>(this),
                                                     &mfw::Component::listHUVEInterfaces);
}

TelnetTerminal::~TelnetTerminal() {
    joinListener(); // the handler must outlive the listener thread
    telnet_.reset();
    removeHUVEInterface("");
    huve_.reset();
}

void TelnetTerminal::dataTransmit(uint16_t c) {
    if (!launched_) launchTerminal();
    RawTerminal::dataTransmit(c);
}

uint16_t TelnetTerminal::dataReceive() {
    if (!launched_) launchTerminal();
    return RawTerminal::dataReceive();
}

std::string TelnetTerminal::windowCommand() {
    std::string port = std::to_string(server().port());
    std::string name = getName();
    std::size_t at = terminalCommand_.empty() ? std::string::npos : terminalCommand_.find("%port");
    if (at != std::string::npos) {
        terminalCommand_.replace(at, 5, port);
        std::size_t t = terminalCommand_.find("%title");
        if (t != std::string::npos) terminalCommand_.replace(t, 6, name);
        return terminalCommand_;
    }
    return "xterm -title \"QXL " + name + "\" -e telnet localhost " + port;
}

void TelnetTerminal::launchTerminal() {
    launched_ = true; // never a second attempt
    if (server().isConnected() || !startTelnet_) return;
    std::string command = windowCommand();
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, &command[0], nullptr};

    // In a process group of its own, as a fork, setpgid(0, 0) and exec of the shell would.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return; // nothing reported: the port stays open for a manual connection
    windowPid_ = pid;
    // Reap the window whenever it ends, so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

class TelnetTerminal_Factory : public gen::ComponentFactoryClass<TelnetTerminal> {
public:
    TelnetTerminal_Factory() : gen::ComponentFactoryClass<TelnetTerminal>("TelnetTerminal") {}
};

mfw::ComponentFactory* new_TelnetTerminal_Factory() { return new TelnetTerminal_Factory(); }
mfw::ComponentFactory* new_TelnetTerminal_ComponentFactoryClass() { return new_TelnetTerminal_Factory(); }
static gen::ComponentFactoryRegistration gTelnetTerminalRegistration("TelnetTerminal", &new_TelnetTerminal_Factory);
