#pragma once

#include <memory>
#include <string>

#include "detection/CertChainDetector.h"
#include "installer/Backlog.h"
#include "signer/Certificate.h"
#include "signer/CertificateChain.h"

namespace velko::installer::application {

// Puts the certificates of one remote chain file into the current user's
// stores (roots into "ROOT", other authorities into "CA").
class CertificateChainBacklog final : public BacklogItem {
public:
    // verifiedOrigin: the file came over https from a server whose certificate
    // was verified. A file from anywhere else may still bring intermediates,
    // but never a root: trusting a root fetched over plain http would let
    // anyone on the way decide what the computer trusts.
    explicit CertificateChainBacklog(const detection::ChainOrCertificate& record, bool verifiedOrigin = false);

    // Throws when there is nothing to add, when a root arrived without a
    // verified origin (before anything is added), or when a store refuses.
    void run(ProgressNotifier& notifier) override;
    std::wstring title() const override;
    std::wstring progressLabel() const override;

    std::shared_ptr<signer::CertificateChain> chain;
    std::shared_ptr<signer::Certificate> certificate;
    std::wstring name;
    bool verifiedOrigin = false;
};

// Downloads a token or smart-card driver's installer and starts it.
class DriverBacklog final : public BacklogItem {
public:
    // verifiedOrigin: the catalogue that named the installer came over https
    // from a server whose certificate was verified. Whoever answers a plain
    // http catalogue chooses what is run, so such an installer is never
    // fetched.
    DriverBacklog(std::wstring name_, std::wstring location_, std::wstring parameters_, bool verifiedOrigin_ = false);

    // Throws, before anything is downloaded, unless both the catalogue and
    // the installer's location are https.
    void run(ProgressNotifier& notifier) override;
    std::wstring title() const override;
    std::wstring progressLabel() const override;

    std::wstring name;
    std::wstring location;
    std::wstring parameters;
    bool verifiedOrigin = false;
};

// Downloads the newest Java runtime's offline installer and starts it silently.
class JavaBacklog final : public BacklogItem {
public:
    JavaBacklog(std::wstring location_, std::wstring version_);

    // Throws, before anything is downloaded, when the location is not https.
    void run(ProgressNotifier& notifier) override;
    std::wstring title() const override;
    std::wstring progressLabel() const override;

    std::wstring location;
    std::wstring version;
};

}  // namespace velko::installer::application
