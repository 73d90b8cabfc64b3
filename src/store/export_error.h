#pragma once
// The one error of exporting: documents, their files, the dialogs and the clipboard, and the
// export and file-name settings. Each variant has one fixed text; some add the cause's text in
// the detail form "{}（詳細: {}）".

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/errors.h"
#include "meeting_core/export/vocabulary.h"
#include "ports/work_error.h"
#include "store/store_error.h"

namespace sorvenda::store {

inline constexpr std::size_t kFileNameFormMaxChars = 100;

class ExportError {
  public:
    enum class Kind {
        MeetingNotFound,
        NothingYet,  // carries the kind
        AutoSaveOff,
        NoAutoSaveFolder,
        FileNameEmpty,
        FileNameTooLong,
        FolderNotFound,      // carries the path
        WriteFailed,         // carries the path and the file error
        SaveDialogFailed,    // carries the port's error
        FolderDialogFailed,  // carries the port's error
        ClipboardFailed,     // carries the port's error
        Store,
    };

    static ExportError of(Kind kind) { return ExportError(kind, {}); }
    static ExportError nothing_yet(exports::ExportKind kind) {
        return ExportError(Kind::NothingYet, kind);
    }
    static ExportError folder_not_found(std::filesystem::path path) {
        return ExportError(Kind::FolderNotFound, std::move(path));
    }
    static ExportError write_failed(std::filesystem::path path, base::IoError error) {
        return ExportError(Kind::WriteFailed, WriteFailure{std::move(path), std::move(error)});
    }
    static ExportError save_dialog_failed(ports::WorkError error) {
        return ExportError(Kind::SaveDialogFailed, std::move(error));
    }
    static ExportError folder_dialog_failed(ports::WorkError error) {
        return ExportError(Kind::FolderDialogFailed, std::move(error));
    }
    static ExportError clipboard_failed(ports::WorkError error) {
        return ExportError(Kind::ClipboardFailed, std::move(error));
    }
    static ExportError store(StoreError error) {
        return ExportError(Kind::Store, std::move(error));
    }

    Kind kind() const { return kind_; }
    std::string message() const;

  private:
    struct WriteFailure {
        std::filesystem::path path;
        base::IoError error;
    };
    using Payload = std::variant<std::monostate, exports::ExportKind, std::filesystem::path,
                                 WriteFailure, ports::WorkError, StoreError>;
    ExportError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
};

std::string export_error_message(const ExportError& error);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace sorvenda::store
