#pragma once
// Saving the user's own minutes formats: the checks of name and headings, the refusal of a name
// that another format has, and the write; and deleting one. Listing is a single store call.

#include <expected>
#include <string>
#include <variant>

#include "app/core_state.h"
#include "meeting_core/minutes/format.h"
#include "store/custom_formats.h"
#include "store/store_error.h"

namespace sorvenda::app {

inline constexpr std::size_t kMaxFormatNameChars = 30;
inline constexpr std::size_t kMaxFormatHeadings = 10;
inline constexpr std::size_t kMaxHeadingNameChars = 30;
inline constexpr std::size_t kMaxInstructionChars = 80;

class CustomFormatError {
  public:
    enum class Kind {
        NameMissing,
        NameTooLong,
        DuplicateName,
        NoHeading,
        TooManyHeadings,
        NamedHeadingWithoutName,
        HeadingNameTooLong,
        DuplicateHeading,
        InstructionTooLong,
        FormatGone,
        Store,
    };

    static CustomFormatError of(Kind kind) { return CustomFormatError(kind, std::monostate{}); }
    // HeadingNameTooLong, DuplicateHeading, InstructionTooLong.
    static CustomFormatError of_heading(Kind kind, std::string heading) {
        return CustomFormatError(kind, std::move(heading));
    }
    static CustomFormatError store(store::StoreError error) {
        return CustomFormatError(Kind::Store, std::move(error));
    }

    Kind kind() const { return kind_; }
    std::string message() const;

    bool operator==(const CustomFormatError&) const = default;

  private:
    CustomFormatError(Kind kind,
                      std::variant<std::monostate, std::string, store::StoreError> payload)
        : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::variant<std::monostate, std::string, store::StoreError> payload_;
};

// The input with every text on one line and checked, in this order: the name, the number of
// headings, then each heading's name, its repetition and its instruction. Names of standard
// headings are dropped.
std::expected<store::CustomFormatInput, CustomFormatError> validate_custom_format_input(
    const store::CustomFormatInput& input);

// Validates, refuses a name another format has (checked last), then inserts or replaces.
std::expected<minutes::CustomFormat, CustomFormatError> save_custom_format_input(
    const CoreState& core, const store::CustomFormatInput& input);

// FormatGone when no format has the id.
std::expected<void, CustomFormatError> delete_custom_format(const CoreState& core, std::int64_t id);

}  // namespace sorvenda::app
