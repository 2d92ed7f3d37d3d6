/*
 * Tests the .reg file reader of the registry emulation and the Win32-style calls built on it.
 * Parser tests pass text to RegistryHive::addFile, which adds one "file:line: message" problem for
 * each line it rejects, and they look keys up with find, which ignores letter case. Handle tests
 * write .reg files under registry/ in a temporary root named by VELKO_PLATFORM_ROOT and go through
 * openKey, queryInfoKey, enumKey, queryValue and closeKey, which answer Win32 error codes. A last
 * test checks how fromUtf16le treats surrogates and odd lengths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/RegistryHive.h"
#include "tests/support/TempDir.h"

namespace reg = velko::platform::registry;
using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";

// One value line below [HKEY_LOCAL_MACHINE\K], parsed on its own.
struct Parsed {
    // Points into hive, so it is valid only as long as this Parsed lives; it stays null when the
    // line was rejected.
    const reg::RegistryHive::Value* value = nullptr;
    std::vector<std::string> problems;
    reg::RegistryHive hive;
};

// Only the first value of K is taken; every test passes a single line, so that value is the one
// parsed.
void parseValue(Parsed& out, const std::string& line) {
    out.hive.addFile(header + "[HKEY_LOCAL_MACHINE\\K]\r\n" + line + "\r\n", "t.reg", out.problems);
    const auto* key = out.hive.find(reg::HKEY_LOCAL_MACHINE, L"K");
    if (key && !key->values.empty()) out.value = &key->values.begin()->second;
}

// Each UTF-16 unit is written low byte first, the layout of registry string data; the u""s
// literals in the cases keep their embedded terminator.
Bytes utf16(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c & 0xFF));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

}  // namespace

TEST(RegFileParser, ValueForms) {
    struct Case {
        std::string line;
        std::uint32_t type;
        Bytes data;
    };
    // Strings are stored as UTF-16LE with a terminating zero unit; dword text is hex of up to 8
    // digits stored little-endian; hex(n) gives the type number in hex, so hex(b) is 11,
    // REG_QWORD, and any 32-bit type is kept as it is; a line ending in a backslash continues on
    // the next.
    const Case cases[] = {
        {R"("a"="x")", reg::REG_SZ, utf16(u"x\0"s)},
        {R"(@="d")", reg::REG_SZ, utf16(u"d\0"s)},
        {R"("a" = "spaces around")", reg::REG_SZ, utf16(u"spaces around\0"s)},
        {R"("a"="C:\\dir\\ \"q\"")", reg::REG_SZ, utf16(u"C:\\dir\\ \"q\"\0"s)},
        {R"("a"="C:\dir")", reg::REG_SZ, utf16(u"C:\\dir\0"s)},  // a lone backslash is kept
        {R"("a"="")", reg::REG_SZ, utf16(u"\0"s)},
        {"\"a\"=\"\xF0\x9F\x98\x80\"", reg::REG_SZ, Bytes{0x3D, 0xD8, 0x00, 0xDE, 0, 0}},  // a surrogate pair
        {"\"a\"=dword:1", reg::REG_DWORD, Bytes{1, 0, 0, 0}},
        {"\"a\"=DWORD:FFFFFFFE", reg::REG_DWORD, Bytes{0xFE, 0xFF, 0xFF, 0xFF}},
        {"\"a\"=hex:", reg::REG_BINARY, Bytes{}},
        {"\"a\"=hex:1, 2 ,ff,", reg::REG_BINARY, Bytes{1, 2, 0xFF}},
        {"\"a\"=hex(0):", reg::REG_NONE, Bytes{}},
        {"\"a\"=hex(b):01,02,03,04,05,06,07,08", reg::REG_QWORD, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
        {"\"a\"=hex(2):41,00,\\\r\n  00,00", reg::REG_EXPAND_SZ, Bytes{0x41, 0, 0, 0}},
        {"\"a\"=hex(7):41,00,00,00,\\\r\n  00,\\\r\n  00", reg::REG_MULTI_SZ, Bytes{0x41, 0, 0, 0, 0, 0}},
        {"\"a\"=hex(ffff0001):01", 0xFFFF0001u, Bytes{1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p;
        parseValue(p, c.line);
        EXPECT_TRUE(p.problems.empty()) << p.problems.front();
        ASSERT_NE(p.value, nullptr);
        EXPECT_EQ(p.value->type, c.type);
        EXPECT_EQ(p.value->data, c.data);
    }
}

TEST(RegFileParser, RejectedValueLinesAreReportedAndSkipped) {
    // Each line has one flaw: an unclosed string or trailing text, no equals sign, a dword that is
    // empty, too long or not hex, a hex byte of three digits or with 0x, a type beyond 32 bits,
    // broken hex(n) syntax, an empty first byte, an unknown qword prefix, no data, or no quotes at
    // all.
    for (const std::string line : {R"("a"="x)", R"("a"="x" y)", R"("a)", R"("a" "x")", "\"a\"=dword:",
                                   "\"a\"=dword:123456789", "\"a\"=dword:12x", "\"a\"=hex:001", "\"a\"=hex:0x",
                                   "\"a\"=hex(100000000):00", "\"a\"=hex(2:00", "\"a\"=hex(2)00", "\"a\"=hex:,01",
                                   "\"a\"=qword:1", "\"a\"=", "plain text"}) {
        SCOPED_TRACE(line);
        Parsed p;
        parseValue(p, line);
        EXPECT_EQ(p.value, nullptr);
        // One problem and no value: a rejected line is skipped and the file goes on.
        ASSERT_EQ(p.problems.size(), 1u);
        EXPECT_EQ(p.problems[0].rfind("t.reg:4: ", 0), 0u) << p.problems[0];
    }
}

TEST(RegFileParser, EncodingsAndHeader) {
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\S-1\\Caf\u00e9]\r\n\"v\"=\"1\"\r\n";
    const Bytes body = utf16(text);
    // A UTF-16LE file starts with the FF FE byte order mark, followed by the encoded text.
    std::string utf16le = "\xFF\xFE" + std::string(body.begin(), body.end());
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
        std::size_t problems;
    };
    // An odd trailing byte in UTF-16 costs one problem while the rest is read; UTF-8 may have a
    // BOM, LF line ends and a short root name; a missing or REGEDIT4 header, a big-endian mark or
    // empty text each refuse the file with one problem.
    const Case cases[] = {
        {"UTF-16LE with BOM", utf16le, true, 0},
        {"UTF-16LE, odd length", utf16le + "x", true, 1},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + header + "[HKEY_USERS\\S-1\\Caf\xC3\xA9]\n\"v\"=\"1\"\n", true, 0},
        {"UTF-8, LF only, short root name", header + "[HKU\\S-1\\CAF\xC3\x89]\n\"v\"=\"1\"", true, 0},
        {"no header", "[HKEY_USERS\\S-1\\Caf\xC3\xA9]\n\"v\"=\"1\"\n", false, 1},
        {"old header", "REGEDIT4\r\n\r\n[HKEY_USERS\\S-1\\Caf\xC3\xA9]\r\n\"v\"=\"1\"\r\n", false, 1},
        {"UTF-16BE", "\xFE\xFF", false, 1},
        {"empty", "", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg::RegistryHive hive;
        std::vector<std::string> problems;
        hive.addFile(c.bytes, "t.reg", problems);
        // The lookup spells the key in a different letter case from the file, the non-ASCII letter
        // included, so each readable form has to match regardless of case.
        const auto* key = hive.find(reg::HKEY_USERS, L"s-1\\caf\u00c9");
        EXPECT_EQ(key != nullptr, c.read);
        if (key) {
            EXPECT_NE(key->value(L"V"), nullptr);
        }
        EXPECT_EQ(problems.size(), c.problems);
    }
}

TEST(RegFileParser, KeyLinesAndDeletions) {
    reg::RegistryHive hive;
    std::vector<std::string> problems;
    // Spaces around a key line and short root names are accepted; reopening A\B adds to it, and
    // "W"=- deletes w whatever its case; deleting A\D drops it, and values under a deleted key are
    // skipped quietly; deleting a missing key is no problem, while deleting a root and text after
    // a closing bracket are the two problems expected.
    hive.addFile(header +
                     "[HKEY_CURRENT_CONFIG\\A\\B]\n\"v\"=\"1\"\n\"w\"=\"2\"\n"
                     "  [HKCC\\a\\b\\C]  \n"
                     "[HKEY_CURRENT_CONFIG\\A\\D]\n"
                     "[HKEY_CURRENT_CONFIG\\A\\B]\n\"W\"=-\n"
                     "[-HKEY_CURRENT_CONFIG\\A\\D]\n\"quiet\"=\"skipped\"\n"
                     "[-HKEY_CURRENT_CONFIG\\A\\Missing\\Deeper]\n"
                     "[-HKEY_CURRENT_CONFIG]\n"
                     "[HKEY_CURRENT_CONFIG\\Key]trailing\n"
                     "[HKEY_CURRENT_CONFIG\\Bracket]Inside]\n",
                 "t.reg", problems);
    const auto* a = hive.find(reg::HKEY_CURRENT_CONFIG, L"A");
    ASSERT_NE(a, nullptr);
    // Only B is left under A, because D was deleted.
    ASSERT_EQ(a->subKeys.size(), 1u);
    const auto* b = a->subKey(L"b");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->value(L"V"), nullptr);
    EXPECT_EQ(b->value(L"w"), nullptr);
    EXPECT_NE(b->subKey(L"c"), nullptr);
    EXPECT_NE(hive.find(reg::HKEY_CURRENT_CONFIG, L"Bracket]Inside"), nullptr);  // the last "]" closes
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "t.reg:13: a root key cannot be deleted");
    EXPECT_EQ(problems[1].rfind("t.reg:14: malformed key line", 0), 0u);
}

TEST(RegFileParser, KeysNestedBeyondTheRegistryLimitAreRefused) {
    auto path = [](std::size_t depth) {
        std::string p = "HKEY_LOCAL_MACHINE";
        for (std::size_t i = 0; i < depth; ++i) p += "\\k";
        return p;
    };
    reg::RegistryHive hive;
    std::vector<std::string> problems;
    // A deep chain once overflowed the stack when the hive was torn down.
    hive.addFile(header + "[" + path(512) + "]\n\"v\"=\"deepest\"\n[" + path(513) + "]\n\"v\"=\"x\"\n[" +
                     path(200000) + "]\n",
                 "t.reg", problems);
    // 512 levels below the root are the most allowed: the 513-level key and the much deeper one
    // each give one problem and create nothing, so the deepest key keeps no sub key.
    std::wstring deepest;
    for (int i = 0; i < 512; ++i) deepest += L"k\\";
    const auto* key = hive.find(reg::HKEY_LOCAL_MACHINE, deepest);
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key->value(L"v"), nullptr);
    EXPECT_TRUE(key->subKeys.empty());
    EXPECT_EQ(problems, (std::vector<std::string>{"t.reg:5: key nested deeper than 512 levels",
                                                  "t.reg:7: key nested deeper than 512 levels"}));
}

TEST(RegFileParser, ValuesBeforeAnyKey) {
    reg::RegistryHive hive;
    std::vector<std::string> problems;
    // A value line that comes before any key line has no key to go into, so it is reported.
    hive.addFile(header + "\"v\"=\"1\"\n", "t.reg", problems);
    EXPECT_EQ(problems, std::vector<std::string>{"t.reg:3: value outside a key"});
}

TEST(RegistryHandles, Win32StyleResults) {
    velko::test::TempDir root("hive");
    velko::test::ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
    velko::test::writeFile(root / "registry/a.reg", header +
                                                        "[HKEY_LOCAL_MACHINE\\Software\\Long Name Here]\n"
                                                        "[HKEY_LOCAL_MACHINE\\Software\\x]\n\"t\"=\"texto\"\n");
    reg::HKEY key{};
    // A trailing backslash on the path is accepted, and the names match regardless of letter case.
    ASSERT_EQ(reg::openKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\", reg::KEY_READ, &key), 0);

    std::uint32_t subKeys = 0, longest = 0;
    ASSERT_EQ(reg::queryInfoKey(key, &subKeys, &longest), 0);
    EXPECT_EQ(subKeys, 2u);
    // longest is counted in characters without a terminating zero: 14 for the longer of the two
    // names.
    EXPECT_EQ(longest, 14u);

    wchar_t name[15];
    std::uint32_t length = 14;  // no room for the terminating zero
    EXPECT_EQ(reg::enumKey(key, 0, name, &length), static_cast<reg::LONG>(velko::platform::err::MoreData));
    length = 15;
    // As in Win32, the length passed in must leave room for the zero, and on success it holds the
    // name's length without it.
    ASSERT_EQ(reg::enumKey(key, 0, name, &length), 0);
    EXPECT_EQ(std::wstring(name), L"Long Name Here");
    EXPECT_EQ(length, 14u);
    length = 15;
    // Index 2 is past the last of the two sub keys.
    EXPECT_EQ(reg::enumKey(key, 2, name, &length), static_cast<reg::LONG>(velko::platform::err::NoMoreItems));

    reg::HKEY x{};
    ASSERT_EQ(reg::openKey(key, L"X", reg::KEY_READ, &x), 0);
    std::uint32_t type = 0, size = 0;
    ASSERT_EQ(reg::queryValue(x, L"T", &type, nullptr, &size), 0);
    EXPECT_EQ(type, reg::REG_SZ);
    // The size is in bytes and includes the terminator: five characters plus the zero, at two
    // bytes each, give 12.
    EXPECT_EQ(size, 12u);
    std::uint8_t small[4];
    size = sizeof small;
    // A buffer that is too small gets MoreData together with the size it needs.
    EXPECT_EQ(reg::queryValue(x, L"t", &type, small, &size), static_cast<reg::LONG>(velko::platform::err::MoreData));
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(reg::queryValue(x, L"missing", &type, nullptr, &size),
              static_cast<reg::LONG>(velko::platform::err::FileNotFound));

    // A leading backslash, an empty path component and a missing key all fail and leave the handle
    // zeroed.
    for (const wchar_t* bad : {L"\\Software", L"Software\\\\x", L"Nope"}) {
        reg::HKEY other{};
        EXPECT_EQ(reg::openKey(reg::HKEY_LOCAL_MACHINE, bad, reg::KEY_READ, &other),
                  static_cast<reg::LONG>(velko::platform::err::FileNotFound));
        EXPECT_EQ(other, reg::HKEY{});
    }

    EXPECT_EQ(reg::closeKey(x), 0);
    // Once closed, the handle is refused by a second close and by a query.
    EXPECT_EQ(reg::closeKey(x), reg::InvalidHandle);
    EXPECT_EQ(reg::queryInfoKey(x, &subKeys, &longest), reg::InvalidHandle);
    EXPECT_EQ(reg::closeKey(key), 0);
    // Closing a predefined root key succeeds.
    EXPECT_EQ(reg::closeKey(reg::HKEY_LOCAL_MACHINE), 0);
}

TEST(RegistryHandles, ProblemsReachTheHandlerOncePerReading) {
    velko::test::TempDir root("hive");
    velko::test::ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
    velko::test::writeFile(root / "registry/bad.reg", header + "junk\n");
    std::vector<std::string> seen;
    reg::setProblemHandler([&](const std::string& p) { seen.push_back(p); });
    // Across two calls to currentHive the handler hears the problem once, and the message carries
    // the file name, the line and that line's text.
    reg::currentHive();
    reg::currentHive();
    // The handler is cleared before seen, which the lambda captures by reference, goes out of
    // scope.
    reg::setProblemHandler(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("bad.reg:3: unrecognised line: junk"), std::string::npos);
}

TEST(Utf16, Decoding) {
    const std::uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE, 0x41};  // U+1F600 and an odd trailing byte
    EXPECT_EQ(reg::fromUtf16le(pair, sizeof pair), std::wstring(1, wchar_t(0x1F600)));
    const std::uint8_t lone[] = {0x3D, 0xD8, 0x41, 0x00};
    // A high surrogate without its low half is kept as a single unit rather than dropped, and
    // decoding goes on after it.
    EXPECT_EQ(reg::fromUtf16le(lone, sizeof lone), (std::wstring{wchar_t(0xD83D), L'A'}));
    // A null pointer with length 0 decodes to an empty string.
    EXPECT_EQ(reg::fromUtf16le(nullptr, 0), L"");
}
