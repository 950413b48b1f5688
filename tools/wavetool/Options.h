// A small command-line parser: positional arguments, "--name value" or
// "--name=value" options, and switches without a value. "--" ends options.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Tool.h"

namespace wavetool {

struct ParsedArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> switches;
    std::vector<std::pair<std::string, std::string>> inOrder;  // every valued option as given, repeats too

    bool Has(std::string_view name) const { return switches.contains(name) || values.contains(name); }
    const std::string* Value(std::string_view name) const {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : &found->second;
    }
};

// Returns an error message for an unknown option or a missing value.
std::optional<std::string> ParseArguments(Arguments args, std::initializer_list<std::string_view> valued,
                                          std::initializer_list<std::string_view> switches, ParsedArguments& out);

// Strict number parsing: the whole text must be a number in [low, high].
std::optional<double> ParseNumber(std::string_view text, double low, double high);
std::optional<unsigned long> ParseWhole(std::string_view text, unsigned long low, unsigned long high);

}  // namespace wavetool
