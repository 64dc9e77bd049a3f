#include "smmu/assert.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <typeinfo>

#include "mfw/singleton.h"
#include "vqm/strings.h"

namespace mfw {

namespace {
using handler_list_t = std::vector<handler_record_t>;

handler_list_t* find_or_create_list() {
    const char* key = typeid(handler_list_t).name();
    if (void* found = singletonLookup(key, true))
        return static_cast<handler_list_t*>(found);
    auto* mine = new handler_list_t;
    singletonAdd(key, mine);
    return mine;
}
} // namespace

std::vector<handler_record_t>& get_handler_records() {
    static handler_list_t* list = find_or_create_list();
    return *list;
}

namespace {
// Obtained while the program loads; the reference goes at exit, the list stays.
struct RecordsAtLoad {
    RecordsAtLoad() {
        get_handler_records();
        std::atexit([] { singletonRelease(typeid(handler_list_t).name()); });
    }
} g_recordsAtLoad;
} // namespace

void add_handler_record(void (*fn)(void*), void* data) { get_handler_records().push_back({fn, data}); }

void remove_handler_record(void (*fn)(void*), void* data) {
    auto& l = get_handler_records();
    for (auto it = l.begin(); it != l.end(); ++it) {
        if (it->fn == fn && it->data == data) {
            l.erase(it);
            return;
        }
    }
}

} // namespace mfw

std::ostream& print_check_point(std::ostream& os, uint64_t check_point) {
    const std::streamsize w = os.width();
    os << std::setw(5) << uint32_t(check_point) << "[" << std::setw(5) << uint32_t(check_point >> 32) << "] ";
    os.width(w);
    return os;
}

namespace {
uint64_t lowered(uint64_t check_point) { return check_point - (uint64_t(1) << 32); }
} // namespace

void smmu_assert_failed(const char* file, int line, uint64_t check_point, const char* expression) {
    auto& records = mfw::get_handler_records();
    if (!records.empty()) {
        // Taken out first: a printer that fails a check itself reports without them.
        std::vector<mfw::handler_record_t> taken;
        taken.swap(records);
        std::cerr << "*** ------------------------- ASSERT FAILED ----------------------- ***\n";
        for (const auto& r : taken) {
            r.fn(r.data);
            std::cout.flush();
        }
        std::cerr << "*** --------------------------------------------------------------- ***\n";
    }
    check_point = lowered(check_point);
    std::cout.flush();
    std::cerr << file << ":" << line << ": ";
    print_check_point(std::cerr, check_point);
    std::cerr << ": ASSERT failed: " << expression << " is not true\n";
    std::cerr.flush();
    std::abort();
}

void smmu_assert_text_equal(const char* file, unsigned line, uint64_t check_point, const std::string& actual,
                            const char* expected) {
    const std::string want(expected);
    if (actual == want)
        return;
    check_point = lowered(check_point);
    std::cout.flush();
    const std::string rule(70, '-');
    std::cerr << rule << "\n" << file << ":" << line << ": ";
    print_check_point(std::cerr, check_point);
    std::cerr << ": Expected:-\n"
              << rule << "\n"
              << QuoteCString(want, true) << "\n"
              << rule << "\n"
              << "But got:-\n"
              << rule << "\n"
              << QuoteCString(actual, true) << "\n" << rule << "\n";
    std::cerr.flush();
    std::abort();
}

std::ostream& print_secure_address(std::ostream& os, const secure_address_t& a) {
    // A width the caller set is for its next output: it neither pads the prefix nor is lost.
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    const std::streamsize width = os.width(0);
    os << (a.non_secure ? "ns-" : "s-") << "0x" << std::hex << std::right << std::setfill('0') << std::setw(16)
       << a.address;
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

std::string make_indent() { return std::string(4, ' '); }

std::string& append_indent_step(std::string& indent) { return indent.append(8, ' '); }
