/*
 * Turns single accesses into log lines and back, and reads a whole log file into an access_log.
 * Formatting and parsing must change together, since the parser accepts just the spacing, number
 * bases and letters that the formatter writes. Whatever does not parse as an access is kept as a
 * text line, so no line of the file is dropped.
 */
#include "access_format.hpp"

#include <charconv>
#include <fstream>
#include <memory>

#include "flarepin/error.hpp"
#include "sim_bcm2835.hpp"

namespace flarepin::testing {
namespace {

// Parses a number in base from the front of text, which it then drops with one space after.
template <typename Number>
bool take(std::string_view& text, Number& value, int base) {
    // from_chars takes no "0x" prefix: in "0x1c" it would stop at the x and the text would be
    // refused below.
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (failed != std::errc{} || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty()) {
        if (text.front() != ' ') {
            return false;
        }
        text.remove_prefix(1);
    }
    return true;
}

}  // namespace

std::string format_access(const access& a) {
    if (a.op == access::kind::line) {
        return a.text;
    }
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(a.at.time_since_epoch()).count();
    return std::to_string(ns) + (a.op == access::kind::read ? " r " : " w ") +
           hex_text(a.offset).substr(2) + " " + hex_text(a.value).substr(2);
}

// "1500 w 1c 4" becomes a write of 4 at offset 0x1c, 1500 ns on the steady clock. "1500 w 1c"
// lacks a value, so the untouched line becomes the entry's text.
access parse_access(std::string_view line) {
    std::string_view rest = line;
    long long ns = 0;
    std::size_t offset = 0;
    std::uint32_t value = 0;
    if (take(rest, ns, 10) && rest.size() > 2 && (rest[0] == 'r' || rest[0] == 'w') &&
        rest[1] == ' ') {
        const char op = rest[0];
        rest.remove_prefix(2);
        if (take(rest, offset, 16) && take(rest, value, 16) && rest.empty()) {
            return {op == 'r' ? access::kind::read : access::kind::write, offset, value,
                    std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns))};
        }
    }
    return {.op = access::kind::line, .text = std::string(line)};
}

access_log read_access_log(const std::string& path) {
    return read_access_log(path, std::make_shared<sim_bcm2835>());
}

access_log read_access_log(const std::string& path, std::shared_ptr<const chip_rules> rules) {
    std::vector<access> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        entries.push_back(parse_access(line));
    }
    return {std::move(entries), std::move(rules)};
}

}  // namespace flarepin::testing
