/*
 * Tests runBacklogs, ProgressBridge and formatByteSize using a listener that records each call as
 * one line of text. Fake items either report that an installer is running or throw, which shows
 * the call order around each item. It also shows how a failure becomes the item's note and error
 * message, and that a stop request keeps later items from starting. The bridge gets an injected
 * millisecond clock, so its throttling can be checked step by step.
 */
#include "installer/Backlog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/StopRequest.h"

namespace velko::installer::application {
namespace {

// Every listener call as one line of text, in order.
class RecordingListener final : public AdjustNotification {
public:
    void setIndicator(const std::wstring& text) override { calls.push_back(L"indicator:" + text); }
    void setExecutionIndex(std::uint32_t index) override { calls.push_back(L"index:" + std::to_wstring(index)); }
    void errorAtElement(std::uint32_t index, const std::wstring& message) override {
        calls.push_back(L"error:" + std::to_wstring(index) + L":" + message);
    }
    std::vector<std::wstring> calls;
};

// An item that reports a download through its notifier, or throws.
class FakeItem final : public BacklogItem {
public:
    // A null failure means run succeeds. Otherwise it throws a runtime_error with that text.
    explicit FakeItem(std::wstring name_, const char* failure_ = nullptr) : name(std::move(name_)), failure(failure_) {}
    void run(ProgressNotifier& notifier) override {
        ++runs;
        if (failure != nullptr) {
            throw std::runtime_error(failure);
        }
        // Produces the label line ending in " - Execução do instalador em andamento".
        notifier.installerRunning();
    }
    // notePart supplies the bracketed note only when a note is set, as the two title checks below
    // show.
    std::wstring title() const override { return L"Item [" + name + L"]" + notePart(); }
    std::wstring progressLabel() const override { return L"Rodando " + name; }

    std::wstring name;
    const char* failure;
    int runs = 0;
};

// With no items, the only call is the final "Concluído" indicator.
TEST(RunBacklogs, EmptyBacklogOnlySaysDone) {
    Backlog backlog;
    RecordingListener listener;
    runBacklogs(backlog, listener);
    EXPECT_EQ(listener.calls, std::vector<std::wstring>{L"indicator:Concluído"});
}

// For each item the runner first shows its progress label, then its index. After that come either
// the item's own lines or one error line. The error goes into the item's note and title, and the
// next item still runs.
TEST(RunBacklogs, FailingItemIsMarkedAndTheRunGoesOn) {
    auto first = std::make_shared<FakeItem>(L"um");
    // The bytes of a Windows-1252 message keep one character each.
    auto second = std::make_shared<FakeItem>(L"dois", "Erro na execu\xe7\xe3o do instalador (2)");
    auto third = std::make_shared<FakeItem>(L"tr\u00eas");
    Backlog backlog({first, second, third});
    RecordingListener listener;

    runBacklogs(backlog, listener);

    const std::wstring message = L"Erro na execu\u00e7\u00e3o do instalador (2)";
    const std::vector<std::wstring> expected = {
        L"indicator:Rodando um",
        L"index:0",
        L"indicator:Rodando um - Execução do instalador em andamento",
        L"indicator:Rodando dois",
        L"index:1",
        L"error:1:" + message,
        L"indicator:Rodando três",
        L"index:2",
        L"indicator:Rodando três - Execução do instalador em andamento",
        L"indicator:Concluído",
    };
    EXPECT_EQ(listener.calls, expected);
    EXPECT_EQ(first->note, L"");
    EXPECT_EQ(second->note, message);
    EXPECT_EQ(second->title(), L"Item [dois] [" + message + L"]");
    EXPECT_EQ(third->note, L"");
}

// A later successful run clears the note, so the title loses its bracket too.
TEST(RunBacklogs, SuccessAfterAFailureClearsTheNote) {
    auto item = std::make_shared<FakeItem>(L"x", "falhou");
    Backlog backlog({item});
    RecordingListener listener;
    runBacklogs(backlog, listener);
    ASSERT_EQ(item->note, L"falhou");

    item->failure = nullptr;
    runBacklogs(backlog, listener);
    EXPECT_EQ(item->note, L"");
    EXPECT_EQ(item->title(), L"Item [x]");
}

// The window closes while the first fix runs: that fix ends as it can, and
// the ones after it never begin.
TEST(RunBacklogs, StopBeginsNoFurtherItem) {
    class ClosingItem final : public BacklogItem {
    public:
        void run(ProgressNotifier&) override {
            requestStop();
            throw Stopped();
        }
        std::wstring title() const override { return L"Item [fecha]" + notePart(); }
        std::wstring progressLabel() const override { return L"Rodando fecha"; }
    };
    auto closing = std::make_shared<ClosingItem>();
    auto next = std::make_shared<FakeItem>(L"depois");
    Backlog backlog({closing, next});
    RecordingListener listener;

    runBacklogs(backlog, listener);

    EXPECT_EQ(listener.calls, (std::vector<std::wstring>{L"indicator:Rodando fecha", L"index:0",
                                                         L"error:0:Interrompido: o programa foi fechado"}));
    EXPECT_EQ(next->runs, 0);
    EXPECT_EQ(closing->note, L"Interrompido: o programa foi fechado");
}

// The clock starts at 10000 ms. Lines come at 10000 (start), at 10501 (501 ms after the start,
// showing 1226833 B as 1,17 MB) and at 11601. The calls at 10200, 10500 and 11001 are within 500
// ms of the last line and are dropped. The start line shows "0 kB" for nothing downloaded yet.
TEST(ProgressBridge, ThrottlesProgressLinesToMoreThan500Ms) {
    RecordingListener listener;
    std::int64_t now = 10'000;
    ProgressBridge bridge(listener, L"Instalação do driver: [Token X]", [&now] { return now; });

    const std::uint64_t total = 3'690'987;  // 3,52 MB
    bridge.downloadStarted(total);
    now += 200;
    bridge.downloadProgress(2048);  // too soon
    now += 300;
    bridge.downloadProgress(4096);  // exactly 500 ms: still too soon
    now += 1;
    bridge.downloadProgress(1'226'833);  // 501 ms: one line
    now += 500;
    bridge.downloadProgress(1'300'000);  // 500 ms after that line: none
    now += 600;
    bridge.downloadProgress(total);
    bridge.installerRunning();
    bridge.installationFinished();

    const std::vector<std::wstring> expected = {
        L"indicator:Instalação do driver: [Token X] - 0 kB de 3,52 MB baixados",
        L"indicator:Instalação do driver: [Token X] - 1,17 MB de 3,52 MB baixados",
        L"indicator:Instalação do driver: [Token X] - 3,52 MB de 3,52 MB baixados",
        L"indicator:Instalação do driver: [Token X] - Execução do instalador em andamento",
        L"indicator:Instalação do driver: [Token X]Instalação concluída",
    };
    EXPECT_EQ(listener.calls, expected);
}

// Divides by 1024 while the value is at least 1024 and below TB, then rounds to two decimals. So
// MB-1 stays "1024,00 kB" rather than rounding up to MB. TB is the largest unit, so UINT64_MAX is
// about 16777216 TB.
TEST(FormatByteSize, PicksTheUnitBeforeRounding) {
    const std::uint64_t kB = 1024, MB = kB * kB, GB = MB * kB, TB = GB * kB;
    const struct {
        std::uint64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0,00 B"},
        {1023, L"1023,00 B"},
        {1024, L"1,00 kB"},
        {2048, L"2,00 kB"},
        {MB - 1, L"1024,00 kB"},
        {MB, L"1,00 MB"},
        {3'690'987, L"3,52 MB"},
        {GB + GB / 2, L"1,50 GB"},
        {TB, L"1,00 TB"},
        {TB * 1024 * 3, L"3072,00 TB"},
        {UINT64_MAX, L"16777216,00 TB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatByteSize(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace

// Unlike the Windows-1252 message above, valid UTF-8 bytes are decoded, so the two-byte sequences
// become single characters in the note.
TEST(RunBacklogs, Utf8MessagesReadAsText) {
    auto item = std::make_shared<FakeItem>(L"um", "Download do aplicativo n\xc3\xa3o dispon\xc3\xadvel no momento (HTTP 404)");
    Backlog backlog({item});
    RecordingListener listener;
    runBacklogs(backlog, listener);
    EXPECT_EQ(item->note, L"Download do aplicativo n\u00e3o dispon\u00edvel no momento (HTTP 404)");
}

}  // namespace velko::installer::application
