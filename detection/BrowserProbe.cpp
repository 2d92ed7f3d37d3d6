/*
 * Detects the default web browser and the versions of the browsers registered on the machine.
 * Registry names are classified into numeric ids by classifyBrowser, and those ids index
 * browserDisplayNames. getBrowsers reads the default from the current user's start-menu key. It
 * then reads each registered browser's open command under the machine key, strips the quotes from
 * the program path and records that file's four-part version under the browser's id.
 */
#include "detection/BrowserProbe.h"

#include <list>
#include <locale>
#include <optional>

#include "foundation/Registry.h"
#include "platform/FileVersion.h"

namespace velko::detection {

// Index is the browser id; 0 means an unrecognised name.
const std::array<std::wstring, 6> browserDisplayNames = {
    L"", L"Internet Explorer", L"Google Chrome", L"Firefox", L"Safari", L"Opera",
};

namespace {

constexpr const wchar_t* kStartMenuInternet = L"SOFTWARE\\Clients\\StartMenuInternet";

struct KnownName {
    const wchar_t* upperName;
    std::int32_t id;
};

// Names are compared after upper-casing. Several registry spellings map to one id.
constexpr KnownName kKnownNames[] = {
    {L"IE", 1},      {L"IEXPLORE.EXE", 1}, {L"CHROME", 2},      {L"GOOGLE CHROME", 2}, {L"FIREFOX", 3},
    {L"FIREFOX.EXE", 3}, {L"OPERA", 5},    {L"OPERASTABLE", 5}, {L"SAFARI", 4},        {L"SAFARI.EXE", 4},
};

// The classic locale's facet: only ASCII letters change, whatever locale the
// process was given.
std::wstring upperCased(std::wstring text) {
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale::classic());
    facet.toupper(text.data(), text.data() + text.size());
    return text;
}

// The program a start-menu command names: quotes around it go, anything after
// it stays (and then names no file).
std::wstring unquoted(std::wstring command) {
    while (!command.empty() && command.back() == L'"') command.pop_back();
    std::size_t start = 0;
    while (start < command.size() && command[start] == L'"') ++start;
    return command.substr(start);
}

std::wstring versionText(const platform::FixedFileInfo& info) {
    const auto part = [](std::uint32_t word, int shift) { return std::to_wstring((word >> shift) & 0xffffu); };
    return part(info.fileVersionMS, 16) + L"." + part(info.fileVersionMS, 0) + L"." + part(info.fileVersionLS, 16) +
           L"." + part(info.fileVersionLS, 0);
}

}  // namespace

std::int32_t classifyBrowser(const std::wstring& name) {
    const std::wstring upper = upperCased(name);
    for (const KnownName& known : kKnownNames) {
        if (upper == known.upperName) return known.id;
    }
    const std::wstring chrome = L"GOOGLE CHROME";
    // Names not in the table still count as Chrome when they start with "GOOGLE CHROME", for
    // example "GOOGLE CHROME.X". Everything else is 0.
    return upper.compare(0, chrome.size(), chrome) == 0 ? 2 : 0;
}

std::wstring getDefaultBrowserName() {
    // The empty value name reads the key's default value.
    return Registry(HKEY_CURRENT_USER, kStartMenuInternet, L"").getString(L"");
}

INSTALLED_BROWSERS getBrowsers() {
    INSTALLED_BROWSERS browsers;
    browsers.defaultBrowser = classifyBrowser(getDefaultBrowserName());
    std::list<Registry> keys;
    Registry(HKEY_LOCAL_MACHINE, kStartMenuInternet, L"").getSubKeys(keys);
    for (const Registry& key : keys) {
        const std::int32_t id = classifyBrowser(key.getName());
        const std::wstring program = unquoted(key.openSubKey(L"shell\\open\\command").getString(L""));
        const std::optional<platform::FixedFileInfo> info = platform::windowsFileVersion(program);
        // Entries whose program has no readable version are skipped. Two keys with the same id
        // leave the later one's version, and unrecognised names all share id 0.
        if (!info) continue;
        browsers.versions[id] = versionText(*info);
    }
    return browsers;
}

}  // namespace velko::detection
