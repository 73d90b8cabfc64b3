#pragma once
// A store on a real database file, for tests outside the store's own fixture.

#include <filesystem>
#include <stdexcept>

#include "store/store.h"

namespace sorvenda::store::testing {

inline MeetingStore open_test_store(const std::filesystem::path& path) {
    auto conn = open_store(path);
    if (!conn)
        throw std::runtime_error(conn.error().message());
    return MeetingStore(std::move(*conn));
}

}  // namespace sorvenda::store::testing
