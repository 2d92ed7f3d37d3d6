#pragma once

#include <cstdint>
#include <string>

namespace velko::installer::application {

// Progress of one adjustment run: per item setIndicator(label),
// setExecutionIndex(i), the item's own lines through setIndicator, possibly
// errorAtElement(i); finally setIndicator("Concluído").
class AdjustNotification {
public:
    virtual void setIndicator(const std::wstring& text) = 0;
    virtual void setExecutionIndex(std::uint32_t index) = 0;
    // Called before the item's note holds the failure text; the message is
    // given here as well so that a listener need not read the note later.
    virtual void errorAtElement(std::uint32_t index, const std::wstring& message) = 0;

protected:
    ~AdjustNotification() = default;
};

}  // namespace velko::installer::application
