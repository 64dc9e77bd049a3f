/*
 * Decides which counter groups a distributed SMMU has, where their register pages lie and what
 * each can count. create checks the scheme name and port count, then build reads the option list
 * and the SMMU's ID registers and fills descriptions_, with the TCU at index 0 and the TBUs after
 * it. port_to_pmcg_ maps a port to its description and is what later routes events. The trigger
 * methods use that map and the trigger interface's per-world activity masks to pass an event to
 * the TBU's group, the TCU's group or both.
 */
#include "smmuv3/pmcg_placement.h"

#include <sstream>

#include "vqm/list_parsers.h"
#include "vqm/printers.h"
#include "vqm/strings.h"

namespace smmuv3 {

// Decodes a word laid out like the configuration register. Counter width and counter count are
// both stored minus one, so 0x1F in bits 13:8 means 32 bits and 3 in bits 5:0 means four counters.
// The revision comes from aidr as two four-bit halves.
pmcg_description_t::pmcg_description_t(uint32_t word, uint32_t aidr, bool secure, bool pmauth, std::string n,
                                       uint64_t p0f, uint64_t p0l, uint64_t p1f, uint64_t p1l)
    : name(std::move(n)),
      sid_filter_type((word >> 23) & 1),
      capture((word >> 22) & 1),
      msi((word >> 21) & 1),
      secure_impl(secure),
      has_pmauthstatus(pmauth),
      counter_bits(((word >> 8) & 0x3F) + 1),
      counters((word & 0x3F) + 1),
      arch_major((aidr >> 4) & 0xF),
      arch_minor(aidr & 0xF),
      mpam((word >> 24) & 1),
      page0_first(p0f),
      page0_last(p0l),
      page1_first(p1f),
      page1_last(p1l) {}

// Writes one line and leaves the stream's flags and fill character as it found them, since the
// caller goes on printing decimal numbers to the same stream.
void pmcg_description_t::print(std::ostream& os) const {
    const auto flags = os.flags();
    const char fill = os.fill();
    os << std::hex << "Page0:[0x" << page0_first << ",0x" << page0_last << "]";
    if (has_page1())
        os << "-Page1:[0x" << page1_first << ",0x" << page1_last << "]";
    os << std::dec;
    if (secure_impl) {
        os << " StreamIDs:[s-";
        printHex32(os, {s_streamids.first()}) << ",s-";
        printHex32(os, {s_streamids.last()}) << "]";
    }
    os << " StreamIDs:[ns-";
    printHex32(os, {ns_streamids.first()}) << ",ns-";
    printHex32(os, {ns_streamids.last()}) << "]";
    os << " Counters:" << counters << "x" << counter_bits << "b";
    // The major field counts up from 3: an aidr of 0x01 prints as 3.1.
    os << " Arch:" << arch_major + 3 << "." << arch_minor;
    os << " PID0..4:";
    for (int i = 0; i < 5; ++i) {
        os << (i ? "," : "") << "0x";
        // A stream's width lasts for one output only, so it is set again for each value; the fill
        // character stays until the end of the method restores it.
        os.width(2);
        os.fill('0');
        os << std::hex << pidr[i] << std::dec;
    }
    if (mpam) os << " MPAM";
    if (sid_filter_type) os << " SID_FILTER_TYPE";
    if (capture) os << " CAPTURE";
    if (msi) os << " MSI";
    if (secure_impl) os << " SECURE_IMPL";
    if (has_pmauthstatus) os << " PMAUTHSTATUS";
    if (mpam) {
        os << " MPAM-ns:[PARTID_MAX:" << ns_partid_max << " PMG_MAX:" << ns_pmg_max << "]";
        if (secure_impl)
            os << "-s:[PARTID_MAX:" << s_partid_max << " PMG_MAX:" << s_pmg_max << "]";
    }
    // Two passes split the events by whether they carry a StreamID, keeping list order within
    // each. A heading is printed even when no event falls under it.
    for (bool with : {true, false}) {
        os << (with ? " Events-with-StreamID:" : " Events-no-StreamID:");
        bool first = true;
        for (const pmcg_event_support_t& e : events) {
            if (e.has_streamid != with)
                continue;
            os << (first ? "" : ",") << e.event;
            first = false;
        }
    }
    os.flags(flags);
    os.fill(fill);
}

// Replaces one group's bit in both masks, so a false argument clears what an earlier call set. The
// index must be below 64 for the shift to be defined.
void smmuv3_pmu_trigger_if::set_pmcg_activity(uint32_t index, bool secure_active, bool non_secure_active) {
    const uint64_t bit = uint64_t(1) << index;
    secure_active_pmcgs = secure_active ? secure_active_pmcgs | bit : secure_active_pmcgs & ~bit;
    non_secure_active_pmcgs = non_secure_active ? non_secure_active_pmcgs | bit : non_secure_active_pmcgs & ~bit;
}

// ---- the option list ----
namespace {

// Ties a key to its largest value and to the option field it sets. Each limit fits a positive
// int32_t, so no accepted value can be mistaken for -1, the mark of an unset option.
struct option_key_t {
    const char* key;
    uint32_t largest;
    int32_t imp_def_pmu_distributed_0_t::options_t::*field;
};
using options_t = imp_def_pmu_distributed_0_t::options_t;
const option_key_t kKeys[] = {
    {"secure_impl", 1, &options_t::secure_impl}, {"mpam", 1, &options_t::mpam},
    {"mpamidr", 0xFFFFFF, &options_t::mpamidr},  {"s_mpamidr", 0xFFFFFF, &options_t::s_mpamidr},
    {"aidr", 0xFF, &options_t::aidr},            {"msi", 1, &options_t::msi},
    {"sid_filter_type", 1, &options_t::sid_filter_type},
};

// Repeats the whole parameter and puts a pointer under character number at. Both lines start with
// the same four blanks, which keeps the pointer aligned.
void caret(std::ostream& m, const std::string& pmu, std::size_t at) {
    m << "    " << pmu << "\n    " << std::string(at, ' ') << "^--- HERE\n";
}

} // namespace

// Reads the comma-separated key=value items behind the first slash. A bad item clears ok but does
// not stop the scan, so one run reports the faults of several items, and the reminder of the
// expected form is printed once at the end.
options_t imp_def_pmu_distributed_0_t::parse_options(const std::string& pmu, std::ostream& m) {
    options_t o;
    const std::size_t slash = pmu.find('/');
    if (slash == std::string::npos)
        return o;
    std::size_t pos = slash + 1;
    while (pos != std::string::npos) {
        if (pos > pmu.size())
            break;
        const KeyValueItem it = ParseKeyValueItem(pmu, ",", pos);
        const std::size_t next = it.next;
        if (!it.hasName) {
            m << "Expected a key here:-\n";
            caret(m, pmu, next == std::string::npos || next > pmu.size() ? pmu.size() : next);
            o.ok = false;
        } else if (!it.hasValue || it.valueLength == 0) {
            m << "Expected a value here:-\n";
            // With an "=" the value is wanted right behind it, whatever blanks follow.
            const std::size_t at = it.hasValue ? pmu.find('=', it.nameStart + it.nameLength) + 1 : it.valueStart;
            caret(m, pmu, std::min<std::size_t>(at, pmu.size()));
            o.ok = false;
        } else {
            const std::string key = pmu.substr(it.nameStart, it.nameLength);
            const option_key_t* k = nullptr;
            for (const option_key_t& c : kKeys)
                if (key == c.key) k = &c;
            const std::size_t vend = it.valueStart + it.valueLength;
            // A value starts with a digit: the reader's own rules would also take a sign.
            const bool digit = it.valueStart < pmu.size() && pmu[it.valueStart] >= '0' && pmu[it.valueStart] <= '9';
            const UnsignedToken v = digit ? ParseUnsignedToken(pmu, it.valueStart, vend, true) : UnsignedToken{};
            // At most one message is given per item, with problems of the key coming before those
            // of the value: in "msi=1,msi=7" the second item is reported as already set, not as
            // out of range. A rejected value leaves the field at -1.
            if (!k) {
                m << "Unrecognised key here:-\n";
                caret(m, pmu, it.nameStart);
                o.ok = false;
            } else if (o.*(k->field) != -1) {
                m << "Key has already been set:-\n";
                caret(m, pmu, it.nameStart);
                o.ok = false;
            } else if (!v.ok) {
                m << "Expected an integer value here:-\n";
                caret(m, pmu, it.valueStart);
                o.ok = false;
            } else if (v.value > k->largest) {
                m << "Expected an integer value between [";
                printHex32(m, {0}) << " and ";
                printHex32(m, {k->largest}) << "]:-\n";
                caret(m, pmu, v.next < vend ? v.next : vend);
                m << "But got ";
                print_hex64(m, {v.value}) << "\n";
                o.ok = false;
            } else {
                o.*(k->field) = int32_t(v.value);
            }
        }
        // The last test ends the loop when an item did not move the position forward, so malformed
        // text cannot make it spin.
        if (next == std::string::npos || next >= pmu.size() || next <= pos)
            break;
        pos = next;
    }
    if (!o.ok)
        m << "Expected to be of the form:-\n"
          << "    .../key0=value0,key1=value0...\n"
          << "where the keys are:-\n"
          << "    secure_impl mpam mpamidr s_mpamidr aidr msi sid_filter_type"
          << "\n"
          << "All values are integers.\n";
    return o;
}

// Prints the set options in table order, whatever order they were given in, for example
// "secure_impl=1,msi=0". Options still at -1 are left out.
void imp_def_pmu_distributed_0_t::print_options(std::ostream& os, const options_t& o) {
    bool first = true;
    for (const option_key_t& k : kKeys) {
        if (o.*(k.field) == -1)
            continue;
        os << (first ? "" : ",") << k.key << "=" << o.*(k.field);
        first = false;
    }
}

// ---- choosing and building the placement ----
std::unique_ptr<imp_def_pmu_distributed_0_t> imp_def_pmu_distributed_0_t::create(std::ostream& messages,
                                                                                 const pmu_configuration_t& c) {
    // An empty name is a valid request for no PMU, so this null comes without a message, unlike
    // the two below.
    if (c.pmu.empty())
        return nullptr;
    // A slash and options are accepted after distributed-1 only; "distributed-0/msi=1" is refused.
    if (c.pmu != "distributed-0" && c.pmu != "distributed-1" && !StartsWith(c.pmu, "distributed-1/")) {
        messages << "Failed to recognise 'pmu' parameter's value : " << c.pmu << "\n"
                 << "Allowed values are the empty string (for no PMU) or 'distributed-0' for\n"
                 << "a PMU that represents something you would expect to see in a distributed\n"
                 << "SMMU.\n";
        return nullptr;
    }
    // The TCU's group plus 63 TBU groups makes 64, the number of bits in the masks that hold one
    // bit per group.
    if (c.number_of_ports > 63) {
        messages << "PMU scheme '" << c.pmu << "' cannot cope with more than 63 ports.\n";
        return nullptr;
    }
    return c.pmu == "distributed-0" ? create_distributed_0(c) : create_distributed_1(messages, c);
}

std::unique_ptr<imp_def_pmu_distributed_0_t> imp_def_pmu_distributed_0_t::create_distributed_0(
    const pmu_configuration_t& c) {
    auto p = std::make_unique<imp_def_pmu_distributed_0_t>();
    // build writes messages only when it reads options, which this scheme does not, so nothing is
    // lost with this stream.
    std::ostringstream discarded;
    p->build(discarded, c, ~uint64_t(0), {}, {}, false, false);
    return p;
}

std::unique_ptr<imp_def_pmu_distributed_0_t> imp_def_pmu_distributed_0_t::create_distributed_1(
    std::ostream& messages, const pmu_configuration_t& c) {
    auto p = std::make_unique<imp_def_pmu_distributed_0_t>();
    p->build(messages, c, ~uint64_t(0), {}, {}, true, true);
    return p;
}

// Fills descriptions_ and port_to_pmcg_ from scratch. An option that was given wins over the
// SMMU's own ID register or the scheme's default. A clear bit in tbu_mask leaves that port without
// a group; the two creators above pass all ones.
void imp_def_pmu_distributed_0_t::build(std::ostream& messages, const pmu_configuration_t& c, uint64_t tbu_mask,
                                        const std::vector<streamid_span_t>& secure_spans,
                                        const std::vector<streamid_span_t>& non_secure_spans, bool msi_default,
                                        bool read_options) {
    options_t o;
    if (read_options) {
        std::ostringstream text;
        o = parse_options(c.pmu, text);
        if (!o.ok) {
            messages << "Parsing parameter 'pmu' failed:-\n" << text.str();
            o = options_t();  // one bad item discards the good ones
        }
    }
    auto given = [](int32_t v) { return v != -1; };
    const uint32_t sidsize = c.SMMU_IDR1 & 0x3F, s_sidsize = c.SMMU_S_IDR1 & 0x3F;
    const bool smmu_mpam = (c.SMMU_IDR3 >> 7) & 1, smmu_secure = (c.SMMU_S_IDR1 >> 31) & 1;
    // This option also reaches the TCU's group through word(); the others change the TBU groups
    // alone.
    const bool sft = given(o.sid_filter_type) ? o.sid_filter_type != 0 : true;
    const bool tcu_msi = msi_default, tcu_mpam = msi_default && smmu_mpam;
    const bool tbu_secure = given(o.secure_impl) ? o.secure_impl != 0 : smmu_secure;
    const bool tbu_msi = given(o.msi) ? o.msi != 0 : msi_default;
    // MPAM labels go with the MSI writes, so a TBU without MSIs gets none: "msi=0,mpam=1" still
    // yields a group without MPAM.
    const bool tbu_mpam = tbu_msi && (given(o.mpam) ? o.mpam != 0 : smmu_mpam);
    const uint32_t tbu_mpamidr = given(o.mpamidr) ? uint32_t(o.mpamidr) : c.SMMU_MPAMIDR;
    const uint32_t tbu_s_mpamidr = given(o.s_mpamidr) ? uint32_t(o.s_mpamidr) : c.SMMU_S_MPAMIDR;
    const uint32_t tbu_aidr = given(o.aidr) ? uint32_t(o.aidr) : 0x01;
    // The constant gives every group capture and four 32-bit counters. With sid_filter_type and
    // msi set and no MPAM the word becomes 0xF01F03.
    auto word = [&](bool msi, bool mpam) {
        return 0x501F03u | (uint32_t(msi) << 21) | (uint32_t(sft) << 23) | (uint32_t(mpam) << 24);
    };

    descriptions_.clear();
    pmcg_description_t tcu(word(tcu_msi, tcu_mpam), c.SMMU_AIDR, smmu_secure, false, "TCU", 0x2000, 0x2FFF, 0x22000,
                           0x22FFF);
    tcu.s_streamids = {0, s_sidsize};
    tcu.ns_streamids = {0, sidsize};
    if (c.imp_def_has_PID_CID) {
        tcu.pidr[0] = c.imp_def_PID0 & 0xFF;
        tcu.pidr[2] = (c.imp_def_PID2 & 0xF0) | 0x0B;
        tcu.pidr[3] = c.imp_def_PID3 & 0xF0;
    }
    tcu.events = {{1, true}, {2, true}, {3, true}, {6, true}};
    if (tcu_mpam) {
        tcu.ns_partid_max = c.SMMU_MPAMIDR & 0xFFFF;
        tcu.ns_pmg_max = (c.SMMU_MPAMIDR >> 16) & 0xFF;
        if (smmu_secure) {
            tcu.s_partid_max = c.SMMU_S_MPAMIDR & 0xFFFF;
            tcu.s_pmg_max = (c.SMMU_S_MPAMIDR >> 16) & 0xFF;
        }
    }
    // The TCU must be pushed first: the event methods and the listings address its group as index
    // 0.
    descriptions_.push_back(std::move(tcu));

    // Ports start out with the no-group mark and keep it if the mask skips them.
    port_to_pmcg_.assign(c.number_of_ports, 0xFFFFFFFFu);
    for (uint32_t p = 0; p < c.number_of_ports && p < 64; ++p) {
        if (!((tbu_mask >> p) & 1))
            continue;
        // Taken before the push, so it is the index that this description is about to get. With
        // skipped ports it is not p + 1.
        port_to_pmcg_[p] = uint32_t(descriptions_.size());
        // Each TBU has its own 0x20000 block, starting at 0x40000 for port 0. Port 1 gets 0x60000,
        // with page 0 at 0x62000 and page 1 at 0x72000.
        const uint64_t b = uint64_t(p + 2) * 0x20000;
        pmcg_description_t d(word(tbu_msi, tbu_mpam), tbu_aidr, tbu_secure, false, "TBU" + std::to_string(p),
                             b + 0x2000, b + 0x2FFF, b + 0x12000, b + 0x12FFF);
        // A span list shorter than the port count is allowed; the remaining ports cover the SMMU's
        // whole StreamID range for that world.
        d.s_streamids = secure_spans.size() > p ? secure_spans[p] : streamid_span_t{0, s_sidsize};
        d.ns_streamids = non_secure_spans.size() > p ? non_secure_spans[p] : streamid_span_t{0, sidsize};
        if (c.imp_def_has_PID_CID)
            d.pidr[0] = (c.imp_def_PID0 + 1) & 0xFF;
        d.events = {{1, true}, {2, true}, {7, true}};
        if (tbu_mpam) {
            d.ns_partid_max = tbu_mpamidr & 0xFFFF;
            d.ns_pmg_max = (tbu_mpamidr >> 16) & 0xFF;
            if (tbu_secure) {
                d.s_partid_max = tbu_s_mpamidr & 0xFFFF;
                d.s_pmg_max = (tbu_s_mpamidr >> 16) & 0xFF;
            }
        }
        descriptions_.push_back(std::move(d));
    }
}

// Needs a built object, since the first description is read without a test. Ports are listed even
// when they have no group.
void imp_def_pmu_distributed_0_t::print_configuration(std::ostream& os) const {
    const auto flags = os.flags();
    const char fill = os.fill();
    os << "    TCU PMCG  : ";
    descriptions_[0].print(os);
    os << "\n";
    for (std::size_t p = 0; p < port_to_pmcg_.size(); ++p) {
        os << "    TBU";
        os.width(2);
        os.fill(' ');
        os << std::left << p << std::right << " PMCG: ";
        if (port_to_pmcg_[p] == 0xFFFFFFFFu) {
            os << "no pmcg\n";
        } else {
            descriptions_[port_to_pmcg_[p]].print(os);
            os << "\n";
        }
    }
    os.flags(flags);
    os.fill(fill);
}

// Routes an event by its number: 1 and 7 go to the port's own handling, 2 is counted in both the
// TBU's and the TCU's group, 3 and 6 in the TCU's alone, and other numbers are dropped. A port
// without a group returns before any of this.
void imp_def_pmu_distributed_0_t::trigger_port_event(uint32_t port, unsigned world, uint32_t event,
                                                     uint32_t streamid) {
    if (!pmu_trigger || port >= port_to_pmcg_.size() || port_to_pmcg_[port] == 0xFFFFFFFFu || event > 7)
        return;
    const uint32_t t = port_to_pmcg_[port];
    switch (event) {
    case 1:
    case 7:
        trigger_port_own_event(port, world, event, streamid);
        break;
    case 2:
        // Testing the mask first avoids a call for a group that has no active counter in this
        // world.
        if ((pmu_trigger->mask(world) >> t) & 1)
            pmu_trigger->trigger(world, t, 2, streamid);
        if (pmu_trigger->mask(world) & 1)  // read again: the first count may have changed it
            pmu_trigger->trigger(world, 0, 2, streamid);
        break;
    case 3:
    case 6:
        if (pmu_trigger->mask(world) & 1)
            pmu_trigger->trigger(world, 0, event, streamid);
        break;
    default:
        break;
    }
}

// Counts event 1 in the TCU's group, and only for a counted transaction that gave the TCU work.
void imp_def_pmu_distributed_0_t::trigger_tcu_transaction(unsigned world, uint32_t streamid, bool counted,
                                                          bool tcu_work) {
    if (!pmu_trigger || !counted || !tcu_work)
        return;
    if (pmu_trigger->mask(world) & 1)
        pmu_trigger->trigger(world, 0, 1, streamid);
}

} // namespace smmuv3
