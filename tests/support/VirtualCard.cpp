/*
 * Connects a TCP socket to a reader port on the loopback address and answers the reader's
 * length-prefixed frames from a background thread. The constructor connects first and only then
 * starts serve(), so the thread sees a valid descriptor. pullOut() shuts the socket down to wake
 * the thread's blocked recv, joins it, and only then closes the descriptor.
 */
#include "tests/support/VirtualCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

namespace velko::test {
namespace {

// Returns false on end of stream (recv returning 0) as on error, so the reader closing the
// connection ends serve(); interrupted calls are retried.
bool readAll(int fd, unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFrame(int fd, const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> frame{static_cast<unsigned char>(payload.size() >> 8),
                                     static_cast<unsigned char>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a write to a connection the reader already closed into a false return
        // instead of SIGPIPE.
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int connectTo(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Each attempt uses a fresh socket, since a socket whose connect failed is closed;
        // attempts repeat every 20 ms until the 5-second deadline passes.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("virtual card: socket failed");
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("virtual card: no reader listens on port " + std::to_string(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

VirtualCard::VirtualCard(std::uint16_t port, std::vector<unsigned char> atr)
    : atr_(std::move(atr)), fd_(connectTo(port)) {
    thread_ = std::thread([this] { serve(); });
}

VirtualCard::~VirtualCard() { pullOut(); }

void VirtualCard::pullOut() {
    // fd_ is -1 after a first call, so the destructor after an explicit pullOut() does nothing.
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    fd_ = -1;
}

void VirtualCard::serve() {
    for (;;) {
        unsigned char header[2];
        if (!readAll(fd_, header, sizeof header)) return;
        // A zero-length payload is not a one-byte command, so it falls to the APDU branch and is
        // answered 6D 00.
        std::vector<unsigned char> payload(static_cast<std::size_t>(header[0] << 8 | header[1]));
        if (!readAll(fd_, payload.data(), payload.size())) return;
        if (payload.size() == 1) {
            // Power off, power on and reset need no answer.
            if (payload[0] == 4 && !writeFrame(fd_, atr_)) return;
        } else if (!writeFrame(fd_, {0x6D, 0x00})) {
            return;
        }
    }
}

}  // namespace velko::test
