/*
 * Builds callbacks that look the core up anew at each call, so they can be made before it is
 * registered.
 */
#include "app/core_registry.h"

#include <utility>

#include "app/processing_context.h"
#include "processing/status.h"

namespace sorvenda::app {

ports::RecordingInProgress recording_in_progress(std::shared_ptr<const CoreRegistry> registry) {
    return [registry = std::move(registry)] {
        // The shared pointer keeps the core alive until the check is done.
        auto core = registry->get();
        return core != nullptr && recording_occupied(*core);
    };
}

std::function<bool()> processing_busy_probe(std::shared_ptr<const CoreRegistry> registry) {
    return [registry = std::move(registry)] {
        const auto core = registry->get();
        return core && processing::processing_busy(processing_context(*core));
    };
}

}  // namespace sorvenda::app
