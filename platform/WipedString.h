#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace velko::platform {

// Overwrites the bytes in a way the compiler does not drop as a dead store.
void wipeMemory(void* data, std::size_t size) noexcept;

// Overwrites all the memory a string's buffer has (its whole capacity, so a
// longer text it held before goes too) and empties it.
template <typename Char>
void wipeString(std::basic_string<Char>& text) noexcept {
    wipeMemory(text.data(), text.capacity() * sizeof(Char));
    text.clear();
}

// A pass phrase or PIN held as one copy, overwritten before its memory is
// given back. It is never copied. Taking a string over or moving hands the
// buffer on, and a short text that a move copies out of the object's inline
// buffer is wiped there.
template <typename Char>
class WipedString {
public:
    using String = std::basic_string<Char>;

    WipedString() = default;
    // Takes the text over; the string it came from is left wiped and empty.
    explicit WipedString(String&& text) noexcept : text_(std::move(text)) { wipeString(text); }
    WipedString(WipedString&& other) noexcept : text_(std::move(other.text_)) { wipeString(other.text_); }
    WipedString& operator=(WipedString&& other) noexcept {
        if (this != &other) {
            wipeString(text_);
            text_ = std::move(other.text_);
            wipeString(other.text_);
        }
        return *this;
    }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { wipeString(text_); }

    const String& text() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }
    void clear() noexcept { wipeString(text_); }

private:
    String text_;
};

}  // namespace velko::platform
