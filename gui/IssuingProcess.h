#pragma once

// One issuance as IssuingOrderModel carries it from the order lookup to the
// installed certificate, and the steps that run on its background tasks (and,
// for the renewal, on the GUI thread). The steps never touch the model: they
// report through IssuingEvents, which the model applies on the GUI thread in
// the order of the calls.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QString>

#include "installer/HardwareDetection.h"
#include "qavclient/OrderDetails.h"
#include "qavclient/OrderSent.h"
#include "signer/Certificate.h"

namespace velko::signer {
class ArchiveRepository;
}

namespace velko::gui {

struct IssuingProcessImpl {
    // The order as the server last described it.
    qavclient::OrderDetails orderDetails{Json::Value()};
    // The certificate the server issued last.
    std::optional<qavclient::OrderSent> orderSent;

    // The file issuance's archive. Its key is made before the request goes
    // out and the archive stays here until the file is written and the store
    // has imported it, so that no retry needs a new key or a new request
    // unless the server refused that request.
    std::shared_ptr<signer::ArchiveRepository> archive;
    std::string archiveRequest;     // Base64 request for the archive's key
    bool archiveCertified = false;  // the issued certificate is in the archive
    bool archiveSaved = false;      // the archive is in the user's file

    // A key pair made on a token for this order, from the moment it exists
    // until its certificate is stored next to it. While the server's answer
    // is unknown, a retry sends this very request again, and only to the same
    // token.
    struct DeviceRequest {
        std::string modulePath;   // the module as the catalogue names it
        std::string tokenSerial;  // the token that holds the key
        std::string request;      // Base64, as it was sent
        std::optional<signer::Certificate> certificate;  // issued, not yet stored
    };
    std::optional<DeviceRequest> deviceRequest;
};

// True while a key of the process waits for its certificate: an archive not
// yet saved to the user's file, or a key on a token without its certificate.
// The server may have issued for that key already, and then takes no other.
bool keyWaits(const IssuingProcessImpl& process);

// The processes whose key waits, by order number: what a later lookup of one
// of these orders goes on with, whatever was looked up in between.
using WaitingProcesses = std::map<std::uint64_t, std::shared_ptr<const IssuingProcessImpl>>;

// Where an order's certificate may be issued.
struct IssuingTargets {
    bool system = false;
    bool file = false;
    bool hardware = false;
};

// An order whose certificate type is neither "HARDWARE" nor "SOFTWARE".
class InvalidOptionException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The targets of a certificate type, compared exactly; InvalidOptionException
// "Invalid Option" for any other text.
IssuingTargets targetsFor(const std::string& tipoCertificado);

// What the steps report; texts are ready for the screens (error texts are
// rich text, with whatever came from outside escaped).
class IssuingEvents {
public:
    virtual ~IssuingEvents() = default;
    virtual void error(const QString& text) = 0;
    virtual void progress(const QString& text) = 0;
    // A lookup answered: the order number and the process that replaces the
    // current one.
    virtual void orderFound(std::uint64_t number, std::shared_ptr<IssuingProcessImpl> process, bool renewal) = 0;
    virtual void holderFound(const QString& cpf, const QString& name, const QString& productDescription) = 0;
    virtual void targetsChosen(const IssuingTargets& targets) = 0;
    virtual void renewalAnswered() = 0;
    virtual void hardwareDetected(const installer::application::HardwareDetection& detection) = 0;

protected:
    IssuingEvents() = default;
    IssuingEvents(const IssuingEvents&) = default;
    IssuingEvents& operator=(const IssuingEvents&) = default;
};

// The order lookup. `waiting` holds the processes whose key waits (the
// model's current one among them): a waiting key of the order looked up, with
// its request and any certificate issued for it, is carried into the new
// process.
void lookUpOrder(const QString& orderCode, const QString& code1, const QString& code2,
                 const WaitingProcesses& waiting, IssuingEvents& events);

// The renewal's answer: the signature of the certificate being renewed.
void answerRenewal(IssuingProcessImpl& process, const std::string& signature, IssuingEvents& events);

// Issuance into a PKCS#12 file on the desktop protected by the pass phrase.
void issueToFile(IssuingProcessImpl& process, std::uint64_t orderNumber, const std::wstring& passPhrase,
                 IssuingEvents& events);

// Import of the saved archive into the user's certificate store.
void issueToSystem(IssuingProcessImpl& process, IssuingEvents& events);

// Issuance onto the token or smart card of the module (its path as the
// catalogue gives it, UTF-8).
void issueToDevice(IssuingProcessImpl& process, const std::string& modulePath, const std::wstring& pin,
                   IssuingEvents& events);

void detectDevice(IssuingEvents& events);

// The name of the issued file, without folder and extension: the holder's name
// (UTF-8, without path separators, "..", control characters and leading dots,
// cut to a sensible length), the order number and the date.
QString issuedFileBaseName(const std::string& nome, std::uint64_t orderNumber, const QString& isoDate);

// Text from outside (a server, a token, the system) as rich text.
QString richText(const std::string& text);

}  // namespace velko::gui
