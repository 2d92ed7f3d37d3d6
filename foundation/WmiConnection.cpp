/*
 * Runs WQL queries through platform::wmiExecQuery and hands the returned objects to a WmiResult,
 * which keeps them in a queue inside its Rows. next() moves the front object into current, and
 * getString reads properties only from current. A fresh result has no current object, so next()
 * must be called before the first getString.
 */
#include "foundation/WmiConnection.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/Wmi.h"

namespace velko {
namespace {

// The code is written in lower-case hexadecimal after the text, so code 0x1A appends "1a".
std::runtime_error failure(const char* text, std::uint32_t code) {
    std::ostringstream message;
    message << text << std::hex << code;
    return std::runtime_error(message.str());
}

}  // namespace

struct WmiResult::Rows {
    std::deque<platform::WmiObject> pending;
    std::optional<platform::WmiObject> current;
};

WmiResult::WmiResult() noexcept = default;
WmiResult::WmiResult(std::unique_ptr<Rows> rows) noexcept : rows_(std::move(rows)) {}
WmiResult::~WmiResult() = default;
WmiResult::WmiResult(WmiResult&& other) noexcept = default;
WmiResult& WmiResult::operator=(WmiResult&& other) noexcept = default;

bool WmiResult::next() {
    if (!rows_) return false;
    // current is dropped first, so a false return always leaves no current object.
    rows_->current.reset();
    if (rows_->pending.empty()) return false;
    rows_->current = std::move(rows_->pending.front());
    rows_->pending.pop_front();
    return true;
}

bool WmiResult::hasCurrent() const noexcept {
    return rows_ && rows_->current.has_value();
}

// The stand-in service needs no per-thread set-up and no connection of its
// own: every query is answered from the machine's state when it runs.
WmiConnection::WmiConnection() = default;
WmiConnection::~WmiConnection() = default;

WmiResult WmiConnection::query(const std::wstring& wql) {
    platform::WmiQueryAnswer answer = platform::wmiExecQuery(wql);
    // Any status other than NoError throws, and no partial rows are returned.
    if (answer.status != platform::wbem::NoError)
        throw failure("Query for operating system name failed. Error code = 0x", answer.status);
    auto rows = std::make_unique<WmiResult::Rows>();
    // The objects are moved into the queue, not copied.
    rows->pending.assign(std::make_move_iterator(answer.objects.begin()),
                         std::make_move_iterator(answer.objects.end()));
    return WmiResult(std::move(rows));
}

std::wstring WmiConnection::getString(const WmiResult& row, const std::wstring& property) {
    if (!row.hasCurrent()) return {};
    // Once hasCurrent holds, rows_ and current both exist.
    const platform::WmiValue* value = row.rows_->current->find(property);
    if (!value) return {};
    // When wmiValueText gives no text, value_or turns that into "".
    return platform::wmiValueText(*value).value_or(std::wstring());
}

}  // namespace velko
