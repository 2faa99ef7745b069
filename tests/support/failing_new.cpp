/*
 * Replaces the global operator new and delete with versions over malloc and free, so that a
 * per-thread countdown can make one chosen allocation throw.
 */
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

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
