#include "dbgsrv/instance_checkpoint.h"

#include "dbgsrv/host_path.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kCheckpointDir = U64JsonMemberKey::make("checkpointDir");

#define INST_ARG R"("instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"})"
#define NULL_RETVAL R"("retval":{"description":"Function has no return value.","type":"Null"})"
const char kSaveInfo[] = R"({"description":"Saves a checkpoint on a specific instance.","args":{)" INST_ARG R"(,"checkpointDir":{"description":"Directory to which the checkpoint is saved. This directory is always on the machine on which the target instance is running, which is not necessarily the machine on which the caller of this function is running.","type":"String"}},"errors":["E_error_saving_checkpoint"],)" NULL_RETVAL "}";
const char kRestoreInfo[] = R"({"description":"Restores a checkpoint on a specific instance.","args":{)" INST_ARG R"(,"checkpointDir":{"description":"Directory from which the checkpoint is restored.","type":"String"}},"errors":["E_error_restoring_checkpoint"],)" NULL_RETVAL "}";
#undef INST_ARG
#undef NULL_RETVAL

} // namespace

OnivInstanceCheckpoint::OnivInstanceCheckpoint(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceCheckpoint::attachTo(OnivInstance* instance) {
    if (instance_) throw OnivInternalError("Checkpoint add-on already attached to an Oniv instance");
    if (!instance) return;
    // Stored first: a function registered before a later registration fails still answers.
    instance_ = instance;
    OnivFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, "checkpoint_save", &OnivInstanceCheckpoint::handleSave, kSaveInfo,
                       "OnivInstanceCheckpoint");
    d.registerFunction(this, "checkpoint_restore", &OnivInstanceCheckpoint::handleRestore, kRestoreInfo,
                       "OnivInstanceCheckpoint");
}

void OnivInstanceCheckpoint::handleSave(OnivReceivedRequest& request) { handle(request, true); }

void OnivInstanceCheckpoint::handleRestore(OnivReceivedRequest& request) { handle(request, false); }

int32_t OnivInstanceCheckpoint::save(const std::string& directory) const {
    return saveDelegate ? saveDelegate(directory) : int32_t(E_not_implemented);
}

int32_t OnivInstanceCheckpoint::restore(const std::string& directory) const {
    return restoreDelegate ? restoreDelegate(directory) : int32_t(E_not_implemented);
}

void OnivInstanceCheckpoint::handle(OnivReceivedRequest& request, bool isSave) {
    std::string directory;
    request.getMandatoryArgString(kCheckpointDir, directory);
    const std::string refused = refuseClientHostPath(directory);
    if (!refused.empty())
        throw OnivErrorExceptionString(isSave ? E_error_saving_checkpoint : E_error_restoring_checkpoint, refused);
    const int32_t rc = isSave ? save(directory) : restore(directory);
    const uint64_t* response =
        rc ? request.setErrorResponse(rc, isSave ? "Failed to save checkpoint" : "Failed to restore checkpoint",
                                      std::string())
           : request.setResponseVoid();
    if (!request.isNotification()) instance_->send(response);
}

} // namespace r0master
} // namespace oniv
