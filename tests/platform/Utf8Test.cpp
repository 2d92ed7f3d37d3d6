#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velko::platform {
namespace {

// Pass phrases go through toUtf8: a buffer reserved by characters and then
// outgrown would be freed with part of the phrase still in it. The result is
// one buffer of the text's length (every text here is long enough, 30 bytes
// or more, that the library reserves exactly what is asked).
TEST(Utf8, ATextIsWrittenIntoOneBufferOfItsLength) {
    const auto repeated = [](const std::wstring& piece, int times) {
        std::wstring text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const auto repeatedBytes = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const struct {
        const char* name;
        std::wstring text;
        std::string utf8;
    } cases[] = {
        {"ASCII", repeated(L"senha", 8), repeatedBytes("senha", 8)},
        {"two bytes", repeated(L"\u00e7\u00e3", 16), repeatedBytes("\xc3\xa7\xc3\xa3", 16)},
        {"three bytes", repeated(L"\u20ac", 16), repeatedBytes("\xe2\x82\xac", 16)},
        {"surrogate pairs", repeated(std::wstring({wchar_t(0xD83D), wchar_t(0xDE00)}), 10),
         repeatedBytes("\xf0\x9f\x98\x80", 10)},
        {"code points", repeated(std::wstring(1, wchar_t(0x1F600)), 10), repeatedBytes("\xf0\x9f\x98\x80", 10)},
        {"lone surrogates", repeated(std::wstring(1, wchar_t(0xDC00)), 12), repeatedBytes("\xef\xbf\xbd", 12)},
        {"mixed", repeated(L"a\u00e7\u20ac" + std::wstring(1, wchar_t(0x10400)), 4),
         repeatedBytes("a\xc3\xa7\xe2\x82\xac\xf0\x90\x90\x80", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string utf8 = toUtf8(c.text);
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_EQ(utf8.capacity(), utf8.size());
    }
}

}  // namespace
}  // namespace velko::platform
