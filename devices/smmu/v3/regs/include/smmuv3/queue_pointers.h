// What the register file needs of the command and event queues: their pointers, the command
// queue's error and size. The queues answer for the pointer registers, which keep no storage
// of their own. Until the queues exist, queue_stand_in_t keeps the pointers.
#pragma once

#include <cstdint>

namespace smmuv3 {

class register_changed_monitor_if;
class event_observer_if;
class cmdq_to_system_if;

// The command queues as the register file connects them: each learns its security state and the
// system it works for.
class command_queue_connections_if {
public:
    virtual ~command_queue_connections_if() = default;
    virtual void connect_command_queue(bool non_secure, cmdq_to_system_if* system) = 0;
};

class queue_pointers_if {
public:
    virtual ~queue_pointers_if() = default;
    // Command queue: PROD and CONS are index and wrap (below 2^24).
    virtual uint32_t cmdq_read_prod(bool non_secure) = 0;
    virtual void cmdq_write_prod(bool non_secure, uint32_t value) = 0;
    virtual uint32_t cmdq_read_cons(bool non_secure) = 0;
    virtual void cmdq_write_cons(bool non_secure, uint32_t value) = 0;
    virtual uint32_t cmdq_read_cerror(bool non_secure) = 0;
    // The queue keeps 2^(log2size + 1) - 1 of its pointers.
    virtual void cmdq_set_size(bool non_secure, unsigned log2size) = 0;
    // Software acknowledged GERROR.CMDQ_ERR: the command queue resumes.
    virtual void cmdq_cerror_acknowledged(bool non_secure) { (void)non_secure; }
    virtual bool cmdq_disabled_and_idle(bool non_secure) = 0;
    // Event queue: index and wrap in bits 19:0, the overflow (acknowledge) flag in bit 31.
    virtual uint32_t eventq_read_prod(bool non_secure) = 0;
    virtual void eventq_write_prod(bool non_secure, uint32_t value) = 0;
    virtual uint32_t eventq_read_cons(bool non_secure) = 0;
    virtual void eventq_write_cons(bool non_secure, uint32_t value) = 0;
    virtual void eventq_set_size(bool non_secure, unsigned log2size) = 0;
    // The event queue tells `m` of the PROD values its own work writes (the stand-in writes none).
    virtual void eventq_set_register_observer(bool non_secure, register_changed_monitor_if* m) {
        (void)non_secure; (void)m;
    }
    // The event queue tells `o` of each event it is given, queues and loses.
    virtual void eventq_set_event_observer(bool non_secure, event_observer_if* o) { (void)non_secure; (void)o; }
};

// One queue of one security state, as the pointer registers and the queue checks see it.
class cmdq_if {
public:
    cmdq_if(queue_pointers_if* queues, bool non_secure) : queues_(queues), non_secure_(non_secure) {}
    bool non_secure() const { return non_secure_; }
    // Index and wrap, below 2^24.
    uint32_t read_prod() const { return queues_->cmdq_read_prod(non_secure_); }
    uint32_t read_cons() const { return queues_->cmdq_read_cons(non_secure_); }
    void write_cons(uint32_t value) { queues_->cmdq_write_cons(non_secure_, value); }
    // The error SMMU_CMDQ_CONS.ERR shows while the command-queue error is active.
    uint32_t read_cerror() const { return queues_->cmdq_read_cerror(non_secure_); }
    // Software acknowledged the command-queue error: the queue resumes.
    void cerror_acknowledged() { queues_->cmdq_cerror_acknowledged(non_secure_); }

private:
    friend class v3_register_file_t;
    queue_pointers_if* queues_;
    bool non_secure_;
};

class eventq_if {
public:
    eventq_if(queue_pointers_if* queues, bool non_secure) : queues_(queues), non_secure_(non_secure) {}
    bool non_secure() const { return non_secure_; }
    // Index and wrap in bits 19:0, the overflow (acknowledge) flag in bit 31.
    uint32_t read_prod() const { return queues_->eventq_read_prod(non_secure_); }
    void write_prod(uint32_t value) { queues_->eventq_write_prod(non_secure_, value); }
    uint32_t read_cons() const { return queues_->eventq_read_cons(non_secure_); }
    void write_cons(uint32_t value) { queues_->eventq_write_cons(non_secure_, value); }

private:
    friend class v3_register_file_t;
    queue_pointers_if* queues_;
    bool non_secure_;
};

// Pointers only: each queue keeps the index bits its size allows, nothing runs.
class queue_stand_in_t : public queue_pointers_if {
public:
    uint32_t cmdq_read_prod(bool ns) override { return q(ns).cmdq_prod; }
    void cmdq_write_prod(bool ns, uint32_t v) override { q(ns).cmdq_prod = v & q(ns).cmdq_mask; }
    uint32_t cmdq_read_cons(bool ns) override { return q(ns).cmdq_cons; }
    void cmdq_write_cons(bool ns, uint32_t v) override { q(ns).cmdq_cons = v & q(ns).cmdq_mask; }
    uint32_t cmdq_read_cerror(bool ns) override { return q(ns).cerror; }
    void cmdq_set_size(bool ns, unsigned log2size) override {
        side_t& s = q(ns);
        s.cmdq_mask = mask(log2size, 0xFFFFFF);
        s.cmdq_prod &= s.cmdq_mask;
        s.cmdq_cons &= s.cmdq_mask;
    }
    bool cmdq_disabled_and_idle(bool ns) override { return !q(ns).cmdq_busy; }
    uint32_t eventq_read_prod(bool ns) override { return q(ns).eventq_prod; }
    void eventq_write_prod(bool ns, uint32_t v) override { q(ns).eventq_prod = v & (0x80000000u | q(ns).eventq_mask); }
    uint32_t eventq_read_cons(bool ns) override { return q(ns).eventq_cons; }
    void eventq_write_cons(bool ns, uint32_t v) override { q(ns).eventq_cons = v & (0x80000000u | q(ns).eventq_mask); }
    void eventq_set_size(bool ns, unsigned log2size) override {
        side_t& s = q(ns);
        s.eventq_mask = mask(log2size, 0xFFFFF);
        s.eventq_prod &= 0x80000000u | s.eventq_mask;
        s.eventq_cons &= 0x80000000u | s.eventq_mask;
    }

    struct side_t {
        uint32_t cmdq_prod = 0, cmdq_cons = 0, cerror = 0, cmdq_mask = 0xFFFFFF;
        uint32_t eventq_prod = 0, eventq_cons = 0, eventq_mask = 0xFFFFF;
        bool cmdq_busy = false;
    };
    side_t& q(bool ns) { return side_[ns ? 0 : 1]; }

private:
    // Index and wrap bits of a queue of 2^log2size entries, within the pointer field.
    static uint32_t mask(unsigned log2size, uint32_t field) {
        return log2size >= 23 ? field : (((2u << log2size) - 1) & field);
    }
    side_t side_[2];
};

} // namespace smmuv3
