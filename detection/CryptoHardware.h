#pragma once

#include <string>
#include <vector>

#include "detection/CatalogueRecords.h"

namespace velko::detection {

// Which catalogue entry describes the attached token or smart card: a card
// whose ATR equals one of an entry's atrs (first entry in catalogue order),
// else the plug-and-play device whose name equals or matches one of an entry's
// usbNames (the last matching device decides). Hardware::ambiguous() when two
// or more cards are attached; Hardware::none() when nothing matches, carrying
// the ATR texts of the unrecognised cards in its atrs. Smart-card service
// failures are logged and the device names are still asked; the management
// service's failures leave as std::runtime_error.
Hardware detectCryptoHardware(const std::vector<Hardware>& hardwares);

// The WQL condition that selects the devices named in the list:
// "Name = ''" then " OR Name LIKE '<name>'" per name, each name quoted so that
// only its "%" and "_" act as wildcards.
std::wstring pnpNameCondition(const std::vector<std::string>& names);

// The first name of the list that holds "%" or "_" and, with "%" read as any
// run of characters and "_" as one or more, matches the whole device name
// (case-sensitive; every other character stands for itself); "" when none does.
std::wstring likePatternMatch(const std::wstring& deviceName, const std::vector<std::string>& names);

}  // namespace velko::detection
