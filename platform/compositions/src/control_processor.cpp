/*
 * Reset sequencing for a control processor and a permission check that admits secure accesses
 * alone. ProcessorResets drives two core reset signals and a list of further targets, and
 * remembers the last level so that a repeated one has no effect. Both reset paths also reselect
 * the reference clock through a callback.
 */
#include "control_processor.h"

#include <cinttypes>
#include <cstdio>

#include "pv/transaction_attributes.h"

namespace compositions {

// The signals are held by reference and must outlive this object.
ProcessorResets::ProcessorResets(Quorvel_Top_NMS::Signal_93& corePoreset, Quorvel_Top_NMS::Signal_93& coreSysreset,
                                 std::function<void()> selectReferenceClock)
    : corePoreset_(corePoreset), coreSysreset_(coreSysreset), selectReferenceClock_(std::move(selectReferenceClock)) {}

void ProcessorResets::controlReset() {
    corePoreset_.setValue.invokeA(mfw::Signal::Clear);
    coreSysreset_.setValue.invokeA(mfw::Signal::Clear);
    selectReferenceClock_();
}

void ProcessorResets::directReset(mfw::Signal::State level, int64_t diagnostics, const std::string& path) {
    if (diagnostics > 3)
        std::printf("%s::directreset(%s) enter\n", path.c_str(), level == mfw::Signal::Set ? "Set" : "Clear");
    // Acts on changes of level only. The targets follow both levels, but the core pulse belongs to
    // Set: the clock is reselected first, then both signals go Set and back to Clear, so the core
    // is not held while the level stays Set.
    if (level != reset_level) {
        reset_level = level;
        for (const Drive& d : targets_) d(level);
        if (level == mfw::Signal::Set) {
            selectReferenceClock_();
            if (diagnostics != 0) std::printf("%s::directreset: pulsing Trevik-M7 sysreset & poreset\n", path.c_str());
            corePoreset_.setValue.invokeA(mfw::Signal::Set);
            coreSysreset_.setValue.invokeA(mfw::Signal::Set);
            corePoreset_.setValue.invokeA(mfw::Signal::Clear);
            coreSysreset_.setValue.invokeA(mfw::Signal::Clear);
        }
    }
    if (diagnostics > 3) std::printf("%s::directreset() leave\n", path.c_str());
}

bool secureOnlyPermission(const char* who, int64_t diagnostics, const pv::TransactionAttributes* attributes,
                          uint64_t pageBase, bool isRead, bool& flag) {
    // The flag is set whatever the decision. An access without attributes counts as secure.
    // Refusals are traced from any non-zero diagnostics level, grants from level 3.
    flag = true;
    const bool secure = !(attributes && attributes->isNonSecure());
    if ((!secure && diagnostics != 0) || (secure && diagnostics > 2))
        std::printf("%s::secure_filter_control::checkPermission(page_base:0x%" PRIx64 ", %s) -> %s\n", who, pageBase,
                    isRead ? "read" : "write", secure ? "true" : "false");
    return secure;
}

} // namespace compositions
