#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace flarepin {

// A thread with a small stack of its own, whatever the stack limit (stack_size). A std::thread's
// stack follows RLIMIT_STACK: 8 MiB of address space by default, all of a large `ulimit -s`, so
// that a tight `ulimit -v` refuses it and a huge stack limit costs seconds of the kernel's time.
// It only runs a body: what a failure on it means is the body's to say. Move-only; a joinable
// thread is joined when its object goes.
class small_thread {
  public:
    // Enough for a wait, a lock and a register access, many times over; the C library adds a
    // guard page below it.
    static constexpr std::size_t wanted_stack_size = std::size_t{64} * 1024;

    // The stack each thread gets: wanted_stack_size, or the C library's minimum where that is
    // larger (128 KiB on AArch64, whose pthread_attr_setstacksize refuses less).
    static std::size_t stack_size() noexcept;

    small_thread() noexcept = default;
    // Runs body on a new thread. Throws std::system_error with the error of pthread_create when
    // the thread can't be started. Body must let no failure escape: there is no one on the thread
    // to take it, and one that does ends the process through std::terminate.
    explicit small_thread(std::function<void()> body);
    small_thread(small_thread&& other) noexcept;
    small_thread& operator=(small_thread&& other) noexcept;
    small_thread(const small_thread&) = delete;
    small_thread& operator=(const small_thread&) = delete;
    ~small_thread() { join(); }

    bool joinable() const noexcept { return joinable_; }
    // Waits for the thread to end; does nothing when there is none.
    void join() noexcept;

  private:
    pthread_t id_{};
    bool joinable_ = false;
};

// What to do where a thread could not start with errnum, its system's files read under root. For
// EAGAIN, a limit: a pids cgroup of this process's at its limit (its pids.current at its
// pids.max, in cgroup v2's hierarchy or v1's pids one, the process's own cgroup or one above
// it: a container's --pids-limit, a unit's TasksMax=) is named with how to raise it; else the
// user's processes (ulimit -u), the system's threads and the address space. Empty for others.
std::string thread_start_hint(int errnum, const std::string& root);

}  // namespace flarepin
