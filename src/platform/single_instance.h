#pragma once
// One running instance per user. The first start listens on a Unix stream socket in a folder only
// the user can enter; a later start connects, hands over its arguments and working folder, waits
// for the first one's acknowledgement and then ends.
//
// The folder is "$XDG_RUNTIME_DIR/jp.sorvenda.app" (without XDG_RUNTIME_DIR,
// "/tmp/jp.sorvenda.app-<uid>"), the socket "instance.sock" inside it. A folder that exists but is
// a symbolic link, not a directory, not ours, or open to group or others is refused: whoever could
// place a socket there could take the hand-overs or feed us arguments. A listener also serves only
// peers of our own uid, and a second start hands over only to a listener of our own uid.
//
// The hand-over message is little-endian: u32 count, then per argument u32 length and its bytes,
// then the working folder the same way; the sender then shuts its side down. At most
// kMaxHandOverArguments arguments and kMaxHandOverBytes in all. The answer is one byte.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/errors.h"

namespace sorvenda::platform {

inline constexpr std::string_view kSingleInstanceFolderName = "jp.sorvenda.app";
inline constexpr std::string_view kSingleInstanceSocketName = "instance.sock";
inline constexpr std::string_view kSingleInstanceThreadName = "single-instance";
inline constexpr std::size_t kMaxHandOverArguments = 4096;
inline constexpr std::size_t kMaxHandOverBytes = 1024 * 1024;

// The texts of a claim's errors (for the log line of the start that failed).
inline constexpr std::string_view kSingleInstanceFolderUnsafe =
    "起動の受け渡しに使うフォルダーが自分だけのものではありません: {}";
inline constexpr std::string_view kSingleInstanceFailed = "起動の受け渡しができません: {}";
inline constexpr std::string_view kSingleInstanceNoAnswer = "起動中のソルベダが応えません";
inline constexpr std::string_view kSingleInstanceRefused =
    "起動中のソルベダが起動引数を受け取りませんでした";
inline constexpr std::string_view kSingleInstanceTooLarge = "起動引数が大きすぎて渡せません";

// Why a claim, a hand-over or the private folder failed.
class SingleInstanceError {
  public:
    enum class Kind {
        FolderUnsafe,  // the folder is a link, no folder, not ours, or open to others
        Failed,        // a system call failed
        NoAnswer,      // the running instance did not answer in time
        Refused,       // the running instance did not acknowledge the arguments
        TooLarge,      // the arguments exceed the hand-over limits
    };

    static SingleInstanceError folder_unsafe(std::filesystem::path folder) {
        return SingleInstanceError(Kind::FolderUnsafe, std::move(folder), {});
    }
    static SingleInstanceError failed(base::IoError cause) {
        return SingleInstanceError(Kind::Failed, {}, std::move(cause));
    }
    static SingleInstanceError no_answer() { return SingleInstanceError(Kind::NoAnswer, {}, {}); }
    static SingleInstanceError refused() { return SingleInstanceError(Kind::Refused, {}, {}); }
    static SingleInstanceError too_large() { return SingleInstanceError(Kind::TooLarge, {}, {}); }

    Kind kind() const { return kind_; }
    // The refused folder of FolderUnsafe; empty for the others.
    const std::filesystem::path& folder() const { return folder_; }
    // The system error of Failed; empty for the others.
    const base::IoError& cause() const { return cause_; }

    // kSingleInstanceFolderUnsafe with the folder, kSingleInstanceFailed with the system error,
    // kSingleInstanceNoAnswer, kSingleInstanceRefused or kSingleInstanceTooLarge.
    std::string message() const;

    bool operator==(const SingleInstanceError&) const = default;

  private:
    SingleInstanceError(Kind kind, std::filesystem::path folder, base::IoError cause)
        : kind_(kind), folder_(std::move(folder)), cause_(std::move(cause)) {}
    Kind kind_;
    std::filesystem::path folder_;
    base::IoError cause_;
};

struct HandOver {
    std::vector<std::string> args;  // the second start's arguments, program path included
    std::string working_dir;

    bool operator==(const HandOver&) const = default;
};

// The message for a hand-over; TooLarge when it exceeds the limits.
std::expected<std::string, SingleInstanceError> encode_hand_over(std::span<const std::string> args,
                                                                 std::string_view working_dir);
// None unless `bytes` is exactly one message within the limits.
std::optional<HandOver> decode_hand_over(std::string_view bytes);

// Where the socket's folder is; nothing is checked or created.
std::filesystem::path single_instance_folder(const base::Environment& env);
// The same folder made ready for use: created (mode 0700) when missing, and refused when it is not
// a folder of ours that only we can enter. Other private files of the running program (the tray's
// images) live there too.
std::expected<std::filesystem::path, SingleInstanceError> private_runtime_folder(
    const base::Environment& env);

// Called on the listener's thread, once per accepted hand-over, after it was acknowledged. It must
// not block for long (the shell passes the work on to its main loop); an exception it throws is
// logged and the listener goes on.
using SecondStartCallback =
    std::function<void(std::vector<std::string> args, std::string working_dir)>;

struct SingleInstanceTimeouts {
    // How long a second start waits to connect, send and be answered.
    std::chrono::milliseconds acknowledgement{5000};
    // How long the listener waits for one connection's whole message.
    std::chrono::milliseconds receive{2000};
};

// The first start's listener: owns the socket, the thread that serves it, and the socket file.
// Move-only; destroying it stops and joins the thread, then removes the socket file if it is still
// the one it made.
class SingleInstanceListener {
  public:
    SingleInstanceListener(SingleInstanceListener&&) noexcept;
    SingleInstanceListener& operator=(SingleInstanceListener&&) noexcept;
    ~SingleInstanceListener();

    const std::filesystem::path& socket_path() const;

    struct Impl;

  private:
    friend struct ListenerAccess;
    explicit SingleInstanceListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

enum class Claim { First, HandedOver };

struct ClaimResult {
    Claim claim = Claim::First;
    // Present exactly when `claim` is First.
    std::optional<SingleInstanceListener> listener;
};

// Makes this start the first one (a listener that calls `on_second_start`), or hands `args` and
// `working_dir` over to the running one. A socket file that nobody listens on is replaced. Starts
// claiming at the same moment are serialised by a lock file beside the socket, so exactly one
// becomes first; a claim may therefore wait while another start hands over (at most about
// `timeouts.acknowledgement`). An error means neither happened.
std::expected<ClaimResult, SingleInstanceError> claim_or_hand_over(
    const base::Environment& env, std::span<const std::string> args,
    const std::filesystem::path& working_dir, SecondStartCallback on_second_start,
    SingleInstanceTimeouts timeouts = {});

}  // namespace sorvenda::platform
