/*
 * Builds the sentence shown for a launch failure from its kind.
 */
#include "ports/launcher.h"

#include <fmt/format.h>

namespace sorvenda::ports {

std::string LaunchError::message() const {
    switch (kind_) {
        case Kind::NotAnAddress:
            return fmt::format("「{}」は開けるアドレスではありません", subject_);
        case Kind::NotStarted:
            return fmt::format("{} を起動できません: {}", subject_, cause_.text());
    }
    // Reached only if `kind_` holds no listed value.
    return {};
}

}  // namespace sorvenda::ports
