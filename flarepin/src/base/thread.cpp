#include "base/thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace flarepin {
namespace {

void* run(void* task) noexcept {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(task));
    (*body)();
    return nullptr;
}

}  // namespace

std::size_t small_thread::stack_size() noexcept {
    // Read at run time: the minimum is the running C library's, not the headers'.
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    return std::max(wanted_stack_size, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
}

small_thread::small_thread(std::function<void()> body) {
    auto task = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int failed = pthread_attr_init(&attributes);
    if (failed == 0) {
        failed = pthread_attr_setstacksize(&attributes, stack_size());
        if (failed == 0) {
            failed = pthread_create(&id_, &attributes, run, task.get());
        }
        pthread_attr_destroy(&attributes);
    }
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(), "pthread_create");
    }
    static_cast<void>(task.release());  // the thread owns it now
    joinable_ = true;
}

small_thread::small_thread(small_thread&& other) noexcept
    : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}

small_thread& small_thread::operator=(small_thread&& other) noexcept {
    if (this != &other) {
        join();
        id_ = other.id_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

void small_thread::join() noexcept {
    if (joinable_) {
        pthread_join(id_, nullptr);
        joinable_ = false;
    }
}

}  // namespace flarepin
