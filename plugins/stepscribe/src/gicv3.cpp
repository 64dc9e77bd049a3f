// The GICv3/GICv4 interrupt controller's records: register accesses, LPI pending updates,
// messages between its units and the ITS's commands, table accesses and translations.
#include <cstring>
#include <functional>
#include <sstream>

#include "v8.h"

namespace stepscribe {

// ---- field decoders -----------------------------------------------------------------------

void SimpleTraceField::format(LineBuffer& b, const Field& f, const uint8_t* r) const {
    // Numbers are masked to their type and padded to its full width, so columns keep their size: a
    // U16 of 0x12 is written as 0x0012.
    switch (type_) {
    case TEXT: {
        // Bounded by the field's length word, never by a search for its terminator.
        const auto t = f.text(r);
        // The text also ends at a zero inside its length. The search is skipped for an empty text,
        // which has no bytes to look at.
        const void* nul = t.second ? std::memchr(t.first, 0, t.second) : nullptr;
        b.appendBytes(t.first, nul ? static_cast<const char*>(nul) - t.first : t.second);
        break;
    }
    case BOOL: b.appendBit(f.u(r) ? 1 : 0); break;
    case U8: b.appendBytes("0x", 2); b.appendHex(f.u(r) & 0xff, 2); break;
    case U16: b.appendBytes("0x", 2); b.appendHex(f.u(r) & 0xffff, 4); break;
    case U32: b.appendBytes("0x", 2); b.appendHex(f.u(r) & 0xffffffffu, 8); break;
    case U64: b.appendBytes("0x", 2); b.appendHex(f.u(r), 16); break;
    case ENUM: {
        // Looks up the name that bind() stored. A value without one is still written, so 26
        // appears as UNKNOWN_0x1a.
        const uint32_t v = static_cast<uint32_t>(f.u(r));
        const auto it = names_.find(v);
        if (it != names_.end()) {
            b.appendString(it->second);
        } else {
            std::ostringstream s;
            s << "UNKNOWN_0x" << std::hex << v;
            b.appendString(s.str());
        }
        break;
    }
    }
}

// Loads an enumeration's names and strips the beginning they all share, so CMD_INT and CMD_SYNC
// become INT and SYNC. Other types need no names, and without a source or field the table stays as
// it was, leaving format() to write the numeric form.
void SimpleTraceField::bind(RZO::v1::TraceSource* source, const char* fieldName) {
    if (type_ != ENUM || !source)
        return;
    const RZO::v1::EventFieldType* f = source->getFieldByName(fieldName);
    if (!f)
        return;
    for (const auto& e : enumNames(f))
        names_[e.first] = e.second;
    if (names_.empty())
        return;
    // Starts with the whole first name and shortens it against each entry in turn. As soon as
    // nothing is left in common, the names are kept whole.
    std::string prefix = names_.begin()->second;
    for (const auto& e : names_) {
        std::size_t n = 0;
        while (n < prefix.size() && n < e.second.size() && prefix[n] == e.second[n])
            ++n;
        prefix.resize(n);
        if (prefix.empty())
            return;
    }
    for (auto& e : names_)
        e.second.erase(0, prefix.size());
}

// ---- sources and rows ---------------------------------------------------------------------

namespace {

using T = SimpleTraceField::Type;

// The beginnings under which register access sources may be found. registerSet() tries each of
// them, and attach() passes over those the component does not have.
const char* const kPrefixes[] = {"GICv3_Distributor.",      "GICv3_Redistributor.",        "GICv3_CPUInterface.cpu.",
                                 "GICv3_CPUInterface.hyp.", "GICv3_CPUInterface.virtual.", "GICv3_ITS.",
                                 "GICv3_"};

// Bit flags for the low byte of Bound::kind, which may be combined: a 64-bit read is WIDE plus
// READ, that is 3. The record kind sits above them, from bit 8 up.
enum RegisterKind { WIDE = 1, READ = 2, UPDATE = 4 };

struct ItsField {
    const char* name;
    T type;
};

// Selects the line layout in onIts(). REGULAR writes each field with its label; the others have a
// fixed layout that reads fields by position.
enum Special { REGULAR, COMPLETE, DECODE, COLLECTION_MAP, COLLECTION_MAP_MONO, COLLECTION_UNMAP, TRANSLATE };

// Describes one source's line: the text it starts with, the fields in the order requested and the
// text it ends with. onIts() finds the row again through Bound::row.
struct ItsRow {
    const char* source;
    const char* head;
    std::vector<ItsField> fields;
    Special special;
    const char* tail;
};

// Built once, at the first call, and not changed afterwards, so the row addresses stored in the
// bindings stay good. The order of a row's fields is also their position in the subscription and
// in the decoders; for rows that are not REGULAR it must agree with the positions used in onIts().
const std::vector<ItsRow>& itsRows() {
    const T B = T::BOOL, U8 = T::U8, U16 = T::U16, U32 = T::U32, U64 = T::U64, E = T::ENUM, S = T::TEXT;
    static const std::vector<ItsRow> rows = {
        {"GICv3_CommandStart_MOVI", "EXEC MOVI", {{"DEVICE", U32}, {"ID", U32}, {"COLLECTION", U16}}, REGULAR, ""},
        {"GICv3_CommandStart_INT", "EXEC INT", {{"DEVICE", U32}, {"ID", U32}}, REGULAR, ""},
        {"GICv3_CommandStart_CLEAR", "EXEC CLEAR", {{"DEVICE", U32}, {"ID", U32}}, REGULAR, ""},
        {"GICv3_CommandStart_SYNC", "EXEC SYNC", {{"TARGET", U64}}, REGULAR, ""},
        {"GICv3_CommandStart_MAPD", "EXEC MAPD", {{"VALID", B}, {"DEVICE", U32}, {"ITT_ADDRESS", U64}, {"SIZE", U8}},
         REGULAR, ""},
        {"GICv3_CommandStart_MAPC", "EXEC MAPC", {{"VALID", B}, {"COLLECTION", U16}, {"TARGET", U64}}, REGULAR, ""},
        {"GICv3_CommandStart_MAPI", "EXEC MAPI", {{"DEVICE", U32}, {"ID", U32}, {"COLLECTION", U16}}, REGULAR, ""},
        {"GICv3_CommandStart_MAPVI", "EXEC MAPVI",
         {{"DEVICE", U32}, {"ID", U32}, {"PHYSICAL_ID", U32}, {"COLLECTION", U16}}, REGULAR, ""},
        {"GICv3_CommandStart_INV", "EXEC INV", {{"DEVICE", U32}, {"ID", U32}}, REGULAR, ""},
        {"GICv3_CommandStart_INVALL", "EXEC INVALL", {{"COLLECTION", U16}}, REGULAR, ""},
        {"GICv3_CommandStart_MOVALL", "EXEC MOVALL", {{"SOURCE", U64}, {"TARGET", U64}}, REGULAR, ""},
        {"GICv3_CommandStart_DISCARD", "EXEC DISCARD", {{"DEVICE", U32}, {"ID", U32}}, REGULAR, ""},
        {"GICv3_CommandStart_VMAPP", "EXEC VMAPP",
         {{"VALID", B}, {"VCPU", U16}, {"TARGET_ADDRESS", U64}, {"VPT_ADDRESS", U64}, {"SIZE", U8}}, REGULAR, ""},
        {"GICv3_CommandStart_VMAPI", "EXEC VMAPI", {{"DEVICE", U16}, {"VCPU", U16}, {"ID", U32}, {"PHYSICAL_ID", U32}},
         REGULAR, ""},
        {"GICv3_CommandStart_VMAPVI", "EXEC VMAPVI",
         {{"DEVICE", U16}, {"VCPU", U16}, {"ID", U32}, {"VIRTUAL_ID", U32}, {"PHYSICAL_ID", U32}}, REGULAR, ""},
        {"GICv3_CommandStart_VMOVI", "EXEC VMOVI", {{"DEVICE", U16}, {"VCPU", U16}, {"ID", U32}, {"PHYSICAL_ID", U32}},
         REGULAR, ""},
        {"GICv3_CommandStart_VMOVP", "EXEC VMOVP",
         {{"VCPU", U16}, {"TARGET_ADDRESS", U64}, {"SEQUENCE_NUM", U16}, {"ITS_LIST", U16}}, REGULAR, ""},
        {"GICv3_CommandStart_VINVALL", "EXEC VINVALL", {{"VCPU", U16}}, REGULAR, ""},
        {"GICv3_CommandStart_VSYNC", "EXEC VSYNC", {{"VCPU", U16}}, REGULAR, ""},
        {"GICv3_CommandComplete", "EXEC_END ", {{"COMMAND_TYPE", E}, {"ERROR", E}, {"SUCCESS", B}}, COMPLETE, ""},
        {"GICv3_TableWalk_Device", "TABLE_RD DEVICE", {{"DEVICE_ID", U32}, {"ITT_ADDRESS", U64}, {"INTERRUPT_BITS", U8}},
         REGULAR, ""},
        {"GICv3_TableWalk_VCPU", "TABLE_RD VCPU",
         {{"VCPU", U16}, {"TARGET", U64}, {"VPT_ADDRESS", U64}, {"VINTERRUPT_BITS", U8}}, REGULAR, ""},
        {"GICv3_TableWalk_ITT", "TABLE_RD ITT",
         {{"ITT_ADDRESS", U64}, {"ID", U32}, {"PHYSICAL_ID", U32}, {"COLLECTION_ID", U16}}, REGULAR, ""},
        {"GICv3_TableWalk_ITT_VLPI", "TABLE_RD ITT_VLPI",
         {{"ITT_ADDRESS", U64}, {"ID", U32}, {"PHYSICAL_ID", U32}, {"VCPU", U16}}, REGULAR, ""},
        {"GICv3_TableWalk_Collection", "TABLE_RD COLLECTION", {{"ID", U64}, {"TARGET", U64}}, REGULAR, ""},
        {"ArchMsg.Warning.GICv3_InvalidTargetAddress", "INVALID", {{"PROCESSOR_NUM", U64}}, REGULAR, ""},
        {"GICv3_TableWalk_DeviceInvalid", "TABLE_RD", {{"DEVICE_ID", U32}}, REGULAR, " FAULT"},
        {"GICv3_TableWalk_ITTInvalid", "TABLE_RD ITT", {{"ITT_ADDRESS", U64}, {"ID", U32}}, REGULAR, " FAULT"},
        {"GICv3_TableWalk_CollectionInvalid", "TABLE_RD COLLECTION", {{"ID", U16}}, REGULAR, " FAULT"},
        {"GICv3_CommandDecode", "DECODE 0x",
         {{"OFFSET", U32}, {"DATA_0", U64}, {"DATA_1", U64}, {"DATA_2", U64}, {"DATA_3", U64}, {"VALID", B},
          {"COMMAND_NAME", S}},
         DECODE, ""},
        {"GICv3_MAPDMap", "TABLE_WR DEVICE_MAP", {{"DEVICE_ID", U32}, {"ITT_ADDRESS", U64}, {"INTERRUPT_BITS", U8}},
         REGULAR, ""},
        {"GICv3_VMAPP_Map", "TABLE_WR VCPU_MAP", {{"VCPU", U16}, {"TARGET_ADDRESS", U64}, {"VPT_ADDRESS", U64}},
         REGULAR, ""},
        {"GICv3_VMAPP_Unmap", "TABLE_WR VCPU_UNMAP", {{"VCPU", U16}}, REGULAR, ""},
        {"GICv3_MAPDUnmap", "TABLE_WR DEVICE_UNMAP", {{"DEVICE_ID", U32}}, REGULAR, ""},
        {"GICv3_MAPCMap", "TABLE_WR COLLECTION_MAP ID:0x", {{"COLLECTION_ID", U16}, {"ADDRESS", U64}}, COLLECTION_MAP,
         ""},
        {"GICv3_MAPCMapMonolithic", "TABLE_WR COLLECTION_MAP ID:0x", {{"COLLECTION_ID", U16}, {"PROC_NUM", U32}},
         COLLECTION_MAP_MONO, ""},
        {"GICv3_MAPCUnmap", "TABLE_WR COLLECTION_UNMAP ID:0x", {{"COLLECTION_ID", U16}}, COLLECTION_UNMAP, ""},
        {"GICv3_VMAPI", "TABLE_WR ITT_VMAP",
         {{"DEVICE_ID", U32}, {"ITT_ADDRESS", U64}, {"ID", U32}, {"PHYSICAL_ID", U32}, {"VIRTUAL_ID", U32},
          {"VCPU", U16}},
         REGULAR, ""},
        {"GICv3_VMOVI", "TABLE_WR ITT_VREMAP",
         {{"DEVICE_ID", U32}, {"ID", U32}, {"VIRTUAL_ID", U32}, {"PHYSICAL_ID", U32}, {"OLD_VCPU", U16},
          {"NEW_VCPU", U16}, {"MOVE_REQUIRED", B}},
         REGULAR, ""},
        {"GICv3_MAPI", "TABLE_WR ITT_MAP",
         {{"DEVICE_ID", U32}, {"ITT_ADDRESS", U64}, {"ID", U32}, {"PHYSICAL_ID", U32}, {"COLLECTION_ID", U16}},
         REGULAR, ""},
        {"GICv3_DISCARD", "TABLE_WR ITT_UNMAP", {{"DEVICE_ID", U32}, {"ITT_ADDRESS", U64}, {"ID", U32}}, REGULAR, ""},
        {"GICv3_MOVI", "TABLE_WR ITT_REMAP",
         {{"DEVICE_ID", U32}, {"ITT_ADDRESS", U64}, {"ID", U32}, {"PHYSICAL_ID", U32}, {"OLD_COLLECTION_ID", U16},
          {"NEW_COLLECTION_ID", U16}, {"MOVE_REQUIRED", B}},
         REGULAR, ""},
        {"GICv3_ITS_TranslationStart", "TRANSLATE DeviceID:0x", {{"DEVICE_ID", U32}, {"EVENT_ID", U32}, {"START", B}},
         TRANSLATE, ""},
        {"GICv3_ITS_TranslationStatus", "TRANSLATE DeviceID:0x",
         {{"DEVICE_ID", U32}, {"EVENT_ID", U32}, {"SUCCESS", B}}, TRANSLATE, ""},
    };
    return rows;
}

// The kinds of one record, told apart by the subscription's context.
enum RecordKind { K_REGISTER, K_PENDING, K_COMMS, K_ITS };

} // namespace

// ---- the component binding ----------------------------------------------------------------

PerComponentGICv3::PerComponentGICv3(StepscribeWRX& owner, RZO::v1::ComponentTraceInterface* trace,
                                     const std::string& coreName, const std::string& ownName, Stream stream,
                                     const std::string& kind)
    : PerComponentRelated(owner, trace, coreName, ownName, std::move(stream)), kind_(kind) {}

// The part is built on first use and put on the list of line parts in the same step, so repeated
// calls do not enter it twice. part_ owns it; lineParts_ has only the pointer.
AsphorGICv3Part& PerComponentGICv3::part() {
    if (!part_) {
        part_.reset(new AsphorGICv3Part(owner_, *this, ownName_));
        lineParts_.push_back(part_.get());
    }
    return *part_;
}

bool PerComponentGICv3::attach(const char* source, const FieldRequest* fields, std::size_t n,
                               AsphorGICv3Part::Bound* b) {
    // Ownership is taken before anything can return, so the Bound is freed when the source is
    // missing or the subscription fails. After the call a caller may use its pointer only if the
    // part has kept the Bound.
    std::unique_ptr<AsphorGICv3Part::Bound> owned(b);
    // A component need not have all the sources that are tried, so a missing one is a success
    // without a message.
    if (!hasSource(source))
        return true;
    Subscription* s = nullptr;
    const bool ok = deferredWith(static_cast<Subscription::Handler>(&PerComponentGICv3::onRecord), source, fields, n, false, &s);
    // The record's handler reaches the Bound through the context pointer, and the part's list
    // keeps it alive for as long as the part exists.
    if (s) {
        s->context = b;
        part().bound.push_back(std::move(owned));
    }
    return ok;
}

void PerComponentGICv3::onRecord(const Subscription& s, const uint8_t* r) {
    // Records outside the window are dropped before any formatting.
    if (!inWindow() || !part_)
        return;
    const auto* b = static_cast<const AsphorGICv3Part::Bound*>(s.context);
    // Bits 8 and up tell which kind of record this is; the low byte has the register flags. A
    // 64-bit read has kind 3, which shifts to 0, the register case.
    switch (b->kind >> 8) {
    case K_REGISTER: part_->onRegister(s, r); break;
    case K_PENDING: part_->onPendingUpdate(s, r); break;
    case K_COMMS: part_->writeCommsLine(s, r); break;
    default: part_->onIts(s, r); break;
    }
    afterRecord();
    // An ITS command's lines leave when it completes.
    if ((b->kind >> 8) == K_ITS && static_cast<const ItsRow*>(b->row)->special == COMPLETE)
        owner_.flushAndAdvance();
}

namespace {
bool registerSet(bool reads, bool updatedValue,
                 const std::function<bool(const char*, const FieldRequest*, std::size_t, AsphorGICv3Part::Bound*)>& at) {
    // Tries seven beginnings in two widths, fourteen source names in all, such as
    // GICv3_ITS.MemoryMapped_Read64. A failure is remembered, but the remaining names are still
    // tried.
    bool ok = true;
    for (int wide = 0; wide < 2; ++wide)
        for (const char* prefix : kPrefixes) {
            const std::string source =
                std::string(prefix) + (reads ? "MemoryMapped_Read" : "MemoryMapped_Write") + (wide ? "64" : "");
            // The value stays at position 0 under either name, which is where onRegister() reads
            // it. Reads have no updated value, so they ask for VALUE whatever the option says.
            const FieldRequest fields[] = {{!reads && updatedValue ? "UPDATED_VALUE" : "VALUE"},
                                           {"REG_NAME"}, {"BANKED"}, {"A3"}, {"A2"}, {"A1"}, {"A0"}};
            // The callback takes ownership of this object, whether or not it can attach the
            // source.
            auto* b = new AsphorGICv3Part::Bound;
            b->kind = (K_REGISTER << 8) | (wide ? WIDE : 0) | (reads ? READ : 0);
            if (!at(source.c_str(), fields, 7, b))
                ok = false;
        }
    return ok;
}
} // namespace

bool PerComponentGICv3::attachRegisterWrites() {
    // Ensures that the part exists even when none of the sources is found.
    part();
    auto at = [this](const char* s, const FieldRequest* f, std::size_t n, AsphorGICv3Part::Bound* b) {
        return attach(s, f, n, b);
    };
    bool ok = registerSet(false, owner_.updatedRegisters(), at);
    for (int wide = 0; wide < 2; ++wide) {
        const FieldRequest fields[] = {{"VALUE"}, {"REG_NAME"}};
        auto* b = new AsphorGICv3Part::Bound;
        // These sources carry two fields only. The UPDATE flag tells onRegister() so, and keeps it
        // from reading the bank positions.
        b->kind = (K_REGISTER << 8) | UPDATE | (wide ? WIDE : 0);
        if (!attach(wide ? "GICv3_RegUpdated64" : "GICv3_RegUpdated32", fields, 2, b))
            ok = false;
    }
    return ok;
}

bool PerComponentGICv3::attachRegisterReads() {
    part();
    return registerSet(true, false, [this](const char* s, const FieldRequest* f, std::size_t n,
                                                  AsphorGICv3Part::Bound* b) { return attach(s, f, n, b); });
}

namespace {
// Positions used by writeCommsLine(): the command at 0, the length at 1 and the bytes at 2.
const FieldRequest kCommsFields[] = {{"COMMAND"}, {"DATA_LENGTH"}, {"DATA"}};
} // namespace

bool PerComponentGICv3::attachComms(const char* send, const char* receive) {
    part();
    bool ok = true;
    // Each source is paired with the word that opens its lines. The words are literals, so the
    // pointer kept in the Bound stays valid.
    for (const auto& src : {std::make_pair(send, "SEND"), std::make_pair(receive, "RECV")}) {
        auto* b = new AsphorGICv3Part::Bound;
        b->kind = K_COMMS << 8;
        b->direction = src.second;
        // The command names, whole, whatever the subscription's result. A command is one byte:
        // names are keyed by the value's low 8 bits, a later entry replacing an earlier one.
        if (RZO::v1::TraceSource* t = trace_->findTraceSource(src.first))
            for (const auto& e : enumNames(t->getFieldByName("COMMAND")))
                b->commands[e.first & 0xffu] = e.second;
        // Comes after the names are filled in, because attach() takes the Bound over and may
        // already have freed it on return.
        if (!attach(src.first, kCommsFields, 3, b))
            ok = false;
    }
    return ok;
}

bool PerComponentGICv3::attachCpuInterfaceComms() {
    return attachComms("GICv3_CPUInterface_Comms_Send", "GICv3_CPUInterface_Comms_Receive");
}

bool PerComponentGICv3::attachRedistributorComms() {
    return attachComms("GICv3_Redistributor_Comms_SendBelow", "GICv3_Redistributor_Comms_ReceiveBelow");
}

bool PerComponentGICv3::attachPendingUpdates() {
    part();
    auto* lpi = new AsphorGICv3Part::Bound;
    lpi->kind = K_PENDING << 8;
    // The virtual form below has VPTADDR between the two fields, so SETnCLEAR is at position 1
    // here and at 2 there. The vlpi flag tells onPendingUpdate() which one to use.
    const FieldRequest lpiFields[] = {{"INTERRUPT_ID"}, {"SETnCLEAR"}};
    bool ok = attach("GICv3_LPI_PendingUpdate", lpiFields, 2, lpi);
    auto* vlpi = new AsphorGICv3Part::Bound;
    vlpi->kind = K_PENDING << 8;
    vlpi->vlpi = true;
    const FieldRequest vlpiFields[] = {{"INTERRUPT_ID"}, {"VPTADDR"}, {"SETnCLEAR"}};
    if (!attach("GICv3_VLPI_PendingUpdate", vlpiFields, 3, vlpi))
        ok = false;
    return ok;
}

bool PerComponentGICv3::attachItsTrace() {
    part();
    bool ok = true;
    // Each table row becomes one subscription with a decoder per field, at the same index as the
    // field. A row that fails does not stop the rows after it.
    for (const ItsRow& row : itsRows()) {
        auto* b = new AsphorGICv3Part::Bound;
        b->kind = K_ITS << 8;
        // Stores the address of the table's own row, which is why the loop goes by reference: the
        // address of a copy would be stale after this pass.
        b->row = &row;
        std::vector<FieldRequest> fields;
        for (const ItsField& f : row.fields) {
            fields.push_back({f.name});
            b->decoders.emplace_back(f.type);
        }
        // Asked before attach(), which may free b. The decoders are given their names only if the
        // source exists and the last Bound kept by the part is this one, which proves that b is
        // still alive.
        const bool present = hasSource(row.source);
        if (!attach(row.source, fields.data(), fields.size(), b))
            ok = false;
        else if (present && !part_->bound.empty() && part_->bound.back().get() == b)
            for (std::size_t i = 0; i < row.fields.size(); ++i)
                b->decoders[i].bind(trace_->findTraceSource(row.source), row.fields[i].name);
    }
    return ok;
}

// ---- lines --------------------------------------------------------------------------------

namespace {

// Indexes the buffer tables below, with WRITER_KINDS as their size, so a new kind goes before it
// and needs a capacity at the same position.
enum WriterKind { MMIO_WRITE, MMIO_READ, WRITE_UPDATE, READ_UPDATE, PENDING_UPDATE, COMMS, ITS, WRITER_KINDS };

// Each record kind formats into one buffer of its own, shared by every GIC component.
LineBuffer& writerBuffer(WriterKind kind) {
    static const std::size_t kFirstCapacity[WRITER_KINDS] = {128, 128, 64, 64, 1024, 1024, 1024};
    // Only the addresses of these elements matter: each one is a distinct key for its buffer, and
    // the contents are not read.
    static const char kKinds[WRITER_KINDS] = {};
    return scratchLine(&kKinds[kind], kFirstCapacity[kind]);
}

} // namespace

AsphorGICv3Part::AsphorGICv3Part(Stepscribe& owner, PerComponent& binding, const std::string& traceName)
    : LinesPart(owner, binding) {
    // The space belongs to the prefix, so a part without a trace name starts its lines with no
    // stray blank.
    prefix_ = traceName.empty() ? std::string() : traceName + " ";
}

// Writes one line for register accesses and for updates alike. The flags in the low byte of kind
// decide the opening word, the bank text and the form of the value.
void AsphorGICv3Part::onRegister(const Subscription& s, const uint8_t* r) {
    const auto* b = static_cast<const Bound*>(s.context);
    const int kind = b->kind & 0xff;
    LineBuffer& out = writerBuffer(kind & UPDATE ? (kind & READ ? READ_UPDATE : WRITE_UPDATE)
                                                 : (kind & READ ? MMIO_READ : MMIO_WRITE));
    out.appendString(kind & READ ? "RR " : "R ");
    // The UPDATE test has to come first, since those subscriptions have no position 2. A banked
    // register gets its four affinity numbers, highest first: 0, 0, 1 and 2 give "rd_0_0_1_2."
    // ahead of the name.
    if (!(kind & UPDATE) && s[2].u(r)) {
        out.appendString("rd_");
        for (std::size_t a = 3; a <= 6; ++a) {
            out.appendDecimal8(static_cast<uint32_t>(s[a].u(r)));
            out.appendChar(a < 6 ? '_' : '.');
        }
    }
    const auto name = s[1].text(r);
    const void* nul = name.second ? std::memchr(name.first, 0, name.second) : nullptr;
    out.appendBytes(name.first, nul ? static_cast<const char*>(nul) - name.first : name.second);
    out.appendSpace();
    const uint64_t v = s[0].u(r);
    // There are three forms. A 32-bit value is one number, a 64-bit update is one long number, and
    // a 64-bit access is split into upper and lower half, as in 00000001:00000002.
    if (!(kind & WIDE)) {
        out.appendHex32(static_cast<uint32_t>(v));
    } else if (kind & UPDATE) {
        out.appendHex64(v);
    } else {
        out.appendHex32(static_cast<uint32_t>(v >> 32));
        out.appendChar(':');
        out.appendHex32(static_cast<uint32_t>(v));
    }
    out.appendChar('\n');
    lines_.addLine(out);
}

void AsphorGICv3Part::onPendingUpdate(const Subscription& s, const uint8_t* r) {
    const auto* b = static_cast<const Bound*>(s.context);
    LineBuffer& out = writerBuffer(PENDING_UPDATE);
    // In the virtual record VPTADDR takes position 1 and moves the flag to position 2.
    const bool set = s[b->vlpi ? 2 : 1].u(r) != 0;
    out.appendString(b->vlpi ? (set ? "VSETPEND " : "VCLRPEND ") : (set ? "SETPEND " : "CLRPEND "));
    out.appendHex32Prefixed(static_cast<uint32_t>(s[0].u(r)));
    if (b->vlpi) {
        out.appendString(" VPT_ADDR ");
        out.appendHex64Prefixed(s[1].u(r));
    }
    out.appendChar('\n');
    lines_.addLine(out);
}

void AsphorGICv3Part::writeCommsLine(const Subscription& s, const uint8_t* r) {
    const auto* b = static_cast<const Bound*>(s.context);
    // Cut to one byte to match the keys under which attachComms() stored the names.
    const uint8_t command = static_cast<uint8_t>(s[0].u(r));
    LineBuffer& out = writerBuffer(COMMS);
    out.appendString(b->direction);
    out.appendSpace();
    out.appendDecimal8(static_cast<uint32_t>(s[1].u(r)));
    out.appendSpace();
    const auto it = b->commands.find(command);
    if (it != b->commands.end()) {
        out.appendString(it->second);
    } else {
        std::ostringstream t;
        // Converted to unsigned because a uint8_t would be streamed as a character. Command 31
        // without a name becomes UNKNOWN_COMMAND_0x1f.
        t << "UNKNOWN_COMMAND_0x" << std::hex << unsigned(command);
        out.appendString(t.str());
    }
    out.appendSpace();
    // The number of bytes comes from the block's own length word, held to the field's room, and
    // not from DATA_LENGTH, which is only printed. Bytes are joined by colons in record order, and
    // an empty block adds nothing.
    const auto data = s[2].block(r);
    for (std::size_t i = 0; i < data.second; ++i) {
        if (i)
            out.appendChar(':');
        out.appendHex8(data.first[i]);
    }
    out.appendChar('\n');
    lines_.addLine(out);
}

void AsphorGICv3Part::onIts(const Subscription& s, const uint8_t* r) {
    const auto* b = static_cast<const Bound*>(s.context);
    const ItsRow& row = *static_cast<const ItsRow*>(b->row);
    const auto& d = b->decoders;
    LineBuffer& out = writerBuffer(ITS);
    // Every layout shares the row's opening and closing text; the switch fills in what lies
    // between them.
    out.appendString(row.head);
    switch (row.special) {
    case REGULAR:
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            out.appendLabel(row.fields[i].name);
            d[i].format(out, s[i], r);
        }
        break;
    case COMPLETE:
        // The command's name follows the opening text directly, without a label. The error at
        // position 1 is shown only when the success flag at position 2 is zero.
        d[0].format(out, s[0], r);
        if (s[2].u(r)) {
            out.appendString(" SUCCESS");
        } else {
            out.appendString(" ERROR ");
            d[1].format(out, s[1], r);
        }
        break;
    case DECODE:
        // The opening text already ends in 0x, so the offset is written as bare digits. The four
        // data words follow, and then the name at position 6 is written ahead of the result at
        // position 5.
        out.appendHex32(static_cast<uint32_t>(s[0].u(r)));
        out.appendSpace();
        for (std::size_t i = 1; i <= 4; ++i) {
            if (i > 1)
                out.appendChar(':');
            out.appendHex64(s[i].u(r));
        }
        out.appendSpace();
        d[6].format(out, s[6], r);
        out.appendString(s[5].u(r) ? " SUCCESS" : " ERROR");
        break;
    case COLLECTION_MAP:
    case COLLECTION_MAP_MONO:
    case COLLECTION_UNMAP:
        out.appendHex(s[0].u(r) & 0xffff, 4);
        // An unmap row has a single field, so position 1 must not be read for it.
        if (row.special != COLLECTION_UNMAP) {
            out.appendString(" TARGET:0x");
            // The processor number is a 32-bit field but is written in the 64-bit form, so both
            // kinds of target have the same width.
            out.appendHex64(row.special == COLLECTION_MAP ? s[1].u(r) : s[1].u(r) & 0xffffffffu);
        }
        break;
    case TRANSLATE:
        out.appendHex32(static_cast<uint32_t>(s[0].u(r)));
        out.appendString(" EventID:0x");
        out.appendHex32(static_cast<uint32_t>(s[1].u(r)));
        out.appendSpace();
        // Two sources share this layout, and the name of the third field tells them apart: a set
        // flag is written as START for the one and SUCCESS for the other. A flag of zero is
        // written as IGNORED for both.
        out.appendString(s[2].u(r) ? (std::strcmp(row.fields[2].name, "START") ? "SUCCESS" : "START") : "IGNORED");
        break;
    }
    // Empty for most rows; the rows for invalid table entries use it to end the line with FAULT.
    out.appendString(row.tail);
    out.appendChar('\n');
    lines_.addLine(out);
}

} // namespace stepscribe
