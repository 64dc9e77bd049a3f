// The flash-image loader: fills the flash devices on "flash_device0".."flash_device3" from one
// image file at interconnect (retried once at the first reset) and writes their contents back
// to another at terminate. The image is the devices' contents back to back in port order, each
// device's whole size from offset 0, gzip-compressed (a plain file loads as well).
// Type "FlashLoader", factory by type name.
#pragma once

#include "gen/device_protocols.h"
#include "mfw/component.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "serial/flash_image.h"

#include <cstdint>
#include <memory>
#include <string>

class FlashLoaderHUVE : public qzs::HUVEInterface {
public:
    FlashLoaderHUVE(const std::string& name, mfw::SimulationContext* context);
};

class FlashLoaderImpl : public FlashLoader, public mfw::Component {
public:
    static constexpr int kPorts = 4;

    FlashLoaderImpl(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~FlashLoaderImpl() override;

    uint32_t loadData(uint8_t* data, uint32_t length) override;
    uint32_t saveData(const uint8_t* data, uint32_t length) override;

    // Phase handlers (interconnect, reset, terminate).
    void loadImage();
    void loadImageOnReset(int level);
    void saveImage();
    // One load attempt: true when the image was read whole into the connected devices.
    bool tryLoadImage();

    // "N bytes" up to 4096, "N kB" (rounded up) up to 4 MiB, "N MB" (rounded up) above.
    static std::string sizeText(uint64_t total);

    Quorvel_Top_NMS::FlashLoaderPort_93& port(int index) { return ports_[index]; }
    const std::string& fname() const { return fname_; }
    const std::string& fnameWrite() const { return fnameWrite_; }
    bool loaded() const { return loaded_; }
    FlashLoaderHUVE* debugInterface() const { return huve_.get(); }

private:
    struct Image;
    void closeImage();

    std::unique_ptr<FlashLoaderHUVE> huve_;
    Quorvel_Top_NMS::FlashLoaderPort_93 ports_[kPorts];
    std::string fname_ = "(none)";
    std::string fnameWrite_ = "(none)";
    std::unique_ptr<Image> image_;           // a save in progress
    std::unique_ptr<FlashImageReader> reader_; // a load in progress
    bool firstReset_ = true;
    bool loaded_ = false;
};
