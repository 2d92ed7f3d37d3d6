#include "qavclient/IssuingException.h"
#include "qavclient/JsonText.h"
#include "qavclient/Transport.h"

#include <algorithm>

namespace velko::qavclient {

namespace {

// Only ASCII white space: the text is UTF-8, and bytes of multi-byte
// characters must never be taken for blanks.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string cleanServerText(std::string text) {
    const auto first = std::find_if_not(text.begin(), text.end(), isAsciiSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isAsciiSpace).base();
    text = first < last ? std::string(first, last) : std::string();
    text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());
    return text;
}

// The text of a non-empty erro: a plain value as text, an object's "msg", and
// the JSON text of anything the server sent in another shape, so that no
// shape of reply ends in an exception other than IssuingException.
std::string errorText(const Json::Value& erro) {
    if (!erro.isObject()) {
        return valueText(erro);
    }
    const Json::Value& msg = erro["msg"];
    if (msg.isNull() || msg.isArray() || msg.isObject()) {
        return compactJson(msg.isNull() ? erro : msg);
    }
    return msg.asString();
}

}  // namespace

Json::Value checkReply(const Json::Value& reply) {
    if (!reply.isObject()) {
        return Json::Value();
    }
    const Json::Value& objects = reply["objects"];
    if (!objects.isObject()) {
        return Json::Value();
    }
    const Json::Value& erro = objects["erro"];
    if (erro.empty()) {
        return objects["params"];
    }
    throw IssuingException("Resposta do QAV: " + cleanServerText(errorText(erro)));
}

}  // namespace velko::qavclient
