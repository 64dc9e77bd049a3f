/*
 * Keeps the ATS operation records, one per context bank plus a Secure and a Non-secure global one,
 * and the random generator they share. A new operation is announced on a trace source and then
 * written into its record by start; a non-debug one that finds the record active is dropped and
 * marks it unpredictable. maybe_fire_random_hook hands an active record to the launch interface on
 * about one call in ten, and retire frees the record with a fresh seed. Since one generator state
 * serves all records, the order of calls decides the later draws.
 */
#include "smmuv2/ats.h"

#include <sstream>
#include <string>

#include "smmu/random.h"
#include "vqm/printers.h"

namespace SMMU {

using operation_t = ats_t::ats_operation_t;

namespace {
// Lays the state out as srand48 does, the draw in the upper 32 bits and 0x330E in the low 16: a
// draw of 1 gives 0x1330E. Widening before the shift keeps the draw's top bits.
uint64_t seed_from(uint32_t draw) { return (uint64_t(draw) << 16) | 0x330E; }
} // namespace

ats_t::ats_t() {
    // Seeded before the loop because each bank's configuration draws from this state; the global
    // records draw nothing here.
    state_ = rand48_seed_state(seed);
    for (unsigned n = 0; n < kContextBanks; ++n)
        cb_[n].configure_context_bank(this, static_cast<uint16_t>(n));
    global_[0].configure_global(this, false);
    global_[1].configure_global(this, true);
}

uint32_t ats_t::draw() { return random32(state_); }

void ats_t::reset() {
    // Reseeding and then drawing once per bank in index order, idle banks included, repeats the
    // sequence of construction, so with `seed` unchanged the banks get the same seeds again.
    state_ = rand48_seed_state(seed);
    for (ats_operation_t& r : cb_) {
        const uint32_t d = draw();
        r.active = false;
        r.seed = seed_from(d);
    }
    for (ats_operation_t& r : global_)
        r.active = false;
}

void ats_t::launch(ats_operation_t* operation, bool unpredictable) {
    if (launch_)
        launch_->launch_ats(operation, unpredictable);
}

void operation_t::configure(ats_t* o, uint16_t id, kind_t k) {
    attributes.attributeWord &= ~kConfiguredClear;
    owner = o;
    context_id = id;
    kind = k;
}

void operation_t::configure_context_bank(ats_t* o, uint16_t id) {
    const uint32_t d = o->draw();
    attributes.attributeWord &= ~kConfiguredClear;
    owner = o;
    context_id = id;
    seed = seed_from(d);
    kind = context_bank;
}

void operation_t::configure_global(ats_t* o, bool non_secure) {
    is_non_secure = non_secure;
    context_id = kNoContext;
    attributes.attributeWord &= ~kConfiguredClear;
    owner = o;
    kind = non_secure ? global_non_secure : global_secure;
}

void operation_t::retire() {
    // Global records draw here too, so each retirement shifts what later draws of any record
    // return.
    const uint32_t d = owner->draw();
    active = false;
    seed = seed_from(d);
}

void operation_t::start(uint16_t id, uint64_t address, bool s12, bool is_debug, bool is_privileged, bool read) {
    unpredictable = false;
    is_s12 = s12;
    is_read = read;
    va = address;
    context_id = id;
    // Replaces the low byte with the direction's memory types, then sets or clears the privileged
    // and debug bits, so nothing of the previous operation survives in them. `active` is not
    // touched here.
    uint32_t w = (attributes.attributeWord & ~0xFFu) | (read ? kReadMemoryTypes : kWriteMemoryTypes);
    w = is_privileged ? (w | pv::TransactionAttributes::PRIVILEGED) : (w & ~pv::TransactionAttributes::PRIVILEGED);
    w = is_debug ? (w | pv::TransactionAttributes::DEBUG) : (w & ~pv::TransactionAttributes::DEBUG);
    attributes.attributeWord = w;
}

// Reports an operation that arrived while this one is active; the text describes the record as
// it stands before the arrival marks it.
bool operation_t::fire_in_progress(const char* name, uint64_t address, uint16_t new_context_id) {
    const bool global = kind != context_bank;
    // Asked first so that the text is composed only for a listener.
    const bool heard = global ? owner->ats_global_operation_received_while_ats_in_progress.isActive()
                              : owner->ats_cb_operation_received_while_ats_in_progress.isActive();
    if (!heard)
        return false;
    std::ostringstream os;
    os << "New ATS " << (name ? name : "") << " : VA:";
    print_hex16_u64(os, Hex64{address});
    os << ", existing incomplete ATS is ";
    print_operation_state(os);
    const std::string text = os.str();
    if (global)
        owner->ats_global_operation_received_while_ats_in_progress.fire(is_non_secure,
                                                                        static_cast<uint8_t>(new_context_id),
                                                                        text.c_str());
    else
        owner->ats_cb_operation_received_while_ats_in_progress.fire(static_cast<uint8_t>(context_id), text.c_str());
    return true;
}

void operation_t::start_cb_operation(const char* name, uint64_t address, bool is_debug, bool is_privileged,
                                     bool read) {
    // The operation already in the record keeps its address and attributes; the new one leaves
    // only the unpredictable mark. A debug operation passes this check and rewrites the record
    // even while it is active.
    if (active && !is_debug) {
        fire_in_progress(name, address, context_id);
        unpredictable = true;
        return;
    }
    owner->ats_cb_operation_queued.fire(static_cast<uint8_t>(context_id), address, is_debug, read, is_privileged);
    start(context_id, address, false, is_debug, is_privileged, read);
}

void operation_t::start_global_operation(const char* name, uint16_t id, uint64_t address, bool s12, bool is_debug,
                                         bool is_privileged, bool read) {
    if (active && !is_debug) {
        fire_in_progress(name, address, id);
        unpredictable = true;
        return;
    }
    owner->ats_global_operation_queued.fire(is_non_secure, static_cast<uint8_t>(id), address, s12, is_debug, read,
                                            is_privileged);
    start(id, address, s12, is_debug, is_privileged, read);
}

bool operation_t::maybe_fire_random_hook(bool is_debug) {
    if (is_debug || !active)
        return active;
    // Remainders 90 to 99 launch. Debug and idle calls have returned before the draw, so they do
    // not disturb the random sequence.
    if (owner->draw() % 100u >= 90u)
        owner->launch(this, unpredictable);
    // The launch may have finished the operation.
    return active;
}

std::ostream& operation_t::print(std::ostream& os) const {
    switch (kind) {
    case global_secure: os << (is_s12 ? "SMMU_SGATS12" : "SMMU_SGATS1"); break;
    case global_non_secure: os << (is_s12 ? "SMMU_GATS12" : "SMMU_GATS1"); break;
    case context_bank:
        if (context_id == kNoContext)
            os << "invalid_context_id";
        else
            os << "context_id:" << std::to_string(context_id);
        os << "-";
        break;
    default: return os;
    }
    // For a global record these letters complete the register name: "SMMU_GATS1" with a privileged
    // read becomes "SMMU_GATS1PR-VA:". A bank's record reads like "context_id:3-UW-VA:".
    os << (attributes.isPrivileged() ? 'P' : 'U') << (is_read ? 'R' : 'W') << "-VA:";
    return print_hex16_u64(os, Hex64{va});
}

std::ostream& operation_t::print_operation_state(std::ostream& os) const {
    if (!active)
        return os << "<idle>";
    if (unpredictable)
        return os << "<unpredictable>";
    return print(os);
}

} // namespace SMMU
