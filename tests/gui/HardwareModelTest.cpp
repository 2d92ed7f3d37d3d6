/*
 * Checks HardwareModel::fromDetection, which builds a new parentless model from a
 * HardwareDetection. An empty detection stays undetected with the Unknown kind and uninitialized.
 * A detection whose type text is set counts as detected, and the text picks the kind. The other
 * fields are copied over, with the UTF-8 manufacturer arriving intact as a QString.
 */
#include "gui/HardwareModel.h"

#include <gtest/gtest.h>

using velko::installer::application::HardwareDetection;

TEST(HardwareModel, NoDetectionIsNotDetectedAndHasNoKind) {
    auto hardware = HardwareModel::fromDetection(HardwareDetection{});
    EXPECT_FALSE(hardware->detected);
    EXPECT_EQ(hardware->type, HardwareModel::Unknown);
    EXPECT_FALSE(hardware->initialized);
    EXPECT_EQ(hardware->parent(), nullptr);
}

TEST(HardwareModel, TypeTextsMapExactly) {
    struct Case {
        const char* text;
        HardwareModel::HardwareType type;
    };
    // Matching is exact and case-sensitive: "Token" and "usb" both fall to Unknown, yet each still
    // counts as detected.
    for (const Case& c : {Case{"token", HardwareModel::Token}, Case{"smartCard", HardwareModel::Smartcard},
                          Case{"ambiguous", HardwareModel::Ambiguous}, Case{"Token", HardwareModel::Unknown},
                          Case{"usb", HardwareModel::Unknown}}) {
        HardwareDetection detection;
        detection.type = c.text;
        auto hardware = HardwareModel::fromDetection(detection);
        EXPECT_TRUE(hardware->detected) << c.text;
        EXPECT_EQ(hardware->type, c.type) << c.text;
    }
}

TEST(HardwareModel, FieldsComeFromTheDetection) {
    // The three trailing true values map to blocked, V2 support and initialization; since all are
    // true, they are checked together.
    HardwareDetection detection{"Fabricante Ç", "Modelo X", "/usr/lib/x.so", "token", true, true, true};
    auto hardware = HardwareModel::fromDetection(detection);
    EXPECT_EQ(hardware->manufacturer, QString::fromUtf8("Fabricante Ç"));
    EXPECT_EQ(hardware->model, QStringLiteral("Modelo X"));
    EXPECT_EQ(hardware->libraryPath, QStringLiteral("/usr/lib/x.so"));
    EXPECT_TRUE(hardware->blocked);
    EXPECT_TRUE(hardware->supportsV2);
    EXPECT_TRUE(hardware->initialized);
}
