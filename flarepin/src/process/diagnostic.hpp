#pragma once

#include <exception>
#include <string>

#include "flarepin/error.hpp"

namespace flarepin {

// The diagnostic for a failure that ends the program, as written to standard error: where and
// on which thread it arose, its kind, what it is, what to do, and either the call trace or how
// to get one.
std::string diagnostic(const error& failure);
// The same for any failure. One that is not the library's own (std::bad_alloc, a
// std::system_error from the standard library, anything thrown) has the same shape, with the kind
// its type tells and a source position given as unknown.
std::string diagnostic(const std::exception_ptr& failure);

}  // namespace flarepin
