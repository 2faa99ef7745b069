#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_bcm2835.hpp"

namespace flarepin::testing {

// The register accesses that a program on the simulated block wrote to FLAREPIN_SIM_LOG. A line
// that does not parse is kept as a write to offset ~0, which forbidden() reports.
inline std::vector<access> read_sim_log(const std::string& path) {
    std::vector<access> log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long ns = 0;
        char op = 0;
        std::string offset;
        std::string value;
        access a{access::kind::write, ~std::size_t{0}, 0, {}};
        if (fields >> ns >> op >> offset >> value && (op == 'r' || op == 'w')) {
            a.op = op == 'r' ? access::kind::read : access::kind::write;
            a.offset = std::stoul(offset, nullptr, 16);
            a.value = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
            a.at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
        }
        log.push_back(a);
    }
    return log;
}

// When pin's output latch changed, and to what: the drives that changed it.
struct transition {
    std::chrono::steady_clock::time_point at;
    level to;
};

inline std::vector<transition> transitions(const std::vector<access>& log, unsigned pin,
                                           level start) {
    std::vector<transition> out;
    level now = start;
    for (const auto& a : log) {
        const auto to = drive_of(a, pin);
        if (to && *to != now) {
            out.push_back({a.at, *to});
            now = *to;
        }
    }
    return out;
}

}  // namespace flarepin::testing
