#pragma once

#include <functional>

namespace velko::test {

// While it lives, link() fails with the error, as on file systems without hard
// links (FAT, exFAT, many network shares: EPERM, EOPNOTSUPP, ENOSYS). The test
// program's own link() stands in for the C library's, once this file is linked
// in; `before` runs each time the call is refused, before it answers.
class LinkRefused {
public:
    explicit LinkRefused(int error, std::function<void()> before = {});
    ~LinkRefused();
    LinkRefused(const LinkRefused&) = delete;
    LinkRefused& operator=(const LinkRefused&) = delete;
};

}  // namespace velko::test
