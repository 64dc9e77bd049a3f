#include "mfw/idle_handlers.h"

#include <map>
#include <mutex>
#include <vector>

namespace mfw {

namespace {
struct Handlers {
    std::mutex lock;
    std::map<int, std::function<void()>> entries;
    int next = 1;
};
// Never destroyed: a component torn down by an exit handler still removes its entry.
Handlers& handlers() {
    static Handlers* h = new Handlers;
    return *h;
}
} // namespace

int addIdleHandler(std::function<void()> handler) {
    Handlers& h = handlers();
    std::lock_guard<std::mutex> g(h.lock);
    const int id = h.next++;
    h.entries.emplace(id, std::move(handler));
    return id;
}

void removeIdleHandler(int handle) {
    Handlers& h = handlers();
    std::lock_guard<std::mutex> g(h.lock);
    h.entries.erase(handle);
}

void runIdleHandlers() {
    Handlers& h = handlers();
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> g(h.lock);
        for (const auto& e : h.entries) ids.push_back(e.first);
    }
    // Each entry is looked up again before it runs: an earlier one may have removed it.
    for (int id : ids) {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(h.lock);
            auto it = h.entries.find(id);
            if (it == h.entries.end()) continue;
            f = it->second;
        }
        f();
    }
}

} // namespace mfw
