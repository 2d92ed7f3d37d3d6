/*
 * Pins down the text conversions. toWide maps each narrow byte to the wide code value of the same
 * number, as Latin-1 does, and toNarrow keeps each wide character's low byte. toUtf8 encodes wide
 * text, joining surrogate pairs and replacing a lone surrogate. The file also checks two helpers
 * from Globals. prefixWithDownloadBase joins a path to the download base with one slash and
 * follows VELKO_DOWNLOAD_BASE_URL when it is set. urlPattern.match splits a URL into scheme, host,
 * port and rest, and refuses control characters and user information.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/Globals.h"
#include "foundation/TextConversion.h"
#include "tests/support/TempDir.h"

using velko::toNarrow;
using velko::toWide;

TEST(TextConversion, NarrowBytesBecomeLatin1CodeValues) {
    EXPECT_EQ(toWide(std::string("N\xE3o")), std::wstring({L'N', wchar_t(0xE3), L'o'}));
    // The two bytes of a UTF-8 "ã" become two wide characters, 0xC3 and 0xA3, because no UTF-8
    // decoding happens.
    EXPECT_EQ(toWide(std::string("\xC3\xA3")), std::wstring({wchar_t(0xC3), wchar_t(0xA3)}));  // UTF-8 widens byte by byte
    EXPECT_EQ(toWide(std::string()), std::wstring());
    // A null pointer gives an empty string rather than an error.
    EXPECT_EQ(toWide(static_cast<const char*>(nullptr)), std::wstring());
    // Embedded zeros are kept: the length ends the conversion, not the first zero.
    EXPECT_EQ(toWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(toWide("abc"), L"abc");
}

TEST(TextConversion, WideCharactersKeepTheirLowByte) {
    // 0x2013 keeps only its low byte 0x13, so characters above 0xFF lose information; in the next
    // check 0x100 becomes a zero byte.
    EXPECT_EQ(toNarrow(std::wstring({L'a', wchar_t(0x2013), L'b'})), std::string("a\x13" "b"));
    EXPECT_EQ(toNarrow(std::wstring({wchar_t(0xFF), wchar_t(0x100)})), std::string("\xFF\x00", 2));
    EXPECT_EQ(toNarrow(std::wstring(L"x\0y", 3)), std::string("x\0y", 3));
}

// All 256 byte values survive toWide followed by toNarrow, so narrow text of any bytes can pass
// through a wide string unchanged.
TEST(TextConversion, EveryLatin1ByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(toNarrow(toWide(all)), all);
}

TEST(TextConversion, Utf8FormOfWideText) {
    EXPECT_EQ(velko::toUtf8(L"abc"), "abc");
    EXPECT_EQ(velko::toUtf8(L"\u00e7"), "\xc3\xa7");
    EXPECT_EQ(velko::toUtf8(L"\u20ac"), "\xe2\x82\xac");
    // Where wchar_t holds 32 bits, the code point 0x1F600 is encoded directly. The next check gets
    // the same four bytes from the UTF-16 pair 0xD83D 0xDE00.
    EXPECT_EQ(velko::toUtf8(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xf0\x9f\x98\x80");
    EXPECT_EQ(velko::toUtf8(std::wstring({wchar_t(0xD83D), wchar_t(0xDE00)})), "\xf0\x9f\x98\x80");
    // A lone high surrogate has no partner, so it becomes U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(velko::toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

// Eight threads each round-trip the same text 2000 times and count mismatches in their own slot,
// so any failing thread shows up on its own.
TEST(TextConversion, ConcurrentCallsAgree) {
    const std::string text = "Certifica\xE7\xE3o digital";
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                if (toNarrow(toWide(text)) != text) ++failures[t];
        });
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(Globals, DownloadBaseUrlShapeAndOverride) {
    EXPECT_EQ(velko::downloadBaseUrl.rfind(L"https://", 0), 0u);
    EXPECT_NE(velko::downloadBaseUrl.find(L".example/temp/Produtos/VelkoInstaller"), std::wstring::npos);
    {
        // With the variable unset, the built-in base is used. The leading slash of the path is
        // optional, and the join never yields a doubled slash.
        velko::test::ScopedEnv unset("VELKO_DOWNLOAD_BASE_URL", std::nullopt);
        EXPECT_EQ(velko::prefixWithDownloadBase(L"/config.txt"), velko::downloadBaseUrl + L"/config.txt");
        EXPECT_EQ(velko::prefixWithDownloadBase(L"config.txt"), velko::downloadBaseUrl + L"/config.txt");
        const std::wstring config = velko::prefixWithDownloadBase(L"/config.txt");
        EXPECT_EQ(config.find(L"VelkoInstaller//"), std::wstring::npos);
    }
    // The override ends in a slash and the path starts with one, yet the result has a single slash
    // between them.
    velko::test::ScopedEnv set("VELKO_DOWNLOAD_BASE_URL", std::string("http://127.0.0.1:8080/base/"));
    EXPECT_EQ(velko::prefixWithDownloadBase(L"/cadeias/"), L"http://127.0.0.1:8080/base/cadeias/");
}

TEST(Globals, UrlPatternParts) {
    struct Case {
        std::wstring url, scheme, host, port, rest;
    };
    const Case cases[] = {
        {L"http://h/x?r=https://y", L"http", L"h", L"", L"/x?r=https://y"},
        {L"https://example.org:8443/a/b", L"https", L"example.org", L"8443", L"/a/b"},
        {L"HTTP://Host", L"HTTP", L"Host", L"", L""},
        {L"host.example/path", L"", L"host.example", L"", L"/path"},
        {L"127.0.0.1:80", L"", L"127.0.0.1", L"80", L""},
        {L"h:x/y", L"", L"h", L"", L":x/y"},  // no digits: no port
        {L"://h", L"", L"h", L"", L""},       // an empty scheme is still a scheme
        {L"h#f", L"", L"h", L"", L"#f"},
        {L"", L"", L"", L"", L""},
    };
    // hasScheme follows whether "://" appears, and hasPort whether digits followed the colon. So
    // "h:x/y" has no port and keeps ":x/y" in the rest.
    for (const auto& c : cases) {
        velko::UrlParts parts;
        ASSERT_TRUE(velko::urlPattern.match(c.url, parts)) << toNarrow(c.url);
        EXPECT_EQ(parts.scheme, c.scheme) << toNarrow(c.url);
        EXPECT_EQ(parts.hasScheme, c.url.find(L"://") != std::wstring::npos) << toNarrow(c.url);
        EXPECT_EQ(parts.host, c.host) << toNarrow(c.url);
        EXPECT_EQ(parts.port, c.port) << toNarrow(c.url);
        EXPECT_EQ(parts.hasPort, !c.port.empty()) << toNarrow(c.url);
        EXPECT_EQ(parts.rest, c.rest) << toNarrow(c.url);
    }
    velko::UrlParts parts;
    // A newline inside the URL makes the whole match fail; it is not split around.
    EXPECT_FALSE(velko::urlPattern.match(L"http://h:80\n/x", parts));
    // User information would make the host read here differ from the one a
    // library connects to.
    for (const wchar_t* url : {L"https://user:pw@host/", L"https://user@host", L"http://u@h:80/x", L"u:p@h/x",
                               L"https://a:b@127.0.0.1:8443?q"}) {
        // An "@" inside the authority fails the match, with or without a password or a port.
        EXPECT_FALSE(velko::urlPattern.match(url, parts)) << toNarrow(url);
    }
    // An "@" past the authority is part of the path, query or fragment.
    for (const wchar_t* url : {L"https://h/a@b", L"https://h?mail=a@b", L"https://h#a@b", L"https://h:8443/@"}) {
        // An "@" after the first "/", "?" or "#" leaves the host as h.
        EXPECT_TRUE(velko::urlPattern.match(url, parts)) << toNarrow(url);
        EXPECT_EQ(parts.host, L"h") << toNarrow(url);
    }
    EXPECT_TRUE(velko::hasUrlScheme(L"HTTPS://h", L"https"));
    EXPECT_TRUE(velko::hasUrlScheme(L"https://h", L"https"));
    EXPECT_FALSE(velko::hasUrlScheme(L"http://h", L"https"));
    EXPECT_FALSE(velko::hasUrlScheme(L"https:/h", L"https"));
    // The scheme must be followed by "://", and one slash or none does not count. Case does not
    // matter, as the first check shows.
    EXPECT_FALSE(velko::hasUrlScheme(L"https", L"https"));
    EXPECT_FALSE(velko::urlPattern.match(L"http://h/x\r", parts));

    // Splitting costs no recursion: a URL of megabytes splits like a short one.
    const std::wstring huge = L"http://h/" + std::wstring(4'000'000, L'a');
    ASSERT_TRUE(velko::urlPattern.match(huge, parts));
    EXPECT_EQ(parts.rest.size(), huge.size() - 8);
}
