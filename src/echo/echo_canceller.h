#pragma once
// The acoustic echo canceller: 10 ms frames of 16 kHz mono audio, the far end (what was played)
// given before the near end (what the microphone heard). Only echo cancellation and the
// high-pass filter it needs are switched on; the echo cancellation runs its extended filter and
// finds the acoustic delay itself, since the loudspeaker is heard only after the output's
// latency. The canceller keeps adapting from frame to frame and from run to run while the same
// object is used.
//
// Not thread-safe: one thread at a time uses a canceller.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace webrtc {
class AudioProcessing;
}

namespace sorvenda::echo {

inline constexpr std::size_t kFrameSamples = 160;
inline constexpr int kCancellerRateHz = 16000;

using Frame = std::array<float, kFrameSamples>;

// A failure reported by the canceller library: the step that failed and its error code.
struct CancellerError {
    std::string step;
    int code = 0;
    // Technical text for the detail of a user message, e.g. "ProcessStream: error -11".
    std::string text() const;
    bool operator==(const CancellerError&) const = default;
};

class EchoCanceller {
  public:
    static std::expected<std::unique_ptr<EchoCanceller>, CancellerError> create();
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // Feeds one far frame, then cleans one near frame into `cleaned`. Samples are in [−1, 1].
    std::expected<void, CancellerError> process(const Frame& far, const Frame& near,
                                                Frame& cleaned);

  private:
    struct ApmDeleter {
        void operator()(webrtc::AudioProcessing* apm) const;
    };
    explicit EchoCanceller(std::unique_ptr<webrtc::AudioProcessing, ApmDeleter> apm);
    std::unique_ptr<webrtc::AudioProcessing, ApmDeleter> apm_;
};

}  // namespace sorvenda::echo
