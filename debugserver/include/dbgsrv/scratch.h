// Lists a polled handler reuses from call to call instead of allocating them anew (the user
// clears what it fills; the capacity stays); a call made while they are in use, from inside a
// delegate, gets lists of its own.
#pragma once

namespace oniv {

template <class T>
class Scratch {
public:
    class Use {
    public:
        explicit Use(Scratch& s) : s_(s), was_(s.busy_), value_(was_ ? own_ : s.value_) {
            s.busy_ = true;
        }
        ~Use() { s_.busy_ = was_; }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        T& operator*() { return value_; }
        T* operator->() { return &value_; }

    private:
        Scratch& s_;
        bool was_;
        T own_;
        T& value_;
    };

private:
    T value_;
    bool busy_ = false;
};

} // namespace oniv
