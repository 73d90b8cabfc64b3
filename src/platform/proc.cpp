/*
 * Reads process details below an open /proc descriptor and holds processes through pidfds. Paths
 * are built in a fixed buffer, and one strict decimal parser serves both the stat fields and the
 * names of /proc entries. The walk over /proc hands each pid to a visitor; kill_marked_processes
 * joins the pieces by filtering on owner, taking a pidfd, searching the environment and then
 * signalling. The descriptor's offset is shared state, so a visitor must not start another walk on
 * the same descriptor.
 */
#include "platform/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>

namespace sorvenda::platform::proc {
namespace {

// "PID/NAME" relative to /proc, made without allocating.
class EntryPath {
  public:
    // The pid must be positive, since 0 would write no digit and leave a path starting with '/'.
    // Digits come out lowest first, so 4071 is stored as "1704" and copied backwards.
    EntryPath(pid_t pid, std::string_view name) noexcept {
        char digits[16];
        int n = 0;
        for (pid_t rest = pid; rest > 0 && n < 15; rest /= 10)
            digits[n++] = static_cast<char>('0' + rest % 10);
        while (n > 0)
            text_[size_++] = digits[--n];
        // An empty name leaves the bare "PID", the process's own folder, whose owner
        // kill_marked_processes looks up.
        if (!name.empty()) {
            text_[size_++] = '/';
            // The cut keeps one byte free for the closing NUL.
            for (const char c : name.substr(0, sizeof text_ - size_ - 1))
                text_[size_++] = c;
        }
        text_[size_] = '\0';
    }

    const char* c_str() const noexcept { return text_; }

  private:
    char text_[40]{};
    std::size_t size_ = 0;
};

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// A decimal number at `at`, moving past it; none without a digit there or beyond the range.
std::optional<pid_t> take_number(std::string_view text, std::size_t& at) noexcept {
    if (at >= text.size() || !is_digit(text[at]))
        return std::nullopt;
    long value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        const int digit = text[at] - '0';
        // Tested before multiplying, so the value never passes INT_MAX: after 214748364 a digit 7
        // is taken (2147483647), while 8 lowers the bound to 214748363 and gives none.
        if (value > (INT_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<pid_t>(value);
}

void skip_spaces(std::string_view text, std::size_t& at) noexcept {
    while (at < text.size() && text[at] == ' ')
        ++at;
}

// Whether the environment the process was executed with holds `entry` as one of its entries.
bool carries_entry(int proc_fd, pid_t pid, std::string_view entry) {
    base::UniqueFd fd(::openat(proc_fd, EntryPath(pid, "environ").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    // The environment's size is bounded by the system's argument limit; so is this read.
    constexpr std::size_t kMaxEnvironment = 8 << 20;
    // Entries in environ are separated by NULs. The leading one lets the first entry match a
    // needle that has a NUL on both sides, so that "X=12-3" is not found inside "X=12-31".
    std::string text(1, '\0');
    char buffer[8192];
    while (text.size() < kMaxEnvironment) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    text.push_back('\0');
    std::string needle(1, '\0');
    needle.append(entry);
    needle.push_back('\0');
    return text.find(needle) != std::string::npos;
}

}  // namespace

// For "12 (a) b) S 7 9" the last ')' is the one after b, giving state S, parent 7 and group 9.
std::optional<Stat> parse_stat(std::string_view text) noexcept {
    const std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string_view::npos)
        return std::nullopt;
    std::size_t at = close_paren + 1;
    skip_spaces(text, at);
    if (at >= text.size() || text[at] == ' ' || text[at] == '\n')
        return std::nullopt;
    Stat stat;
    stat.state = text[at++];
    skip_spaces(text, at);
    const auto parent = take_number(text, at);
    skip_spaces(text, at);
    const auto group = take_number(text, at);
    // Tests for missing numbers, not for zero: a parent of 0 is a valid answer.
    if (!parent || !group)
        return std::nullopt;
    stat.parent = *parent;
    stat.group = *group;
    return stat;
}

base::UniqueFd open_proc() noexcept {
    return base::UniqueFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<Stat> read_stat(int proc_fd, pid_t pid) noexcept {
    const int fd = ::openat(proc_fd, EntryPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The name is at most 16 bytes: the fields up to the group fit with room to spare.
    char text[512];
    ssize_t got = 0;
    do {
        got = ::read(fd, text, sizeof text);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    return parse_stat(std::string_view(text, static_cast<std::size_t>(got)));
}

pid_t pid_of_name(const char* name) noexcept {
    const std::string_view text(name);
    std::size_t at = 0;
    const auto pid = take_number(text, at);
    // The number must fill the whole name, so "12a" gives 0 just as "self" does.
    return pid && at == text.size() ? *pid : 0;
}

bool for_each_process(int proc_fd, ProcessVisitor visit, void* context) {
    ::lseek(proc_fd, 0, SEEK_SET);
    alignas(dirent64) char entries[8192];
    for (;;) {
        const ssize_t got = ::getdents64(proc_fd, entries, sizeof entries);
        if (got <= 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            // Records differ in length, so each one tells where the next begins.
            at += entry->d_reclen;
            const pid_t pid = pid_of_name(entry->d_name);
            if (pid > 0 && !visit(pid, context))
                return false;
        }
    }
}

std::expected<Pidfd, int> Pidfd::open(pid_t pid) noexcept {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return std::unexpected(errno);
    return Pidfd(fd);
}

bool Pidfd::send_signal(int sig) const noexcept {
    return ::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, 0) == 0;
}

int Pidfd::wait_until(std::chrono::steady_clock::time_point until) const noexcept {
    // A pidfd becomes readable when its process has ended.
    pollfd item{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    while (item.revents == 0) {
        // The time left is worked out anew after each poll, so interruptions don't extend the
        // wait. It is cut to whole milliseconds: with 0.6 ms left the answer is already ETIMEDOUT.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return ETIMEDOUT;
        if (::poll(&item, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

void Pidfd::reap_if_ended_child() const noexcept {
    // WNOHANG returns at once for a child still running, and the error for a process that is no
    // child is ignored.
    siginfo_t info{};
    (void)::waitid(P_PIDFD, static_cast<id_t>(fd_.get()), &info, WEXITED | WNOHANG);
}

std::vector<Pidfd> kill_marked_processes(int proc_fd, std::string_view entry, int sig) {
    const pid_t self = ::getpid();
    const uid_t uid = ::geteuid();
    std::vector<Pidfd> killed;
    for_each_process(proc_fd, [&](pid_t pid) {
        struct stat owner {};
        if (pid == self || ::fstatat(proc_fd, EntryPath(pid, "").c_str(), &owner, 0) != 0 ||
            owner.st_uid != uid)
            return true;
        auto pidfd = Pidfd::open(pid);
        // The signal goes out only after the entry was found, and only a hold whose signal was
        // sent is kept; any other pidfd closes here.
        if (pidfd && carries_entry(proc_fd, pid, entry) && pidfd->send_signal(sig))
            killed.push_back(std::move(*pidfd));
        return true;
    });
    return killed;
}

}  // namespace sorvenda::platform::proc
