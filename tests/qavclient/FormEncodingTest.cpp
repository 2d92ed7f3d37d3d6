/*
 * Checks the form encoding of the exchanges. percentEncode passes only ASCII letters and digits
 * through unchanged. It writes every other byte as its own uppercase %XX escape, so a two-byte
 * UTF-8 letter becomes two escapes and NUL becomes %00.
 */
#include "qavclient/Exchanges.h"

#include <gtest/gtest.h>

namespace velko::qavclient {
namespace {

TEST(PercentEncode, KeepsOnlyAsciiLettersAndDigits) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"A\xC3\xA7\xC3\xA3o 1", "A%C3%A7%C3%A3o%201"},
        {"x.y-z", "x%2Ey%2Dz"},
        {" -._~+/=&%", "%20%2D%2E%5F%7E%2B%2F%3D%26%25"},
        {"MIIB+a/b==", "MIIB%2Ba%2Fb%3D%3D"},
        {"a\r\nb", "a%0D%0Ab"},
        {std::string("a\0b", 3), "a%00b"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percentEncode(c.in), c.out);
    }
}

// textToSign gives one literal whatever the origin, including an empty one.
TEST(TextToSign, IsTheSameFixedTextForEveryOrigin) {
    EXPECT_EQ(textToSign("VelkoInstaller"), "blah");
    EXPECT_EQ(textToSign(""), "blah");
}

}  // namespace
}  // namespace velko::qavclient
