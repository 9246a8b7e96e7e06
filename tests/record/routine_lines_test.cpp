// ssh-keygen's routine lines are held back and everything else it writes is
// passed on at once, however its output is cut into reads.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "record/routine_lines.hpp"

namespace talvane::detail {
namespace {

// The trailing space is part of each beginning, so "Signing fi" at the end of the output falls
// short of one and counts as ordinary text.
constexpr std::string_view kBeginnings[] = {"Signing file ", "Write signature to "};

struct Case {
  const char* description;
  std::vector<std::string_view> reads;
  // One entry per read; an empty one means that read was held back whole.
  std::vector<std::string> passed_after_each;  // what each read lets through
  std::string passed_at_end;
  // Whole lines in order of arrival, without their line feeds.
  std::vector<std::string> kept;
};

TEST(RoutineLines, HoldsOnlyRoutineLinesAndPassesTheRestAtOnce) {
  // In the third case "Sign" could still grow into "Signing file ", so the first read passes
  // nothing; "ing failed\n" differs at the "a", and the held "Sign" comes out in front of it.
  const Case cases[] = {
      {"a signing that succeeds says nothing",
       {"Signing file .m.json.tmp-1\nWrite signature to .m.json.tmp-1.sig\n"},
       {""},
       "",
       {"Signing file .m.json.tmp-1", "Write signature to .m.json.tmp-1.sig"}},
      {"a question without a line feed is passed before its answer is given",
       {"Enter passphrase: "},
       {"Enter passphrase: "},
       "",
       {}},
      {"a line that starts like a routine one is passed once it differs",
       {"Sign", "ing failed\n"},
       {"", "Signing failed\n"},
       "",
       {}},
      {"a routine line cut into pieces is still held",
       {"Signi", "ng file a", "\nConfirm user presence for key\n", "Write signature to a.sig\n"},
       {"", "", "Confirm user presence for key\n", ""},
       "",
       {"Signing file a", "Write signature to a.sig"}},
      {"the rest of a passed line passes, even when it reads like a routine line",
       {"Load key \"k\": ", "Signing file x\n"},
       {"Load key \"k\": ", "Signing file x\n"},
       "",
       {}},
      {"routine text inside a line is not a routine line",
       {"error: Signing file x\n"},
       {"error: Signing file x\n"},
       "",
       {}},
      {"a last routine line without a line feed is held",
       {"Signing file x"},
       {""},
       "",
       {"Signing file x"}},
      {"a last line cut short of a routine beginning is passed",
       {"Signing fi"},
       {""},
       "Signing fi",
       {}},
      {"empty lines pass", {"\n\n"}, {"\n\n"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // A new object for each case, because a line's state carries over from one read to the next.
    RoutineLines lines(kBeginnings);
    // The loop below indexes both vectors with one counter, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(c.reads.size(), c.passed_after_each.size());
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      // Compared read by read, not as joined output: a prompt passed one read late would otherwise
      // go unnoticed.
      EXPECT_EQ(lines.take(c.reads[i]), c.passed_after_each[i]) << "after read " << i;
    }
    // Only the end of the output settles an unfinished beginning, so "Signing fi" comes out here.
    EXPECT_EQ(lines.finish(), c.passed_at_end);
    EXPECT_EQ(lines.kept(), c.kept);
  }
}

}  // namespace
}  // namespace talvane::detail
