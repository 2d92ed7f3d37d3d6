#pragma once

#include <string>

namespace velko::installer::application {

// Which token or smart card is attached and what state it is in.
struct HardwareDetection {
    std::string manufacturer;
    std::string model;
    std::string library;
    std::string type;  // the catalogue's type text, "ambiguous", or "" when none is known
    bool pinLocked = false;
    bool v2Supported = false;
    bool moduleUsable = false;
};

// Fetches the installer catalogue, identifies the attached device and asks
// its module for the PIN state and key-size class.
HardwareDetection detectHardware();

}  // namespace velko::installer::application
