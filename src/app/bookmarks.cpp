/*
 * Adds a bookmark to the running recording and turns each reason for refusal into a message. The
 * hot key's path finds the core through the registry and then uses the same function as any other
 * caller. Checks, insert and the update of the recording's own fields all happen inside one hold
 * of the recording slot.
 */
#include "app/bookmarks.h"

#include <string>

#include "app/active_recording.h"
#include "base/log.h"
#include "store/bookmarks.h"
#include "store/store_error.h"

namespace sorvenda::app {
namespace {

constexpr base::Logger kLog{"app"};

}  // namespace

std::string BookmarkError::message() const {
    switch (kind_) {
        case Kind::NotRecording:
            return "録音していないので、しおりは付けられません";
        case Kind::Stopping:
            return "録音を止めているので、しおりは付けられません";
        case Kind::Full:
            return std::string(bookmark::kBookmarkRefusalText);
        case Kind::Store:
            // Only the Store factory passes an error in, so store_ is filled for this kind.
            return store::store_refusal_text(*store_);
    }
    return {};
}

using bookmark::BookmarkAdded;

std::expected<BookmarkAdded, BookmarkError> add_bookmark_now(CoreState& core) {
    return core.recording->with([&](std::shared_ptr<app::ActiveRecording>& slot)
                                    -> std::expected<BookmarkAdded, BookmarkError> {
        if (!slot)
            return std::unexpected(BookmarkError::not_recording());
        if (slot->stopping)
            return std::unexpected(BookmarkError::stopping());
        const std::int64_t elapsed = core.ports.clock->now() - slot->started_at;
        // Clock seconds to milliseconds: a start at 1,000 and a press at 1,075 give 75,000. The
        // test comes before the cast, because a negative difference would become a huge unsigned
        // number.
        const std::uint64_t at_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) * 1000 : 0;
        auto outcome =
            store::insert_bookmark(core.store, slot->meeting_id, at_ms, bookmark::kBookmarkLimit);
        if (!outcome)
            return std::unexpected(BookmarkError::store(outcome.error()));
        if (outcome->kind() == store::BookmarkOutcome::Kind::Full) {
            slot->bookmark_refusal = std::string(bookmark::kBookmarkRefusalText);
            return std::unexpected(BookmarkError::full());
        }
        // Reached only after a successful insert, so these fields follow what the store holds.
        slot->bookmark_count = outcome->count();
        slot->last_bookmark_ms = at_ms;
        return BookmarkAdded{.at_ms = at_ms, .count = outcome->count()};
    });
}

void bookmark_from_shortcut(const std::shared_ptr<const CoreRegistry>& registry,
                            ShortcutKeyState state) {
    if (state != ShortcutKeyState::Pressed || !registry)
        return;
    auto core = registry->get();
    if (!core)
        return;
    if (auto added = add_bookmark_now(*core); !added)
        kLog.error("しおりを付けられません: {}", added.error().message());
}

}  // namespace sorvenda::app
