#pragma once
// One run of the speech-recognition program: started in a process group of its own, its output
// read line by line on a reader thread, its group stopped while processing is paused and killed on
// cancel, and its end turned into a result or a WorkError.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/unique_fd.h"
#include "meeting_core/transcript/stage.h"
#include "ports/child_process.h"
#include "ports/stage_reporter.h"
#include "ports/work_error.h"
#include "recognition/paths.h"
#include "recognition/run_intervals.h"

namespace sorvenda::recognition {

inline constexpr std::string_view kTranscriptionLabel = "文字起こしの AI モデル";
inline constexpr std::string_view kVoiceGroupingLabel = "話し手の区別の AI モデル";

// The bytes the reader thread reads at a time.
inline constexpr std::size_t kReaderBufferBytes = 8192;
// The longest line the reader takes, without its line feed: far more than any event of the
// longest recording needs. A longer line cannot be an event; it counts as unreadable.
inline constexpr std::size_t kMaxLineBytes = std::size_t{32} << 20;

struct LineChannelState;

// The sending end of the line channel, held by the reader thread alone. Dropping it closes the
// channel for the receiver once every line has been taken.
class LineSender {
  public:
    explicit LineSender(std::shared_ptr<LineChannelState> state) : state_(std::move(state)) {}
    LineSender(LineSender&&) noexcept = default;
    LineSender& operator=(LineSender&&) noexcept = default;
    ~LineSender();

    // False once the receiver is gone: the line is dropped then.
    bool send(std::string line);
    // Readable once the receiver is gone, so that a read can wait for either; -1 when the channel
    // has none, and the reader then notices only at its next line.
    int receiver_gone_fd() const;

  private:
    std::shared_ptr<LineChannelState> state_;
};

// The receiving end, held by the run. Dropping it tells the sender.
class LineReceiver {
  public:
    explicit LineReceiver(std::shared_ptr<LineChannelState> state) : state_(std::move(state)) {}
    LineReceiver(LineReceiver&&) noexcept = default;
    LineReceiver& operator=(LineReceiver&&) noexcept = default;
    ~LineReceiver();

    enum class Received { line, timed_out, closed };
    // Waits up to `timeout` for the next line, stored in `line`.
    Received receive(std::chrono::milliseconds timeout, std::string& line);

  private:
    std::shared_ptr<LineChannelState> state_;
};

// An unbounded first-in, first-out channel of whole lines. Thread-safe between its two ends.
struct LineChannel {
    LineSender sender;
    LineReceiver receiver;
};
LineChannel make_line_channel();

// The reader thread's body: reads `pipe` through one buffer of kReaderBufferBytes and sends every
// line without its line feed (and a carriage return before it); the last line may lack the line
// feed. Ends at the end of the output, at a failed read, a line that is not UTF-8 or one longer
// than kMaxLineBytes (these count as the end), or when the receiver is gone. Closes the pipe,
// then drops the sender.
void sidecar_stdout_reader_main(LineSender sender, base::UniqueFd pipe);

using RunOutput =
    std::variant<std::vector<transcript::StageSegment>, std::vector<transcript::VoiceSpan>>;

// Runs `command` to its end on the calling thread, which must be the long-lived thread that owns
// the run: the child dies with the thread that started it. `label` names the program in every
// text. Returns after the child has ended, its group has been killed and the reader has finished.
std::expected<RunOutput, ports::WorkError> run_sidecar(ports::ChildStarter& starter,
                                                       const CommandLine& command,
                                                       ports::StageReporter& reporter,
                                                       std::string_view label,
                                                       RunIntervals intervals = {});

}  // namespace sorvenda::recognition
