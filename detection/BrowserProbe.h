#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace velko::detection {

// Browser kinds: 0 any other, 1 Internet Explorer, 2 Chrome, 3 Firefox,
// 4 Safari, 5 Opera; the report's name of each, indexed by kind.
extern const std::array<std::wstring, 6> browserDisplayNames;

struct INSTALLED_BROWSERS {
    std::int32_t defaultBrowser = 0;            // the current user's default browser's kind, 0 when unknown
    std::map<std::int32_t, std::wstring> versions;  // kind -> file version "a.b.c.d" of one installed browser
};

// The browsers registered for the start menu whose program file carries a
// version, and the kind of the default browser. Never fails: what cannot be
// read is left out.
INSTALLED_BROWSERS getBrowsers();

// The current user's start-menu browser name, "" when there is none.
std::wstring getDefaultBrowserName();

// The kind of a registry key name or default-browser name (ASCII letters
// compared without case).
std::int32_t classifyBrowser(const std::wstring& name);

}  // namespace velko::detection
