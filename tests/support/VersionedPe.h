#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velko::test {

// A minimal 64-bit PE image with one resource section whose version resource
// carries the given file version (most significant part first) and the same
// product version; enough for a version reader, not for running.
std::string versionedPeImage(const std::array<std::uint16_t, 4>& version);

// Writes versionedPeImage to file, creating its folders.
void writeVersionedPe(const std::filesystem::path& file, const std::array<std::uint16_t, 4>& version);

}  // namespace velko::test
