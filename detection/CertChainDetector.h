#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/HttpClientDownloader.h"
#include "signer/Certificate.h"
#include "signer/CertificateChain.h"
#include "signer/Repository.h"

namespace velko::detection {

// One file of the remote chain directory: a bundle (".p7b") or a single
// certificate (".crt", ".cer"). Exactly one of chain and certificate is set;
// copies share them.
struct ChainOrCertificate {
    std::shared_ptr<signer::CertificateChain> chain;
    std::shared_ptr<signer::Certificate> certificate;
    std::wstring name;  // the file's path as the directory walk reported it
};

// How the current user's stores hold one chain file's certificate.
class CertValidation {
public:
    static constexpr std::int32_t Valid = 0;         // present, chain complete (expiry tolerated)
    static constexpr std::int32_t PartialChain = 1;  // present, chain stops before a root
    static constexpr std::int32_t NotInstalled = 2;  // no certificate with that fingerprint
    static constexpr std::int32_t Invalid = 256;     // present, any other chain error

    CertValidation() = default;
    explicit CertValidation(std::int32_t code) : status(code) {}

    std::int32_t status = Valid;
};

using RemoteChainCallback = std::function<void(std::uint64_t total, ChainOrCertificate& item, CertValidation& validation)>;

// Told of a listed file that was skipped, with the same total as the files
// reported, so that a caller counting files sees every one.
using SkippedChainCallback = std::function<void(std::uint64_t total, const std::wstring& path)>;

// Walks the chain directory that `directory` was opened on (and its
// sub-directories) and reports every ".p7b", ".crt" and ".cer" file with how
// the stores hold it. total is the number of matching files the walk listed.
// A file that cannot be read as a bundle or certificate (or is larger than
// maxChainFileSize, or answered with an HTTP error) is logged by name, handed
// to skipped when one is given, and the walk goes on. Failures of the walk
// itself (an unreachable host) and of the callbacks reach the caller; once the
// program's stop is requested the walk ends before the next file with
// velko::Stopped.
void forEachRemoteChain(net::HttpClientDownloader& directory, const RemoteChainCallback& callback,
                        const SkippedChainCallback& skipped = {});

// One of the CertValidation codes for the certificate in the repository. A
// certificate that is not there is logged and gives NotInstalled; other
// failures of the repository reach the caller.
std::int32_t validateChain(const signer::Certificate& certificate, signer::Repository& repository);

// Chain files are a few kilobytes; anything larger is not one.
constexpr std::size_t maxChainFileSize = 1024 * 1024;

}  // namespace velko::detection
