#include "audio_import/audio_decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace sorvenda::audio_import {

namespace {

constexpr int kReadBufferBytes = 64 * 1024;

struct AvioDeleter {
    void operator()(AVIOContext* io) const {
        if (io == nullptr)
            return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* fmt) const { avformat_close_input(&fmt); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

DecoderError av_error(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return DecoderError{buf};
}

int read_fd(void* opaque, std::uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// The containers of the accepted formats (FFmpeg's names; "mov" covers MP4 and M4A). Other
// demuxers are refused even when the content probes as theirs: some of them (playlists, concat
// lists) would open further files or addresses named inside the file.
constexpr const char* kContainerWhitelist = "wav,flac,mov,mp3";

// FFmpeg writes warnings about damaged input to standard error by default; the import reports
// through its result only.
void silence_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

template <class T>
float sample_to_float(T v);
template <>
float sample_to_float(std::uint8_t v) {
    return static_cast<float>(static_cast<int>(v) - 128) / 128.0f;
}
template <>
float sample_to_float(std::int16_t v) {
    return static_cast<float>(v) / 32768.0f;
}
template <>
float sample_to_float(std::int32_t v) {
    // The same as rounding v ÷ 2^31 from double: the division by a power of two is exact either
    // way, so both round v once to float.
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
}
template <>
float sample_to_float(std::int64_t v) {
    return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
}
template <>
float sample_to_float(float v) {
    return v;
}
template <>
float sample_to_float(double v) {
    return static_cast<float>(v);
}

// Each frame's channels summed in float in channel order, starting from 0, then divided by the
// channel count. Mono and stereo, the usual layouts, have loops of their own without a branch
// inside, which the compiler turns into vector code.
template <class T>
void mix(const std::uint8_t* const* planes, bool planar, int channels, int frames, float* out) {
    const T* first = reinterpret_cast<const T*>(planes[0]);
    if (channels == 1) {
        for (int i = 0; i < frames; ++i)
            out[i] = (0.0f + sample_to_float<T>(first[i])) / 1.0f;
        return;
    }
    if (channels == 2 && planar) {
        const T* second = reinterpret_cast<const T*>(planes[1]);
        for (int i = 0; i < frames; ++i)
            out[i] = (0.0f + sample_to_float<T>(first[i]) + sample_to_float<T>(second[i])) / 2.0f;
        return;
    }
    if (channels == 2) {
        for (int i = 0; i < frames; ++i)
            out[i] =
                (0.0f + sample_to_float<T>(first[2 * i]) + sample_to_float<T>(first[2 * i + 1])) /
                2.0f;
        return;
    }
    const float count = static_cast<float>(channels);
    for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const T* p = planar ? reinterpret_cast<const T*>(planes[c]) + i
                                : first + static_cast<std::ptrdiff_t>(i) * channels + c;
            sum += sample_to_float<T>(*p);
        }
        out[i] = sum / count;
    }
}

bool downmix_to_mono(const AVFrame& frame, int channels, std::vector<float>& out) {
    const int frames = frame.nb_samples;
    out.resize(static_cast<std::size_t>(frames));
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const std::uint8_t* const* planes = frame.extended_data;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            mix<std::uint8_t>(planes, planar, channels, frames, out.data());
            return true;
        case AV_SAMPLE_FMT_S16:
            mix<std::int16_t>(planes, planar, channels, frames, out.data());
            return true;
        case AV_SAMPLE_FMT_S32:
            mix<std::int32_t>(planes, planar, channels, frames, out.data());
            return true;
        case AV_SAMPLE_FMT_S64:
            mix<std::int64_t>(planes, planar, channels, frames, out.data());
            return true;
        case AV_SAMPLE_FMT_FLT:
            mix<float>(planes, planar, channels, frames, out.data());
            return true;
        case AV_SAMPLE_FMT_DBL:
            mix<double>(planes, planar, channels, frames, out.data());
            return true;
        default:
            return false;
    }
}

// A damaged packet is skipped; anything else stops the import.
bool is_skippable_decode_error(int code) {
    return code == AVERROR_INVALIDDATA || code == AVERROR(EIO);
}

}  // namespace

struct AudioDecoder::State {
    int fd = -1;  // read through `io`; heap-held so that the callbacks' pointer stays valid
    // Members are destroyed from the last up: the format context, which reads through `io`, goes
    // before it.
    std::unique_ptr<AVIOContext, AvioDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    int stream_index = -1;
    bool drained = false;
    std::vector<float> mono;

    // Hands every frame the decoder has ready to the sink.
    std::expected<AudioDecoder::Step, DecoderError> receive_frames(MonoBlockSink& sink) {
        for (;;) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return Step::Packet;
            if (got < 0) {
                if (is_skippable_decode_error(got))
                    return Step::Packet;
                return std::unexpected(av_error(got));
            }
            const int channels = std::max(frame->ch_layout.nb_channels, 1);
            const bool mixed = downmix_to_mono(*frame, channels, mono);
            const auto rate = static_cast<std::uint32_t>(std::max(frame->sample_rate, 0));
            av_frame_unref(frame.get());
            if (!mixed)
                return std::unexpected(DecoderError{"対応していない音声の並びです"});
            if (mono.empty())
                continue;
            if (!sink.take_block(rate, mono))
                return Step::Stopped;
        }
    }
};

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

std::expected<AudioDecoder, DecoderError> AudioDecoder::open(int fd) {
    silence_ffmpeg_log();
    auto state = std::make_unique<State>();
    state->fd = fd;

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferBytes));
    if (buffer == nullptr)
        return std::unexpected(av_error(AVERROR(ENOMEM)));
    state->io.reset(
        avio_alloc_context(buffer, kReadBufferBytes, 0, &state->fd, read_fd, nullptr, seek_fd));
    if (!state->io) {
        av_free(buffer);
        return std::unexpected(av_error(AVERROR(ENOMEM)));
    }

    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr)
        return std::unexpected(av_error(AVERROR(ENOMEM)));
    format->pb = state->io.get();
    format->format_whitelist = av_strdup(kContainerWhitelist);
    if (format->format_whitelist == nullptr) {
        avformat_free_context(format);
        return std::unexpected(av_error(AVERROR(ENOMEM)));
    }
    // No name and no format: the container is probed from the content alone. On failure
    // avformat_open_input frees the context itself.
    if (const int opened = avformat_open_input(&format, "", nullptr, nullptr); opened < 0)
        return std::unexpected(av_error(opened));
    state->format.reset(format);

    // Only an audio track: a cover picture or a video track before the sound is not the recording.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (state->stream_index < 0 && par->codec_type == AVMEDIA_TYPE_AUDIO &&
            par->codec_id != AV_CODEC_ID_NONE) {
            state->stream_index = static_cast<int>(i);
        } else {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    if (state->stream_index < 0)
        return std::unexpected(DecoderError{"音声の流れが見つかりません"});

    const AVStream* stream = format->streams[state->stream_index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (decoder == nullptr)
        return std::unexpected(av_error(AVERROR_DECODER_NOT_FOUND));
    state->codec.reset(avcodec_alloc_context3(decoder));
    if (!state->codec)
        return std::unexpected(av_error(AVERROR(ENOMEM)));
    if (const int copied = avcodec_parameters_to_context(state->codec.get(), stream->codecpar);
        copied < 0)
        return std::unexpected(av_error(copied));
    state->codec->pkt_timebase = stream->time_base;
    if (const int opened = avcodec_open2(state->codec.get(), decoder, nullptr); opened < 0)
        return std::unexpected(av_error(opened));

    state->packet.reset(av_packet_alloc());
    state->frame.reset(av_frame_alloc());
    if (!state->packet || !state->frame)
        return std::unexpected(av_error(AVERROR(ENOMEM)));
    return AudioDecoder(std::move(state));
}

std::expected<AudioDecoder::Step, DecoderError> AudioDecoder::decode_next_packet(
    MonoBlockSink& sink) {
    State& s = *state_;
    if (s.drained)
        return Step::End;

    AVPacket* packet = s.packet.get();
    const int read = av_read_frame(s.format.get(), packet);
    if (read == AVERROR_EOF) {
        // The end of the file: what the decoder still holds comes out after an empty packet.
        s.drained = true;
        if (const int sent = avcodec_send_packet(s.codec.get(), nullptr);
            sent < 0 && sent != AVERROR_EOF)
            return Step::End;
        auto last = s.receive_frames(sink);
        if (!last)
            return std::unexpected(last.error());
        return *last == Step::Stopped ? Step::Stopped : Step::End;
    }
    if (read < 0)
        return std::unexpected(av_error(read));

    if (packet->stream_index != s.stream_index) {
        av_packet_unref(packet);
        return Step::Packet;
    }
    const int sent = avcodec_send_packet(s.codec.get(), packet);
    av_packet_unref(packet);
    if (sent < 0) {
        if (is_skippable_decode_error(sent))
            return Step::Packet;
        return std::unexpected(av_error(sent));
    }
    return s.receive_frames(sink);
}

}  // namespace sorvenda::audio_import
