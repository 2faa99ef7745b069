#include "failing_new.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local int countdown = 0;

}  // namespace

namespace flarepin::testing {

failing_allocation::failing_allocation(int count) {
    countdown = count;
}

failing_allocation::~failing_allocation() {
    countdown = 0;
}

}  // namespace flarepin::testing

void* operator new(std::size_t size) {
    // With a count of 2, the first call leaves 1 and allocates; the second reaches 0, throws and
    // so disarms itself.
    if (countdown > 0 && --countdown == 0) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

// The library's own allocations through the nothrow form (libstdc++'s temporary buffers, for
// std::stable_sort) are freed by the delete below: they are made here too, so that a sanitizer
// sees malloc freed by free, not its own operator new freed by free.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    if (countdown > 0 && --countdown == 0) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept {
    std::free(block);
}
