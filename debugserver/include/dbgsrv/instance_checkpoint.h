// The checkpoint add-on of an instance: checkpoint_save and checkpoint_restore hand the
// client's directory to the owner's delegates. The directory is a path on this machine and
// follows the rule of host_path.h before a delegate sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace oniv {

class OnivReceivedRequest;

// (directory) -> a code of the error table; 0 when the checkpoint was written or read.
using CheckpointDelegate = std::function<int32_t(const std::string& directory)>;

namespace r0master {

class OnivInstance;

class OnivInstanceCheckpoint {
public:
    explicit OnivInstanceCheckpoint(OnivInstance* instance = nullptr);
    OnivInstanceCheckpoint(const OnivInstanceCheckpoint&) = delete;
    OnivInstanceCheckpoint& operator=(const OnivInstanceCheckpoint&) = delete;

    // A second attachment: OnivInternalError "Checkpoint add-on already attached to an Oniv instance".
    void attachTo(OnivInstance* instance);
    // Empty: E_not_implemented.
    void setCheckpointSaveDelegate(CheckpointDelegate d) { saveDelegate = std::move(d); }
    void setCheckpointRestoreDelegate(CheckpointDelegate d) { restoreDelegate = std::move(d); }
    bool hasDelegates() const { return saveDelegate || restoreDelegate; }
    int32_t save(const std::string& directory) const;
    int32_t restore(const std::string& directory) const;
    void refuseAll() {
        saveDelegate = nullptr;
        restoreDelegate = nullptr;
    }

private:
    void handleSave(OnivReceivedRequest& request);
    void handleRestore(OnivReceivedRequest& request);
    void handle(OnivReceivedRequest& request, bool save);

    OnivInstance* instance_ = nullptr;
    CheckpointDelegate saveDelegate, restoreDelegate;
};

} // namespace r0master
} // namespace oniv
