#pragma once
// The layout of an exported document, as the save dialog offers it.

#include "meeting_core/export/vocabulary.h"

namespace sorvenda::ports {

using ExportFormat = exports::ExportFormat;

}  // namespace sorvenda::ports
