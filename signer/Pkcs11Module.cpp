/*
 * Loads each PKCS#11 library once per path into a process-wide cache and hands out counted holds
 * on it: the first hold runs C_Initialize, and the last one runs C_Finalize when this layer did
 * the initialising. Each path has one Entry that lives as long as the process. A Pkcs11Module
 * points at an Entry, and its login helpers keep a login count per slot under the entry's mutex.
 * Pkcs11Session opens a read-write session on a hold and, when closing, logs out only when its
 * slot's count falls to zero. Pkcs11Search pairs one C_FindObjectsInit with its
 * C_FindObjectsFinal.
 */
#include "signer/Pkcs11Module.h"

#include <dlfcn.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "foundation/TextConversion.h"
#include "signer/Exceptions.h"

namespace velko::signer {

struct Pkcs11Module::Entry {
    Pkcs11FunctionTable table;
    std::mutex mutex;  // users, ownsInitialisation, logins
    // Live Pkcs11Module holds: the step from 0 to 1 initialises the module, and the step from 1 to
    // 0 may finalise it.
    unsigned long users = 0;
    // True only when this layer's own C_Initialize returned CKR_OK.
    bool ownsInitialisation = false;
    // Sessions counting a login per slot. For example, two sessions logged in on slot 3 give 2,
    // and closing the first only lowers it to 1, without C_Logout.
    std::map<CK_SLOT_ID, unsigned long> logins;
};

namespace {

struct ModuleCache {
    std::mutex mutex;
    // Entries sit behind unique_ptr and are never erased, so the Entry address a Pkcs11Module
    // keeps stays valid; the Entry's mutex also cannot move.
    std::map<std::wstring, std::unique_ptr<Pkcs11Module::Entry>> entries;
};

ModuleCache& cache() {
    // A function-local static, built once on first use, even when several threads arrive at the
    // same time.
    static ModuleCache instance;
    return instance;
}

template <typename Function>
bool lookUp(void* library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(dlsym(library, name));
    return target != nullptr;
}

// The table of a newly loaded library; the first missing name when incomplete.
std::string fillTable(void* library, Pkcs11FunctionTable& t) {
// Returns the name of the first entry point that is missing, as a std::string; the empty string at
// the end means the table is complete.
#define VELKO_P11_LOOKUP(name) \
    if (!lookUp(library, #name, t.name)) return #name
    VELKO_P11_LOOKUP(C_Initialize);
    VELKO_P11_LOOKUP(C_Finalize);
    VELKO_P11_LOOKUP(C_GetMechanismList);
    VELKO_P11_LOOKUP(C_OpenSession);
    VELKO_P11_LOOKUP(C_CloseSession);
    VELKO_P11_LOOKUP(C_Login);
    VELKO_P11_LOOKUP(C_Logout);
    VELKO_P11_LOOKUP(C_GetSlotList);
    VELKO_P11_LOOKUP(C_GetTokenInfo);
    VELKO_P11_LOOKUP(C_GetMechanismInfo);
    VELKO_P11_LOOKUP(C_FindObjectsInit);
    VELKO_P11_LOOKUP(C_FindObjects);
    VELKO_P11_LOOKUP(C_FindObjectsFinal);
    VELKO_P11_LOOKUP(C_CreateObject);
    VELKO_P11_LOOKUP(C_DestroyObject);
    VELKO_P11_LOOKUP(C_GetAttributeValue);
    VELKO_P11_LOOKUP(C_SetAttributeValue);
    VELKO_P11_LOOKUP(C_GenerateKeyPair);
    VELKO_P11_LOOKUP(C_SignInit);
    VELKO_P11_LOOKUP(C_Sign);
    VELKO_P11_LOOKUP(C_EncryptInit);
    VELKO_P11_LOOKUP(C_Encrypt);
    VELKO_P11_LOOKUP(C_DecryptInit);
    VELKO_P11_LOOKUP(C_Decrypt);
#undef VELKO_P11_LOOKUP
    return {};
}

// The lookup and the load both run under the cache lock, so two threads asking for the same path
// load it once. A failure stores nothing, so the next call tries again.
Pkcs11Module::Entry& entryFor(const std::wstring& path) {
    ModuleCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto found = c.entries.find(path);
    if (found != c.entries.end()) return *found->second;

    // Paths reach us as the program's wide texts, whose code values are the
    // bytes of the file name.
    void* library = dlopen(toNarrow(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error("Module not loaded");
    auto entry = std::make_unique<Pkcs11Module::Entry>();
    std::string missing = fillTable(library, entry->table);
    if (!missing.empty()) {
        // Nobody holds anything from it yet, so it may go again.
        dlclose(library);
        throw std::runtime_error("Module not loaded: " + missing + " missing");
    }
    return *c.entries.emplace(path, std::move(entry)).first->second;
}

}  // namespace

// Copies the table without taking a hold, so this call alone neither initialises nor finalises the
// module.
Pkcs11FunctionTable loadPkcs11Module(const std::wstring& path) { return entryFor(path).table; }

void checkPkcs11(CK_RV rv, const char* operation) {
    // A null operation name becomes the empty string.
    if (rv != CKR_OK) throw HardwareException(rv, operation ? operation : "");
}

// ---- Pkcs11Module ----

namespace {

void acquire(Pkcs11Module::Entry& entry) {
    std::lock_guard<std::mutex> lock(entry.mutex);
    // When initialisation throws, users stays unchanged, so the next acquire tries C_Initialize
    // again.
    if (entry.users == 0) {
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        CK_RV rv = entry.table.C_Initialize(&args);
        // A module that cannot use the system's locks still works for one
        // thread at a time.
        if (rv == CKR_CANT_LOCK) rv = entry.table.C_Initialize(nullptr);
        if (rv == CKR_OK) {
            entry.ownsInitialisation = true;
        } else if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            // Someone else in the process initialised it and will finalise it.
            entry.ownsInitialisation = false;
        } else {
            throw HardwareException(rv, "");
        }
    }
    // Counted only after the module answered as initialised.
    ++entry.users;
}

void releaseEntry(Pkcs11Module::Entry& entry) noexcept {
    try {
        std::lock_guard<std::mutex> lock(entry.mutex);
        // The users > 0 test keeps an unbalanced release from wrapping the count. Finalising ends
        // every login, so the counts are cleared, and C_Finalize's answer is ignored.
        if (entry.users > 0 && --entry.users == 0 && entry.ownsInitialisation) {
            entry.ownsInitialisation = false;
            entry.logins.clear();
            entry.table.C_Finalize(nullptr);
        }
    } catch (...) {
        // A mutex that cannot be locked: nothing more can be done here.
    }
}

}  // namespace

Pkcs11Module::Pkcs11Module(const std::wstring& path) {
    Entry& entry = entryFor(path);
    acquire(entry);
    // Set only after acquire succeeded, so a throw leaves no hold to release.
    entry_ = &entry;
}

Pkcs11Module::~Pkcs11Module() { reset(); }

Pkcs11Module::Pkcs11Module(const Pkcs11Module& other) {
    // A copy of an empty hold stays empty.
    if (other.entry_) {
        acquire(*other.entry_);
        entry_ = other.entry_;
    }
}

Pkcs11Module& Pkcs11Module::operator=(const Pkcs11Module& other) {
    if (this != &other) {
        // The new hold is taken before the old one is released, so reassigning a hold on the same
        // module never lets users reach zero in between.
        Pkcs11Module copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Pkcs11Module::Pkcs11Module(Pkcs11Module&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}

Pkcs11Module& Pkcs11Module::operator=(Pkcs11Module&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

const Pkcs11FunctionTable& Pkcs11Module::functions() const {
    if (!entry_) throw std::logic_error("PKCS#11 module not held");
    return entry_->table;
}

void Pkcs11Module::reset() noexcept {
    // Clearing entry_ first makes a second reset release nothing.
    if (Entry* entry = std::exchange(entry_, nullptr)) releaseEntry(*entry);
}

CK_RV Pkcs11Module::login(CK_SESSION_HANDLE session, CK_SLOT_ID slot, std::string& pin, bool countIt) const {
    std::lock_guard<std::mutex> lock(entry_->mutex);
    CK_RV rv = entry_->table.C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
    // countIt is false when this session has already been counted, so repeated logins by one
    // session add only once. CKR_USER_ALREADY_LOGGED_IN also counts, because the login is shared
    // by every session.
    if (countIt && (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)) ++entry_->logins[slot];
    return rv;
}

CK_RV Pkcs11Module::logout(CK_SESSION_HANDLE session, CK_SLOT_ID slot, bool counted) const {
    std::lock_guard<std::mutex> lock(entry_->mutex);
    // C_Logout runs whatever the count is; the count drops only for a counted session.
    CK_RV rv = entry_->table.C_Logout(session);
    if (counted) {
        auto it = entry_->logins.find(slot);
        if (it != entry_->logins.end() && --it->second == 0) entry_->logins.erase(it);
    }
    return rv;
}

void Pkcs11Module::forgetLogin(CK_SLOT_ID slot) const {
    std::lock_guard<std::mutex> lock(entry_->mutex);
    auto it = entry_->logins.find(slot);
    // Lowers the count without C_Logout, leaving the token's login in place.
    if (it != entry_->logins.end() && --it->second == 0) entry_->logins.erase(it);
}

void Pkcs11Module::logoutIfLast(CK_SESSION_HANDLE session, CK_SLOT_ID slot) const {
    std::lock_guard<std::mutex> lock(entry_->mutex);
    auto it = entry_->logins.find(slot);
    // A slot missing from the map, for example after releaseEntry cleared the counts, logs nothing
    // out.
    if (it == entry_->logins.end()) return;
    if (--it->second > 0) return;
    entry_->logins.erase(it);
    entry_->table.C_Logout(session);
}

// ---- Pkcs11Session ----

Pkcs11Session::Pkcs11Session(Pkcs11Module module, CK_SLOT_ID slot) : module_(std::move(module)), slot_(slot) {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    // If the open fails, the throw destroys module_, which lets go of the hold.
    checkPkcs11(module_->C_OpenSession(slot_, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &handle),
                "openSession");
    handle_ = handle;
}

Pkcs11Session::~Pkcs11Session() { close(); }

Pkcs11Session::Pkcs11Session(Pkcs11Session&& other) noexcept
    : module_(std::move(other.module_)),
      slot_(other.slot_),
      handle_(std::exchange(other.handle_, CK_INVALID_HANDLE)),
      loggedIn_(std::exchange(other.loggedIn_, false)) {}

Pkcs11Session& Pkcs11Session::operator=(Pkcs11Session&& other) noexcept {
    if (this != &other) {
        close();
        module_ = std::move(other.module_);
        slot_ = other.slot_;
        handle_ = std::exchange(other.handle_, CK_INVALID_HANDLE);
        loggedIn_ = std::exchange(other.loggedIn_, false);
    }
    return *this;
}

CK_RV Pkcs11Session::login(const std::string& pin) {
    // The PIN is copied because C_Login takes a non-const pointer; the copy is wiped after the
    // call.
    if (!module_.valid()) return CKR_SESSION_HANDLE_INVALID;
    std::string bytes = pin;
    CK_RV rv = module_.login(handle_, slot_, bytes, !loggedIn_);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) loggedIn_ = true;
    return rv;
}

CK_RV Pkcs11Session::logout() {
    if (!module_.valid()) return CKR_SESSION_HANDLE_INVALID;
    CK_RV rv = module_.logout(handle_, slot_, loggedIn_);
    // Cleared even when the module refused the logout.
    loggedIn_ = false;
    return rv;
}

void Pkcs11Session::close() noexcept {
    if (module_.valid()) {
        try {
            if (handle_ != CK_INVALID_HANDLE) {
                // The logout must come before C_CloseSession, because it needs the session still
                // open. module_.reset() comes last and may finalise the module.
                if (loggedIn_) module_.logoutIfLast(handle_, slot_);
                module_->C_CloseSession(handle_);
            }
        } catch (...) {
            // Closing is best effort: the module may already be unusable.
        }
    }
    loggedIn_ = false;
    handle_ = CK_INVALID_HANDLE;
    module_.reset();
}

CK_SESSION_HANDLE Pkcs11Session::release() noexcept {
    // The released handle may stay logged in; it no longer keeps others so.
    if (loggedIn_ && module_.valid()) {
        try {
            // The released handle's login stops counting, so closing other sessions may log the
            // token out.
            module_.forgetLogin(slot_);
        } catch (...) {
        }
    }
    loggedIn_ = false;
    return std::exchange(handle_, CK_INVALID_HANDLE);
}

// ---- Pkcs11Search ----

Pkcs11Search::Pkcs11Search(const Pkcs11FunctionTable& functions, CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes,
                           CK_ULONG count)
    : functions_(functions), session_(session) {
    checkPkcs11(functions_.C_FindObjectsInit(session_, attributes, count), "findObjectsInit");
    // Set only once the search has begun, so the destructor never ends a search that was never
    // started.
    open_ = true;
}

Pkcs11Search::~Pkcs11Search() {
    if (open_) functions_.C_FindObjectsFinal(session_);
}

bool Pkcs11Search::next(CK_OBJECT_HANDLE& object) {
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    // Asks for one handle per call; a count of 0 means the search is used up.
    checkPkcs11(functions_.C_FindObjects(session_, &found, 1, &count), "findObjects");
    if (count == 0) return false;
    object = found;
    return true;
}

std::vector<CK_OBJECT_HANDLE> Pkcs11Search::all() {
    std::vector<CK_OBJECT_HANDLE> objects;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    while (next(object)) objects.push_back(object);
    return objects;
}

void Pkcs11Search::finish() {
    if (!open_) return;
    // When the module refuses to end the search, the destructor asks once more.
    checkPkcs11(functions_.C_FindObjectsFinal(session_), "findObjectsFinal");
    open_ = false;
}

}  // namespace velko::signer
