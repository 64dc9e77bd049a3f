#include "vqm/own_listeners.h"

#include <algorithm>
#include <mutex>

#include "mfw/singleton.h"

namespace vqm {

namespace {

struct OwnListenerTable {
    std::mutex m;
    std::vector<std::pair<std::string, uint16_t>> entries; // one per listener, repeats allowed
};

mfw::Singleton<OwnListenerTable> g_table(kOwnListenersKey);

std::string normalised(const std::string& address) {
    if (address.empty() || address == "0.0.0.0" || address == "*") return "0.0.0.0";
    if (address == "localhost") return "127.0.0.1";
    return address;
}

bool loopback(const std::string& a) { return a.compare(0, 4, "127.") == 0; }

} // namespace

void enterOwnListener(const std::string& address, uint16_t port) {
    OwnListenerTable& t = *g_table;
    std::lock_guard<std::mutex> g(t.m);
    t.entries.emplace_back(normalised(address), port);
}

void leaveOwnListener(const std::string& address, uint16_t port) {
    OwnListenerTable& t = *g_table;
    std::lock_guard<std::mutex> g(t.m);
    auto it = std::find(t.entries.begin(), t.entries.end(), std::make_pair(normalised(address), port));
    if (it != t.entries.end()) t.entries.erase(it);
}

bool isOwnListener(const std::string& address, uint16_t port) {
    const std::string a = normalised(address);
    OwnListenerTable& t = *g_table;
    std::lock_guard<std::mutex> g(t.m);
    for (const auto& e : t.entries) {
        if (e.second != port) continue;
        if (e.first == "0.0.0.0" || e.first == a) return true;
        if (loopback(e.first) && loopback(a)) return true;
    }
    return false;
}

std::vector<std::pair<std::string, uint16_t>> ownListeners() {
    OwnListenerTable& t = *g_table;
    std::lock_guard<std::mutex> g(t.m);
    return t.entries;
}

} // namespace vqm
