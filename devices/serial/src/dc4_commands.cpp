/*
 * Executes the text commands that reach runDc4Command: a prefix picks the handler, and the
 * handler's text goes through output to the sinks that the bits of outputMode_ select. The
 * instance and register commands query the debug server with JSON requests and filter the names or
 * lines they build with matchPattern. The time command and the incremental register dump remember
 * their previous readings, so each reports the change since the one before. reset() restarts those
 * readings and the clock bases, and leaves the output mode alone.
 */
#include "serial/dc4_commands.h"

// In-band commands list instances and dump registers through the debug server: its request
// headers only.
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/oniv_error.h"
#include "vqm/os.h"
#include "vqm/peer_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ku101 {

namespace {

// Tries a stack buffer first and allocates only when the result does not fit. vsnprintf returns
// the length without the terminator, so 511 characters still fit and 512 take the second pass. A
// formatting error gives an empty string.
std::string vformat(const char* format, va_list args) {
    char small[512];
    // The first pass uses up the list it is given, so it gets a copy and args stays fresh for the
    // second.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
    // again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The attribute makes the compiler check the arguments, which start at parameter 2, against the
// format in parameter 1.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

// compare limits the count to the text's own length, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The answer of a request, or null when it failed (callers then see an empty list).
mfw::JSONValue ask(dbgsrv::InstanceRequests* instance, const char* method, const mfw::JSONValue& params) {
    mfw::JSONValue result;
    int32_t error = 0;
    // The error code is dropped here; dumpRegisters calls sendRequest itself where it has to print
    // the reason.
    if (!dbgsrv::sendRequest(instance, method, params, result, error)) return mfw::JSONValue();
    return result;
}

// Gives null for a value that is no object as well as for a missing name, so callers can pass in
// the null value of a failed ask. The pointer is good only while the object it was taken from
// lives.
const mfw::JSONValue* member(const mfw::JSONValue& object, const char* name) {
    if (!object.isObject() || !object.hasMember(name)) return nullptr;
    return &object.getMember(name);
}

// A missing member and one of another type both read as empty text.
std::string stringMember(const mfw::JSONValue& object, const char* name) {
    const mfw::JSONValue* v = member(object, name);
    return v && v->isString() ? v->getString() : std::string();
}

// A missing or non-integer member gives the fallback, so a caller that must tell it from a real 0
// passes another value.
uint64_t integerMember(const mfw::JSONValue& object, const char* name, uint64_t fallback = 0) {
    const mfw::JSONValue* v = member(object, name);
    return v && v->isInteger() ? v->rawUnsigned() : fallback;
}

struct Instance {
    uint64_t id;
    std::string name;
};

// Elements that are not objects are skipped. An object without an id or a name still gets an
// entry, with id 0 or an empty name.
std::vector<Instance> instanceList(dbgsrv::InstanceRequests* instance) {
    std::vector<Instance> out;
    mfw::JSONValue list = ask(instance, "instanceRegistry_getList", dbgsrv::instanceParams(0));
    if (!list.isArray()) return out;
    for (auto it = list.arrayBegin(); it != list.arrayEnd(); ++it)
        if (it->isObject()) out.push_back({integerMember(*it, "instId"), stringMember(*it, "instName")});
    return out;
}

// Octal, decimal or hexadecimal by prefix; stops at the first character that does not fit.
uint32_t parseMode(const std::string& text) {
    // For example "9" gives 9, "0x0f" and "017" both give 15, and "08" gives 0, because the
    // leading zero selects octal and 8 is no octal digit. Empty text gives 0.
    std::size_t i = 0;
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (!text.empty() && text[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        // The letters pass the tests above whatever the base, so this check is what makes "9a" end
        // at 9 in decimal.
        if (d >= base) break;
        value = value * base + d;
    }
    // Only the low 32 bits are kept.
    return static_cast<uint32_t>(value);
}

} // namespace

// ---- host defaults ----------------------------------------------------------------------

void Dc4Host::dc4Stdout(const std::string& text) {
    // Written by length, so a zero byte does not cut the text. The flush brings each message out
    // at once, even when stdout is a pipe.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Dc4Host::dc4Stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The base of every elapsed time and rate here, in seconds; 1500000 microseconds give 1.5. A
// failed clock read gives 0.
double Dc4Host::dc4HostSeconds() {
    uint64_t us = 0;
    if (getTimeOfDayMicroseconds(us) != 0) return 0;
    return static_cast<double>(us) / 1e6;
}

// ---- patterns ---------------------------------------------------------------------------

bool wildcardMatch(const std::string& text, const std::string& pattern) {
    // Pattern as tokens: 0 literal, 1 "?", 2 "*"; a trailing backslash adds nothing.
    struct Token {
        // Splitting the pattern first resolves the escapes once, so the matching loop can step
        // back to a star without reading a backslash again.
        uint8_t kind;
        char c;
    };
    std::vector<Token> tokens;
    tokens.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            // The character after a backslash is taken as it is, so an escaped star matches only a
            // star.
            if (i + 1 < pattern.size()) tokens.push_back({0, pattern[++i]});
        } else if (c == '*') {
            // Adjacent stars match the same texts as one, so they are folded into a single token.
            if (tokens.empty() || tokens.back().kind != 2) tokens.push_back({2, 0});
        } else if (c == '?') {
            tokens.push_back({1, 0});
        } else {
            tokens.push_back({0, c});
        }
    }
    const std::size_t m = tokens.size();
    const std::size_t n = text.size();
    std::size_t p = 0, t = 0;
    // starP is the last star met and starT the text position where its share ends. With a*bc on
    // "abxbc" the star first takes nothing, b matches and c fails on x; starT moves from 1 to 2, b
    // fails on x, starT moves to 3, and then bc matches to the end.
    std::size_t starP = std::string::npos, starT = 0;
    while (t < n) {
        if (p < m && (tokens[p].kind == 1 || (tokens[p].kind == 0 && tokens[p].c == text[t]))) {
            ++p;
            ++t;
        } else if (p < m && tokens[p].kind == 2) {
            starP = p++;
            starT = t;
        } else if (starP != std::string::npos) {
            // The last star takes one more character; earlier stars never need to.
            p = starP + 1;
            t = ++starT;
        } else {
            // No star has been met yet, so there is nothing to step back to.
            return false;
        }
    }
    while (p < m && tokens[p].kind == 2) ++p;
    // The text is used up, so the match holds only if no tokens but stars, which may match
    // nothing, were left.
    return p == m;
}

// Tries the loosest rule last only where the pattern allows it: an empty pattern matches all, a
// leading = demands a wildcard match of the whole text, and anything else may match as a substring
// or as a wildcard. So icount finds "a/icount2", while =icount does not. The substring test takes
// ? and * literally.
bool matchPattern(const std::string& text, const std::string& pattern) {
    if (pattern.empty()) return true;
    if (pattern[0] == '=') return wildcardMatch(text, pattern.substr(1));
    if (text.find(pattern) != std::string::npos) return true;
    return wildcardMatch(text, pattern);
}

std::string escapeHostText(const std::string& text) { return vqm::TerminalText(text); }

// ---- commands ---------------------------------------------------------------------------

void Dc4Commands::reset() {
    // One clock reading serves both bases. With increments_ empty, the next incremental dump
    // reports each value as its own increment, and with lastInstructions_ at 0 the next time
    // command counts from the start.
    double now = host_.dc4HostSeconds();
    lastTime_ = now;
    resetTime_ = now;
    lastInstructions_ = 0;
    increments_.clear();
}

// The handlers reach the sinks only through here, so the mode applies to all of them. The bits
// combine: 9 sends the text both as an info message and to the serial line, and 0 silences
// everything while commands still run.
void Dc4Commands::output(const std::string& raw) {
    if (outputMode_ == 0 || raw.empty()) return;
    // The host's own output loses only the control characters (the target's command text
    // may hold any byte above 31); the target's serial line gets the text as it is.
    if (outputMode_ & 7) {
        const std::string text = escapeHostText(raw);
        if (outputMode_ & 1) host_.dc4InfoMessage(text);
        if (outputMode_ & 2) host_.dc4Stdout(text);
        if (outputMode_ & 4) host_.dc4Stderr(text);
    }
    if (outputMode_ & 8) {
        for (char c : raw) {
            // The serial line gets 13 before each 10, so that a terminal goes back to the first
            // column.
            if (c == '\n') host_.dc4SerialCharacter(13);
            // The cast keeps bytes above 127 from turning negative where char is signed.
            host_.dc4SerialCharacter(static_cast<uint8_t>(c));
        }
    }
}

// Text from the target goes in as an argument and not as fmt, since a percent sign in it would be
// read as a conversion. Text that needs no formatting goes straight to output.
void Dc4Commands::outputf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    output(s);
}

void Dc4Commands::runDc4Command(const std::string& command) {
    if (command.empty()) return;
    // Puts the answer on a line of its own. An unknown command prints this newline and nothing
    // else; an empty one not even that.
    output("\n");
    // time and halt get the whole command, so their output repeats prefix and tag, as in
    // "time:start". The others get the rest after the prefix: the numbers 10, 7, 6 and 9 are the
    // prefix lengths with the colon and must change with them.
    if (startsWith(command, "time:")) timeCommand(command);
    else if (startsWith(command, "halt:")) haltCommand(command);
    else if (command == "help") helpCommand();
    else if (startsWith(command, "listinsts:")) listInstances(command.substr(10));
    else if (startsWith(command, "output:")) outputCommand(command.substr(7));
    else if (startsWith(command, "print:")) output(command.substr(6) + "\n");
    else if (startsWith(command, "dumpregs:")) dumpRegisters(command.substr(9));
}

// Measures from the previous time command, or from reset() for the first one after it.
void Dc4Commands::timeCommand(const std::string& tag) {
    // The clock is read before the counters are collected, so the time those requests take counts
    // towards the next interval.
    double now = host_.dc4HostSeconds();
    double elapsed = now - lastTime_;
    lastTime_ = now;
    uint32_t cores = 0;
    uint64_t total = 0;
    try {
        dbgsrv::InstanceRequestsChannel channel(host_.dc4DebugInstance());
        oniv::OnivCaller caller = channel.quietCaller();
        total = oniv::sumInstructionCounters(caller, &cores);
    } catch (const oniv::r0master::OnivErrorException&) {
        // A malformed answer counts as no counters rather than ending the command.
    }
    // For example 5000000 instructions at the last command and 25000000 now give 20000000, which
    // over 2 seconds is 10 MIPS.
    uint64_t delta = total - lastInstructions_;
    lastInstructions_ = total;
    // Two commands within one host microsecond print inf or nan, as the division gives.
    double mips = static_cast<double>(delta) / elapsed / 1000000.0;
    outputf("%s: elapsed time %.6f s (%.1f min, instrs=%10llu, MIPS=%6.3f, numCores=%u)\n", tag.c_str(), elapsed,
            elapsed / 60.0, static_cast<unsigned long long>(delta), mips, cores);
}

// The message goes out before the stop is requested, so the tag is already in the log when the
// simulation halts.
void Dc4Commands::haltCommand(const std::string& tag) {
    outputf("%s:\tsimulation halted\n", tag.c_str());
    host_.dc4RequestStop();
}

void Dc4Commands::helpCommand() {
    // The doubled backslash makes the help show the escape as the user has to type it, rather than
    // contain the control character. Neighbouring literals without a comma form one entry. The
    // entries go to output, not outputf, so a percent sign in them needs no doubling.
    static const char* const kHelp[] = {
        "Available DC4 commands: (\\024 is the DC4 character)\n",
        "time:TAG\\024    Benchmark utility: Print wall-clock (host) time, instructions and MIPS since the last time "
        "command was executed.\n",
        "halt:TAG\\024    Halt simulation. (Can be used to have breakpoints in shell-scripts. (Will terminate the "
        "simulation if no debugger is attached!))\n",
        "print:TAG\\024   Print TAG. Useful to mark spots in the log, to monitor progress in the log or to transport "
        "specific in-simulation information to the outside world without needing to capture all model output.\n",
        "dumpregs:[PATTERN][:[d][i]]\\024    Dump all register values which match PATTERN. PATTERN does a substring "
        "search and wildcard match (supporting ? and *) on INSTANCE_PATH/COMPONENT:RES:RESOURCE_NAME (use =PATTERN "
        "to prevent the substring search). Appending :d switches the format from hex to dec. Appending :i "
        "additionally prints incremental values and rates. Format: ABSOLUTE_VALUE (AVG_RATE_SINCE_START) "
        "(+INCREMENT, RATE_FOR_INCREMENT). Useful for counters.\n",
        "listinsts:[PATTERN]\\024   List all instances in the system (matching PATTERN on the whole line if "
        "specified).\n",
        "output:MODE\\024 Print output of DC4 commands via INFO messages (1), to stdout (2), to stderr (4), to the "
        "serial terminal (8), or any combination of these. Default 9.\n",
        "print:STR\\024   Print string STR. A newline is automatically appended.\n",
        "help\\024        Print this help message.\n",
        "(TAG is just a user-defined string which helps to match the INFO log entries to the corresponding time/halt "
        "command. It has no other semantics.)\n",
        "(All unknown commands are silently ignored.)\n\n",
        "Example: Benchmark uncompressing Linux kernel sources:\n",
        "echo -e \"time:start\\024\"; tar xf linux-4.9.tar.xz; echo -e \"time:tar_xf\\024\"\n",
        "Example: Breakpoint in shell-script: (if no debugger is attached this will terminate the simulation)\n",
        "echo -e \"halt:boot_complete\\024\"\n",
        "Example: Print all increments of all instruction count registers and their rate:\n",
        "echo -e \"dumpregs:icount:di\\024\"\n",
        "Example: Print all registers of all PVBusBridge components and their increments/rates since the last "
        "dumpregs:\n",
        "echo -e \"dumpregs:PVBusBridge:di\\024\"\n",
    };
    for (const char* text : kHelp) output(text);
}

// The pattern is tested against the finished line, with its padding and final newline. A pattern
// with = therefore needs a star at its end: "=inst   3*" finds instance 3, whose id is padded to
// three places.
void Dc4Commands::listInstances(const std::string& pattern) {
    dbgsrv::InstanceRequests* instance = host_.dc4DebugInstance();
    unsigned count = 0;
    for (const Instance& inst : instanceList(instance)) {
        mfw::JSONValue props = ask(instance, "instance_getProperties", dbgsrv::instanceParams(inst.id));
        // name and core point into props, so props has to live until the line is built.
        const mfw::JSONValue* name = member(props, "componentName");
        const mfw::JSONValue* core = member(props, "executesSoftware");
        std::string line = format("inst %3d %s %-25s %s\n", static_cast<int>(inst.id),
                                  core && dbgsrv::toOnivValue(*core).isTrue() ? "core" : "    ",
                                  name ? dbgsrv::valueText(*name).c_str() : "?", inst.name.c_str());
        if (matchPattern(line, pattern)) {
            output(line);
            ++count;
        }
    }
    outputf("(%u instances)\n", count);
}

// Applies from the next output on: the newline runDc4Command sent for this very command still went
// to the old sinks. Text that does not start with a digit of its base gives 0, which turns the
// output off.
void Dc4Commands::outputCommand(const std::string& mode) { outputMode_ = parseMode(mode); }

// Goes through the instances, the resource groups of each and the resources of each group, and
// sends a read only for a resource whose full name matches. A failed list request skips that
// instance or group, and the dump goes on.
void Dc4Commands::dumpRegisters(const std::string& argument) {
    std::string pattern = argument;
    bool decimal = false;
    bool incremental = false;
    // The first colon ends the pattern, so a pattern writes ? where the name has a colon. For
    // example "icount:di" gives the pattern icount with both flags set.
    std::size_t colon = argument.find(':');
    if (colon != std::string::npos) {
        pattern = argument.substr(0, colon);
        // The flags may come in any order; an unknown one is reported and the dump still runs.
        for (std::size_t i = colon + 1; i < argument.size(); ++i) {
            char c = argument[i];
            if (c == 'd') decimal = true;
            else if (c == 'i') incremental = true;
            else outputf("error: dumpregs: invalid flag '%c'\n", c);
        }
    }
    dbgsrv::InstanceRequests* instance = host_.dc4DebugInstance();
    // One reading for the whole dump, so that all registers share the same interval, however long
    // the requests take.
    const double now = host_.dc4HostSeconds();
    const double sinceReset = now - resetTime_;
    unsigned matched = 0;
    for (const Instance& inst : instanceList(instance)) {
        mfw::JSONValue props = ask(instance, "instance_getProperties", dbgsrv::instanceParams(inst.id));
        const mfw::JSONValue* nameValue = member(props, "componentName");
        const std::string component = nameValue ? dbgsrv::valueText(*nameValue) : "?";
        mfw::JSONValue groups =
            ask(instance, "resource_getListOfResourceGroups", dbgsrv::instanceParams(inst.id));
        if (!groups.isArray()) continue;
        for (auto g = groups.arrayBegin(); g != groups.arrayEnd(); ++g) {
            const std::string group = stringMember(*g, "name");
            mfw::JSONValue params = dbgsrv::instanceParams(inst.id);
            // A group without a name is asked for with no group parameter at all, and its part of
            // the full name stays empty.
            if (!group.empty()) params["group"] = mfw::JSONValue(group);
            mfw::JSONValue resources = ask(instance, "resource_getList", params);
            if (!resources.isArray()) continue;
            for (auto r = resources.arrayBegin(); r != resources.arrayEnd(); ++r) {
                // This text is matched, printed and used as the key of increments_. Instance
                // top.cpu with component X, group Regs and register PC gives
                // "top.cpu/X:RES:Regs/PC".
                const std::string full =
                    inst.name + "/" + component + ":RES:" + group + "/" + stringMember(*r, "name");
                if (!matchPattern(full, pattern)) continue;
                // Counted before the read, so the total includes registers whose read fails or
                // brings no data.
                ++matched;
                const uint64_t bits = integerMember(*r, "bitWidth");
                mfw::JSONValue readParams = dbgsrv::instanceParams(inst.id);
                mfw::JSONValue ids = mfw::JSONValue::makeArray();
                // The fallback has all bits set, so a resource without an id is not read as id 0.
                ids.pushBack(mfw::JSONValue(static_cast<unsigned long long>(integerMember(*r, "rscId", ~0ull))));
                readParams["rscIds"] = std::move(ids);
                mfw::JSONValue result;
                int32_t error = 0;
                if (!dbgsrv::sendRequest(instance, "resource_read", readParams, result, error)) {
                    outputf("%s=(read error: %s)\n", full.c_str(), oniv::errorCodeToString(error).c_str());
                    continue;
                }
                const mfw::JSONValue* data = member(result, "data");
                const mfw::JSONValue* strings = member(result, "strings");
                // Numbers come in data and text in strings; only the first element of either is
                // printed.
                if (data && data->isArray() && data->arraySize() > 0 && data->at(0).isInteger()) {
                    const uint64_t v = data->at(0).rawUnsigned();
                    // Floating-point registers arrive as raw bits in an integer. They are printed
                    // here and left, so neither flag affects them.
                    if (stringMember(*r, "type") == "numericFp") {
                        double value;
                        // A 32-bit value is the low half of the word and has to pass through
                        // float: 0x3f800000 prints as 1. Any other width is taken as a double.
                        // memcpy keeps the bits and respects the aliasing rules.
                        if (bits == 32) {
                            float f;
                            uint32_t w = static_cast<uint32_t>(v);
                            std::memcpy(&f, &w, sizeof f);
                            value = f;
                        } else {
                            std::memcpy(&value, &v, sizeof value);
                        }
                        outputf("%s=%g\n", full.c_str(), value);
                        continue;
                    }
                    std::string rates;
                    if (incremental) {
                        // For a register not seen since reset() the whole value is the increment,
                        // and its rate equals the average.
                        uint64_t increment = v;
                        const double average = static_cast<double>(v) / sinceReset;
                        double rate = average;
                        auto seen = increments_.find(full);
                        if (seen != increments_.end()) {
                            // With 1000 stored two seconds ago and 1500 now, this gives +500 at
                            // 250 per second. Unsigned subtraction stays right when a 64-bit
                            // counter wraps once.
                            increment = v - seen->second.first;
                            double dt = now - seen->second.second;
                            rate = static_cast<double>(increment) / dt;
                        }
                        // Stored in incremental dumps only, so a plain dump in between does not
                        // shorten the interval.
                        increments_[full] = {v, now};
                        rates = format(" (%.3f/s) (+%llu, %.3f/s)", average,
                                       static_cast<unsigned long long>(increment), rate);
                    }
                    if (decimal) {
                        outputf("%s=%llu%s\n", full.c_str(), static_cast<unsigned long long>(v), rates.c_str());
                    } else {
                        // One hexadecimal digit for every four bits, rounded up: 32 bits give 8
                        // digits and 33 give 9. The 64-bit value printed never has more than 16.
                        int digits = static_cast<int>((bits + 3) / 4);
                        if (digits > 16) digits = 16;
                        outputf("%s=0x%0*llx%s\n", full.c_str(), digits, static_cast<unsigned long long>(v),
                                rates.c_str());
                    }
                } else if (strings && strings->isArray() && strings->arraySize() > 0 && strings->at(0).isString()) {
                    outputf("%s=\"%s\"\n", full.c_str(), strings->at(0).getString().c_str());
                } else {
                    outputf("%s=(no data)\n", full.c_str());
                }
            }
        }
    }
    outputf("(%u regs total)\n", matched);
}

} // namespace ku101
