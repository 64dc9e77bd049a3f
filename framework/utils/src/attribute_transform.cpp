/*
 * Turns a list of bit-field assignments between named symbols into masks and shifts, and runs them
 * on the symbols' values. Callers register symbols first, then parse() checks each assignment
 * against the symbol table and compile() reduces the accepted ones to terms grouped by
 * destination. After that apply() can run repeatedly without touching text. Symbols and values sit
 * in two parallel vectors, and compiled code refers to them by index, so code that reorders one
 * vector must reorder the other. The unassignedMask of a symbol records which bits are still free
 * and later becomes the mask of bits to keep.
 */
#include "vqm/attribute_transform.h"

#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "vqm/printers.h"

namespace {

// Also serves as the index of a field whose symbol was not found, see resolveField().
constexpr size_t npos = std::string::npos;
constexpr int kLeft = TransformSymbol::kWritable;  // mode of a destination field
constexpr int kRight = TransformSymbol::kReadable; // mode of a source field

// The lowest `width` bits set, so 4 gives 0xF. Width 64 is a case of its own because shifting a
// 64-bit value by 64 is undefined.
uint64_t fieldMask(unsigned width) { return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1; }

int popcount(uint64_t v) {
    int n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 0b1100 becomes
    // 0b1000, then 0, which counts 2.
    for (; v; v &= v - 1)
        ++n;
    return n;
}

// "0x" and the value zero-filled to (width + 3) / 4 digits, whatever alignment the caller set.
void printHexWithWidth(std::ostream& os, uint64_t value, unsigned width) {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    // A width still pending from the caller would otherwise pad the "0x" instead of being dropped.
    os.width(0);
    os << "0x" << std::hex << std::right << std::setfill('0') << std::setw(static_cast<int>((width + 3) / 4))
       << value;
    // Hex, alignment and fill persist on a stream, so they are put back; the field width resets
    // itself after the number is written.
    os.flags(flags);
    os.fill(fill);
}

// Index suffix for a field in the inverse text. For an 8-bit symbol, 7 and 0 give nothing, 3 and 3
// give "[3]", and 7 and 4 give "[7:4]".
std::string rangeText(const TransformSymbol& s, unsigned msb, unsigned lsb) {
    if (lsb == 0 && msb + 1 == s.width)
        return "";
    if (msb == lsb)
        return "[" + std::to_string(msb) + "]";
    return "[" + std::to_string(msb) + ":" + std::to_string(lsb) + "]";
}

} // namespace

// Outcome of checking one assignment. The position belongs to the first error found in it, even
// when more are reported.
struct AttributeTransform::TransformCheckStatus {
    bool ok = true;
    size_t position = 0;
};

// State shared by the checks of one parse() call. The text is a reference to the member text_, so
// it must not be used for measuring once clear() has emptied that member.
struct AttributeTransform::TransformParseContext {
    std::ostream& messages;
    const std::string& text;
    std::vector<FieldAssignment> accepted; // by destination index, text order within one
    bool unknownSymbolSeen = false;

    void error(TransformCheckStatus& status, const std::string& lines, size_t at) {
        if (status.ok) {
            status.ok = false;
            status.position = at;
        }
        // A position past the end, such as npos, is clamped so that the caret lands just behind
        // the last character.
        const size_t col = at < text.size() ? at : text.size();
        messages << lines << "    " << text << "\n    " << std::string(col, ' ') << "^---HERE\n";
    }
};

// Appends a symbol and returns the object so that registrations can be chained. The width is
// checked before anything changes, so a throw leaves the table as it was. Names are not compared
// with existing ones; when two are equal, parsing uses the first.
AttributeTransform& AttributeTransform::addSymbol(const std::string& name, unsigned width, uint64_t initial,
                                                  uint8_t flags) {
    if (width < 1 || width > 64)
        throw std::invalid_argument("attribute-transform symbol " + name + " needs a width of 1 to 64 bits");
    TransformSymbol s;
    s.name = name;
    s.flags = flags;
    s.width = static_cast<uint8_t>(width);
    symbols_.push_back(s);
    // Must stay in step with symbols_, since values_[i] is the value of symbols_[i].
    values_.push_back(initial);
    return *this;
}

AttributeTransform& AttributeTransform::addReadOnlySymbol(const std::string& name, unsigned width, uint64_t initial) {
    return addSymbol(name, width, initial, TransformSymbol::kReadable);
}

AttributeTransform& AttributeTransform::addReadWriteSymbol(const std::string& name, unsigned width, uint64_t initial) {
    return addSymbol(name, width, initial, TransformSymbol::kReadable | TransformSymbol::kWritable);
}

AttributeTransform& AttributeTransform::addWriteOnlySymbol(const std::string& name, unsigned width, uint64_t initial) {
    return addSymbol(name, width, initial, TransformSymbol::kWritable);
}

AttributeTransform& AttributeTransform::removeSymbol(const std::string& name, std::ostream* messages) {
    int matches = 0;
    for (TransformSymbol& s : symbols_)
        if (s.name == name) {
            // The entry is blanked rather than erased, because erasing would shift the indices
            // stored in compiled terms and assignments. With no flags left, it can be neither
            // source nor destination in a later parse.
            s.name.clear();
            s.flags = 0;
            ++matches;
        }
    if (matches != 1 && messages)
        *messages << "Attempt to remove symbol:-\n    " << name << "\nfailed as:-\n"
                  << (matches ? "    - the symbol exists multiple times.\n" : "    - the symbol doesn't exist.\n");
    return *this;
}

AttributeTransform& AttributeTransform::renameSymbol(const std::string& oldName, const std::string& newName,
                                                     std::ostream* messages) {
    int matches = 0;
    bool newExists = false;
    TransformSymbol* found = nullptr;
    for (TransformSymbol& s : symbols_) {
        if (s.name == oldName) {
            ++matches;
            found = &s;
        }
        if (s.name == newName)
            newExists = true;
    }
    // Renaming needs exactly one match and a free new name, so renaming a symbol to its own name
    // is refused too. The index stays the same, so compiled assignments keep working, while the
    // inverse text keeps the old name until the next parse.
    if (matches == 1 && !newExists) {
        found->name = newName;
        return *this;
    }
    if (messages) {
        std::ostream& os = *messages;
        os << "Attempt to rename symbol:-\n    " << oldName << "\nto:-\n    " << newName << "\nfailed as:-\n";
        if (matches == 0)
            os << "    - the symbol doesn't exist.\n";
        else if (matches > 1)
            os << "    - the symbol was defined multiple times.\n";
        if (newExists)
            os << "    - a symbol with the new name already exists.\n";
        os << "\n";
    }
    return *this;
}

// Returns to the state before a parse: registered symbols and their current values stay, while
// compiled code, texts and the constants added by parsing go.
void AttributeTransform::clear() {
    terms_.clear();
    assignments_.clear();
    std::vector<TransformSymbol> symbols;
    std::vector<uint64_t> values;
    for (size_t i = 0; i < symbols_.size(); ++i) {
        TransformSymbol s = symbols_[i];
        const uint8_t constant = TransformSymbol::kReadable | TransformSymbol::kConstant;
        // Dropping a constant moves the entries behind it to lower indices, which is possible only
        // because terms_ and assignments_ were emptied first.
        if ((s.flags & constant) == constant)
            continue;
        // All bits become free again, so the next parse does not see claims made by this one.
        s.unassignedMask = ~uint64_t(0);
        s.flags &= static_cast<uint8_t>(~TransformSymbol::kAssigned);
        symbols.push_back(std::move(s));
        values.push_back(values_[i]);
    }
    symbols_.swap(symbols);
    values_.swap(values);
    text_.clear();
    inverse_.clear();
}

// Looks the name up and returns its index, or symbols_.size() when it is unknown. Registered names
// are tried before numbers, so a symbol named like a number hides that number. A new number
// becomes a 64-bit read-only constant, and repeating the same spelling finds that entry again.
size_t AttributeTransform::findOrAddSymbol(TransformParseContext& ctx, TransformCheckStatus& status,
                                           const FieldItem& item, int mode) {
    const std::string name = ctx.text.substr(item.start, item.length);
    size_t index = 0;
    while (index < symbols_.size() && symbols_[index].name != name)
        ++index;
    if (index == symbols_.size()) {
        if (!item.numeric) {
            ctx.error(status, "Unrecognized symbol name:-\n", item.start);
            ctx.unknownSymbolSeen = true;
            return symbols_.size();
        }
        TransformSymbol s;
        s.name = name;
        s.flags = TransformSymbol::kReadable | TransformSymbol::kConstant;
        s.width = 64;
        symbols_.push_back(s);
        values_.push_back(item.value);
    }
    // Constants are readable only, so a number on the left-hand side is first added to the table
    // and then rejected here.
    if (!(symbols_[index].flags & mode))
        ctx.error(status,
                  mode == kLeft ? "Symbol cannot appear on the left-hand side of an assignment:-\n"
                                : "Symbol cannot appear on the right-hand side of an assignment:-\n",
                  item.start);
    return index;
}

// Turns a parsed field into a symbol index and a bit range. Without brackets the range is the
// whole symbol, "[5]" is bit 5 alone, and "[7:4]" is four bits. Bad indices are reported but still
// give a usable range, so the remaining checks can go on and report more errors.
AttributeTransform::Resolved AttributeTransform::resolveField(TransformParseContext& ctx, TransformCheckStatus& status,
                                                              const FieldSpec& field, int mode) {
    Resolved r{findOrAddSymbol(ctx, status, field.name, mode), 0, 0};
    if (r.index == symbols_.size()) {
        // The table size cannot stand for "not found" beyond this point: resolving the other field
        // may add a constant, and the old size would then be a valid index.
        r.index = npos;
        return r;
    }
    const TransformSymbol& s = symbols_[r.index];
    r.msb = s.width - 1u;
    r.lsb = 0;
    if (!field.msb.present)
        return r;
    bool msbValid = false;
    if (!field.msb.numeric) {
        ctx.error(status, "MSB expression has to be a numeric constant:-\n", field.msb.start);
    } else if (field.msb.value <= s.width - 1u) {
        r.msb = static_cast<unsigned>(field.msb.value);
        msbValid = true;
    } else {
        ctx.error(status,
                  "MSB is larger than width of symbol " + s.name + "[" + std::to_string(s.width - 1) + ":0]:-\n",
                  field.msb.start);
    }
    if (!field.lsb.present) {
        // A single index selects one bit, so both ends of the range are equal.
        r.lsb = r.msb;
    } else if (!field.lsb.numeric) {
        ctx.error(status, "LSB expression has to be a numeric constant:-\n", field.lsb.start);
        r.lsb = 0;
    } else if (field.lsb.value <= r.msb) {
        r.lsb = static_cast<unsigned>(field.lsb.value);
    } else {
        if (msbValid)
            ctx.error(status, "LSB is larger than the MSB:-\n", field.msb.start);
        else if (status.ok) {
            status.ok = false;
            status.position = field.msb.start;
        }
        r.lsb = 0;
    }
    return r;
}

bool AttributeTransform::checkAssignment(TransformParseContext& ctx, TransformCheckStatus& status,
                                         const AssignmentSpec& a) {
    // Both sides are resolved to indices before any reference into symbols_ is taken, because
    // adding a constant on the right can reallocate the vector.
    const Resolved left = resolveField(ctx, status, a.left, kLeft);
    const Resolved right = resolveField(ctx, status, a.right, kRight);
    if (left.index == npos || right.index == npos)
        return false;
    symbols_[right.index].flags |= TransformSymbol::kReferenced;

    const unsigned leftWidth = left.msb - left.lsb + 1;
    unsigned rightMsb = right.msb;
    const TransformSymbol& source = symbols_[right.index];
    // A whole constant is 64 bits wide and would match no narrower field, so it shrinks to the
    // destination width when its value fits. For "f[3:0]=5", 5 >> 4 is 0 and the source becomes
    // bits 3 to 0; with 16 the shift gives 1, the width stays 64 and the mismatch is reported.
    // Testing for less than 64 first keeps the shift defined.
    if ((source.flags & TransformSymbol::kConstant) && right.msb == 63 && right.lsb == 0 && leftWidth < 64 &&
        (values_[right.index] >> leftWidth) == 0)
        rightMsb = leftWidth - 1;
    const unsigned rightWidth = rightMsb - right.lsb + 1;
    if (leftWidth != rightWidth)
        ctx.error(status,
                  "Bitwidth on either side of assignment are different:-\n    left side's bit width is " +
                      std::to_string(leftWidth) + "\n    right side's bit width is " + std::to_string(rightWidth) +
                      "\n",
                  a.left.name.start);

    TransformSymbol& dest = symbols_[left.index];
    // The destination bits in place, compared with those earlier assignments claimed. After
    // "a[3:0]=..." the bits 0xF are taken, so "a[3:2]=..." with bits 0xC is an error.
    const uint64_t bits = fieldMask(leftWidth) << left.lsb;
    if (bits & ~dest.unassignedMask)
        ctx.error(status, "Assignment alters bits that have already been altered:-\n", a.left.name.start);

    // Covers errors from resolving the fields as well, so only a fully valid assignment claims
    // bits and is accepted.
    if (!status.ok)
        return false;
    dest.unassignedMask &= ~bits;
    const FieldAssignment fa{static_cast<uint32_t>(left.index), left.msb, left.lsb,
                             static_cast<uint32_t>(right.index), rightMsb, right.lsb};
    auto at = ctx.accepted.end();
    // Insertion from the back keeps the list sorted by destination, with equal destinations in
    // text order: 2, 0, 2 becomes 0, 2, 2. compile() relies on the terms of one destination being
    // adjacent.
    while (at != ctx.accepted.begin() && (at - 1)->dest > fa.dest)
        --at;
    ctx.accepted.insert(at, fa);
    return true;
}

// Goes on after a failure so that one parse reports the errors of the whole list; `failure` is
// written once, for the first assignment that failed.
bool AttributeTransform::checkAssignments(TransformParseContext& ctx, const std::vector<AssignmentSpec>& list,
                                          size_t& failure) {
    bool ok = true;
    for (const AssignmentSpec& a : list) {
        TransformCheckStatus status;
        if (!checkAssignment(ctx, status, a) && ok) {
            ok = false;
            failure = status.position;
        }
    }
    return ok;
}

// Builds one term per accepted assignment and one TransformAssignment per destination. It expects
// assignments_ to be empty, which clear() ensures at the start of parse(), and it must run after
// the last check, when the unassigned masks are final.
void AttributeTransform::compile(const std::vector<FieldAssignment>& accepted) {
    terms_.resize(accepted.size());
    std::string inverse;
    for (size_t i = 0; i < accepted.size(); ++i) {
        const FieldAssignment& fa = accepted[i];
        // A new destination starts here; because the list is sorted, its terms are the termCount
        // entries from firstTerm on.
        if (assignments_.empty() || assignments_.back().destination != fa.dest) {
            symbols_[fa.dest].flags |= TransformSymbol::kAssigned;
            TransformAssignment ta;
            ta.destination = fa.dest;
            ta.keepMask = symbols_[fa.dest].unassignedMask;
            ta.firstTerm = i;
            assignments_.push_back(ta);
        }
        ++assignments_.back().termCount;
        TransformTerm& t = terms_[i];
        t.source = fa.source;
        t.mask = fieldMask(fa.sourceMsb - fa.sourceLsb + 1) << fa.sourceLsb;
        // Positive moves left, negative right. For "a[7:4]=b[3:0]" the mask is 0xF and the shift 4
        // - 0 = 4; the reverse direction gives mask 0xF0 and shift -4.
        t.shift = static_cast<int32_t>(fa.destLsb) - static_cast<int32_t>(fa.sourceLsb);
        const TransformSymbol& src = symbols_[fa.source];
        // A constant cannot be assigned to, so it has no counterpart in the inverse text. The
        // example above contributes "b[3:0]=a[7:4]".
        if (!(src.flags & TransformSymbol::kConstant)) {
            const TransformSymbol& dst = symbols_[fa.dest];
            if (!inverse.empty())
                inverse += ", ";
            inverse += src.name + rangeText(src, fa.sourceMsb, fa.sourceLsb) + "=" + dst.name +
                       rangeText(dst, fa.destMsb, fa.destLsb);
        }
    }
    inverse_ = inverse;
}

ParseResult AttributeTransform::parse(std::ostream& messages, const std::string& text, size_t begin, size_t end) {
    clear();
    text_ = text;
    std::vector<AssignmentSpec> list;
    const ParseResult syntax = ParseAssignmentList(messages, text, list, begin, end);
    if (!syntax.ok)
        return syntax;

    TransformParseContext ctx{messages, text_, {}, false};
    size_t failure = 0;
    if (!checkAssignments(ctx, list, failure)) {
        // Has to come before clear(), and shows the reader which names would have been accepted.
        if (ctx.unknownSymbolSeen)
            printSymbols(messages, false);
        // Also undoes the bit claims and constants left by the assignments that passed before the
        // failure.
        clear();
        // Uses the argument for the length because text_ is empty by now. A failure at or past the
        // end of the text is reported as `end`.
        return {false, failure >= text.size() ? end : failure};
    }
    compile(ctx.accepted);
    if (syntax.position != end) {
        TransformCheckStatus status;
        ctx.error(status, "Could not parse:-\n", syntax.position);
        // The assignments before the stop stay compiled; the caller sees the failure.
        return {false, syntax.position};
    }
    return {true, end};
}

// Works in two passes: new values are computed from the old ones and stored only afterwards. The
// order of assignments therefore does not matter, and "a=b, b=a" swaps the two values.
void AttributeTransform::apply() {
    for (TransformAssignment& a : assignments_) {
        // Terms of one destination never overlap and their bits are cleared here, so OR is enough
        // to combine them. For "a[7:4]=b[3:0]" with a = 0x12 and b = 0x0C, 0x02 is kept, 0xC << 4
        // is added, and the result is 0xC2.
        uint64_t v = values_[a.destination] & a.keepMask;
        for (size_t i = a.firstTerm, n = a.firstTerm + a.termCount; i < n; ++i) {
            const TransformTerm& t = terms_[i];
            const uint64_t s = values_[t.source] & t.mask;
            v |= t.shift > 0 ? s << t.shift : s >> -t.shift;
        }
        a.newValue = v;
    }
    for (const TransformAssignment& a : assignments_)
        values_[a.destination] = a.newValue;
}

bool AttributeTransform::isSymbolAssigned(size_t index) const {
    return index < symbols_.size() && (symbols_[index].flags & TransformSymbol::kAssigned);
}

bool AttributeTransform::isSymbolReferenced(size_t index) const {
    return index < symbols_.size() && (symbols_[index].flags & TransformSymbol::kReferenced);
}

// Union of the masks of the terms that read the symbol, so reading [3:0] and [7:4] gives 0xFF. An
// index out of range gives 0.
uint64_t AttributeTransform::referencedBits(size_t index) const {
    uint64_t bits = 0;
    for (const TransformTerm& t : terms_)
        if (t.source == index)
            bits |= t.mask;
    return index < symbols_.size() ? bits : 0;
}

uint64_t AttributeTransform::assignedBits(size_t index) const {
    if (index >= symbols_.size())
        return 0;
    // The unassigned mask starts with all 64 bits set, whatever the width, so the result is cut to
    // the bits the symbol has.
    return ~symbols_[index].unassignedMask & fieldMask(symbols_[index].width);
}

void AttributeTransform::printSymbols(std::ostream& os, bool withValues) const {
    auto group = [&](const char* heading, auto belongs) {
        const char* separator = "";
        bool any = false;
        for (size_t i = 0; i < symbols_.size(); ++i) {
            const TransformSymbol& s = symbols_[i];
            if (!belongs(s))
                continue;
            // The heading waits for the first match, so a group without members prints nothing,
            // not even a newline.
            if (!any)
                os << heading;
            any = true;
            os << separator << s.name << "[" << std::to_string(s.width - 1) << ":0]";
            if (withValues) {
                os << "=";
                printHexWithWidth(os, values_[i], s.width);
            }
            separator = ", ";
        }
        if (any)
            os << "\n";
    };
    const uint8_t rw = TransformSymbol::kReadable | TransformSymbol::kWritable;
    group("Destination and source symbols : ", [&](const TransformSymbol& s) { return (s.flags & rw) == rw; });
    group("Destination only symbols       : ", [&](const TransformSymbol& s) {
        return (s.flags & TransformSymbol::kWritable) && !(s.flags & TransformSymbol::kReadable);
    });
    group("Source symbols                 : ", [&](const TransformSymbol& s) {
        // A removed symbol has no flags and would pass the flag test, so the empty name is what
        // keeps it out. Constants appear in none of the three groups.
        return !s.name.empty() && !(s.flags & (TransformSymbol::kWritable | TransformSymbol::kConstant));
    });
}

// Writes the compiled form, which mirrors what apply() computes: the kept bits of the destination,
// then one masked and shifted source per term.
void AttributeTransform::printAssignments(std::ostream& os) const {
    for (const TransformAssignment& a : assignments_) {
        const TransformSymbol& d = symbols_[a.destination];
        os << std::setw(20) << d.name << "[" << std::to_string(d.width - 1) << ":0] = (current & ";
        print_0b_u64(os, Bits64{a.keepMask, d.width});
        os << ")";
        for (size_t i = a.firstTerm; i < a.firstTerm + a.termCount; ++i) {
            const TransformTerm& t = terms_[i];
            const TransformSymbol& s = symbols_[t.source];
            os << " | ((" << s.name << " & ";
            print_0b_u64(os, Bits64{t.mask, s.width});
            if (t.shift > 0)
                os << ") << " << std::to_string(t.shift) << ")";
            else if (t.shift < 0)
                os << ") >> " << std::to_string(-t.shift) << ")";
            else
                os << "))";
        }
        os << "\n";
    }
}

// Finds bits of equally named symbols that more than one transform assigns, and returns whether
// there were any. Each transform is compared with those before it in the list, so a pair is
// reported once, under the later one. Null entries are skipped.
bool ReportTransformConflicts(std::ostream& os,
                              const std::vector<std::pair<const AttributeTransform*, std::string>>& list) {
    struct Seen {
        uint64_t bits;
        const AttributeTransform* transform;
        std::string name;
    };
    std::map<std::string, std::vector<Seen>> seen;
    std::map<std::string, const AttributeTransform*> noted;
    auto bitWord = [](uint64_t bits) { return popcount(bits) == 1 ? "bit " : "bits "; };
    bool conflict = false;
    for (const auto& [transform, tname] : list) {
        if (!transform)
            continue;
        for (const TransformSymbol& s : transform->symbols()) {
            if (!(s.flags & TransformSymbol::kWritable) || !(s.flags & TransformSymbol::kAssigned))
                continue;
            // Only accepted assignments clear bits in the mask, so the complement is exactly what
            // this transform sets. If an earlier one set 0x0F and this one 0x3C, the overlap is
            // 0x0C, bits 2 and 3.
            const uint64_t bits = ~s.unassignedMask;
            std::vector<Seen>& entries = seen[s.name];
            bool first = true;
            for (const Seen& e : entries) {
                const uint64_t overlap = bits & e.bits;
                if (!overlap)
                    continue;
                if (first) {
                    os << s.name << " has " << bitWord(bits);
                    PrintBitList(os, bits);
                    os << " set by " << tname << ".\n"
                       << "However, this conflicts with some/all bits set by other transforms:-\n";
                    noted[tname] = transform;
                    first = false;
                }
                os << "    " << e.name << " conflicts on " << bitWord(overlap);
                PrintBitList(os, overlap);
                os << "\n";
                noted[e.name] = e.transform;
                conflict = true;
            }
            // Recorded even without a conflict, since a later transform may still collide with it.
            entries.push_back({bits, transform, tname});
        }
    }
    // Keyed by name, so the text of a transform that takes part in several conflicts is printed
    // once, after all of them.
    for (const auto& [name, transform] : noted)
        os << name << " is:-\n    " << transform->transformText() << "\n";
    return conflict;
}
