#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WmiQuery.h"

namespace velko::platform {

// Result codes of the management service, with the values Windows uses.
namespace wbem {
constexpr std::uint32_t NoError = 0;
constexpr std::uint32_t Failed = 0x80041001;            // WBEM_E_FAILED
constexpr std::uint32_t ProviderFailure = 0x80041004;   // WBEM_E_PROVIDER_FAILURE
constexpr std::uint32_t InvalidClass = 0x80041010;      // WBEM_E_INVALID_CLASS
constexpr std::uint32_t InvalidQuery = 0x80041017;      // WBEM_E_INVALID_QUERY
}  // namespace wbem

// The answer to one query: a status and, on success, the matching objects in
// the order the provider lists them. The objects are a snapshot taken when
// the query runs, so every failure shows here and none later while walking.
struct WmiQueryAnswer {
    std::uint32_t status = wbem::NoError;
    std::vector<WmiObject> objects;
};

// Runs a query of the WQL subset of parseWql against the machine's classes:
//   - a class with a table file <platformRoot()>/wmi/<Class>.tsv (the file
//     name's case does not matter) is answered from that table alone;
//   - otherwise Win32_PnPEntity lists the USB devices of sysfs
//     (<VELKO_SYSFS_ROOT or /sys>/bus/usb/devices/*: Name and Caption and
//     Description from "product", Manufacturer from "manufacturer", DeviceID
//     and PNPDeviceID "USB\VID_xxxx&PID_xxxx\<serial or sysfs name>",
//     Status "OK", ConfigManagerErrorCode 0), and Win32_QuickFixEngineering
//     has no objects (Linux keeps no list of installed updates);
//   - any other class: WBEM_E_INVALID_CLASS.
// A malformed query, or one that names a property the class does not have,
// gives WBEM_E_INVALID_QUERY; an unreadable or malformed table gives
// WBEM_E_PROVIDER_FAILURE.
//
// Table file format (UTF-8, lines end in LF or CRLF, "#" starts a comment line,
// blank lines are skipped): the first line names the properties, separated by
// tabs, each optionally typed as Name:type with type string (the default),
// uint8, uint16, uint32, uint64, sint8, sint16, sint32 or sint64; every further
// line is one object with one tab-separated cell per property. A cell that is
// exactly \N is null; in other cells \\, \t, \n and \r stand for a backslash,
// tab, line feed and carriage return, and any other backslash is kept as it is.
WmiQueryAnswer wmiExecQuery(std::wstring_view wql);

// The sysfs root used for USB devices: VELKO_SYSFS_ROOT when set, else /sys.
std::filesystem::path sysfsRoot();

}  // namespace velko::platform
