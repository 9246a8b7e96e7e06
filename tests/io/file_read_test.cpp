// Reading evidence files: whole as text or bytes, or in blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/block_read.hpp"
#include "support/address_sanitizer.hpp"
#include "support/fixture_directory.hpp"
#include "io/file_read.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"

namespace talvane {
namespace {

/// A fresh directory for the files of one test, removed afterwards.
class FileReadTest : public ::testing::Test {
 protected:
  // Only names a place in the test's directory and creates nothing there, which is why the
  // missing-file cases can use it as it stands.
  std::string path(const std::string& name) const { return files_.path_of(name); }
  // Writing a name a second time must replace the whole old content: the table-driven tests reuse
  // "content" for every case and compare the file exactly.
  std::string write(const std::string& name, std::string_view bytes) { return files_.write(name, bytes).string(); }

  talvane::testing::FixtureDirectory files_;
  const std::filesystem::path& dir_ = files_.path();
};

/// Everything read_file_blocks handed over, and the blocks' sizes.
struct Blocks {
  // Each block is copied in during the callback, so the result does not depend on how long the
  // reader keeps the memory behind the view.
  std::string joined;
  // One entry per callback call, so an empty vector means that the callback never ran, not even
  // with an empty block.
  std::vector<std::size_t> sizes;
  // Stays empty when the file was read to its end.
  std::optional<IoFailure> failure;
};

// Blocks delivered before a failure stay in the result beside that failure, so a test can check
// both what arrived and how the read ended.
Blocks read_blocks(const std::string& path) {
  Blocks blocks;
  blocks.failure = read_file_blocks(path, [&blocks](std::string_view block) {
    blocks.joined.append(block);
    blocks.sizes.push_back(block.size());
  });
  return blocks;
}

// Requires the Os form as well as the code and kind, so a failure that merely has the right kind
// but has lost its errno does not pass.
void expect_os_failure(const IoFailure& failure, int code, IoKind kind) {
  EXPECT_EQ(failure.form(), IoFailure::Form::Os);
  EXPECT_EQ(failure.code(), code);
  EXPECT_EQ(failure.kind(), kind);
}

// Each path goes through all three readers, which must agree on the error. For the directory this
// holds although opening it succeeds and only the later read reports EISDIR.
TEST_F(FileReadTest, FilesThatCannotBeReadFailWithTheSystemsError) {
  std::filesystem::create_directory(path("directory"));
  // Must exist as a regular file for the "file/inner" case: without it the system would answer
  // ENOENT instead of ENOTDIR.
  write("file", "{}");
  struct Case {
    const char* description;
    std::string path;
    int code;
    IoKind kind;
  };
  const Case cases[] = {
      {"a missing file", path("missing.json"), ENOENT, IoKind::NotFound},
      {"a missing directory on the path", path("no-such-dir/file"), ENOENT, IoKind::NotFound},
      // A directory opens for reading; only the read fails, and names that.
      {"a directory", path("directory"), EISDIR, IoKind::IsADirectory},
      {"a file used as a directory", path("file/inner"), ENOTDIR, IoKind::NotADirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Result<FileBytes, IoFailure> text = read_text_file(c.path);
    // ASSERT rather than EXPECT, because error() is used on the next line and is meaningful only
    // for a failed result.
    ASSERT_FALSE(text.ok());
    expect_os_failure(text.error(), c.code, c.kind);
    Result<FileBytes, IoFailure> bytes = read_byte_file(c.path);
    ASSERT_FALSE(bytes.ok());
    expect_os_failure(bytes.error(), c.code, c.kind);
    Blocks blocks = read_blocks(c.path);
    ASSERT_TRUE(blocks.failure.has_value());
    expect_os_failure(*blocks.failure, c.code, c.kind);
    // A failing read must not call the callback at all, not even with an empty block for the
    // directory that did open.
    EXPECT_TRUE(blocks.sizes.empty());
  }
}

TEST_F(FileReadTest, TextMustBeUtf8AndIsNeverAltered) {
  struct Case {
    const char* description;
    std::string content;
    bool valid_text;
  };
  // Contents holding NUL bytes are given explicit lengths, since a plain literal would end at the
  // first NUL. The mixed sequence has 1 + 1 + 2 + 3 + 4 = 11 bytes, the UTF-16 one 6. Among the
  // rejected cases, E2 82 lacks its third byte, C0 AF spells "/" in two bytes instead of one, and
  // ED A0 80 encodes the surrogate U+D800.
  const Case cases[] = {
      {"an empty file", "", true},
      {"a byte-order mark and Windows line ends stay", "\xEF\xBB\xBF{}\r\n{}\r\n", true},
      {"NUL bytes and every kind of UTF-8 sequence", std::string("a\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 11),
       true},
      {"Latin-1", "caf\xE9", false},
      {"UTF-16 with its byte-order mark", std::string("\xFF\xFE{\0}\0", 6), false},
      {"a sequence cut short at the end", "ok\xE2\x82", false},
      {"an overlong form", "\xC0\xAF", false},
      {"an encoded surrogate", "\xED\xA0\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::string file = write("content", c.content);
    Result<FileBytes, IoFailure> text = read_text_file(file);
    if (c.valid_text) {
      ASSERT_TRUE(text.ok());
      // The comparison covers the byte-order mark, the CR bytes and the NULs, so any stripping or
      // line-end conversion fails here.
      EXPECT_EQ(text->view(), c.content);
    } else {
      ASSERT_FALSE(text.ok());
      // The system reported no error here, so the failure carries a fixed text and not an errno.
      EXPECT_EQ(text.error().form(), IoFailure::Form::Fixed);
      EXPECT_EQ(text.error().kind(), IoKind::InvalidData);
      EXPECT_EQ(text.error().message(), "stream did not contain valid UTF-8");
    }
    // As bytes, any content reads exactly, whole or in blocks.
    Result<FileBytes, IoFailure> bytes = read_byte_file(file);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->view(), c.content);
    Blocks blocks = read_blocks(file);
    EXPECT_FALSE(blocks.failure.has_value());
    EXPECT_EQ(blocks.joined, c.content);
  }
}

TEST_F(FileReadTest, LargeFilesReadWholeOrInBoundedBlocks) {
  // Over three blocks, not a multiple of the block size, and a pattern that
  // shows any byte dropped, doubled or moved.
  std::string content;
  // 3 * 1048576 + 12345 = 3158073 bytes, so the last block has to be a partial one.
  content.reserve(3 * 1024 * 1024 + 12345);
  for (std::uint32_t i = 0; content.size() < 3 * 1024 * 1024 + 12345; ++i) {
    // The step of 7 runs through all 26 letters before repeating, and i / 251 shifts the sequence
    // by one letter every 251 bytes, so it does not simply repeat every 26. For example, i = 250
    // gives 1750 % 26 = 8, 'i', and i = 251 gives 1758 % 26 = 16, 'q', where the unshifted step
    // would give 'p'.
    content.push_back(static_cast<char>('a' + (i * 7 + i / 251) % 26));
  }
  std::string file = write("large", content);

  Result<FileBytes, IoFailure> bytes = read_byte_file(file);
  ASSERT_TRUE(bytes.ok());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of several megabytes,
  // as EXPECT_EQ would.
  EXPECT_TRUE(bytes->view() == content);

  Blocks blocks = read_blocks(file);
  EXPECT_FALSE(blocks.failure.has_value());
  EXPECT_TRUE(blocks.joined == content);
  // With at most 1 MiB per block, three blocks carry no more than 3145728 bytes, and the remaining
  // 12345 need a fourth. Smaller and therefore more blocks are also accepted.
  EXPECT_GE(blocks.sizes.size(), 4u);
  for (std::size_t size : blocks.sizes) EXPECT_LE(size, std::size_t{1} << 20);
}

TEST_F(FileReadTest, AFileLongerThanItsReportedSizeIsReadToItsEnd) {
  // A pipe reports no size at all and delivers its bytes in pieces, as a file
  // that grows while it is read does.
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string content;
  // Numbered lines make a lost or repeated piece visible. Together they come to 428890 bytes, more
  // than a Linux pipe holds by default, so reading and writing have to overlap.
  for (int i = 0; i < 40000; ++i) content += "line " + std::to_string(i) + "\n";
  // The writer needs its own thread: opening a FIFO for writing blocks until a reader opens it,
  // and the reader's open waits for the writer in the same way.
  std::thread writer([&fifo, &content] {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < content.size();) {
      // Pieces of 3001 bytes do not line up with power-of-two buffer sizes, so the reader meets
      // piece boundaries at uneven places in its buffer.
      ssize_t wrote = ::write(fd, content.data() + at, std::min<std::size_t>(3001, content.size() - at));
      if (wrote <= 0) break;
      // Advances by what the pipe took, so a short write continues with the next unsent byte.
      at += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  });
  Result<FileBytes, IoFailure> text = read_text_file(fifo);
  // Joined before any ASSERT: a failed ASSERT returns from the test, and destroying a thread that
  // is still joinable ends the whole process.
  writer.join();
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->view() == content);
}

TEST_F(FileReadTest, AFileTooLargeForMemoryIsAnOutOfMemoryFailure) {
#if TALVANE_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's allocator stops the process on impossible sizes instead of failing them";
#else
  // A sparse file reports terabytes without using the disk: room for it cannot be reserved.
  std::string file = path("sparse");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length to 2^43 bytes, 8 TiB, without writing data. The result is checked only after
  // the descriptor is closed, so the skip leaves none open.
  int resized = ::ftruncate(fd, off_t{1} << 43);
  ::close(fd);
  if (resized != 0) GTEST_SKIP() << "the file system here cannot hold a sparse file of 8 TiB";
  using ReadWhole = Result<FileBytes, IoFailure> (*)(const std::string&);
  // Both readers also have an overload that takes rules; converting to ReadWhole picks the one
  // that takes only a path.
  for (const ReadWhole read_whole : {ReadWhole{read_byte_file}, ReadWhole{read_text_file}}) {
    Result<FileBytes, IoFailure> result = read_whole(file);
    ASSERT_FALSE(result.ok());
    // KindOnly means that the failure carries neither an errno nor a message, just its kind.
    EXPECT_EQ(result.error().form(), IoFailure::Form::KindOnly);
    EXPECT_EQ(result.error().kind(), IoKind::OutOfMemory);
  }
#endif
}

TEST_F(FileReadTest, APathHoldingANulByteNamesNoFile) {
  // The system call would see only the part before the NUL, another file.
  write("evidence", "{}");
  // The explicit length of 5 keeps the leading NUL. As a C string the result would end after
  // "evidence", a file that exists, so a reader that passed it on unchecked would succeed and
  // return "{}".
  std::string with_nul = path("evidence") + std::string("\0.bak", 5);
  Result<FileBytes, IoFailure> bytes = read_byte_file(with_nul);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().form(), IoFailure::Form::Fixed);
  EXPECT_EQ(bytes.error().kind(), IoKind::InvalidInput);
  Blocks blocks = read_blocks(with_nul);
  ASSERT_TRUE(blocks.failure.has_value());
  EXPECT_EQ(blocks.failure->kind(), IoKind::InvalidInput);
  // Shows that the content of "evidence" was not handed over before the path was refused.
  EXPECT_TRUE(blocks.joined.empty());
}

// Every way of reading a file under rules, each giving the bytes or the failure.
struct RuledReads {
  Result<FileBytes, IoFailure> text;
  Result<FileBytes, IoFailure> bytes;
  // Keeps whatever was delivered before a failure, so the tests can tell a refusal up front from
  // one in the middle of the stream.
  std::string block_bytes;
  std::optional<IoFailure> blocks_failure;
};

RuledReads read_every_way(const std::string& path, const FileRules& rules) {
  // The path is opened anew for each of the three reads, so it has to give the same content every
  // time. A pipe fed by a single writer does not, which is why the exact-limit pipe test calls one
  // reader directly.
  RuledReads reads{read_text_file(path, rules), read_byte_file(path, rules), {}, {}};
  // The callback returns true for every block, so an early end of the read comes from the rules or
  // the system and not from here.
  reads.blocks_failure = detail::read_file_blocks_while(path, rules, [&reads](std::string_view block) {
    reads.block_bytes.append(block);
    return true;
  });
  return reads;
}

void expect_fixed_failure(const IoFailure& failure, IoKind kind, const std::string& message) {
  EXPECT_EQ(failure.form(), IoFailure::Form::Fixed);
  EXPECT_EQ(failure.kind(), kind);
  EXPECT_EQ(failure.message(), message);
}

TEST_F(FileReadTest, WhereOnlyRegularFilesAreReadAnythingElseFailsAtOnce) {
  // None of these has a writer or an end: read as they are, each would block
  // or run for ever. Judged on the opened descriptor, each fails at once.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(path("fifo"), path("link-to-fifo"));
  std::filesystem::create_directory(path("directory"));
  write("evidence", "{}");
  std::filesystem::create_symlink(path("evidence"), path("link-to-evidence"));
  const FileRules regular_only{.regular_only = true, .max_bytes = std::nullopt};
  // The message must name the path as the caller gave it: for "link-to-fifo" that is the link,
  // although the type judged is that of the FIFO behind it.
  for (const std::string& not_regular :
       {path("fifo"), path("link-to-fifo"), std::string("/dev/zero"), std::string("/dev/null"), path("directory")}) {
    SCOPED_TRACE(not_regular);
    RuledReads reads = read_every_way(not_regular, regular_only);
    ASSERT_FALSE(reads.text.ok());
    expect_fixed_failure(reads.text.error(), IoKind::InvalidInput, not_regular + " is not a regular file");
    ASSERT_FALSE(reads.bytes.ok());
    expect_fixed_failure(reads.bytes.error(), IoKind::InvalidInput, not_regular + " is not a regular file");
    ASSERT_TRUE(reads.blocks_failure.has_value());
    EXPECT_EQ(reads.blocks_failure->message(), not_regular + " is not a regular file");
    EXPECT_EQ(reads.block_bytes, "");
  }
  // A regular file, named directly or through a link, reads as before; a
  // missing one is still the system's NotFound.
  for (const std::string& regular : {path("evidence"), path("link-to-evidence")}) {
    RuledReads reads = read_every_way(regular, regular_only);
    ASSERT_TRUE(reads.text.ok());
    EXPECT_EQ(reads.text->view(), "{}");
    EXPECT_FALSE(reads.blocks_failure.has_value());
    EXPECT_EQ(reads.block_bytes, "{}");
  }
  RuledReads missing = read_every_way(path("missing"), regular_only);
  ASSERT_FALSE(missing.bytes.ok());
  // A path that cannot be opened has no type to judge, so the error is the system's own and not
  // the "is not a regular file" text.
  expect_os_failure(missing.bytes.error(), ENOENT, IoKind::NotFound);
}

TEST_F(FileReadTest, AFileOverTheSizeLimitFailsNamingTheLimit) {
  struct Case {
    const char* description;
    std::string content;
    std::uint64_t limit;
    bool read;
  };
  // The limit is inclusive: ten bytes pass under 10 and fail under 9. Zero is a real limit that
  // only an empty file meets; having no limit is written as std::nullopt. The last case has
  // 3145738 bytes against a limit of 3145728.
  const Case cases[] = {
      {"exactly the limit", "0123456789", 10, true},
      {"one byte over", "0123456789", 9, false},
      {"an empty file under a limit of nothing", "", 0, true},
      {"a byte under a limit of nothing", "x", 0, false},
      {"over three blocks, limited inside the last", std::string((3 << 20) + 10, 'a'), 3 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string file = write("content", c.content);
    RuledReads reads = read_every_way(file, FileRules{.regular_only = false, .max_bytes = c.limit});
    const std::string too_large = file + " is larger than the limit of " + std::to_string(c.limit) + " bytes";
    if (c.read) {
      ASSERT_TRUE(reads.bytes.ok());
      EXPECT_TRUE(reads.bytes->view() == c.content);
      EXPECT_FALSE(reads.blocks_failure.has_value());
    } else {
      ASSERT_FALSE(reads.bytes.ok());
      expect_fixed_failure(reads.bytes.error(), IoKind::FileTooLarge, too_large);
      ASSERT_FALSE(reads.text.ok());
      expect_fixed_failure(reads.text.error(), IoKind::FileTooLarge, too_large);
      ASSERT_TRUE(reads.blocks_failure.has_value());
      expect_fixed_failure(*reads.blocks_failure, IoKind::FileTooLarge, too_large);
      // Its size said so before anything was read.
      EXPECT_EQ(reads.block_bytes, "");
    }
  }
}

TEST_F(FileReadTest, AStreamWithoutASizeStopsOneByteAfterTheLimit) {
  // /dev/zero never ends and reports no size: only the count of bytes read
  // can stop it, long before memory grows.
  constexpr std::uint64_t kLimit = 3 << 20;
  RuledReads zeros = read_every_way("/dev/zero", FileRules{.regular_only = false, .max_bytes = kLimit});
  ASSERT_FALSE(zeros.bytes.ok());
  expect_fixed_failure(zeros.bytes.error(), IoKind::FileTooLarge,
                       "/dev/zero is larger than the limit of " + std::to_string(kLimit) + " bytes");
  ASSERT_TRUE(zeros.blocks_failure.has_value());
  // Unlike a regular file, whose size is known up front, a stream delivers blocks before the limit
  // is found to be passed. A consumer of blocks must therefore expect a failure after it has
  // already received data.
  EXPECT_EQ(zeros.block_bytes.size(), kLimit) << "every byte up to the limit is handed on, none after it";

  // A pipe whose writer sends exactly the limit reads whole.
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string content(100000, 'p');
  std::thread writer([&fifo, &content] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < content.size();) {
      const ssize_t wrote = ::write(fd, content.data() + at, content.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  });
  // The limit equals the content, 100000 bytes. Reaching it is not yet a failure: the reader has
  // to look further and find the end of the stream before it can accept the file.
  Result<FileBytes, IoFailure> piped = read_byte_file(fifo, FileRules{.regular_only = false, .max_bytes = content.size()});
  writer.join();
  ASSERT_TRUE(piped.ok());
  EXPECT_EQ(piped->view().size(), content.size());
}

}  // namespace
}  // namespace talvane
