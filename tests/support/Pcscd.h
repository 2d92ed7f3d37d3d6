#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

#include "tests/support/TempDir.h"

namespace velko::test {

// The smart-card service of the machine, started for a test: `pcscd -f -c
// <folder>` with a reader configuration of its own, stopped when the object
// goes. pcscd always listens on /run/pcscd/pcscd.comm, so this needs root and
// no other pcscd; tests that use it hold the CTest resource lock "pcscd".
//
// Construct it before the process's first smart-card call: the client library
// reads PCSCLITE_CSOCK_NAME once, and the test main points it at a dead
// socket so that tests without this fixture never see a running service.
class Pcscd {
public:
    enum class Readers {
        None,     // an empty configuration: the service runs without readers
        Virtual,  // the virtual-reader driver's entry: kFirstReader and kSecondReader
    };
    static constexpr const char* kFirstReader = "Virtual PCD 00 00";   // VirtualCard::kFirstReaderPort
    static constexpr const char* kSecondReader = "Virtual PCD 00 01";  // VirtualCard::kSecondReaderPort

    // Why the service cannot be started here (not root, pcscd or the driver
    // not installed, another pcscd running that is not the system's unit),
    // or nothing. Tests skip with this text.
    static std::optional<std::string> unavailableReason();

    // Starts the service and waits until it lists the configured readers;
    // std::runtime_error (with the service's output) when it does not come up.
    // A system pcscd managed by systemd is stopped first and started again
    // afterwards.
    explicit Pcscd(Readers readers);
    ~Pcscd();
    Pcscd(const Pcscd&) = delete;
    Pcscd& operator=(const Pcscd&) = delete;

    // Waits until the service sees a card in the reader (present) or none;
    // false on time-out.
    static bool waitForCard(const std::string& reader, bool present,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void stop();

    TempDir dir_{"pcscd"};
    pid_t pid_ = -1;
    bool restartSystemUnit_ = false;
};

}  // namespace velko::test
