// Loading PKCS#11 modules, their shared initialisation, sessions and searches,
// against SoftHSM2 through the tests' fault-injecting module.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TextConversion.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepositoryImpl.h"
#include "signer/Pkcs11Module.h"
#include "tests/signer/Pkcs11TestHelpers.h"
#include "tests/support/SoftHsmToken.h"
#include "tests/support/TempDir.h"

using namespace velko;
using namespace velko::signer;
using velko::test::P11Fault;
using velko::test::SoftHsmToken;
using velko::test::kFaultModule;
using velko::test::messageOf;

namespace {

}  // namespace

// The BaseException handler comes first, so a library failure is told apart from the plain
// std::runtime_error a missing file must give. Loading the same path again after the file exists
// then succeeds, so the earlier failure is not kept for that path.
TEST(Pkcs11ModuleLoad, FileThatCannotBeLoadedIsRefusedAndTriedAgainLater) {
    test::TempDir dir;
    const std::filesystem::path later = dir / "libvendor.so";
    try {
        loadPkcs11Module(toWide(later.string()));
        FAIL() << "missing file loaded";
    } catch (const BaseException&) {
        FAIL() << "a missing module is not a library failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Module not loaded", e.what());
    }
    // The fault module is copied under the exact name that just failed to load.
    std::filesystem::copy_file(VELKO_P11FAULT_MODULE, later);
    Pkcs11FunctionTable table = loadPkcs11Module(toWide(later.string()));
    EXPECT_NE(nullptr, table.C_Initialize);
}

TEST(Pkcs11ModuleLoad, SamePathGivesTheSameEntryPoints) {
    // Two loads of one path must give equal function pointers for each entry, which means both use
    // the same loaded library.
    Pkcs11FunctionTable first = loadPkcs11Module(kFaultModule);
    Pkcs11FunctionTable second = loadPkcs11Module(kFaultModule);
    EXPECT_EQ(first.C_Sign, second.C_Sign);
    EXPECT_EQ(first.C_Decrypt, second.C_Decrypt);
}

// Refused when loaded, so that no operation can call through an empty entry.
TEST(Pkcs11ModuleLoad, ModuleWithoutAnEntryPointIsRefused) {
    SoftHsmToken token;
    const std::wstring path = toWide(VELKO_P11FAULT_NODECRYPT_MODULE);
    // The bare loader and the repository constructor both fail with this exact text, so the
    // missing entry is caught while loading on either path.
    EXPECT_EQ("Module not loaded: C_Decrypt missing", messageOf([&] { loadPkcs11Module(path); }));
    EXPECT_EQ("Module not loaded: C_Decrypt missing", messageOf([&] { HardwareRepositoryImpl impl(path); }));
}

TEST(Pkcs11ModuleInit, InitialisesOnceAndFinalisesWhenTheLastHoldGoes) {
    SoftHsmToken token;
    // fault reads back, through calls(), how many times each PKCS#11 function of the fault module
    // was entered.
    P11Fault fault(VELKO_P11FAULT_MODULE);
    {
        // A copy and a second module built on the same path share one initialisation, so
        // C_Initialize is counted once for three holders.
        Pkcs11Module first(kFaultModule);
        Pkcs11Module copy = first;
        Pkcs11Module other(kFaultModule);
        EXPECT_EQ(1u, fault.calls("C_Initialize"));
        // reset() and assigning an empty module each drop a hold without finalising, because copy
        // still holds one.
        first.reset();
        other = Pkcs11Module();
        EXPECT_EQ(0u, fault.calls("C_Finalize"));
        EXPECT_TRUE(copy.valid());
    }
    // Leaving the scope destroys copy, the last hold, and only then is C_Finalize called.
    EXPECT_EQ(1u, fault.calls("C_Finalize"));
    // And once more from the start.
    Pkcs11Module again(kFaultModule);
    EXPECT_EQ(2u, fault.calls("C_Initialize"));
}

// Another part of the process initialised the module: it stays initialised for
// that owner after our last hold goes.
TEST(Pkcs11ModuleInit, AlreadyInitialisedElsewhereCountsAndIsLeftToItsOwner) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    Pkcs11FunctionTable table = loadPkcs11Module(kFaultModule);
    // The test initialises the module itself, so the repository's own C_Initialize finds it
    // already initialised (CKR_CRYPTOKI_ALREADY_INITIALIZED under PKCS#11) and must still open and
    // log in.
    ASSERT_EQ(CKR_OK, table.C_Initialize(nullptr));
    {
        HardwareRepositoryImpl impl(kFaultModule);
        EXPECT_NO_THROW(impl.login(L"1234"));
    }
    // The repository did not finalise an initialisation it did not make.
    EXPECT_EQ(0u, fault.calls("C_Finalize"));
    // CKR_OK here shows the module was still initialised for the test, its owner.
    EXPECT_EQ(CKR_OK, table.C_Finalize(nullptr));
}

TEST(Pkcs11ModuleInit, InitialisationFailureIsAnInitializationExceptionAndHoldsNothing) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    // C_Initialize fails with code 0x5, which the expected message shows as CKR_GENERAL_ERROR.
    fault.configure("fail=C_Initialize:0x5:1");
    EXPECT_EQ("Error during initialization: CKR_GENERAL_ERROR",
              messageOf([&] { HardwareRepositoryImpl impl(kFaultModule); }));
    // The failed attempt left no hold behind: the next one initialises anew.
    HardwareRepositoryImpl impl(kFaultModule);
    // The count is the failed attempt plus this one. If the failure had left a hold behind, this
    // repository would not have called C_Initialize again.
    EXPECT_EQ(2u, fault.calls("C_Initialize"));
}

// Every failure after C_Initialize finalises the module again.
TEST(Pkcs11ModuleInit, OpeningFailuresFinaliseTheModule) {
    // Each case pairs a fault setting with the exact text the InitializationException must carry.
    struct Case {
        const char* faults;
        const char* message;
    };
    // Known codes appear by name, and the failing step is named in parentheses. A code with no
    // name appears as its decimal value, so 0x191 becomes (401).
    const std::vector<Case> cases = {
        {"no-token", "Error during initialization: No Slots Found"},
        {"fail=C_GetSlotList:0x30", "Error during initialization: CKR_DEVICE_ERROR (getSlotList)"},
        {"fail=C_OpenSession:0xE1", "Error during initialization: CKR_TOKEN_NOT_RECOGNIZED (openSession)"},
        {"fail=C_OpenSession:0x191", "Error during initialization: (401) (openSession)"},
    };
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        fault.configure(c.faults);
        // Counts are zeroed for each case, so the one-and-one check below covers that case alone.
        fault.resetCalls();
        try {
            HardwareRepositoryImpl impl(kFaultModule);
            ADD_FAILURE() << "opened";
        } catch (const InitializationException& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        // Each failure after C_Initialize undoes it with exactly one C_Finalize.
        EXPECT_EQ(1u, fault.calls("C_Initialize"));
        EXPECT_EQ(1u, fault.calls("C_Finalize"));
    }
}

TEST(Pkcs11ModuleInit, FirstSlotWithATokenIsUsed) {
    SoftHsmToken token;
    // Besides the default token with PIN 1234, a token labelled "second" with PIN 9999 is added.
    token.addToken("second", "9999");
    HardwareRepositoryImpl impl(toWide(token.modulePath()));
    CK_ULONG count = 0;
    // This is the usual two-call form: a null buffer first returns the count, then the second call
    // fills the slots.
    ASSERT_EQ(CKR_OK, impl.functions().C_GetSlotList(CK_TRUE, nullptr, &count));
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(CKR_OK, impl.functions().C_GetSlotList(CK_TRUE, slots.data(), &count));
    ASSERT_GE(count, 2u);  // SoftHSM2 adds an empty token of its own
    // The repository must use the first slot that C_GetSlotList reports with a token present.
    EXPECT_EQ(slots[0], impl.slot());
    CK_TOKEN_INFO info{};
    ASSERT_EQ(CKR_OK, impl.functions().C_GetTokenInfo(impl.slot(), &info));
    // PKCS#11 token labels are fixed-width fields padded with blanks and not NUL-terminated, so
    // only the first six bytes are compared. Which token is in the first slot is not fixed, so the
    // PIN is chosen from the label.
    const bool second = std::string(reinterpret_cast<const char*>(info.label), 6) == "second";
    EXPECT_NO_THROW(impl.login(second ? L"9999" : L"1234"));
}

// The analysis and an issuance on the same module, one after the other and at
// the same time, each with its own repository.
TEST(Pkcs11ModuleInit, TwoRepositoriesOnOneModuleBothWork) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    {
        // One repository alone gives the first initialise and finalise pair.
        HardwareRepositoryImpl analysis(kFaultModule);
        EXPECT_FALSE(analysis.isUserPinLocked());
    }
    {
        HardwareRepositoryImpl analysis(kFaultModule);
        // Two repositories open at once share a single initialisation, so the two scopes together
        // give 2 calls of each.
        HardwareRepositoryImpl issuance(kFaultModule);
        issuance.login(L"1234");
        PublicKeyRecord key = issuance.generateKeyPair(L"issued", 1024);
        EXPECT_EQ(2, analysis.getKeySizeClass());
        EXPECT_FALSE(analysis.isUserPinLocked());
        // A key made through one repository must sign through that repository while a second one
        // is open on the same module.
        EXPECT_FALSE(issuance.sign("SHA256", std::vector<unsigned char>(32, 7), tokenKeyHandle(key.privateKeyRef))
                         .empty());
    }
    EXPECT_EQ(2u, fault.calls("C_Initialize"));
    EXPECT_EQ(2u, fault.calls("C_Finalize"));
}

TEST(Pkcs11ModuleInit, RepositoriesOnSeveralThreadsAtOnce) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    {
        // Setup makes the one key pair that every thread later finds, and it closes before the
        // threads start.
        HardwareRepositoryImpl setup(kFaultModule);
        setup.login(L"1234");
        setup.generateKeyPair(L"shared", 1024);
    }
    // Only the threads' initialise and finalise calls are counted below.
    fault.resetCalls();
    // Each thread writes only its own slot and all threads are joined before any slot is read. An
    // empty slot means the thread had no failure.
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < errors.size(); ++t) {
        // t is captured by value, because the loop variable changes while the threads still run.
        threads.emplace_back([&, t] {
            try {
                for (int round = 0; round < 3; ++round) {
                    HardwareRepositoryImpl impl(kFaultModule);
                    impl.isUserPinLocked();
                    impl.login(L"1234");
                    int keys = 0;
                    impl.findObjects(CKO_PRIVATE_KEY, [&](CK_OBJECT_HANDLE key) {
                        ++keys;
                        impl.sign("SHA1", std::vector<unsigned char>(20, 1), key);
                        return true;
                    });
                    // Exactly the one private key from setup must be visited in every round.
                    if (keys != 1) throw std::runtime_error("keys seen: " + std::to_string(keys));
                }
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& error : errors) EXPECT_EQ("", error);
    // How the threads' holds overlap is not fixed, so only the balance is checked: every
    // initialisation was finalised.
    EXPECT_EQ(fault.calls("C_Initialize"), fault.calls("C_Finalize"));
}

TEST(Pkcs11Session, LoginIsSharedSoOnlyTheLastSessionThatLoggedInLogsOut) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    Pkcs11Module module(kFaultModule);
    // probe never logs in, so it sees private keys only while another session holds the login.
    HardwareRepositoryImpl probe(kFaultModule);  // never logs in itself
    auto privateKeys = [&] {
        int count = 0;
        // The comma operator counts the key, then returns true so the search goes on.
        probe.findObjects(CKO_PRIVATE_KEY, [&](CK_OBJECT_HANDLE) { return ++count, true; });
        return count;
    };
    {
        Pkcs11Session first(module, probe.slot());
        Pkcs11Session second(module, probe.slot());
        EXPECT_EQ(CKR_OK, first.login("1234"));
        // Login belongs to the token, not to one session, so the second session gets
        // CKR_USER_ALREADY_LOGGED_IN. That result still counts as holding the login.
        EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, second.login("1234"));
        probe.generateKeyPair(L"private", 1024);
        // second still holds the login, so closing first does not log out. first's later
        // destruction must not log out either.
        first.close();
        EXPECT_EQ(0u, fault.calls("C_Logout"));
        EXPECT_EQ(1, privateKeys());
    }
    // The one C_Logout comes when second, the last session holding the login, goes at the end of
    // the scope.
    EXPECT_EQ(1u, fault.calls("C_Logout"));
    // After logout the private key is hidden from probe again.
    EXPECT_EQ(0, privateKeys());
}

TEST(Pkcs11Session, MovedAndReleasedSessionsCloseOnce) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    Pkcs11Module module(kFaultModule);
    HardwareRepositoryImpl probe(kFaultModule);
    CK_SESSION_HANDLE kept = CK_INVALID_HANDLE;
    {
        Pkcs11Session a(module, probe.slot());
        Pkcs11Session b(std::move(a));
        // A moved-from session keeps CK_INVALID_HANDLE, so only b closes the handle it took over.
        EXPECT_EQ(CK_INVALID_HANDLE, a.handle());
        Pkcs11Session c(module, probe.slot());
        // release() gives up c's handle, so c's destructor does not close it.
        kept = c.release();
        EXPECT_NE(CK_INVALID_HANDLE, kept);
    }
    // b's close is the only one counted. a was emptied by the move and c had released its handle.
    EXPECT_EQ(1u, fault.calls("C_CloseSession"));
    // CKR_OK shows the released handle was still open. The caller now owns it.
    EXPECT_EQ(CKR_OK, module->C_CloseSession(kept));
}

// A search that fails half-way is still ended, so the next one can start.
TEST(Pkcs11Search, EveryPathEndsTheSearch) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    HardwareRepositoryImpl impl(kFaultModule);
    impl.login(L"1234");
    impl.generateKeyPair(L"k", 1024);
    // The counts below cover only the searches that follow.
    fault.resetCalls();

    // C_FindObjects fails, and the error names the step that failed.
    fault.configure("fail=C_FindObjects:0x30:1");
    EXPECT_EQ("CKR_DEVICE_ERROR (findObjects)",
              messageOf([&] { impl.findObjects(CKO_PUBLIC_KEY, [](CK_OBJECT_HANDLE) { return true; }); }));
    // C_FindObjectsFinal itself fails, and that failure still reaches the caller.
    fault.configure("fail=C_FindObjectsFinal:0x30:1");
    EXPECT_EQ("CKR_DEVICE_ERROR (findObjectsFinal)",
              messageOf([&] { impl.findObjects(CKO_PUBLIC_KEY, [](CK_OBJECT_HANDLE) { return true; }); }));
    fault.configure("");
    // The visitor's own failure comes after the search has ended.
    EXPECT_EQ("visitor", messageOf([&] {
                  impl.findObjects(CKO_PUBLIC_KEY, [](CK_OBJECT_HANDLE) -> bool { throw std::runtime_error("visitor"); });
              }));
    // A private key found by its modulus: a search for one handle only.
    PublicKeyRecord key;
    // The visitor keeps the first key's attributes and returns false to stop after it, so a
    // stopped search must still be ended.
    impl.findObjects(CKO_PUBLIC_KEY, [&](CK_OBJECT_HANDLE h) { return key = impl.getPublicKeyAttributes(h), false; });
    EXPECT_NE(0u, impl.findPrivateKey(key));

    // There are five searches: the two with faults, the visitor's, the stopped one, and the one
    // inside findPrivateKey.
    EXPECT_EQ(5u, fault.calls("C_FindObjectsInit"));
    // There is one C_FindObjectsFinal per search, plus a second call for the search whose end was
    // refused.
    EXPECT_EQ(6u, fault.calls("C_FindObjectsFinal"));  // the refused one asked twice
    int keys = 0;
    // After all those paths a full search starts and sees exactly the one public key, so no search
    // was left open.
    EXPECT_TRUE(impl.findObjects(CKO_PUBLIC_KEY, [&](CK_OBJECT_HANDLE) { return ++keys, true; }));
    EXPECT_EQ(1, keys);
}
