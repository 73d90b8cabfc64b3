#include "app/core_registry.h"

#include <utility>

namespace sorvenda::app {

ports::RecordingInProgress recording_in_progress(std::shared_ptr<const CoreRegistry> registry) {
    return [registry = std::move(registry)] {
        auto core = registry->get();
        return core != nullptr && recording_occupied(*core);
    };
}

}  // namespace sorvenda::app
