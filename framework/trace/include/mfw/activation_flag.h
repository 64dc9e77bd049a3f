// Observable booleans: every trace source embeds an ActivationFlag that is true
// while somebody listens; an ActivationFlagMonitor is true while any of its inputs
// (a watched flag paired with a chosen value) has that value.
// Single-threaded; observers may add and remove observers during a notification.
#pragma once

#include <cstdint>
#include <vector>

class ActivationFlagObserver {
public:
    virtual void flagChanged(bool value) = 0;
    // The flag is going away; do not touch it afterwards.
    virtual void flagDestroyed() = 0;
    virtual ~ActivationFlagObserver() = default;
};

class ActivationFlag {
public:
    explicit ActivationFlag(bool value = false);
    ~ActivationFlag();

    // Assigns; observers are told only on a real change.
    void set(bool value) {
        if (value != value_)
            change(value);
    }
    ActivationFlag& operator=(bool value) {
        set(value);
        return *this;
    }
    // Takes the other flag's value, never its observers.
    ActivationFlag& operator=(const ActivationFlag& other) {
        set(other.value_);
        return *this;
    }
    ActivationFlag(const ActivationFlag&) = delete;

    bool value() const { return value_; }
    bool get() const { return value_; }
    operator bool() const { return value_; }
    const bool* valuePtr() const { return &value_; }

    // No duplicate check: an observer added twice is told twice.
    void addObserver(ActivationFlagObserver* observer);
    // Removes the first slot holding it; unknown observers are ignored.
    void removeObserver(ActivationFlagObserver* observer);

    // Observers in slot order (for tests and diagnostics); empty slots of a running pass are skipped.
    std::vector<ActivationFlagObserver*> observers() const;
    std::size_t overflowSize() const;

private:
    struct ObserverList;
    void change(bool value);
    void notify(bool destroying, bool value);

    bool value_;
    ObserverList* list_;
};

template <class T>
class LinkedListNode {
public:
    LinkedListNode() : next_(this), prev_(this) {}
    void linkAfter(LinkedListNode* node) {
        next_ = node->next_;
        prev_ = node;
        node->next_->prev_ = this;
        node->next_ = this;
    }
    void unlink() {
        next_->prev_ = prev_;
        prev_->next_ = next_;
        next_ = prev_ = this;
    }
    T* next() const { return static_cast<T*>(next_); }
    T* prev() const { return static_cast<T*>(prev_); }

private:
    LinkedListNode* next_;
    LinkedListNode* prev_;
};

class ActivationFlagMonitor : public ActivationFlag {
public:
    class MonitorEntry : public ActivationFlagObserver, public LinkedListNode<MonitorEntry> {
    public:
        MonitorEntry(ActivationFlagMonitor* monitor, ActivationFlag* watched, bool chosen);
        ~MonitorEntry() override;
        bool isActive() const { return watched_ && watched_->value() == chosen_; }
        void flagChanged(bool value) override;
        void flagDestroyed() override;
        ActivationFlag* watchedFlag() const { return watched_; }
        bool chosenValue() const { return chosen_; }

    private:
        friend class ActivationFlagMonitor;
        ActivationFlagMonitor* monitor_;
        ActivationFlag* watched_;
        bool chosen_;
    };

    explicit ActivationFlagMonitor(ActivationFlag* watched = nullptr, bool chosen = true);
    ActivationFlagMonitor(const ActivationFlagMonitor& other);
    ActivationFlagMonitor& operator=(const ActivationFlagMonitor& other);
    ~ActivationFlagMonitor();

    // Null (and nothing changes) for a null flag.
    MonitorEntry* addInput(ActivationFlag* watched, bool chosen = true);
    MonitorEntry* addInputWithoutUpdate(ActivationFlag* watched, bool chosen = true);
    void removeInput(MonitorEntry* entry);
    void removeInputsOf(ActivationFlag* watched);
    void clearInputs();
    void clearInputsWithoutUpdate();
    void update() { set(activeCount_ != 0); }

    int32_t activeCount() const { return activeCount_; }
    std::size_t inputCount() const;

private:
    void deleteAllInputs();
    void copyInputsFrom(const ActivationFlagMonitor& other);

    int32_t activeCount_ = 0;
    MonitorEntry* ring_;
};
