#include "ai_parts/readiness.h"

#include <sys/stat.h>

#include <utility>

#include "minutes_llm/server_job.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;

// An entry there (links followed) that is not a folder.
bool is_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A program must be a regular file that can be started: one placed without its mode could not
// run while readiness said ready.
bool is_program(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Holds the manager weakly: the manager reaches the core (its recording test), whose ports hold
// these gates, and a shared hold would keep both alive for ever.
class ManagerReadiness final : public ports::PartsReadiness {
  public:
    explicit ManagerReadiness(std::weak_ptr<const PartsManager> manager)
        : manager_(std::move(manager)) {}
    bool transcriber_parts_ready() override {
        auto m = manager_.lock();
        return m && ai_parts::transcriber_parts_ready(*m);
    }
    bool minutes_parts_ready() override {
        auto m = manager_.lock();
        return m && ai_parts::minutes_parts_ready(*m);
    }

  private:
    std::weak_ptr<const PartsManager> manager_;
};

}  // namespace

bool root_files_complete(const PartsManager& manager, std::string_view root) {
    for (const PartFile& file : manager.manifest.files) {
        if (!std::string_view(file.path).starts_with(root))
            continue;
        struct stat st {};
        const fs::path target = target_path(manager, file.path);
        if (::stat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return false;
        if (static_cast<std::uint64_t>(st.st_size) != file.bytes)
            return false;
    }
    return true;
}

bool transcriber_parts_ready(const PartsManager& manager) {
    if (!manager.transcription_source)
        return false;
    const auto paths = recognition::transcriber_paths(*manager.transcription_source);
    const auto defaults = recognition::default_transcriber_paths(manager.data_folder);
    if (!is_program(paths.program))
        return false;
    if (!is_file(paths.model_folder / "model.bin"))
        return false;
    if (same_path(paths.program, defaults.program) &&
        same_path(paths.model_folder, defaults.model_folder))
        return root_files_complete(manager, "transcriber/");
    return true;
}

bool minutes_parts_ready(const PartsManager& manager) {
    if (!manager.minutes_source)
        return false;
    const auto paths = minutes_llm::llm_paths(*manager.minutes_source);
    const auto defaults = minutes_llm::llm_default_paths(manager.data_folder);
    if (!is_program(paths.program) || !is_file(paths.model))
        return false;
    if (same_path(paths.program, defaults.program) && same_path(paths.model, defaults.model))
        return root_files_complete(manager, "minutes/");
    return true;
}

std::shared_ptr<ports::PartsReadiness> parts_readiness(
    std::shared_ptr<const PartsManager> manager) {
    return std::make_shared<ManagerReadiness>(std::move(manager));
}

}  // namespace sorvenda::ai_parts
