#pragma once
// Handing a web address or a settings page of the desktop to the program that opens it.

#include <expected>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace sorvenda::ports {

// The desktop's settings pages as the rest of the program names them; a launcher knows which
// program shows each.
inline constexpr std::string_view kSoundSettingsTarget = "ms-settings:sound";
inline constexpr std::string_view kStorageSettingsTarget = "ms-settings:storagesense";

// Why a target was not handed on.
class LaunchError {
  public:
    enum class Kind {
        NotAnAddress,  // the target does not begin with a URI scheme
        NotStarted,    // the program could not be found or started
    };

    static LaunchError not_an_address(std::string target) {
        return LaunchError(Kind::NotAnAddress, std::move(target), {});
    }
    static LaunchError not_started(std::string program, base::IoError cause) {
        return LaunchError(Kind::NotStarted, std::move(program), std::move(cause));
    }

    Kind kind() const { return kind_; }
    // The target (NotAnAddress) or the program (NotStarted).
    const std::string& subject() const { return subject_; }
    // The system error of NotStarted; empty for NotAnAddress.
    const base::IoError& cause() const { return cause_; }

    // "「{}」は開けるアドレスではありません" or "{} を起動できません: {}" (program, system error).
    std::string message() const;

    bool operator==(const LaunchError&) const = default;

  private:
    LaunchError(Kind kind, std::string subject, base::IoError cause)
        : kind_(kind), subject_(std::move(subject)), cause_(std::move(cause)) {}
    Kind kind_;
    std::string subject_;
    base::IoError cause_;
};

// Opens targets outside the application. Implementations are safe to call from any thread.
class Launcher {
  public:
    virtual ~Launcher() = default;
    // Returns once the target has been handed to the program that opens it.
    virtual std::expected<void, LaunchError> open(std::string_view target) = 0;
};

}  // namespace sorvenda::ports
