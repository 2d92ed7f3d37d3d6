// Runs the fake issuance server until interrupted (Ctrl+C) or terminated.
//
//   velko_fake_issuance_server [--base-path /prefix]
//
// Prints the base URL and the settings.ini that points at it, and the orders
// it knows with their emission codes.

#include "tests/support/FakeIssuanceServer.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <iostream>
#include <string>

namespace {

int usage(const char* program) {
    std::cerr << "usage: " << program << " [--base-path /prefix]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string basePath;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--base-path" && i + 1 < argc) {
            basePath = argv[++i];
            if (!basePath.empty() && basePath.front() != '/') {
                return usage(argv[0]);
            }
        } else {
            return usage(argv[0]);
        }
    }

    // Wait for the stop signals in this thread only: block them before the
    // server starts its threads, which inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        velko::test::FakeIssuanceServer server(basePath);

        using Kind = velko::test::FakeOrder::Kind;
        const struct {
            std::uint64_t number;
            Kind kind;
            const char* label;
        } orders[] = {
            {1001, Kind::Software, "software (file) issuance"},
            {1002, Kind::Hardware, "hardware (token) issuance"},
            {1003, Kind::Renewal, "renewal"},
        };
        std::cout << "Fake issuance server at " << server.url() << "\n\n"
                  << "settings.ini (in the program's working directory):\n"
                  << "[IssuerServer]\nurl = " << server.url() << "\n\nOrders (emission codes 1111 and 2222):\n";
        for (const auto& entry : orders) {
            velko::test::FakeOrder order;
            order.number = entry.number;
            order.kind = entry.kind;
            order.certId = "CERT-" + std::to_string(entry.number);
            server.addOrder(order);
            std::cout << "  " << entry.number << "  " << entry.label << "\n";
        }
        std::cout << "\nCtrl+C stops the server." << std::endl;

        int received = 0;
        sigwait(&stopSignals, &received);
        std::cout << "Stopped (" << server.requests().size() << " requests served)." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "fake issuance server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
