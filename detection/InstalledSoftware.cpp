/*
 * Reads the machine-wide uninstall entries for one catalogue application and compares version
 * texts part by part. findInstalledSoftware walks each uninstall key's sub-keys through
 * checkEntry, which keeps the highest DisplayVersion among entries whose Publisher and DisplayName
 * match. compareVersions splits both texts with versionParts and compares them pair by pair with
 * compareParts: numerically when both parts are signed digit runs, as text otherwise.
 */
#include "detection/InstalledSoftware.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "foundation/Registry.h"

namespace velko::detection {

namespace {

const wchar_t* const kUninstallKeys[] = {
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

// start stops one past each dot, and start <= size lets the last part be taken; dot > start drops
// empty parts, so "1..2." gives "1","2" and "" gives none.
std::vector<std::wstring_view> versionParts(const std::wstring& version) {
    std::vector<std::wstring_view> parts;
    const std::wstring_view text(version);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dot = text.find(L'.', start);
        if (dot == std::wstring_view::npos) dot = text.size();
        if (dot > start) parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// A decimal integer of any length with an optional sign, kept as its sign and
// its digits without leading zeros, so that parts like 71015 or a build number
// past 32767 still compare by value.
struct Number {
    bool negative = false;
    std::wstring_view digits;
};

// A lone "+" or "-" fails because the sign is removed before the empty check; "-0" and "-000" end
// as non-negative "0", so they equal "0".
bool parseNumber(std::wstring_view part, Number& out) {
    if (!part.empty() && (part.front() == L'+' || part.front() == L'-')) {
        out.negative = part.front() == L'-';
        part.remove_prefix(1);
    }
    if (part.empty()) return false;
    for (wchar_t c : part) {
        if (c < L'0' || c > L'9') return false;
    }
    while (part.size() > 1 && part.front() == L'0') part.remove_prefix(1);
    out.digits = part;
    if (part == L"0") out.negative = false;
    return true;
}

// Digits never carry leading zeros, so more digits means larger: 71015 against 9999 gives 1 by
// length alone; equal lengths compare digit by digit.
int compareMagnitude(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareNumbers(const Number& a, const Number& b) {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    const int magnitude = compareMagnitude(a.digits, b.digits);
    return a.negative ? -magnitude : magnitude;
}

// When either part is not a number, text order decides: "10" against "9a" gives -1 because '1'
// sorts before '9'.
int compareParts(std::wstring_view a, std::wstring_view b) {
    Number na;
    Number nb;
    if (parseNumber(a, na) && parseNumber(b, nb)) return compareNumbers(na, nb);
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// result.version starts empty and has no parts, so the first matching entry with a non-empty
// version always replaces it.
void checkEntry(const Registry& entry, const RegistryUninstall& software, INSTALLED_SOFTWARE& result) {
    if (entry.getString(L"Publisher") != software.company) return;
    if (entry.getString(L"DisplayName") != software.softwareName) return;
    result.found = true;
    const std::wstring version = entry.getString(L"DisplayVersion");
    if (compareVersions(version, result.version) == 1) result.version = version;
    // Recomputed after each match against the highest version so far; when no entry matches it
    // keeps its initial true.
    result.needsInstall = compareVersions(software.requiredVersion, result.version) == 1;
}

}  // namespace

std::int16_t compareVersions(const std::wstring& a, const std::wstring& b) {
    const auto partsA = versionParts(a);
    const auto partsB = versionParts(b);
    for (std::size_t i = 0;; ++i) {
        // A version that is a prefix of the other is older: "1.2" against "1.2.0" gives -1.
        if (i == partsA.size()) return i == partsB.size() ? 0 : -1;
        if (i == partsB.size()) return 1;
        const int c = compareParts(partsA[i], partsB[i]);
        if (c != 0) return static_cast<std::int16_t>(c);
    }
}

INSTALLED_SOFTWARE findInstalledSoftware(const RegistryUninstall& software) {
    INSTALLED_SOFTWARE result;
    for (const wchar_t* key : kUninstallKeys) {
        Registry(HKEY_LOCAL_MACHINE, key, L"").forEachSubKey(
            [&](const Registry& entry) { checkEntry(entry, software, result); });
        // The 64-bit entries already hold the required version.
        if (!result.needsInstall) break;
    }
    return result;
}

}  // namespace velko::detection
