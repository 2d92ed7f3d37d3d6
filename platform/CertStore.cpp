/*
 * Keeps certificate stores either in memory or as a folder of files named "<sha1>.der", each
 * optionally paired with a "<sha1>.props" file that holds its friendly name and key-provider
 * details as escaped key=value lines. A CertContext carries the DER bytes, the parsed X509, the
 * SHA-1, the shared Origin (store name and folder, with an empty folder meaning a memory store)
 * and the cached properties. CertContextAccess builds contexts and reaches their internals. A
 * folder store reads the disk again on each find or walk. Each read checks that the file's bytes
 * hash to its name and parse as exactly one certificate. Writes go through atomic file
 * replacement, and property changes are merged under the folder lock.
 */
#include "platform/CertStore.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "platform/CertStoreFiles.h"
#include "platform/CertStoreInternal.h"
#include "platform/Folders.h"
#include "platform/LastError.h"

namespace velko::platform {
namespace {

// Hex digits in a SHA-1 fingerprint: two per byte of the 20-byte digest.
constexpr std::size_t kHexLength = 40;
// Certificate files are created with 0644. Property files are created with 0600, so only the owner
// can read them.
constexpr mode_t kCertificateMode = 0644;
constexpr mode_t kPropertiesMode = 0600;

// The four store names are the only ones openSystem accepts; any other name gets InvalidParameter.
bool isStoreName(std::string_view name) {
    return name == kStoreMy || name == kStoreAddressBook || name == kStoreCa || name == kStoreRoot;
}

// The outer SEQUENCE of a DER certificate must span exactly the whole file; a
// cheap guard against truncated or padded files before anyone parses them.
bool looksLikeDerSequence(const Bytes& der) {
    // Short form: for "30 03 …", the header is 2 and the length is 3, so the file must be exactly
    // 5 bytes. Long form: for "30 82 01 0A", count is 2 and length is 0x010A = 266, so the file
    // must be 4 + 266 = 270 bytes. An indefinite length (count 0) or more than four length bytes
    // is rejected.
    if (der.size() < 2 || der[0] != 0x30) return false;
    std::size_t length = der[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || der.size() < 2 + count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | der[2 + i];
        header += count;
    }
    return header + length == der.size();
}

// The certificate the bytes hold, when they are exactly one; null otherwise.
// Decoding is most of what reading a store costs, so the result travels with
// the context instead of being decoded again by its readers.
ossl::X509Ptr parseCertificate(const Bytes& der) {
    if (!looksLikeDerSequence(der)) return nullptr;
    const unsigned char* p = der.data();
    // d2i_X509 advances p past what it decoded. Requiring p to reach the end rejects bytes that
    // follow the certificate, and a failed parse leaves no OpenSSL errors queued.
    ossl::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509 || p != der.data() + der.size()) {
        ossl::drainErrors();
        return nullptr;
    }
    return x509;
}

// X509_up_ref adds a reference for the returned pointer to hold, so the context keeps its own. The
// result is null for a null input or a failed up_ref. The const_cast exists only because up_ref
// takes a non-const pointer.
ossl::X509Ptr shareX509(const x509_st* x509) {
    auto* shared = const_cast<X509*>(x509);
    if (!shared || X509_up_ref(shared) != 1) return nullptr;
    return ossl::X509Ptr(shared);
}

std::string kindText(KeyProviderKind kind) { return kind == KeyProviderKind::Cng ? "CNG" : "CryptoAPI"; }

// Any character other than a digit makes the whole value 0, so "12a" and "" both give 0.
std::uint32_t parseNumber(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// A file name "<40 lower-case hex>.<suffix>" gives its hex part.
std::optional<std::string> hexStem(const char* name, std::string_view suffix) {
    const std::string_view text(name);
    if (text.size() != kHexLength + suffix.size() || text.substr(kHexLength) != suffix) return std::nullopt;
    for (std::size_t i = 0; i < kHexLength; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return std::string(text.substr(0, kHexLength));
}

// Reads "<sha1>.der" and, when present, "<sha1>.props". A file whose bytes
// are not a certificate with exactly this SHA-1 counts as absent.
CertContextPtr loadFromFolder(const std::shared_ptr<CertContext::Origin>& origin, const Sha1& sha1,
                              bool lookForProperties, std::uint32_t& error) {
    // The error output is set on every path: a missing .der gives CryptENotFound and other read
    // errors are mapped from errno. A hash mismatch or a parse failure also gives CryptENotFound.
    // An unreadable .props file just means empty properties.
    const std::string hex = sha1Hex(sha1);
    Bytes der;
    if (int e = files::readWhole(origin->folder / (hex + ".der"), der)) {
        error = e == ENOENT ? err::CryptENotFound : files::errorFromErrno(e);
        return nullptr;
    }
    // Every reader parses what it gets back as a certificate: a file that is
    // not one must not reach them (it would break a whole listing).
    if (sha1Of(der) != sha1) {
        error = err::CryptENotFound;
        return nullptr;
    }
    ossl::X509Ptr parsed = parseCertificate(der);
    if (!parsed) {
        error = err::CryptENotFound;
        return nullptr;
    }
    CertProperties properties;
    if (lookForProperties) {
        Bytes text;
        if (files::readWhole(origin->folder / (hex + ".props"), text) == 0)
            properties = CertProperties::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    error = 0;
    return CertContextAccess::make(std::move(der), std::move(parsed), sha1, origin, std::move(properties));
}

// An empty property set removes the .props file, and a file that is already gone counts as
// success. Otherwise the file is replaced atomically. Returns 0 or the mapped error. The callers
// shown here hold the folder lock around this call.
std::uint32_t writeProperties(const std::filesystem::path& folder, const std::string& hex,
                              const CertProperties& properties) {
    const auto file = folder / (hex + ".props");
    if (properties.empty()) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return files::errorFromErrno(errno);
        return 0;
    }
    return files::errorFromErrno(
        files::writeAtomically(file, properties.serialize(), kPropertiesMode, files::WriteMode::Replace));
}

}  // namespace

// ---------------------------------------------------------------------------
// Fingerprints

std::optional<Sha1> parseSha1(std::string_view text) {
    // Spaces and colons are skipped, and either letter case is accepted, so "AB:cd …" parses.
    // Digit i shifts into byte i/2: digits 0 and 1 fill byte 0. The check at 862 stops a 41st
    // digit before it writes past the 20 bytes.
    Sha1 out{};
    std::size_t digits = 0;
    for (char c : text) {
        if (c == ' ' || c == ':') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (digits >= kHexLength) return std::nullopt;
        out[digits / 2] = static_cast<std::uint8_t>((out[digits / 2] << 4) | v);
        ++digits;
    }
    if (digits != kHexLength) return std::nullopt;
    return out;
}

// Produces lower case, the form hexStem accepts when a folder is walked.
std::string sha1Hex(const Sha1& sha1) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(kHexLength);
    for (std::uint8_t b : sha1) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

Sha1 sha1Of(const Bytes& data) {
    Sha1 out{};
    SHA1(data.data(), data.size(), out.data());
    return out;
}

// ---------------------------------------------------------------------------
// Properties

std::string CertProperties::serialize() const {
    // Keys are written in a fixed order, and values are escaped so that a newline in a name cannot
    // start a new line. The key-provider lines appear together, and only when that info is set.
    std::string out;
    auto line = [&out](const char* key, const std::string& value) {
        out += key;
        out += '=';
        out += files::escapeValue(value);
        out += '\n';
    };
    if (friendlyName) line("FriendlyName", files::toUtf8(*friendlyName));
    if (keyProviderInfo) {
        const KeyProviderInfo& k = *keyProviderInfo;
        line("KeyContainer", files::toUtf8(k.containerName));
        line("KeyProvider", files::toUtf8(k.providerName));
        line("KeyProviderType", std::to_string(k.providerType));
        line("KeyProviderKind", kindText(k.kind));
        line("KeyProviderFlags", std::to_string(k.flags));
        line("KeySpec", std::to_string(k.keySpec));
    }
    return out;
}

CertProperties CertProperties::parse(std::string_view text) {
    // When a key appears more than once, the last occurrence wins. Lines without "=" are skipped,
    // and CRLF endings are tolerated.
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        values[std::string(line.substr(0, eq))] = files::unescapeValue(line.substr(eq + 1));
    }
    CertProperties out;
    if (auto it = values.find("FriendlyName"); it != values.end()) out.friendlyName = files::fromUtf8(it->second);
    // KeyContainer alone decides whether key-provider info exists. Missing companion keys become
    // an empty provider name or 0, and any kind other than "CNG" reads as CryptoApi.
    if (auto it = values.find("KeyContainer"); it != values.end()) {
        KeyProviderInfo k;
        k.containerName = files::fromUtf8(it->second);
        auto get = [&values](const char* key) {
            auto found = values.find(key);
            return found == values.end() ? std::string() : found->second;
        };
        k.providerName = files::fromUtf8(get("KeyProvider"));
        k.providerType = parseNumber(get("KeyProviderType"));
        k.kind = get("KeyProviderKind") == "CNG" ? KeyProviderKind::Cng : KeyProviderKind::CryptoApi;
        k.flags = parseNumber(get("KeyProviderFlags"));
        k.keySpec = parseNumber(get("KeySpec"));
        out.keyProviderInfo = std::move(k);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Contexts

CertContext::CertContext(Token, Bytes encoded, const Sha1& sha1, std::shared_ptr<Origin> origin)
    : encoded_(std::move(encoded)), sha1_(sha1), origin_(std::move(origin)) {}

CertContext::~CertContext() = default;

void CertContext::X509Free::operator()(x509_st* x509) const noexcept { X509_free(x509); }

const std::string& CertContext::storeName() const { return origin_->storeName; }

// Passes the cached key-provider info unchanged, so writeProperties sees only the name as changed.
bool CertContext::setFriendlyName(const std::optional<std::wstring>& name) {
    return writeProperties(name, keyProviderInfo_);
}

// Passes the cached name unchanged, so writeProperties sees only the key-provider info as changed.
bool CertContext::setKeyProviderInfo(const std::optional<KeyProviderInfo>& info) {
    return writeProperties(friendlyName_, info);
}

bool CertContext::writeProperties(const std::optional<std::wstring>& name,
                                  const std::optional<KeyProviderInfo>& info) {
    // Changes are judged against this context's cache, before the file is re-read. A property
    // equal to the cache keeps whatever the file now holds.
    const bool nameChanged = name != friendlyName_;
    const bool infoChanged = info != keyProviderInfo_;
    // In a memory store there is no file, so the cache is the only record.
    if (origin_->folder.empty()) {
        friendlyName_ = name;
        keyProviderInfo_ = info;
        setLastError(0);
        return true;
    }
    // Another process may have changed the other property since this context
    // was read: re-read under the folder lock and change only what changed here.
    files::FolderLock lock(origin_->folder);
    if (!lock.ok()) {
        setLastError(files::errorFromErrno(lock.error()));
        return false;
    }
    const std::string hex = platform::sha1Hex(sha1_);
    struct stat st {};
    // If the certificate file has been removed, no orphan .props file is written for it; the call
    // fails with CryptENotFound.
    if (::stat((origin_->folder / (hex + ".der")).c_str(), &st) != 0) {
        setLastError(errno == ENOENT ? err::CryptENotFound : files::errorFromErrno(errno));
        return false;
    }
    CertProperties current;
    Bytes text;
    if (files::readWhole(origin_->folder / (hex + ".props"), text) == 0)
        current = CertProperties::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (nameChanged) current.friendlyName = name;
    if (infoChanged) current.keyProviderInfo = info;
    if (std::uint32_t e = platform::writeProperties(origin_->folder, hex, current)) {
        setLastError(e);
        return false;
    }
    // The cache takes the merged result, including any change another process made to the other
    // property.
    friendlyName_ = current.friendlyName;
    keyProviderInfo_ = current.keyProviderInfo;
    setLastError(0);
    return true;
}

CertContextPtr CertContextAccess::make(Bytes encoded, ossl::X509Ptr parsed, const Sha1& sha1,
                                       std::shared_ptr<CertContext::Origin> origin, CertProperties properties) {
    auto context = std::make_shared<CertContext>(CertContext::Token{}, std::move(encoded), sha1, std::move(origin));
    // Ownership moves from the X509Ptr into the context's own X509Free holder.
    context->x509_.reset(parsed.release());
    context->friendlyName_ = std::move(properties.friendlyName);
    context->keyProviderInfo_ = std::move(properties.keyProviderInfo);
    return context;
}

CertContextPtr CertContextAccess::make(Bytes encoded, const Sha1& sha1, std::shared_ptr<CertContext::Origin> origin,
                                       CertProperties properties) {
    // parsed stays null for bytes that are not one certificate, and the context is then built
    // without an X509.
    ossl::X509Ptr parsed = parseCertificate(encoded);
    return make(std::move(encoded), std::move(parsed), sha1, std::move(origin), std::move(properties));
}

CertProperties CertContextAccess::properties(const CertContext& context) {
    return CertProperties{context.friendlyName_, context.keyProviderInfo_};
}

// Null when the context holds no parsed certificate.
ossl::X509Ptr CertContextAccess::x509(const CertContext& context) { return shareX509(context.x509()); }

// ---------------------------------------------------------------------------
// Stores

struct CertStore::Impl {
    std::shared_ptr<CertContext::Origin> origin;
    // Memory stores only: contexts in the order of adding, and the first
    // position of each SHA-1 for direct look-up.
    std::vector<CertContextPtr> entries;
    // A memory store may hold several contexts with the same SHA-1. The index keeps the first
    // one's position, and find returns that one.
    std::map<Sha1, std::size_t> index;

    bool memory() const { return origin->folder.empty(); }

    bool add(Bytes der, ossl::X509Ptr parsed, const Sha1& sha1, CertProperties properties,
             AddDisposition disposition, CertContextPtr* added) {
        // Memory store: only Newer refuses a SHA-1 already present, with CryptEExists. Any other
        // disposition appends a duplicate.
        if (memory()) {
            auto it = index.find(sha1);
            if (it != index.end() && disposition == AddDisposition::Newer) {
                setLastError(err::CryptEExists);
                return false;
            }
            auto context =
                CertContextAccess::make(std::move(der), std::move(parsed), sha1, origin, std::move(properties));
            if (it == index.end()) index.emplace(sha1, entries.size());
            entries.push_back(context);
            if (added) *added = std::move(context);
            setLastError(0);
            return true;
        }
        const std::string hex = sha1Hex(sha1);
        const auto file = origin->folder / (hex + ".der");
        const std::string_view bytes(reinterpret_cast<const char*>(der.data()), der.size());
        if (disposition == AddDisposition::Newer) {
            // Newer creates the file only if the name is free. On EEXIST, an existing file that
            // loads intact wins with CryptEExists. A file that fails the hash or parse check is
            // overwritten.
            int e = files::writeAtomically(file, bytes, kCertificateMode, files::WriteMode::Exclusive);
            if (e == EEXIST) {
                // An intact copy wins; a damaged file under this name is repaired.
                std::uint32_t loadError = 0;
                if (loadFromFolder(origin, sha1, false, loadError)) {
                    setLastError(err::CryptEExists);
                    return false;
                }
                e = files::writeAtomically(file, bytes, kCertificateMode, files::WriteMode::Replace);
            }
            if (e != 0) {
                setLastError(files::errorFromErrno(e));
                return false;
            }
            // An empty property set leaves any existing .props file as it is on this path.
            if (!properties.empty()) {
                files::FolderLock lock(origin->folder);
                if (std::uint32_t pe = lock.ok() ? writeProperties(origin->folder, hex, properties)
                                                 : files::errorFromErrno(lock.error())) {
                    setLastError(pe);
                    return false;
                }
            }
        } else {
            // Other dispositions write under the lock, properties before the certificate. Here an
            // empty property set removes the .props file.
            files::FolderLock lock(origin->folder);
            if (!lock.ok()) {
                setLastError(files::errorFromErrno(lock.error()));
                return false;
            }
            if (std::uint32_t pe = writeProperties(origin->folder, hex, properties)) {
                setLastError(pe);
                return false;
            }
            if (int e = files::writeAtomically(file, bytes, kCertificateMode, files::WriteMode::Replace)) {
                setLastError(files::errorFromErrno(e));
                return false;
            }
        }
        // Built from the caller's bytes and properties, without reading the files back.
        if (added)
            *added = CertContextAccess::make(std::move(der), std::move(parsed), sha1, origin, std::move(properties));
        setLastError(0);
        return true;
    }
};

CertStore::CertStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CertStore::CertStore(CertStore&&) noexcept = default;
CertStore& CertStore::operator=(CertStore&&) noexcept = default;
CertStore::~CertStore() = default;

std::optional<CertStore> CertStore::openSystem(std::string_view name) {
    if (!isStoreName(name)) {
        setLastError(err::InvalidParameter);
        return std::nullopt;
    }
    auto origin = std::make_shared<CertContext::Origin>();
    origin->storeName = std::string(name);
    // The folder is platformRoot()/stores/<name>, created when missing. Contexts from this store
    // share this one Origin.
    origin->folder = platformRoot() / "stores" / origin->storeName;
    if (int e = files::makeFolders(origin->folder)) {
        setLastError(files::errorFromErrno(e));
        return std::nullopt;
    }
    auto impl = std::make_unique<Impl>();
    impl->origin = std::move(origin);
    setLastError(0);
    return CertStore(std::move(impl));
}

CertStore CertStore::openMemory() {
    auto impl = std::make_unique<Impl>();
    // An Origin with an empty folder and name marks a memory store.
    impl->origin = std::make_shared<CertContext::Origin>();
    return CertStore(std::move(impl));
}

const std::string& CertStore::name() const { return impl_->origin->storeName; }
bool CertStore::isMemory() const { return impl_->memory(); }
const std::filesystem::path& CertStore::folder() const { return impl_->origin->folder; }

bool CertStore::addEncoded(const Bytes& der, AddDisposition disposition, CertContextPtr* added) {
    // Bytes that are not exactly one certificate are refused with CryptEBadEncode before anything
    // is stored. The SHA-1 is then computed from these bytes, and no properties are attached.
    ossl::X509Ptr parsed = parseCertificate(der);
    if (!parsed) {
        setLastError(err::CryptEBadEncode);
        return false;
    }
    return impl_->add(der, std::move(parsed), sha1Of(der), {}, disposition, added);
}

bool CertStore::addContext(const CertContext& context, AddDisposition disposition, CertContextPtr* added) {
    // Shares the context's parsed certificate when it has one, and otherwise parses its bytes
    // again. The context's properties travel with it.
    ossl::X509Ptr parsed = CertContextAccess::x509(context);
    if (!parsed) parsed = parseCertificate(context.encoded());
    return impl_->add(context.encoded(), std::move(parsed), context.sha1(), CertContextAccess::properties(context),
                      disposition, added);
}

CertContextPtr CertStore::find(const Sha1& sha1) const {
    // A memory store returns the stored context itself. A folder store returns a fresh context on
    // each call, read with its properties.
    if (impl_->memory()) {
        auto it = impl_->index.find(sha1);
        if (it == impl_->index.end()) {
            setLastError(err::CryptENotFound);
            return nullptr;
        }
        setLastError(0);
        return impl_->entries[it->second];
    }
    std::uint32_t error = 0;
    CertContextPtr context = loadFromFolder(impl_->origin, sha1, true, error);
    setLastError(error);
    return context;
}

CertContextPtr CertStore::find(std::string_view fingerprint) const {
    const auto sha1 = parseSha1(fingerprint);
    // A fingerprint that does not parse is reported as not found, not as a bad parameter.
    if (!sha1) {
        setLastError(err::CryptENotFound);
        return nullptr;
    }
    return find(*sha1);
}

// Returns false only when the folder cannot be opened or listed. A visit that returns false ends
// the walk, and the call still returns true.
bool CertStore::forEach(const std::function<bool(const CertContextPtr&)>& visit) const {
    if (impl_->memory()) {
        // A copy, so that a callback adding to this store does not disturb the walk.
        const std::vector<CertContextPtr> entries = impl_->entries;
        for (const auto& context : entries)
            if (!visit(context)) break;
        setLastError(0);
        return true;
    }
    std::vector<std::string> certificates;
    std::vector<std::string> withProperties;
    {
        DIR* dir = ::opendir(impl_->origin->folder.c_str());
        if (!dir) {
            setLastError(files::errorFromErrno(errno));
            return false;
        }
        // errno is cleared before each readdir so that its null return at the end of the directory
        // can be told apart from a read error.
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (auto hex = hexStem(entry->d_name, ".der")) certificates.push_back(std::move(*hex));
            else if (auto phex = hexStem(entry->d_name, ".props")) withProperties.push_back(std::move(*phex));
            errno = 0;
        }
        const int readError = errno;
        ::closedir(dir);
        if (readError != 0) {
            setLastError(files::errorFromErrno(readError));
            return false;
        }
    }
    // Visiting follows the sorted hex names. The sorted list of .props stems allows a binary
    // search for each certificate.
    std::sort(certificates.begin(), certificates.end());
    std::sort(withProperties.begin(), withProperties.end());
    for (const std::string& hex : certificates) {
        std::uint32_t error = 0;
        const bool hasProperties = std::binary_search(withProperties.begin(), withProperties.end(), hex);
        // hexStem admits only 40 lower-case hex digits, so parseSha1 yields a value here.
        CertContextPtr context = loadFromFolder(impl_->origin, *parseSha1(hex), hasProperties, error);
        if (!context) continue;  // removed meanwhile, or not what its name says
        if (!visit(context)) break;
    }
    setLastError(0);
    return true;
}

// Collects every context that forEach visits. A listing failure gives an empty or partial vector,
// with the error left in the last-error value.
std::vector<CertContextPtr> CertStore::certificates() const {
    std::vector<CertContextPtr> out;
    forEach([&out](const CertContextPtr& context) {
        out.push_back(context);
        return true;
    });
    return out;
}

}  // namespace velko::platform
