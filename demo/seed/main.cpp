// Puts the demo machine's state in place: certificates into the current
// user's stores, a PKCS#12 file with its key into "MY", and small program
// files that carry a version resource.

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/CertStore.h"
#include "platform/LastError.h"
#include "platform/Utf8.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"
#include "tests/support/VersionedPe.h"

namespace {

// Printed to stderr, with exit code 2, for any argument list that matches none of the three
// commands.
const char* const kUsage =
    "uso: velko_demo_seed [--root PASTA] add LOJA ARQUIVO\n"
    "     velko_demo_seed [--root PASTA] import-pfx ARQUIVO SENHA\n"
    "     velko_demo_seed pe-version ARQUIVO VERSAO\n"
    "\n"
    "  add         põe o certificado (PEM ou DER) na loja MY, AddressBook, CA ou ROOT\n"
    "  import-pfx  importa o PKCS#12 com sua chave privada para a loja MY\n"
    "  pe-version  grava um executável mínimo cuja versão de arquivo é VERSAO (a.b.c.d)\n"
    "  --root      a pasta da máquina (padrão: VELKO_PLATFORM_ROOT)\n";

// Reads the file as raw bytes. A failure to open throws, main catches it and exits with 1.
std::string readWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("não foi possível ler " + file);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exit codes: 2 when the file is not a certificate or the store name is unknown, 1 when the store
// refuses the write, 0 on success.
int addToStore(const std::string& storeName, const std::string& file) {
    std::optional<velko::signer::Certificate> certificate;
    try {
        certificate = velko::signer::Certificate::fromBase64(readWhole(file));
    } catch (const std::invalid_argument&) {
        // The library's message repeats the whole input, which may be a key.
        std::cerr << "não é um certificado PEM ou DER: " << file << "\n";
        return 2;
    }
    // The store name is checked only after the certificate parses, so a bad file is reported
    // first.
    auto store = velko::platform::CertStore::openSystem(storeName);
    if (!store) {
        std::cerr << "loja desconhecida: " << storeName << "\n";
        return 2;
    }
    // The store is given the certificate's DER encoding, not the file's bytes as read.
    const std::vector<unsigned char> der = certificate->toDer();
    if (!store->addEncoded(velko::platform::Bytes(der.begin(), der.end()), velko::platform::AddDisposition::Always)) {
        std::cerr << "falha ao gravar em " << storeName << " (erro " << velko::platform::lastError() << ")\n";
        return 1;
    }
    return 0;
}

// No error checks here. Exceptions from parsing, login or import reach main, which reports them
// and exits with 1.
int importPfx(const std::string& file, const std::string& passPhrase) {
    std::istringstream der(readWhole(file));
    velko::signer::ArchiveRepository archive(der, L"");
    // The pass phrase arrives as UTF-8 from the command line and is widened before login.
    archive.login(velko::platform::fromUtf8(passPhrase));
    velko::signer::SystemRepository system;
    system.importArchive(archive, false);
    return 0;
}

// "1.2.3.4": four numbers of 0 to 65535 joined by ".".
bool parseFourPartVersion(const std::string& text, std::array<std::uint16_t, 4>& version) {
    std::istringstream in(text);
    for (std::size_t i = 0; i < version.size(); ++i) {
        unsigned long part = 0;
        // An overflowing part makes >> fail, so it is rejected along with values above 65535.
        if (!std::isdigit(static_cast<unsigned char>(in.peek())) || !(in >> part) || part > 0xffff) return false;
        if (i < 3 && in.get() != '.') return false;
        version[i] = static_cast<std::uint16_t>(part);
    }
    return in.peek() == std::char_traits<char>::eof();
}

int writePeVersion(const std::string& file, const std::string& versionText) {
    std::array<std::uint16_t, 4> version{};
    if (!parseFourPartVersion(versionText, version)) {
        std::cerr << "versão inválida: " << versionText << "\n";
        return 2;
    }
    // A version that parses is handed to writeVersionedPe together with the output path.
    velko::test::writeVersionedPe(file, version);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --root is recognised only as the first two arguments. After they are removed, the command
    // must still have exactly three words.
    if (args.size() >= 2 && args[0] == "--root") {
        // Every store operation reads the platform root from the environment.
        setenv("VELKO_PLATFORM_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    try {
        if (args.size() == 3 && args[0] == "add") {
            return addToStore(args[1], args[2]);
        }
        if (args.size() == 3 && args[0] == "import-pfx") {
            return importPfx(args[1], args[2]);
        }
        if (args.size() == 3 && args[0] == "pe-version") {
            return writePeVersion(args[1], args[2]);
        }
    } catch (const std::exception& e) {
        std::cerr << "velko_demo_seed: " << e.what() << "\n";
        return 1;
    }
    std::cerr << kUsage;
    return 2;
}
