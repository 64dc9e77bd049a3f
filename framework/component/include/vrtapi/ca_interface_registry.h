// Name-to-interface table through which objects answer many interfaces at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vrtapi/ca_interface.h"

namespace vrtapi {

// Called once per entry by enumerateInterfaces, in ascending name order.
class CAInterfaceVisitor {
public:
    virtual ~CAInterfaceVisitor() = default;
    virtual void visitInterface(const char* name, uint32_t revision) = 0;
};

class CAInterfaceRegistryIF : public CAInterface {
public:
    ~CAInterfaceRegistryIF() override = default;
    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override = 0;
    // Null interface or null/empty name: ignored. A lower revision than the stored one: ignored.
    virtual void registerInterface(const char* name, uint32_t revision, CAInterface* iface) = 0;
    virtual void unregisterInterface(const char* name) = 0;
    virtual void enumerateInterfaces(CAInterfaceVisitor* visitor) = 0;
    virtual const char* getName() = 0;
    // Print the newer-revision diagnostic, followed by `hint` (kept by pointer), from now on.
    virtual void enableRevisionDiagnostics(const char* hint) = 0;

    static constexpr const char* IFNAME() { return "vrtapi.CAInterfaceRegistry"; }
    static constexpr uint32_t IFREVISION() { return 0; }
};

// The one implementation. It never owns the interfaces it lists. No lock: filled while the
// system is built, read afterwards on the simulation thread.
class CAInterfaceRegistry : public CAInterfaceRegistryIF {
public:
    // Lists the table itself under "vrtapi.CAInterface" and, with alsoAsRegistry, under
    // "vrtapi.CAInterfaceRegistry" (revision 0), so that a holder of any interface it answers
    // can reach the table and add to it. The owner's own registrations may replace the first.
    explicit CAInterfaceRegistry(const std::string& name = "", bool alsoAsRegistry = true);
    ~CAInterfaceRegistry() override;

    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    void registerInterface(const char* name, uint32_t revision, CAInterface* iface) override;
    void unregisterInterface(const char* name) override;
    void enumerateInterfaces(CAInterfaceVisitor* visitor) override;
    const char* getName() override;
    void enableRevisionDiagnostics(const char* hint) override;

    // Same as enableRevisionDiagnostics (older spelling used by the engine).
    void enableErrorMessages(const char* hint) { enableRevisionDiagnostics(hint); }

    size_t size() const { return entries_.size(); }

    CAInterfaceRegistry(const CAInterfaceRegistry&) = delete;
    CAInterfaceRegistry& operator=(const CAInterfaceRegistry&) = delete;

private:
    struct Entry {
        uint32_t revision;
        CAInterface* iface;
    };
    // Keyed by name; looked up by a C string without making a key.
    std::map<std::string, Entry, std::less<>> entries_;
    std::string name_;
    bool diagnostics_ = false;
    const char* hint_ = nullptr;
};

} // namespace vrtapi
