#pragma once
// The shared error of recording, capture, echo removal, export and processing steps, and of the
// service ports' results.

#include <string>

namespace sorvenda::ports {

class WorkError {
  public:
    enum class Kind { NotReady, Failed, DiskFull, Cancelled };

    static WorkError not_ready() { return WorkError(Kind::NotReady, {}); }
    static WorkError failed(std::string text) { return WorkError(Kind::Failed, std::move(text)); }
    static WorkError disk_full() { return WorkError(Kind::DiskFull, {}); }
    static WorkError cancelled() { return WorkError(Kind::Cancelled, {}); }

    Kind kind() const { return kind_; }
    // The text of a Failed error; empty for the others.
    const std::string& failed_text() const { return text_; }

    // What the user sees.
    std::string message() const;
    // Names the variant: "NotReady", "Failed(\"…\")", "DiskFull", "Cancelled".
    std::string debug() const;

    bool operator==(const WorkError&) const = default;

  private:
    WorkError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace sorvenda::ports
