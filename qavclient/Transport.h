#pragma once

#include <json/value.h>

#include <chrono>
#include <string>

namespace velko::qavclient {

// Posts body to the issuance server's base URL (IssuerServer.url of the
// settings file) followed by path, and returns the whole reply parsed as JSON.
// Throws IssuingException for a missing or broken settings file, a status
// other than 200 and a reply that is not JSON; the HTTP client's
// HostNotFoundException when the server cannot be reached. A transfer that is
// not stoppable goes on when the program's stop is requested, for at most one
// exchange time-out more: the caller needs its answer whatever happens to the
// window, but the program must still end.
enum class Stoppable { Yes, No };
Json::Value httpPost(const std::wstring& path, const std::string& body, const std::wstring& contentType,
                     Stoppable stoppable = Stoppable::Yes);

// The time-out of every exchange (connecting, a reply that stops moving, the
// wait past the program's stop): 60 s. Tests shorten it.
void setExchangeTimeout(std::chrono::milliseconds timeout) noexcept;
std::chrono::milliseconds exchangeTimeout() noexcept;

// Posts request as JSON to path and returns the "params" of the reply's
// envelope (see checkReply).
Json::Value postJson(const std::wstring& path, const Json::Value& request);

// Unwraps the server's reply envelope {"objects": {"erro": ..., "params": ...}}:
// returns params (null when absent), or throws IssuingException with the
// server's error text when erro is set. A reply without the envelope gives null.
Json::Value checkReply(const Json::Value& reply);

}  // namespace velko::qavclient
