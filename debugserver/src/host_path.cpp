/*
 * Decides whether a client may use a path on this machine: an empty string means yes, anything
 * else is the reason for the refusal. Paths are confined to the root directory only when remote
 * connections are possible, and the comparison is made on resolved paths so that links and ".."
 * count as what they lead to.
 */
#include "dbgsrv/host_path.h"

#include "dbgsrv/text_utils.h"

#include <cstdlib>
#include <limits.h>
#include <sys/stat.h>

namespace oniv {

namespace {

bool resolve(const std::string& path, std::string& out) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) {
        out = buffer;
        return true;
    }
    // Not there yet: its parent must be, and the last name must not leave it.
    const size_t slash = path.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (leaf.empty() || leaf == "." || leaf == ".." || !::realpath(parent.c_str(), buffer)) return false;
    // The separator is left out under "/", which already ends in one: "/" and "x" give "/x", not
    // "//x".
    out = std::string(buffer) + (std::string(buffer) == "/" ? "" : "/") + leaf;
    return true;
}

} // namespace

std::string refuseClientHostPath(const std::string& path, bool remoteClientsPossible) {
    // C functions stop at a zero byte, so they would see a shorter name than the std::string
    // holds.
    if (path.find('\0') != std::string::npos) return "The path holds a zero byte";
    if (!remoteClientsPossible && getEnvU64("ONIV_ALLOW_REMOTE_CONNECTION", 0) == 0) return std::string();
    const char* root = std::getenv("ONIV_HOST_PATH_ROOT");
    std::string rootPath, resolved;
    if (!root || !*root || !resolve(root, rootPath))
        return "Paths on this machine are refused while remote connections are allowed and ONIV_HOST_PATH_ROOT "
               "names no directory";
    if (!resolve(path, resolved)) return "The path cannot be resolved";
    // The slash belongs to the comparison: with root /srv/a, the path /srv/ab is refused and
    // /srv/a/b passes.
    if (resolved != rootPath && resolved.compare(0, rootPath.size() + 1, rootPath + "/") != 0 && rootPath != "/")
        return "The path lies outside ONIV_HOST_PATH_ROOT";
    return std::string();
}

std::string refuseClientHostFile(const std::string& path, uint64_t& size) {
    size = 0;
    std::string why = refuseClientHostPath(path);
    if (!why.empty()) return why;
    struct stat st;
    // A file that cannot be examined, such as one not created yet, is no reason to refuse; size
    // stays 0.
    if (::stat(path.c_str(), &st) != 0) return std::string();
    if (!S_ISREG(st.st_mode)) return "Not a regular file";
    size = uint64_t(st.st_size);
    return std::string();
}

} // namespace oniv
