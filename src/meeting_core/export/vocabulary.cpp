/*
 * Maps the export enumerations to fixed text; the kind's Japanese word and the extension, given
 * without its dot, form the end of an exported file's name.
 */
#include "meeting_core/export/vocabulary.h"

namespace sorvenda::exports {

std::string_view export_kind_text(ExportKind kind) {
    return kind == ExportKind::Transcript ? "transcript" : "minutes";
}

std::string_view export_kind_word(ExportKind kind) {
    return kind == ExportKind::Transcript ? "文字起こし" : "議事録";
}

std::string_view export_extension(ExportFormat format) {
    return format == ExportFormat::Text ? "txt" : "md";
}

}  // namespace sorvenda::exports
