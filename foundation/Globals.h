#pragma once

#include <regex>
#include <string>

namespace velko {

// The base of the maker's download area, without a trailing slash. The
// installer catalogue is "/config.txt" and the chain directory "/cadeias/"
// below it.
extern const std::wstring downloadBaseUrl;

// Splits a URL into scheme, host, port and the rest (path and query). Used by
// the HTTP client's URL parsing only.
extern const std::wregex urlPattern;

// The download base in force: VELKO_DOWNLOAD_BASE_URL when it is set and not
// empty (tests, or another download area), else downloadBaseUrl. Read at every
// call, so a change of the environment takes effect at once.
std::wstring currentDownloadBaseUrl();

// The download base in force followed by path ("/config.txt", "/cadeias/", or
// a catalogue location), with exactly one "/" between them.
std::wstring prefixWithDownloadBase(const std::wstring& path);

}  // namespace velko
