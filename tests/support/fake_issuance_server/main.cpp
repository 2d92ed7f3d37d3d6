// Runs the fake issuance server until interrupted (Ctrl+C) or terminated.
//
//   velko_fake_issuance_server [--port N] [--base-path /prefix] [--ca-out FILE]
//                              [--orders FILE] [--holder-out FILE.p12 --holder-pass PASS]
//                              [--ready FILE]
//
// Prints the base URL and the settings.ini that points at it, and the orders
// it knows with their emission codes. Renewal answers are checked as a real
// server would: a CMS signature over the agreed text, chained to the test
// authority, by a certificate of the order's holder.

#include "tests/support/FakeIssuanceServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exit status 2 for any argument error, apart from 1 for a runtime failure and 0 for a normal
// stop.
int usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--port N] [--base-path /prefix] [--ca-out FILE] [--orders FILE]"
                 " [--holder-out FILE.p12 --holder-pass PASS] [--ready FILE]\n"
                 "  --port N         listen on 127.0.0.1:N (0, the default: a free port)\n"
                 "  --base-path P    path prefix of the server's URL\n"
                 "  --ca-out FILE    write the test authority's certificates (PEM: root, then intermediate)\n"
                 "  --orders FILE    take the orders from a JSON file instead of the built-in ones\n"
                 "  --holder-out F   write the orders' holder's certificate with its key (PKCS#12),\n"
                 "  --holder-pass P    protected by P: a renewal signed with it is accepted\n"
                 "  --ready FILE     write the server's URL there once it listens\n";
    return 2;
}

struct Options {
    unsigned short port = 0;
    std::string basePath;
    std::optional<std::filesystem::path> caOut;
    std::optional<std::filesystem::path> orders;
    std::optional<std::filesystem::path> holderOut;
    std::optional<std::string> holderPass;
    std::optional<std::filesystem::path> ready;
};

// Every option takes a value, so an option left without one, or any unknown argument, rejects the
// whole command line; a repeated option overwrites the earlier one.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (argument == "--port") {
            char* end = nullptr;
            const unsigned long port = std::strtoul(value.c_str(), &end, 10);
            // Rejects an empty value, trailing characters ("80x") and numbers above 65535; 0 stays
            // valid and asks for a free port.
            if (value.empty() || *end != '\0' || port > 65535) return std::nullopt;
            options.port = static_cast<unsigned short>(port);
        } else if (argument == "--base-path") {
            // An empty base path is allowed; any other must begin with '/'.
            if (!value.empty() && value.front() != '/') return std::nullopt;
            options.basePath = value;
        } else if (argument == "--ca-out") {
            options.caOut = value;
        } else if (argument == "--orders") {
            options.orders = value;
        } else if (argument == "--holder-out") {
            options.holderOut = value;
        } else if (argument == "--holder-pass") {
            options.holderPass = value;
        } else if (argument == "--ready") {
            options.ready = value;
        } else {
            return std::nullopt;
        }
    }
    // The holder file and its passphrase come together or not at all.
    if (options.holderOut.has_value() != options.holderPass.has_value()) return std::nullopt;
    return options;
}

using Kind = velko::test::FakeOrder::Kind;

// Four orders numbered 1001 to 1004, one of each kind, with certId "CERT-1001" and so on; every
// other field keeps FakeOrder's own initial value.
std::vector<velko::test::FakeOrder> demoOrders() {
    std::vector<velko::test::FakeOrder> orders;
    for (const auto& [number, kind] : {std::pair{1001, Kind::Software}, std::pair{1002, Kind::Hardware},
                                       std::pair{1003, Kind::Renewal}, std::pair{1004, Kind::HardwareRenewal}}) {
        velko::test::FakeOrder order;
        order.number = static_cast<std::uint64_t>(number);
        order.kind = kind;
        order.certId = "CERT-" + std::to_string(number);
        // A key made on a token is an A3 certificate.
        if (order.tipoCertificado() == "HARDWARE") order.nomeProdutoNovo = "e-CPF A3 (3 anos)";
        orders.push_back(order);
    }
    return orders;
}

const char* label(Kind kind) {
    switch (kind) {
        case Kind::Software: return "software (file) issuance";
        case Kind::Hardware: return "hardware (token) issuance";
        case Kind::Renewal: return "renewal";
        case Kind::HardwareRenewal: return "renewal (token)";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// The holder whose certificate --holder-out writes: the first renewal's, else
// the first order's.
const velko::test::FakeOrder& holderOrder(const std::vector<velko::test::FakeOrder>& orders) {
    for (const auto& order : orders) {
        if (order.renewal()) return order;
    }
    // orders is never empty here: main throws on an empty list before this runs.
    return orders.front();
}

// Written under a temporary name and renamed, so that a reader waiting for the
// file never sees half of it.
void writeWhole(const std::filesystem::path& file, const std::string& bytes, bool secret) {
    // The partial file sits in the same folder as the target, so the rename stays within one file
    // system; an existing target is replaced.
    const std::filesystem::path partial = file.string() + ".partial";
    velko::test::writeFile(partial, bytes);
    // Narrowed before the rename, so the final name appears only with owner-only permissions.
    if (secret) ::chmod(partial.c_str(), 0600);
    std::filesystem::rename(partial, file);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) return usage(argv[0]);

    // Wait for the stop signals in this thread only: block them before the
    // server starts its threads, which inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait below can take only blocked signals; with SIGINT and SIGTERM blocked in this thread
    // and in every server thread, they no longer end the process but wake the wait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        const std::vector<velko::test::FakeOrder> orders =
            options->orders ? velko::test::issuance::readOrders(*options->orders) : demoOrders();
        if (orders.empty()) throw std::runtime_error("no orders");

        velko::test::FakeIssuanceServer server(options->basePath, options->port);
        // True for a single order; then the codes are printed once in the heading, else after each
        // order.
        const bool sameCodes = std::all_of(orders.begin(), orders.end(), [&](const auto& order) {
            return order.code1 == orders.front().code1 && order.code2 == orders.front().code2;
        });
        std::cout << "Fake issuance server at " << server.url() << "\n\n"
                  << "settings.ini (in the program's working directory):\n"
                  << "[IssuerServer]\nurl = " << server.url() << "\n\nOrders";
        if (sameCodes) std::cout << " (emission codes " << orders.front().code1 << " and " << orders.front().code2 << ")";
        std::cout << ":\n";
        // Taken by value: the renewal check is set on the copy handed to the server, and orders
        // stays unchanged for holderOrder below.
        for (velko::test::FakeOrder order : orders) {
            if (order.renewal()) order.checkRenewalSignature = velko::test::issuance::renewalSignatureCheck(order.cpf);
            server.addOrder(order);
            std::cout << "  " << order.number << "  " << label(order.kind);
            if (!sameCodes) std::cout << " (emission codes " << order.code1 << " and " << order.code2 << ")";
            std::cout << "\n";
        }

        const auto& pki = velko::test::TestPki::instance();
        if (options->caOut) {
            writeWhole(*options->caOut, pki.root().certPem() + pki.intermediate().certPem(), false);
            std::cout << "\nTest authority (root, then intermediate): " << options->caOut->string() << "\n";
        }
        if (options->holderOut) {
            const velko::test::FakeOrder& holder = holderOrder(orders);
            const velko::test::TestCert certificate = velko::test::issuance::holderCertificate(holder);
            // The bundle carries the intermediate and root as its chain, the holder's name as
            // friendly name, and the non-legacy encryption.
            writeWhole(*options->holderOut,
                       certificate.pkcs12Der(*options->holderPass, {&pki.intermediate(), &pki.root()}, holder.nome),
                       true);
            std::cout << "Certificate of " << holder.nome << " (CPF " << holder.cpf
                      << ") with its key: " << options->holderOut->string() << "\n";
        }
        std::cout << "\nCtrl+C stops the server." << std::endl;
        // Written last, after the CA and holder files, so a process that sees this file can read
        // those too.
        if (options->ready) writeWhole(*options->ready, server.url() + "\n", false);

        int received = 0;
        // Blocks until SIGINT or SIGTERM; the server lives until the try block ends, after the
        // request count is printed.
        sigwait(&stopSignals, &received);
        std::cout << "Stopped (" << server.requests().size() << " requests served)." << std::endl;
    } catch (const std::exception& e) {
        // A failure reading orders, starting the server or writing a file ends here with status 1.
        std::cerr << "fake issuance server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
