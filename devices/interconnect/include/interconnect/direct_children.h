// A component frame whose children are built directly (framework components, or models
// found by type name) rather than from description rows; their life-cycle calls are
// forwarded after the described children's, in creation order.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gen/builtin_protocols.h"
#include "gen/component_shell.h"

namespace interconnect {

class DirectChildShell : public gen::ComponentShell {
public:
    using gen::ComponentShell::ComponentShell;

    void initCode() override;
    void resetCode(int level) override;
    void terminateCode() override;

protected:
    // finishControl(), then the life-cycle calls the frame forwards only to described
    // children (configure, interconnect, disconnect, step, loadApplicationFile) reach the
    // direct children too.
    void finishDirectControl();
    // The entries of `params` under "instance.", that prefix removed.
    static mfw::Params childParameters(const mfw::Params& params, const std::string& instance);
    // Adopts `child` (deleted with the children) and wires its "$control" port.
    mfw::ComponentBase* adoptChild(mfw::ComponentBase* child);
    // Builds `type` through its registered factory as "<this>.<instance>", from the entries
    // under "instance." of `params` plus `fixed` (which win). Throws std::runtime_error when
    // the type has no factory or builds nothing.
    mfw::ComponentBase* createDirectChild(const std::string& type, const std::string& instance,
                                          const mfw::Params& params,
                                          const std::vector<std::pair<std::string, std::string>>& fixed = {});

private:
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Builtin__ControlProtocol_93>> controls_;
};

} // namespace interconnect
