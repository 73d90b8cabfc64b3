/*
 * Maps each error kind to a fixed Japanese phrase and appends that phrase to a caller's sentence,
 * leaving the error's detail out of the text.
 */
#include "update/update_error.h"

#include <fmt/format.h>

namespace sorvenda::update {

std::string_view UpdateError::message() const {
    switch (kind_) {
        case Kind::Network:
            return "通信";
        case Kind::Signature:
            return "署名の確認";
        case Kind::Io:
            return "ファイル・インストーラの起動";
        case Kind::Other:
            return "その他";
    }
    return "その他";
}

std::string update_failure_text(std::string_view message, const UpdateError& failure) {
    return fmt::format("{}（種別: {}）", message, failure.message());
}

}  // namespace sorvenda::update
