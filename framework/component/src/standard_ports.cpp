#include "mfw/standard_ports.h"

namespace mfw {

const char* signalStateName(Signal::State s) { return s == Signal::Set ? "Set" : "Clear"; }

Signal::Signal() {
    setProtocolId("QEV::mfw.Signal");
    addBehavior("setValue", setValue);
    setValue.bindDefaultImplementation(makeNullBinding<void(State)>());
}

ClockSignal::ClockSignal() {
    addBehavior("rateInHz", rateInHz);
    addBehavior("currentTicks", currentTicks);
    addBehavior("getClock", getClock);
    addBehavior("setClock", setClock);
    getClock.bindDefaultImplementation(makeNullBinding<v1_scheduler::FrequencySource*()>());
    setClock.bindDefaultImplementation(makeNullBinding<void(v1_scheduler::FrequencySource*)>());
}

ClockSignal::~ClockSignal() {
    // The inputs of a clock output go together, thousands at a time and each from cold memory:
    // asking for all of this port's lines before its connectors are taken down one by one lets
    // those misses overlap instead of queuing.
    connector_detail::prefetchSpan(this, sizeof(ClockSignal));
}

PChannel::PChannel() {
    addBehavior("prequest", prequest);
    addBehavior("pactive", pactive);
    prequest.bindDefaultImplementation(this, &PChannel::denyRequest);
    pactive.bindDefaultImplementation(makeNullBinding<void(unsigned int)>());
}

ValuePort::ValuePort() {
    addBehavior("setValue", setValue);
    // A value the peer sends to an owner that bound no handler is accepted and dropped, not
    // reported as undefined behaviour.
    setValue.bindDefaultImplementation(makeNullBinding<void(unsigned int)>());
}

ValuePort64::ValuePort64() {
    addBehavior("setValue", setValue);
    setValue.bindDefaultImplementation(makeNullBinding<void(unsigned long)>());
}

ValueStatePort64::ValueStatePort64() { addBehavior("getValue", getValue); }

} // namespace mfw

VirtualEthernet::VirtualEthernet() {
    addBehavior("sendToSlave", sendToSlave);
    addBehavior("sendToMaster", sendToMaster);
}
