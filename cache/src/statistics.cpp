#include "cache/statistics.h"

#include "mfw/component_trace.h"

namespace cache {

namespace {
constexpr uint32_t U = RZO::v1::FIELD_UNSIGNED, B = RZO::v1::FIELD_BOOL;
}

void AllocLinefillTrace::defineFields() {
    defaultNameAndDescription("ALLOC_LINEFILL", "A line was filled from downstream or from a snooped cache.");
    addField("NS_ADDR", "The security world and address of the line, the MSB encodes the NS bit.", U, 8);
    addField("ENTRY_INDEX", "The entry index that was filled.", U, 4);
    addField("MEMORY_ATTRIBUTES", "The memory attributes of the access that filled the line.", U, 4);
    addField("MASTER_ID", "The master that caused the fill.", U, 4);
}
void AllocWriteTrace::defineFields() {
    defaultNameAndDescription("ALLOC_WRITE", "A whole line was written into the cache.");
    addField("NS_ADDR", "The security world and address of the line, the MSB encodes the NS bit.", U, 8);
    addField("ENTRY_INDEX", "The entry index that was written.", U, 4);
    addField("MEMORY_ATTRIBUTES", "The memory attributes of the write.", U, 4);
}
void EntryInvalidTrace::defineFields() {
    defaultNameAndDescription("ENTRY_BECOMES_INVALID", "An entry is now invalid. The cause could be any reason.");
    addField("ENTRY_INDEX", "The entry index that has become invalid.", U, 4);
}
void EntryDirtyTrace::defineFields() {
    defaultNameAndDescription("ENTRY_SET_DIRTY", "An entry became dirty or clean.");
    addField("ENTRY_INDEX", "The entry index.", U, 4);
    addField("DIRTY", "True when the entry is now dirty.", B, 1);
}
void MixedLineTrace::defineFields() {
    defaultNameAndDescription("ERROR_MIXED_ATTRIBUTES_LINE", "A request's attributes differ from the line's.");
    addField("ENTRY_INDEX", "The entry index of the line.", U, 4);
    addField("NS_ADDR", "The security world and address of the line, the MSB encodes the NS bit.", U, 8);
}
void MixedPageTrace::defineFields() {
    defaultNameAndDescription("ERROR_MIXED_ATTRIBUTES_PAGE",
                              "Attributes differ between page and lines in cache from the same page.");
    addField("NS_ADDR",
             "The security world and address of the first byte of the page, the MSB encodes the NS bit.", U, 8);
}
void AttributesMismatchTrace::defineFields() {
    defaultNameAndDescription("ArchMsg.Error.cached_attributes_mismatch",
                              "Accesses to one page use attributes that differ from those of its cached lines.");
    addField("NS_ADDR", "The security world and address of the page, the MSB encodes the NS bit.", U, 8);
    addField("ATTRIBUTES", "The attributes recorded for the page.", U, 4);
    addField("LINES", "The number of lines of the page in the cache.", U, 4);
}
void AttributesLineInfoTrace::defineFields() {
    defaultNameAndDescription("ArchMsg.Error.cached_attributes_mismatch#lineinfo",
                              "One cached line of a page whose attributes were found mixed.");
    addField("LINE_ADDR", "The address of the line.", U, 8);
    addField("TAG", "The tag word of the line.", U, 8);
}
void AccessTrace::defineFields() {
    addField("IS_SHARED", "The access was shareable.", B, 1);
    addField("IS_PRELOAD", "The access was a preload.", B, 1);
    addField("MASTER_ID", "The master that made the access.", U, 4);
    addField("LATENCY", "The latency of the access.", U, 8);
}
void NsSDirtyHitTrace::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.ns_s_dirty_hit",
                              "A line is held in both security worlds and one copy is dirty.");
    addField("PADDR", "The physical address.", U, 8);
    addField("ENTRY", "The entry of the accessed line.", U, 4);
    addField("TAG", "The tag of the accessed line.", U, 8);
    addField("OTHER_ENTRY", "The entry of the line in the other world.", U, 4);
    addField("OTHER_TAG", "The tag of the line in the other world.", U, 8);
}
void EntryAfterTrace::defineFields() {
    defaultNameAndDescription(getName(), "The state of an entry after an access.");
    addField("ENTRY", "The entry index.", U, 4);
    addField("ADDR", "The address of the access.", U, 8);
    addField("NS", "The access was non-secure.", B, 1);
    addField("OPERATION", "The ACE operation.", U, 4);
    addField("LINE_ADDR", "The address of the line.", U, 8);
    addField("LENGTH", "The length of the line.", U, 4);
    addField("DATA", "The line's data.", U, 0, 2048);
}
void AtomicSlaveTrace::defineFields() {
    defaultNameAndDescription("ATOMIC_SLAVE_ACCESS", "Information on a far atomic executed in the cache.");
    addField("MASTER", "ID of master which initiated the transaction", U, 4);
    addField("PADDR", "Physical address", U, 8);
    addField("NS", "Transaction is Non-Secure", B, 1);
    addField("OPERATION", "Type of atomic operation", U, 4);
    addField("ACCESS_RESULT", "Result of atomic access", U, 4);
}

Statistics::Statistics() {
    allocLinefill.defineFields();
    allocWrite.defineFields();
    entryInvalid.defineFields();
    entryDirty.defineFields();
    mixedLine.defineFields();
    mixedPage.defineFields();
    attributesMismatch.defineFields();
    attributesLineInfo.defineFields();
    readMiss.defineFields();
    writeMiss.defineFields();
    readHit.defineFields();
    writeHit.defineFields();
    nsSDirtyHit.defineFields();
    entryAfterRead.defineFields();
    entryAfterWrite.defineFields();
    entryAfterFarAtomic.defineFields();
    atomicSlave.defineFields();
    for (mfw::EventSourceBase* s : {static_cast<mfw::EventSourceBase*>(&readHit), static_cast<mfw::EventSourceBase*>(&writeHit),
                                    static_cast<mfw::EventSourceBase*>(&entryAfterRead),
                                    static_cast<mfw::EventSourceBase*>(&entryAfterWrite),
                                    static_cast<mfw::EventSourceBase*>(&entryAfterFarAtomic)})
        prevent_.addInput(&s->getActivationFlag());
}

Statistics::~Statistics() { prevent_.clearInputsWithoutUpdate(); }

std::vector<mfw::EventSourceBase*> Statistics::sources() {
    return {&allocLinefill, &allocWrite,    &entryInvalid,   &entryDirty,     &mixedLine,      &mixedPage,
            &attributesMismatch, &attributesLineInfo, &readMiss, &writeMiss,  &readHit,        &writeHit,
            &nsSDirtyHit,   &entryAfterRead, &entryAfterWrite, &entryAfterFarAtomic, &atomicSlave};
}

void Statistics::registerWith(mfw::ComponentTrace& trace) {
    for (mfw::EventSourceBase* s : sources()) trace.addTraceSource(s);
}

} // namespace cache
