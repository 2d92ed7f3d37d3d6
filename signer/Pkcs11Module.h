#pragma once

// The token layer's view of a PKCS#11 module: loading, initialisation shared by
// every user in the process, sessions and searches as owning handles. This is
// an implementation header (it includes the PKCS#11 header): include it only
// from .cpp files and from the repository's implementation object.

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

namespace velko::signer {

// The entry points the token layer uses, each looked up by its exported name.
// A module that lacks any of them is refused when loaded, so none is ever null.
struct Pkcs11FunctionTable {
    CK_C_Initialize C_Initialize = nullptr;
    CK_C_Finalize C_Finalize = nullptr;
    CK_C_GetMechanismList C_GetMechanismList = nullptr;
    CK_C_OpenSession C_OpenSession = nullptr;
    CK_C_CloseSession C_CloseSession = nullptr;
    CK_C_Login C_Login = nullptr;
    CK_C_Logout C_Logout = nullptr;
    CK_C_GetSlotList C_GetSlotList = nullptr;
    CK_C_GetTokenInfo C_GetTokenInfo = nullptr;
    CK_C_GetMechanismInfo C_GetMechanismInfo = nullptr;
    CK_C_FindObjectsInit C_FindObjectsInit = nullptr;
    CK_C_FindObjects C_FindObjects = nullptr;
    CK_C_FindObjectsFinal C_FindObjectsFinal = nullptr;
    CK_C_CreateObject C_CreateObject = nullptr;
    CK_C_DestroyObject C_DestroyObject = nullptr;
    CK_C_GetAttributeValue C_GetAttributeValue = nullptr;
    CK_C_SetAttributeValue C_SetAttributeValue = nullptr;
    CK_C_GenerateKeyPair C_GenerateKeyPair = nullptr;
    CK_C_SignInit C_SignInit = nullptr;
    CK_C_Sign C_Sign = nullptr;
    CK_C_EncryptInit C_EncryptInit = nullptr;
    CK_C_Encrypt C_Encrypt = nullptr;
    CK_C_DecryptInit C_DecryptInit = nullptr;
    CK_C_Decrypt C_Decrypt = nullptr;
};

// The module at `path` (compared exactly, case-sensitively), loaded at most once
// per process and never unloaded; safe from any thread. A file that cannot be
// loaded throws std::runtime_error "Module not loaded" and is tried again next
// time; a module without one of the entry points throws
// "Module not loaded: <name> missing" and is not kept either.
Pkcs11FunctionTable loadPkcs11Module(const std::wstring& path);

// Throws HardwareException(rv, operation) unless rv is CKR_OK.
void checkPkcs11(CK_RV rv, const char* operation);

// One user's hold on a loaded and initialised module. The first hold in the
// process runs C_Initialize (with OS locking, so that several threads may use
// the module at once); CKR_CRYPTOKI_ALREADY_INITIALIZED, when another part of
// the process initialised it, counts as initialised. C_Finalize runs once, when
// the last hold goes, and only when this layer initialised the module. Copies
// are further holds on the same module.
class Pkcs11Module {
public:
    Pkcs11Module() = default;
    // Throws what loadPkcs11Module throws, or HardwareException(rv, "") when
    // C_Initialize fails.
    explicit Pkcs11Module(const std::wstring& path);
    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module& other);
    Pkcs11Module& operator=(const Pkcs11Module& other);
    Pkcs11Module(Pkcs11Module&& other) noexcept;
    Pkcs11Module& operator=(Pkcs11Module&& other) noexcept;

    bool valid() const { return entry_ != nullptr; }
    // The entry points; only on a valid hold.
    const Pkcs11FunctionTable& functions() const;
    const Pkcs11FunctionTable* operator->() const { return &functions(); }

    // Lets go of the hold now (C_Finalize when it was the last one).
    void reset() noexcept;

    struct Entry;  // one per module path, kept for the life of the process

private:
    friend class Pkcs11Session;
    // Login bookkeeping per slot: the token's login is shared by every session
    // of the process, so only the last session that logged in logs out. The
    // calls run under the module's lock, so that a login cannot slip in between
    // the count reaching zero and the logout.
    CK_RV login(CK_SESSION_HANDLE session, CK_SLOT_ID slot, std::string& pin, bool countIt) const;
    CK_RV logout(CK_SESSION_HANDLE session, CK_SLOT_ID slot, bool counted) const;
    void logoutIfLast(CK_SESSION_HANDLE session, CK_SLOT_ID slot) const;
    void forgetLogin(CK_SLOT_ID slot) const;

    Entry* entry_ = nullptr;
};

// A session on one slot (read-write, serial), move-only. Closing it (also by the
// destructor, which never throws) logs the user out first when this session
// logged in and no other session of the process still holds the login; the
// session keeps its module initialised while it lives.
class Pkcs11Session {
public:
    Pkcs11Session() = default;
    // C_OpenSession; throws HardwareException(rv, "openSession").
    Pkcs11Session(Pkcs11Module module, CK_SLOT_ID slot);
    ~Pkcs11Session();
    Pkcs11Session(Pkcs11Session&& other) noexcept;
    Pkcs11Session& operator=(Pkcs11Session&& other) noexcept;
    Pkcs11Session(const Pkcs11Session&) = delete;
    Pkcs11Session& operator=(const Pkcs11Session&) = delete;

    // CK_INVALID_HANDLE (0) once closed or released: the module refuses it.
    CK_SESSION_HANDLE handle() const { return handle_; }
    CK_SLOT_ID slot() const { return slot_; }
    const Pkcs11Module& module() const { return module_; }

    // C_Login as CKU_USER with the PIN's bytes; CKR_OK and
    // CKR_USER_ALREADY_LOGGED_IN count as logged in. Returns the module's answer
    // (CKR_SESSION_HANDLE_INVALID, without a call, once closed).
    CK_RV login(const std::string& pin);
    // C_Logout; returns the module's answer (as login once closed).
    CK_RV logout();
    // Logs out (see above), closes and lets go of the module, ignoring the
    // module's answers.
    void close() noexcept;
    // Gives the handle up without closing it; the object keeps its module hold.
    CK_SESSION_HANDLE release() noexcept;

private:
    Pkcs11Module module_;
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
    bool loggedIn_ = false;
};

// One object search: C_FindObjectsInit on construction, and C_FindObjectsFinal
// on every way out, so that no search is left open on the session.
class Pkcs11Search {
public:
    // Throws HardwareException(rv, "findObjectsInit").
    Pkcs11Search(const Pkcs11FunctionTable& functions, CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes,
                 CK_ULONG count);
    ~Pkcs11Search();
    Pkcs11Search(const Pkcs11Search&) = delete;
    Pkcs11Search& operator=(const Pkcs11Search&) = delete;

    // The next handle found (one per C_FindObjects), false when there is none;
    // throws HardwareException(rv, "findObjects").
    bool next(CK_OBJECT_HANDLE& object);
    // Every handle left, in the order found.
    std::vector<CK_OBJECT_HANDLE> all();
    // C_FindObjectsFinal; throws HardwareException(rv, "findObjectsFinal").
    void finish();

private:
    const Pkcs11FunctionTable& functions_;
    CK_SESSION_HANDLE session_;
    bool open_ = false;
};

}  // namespace velko::signer
