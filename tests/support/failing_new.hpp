#pragma once

namespace flarepin::testing {

// While it lives, the count-th allocation through operator new on this thread from now on
// throws std::bad_alloc (the nothrow form returns null), once, as when memory runs out. The unit
// tests' binary replaces the global operator new for it.
class failing_allocation {
  public:
    explicit failing_allocation(int count);
    failing_allocation(const failing_allocation&) = delete;
    failing_allocation& operator=(const failing_allocation&) = delete;
    ~failing_allocation();
};

}  // namespace flarepin::testing
