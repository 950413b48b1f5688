/*
 * Sorts command-line words into positional arguments, valued options and switches, and converts
 * number texts strictly. ParseArguments knows no option itself: each command passes the names it
 * accepts, and anything else that looks like an option is an error. Results are added to `out`,
 * which may be partly filled when an error is returned.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace wavetool {

std::optional<std::string> ParseArguments(Arguments args, std::initializer_list<std::string_view> valued,
                                          std::initializer_list<std::string_view> switches, ParsedArguments& out) {
    const auto isValued = [&](std::string_view name) { return std::find(valued.begin(), valued.end(), name) != valued.end(); };
    const auto isSwitch = [&](std::string_view name) { return std::find(switches.begin(), switches.end(), name) != switches.end(); };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option needs a second dash or a letter after the first, so "-3" and "-.5" are
        // positional while "-x" is looked up as an option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] != '-' && !std::isalpha(static_cast<unsigned char>(arg[1])))) {
            out.positional.push_back(arg);  // includes "-" and negative numbers
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        if (isValued(name)) {
            if (inlineValue) {
                out.values[name] = *inlineValue;
            } else if (i + 1 < args.size()) {
                // Takes the next word as it is, even one that starts with a dash, and steps over
                // it.
                out.values[name] = args[++i];
            } else {
                return "option " + name + " needs a value";
            }
            // `values` keeps the last of repeated options, while this list keeps each one in turn.
            out.inOrder.emplace_back(name, out.values[name]);
        } else if (isSwitch(name) && !inlineValue) {
            out.switches.insert(name);
        } else {
            return "unknown option " + arg;
        }
    }
    return std::nullopt;
}

std::optional<double> ParseNumber(std::string_view text, double low, double high) {
    double value = 0;
    // from_chars stops at the first character that does not fit, so "12x" is caught by comparing
    // `end`. It also reads "inf" and "nan", which isfinite refuses.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<unsigned long> ParseWhole(std::string_view text, unsigned long low, unsigned long high) {
    unsigned long value = 0;
    // For an unsigned type from_chars takes no minus sign, so "-1" fails instead of wrapping, and
    // a number too large sets `error`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace wavetool
