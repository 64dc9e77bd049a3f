// The frame every generated port class follows. A protocol is a list of behaviours
//   X(P, Kind, Result, name, (parameter list with names), (argument names))
// with Kind one of Slave, Master, Peer (the protocol's direction, not the owner's role).
// From it come three classes:
//   protocol_<P>                                  abstract interface, one operation per behaviour;
//   Quorvel_Top_NMS::protocol_<P>__Implementation forwards each operation to the port's connector;
//   Quorvel_Top_NMS::<P>_93                       the port: one connector per behaviour, registered
//                                                 by name in behaviour order, then the forwarder.
// An unbound behaviour prints "*** Call to undefined behaviour:" and returns a zero value.
#pragma once

#include "mfw/connector.h"
#include "mfw/port.h"

#define GEN_PORT_PURE(P, Kind, R, name, params, args) virtual R name params = 0;
#define GEN_PORT_FORWARD_DECL(P, Kind, R, name, params, args) R name params override;
#define GEN_PORT_MEMBER(P, Kind, R, name, params, args) ::mfw::Kind##Connector<R params> name;
#define GEN_PORT_REGISTER(P, Kind, R, name, params, args) addBehavior(#name, name);
#define GEN_PORT_COUNT(P, Kind, R, name, params, args) +1
#define GEN_PORT_FORWARD_DEF(P, Kind, R, name, params, args)                                          \
    inline R protocol_##P##__Implementation::name params { return port_->name args; }

// Declares the interface, the forwarder and the port class of protocol P.
// EXTRA: further members of the port class (default bodies), or nothing.
#define GEN_PORT_CLASS(P, LIST, EXTRA)                                                                \
    class protocol_##P {                                                                              \
    public:                                                                                           \
        virtual ~protocol_##P() = default;                                                            \
        LIST(GEN_PORT_PURE, P)                                                                        \
    };                                                                                                \
    namespace Quorvel_Top_NMS {                                                                       \
    class P##_93;                                                                                     \
    class protocol_##P##__Implementation : public ::protocol_##P {                                    \
    public:                                                                                           \
        explicit protocol_##P##__Implementation(P##_93* port) : port_(port) {}                        \
        LIST(GEN_PORT_FORWARD_DECL, P)                                                                \
                                                                                                      \
    private:                                                                                          \
        P##_93* port_;                                                                                \
    };                                                                                                \
    class P##_93 : public ::mfw::Port {                                                               \
    public:                                                                                           \
        P##_93();                                                                                     \
        ~P##_93() override = default;                                                                 \
        P##_93(const P##_93&) = delete;                                                               \
        P##_93& operator=(const P##_93&) = delete;                                                    \
        LIST(GEN_PORT_MEMBER, P)                                                                      \
        protocol_##P##__Implementation implementation{this};                                          \
        /* The whole protocol as one interface. */                                                    \
        ::protocol_##P& protocol() { return implementation; }                                         \
        EXTRA                                                                                         \
    };                                                                                                \
    LIST(GEN_PORT_FORWARD_DEF, P)                                                                     \
    }

// Defines the constructor (in one .cpp): register the behaviours in order, run AFTER (the
// default bodies' binding, or nothing), then store the identifier when IDENT is not empty.
#define GEN_PORT_CONSTRUCTOR(P, IDENT, LIST, AFTER)                                                   \
    namespace Quorvel_Top_NMS {                                                                       \
    P##_93::P##_93() {                                                                                \
        reserveBehaviors(0 LIST(GEN_PORT_COUNT, P));                                                  \
        LIST(GEN_PORT_REGISTER, P)                                                                    \
        AFTER                                                                                         \
        if ((IDENT)[0] != '\0') trySetProtocolId(IDENT);                                              \
    }                                                                                                 \
    }
