#include "app/default_ports.h"

#include <string>
#include <utility>

#include "ai_parts/fetcher.h"
#include "ai_parts/manifest.h"
#include "ai_parts/readiness.h"
#include "audio_import/audio_picker.h"
#include "base/env.h"
#include "echo/echo_removal.h"
#include "minutes_llm/server_job.h"
#include "platform/clock.h"
#include "platform/probes.h"
#include "platform/process_group.h"
#include "platform/pulse_audio_host.h"
#include "platform/pulse_mic_users.h"
#include "ports/readiness_gates.h"
#include "recognition/paths.h"

namespace sorvenda::app {
namespace {

using ports::WorkError;

// Holds the canceller state that the free function needs, so that callers see only the port's
// interface.
class EchoRemovalPort final : public ports::EchoRemover {
  public:
    std::expected<void, WorkError> remove_echo(const std::filesystem::path& own_wav,
                                               const std::filesystem::path& remote_wav,
                                               std::span<const ports::TimingRecord> own_timing,
                                               std::span<const ports::TimingRecord> remote_timing,
                                               const std::filesystem::path& output,
                                               ports::StageReporter& reporter) override {
        return echo::remove_echo(state_, own_wav, remote_wav, own_timing, remote_timing, output,
                                 reporter);
    }

  private:
    // Handed to every call on this port, so it carries over from one removal to the next and lives
    // as long as the port.
    echo::EchoCancellerState state_;
};

// Readiness over a manager of its own, for a core made without setup's manager.
class OwnManagerReadiness final : public ports::PartsReadiness {
  public:
    explicit OwnManagerReadiness(std::shared_ptr<const ai_parts::PartsManager> manager)
        : manager_(std::move(manager)) {}
    bool transcriber_parts_ready() override { return ai_parts::transcriber_parts_ready(*manager_); }
    bool minutes_parts_ready() override { return ai_parts::minutes_parts_ready(*manager_); }

  private:
    std::shared_ptr<const ai_parts::PartsManager> manager_;
};

// The model is wrapped in its gate here, so the caller gets no ungated pointer to it. Paths come
// from the process environment and `data_dir`.
std::shared_ptr<ports::MinutesModel> local_minutes_model(
    const std::filesystem::path& data_dir, std::shared_ptr<ports::PartsReadiness> parts) {
    const recognition::PathSettings settings(data_dir, base::Environment::process());
    return ports::minutes_model_gate(
        std::make_shared<minutes_llm::LlmMinutesModel>(
            settings, std::make_shared<platform::ProcessGroupStarter>()),
        std::move(parts));
}

// One class for two interfaces, so that a single object can fill both the clipboard and the dialog
// places. Callers get an ordinary error result instead of having to test for a null port.
class UnavailableDesktop final : public ports::Clipboard, public ports::FileDialogs {
  public:
    std::expected<void, WorkError> put_text_on_clipboard(std::string_view) override {
        return std::unexpected(WorkError::not_ready());
    }
    std::expected<std::optional<std::filesystem::path>, WorkError> save_file_dialog(
        std::string_view, ports::ExportFormat) override {
        return std::unexpected(WorkError::not_ready());
    }
    std::expected<std::optional<std::filesystem::path>, WorkError> pick_folder_dialog() override {
        return std::unexpected(WorkError::not_ready());
    }
    // The test hook answers without a dialog; the dialog itself belongs to the window shell.
    std::expected<std::optional<std::filesystem::path>, WorkError> choose_audio_file() override {
        // The lambda spells out its return type because its only return statement would otherwise
        // make it std::unexpected, not the std::expected that a dialog result is.
        return audio_import::choose_audio_file(
            base::Environment::process(),
            []() -> std::expected<std::optional<std::filesystem::path>, WorkError> {
                return std::unexpected(WorkError::not_ready());
            });
    }
};

// Takes the place of a null notifier, so code holding the port can call it without a test.
class SilentNotifier final : public ports::Notifier {
  public:
    void notify(std::string_view, std::string_view) override {}
};

}  // namespace

ports::ServicePorts make_service_ports(const std::filesystem::path& data_dir,
                                       std::shared_ptr<ports::Notifier> notifier,
                                       std::shared_ptr<ports::MinutesModel> minutes_model,
                                       std::shared_ptr<ports::PartsReadiness> parts) {
    // One object behind both the transcriber and the voice grouper. It gets a process starter,
    // unlike the settings made for the manager below.
    auto speech = std::make_shared<recognition::PathSettings>(
        data_dir, base::Environment::process(), std::make_shared<platform::ProcessGroupStarter>());
    // Must come before the gates are made: they take `parts` as it is at that moment.
    if (!parts) {
        const recognition::PathSettings paths(data_dir, base::Environment::process());
        // The four nulls stand where make_parts_manager passes the fetcher, the disk and memory
        // probes and the recording test. This manager is used here only to answer the two
        // readiness questions.
        parts = std::make_shared<OwnManagerReadiness>(
            ai_parts::new_parts_manager(data_dir, ai_parts::empty_manifest(), nullptr, nullptr,
                                        nullptr, nullptr, paths, paths));
    }
    auto desktop = std::make_shared<UnavailableDesktop>();
    ports::ServicePorts set;
    set.capture_launcher = platform::make_pulse_capture_launcher();
    // `parts` is copied, not moved, since the voice grouper and perhaps the local minutes model
    // still need it.
    set.transcriber = ports::transcriber_gate(speech, parts);
    set.echo_remover = std::make_shared<EchoRemovalPort>();
    set.voice_grouper = ports::voice_grouper_gate(speech, parts);
    set.minutes_model =
        minutes_model ? std::move(minutes_model) : local_minutes_model(data_dir, parts);
    set.clock = std::make_shared<platform::SystemClock>();
    set.disk_space = std::make_shared<platform::StatvfsDiskSpace>();
    set.mic_users = std::make_shared<platform::PulseMicUsers>();
    set.bookmark_shortcut = std::make_shared<ports::NoBookmarkShortcut>();
    set.notifier = notifier ? std::move(notifier) : std::make_shared<SilentNotifier>();
    set.clipboard = desktop;
    set.file_dialogs = desktop;
    return set;
}

// Uses the environment it is given for the manifest override, the paths and both probes, whereas
// make_service_ports reads the process environment itself.
std::shared_ptr<ai_parts::PartsManager> make_parts_manager(
    const std::filesystem::path& data_dir, const base::Environment& env,
    const std::optional<std::filesystem::path>& resource_folder,
    std::shared_ptr<const CoreRegistry> registry) {
    std::optional<std::filesystem::path> named;
    if (auto value = env.get(std::string(ai_parts::kManifestOverrideVar)))
        named = std::filesystem::path(*value);
    auto loaded = ai_parts::load_manifest(named, resource_folder);
    const recognition::PathSettings paths(data_dir, env);
    // The manifest is moved out while the http flag is read in the same argument list. The order
    // of the two doesn't matter, as they are separate members.
    return ai_parts::new_parts_manager(data_dir, std::move(loaded.manifest),
                                       ai_parts::make_http_fetcher(loaded.allow_local_http),
                                       std::make_shared<platform::FreeSpaceWithOverride>(env),
                                       std::make_shared<platform::MemoryWithOverride>(env),
                                       recording_in_progress(std::move(registry)), paths, paths);
}

std::vector<std::string> list_microphones() {
    // The qualifier is needed: without it the function would call itself.
    return platform::list_microphones();
}

}  // namespace sorvenda::app
