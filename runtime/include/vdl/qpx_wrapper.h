// SystemC module that wraps the top component: its construction builds the
// platform inside an exported virtual subsystem, and its elaboration and
// simulation callbacks drive the engine's phases (connect, init, reset, end).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <systemc>

namespace mfw {
class ComponentFactory;
class Port;
} // namespace mfw

namespace vdl {

class ExportedVirtualSubsystem;

class vdl_module_base {
public:
    explicit vdl_module_base(const std::string& name) : name_(name) {}
    virtual ~vdl_module_base() = default;
    const std::string& moduleName() const { return name_; }

private:
    std::string name_;
};

// Owns one exported virtual subsystem (null when constructed without one);
// the forwarders do nothing and answer 0/false/empty/the null port then.
class vdl_qpx_base : public vdl_module_base {
public:
    // Takes ownership of factory (released by the subsystem).
    vdl_qpx_base(const std::string& name, mfw::ComponentFactory* factory);
    ~vdl_qpx_base() override;

    ExportedVirtualSubsystem* subsystem() const { return evs_; }

    int loadApplication(const std::string& instance, const std::string& file);
    int loadData(const std::string& instance, const std::string& file, const std::string& address);
    bool setParameter(const std::string& name, const std::string& value);
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameters();
    mfw::Port& findPort(const std::string& name);
    mfw::Port& findPort(const std::string& name, unsigned index);
    void publishPort(const std::string& name, mfw::Port& port);
    void publishPortArrayElement(const std::string& name, mfw::Port& port, unsigned index);

protected:
    // For embedders and tests: no subsystem at all.
    struct NoSubsystem {};
    vdl_qpx_base(const std::string& name, NoSubsystem);

private:
    ExportedVirtualSubsystem* evs_ = nullptr;
};

} // namespace vdl

namespace Quorvel_Top_NMS {

class vdl_qpx_Quorvel_Top : public sc_core::sc_module, public vdl::vdl_qpx_base {
public:
    explicit vdl_qpx_Quorvel_Top(sc_core::sc_module_name name);
    ~vdl_qpx_Quorvel_Top() override;

    const char* kind() const override { return "vdl_qpx_Quorvel_Top"; }

protected:
    void before_end_of_elaboration() override;
    void end_of_elaboration() override;
    void start_of_simulation() override;
    void end_of_simulation() override;
};

} // namespace Quorvel_Top_NMS
