/*
 * Checks on a live Linux system who owns a file descriptor and when it is closed, and how the read
 * and write helpers behave at their edges. The ownership tests keep the raw number of an open
 * descriptor and ask the kernel about it after a move, reset, release or close. The helper tests
 * push known bytes through a pipe, temporary files and device files, then compare the bytes that
 * come back. Failures are provoked with real system errors, and the errno value carried in the
 * result is compared.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <utility>

#include "testing/temp_dir.h"

namespace sorvenda::base {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

// F_GETFD changes nothing and fails only when the number names no open descriptor. The kernel
// hands out the lowest free number again, so the answer is about the old descriptor only while
// nothing else has been opened since.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

std::string text_of(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(UniqueFd, ClosesOnDestructionAndResetButNotOnRelease) {
    // Lives outside the block, so that the number can still be asked about after its owner is
    // gone.
    int raw = -1;
    {
        auto fd = open_fd("/dev/null", O_RDONLY);
        ASSERT_TRUE(fd);
        EXPECT_TRUE(static_cast<bool>(*fd));
        raw = fd->get();
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    auto first = open_fd("/dev/null", O_RDONLY);
    auto second = open_fd("/dev/null", O_RDONLY);
    ASSERT_TRUE(first && second);
    const int a = first->get();
    const int b = second->get();
    // release() empties second before reset() closes a and takes b, so b has one owner throughout.
    // With get() in its place both objects would close b.
    first->reset(second->release());
    EXPECT_FALSE(is_open(a));
    EXPECT_EQ(first->get(), b);
    EXPECT_FALSE(static_cast<bool>(*second));
    EXPECT_EQ(second->get(), -1);

    const int kept = first->release();
    EXPECT_FALSE(static_cast<bool>(*first));
    EXPECT_TRUE(is_open(kept));
    // After release() nobody closes kept, so the test hands the bare number to a new owner, which
    // closes it on reset().
    UniqueFd adopted(kept);
    adopted.reset();
    EXPECT_FALSE(is_open(kept));
    EXPECT_FALSE(static_cast<bool>(adopted));
    EXPECT_FALSE(static_cast<bool>(UniqueFd()));
}

TEST(UniqueFd, MovesLeaveTheSourceEmptyAndCloseTheTarget) {
    auto opened = open_fd("/dev/null", O_RDONLY);
    ASSERT_TRUE(opened);
    const int raw = opened->get();
    UniqueFd moved(std::move(*opened));
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(opened->get(), -1);

    auto other = open_fd("/dev/null", O_RDONLY);
    ASSERT_TRUE(other);
    const int other_raw = other->get();
    // The target already owns raw: the assignment has to close it before taking other_raw, or raw
    // would leak.
    moved = std::move(*other);
    EXPECT_FALSE(is_open(raw));
    EXPECT_EQ(moved.get(), other_raw);
    EXPECT_EQ(other->get(), -1);

    auto& same = moved;
    moved = std::move(same);  // self-move keeps the descriptor
    EXPECT_EQ(moved.get(), other_raw);
    EXPECT_TRUE(is_open(other_raw));
}

TEST(UniqueFd, CloseReportsAndEmpties) {
    auto fd = open_fd("/dev/null", O_RDONLY);
    ASSERT_TRUE(fd);
    const int raw = fd->get();
    EXPECT_TRUE(fd->close());
    EXPECT_FALSE(is_open(raw));
    EXPECT_FALSE(static_cast<bool>(*fd));
    EXPECT_TRUE(fd->close());  // nothing held: nothing to report

    // A descriptor closed behind the owner's back: its close fails with EBADF.
    auto stolen = open_fd("/dev/null", O_RDONLY);
    ASSERT_TRUE(stolen);
    // Nothing may be opened between this close and the next one. A new descriptor could get the
    // same number, and the owner's close would then succeed on it.
    ASSERT_EQ(::close(stolen->get()), 0);
    auto closed = stolen->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().os_code, EBADF);
    // The owner is empty even after a failed close, so its destructor does not try the same number
    // a second time.
    EXPECT_FALSE(static_cast<bool>(*stolen));
}

TEST(OpenFd, ClosesOnExecAndCarriesErrno) {
    TempDir dir;
    auto fd = open_fd(dir / "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(fd);
    // The caller did not pass O_CLOEXEC, so the flag seen here was added by open_fd itself.
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);

    auto missing = open_fd(dir / "missing", O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);

    auto folder = open_fd(dir.path(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    // Written through the full path and opened below by its bare name, which can only be found
    // relative to the folder's descriptor.
    write_file_bytes(dir / "inside", "abc");
    auto inside = open_fd_at(folder->get(), "inside", O_RDONLY);
    ASSERT_TRUE(inside);
    EXPECT_NE(::fcntl(inside->get(), F_GETFD) & FD_CLOEXEC, 0);
    // O_EXCL makes the call fail because the file exists. No file is created, so the missing mode
    // argument has no effect.
    auto exists = open_fd_at(folder->get(), "inside", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().os_code, EEXIST);
}

TEST(ReadUpTo, ReadsAcrossShortReadsUntilFullOrTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    // Seven bytes fit in the pipe's buffer, so both writes return although nobody is reading yet.
    ASSERT_TRUE(write_all(write_end.get(), bytes_of("abc")));
    ASSERT_TRUE(write_all(write_end.get(), bytes_of("defg")));
    // The reader sees the end only once the last write end is closed. With it open, the reads that
    // ask for more than is left would block for ever.
    write_end.reset();

    // Five bytes span the two writes: all of "abc" and the first two of "defg". That leaves "fg"
    // for the next read, which asks for eight and gets two.
    std::array<std::byte, 5> five{};
    auto got = read_up_to(read_end.get(), five);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 5u);
    EXPECT_EQ(text_of(five), "abcde");
    std::array<std::byte, 8> rest{};
    got = read_up_to(read_end.get(), rest);
    ASSERT_TRUE(got);
    EXPECT_EQ(text_of(std::span(rest).first(*got)), "fg");
    got = read_up_to(read_end.get(), rest);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);

    auto write_only = open_fd("/dev/null", O_WRONLY);
    ASSERT_TRUE(write_only);
    auto refused = read_up_to(write_only->get(), rest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, EBADF);
}

TEST(ReadToEnd, ReadsWholeFilesAcrossBlockEdgesAndFilesWithoutASize) {
    TempDir dir;
    // Empty, exactly 64 KiB, and twice 64 KiB plus 17 bytes, so that the end falls at the start,
    // on and just past a block edge.
    for (const std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{131'089}}) {
        std::string text(size, '\0');
        // The letters repeat every 26 bytes, which does not divide 65,536: the second block starts
        // with 'q' (65,536 % 26 = 16). A block lost or read twice therefore changes the text.
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        write_file_bytes(dir / "f", text);
        auto fd = open_fd(dir / "f", O_RDONLY);
        ASSERT_TRUE(fd);
        auto got = read_to_end(fd->get());
        ASSERT_TRUE(got) << size;
        EXPECT_EQ(*got, text) << size;
    }

    // Files under /proc report a size of 0 although they have content, so a reader that relied on
    // the size would return nothing.
    auto status = open_fd("/proc/self/status", O_RDONLY);
    ASSERT_TRUE(status);
    auto got = read_to_end(status->get());
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("Name:"));
    EXPECT_TRUE(got->ends_with("\n"));

    auto write_only = open_fd("/dev/null", O_WRONLY);
    ASSERT_TRUE(write_only);
    auto refused = read_to_end(write_only->get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, EBADF);
}

TEST(PositionedReadsAndWrites, LeaveThePositionAlone) {
    TempDir dir;
    write_file_bytes(dir / "f", "0123456789");
    auto fd = open_fd(dir / "f", O_RDWR);
    ASSERT_TRUE(fd);
    // The file becomes "012ab56789": two bytes are replaced from offset 3, and the length stays
    // 10.
    ASSERT_TRUE(pwrite_all(fd->get(), bytes_of("ab"), 3));
    std::array<std::byte, 4> four{};
    auto got = pread_up_to(fd->get(), four, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(text_of(std::span(four).first(*got)), "2ab5");
    // Four bytes are wanted at offset 8 but only two are left; the short count is a success, not
    // an error.
    got = pread_up_to(fd->get(), four, 8);
    ASSERT_TRUE(got);
    EXPECT_EQ(text_of(std::span(four).first(*got)), "89");
    EXPECT_EQ(::lseek(fd->get(), 0, SEEK_CUR), 0);

    // The plain write uses the descriptor's own position, still 0, so it replaces "01". Had the
    // positioned calls moved it, "XY" would land further on.
    ASSERT_TRUE(write_all(fd->get(), bytes_of("XY")));
    EXPECT_EQ(read_file_bytes(dir / "f"), "XY2ab56789");

    // /dev/full opens normally and fails each write with ENOSPC, which gives a full disk without
    // filling one.
    auto full = open_fd("/dev/full", O_WRONLY);
    ASSERT_TRUE(full);
    auto refused = write_all(full->get(), bytes_of("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, ENOSPC);
}

}  // namespace
}  // namespace sorvenda::base
