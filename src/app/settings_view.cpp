/*
 * Gathers the settings for the page, writes them as JSON, and opens targets outside the
 * application. The view is filled by one read after another, with store failures ending it and a
 * failed start-at-login query only logged. Every open command passes a target and its own failure
 * sentence to open_externally, which either appends the target to the hook file or hands it to a
 * launcher. The finish time goes through minutes after midnight, from which both its text and its
 * next occurrence are derived.
 */
#include "app/settings_view.h"

#include <fcntl.h>

#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/civil_date.h"
#include "base/errors.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "base/unique_fd.h"
#include "meeting_core/meeting/schedule_label_json.h"
#include "platform/launcher.h"
#include "store/settings.h"
#include "store/settings_json.h"

namespace sorvenda::app {
namespace {

constexpr base::Logger kLog{"app"};

using Json = nlohmann::ordered_json;
namespace keys = store::setting_keys;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::string_view kLegalDocumentNames = "`tokushoho`, `terms`, `privacy`";

void write_file_name_field(Json& out, const store::FileNameSettings& settings) {
    out["file_name"] = store::serialize_file_name_settings(settings);
}

void write_audio_retention_field(Json& out, AudioRetention retention) {
    out["audio_retention"] = std::string(audio_retention_name(retention));
}

// Appends the whole text; a short write is retried, an error ends it.
std::expected<void, base::IoError> append_line(const std::string& path, std::string_view line) {
    // O_APPEND keeps the targets of earlier opens, and O_CREAT lets the hook name a file that does
    // not exist yet.
    auto fd = base::open_fd(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!fd)
        return std::unexpected(fd.error());
    const std::string text = fmt::format("{}\n", line);
    if (auto written = base::write_all(fd->get(), std::as_bytes(std::span(text))); !written)
        return std::unexpected(written.error());
    // A failed close can be the write's own failure (on network file systems).
    return fd->close();
}

}  // namespace

std::string serialize_settings_view(const SettingsView& view) {
    // The order of the assignments, including the two helper calls, fixes the key order of the
    // text.
    Json out = Json::object();
    out["default_finish_time"] = view.default_finish_time;
    out["default_finish_start"] = meeting::serialize_schedule_label(view.default_finish_start);
    out["launch_at_startup"] = view.launch_at_startup;
    out["export"] = store::serialize_export_settings(view.export_settings);
    write_file_name_field(out, view.file_name);
    write_audio_retention_field(out, view.audio_retention);
    out["microphone"] = base::json_or_null(view.microphone);
    out["meeting_prompt"] = view.meeting_prompt;
    return base::dump_json_compact(out);
}

std::string time_of_day_text(std::uint16_t minutes) {
    // Minutes are not range-checked: 1320 gives "22:00" and 5 gives "00:05", but 1440 would give
    // "24:00". Callers pass a time within one day.
    return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

meeting::ScheduleLabel next_time_of_day_label(std::uint16_t minutes, std::int64_t now,
                                              std::int32_t utc_offset_seconds) {
    const std::int64_t local = now + utc_offset_seconds;
    // Flooring finds the midnight at or before the local time even for negative values: local -1
    // gives -86,400, where plain division would give 0, a midnight still to come.
    const std::int64_t midnight = base::floor_div(local, kSecondsPerDay) * kSecondsPerDay;
    const std::int64_t candidate = midnight + std::int64_t{minutes} * 60;
    // The comparison is in local time, and the offset comes off again for the result. With now
    // 1,700,000,000 and offset 32,400, local time is 07:13:20: minutes 1320 is still ahead and
    // gives 1,700,053,200, while minutes 420 has passed and moves to the next day, 1,700,085,600.
    const std::int64_t at = candidate > local ? candidate - utc_offset_seconds
                                              : candidate + kSecondsPerDay - utc_offset_seconds;
    return meeting::schedule_label(at, now, utc_offset_seconds);
}

std::expected<SettingsView, store::StoreError> read_settings_view(
    const CoreState& core, const LaunchAtStartupQuery& launch_at_startup) {
    SettingsView view;

    // Read before the start-at-login query, so a store failure here returns without asking the
    // window shell.
    auto finish = read_default_finish_time(core);
    if (!finish)
        return std::unexpected(std::move(finish.error()));

    // This state does not come from the store, so failing to read it must not keep the page from
    // showing the other settings.
    if (auto registered = launch_at_startup(); registered) {
        view.launch_at_startup = *registered;
    } else {
        kLog.warning("自動起動の登録の状態を読めません: {}", registered.error());
        view.launch_at_startup = false;
    }

    view.default_finish_time = time_of_day_text(*finish);
    // The label is relative to the clock at this read; it goes stale once that moment passes, and
    // a fresh view is needed.
    view.default_finish_start =
        next_time_of_day_label(*finish, core.ports.clock->now(), core.ports.clock->utc_offset());

    auto exported = store::read_export_settings(core.store);
    if (!exported)
        return std::unexpected(std::move(exported.error()));
    view.export_settings = std::move(*exported);

    auto file_name = store::read_file_name_settings(core.store);
    if (!file_name)
        return std::unexpected(std::move(file_name.error()));
    view.file_name = std::move(*file_name);

    auto retention = read_audio_retention(core);
    if (!retention)
        return std::unexpected(std::move(retention.error()));
    view.audio_retention = *retention;

    auto microphone = store::read_setting(core.store, keys::kMicrophone);
    if (!microphone)
        return std::unexpected(std::move(microphone.error()));
    // The stored text is interpreted by the store's own helper, as is the meeting prompt's below,
    // so the meaning of a missing value is decided there and not here.
    view.microphone = store::microphone_from_setting(*microphone);

    auto prompt = store::read_setting(core.store, keys::kMeetingPrompt);
    if (!prompt)
        return std::unexpected(std::move(prompt.error()));
    view.meeting_prompt = store::meeting_prompt_from_setting(*prompt);

    return view;
}

std::expected<OnboardingState, store::StoreError> read_onboarding_state(const CoreState& core) {
    auto stored = store::read_setting(core.store, keys::kOnboardingDone);
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    return OnboardingState{store::onboarding_done_from_setting(*stored)};
}

std::string serialize_onboarding_state(const OnboardingState& state) {
    Json out = Json::object();
    out["done"] = state.done;
    return base::dump_json_compact(out);
}

std::expected<LegalDocument, std::string> visit_legal_document(std::string_view name) {
    if (name == "tokushoho")
        return LegalDocument::Tokushoho;
    if (name == "terms")
        return LegalDocument::Terms;
    if (name == "privacy")
        return LegalDocument::Privacy;
    // The name is compared exactly, so a different case or surrounding space also ends here. The
    // list in the text is a constant of its own and has to grow along with the comparisons above.
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of {}", name, kLegalDocumentNames));
}

std::string legal_document_address(LegalDocument document) {
    // The starting value only matters for an enum value outside the three cases; each case sets
    // its own page.
    std::string_view page = "commercial_disclosure.html";
    switch (document) {
        case LegalDocument::Tokushoho:
            page = "commercial_disclosure.html";
            break;
        case LegalDocument::Terms:
            page = "terms-of-service.html";
            break;
        case LegalDocument::Privacy:
            page = "privacy-policy.html";
            break;
    }
    return fmt::format("{}/{}", kLegalPagesBaseAddress, page);
}

std::string OpenError::message() const {
    switch (kind_) {
        case Kind::NotHandedOn:
            // The two factories pair each kind with its cause and the constructor is private, so
            // the std::get calls here find the type they ask for.
            return base::with_text_detail(sentence_,
                                          std::get<ports::LaunchError>(cause_).message());
        case Kind::NotRecorded:
            return base::with_io_detail("開くよう頼んだことを記録できませんでした",
                                        std::get<base::IoError>(cause_));
    }
    return {};
}

std::expected<void, OpenError> open_externally(std::string_view target,
                                               std::string_view failure_text,
                                               const base::Environment& env,
                                               ports::Launcher& launcher) {
    // The hook is checked first and returns either way, so the launcher is never called while it
    // is set, even when the file cannot be written.
    if (auto hook = env.get(std::string(kOpenSettingsFileVariable))) {
        if (auto appended = append_line(*hook, target); !appended)
            return std::unexpected(OpenError::not_recorded(std::move(appended.error())));
        return {};
    }
    // The caller's sentence is copied into the error only on failure, so the view needs to live no
    // longer than this call.
    if (auto opened = launcher.open(target); !opened)
        return std::unexpected(OpenError::not_handed_on(failure_text, std::move(opened.error())));
    return {};
}

std::expected<void, OpenError> open_externally(std::string_view target,
                                               std::string_view failure_text) {
    platform::DesktopLauncher launcher;
    return open_externally(target, failure_text, base::Environment::process(), launcher);
}

std::expected<void, OpenError> open_legal_document(LegalDocument document) {
    // The address is a temporary string that lives until the call returns, which is long enough
    // for the view passed on.
    return open_externally(legal_document_address(document), kLegalDocumentOpenFailureText);
}

std::expected<void, OpenError> open_support_page() {
    return open_externally(kSupportPageAddress, kSupportPageOpenFailureText);
}

std::expected<void, OpenError> open_sound_settings() {
    // The target is a constant of the ports layer, so the launcher, not this code, decides how the
    // desktop page is reached.
    return open_externally(ports::kSoundSettingsTarget, kSoundSettingsOpenFailureText);
}

std::expected<void, OpenError> open_storage_settings() {
    return open_externally(ports::kStorageSettingsTarget, kStorageSettingsOpenFailureText);
}

}  // namespace sorvenda::app
