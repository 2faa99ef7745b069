#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flarepin/error.hpp"

namespace flarepin::testing {

// Runs fn, which must throw error of kind with text as its message (whole, or part of it with
// expect_error_containing); gives the error, or nothing after reporting what happened instead.
template <typename Fn>
std::optional<error> expect_error_where(error_kind kind, const std::string& text, bool whole,
                                        Fn fn) {
    try {
        fn();
    } catch (const error& e) {
        EXPECT_EQ(to_string(e.kind()), to_string(kind)) << e.what();
        if (whole) {
            EXPECT_EQ(e.what(), text);
        } else {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
        return e;
    }
    ADD_FAILURE() << "no error (" << to_string(kind) << ") " << text;
    return std::nullopt;
}

template <typename Fn>
std::optional<error> expect_error(error_kind kind, const std::string& text, Fn fn) {
    return expect_error_where(kind, text, true, fn);
}

template <typename Fn>
std::optional<error> expect_error_containing(error_kind kind, const std::string& text, Fn fn) {
    return expect_error_where(kind, text, false, fn);
}

}  // namespace flarepin::testing
