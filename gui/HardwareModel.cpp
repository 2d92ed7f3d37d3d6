/*
 * Turns a detection result into a parentless HardwareModel, copying the device fields and mapping
 * the detection's type text onto HardwareType.
 */
#include "gui/HardwareModel.h"

HardwareModel::HardwareModel(QObject* parent) : QObject(parent) {}

HardwareModel::~HardwareModel() = default;

std::unique_ptr<HardwareModel> HardwareModel::fromDetection(const velko::installer::application::HardwareDetection& detection) {
    auto hardware = std::make_unique<HardwareModel>(nullptr);
    // A detection with all four texts empty counts as no device; every other field then keeps its
    // default, including type Unknown.
    if (detection.manufacturer.empty() && detection.model.empty() && detection.library.empty() &&
        detection.type.empty()) {
        hardware->detected = false;
        return hardware;
    }
    hardware->detected = true;
    hardware->libraryPath = QString::fromStdString(detection.library);
    hardware->manufacturer = QString::fromStdString(detection.manufacturer);
    hardware->model = QString::fromStdString(detection.model);
    // Only "token", "smartCard" and "ambiguous" are mapped; any other text leaves the type
    // Unknown.
    if (detection.type == "token")
        hardware->type = Token;
    else if (detection.type == "smartCard")
        hardware->type = Smartcard;
    else if (detection.type == "ambiguous")
        hardware->type = Ambiguous;
    hardware->blocked = detection.pinLocked;
    hardware->supportsV2 = detection.v2Supported;
    hardware->initialized = detection.moduleUsable;
    return hardware;
}
