#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "installer/HardwareDetection.h"

// The result of one token or smart-card detection, carried from the thread
// that detected it to the issuing screens. Plain fields, no behaviour.
class HardwareModel : public QObject {
    Q_OBJECT
public:
    enum HardwareType { Unknown = -1, Token = 0, Smartcard = 1, Ambiguous = 256 };
    Q_ENUM(HardwareType)

    explicit HardwareModel(QObject* parent = nullptr);
    ~HardwareModel() override;

    // Builds a model from a detection; the model has no parent and lives on
    // the calling thread (move it before handing it to another).
    static std::unique_ptr<HardwareModel> fromDetection(const velko::installer::application::HardwareDetection& detection);

    bool detected = false;
    QString libraryPath;
    QString manufacturer;
    QString model;
    HardwareType type = Unknown;  // none of the real kinds until a detection sets it
    bool blocked = false;
    bool supportsV2 = false;
    bool initialized = false;
};
