/*
 * Lets one start become the listening instance and has later starts send it their arguments and
 * working folder over a Unix socket. claim_or_hand_over takes a file lock and tries to connect: if
 * someone answers it sends the encoded message and waits for a one-byte acknowledgement, otherwise
 * it binds the socket and starts a listener thread. That thread serves one connection at a time:
 * it decodes the message, acknowledges it, then runs the callback. Destroying the listener signals
 * an eventfd, which the thread watches in its waits, and joins the thread.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/log.h"
#include "base/unique_fd.h"

namespace sorvenda::platform {
namespace {

constexpr std::string_view kLockFileName = "instance.lock";
constexpr int kListenBacklog = 16;
constexpr std::uint8_t kAcknowledgement = 1;

using base::UniqueFd;

// Reads errno, so it must be called before anything else can change it.
SingleInstanceError failed_errno() {
    return SingleInstanceError::failed(base::IoError::from_errno(errno));
}

constexpr base::Logger kLog{"platform"};

// Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Takes a u32 from the front of `in`; false when fewer than four bytes are left.
bool take_u32(std::string_view& in, std::uint32_t& value) {
    if (in.size() < 4)
        return false;
    value = 0;
    // The step through unsigned char matters where char is signed: a byte FF would otherwise widen
    // to FFFFFFFF and overwrite the higher bytes.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

// Reads a length and then that many bytes. A length of 5 with 3 bytes left fails; the length
// itself is already consumed by then, so a caller has to give up on the whole message.
bool take_text(std::string_view& in, std::string& text) {
    std::uint32_t length = 0;
    if (!take_u32(in, length) || length > in.size())
        return false;
    text.assign(in.substr(0, length));
    in.remove_prefix(length);
    return true;
}

// The kernel supplies these credentials, not the peer's message. Both ends ask: the sender before
// it sends its arguments, the listener before it reads.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred &&
           cred.uid == ::geteuid();
}

std::expected<sockaddr_un, SingleInstanceError> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& native = path.native();
    // The path needs room for its terminating null, hence >=: with the 108 bytes Linux has here,
    // 107 characters still fit.
    if (native.size() >= sizeof address.sun_path)
        return std::unexpected(
            SingleInstanceError::failed(base::IoError::from_errno(ENAMETOOLONG)));
    std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
    return address;
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 µs. The kernel takes zero for both as no time limit at all.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Creates the folder when missing and checks that only we can use it.
std::expected<void, SingleInstanceError> ensure_private_folder(
    const std::filesystem::path& folder) {
    // A folder that exists already is no error, but it has to pass the checks below like a new
    // one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(failed_errno());
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test.
    if (::lstat(folder.c_str(), &st) != 0)
        return std::unexpected(failed_errno());
    // 077 covers every right of group and others: 0700 passes, 0750 leaves 050 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::unexpected(SingleInstanceError::folder_unsafe(folder));
    return {};
}

std::expected<void, SingleInstanceError> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE could end the
        // process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // On this blocking socket EAGAIN means that the SO_SNDTIMEO time ran out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::unexpected(SingleInstanceError::no_answer());
        if (n < 0)
            return std::unexpected(failed_errno());
        // send may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Sends the message over a connected socket and waits for the answer.
std::expected<void, SingleInstanceError> hand_over(int fd, std::string_view message) {
    if (!peer_is_us(fd))
        return std::unexpected(SingleInstanceError::failed(
            base::IoError::other("the listening instance belongs to another user")));
    if (auto sent = send_all(fd, message); !sent)
        return sent;
    ::shutdown(fd, SHUT_WR);
    // The shutdown above marks the end of the message. read_message returns only when recv gives
    // 0, so without it both sides would wait until one timed out.
    for (;;) {
        std::uint8_t answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 1 && answer == kAcknowledgement)
            return {};
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::unexpected(SingleInstanceError::no_answer());
        if (n < 0)
            return std::unexpected(failed_errno());
        // Reached when the other side closed without answering, as serve does for a message it
        // cannot decode, or sent some other byte.
        return std::unexpected(SingleInstanceError::refused());
    }
}

}  // namespace

std::string SingleInstanceError::message() const {
    switch (kind_) {
        case Kind::FolderUnsafe:
            return fmt::format(fmt::runtime(kSingleInstanceFolderUnsafe), folder_.string());
        case Kind::Failed:
            return fmt::format(fmt::runtime(kSingleInstanceFailed), cause_.text());
        case Kind::NoAnswer:
            return std::string(kSingleInstanceNoAnswer);
        case Kind::Refused:
            return std::string(kSingleInstanceRefused);
        case Kind::TooLarge:
            return std::string(kSingleInstanceTooLarge);
    }
    return {};
}

// The message is the argument count, then each argument as length and bytes, then the working
// folder in the same form. decode_hand_over reads exactly this order, so the two must change
// together.
std::expected<std::string, SingleInstanceError> encode_hand_over(std::span<const std::string> args,
                                                                 std::string_view working_dir) {
    // The 8 are the count and the folder's length field, 4 bytes each. For "a", "bc" and folder
    // "/x" the total is 8 + 2 + 5 + 6 = 21.
    std::size_t total = 8 + working_dir.size();
    for (const auto& arg : args)
        total += 4 + arg.size();
    // The decoder applies the same limits, so a message too large is refused here before anything
    // is sent.
    if (args.size() > kMaxHandOverArguments || total > kMaxHandOverBytes)
        return std::unexpected(SingleInstanceError::too_large());
    std::string message;
    message.reserve(total);
    put_u32(message, static_cast<std::uint32_t>(args.size()));
    for (const auto& arg : args) {
        put_u32(message, static_cast<std::uint32_t>(arg.size()));
        message += arg;
    }
    put_u32(message, static_cast<std::uint32_t>(working_dir.size()));
    message += working_dir;
    return message;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
    if (bytes.size() > kMaxHandOverBytes)
        return std::nullopt;
    std::uint32_t count = 0;
    // The count comes from the peer. Bounding it before the resize keeps a four-byte message from
    // asking for billions of strings.
    if (!take_u32(bytes, count) || count > kMaxHandOverArguments)
        return std::nullopt;
    HandOver hand_over;
    hand_over.args.resize(count);
    for (auto& arg : hand_over.args) {
        if (!take_text(bytes, arg))
            return std::nullopt;
    }
    // The message has to end exactly here; leftover bytes make it invalid.
    if (!take_text(bytes, hand_over.working_dir) || !bytes.empty())
        return std::nullopt;
    return hand_over;
}

std::filesystem::path single_instance_folder(const base::Environment& env) {
    if (auto runtime = env.get("XDG_RUNTIME_DIR"))
        return std::filesystem::path(*runtime) / kSingleInstanceFolderName;
    // /tmp is shared by all users, so the user id is part of the name, for example ending in
    // "-1000".
    return std::filesystem::path("/tmp") /
           fmt::format("{}-{}", kSingleInstanceFolderName, ::geteuid());
}

// Creates only the last folder level; its parent must exist already.
std::expected<std::filesystem::path, SingleInstanceError> private_runtime_folder(
    const base::Environment& env) {
    auto folder = single_instance_folder(env);
    if (auto ready = ensure_private_folder(folder); !ready)
        return std::unexpected(ready.error());
    return folder;
}

// The listener thread works on this object through a raw pointer, so it stays at one heap address
// while the listener that owns it is moved. The fields are filled before the thread starts and
// need no lock for that reason.
struct SingleInstanceListener::Impl {
    UniqueFd listen_fd;
    UniqueFd stop_fd;  // an eventfd; readable once the owner wants the thread to end
    std::filesystem::path socket_path;
    // Device and inode identify the socket file this instance bound, so that the destructor can
    // tell it from a later file at the same path.
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    SecondStartCallback callback;
    std::chrono::milliseconds receive_timeout{};
    std::thread thread;

    // Waits for a callback that is still running. It must not run on the listener thread, so the
    // callback must not destroy the listener: a thread cannot join itself.
    ~Impl() {
        // There is no thread when claim_or_hand_over gave up early; then only the socket file may
        // need removing.
        if (thread.joinable()) {
            // An eventfd takes writes of 8 bytes. Nobody reads the value back, so the descriptor
            // stays readable and every later poll sees the stop.
            const std::uint64_t one = 1;
            (void)base::write_all(stop_fd.get(), std::as_bytes(std::span(&one, 1)));
            thread.join();
        }
        // Another instance may have replaced a file we thought stale; leave its socket alone.
        struct stat st {};
        if (::lstat(socket_path.c_str(), &st) == 0 && st.st_dev == socket_dev &&
            st.st_ino == socket_ino)
            ::unlink(socket_path.c_str());
    }

    bool stop_requested() const {
        pollfd fd{stop_fd.get(), POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    // Waits until `fd` has `events` or the stop; false on the stop, a time-out or an error.
    bool wait_for(int fd, short events, int timeout_ms) const {
        // A timeout_ms of -1 waits without limit. A stop wins even when fd is ready at the same
        // moment.
        pollfd fds[2] = {{fd, events, 0}, {stop_fd.get(), POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeout_ms);
            if (n < 0 && errno == EINTR)
                continue;
            // Any event on fd counts, also a hang-up or an error that was not asked for; the recv
            // or accept that follows finds out which it is.
            return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
        }
    }

    // Reads until the peer shuts its side down; none past the size limit, the time-out or stop.
    std::optional<std::string> read_message(int fd) const {
        // One deadline covers the whole message, so a peer that sends a byte now and then cannot
        // renew its time with each one.
        const auto deadline = std::chrono::steady_clock::now() + receive_timeout;
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !wait_for(fd, POLLIN, static_cast<int>(left.count())))
                return std::nullopt;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Nothing was read; the loop goes back to the deadline check instead of giving up.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                return bytes;
            bytes.append(buffer, static_cast<std::size_t>(n));
            // Checked after each piece, so the buffer exceeds the limit by at most one read of
            // 16384 bytes before the message is dropped.
            if (bytes.size() > kMaxHandOverBytes)
                return std::nullopt;
        }
    }

    // Owns the connection, so each early return closes it without an acknowledgement and the
    // sender's hand-over fails.
    void serve(UniqueFd connection) {
        if (!peer_is_us(connection.get()))
            return;
        auto bytes = read_message(connection.get());
        if (!bytes)
            return;
        auto message = decode_hand_over(*bytes);
        if (!message) {
            kLog.warning("受け取った起動引数を読めません: 形が正しくありません");
            return;
        }
        const std::uint8_t answer = kAcknowledgement;
        // Acknowledged before the callback runs, so the sender does not wait for it. The answer
        // confirms that the message was understood, not that it was acted on; if it cannot be
        // sent, the callback is skipped.
        if (::send(connection.get(), &answer, 1, MSG_NOSIGNAL) != 1)
            return;
        // Closed now, so the connection is not kept open for as long as the callback takes.
        connection.reset();
        // An exception that left the thread's function would end the whole process.
        try {
            callback(std::move(message->args), std::move(message->working_dir));
        } catch (const std::exception& e) {
            kLog.error("起動の受け渡しを扱えません: {}", e.what());
        } catch (...) {
            kLog.error("起動の受け渡しを扱えません: 不明なエラー");
        }
    }

    void run() {
        // Linux accepts at most 15 characters; with a longer name the call fails and the thread
        // keeps its old one.
        pthread_setname_np(pthread_self(), std::string(kSingleInstanceThreadName).c_str());
        for (;;) {
            // Without a time limit, false means the stop or a failed poll, and stop_requested
            // tells them apart.
            if (!wait_for(listen_fd.get(), POLLIN, -1)) {
                if (stop_requested())
                    return;
                continue;
            }
            // Non-blocking, so that serve waits only in wait_for, which also notices the stop; a
            // blocking recv would hold up the destructor.
            UniqueFd connection(
                ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                const int err = errno;
                // These concern a single attempt, such as a peer that left before it was accepted,
                // and need neither a warning nor a pause.
                if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED)
                    continue;
                kLog.warning("起動の受け渡しを受けられません: {}",
                             base::IoError::from_errno(err).text());
                // Out of descriptors and the like: give it a moment instead of spinning.
                pollfd stop{stop_fd.get(), POLLIN, 0};
                // Pauses up to 100 ms but ends at once on a stop.
                if (::poll(&stop, 1, 100) > 0)
                    return;
                continue;
            }
            // Runs to its end before the next accept, so callbacks never overlap; further starts
            // wait in the backlog meanwhile.
            serve(std::move(connection));
        }
    }
};

struct ListenerAccess {
    static SingleInstanceListener make(std::unique_ptr<SingleInstanceListener::Impl> impl) {
        return SingleInstanceListener(std::move(impl));
    }
};

SingleInstanceListener::SingleInstanceListener(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it. Move assignment destroys the Impl held before, which stops its thread.
SingleInstanceListener::SingleInstanceListener(SingleInstanceListener&&) noexcept = default;
SingleInstanceListener& SingleInstanceListener::operator=(SingleInstanceListener&&) noexcept =
    default;
SingleInstanceListener::~SingleInstanceListener() = default;

// Must not be called on a listener that was moved from, as impl_ is null then.
const std::filesystem::path& SingleInstanceListener::socket_path() const {
    return impl_->socket_path;
}

std::expected<ClaimResult, SingleInstanceError> claim_or_hand_over(
    const base::Environment& env, std::span<const std::string> args,
    const std::filesystem::path& working_dir, SecondStartCallback on_second_start,
    SingleInstanceTimeouts timeouts) {
    // Encoded before anything else, so arguments that are too large fail even when this start
    // would have been the first.
    auto message = encode_hand_over(args, working_dir.native());
    if (!message)
        return std::unexpected(message.error());
    const auto ready = private_runtime_folder(env);
    if (!ready)
        return std::unexpected(ready.error());
    const std::filesystem::path& folder = *ready;
    const auto socket_path = folder / kSingleInstanceSocketName;
    auto address = socket_address(socket_path);
    if (!address)
        return std::unexpected(address.error());

    // Held until this start is either listening or done handing over, so that of two starts at
    // the same moment the second always finds the first listening.
    UniqueFd lock(
        ::open((folder / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock)
        return std::unexpected(failed_errno());
    // Blocks while another start is deciding. Closing the descriptor on return releases the lock.
    // The file itself is left in place: if it were removed, two starts could each lock a different
    // file.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::unexpected(failed_errno());
    }

    // Only an address in use at bind leads to a second attempt. on_second_start is moved only
    // after bind has succeeded, so the second attempt still has it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client)
            return std::unexpected(failed_errno());
        // The send time-out also limits connect, which waits when the listener's backlog is full.
        set_timeout(client.get(), SO_SNDTIMEO, timeouts.acknowledgement);
        set_timeout(client.get(), SO_RCVTIMEO, timeouts.acknowledgement);
        int connected;
        do {
            connected = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address),
                                  sizeof *address);
        } while (connected != 0 && errno == EINTR);
        if (connected == 0) {
            if (auto done = hand_over(client.get(), *message); !done)
                return std::unexpected(done.error());
            return ClaimResult{Claim::HandedOver, std::nullopt};
        }
        // The backlog stayed full for the whole time-out: an instance exists but is not accepting.
        if (errno == EAGAIN)
            return std::unexpected(SingleInstanceError::no_answer());
        // ECONNREFUSED means a socket file with no listener behind it, ENOENT no file at all. Both
        // make this start the first; other errors leave that open, so it stops.
        if (errno != ECONNREFUSED && errno != ENOENT)
            return std::unexpected(failed_errno());
        // Nobody listens: a socket file left by a run that ended without removing it.
        if (errno == ECONNREFUSED && ::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(failed_errno());

        auto impl = std::make_unique<SingleInstanceListener::Impl>();
        impl->listen_fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!impl->listen_fd)
            return std::unexpected(failed_errno());
        if (::bind(impl->listen_fd.get(), reinterpret_cast<const sockaddr*>(&*address),
                   sizeof *address) != 0) {
            if (errno == EADDRINUSE)
                continue;  // someone else got there first: hand over to them
            return std::unexpected(failed_errno());
        }
        impl->socket_path = socket_path;
        // Remembered for ~Impl, which removes the file only if it is still this one.
        struct stat st {};
        if (::lstat(socket_path.c_str(), &st) == 0) {
            impl->socket_dev = st.st_dev;
            impl->socket_ino = st.st_ino;
        }
        // Between bind and listen a connect is refused, which another start would take for a
        // leftover file and delete. The lock held here prevents that.
        if (::listen(impl->listen_fd.get(), kListenBacklog) != 0)
            return std::unexpected(failed_errno());
        impl->stop_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        if (!impl->stop_fd)
            return std::unexpected(failed_errno());
        impl->callback = std::move(on_second_start);
        impl->receive_timeout = timeouts.receive;
        try {
            // Started last, since run uses both descriptors, the callback and the time-out at
            // once.
            impl->thread = std::thread([raw = impl.get()] { raw->run(); });
        } catch (const std::system_error& e) {
            // The destructor of impl finds no joinable thread and just removes the socket file.
            return std::unexpected(
                SingleInstanceError::failed(base::IoError::from_error_code(e.code())));
        }
        return ClaimResult{Claim::First, ListenerAccess::make(std::move(impl))};
    }
    // Both attempts found the address taken at bind although nobody had answered the connect.
    return std::unexpected(SingleInstanceError::failed(base::IoError::from_errno(EADDRINUSE)));
}

}  // namespace sorvenda::platform
