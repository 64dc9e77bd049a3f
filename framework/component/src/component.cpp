/*
 * Keeps the named ports, children and interfaces of components, and prints what a component has
 * published. PortTable is an open-addressing hash table from name to Port pointer; both component
 * classes publish into one through publishInto, look names up with find, and read its sorted
 * listing when a lookup fails. Components own the children added to them and delete them on
 * destruction, while ports and interfaces are held by pointer only. In Component, control links
 * run from a parent's controlMaster_ to each child's "$control" port, which is why that port is
 * published in the constructor. Messages go to the control port's handler when one is bound,
 * otherwise to standard output. dbgPrintPortsOn asks a component for its port map through
 * "$extra_control_port" and folds array elements into ranges.
 */
#include "mfw/component.h"

#include "mfw/text.h"
#include "vqm/stream_buffers.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace mfw {

namespace {

// "name[index]", the index in decimal.
std::string elementName(const std::string& name, unsigned int index) {
    // Built in place: every element of every port array is published under one.
    char digits[12];
    // The largest 32-bit index, 4294967295, has ten digits, so the conversion fits the buffer and
    // its error code needs no check.
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, index);
    std::string out;
    out.reserve(name.size() + std::size_t(r.ptr - digits) + 2);
    out.append(name).append(1, '[').append(digits, r.ptr).append(1, ']');
    return out;
}

// mfw::Component's lookups name a signed index as the unsigned one publishing takes: -1 finds
// the element published as 4294967295.
std::string lookedUpName(const std::string& name, int index) {
    return elementName(name, static_cast<unsigned int>(index));
}

// The port-owning component names the index it was given, sign included: -1 looks for "irq[-1]",
// which no publication can make, so the lookup fails and says which element it looked for.
std::string signedElementName(const std::string& name, int index) {
    return name + "[" + std::to_string(index) + "]";
}

} // namespace

std::string indexedPortName(const std::string& name, unsigned int index) { return elementName(name, index); }

// Inverse of indexedPortName, accepting only the spelling that function makes. With array "irq"
// and count 8, "irq[5]" gives 5, while "irq[05]", "irq[]" and "irq[8]" give -1.
long indexedPortIndex(const std::string& port, const char* array, std::size_t count) {
    const std::size_t a = std::strlen(array);
    // The length test comes first: it makes port[a] a valid read and guarantees at least one
    // character between the brackets.
    if (port.size() < a + 3 || port.compare(0, a, array) != 0 || port[a] != '[' || port.back() != ']') return -1;
    const std::size_t from = a + 1, to = port.size() - 1;
    if (to - from > 1 && port[from] == '0') return -1;
    std::size_t i = 0;
    for (std::size_t k = from; k < to; ++k) {
        // Testing i against count before multiplying ends a long run of digits early instead of
        // letting i grow: for count 8, "irq[800]" stops at its second digit.
        if (port[k] < '0' || port[k] > '9' || i >= count) return -1;
        i = i * 10 + std::size_t(port[k] - '0');
    }
    // The last digit is added after the loop's final test, so the range is checked once more here.
    return i < count ? long(i) : -1;
}

// typeid on the dereferenced object gives its dynamic type, so a derived class reports its own
// name without overriding this.
std::string ComponentBase::getTypeName() const { return typeNameOf(typeid(*this)); }

// --- PortTable --------------------------------------------------------------

PortTable::~PortTable() { std::free(slots_); } // the names live in the slots' block

uint32_t PortTable::hashOf(std::string_view name) {
    // Eight bytes a step, every byte counted: array elements differ only in their last ones.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ name.size();
    const char* p = name.data();
    std::size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        // Copying through memcpy allows any alignment of the name. The value depends on the
        // machine's byte order, which is harmless as hashes stay within the table.
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    // The last one to seven bytes are padded with zeros. Names that differ only by trailing zero
    // bytes still start from different seeds, since the length went into h.
    if (n) std::memcpy(&w, p, n);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    // Folds high bits down, because the table picks a slot from the low bits alone.
    h ^= h >> 29;
    return static_cast<uint32_t>(h);
}

// Linear probing from the hash's home slot. Returns the live slot holding the name, or null once a
// never-used slot shows that the name cannot lie further on.
PortTable::Slot* PortTable::slotOf(std::string_view name, uint32_t hash) const {
    if (!slots_) return nullptr;
    // At least a quarter of the slots are free: every probe ends.
    for (uint32_t i = hash & mask_;; i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        if (!s.port) {
            // A removed slot has no port but carries kRemoved as its offset. The probe must pass
            // over it: a name that once collided here may sit beyond it.
            if (s.offset != kRemoved) return nullptr;
            continue;
        }
        // Hash and length are compared first, so the name bytes are seldom read for a slot that
        // doesn't match.
        if (s.hash == hash && s.length == name.size() &&
            (name.empty() || std::memcmp(names_ + s.offset, name.data(), name.size()) == 0))
            return &s;
    }
}

// Moves the live entries to a new block with room for one more name of nameBytes. Removed slots
// and the bytes of their names are left behind, so this is also how the table reclaims space; the
// slot count follows live_ alone and may stay the same or shrink.
void PortTable::grow(std::size_t nameBytes) {
    std::size_t liveBytes = 0;
    for (uint32_t i = 0; slots_ && i <= mask_; ++i)
        if (slots_[i].port) liveBytes += slots_[i].length;
    // Half full at most after growing; the names block doubles until the live names and the
    // new one fit.
    std::size_t count = 16;
    while (count < (std::size_t(live_) + 1) * 2) count *= 2;
    std::size_t room = nameRoom_ ? nameRoom_ : 256;
    while (room < liveBytes + nameBytes) room *= 2;
    // Offsets must stay below kRemoved or a live slot could read as a removed one. Both throws
    // happen before any member changes, so a failed growth leaves the table as it was.
    if (count > (std::size_t(1) << 31) || room > kRemoved) throw std::length_error("too many published ports");
    // One block: the slots, then the names.
    auto* slots = static_cast<Slot*>(std::malloc(count * sizeof(Slot) + room));
    if (!slots) throw std::bad_alloc();
    for (std::size_t i = 0; i < count; ++i) slots[i] = Slot{nullptr, 0, 0, 0};
    char* names = reinterpret_cast<char*>(slots + count);
    const uint32_t mask = uint32_t(count - 1);
    uint32_t at = 0;
    for (uint32_t i = 0; slots_ && i <= mask_; ++i) {
        const Slot& s = slots_[i];
        if (!s.port) continue;
        // The stored hash is reused, so names aren't hashed again. The new block has no removed
        // slots, and the first one without a port is free.
        uint32_t k = s.hash & mask;
        while (slots[k].port) k = (k + 1) & mask;
        if (s.length) std::memcpy(names + at, names_ + s.offset, s.length);
        slots[k] = Slot{s.port, s.hash, at, s.length};
        at += s.length;
    }
    // Freed only after the copying, which reads names from the old block. Slot pointers taken
    // before a growth are invalid from here on.
    std::free(slots_);
    slots_ = slots;
    mask_ = mask;
    // used_ counts live and removed slots together; after the rebuild no removed ones remain.
    used_ = live_;
    names_ = names;
    nameBytes_ = at;
    nameRoom_ = uint32_t(room);
}

// Returns false and changes nothing when the name is taken. The port must not be null, since a
// null port marks a slot as free; publishInto filters that case out.
bool PortTable::insert(std::string_view name, Port* port) {
    if (name.size() >= kRemoved / 2) throw std::length_error("port name too long");
    const uint32_t hash = hashOf(name);
    if (slotOf(name, hash)) return false;
    // Keeps used slots to three quarters. With 16 slots the twelfth goes in (48 is not above 48)
    // and the thirteenth grows the table (52 is). Removed slots count too, as they lengthen probes
    // just like live ones.
    if (!slots_ || (std::size_t(used_) + 1) * 4 > (std::size_t(mask_) + 1) * 3 ||
        std::size_t(nameBytes_) + name.size() > nameRoom_)
        grow(name.size());
    // Computed after a possible growth, which changes the mask. The first slot without a port will
    // do, even a removed one, because slotOf has already shown that the name is absent.
    uint32_t i = hash & mask_;
    while (slots_[i].port) i = (i + 1) & mask_;
    Slot& s = slots_[i];
    // A reused removed slot was counted when it was first filled.
    if (s.offset != kRemoved) ++used_;
    if (!name.empty()) std::memcpy(names_ + nameBytes_, name.data(), name.size());
    s = Slot{port, hash, nameBytes_, uint32_t(name.size())};
    nameBytes_ += uint32_t(name.size());
    ++live_;
    // Once made, the sorted listing is kept in step by insertions and removals instead of being
    // rebuilt.
    if (listing_) listing_->emplace(std::string(name), port);
    return true;
}

Port* PortTable::find(std::string_view name) const {
    const Slot* s = slotOf(name, hashOf(name));
    return s ? s->port : nullptr;
}

void PortTable::removeAt(Slot& s) {
    // Must come before the offset is overwritten, because nameAt finds the name through it.
    if (listing_) listing_->erase(std::string(nameAt(s)));
    s.port = nullptr;
    s.offset = kRemoved;
    // used_ stays as it is: the slot still takes part in probes until it is reused or the table is
    // rebuilt.
    --live_;
}

Port* PortTable::erase(std::string_view name) {
    Slot* s = slotOf(name, hashOf(name));
    if (!s) return nullptr;
    Port* p = s->port;
    removeAt(*s);
    return p;
}

// Finds a port by address, which takes a scan over the whole table. A port published as both "b"
// and "a" loses "a", the name that sorts first, and keeps "b", whatever slots they are in.
bool PortTable::eraseFirstOf(const Port* port) {
    Slot* first = nullptr;
    for (uint32_t i = 0; slots_ && i <= mask_; ++i) {
        Slot& s = slots_[i];
        if (s.port == port && port && (!first || nameAt(s) < nameAt(*first))) first = &s;
    }
    if (!first) return false;
    removeAt(*first);
    return true;
}

// Built on the first call, so tables that are never listed don't pay for a map. The returned
// reference also shows later insertions and removals.
const std::map<std::string, Port*>& PortTable::listing() const {
    if (!listing_) {
        auto made = std::make_unique<std::map<std::string, Port*>>();
        for (uint32_t i = 0; slots_ && i <= mask_; ++i)
            if (slots_[i].port) made->emplace(std::string(nameAt(slots_[i])), slots_[i].port);
        // Stored only when complete: an exception during filling leaves no partial listing to be
        // taken for a full one.
        listing_ = std::move(made);
    }
    return *listing_;
}

namespace {

void printFindPortFailure(const std::string& name, const std::string& path, const std::string& type,
                          const std::map<std::string, Port*>& ports) {
    std::cout << "findPort() failed for '" << name << "' in " << path << " (" << type << ")" << std::endl;
    std::cout << "Published ports are:" << std::endl;
    for (const auto& p : ports) std::cout << "\t" << p.first << "\t" << p.second->getTypeName() << std::endl;
}

// A null port is ignored. When the name is taken, the earlier port keeps it and the clash is
// reported. A port published under several names carries the latest, as setName runs on each call.
void publishInto(PortTable& ports, const std::string& name, Port* port, Node* owner) {
    if (!port) return;
    if (!ports.insert(name, port)) {
        std::cout << "publishPeerPort(" << name << ", " << port->getHierarchicalName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!" << std::endl;
    }
    port->setName(name);
    port->setParent(owner);
}

bool unpublishInstance(PortTable& ports, Port* port) { return ports.eraseFirstOf(port); }

Port* unpublishName(PortTable& ports, const std::string& name) { return ports.erase(name); }

void addInterface(ComponentWithPorts::HUVEMap& map, const std::string& own, const std::string& sub,
                  vrtapi::CAInterface* iface) {
    // An interface added to "cpu" with sub-name "regs" is keyed "cpu.regs", and with an empty one
    // just "cpu". emplace keeps an entry that already has the key.
    map.emplace(sub.empty() ? own : own + "." + sub, iface);
}

// Unlists the interface and hands it back without deleting it. The key is rebuilt from the name
// passed now, so it must match the one used when adding.
vrtapi::CAInterface* removeInterface(ComponentWithPorts::HUVEMap& map, const std::string& own,
                                     const std::string& sub) {
    auto it = map.find(sub.empty() ? own : own + "." + sub);
    if (it == map.end()) return nullptr;
    vrtapi::CAInterface* i = it->second;
    map.erase(it);
    return i;
}

// Deletes each distinct child once, in list order. Children may be listed
// twice by older callers; deleting one twice would free it twice.
void deleteChildren(std::list<ComponentBase*>& children) {
    std::list<ComponentBase*> list;
    // Emptying the member list first means a child's destructor that reaches back into it cannot
    // disturb the walk below.
    list.swap(children);
    // Most lists hold each child once: checked once, sorted, instead of each child against
    // every one before it.
    std::vector<ComponentBase*> sorted(list.begin(), list.end());
    // Sorting serves only to bring duplicates together; deletion walks the unsorted list to keep
    // its order.
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
        for (ComponentBase* c : list) delete c;
        return;
    }
    std::vector<ComponentBase*> done;
    for (ComponentBase* c : list) {
        // Nulls need the skip here because two of them count as duplicates and lead to this path.
        // On the quick path above, deleting a null does nothing.
        if (!c || std::find(done.begin(), done.end(), c) != done.end()) continue;
        done.push_back(c);
        delete c;
    }
}

} // namespace

// --- ComponentWithPorts -----------------------------------------------------

ComponentWithPorts::ComponentWithPorts(const std::string& name) { setName(name); }

ComponentWithPorts::~ComponentWithPorts() { deleteChildren(children); }

// A miss is reported and answered with the null port, so the result is always a usable reference.
// Callers that expect misses can use lookupPort, which prints nothing here and returns null.
Port& ComponentWithPorts::findPort(const std::string& name) {
    if (Port* p = lookupPort(name)) return *p;
    publishDeferredPorts();
    printFindPortFailure(name, getHierarchicalName(), getTypeName(), publishedPorts.listing());
    return getNullPort();
}

Port& ComponentWithPorts::findPortArrayElement(const std::string& name, int index) {
    return findPort(signedElementName(name, index));
}

Port* ComponentWithPorts::lookupPort(const std::string& name) {
    return publishedPorts.find(name);
}

Port* ComponentWithPorts::lookupPortArrayElement(const std::string& name, int index) {
    return lookupPort(signedElementName(name, index));
}

void ComponentWithPorts::childAdded(ComponentBase*) {}
void ComponentWithPorts::childRemoved(ComponentBase*) {}
void ComponentWithPorts::populateChildHUVEMaps(HUVEMap&, const std::string&) {}

void ComponentWithPorts::populateHUVEMap(HUVEMap& map, const std::string& prefix) {
    for (const auto& e : huveInterfaces) map.emplace(prefix + e.first, e.second);
    populateChildHUVEMaps(map, prefix);
}

// Takes ownership: the destructor deletes whatever is still listed. childAdded runs last, when the
// child is already listed and has its parent.
void ComponentWithPorts::addChild(ComponentBase* child) {
    if (!child) return;
    children.push_back(child);
    child->setParent(this);
    childAdded(child);
}

// Takes the child out wherever it is listed and deletes nothing, so the caller owns it again.
// childRemoved runs even if the child was not in the list.
void ComponentWithPorts::removeChild(ComponentBase* child) {
    children.remove(child);
    childRemoved(child);
}

bool ComponentWithPorts::publishPeerPort(const std::string& name, Port* port) {
    publishInto(publishedPorts, name, port, this);
    return true;
}

bool ComponentWithPorts::publishPortArrayElement(const std::string& name, Port* port, unsigned int index) {
    return publishPeerPort(indexedPortName(name, index), port);
}

Port* ComponentWithPorts::unpublishPort(const std::string& name) {
    publishDeferredPorts();
    return unpublishName(publishedPorts, name);
}
// Removes one name per call; a port published under several names needs a call for each.
bool ComponentWithPorts::unpublishPortInstance(Port* port) { return unpublishInstance(publishedPorts, port); }
void ComponentWithPorts::unpublishPortArray(const std::string& name, unsigned int count) {
    publishDeferredPorts();
    // Covers indices 0 to count - 1, and elements that aren't published are passed over.
    for (unsigned int i = 0; i < count; ++i) publishedPorts.erase(indexedPortName(name, i));
}

void ComponentWithPorts::addHUVEInterface(const std::string& subName, vrtapi::CAInterface* iface) {
    addInterface(huveInterfaces, getName(), subName, iface);
}
vrtapi::CAInterface* ComponentWithPorts::removeHUVEInterface(const std::string& subName) {
    return removeInterface(huveInterfaces, getName(), subName);
}

// --- Component --------------------------------------------------------------

// Collects text until a flush, then hands it to the component as a message; the text buffer
// keeps its capacity, so a message that fits the stream's buffer allocates nothing.
class Component::stream_t : public fsostream {
public:
    stream_t(Component* owner, int severity) : fsostream(256), owner_(owner), severity_(severity) {}

protected:
    void write_text(const char* text) override {
        // A flush with nothing collected produces no message.
        if (!text || !*text) return;
        text_.assign(text);
        owner_->message(text_, severity_);
    }

private:
    Component* owner_;
    int severity_;
    std::string text_;
};

const char* portMapBehaviourName() { return "$enumeratePorts"; }

namespace {
// internal_t's port and the probe in dbgPrintPortsOn both register their behaviour under this
// text, which must also equal what portMapBehaviourName returns.
const char* const kPortMapBehaviour = "$enumeratePorts";
using PortMapSig = const std::map<std::string, Port*>*();
} // namespace

struct Component::internal_t {
    struct slave_port_t : Port {
        slave_port_t() { addBehavior(kPortMapBehaviour, ports); }
        SlaveConnector<PortMapSig> ports;
    };
    explicit internal_t(Component* c) : owner(c) {}
    // The built-in answer to a port query: null makes dbgPrintPortsOn print that there are no
    // enumerable ports.
    const std::map<std::string, Port*>* noPorts() { return nullptr; }
    Component* owner;
    slave_port_t port;
};

static std::string afterLastColon(const std::string& name) {
    std::size_t c = name.rfind(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

// Changes only the last colon: "a:b:c" becomes "a:b.c", while afterLastColon gives "c" for it.
static std::string colonToDot(const std::string& name) {
    std::string s = name;
    std::size_t c = s.rfind(':');
    if (c != std::string::npos) s[c] = '.';
    return s;
}

Component::Component(const std::string& name, SimulationContext* context)
    : instancePath_(colonToDot(name)), context_(context) {
    setName(afterLastColon(name));
    // A local connector resolves to its own bindings and doesn't follow its links. A call arriving
    // here therefore stops at this component, and populateHUVEMap passes it on to the children
    // with a longer prefix.
    control_.populateHUVEMap.setLocal(true);
    control_.connectPortPair(controlMaster_);
    publishPeerPort("$control", &control_);
    internal_.reset(new internal_t(this));
    internal_->port.ports.setLocal(true);
    internal_->port.ports.bindImplementation(internal_.get(), &internal_t::noPorts);
    publishPeerPort("$extra_control_port", &internal_->port);
}

Component::~Component() {
    // Children go first, while the control ports and the other members they may still be linked to
    // exist.
    deleteChildren(children_);
    // Each stream holds a plain pointer to this component, so none may outlive it.
    for (auto& s : streams_) s.reset();
    internal_.reset();
}

std::ostream& Component::stream(int severity) {
    int i = severity + 2;
    // Severities -2 to 2 map to slots 0 to 4. Any other shares slot 3, so stream(7) writes with
    // severity 1.
    if (i < 0 || i > 4) i = 3;
    // Made on first use: most components never write to most of their streams.
    if (!streams_[i]) streams_[i].reset(new stream_t(this, i - 2));
    return *streams_[i];
}

Port& Component::findPort(const std::string& name) {
    if (Port* p = lookupPort(name)) return *p;
    publishDeferredPorts();
    printFindPortFailure(name, instancePath_, getTypeName(), publishedPorts_.listing());
    return getNullPort();
}

Port& Component::findPortArrayElement(const std::string& name, int index) {
    return findPort(lookedUpName(name, index));
}

Port* Component::lookupPort(const std::string& name) {
    return publishedPorts_.find(name);
}

Port* Component::lookupPortArrayElement(const std::string& name, int index) {
    return lookupPort(lookedUpName(name, index));
}

// Takes ownership, then links the child's "$control" port below controlMaster_, so control calls
// made there can reach it. The child must already have that port published.
void Component::addChild(ComponentBase* child) {
    if (!child) return;
    children_.push_back(child);
    child->setParent(this);
    controlMaster_.connectPortPair(child->findPort("$control"));
}

void Component::removeChild(ComponentBase* child) {
    children_.remove(child);
    // The child is still used here to find its port, so it must be removed before it is deleted,
    // not after.
    if (child) controlMaster_.disconnectFrom(child->findPort("$control"));
}

bool Component::publishPeerPort(const std::string& name, Port* port) {
    publishInto(publishedPorts_, name, port, this);
    return true;
}

bool Component::publishPeerPortIndexed(const std::string& name, unsigned int index, Port* port) {
    return publishPeerPort(indexedPortName(name, index), port);
}

Port* Component::unpublishPort(const std::string& name) {
    publishDeferredPorts();
    return unpublishName(publishedPorts_, name);
}
bool Component::unpublishPortInstance(Port* port) { return unpublishInstance(publishedPorts_, port); }
void Component::unpublishPortArray(const std::string& name, unsigned int count) {
    publishDeferredPorts();
    for (unsigned int i = 0; i < count; ++i) publishedPorts_.erase(indexedPortName(name, i));
}

void Component::addHUVEInterface(const std::string& subName, vrtapi::CAInterface* iface) {
    addInterface(huveInterfaces_, getName(), subName, iface);
}
vrtapi::CAInterface* Component::removeHUVEInterface(const std::string& subName) {
    return removeInterface(huveInterfaces_, getName(), subName);
}

void Component::populateHUVEMap(HUVEMap& map, const std::string& prefix) {
    // The keys already start with this component's name: prefix "top." and key "cpu.regs" give
    // "top.cpu.regs", and the children below get the prefix "top.cpu.".
    for (const auto& e : huveInterfaces_) map.emplace(prefix + e.first, e.second);
    if (!controlMaster_.populateHUVEMap.isUnbound()) {
        // A component without a name adds no level, so its children appear directly under the
        // prefix it was given.
        std::string p = getName().empty() ? prefix : prefix + getName() + ".";
        controlMaster_.populateHUVEMap.invokeA(map, p);
    }
}

// A bound handler takes over completely: nothing is printed and a severity of -2 does not abort
// here. Without one the text goes to standard output.
void Component::message(const std::string& text, int severity) {
    if (!control_.message.isUnbound()) {
        control_.message(text, severity);
        return;
    }
    const char* prefix = "";
    switch (severity) {
    case 0: prefix = "WARNING: "; break;
    case 1: prefix = "INFO: "; break;
    case 2: prefix = "DEBUG: "; break;
    case -1: prefix = "ERROR: "; break;
    case -2: prefix = "FATAL ERROR: "; break;
    default: break;
    }
    std::cout << prefix << text << std::endl;
    // std::abort doesn't flush streams; the std::endl above has already written the message out.
    if (severity == -2) std::abort();
}

void Component::printMessage(int severity, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformatString(format, ap);
    va_end(ap);
    // The text is complete by now, so percent signs that came in with an argument are not read as
    // format directives again.
    message(text, severity);
}

// --- Port listing -----------------------------------------------------------

namespace {

// Index of "base[n]" when n is a decimal below 4096 closing the name; else -1.
long arrayIndex(const std::string& name, std::size_t& open) {
    open = name.find('[');
    if (open == std::string::npos || open == 0 || open == name.size() - 1) return -1;
    std::size_t i = open + 1;
    long v = 0;
    std::size_t digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
        v = v * 10 + (name[i] - '0');
        // Checked at every digit, which keeps v small however long the run is and keeps the result
        // a valid index into Group's marks.
        if (v >= 4096) return -1;
        ++i;
        ++digits;
    }
    if (digits == 0 || i >= name.size() || name[i] != ']') return -1;
    return v;
}

// Array elements gathered for one output line. base includes the opening bracket, and marks holds
// a flag for each index that arrayIndex can return.
struct Group {
    bool open = false;
    std::string base;
    std::string protocol;
    std::vector<bool> marks = std::vector<bool>(4096, false);
};

// Writes the marked indices from high to low with neighbours joined: marks 0 to 3 and 7 on base
// "irq[" print as "irq[7, 3-0]". Does nothing when no group is open.
void printGroup(std::ostream& os, Group& g) {
    if (!g.open) return;
    std::string text = g.base;
    bool first = true;
    for (long hi = 4095; hi >= 0; --hi) {
        if (!g.marks[hi]) continue;
        long lo = hi;
        while (lo > 0 && g.marks[lo - 1]) --lo;
        if (!first) text += ", ";
        first = false;
        text += std::to_string(hi);
        if (lo != hi) text += "-" + std::to_string(lo);
        // Resumes below the range just written; the loop's own decrement steps past lo.
        hi = lo;
    }
    text += "]";
    os << "    " << std::setw(40) << text << " : " << g.protocol << "\n";
    // Closes the group and clears its marks, so the next array starts empty.
    g = Group();
}

struct master_port_t : Port {
    master_port_t() { addBehavior(kPortMapBehaviour, ports); }
    SlaveConnector<PortMapSig> ports;
};

} // namespace

void dbgPrintPortsOn(ComponentBase& component, std::ostream& os) {
    Port& extra = component.findPort("$extra_control_port");
    master_port_t probe;
    // The probe is a local object whose connector unlinks itself when destroyed, so no return path
    // leaves the component linked to it.
    probe.connectPortPair(extra);
    os << "Ports:-\n";
    if (probe.ports.isUnbound()) {
        os << "    <unable to fetch ports>\n";
        return;
    }
    const std::map<std::string, Port*>* ports = probe.ports();
    if (!ports) {
        os << "    <no enumerable ports>\n";
        return;
    }
    Group g;
    // The map is sorted by text, which puts "irq[10]" before "irq[2]" but keeps an array's
    // elements together. The marks restore the numeric order.
    for (const auto& e : *ports) {
        std::size_t open = 0;
        long idx = arrayIndex(e.first, open);
        const std::string& proto = e.second->getProtocolId();
        if (idx >= 0) {
            std::string base = e.first.substr(0, open + 1);
            // Since base ends in the bracket, "irq2[0]" doesn't pass for an element of "irq".
            if (g.open && e.first.compare(0, g.base.size(), g.base) != 0) printGroup(os, g);
            if (!g.open) {
                g.open = true;
                g.base = base;
                g.protocol = proto;
            }
            // An element whose protocol differs from its group's falls through to a line of its
            // own. With irq[0] and irq[1] on one protocol and irq[2] on another, the output is
            // "irq[1-0]" and then "irq[2]".
            if (proto == g.protocol) {
                g.marks[idx] = true;
                continue;
            }
        }
        // The pending group is written before this name, so lines come out in listing order.
        printGroup(os, g);
        os << "    " << std::setw(40) << e.first << " : " << proto << "\n";
    }
    // No later entry closes a group that is still open when the map ends.
    printGroup(os, g);
}

} // namespace mfw
