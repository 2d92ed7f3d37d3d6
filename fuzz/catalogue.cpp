// The installer catalogue reader over arbitrary bytes, and the device names a
// catalogue that reads carries: each must make a WQL condition the query
// parser accepts, with the names coming back unchanged, and must go through
// the wildcard matcher.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "detection/CryptoHardware.h"
#include "installer/InstallerCatalogue.h"
#include "platform/Utf8.h"
#include "platform/WmiQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velko;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    installer::application::InstallerCatalogue catalogue;
    try {
        catalogue = installer::application::InstallerCatalogue::read(in);
    } catch (const std::exception&) {
        return 0;
    }
    std::vector<std::string> names;
    for (const auto& hardware : catalogue.hardwares)
        names.insert(names.end(), hardware.usbNames.begin(), hardware.usbNames.end());
    const std::wstring condition = detection::pnpNameCondition(names);
    const auto query = platform::parseWql(L"SELECT * FROM Win32_PnPEntity WHERE " + condition);
    if (!query || !query->where) std::abort();
    if (!names.empty()) {
        if (query->where->operands.size() != names.size() + 1) std::abort();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::wstring& literal = query->where->operands[i + 1].literal;
            // Names are UTF-8; "[" is written as the one-character set "[[]", and
            // everything else comes back as it was.
            std::wstring expected;
            for (const wchar_t c : platform::fromUtf8(names[i])) expected += c == L'[' ? std::wstring(L"[[]") : std::wstring(1, c);
            if (literal != expected) std::abort();
        }
    }
    for (const std::string& name : names) (void)detection::likePatternMatch(platform::fromUtf8(name), names);
    return 0;
}
