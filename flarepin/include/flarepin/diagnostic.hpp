#pragma once

#include <exception>
#include <string>

#include "flarepin/error.hpp"

namespace flarepin {

// The diagnostic for a failure that ends the program, as written to standard error: where and
// on which thread it arose, what it is, what to do, and either the call trace or how to get one.
std::string diagnostic(const error& failure);
std::string diagnostic(const std::exception& failure);

}  // namespace flarepin
