#include "detection/CryptoHardware.h"

#include <iostream>
#include <unordered_map>

#include "detection/PnpEntity.h"
#include "detection/SmartCard.h"
#include "foundation/Logger.h"
#include "foundation/TextConversion.h"

namespace velko::detection {
namespace {

const char* const kSource = "CryptoHardware";

// One step of a catalogue name read as a pattern: a literal character or a
// wildcard (any run of characters, any one character).
struct PatternStep {
    enum class Kind { Literal, AnyRun, AnyOne } kind;
    wchar_t ch;
};

bool isWildcardName(const std::string& name) {
    return name.find_first_of("%_") != std::string::npos;
}

// Matches the whole text. The names are the catalogue's, so they are never
// handed to a regular-expression engine: every character other than the two
// wildcards stands for itself, and the greedy walk with one back-track point
// stays polynomial whatever the pattern.
bool wildcardMatch(const std::wstring& text, const std::wstring& pattern) {
    // "_" is one character followed by any run; expanding it keeps the walk a
    // plain "?"/"*" match.
    std::vector<PatternStep> steps;
    for (const wchar_t c : pattern) {
        if (c == L'%') {
            steps.push_back({PatternStep::Kind::AnyRun, 0});
        } else if (c == L'_') {
            steps.push_back({PatternStep::Kind::AnyOne, 0});
            steps.push_back({PatternStep::Kind::AnyRun, 0});
        } else {
            steps.push_back({PatternStep::Kind::Literal, c});
        }
    }
    std::size_t t = 0, s = 0;
    std::size_t runStep = std::wstring::npos, runText = 0;
    while (t < text.size()) {
        if (s < steps.size() && steps[s].kind == PatternStep::Kind::AnyRun) {
            runStep = s++;
            runText = t;
        } else if (s < steps.size() && (steps[s].kind == PatternStep::Kind::AnyOne || steps[s].ch == text[t])) {
            ++s;
            ++t;
        } else if (runStep != std::wstring::npos) {
            s = runStep + 1;
            t = ++runText;
        } else {
            return false;
        }
    }
    while (s < steps.size() && steps[s].kind == PatternStep::Kind::AnyRun) ++s;
    return s == steps.size();
}

// A catalogue name as the text of a quoted WQL LIKE operand: quotes and
// backslashes escaped so the name cannot end the text early or swallow its
// closing quote, and "[" written as the set "[[]" so it is not read as the
// start of a character set. "%" and "_" stay wildcards.
std::wstring likeOperand(const std::string& name) {
    std::wstring out;
    for (const wchar_t c : toWide(name)) {
        if (c == L'\'' || c == L'\\') {
            out.push_back(L'\\');
            out.push_back(c);
        } else if (c == L'[') {
            out += L"[[]";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::wstring pnpNameCondition(const std::vector<std::string>& names) {
    std::wstring condition = L"Name = ''";
    for (const std::string& name : names) condition += L" OR Name LIKE '" + likeOperand(name) + L"'";
    return condition;
}

std::wstring likePatternMatch(const std::wstring& deviceName, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!isWildcardName(name)) continue;
        std::wstring pattern = toWide(name);
        if (wildcardMatch(deviceName, pattern)) return pattern;
    }
    return {};
}

Hardware detectCryptoHardware(const std::vector<Hardware>& hardwares) {
    std::vector<SmartCardInfo> cards;
    try {
        forEachSmartCard([&cards](SmartCardInfo& card) {
            cards.push_back(card);
            return true;
        });
    } catch (const MoreThanOneSmartCardConnectedException& e) {
        logFailure(e, kSource, 54);
        return Hardware::ambiguous();
    } catch (const SmartCardException& e) {
        logFailure(e, kSource, 60);
        std::clog << e.what() << std::endl;
    }

    Hardware result = Hardware::none();
    for (const SmartCardInfo& card : cards) {
        const std::string atr = toNarrow(card.atr);
        for (const Hardware& hardware : hardwares)
            for (const std::string& known : hardware.atrs)
                if (known == atr) return hardware;
        result.atrs.push_back(atr);
    }

    // Catalogue order decides which entry keeps a name that two of them list.
    std::unordered_map<std::string, const Hardware*> index;
    std::vector<std::string> names;
    for (const Hardware& hardware : hardwares)
        for (const std::string& name : hardware.usbNames)
            if (index.emplace(name, &hardware).second) names.push_back(name);

    forEachPnpEntity(pnpNameCondition(names), [&](const PNP_DETAIL& device) {
        auto found = index.find(toNarrow(device.name));
        if (found == index.end()) {
            const std::wstring pattern = likePatternMatch(device.name, names);
            if (pattern.empty()) return;
            found = index.find(toNarrow(pattern));
            if (found == index.end()) return;
        }
        result = *found->second;
    });
    return result;
}

}  // namespace velko::detection
