#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velko::platform {

// A property value as the management service hands it out: null, text, or a
// signed or unsigned integer.
using WmiValue = std::variant<std::monostate, std::wstring, std::int64_t, std::uint64_t>;

// The value as text (integers in decimal); nothing for null.
std::optional<std::wstring> wmiValueText(const WmiValue& value);

// One object of a class: its properties in order, names compared without
// regard to case as the service does.
class WmiObject {
public:
    // Adds the property, or replaces the value of one with the same name.
    void set(std::wstring name, WmiValue value);
    // The property's value; null pointer when the object has no such property.
    const WmiValue* find(std::wstring_view name) const;
    const std::vector<std::pair<std::wstring, WmiValue>>& properties() const { return properties_; }

private:
    std::vector<std::pair<std::wstring, WmiValue>> properties_;
};

// The condition of a WHERE clause: a comparison of a property with a quoted
// text, or several conditions joined by AND or OR.
struct WqlCondition {
    enum class Kind { Equal, Like, And, Or };
    Kind kind = Kind::Equal;
    std::wstring property;                // Equal, Like
    std::wstring literal;                 // Equal, Like (escapes resolved)
    std::vector<WqlCondition> operands;   // And, Or (two or more)
};

// SELECT * | name, name ... FROM class [WHERE condition]
struct WqlQuery {
    std::wstring className;
    std::vector<std::wstring> properties;  // empty: every property (*)
    std::optional<WqlCondition> where;
};

// Parses the WQL subset the probes send. Keywords are case-insensitive; texts
// are quoted with ' or " and a backslash takes the next character literally.
// Nothing when the text is not a query of that subset (the service's
// WBEM_E_INVALID_QUERY).
std::optional<WqlQuery> parseWql(std::wstring_view text);

// Equality of two texts as the service compares them: without regard to case.
bool wqlEquals(std::wstring_view a, std::wstring_view b);

// LIKE: "%" any run of characters (also none), "_" exactly one character,
// "[abc]" / "[a-f]" one character of the set, "[^...]" one character outside it;
// everything else matches itself without regard to case. An unclosed "[" is
// an ordinary character.
bool wqlLike(std::wstring_view text, std::wstring_view pattern);

// Whether the object satisfies the condition. A null or missing property
// satisfies no comparison; an integer compares as its decimal text.
bool wqlMatches(const WqlCondition& condition, const WmiObject& object);

// Every property name the condition reads, in order of appearance.
void wqlConditionProperties(const WqlCondition& condition, std::vector<std::wstring>& names);

}  // namespace velko::platform
