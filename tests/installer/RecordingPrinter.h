/*
 * Test double for Printer that turns each call into one wide-string entry in calls, in the order
 * the calls were made, so tests compare output as plain lines. blocksBalanced and section only
 * read that vector, so they reflect every call made before they run.
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "installer/Printer.h"

namespace velko::installer::application {

// Every printer call as one line of text, in order: "title:X",
// "kv:key=value|status", "beginList", "item:X", "endList", "beginTable:a|b",
// "row:a|b", "endTable", "success:X", "failure:X", "progress:0.0125",
// "endItem", "separator".
class RecordingPrinter final : public Printer {
public:
    void title(const wchar_t* text) override { calls.push_back(L"title:" + std::wstring(text)); }
    void separator() override { calls.emplace_back(L"separator"); }
    void keyValue(const wchar_t* key, const std::wstring& value, int status) override {
        // Status is written as a decimal integer after the bar, so keyValue(L"Name", L"x", 2)
        // records "kv:Name=x|2".
        calls.push_back(L"kv:" + std::wstring(key) + L"=" + value + L"|" + std::to_wstring(status));
    }
    void beginList() override { calls.emplace_back(L"beginList"); }
    void listItem(const std::wstring& text) override { calls.push_back(L"item:" + text); }
    void endList() override { calls.emplace_back(L"endList"); }
    void beginTable(const std::vector<const wchar_t*>& headers) override {
        std::wstring line = L"beginTable:";
        // Headers are joined with "|" and no leading bar. With no headers the entry is just
        // "beginTable:", which blocksBalanced still counts as an opening.
        for (std::size_t i = 0; i < headers.size(); ++i) line += (i ? L"|" : L"") + std::wstring(headers[i]);
        calls.push_back(line);
    }
    void tableRow(const std::vector<std::wstring>& cells) override {
        std::wstring line = L"row:";
        for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? L"|" : L"") + cells[i];
        calls.push_back(line);
    }
    void endTable() override { calls.emplace_back(L"endTable"); }
    void success(const wchar_t* text) override { calls.push_back(L"success:" + std::wstring(text)); }
    void failure(const wchar_t* text) override { calls.push_back(L"failure:" + std::wstring(text)); }
    void progress(float value) override {
        std::wostringstream out;
        // Uses default stream formatting, so 1.0f records "progress:1" and 0.0125f records
        // "progress:0.0125".
        out << value;
        calls.push_back(L"progress:" + out.str());
    }
    void endItem() override { calls.emplace_back(L"endItem"); }

    // Every list and table closed, none nested.
    bool blocksBalanced() const {
        // Tracks the depth of open blocks. An opening must find the depth at zero, and a closing
        // must bring it back to zero. So an endList first (depth -1) or a beginList inside a table
        // (depth 2) fails at once.
        int open = 0;
        for (const std::wstring& call : calls) {
            if (call == L"beginList" || call.rfind(L"beginTable:", 0) == 0) {
                if (open++ != 0) return false;
            } else if (call == L"endList" || call == L"endTable") {
                if (--open != 0) return false;
            }
        }
        return open == 0;
    }

    // The calls after a section's title, up to its closing separator (or the
    // next title).
    std::vector<std::wstring> section(const std::wstring& sectionTitle) const {
        std::vector<std::wstring> out;
        bool inside = false;
        for (const std::wstring& call : calls) {
            // The check runs before the push, so the closing separator or next title is left out.
            // The matched title is also left out, because inside is set only after its push. A
            // title never recorded gives an empty vector, and only the first matching section is
            // returned.
            if (inside && (call == L"separator" || call.rfind(L"title:", 0) == 0)) break;
            if (inside) out.push_back(call);
            if (call == L"title:" + sectionTitle) inside = true;
        }
        return out;
    }

    // Public, so tests can assert on the whole sequence directly.
    std::vector<std::wstring> calls;
};

}  // namespace velko::installer::application
