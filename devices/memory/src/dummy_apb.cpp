#include "memory/dummy_apb.h"

#include <cctype>
#include <cstdio>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties dummyProperties() {
    gen::ShellProperties p;
    p.componentName = "DummyAPB";
    p.componentType = "Peripheral";
    p.description = "DummyAPB";
    return p;
}

std::string hex10(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%010x", v);
    return b;
}
std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// Unsigned 32-bit hexadecimal with an optional "0x", read as far as its digits go: a text
// without digits is 0 and a longer number keeps its low 32 bits. No text ends the run.
uint32_t readHex32(std::string text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
    uint32_t v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        v = v << 4 | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                      : (std::tolower(c) - 'a' + 10));
    }
    return v;
}

const char* kSuppressed = " The 'warn_once' parameter is set, so subsequent warnings will be suppressed.";
} // namespace

Component__DummyAPB::Component__DummyAPB(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("DummyAPB", name, context, params, dummyProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    mfw::ComponentBase* slave = createChild("pvbusslave");
    finishControl();
    bindRegisterDevice(device);
    publishPort("pvbus_s", &pvbus_s);
    pvbus_s.connectTo(slave->findPort("pvbus_s"));
    slave->findPort("device").connectTo(device);
    reapplyParameters();
}

void Component__DummyAPB::parseList(const std::string& text, std::vector<Entry>& list) {
    list.clear();
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t space = text.find(' ', pos);
        std::string token = text.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        pos = space == std::string::npos ? text.size() + 1 : space + 1;
        std::size_t colon = token.find(':');
        if (colon == std::string::npos) {
            message(getInstancePath() + ": field '" + token + "' in a generic-addresses definition has no colon\n",
                    -2);
            continue;
        }
        std::string offsetText = token.substr(0, colon);
        Entry e{};
        e.offset = readHex32(offsetText);
        e.value = readHex32(token.substr(colon + 1));
        // The mask counts every character of the offset text, a "0x" prefix included.
        const std::size_t characters = offsetText.size();
        e.mask = characters >= 8 ? 0xFFFFFFFFu : ((1u << (4 * characters)) - 1u);
        list.push_back(e);
    }
}

void Component__DummyAPB::initCode() {
    forwardInit();
    idValid_ = genericPresent_ = ramPresent_ = readWarned_ = writeWarned_ = false;
    const std::string path = getInstancePath();
    const std::string& id = stringParameter("periphid_24");
    if (!id.empty()) {
        if (id.size() != 24) message(path + ": periph_id string " + id + " is not 24 characters long\n", -2);
        int64_t frame = static_cast<int32_t>(intParameter("periph_framesize"));
        if (frame != 4 && frame != 64)
            message(path + ": periph_framesize value " + std::to_string(frame) + " should be 4 or 64\n", -2);
        if (frame == 64) {
            idMask_ = 0xFFFF;
            idBase_ = 0xFFD0;
        } else {
            idMask_ = 0xFFF;
            idBase_ = 0xFD0;
        }
        for (int i = 0; i < 12; ++i) {
            std::size_t at = 2 * static_cast<std::size_t>(i);
            idBytes_[i] = at < id.size() ? static_cast<uint8_t>(readHex32(id.substr(at, 2))) : 0;
        }
        idValid_ = true;
    }
    const std::string& generic = stringParameter("periphid_generic");
    if (!generic.empty()) {
        parseList(generic, generic_);
        genericPresent_ = true;
    }
    const std::string& ram = stringParameter("ram_generic");
    if (!ram.empty()) {
        parseList(ram, ram_);
        ramPresent_ = true;
        if (genericPresent_)
            for (const Entry& a : generic_)
                for (const Entry& b : ram_)
                    if (a.offset == (b.offset & a.mask) || b.offset == (a.offset & b.mask))
                        message("Overlap between " + hex(a.offset) + "/" + hex(a.mask) + " and " + hex(b.offset) +
                                    "/" + hex(b.mask) + "\n",
                                -2);
    }
    if (!id.empty() && !generic.empty())
        message(path + ": can't use both periphid_24 and periphid_generic\n", -2);
}

std::string Component__DummyAPB::failText() const {
    const std::string& m = stringParameter("failmsg");
    return m.empty() ? std::string("instance not present in this model configuration, aborting\n") : m + "\n";
}

pv::Tx_Result Component__DummyAPB::deviceRead(pv::ReadTransaction tx) {
    uint32_t width = tx.getBeatBytes();
    if (width == 0 || width > 4 || tx.getAddress() % width != 0) return pv::Tx_Result::ABORT;
    uint32_t address = static_cast<uint32_t>(tx.getAddress());
    if (boolParameter("fail")) {
        message(getName() + ": read access to defined APB interface at 0x" + hex10(address) + " " + failText(), 0);
        return pv::Tx_Result::ABORT;
    }
    gen::setData32(tx, registerRead(address & ~3u));
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__DummyAPB::deviceWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    uint32_t address = static_cast<uint32_t>(tx.getAddress());
    uint32_t value = gen::getData32(tx);
    if (boolParameter("fail")) {
        message(getName() + ": write of 0x" + hex8(value) + " to defined APB interface at 0x" + hex10(address) + " " +
                    failText(),
                0);
        return pv::Tx_Result::ABORT;
    }
    registerWrite(address, value);
    return pv::Tx_Result::OK;
}

uint32_t Component__DummyAPB::registerRead(uint32_t address) {
    if (idValid_ && (address & idMask_) >= idBase_) {
        uint32_t index = ((address & idMask_) - idBase_) / 4;
        if (index < 12) return idBytes_[index];
        message(getInstancePath() + ": address " + hex10(address) + " has terribly confused the periph_id mechanism\n",
                -2);
        return 0;
    }
    uint32_t answer = 0;
    bool found = false;
    auto search = [&](const std::vector<Entry>& list) {
        for (const Entry& e : list)
            if ((address & e.mask) == e.offset) {
                answer = e.value;
                found = true;
                return;
            }
    };
    if (genericPresent_) search(generic_);
    if (ramPresent_) search(ram_);
    if (found) return answer;
    if (readWarned_) return 0;
    bool once = boolParameter("warn_once");
    message(getName() + ": read access to defined APB interface at 0x" + hex10(address) + " not implemented in model." +
                (once ? kSuppressed : "") + "\n",
            0);
    if (once) readWarned_ = true;
    return 0;
}

void Component__DummyAPB::registerWrite(uint32_t address, uint32_t value) {
    bool matched = false;
    if (ramPresent_)
        for (Entry& e : ram_)
            if ((address & e.mask) == e.offset) {
                e.value = value;
                matched = true;
            }
    if (matched || writeWarned_) return;
    bool once = boolParameter("warn_once");
    message(getName() + ": write of 0x" + hex8(value) + " to defined APB interface at 0x" + hex10(address) +
                " not implemented in model." + (once ? kSuppressed : "") + "\n",
            0);
    if (once) writeWarned_ = true;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(DummyAPB, Quorvel_Top_NMS::Component__DummyAPB);
