#include "huvelog/huve_logger.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace HUVE2Logger {

namespace {

uint64_t nowMicroseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

std::string threadText() {
    std::ostringstream s;
    s << std::this_thread::get_id();
    return s.str();
}

// Names become one attribute value: the few characters XML gives meaning to are escaped.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

HUVELogger::HUVELogger(vrtapi::HUVE* target, const std::string& logName, const std::string&)
    : vrtapi::HUVE2Proxy(target ? target : throw HUVELoggerException("Uninitialised HUVE object")) {
    path_ = logName + "-" + std::to_string(static_cast<long>(::getpid())) + ".xml";
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_) {
        std::fprintf(stderr, "Unable to open log file \"%s\": %s\n", path_.c_str(), std::strerror(errno));
        return;
    }
    std::fprintf(file_, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HUVELog version=\"HUVE 2.0\" name=\"%s\">\n",
                 xmlEscaped(logName).c_str());
    std::fflush(file_);
}

HUVELogger::~HUVELogger() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) {
        std::fputs("</HUVELog>\n", file_);
        std::fclose(file_);
        file_ = nullptr;
    }
}

uint32_t HUVELogger::callCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

vrtapi::CAInterface* HUVELogger::ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) {
    const uint32_t n = startCall("HUVE_ObtainInterface");
    vrtapi::CAInterface* result = nullptr;
    if (name && std::strcmp(name, vrtapi::HUVE::IFNAME()) == 0 && minRev <= vrtapi::HUVE::IFREVISION()) {
        if (rev) *rev = vrtapi::HUVE::IFREVISION();
        result = this;
    } else {
        result = vrtapi::HUVE2Proxy::ObtainInterface(name, minRev, rev);
    }
    endCall(n, "HUVE_ObtainInterface", false, 0);
    return result;
}

uint32_t HUVELogger::startCall(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t n = ++calls_;
    if (file_) {
        std::fprintf(file_, "<%s callNo=\"%u\" thread=\"%s\" start=\"%llu\"/>\n", name, n, threadText().c_str(),
                     static_cast<unsigned long long>(nowMicroseconds()));
        std::fflush(file_);
    }
    return n;
}

void HUVELogger::endCall(uint32_t n, const char* name, bool hasStatus, uint32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    if (hasStatus)
        std::fprintf(file_, "<%s_return callNo=\"%u\" end=\"%llu\"><return>%u</return></%s_return>\n", name, n,
                     static_cast<unsigned long long>(nowMicroseconds()), status, name);
    else
        std::fprintf(file_, "<%s_return callNo=\"%u\" end=\"%llu\"/>\n", name, n,
                     static_cast<unsigned long long>(nowMicroseconds()));
    std::fflush(file_);
}

} // namespace HUVE2Logger
