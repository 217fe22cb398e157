/*
 * Splits numbering keys into parts and translates the device group between its number and its code
 * through one table. CanonicalKey turns a numeric group into its code, and GroupNumber goes from
 * the code back to the number, so it expects a key in canonical form. The functions agree on one
 * prefix form, in which the prefix itself contains one ";".
 */
#include "KXKeys.h"

namespace kxd {

namespace {

struct DeviceGroup {
    std::string_view code;
    std::string_view number;
    int32_t value;
};

// The group without a code (500000) keeps its number as group part.
constexpr DeviceGroup kGroups[] = {
    {"AI", "1", 1},          {"DI", "100", 100},        {"CNT", "200", 200},         {"PAD", "1000", 1000},
    {"CAN", "2000", 2000},   {"MathOld", "3000", 3000}, {"GPS", "4000", 4000},       {"Control", "5000", 5000},
    {"Power", "6000", 6000}, {"Math", "7000", 7000},    {"Plugins", "100000", 100000}, {"COM", "101000", 101000},
    {"Remote", "102000", 102000}, {"AO", "200000", 200000}, {"Variables", "600000", 600000},
    {"Video", "700000", 700000},  {"Import", "800000", 800000},
};

bool HasPrefix(std::string_view key) { return key.find(':', 2) != std::string_view::npos; }

}  // namespace

std::string KeyPart(std::string_view key, int n) {
    // The prefix's own ";" counts as a separator, so the wanted part moves up by one: in
    // "1;2:100;0;3" part 1 is the second piece, and the ":" clears the "2" gathered before it,
    // leaving "100".
    if (HasPrefix(key)) ++n;
    int counter = 1;
    std::string result;
    for (char c : key) {
        if (c == ';') ++counter;
        else if (c == ':') result.clear();
        else if (counter == n) result += c;
    }
    return result;
}

std::string ReplaceGroupPart(std::string_view key, std::string_view code) {
    const int target = HasPrefix(key) ? 2 : 1;
    // Here ":" counts as a separator too, so a key with one starts at 0. In "1;2:100;0;3" the
    // counter reaches 2 at "100", giving "1;2:DI;0;3" for the code DI.
    int counter = key.find(':') != std::string_view::npos ? 0 : 1;
    bool replaced = false;
    std::string result;
    for (char c : key) {
        if (c == ';' || c == ':') {
            ++counter;
            result += c;
        } else if (counter != target) {
            result += c;
        } else if (!replaced) {
            result += code;
            replaced = true;
        }
    }
    return result;
}

std::string CanonicalKey(std::string_view key) {
    const std::string group = KeyPart(key, 1);
    for (const DeviceGroup& g : kGroups)
        if (group == g.number) return ReplaceGroupPart(key, g.code);
    return std::string(key);
}

int32_t GroupNumber(std::string_view key) {
    const std::string group = KeyPart(key, 1);
    for (const DeviceGroup& g : kGroups)
        if (group == g.code) return g.value;
    return group == "500000" ? 500000 : 0;
}

int32_t KeyDepth(std::string_view key) {
    int32_t depth = 2;
    for (char c : key)
        if (c == ';') ++depth;
    // The 1 taken off makes up for the ";" inside the prefix: "1;2:100;0;3" and "100;0;3" both
    // have depth 4.
    return HasPrefix(key) ? depth - 1 : depth;
}

}  // namespace kxd
