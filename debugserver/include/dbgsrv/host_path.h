// Paths on this machine that clients name (checkpoint directories, image files). Clients are
// on this machine unless ONIV_ALLOW_REMOTE_CONNECTION is set; then a path is refused unless
// ONIV_HOST_PATH_ROOT names a directory and the path, resolved, lies inside it.
#pragma once

#include <cstdint>
#include <string>

namespace oniv {

// Empty when `path` may be used; otherwise why not. A path that does not exist yet is judged
// by its parent directory. remoteClientsPossible: the caller's own listener takes clients of
// other machines (the rule then holds whatever ONIV_ALLOW_REMOTE_CONNECTION says).
std::string refuseClientHostPath(const std::string& path, bool remoteClientsPossible = false);

// A regular file's size; false (and `why`) for what is no regular file or is larger than
// `maxBytes`.
bool clientHostFileSize(const std::string& path, uint64_t maxBytes, uint64_t& size, std::string& why);

} // namespace oniv
