#pragma once
// The program's log: one line on standard error per event, in the "what failed: cause" form the
// background failures use. Each file names its module (its folder) once, as
// `constexpr base::Logger kLog{"app"};` (so it is one of its library's SEPARATE_FILES, which are
// not compiled together with the others), and every event carries that module and a level.
//
// The line is the event's text and a newline, nothing more: the texts are read by people and by
// tests as they stand, so the module and the level are not printed. format_log_line is the one
// place that decides the line's bytes.
//
// Thread-safe: a line goes out whole, in one locked write, so lines of different threads never
// interleave. Logging never throws; a line that cannot be formatted or written is lost.
//
// Not for async-signal-safe code (between fork and exec, the child keeper, signal handlers): the
// logger allocates and takes a lock, so those places keep their raw write(2).

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace sorvenda::base {

enum class LogLevel { info, warning, error };

struct LogEvent {
    std::string_view module;
    LogLevel level;
    std::string_view text;
};

// The bytes one event writes.
std::string format_log_line(const LogEvent& event);

// Writes the event's line to standard error.
void write_log(const LogEvent& event) noexcept;

class Logger {
  public:
    constexpr explicit Logger(std::string_view module) noexcept : module_(module) {}

    std::string_view module() const noexcept { return module_; }

    void info(std::string_view text) const noexcept { log(LogLevel::info, text); }
    void warning(std::string_view text) const noexcept { log(LogLevel::warning, text); }
    void error(std::string_view text) const noexcept { log(LogLevel::error, text); }

    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const noexcept {
        log_formatted(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const noexcept {
        log_formatted(LogLevel::warning, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const noexcept {
        log_formatted(LogLevel::error, format, std::forward<Args>(args)...);
    }

    void log(LogLevel level, std::string_view text) const noexcept {
        write_log({.module = module_, .level = level, .text = text});
    }

  private:
    template <typename... Args>
    void log_formatted(LogLevel level, fmt::format_string<Args...> format,
                       Args&&... args) const noexcept {
        // A runtime template may be malformed and formatting allocates: either loses the line,
        // never the caller's work.
        try {
            log(level, fmt::format(format, std::forward<Args>(args)...));
        } catch (...) {
        }
    }

    std::string_view module_;
};

}  // namespace sorvenda::base
