#pragma once
// What the settings page and the first-start guide read, and the one way the application opens
// anything outside itself (web pages and the desktop's settings).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/audio_retention.h"
#include "app/core_state.h"
#include "base/env.h"
#include "meeting_core/meeting/schedule_label.h"
#include "ports/launcher.h"
#include "store/export_settings.h"
#include "store/file_name_settings.h"
#include "store/store_error.h"

namespace sorvenda::app {

// Every user preference in the form the page shows it; the answer of "get_settings".
struct SettingsView {
    std::string default_finish_time;  // "HH:MM"
    // The next moment the local clock shows the default finish time.
    meeting::ScheduleLabel default_finish_start;
    bool launch_at_startup = false;
    store::ExportSettings export_settings;  // written as "export"
    store::FileNameSettings file_name;
    AudioRetention audio_retention = AudioRetention::Never;
    // The device name as stored; none for the system's default input device.
    std::optional<std::string> microphone;
    bool meeting_prompt = true;

    bool operator==(const SettingsView&) const = default;
};

// The keys in this order: "default_finish_time", "default_finish_start", "launch_at_startup",
// "export", "file_name", "audio_retention", "microphone", "meeting_prompt". Compact JSON text.
std::string serialize_settings_view(const SettingsView& view);

// Minutes after local midnight as "{:02}:{:02}".
std::string time_of_day_text(std::uint16_t minutes);

// The label of the next moment at which the local clock (now shifted by the offset) shows
// `minutes` after midnight: today's when it is still ahead of now, otherwise tomorrow's (a
// moment equal to now has passed).
meeting::ScheduleLabel next_time_of_day_label(std::uint16_t minutes, std::int64_t now,
                                              std::int32_t utc_offset_seconds);

// Whether start at login is registered, or the window shell's error text when it cannot tell.
using LaunchAtStartupQuery = std::function<std::expected<bool, std::string>()>;

// Gathers the view from separate reads, each under its own store lock (not one snapshot). The
// first failing settings read ends it with that error. A start-at-login state that cannot be
// read is written to standard error ("自動起動の登録の状態を読めません: {}") and reads as false.
std::expected<SettingsView, store::StoreError> read_settings_view(
    const CoreState& core, const LaunchAtStartupQuery& launch_at_startup);

// The answer of "get_onboarding": whether the first-start guide has been finished.
struct OnboardingState {
    bool done = false;
    bool operator==(const OnboardingState&) const = default;
};
// Done only when the stored value is exactly "1".
std::expected<OnboardingState, store::StoreError> read_onboarding_state(const CoreState& core);
// {"done":…}
std::string serialize_onboarding_state(const OnboardingState& state);

// The legal pages of the publisher's web site.
enum class LegalDocument {
    Tokushoho,  // 特定商取引法に基づく表記
    Terms,      // 利用規約
    Privacy,    // プライバシーポリシー
};

// The publisher's addresses, fixed in the build.
inline constexpr std::string_view kLegalPagesBaseAddress = "https://sorvenda.jp";
inline constexpr std::string_view kSupportPageAddress = "https://ko-fi.com/sorvenda";

// The failure sentences of the four open commands.
inline constexpr std::string_view kLegalDocumentOpenFailureText =
    "ブラウザで規約とポリシーを開けませんでした。しばらくしてから、もう一度試してください";
inline constexpr std::string_view kSupportPageOpenFailureText =
    "ブラウザで Ko-fi のページを開けませんでした。しばらくしてから、もう一度試してください";
inline constexpr std::string_view kSoundSettingsOpenFailureText =
    "デスクトップのサウンドの設定を開けませんでした。アプリの一覧から「設定」を開いて、「サウンド」を開いてください";
inline constexpr std::string_view kStorageSettingsOpenFailureText =
    "デスクトップのストレージの設定を開けませんでした。アプリの一覧から「ディスク使用量アナライザー」を開いてください";

// Exactly "tokushoho", "terms" or "privacy"; anything else fails with the JSON reader's
// "unknown variant `{}`, expected one of `tokushoho`, `terms`, `privacy`".
std::expected<LegalDocument, std::string> visit_legal_document(std::string_view name);
// The base address, "/" and the page's name.
std::string legal_document_address(LegalDocument document);

// The test hook: when set and not empty, it names a file to which each target is appended as
// one line instead of being opened.
inline constexpr std::string_view kOpenSettingsFileVariable = "SORVENDA_OPEN_SETTINGS_FILE";

// Why a target was not opened.
class OpenError {
  public:
    enum class Kind {
        NotHandedOn,  // the launcher could not hand the target on
        NotRecorded,  // the test hook's file could not be written
    };

    static OpenError not_handed_on(std::string_view failure_text, ports::LaunchError cause) {
        return OpenError(Kind::NotHandedOn, std::string(failure_text), std::move(cause));
    }
    static OpenError not_recorded(base::IoError cause) {
        return OpenError(Kind::NotRecorded, {}, std::move(cause));
    }

    Kind kind() const { return kind_; }
    // The launcher's error of NotHandedOn, else null.
    const ports::LaunchError* launch_error() const {
        return std::get_if<ports::LaunchError>(&cause_);
    }
    // The file error of NotRecorded, else null.
    const base::IoError* io_error() const { return std::get_if<base::IoError>(&cause_); }

    // The caller's failure sentence with the launcher's text in the detail form "{}（詳細: {}）",
    // or "開くよう頼んだことを記録できませんでした" with the file error as the detail.
    std::string message() const;

    bool operator==(const OpenError&) const = default;

  private:
    OpenError(Kind kind, std::string sentence,
              std::variant<ports::LaunchError, base::IoError> cause)
        : kind_(kind), sentence_(std::move(sentence)), cause_(std::move(cause)) {}
    Kind kind_;
    std::string sentence_;
    std::variant<ports::LaunchError, base::IoError> cause_;
};

// Opens a web address or one of the desktop's settings pages (ports::kSoundSettingsTarget,
// ports::kStorageSettingsTarget). Returns once the target has been handed on. A launcher that
// cannot hand it on fails with NotHandedOn and `failure_text`; a hook file that cannot be written
// fails with NotRecorded. Nothing is written to the error stream.
std::expected<void, OpenError> open_externally(std::string_view target,
                                               std::string_view failure_text,
                                               const base::Environment& env,
                                               ports::Launcher& launcher);
// The same with the process environment and the desktop launcher.
std::expected<void, OpenError> open_externally(std::string_view target,
                                               std::string_view failure_text);

// The publisher's pages, the desktop's sound settings and its storage view, each with its
// failure sentence.
std::expected<void, OpenError> open_legal_document(LegalDocument document);
std::expected<void, OpenError> open_support_page();
std::expected<void, OpenError> open_sound_settings();
std::expected<void, OpenError> open_storage_settings();

}  // namespace sorvenda::app
