#include "gui/IssuingProcess.h"

#include "gui/EmitterFailureText.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <system_error>
#include <typeinfo>

#include <QDate>

#include <boost/lexical_cast.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "foundation/StopRequest.h"
#include "gui/DesktopFolder.h"
#include "installer/InstallerCatalogue.h"
#include "net/HttpClientDownloader.h"
#include "platform/CertStoreFiles.h"
#include "platform/OpenSsl.h"
#include "qavclient/Exchanges.h"
#include "qavclient/IssuingException.h"
#include "signer/ArchiveRepository.h"
#include "signer/Base64.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepository.h"
#include "signer/SystemRepository.h"

namespace velko::gui {
namespace {

const char* const clientOrigin = "VelkoInstaller";
const char* const requestOrigin = "4";

// A holder's name is the server's text; a file name needs far less of it.
constexpr int maxNameLength = 100;

// The failure of an exchange with the server as the lookup and the renewal
// show it.
QString exchangeFailure(const std::exception& e) {
    if (dynamic_cast<const qavclient::IssuingException*>(&e)) return richText(e.what());
    if (dynamic_cast<const net::HostNotFoundException*>(&e))
        return QString::fromUtf8("Não foi possível se conectar ao QAV. Verifique a sua conexão à internet.");
    const std::string line = "(" + exceptionTypeName(e).toStdString() + ") " + e.what();
    std::clog << line << std::endl;
    return richText(line);
}

// The order code as a number: digits only, after an optional '+'.
std::optional<std::uint64_t> parseOrderNumber(const std::string& code) {
    const std::string digits = !code.empty() && code.front() == '+' ? code.substr(1) : code;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        return boost::lexical_cast<std::uint64_t>(digits);
    } catch (const boost::bad_lexical_cast&) {
        return std::nullopt;  // out of range
    }
}

// An emission code as the server takes it: trimmed, without its '-'.
std::string normalizeCode(const QString& code) {
    return code.trimmed().remove(QLatin1Char('-')).toStdString();
}

std::wstring wideFromUtf8(const std::string& text) { return QString::fromStdString(text).toStdWString(); }

const QString& digitsOnlyMessage() {
    static const QString message = QString::fromUtf8("O Código de Pedido deve ter apenas dígitos.");
    return message;
}

const char* const keyMismatch = "O certificado emitido pelo QAV não corresponde à chave gerada.";

// What a failed write of the user's file means to the user.
std::string reasonFor(int error) {
    switch (error) {
    case ENOSPC: return "não há espaço livre no disco";
    case EDQUOT: return "a cota de disco do usuário se esgotou";
    case EROFS: return "o disco aceita apenas leitura";
    case EACCES:
    case EPERM: return "não há permissão para gravar nesse local";
    case ENOENT:
    case ENOTDIR: return "a pasta não existe";
    case ENAMETOOLONG: return "o nome é longo demais";
    case EEXIST: return "já existe um arquivo com esse nome";
    case EIO: return "erro de leitura ou gravação no disco";
    default: return "erro do sistema " + std::to_string(error);
    }
}

// Writes the issued archive next to whatever the folder already holds: never
// over an earlier file (it may hold the only copy of an earlier key), private
// to the user, and either whole or not at all.
void writeIssuedFile(const std::filesystem::path& folder, const QString& baseName, const std::string& pkcs12) {
    auto failure = [](const std::string& what, int error) {
        return std::runtime_error("Não foi possível " + what + ": " + reasonFor(error) + ".");
    };
    if (const int error = platform::files::makeFolders(folder))
        throw failure("criar a pasta " + folder.string(), error);
    for (int copy = 1; copy < 1000; ++copy) {
        const QString name = copy == 1 ? baseName + ".pfx" : baseName + QString(" (%1).pfx").arg(copy);
        const std::filesystem::path file = folder / name.toStdString();
        const int error = platform::files::writeAtomically(file, pkcs12, 0600, platform::files::WriteMode::Exclusive);
        if (error == 0) return;
        if (error != EEXIST) throw failure("gravar o arquivo " + file.string(), error);
    }
    throw failure("gravar o arquivo " + (folder / baseName.toStdString()).string() + ".pfx", EEXIST);
}

// A new key is not worth making once the program is closing: nobody would
// see the step through, and a key whose request never went out is of no use.
void refuseNewKeyWhileClosing() {
    if (stopRequested()) throw std::runtime_error("Emissão interrompida: o programa está sendo encerrado.");
}

// True when the certificate is for the public key of the request (Base64 DER).
bool certifiesRequestKey(const signer::Certificate& certificate, const std::string& requestBase64) {
    const std::vector<unsigned char> der = signer::base64Decode(requestBase64);
    const unsigned char* p = der.data();
    const ossl::X509ReqPtr request(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    EVP_PKEY* requested = request ? X509_REQ_get0_pubkey(request.get()) : nullptr;
    EVP_PKEY* certified = X509_get0_pubkey(certificate.x509());
    const bool same = requested && certified && EVP_PKEY_eq(requested, certified) == 1;
    ossl::drainErrors();
    return same;
}

// Sends the request; a refusal by the server (nothing issued) runs `refused`
// before it is reported.
template <typename OnRefusal>
qavclient::OrderSent submit(const IssuingProcessImpl& process, const std::string& request, OnRefusal refused) {
    try {
        return qavclient::sendCsr(process.orderDetails, request, requestOrigin);
    } catch (const qavclient::RequestRefusedException&) {
        refused();
        throw;
    }
}

}  // namespace

IssuingTargets targetsFor(const std::string& tipoCertificado) {
    if (tipoCertificado == "HARDWARE") return {false, false, true};
    if (tipoCertificado == "SOFTWARE") return {true, true, false};
    throw InvalidOptionException("Invalid Option");
}

QString richText(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

QString issuedFileBaseName(const std::string& nome, std::uint64_t orderNumber, const QString& isoDate) {
    QString name;
    for (const QChar c : QString::fromStdString(nome)) {
        if (c != QLatin1Char('/') && c != QLatin1Char('\\') && c.category() != QChar::Other_Control) name += c;
    }
    while (name.contains(QStringLiteral(".."))) name.replace(QStringLiteral(".."), QStringLiteral("."));
    // A leading dot would hide the only copy of the key from the user.
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    name.truncate(maxNameLength);
    return name + QString(" (Ped. %1) ").arg(orderNumber) + isoDate;
}

bool keyWaits(const IssuingProcessImpl& process) {
    return (process.archive && !process.archiveSaved) || process.deviceRequest.has_value();
}

void lookUpOrder(const QString& orderCode, const QString& code1, const QString& code2,
                 const WaitingProcesses& waiting, IssuingEvents& events) {
    const std::string pin1 = normalizeCode(code1);
    const std::string pin2 = normalizeCode(code2);
    if (orderCode.isEmpty()) {
        events.error(QString::fromUtf8("Código do pedido é obrigatório."));
        return;
    }
    const std::optional<std::uint64_t> number = parseOrderNumber(orderCode.toStdString());
    if (!number) {
        events.error(digitsOnlyMessage());
        return;
    }
    try {
        auto process = std::make_shared<IssuingProcessImpl>();
        process->orderDetails = qavclient::startOrder(clientOrigin, *number, pin1, pin2);
        const qavclient::OrderDetails::Record record = process->orderDetails.details();
        // A key of this order that is saved nowhere yet survives a new
        // lookup, with its request and any certificate issued for it: the
        // server may have issued for that request already, and will then
        // take no other.
        if (const auto found = waiting.find(*number); found != waiting.end()) {
            const IssuingProcessImpl& earlier = *found->second;
            if (earlier.archive && !earlier.archiveSaved) {
                process->archive = earlier.archive;
                process->archiveRequest = earlier.archiveRequest;
                process->archiveCertified = earlier.archiveCertified;
                process->orderSent = earlier.orderSent;
            }
            process->deviceRequest = earlier.deviceRequest;
        }
        events.orderFound(*number, process, record.renovacao);
        if (record.renovacao) return;  // the holder's data come with the renewal's answer
        if (code1.isEmpty() || code2.isEmpty()) {
            events.error(QString::fromUtf8(
                "Para emissão de novo certificado, é necessário informar os códigos de emissão 1 e 2."));
            return;
        }
        events.holderFound(QString::fromStdString(record.cpf), QString::fromStdString(record.nome),
                           QString::fromStdString(record.nomeProdutoNovo));
        events.targetsChosen(targetsFor(record.tipoCertificado));
    } catch (const boost::bad_lexical_cast&) {
        events.error(digitsOnlyMessage());
    } catch (const std::exception& e) {
        events.error(exchangeFailure(e));
    }
}

void answerRenewal(IssuingProcessImpl& process, const std::string& signature, IssuingEvents& events) {
    events.error(QString());
    try {
        process.orderDetails = qavclient::sendRenewalSignature(signature, process.orderDetails);
        const qavclient::OrderDetails::Record record = process.orderDetails.details();
        events.holderFound(QString::fromStdString(record.cpf), QString::fromStdString(record.nome),
                           QString::fromStdString(record.nomeProdutoNovo));
        events.targetsChosen(targetsFor(record.tipoCertificado));
        events.renewalAnswered();
    } catch (const std::exception& e) {
        events.error(exchangeFailure(e));
    }
}

void issueToFile(IssuingProcessImpl& process, std::uint64_t orderNumber, const std::wstring& passPhrase,
                 IssuingEvents& events) {
    try {
        const qavclient::OrderDetails::Record record = process.orderDetails.details();
        if (!process.archive || process.archiveSaved) {
            refuseNewKeyWhileClosing();
            auto archive = std::make_shared<signer::ArchiveRepository>(std::wstring());
            const auto request =
                archive->createCertificateRequest(wideFromUtf8(record.nome), static_cast<int>(record.keyLength));
            process.archiveRequest = signer::certificateRequestToBase64(request.get());
            process.archive = std::move(archive);
            process.archiveCertified = false;
            process.archiveSaved = false;
        }
        if (!process.archiveCertified) {
            // Until the server answers with the certificate of this key, the
            // same key and request are sent again; once it refused them, the
            // next attempt starts afresh.
            const qavclient::OrderSent sent = submit(process, process.archiveRequest, [&process] {
                process.archive.reset();
                process.archiveRequest.clear();
            });
            const auto certificate = signer::Certificate::fromBase64(sent.pkcs7Cert());
            // The archive would take an authority's certificate as part of
            // the chain and then fail to save for lack of its own.
            if (!certifiesRequestKey(certificate, process.archiveRequest) ||
                !process.archive->addCertificate(certificate))
                throw std::runtime_error(keyMismatch);
            process.orderSent = sent;
            process.archiveCertified = true;
        }
        std::ostringstream pkcs12;
        process.archive->save(passPhrase, pkcs12);
        writeIssuedFile(desktopFolder(),
                        issuedFileBaseName(record.nome, orderNumber, QDate::currentDate().toString(Qt::ISODate)),
                        pkcs12.str());
        process.archiveSaved = true;
    } catch (const std::exception& e) {
        events.error(richText(e.what()));
    }
}

void issueToSystem(IssuingProcessImpl& process, IssuingEvents& events) {
    if (!process.archive || !process.archiveSaved) {
        events.error(QString::fromUtf8("Nenhum certificado emitido em arquivo aguarda a instalação no sistema."));
        return;
    }
    events.error(QString());
    try {
        signer::SystemRepository store;
        store.importArchive(*process.archive, false);
        process.archive.reset();
        process.archiveRequest.clear();
        process.archiveCertified = false;
        process.archiveSaved = false;
    } catch (const std::exception& e) {
        events.error(richText(e.what()));
    }
}

void issueToDevice(IssuingProcessImpl& process, const std::string& modulePath, const std::wstring& pin,
                   IssuingEvents& events) {
    try {
        const qavclient::OrderDetails::Record record = process.orderDetails.details();
        signer::HardwareRepository device = installer::application::openCatalogueModule(modulePath);
        events.progress(QString::fromUtf8("Passo 1 de 4: Autenticando-se ao dispositivo."));
        const std::string serial = device.tokenSerialNumber();
        std::optional<IssuingProcessImpl::DeviceRequest>& pending = process.deviceRequest;
        // The key of an earlier attempt is on one token only: its certificate
        // can go nowhere else, and another token gets no second key for the
        // order (nor a PIN meant for the first).
        if (pending && (pending->modulePath != modulePath || pending->tokenSerial != serial)) {
            throw std::runtime_error("A chave deste pedido foi gerada em outro dispositivo. Conecte o dispositivo "
                                     "de número de série " +
                                     pending->tokenSerial + " e tente novamente.");
        }
        device.login(pin);
        if (!pending) {
            refuseNewKeyWhileClosing();
            events.progress(QString::fromUtf8(
                "Passo 2 de 4: Gerando o par de chaves, pública e privada, e montando requisição de certificado."));
            const auto request =
                device.createCertificateRequest(wideFromUtf8(record.nome), static_cast<int>(record.keyLength));
            pending = IssuingProcessImpl::DeviceRequest{modulePath, serial,
                                                        signer::certificateRequestToBase64(request.get()), {}};
        }
        if (!pending->certificate) {
            events.progress(QString::fromUtf8("Passo 3 de 4: Enviando requisição de certificado para o QAV."));
            // Nothing is undone on a refusal: the key stays on the token, and
            // the next attempt makes a new one.
            const qavclient::OrderSent sent = submit(process, pending->request, [&pending] { pending.reset(); });
            const auto certificate = signer::Certificate::fromBase64(sent.pkcs7Cert());
            if (!certifiesRequestKey(certificate, pending->request)) throw std::runtime_error(keyMismatch);
            process.orderSent = sent;
            pending->certificate = certificate;
        }
        events.progress(QString::fromUtf8("Passo 4 de 4: Adicionando o novo certificado no dispositivo."));
        device.addCertificate(*pending->certificate);
        pending.reset();
        events.progress(QString());
    } catch (const signer::RepositoryAccessException& e) {
        std::cerr << e.what() << std::endl;
        events.error(QStringLiteral("PIN incorreto"));
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        events.error(richText(e.what()));
    }
}

void detectDevice(IssuingEvents& events) {
    try {
        events.hardwareDetected(installer::application::detectHardware());
    } catch (const std::exception& e) {
        std::cout << "Exception - " << e.what() << std::endl;
        events.error(QString::fromUtf8("Não foi possível detectar o dispositivo: ") + richText(e.what()));
    }
}

}  // namespace velko::gui
