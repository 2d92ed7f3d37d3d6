/*
 * Tests cover exporting a certificate and its private key to a PKCS#12 file with
 * CertificateBackup, and reading one back into the stores with BackupRestoring. A backup moves
 * through stages: createMemoryBackup opens the panel at stage 1 with the archive in memory,
 * validateAndStorePassword accepts a pass phrase, and a successful saveFile writes the file and
 * returns to stage 0. The fixture CertificateStoreTest provides the temporary root_, testPki and
 * installWithKey, and the openssl command line checks the files that are written. FileSizeLimit
 * makes a write fail on purpose. SecretPhrase scans the process's memory for leftover copies of a
 * pass phrase after backups, restores and forgetSecret.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "gui/ArchiveExport.h"
#include "gui/BackupRestoring.h"
#include "gui/CertificateBackup.h"
#include "gui/CertificateTableModel.h"
#include "gui/SecretText.h"
#include "platform/FileDescriptor.h"
#include "platform/Pfx.h"
#include "tests/gui/CertificateTestSupport.h"
#include "tests/support/SecretScan.h"

namespace velko::test::gui {
namespace {

namespace fs = std::filesystem;

// Turns a local path into a file URL, which the panels take in place of a plain path.
QString urlOf(const fs::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(); }

// The names are sorted so that comparisons do not depend on directory order.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Writes beyond `bytes` fail with EFBIG while the object lives, for this
// process (root is not stopped by file modes, a size limit stops everyone).
class FileSizeLimit {
public:
    // The old limit is saved first so the destructor can put it back. Ignoring SIGXFSZ makes an
    // oversized write fail with EFBIG instead of killing the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        // Only the soft limit is lowered; the hard limit stays where it was.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The size limit is restored before the old handler, so no write can reach the limit while
    // SIGXFSZ is handled the old way again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // Not copyable, so the saved limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

class BackupTest : public CertificateStoreTest {
protected:
    // The backup panel opened on the holder with `passPhrase` accepted.
    std::unique_ptr<CertificateBackup> preparedBackup(const TestCert& holder, const QString& passPhrase) {
        // On return the panel is at stage 1 with the pass phrase accepted, so saveFile is the only
        // step left.
        auto backup = std::make_unique<CertificateBackup>();
        backup->createMemoryBackup(fingerprintOf(holder));
        EXPECT_EQ(backup->stage(), 1);
        EXPECT_FALSE(backup->impossibleToBackup()) << backup->error().toStdString();
        EXPECT_TRUE(backup->validateAndStorePassword(passPhrase, passPhrase));
        return backup;
    }
};

// One pass phrase carries non-ASCII characters and a space through export, openssl and restore.
TEST_F(BackupTest, ABackupIsAFileThatOpenSslReadsAndThatRestoresIntoEmptyStores) {
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    const QString passPhrase = QStringLiteral("senha-ção 1");

    CertificateBackup backup;
    QSignalSpy stage(&backup, &CertificateBackup::stageChanged);
    // The panel passes the fingerprint as shown; any written form finds it.
    backup.createMemoryBackup(fingerprintOf(pki.person()).toUpper().replace(' ', ':'));
    EXPECT_EQ(backup.stage(), 1);
    EXPECT_EQ(stage.count(), 1);
    EXPECT_FALSE(backup.impossibleToBackup());
    EXPECT_FALSE(backup.hasError());

    // Both fields are required and must match; an accepted pair clears the error.
    const struct {
        QString first, second, error;
        bool accepted;
    } entries[] = {
        {"", "", "Obrigatório digitar a senha duas vezes", false},
        {"abc", "", "Obrigatório digitar a senha duas vezes", false},
        {"abc", "abd", "As senhas digitadas não estão idênticas", false},
        {passPhrase, passPhrase, "", true},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(backup.validateAndStorePassword(e.first, e.second), e.accepted) << e.first.toStdString();
        EXPECT_EQ(backup.error(), e.error);
        EXPECT_EQ(backup.hasError(), !e.error.isEmpty());
    }

    // The space, accented letter and '#' in the file name check that the URL is decoded back to
    // the exact path.
    const fs::path file = root_.path() / "minha cópia #1.pfx";
    backup.saveFile(urlOf(file));
    EXPECT_EQ(backup.error(), "");
    EXPECT_EQ(backup.stage(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The written file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the new file sits beside the fixture's folders; nothing temporary is left.
    EXPECT_EQ(folderEntries(root_.path()), (std::vector<std::string>{"keys", "minha cópia #1.pfx", "stores"}));

    // openssl reading the file with the pass phrase shows that it holds the private key and the
    // certificate.
    const CommandResult read = runCommand("openssl pkcs12 -legacy -nodes -passin 'pass:senha-ção 1' -in '" +
                                          file.string() + "' 2>&1");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(read.output.find("JOAO DA SILVA TESTE"), std::string::npos);

    // Into stores that have never seen the certificate.
    TempDir other("velko-restore");
    // The platform root now points at the empty directory, so the restore goes into stores that do
    // not hold the certificate.
    ScopedEnv otherRoot("VELKO_PLATFORM_ROOT", other.path().string());
    CertificateTableModel table;
    BackupRestoring restoring;
    restoring.certificateTableModel = &table;
    restoring.setBackupFilePath(urlOf(file));
    EXPECT_EQ(restoring.backupFileName(), "minha cópia #1.pfx");

    QSignalSpy reloads(&table, &QAbstractItemModel::modelReset);
    // A wrong pass phrase keeps the chosen path for another try and does not reload the table.
    restoring.extractBackup(QStringLiteral("senha errada"));
    EXPECT_EQ(restoring.errorMessage(), "Senha inválida");
    EXPECT_EQ(restoring.backupFilePath(), urlOf(file));
    EXPECT_EQ(reloads.count(), 0);

    // A successful restore clears the path and name and reloads the table exactly once.
    restoring.extractBackup(passPhrase);
    EXPECT_EQ(restoring.errorMessage(), "");
    EXPECT_EQ(restoring.backupFilePath(), "");
    EXPECT_EQ(restoring.backupFileName(), "");
    EXPECT_EQ(reloads.count(), 1);
    ASSERT_EQ(table.rowCount(), 1);
    EXPECT_EQ(table.data(table.index(0, 0), CertificateTableModel::IssuedToRole).toString(),
              "JOAO DA SILVA TESTE:12345678909");
    signer::SystemRepository repository;
    EXPECT_TRUE(repository.hasPrivateKey(certificateOf(pki.person())));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Three reasons for refusal: a certificate with no private key, a key that cannot be exported, and
// a fingerprint that is not in any store, which comes through as the generic exception text.
TEST_F(BackupTest, ACertificateThatCannotBeExportedOpensTheGreyedPanelWithTheReason) {
    const TestPki& pki = testPki();
    put("AddressBook", pki.company());
    // A key imported as not exportable stays where it is.
    const std::string p12 = pki.person().pkcs12Der("locked");
    // The last argument here is the one that makes the key not exportable.
    auto locked = platform::importPfx(platform::Bytes(p12.begin(), p12.end()), L"locked", {false});
    ASSERT_TRUE(locked);
    auto my = platform::CertStore::openSystem("MY");
    for (const auto& context : locked->certificates())
        ASSERT_TRUE(my->addContext(*context, platform::AddDisposition::Newer));

    const struct {
        QString fingerprint;
        QString error;
    } cases[] = {
        {fingerprintOf(pki.company()), "O certificado selecionado não possui chave privada associada."},
        {fingerprintOf(pki.person()), "A chave privada associada a este certificado está marcada como não-exportável."},
        {fingerprintOf(pki.root()),
         "Exceção genérica (velko::signer::CertificateNotFoundException): Certificate not found: Fingerprint: " +
             fingerprintOf(pki.root()) + "."},
    };
    for (const auto& c : cases) {
        CertificateBackup backup;
        QSignalSpy errors(&backup, &CertificateBackup::errorChanged);
        backup.createMemoryBackup(c.fingerprint);
        EXPECT_EQ(backup.stage(), 1);
        EXPECT_TRUE(backup.impossibleToBackup());
        EXPECT_TRUE(backup.hasError());
        EXPECT_EQ(backup.error(), c.error);
        // Each refusal sets the error with a single errorChanged, and the panel stays at stage 1,
        // greyed out.
        EXPECT_EQ(errors.count(), 1);
    }
}

// In every failing case the error starts with the same text, the panel stays at stage 1, the
// existing file keeps its contents, and no new or partial file is left in the folder.
TEST_F(BackupTest, AFailedSaveKeepsThePanelAndTheFileThatWasThere) {
    installWithKey(testPki().person());
    auto backup = preparedBackup(testPki().person(), "segredo");
    const fs::path folder = root_.path() / "backups";
    fs::create_directories(folder);
    const fs::path existing = folder / "old.pfx";
    writeFile(existing, "the previous backup");

    struct Case {
        const char* name;
        QString url;
        bool limitFileSize;
    };
    for (const Case& c : {Case{"write fails", urlOf(existing), true},
                          Case{"missing folder", urlOf(folder / "absent" / "new.pfx"), false},
                          Case{"not a local file", QStringLiteral("http://127.0.0.1/new.pfx"), false}}) {
        SCOPED_TRACE(c.name);
        {
            // The limit covers only the save call, so the checks after it and the later openssl
            // run are not limited.
            std::unique_ptr<FileSizeLimit> limit;
            // 64 bytes is too small for the archive, so writing over the existing file fails
            // partway.
            if (c.limitFileSize) limit = std::make_unique<FileSizeLimit>(64);
            backup->saveFile(c.url);
        }
        EXPECT_TRUE(backup->error().startsWith("Não foi possível gravar o arquivo")) << backup->error().toStdString();
        EXPECT_EQ(backup->stage(), 1);
        EXPECT_EQ(readFile(existing), "the previous backup");
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"old.pfx"});
    }
    // The archive and pass phrase stay for another try.
    backup->saveFile(urlOf(existing));
    EXPECT_EQ(backup->error(), "");
    EXPECT_EQ(backup->stage(), 0);
    EXPECT_EQ(runCommand("openssl pkcs12 -legacy -noout -passin pass:segredo -in '" + existing.string() + "'").status, 0);
}

// ".pfx" is added only when the typed name has no extension. A leading dot does not count as an
// extension, and a dot in a folder name does not count either.
TEST_F(BackupTest, ANameWithoutExtensionGetsPfxAndAFileOfThatNameIsNotReplaced) {
    installWithKey(testPki().person());
    const fs::path folder = root_.path() / "backups";
    fs::create_directories(folder);
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {
        {"copia", "copia.pfx"},
        {"copia.p12", "copia.p12"},
        {".oculto", ".oculto.pfx"},
        {"versão 2.1/copia", "versão 2.1/copia.pfx"},
    };
    // The subfolder is created so that the last case writes into an existing directory.
    fs::create_directories(folder / "versão 2.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh panel for each case, because a successful save drops the exported archive.
        auto backup = preparedBackup(testPki().person(), "segredo");
        backup->saveFile(urlOf(folder / c.typed));
        EXPECT_EQ(backup->error(), "");
        EXPECT_EQ(runCommand("openssl pkcs12 -legacy -noout -passin pass:segredo -in '" +
                             (folder / c.written).string() + "'")
                      .status,
                  0);
    }
    EXPECT_EQ(folderEntries(folder),
              (std::vector<std::string>{".oculto.pfx", "copia.p12", "copia.pfx", "versão 2.1"}));

    // The dialog asked about "copia" only: "copia.pfx" stays as it was.
    writeFile(folder / "copia.pfx", "an earlier backup");
    auto backup = preparedBackup(testPki().person(), "segredo");
    backup->saveFile(urlOf(folder / "copia"));
    // The typed name became "copia.pfx", which exists, so the save is refused with the full path
    // in the message instead of replacing the file.
    EXPECT_EQ(backup->error(),
              QString::fromStdString("Já existe um arquivo \"" + (folder / "copia.pfx").string() +
                                     "\". Escolha outro nome para o backup."));
    EXPECT_EQ(backup->stage(), 1);
    EXPECT_EQ(readFile(folder / "copia.pfx"), "an earlier backup");
    // Nothing is written under the typed name either.
    EXPECT_FALSE(fs::exists(folder / "copia"));
    // Chosen by its full name, the dialog confirmed the replacement.
    backup->saveFile(urlOf(folder / "copia.pfx"));
    EXPECT_EQ(backup->error(), "");
    EXPECT_NE(readFile(folder / "copia.pfx"), "an earlier backup");
}

// After a successful save, or after the panel goes back to stage 0, the archive is gone from the
// panel and a further save fails.
TEST_F(BackupTest, TheExportedKeyIsForgottenWhenThePanelClosesOrTheFileIsWritten) {
    installWithKey(testPki().person());
    const QString cannotSave = "Error while serializing: Cannot save. It lacks either certificate, private key or CA.";
    const fs::path written = root_.path() / "first.pfx";
    const fs::path second = root_.path() / "second.pfx";

    auto backup = preparedBackup(testPki().person(), "p");
    backup->saveFile(urlOf(written));
    ASSERT_EQ(backup->error(), "");
    backup->saveFile(urlOf(second));
    // The second save has nothing to serialize, gives the serialization error and creates no file.
    EXPECT_EQ(backup->error(), cannotSave);
    EXPECT_FALSE(fs::exists(second));

    // "Voltar aos Detalhes": the panel closes before anything is written.
    backup = preparedBackup(testPki().person(), "p");
    backup->setStage(0);
    backup->saveFile(urlOf(second));
    EXPECT_EQ(backup->error(), cannotSave);
    EXPECT_FALSE(fs::exists(second));
}

// A file that is not PKCS#12 and a file that does not exist both give the extraction prefix, and
// the path is kept so the user can choose again.
TEST_F(BackupTest, ARestoreOfAFileThatIsNoBackupNamesTheProblem) {
    const fs::path damaged = root_.path() / "damaged.p12";
    writeFile(damaged, "not a PKCS#12 file");
    BackupRestoring restoring;
    for (const fs::path& file : {damaged, root_.path() / "absent.pfx"}) {
        restoring.setBackupFilePath(urlOf(file));
        restoring.extractBackup("x");
        EXPECT_TRUE(restoring.errorMessage().startsWith("Um erro ocorreu ao extrair PFX: "))
            << restoring.errorMessage().toStdString();
        EXPECT_EQ(restoring.backupFilePath(), urlOf(file));
    }
}

// The size is looked at before anything is read: a file far too large (here
// sparse, so it takes no disk) is refused at once; anything that is not a
// regular file is refused for what it is, without waiting for it.
TEST_F(BackupTest, ARestoreReadsOnlyARegularFileOfAtMostFourMebibytes) {
    // Exactly 4 MiB is allowed, so limit.pfx gets past the size check and fails only later, which
    // is why its case checks just the prefix.
    constexpr off_t limit = 4 * 1024 * 1024;
    // Resizing an empty file makes it sparse, so even the 2 GiB case costs no disk.
    const auto sparseFile = [this](const char* name, off_t size) {
        const fs::path file = root_.path() / name;
        writeFile(file, "");
        fs::resize_file(file, static_cast<std::uintmax_t>(size));
        return file;
    };
    const fs::path fifo = root_.path() / "fifo.pfx";
    // Opening a fifo for reading could block until a writer appears, so the five-second bound
    // below would catch a restore that waits on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socketFile = root_.path() / "socket.pfx";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    const platform::FileDescriptor socketHolder(listening);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less than sun_path, so the terminating null also fits before strcpy.
    ASSERT_LT(socketFile.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketFile.c_str());
    // The bind creates the socket file on disk; the socket itself is closed by socketHolder.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Chosen as a file, then replaced by a folder of the same name.
    const fs::path replaced = root_.path() / "cópia.pfx";
    writeFile(replaced, "");
    fs::remove(replaced);
    fs::create_directory(replaced);

    const QString failed = "Um erro ocorreu ao extrair PFX: ";
    const QString tooLarge = "tem mais de 4 MiB e não é um backup de certificado.";
    const auto notARegularFile = [&failed](const fs::path& file) {
        return failed + "Cannot read file \"" + QString::fromStdString(file.string()) + "\": not a regular file";
    };
    const struct {
        fs::path file;
        QString error;
        bool whole;  // the error is the whole message, not its start
    } cases[] = {
        {sparseFile("huge.pfx", off_t{2} * 1024 * 1024 * 1024), failed + "O arquivo \"huge.pfx\" " + tooLarge, true},
        {sparseFile("over.pfx", limit + 1), failed + "O arquivo \"over.pfx\" " + tooLarge, true},
        {sparseFile("limit.pfx", limit), failed, false},
        {fifo, notARegularFile(fifo), true},
        {socketFile, notARegularFile(socketFile), true},
        {replaced, notARegularFile(replaced), true},
    };
    BackupRestoring restoring;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        restoring.setBackupFilePath(urlOf(c.file));
        const auto started = std::chrono::steady_clock::now();
        restoring.extractBackup("x");
        // Any case that blocks or reads a huge file would go past this bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        if (c.whole)
            EXPECT_EQ(restoring.errorMessage(), c.error);
        else
            EXPECT_TRUE(restoring.errorMessage().startsWith(c.error)) << restoring.errorMessage().toStdString();
        EXPECT_EQ(restoring.backupFilePath(), urlOf(c.file));
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The phrase as a screen hands it over: a QString of the test's own, built in
// place, so that the test holds no other copy.
QString typedText(const test::SecretPhrase& phrase) {
    // Sized in UTF-16 units and filled in place, so no other buffer ever holds the characters.
    QString text(static_cast<int>(phrase.utf16Length()), Qt::Uninitialized);
    QChar* out = text.data();
    phrase.forEachCodePoint([&out](char32_t cp) {
        // Code points above the BMP take two QChars, which utf16Length must have counted.
        if (QChar::requiresSurrogates(cp)) {
            *out++ = QChar(QChar::highSurrogate(cp));
            *out++ = QChar(QChar::lowSurrogate(cp));
        } else {
            *out++ = QChar(static_cast<char16_t>(cp));
        }
    });
    return text;
}

// The test's own copy goes before the memory is searched. By then nothing the
// code under test kept may share it.
void wipeOwnCopy(QString& text) {
    // A shared buffer means the code under test still holds a reference to these characters, so
    // wiping here would also change its copy.
    if (!text.isDetached()) ADD_FAILURE() << "the pass phrase's characters are still shared after the call";
    QChar* const characters = text.data();
    // The whole capacity is zeroed, and explicit_bzero cannot be dropped as a dead store even
    // though the string is reset right after.
    explicit_bzero(characters, static_cast<std::size_t>(text.capacity()) * sizeof(QChar));
    text = QString();
}

// What someone able to read the process's memory finds after a backup and a
// restore: no copy of the pass phrase in any form the program makes (UTF-8
// for OpenSSL, UTF-16 for Qt, UTF-32 wide text) or OpenSSL makes of it (the
// big-endian UTF-16 its key derivation uses), freed or not.
TEST_F(BackupTest, APassPhraseLeavesNoCopyInMemoryAfterABackupOrARestore) {
    using Form = test::SecretPhrase::Form;
    // UTF-8, UTF-16 in both byte orders, and little-endian UTF-32.
    const std::initializer_list<Form> forms = {Form::Utf8, Form::Utf16LE, Form::Utf16BE, Form::Utf32LE};
    const TestPki& pki = testPki();
    installWithKey(pki.person());
    const test::SecretPhrase phrase;
    const fs::path file = root_.path() / "copia.pfx";
    {
        QString typed = typedText(phrase);
        CertificateBackup backup;
        backup.createMemoryBackup(fingerprintOf(pki.person()));
        ASSERT_TRUE(backup.validateAndStorePassword(typed, typed));
        backup.saveFile(urlOf(file));
        ASSERT_EQ(backup.error(), "");
        // The search sees what is there: the test's own copy, until it goes.
        ASSERT_FALSE(phrase.leftovers({Form::Utf16LE}).empty());
        // Wiped inside the scope, so the backup object is destroyed before the scan that follows.
        wipeOwnCopy(typed);
    }
    std::vector<test::SecretPhrase::Leftover> found = phrase.leftovers(forms);
    EXPECT_TRUE(found.empty()) << "after the backup:\n" << test::SecretPhrase::describe(found);

    TempDir other("velko-restore");
    ScopedEnv otherRoot("VELKO_PLATFORM_ROOT", other.path().string());
    BackupRestoring restoring;
    restoring.setBackupFilePath(urlOf(file));
    // A wrong pass phrase first: refused, and gone as well.
    const test::SecretPhrase wrong;
    // The wrong phrase goes first and must be refused; both are wiped right after their call.
    for (const test::SecretPhrase* attempt : {&wrong, &phrase}) {
        QString typed = typedText(*attempt);
        restoring.extractBackup(typed);
        wipeOwnCopy(typed);
        EXPECT_EQ(restoring.errorMessage(), attempt == &wrong ? "Senha inválida" : "");
    }
    signer::SystemRepository repository;
    EXPECT_TRUE(repository.hasPrivateKey(certificateOf(pki.person())));
    // Both phrases are scanned, since the refused one must not linger either.
    for (const test::SecretPhrase* scanned : {&phrase, &wrong}) {
        found = scanned->leftovers(forms);
        EXPECT_TRUE(found.empty()) << "after the restore:\n" << test::SecretPhrase::describe(found);
    }
}

// A text that a screen's field still shares keeps its characters for the
// field; one held by nothing else is wiped before its memory goes.
TEST(SecretText, ATextIsWipedWhenNothingElseHoldsIt) {
    using Form = test::SecretPhrase::Form;
    const test::SecretPhrase phrase;
    QString field = typedText(phrase);
    {
        // The copy shares the field's buffer, so forgetSecret must empty it without wiping the
        // shared characters.
        QString handedOver = field;
        velko::gui::forgetSecret(handedOver);
        EXPECT_TRUE(handedOver.isEmpty());
    }
    // The field's characters are still found, which shows they were not wiped through the shared
    // copy.
    EXPECT_FALSE(phrase.leftovers({Form::Utf16LE}).empty()) << "the field lost its text";
    wipeOwnCopy(field);

    QString alone = typedText(phrase);
    // With no other holder, forgetSecret must wipe the characters before their memory is freed.
    velko::gui::forgetSecret(alone);
    EXPECT_TRUE(alone.isEmpty());
    const std::vector<test::SecretPhrase::Leftover> found = phrase.leftovers({Form::Utf16LE});
    EXPECT_TRUE(found.empty()) << test::SecretPhrase::describe(found);
}

// Checks file names taken from URLs and from plain paths: percent escapes are decoded, and a
// trailing slash or an empty path gives an empty name.
TEST(BackupFileName, IsTheLastComponentOfThePath) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"", ""},
        {"file:///home/user/backups/", ""},
        {"file:///home/user/a%20b.pfx", "a b.pfx"},
        {"file:///home/user/100%25.p12", "100%.p12"},
        {"/home/user/x.p12", "x.p12"},
        {"x.pfx", "x.pfx"},
    };
    BackupRestoring restoring;
    QSignalSpy changes(&restoring, &BackupRestoring::backupFilePathChanged);
    for (const auto& c : cases) {
        restoring.setBackupFilePath(QString::fromUtf8(c.url));
        EXPECT_EQ(restoring.backupFileName(), QString::fromUtf8(c.name)) << c.url;
    }
    // Six writes give five signals, because setting "" at first leaves the path unchanged.
    EXPECT_EQ(changes.count(), 5);  // the first write changes nothing
}

}  // namespace
}  // namespace velko::test::gui
