// Generated port classes between the display window, its event recorder and its GUI poller.
#pragma once

#include "gen/port_class.h"

// One GUI event and one region of the window; the ports pass them by pointer only.
struct VisEvent;
struct VisRegion;

#define GEN_VIS_EVENT_RECORDER_PROTOCOL(X, P)                                                         \
    X(P, Slave, bool, getEvent, (VisEvent * event), (event))                                          \
    X(P, Slave, void, putEvent, (const VisEvent* event), (event))                                     \
    X(P, Slave, void, registerVisRegion, (VisRegion * region, const char* name), (region, name))      \
    X(P, Master, void, processEvents, (), ())
#define GEN_GUI_POLL_CALLBACK_PROTOCOL(X, P) X(P, Slave, void, gui_callback, (), ())
#define GEN_LCD_LAYOUT_INFO_PROTOCOL(X, P)                                                            \
    X(P, Slave, void, setLayoutInfo, (int x, int y, unsigned int width, unsigned int height), (x, y, width, height))

GEN_PORT_CLASS(VisEventRecorderProtocol, GEN_VIS_EVENT_RECORDER_PROTOCOL, )
GEN_PORT_CLASS(GUIPollCallback, GEN_GUI_POLL_CALLBACK_PROTOCOL, )
GEN_PORT_CLASS(LCDLayoutInfo, GEN_LCD_LAYOUT_INFO_PROTOCOL, )
