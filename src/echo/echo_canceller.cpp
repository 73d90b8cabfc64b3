#include "echo/echo_canceller.h"

#include <fmt/format.h>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace sorvenda::echo {

namespace {

const char* error_name(int code) {
    switch (code) {
        case webrtc::AudioProcessing::kUnspecifiedError:
            return "unspecified error";
        case webrtc::AudioProcessing::kCreationFailedError:
            return "creation failed";
        case webrtc::AudioProcessing::kUnsupportedComponentError:
            return "unsupported component";
        case webrtc::AudioProcessing::kUnsupportedFunctionError:
            return "unsupported function";
        case webrtc::AudioProcessing::kNullPointerError:
            return "null pointer";
        case webrtc::AudioProcessing::kBadParameterError:
            return "bad parameter";
        case webrtc::AudioProcessing::kBadSampleRateError:
            return "bad sample rate";
        case webrtc::AudioProcessing::kBadDataLengthError:
            return "bad data length";
        case webrtc::AudioProcessing::kBadNumberChannelsError:
            return "bad number of channels";
        case webrtc::AudioProcessing::kFileError:
            return "file error";
        case webrtc::AudioProcessing::kStreamParameterNotSetError:
            return "stream parameter not set";
        case webrtc::AudioProcessing::kNotEnabledError:
            return "not enabled";
        case webrtc::AudioProcessing::kBadStreamParameterWarning:
            return "bad stream parameter";
        default:
            return "unknown error";
    }
}

std::expected<void, CancellerError> check(const char* step, int code) {
    if (code == webrtc::AudioProcessing::kNoError)
        return {};
    return std::unexpected(CancellerError{step, code});
}

const webrtc::StreamConfig kMono16k(kCancellerRateHz, 1);

}  // namespace

std::string CancellerError::text() const {
    return fmt::format("echo canceller: {} failed: {} ({})", step, error_name(code), code);
}

void EchoCanceller::ApmDeleter::operator()(webrtc::AudioProcessing* apm) const {
    delete apm;
}

EchoCanceller::EchoCanceller(std::unique_ptr<webrtc::AudioProcessing, ApmDeleter> apm)
    : apm_(std::move(apm)) {}

EchoCanceller::~EchoCanceller() = default;

std::expected<std::unique_ptr<EchoCanceller>, CancellerError> EchoCanceller::create() {
    // The microphone hears the loudspeaker only after the output's latency (20–200 ms on real
    // machines), which the capture clocks cannot tell: the canceller finds the delay itself and
    // runs its longer filter, so that an echo path of that length plus the room's reflections fits.
    webrtc::Config extras;
    extras.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    extras.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    // Every component starts disabled: noise suppression, gain control, level estimation and
    // voice detection stay off.
    std::unique_ptr<webrtc::AudioProcessing, ApmDeleter> apm(
        webrtc::AudioProcessing::Create(extras));
    if (!apm)
        return std::unexpected(
            CancellerError{"Create", webrtc::AudioProcessing::kCreationFailedError});

    webrtc::ProcessingConfig config;
    config.input_stream() = kMono16k;
    config.output_stream() = kMono16k;
    config.reverse_input_stream() = kMono16k;
    config.reverse_output_stream() = kMono16k;
    if (auto ok = check("Initialize", apm->Initialize(config)); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check("HighPassFilter", apm->high_pass_filter()->Enable(true)); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check("EchoCancellation", apm->echo_cancellation()->Enable(true)); !ok)
        return std::unexpected(ok.error());
    return std::unique_ptr<EchoCanceller>(new EchoCanceller(std::move(apm)));
}

std::expected<void, CancellerError> EchoCanceller::process(const Frame& far, const Frame& near,
                                                           Frame& cleaned) {
    const float* far_channels[] = {far.data()};
    Frame far_out;
    float* far_out_channels[] = {far_out.data()};
    if (auto ok =
            check("ProcessReverseStream",
                  apm_->ProcessReverseStream(far_channels, kMono16k, kMono16k, far_out_channels));
        !ok)
        return ok;

    // The caller has lined the two voices up by their capture clocks, and the canceller estimates
    // the acoustic delay beyond that itself; it still refuses a capture frame without a delay.
    if (auto ok = check("set_stream_delay_ms", apm_->set_stream_delay_ms(0)); !ok)
        return ok;

    const float* near_channels[] = {near.data()};
    float* cleaned_channels[] = {cleaned.data()};
    return check("ProcessStream",
                 apm_->ProcessStream(near_channels, kMono16k, kMono16k, cleaned_channels));
}

}  // namespace sorvenda::echo
