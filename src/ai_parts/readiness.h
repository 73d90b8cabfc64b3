#pragma once
// Whether the parts for transcription and for minutes are on disk, answered afresh from the file
// system, the paths in force and the manifest on every call. Reads only file entries (kind, size,
// mode), never contents; takes no lock; cannot fail.

#include <filesystem>
#include <memory>
#include <string_view>

#include "ai_parts/manager.h"
#include "ports/readiness_gates.h"

namespace sorvenda::ai_parts {

bool transcriber_parts_ready(const PartsManager& manager);
bool minutes_parts_ready(const PartsManager& manager);
// Every manifest file under `root` ("transcriber/" or "minutes/") is a file of its size.
bool root_files_complete(const PartsManager& manager, std::string_view root);

// The readiness the processing gates ask, answered by the manager; not ready once the manager is
// gone. Does not keep the manager alive.
std::shared_ptr<ports::PartsReadiness> parts_readiness(std::shared_ptr<const PartsManager> manager);

}  // namespace sorvenda::ai_parts
