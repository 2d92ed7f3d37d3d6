#include "platform/WipedString.h"

#include <gtest/gtest.h>

#include <string>

namespace velko::platform {
namespace {

// A short text lives inside the string object itself: a move copies it out
// and leaves the bytes behind unless they are wiped.
TEST(WipedString, TakingAStringOverLeavesNothingInTheOneItCameFrom) {
    for (const std::string& text : {std::string("abc"), std::string(40, 'x')}) {
        std::string source = text;
        const char* const inside = source.data();
        const std::size_t capacity = source.capacity();
        WipedString<char> held(std::move(source));
        EXPECT_EQ(held.text(), text);
        if (inside == source.data()) {  // the inline buffer, still the source's own
            EXPECT_EQ(std::string(inside, capacity), std::string(capacity, '\0'));
        }
        WipedString<char> moved(std::move(held));
        EXPECT_EQ(moved.text(), text);
        EXPECT_TRUE(held.empty());
    }
}

}  // namespace
}  // namespace velko::platform
