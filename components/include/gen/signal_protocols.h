// Generated port classes of level, value, clock and counter wiring.
#pragma once

#include "gen/port_class.h"
#include "mfw/standard_ports.h"

namespace mfw { namespace v1_scheduler { class FrequencySource; } }

// "QEV::mfw.Signal"
#define GEN_SIGNAL_PROTOCOL(X, P) X(P, Peer, void, setValue, (::mfw::Signal::State state), (state))
// "QEV::mfw.StateSignal"
#define GEN_STATE_SIGNAL_PROTOCOL(X, P)                                                               \
    X(P, Peer, void, setValue, (::mfw::Signal::State state), (state))                                 \
    X(P, Peer, ::mfw::Signal::State, getValue, (), ())
#define GEN_VALUE_PROTOCOL(X, P) X(P, Peer, void, setValue, (unsigned int value), (value))
#define GEN_VALUE_64_PROTOCOL(X, P) X(P, Peer, void, setValue, (unsigned long value), (value))
#define GEN_VALUE_STATE_PROTOCOL(X, P)                                                                \
    X(P, Peer, void, setValue, (unsigned int value), (value))                                         \
    X(P, Peer, unsigned int, getValue, (), ())
#define GEN_CLOCK_SIGNAL_PROTOCOL(X, P)                                                               \
    X(P, Peer, void, setClock, (::mfw::v1_scheduler::FrequencySource * source), (source))             \
    X(P, Peer, ::mfw::v1_scheduler::FrequencySource*, getClock, (), ())                               \
    X(P, Peer, double, rateInHz, (), ())                                                              \
    X(P, Peer, unsigned long, currentTicks, (), ())
#define GEN_CLOCK_RATE_CONTROL_PROTOCOL(X, P)                                                         \
    X(P, Peer, void, set, (unsigned int mul, unsigned int div), (mul, div))                           \
    X(P, Peer, void, set64, (unsigned long mul, unsigned long div), (mul, div))
#define GEN_INSTRUCTION_COUNT_PROTOCOL(X, P)                                                          \
    X(P, Master, unsigned long, getValue, (), ())                                                     \
    X(P, Master, unsigned int, getRunState, (), ())
#define GEN_COUNTER_INTERFACE_PROTOCOL(X, P)                                                          \
    X(P, Master, unsigned long, getCounterValue, (), ())                                              \
    X(P, Master, void, requestSignalUpdate, (unsigned long when), (when))                             \
    X(P, Slave, void, signalUpdate, (), ())                                                           \
    X(P, Slave, void, setEnabled, (bool enabled), (enabled))                                          \
    X(P, Master, void, requestEventUpdate, (unsigned long when), (when))                              \
    X(P, Slave, void, eventUpdate, (), ())

// An unconnected value line swallows values: "setValue" has an empty default body.
#define GEN_VALUE_DEFAULTS(T)                                                                         \
    void defaultSetValue(T) {}                                                                        \
                                                                                                      \
private:                                                                                              \
    void bindDefaultBodies();

GEN_PORT_CLASS(Signal, GEN_SIGNAL_PROTOCOL, )
GEN_PORT_CLASS(StateSignal, GEN_STATE_SIGNAL_PROTOCOL, )
GEN_PORT_CLASS(Value, GEN_VALUE_PROTOCOL, GEN_VALUE_DEFAULTS(unsigned int))
GEN_PORT_CLASS(Value_64, GEN_VALUE_64_PROTOCOL, GEN_VALUE_DEFAULTS(unsigned long))
GEN_PORT_CLASS(ValueState, GEN_VALUE_STATE_PROTOCOL, )
GEN_PORT_CLASS(ClockSignal, GEN_CLOCK_SIGNAL_PROTOCOL, )
GEN_PORT_CLASS(ClockRateControl, GEN_CLOCK_RATE_CONTROL_PROTOCOL, )
GEN_PORT_CLASS(InstructionCount, GEN_INSTRUCTION_COUNT_PROTOCOL, )
GEN_PORT_CLASS(CounterInterface, GEN_COUNTER_INTERFACE_PROTOCOL, )
