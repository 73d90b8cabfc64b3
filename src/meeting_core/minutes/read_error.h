#pragma once

#include <string>

namespace sorvenda::minutes {

// Why a JSON text or value could not be read as one of the minutes records: a missing or repeated
// key, a value of the wrong type, an unknown enumeration name, a wrong number of array values, or
// the speaker-key text "知らない話し手の印です: {}". Callers wrap it in their own error.
struct RecordReadError {
    std::string message;
};

}  // namespace sorvenda::minutes
