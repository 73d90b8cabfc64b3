#pragma once
// Desktop notifications through libnotify. notify() only queues: one worker thread ("notifier")
// talks to the notification server, so that no caller ever waits on D-Bus.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ports/system.h"

namespace sorvenda::platform {

inline constexpr std::string_view kNotifierThreadName = "notifier";
inline constexpr std::chrono::milliseconds kNotifierDrainLimit{2000};

// libnotify keeps process-wide state: have at most one DesktopNotifier at a time.
// notify() is safe from any thread and never blocks on the notification server. A notification
// that cannot be shown is one line "通知を出せません: {}" on standard error; none is dropped
// without such a line.
class DesktopNotifier final : public ports::Notifier {
  public:
    // `drain_limit`: how long the destructor keeps showing what is still queued; the rest is
    // reported as not shown. A call already under way ends with D-Bus's own time-out at worst.
    explicit DesktopNotifier(std::chrono::milliseconds drain_limit = kNotifierDrainLimit);
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void notify(std::string_view title, std::string_view body) override;

  private:
    struct Note {
        std::string title;
        std::string body;
    };

    void run();

    const std::chrono::milliseconds drain_limit_;
    // Guards queue_, stopping_ and drain_deadline_; never held while talking to D-Bus.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Note> queue_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point drain_deadline_;
    bool has_worker_ = false;
    std::thread worker_;
};

}  // namespace sorvenda::platform
