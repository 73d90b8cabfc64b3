/*
 * Turns import failures into the Japanese sentences shown to the user, and sorts file and store
 * errors into import errors. The sentence is chosen by kind alone; the payload only supplies the
 * detail spliced into it. Both converters test for a full disk first, so that condition gets the
 * same advice whether a file or the database reported it.
 */
#include "audio_import/import_error.h"

#include <fmt/format.h>

namespace sorvenda::audio_import {

namespace {

constexpr std::string_view kFormatsSentence = "読み込める形式は WAV・MP3・M4A（AAC）・FLAC です。";

std::string io_text(const ImportError& error) {
    // The accessor is null when the payload holds another type; the detail is then left blank.
    return error.io_error() ? error.io_error()->text() : std::string();
}

std::string carried_text(const ImportError& error) {
    return error.text() ? *error.text() : std::string();
}

}  // namespace

std::string ImportError::message() const {
    const ImportError& error = *this;
    switch (error.kind()) {
        case Kind::OpenFailed:
            return fmt::format(
                "ファイルを開けませんでした。ファイルがあるか、ほかのアプリで使っていないかを確かめて、もう一度選んでください（詳細: {}）",
                io_text(error));
        case Kind::Unsupported:
            return fmt::format(
                "このファイルは読み込めません。{}ほかの形式のときは、読める形式で書き出し直してから、もう一度選んでください。",
                kFormatsSentence);
        case Kind::Undecodable:
            return fmt::format(
                "ファイルの音声を読み取れませんでした。壊れているか、対応していない作りかもしれません。{}（詳細: {}）",
                kFormatsSentence, carried_text(error));
        case Kind::NoAudio:
            return "音声が入っていないファイルです。別のファイルを選んでください。";
        case Kind::TooLong:
            // The text speaks of hours while the limit is counted in samples, so the two constants
            // must change together: 4 × 3600 × 16000 = 230,400,000.
            return fmt::format(
                "音声が長すぎます。読み込めるのは {} 時間までです。区切ってから、もう一度選んでください。",
                kImportLimitHours);
        case Kind::DiskFull:
            return "空き容量が足りないので、読み込めませんでした。空きを作ってから、もう一度読み込んでください。";
        case Kind::SaveFailed:
            return fmt::format(
                "読み込んだ音声を保存できませんでした。もう一度試してください（詳細: {}）",
                io_text(error));
        case Kind::RecordingInProgress:
            return "録音中は録音ファイルを読み込めません。録音を止めてから、もう一度読み込んでください。";
        case Kind::RecordingStarted:
            return "録音を始めたので、読み込みをやめました。録音を止めてから、もう一度読み込んでください。";
        case Kind::Store:
            return base::with_text_detail(
                "会議を記録できませんでした。もう一度試してください",
                error.store_error() ? store::failure_detail_text(*error.store_error()) : "");
        case Kind::DialogFailed:
            return base::with_text_detail(
                "ファイルを選ぶ画面を開けませんでした。もう一度試してください",
                carried_text(error));
        case Kind::NoFileChosen:
            return "読み込むファイルが選ばれていません。もう一度「録音ファイルの読み込み」を押して、ファイルを選んでください。";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

ImportError import_error_from_io(base::IoError error) {
    // A full disk drops the original error, so its message has no detail. The test has to come
    // before the move below, which gives the error away.
    if (base::is_disk_full_io(error))
        return ImportError::disk_full();
    return ImportError::save_failed(std::move(error));
}

ImportError import_error_from_store(store::StoreError error) {
    if (store::is_disk_full(error))
        return ImportError::disk_full();
    return ImportError::store(std::move(error));
}

}  // namespace sorvenda::audio_import
