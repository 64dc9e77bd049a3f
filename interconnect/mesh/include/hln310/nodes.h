// The mesh's node components: one class template per node kind over the register record of one
// revision (rev3::HNF, rev1::HNF, ...), and the node set of a configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hln310/component_base.h"
#include "hln310/register.h"
#include "hln310/register_table.h"

namespace HLN310Interconnect {

class hln_base_config;
namespace rev3 {
struct CFGM;
struct DN;
struct HNF;
struct HNI;
struct SBSX;
struct MXP;
struct RNI;
struct RND;
struct RNSAM;
struct RA;
struct HA;
struct CXLA;
struct DT;
} // namespace rev3
namespace rev1 {
struct CFGM;
struct DN;
struct HNF;
struct HNI;
struct SBSX;
struct MXP;
struct RNI;
struct RND;
struct RNSAM;
struct RA;
struct HA;
struct CXLA;
struct DT;
} // namespace rev1


// The table of a block kind ("HNF", "MXP", ...) in revision 3 or 1; throws when unknown.
const RegisterTable& registerTable(const char* kind, unsigned revision);
// The row of a register name in a table, or -1.
int rowOf(const RegisterTable& table, const std::string& name);

// A node whose records are its kind's table rows; the bank holds their addresses, so a node
// never moves (nodes live on the heap behind owning pointers).
class TableNode : public ComponentBase {
public:
    TableNode(const char* kind, unsigned revision, std::string name = std::string());
    ~TableNode() override;
    TableNode(const TableNode&) = delete;
    TableNode& operator=(const TableNode&) = delete;

    // Enters the table into the bank (the node's own, normally) under the node's current name.
    virtual void defineRegisters(ComponentBase& bank);
    unsigned revision() const { return table_->revision; }
    const RegisterTable& table() const { return *table_; }
    // The node's own record of a register, or null when this revision has none.
    Register* record(const std::string& name);
    // The records in the block's record order; the record of table row i.
    std::vector<Register>& records() { return records_; }
    Register& rowRecord(uint32_t row) { return records_[table_->recordOf(row)]; }

protected:
    // Records of the names, in order; "A0..A9" stands for the run; names this revision lacks
    // are left out.
    std::vector<Register*> group(std::initializer_list<const char*> names);
    std::vector<Register*> group(const std::string& first, const std::string& last);
    // The n-th of a numbered family resolved once: null past its end.
    static Register* at(const std::vector<Register*>& v, uint32_t i) { return i < v.size() ? v[i] : nullptr; }
    // The register an accessor answers past its family: one per operation and node class (kind
    // and revision), made at its first use, shared by every node of the class, in no bank. A
    // value written into it stays for the next call past the end, on any node of the class.
    Register* placeholder(std::string_view operation) const;
    Register* atOrPlaceholder(const std::vector<Register*>& v, uint32_t i, std::string_view operation) const {
        return i < v.size() ? v[i] : placeholder(operation);
    }
    static void setOpen(const std::vector<Register*>& g, bool open);
    // The RNSAM's HN-F CAL mode: revision 1 enters its CAL-only rows when set.
    bool calRows_ = false;

private:
    const RegisterTable* table_;
    std::vector<Register> records_;
};

// The kind interfaces: every virtual operation of a node kind, its register definition first.
class CFGMInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual Register* childInfoRegister() = 0;
    virtual Register* childPointerRegister(uint32_t i) = 0;
    virtual Register* periphId01Register() = 0;
    virtual Register* periphId23Register() = 0;
    virtual Register* periphId45Register() = 0;
    virtual Register* periphId67Register() = 0;
    virtual Register* componentId01Register() = 0;
    virtual Register* componentId23Register() = 0;
    virtual const std::vector<Register*>& identificationRegisters() const = 0;
    virtual ~CFGMInterface() = default;
};

class DNInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual Register* vmfRndRegister(uint32_t i) = 0;
    virtual Register* vmfRnf0Register(uint32_t i) = 0;
    virtual void setVmfSecureOverride(bool open) = 0;
    virtual const std::vector<Register*>& vmfGroup() const = 0;
    // The VMF groups the register handler evaluates and binds, in both revisions.
    virtual uint32_t vmfCount() const = 0;
    virtual ~DNInterface() = default;
};

class HNFInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual Register* unitInfoRegister() = 0;
    virtual Register* ppuStatusRegister() = 0;
    virtual Register* sam6SnNodeIdRegister() = 0;
    virtual Register* slcTagAccessRegister() = 0;
    virtual Register* slcDataAccessRegister() = 0;
    virtual Register* rnPhysIdRegister(uint32_t i) = 0;
    virtual uint32_t rnPhysIdRegisterCount() const = 0;
    virtual void setQosSecureOverride(bool open) = 0;
    virtual void setCfgCtlSecureOverride(bool open) = 0;
    virtual void setPpuSecureOverride(bool open) = 0;
    virtual void setSlcLockSecureOverride(bool open) = 0;
    virtual void setSamSecureOverride(bool open) = 0;
    virtual void setSlcDebugSecureOverride(bool open) = 0;
    // The 3-bit size code of the unit information for a cache of that many bytes; the same on
    // every node.
    virtual uint32_t slcSizeCode(uint32_t bytes) const = 0;
    virtual const std::vector<Register*>& qosGroup() const = 0;
    virtual const std::vector<Register*>& ppuGroup() const = 0;
    virtual const std::vector<Register*>& slcLockGroup() const = 0;
    virtual const std::vector<Register*>& samGroup() const = 0;
    virtual const std::vector<Register*>& slcDebugGroup() const = 0;
    virtual ~HNFInterface() = default;
};

class HNIInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual void setSamSecureOverride(bool open) = 0;
    virtual void setCfgCtlSecureOverride(bool open) = 0;
    virtual ~HNIInterface() = default;
};

class SBSXInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual ~SBSXInterface() = default;
};

class XPInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual Register* childInfoRegister() = 0;
    virtual Register* devicePortConnectInfoRegister(uint32_t port) = 0;
    virtual Register* childPointerRegister(uint32_t i) = 0;
    virtual Register* sysCoAckStatusRegister(uint32_t port) = 0;
    virtual void setQosSecureOverride(bool open) = 0;
    virtual ~XPInterface() = default;
};

// RN-I and RN-D share their operations.
class RNIInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual void setCfgCtlSecureOverride(bool open) = 0;
    virtual void setPortControlSecureOverride(bool open) = 0;
    virtual void setQosSecureOverride(bool open) = 0;
    virtual const std::vector<Register*>& qosGroup() const = 0;
    virtual ~RNIInterface() = default;
};

class RNDInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual void setCfgCtlSecureOverride(bool open) = 0;
    virtual void setPortControlSecureOverride(bool open) = 0;
    virtual void setQosSecureOverride(bool open) = 0;
    virtual const std::vector<Register*>& qosGroup() const = 0;
    virtual ~RNDInterface() = default;
};

class RNSAMInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    // Set before defineRegisters: revision 1 enters eight more rows and a wider count mask.
    virtual void setHnfCalMode(bool flag) = 0;
    // The register handler's name for it.
    void setCalFlag(bool flag) { setHnfCalMode(flag); }
    virtual bool hnfCalMode() const = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual Register* unitInfoRegister() = 0;
    virtual Register* gicMemRegionRegister() = 0;
    virtual Register* hnCountRegister() = 0;
    virtual Register* nonHashNodeIdRegister() = 0;
    virtual Register* sysCacheGroupRegionRegister(uint32_t i) = 0;
    virtual Register* nonHashMemRegionRegister(uint32_t i) = 0;
    virtual Register* hnNodeIdRegister(uint32_t i) = 0;
    virtual Register* nonHashTargetNodeIdRegister(uint32_t i) = 0;
    virtual Register* cmlPortAggrModeCtrlRegister(uint32_t i) = 0;
    virtual Register* cmlPortAggrGroupRegister(uint32_t i) = 0;
    virtual uint64_t cmlPortAggrAddMask(uint32_t group) const = 0;
    virtual void setMemRegionSecureOverride(bool open) = 0;
    virtual const std::vector<Register*>& memRegionGroup() const = 0;
    virtual ~RNSAMInterface() = default;
};

class CXRAInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual Register* samAddrRegionRegister0() = 0;
    virtual Register* samAddrRegionRegister1() = 0;
    virtual Register* samAddrRegionRegister2() = 0;
    virtual Register* samAddrRegionRegister3() = 0;
    virtual Register* samAddrRegionRegister4() = 0;
    virtual Register* samAddrRegionRegister5() = 0;
    virtual Register* samAddrRegionRegister6() = 0;
    virtual Register* samAddrRegionRegister7() = 0;
    virtual Register* rnfLdidToRaidRegister(uint32_t i) = 0;
    // Link 0..2, status 0 (control) or 1 (status); null otherwise.
    virtual Register* cxprtclLinkRegister(uint32_t link, uint32_t status) = 0;
    virtual ~CXRAInterface() = default;
};

class CXHAInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual Register* haIdRegister() = 0;
    virtual Register* rnfRaidToLdidRegister(uint32_t i) = 0;
    virtual Register* rnfRaidToLdidValRegister() = 0;
    virtual Register* cxprtclLinkRegister(uint32_t link, uint32_t status) = 0;
    virtual ~CXHAInterface() = default;
};

class CXLAInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual void setSecureGroupOverride(bool open) = 0;
    virtual const std::vector<Register*>& secureGroup() const = 0;
    virtual ~CXLAInterface() = default;
};

class DTInterface {
public:
    virtual void defineRegisters(ComponentBase& bank) = 0;
    virtual Register* nodeInfoRegister() = 0;
    virtual ~DTInterface() = default;
};

// A kind base: the common base with the node's table, then the kind interface. The handler
// holds and destroys nodes through it.
template <class Interface>
class KindBase : public TableNode, public Interface {
public:
    using TableNode::TableNode;
    void defineRegisters(ComponentBase& bank) override { TableNode::defineRegisters(bank); }
};

class GCComponentBase : public KindBase<CFGMInterface> {
protected:
    GCComponentBase(const char* kind, unsigned revision) : KindBase(kind, revision, "GC") {}
};
class DVMComponentBase : public KindBase<DNInterface> {
protected:
    DVMComponentBase(const char* kind, unsigned revision) : KindBase(kind, revision, "DVM") {}
};
class HNFComponentBase : public KindBase<HNFInterface> {
protected:
    using KindBase::KindBase;
};
class HNIComponentBase : public KindBase<HNIInterface> {
protected:
    using KindBase::KindBase;
};
class SBSXComponentBase : public KindBase<SBSXInterface> {
protected:
    using KindBase::KindBase;
};
class XPComponentBase : public KindBase<XPInterface> {
protected:
    using KindBase::KindBase;
};
class RNIComponentBase : public KindBase<RNIInterface> {
protected:
    using KindBase::KindBase;
};
class RNDComponentBase : public KindBase<RNDInterface> {
protected:
    using KindBase::KindBase;
};
class RNSAMComponentBase : public KindBase<RNSAMInterface> {
protected:
    RNSAMComponentBase(const char* kind, unsigned revision) : KindBase(kind, revision, "RNSAM") {}
};
class CXRAComponentBase : public KindBase<CXRAInterface> {
protected:
    using KindBase::KindBase;
};
class CXHAComponentBase : public KindBase<CXHAInterface> {
protected:
    using KindBase::KindBase;
};
class CXLAComponentBase : public KindBase<CXLAInterface> {
protected:
    using KindBase::KindBase;
};
class DTCComponentBase : public KindBase<DTInterface> {
protected:
    DTCComponentBase(const char* kind, unsigned revision) : KindBase(kind, revision, "DTC") {}
};

// Configuration master: discovery root.
class GCComponentImpl : public GCComponentBase {
public:
    explicit GCComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return nodeInfo_; }
    Register* childInfoRegister() override { return childInfo_; }
    // Pointers 0..255, no placeholder: callers pass indices below the crosspoint count.
    Register* childPointerRegister(uint32_t i) override { return at(childPointers_, i); }
    Register* periphId01Register() override { return ids_[0]; }
    Register* periphId23Register() override { return ids_[1]; }
    Register* periphId45Register() override { return ids_[2]; }
    Register* periphId67Register() override { return ids_[3]; }
    Register* componentId01Register() override { return ids_[4]; }
    Register* componentId23Register() override { return ids_[5]; }
    // The six identification registers, for the secure-access control.
    const std::vector<Register*>& identificationRegisters() const override { return ids_; }

private:
    Register *nodeInfo_, *childInfo_;
    std::vector<Register*> childPointers_, ids_;
};

class DVMComponentImpl : public DVMComponentBase {
public:
    explicit DVMComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return nodeInfo_; }
    Register* vmfRndRegister(uint32_t i) override { return atOrPlaceholder(rnd_, i, "vmfRndRegister"); }
    Register* vmfRnf0Register(uint32_t i) override { return atOrPlaceholder(rnf0_, i, "vmfRnf0Register"); }
    void setVmfSecureOverride(bool open) override { setOpen(vmf_, open); }
    const std::vector<Register*>& vmfGroup() const override { return vmf_; }
    // VMF groups the handler evaluates: 4 in both revisions.
    uint32_t vmfCount() const override { return 4; }

private:
    Register* nodeInfo_;
    std::vector<Register*> rnd_, rnf0_, vmf_;
};

class HNFComponentImpl : public HNFComponentBase {
public:
    explicit HNFComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return nodeInfo_; }
    Register* unitInfoRegister() override { return unitInfo_; }
    Register* ppuStatusRegister() override { return ppuStatus_; }
    Register* sam6SnNodeIdRegister() override { return sam6Sn_; }
    Register* slcTagAccessRegister() override { return slcTag_; }
    Register* slcDataAccessRegister() override { return slcData_; }
    // 0..63 in revision 3, 0..31 in revision 1; the placeholder beyond.
    Register* rnPhysIdRegister(uint32_t i) override { return atOrPlaceholder(physIds_, i, "rnPhysIdRegister"); }
    uint32_t rnPhysIdRegisterCount() const override { return uint32_t(physIds_.size()); }
    void setQosSecureOverride(bool open) override { setOpen(qos_, open); }
    void setCfgCtlSecureOverride(bool open) override { setOpen(cfgCtl_, open); }
    void setPpuSecureOverride(bool open) override { setOpen(ppu_, open); }
    void setSlcLockSecureOverride(bool open) override { setOpen(slcLock_, open); }
    void setSamSecureOverride(bool open) override { setOpen(sam_, open); }
    void setSlcDebugSecureOverride(bool open) override { setOpen(slcDebug_, open); }
    // 3-bit size code of the unit-information register: 128 KiB 1 .. 4 MiB 7, else 0.
    uint32_t slcSizeCode(uint32_t bytes) const override;
    // The override groups, for tests and the debugger.
    const std::vector<Register*>& qosGroup() const override { return qos_; }
    const std::vector<Register*>& ppuGroup() const override { return ppu_; }
    const std::vector<Register*>& slcLockGroup() const override { return slcLock_; }
    const std::vector<Register*>& samGroup() const override { return sam_; }
    const std::vector<Register*>& slcDebugGroup() const override { return slcDebug_; }

private:
    Register *nodeInfo_, *unitInfo_, *ppuStatus_, *sam6Sn_, *slcTag_, *slcData_;
    std::vector<Register*> physIds_, qos_, cfgCtl_, ppu_, slcLock_, sam_, slcDebug_;
};

class HNIComponentImpl : public HNIComponentBase {
public:
    explicit HNIComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return nodeInfo_; }
    void setSamSecureOverride(bool open) override { setOpen(sam_, open); }
    void setCfgCtlSecureOverride(bool open) override { setOpen(cfgCtl_, open); }

private:
    Register* nodeInfo_;
    std::vector<Register*> sam_, cfgCtl_;
};

class SBSXComponentImpl : public SBSXComponentBase {
public:
    explicit SBSXComponentImpl(unsigned revision) : SBSXComponentBase("SBSX", revision) {}
    Register* nodeInfoRegister() override { return &rowRecord(0); }
};

class XPComponentImpl : public XPComponentBase {
public:
    explicit XPComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return nodeInfo_; }
    Register* childInfoRegister() override { return childInfo_; }
    Register* devicePortConnectInfoRegister(uint32_t port) override { return connect_[port ? 1 : 0]; }
    // Pointers 0..15; the placeholder beyond.
    Register* childPointerRegister(uint32_t i) override {
        return atOrPlaceholder(childPointers_, i, "childPointerRegister");
    }
    Register* sysCoAckStatusRegister(uint32_t port) override { return ack_[port ? 1 : 0]; }
    void setQosSecureOverride(bool open) override { setOpen(qos_, open); }
    static constexpr uint32_t kChildPointers = 16;

private:
    Register *nodeInfo_, *childInfo_, *connect_[2], *ack_[2];
    std::vector<Register*> childPointers_, qos_;
};

// RN-I and RN-D: one implementation over either kind base, the kind's prefix chosen at
// construction.
template <class Base>
class RequestNodeComponent : public Base {
public:
    Register* nodeInfoRegister() override { return &this->rowRecord(0); }
    void setCfgCtlSecureOverride(bool open) override { TableNode::setOpen(cfgCtl_, open); }
    void setPortControlSecureOverride(bool open) override { TableNode::setOpen(portControl_, open); }
    void setQosSecureOverride(bool open) override { TableNode::setOpen(qos_, open); }
    const std::vector<Register*>& qosGroup() const override { return qos_; }

protected:
    RequestNodeComponent(const char* kind, unsigned revision);

private:
    std::vector<Register*> cfgCtl_, portControl_, qos_;
};

class RNIComponentImpl : public RequestNodeComponent<RNIComponentBase> {
public:
    explicit RNIComponentImpl(unsigned revision) : RequestNodeComponent("RNI", revision) {}
};

class RNDComponentImpl : public RequestNodeComponent<RNDComponentBase> {
public:
    explicit RNDComponentImpl(unsigned revision) : RequestNodeComponent("RND", revision) {}
};

class RNSAMComponentImpl : public RNSAMComponentBase {
public:
    explicit RNSAMComponentImpl(unsigned revision);
    void setHnfCalMode(bool flag) override { calRows_ = flag; }
    bool hnfCalMode() const override { return calRows_; }
    Register* nodeInfoRegister() override { return nodeInfo_; }
    Register* unitInfoRegister() override { return unitInfo_; }
    Register* gicMemRegionRegister() override { return gic_; }
    Register* hnCountRegister() override { return hnCount_; }
    Register* nonHashNodeIdRegister() override { return nonHashNodeId_; }
    Register* sysCacheGroupRegionRegister(uint32_t i) override {
        return atOrPlaceholder(groupRegions_, i, "sysCacheGroupRegionRegister");
    }
    Register* nonHashMemRegionRegister(uint32_t i) override {
        return atOrPlaceholder(memRegions_, i, "nonHashMemRegionRegister");
    }
    Register* hnNodeIdRegister(uint32_t i) override {
        return atOrPlaceholder(hnNodeIds_, i, "hnNodeIdRegister");
    }
    Register* nonHashTargetNodeIdRegister(uint32_t i) override {
        return atOrPlaceholder(targets_, i, "nonHashTargetNodeIdRegister");
    }
    // Revision 1 hands out neither: always the placeholder.
    Register* cmlPortAggrModeCtrlRegister(uint32_t i) override {
        return atOrPlaceholder(modeCtrl_, i, "cmlPortAggrModeCtrlRegister");
    }
    Register* cmlPortAggrGroupRegister(uint32_t i) override {
        return atOrPlaceholder(aggrGroups_, i, "cmlPortAggrGroupRegister");
    }
    // Group 0's address mask, any other group's the second; 0 without them (revision 1).
    uint64_t cmlPortAggrAddMask(uint32_t group) const override;
    void setMemRegionSecureOverride(bool open) override { setOpen(memGroup_, open); }
    const std::vector<Register*>& memRegionGroup() const override { return memGroup_; }

private:
    Register *nodeInfo_, *unitInfo_, *gic_, *hnCount_, *nonHashNodeId_;
    std::vector<Register*> groupRegions_, memRegions_, hnNodeIds_, targets_, modeCtrl_, aggrGroups_, addMasks_, memGroup_;
};

class CXRAComponentImpl : public CXRAComponentBase {
public:
    explicit CXRAComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return &rowRecord(0); }
    Register* samAddrRegionRegister0() override { return at(regions_, 0); }
    Register* samAddrRegionRegister1() override { return at(regions_, 1); }
    Register* samAddrRegionRegister2() override { return at(regions_, 2); }
    Register* samAddrRegionRegister3() override { return at(regions_, 3); }
    Register* samAddrRegionRegister4() override { return at(regions_, 4); }
    Register* samAddrRegionRegister5() override { return at(regions_, 5); }
    Register* samAddrRegionRegister6() override { return at(regions_, 6); }
    Register* samAddrRegionRegister7() override { return at(regions_, 7); }
    Register* rnfLdidToRaidRegister(uint32_t i) override {
        return atOrPlaceholder(ldidToRaid_, i, "rnfLdidToRaidRegister");
    }
    Register* cxprtclLinkRegister(uint32_t link, uint32_t status) override;

private:
    std::vector<Register*> regions_, ldidToRaid_, links_;
};

class CXHAComponentImpl : public CXHAComponentBase {
public:
    explicit CXHAComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return &rowRecord(0); }
    Register* haIdRegister() override { return haId_; }
    Register* rnfRaidToLdidRegister(uint32_t i) override {
        return atOrPlaceholder(raidToLdid_, i, "rnfRaidToLdidRegister");
    }
    Register* rnfRaidToLdidValRegister() override { return raidToLdidVal_; }
    Register* cxprtclLinkRegister(uint32_t link, uint32_t status) override;

private:
    Register *haId_, *raidToLdidVal_;
    std::vector<Register*> raidToLdid_, links_;
};

class CXLAComponentImpl : public CXLAComponentBase {
public:
    explicit CXLAComponentImpl(unsigned revision);
    Register* nodeInfoRegister() override { return &rowRecord(0); }
    void setSecureGroupOverride(bool open) override { setOpen(group_, open); }
    const std::vector<Register*>& secureGroup() const override { return group_; }

private:
    std::vector<Register*> group_;
};

class DTCComponentImpl : public DTCComponentBase {
public:
    explicit DTCComponentImpl(unsigned revision) : DTCComponentBase("DT", revision) {}
    Register* nodeInfoRegister() override { return &rowRecord(0); }
};

// The node classes: one per kind over the register record of one revision (rev3::HNF or
// rev1::HNF, ...), the kind's operations shared by both revisions.
template <class Record>
class GCComponent : public GCComponentImpl {
public:
    using Operations = GCComponentImpl;
    GCComponent() : GCComponentImpl(Record::table().revision) {}
};
template <class Record>
class DVMComponent : public DVMComponentImpl {
public:
    using Operations = DVMComponentImpl;
    DVMComponent() : DVMComponentImpl(Record::table().revision) {}
};
template <class Record>
class HNFComponent : public HNFComponentImpl {
public:
    using Operations = HNFComponentImpl;
    HNFComponent() : HNFComponentImpl(Record::table().revision) {}
};
template <class Record>
class HNIComponent : public HNIComponentImpl {
public:
    using Operations = HNIComponentImpl;
    HNIComponent() : HNIComponentImpl(Record::table().revision) {}
};
template <class Record>
class SBSXComponent : public SBSXComponentImpl {
public:
    using Operations = SBSXComponentImpl;
    SBSXComponent() : SBSXComponentImpl(Record::table().revision) {}
};
template <class Record>
class XPComponent : public XPComponentImpl {
public:
    using Operations = XPComponentImpl;
    XPComponent() : XPComponentImpl(Record::table().revision) {}
};
template <class Record>
class RNIComponent : public RNIComponentImpl {
public:
    using Operations = RNIComponentImpl;
    RNIComponent() : RNIComponentImpl(Record::table().revision) {}
};
template <class Record>
class RNDComponent : public RNDComponentImpl {
public:
    using Operations = RNDComponentImpl;
    RNDComponent() : RNDComponentImpl(Record::table().revision) {}
};
template <class Record>
class RNSAMComponent : public RNSAMComponentImpl {
public:
    using Operations = RNSAMComponentImpl;
    RNSAMComponent() : RNSAMComponentImpl(Record::table().revision) {}
};
template <class Record>
class CXRAComponent : public CXRAComponentImpl {
public:
    using Operations = CXRAComponentImpl;
    CXRAComponent() : CXRAComponentImpl(Record::table().revision) {}
};
template <class Record>
class CXHAComponent : public CXHAComponentImpl {
public:
    using Operations = CXHAComponentImpl;
    CXHAComponent() : CXHAComponentImpl(Record::table().revision) {}
};
template <class Record>
class CXLAComponent : public CXLAComponentImpl {
public:
    using Operations = CXLAComponentImpl;
    CXLAComponent() : CXLAComponentImpl(Record::table().revision) {}
};
template <class Record>
class DTCComponent : public DTCComponentImpl {
public:
    using Operations = DTCComponentImpl;
    DTCComponent() : DTCComponentImpl(Record::table().revision) {}
};

// Every node of a mesh, in one revision: the configuration master "GC", the DVM node "DVM"
// and one list per kind, element j named by the list's prefix and j.
struct NodeSet {
    std::unique_ptr<GCComponentBase> cfgmNode;
    std::unique_ptr<DVMComponentBase> dvmNode;
    std::vector<std::unique_ptr<DTCComponentBase>> dtcNodes;
    std::vector<std::unique_ptr<XPComponentBase>> xpNodes;
    std::vector<std::unique_ptr<HNFComponentBase>> hnfNodes;
    // The HN-I nodes, then the HN-T nodes, then the HN-D.
    std::vector<std::unique_ptr<HNIComponentBase>> hniNodes;
    std::vector<std::unique_ptr<RNIComponentBase>> rniNodes;
    std::vector<std::unique_ptr<RNDComponentBase>> rndNodes;
    std::vector<std::unique_ptr<SBSXComponentBase>> sbsxNodes;
    std::vector<std::unique_ptr<RNSAMComponentBase>> rnsamNodes;
    std::vector<std::unique_ptr<CXHAComponentBase>> cxhaNodes;
    std::vector<std::unique_ptr<CXRAComponentBase>> cxraNodes;
    std::vector<std::unique_ptr<CXLAComponentBase>> cxlaNodes;

    // Every node, in creation order.
    std::vector<TableNode*> all() const;
};

// Appends count new nodes of one class, in the default state, after the list's entries.
template <class Node, class Base>
void createNodes(std::vector<std::unique_ptr<Base>>& nodes, uint32_t count) {
    for (uint32_t j = 0; j < count; ++j)
        nodes.push_back(std::make_unique<Node>());
}

// Revision selector 0 ("r1p1") builds revision-1 nodes, any other ("r3p0") revision 3.
NodeSet createNodeSet(const hln_base_config& config);

} // namespace HLN310Interconnect
