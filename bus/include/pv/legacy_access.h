// Transaction-object calls ("read", "write", "debugRead", "debugWrite") on a slave-side port,
// turned into requests that enter the same port's "doReadAccess"/"doWriteAccess".
#pragma once

#include "pv/bus_ports.h"
#include "pv/transaction.h"

#include <memory>
#include <string>

namespace mfw { class Component; }

namespace pv {

class pvbusmaster_t;

// The port, the owner's instance name (copied when the owner is built) and the owner; the
// adaptor that issues the requests is made on first use and kept for the rest of the run.
class LegacyAccessRecord {
public:
    LegacyAccessRecord(Bus& port, std::string name, mfw::Component* owner);
    ~LegacyAccessRecord();
    LegacyAccessRecord(const LegacyAccessRecord&) = delete;
    LegacyAccessRecord& operator=(const LegacyAccessRecord&) = delete;

    pvbusmaster_t& getAdaptor();
    // Null until the first transaction-object access.
    pvbusmaster_t* adaptor() const { return adaptor_.get(); }
    Bus& port() const { return *port_; }
    const std::string& name() const { return name_; }

private:
    friend void bindLegacyAccess(Bus& port, LegacyAccessRecord& record);
    // The behaviours bound with the record as context, as members: no callable on the heap.
    Tx_Result read(ReadTransaction t);
    Tx_Result write(WriteTransaction t);
    Tx_Result debugRead(ReadTransaction t);
    Tx_Result debugWrite(WriteTransaction t);

    Bus* port_;
    std::string name_;
    mfw::Component* owner_;
    std::unique_ptr<pvbusmaster_t> adaptor_;
};

Tx_Result legacyRead(LegacyAccessRecord* record, ReadTransaction t);
Tx_Result legacyWrite(LegacyAccessRecord* record, WriteTransaction t);
Tx_Result legacyDebugRead(LegacyAccessRecord* record, ReadTransaction t);
Tx_Result legacyDebugWrite(LegacyAccessRecord* record, WriteTransaction t);

// Binds `port`'s four transaction-object behaviours to the operations above with `record`.
void bindLegacyAccess(Bus& port, LegacyAccessRecord& record);

} // namespace pv
