// PCIe address-translation service records (ATS, PRI, ATC invalidation) and their log texts.
#pragma once

#include "pv/transaction_attributes.h"

#include <cstdint>
#include <iosfwd>

namespace pv {

struct ATSTranslationEntry {
    uint64_t translatedAddress = 0;
    // 0 x, 1 w, 2 r, 3 global, 4 privileged, 5 untranslated access only (U), 6 no snoop (N),
    // 29:22 inexpressible, 30 outer, 31 inner follow
    uint32_t permissions = 0;
    uint32_t attributes = 0;  // an attribute word
    // Of an item that answers a permission fault: which of stage 1 (bit 0), stage 2 (bit 1) and
    // both together (bit 2) would grant the faulting access.
    uint8_t faultPermissions = 0;
};

class ATSTranslationRequest {
public:
    enum : uint32_t { Success = 0, UnsupportedRequest = 1, CompleterAbort = 4 };
    static constexpr uint32_t kMaxEntries = 8;

    ATSTranslationRequest(uint64_t untranslatedAddress, uint32_t translationsRequested, bool noWrite,
                          bool execute = false, bool privileged = false)
        : untranslatedAddress(untranslatedAddress), translationsRequested(translationsRequested), noWrite(noWrite),
          execute(execute), privileged(privileged) {}

    void setUnsupportedRequest() { status = UnsupportedRequest; }
    void setCompleterAbort() { status = CompleterAbort; }
    // `flags` are the entry's permission bits 6:0. False (nothing added) for a malformed range, a
    // size other than the first entry's, or a full list.
    bool addEntry(uint32_t flags, uint64_t first, uint64_t last, const TransactionAttributes& attributes,
                  bool innerFollowsAccess, bool outerFollowsAccess, uint8_t inexpressible);
    bool addUntranslatedEntry(bool bit4Flag, bool global, uint64_t first, uint64_t last, uint8_t inexpressible);
    std::ostream& print(std::ostream& os) const;

    const char* servicerId = nullptr;
    uint64_t servicerPayload[5] = {0, 0, 0, 0, 0};
    uint64_t untranslatedAddress;
    uint32_t translationsRequested;
    bool noWrite;
    bool execute;
    bool privileged;
    uint32_t status = Success;
    uint32_t entryCount = 0;
    uint64_t translationSize = 0; // 0: 2^64
    ATSTranslationEntry entries[kMaxEntries];
    // What the translation gave, also when it failed (the fault's event record is then in
    // servicerPayload[1..4]); 0 when it never reached the tables.
    uint64_t outputAddress = 0;
    uint32_t outputAttributes = 0;

private:
    bool append(uint64_t first, uint64_t last, uint32_t permissions, uint32_t attributes);
};

// The attributes of accesses through `entry`; low byte: inner type rewritten, next byte: outer.
uint32_t makeATSTranslatedAttributes(const ATSTranslationEntry& entry, TransactionAttributes& out,
                                     bool writeAllocate);

struct PRIRequest {
    PRIRequest(uint64_t pageAddress, uint32_t index, bool last, bool read, bool write, bool execute = false,
               bool privileged = false)
        : pageAddress(pageAddress), index(index), last(last), read(read), write(write), execute(execute),
          privileged(privileged) {}
    std::ostream& print(std::ostream& os) const;

    uint64_t pageAddress;
    uint32_t index;
    bool last, read, write, execute, privileged;
};

enum PRIResponseCode : uint32_t { success = 0, invalid_request = 1, response_failure = 15 };
std::ostream& operator<<(std::ostream& os, const PRIResponseCode& c);

struct PRIResponse {
    using response_code_t = PRIResponseCode;
    PRIResponse(uint32_t index, PRIResponseCode code) : index(index), responseCode(code) {}
    PRIResponse(uint32_t substreamId, uint32_t index, PRIResponseCode code)
        : index(index), substreamId(substreamId), responseCode(code) {}
    std::ostream& print(std::ostream& os) const;

    const char* servicerId = nullptr;
    uint64_t servicerPayload[5] = {0, 0, 0, 0, 0};
    uint32_t index;
    uint32_t substreamId = 0xFFFFFFFFu;
    PRIResponseCode responseCode;
};

// A page-group response to a device, without and with PASID.
inline PRIResponse initPRGResponse(uint32_t index, PRIResponseCode code) { return PRIResponse(index, code); }
inline PRIResponse initPRGResponseWithPASID(uint32_t substreamId, uint32_t index, PRIResponseCode code) {
    return PRIResponse(substreamId, index, code);
}

struct ATCInvalidate {
    std::ostream& print(std::ostream& os) const;

    uint64_t address = 0;
    uint32_t substreamId = 0xFFFFFFFFu;
    uint16_t rangeSizeLog2 = 12;
    uint16_t flags = 0; // bit 0 global
    uint32_t response = 0;
    uint32_t response2 = 0;
};

std::ostream& printSMMUTransactionPayload(std::ostream& os, const uint64_t payload[5]);
std::ostream& printPRIAutoResponsePayload(std::ostream& os, const uint64_t payload[5]);
void setPRIAutoResponsePayload(PRIResponse& record, uint64_t transactionId, bool full, bool abort, bool smmuen,
                               bool smmuenack, bool priqen, bool priqenack, bool priorProgrammingError,
                               bool secureStream);
std::ostream& printAddressRange(std::ostream& os, uint64_t address, uint64_t offsetMask);

std::ostream& operator<<(std::ostream& os, const ATSTranslationRequest& r);
std::ostream& operator<<(std::ostream& os, const PRIRequest& r);
std::ostream& operator<<(std::ostream& os, const PRIResponse& r);
std::ostream& operator<<(std::ostream& os, const ATCInvalidate& r);

} // namespace pv
