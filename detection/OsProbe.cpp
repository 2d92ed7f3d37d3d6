#include "detection/OsProbe.h"

#include <initializer_list>

#include "foundation/WmiConnection.h"

namespace velko::detection {
namespace {

// The newest Windows the application manifest declares compatibility with
// (its supportedOS entries are Windows 8.1 and Windows 10). Without them the
// system would present itself as 6.2 and the first two rungs below would
// never be reached.
constexpr std::uint32_t kManifestMajor = 10;
constexpr std::uint32_t kManifestMinor = 0;

struct Rung {
    std::uint32_t major;
    std::uint32_t minor;
    bool exactMajor;  // the first rung asks the version itself rather than "at least"
    const char* serverName;
    const char* clientName;
    std::initializer_list<std::uint16_t> servicePacks;  // tried from the highest down
};

// From the newest version down; the first rung that applies names the
// version. Rungs whose two names are equal do not depend on the product type.
const Rung kLadder[] = {
    {10, 0, true, "Server 2016 Technical Preview", "10", {}},
    {6, 3, false, "Server 2012 R2", "8.1", {}},
    {6, 2, false, "Server 2012", "8", {}},
    {6, 1, false, "Server 2008 R2", "7", {1}},
    {6, 0, false, "Server 2008", "Vista", {2, 1}},
    {5, 2, false, "Server 2003", "XP Professional x64 Edition", {}},
    {5, 1, false, "XP", "XP", {3, 2, 1}},
    {5, 0, false, "2000", "2000", {}},
};
constexpr const char* kTooOld = "(Too Old)";

bool atLeast(const platform::OsVersionFacts& facts, std::uint32_t major, std::uint32_t minor,
             std::uint16_t servicePackMajor) {
    platform::VersionTest test;
    test.major = major;
    test.minor = minor;
    test.servicePackMajor = servicePackMajor;
    return platform::verifyVersion(facts, test);
}

bool isServer(const platform::OsVersionFacts& facts) {
    platform::VersionTest test;
    test.productType = platform::kNtWorkstation;
    return !platform::verifyVersion(facts, test);
}

platform::OsVersionFacts programView() {
    return platform::visibleToProgram(platform::osVersionFacts(), kManifestMajor, kManifestMinor);
}

}  // namespace

OS_DETAIL osDetailFor(const platform::OsVersionFacts& real) {
    const platform::OsVersionFacts facts = platform::visibleToProgram(real, kManifestMajor, kManifestMinor);
    OS_DETAIL detail;
    detail.operatingSystem = facts.family;
    detail.architecture = facts.architecture;
    if (facts.family != "Windows") {
        detail.versionName = facts.prettyName.empty() ? facts.family : facts.prettyName;
        return detail;
    }
    for (const Rung& rung : kLadder) {
        const bool applies = rung.exactMajor ? facts.major == rung.major : atLeast(facts, rung.major, rung.minor, 0);
        if (!applies) continue;
        const bool sameNames = std::string(rung.serverName) == rung.clientName;
        detail.versionName = !sameNames && isServer(facts) ? rung.serverName : rung.clientName;
        for (const std::uint16_t servicePack : rung.servicePacks) {
            if (atLeast(facts, rung.major, rung.minor, servicePack)) {
                detail.servicePack = servicePack;
                break;
            }
        }
        return detail;
    }
    detail.versionName = kTooOld;
    return detail;
}

OS_DETAIL getOsVersion() {
    return osDetailFor(platform::osVersionFacts());
}

void forEachOsUpdate(const std::function<void(OS_UPDATE)>& callback) {
    WmiConnection connection;
    WmiResult rows = connection.query(L"SELECT * FROM Win32_QuickFixEngineering");
    while (rows.next()) {
        OS_UPDATE update;
        update.text = WmiConnection::getString(rows, L"HotFixID");
        const std::wstring name = WmiConnection::getString(rows, L"Name");
        if (!name.empty()) update.text += L" - " + name;
        callback(std::move(update));
    }
}

bool isWindowsVersionOrGreater(std::uint16_t major, std::uint16_t minor, std::uint16_t servicePackMajor) {
    return atLeast(programView(), major, minor, servicePackMajor);
}

bool isWindowsServer() {
    return isServer(programView());
}

}  // namespace velko::detection
