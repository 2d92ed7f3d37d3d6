// A PKCS#11 module for the tests: every call goes on to SoftHSM2 (or to the
// module named by VELKO_P11FAULT_TARGET), and the answers that SoftHSM2 cannot
// give on demand are made up here.
//
// What to change is a list of items separated by ';', set through the exported
// velko_p11fault_configure() or, for outside tools, the environment variable
// VELKO_P11FAULT (read by C_Initialize when set):
//   pin-locked            token flags carry CKF_USER_PIN_LOCKED, C_Login answers CKR_PIN_LOCKED
//   max-rsa=N             RSA mechanisms report N as their largest key; larger key pairs are refused
//   no-token              C_GetSlotList(tokenPresent) finds no slot
//   refuse-key-search     C_FindObjectsInit with a CKA_MODULUS in its template is refused
//   fail=C_Name:RV[:N]    C_Name answers RV (decimal or 0x hex) without going on; with N only
//                         the next N calls do
// velko_p11fault_calls(name) tells how often an entry point was called.

#include <dlfcn.h>

#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Gives each wrapper C linkage and default visibility, so loaders and dlsym find it by its plain
// PKCS#11 name even if the rest of the library is built with hidden visibility.
#define P11FAULT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One injected answer: the return value given instead of calling the real module, and how many
// more calls it covers.
struct Failure {
    CK_RV rv = CKR_OK;
    unsigned long remaining = 0;  // 0: every call
};

// Shared by every entry point and the exported configuration calls; each read or write holds the
// mutex.
struct State {
    std::mutex mutex;
    bool pinLocked = false;
    bool noToken = false;
    bool refuseKeySearch = false;
    CK_ULONG maxRsa = 0;  // 0: as the real module says
    // Keyed by the entry point name exactly as written after "fail=", such as "C_Login".
    std::map<std::string, Failure> failures;
    // Kept across applySpec; only velko_p11fault_reset_calls clears it.
    std::map<std::string, unsigned long> calls;
};

// A function-local static, so the state exists on first use, whichever call comes first.
State& state() {
    static State s;
    return s;
}

// Loads the target once per process. If dlopen or its C_GetFunctionList fails, the list stays null
// for good and every wrapper answers CKR_GENERAL_ERROR. VELKO_SOFTHSM_MODULE is used when
// VELKO_P11FAULT_TARGET is unset or empty.
CK_FUNCTION_LIST* real() {
    static std::once_flag once;
    static CK_FUNCTION_LIST* list = nullptr;
    std::call_once(once, [] {
        const char* target = std::getenv("VELKO_P11FAULT_TARGET");
        // RTLD_LOCAL keeps the target's own C_* symbols out of the global namespace, so later
        // lookups by name still reach these wrappers.
        void* handle = dlopen(target && *target ? target : VELKO_SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        // Resets the pointer when the call fails, since the target may already have written to it.
        if (!get || get(&list) != CKR_OK) list = nullptr;
    });
    return list;
}

// Each call replaces the whole configuration: flags and failures are cleared first, so an empty
// spec removes every fault. Call counts are kept. Items that match nothing are ignored.
void applySpec(const std::string& spec) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pinLocked = s.noToken = s.refuseKeySearch = false;
    s.maxRsa = 0;
    s.failures.clear();
    std::istringstream items(spec);
    std::string item;
    // Empty items from ";;" or a trailing ';' match no branch and are skipped.
    while (std::getline(items, item, ';')) {
        if (item == "pin-locked") {
            s.pinLocked = true;
        } else if (item == "no-token") {
            s.noToken = true;
        } else if (item == "refuse-key-search") {
            s.refuseKeySearch = true;
        } else if (item.rfind("max-rsa=", 0) == 0) {
            // 8 is the length of "max-rsa="; "max-rsa=1024" gives 1024, while text that is not a
            // number gives 0, which means no limit.
            s.maxRsa = std::strtoul(item.c_str() + 8, nullptr, 10);
        } else if (item.rfind("fail=", 0) == 0) {
            std::string rest = item.substr(5);
            auto colon = rest.find(':');
            // An item with no ':' after the name is dropped.
            if (colon == std::string::npos) continue;
            Failure f;
            char* end = nullptr;
            // Base 0 takes decimal, 0x hex, or octal with a leading 0. For "fail=C_Login:0xa0:2"
            // the name is C_Login and rv is 0xa0, and end stops on the second ':'.
            f.rv = std::strtoul(rest.c_str() + colon + 1, &end, 0);
            if (end && *end == ':') f.remaining = std::strtoul(end + 1, nullptr, 10);
            // A later item for the same name replaces an earlier one.
            s.failures[rest.substr(0, colon)] = f;
        }
    }
}

// Counts the call and answers the failure set up for it, if any.
std::optional<CK_RV> enter(const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted before the lookup, so calls answered with an injected failure are counted too.
    ++s.calls[name];
    auto it = s.failures.find(name);
    if (it == s.failures.end()) return std::nullopt;
    CK_RV rv = it->second.rv;
    // A remaining count of 0 keeps the entry for every call. With N=2, the first call leaves 1,
    // the second reaches 0 and erases the entry, and the third goes on to the real module.
    if (it->second.remaining > 0 && --it->second.remaining == 0) s.failures.erase(it);
    return rv;
}

// Returns a copy, so the lock is released before the wrapper calls into the real module.
template <typename T>
T setting(T State::*member) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.*member;
}

// The mechanisms whose key size limits max-rsa rewrites; any other mechanism keeps the real
// module's values.
bool isRsaMechanism(CK_MECHANISM_TYPE type) {
    switch (type) {
    case CKM_RSA_PKCS_KEY_PAIR_GEN:
    case CKM_RSA_PKCS:
    case CKM_RSA_X_509:
    case CKM_RSA_PKCS_OAEP:
    case CKM_RSA_PKCS_PSS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
        return true;
    default:
        return false;
    }
}

// The real C_Decrypt, exported as such only by the full build of the module.
CK_RV decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen);

}  // namespace

// Opens every plain wrapper and declares r for it. An injected failure is checked before any other
// made-up answer, so fail= wins over pin-locked and the rest. If the target failed to load, the
// call is not counted.
#define P11FAULT_ENTER(name)                            \
    CK_FUNCTION_LIST* r = real();                       \
    if (!r) return CKR_GENERAL_ERROR;                   \
    if (auto injected = enter(#name)) return *injected

// A null spec is taken as empty and clears every fault.
P11FAULT_EXPORT void velko_p11fault_configure(const char* spec) {
    applySpec(spec ? spec : "");
}

// Unknown names and names never called give 0. Calls reached through the table's decrypt entry are
// counted as "C_Decrypt".
P11FAULT_EXPORT unsigned long velko_p11fault_calls(const char* name) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.calls.find(name ? name : "");
    return it == s.calls.end() ? 0 : it->second;
}

// Leaves the fault configuration as it is.
P11FAULT_EXPORT void velko_p11fault_reset_calls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
}

// The environment spec is applied before the call is counted or checked, so its own
// fail=C_Initialize item already covers this call. It also replaces anything set earlier through
// velko_p11fault_configure.
P11FAULT_EXPORT CK_RV C_Initialize(CK_VOID_PTR args) {
    if (const char* spec = std::getenv("VELKO_P11FAULT")) applySpec(spec);
    P11FAULT_ENTER(C_Initialize);
    return r->C_Initialize(args);
}

P11FAULT_EXPORT CK_RV C_Finalize(CK_VOID_PTR reserved) {
    P11FAULT_ENTER(C_Finalize);
    return r->C_Finalize(reserved);
}

P11FAULT_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    P11FAULT_ENTER(C_GetMechanismList);
    return r->C_GetMechanismList(slot, list, count);
}

P11FAULT_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                                    CK_SESSION_HANDLE_PTR session) {
    P11FAULT_ENTER(C_OpenSession);
    return r->C_OpenSession(slot, flags, app, notify, session);
}

P11FAULT_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
    P11FAULT_ENTER(C_CloseSession);
    return r->C_CloseSession(session);
}

P11FAULT_EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
    P11FAULT_ENTER(C_Login);
    // With pin-locked set, the real module never sees the login.
    if (setting(&State::pinLocked)) return CKR_PIN_LOCKED;
    return r->C_Login(session, user, pin, pinLen);
}

P11FAULT_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE session) {
    P11FAULT_ENTER(C_Logout);
    return r->C_Logout(session);
}

P11FAULT_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    P11FAULT_ENTER(C_GetSlotList);
    // Only queries for slots with a token are emptied; the list buffer is left untouched and the
    // count is set to 0 whether or not a list was passed.
    if (tokenPresent && setting(&State::noToken)) {
        if (!count) return CKR_ARGUMENTS_BAD;
        *count = 0;
        return CKR_OK;
    }
    return r->C_GetSlotList(tokenPresent, list, count);
}

P11FAULT_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    P11FAULT_ENTER(C_GetTokenInfo);
    CK_RV rv = r->C_GetTokenInfo(slot, info);
    // The flag is added only when the real module filled info successfully.
    if (rv == CKR_OK && setting(&State::pinLocked)) info->flags |= CKF_USER_PIN_LOCKED;
    return rv;
}

P11FAULT_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    P11FAULT_ENTER(C_GetMechanismInfo);
    CK_RV rv = r->C_GetMechanismInfo(slot, type, info);
    CK_ULONG maxRsa = setting(&State::maxRsa);
    // The max is set and the min is lowered to it when needed, so min never exceeds max. A real
    // range of 2048 to 4096 with max-rsa=1024 is reported as 1024 to 1024.
    if (rv == CKR_OK && maxRsa && isRsaMechanism(type)) {
        info->ulMaxKeySize = maxRsa;
        if (info->ulMinKeySize > maxRsa) info->ulMinKeySize = maxRsa;
    }
    return rv;
}

P11FAULT_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    P11FAULT_ENTER(C_FindObjectsInit);
    // Any template entry of type CKA_MODULUS refuses the search before the real module sees it, so
    // no search is left active.
    if (setting(&State::refuseKeySearch)) {
        for (CK_ULONG i = 0; i < count; ++i)
            if (tmpl[i].type == CKA_MODULUS) return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    return r->C_FindObjectsInit(session, tmpl, count);
}

P11FAULT_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                                    CK_ULONG_PTR found) {
    P11FAULT_ENTER(C_FindObjects);
    return r->C_FindObjects(session, objects, max, found);
}

P11FAULT_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    P11FAULT_ENTER(C_FindObjectsFinal);
    return r->C_FindObjectsFinal(session);
}

P11FAULT_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                                     CK_OBJECT_HANDLE_PTR object) {
    P11FAULT_ENTER(C_CreateObject);
    return r->C_CreateObject(session, tmpl, count, object);
}

P11FAULT_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    P11FAULT_ENTER(C_DestroyObject);
    return r->C_DestroyObject(session, object);
}

P11FAULT_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                                          CK_ULONG count) {
    P11FAULT_ENTER(C_GetAttributeValue);
    return r->C_GetAttributeValue(session, object, tmpl, count);
}

P11FAULT_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                                          CK_ULONG count) {
    P11FAULT_ENTER(C_SetAttributeValue);
    return r->C_SetAttributeValue(session, object, tmpl, count);
}

P11FAULT_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                        CK_ATTRIBUTE_PTR pubTmpl, CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTmpl,
                                        CK_ULONG privCount, CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv) {
    P11FAULT_ENTER(C_GenerateKeyPair);
    CK_ULONG maxRsa = setting(&State::maxRsa);
    // Only a CKA_MODULUS_BITS entry in the public template whose value is exactly CK_ULONG-sized
    // is checked. With max-rsa=2048, a 4096-bit request is refused and a 2048-bit one goes on.
    if (maxRsa && mechanism && mechanism->mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN) {
        for (CK_ULONG i = 0; i < pubCount; ++i) {
            if (pubTmpl[i].type == CKA_MODULUS_BITS && pubTmpl[i].pValue &&
                pubTmpl[i].ulValueLen == sizeof(CK_ULONG) &&
                *static_cast<CK_ULONG*>(pubTmpl[i].pValue) > maxRsa)
                return CKR_KEY_SIZE_RANGE;
        }
    }
    return r->C_GenerateKeyPair(session, mechanism, pubTmpl, pubCount, privTmpl, privCount, pub, priv);
}

P11FAULT_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    P11FAULT_ENTER(C_SignInit);
    return r->C_SignInit(session, mechanism, key);
}

// A failed single-part call ends its operation; the real module is taken
// through it to the end, so the next ...Init finds none active.
namespace {
// First asks for the output length with a null buffer, which leaves the operation active, then
// calls again with a buffer that large so the real module finishes it. If the length query fails,
// PKCS#11 has already ended the operation.
template <typename Call>
void endOperation(Call call, CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen) {
    CK_ULONG length = 0;
    if (call(session, in, inLen, nullptr, &length) != CKR_OK) return;
    // At least one byte, so data() is a real buffer even when the length is 0.
    std::vector<CK_BYTE> scratch(length ? length : 1);
    // The result is dropped; the caller gets the injected value.
    call(session, in, inLen, scratch.data(), &length);
}
}  // namespace

// Like P11FAULT_ENTER, but on an injected failure it first ends the real operation with the
// caller's input, without touching the caller's output buffer.
#define P11FAULT_ENTER_OPERATION(name, session, in, inLen)  \
    CK_FUNCTION_LIST* r = real();                           \
    if (!r) return CKR_GENERAL_ERROR;                       \
    if (auto injected = enter(#name)) {                     \
        endOperation(r->name, session, in, inLen);          \
        return *injected;                                   \
    }

P11FAULT_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,
                             CK_ULONG_PTR signatureLen) {
    P11FAULT_ENTER_OPERATION(C_Sign, session, data, dataLen);
    return r->C_Sign(session, data, dataLen, signature, signatureLen);
}

P11FAULT_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    P11FAULT_ENTER(C_EncryptInit);
    return r->C_EncryptInit(session, mechanism, key);
}

P11FAULT_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR out,
                                CK_ULONG_PTR outLen) {
    P11FAULT_ENTER(C_Encrypt);
    return r->C_Encrypt(session, data, dataLen, out, outLen);
}

P11FAULT_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    P11FAULT_ENTER(C_DecryptInit);
    return r->C_DecryptInit(session, mechanism, key);
}

namespace {
// Internal, so the table can point to it even in builds that leave out the exported C_Decrypt.
CK_RV decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    P11FAULT_ENTER_OPERATION(C_Decrypt, session, in, inLen);
    return r->C_Decrypt(session, in, inLen, out, outLen);
}
}  // namespace

#ifndef VELKO_P11FAULT_WITHOUT_C_DECRYPT
// Leaving this out makes a lookup of C_Decrypt by name find nothing, while the table from
// C_GetFunctionList still holds decrypt.
P11FAULT_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                                CK_ULONG_PTR outLen) {
    return decrypt(session, in, inLen, out, outLen);
}
#endif

// For tools that take the whole table at once (pkcs11-tool): the real table
// with the entry points above put in.
P11FAULT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
    // The target is loaded before out is checked, so a missing module answers CKR_GENERAL_ERROR
    // even for a null out.
    CK_FUNCTION_LIST* r = real();
    if (!r) return CKR_GENERAL_ERROR;
    if (!out) return CKR_ARGUMENTS_BAD;
    // Built once and shared by every caller; the pointer handed out stays valid for the life of
    // the process.
    static CK_FUNCTION_LIST table;
    static std::once_flag once;
    std::call_once(once, [r] {
        // Starts as a copy of the real table, so entry points without a wrapper here go straight
        // to the real module, are not counted and cannot be failed.
        table = *r;
        // Points back at this function, so a tool that asks the table again gets this same table.
        table.C_GetFunctionList = C_GetFunctionList;
        table.C_Initialize = C_Initialize;
        table.C_Finalize = C_Finalize;
        table.C_GetMechanismList = C_GetMechanismList;
        table.C_OpenSession = C_OpenSession;
        table.C_CloseSession = C_CloseSession;
        table.C_Login = C_Login;
        table.C_Logout = C_Logout;
        table.C_GetSlotList = C_GetSlotList;
        table.C_GetTokenInfo = C_GetTokenInfo;
        table.C_GetMechanismInfo = C_GetMechanismInfo;
        table.C_FindObjectsInit = C_FindObjectsInit;
        table.C_FindObjects = C_FindObjects;
        table.C_FindObjectsFinal = C_FindObjectsFinal;
        table.C_CreateObject = C_CreateObject;
        table.C_DestroyObject = C_DestroyObject;
        table.C_GetAttributeValue = C_GetAttributeValue;
        table.C_SetAttributeValue = C_SetAttributeValue;
        table.C_GenerateKeyPair = C_GenerateKeyPair;
        table.C_SignInit = C_SignInit;
        table.C_Sign = C_Sign;
        table.C_EncryptInit = C_EncryptInit;
        table.C_Encrypt = C_Encrypt;
        table.C_DecryptInit = C_DecryptInit;
        // Uses decrypt instead of C_Decrypt, which some builds do not define.
        table.C_Decrypt = decrypt;
    });
    *out = &table;
    return CKR_OK;
}
