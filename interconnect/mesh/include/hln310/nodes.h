// The mesh's node components: one class per node kind over its kind's register table, in the
// revision the mesh is built with, and the node set of a configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hln310/component_base.h"
#include "hln310/register.h"
#include "hln310/register_table.h"

namespace HLN310Interconnect {

class hln_base_config;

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
    std::vector<Register>& records() { return records_; }

protected:
    // Records of the names, in order; "A0..A9" stands for the run; names this revision lacks
    // are left out.
    std::vector<Register*> group(std::initializer_list<const char*> names);
    std::vector<Register*> group(const std::string& first, const std::string& last);
    // The n-th of a numbered family resolved once: null past its end.
    static Register* at(const std::vector<Register*>& v, uint32_t i) { return i < v.size() ? v[i] : nullptr; }
    static void setOpen(const std::vector<Register*>& g, bool open);
    bool calFlag_ = false;

private:
    const RegisterTable* table_;
    std::vector<Register> records_;
};

// Configuration master: discovery root.
class GCComponent : public TableNode {
public:
    explicit GCComponent(unsigned revision);
    Register* nodeInfoRegister() { return nodeInfo_; }
    Register* childInfoRegister() { return childInfo_; }
    // Pointers 0..255; null beyond.
    Register* childPointerRegister(uint32_t i) { return at(childPointers_, i); }
    Register* periphId01Register() { return ids_[0]; }
    Register* periphId23Register() { return ids_[1]; }
    Register* periphId45Register() { return ids_[2]; }
    Register* periphId67Register() { return ids_[3]; }
    Register* componentId01Register() { return ids_[4]; }
    Register* componentId23Register() { return ids_[5]; }
    // The six identification registers, for the secure-access control.
    const std::vector<Register*>& identificationRegisters() const { return ids_; }

private:
    Register *nodeInfo_, *childInfo_;
    std::vector<Register*> childPointers_, ids_;
};

class DVMComponent : public TableNode {
public:
    explicit DVMComponent(unsigned revision);
    Register* nodeInfoRegister() { return nodeInfo_; }
    Register* vmfRndRegister(uint32_t i) { return at(rnd_, i); }
    Register* vmfRnf0Register(uint32_t i) { return at(rnf0_, i); }
    void setVmfSecureOverride(bool open) { setOpen(vmf_, open); }
    const std::vector<Register*>& vmfGroup() const { return vmf_; }
    // VMF groups the handler evaluates: 4 in both revisions.
    static constexpr uint32_t vmfCount() { return 4; }

private:
    Register* nodeInfo_;
    std::vector<Register*> rnd_, rnf0_, vmf_;
};

class HNFComponent : public TableNode {
public:
    explicit HNFComponent(unsigned revision);
    Register* nodeInfoRegister() { return nodeInfo_; }
    Register* unitInfoRegister() { return unitInfo_; }
    Register* ppuStatusRegister() { return ppuStatus_; }
    Register* sam6SnNodeIdRegister() { return sam6Sn_; }
    Register* slcTagAccessRegister() { return slcTag_; }
    Register* slcDataAccessRegister() { return slcData_; }
    // 0..63 in revision 3, 0..31 in revision 1; null beyond.
    Register* rnPhysIdRegister(uint32_t i) { return at(physIds_, i); }
    uint32_t rnPhysIdRegisterCount() const { return uint32_t(physIds_.size()); }
    void setQosSecureOverride(bool open) { setOpen(qos_, open); }
    void setCfgCtlSecureOverride(bool open) { setOpen(cfgCtl_, open); }
    void setPpuSecureOverride(bool open) { setOpen(ppu_, open); }
    void setSlcLockSecureOverride(bool open) { setOpen(slcLock_, open); }
    void setSamSecureOverride(bool open) { setOpen(sam_, open); }
    void setSlcDebugSecureOverride(bool open) { setOpen(slcDebug_, open); }
    // 3-bit size code of the unit-information register: 128 KiB 1 .. 4 MiB 7, else 0.
    static uint32_t slcSizeCode(uint32_t bytes);
    // The override groups, for tests and the debugger.
    const std::vector<Register*>& qosGroup() const { return qos_; }
    const std::vector<Register*>& ppuGroup() const { return ppu_; }
    const std::vector<Register*>& slcLockGroup() const { return slcLock_; }
    const std::vector<Register*>& samGroup() const { return sam_; }
    const std::vector<Register*>& slcDebugGroup() const { return slcDebug_; }

private:
    Register *nodeInfo_, *unitInfo_, *ppuStatus_, *sam6Sn_, *slcTag_, *slcData_;
    std::vector<Register*> physIds_, qos_, cfgCtl_, ppu_, slcLock_, sam_, slcDebug_;
};

class HNIComponent : public TableNode {
public:
    explicit HNIComponent(unsigned revision);
    Register* nodeInfoRegister() { return nodeInfo_; }
    void setSamSecureOverride(bool open) { setOpen(sam_, open); }
    void setCfgCtlSecureOverride(bool open) { setOpen(cfgCtl_, open); }

private:
    Register* nodeInfo_;
    std::vector<Register*> sam_, cfgCtl_;
};

class SBSXComponent : public TableNode {
public:
    explicit SBSXComponent(unsigned revision) : TableNode("SBSX", revision) {}
    Register* nodeInfoRegister() { return &records()[0]; }
};

class XPComponent : public TableNode {
public:
    explicit XPComponent(unsigned revision);
    Register* nodeInfoRegister() { return nodeInfo_; }
    Register* childInfoRegister() { return childInfo_; }
    Register* devicePortConnectInfoRegister(uint32_t port) { return connect_[port ? 1 : 0]; }
    // Pointers 0..15; null beyond.
    Register* childPointerRegister(uint32_t i) { return at(childPointers_, i); }
    Register* sysCoAckStatusRegister(uint32_t port) { return ack_[port ? 1 : 0]; }
    void setQosSecureOverride(bool open) { setOpen(qos_, open); }
    static constexpr uint32_t kChildPointers = 16;

private:
    Register *nodeInfo_, *childInfo_, *connect_[2], *ack_[2];
    std::vector<Register*> childPointers_, qos_;
};

// RN-I and RN-D: one class, the kind's prefix chosen at construction.
class RNIComponent : public TableNode {
public:
    explicit RNIComponent(unsigned revision) : RNIComponent("RNI", revision) {}
    Register* nodeInfoRegister() { return &records()[0]; }
    void setCfgCtlSecureOverride(bool open) { setOpen(cfgCtl_, open); }
    void setPortControlSecureOverride(bool open) { setOpen(portControl_, open); }
    void setQosSecureOverride(bool open) { setOpen(qos_, open); }
    const std::vector<Register*>& qosGroup() const { return qos_; }

protected:
    RNIComponent(const char* kind, unsigned revision);

private:
    std::vector<Register*> cfgCtl_, portControl_, qos_;
};

class RNDComponent : public RNIComponent {
public:
    explicit RNDComponent(unsigned revision) : RNIComponent("RND", revision) {}
};

class RNSAMComponent : public TableNode {
public:
    explicit RNSAMComponent(unsigned revision);
    // Set before defineRegisters: revision 1 enters eight more rows and a wider count mask.
    void setCalFlag(bool flag) { calFlag_ = flag; }
    bool calFlag() const { return calFlag_; }
    Register* nodeInfoRegister() { return nodeInfo_; }
    Register* unitInfoRegister() { return unitInfo_; }
    Register* gicMemRegionRegister() { return gic_; }
    Register* hnCountRegister() { return hnCount_; }
    Register* nonHashNodeIdRegister() { return nonHashNodeId_; }
    Register* sysCacheGroupRegionRegister(uint32_t i) { return at(groupRegions_, i); }
    Register* nonHashMemRegionRegister(uint32_t i) { return at(memRegions_, i); }
    Register* hnNodeIdRegister(uint32_t i) { return at(hnNodeIds_, i); }
    Register* nonHashTargetNodeIdRegister(uint32_t i) { return at(targets_, i); }
    Register* cmlPortAggrModeCtrlRegister(uint32_t i) { return at(modeCtrl_, i); }
    Register* cmlPortAggrGroupRegister(uint32_t i) { return at(aggrGroups_, i); }
    // Group 0's address mask, any other group's the second; 0 without them (revision 1).
    uint64_t cmlPortAggrAddMask(uint32_t group) const;
    void setMemRegionSecureOverride(bool open) { setOpen(memGroup_, open); }
    const std::vector<Register*>& memRegionGroup() const { return memGroup_; }

private:
    Register *nodeInfo_, *unitInfo_, *gic_, *hnCount_, *nonHashNodeId_;
    std::vector<Register*> groupRegions_, memRegions_, hnNodeIds_, targets_, modeCtrl_, aggrGroups_, addMasks_, memGroup_;
};

class CXRAComponent : public TableNode {
public:
    explicit CXRAComponent(unsigned revision);
    Register* nodeInfoRegister() { return &records()[0]; }
    Register* samAddrRegionRegister(uint32_t i) { return at(regions_, i); }
    Register* rnfLdidToRaidRegister(uint32_t i) { return at(ldidToRaid_, i); }
    // Link 0..2, status 0 (control) or 1 (status); null otherwise.
    Register* cxprtclLinkRegister(uint32_t link, uint32_t status);

private:
    std::vector<Register*> regions_, ldidToRaid_, links_;
};

class CXHAComponent : public TableNode {
public:
    explicit CXHAComponent(unsigned revision);
    Register* nodeInfoRegister() { return &records()[0]; }
    Register* haIdRegister() { return haId_; }
    Register* rnfRaidToLdidRegister(uint32_t i) { return at(raidToLdid_, i); }
    Register* rnfRaidToLdidValRegister() { return raidToLdidVal_; }
    Register* cxprtclLinkRegister(uint32_t link, uint32_t status);

private:
    Register *haId_, *raidToLdidVal_;
    std::vector<Register*> raidToLdid_, links_;
};

class CXLAComponent : public TableNode {
public:
    explicit CXLAComponent(unsigned revision);
    Register* nodeInfoRegister() { return &records()[0]; }
    void setSecureGroupOverride(bool open) { setOpen(group_, open); }
    const std::vector<Register*>& secureGroup() const { return group_; }

private:
    std::vector<Register*> group_;
};

class DTCComponent : public TableNode {
public:
    explicit DTCComponent(unsigned revision) : TableNode("DT", revision, "DTC") {}
    Register* nodeInfoRegister() { return &records()[0]; }
};

// Every node of a mesh, in one revision: the configuration master "GC", the DVM node "DVM"
// and one list per kind, element j named by the list's prefix and j.
struct NodeSet {
    std::unique_ptr<GCComponent> gc;
    std::unique_ptr<DVMComponent> dvm;
    std::vector<std::unique_ptr<HNFComponent>> hnf;
    std::vector<std::unique_ptr<HNIComponent>> hni;
    std::vector<std::unique_ptr<RNIComponent>> rni;
    std::vector<std::unique_ptr<RNDComponent>> rnd;
    std::vector<std::unique_ptr<DTCComponent>> dtc;
    std::vector<std::unique_ptr<SBSXComponent>> sbsx;
    std::vector<std::unique_ptr<XPComponent>> xp;
    std::vector<std::unique_ptr<RNSAMComponent>> rnsam;
    std::vector<std::unique_ptr<CXRAComponent>> cxra;
    std::vector<std::unique_ptr<CXHAComponent>> cxha;
    std::vector<std::unique_ptr<CXLAComponent>> cxla;

    // Every node, in creation order.
    std::vector<TableNode*> all() const;
};

// Revision selector 0 ("r1p1") builds revision-1 nodes, any other ("r3p0") revision 3.
NodeSet createNodeSet(const hln_base_config& config);

} // namespace HLN310Interconnect
