#pragma once

#include <cstdint>

namespace velko::installer::application {

// Progress of one download-and-install action: downloadStarted, any number of
// downloadProgress, then installerRunning and installationFinished. A failure
// stops the sequence where it happened.
class ProgressNotifier {
public:
    virtual void downloadStarted(std::uint64_t total) = 0;
    virtual void downloadProgress(std::uint64_t done) = 0;
    virtual void installerRunning() = 0;
    virtual void installationFinished() = 0;

protected:
    ~ProgressNotifier() = default;
};

}  // namespace velko::installer::application
