// In-band commands a UART's target software sends to the host: a command text followed by
// DC4 (0x14) prints host time and MIPS, halts the run, prints marks, lists instances and dumps
// registers through the debug server. These are host actions the target may ask for; the
// UART's "enable_dc4" parameter switches them off.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace dbgsrv { class InstanceRequests; }

namespace ku101 {

// What the command processor acts through; the UART implements it.
class Dc4Host {
public:
    virtual ~Dc4Host() = default;
    // Output mode bit 0: an info message of the component.
    virtual void dc4InfoMessage(const std::string& text) = 0;
    // Output mode bit 3: one character straight to the serial line (no FIFO, file or trace).
    virtual void dc4SerialCharacter(uint8_t c) = 0;
    // Output mode bits 1 and 2.
    virtual void dc4Stdout(const std::string& text);
    virtual void dc4Stderr(const std::string& text);
    // "halt:": stop the simulation (ends it when no debugger is attached).
    virtual void dc4RequestStop() = 0;
    // The component's own debug-server instance; null when there is none.
    virtual dbgsrv::InstanceRequests* dc4DebugInstance() = 0;
    // Host wall-clock time in seconds.
    virtual double dc4HostSeconds();
};

// Pattern rules of "listinsts:" and "dumpregs:". Empty: everything; "=P": P wildcard-matches
// the whole text; otherwise a substring, or failing that a whole-text wildcard match.
bool matchPattern(const std::string& text, const std::string& pattern);
// "*" any run, "?" one character, "\" makes the next character literal (a trailing "\" matches
// the end). Greedy with one backtrack point: O(|pattern| x |text|) at worst.
bool wildcardMatch(const std::string& text, const std::string& pattern);
// Host-bound text with its control characters (C0 other than line end and TAB, DEL, C1 as a
// byte or in UTF-8) shown as "\xNN", so target text cannot drive the host terminal; printable
// UTF-8 and other bytes pass.
std::string escapeHostText(const std::string& text);

class Dc4Commands {
public:
    explicit Dc4Commands(Dc4Host& host) : host_(host) {}

    // The line buffer's text at the DC4 that ends it; an empty text runs nothing.
    void runDc4Command(const std::string& command);

    // At init the output mode becomes 9; at every reset the clocks restart and the
    // increment table empties.
    void init() { outputMode_ = 9; }
    void reset();

    uint32_t outputMode() const { return outputMode_; }
    void setOutputMode(uint32_t mode) { outputMode_ = mode; }

    // One piece of output to every channel the mode selects.
    void output(const std::string& text);

private:
    void timeCommand(const std::string& tag);
    void haltCommand(const std::string& tag);
    void helpCommand();
    void listInstances(const std::string& pattern);
    void outputCommand(const std::string& mode);
    void dumpRegisters(const std::string& argument);
    void outputf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Dc4Host& host_;
    uint32_t outputMode_ = 9;
    double lastTime_ = 0;
    uint64_t lastInstructions_ = 0;
    double resetTime_ = 0;
    std::map<std::string, std::pair<uint64_t, double>> increments_;
};

} // namespace ku101
