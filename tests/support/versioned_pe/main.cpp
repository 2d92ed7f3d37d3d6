/*
 * Reads a file path and a version written as four dot-separated numbers, each 0 to 65535, and
 * hands both to velko::test::writeVersionedPe. Wrong argument count or version text exits with 2;
 * an exception from the writer is printed and exits with 1.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "tests/support/VersionedPe.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <a.b.c.d>\n", argv[0]);
        return 2;
    }
    std::array<std::uint16_t, 4> version{};
    std::istringstream text(argv[2]);
    for (std::size_t i = 0; i < version.size(); ++i) {
        unsigned long part = 0;
        if (!(text >> part) || part > 0xffff || (i < 3 && text.get() != '.')) {
            std::fprintf(stderr, "version must be four numbers up to 65535 joined by '.': %s\n", argv[2]);
            return 2;
        }
        version[i] = static_cast<std::uint16_t>(part);
    }
    if (text.peek() != std::char_traits<char>::eof()) {
        std::fprintf(stderr, "version must be four numbers up to 65535 joined by '.': %s\n", argv[2]);
        return 2;
    }
    try {
        velko::test::writeVersionedPe(argv[1], version);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
