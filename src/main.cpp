// Until the window shell exists, the program resolves its data folder, opens the store there and
// exits.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/env.h"
#include "meeting_core/store/store.h"

int main() {
    const auto env = sorvenda::base::Environment::process();
    std::filesystem::path data_dir;
    if (auto dir = env.get("SORVENDA_DATA_DIR")) {
        data_dir = *dir;
    } else if (auto xdg = env.get("XDG_DATA_HOME")) {
        data_dir = std::filesystem::path(*xdg) / "jp.sorvenda.app";
    } else if (auto home = env.get("HOME")) {
        data_dir = std::filesystem::path(*home) / ".local/share/jp.sorvenda.app";
    } else {
        std::fputs("データの置き場が分かりません\n", stderr);
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) {
        const auto error =
            sorvenda::store::StoreError::folder(sorvenda::base::IoError::from_error_code(ec));
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
    auto conn = sorvenda::store::open_store(data_dir / sorvenda::store::kDatabaseFileName);
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().message().c_str());
        return 1;
    }
    std::printf("ソルベダ: %s\n", data_dir.c_str());
    return 0;
}
