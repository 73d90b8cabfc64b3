#pragma once
// The decoder layer of the import: FFmpeg reading an already open file through a 64 KiB buffer,
// probing the container by content alone, decoding the first audio track and handing each decoded
// block on down-mixed to mono 32-bit float.
//
// One decoder per import, used from one thread. It holds one decoded block and one mono block at a
// time, never the whole stream. FFmpeg's own log output is switched off: failures come back as
// values with FFmpeg's text.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace sorvenda::audio_import {

// A failure of the decoder layer; `text` is its own wording, shown as the detail of Undecodable.
struct DecoderError {
    std::string text;
    bool operator==(const DecoderError&) const = default;
};

// Receives the decoded blocks of one packet in order. Answering false stops the packet's delivery;
// the caller keeps its own reason.
class MonoBlockSink {
  public:
    virtual ~MonoBlockSink() = default;
    virtual bool take_block(std::uint32_t sample_rate_hz, std::span<const float> mono) = 0;
};

class AudioDecoder {
  public:
    // Opens the container on `fd`, positioned at the file's start, and a decoder for its first
    // audio track. The descriptor stays the caller's and must outlive the decoder. No audio track
    // gives "音声の流れが見つかりません".
    static std::expected<AudioDecoder, DecoderError> open(int fd);

    AudioDecoder(AudioDecoder&&) noexcept;
    AudioDecoder& operator=(AudioDecoder&&) noexcept;
    ~AudioDecoder();

    enum class Step {
        Packet,   // a packet was read (decoded, skipped as damaged, or of another track)
        Stopped,  // the sink answered false
        End,      // the stream ended; the decoder's last blocks have been delivered
    };
    // Reads the next packet and decodes it. A damaged packet (FFmpeg's invalid data or an I/O
    // error while decoding it) is skipped; the end of the file ends the stream.
    std::expected<Step, DecoderError> decode_next_packet(MonoBlockSink& sink);

    struct State;

  private:
    explicit AudioDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace sorvenda::audio_import
