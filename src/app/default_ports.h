#pragma once
// The default set of service ports, as a core made without the window shell has it. Setup then
// replaces the bookmark hot key.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai_parts/manager.h"
#include "app/core_registry.h"
#include "base/env.h"
#include "ports/readiness_gates.h"
#include "ports/service_ports.h"

namespace sorvenda::app {

// The system clock and disk space, echo removal with its own (empty until first use) canceller
// state, the speech-recognition program run in process groups and the local language model behind
// their readiness gates, which ask `parts` (setup's AI-parts manager; when null, a manager of the
// empty manifest over `data_dir`: ready while the programs and their models are in place), the
// given notifier, and the built-in bookmark shortcut that answers NotReady. A null `minutes_model`
// is the local language model behind its gate; a given one stands in its place, ungated. A port
// without an implementation in this build answers NotReady to every call; a null `notifier` shows
// nothing.
ports::ServicePorts make_service_ports(const std::filesystem::path& data_dir,
                                       std::shared_ptr<ports::Notifier> notifier,
                                       std::shared_ptr<ports::MinutesModel> minutes_model,
                                       std::shared_ptr<ports::PartsReadiness> parts = nullptr);

// The AI-parts manager as setup builds it: the manifest named by SORVENDA_AI_PARTS_MANIFEST, else
// the shipped one in `resource_folder`; the download fetcher with the same local-http flag; the
// probes with their test hooks; and the recording test, which looks the core up in `registry`.
std::shared_ptr<ai_parts::PartsManager> make_parts_manager(
    const std::filesystem::path& data_dir, const base::Environment& env,
    const std::optional<std::filesystem::path>& resource_folder,
    std::shared_ptr<const CoreRegistry> registry);

// The names of the microphones on the system's audio layer, for the settings page: sorted, each
// once; empty when the layer cannot be reached.
std::vector<std::string> list_microphones();

}  // namespace sorvenda::app
