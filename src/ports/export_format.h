#pragma once
// The layout of an exported document, as the save dialog offers it.

namespace sorvenda::ports {

enum class ExportFormat { Markdown, Text };

}  // namespace sorvenda::ports
