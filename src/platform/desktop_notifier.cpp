/*
 * Shows desktop notifications through libnotify on one worker thread. Callers copy title and body
 * into queue_ under mutex_ and signal wake_; run() takes the notes out in order and shows each
 * with the lock released. The destructor sets a deadline, wakes the worker and joins it, so notes
 * still queued are either shown or logged. A note that cannot be shown ends as a warning in the
 * log, since notify() returns nothing.
 */
#include "platform/desktop_notifier.h"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <libnotify/notify.h>

#include "base/log.h"
#include "base/unicode.h"

namespace sorvenda::platform {
namespace {

constexpr base::Logger kLog{"platform"};
constexpr const char* kAppName = "Sorvenda";
constexpr const char* kIconName = "jp.sorvenda.app";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
// Pops the context before dropping the reference. The pop must happen on the thread that pushed
// it, so the owner has to live and die inside run().
struct MainContextRelease {
    void operator()(GMainContext* context) const {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

void report_not_shown(std::string_view cause) {
    kLog.warning("通知を出せません: {}", cause);
}

// D-Bus carries only valid UTF-8; libnotify would refuse anything else with a critical warning.
std::unique_ptr<char, GFree> valid_utf8(const std::string& text) {
    if (base::is_valid_utf8(text))
        return std::unique_ptr<char, GFree>(g_strdup(text.c_str()));
    // Invalid bytes become U+FFFD, so the rest of the text still shows. Both branches return
    // memory from GLib's allocator, as GFree needs.
    return std::unique_ptr<char, GFree>(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

void show(const std::string& title, const std::string& body) {
    const auto summary = valid_utf8(title);
    const auto text = valid_utf8(body);
    std::unique_ptr<NotifyNotification, GObjectUnref> notification(
        notify_notification_new(summary.get(), text.get(), kIconName));
    if (!notification) {
        report_not_shown("通知を作れません");
        return;
    }
    GError* raw_error = nullptr;
    if (!notify_notification_show(notification.get(), &raw_error)) {
        // The GError belongs to the caller and is freed after its message is logged.
        std::unique_ptr<GError, GErrorFree> error(raw_error);
        report_not_shown(error ? error->message : "不明なエラー");
    }
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::chrono::milliseconds drain_limit)
    : drain_limit_(drain_limit) {
    try {
        worker_ = std::thread([this] { run(); });
        // Set before the constructor returns and not changed later, so notify() and the destructor
        // read it without the lock.
        has_worker_ = true;
    } catch (const std::system_error& e) {
        report_not_shown(fmt::format("通知用のスレッドを作れません: {}", e.what()));
    }
}

DesktopNotifier::~DesktopNotifier() {
    if (!has_worker_)
        return;
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        // Set under the same lock as stopping_, so a worker that sees the flag also sees its
        // deadline.
        drain_deadline_ = std::chrono::steady_clock::now() + drain_limit_;
    }
    wake_.notify_one();
    worker_.join();
}

void DesktopNotifier::notify(std::string_view title, std::string_view body) {
    if (!has_worker_) {
        report_not_shown("通知用のスレッドがありません");
        return;
    }
    {
        std::scoped_lock lock(mutex_);
        queue_.push_back(Note{std::string(title), std::string(body)});
    }
    wake_.notify_one();
}

void DesktopNotifier::run() {
    pthread_setname_np(pthread_self(), std::string(kNotifierThreadName).c_str());
    // Replies and signals of the notification server are dispatched to the context that was the
    // thread's default when libnotify made its D-Bus proxy. Without one of our own that would be
    // the main loop's, and libnotify's state would be touched from the main thread too.
    GMainContext* raw_context = g_main_context_new();
    g_main_context_push_thread_default(raw_context);
    std::unique_ptr<GMainContext, MainContextRelease> context(raw_context);
    const bool ready = notify_init(kAppName) != FALSE;

    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // The wait lets an empty queue through only when stopping_ is set, so this is the normal
        // end.
        if (queue_.empty())
            break;
        // Looked at between notes only: with a limit of 2000 ms, a note begun at 1900 ms is
        // finished first, then the rest is reported.
        if (stopping_ && std::chrono::steady_clock::now() >= drain_deadline_) {
            for (const Note& note : queue_)
                report_not_shown(fmt::format("終了までに出せませんでした（{}）", note.title));
            queue_.clear();
            break;
        }
        Note note = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (ready)
            show(note.title, note.body);
        else
            report_not_shown("libnotify を初期化できません");
        // Signals that arrived meanwhile (closed notifications) would otherwise pile up.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        lock.lock();
    }
    lock.unlock();
    if (ready)
        notify_uninit();
    // Dispatches what is still pending after notify_uninit(), while the context exists.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
}

}  // namespace sorvenda::platform
