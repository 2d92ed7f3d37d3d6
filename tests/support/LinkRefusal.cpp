/*
 * Replaces the C library's link() for the whole test program. While a LinkRefused lives, each call
 * runs its callback and then fails with its errno; otherwise the call goes on to the next link()
 * that dlsym finds.
 */
#include "tests/support/LinkRefusal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace {
std::atomic<int> linkRefusal{0};
std::function<void()> onLinkRefused;
}  // namespace

extern "C" int link(const char* from, const char* to) noexcept {
    if (const int error = linkRefusal.load()) {
        if (onLinkRefused) onLinkRefused();
        errno = error;
        return -1;
    }
    using Link = int (*)(const char*, const char*);
    // Looked up once, on the first call that is not refused.
    static const Link real = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}

namespace velko::test {

LinkRefused::LinkRefused(int error, std::function<void()> before) {
    onLinkRefused = std::move(before);
    linkRefusal = error;
}

LinkRefused::~LinkRefused() {
    linkRefusal = 0;
    onLinkRefused = nullptr;
}

}  // namespace velko::test
