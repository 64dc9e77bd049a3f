// Internal consistency checks of the system-MMU models. A failed check prints one fixed
// block on standard error and aborts: these guard the models' own invariants, never values
// that target software or a debugger chose.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mfw {

// A context printer run before the report of a failed check.
struct handler_record_t {
    void (*fn)(void*);
    void* data;
};

// The process-wide list, shared with every module through the singleton table.
std::vector<handler_record_t>& get_handler_records();
void add_handler_record(void (*fn)(void*), void* data);
// Removes the first record with both the function and the data; keeps the order of the rest.
void remove_handler_record(void (*fn)(void*), void* data);

} // namespace mfw

// Low 32 bits: the line; high 32 bits: how often the site evaluated the check (from 1).
[[noreturn]] void smmu_assert_failed(const char* file, int line, uint64_t check_point, const char* expression);
// Returns when the texts are equal byte for byte; otherwise reports both and aborts.
void smmu_assert_text_equal(const char* file, unsigned line, uint64_t check_point, const std::string& actual,
                            const char* expected);

// "   10[    2] ": the line and the evaluation index, each right-aligned in five columns.
std::ostream& print_check_point(std::ostream& os, uint64_t check_point);

struct secure_address_t {
    uint64_t address;
    bool non_secure;
};
// "ns-0x0000000000000040" or "s-0x..."; the stream's format is restored afterwards.
std::ostream& print_secure_address(std::ostream& os, const secure_address_t& a);

// Indentation of the nested record printers: four spaces, then eight per level.
std::string make_indent();
std::string& append_indent_step(std::string& indent);

namespace smmu_detail {
// The check point of one evaluation of a site: its counter advanced, and its line.
inline uint64_t next_check_point(uint32_t& counter, unsigned line) {
    return (uint64_t(++counter) << 32) | uint32_t(line);
}
} // namespace smmu_detail

#define SMMU_ASSERT(cond) SMMU_ASSERT_AT(cond, __FILE__, __LINE__)

// A check whose report names a fixed source and line, so logs and the tools that read them see
// the same place whatever file and build directory the check is compiled from.
#define SMMU_ASSERT_AT(cond, file, line)                                                           \
    do {                                                                                           \
        static uint32_t smmu_assert_site_count_ = 0;                                               \
        const uint64_t smmu_cp_ = ::smmu_detail::next_check_point(smmu_assert_site_count_, (line)); \
        if (__builtin_expect(!(cond), 0))                                                          \
            ::smmu_assert_failed((file), (line), smmu_cp_, #cond);                                  \
    } while (0)

#define SMMU_ASSERT_TEXT_EQUAL(actual, expected)                                                   \
    do {                                                                                           \
        static uint32_t smmu_assert_site_count_ = 0;                                               \
        ::smmu_assert_text_equal(__FILE__, __LINE__,                                               \
                                 ::smmu_detail::next_check_point(smmu_assert_site_count_, __LINE__), \
                                 (actual), (expected));                                            \
    } while (0)
