#include "process/diagnostic.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "base/failure_context.hpp"

namespace flarepin {
namespace {

// "path(mangled+0x1c) [0x4011c6]" becomes "demangled+0x1c [0x4011c6]"; anything else stays.
std::string readable_frame(const char* symbol) {
    std::string text(symbol);
    const auto open = text.find('(');
    const auto plus = text.find('+', open);
    const auto close = text.find(')', open);
    if (open == std::string::npos || plus == std::string::npos || close == std::string::npos ||
        plus > close || plus == open + 1) {
        return text;
    }
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    const std::string function = status == 0 && name ? std::string(name.get()) : mangled;
    return function + text.substr(plus, close - plus) + text.substr(close + 1);
}

std::string call_trace(const std::vector<void*>& frames) {
    std::string text = "call trace:\n";
    const std::unique_ptr<char*, decltype(&std::free)> symbols(
        backtrace_symbols(frames.data(), static_cast<int>(frames.size())), &std::free);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        text += "  " + std::to_string(i) + ": ";
        if (symbols) {
            text += readable_frame(symbols.get()[i]);
        } else {
            text += std::to_string(reinterpret_cast<std::uintptr_t>(frames[i]));
        }
        text += '\n';
    }
    return text;
}

constexpr std::string_view trace_note =
    "note: run with FLAREPIN_BACKTRACE=1 in the environment to print a call trace\n";

}  // namespace

std::string diagnostic(const error& failure) {
    std::string text =
        "thread '" + failure.thread() + "' failed (" + std::string(to_string(failure.kind())) +
        ") at " + failure.where().file_name() + ":" + std::to_string(failure.where().line()) + ":" +
        std::to_string(failure.where().column()) + ":\n" + failure.what() + "\n";
    if (!failure.hint().empty()) {
        text += "hint: " + failure.hint() + "\n";
    }
    text += failure.trace().empty() ? std::string(trace_note) : call_trace(failure.trace());
    return text;
}

std::string diagnostic(const std::exception_ptr& failure) {
    error_kind kind = error_kind::internal;
    std::string what = "a failure of unknown type";
    try {
        std::rethrow_exception(failure);
    } catch (const error& own) {
        return diagnostic(own);
    } catch (const std::bad_alloc& e) {
        kind = error_kind::out_of_memory;
        what = e.what();
    } catch (const std::system_error& e) {
        kind = error_kind::os_error;
        what = e.what();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        // Not derived from std::exception: there is no message to show.
    }
    return "thread '" + current_thread_name() + "' failed (" + std::string(to_string(kind)) +
           ") at an unknown source position:\n" + what + "\n" +
           (call_trace_wanted()
                ? "call trace: none, as the failure did not arise in this program's own code\n"
                : std::string(trace_note));
}

}  // namespace flarepin
