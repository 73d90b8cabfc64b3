#pragma once
// The default set of service ports, as a core made without the window shell has it. Setup then
// replaces the bookmark hot key.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ports/service_ports.h"

namespace sorvenda::app {

// The system clock and disk space, echo removal with its own (empty until first use) canceller
// state, the speech-recognition program run in process groups behind its readiness gates (ready
// while the program and model folder its paths name exist), the given notifier and minutes
// model, and the built-in bookmark shortcut that answers NotReady. A null `minutes_model` is the
// local language model behind its readiness gate, which passes while the server program and the
// model file are on disk. A port without an implementation in this build answers NotReady to
// every call; a null `notifier` shows nothing.
ports::ServicePorts make_service_ports(const std::filesystem::path& data_dir,
                                       std::shared_ptr<ports::Notifier> notifier,
                                       std::shared_ptr<ports::MinutesModel> minutes_model);

// The names of the microphones on the system's audio layer, for the settings page: sorted, each
// once; empty when the layer cannot be reached.
std::vector<std::string> list_microphones();

}  // namespace sorvenda::app
