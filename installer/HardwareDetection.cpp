/*
 * Fills a HardwareDetection the same way the report's token section does, but without printing
 * anything: it fetches the catalogue, identifies the device, and queries a module only when
 * exactly one device matched.
 */
#include "installer/HardwareDetection.h"

#include "detection/CryptoHardware.h"
#include "detection/OsProbe.h"
#include "foundation/Logger.h"
#include "installer/InstallerCatalogue.h"
#include "signer/Exceptions.h"

namespace velko::installer::application {

HardwareDetection detectHardware() {
    const InstallerCatalogue catalogue = fetchInstallerCatalogue();
    const Hardware hardware = detection::detectCryptoHardware(catalogue.hardwares);

    HardwareDetection detection;
    // With no device, every field keeps its default and type stays empty.
    if (hardware.isNone()) return detection;
    if (hardware.isAmbiguous()) {
        detection.type = "ambiguous";
        return detection;
    }

    detection.manufacturer = hardware.manufacturer;
    detection.model = hardware.model;
    detection.type = hardware.type;
    // An OS family with no library entry gives an empty path, which openCatalogueModule rejects
    // with a std::runtime_error; that is not an InitializationException, so it leaves this
    // function uncaught.
    detection.library = modulePathFor(hardware, detection::getOsVersion().operatingSystem);
    try {
        const signer::HardwareRepository token = openCatalogueModule(detection.library);
        detection.moduleUsable = true;
        detection.pinLocked = token.isUserPinLocked();
        // A device the catalogue bars from version-2 certificates is not asked.
        detection.v2Supported = !hardware.unauthorizedV2 && token.getKeySizeClass() == 2;
    } catch (const signer::InitializationException& e) {
        // The log names the analysis layer, whose token section this is.
        logFailure(e, "EnvironmentAnalysis", 364);
        detection.moduleUsable = false;
    }
    return detection;
}

}  // namespace velko::installer::application
