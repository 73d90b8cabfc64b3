/*
 * Words a WorkError in two ways, once for the user and once as the variant's name; only a Failed
 * error's own text gets into either.
 */
#include "ports/work_error.h"

#include <fmt/format.h>

namespace sorvenda::ports {

std::string WorkError::message() const {
    switch (kind_) {
        case Kind::NotReady:
            return "準備中です";
        case Kind::Failed:
            return text_;
        case Kind::DiskFull:
            return "空き容量が足りなくなりました";
        case Kind::Cancelled:
            return "取り消されました";
    }
    return {};
}

std::string WorkError::debug() const {
    switch (kind_) {
        case Kind::NotReady:
            return "NotReady";
        case Kind::Failed:
            // The debug format quotes and escapes the text, so a line break in it stays visible.
            return fmt::format("Failed({:?})", text_);
        case Kind::DiskFull:
            return "DiskFull";
        case Kind::Cancelled:
            return "Cancelled";
    }
    return {};
}

}  // namespace sorvenda::ports
