#pragma once

namespace flarepin {

// The level of a pin.
enum class level { low, high };

}  // namespace flarepin
