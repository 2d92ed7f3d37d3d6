#include "installer/Backlog.h"

#include "installer/AnalysisText.h"

#include <chrono>
#include <iomanip>
#include <locale>
#include <sstream>
#include <exception>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"

namespace velko::installer::application {

std::wstring BacklogItem::notePart() const {
    if (note.empty()) {
        return {};
    }
    return L" [" + note + L"]";
}

std::int64_t wallClockMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ProgressBridge::ProgressBridge(AdjustNotification& listener, std::wstring label, MillisecondClock clock)
    : listener_(listener), label_(std::move(label)), clock_(std::move(clock)) {}

void ProgressBridge::downloadStarted(std::uint64_t total) {
    totalText_ = formatByteSize(total);
    lastMessageMs_ = clock_();
    listener_.setIndicator(label_ + L" - 0 kB de " + totalText_ + L" baixados");
}

void ProgressBridge::downloadProgress(std::uint64_t done) {
    const std::int64_t now = clock_();
    if (now - lastMessageMs_ <= 500) {
        return;
    }
    lastMessageMs_ = now;
    listener_.setIndicator(label_ + L" - " + formatByteSize(done) + L" de " + totalText_ + L" baixados");
}

void ProgressBridge::installerRunning() {
    listener_.setIndicator(label_ + L" - Execução do instalador em andamento");
}

void ProgressBridge::installationFinished() {
    listener_.setIndicator(label_ + L"Instalação concluída");
}

void runBacklogs(Backlog& backlog, AdjustNotification& listener) {
    // The count is read before every item: an item may be appended while the
    // run goes on, and it is then run too.
    for (std::size_t i = 0; i < backlog.items.size(); ++i) {
        // Once the window is gone no further fix begins: nobody is there to
        // see it, and an installer must not start unattended. The run ends
        // without claiming to be done.
        if (stopRequested()) return;
        // Held for the whole item, so the item outlives its run even if the
        // vector is changed meanwhile.
        const std::shared_ptr<BacklogItem> item = backlog.items[i];
        const auto index = static_cast<std::uint32_t>(i);
        try {
            listener.setIndicator(item->progressLabel());
            listener.setExecutionIndex(index);
            ProgressBridge bridge(listener, item->progressLabel());
            item->run(bridge);
            // A success after an earlier failure must not leave the old text,
            // or the item would be offered (and run) again.
            item->note.clear();
        } catch (const std::exception& e) {
            // Our own messages and those of the libraries are UTF-8; a byte
            // that is not part of a sequence still shows as one character.
            const std::wstring message = displayText(std::string(e.what()));
            listener.errorAtElement(index, message);
            item->note = message;
        }
    }
    listener.setIndicator(L"Concluído");
}

std::wstring formatByteSize(std::uint64_t bytes) {
    static const wchar_t* const units[] = {L"B", L"kB", L"MB", L"GB", L"TB"};
    int k = 0;
    std::uint64_t divisor = 1;
    while (k < 4 && divisor * 1024 <= bytes) {
        divisor *= 1024;
        ++k;
    }
    // The classic locale, whatever the process set: the decimal mark is
    // replaced below, and no digit grouping may creep in.
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(2) << static_cast<double>(bytes) / static_cast<double>(divisor) << L' '
        << units[k];
    std::wstring text = out.str();
    const auto point = text.rfind(L'.');
    if (point != std::wstring::npos) {
        text[point] = L',';
    }
    return text;
}

}  // namespace velko::installer::application
