// Constructors and default bodies of the generated port classes.
#include "gen/protocols.h"

// The last macro argument holds extra statements for the constructor, and a line ending in a bare
// comma passes none. PVBusSlaveControl, Value and Value_64 pass bindDefaultBodies() there, so
// their fallbacks are bound as part of construction and no user of the port has to remember the
// call.
GEN_PORT_CONSTRUCTOR(Builtin__ControlProtocol, "QEV::Builtin.ControlProtocol", GEN_BUILTIN_CONTROL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(Builtin__AddressablePortProtocol, "QEV::Builtin.AddressablePortProtocol",
                     GEN_BUILTIN_ADDRESSABLE_PORT_PROTOCOL, )

GEN_PORT_CONSTRUCTOR(PVBus, "QEV::pv.PVBus", GEN_PVBUS_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(PVDevice, "QEV::pv.PVDevice", GEN_PVDEVICE_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(PVBusSlaveControl, "", GEN_PVBUS_SLAVE_CONTROL_PROTOCOL, bindDefaultBodies();)
GEN_PORT_CONSTRUCTOR(PVTransactionMaster, "", GEN_PVTRANSACTION_MASTER_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(PVBusMapperControl, "", GEN_PVBUS_MAPPER_CONTROL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(QFFilterControl, "", GEN_QFFILTER_CONTROL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(SMMUv3WRXIdentifyProtocol, "", GEN_SMMUV3_IDENTIFY_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(SMMUv3WRXValidationProtocol, "", GEN_SMMUV3_VALIDATION_PROTOCOL, )

GEN_PORT_CONSTRUCTOR(Signal, "QEV::mfw.Signal", GEN_SIGNAL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(StateSignal, "QEV::mfw.StateSignal", GEN_STATE_SIGNAL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(Value, "", GEN_VALUE_PROTOCOL, bindDefaultBodies();)
GEN_PORT_CONSTRUCTOR(Value_64, "", GEN_VALUE_64_PROTOCOL, bindDefaultBodies();)
GEN_PORT_CONSTRUCTOR(ValueState, "", GEN_VALUE_STATE_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(ClockSignal, "", GEN_CLOCK_SIGNAL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(ClockRateControl, "", GEN_CLOCK_RATE_CONTROL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(InstructionCount, "", GEN_INSTRUCTION_COUNT_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(CounterInterface, "", GEN_COUNTER_INTERFACE_PROTOCOL, )

GEN_PORT_CONSTRUCTOR(TimerControl, "", GEN_TIMER_CONTROL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(TimerControl64, "", GEN_TIMER_CONTROL_64_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(TimerCallback, "", GEN_TIMER_CALLBACK_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(TimerCallback64, "", GEN_TIMER_CALLBACK_64_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(SchedulerThreadControl, "", GEN_SCHEDULER_THREAD_CONTROL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(SchedulerThreadEventControl, "", GEN_SCHEDULER_THREAD_EVENT_CONTROL_PROTOCOL, )

GEN_PORT_CONSTRUCTOR(SerialData, "", GEN_SERIAL_DATA_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(PS2Data, "", GEN_PS2_DATA_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(KeyboardStatus, "", GEN_KEYBOARD_STATUS_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(MouseStatus, "", GEN_MOUSE_STATUS_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(LCD, "", GEN_LCD_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(MMC_Protocol, "", GEN_MMC_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(FlashLoaderPort, "", GEN_FLASH_LOADER_PORT_PROTOCOL, )

GEN_PORT_CONSTRUCTOR(PChannel, "", GEN_PCHANNEL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(AsyncSignalControl, "", GEN_ASYNC_SIGNAL_CONTROL_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(AsyncSignalCallback, "", GEN_ASYNC_SIGNAL_CALLBACK_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(VisEventRecorderProtocol, "", GEN_VIS_EVENT_RECORDER_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(GUIPollCallback, "", GEN_GUI_POLL_CALLBACK_PROTOCOL, )
GEN_PORT_CONSTRUCTOR(LCDLayoutInfo, "", GEN_LCD_LAYOUT_INFO_PROTOCOL, )

namespace Quorvel_Top_NMS {

// Reached when nothing else implements the plain read form. The range and pointer go on unchanged
// to whatever is bound to provideReadStorageEx, and 0.0 fills the trailing argument that the plain
// form does not have.
void PVBusSlaveControl_93::defaultProvideReadStorage(unsigned long base, unsigned long top, const unsigned char* s) {
    provideReadStorageEx(base, top, s, 0.0);
}
// Takes the same route for writes. The storage pointer is not const here, unlike in the read form,
// and must stay that way to match the Ex form it is passed to.
void PVBusSlaveControl_93::defaultProvideWriteStorage(unsigned long base, unsigned long top, unsigned char* s) {
    provideWriteStorageEx(base, top, s, 0.0);
}
// The combined Ex form takes two trailing numbers where the single forms take one, so both are
// given as 0.0. It makes one call for the whole range instead of going through the separate read
// and write forms.
void PVBusSlaveControl_93::defaultProvideReadWriteStorage(unsigned long base, unsigned long top, unsigned char* s) {
    provideReadWriteStorageEx(base, top, s, 0.0, 0.0);
}
// Fallbacks only: a slave that implements the plain form would otherwise be handed the same
// storage twice, once through its own form and once through its Ex form.
void PVBusSlaveControl_93::bindDefaultBodies() {
    // The binding names this object together with a member function, so it has to be made for each
    // port instance and cannot be shared between ports.
    provideReadStorage.bindDefaultImplementation(this, &PVBusSlaveControl_93::defaultProvideReadStorage);
    // The three forms are bound one by one: a slave that implements just the read form still has
    // the fallbacks for write and read-write.
    provideWriteStorage.bindDefaultImplementation(this, &PVBusSlaveControl_93::defaultProvideWriteStorage);
    // bindDefaultImplementation is what makes this a fallback; bindImplementation, as used by
    // Value_93 below, would keep the body as a target beside the slave's own.
    provideReadWriteStorage.bindDefaultImplementation(this, &PVBusSlaveControl_93::defaultProvideReadWriteStorage);
}

// The 32-bit line's no-op is always among the targets, beside whatever the other end binds.
void Value_93::bindDefaultBodies() { setValue.bindImplementation(this, &Value_93::defaultSetValue); }
// The 64-bit line only swallows values that nothing else takes.
void Value_64_93::bindDefaultBodies() { setValue.bindDefaultImplementation(this, &Value_64_93::defaultSetValue); }

} // namespace Quorvel_Top_NMS
