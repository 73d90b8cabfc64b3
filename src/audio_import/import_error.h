#pragma once
// The error of picking and importing an audio file, with the one text per variant that the page
// shows.

#include <string>
#include <variant>

#include "base/errors.h"
#include "store/store_error.h"

namespace sorvenda::audio_import {

// The sample limit of an import: four hours of 16 kHz audio.
inline constexpr std::uint64_t kImportSampleLimit = 230'400'000;
inline constexpr int kImportLimitHours = 4;

class ImportError {
  public:
    enum class Kind {
        OpenFailed,           // the chosen file cannot be opened, read at its start or rewound
        Unsupported,          // its first bytes match none of the accepted formats
        Undecodable,          // the decoder fails, there is no audio track, or the rate changes
        NoAudio,              // decoding gave no sample at all
        TooLong,              // more than kImportSampleLimit samples
        DiskFull,             // a file or database failure that means a full disk
        SaveFailed,           // writing the temporary file or the meeting's files failed otherwise
        RecordingInProgress,  // a recording runs as a pick or an import begins
        RecordingStarted,     // a recording began while the import decoded
        Store,                // a store operation failed otherwise
        DialogFailed,         // the file dialog failed
        NoFileChosen,         // an import without a picked file
    };

    static ImportError open_failed(base::IoError error) {
        return ImportError(Kind::OpenFailed, std::move(error));
    }
    static ImportError unsupported() { return ImportError(Kind::Unsupported, {}); }
    static ImportError undecodable(std::string text) {
        return ImportError(Kind::Undecodable, std::move(text));
    }
    static ImportError no_audio() { return ImportError(Kind::NoAudio, {}); }
    static ImportError too_long() { return ImportError(Kind::TooLong, {}); }
    static ImportError disk_full() { return ImportError(Kind::DiskFull, {}); }
    static ImportError save_failed(base::IoError error) {
        return ImportError(Kind::SaveFailed, std::move(error));
    }
    static ImportError recording_in_progress() {
        return ImportError(Kind::RecordingInProgress, {});
    }
    static ImportError recording_started() { return ImportError(Kind::RecordingStarted, {}); }
    static ImportError store(store::StoreError error) {
        return ImportError(Kind::Store, std::move(error));
    }
    static ImportError dialog_failed(std::string text) {
        return ImportError(Kind::DialogFailed, std::move(text));
    }
    static ImportError no_file_chosen() { return ImportError(Kind::NoFileChosen, {}); }

    Kind kind() const { return kind_; }
    // The file error of OpenFailed and SaveFailed, else null.
    const base::IoError* io_error() const { return std::get_if<base::IoError>(&payload_); }
    // The store error of Store, else null.
    const store::StoreError* store_error() const {
        return std::get_if<store::StoreError>(&payload_);
    }
    // The carried text of Undecodable and DialogFailed, else null.
    const std::string* text() const { return std::get_if<std::string>(&payload_); }

    // What the page shows.
    std::string message() const;

    bool operator==(const ImportError&) const = default;

  private:
    using Payload = std::variant<std::monostate, base::IoError, store::StoreError, std::string>;
    ImportError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
};

// DiskFull when the file error means a full disk, else SaveFailed.
ImportError import_error_from_io(base::IoError error);
// DiskFull when the store error means a full disk (the database's own code included), else Store.
ImportError import_error_from_store(store::StoreError error);

}  // namespace sorvenda::audio_import
