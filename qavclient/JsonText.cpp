/*
 * Turns reply values into text. The empty indentation makes the writer emit single-line JSON,
 * which valueText falls back to for arrays and objects.
 */
#include "qavclient/JsonText.h"

#include <json/writer.h>

namespace velko::qavclient {

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string valueText(const Json::Value& value) {
    if (value.isConvertibleTo(Json::stringValue)) {
        return value.asString();
    }
    return compactJson(value);
}

}  // namespace velko::qavclient
