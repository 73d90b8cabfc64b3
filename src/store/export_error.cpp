/*
 * Turns an export failure into the Japanese text for the user. The kind selects the sentence, and
 * message() takes from the payload the alternative that the matching factory put there. The two
 * must agree, since std::get throws std::bad_variant_access on another alternative; of() stores an
 * empty payload and so suits only kinds whose text reads none. Paths pass through path_text before
 * they join a sentence.
 */
#include "store/export_error.h"

#include <cerrno>

#include "base/unicode.h"

namespace sorvenda::store {
namespace {

// EACCES is the usual answer to missing permissions, EPERM to an operation that is refused
// outright; both lead to the same advice.
bool is_access_denied(const base::IoError& error) {
    return error.os_code == EACCES || error.os_code == EPERM;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        const char32_t c = base::decode_utf8_at(bytes, pos);
        // U+FFFD is also a character that a name may really contain, so the source bytes decide:
        // valid ones are copied, others replaced. The bytes 61 FF 62 become 61 EF BF BD 62, which
        // is why the result can outgrow the reserved size.
        if (c == U'\uFFFD' &&
            !base::is_valid_utf8(std::string_view(bytes).substr(start, pos - start)))
            base::append_utf8(out, c);
        else
            out.append(bytes, start, pos - start);
    }
    return out;
}

std::string ExportError::message() const {
    switch (kind_) {
        case Kind::MeetingNotFound:
            return "会議が見つかりません。会議の一覧へ戻って、開き直してください。";
        case Kind::NothingYet:
            return "この会議には、まだ" +
                   std::string(exports::export_kind_word(std::get<exports::ExportKind>(payload_))) +
                   "がありません。";
        case Kind::AutoSaveOff:
            return "自動保存は切れています。設定の「整形処理後の自動保存」を入れてください。";
        case Kind::NoAutoSaveFolder:
            return "自動保存先のフォルダが決まっていません。設定で、フォルダを選んでください。";
        case Kind::FileNameEmpty:
            return "ファイル名を入れてください。";
        // The 100 in this text is written by hand and has to change together with
        // kFileNameFormMaxChars.
        case Kind::FileNameTooLong:
            return "ファイル名は 100 字までです。";
        case Kind::FolderNotFound:
            return "保存先のフォルダが見つかりません（" +
                   path_text(std::get<std::filesystem::path>(payload_)) +
                   "）。設定で、保存先を選び直してください。";
        case Kind::WriteFailed: {
            const auto& failure = std::get<WriteFailure>(payload_);
            // Tested first, because a full disk has its own fixed text, with neither path nor
            // detail.
            if (base::is_disk_full_io(failure.error))
                return std::string(kDiskFullSaveText);
            const std::string path = path_text(failure.path);
            if (is_access_denied(failure.error)) {
                return base::with_io_detail(
                    "「" + path +
                        "」に書き込めません。書き込める場所を選び直すか、ファイルの「読み取り専用」を外してください。",
                    failure.error);
            }
            return base::with_io_detail(
                "「" + path +
                    "」を保存できませんでした。保存先を確かめて、もう一度試してください。",
                failure.error);
        }
        case Kind::SaveDialogFailed:
            return base::with_text_detail(
                "保存の画面を開けませんでした。もう一度試してください。続くときは、ソルベダを開き直してください。",
                std::get<ports::WorkError>(payload_).message());
        case Kind::FolderDialogFailed:
            return base::with_text_detail(
                "フォルダを選ぶ画面を開けませんでした。もう一度試してください。続くときは、ソルベダを開き直してください。",
                std::get<ports::WorkError>(payload_).message());
        case Kind::ClipboardFailed:
            return base::with_text_detail(
                "コピーできませんでした。ほかのアプリがクリップボードを使っているかもしれません。少し待って、もう一度試してください。",
                std::get<ports::WorkError>(payload_).message());
        case Kind::Store:
            return store_refusal_text(std::get<StoreError>(payload_));
    }
    // Each enumerator returns inside the switch, so only a value outside the enumeration gets
    // here.
    return {};
}

std::string export_error_message(const ExportError& error) {
    return error.message();
}

}  // namespace sorvenda::store
