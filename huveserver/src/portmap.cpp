#include "huveserver/portmap.h"

#include "huveserver/transport.h"
#include "vqm/environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace vrtapi {

namespace {
std::string loginName() {
    const uid_t uid = getuid();
    for (;;) {
        errno = 0;
        passwd* p = getpwuid(uid);
        if (p) return p->pw_name;
        if (errno != EINTR) return "Unknown";
    }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && isSpace(s[a])) ++a;
    while (b > a && isSpace(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Tokens and raw values of a port-map file; nothing longer than kMaxToken is taken.
constexpr size_t kMaxToken = 4096;

struct Scanner {
    const std::string& text;
    size_t pos = 0;
    bool tooLong = false;
    bool token(std::string& out) {
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        if (pos >= text.size()) return false;
        const size_t start = pos;
        while (pos < text.size() && !isSpace(text[pos])) ++pos;
        if (pos - start > kMaxToken) {
            tooLong = true;
            return false;
        }
        out = text.substr(start, pos - start);
        return true;
    }
    // Every character up to the next '<'; false when the file ends first.
    bool value(std::string& out) {
        const size_t lt = text.find('<', pos);
        if (lt == std::string::npos || lt - pos > kMaxToken) return false;
        out = text.substr(pos, lt - pos);
        pos = lt;
        return true;
    }
};
} // namespace

PortmapDb::PortmapDb(std::string name) : m_fileName(std::move(name)) {
    m_pid = std::to_string(getpid());
    m_user = loginName();
    char host[101] = {};
    if (gethostname(host, 100) != 0) host[0] = 0;
    m_hostname = host;
    m_simulatorType = "vantrixsim";
    char cwd[4096];
    m_workingDirectory = getcwd(cwd, sizeof cwd) ? cwd : "";
    const time_t now = time(nullptr);
    char buf[64];
    tm t{};
    localtime_r(&now, &t);
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &t); // the 24 characters of ctime
    m_startTime = buf;
}

void PortmapDb::addInstance(const PortmapInstance& e) {
    removeInstance(e.id);
    m_instances.push_back(e);
}

void PortmapDb::removeInstance(const std::string& id) {
    auto it = std::find_if(m_instances.begin(), m_instances.end(), [&](const PortmapInstance& i) { return i.id == id; });
    if (it != m_instances.end()) m_instances.erase(it);
}

const PortmapInstance* PortmapDb::findInstance(const std::string& id) const {
    for (const PortmapInstance& i : m_instances)
        if (i.id == id) return &i;
    return nullptr;
}

std::string PortmapDb::path() const {
    std::string dir;
    if (VQMEnvironmentVariables::get_env_optional("VANTRIXPATH", dir)) return dir + "/" + m_fileName;
    return m_fileName;
}

bool PortmapDb::load() {
    std::ifstream f(path(), std::ios::binary);
    if (!f) {
        const int e = errno;
        std::fprintf(stderr, "error: cannot open portmap database file `%s': %s\n", m_fileName.c_str(), std::strerror(e));
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    Scanner s{text};
    auto fail = [] {
        std::printf("error in portmap db file.\n");
        std::fflush(stdout);
        return false;
    };
    std::string tok;
    if (!s.token(tok) || tok != "<portmap-db>") return fail();
    struct ProcessTag {
        const char* open;
        const char* close;
        std::string* field;
        bool exact;
    };
    const ProcessTag tags[] = {{"<pid>", "</pid>", &m_pid, false},
                               {"<hostname>", "</hostname>", &m_hostname, false},
                               {"<workingdirectory>", "</workingdirectory>", &m_workingDirectory, false},
                               {"<user>", "</user>", &m_user, false},
                               {"<starttime>", "</starttime>", &m_startTime, true}};
    PortmapInstance building;
    for (;;) {
        if (!s.token(tok)) return fail();
        if (tok == "</portmap-db>") return true;
        if (tok == "<simulatortype>") {
            std::string v, close;
            if (!s.token(v)) return fail();
            m_simulatorType = v; // stored before its closing tag is checked
            if (!s.token(close) || close != "</simulatortype>") return fail();
            continue;
        }
        const ProcessTag* t = nullptr;
        for (const ProcessTag& p : tags)
            if (tok == p.open) t = &p;
        if (t) {
            std::string v, close;
            if (!s.value(v)) return fail();
            *t->field = t->exact ? v : trim(v);
            if (!s.token(close) || close != t->close) return fail();
            continue;
        }
        if (tok != "<instance>") continue; // anything else is skipped
        for (;;) {
            if (!s.token(tok)) return fail();
            if (tok == "</instance>") break;
            std::string* field = tok == "<id>" ? &building.id : tok == "<type>" ? &building.type
                                 : tok == "<port>" ? &building.port : nullptr;
            if (!field) continue;
            const std::string close = "</" + tok.substr(1);
            std::string v, c;
            if (!s.value(v)) return fail();
            *field = trim(v);
            if (!s.token(c) || c != close) return fail();
        }
        addInstance(building); // values carry over to the next instance
    }
}

std::string shortenedName(const std::string& name, int32_t limit) {
    if (limit < 15 || name.size() <= static_cast<size_t>(limit - 1)) return name;
    return name.substr(0, 10) + "..." + name.substr(name.size() - static_cast<size_t>(limit - 14));
}

// ---- connection-level requests

HUVEConnServer::HUVEConnServer(const PortmapDb& portmap, ConnServerHooks hooks)
    : m_portmap(portmap), hooks_(std::move(hooks)) {
    std::string v;
    if (VQMEnvironmentVariables::get_env_optional("RQBCONNSERVER_DEBUG", v)) {
        m_debugLevel = parseDecimal(v);
        std::printf("HUVEConnServer: enable debug messages (vlevel=%d).\n", int(m_debugLevel));
        std::fflush(stdout);
    }
}

void HUVEConnServer::putProcess(WireWriter& w) const {
    const HUVEMarshaller& m = m_marshaller;
    m.putU32(w, static_cast<uint32_t>(parseDecimal(m_portmap.m_pid)));
    for (const std::string* s : {&m_portmap.m_hostname, &m_portmap.m_workingDirectory, &m_portmap.m_user, &m_portmap.m_startTime,
                                 &m_portmap.m_simulatorType})
        m.putWholeString(w, s->c_str());
    m.putU32(w, static_cast<uint32_t>(m_portmap.instances().size()));
}

void HUVEConnServer::putTarget(WireWriter& w, const PortmapInstance& e, uint32_t port) const {
    const HUVEMarshaller& m = m_marshaller;
    HUVETargetInfo_t info;
    if (!hooks_.lookupTargetInfo || !hooks_.lookupTargetInfo(e.id, info)) {
        info = HUVETargetInfo_t();
        setText(info.targetName, e.type);
        setText(info.instanceName, e.id);
    }
    const int32_t L = m.nameLength();
    m.putU32(w, port);
    m.putString(w, info.targetName, L);
    m.putString(w, shortenedName(getText(info.instanceName), L).c_str(), L);
    m.putString(w, info.version, 1024);
    m.putString(w, info.description, 1024);
    m.putString(w, info.componentType, L);
    m.putU32(w, info.numberOfParameters);
    m.putU8(w, info.executesSoftware ? 1 : 0);
    m.putU32(w, info.isHardwareModel);
    m.putString(w, info.systemName, L);
    m.putStdString(w, getText(info.systemDescription));
}

std::vector<uint8_t> HUVEConnServer::handleRequest(const uint8_t* data, size_t size) {
    WireReader r(data, size);
    uint32_t kind = 0, id = 0;
    m_marshaller.getU32(r, kind);
    m_marshaller.getU32(r, id); // a request without an id is answered as id 0
    const HUVEMarshaller& m = m_marshaller;
    WireWriter w;
    m.putU32(w, 0);
    auto named = [this](const char* name) {
        if (m_debugLevel) {
            std::printf("RQBConnServer::handleRequest: %s\n", name);
            std::fflush(stdout);
        }
    };
    const uint32_t listening = hooks_.listenPort ? static_cast<uint32_t>(hooks_.listenPort()) : 0;
    switch (id) {
    case 1:
        named("RQB_CONN_GET_TARGETS");
        m.putU32(w, 1);
        putProcess(w);
        for (const PortmapInstance& e : m_portmap.instances()) {
            m.putWholeString(w, e.id.c_str());
            m.putWholeString(w, e.type.c_str());
            m.putU32(w, static_cast<uint32_t>(parseDecimal(e.port)));
        }
        m.putU32(w, HUVE_STATUS_OK);
        break;
    case 2:
        named("RQB_CONN_GET_TARGETS");
        m.putU32(w, 2);
        putProcess(w);
        for (const PortmapInstance& e : m_portmap.instances())
            putTarget(w, e, static_cast<uint32_t>(parseDecimal(e.port)));
        m.putU32(w, HUVE_STATUS_OK);
        break;
    case 3:
        named("RQB_CONN_HEARTBEAT");
        m.putU32(w, 3);
        m.putU32(w, HUVE_STATUS_OK);
        break;
    case 4:
        named("RQB_CONN_GET_TARGETS");
        m.putU32(w, 4);
        putProcess(w);
        m.putU32(w, listening);
        m.putU32(w, HUVE_STATUS_OK);
        break;
    case 5:
        named("RQB_CONN_SHUTDOWN");
        m.putU32(w, 5);
        m.putU32(w, HUVE_STATUS_OK);
        if (hooks_.shutdown) hooks_.shutdown(false);
        break;
    case 6: {
        named("RQB_CONN_GET_TARGETS");
        uint32_t form = 1;
        WireReader fr(data, size);
        uint32_t skip;
        if (!(m.getU32(fr, skip) && m.getU32(fr, skip) && m.getU32(fr, form))) form = 1; // no form: the short one
        if (form == 0) {
            m.putU32(w, 8);
            m_marshaller.setVersion(0x70000);
        } else {
            m.putU32(w, 6);
        }
        putProcess(w);
        for (const PortmapInstance& e : m_portmap.instances()) putTarget(w, e, listening);
        m_marshaller.setVersion(0x20000);
        m.putU32(w, HUVE_STATUS_OK);
        break;
    }
    case 9:
        named("RQB_CONN_GET_FEATURES");
        m.putU32(w, 9);
        m.putStdString(w, hooks_.factories ? "SUPPORTS_HUVE20_FACTORY" : "");
        break;
    case 11: {
        named("RQB_CONN_GET_FACTORIES");
        m.putU32(w, 11);
        if (hooks_.factories) {
            uint32_t start = 0;
            for (;;) {
                std::vector<ConnServerHooks::Factory> got;
                uint32_t actual = 0;
                if (!hooks_.factories(start, 100, got, actual) || actual == 0) break;
                for (const auto& f : got) {
                    m.putU64(w, f.handle);
                    m.putStdString(w, f.name);
                    m.putStdString(w, f.description);
                }
                // Paged by the broker's count: a null it returned is skipped, not the end.
                if (actual != 100) break;
                start += actual;
            }
        }
        m.putU64(w, 0);
        break;
    }
    default:
        if (m_debugLevel) {
            std::printf("HUVEConnServer::handleRequest: invalid request id '%d'\n", int(id));
            std::fflush(stdout);
        }
        m.putU32(w, id);
        m.putU32(w, HUVE_STATUS_UnknownCommand);
        break;
    }
    return w.bytes();
}

} // namespace vrtapi
