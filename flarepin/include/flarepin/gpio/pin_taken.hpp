#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace flarepin {

// What a backend throws when the pin it holds as an output has been given another function:
// error pin_taken, naming the function found ("ALT0", "a3") and, where that function is the
// header's I2C bus, its line ("SDA" or "SCL"; empty otherwise) with how to turn I2C off. The
// error's source position is the caller's.
[[noreturn]] void throw_pin_taken(unsigned pin, const std::string& function,
                                  std::string_view i2c1_line,
                                  std::source_location where = std::source_location::current());

}  // namespace flarepin
