#pragma once

#include <json/value.h>

#include <string>

namespace velko::qavclient {

// The text of a value from a server reply: the JSON library's own conversion
// for null, texts, numbers and booleans, and the compact JSON text of an array
// or an object, which that conversion refuses.
std::string valueText(const Json::Value& value);

// The compact (single-line) JSON text of a value.
std::string compactJson(const Json::Value& value);

}  // namespace velko::qavclient
