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

// Empty when `path` may be opened as a file: the host rule allows it, and what it names, if
// anything, is a regular file (a pipe or a device would hold its reader). `size` is the file's
// size, 0 when nothing is there (the reader then fails as it would).
std::string refuseClientHostFile(const std::string& path, uint64_t& size);

} // namespace oniv
