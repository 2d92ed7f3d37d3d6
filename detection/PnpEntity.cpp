/*
 * Runs a WMI query over Win32_PnPEntity with the caller's condition after WHERE, and passes each
 * row's Name and Status to the callback as it is read.
 */
#include "detection/PnpEntity.h"

#include "foundation/WmiConnection.h"

namespace velko::detection {

void forEachPnpEntity(const std::wstring& condition, const std::function<void(const PNP_DETAIL&)>& callback) {
    WmiConnection connection;
    WmiResult rows = connection.query(L"SELECT * FROM Win32_PnPEntity WHERE " + condition);
    while (rows.next()) {
        const PNP_DETAIL detail{WmiConnection::getString(rows, L"Name"), WmiConnection::getString(rows, L"Status")};
        // The detail is a local rebuilt for each row, so the reference the callback gets is valid
        // only during that call.
        callback(detail);
    }
}

}  // namespace velko::detection
