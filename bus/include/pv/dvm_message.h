// Distributed-virtual-memory messages: TLB, branch-predictor and instruction-cache maintenance,
// synchronisation and hints, with their two-word bus encoding and their log texts.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace DVM {

// The codes skip 5 and 7, the two class values for which makeMessage answers null. SimulatorKind,
// 10000, does not fit the three bits 14:12, so no first part read from the bus can select it.
enum MessageKind : uint32_t {
    TLBInvalidateKind = 0, BranchPredictorInvalidateKind = 1, PhysicalInstructionCacheInvalidateKind = 2,
    VirtualInstructionCacheInvalidateKind = 3, SyncKind = 4, HintKind = 6, SimulatorKind = 10000
};

// Several receivers' answers combine to the largest: "error" wins.
enum error_response_t : uint32_t { ok = 0, error = 2 };

// The printers take plain integers rather than enums, so a field taken from a message can be
// passed without a conversion, reserved codes included.
std::ostream& printKind(std::ostream& os, uint32_t kind);
std::ostream& printExceptionLevel(std::ostream& os, uint32_t level);
std::ostream& printSecurity(std::ostream& os, uint32_t security);
std::ostream& printDomain(std::ostream& os, uint32_t domain);
std::ostream& printErrorResponse(std::ostream& os, uint32_t response);

class Message {
public:
    explicit Message(uint32_t kind) : kind(kind) {}
    // makeMessage hands out a base pointer that its caller owns, so deleting through it must reach
    // the derived class.
    virtual ~Message() = default;
    virtual std::ostream& print(std::ostream& os) const = 0;
    // First part; the second part (0 when none) goes to `secondPart`.
    virtual uint64_t encode(uint64_t& secondPart) const = 0;
    // Fills an object whose class is already settled, so the class has to be chosen from the first
    // part beforehand. It returns nothing: whether the fields make sense is asked afterwards,
    // through the concrete class's isValid.
    virtual void decode(uint64_t firstPart, uint64_t secondPart) = 0;

    // Set once by the derived constructor. The dynamic type, not this value, selects print, encode
    // and decode, so writing another kind here does not turn the object into another message.
    uint32_t kind;
    uint32_t domain = 0; // 0 inner, 1 outer
};

// Exception levels: 0 hyp+guest, 1 reserved, 2 guest, 3 hyp, 4 monitor.
// Security: 0 s+ns, 1 reserved, 2 s, 3 ns.
class TLBInvalidate : public Message {
public:
    TLBInvalidate() : Message(TLBInvalidateKind) {}
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t& secondPart) const override;
    void decode(uint64_t firstPart, uint64_t secondPart) override;
    // Not virtual and not declared in Message, so code holding a base pointer must get to the
    // concrete type before it can ask.
    bool isValid() const;

    // Zero is a real code here and in security, not a mark for "unset": a fresh object reads as
    // hyp+guest and s+ns.
    uint32_t exceptionLevel = 0;
    uint32_t security = 0;
    // Presence is kept apart from the values because 0 can be a genuine vmid, asid or address.
    // Storing a vmid without setting this flag leaves the message saying it has none.
    bool vmidValid = false;
    bool asidValid = false;
    bool leaf = false;
    bool stage2Only = false;
    bool stage1Only = false;
    bool addressPresent = false;
    uint32_t asid = 0;
    uint32_t vmid = 0;
    uint64_t address = 0;
    uint64_t extension = 0;
};

class BranchPredictorInvalidate : public Message {
public:
    BranchPredictorInvalidate() : Message(BranchPredictorInvalidateKind) {}
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t& secondPart) const override;
    void decode(uint64_t firstPart, uint64_t secondPart) override;
    bool isValid() const { return true; }

    bool addressPresent = false;
    uint64_t virtualAddress = 0;
};

class PhysicalInstructionCacheInvalidate : public Message {
public:
    PhysicalInstructionCacheInvalidate() : Message(PhysicalInstructionCacheInvalidateKind) {}
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t& secondPart) const override;
    void decode(uint64_t firstPart, uint64_t secondPart) override;
    bool isValid() const;

    uint32_t security = 0;
    // The address and the index have a flag each, so either can be present without the other.
    bool physicalAddressPresent = false;
    bool virtualIndexPresent = false;
    uint64_t physicalAddress = 0;
    uint64_t virtualIndex = 0;
};

class VirtualInstructionCacheInvalidate : public Message {
public:
    VirtualInstructionCacheInvalidate() : Message(VirtualInstructionCacheInvalidateKind) {}
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t& secondPart) const override;
    void decode(uint64_t firstPart, uint64_t secondPart) override;
    bool isValid() const;

    uint32_t exceptionLevel = 0; // the raw two-bit field
    uint32_t security = 0;
    bool vmidValid = false;
    bool asidValid = false;
    bool addressPresent = false;
    uint32_t vmid = 0;
    uint32_t asid = 0;
    uint64_t virtualAddress = 0;
};

class Sync : public Message {
public:
    Sync() : Message(SyncKind) {}
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t& secondPart) const override;
    // Neither part is read, so domain keeps the value it had, 0 on a fresh object.
    void decode(uint64_t, uint64_t) override {}
    bool isValid() const { return true; }
};

class Hint : public Message {
public:
    Hint() : Message(HintKind) {}
    std::ostream& print(std::ostream& os) const override;
    uint64_t encode(uint64_t& secondPart) const override;
    void decode(uint64_t, uint64_t) override {}
    bool isValid() const { return true; }
};

// Bits 14:12 of the first part choose the class; 5 and 7 give null. The caller owns the message.
Message* makeMessage(uint64_t firstPart, uint64_t secondPart);

std::ostream& operator<<(std::ostream& os, const Message& m);

} // namespace DVM
