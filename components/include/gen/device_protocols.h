// Generated port classes between the board's peripheral models and their outside ends.
#pragma once

#include <cstdint>

#include "gen/port_class.h"

// What a flash device pulls its contents from, or pushes them into, during "loadFlashFile"
// and "saveFlashFile" (the flash-image loader implements it).
class FlashLoader {
public:
    virtual ~FlashLoader() = default;
    // Reads up to `length` bytes of the open image; fewer only at its end or on an error.
    virtual uint32_t loadData(uint8_t* data, uint32_t length) = 0;
    // Writes `length` bytes to the open image; fewer only on an error.
    virtual uint32_t saveData(const uint8_t* data, uint32_t length) = 0;
};

// Value types the device models give meaning to; the ports pass them through unchanged.
enum ps2clockdata_state : uint32_t {}; // state of the PS/2 clock and data lines
enum ATKeyCode : uint32_t {};          // key code of the display window's keyboard
enum mmc_cmd_t : uint32_t {};          // card command number
enum mmc_resp_t : uint32_t {};         // card response kind

// The display window's raster (owned by the window): valid between a lock and its unlock.
class VisRasterLayout {
public:
    void* buffer = nullptr; // first byte of the top-left pixel
    int pitch = 0;          // bytes from one line to the next
    int width = 0, height = 0;
    int redBits = 8, greenBits = 8, blueBits = 8;
    int redShift = 16, greenShift = 8, blueShift = 0;
    int bytesPerPixel = 4;
    bool changed = false;  // the whole area must be redrawn
    bool disabled = false; // the placeholder layout of a visualisation without a window
};

#define GEN_SERIAL_DATA_PROTOCOL(X, P)                                                                \
    X(P, Peer, void, dataTransmit, (unsigned short data), (data))                                     \
    X(P, Peer, unsigned short, dataReceive, (), ())                                                   \
    X(P, Peer, void, signalsSet, (unsigned char signals), (signals))                                  \
    X(P, Peer, unsigned char, signalsGet, (), ())
#define GEN_PS2_DATA_PROTOCOL(X, P)                                                                   \
    X(P, Peer, void, setClockData, (::ps2clockdata_state state), (state))                             \
    X(P, Peer, unsigned char, getData, (), ())                                                        \
    X(P, Peer, void, putData, (unsigned char data), (data))
#define GEN_KEYBOARD_STATUS_PROTOCOL(X, P)                                                            \
    X(P, Slave, void, keyDown, (::ATKeyCode code), (code))                                            \
    X(P, Slave, void, keyUp, (::ATKeyCode code), (code))
#define GEN_MOUSE_STATUS_PROTOCOL(X, P)                                                               \
    X(P, Slave, void, mouseMove, (int dx, int dy), (dx, dy))                                          \
    X(P, Slave, void, mouseButton, (unsigned char button, bool down), (button, down))
#define GEN_LCD_PROTOCOL(X, P)                                                                        \
    X(P, Slave, const ::VisRasterLayout*, lock, (), ())                                               \
    X(P, Slave, void, unlock, (), ())                                                                 \
    X(P, Slave, void, update, (int x, int y, unsigned int w, unsigned int h), (x, y, w, h))           \
    X(P, Slave, void, setPreferredLayout, (unsigned int width, unsigned int height, unsigned int depth), \
      (width, height, depth))
#define GEN_MMC_PROTOCOL(X, P)                                                                        \
    X(P, Slave, ::mmc_resp_t, cmd, (::mmc_cmd_t command, unsigned int argument, void* response),      \
      (command, argument, response))                                                                  \
    X(P, Master, bool, Rx, (const unsigned char* data, unsigned int length), (data, length))          \
    X(P, Slave, void, Rx_rdy, (), ())                                                                 \
    X(P, Master, bool, Tx, (unsigned char* data, unsigned int length), (data, length))                \
    X(P, Slave, void, Tx_done, (), ())                                                                \
    X(P, Slave, const char*, cmd_name, (::mmc_cmd_t command), (command))
#define GEN_FLASH_LOADER_PORT_PROTOCOL(X, P)                                                          \
    X(P, Slave, unsigned int, loadFlashFile, (::FlashLoader * loader), (loader))                      \
    X(P, Slave, unsigned int, saveFlashFile, (::FlashLoader * loader), (loader))

GEN_PORT_CLASS(SerialData, GEN_SERIAL_DATA_PROTOCOL, )
GEN_PORT_CLASS(PS2Data, GEN_PS2_DATA_PROTOCOL, )
GEN_PORT_CLASS(KeyboardStatus, GEN_KEYBOARD_STATUS_PROTOCOL, )
GEN_PORT_CLASS(MouseStatus, GEN_MOUSE_STATUS_PROTOCOL, )
GEN_PORT_CLASS(LCD, GEN_LCD_PROTOCOL, )
GEN_PORT_CLASS(MMC_Protocol, GEN_MMC_PROTOCOL, )
GEN_PORT_CLASS(FlashLoaderPort, GEN_FLASH_LOADER_PORT_PROTOCOL, )
