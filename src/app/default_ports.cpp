#include "app/default_ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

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
    echo::EchoCancellerState state_;
};

// Until the AI parts are managed, the recognition parts are ready when what their paths name is
// there: the program an executable regular file, the model folder a folder.
class RecognitionFilesReadiness final : public ports::PartsReadiness {
  public:
    explicit RecognitionFilesReadiness(recognition::PathSettings settings)
        : settings_(std::move(settings)) {}

    bool transcriber_parts_ready() override {
        const auto paths = recognition::transcriber_paths(settings_);
        struct stat program {};
        struct stat model {};
        return ::stat(paths.program.c_str(), &program) == 0 && S_ISREG(program.st_mode) &&
               ::access(paths.program.c_str(), X_OK) == 0 &&
               ::stat(paths.model_folder.c_str(), &model) == 0 && S_ISDIR(model.st_mode);
    }
    // The minutes model is not gated through this.
    bool minutes_parts_ready() override { return false; }

  private:
    recognition::PathSettings settings_;
};

// Until the AI-parts manager keeps its records, the minutes parts count as ready when the server
// program and the model are both on disk.
class MinutesFilesReadiness final : public ports::PartsReadiness {
  public:
    explicit MinutesFilesReadiness(recognition::PathSettings settings)
        : settings_(std::move(settings)) {}
    bool transcriber_parts_ready() override { return false; }
    bool minutes_parts_ready() override {
        const auto paths = minutes_llm::llm_paths(settings_);
        std::error_code program_error;
        std::error_code model_error;
        return std::filesystem::is_regular_file(paths.program, program_error) &&
               std::filesystem::is_regular_file(paths.model, model_error);
    }

  private:
    recognition::PathSettings settings_;
};

std::shared_ptr<ports::MinutesModel> local_minutes_model(const std::filesystem::path& data_dir) {
    const recognition::PathSettings settings(data_dir, base::Environment::process());
    return ports::minutes_model_gate(
        std::make_shared<minutes_llm::LlmMinutesModel>(
            settings, std::make_shared<platform::ProcessGroupStarter>()),
        std::make_shared<MinutesFilesReadiness>(settings));
}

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
        return audio_import::choose_audio_file(
            base::Environment::process(),
            []() -> std::expected<std::optional<std::filesystem::path>, WorkError> {
                return std::unexpected(WorkError::not_ready());
            });
    }
};

class SilentNotifier final : public ports::Notifier {
  public:
    void notify(std::string_view, std::string_view) override {}
};

}  // namespace

ports::ServicePorts make_service_ports(const std::filesystem::path& data_dir,
                                       std::shared_ptr<ports::Notifier> notifier,
                                       std::shared_ptr<ports::MinutesModel> minutes_model) {
    auto speech = std::make_shared<recognition::PathSettings>(
        data_dir, base::Environment::process(), std::make_shared<platform::ProcessGroupStarter>());
    auto recognition_ready = std::make_shared<RecognitionFilesReadiness>(*speech);
    auto desktop = std::make_shared<UnavailableDesktop>();
    ports::ServicePorts set;
    set.capture_launcher = platform::make_pulse_capture_launcher();
    set.transcriber = ports::transcriber_gate(speech, recognition_ready);
    set.echo_remover = std::make_shared<EchoRemovalPort>();
    set.voice_grouper = ports::voice_grouper_gate(speech, recognition_ready);
    set.minutes_model = minutes_model ? std::move(minutes_model) : local_minutes_model(data_dir);
    set.clock = std::make_shared<platform::SystemClock>();
    set.disk_space = std::make_shared<platform::StatvfsDiskSpace>();
    set.mic_users = std::make_shared<platform::PulseMicUsers>();
    set.bookmark_shortcut = std::make_shared<ports::NoBookmarkShortcut>();
    set.notifier = notifier ? std::move(notifier) : std::make_shared<SilentNotifier>();
    set.clipboard = desktop;
    set.file_dialogs = desktop;
    return set;
}

std::vector<std::string> list_microphones() {
    return platform::list_microphones();
}

}  // namespace sorvenda::app
