// The sockets a running child process holds, read from /proc, for tests of what it listens on.
#pragma once

#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vp_testing {

struct ProcessSockets {
    std::set<std::string> inodes;                  // every socket it holds open
    std::map<std::string, std::string> listeners;  // TCP listeners: inode -> local address
};

// Local addresses read as /proc/net/tcp and tcp6 print them: "0100007F:1F90" is 127.0.0.1:8080.
inline ProcessSockets socketsOfProcess(int pid) {
    ProcessSockets s;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = ::opendir(fdDir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            char target[256] = {};
            const ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            const std::string t(target, n > 0 ? size_t(n) : 0);
            if (t.rfind("socket:[", 0) == 0) s.inodes.insert(t.substr(8, t.size() - 9));
        }
        ::closedir(d);
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && s.inodes.count(inode)) s.listeners[inode] = local;  // 0A: LISTEN
        }
    }
    return s;
}

}  // namespace vp_testing
