#pragma once

#include <functional>
#include <string>

namespace velko::detection {

// One plug-and-play device: the Name and Status properties of its
// Win32_PnPEntity object.
struct PNP_DETAIL {
    std::wstring name;
    std::wstring status;
};

// Calls back once per Win32_PnPEntity object that satisfies the WQL condition
// (the text after WHERE, used as it stands), in the order the management
// service lists them. Connection and query failures leave as the
// std::runtime_error of WmiConnection.
void forEachPnpEntity(const std::wstring& condition, const std::function<void(const PNP_DETAIL&)>& callback);

}  // namespace velko::detection
