// Generated port classes of timers and scheduler threads.
#pragma once

#include <cstdint>

#include "gen/port_class.h"

namespace mfw {
// Set-up record of a scheduler thread; null pointer: the defaults.
struct SchedulerThreadParameters {
    uint64_t stackSize = 0x200000; // bytes
};
} // namespace mfw

#define GEN_TIMER_CONTROL_PROTOCOL(X, P)                                                              \
    X(P, Slave, void, cancel, (), ())                                                                 \
    X(P, Slave, void, set, (unsigned int ticks), (ticks))                                             \
    X(P, Slave, bool, isSet, (), ())                                                                  \
    X(P, Slave, unsigned int, remaining, (), ())
#define GEN_TIMER_CONTROL_64_PROTOCOL(X, P)                                                           \
    X(P, Slave, void, cancel, (), ())                                                                 \
    X(P, Slave, void, set, (unsigned long ticks), (ticks))                                            \
    X(P, Slave, bool, isSet, (), ())                                                                  \
    X(P, Slave, unsigned long, remaining, (), ())
// "signal" answers after how many ticks to signal again (0: not again).
#define GEN_TIMER_CALLBACK_PROTOCOL(X, P) X(P, Peer, unsigned int, signal, (), ())
#define GEN_TIMER_CALLBACK_64_PROTOCOL(X, P) X(P, Peer, unsigned long, signal, (), ())
#define GEN_SCHEDULER_THREAD_CONTROL_PROTOCOL(X, P)                                                   \
    X(P, Slave, void, waitTicks, (unsigned long ticks), (ticks))                                      \
    X(P, Slave, void, setupThread,                                                                    \
      (unsigned int thread, void* user, const ::mfw::SchedulerThreadParameters* parameters),          \
      (thread, user, parameters))                                                                     \
    X(P, Master, void, threadProc, (unsigned int thread, void* user), (thread, user))
#define GEN_SCHEDULER_THREAD_EVENT_CONTROL_PROTOCOL(X, P)                                             \
    X(P, Slave, void, wait, (), ())                                                                   \
    X(P, Slave, void, notify, (), ())

GEN_PORT_CLASS(TimerControl, GEN_TIMER_CONTROL_PROTOCOL, )
GEN_PORT_CLASS(TimerControl64, GEN_TIMER_CONTROL_64_PROTOCOL, )
GEN_PORT_CLASS(TimerCallback, GEN_TIMER_CALLBACK_PROTOCOL, )
GEN_PORT_CLASS(TimerCallback64, GEN_TIMER_CALLBACK_64_PROTOCOL, )
GEN_PORT_CLASS(SchedulerThreadControl, GEN_SCHEDULER_THREAD_CONTROL_PROTOCOL, )
GEN_PORT_CLASS(SchedulerThreadEventControl, GEN_SCHEDULER_THREAD_EVENT_CONTROL_PROTOCOL, )
