#pragma once

#include <functional>
#include <string>
#include <vector>

#include "detection/CatalogueRecords.h"
#include "detection/PnpEntity.h"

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

// Catalogue names are the document's UTF-8 bytes; they are decoded before
// they meet device names, which the management service gives as characters.

// The WQL condition that selects the devices named in the list:
// "Name = ''" then " OR Name LIKE '<name>'" per name, each name quoted so that
// only its "%" and "_" act as wildcards.
std::wstring pnpNameCondition(const std::vector<std::string>& names);

// Runs the plug-and-play walk with the condition of the names.
void buildPnpNameCondition(const std::vector<std::string>& names,
                           const std::function<void(const PNP_DETAIL&)>& onPnpDevice);

// The first name of the list that holds "%" or "_" and, with "%" read as any
// run of characters and "_" as one or more, matches the whole device name
// (case-sensitive; every other character stands for itself), decoded with its
// wildcards; "" when none does.
std::wstring likePatternMatch(const std::wstring& deviceName, const std::vector<std::string>& names);

}  // namespace velko::detection
