#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace velko::detection {

// One card found in a reader. The reader's name is not kept.
struct SmartCardInfo {
    std::wstring vendorName;  // the vendor attribute's bytes, one character each; "" when unreadable
    std::wstring atr;         // "3b 02 14 50": lower-case hex bytes separated by one blank; "" when unreadable
};

// The smart-card service refused a request: "[SmartCard] <text> (Error Code:
// 0x<code in lower-case hex>)".
class SmartCardException : public std::exception {
public:
    SmartCardException(const std::string& text, std::uint32_t code);
    ~SmartCardException() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// More than one reader held a card that could be connected.
class MoreThanOneSmartCardConnectedException : public std::exception {
public:
    const char* what() const noexcept override { return "More than one reader found. Please disconnect one"; }
};

// Calls back once per reader that holds a card that can be connected (shared
// access), in the service's reader order, until the callback answers false.
// No readers at all is no error. Throws SmartCardException when the service
// cannot be reached or refuses the reader list, and, after the walk,
// MoreThanOneSmartCardConnectedException when two or more cards were seen.
// Every service handle is released also when the callback throws.
void forEachSmartCard(const std::function<bool(SmartCardInfo&)>& callback);

// The ATR text of raw bytes ("3b 02 14 50").
std::wstring atrText(const unsigned char* bytes, std::size_t size);

}  // namespace velko::detection
