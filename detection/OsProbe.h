#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/OsVersion.h"

namespace velko::detection {

// The operating system as the environment report shows it and as installer
// variants are chosen by.
struct OS_DETAIL {
    std::string operatingSystem;    // the family: "Windows" (or "Linux" on a machine without Windows facts)
    std::string versionName;        // "10", "8.1", ..., "Server 2012 R2", ..., "(Too Old)"
    std::uint16_t servicePack = 0;  // probed on 7, Vista and XP only
    std::uint16_t architecture = 64;
};

// One installed update: its HotFixID, then " - " and its Name when it has one.
struct OS_UPDATE {
    std::wstring text;
};

// Names the running version. Never fails.
OS_DETAIL getOsVersion();

// The same over given facts, as the program sees them (see visibleToProgram).
OS_DETAIL osDetailFor(const platform::OsVersionFacts& facts);

// Calls the callback once per installed update, in the order the management
// service lists them. Connection and query failures leave as the
// std::runtime_error of WmiConnection, before any callback.
void forEachOsUpdate(const std::function<void(OS_UPDATE)>& callback);

// True when the running Windows is at least major.minor with that service
// pack, compared as one version number.
bool isWindowsVersionOrGreater(std::uint16_t major, std::uint16_t minor, std::uint16_t servicePackMajor);
// True when the running Windows is not a workstation edition.
bool isWindowsServer();

}  // namespace velko::detection
