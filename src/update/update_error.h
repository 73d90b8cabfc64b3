#pragma once
// The updater's failures, reduced to the four kinds the program tells apart. The detail is for
// tests and debugging; what is shown and written is the kind's fixed text.

#include <string>
#include <string_view>

namespace sorvenda::update {

class UpdateError {
  public:
    enum class Kind {
        Network,    // no valid release record, an HTTP client error or an error status
        Signature,  // the package's signature or its signed version was refused
        Io,         // the operating system's file or process operations
        Other,      // no endpoint, an insecure one, an unreadable record or version, no package
    };

    static UpdateError network(std::string detail) { return {Kind::Network, std::move(detail)}; }
    static UpdateError signature(std::string detail) {
        return {Kind::Signature, std::move(detail)};
    }
    static UpdateError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
    static UpdateError other(std::string detail) { return {Kind::Other, std::move(detail)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "通信", "署名の確認", "ファイル・インストーラの起動" or "その他".
    std::string_view message() const;

  private:
    UpdateError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

// "{}（種別: {}）": the sentence, then the failure's kind text.
std::string update_failure_text(std::string_view message, const UpdateError& failure);

}  // namespace sorvenda::update
