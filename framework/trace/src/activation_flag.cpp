/*
 * Keeps a boolean that tells its observers of changes and of its own destruction, and a monitor,
 * itself such a flag, that follows a set of other flags. change() stores the value, then notify()
 * walks the observer list, which callbacks may edit while the walk runs. A monitor holds an entry
 * per input in a ring with a sentinel; the entry observes the input flag and keeps the monitor's
 * activeCount_ in step. The count is adjusted first and update() called afterwards, which the
 * WithoutUpdate methods leave to their caller.
 */
#include "mfw/activation_flag.h"

// Slots 0..3 are inline, slot 4 and up live in the overflow array. A slot in use
// is empty only while a pass of this flag runs; the last slot in use never is.
struct ActivationFlag::ObserverList {
    uint64_t count = 0;
    ActivationFlagObserver* inlineSlots[4] = {};
    std::vector<ActivationFlagObserver*> overflow;
    int32_t depth = 0;

    ActivationFlagObserver*& slot(uint64_t i) { return i < 4 ? inlineSlots[i] : overflow[i - 4]; }
    void append(ActivationFlagObserver* o) {
        if (count < 4)
            inlineSlots[count] = o;
        else
            overflow.push_back(o);
        ++count;
    }
    // count drops first, so it is then the index of the slot to clear: from 5 it becomes 4 and the
    // overflow array shrinks, from 4 it becomes 3 and inlineSlots[3] is nulled.
    void removeLast() {
        --count;
        if (count >= 4)
            overflow.pop_back();
        else
            inlineSlots[count] = nullptr;
    }
    void trim() {
        while (count && !slot(count - 1))
            removeLast();
    }
    uint64_t nextNonEmpty(uint64_t i) {
        while (i < count && !slot(i))
            ++i;
        return i;
    }
    // Fills each hole with the last observer, so order is not kept: {A, empty, C, D} becomes {A,
    // D, C}. The last slot must not be empty on entry; trim() restores that after each move.
    void compact() {
        for (uint64_t i = 0; i < count; ++i) {
            if (!slot(i)) {
                slot(i) = slot(count - 1);
                removeLast();
                trim();
            }
        }
    }
};

// Most flags never get an observer: the list is made by the first one.
ActivationFlag::ActivationFlag(bool value) : value_(value), list_(nullptr) {}

ActivationFlag::~ActivationFlag() {
    if (list_) {
        notify(true, value_);
        delete list_;
    }
}

// Does not compare with the old value: call it for real changes only, since monitor entries count
// each call as a toggle.
void ActivationFlag::change(bool value) {
    value_ = value;
    notify(false, value);
}

void ActivationFlag::notify(bool destroying, bool value) {
    ObserverList* l = list_;
    if (!l)
        return;
    uint64_t i = l->depth == 0 ? 0 : l->nextNonEmpty(0);
    ++l->depth;
    // A nested set runs its own whole pass; this one then goes on with its own value, so every
    // observer hears each change once and a toggling observer stays balanced.
    while (i < l->count) {
        // Copied out of the slot before the call, since the callback may remove this observer or
        // append others and make the overflow array move.
        ActivationFlagObserver* o = l->slot(i);
        if (o) {
            if (destroying)
                o->flagDestroyed();
            else
                o->flagChanged(value);
        }
        // count is read again on each turn, so an observer appended during the pass is called in
        // it too.
        i = l->nextNonEmpty(i + 1);
    }
    // Only the outermost pass compacts: moving observers while another pass holds an index could
    // make that pass skip or repeat one.
    if (--l->depth == 0 && l->count != 0)
        l->compact();
}

void ActivationFlag::addObserver(ActivationFlagObserver* observer) {
    if (!list_)
        list_ = new ObserverList;
    list_->append(observer);
}

void ActivationFlag::removeObserver(ActivationFlagObserver* observer) {
    ObserverList* l = list_;
    if (!l)
        return;
    uint64_t i = 0;
    while (i < l->count && l->slot(i) != observer)
        ++i;
    // A null argument would match a hole left during a pass, so it is turned away here.
    if (i == l->count || !observer)
        return;
    if (l->depth == 0) {
        l->slot(i) = l->slot(l->count - 1);
        l->removeLast();
    } else if (i != l->count - 1) {
        l->slot(i) = nullptr;
    } else {
        l->removeLast();
        l->trim();
    }
}

std::vector<ActivationFlagObserver*> ActivationFlag::observers() const {
    std::vector<ActivationFlagObserver*> out;
    for (uint64_t i = 0; list_ && i < list_->count; ++i)
        if (ActivationFlagObserver* o = list_->slot(i))
            out.push_back(o);
    return out;
}

std::size_t ActivationFlag::overflowSize() const { return list_ ? list_->overflow.size() : 0; }

// ---- monitor ----

ActivationFlagMonitor::MonitorEntry::MonitorEntry(ActivationFlagMonitor* monitor, ActivationFlag* watched,
                                                  bool chosen)
    : monitor_(monitor), watched_(watched), chosen_(chosen) {
    if (watched_)
        watched_->addObserver(this);
}

ActivationFlagMonitor::MonitorEntry::~MonitorEntry() {
    if (watched_) {
        watched_->removeObserver(this);
        if (watched_->value() == chosen_ && monitor_)
            --monitor_->activeCount_;
    }
    unlink();
}

// Each notification is a real change of the watched flag, so it toggles this input.
void ActivationFlagMonitor::MonitorEntry::flagChanged(bool value) {
    // With chosen false, a flag going to true gives -1 and one going back to false gives +1.
    monitor_->activeCount_ += value == chosen_ ? 1 : -1;
    monitor_->update();
}

void ActivationFlagMonitor::MonitorEntry::flagDestroyed() {
    // Kept in a local because update() is called after this entry has deleted itself.
    ActivationFlagMonitor* monitor = monitor_;
    // The destructor skips its own decrement once watched_ is null, so it is done here.
    if (watched_->value() == chosen_)
        --monitor->activeCount_;
    watched_ = nullptr; // the dying flag's list is not touched
    delete this;
    monitor->update();
}

ActivationFlagMonitor::ActivationFlagMonitor(ActivationFlag* watched, bool chosen)
    : ActivationFlag(false), ring_(new MonitorEntry(nullptr, nullptr, true)) {
    if (watched)
        addInput(watched, chosen);
}

ActivationFlagMonitor::ActivationFlagMonitor(const ActivationFlagMonitor& other)
    : ActivationFlag(false), ring_(new MonitorEntry(nullptr, nullptr, true)) {
    copyInputsFrom(other);
    update();
}

ActivationFlagMonitor& ActivationFlagMonitor::operator=(const ActivationFlagMonitor& other) {
    // Without this test a self-assignment would delete the inputs before copying them.
    if (this != &other) {
        deleteAllInputs();
        copyInputsFrom(other);
        update();
    }
    return *this;
}

ActivationFlagMonitor::~ActivationFlagMonitor() {
    deleteAllInputs();
    delete ring_;
}

void ActivationFlagMonitor::copyInputsFrom(const ActivationFlagMonitor& other) {
    for (MonitorEntry* e = other.ring_->next(); e != other.ring_; e = e->next())
        if (e->watched_)
            addInputWithoutUpdate(e->watched_, e->chosen_);
}

void ActivationFlagMonitor::deleteAllInputs() {
    while (ring_->next() != ring_)
        delete ring_->next();
}

ActivationFlagMonitor::MonitorEntry* ActivationFlagMonitor::addInput(ActivationFlag* watched, bool chosen) {
    if (!watched)
        return nullptr;
    MonitorEntry* e = addInputWithoutUpdate(watched, chosen);
    update();
    return e;
}

ActivationFlagMonitor::MonitorEntry* ActivationFlagMonitor::addInputWithoutUpdate(ActivationFlag* watched,
                                                                                    bool chosen) {
    auto* e = new MonitorEntry(this, watched, chosen);
    e->linkAfter(ring_);
    // An input that already matches counts at once; the same flag added twice has two entries and
    // counts twice.
    if (watched->value() == chosen)
        ++activeCount_;
    return e;
}

void ActivationFlagMonitor::removeInput(MonitorEntry* entry) {
    delete entry;
    update();
}

void ActivationFlagMonitor::removeInputsOf(ActivationFlag* watched) {
    if (!watched)
        return;
    for (MonitorEntry* e = ring_->next(); e != ring_;) {
        MonitorEntry* next = e->next();
        if (e->watched_ == watched) {
            delete e;
            update();
        }
        e = next;
    }
}

void ActivationFlagMonitor::clearInputs() {
    deleteAllInputs();
    update();
}

void ActivationFlagMonitor::clearInputsWithoutUpdate() { deleteAllInputs(); }

std::size_t ActivationFlagMonitor::inputCount() const {
    std::size_t n = 0;
    for (MonitorEntry* e = ring_->next(); e != ring_; e = e->next())
        ++n;
    return n;
}
