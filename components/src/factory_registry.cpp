#include "gen/factory_registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace gen {
namespace {

struct Entry {
    FactoryCreator creator;
    int rank;
};

// Built on first use: registrations run from other libraries' static initialisers.
// Looked up once per child of every describe step: hashed.
std::unordered_map<std::string, Entry>& table() {
    static auto* t = new std::unordered_map<std::string, Entry>;
    return *t;
}
std::mutex& tableMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::atomic<uint64_t> generation{0};

} // namespace

bool registerComponentFactory(const std::string& type, FactoryCreator creator, int rank) {
    if (!creator || type.empty())
        return false;
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(type);
    if (it != table().end() && it->second.rank >= rank)
        return false;
    table()[type] = Entry{creator, rank};
    generation.fetch_add(1, std::memory_order_release);
    return true;
}

FactoryCreator findComponentFactory(const std::string& type) {
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(type);
    return it == table().end() ? nullptr : it->second.creator;
}

mfw::ComponentFactory* newComponentFactory(const std::string& type) {
    FactoryCreator c = findComponentFactory(type);
    return c ? c() : nullptr;
}

bool isModelFactory(const std::string& type) {
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(type);
    return it != table().end() && it->second.rank >= kModelRank;
}

uint64_t factoryRegistryGeneration() { return generation.load(std::memory_order_acquire); }

std::vector<std::string> registeredComponentTypes() {
    std::lock_guard<std::mutex> lock(tableMutex());
    std::vector<std::string> names;
    for (const auto& e : table())
        names.push_back(e.first);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace gen
