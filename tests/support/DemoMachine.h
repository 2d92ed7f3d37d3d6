#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/TempDir.h"

namespace velko::test {

// The demo machine (demo/start.sh) running in a temporary folder for the
// lifetime of the object: started by the constructor, which returns once the
// demo reports itself ready (or throws, with the script's output, when it does
// not within the time limit), and stopped by the destructor.
class DemoMachine {
public:
    struct Options {
        // The script and the helper program it needs.
        std::filesystem::path startScript;
        std::filesystem::path seedProgram;
        // Pad the chain directory to this many files (0: the demo's own).
        unsigned chainFiles = 0;
        int readySeconds = 90;
    };

    explicit DemoMachine(const Options& options);
    ~DemoMachine();
    DemoMachine(const DemoMachine&) = delete;
    DemoMachine& operator=(const DemoMachine&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // The variables of the demo's env.sh, by name.
    const std::map<std::string, std::string>& environment() const { return environment_; }
    // Sets the variables of env.sh until the returned objects go, except
    // XDG_CONFIG_HOME: the program's log is bound, for the whole process, to
    // the folder in force at its first record, and the test process's own
    // folder must stay that one.
    std::vector<std::unique_ptr<ScopedEnv>> applyEnvironment() const;

private:
    void stop();

    TempDir dir_{"velko-demo"};
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::map<std::string, std::string> environment_;
};

// The assignments of a file of "export NAME='value'" lines, as sh would read
// them (single-quoted parts, backslash escapes outside them).
std::map<std::string, std::string> readExportLines(const std::string& text);

}  // namespace velko::test
