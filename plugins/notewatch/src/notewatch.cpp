// The notewatch instance, its line compiler and its factory.
#include "notewatch.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <systemc>

#include "vqm/glob.h"
#include "vqm/strings.h"

namespace notewatch {

namespace forms = stepscribe::forms;

bool wildcardMatch(const std::string& pattern, const std::string& text) {
    return GlobStyleMatch(pattern, text, GlobSyntax::StarsAndQuestionMarks);
}

void splitList(const std::string& text, std::vector<std::string>& list) {
    SplitString(text, " \t\n", true, list, true);
}

// The category starts at the ninth character, after "ArchMsg" and one separator, and ends at the
// next dot or the end of the name. "ArchMsg.Error.bad_write" gives "Error". A name of eight
// characters or fewer has none and gives an empty string, which also keeps the search from
// starting past the end.
std::string Notewatch::SourceInfo::category() const {
    if (sourceName.size() <= 8)
        return std::string();
    const std::size_t dot = sourceName.find('.', 8);
    return sourceName.substr(8, dot == std::string::npos ? std::string::npos : dot - 8);
}

// ---- the factory --------------------------------------------------------------------------

const std::vector<vrtapi::HUVEParameterInfo_t>& parameterTable() {
    using vrtapi::HUVEParameterInfo_t;
    // The id in each row is what setParameters switches on, so a new row needs a case there or its
    // value is ignored.
    static const std::vector<HUVEParameterInfo_t> table = {
        HUVEParameterInfo_t(P_TRACE_FILE, "trace-file", vrtapi::HUVE_PARAM_STRING, "ArchMsg output file", 0, 0, 1, 1,
                            ""),
        HUVEParameterInfo_t(P_SUPPRESS_REPEATED, "suppress_repeated", vrtapi::HUVE_PARAM_BOOL,
                            "Suppress repeated messages from similar call sites", 0, 0, 1, 1, ""),
        HUVEParameterInfo_t(P_SUPPRESS_SOURCES, "suppress_sources", vrtapi::HUVE_PARAM_STRING,
                            "Space-separated list of components or events which should not be printed", 0, 0, 1, 1,
                            ""),
        HUVEParameterInfo_t(P_SUPPRESS_CATEGORIES, "suppress_categories", vrtapi::HUVE_PARAM_STRING,
                            "Space-separated list of categories which should not be printed", 0, 0, 1, 1, "Why"),
        HUVEParameterInfo_t(P_EXIT_ON_FIRST_OUTPUT, "exit_on_first_output", vrtapi::HUVE_PARAM_BOOL,
                            "exit simulation process after first message written", 0, 0, 1, 0, ""),
    };
    return table;
}

NotewatchPluginFactory::NotewatchPluginFactory() {
    registry_.registerInterface("PluginFactory0", 1, this);
}

vrtapi::HUVEReturn_t NotewatchPluginFactory::getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) {
    if (!infos)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    // Bounded by the reported count and by the table, so neither can cause a read past the rows.
    // The caller's array needs room for getNumberOfParameters() entries.
    for (uint32_t i = 0; i < getNumberOfParameters() && i < parameterTable().size(); ++i)
        infos[i] = parameterTable()[i];
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::CAInterface* NotewatchPluginFactory::instantiate(const char* name, uint32_t count,
                                                         const vrtapi::HUVEParameterValue_t* values) {
    // A null name becomes an empty one, since the constructor builds a string from it. The factory
    // keeps no pointer to the new object.
    return static_cast<RZO::v0::PluginInstance*>(new Notewatch(name ? name : "", count, values));
}

NotewatchPluginFactory& pluginFactory() {
    // Built at the first call and shared by all later ones, so callers always get the same
    // registry and the same address.
    static NotewatchPluginFactory factory;
    return factory;
}

// ---- the instance -------------------------------------------------------------------------

Notewatch::Notewatch(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values) : name_(name) {
    // Runs before any simulation is known. The two filter setters call updateSubscriptions, which
    // returns at once while system_ is null, so the patterns are merely stored until
    // RegisterSimulation.
    if (count)
        setParameters(count, values);
    registry_.registerInterface("PluginInstance0", 0, static_cast<RZO::v0::PluginInstance*>(this));
}

// The callbacks stay: the plugin manager releases the instance only once the simulation has
// ended and no source fires any more.
Notewatch::~Notewatch() { closeTraceFile(); }

// Values are applied in array order, so the later of two with the same id wins. Unknown ids are
// skipped, and a null array does nothing whatever the count says.
void Notewatch::setParameters(uint32_t count, const vrtapi::HUVEParameterValue_t* values) {
    for (uint32_t i = 0; values && i < count; ++i) {
        const vrtapi::HUVEParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case P_TRACE_FILE: setTraceFile(vrtapi::getText(v.stringValue)); break;
        // Read when a source's line is compiled, at its first event. A source that is already
        // compiled keeps the choice it was compiled with.
        case P_SUPPRESS_REPEATED: suppressRepeated_ = v.intValue != 0; break;
        case P_SUPPRESS_SOURCES: setSuppressSources(vrtapi::getText(v.stringValue)); break;
        case P_SUPPRESS_CATEGORIES: setSuppressCategories(vrtapi::getText(v.stringValue)); break;
        case P_EXIT_ON_FIRST_OUTPUT: exitOnFirstOutput_ = v.intValue != 0; break;
        default: break;
        }
    }
}

void Notewatch::setTraceFile(const std::string& name) {
    closeTraceFile();
    traceFile_ = name;
    // Set before the open is tried, so that both an empty name and a failed open leave a usable
    // stream.
    output_ = stdout;
    if (name.empty())
        return;
    // "w" empties an existing file; "e" closes the descriptor on exec, so child processes do not
    // inherit it.
    if (FILE* f = std::fopen(name.c_str(), "we")) {
        output_ = f;
        return;
    }
    // Never a write through a missing stream: the messages go to standard output instead.
    std::fprintf(stderr, "Notewatch: Error: Could not open output file '%s': %s; writing to standard output.\n",
                 name.c_str(), std::strerror(errno));
    // The run goes on, but it did not write what was asked of it: an error report, so the run
    // ends with a failed status.
    const std::string why = "trace-file '" + name + "' could not be opened: the messages go to standard output";
    // SystemC by default throws on an SC_ERROR report. With SC_DISPLAY alone it is printed and
    // counted, and this function returns normally.
    sc_core::sc_report_handler::set_actions("notewatch", sc_core::SC_ERROR, sc_core::SC_DISPLAY);
    sc_core::sc_report_handler::report(sc_core::SC_ERROR, "notewatch", why.c_str(), __FILE__, __LINE__);
}

// The process-wide streams are only flushed, because other code goes on using them; a file opened
// here is closed. Clearing output_ makes a second call do nothing, so setTraceFile and the
// destructor can both call it.
void Notewatch::closeTraceFile() {
    if (!output_)
        return;
    if (output_ == stdout || output_ == stderr)
        std::fflush(output_);
    else
        std::fclose(output_);
    output_ = nullptr;
}

void Notewatch::setSuppressSources(const std::string& text) {
    sourcePatterns_.clear();
    splitList(text, sourcePatterns_);
    updateSubscriptions();
}

void Notewatch::setSuppressCategories(const std::string& text) {
    categoryPatterns_.clear();
    splitList(text, categoryPatterns_);
    updateSubscriptions();
}

vrtapi::HUVEReturn_t Notewatch::RegisterSimulation(vrtapi::CAInterface* simulation) {
    if (!simulation)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    // The pointer is kept, because later filter changes walk the components again through it; it
    // has to stay valid as long as parameters may change.
    system_ = static_cast<RZO::v1::SystemTraceInterface*>(
        simulation->ObtainInterface(RZO::v1::SystemTraceInterface::IFNAME(), 0, nullptr));
    if (!system_)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    updateSubscriptions();
    return vrtapi::HUVE_STATUS_OK;
}

bool Notewatch::isWanted(const std::string& component, const std::string& message,
                         const std::string& category) const {
    // A source pattern may name a whole component or one message of it: "cpu0" drops everything
    // from that component, "cpu0.bad_write" just this message. One match in either list is enough
    // to drop.
    const std::string full = component + "." + message;
    for (const std::string& p : sourcePatterns_)
        if (wildcardMatch(p, component) || wildcardMatch(p, full))
            return false;
    for (const std::string& p : categoryPatterns_)
        if (wildcardMatch(p, category))
            return false;
    return true;
}

std::vector<std::unique_ptr<Notewatch::SourceInfo>> Notewatch::collectSources() {
    std::vector<std::unique_ptr<SourceInfo>> wanted;
    for (uint32_t i = 0; i < system_->getComponentCount(); ++i) {
        RZO::v1::ComponentTraceInterface* trace = system_->getComponentTrace(i);
        // Only a component offering revision 2 of its trace interface is traced.
        trace = trace ? static_cast<RZO::v1::ComponentTraceInterface*>(trace->ObtainInterface(
                            RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
                      : nullptr;
        const char* p = system_->getComponentPath(i);
        if (!trace || !p)
            continue;
        const std::string path = p;
        // First check with empty message and category, so a component suppressed as a whole is
        // skipped without looking at its sources.
        if (!isWanted(path, "", ""))
            continue;
        for (uint32_t j = 0; j < trace->getNumOfTraceSources(); ++j) {
            RZO::v1::TraceSource* source = trace->getTraceSource(j);
            // A missing source or a null name becomes an empty text, which the test below then
            // skips, so source is not null after it.
            const std::string name = source && source->getName() ? source->getName() : "";
            // A name of "ArchMsg" alone has no category to start at its ninth character.
            if (name.compare(0, 7, "ArchMsg") != 0 || name.size() <= 7)
                continue;
            std::unique_ptr<SourceInfo> s(new SourceInfo);
            s->sourceName = name;
            // The second dot parts category and message: "ArchMsg.Error.bad_write" leaves
            // "bad_write" here. Without it messageName stays empty and this finer filter is not
            // applied.
            const std::size_t dot = name.find('.', 8);
            if (dot != std::string::npos) {
                s->messageName = name.substr(dot + 1);
                if (!isWanted(path, s->messageName, s->category()))
                    continue;
            }
            s->owner = this;
            s->path = path;
            const uint32_t n = source->getNumFields();
            // One bit per field, all set: three fields give 7. From 32 fields on the mask is full,
            // since shifting a 32-bit value by 32 is undefined.
            s->mask = n >= 32 ? 0xffffffffu : (1u << n) - 1;
            s->source = source;
            wanted.push_back(std::move(s));
        }
    }
    return wanted;
}

void Notewatch::updateSubscriptions() {
    if (!system_)
        return;
    // The new list is compared with the current one instead of replacing it. A kept entry retains
    // its registration, its compiled line and the state of its repeat filter.
    std::vector<std::unique_ptr<SourceInfo>> wanted = collectSources();
    auto contains = [](const std::vector<std::unique_ptr<SourceInfo>>& list, const SourceInfo& s) {
        for (const auto& o : list)
            if (o->sameSubscription(s))
                return true;
        return false;
    };
    // An entry is erased only once its callback is gone. The source holds the entry's address as
    // user data, so if unregistering fails the entry has to stay alive.
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        if (!contains(wanted, **it) &&
            (!(*it)->eventClass || (*it)->eventClass->UnregisterCallback(&Notewatch::onTraceEvent, it->get()) == 0))
            it = subscriptions_.erase(it);
        else
            ++it;
    }
    for (auto& w : wanted) {
        if (contains(subscriptions_, *w))
            continue;
        w->eventClass = w->source->eventClassFor(w->mask);
        // The registered address is that of the heap object. Moving the unique_ptr into
        // subscriptions_, or the vector growing, does not change it.
        if (w->eventClass && w->eventClass->RegisterCallback(&Notewatch::onTraceEvent, w.get()) == 0) {
            subscriptions_.push_back(std::move(w));
            continue;
        }
        // If no callback can be registered, the source is asked directly, with the callback and
        // its user data passed as numbers. The error is printed only when that fails too, and the
        // source does not join subscriptions_ either way.
        if (!w->eventClass ||
            w->eventClass->sourceRequest(reinterpret_cast<uintptr_t>(&Notewatch::onTraceEvent),
                                         reinterpret_cast<uintptr_t>(w.get())) != 0)
            std::fprintf(stderr,
                         "Notewatch: Error: Can neither register a callback nor can trigger a state dump on trace "
                         "source %s.%s\n",
                         w->path.c_str(), w->sourceName.c_str());
    }
    // Short names relative to the longest common dotted prefix.
    std::string prefix;
    // The dot added to each path lets whole names be compared. For "top.cpu0." and "top.cpu1." the
    // common part is "top.cpu", cut back below to "top.", so the short names are "cpu0." and
    // "cpu1.". With one subscription the prefix is its whole path and the short name is empty.
    for (std::size_t i = 0; i < subscriptions_.size(); ++i) {
        const std::string p = subscriptions_[i]->path + ".";
        if (i == 0)
            prefix = p;
        else
            KeepCommonPrefix(prefix, p);
    }
    const std::size_t last = prefix.rfind('.');
    prefix.resize(last == std::string::npos ? 0 : last + 1);
    for (auto& s : subscriptions_)
        s->shortName = (s->path + ".").substr(prefix.size());
}

void Notewatch::onTraceEvent(void* user, const RZO::v1::EventClass*, const uint8_t* record) {
    SourceInfo& s = *static_cast<SourceInfo*>(user);
    Notewatch& self = *s.owner;
    // Compiled at the first event, when the short names of all subscriptions are settled. It has
    // to come before the key test, because compiling is also what creates the key.
    if (!s.line)
        s.line = self.compileSource(s);
    // True means the message repeats an earlier one, so it is dropped before any text is built.
    if (s.key && (*s.key)(record))
        return;
    self.buffer_.clear();
    s.line->render(self.buffer_, record);
    FILE* out = self.output_ ? self.output_ : stdout;
    std::fwrite(self.buffer_.data(), 1, self.buffer_.length(), out);
    // Flushed for each message, so that the text is there even if the process ends abruptly.
    std::fflush(out);
    // Any architectural message fails the run: the process ends here, through exit() so that
    // exit handlers run and open streams are flushed.
    if (self.exitOnFirstOutput_)
        std::exit(1);
}

// ---- the line compiler --------------------------------------------------------------------

namespace {

// Called while a line is rendered: stores the text length in *n and returns the text, which need
// not end in a zero byte. extra carries the address of the ValueNames that compilePlaceholder
// made.
const uint8_t* valueNameText(uint64_t* n, uint64_t offset, const uint8_t* record, uint64_t extra) {
    const ValueNames& f = *reinterpret_cast<const ValueNames*>(extra);
    // A one-byte field gives 0xff. Eight bytes are handled apart, as a shift by 64 is undefined.
    const uint64_t widthMask = f.size >= 8 ? ~0ull : (1ull << (8 * f.size)) - 1;
    uint64_t v = forms::readSized(record + offset, f.size);
    if (!f.ranges.empty()) {
        uint64_t bits = 0;
        // Each range is a shift and a mask: positive moves right, negative left, and the masked
        // parts are joined into one value. Shifts of 64 or more give 0, as C++ leaves them
        // undefined.
        for (const auto& r : f.ranges) {
            const int32_t sh = r.first;
            const uint64_t moved = sh >= 64 || sh <= -64 ? 0 : sh >= 0 ? v >> sh : v << -sh;
            bits |= moved & r.second;
        }
        v = bits & widthMask;
    }
    // The value is an index into the names: with "idle|busy", 1 prints "busy".
    if (v < f.names.size()) {
        *n = f.names[v].size();
        return reinterpret_cast<const uint8_t*>(f.names[v].data());
    }
    // An empty last name, as in "idle|busy|", means that values beyond the list print nothing
    // instead of a number.
    if (!f.names.empty() && f.names.back().empty()) {
        *n = 0;
        return nullptr;
    }
    // Otherwise hexadecimal at full field width, highest digit first: 0x12 in a two-byte field
    // prints "0012". With sizes up to 8 this needs 16 characters of scratch space.
    char* s = forms::scratch();
    for (uint64_t i = 0; i < 2 * f.size; ++i)
        s[i] = LineBuffer::hexDigit(static_cast<unsigned>(v >> (4 * (2 * f.size - 1 - i))) & 0xf);
    *n = 2 * f.size;
    return reinterpret_cast<const uint8_t*>(s);
}

// Where a keyword section begins: at the start of the text or after its first "\n"+word.
std::size_t sectionStart(const std::string& d, const char* word) {
    const std::size_t n = std::strlen(word);
    if (d.compare(0, n, word) == 0)
        return n;
    const std::size_t at = d.find(std::string("\n") + word);
    return at == std::string::npos ? std::string::npos : at + 1 + n;
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

} // namespace

// On entry i stands just behind "%{"; on return it is behind the closing "}", or at the end of an
// unclosed text. First come the name characters, then optional value names, bit ranges and
// modifiers, so "%{state:(idle|busy)}" prints a name and "%{state[7:4]}" four bits. Whatever
// cannot be resolved adds nothing to the line, and the caller goes on behind it.
void Notewatch::compilePlaceholder(SourceInfo& s, LineTemplate& t, const std::string& d, std::size_t& i) {
    std::string name;
    bool decimal = false, number = false, haveNames = false;
    std::vector<std::string> names;
    std::vector<std::pair<int32_t, uint64_t>> ranges;
    auto readNames = [&]() { // after "(": names up to ")"
        haveNames = true;
        std::string cur;
        for (; i < d.size(); ++i) {
            if (d[i] == '|' || d[i] == ')') {
                names.push_back(cur);
                cur.clear();
                if (d[i] == ')') {
                    ++i;
                    return;
                }
            } else {
                cur += d[i];
            }
        }
        // Reached when the text ends without ")": the name read so far still counts.
        names.push_back(cur);
    };
    auto addRange = [&](uint64_t hi, uint64_t lo) {
        // A width of 0 to 64 has a mask (0 to all ones); a range reversed by more than one
        // bit, or wider than the value, has none and is ignored.
        if (hi + 1 < lo || hi + 1 - lo > 64)
            return;
        const uint64_t w = hi + 1 - lo;
        // Ranges written earlier move up to make room for the new one, so the first stands
        // highest. For "[7:4.1:0]" the first is stored as shift 4, mask 0xf, and becomes shift 2,
        // mask 0x3c; the second is shift 0, mask 3. The value 0xA2 then gives 0x28 | 2 = 0x2A.
        for (auto& r : ranges) {
            r.second = w >= 64 ? 0 : r.second << w;
            r.first -= static_cast<int32_t>(w);
        }
        ranges.emplace_back(static_cast<int32_t>(lo), w >= 64 ? ~0ull : (1ull << w) - 1);
    };
    bool modifiers = false, done = false;
    while (i < d.size() && !done) {
        const char c = d[i];
        if (c == '}') {
            ++i;
            done = true;
        } else if (modifiers) {
            // After a colon or a name list, characters other than these three are skipped.
            ++i;
            if (c == 'd')
                decimal = true;
            else if (c == 'x')
                number = true;
            else if (c == '(')
                readNames();
        } else if (c == ':') {
            modifiers = true;
            ++i;
        } else if (c == '(') {
            ++i;
            readNames();
            modifiers = true;
        } else if (c == '[') {
            ++i;
            uint64_t hi = 0, lo = 0;
            bool second = false, any = false;
            for (; i < d.size(); ++i) {
                const char r = d[i];
                if (r == '}') {
                    break; // ends the placeholder too
                } else if (r == ']' || r == '.') {
                    // Without a digit there is no range, so "[]" adds nothing. A single number is
                    // both ends: "[5]" is bit 5.
                    if (any)
                        addRange(hi, second ? lo : hi);
                    hi = lo = 0;
                    second = any = false;
                    if (r == ']') {
                        ++i;
                        break;
                    }
                } else if (r == ':') {
                    second = true;
                } else if (r >= '0' && r <= '9') {
                    uint64_t& v = second ? lo : hi;
                    // Further digits are ignored once the number reaches a million. It thus stays
                    // below ten million, which fits the int32_t shift in addRange.
                    if (v < 1000000)
                        v = v * 10 + static_cast<uint64_t>(r - '0');
                    any = true;
                }
            }
        } else {
            name += c;
            ++i;
        }
    }
    const int32_t index = s.eventClass ? s.eventClass->GetValueIndex(name.c_str()) : -1;
    if (index < 0)
        return;
    const RZO::v1::EventFieldType* type = s.eventClass->getField(static_cast<uint32_t>(index));
    const uint64_t offset = s.eventClass->getFieldOffset(static_cast<uint32_t>(index));
    if (haveNames || !ranges.empty()) {
        // Named values and bit ranges are read as one integer, so the field must be 1, 2, 4 or 8
        // bytes wide. Otherwise, or without type information, the placeholder prints nothing.
        const uint16_t size = type ? type->getSize() : 0;
        if (size != 1 && size != 2 && size != 4 && size != 8)
            return;
        std::unique_ptr<ValueNames> v(new ValueNames);
        v->size = size;
        v->ranges = ranges;
        v->names = names;
        // The slot stores a bare address, so s.valueNames takes ownership in the next statement
        // and must live as long as the compiled line. The object stays in place when that vector
        // grows.
        t.addSlot(LineTemplate::RAW, 0, &valueNameText, offset, reinterpret_cast<uint64_t>(v.get()));
        s.valueNames.push_back(std::move(v));
        return;
    }
    // A setting on the whole template, so it is switched on for this field alone and then off
    // again; otherwise it would carry over to the fields after it.
    t.decimal = decimal;
    forms::compileField(t, type, offset, s.tables, number, true);
    t.decimal = false;
}

std::unique_ptr<LineTemplate> Notewatch::compileSource(SourceInfo& s) {
    std::unique_ptr<LineTemplate> t(new LineTemplate);
    const bool primary = s.primary();
    std::string indent;
    // The head of a primary line is fixed text: category "Error", short name "cpu0." and message
    // "bad_write" give "Error: cpu0.bad_write: ". The short name brings its own dot. Other lines
    // get an indent instead and so appear to continue the message above.
    if (primary) {
        t->appendText(s.category().c_str());
        t->appendText(": ");
        t->appendText(s.shortName.c_str());
        t->appendText(s.messageName.c_str());
        t->appendText(": ");
    } else {
        t->appendText("    ");
        indent = "    ";
    }
    const std::string d = s.source && s.source->getDescription() ? s.source->getDescription() : "";
    std::size_t i = sectionStart(d, "DISPLAY");
    if (i != std::string::npos) {
        while (i < d.size() && isSpace(d[i]))
            ++i;
        while (i < d.size()) {
            const char c = d[i];
            // A blank line ends the display section; what follows, such as a key section, is not
            // printed.
            if (c == '\n' && i + 1 < d.size() && d[i + 1] == '\n')
                break;
            if (c == '%' && i + 1 < d.size() && d[i + 1] == '{') {
                i += 2;
                compilePlaceholder(s, *t, d, i);
                continue;
            }
            t->appendText(&c, 1);
            if (c == '\n')
                t->appendText(indent.c_str());
            ++i;
        }
    } else {
        // Without a display section the description is printed as it is, followed by " name=value"
        // for each field of the event class.
        t->appendText(d.c_str());
        for (uint32_t f = 0; s.eventClass && f < s.eventClass->getNumFields(); ++f) {
            const RZO::v1::EventFieldType* type = s.eventClass->getField(f);
            t->appendText(" ");
            t->appendText(type ? type->getName() : "");
            t->appendText("=");
            forms::compileField(*t, type, s.eventClass->getFieldOffset(f), s.tables, false, true);
        }
    }
    t->appendText("\n");
    t->finish();

    if (primary) {
        // A field called "KEY" is used unless the description names another behind "PRIMARY KEY",
        // of which the first word counts. If the event class has no such field, no key is made and
        // repeats are printed.
        std::string key = "KEY";
        std::size_t k = sectionStart(d, "PRIMARY KEY");
        if (k != std::string::npos) {
            while (k < d.size() && isSpace(d[k]))
                ++k;
            std::size_t e = k;
            while (e < d.size() && !isSpace(d[e]))
                ++e;
            key = d.substr(k, e - k);
        }
        SourceInfo::createKeyCompare(s, s.eventClass ? s.eventClass->GetValueIndex(key.c_str()) : -1);
    } else {
        // "ArchMsg.Error.bad_write#1" belongs to "ArchMsg.Error.bad_write" of the same component.
        // The key made here refers to the primary's key, so that both are dropped together; it
        // receives null if the primary has none at this moment. The primary entry remains the
        // owner of its key.
        const std::string primaryName = s.sourceName.substr(0, s.sourceName.find('#'));
        for (const auto& o : subscriptions_)
            if (o->path == s.path && o->sourceName == primaryName) {
                s.key.reset(new KeyCompare_supplemental_event(o->key.get()));
                break;
            }
    }
    return t;
}

// Leaves s.key empty when there is no key field or repeats are not to be suppressed; onTraceEvent
// then prints each message.
void Notewatch::SourceInfo::createKeyCompare(SourceInfo& s, int32_t index) {
    if (index < 0 || !s.owner || !s.owner->suppressRepeated() || !s.eventClass)
        return;
    const RZO::v1::EventFieldType* type = s.eventClass->getField(static_cast<uint32_t>(index));
    const uint64_t offset = s.eventClass->getFieldOffset(static_cast<uint32_t>(index));
    // The comparison reads the field as one integer of its own size. For any other size, or an
    // unknown type, no key is set.
    switch (type ? type->getSize() : 0) {
    case 1: s.key.reset(new KeyCompare_impl<uint8_t>(offset)); break;
    case 2: s.key.reset(new KeyCompare_impl<uint16_t>(offset)); break;
    case 4: s.key.reset(new KeyCompare_impl<uint32_t>(offset)); break;
    case 8: s.key.reset(new KeyCompare_impl<uint64_t>(offset)); break;
    default: break;
    }
}

} // namespace notewatch
