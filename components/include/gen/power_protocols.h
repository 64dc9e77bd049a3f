// Generated port classes of power control: the P-Channel and the two sides of an asynchronous
// signal.
#pragma once

#include "gen/port_class.h"
#include "mfw/standard_ports.h"

#define GEN_PCHANNEL_PROTOCOL(X, P)                                                                   \
    X(P, Slave, ::mfw::PChannel::presp_t, prequest, (unsigned int pstate), (pstate))                  \
    X(P, Master, void, pactive, (unsigned int active), (active))
#define GEN_ASYNC_SIGNAL_CONTROL_PROTOCOL(X, P) X(P, Slave, void, signal, (), ())
#define GEN_ASYNC_SIGNAL_CALLBACK_PROTOCOL(X, P) X(P, Slave, void, signal, (), ())

GEN_PORT_CLASS(PChannel, GEN_PCHANNEL_PROTOCOL, )
GEN_PORT_CLASS(AsyncSignalControl, GEN_ASYNC_SIGNAL_CONTROL_PROTOCOL, )
GEN_PORT_CLASS(AsyncSignalCallback, GEN_ASYNC_SIGNAL_CALLBACK_PROTOCOL, )
