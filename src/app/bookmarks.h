#pragma once
// Bookmarks of the running recording: from the page's button and from the global hot key.
//
// Holds the recording slot across the store insert (slot before the store lock), so a bookmark
// and a stop never interleave: the stop waits for the insert, or the bookmark answers Stopping.

#include <expected>
#include <memory>

#include "app/core_registry.h"
#include "app/core_state.h"
#include "meeting_core/bookmark/bookmark.h"
#include "store/store_error.h"

namespace sorvenda::app {

class BookmarkError {
  public:
    enum class Kind { NotRecording, Stopping, Full, Store };

    static BookmarkError not_recording() { return BookmarkError(Kind::NotRecording); }
    static BookmarkError stopping() { return BookmarkError(Kind::Stopping); }
    static BookmarkError full() { return BookmarkError(Kind::Full); }
    static BookmarkError store(store::StoreError error) {
        return BookmarkError(Kind::Store, std::move(error));
    }

    Kind kind() const { return kind_; }
    // The store's error of Store, else null.
    const store::StoreError* store_error() const { return store_ ? &*store_ : nullptr; }

    std::string message() const;

    bool operator==(const BookmarkError&) const = default;

  private:
    explicit BookmarkError(Kind kind, std::optional<store::StoreError> error = std::nullopt)
        : kind_(kind), store_(std::move(error)) {}
    Kind kind_;
    std::optional<store::StoreError> store_;
};

// A bookmark at the whole seconds since the start (0 when the clock went back). A second press
// within the same second answers like the first and adds nothing. Full also leaves the refusal
// text in the recording for the status to show; a store failure leaves the recording unchanged.
std::expected<bookmark::BookmarkAdded, BookmarkError> add_bookmark_now(CoreState& core);

enum class ShortcutKeyState { Pressed, Released };

// The hot key's handler: on a press, adds a bookmark to the registered core's recording; every
// failure, Full included, goes to standard error. No core registered: nothing happens.
void bookmark_from_shortcut(const std::shared_ptr<const CoreRegistry>& registry,
                            ShortcutKeyState state);

}  // namespace sorvenda::app
