/*
 * Checks the text form of a file version and that the program's own version text is filled in.
 */
#include "gui/ProgramVersion.h"

#include <gtest/gtest.h>

#include <algorithm>

using velko::gui::FileVersion;
using velko::gui::formatFileVersion;

TEST(ProgramVersion, FormatsTheFourHalvesInOrder) {
    EXPECT_EQ(formatFileVersion(FileVersion{0x00010004u, 0x00000003u}), L"1.4.0.3");
    EXPECT_EQ(formatFileVersion(FileVersion{0xFFFF0010u, 0x0200FFFEu}), L"65535.16.512.65534");
    EXPECT_EQ(formatFileVersion(std::nullopt), L"");
}

TEST(ProgramVersion, ProgramCarriesTheProjectVersion) {
    const std::wstring text = velko::gui::programVersionText();
    ASSERT_FALSE(text.empty());
    // Three dots means four parts, matching the form above.
    EXPECT_EQ(std::count(text.begin(), text.end(), L'.'), 3) << std::string(text.begin(), text.end());
}
