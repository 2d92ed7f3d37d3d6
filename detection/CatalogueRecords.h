#pragma once

#include <map>
#include <string>
#include <vector>

namespace velko::detection {

// A supported token or smart card as the installer catalogue describes it.
// The probes match attached devices against these records; the catalogue
// reader (installer/InstallerCatalogue.h) fills them.
struct Hardware {
    Hardware() = default;
    Hardware(std::string manufacturer_, std::string model_, std::string type_)
        : manufacturer(std::move(manufacturer_)), model(std::move(model_)), type(std::move(type_)) {}

    std::string manufacturer;
    std::string model;
    std::string type;
    std::vector<std::string> requires;
    std::vector<std::string> atrs;
    std::vector<std::string> usbNames;
    std::map<std::string, std::string> library;  // operating-system family -> PKCS#11 module path
    bool unauthorizedV2 = false;

    // The two detection results that are not a catalogue entry, told apart
    // by their three texts.
    static Hardware none() { return Hardware(); }
    static Hardware ambiguous() { return Hardware("__", "__", "__"); }
    bool isNone() const { return manufacturer.empty() && model.empty() && type.empty(); }
    bool isAmbiguous() const { return manufacturer == "__" && model == "__" && type == "__"; }
};

// How an installed application is listed among the uninstall entries.
struct RegistryUninstall {
    std::wstring company;
    std::wstring softwareName;
    std::wstring requiredVersion;
};

}  // namespace velko::detection
