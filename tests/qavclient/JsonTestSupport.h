#pragma once

// Parses a JSON text in a test; a text that does not parse fails the test.

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

namespace velko::qavclient {

inline Json::Value parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

}  // namespace velko::qavclient
