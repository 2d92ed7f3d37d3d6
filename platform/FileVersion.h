#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The stand-in for the version resources of Windows executables: the fixed
// file information (VS_FIXEDFILEINFO) is read from the file's own PE resource
// section, so real Windows programs placed under the platform root give the
// versions Windows would report.
namespace velko::platform {

struct FixedFileInfo {
    std::uint32_t fileVersionMS = 0;  // high word: first part, low word: second
    std::uint32_t fileVersionLS = 0;  // high word: third part, low word: fourth
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
};

// Larger files are not looked at: no program the probes ask about is near it.
constexpr std::uint64_t maxVersionedFileSize = 1ull << 30;

// The file that a Windows path from a registry value names on this machine:
// "C:\Program Files\X\x.exe" is <platformRoot()>/drive_c/Program Files/X/x.exe.
// Nothing for a path that is not absolute with a drive letter, or that climbs
// out of the drive with "..".
std::optional<std::filesystem::path> localPathOfWindowsPath(const std::wstring& windowsPath);

// The fixed file information of the version resource of a PE file. Nothing for
// anything but a readable regular file up to maxVersionedFileSize that carries
// a well-formed one.
std::optional<FixedFileInfo> readFixedFileInfo(const std::filesystem::path& file);

// The same over an image held in memory.
std::optional<FixedFileInfo> fixedFileInfoFromImage(const unsigned char* data, std::size_t size);

// localPathOfWindowsPath, then readFixedFileInfo.
std::optional<FixedFileInfo> windowsFileVersion(const std::wstring& windowsPath);

}  // namespace velko::platform
