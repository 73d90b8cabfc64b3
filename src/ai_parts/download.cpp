/*
 * Downloads the files of the manifest into the AI folder on a worker thread, going on from what an
 * earlier run left there. start_ai_parts launches download_all_parts, which hands each file to a
 * Run; fetched bytes go to a ".part" file beside the target, which gets the final name once its
 * SHA-256 matches. A file listed in chunks is joined from pieces that are fetched and checked in
 * the same way. Each step returns an Outcome, so a pause or failure ends the steps above it and
 * becomes the status in PartsManager. The state there is guarded by state_mutex, while the request
 * flags and the byte count are read without it.
 */
#include "ai_parts/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai_parts/ai_folder.h"
#include "ai_parts/readiness.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "minutes_llm/server_job.h"

namespace sorvenda::ai_parts {
namespace {

constexpr base::Logger kLog{"ai_parts"};

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlockBytes = 1024 * 1024;
// Tries in a row that brought the file no further before one more ends it.
constexpr int kFailedTryRetries = 5;

// `failure` is set exactly when the kind is Failed. The three makers below keep to this, and
// is_hash_failure relies on it when it reads `failure` without asking first.
struct Outcome {
    enum class Kind { Done, Paused, Failed };
    Kind kind = Kind::Done;
    std::optional<DownloadFailure> failure;
    std::uint64_t bytes = 0;  // what a hash pass read

    static Outcome done(std::uint64_t bytes = 0) {
        return Outcome{Kind::Done, std::nullopt, bytes};
    }
    static Outcome paused() { return Outcome{Kind::Paused, std::nullopt, 0}; }
    static Outcome failed(DownloadFailure f) { return Outcome{Kind::Failed, std::move(f), 0}; }
    bool is_done() const { return kind == Kind::Done; }
    bool is_hash_failure() const {
        return kind == Kind::Failed && failure->kind == DownloadFailureKind::Hash;
    }
};

class Sha256 {
  public:
    Sha256() { reset(); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts a new digest in the same context. After an OpenSSL call fails, ok_ stays false until
    // the next reset, so update does nothing more and hex gives the empty text.
    void reset() {
        if (ctx_ == nullptr)
            ctx_ = EVP_MD_CTX_new();
        ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
    }
    void update(const char* data, std::size_t n) {
        ok_ = ok_ && EVP_DigestUpdate(ctx_, data, n) == 1;
    }
    // 64 lower-case hexadecimal digits; empty when the digest could not be made, which then
    // matches no manifest entry.
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        // The final call ends the digest: reset has to come before the object can take more data.
        if (!ok_ || EVP_DigestFinal_ex(ctx_, out, &len) != 1)
            return {};
        std::string text;
        // Two digits for each byte, with a leading zero where needed: byte 10 becomes "0a", so 32
        // bytes give 64 digits.
        for (unsigned int i = 0; i < len; ++i)
            text += fmt::format("{:02x}", out[i]);
        return text;
    }

  private:
    EVP_MD_CTX* ctx_ = nullptr;
    bool ok_ = false;
};

base::IoError last_error() {
    return base::IoError::from_errno(errno);
}

// Lowers the progress count when bytes already counted have to be fetched again. The loop tries
// again if the count changed in between, and the floor of 0 keeps the unsigned value from
// wrapping: 50 counted and 80 taken back leaves 0.
void take_back(PartsManager& m, std::uint64_t bytes) {
    std::uint64_t current = m.done_bytes.load();
    while (!m.done_bytes.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
    }
}

bool is_program_target(const PartsManager& m, const fs::path& target) {
    return target == recognition::default_transcriber_paths(m.data_folder).program ||
           target == minutes_llm::llm_default_paths(m.data_folder).program;
}

// The outside programs must be able to start once placed.
std::expected<void, base::IoError> make_usable(const PartsManager& m, const PartFile& entry,
                                               const Place& target) {
    if (!is_program_target(m, target_path(m, entry.path)))
        return {};
    // The mode is set through the descriptor, so it reaches the very file that was opened as
    // regular, whatever the name leads to by then.
    auto fd = open_regular(target, O_RDONLY);
    if (!fd)
        return std::unexpected(fd.error());
    if (::fchmod(fd->get(), 0755) != 0)
        return std::unexpected(last_error());
    return {};
}

void remove_ignoring(const Place& place) {
    (void)remove_entry(place);
}

// What one range fetch carries from step to step.
struct RangeFetch {
    RangeFetch(const PartFile& file, const Place& part_file, std::string address)
        : entry(file), part(part_file), url(std::move(address)) {}

    // References, not copies: the entry and the place must outlive the fetch. They do, since the
    // RangeFetch is a local of fetch_part_range, which was given both.
    const PartFile& entry;
    const Place& part;
    const std::string url;
    Sha256 digest;
    // Between steps this is the length of the part file and also the number of bytes the digest
    // has taken. Code that changes one of the three must change the others, as request_range does
    // when the file starts afresh.
    std::uint64_t offset = 0;
    base::UniqueFd out;  // the part file, opened for appending at the first block
    std::optional<RangeBody> answer;
    // A try counts as failed unless it took the file past the furthest position reached so far:
    // a server that sends the same beginning again and again never gets anywhere.
    std::uint64_t furthest = 0;
    bool advanced = false;  // the open answer took the file past `furthest`
    int retries = 0;
    bool connection_waited = false;
};

// One pass over the manifest, used by the worker thread alone. block_ is the one buffer for both
// downloading and hashing, so a block must be used up before the next read; this is also why a Run
// must not be shared between threads.
class Run {
  public:
    explicit Run(PartsManager& m) : m_(m), block_(kBlockBytes) {}

    Outcome download_part_file(const PartFile& entry, bool is_chunk);

  private:
    // `waited` tells fetch_part_range that time went by and its open answer should be dropped.
    // When a pause ends the wait, both are true.
    struct WaitResult {
        bool paused = false;
        bool waited = false;
    };

    Outcome place(const PartFile& entry, bool is_chunk, const Place& target);
    Outcome join_chunks(const PartFile& entry, const Place& target, const Place& part);
    Outcome fetch_whole(const PartFile& entry, bool is_chunk, const Place& target,
                        const Place& part);
    // Fresh holds nothing yet, Resume holds a shorter part file and fetches the rest, and Verify
    // holds the full length and needs only the hash.
    enum class Mode { Fresh, Resume, Verify };
    Outcome fetch_part_range(const PartFile& entry, const Place& part, Mode mode,
                             std::uint64_t existing);
    // The steps of a range fetch. A StepEnd that holds an outcome ends the fetch with it; an empty
    // one goes on with the fetch's loop.
    using StepEnd = std::optional<Outcome>;
    Outcome hash_held_prefix(RangeFetch& f, std::uint64_t held);
    Outcome finish_range(RangeFetch& f);
    StepEnd request_range(RangeFetch& f);  // no answer opened: the loop asks again
    StepEnd take_block(RangeFetch& f);
    StepEnd after_broken_answer(RangeFetch& f);
    StepEnd store_block(RangeFetch& f, std::size_t n);
    Outcome hash_file(const Place& file, Sha256& digest);
    // Reads `in` to its end into the digest, handing each block to `each` too; a pause or a
    // recording stops it. Done with the bytes read.
    using EachBlock = std::function<std::expected<void, base::IoError>(std::span<const char>)>;
    Outcome read_hashing(int in, Sha256& digest, const EachBlock& each);
    WaitResult wait_while_recording();
    bool wait_for_connection();  // true: paused
    // Sleeps for `limit` unless `woken` holds or comes to hold; true when it does.
    bool sleep_unless_woken(std::chrono::milliseconds limit, const std::function<bool()>& woken);
    void note_block(std::uint64_t n);
    bool recording() const { return m_.recording_in_progress && m_.recording_in_progress(); }
    bool pause() const { return m_.pause_requested.load(); }

    PartsManager& m_;
    std::vector<char> block_;
};

Outcome Run::place(const PartFile& entry, bool is_chunk, const Place& target) {
    // The mode is set before the file is recorded, so a program named in the placed record has its
    // mode already. A chunk gets neither, as it is removed once it has been joined.
    if (!is_chunk) {
        if (auto usable = make_usable(m_, entry, target); !usable)
            return Outcome::failed(storage_failure(usable.error()));
        write_placed_record(m_.ai_folder, m_.manifest.version, entry.path);
    }
    return Outcome::done();
}

// Brings one entry, or one chunk of an entry, to its place: an existing target is accepted or
// removed, and then the file is joined from chunks or fetched whole. join_chunks calls this again
// for each piece; a piece has no chunks of its own, so the recursion goes one level deep.
Outcome Run::download_part_file(const PartFile& entry, bool is_chunk) {
    auto opened = open_place(m_.ai_folder, entry.path, true);
    if (!opened)
        return Outcome::failed(storage_failure(opened.error()));
    const Place& target = *opened;
    const Place part = target.with_suffix(".part");

    if (const Entry existing = look_at(target); existing.kind != EntryKind::Missing) {
        bool placed = false;
        // A file that a record names as placed for this manifest version is accepted by its length
        // alone, which spares reading it through on each start. Chunks are not looked up in the
        // records and so are hashed.
        if (!is_chunk) {
            placed = read_parts_version(m_.ai_folder) == m_.manifest.version ||
                     read_placed_record(m_.ai_folder, m_.manifest.version).contains(entry.path);
        }
        if (existing.kind == EntryKind::Regular && existing.length == entry.bytes) {
            if (placed)
                return place(entry, is_chunk, target);
            Sha256 digest;
            Outcome hashed = hash_file(target, digest);
            if (!hashed.is_done())
                return hashed;
            if (digest.hex() == entry.sha256)
                return place(entry, is_chunk, target);
            // The length was right but the content is not. These bytes will be fetched again and
            // counted by store_block, so they leave the count first.
            take_back(m_, entry.bytes);
        }
        // A link goes as itself; a folder is refused.
        if (auto removed = remove_entry(target); !removed)
            return Outcome::failed(storage_failure(removed.error()));
    }
    if (!entry.chunks.empty())
        return join_chunks(entry, target, part);
    return fetch_whole(entry, is_chunk, target, part);
}

// Builds the target by appending the chunks in order to the part file, removing each chunk once
// its bytes are safely on disk. So besides the joined file, about one chunk of extra space is
// needed at a time. One digest runs over the whole file, across all chunks.
Outcome Run::join_chunks(const PartFile& entry, const Place& target, const Place& part) {
    const auto ends = chunk_ends(entry);
    const std::uint64_t k = joined_chunk_count(m_, entry, ends);
    // ends[k - 1] is where the last fully joined chunk stops. For chunks of 100, 100 and 50 bytes
    // with k = 2, it is 200.
    const std::uint64_t joined = k == 0 ? 0 : ends[k - 1];
    // A stop in the middle of a copy leaves a piece of a chunk at the end. In the example, a part
    // file of 230 bytes is cut back to 200, so that the third chunk is appended from its
    // beginning; with nothing fully joined the part file goes altogether.
    if (const Entry held = look_at(part);
        held.kind == EntryKind::Regular && held.length != joined) {
        if (joined > 0) {
            auto fd = open_regular(part, O_WRONLY);
            if (!fd)
                return Outcome::failed(storage_failure(fd.error()));
            if (::ftruncate(fd->get(), static_cast<off_t>(joined)) != 0 || ::fsync(fd->get()) != 0)
                return Outcome::failed(storage_failure(last_error()));
        } else if (auto removed = remove_entry(part); !removed) {
            return Outcome::failed(storage_failure(removed.error()));
        }
    }
    // A stop between syncing the part file and removing the chunk leaves a chunk whose bytes are
    // joined already.
    for (std::uint64_t i = 0; i < k; ++i) {
        if (auto chunk_place = open_place(m_.ai_folder, entry.chunks[i].path, false))
            remove_ignoring(*chunk_place);
    }

    // The digest's state is not kept between runs, so the joined beginning is read again before
    // new chunks are added to it.
    Sha256 digest;
    if (joined > 0) {
        Outcome hashed = hash_file(part, digest);
        if (!hashed.is_done())
            return hashed;
        if (hashed.bytes != joined)
            return Outcome::failed(hash_failure());
    }
    for (std::size_t i = k; i < entry.chunks.size(); ++i) {
        if (pause())
            return Outcome::paused();
        const PartChunk& chunk = entry.chunks[i];
        // The empty chunk list makes download_part_file fetch the piece whole. The piece is
        // checked against the chunk's own hash before it is joined.
        const PartFile piece{chunk.path, chunk.sha256, chunk.bytes, {}};
        Outcome got = download_part_file(piece, true);
        if (!got.is_done())
            return got;
        auto chunk_file = open_place(m_.ai_folder, chunk.path, false);
        if (!chunk_file)
            return Outcome::failed(storage_failure(chunk_file.error()));
        auto in = open_regular(*chunk_file, O_RDONLY);
        if (!in)
            return Outcome::failed(storage_failure(in.error()));
        auto out = open_regular(part, O_WRONLY | O_CREAT | O_APPEND);
        if (!out)
            return Outcome::failed(storage_failure(out.error()));
        // Copying and hashing share one read of the chunk: each block goes into the whole file's
        // digest and then to the end of the part file.
        Outcome copied = read_hashing(in->get(), digest, [&](std::span<const char> block) {
            return base::write_all(out->get(), std::as_bytes(block));
        });
        if (!copied.is_done())
            return copied;
        // The sync must come before the chunk is removed. Otherwise a power cut could lose the
        // bytes in both places.
        if (::fsync(out->get()) != 0)
            return Outcome::failed(storage_failure(last_error()));
        in->reset();
        if (auto closed = out->close(); !closed)
            return Outcome::failed(storage_failure(closed.error()));
        remove_ignoring(*chunk_file);
    }
    // The digest covers the bytes that were read, not what the part file holds, so the length on
    // disk is compared as well.
    const Entry joined_file = look_at(part);
    const std::uint64_t length = joined_file.kind == EntryKind::Regular ? joined_file.length : 0;
    if (digest.hex() == entry.sha256 && length == entry.bytes) {
        if (auto renamed = rename_entry(part, target); !renamed) {
            remove_ignoring(part);
            return Outcome::failed(storage_failure(renamed.error()));
        }
        for (const PartChunk& chunk : entry.chunks) {
            if (auto chunk_place = open_place(m_.ai_folder, chunk.path, false))
                remove_ignoring(*chunk_place);
        }
        return place(entry, false, target);
    }
    remove_ignoring(part);
    return Outcome::failed(hash_failure());
}

// Picks the mode from the part file's length. For an entry of 1000 bytes, 600 held bytes are
// resumed, 1000 are only verified, and a file of 0 or 1200 bytes is removed and fetched from the
// start.
Outcome Run::fetch_whole(const PartFile& entry, bool is_chunk, const Place& target,
                         const Place& part) {
    Mode mode = Mode::Fresh;
    std::uint64_t existing = 0;
    if (const Entry held = look_at(part); held.kind == EntryKind::Regular) {
        if (held.length > 0 && held.length < entry.bytes) {
            mode = Mode::Resume;
            existing = held.length;
        } else if (held.length == entry.bytes) {
            mode = Mode::Verify;
        } else {
            take_back(m_, held.length);
            remove_ignoring(part);
        }
    } else {
        remove_ignoring(part);
    }
    Outcome fetched = fetch_part_range(entry, part, mode, existing);
    if (fetched.kind == Outcome::Kind::Paused)
        return fetched;
    if (fetched.is_done()) {
        if (auto renamed = rename_entry(part, target); !renamed) {
            remove_ignoring(part);
            return Outcome::failed(storage_failure(renamed.error()));
        }
        return place(entry, is_chunk, target);
    }
    // Other failures and a pause leave the part file for the next run to resume. After a wrong
    // hash it must go, or each later run would build on the same bad bytes.
    if (fetched.is_hash_failure()) {
        const Entry held = look_at(part);
        remove_ignoring(part);
        take_back(m_, held.kind == EntryKind::Regular ? held.length : 0);
    }
    return fetched;
}

// Each turn of the loop takes at most one block, so a pause or a recording is noticed between
// blocks. The length is checked first: a part file that is already complete is finished without
// any request.
Outcome Run::fetch_part_range(const PartFile& entry, const Place& part, Mode mode,
                              std::uint64_t existing) {
    RangeFetch f(entry, part, fmt::format("{}/{}", m_.manifest.baseUrl, entry.path));
    const std::uint64_t held = mode == Mode::Resume   ? existing
                               : mode == Mode::Verify ? entry.bytes
                                                      : 0;
    if (held > 0) {
        if (Outcome hashed = hash_held_prefix(f, held); !hashed.is_done())
            return hashed;
    }
    for (;;) {
        if (f.offset >= entry.bytes)
            return finish_range(f);
        if (pause())
            return Outcome::paused();
        const WaitResult recording_wait = wait_while_recording();
        if (recording_wait.paused)
            return Outcome::paused();
        // The answer lay unread during the recording, so it is dropped and the rest is asked for
        // anew from the offset. This does not count as a failed try.
        if (recording_wait.waited)
            f.answer.reset();
        if (!f.answer) {
            if (auto ended = request_range(f))
                return *ended;
            if (!f.answer)
                continue;
        }
        if (auto ended = take_block(f))
            return *ended;
    }
}

Outcome Run::hash_held_prefix(RangeFetch& f, std::uint64_t held) {
    Outcome hashed = hash_file(f.part, f.digest);
    if (!hashed.is_done())
        return hashed;
    // The length was read before the file was opened for hashing; a different number of bytes
    // means the file changed in between.
    if (hashed.bytes != held)
        return Outcome::failed(hash_failure());
    f.offset = held;
    // Bytes held from an earlier run are no progress. With 600 held, a server that starts again
    // from 0 and breaks off at 500 has used up a failed try.
    f.furthest = held;
    return Outcome::done();
}

Outcome Run::finish_range(RangeFetch& f) {
    // Empty when every byte was on disk already, as nothing was written then. Otherwise the data
    // is synced and closed before the caller renames the file, so that the final name does not
    // stand for data still unwritten.
    if (f.out) {
        if (::fsync(f.out.get()) != 0)
            return Outcome::failed(storage_failure(last_error()));
        if (auto closed = f.out.close(); !closed)
            return Outcome::failed(storage_failure(closed.error()));
    }
    return f.digest.hex() == f.entry.sha256 ? Outcome::done() : Outcome::failed(hash_failure());
}

// Asks for the file from the offset to its end. An HTTP status error ends the fetch at once, while
// a request without an answer waits and leaves f.answer empty, so that the loop comes back here;
// such waits use up no retries.
Run::StepEnd Run::request_range(RangeFetch& f) {
    auto got = m_.fetcher->download_range(f.url, f.offset, [this] { return pause(); });
    if (!got) {
        if (got.error().is_status)
            return Outcome::failed(status_failure(got.error().status));
        // Requests that get no answer are retried for as long as it takes.
        if (wait_for_connection())
            return Outcome::paused();
        f.connection_waited = true;
        return std::nullopt;
    }
    // Blocks are appended, so an answer has to begin where the part file ends. One from 0 is
    // usable once the held bytes are dropped; any other start would leave a gap or a repeat.
    // `furthest` is kept, so sending the old bytes again is no progress.
    if (got->start != f.offset) {
        if (got->start != 0)
            return Outcome::failed(network_failure());
        // The whole file again: start it afresh.
        take_back(m_, f.offset);
        f.digest.reset();
        f.out.reset();
        remove_ignoring(f.part);
        f.offset = 0;
    }
    // Refuses an answer that would run past the entry's size before any of it is stored. The
    // subtraction avoids an overflowing sum: with 1000 bytes in the entry, a start of 900 and a
    // length of 200, 900 is more than 800 and the fetch fails.
    if (got->content_length &&
        (*got->content_length > f.entry.bytes || got->start > f.entry.bytes - *got->content_length))
        return Outcome::failed(hash_failure());
    f.answer = std::move(*got);
    f.advanced = false;
    return std::nullopt;
}

Run::StepEnd Run::take_block(RangeFetch& f) {
    if (!f.out) {
        auto opened = open_regular(f.part, O_WRONLY | O_CREAT | O_APPEND);
        if (!opened)
            return Outcome::failed(storage_failure(opened.error()));
        f.out = std::move(*opened);
    }
    auto n = f.answer->body->read(std::span(block_));
    // An end of the answer is treated like a read error, because the loop comes here only while
    // bytes are still missing.
    if (!n || *n == 0)
        return after_broken_answer(f);
    return store_block(f, *n);
}

Run::StepEnd Run::after_broken_answer(RangeFetch& f) {
    f.answer.reset();
    if (pause())
        return Outcome::paused();
    // An answer that moved the file on is free, however early it broke off. Five others in a row
    // are retried and the sixth ends the fetch; store_block sets the count back to 0 on progress.
    if (!f.advanced) {
        if (f.retries >= kFailedTryRetries)
            return Outcome::failed(network_failure());
        ++f.retries;
    }
    if (wait_for_connection())
        return Outcome::paused();
    f.connection_waited = true;
    return std::nullopt;
}

Run::StepEnd Run::store_block(RangeFetch& f, std::size_t n) {
    // The mark for a missing connection stays up until data really arrives, not just until a
    // request is answered. The speed starts over so that the wait does not count as slow download
    // time.
    if (f.connection_waited) {
        std::scoped_lock lock(m_.state_mutex);
        m_.state.waiting_for_connection = false;
        m_.state.reset_speed();
        f.connection_waited = false;
    }
    // An answer need not state its length, so the size is checked for each block too, before the
    // surplus can reach the part file.
    f.offset += n;
    if (f.offset > f.entry.bytes)
        return Outcome::failed(hash_failure());
    f.digest.update(block_.data(), n);
    if (auto written = base::write_all(f.out.get(), std::as_bytes(std::span(block_.data(), n)));
        !written)
        return Outcome::failed(storage_failure(written.error()));
    m_.done_bytes.fetch_add(n);
    note_block(n);
    // Bytes up to the furthest position were received before and do not count as progress.
    if (f.offset > f.furthest) {
        f.furthest = f.offset;
        f.advanced = true;
        f.retries = 0;
    }
    return std::nullopt;
}

// Hashes a file from its start, with the verifying mark set for as long as this lasts. The local
// object clears the mark on every return, and as it locks state_mutex, the caller must not hold
// that lock.
Outcome Run::hash_file(const Place& file, Sha256& digest) {
    struct Verifying {
        PartsManager& m;
        explicit Verifying(PartsManager& manager) : m(manager) {
            std::scoped_lock lock(m.state_mutex);
            m.state.verifying = true;
        }
        ~Verifying() {
            std::scoped_lock lock(m.state_mutex);
            m.state.verifying = false;
        }
    } verifying(m_);
    auto in = open_regular(file, O_RDONLY);
    if (!in)
        return Outcome::failed(storage_failure(in.error()));
    return read_hashing(in->get(), digest, {});
}

// Pause and recording are checked before each block, so hashing a large file can be stopped part
// way. The digest then holds only a beginning; callers give it up with the outcome.
Outcome Run::read_hashing(int in, Sha256& digest, const EachBlock& each) {
    std::uint64_t total = 0;
    for (;;) {
        if (pause())
            return Outcome::paused();
        if (wait_while_recording().paused)
            return Outcome::paused();
        auto n = base::read_up_to(in, std::as_writable_bytes(std::span(block_)));
        if (!n)
            return Outcome::failed(storage_failure(n.error()));
        if (*n == 0)
            return Outcome::done(total);
        digest.update(block_.data(), *n);
        if (each) {
            if (auto taken = each(std::span<const char>(block_.data(), *n)); !taken)
                return Outcome::failed(storage_failure(taken.error()));
        }
        total += *n;
    }
}

// Holds the download back while a recording runs, asking again after each recording_poll interval;
// a pause request ends the sleep early. On a pause the waiting mark stays set, and
// download_all_parts clears it.
Run::WaitResult Run::wait_while_recording() {
    if (!recording())
        return {};
    {
        std::scoped_lock lock(m_.state_mutex);
        m_.state.waiting_for_recording = true;
    }
    for (;;) {
        if (sleep_unless_woken(m_.wait_steps.recording_poll, [this] { return pause(); }))
            return WaitResult{true, true};
        if (!recording())
            break;
    }
    std::scoped_lock lock(m_.state_mutex);
    m_.state.waiting_for_recording = false;
    m_.state.reset_speed();
    return WaitResult{false, true};
}

// Waits up to connection_wait_ms before the next request. Pressing start again cuts the wait short
// through resume_requested, and a pause ends it at once.
bool Run::wait_for_connection() {
    {
        std::scoped_lock lock(m_.state_mutex);
        m_.state.waiting_for_connection = true;
        // Cleared under the same lock that sets the waiting mark. start_ai_parts asks for a resume
        // only when it sees the mark under that lock, so a request made from here on is kept.
        m_.resume_requested = false;
    }
    sleep_unless_woken(std::chrono::milliseconds(m_.connection_wait_ms),
                       [this] { return pause() || m_.resume_requested.load(); });
    m_.resume_requested = false;
    return pause();
}

// wait_for tests the condition before it sleeps and after each wake-up, so a request made earlier
// is not missed and a wake-up without cause does not end the wait.
bool Run::sleep_unless_woken(std::chrono::milliseconds limit, const std::function<bool()>& woken) {
    std::unique_lock lock(m_.wake_mutex);
    return m_.waits_woken.wait_for(lock, limit, woken);
}

// Measures the speed over windows of at least one second and smooths it, so that single blocks do
// not make it jump.
void Run::note_block(std::uint64_t n) {
    const auto now = Clock::now();
    std::scoped_lock lock(m_.state_mutex);
    DownloadState& s = m_.state;
    if (!s.first_block_at)
        s.first_block_at = now;
    if (!s.window_start)
        s.window_start = now;
    s.window_bytes += n;
    const std::chrono::duration<double> elapsed = now - *s.window_start;
    if (elapsed >= std::chrono::seconds(1)) {
        const double sample = static_cast<double>(s.window_bytes) / elapsed.count();
        // A new sample weighs 0.3. With 6,000,000 bytes in 1.5 seconds the sample is 4,000,000 per
        // second, and an earlier rate of 2,000,000 becomes 2,600,000. The first sample is taken as
        // it is.
        s.rate = s.rate ? 0.3 * sample + 0.7 * *s.rate : sample;
        s.window_start = now;
        s.window_bytes = 0;
    }
}

// A record that cannot be written is only logged, as the files themselves are in place; without
// it, a later run has to hash them again.
void write_version_record(const PartsManager& m) {
    if (auto written = write_ai_record(m.ai_folder, kPartsVersionName,
                                       version_record_json(m.manifest.version));
        !written)
        kLog.error("AI モデルの版を記録できません: {}", written.error().text());
}

}  // namespace

// A full disk gets its own kind and text, because the user can free space and go on; other errors
// carry the system's detail.
DownloadFailure storage_failure(const base::IoError& error) {
    if (base::is_disk_full_io(error))
        return DownloadFailure{
            DownloadFailureKind::NoSpace,
            "空き容量が足りなくなりました。空きを作ってから、「ダウンロードの再開」を押してください。ダウンロードした分は残っています。",
            std::nullopt};
    return DownloadFailure{
        DownloadFailureKind::Storage,
        base::with_io_detail(
            "AI モデルをこのパソコンへ書き込めませんでした。保存先の空きと権限を確かめて、もう一度試してください",
            error),
        std::nullopt};
}

DownloadFailure network_failure() {
    return DownloadFailure{
        DownloadFailureKind::Network,
        "インターネットに接続できませんでした。接続を確かめてから、「ダウンロードの再開」を押してください。ダウンロードした分は残っています。",
        std::nullopt};
}

// Serves for lengths that do not fit the manifest as well as for a wrong digest.
DownloadFailure hash_failure() {
    return DownloadFailure{
        DownloadFailureKind::Hash,
        "受け取った AI モデルが正しいものか確かめられなかったので、置きませんでした。もう一度「ダウンロードの再開」を押してください。続くときは、ソルベダを新しいバージョンへ更新してください。",
        std::nullopt};
}

DownloadFailure status_failure(std::uint16_t status) {
    return DownloadFailure{
        DownloadFailureKind::Status,
        fmt::format(
            "ダウンロード元が応答しませんでした（HTTP {}）。時間をおいてから、「ダウンロードの再開」を押してください。続くときは、ソルベダを新しいバージョンへ更新してください。",
            status),
        std::nullopt};
}

// The worker thread's body. The files are taken in manifest order, and the first that is paused or
// fails ends the pass; files finished before it stay in place.
void download_all_parts(PartsManager& m) {
    Outcome outcome = Outcome::done();
    if (auto folder = open_ai_folder(m.ai_folder, true); !folder) {
        outcome = Outcome::failed(storage_failure(folder.error()));
    } else {
        Run run(m);
        for (const PartFile& file : m.manifest.files) {
            outcome = run.download_part_file(file, false);
            if (!outcome.is_done())
                break;
            std::scoped_lock lock(m.state_mutex);
            m.state.files_done += 1;
        }
    }
    std::scoped_lock lock(m.state_mutex);
    // A pause can end a wait with its mark still set, so both marks are cleared whatever the
    // outcome.
    m.state.waiting_for_recording = false;
    m.state.waiting_for_connection = false;
    switch (outcome.kind) {
        case Outcome::Kind::Paused:
            m.state.status = DownloadStatus::Paused;
            // The request has been served. If it stayed set, the checks in Run would stop at once.
            m.pause_requested = false;
            break;
        case Outcome::Kind::Done:
            m.state.status = DownloadStatus::Complete;
            m.state.failure.reset();
            // The version record now speaks for all files together, so the list of single placed
            // files is no longer needed.
            if (auto record = open_place(m.ai_folder, kPlacedRecordName, false))
                remove_ignoring(*record);
            write_version_record(m);
            break;
        case Outcome::Kind::Failed:
            m.state.status = DownloadStatus::Failed;
            m.state.failure = outcome.failure;
            break;
    }
}

// Starts a download unless one is running; if that one is waiting for a connection, it is only
// told to try again now. Checks and the change to Downloading happen under one lock, so two calls
// at once cannot both launch a worker.
PartsState start_ai_parts(const std::shared_ptr<PartsManager>& manager) {
    PartsManager& m = *manager;
    bool launch = false;
    {
        std::scoped_lock lock(m.state_mutex);
        DownloadState& s = m.state;
        if (s.status == DownloadStatus::Downloading) {
            if (s.waiting_for_connection) {
                m.resume_requested = true;
                m.wake_waits();
            }
        } else {
            s.failure.reset();
            s.waiting_for_recording = false;
            s.waiting_for_connection = false;
            if (m.manifest.baseUrl.empty() || m.manifest.files.empty()) {
                s.status = DownloadStatus::Failed;
                s.failure = DownloadFailure{
                    DownloadFailureKind::Unconfigured,
                    "ダウンロード元の設定が、このバージョンのソルベダにありません。ソルベダを新しいバージョンへ更新してから、もう一度試してください。",
                    std::nullopt};
            } else if (const SystemCheck check = get_system_check(m);
                       check.space_shortage_bytes > 0) {
                s.status = DownloadStatus::Failed;
                s.failure = DownloadFailure{DownloadFailureKind::NoSpace,
                                            shortage_text(check.space_shortage_bytes),
                                            check.space_shortage_bytes};
            } else {
                s.status = DownloadStatus::Downloading;
                s.files_done = 0;
                s.reset_speed();
                m.pause_requested = false;
                m.resume_requested = false;
                // Progress starts from what is on disk, and the run then adds each block it
                // stores. This must be set before the thread starts, or its first blocks would be
                // overwritten in the count.
                const DoneCount disk = count_done_bytes(m);
                m.done_bytes = disk.complete_bytes + disk.partial_bytes;
                launch = true;
            }
        }
    }
    if (!launch)
        return get_ai_parts(m);
    try {
        // The thread holds its own shared_ptr, so the manager lives at least as long as the
        // download.
        std::thread thread([manager] {
            pthread_setname_np(pthread_self(), "ai-parts");
            download_all_parts(*manager);
        });
        std::thread earlier;
        {
            // The lock covers only the exchange. The join comes after it, so that nobody waits for
            // worker_mutex while an old thread ends.
            std::scoped_lock lock(m.worker_mutex);
            earlier = std::exchange(m.worker, std::move(thread));
        }
        // The earlier run has left its status already; only its last steps can remain.
        if (earlier.joinable())
            earlier.join();
    } catch (const std::system_error& e) {
        // The thread could not be started. The status is Downloading by now and no worker would
        // ever change it, so later starts would do nothing unless it is set to Failed here.
        std::scoped_lock lock(m.state_mutex);
        m.state.status = DownloadStatus::Failed;
        m.state.failure =
            DownloadFailure{DownloadFailureKind::Storage,
                            base::with_io_detail("ダウンロードを始められませんでした",
                                                 base::IoError::from_error_code(e.code())),
                            std::nullopt};
    }
    return get_ai_parts(m);
}

PartsState start_ai_parts(PartsManager& manager) {
    return start_ai_parts(manager.shared_from_this());
}

// Asks the worker to stop and returns without waiting for it. The status turns to Paused later,
// when the request has reached download_all_parts; until then the returned state can still say
// Downloading.
PartsState pause_ai_parts(PartsManager& m) {
    m.pause_requested = true;
    m.wake_waits();
    {
        std::scoped_lock lock(m.state_mutex);
        if (m.state.status == DownloadStatus::Downloading) {
            m.state.waiting_for_recording = false;
            m.state.waiting_for_connection = false;
        } else {
            // Nothing is running that could serve the request, so it is withdrawn.
            m.pause_requested = false;
        }
    }
    return get_ai_parts(m);
}

}  // namespace sorvenda::ai_parts
