#pragma once

#include <cstdint>
#include <string>

#include "detection/CatalogueRecords.h"

namespace velko::detection {

// What the uninstall entries say about one application of the catalogue.
struct INSTALLED_SOFTWARE {
    std::wstring version;       // highest DisplayVersion among the matching entries
    bool needsInstall = true;   // the required version is newer than version
    bool found = false;         // at least one entry matched
};

// Looks for entries whose Publisher and DisplayName equal the record's company
// and software name exactly, under HKEY_LOCAL_MACHINE's 64-bit uninstall key
// and then, unless that already satisfies the required version, under its
// 32-bit (Wow6432Node) counterpart. Only registry reads; never fails.
INSTALLED_SOFTWARE findInstalledSoftware(const RegistryUninstall& software);

// -1, 0 or 1 as a is older than, the same as or newer than b. Versions are
// split at "." (empty parts dropped); parts made of digits (an optional sign
// in front) compare as numbers of any length, other parts as text.
std::int16_t compareVersions(const std::wstring& a, const std::wstring& b);

}  // namespace velko::detection
