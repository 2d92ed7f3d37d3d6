#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velko::test {

// A folder under the test process's temporary folder, removed with its content
// when the object goes out of scope.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "velko");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with std::nullopt, unsets) one environment variable for the lifetime
// of the object and puts the previous value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Whole-file helpers for fixtures.
void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);

// Runs a shell command and returns its exit status and standard output
// (standard error goes to the test's own output, where it helps a failure).
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::string& command);

}  // namespace velko::test
