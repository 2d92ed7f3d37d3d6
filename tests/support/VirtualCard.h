#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace velko::test {

// A smart card of the tests, inserted into a reader of the virtual-reader
// driver by connecting to that reader's port on 127.0.0.1. It answers the
// driver's frames (2-byte big-endian length, then the payload): a one-byte
// payload is a command (0 power off, 1 power on, 2 reset, 4 send the ATR,
// answered with the ATR), anything else an APDU, answered "6D 00" (no such
// instruction). The card is pulled out when the object goes, or by pullOut().
class VirtualCard {
public:
    // Reader ports of the driver's one configuration entry, below the
    // kernel's range of ports handed out to sockets bound to no port: a test
    // server or connection elsewhere on the machine never holds them (the
    // driver's usual 35963 lies in that range, and taken it keeps the service
    // from listing its readers).
    static constexpr std::uint16_t kFirstReaderPort = 31963;
    static constexpr std::uint16_t kSecondReaderPort = kFirstReaderPort + 1;

    // Connects (retrying while the reader is not yet listening, up to 5 s);
    // std::runtime_error when the reader never answers.
    VirtualCard(std::uint16_t port, std::vector<unsigned char> atr);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Closes the connection: the reader sees the card removed.
    void pullOut();

private:
    void serve();

    std::vector<unsigned char> atr_;
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace velko::test
