// Standard streams that fail together, or fail where the run writes nothing:
// the run must end with the status its course decides, never die of a signal,
// and never put text on the other stream. (One failing standard output during
// a full report is covered with the ordinary command-line tests.)

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/run_verifier.hpp"
#include "hostile/hostile_support.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::testing {
namespace {

// Runs the verifier once for each pairing of a course with a destination for its two standard
// streams, and checks the ending and whatever text could still be captured. The rows share one
// directory of valid evidence, so only the arguments decide the course: the evidence names for a
// verified run, a manifest name that does not exist for a load failure, and none set for the usage
// line. A row's expected status depends on the course and on whether a stream that course must
// write to has failed.
enum class Course { Verified, LoadFailure, Usage };

// What standard error must report when the manifest "absent" is looked up in the evidence
// directory; code 2 is ENOENT.
constexpr std::string_view kMissingManifest =
    R"(Failed to read manifest: Os { code: 2, kind: NotFound, message: "No such file or directory" })";

TEST(HostileStreams, EachStreamCarriesOnlyItsOwnTextWhateverHappensToTheOther) {
  FixtureDirectory directory;
  const talvane::tools::EvidenceSet set = talvane::tools::make_evidence(
      {R"({"id":"e1","timestamp":"t","station":"ink","action_type":"stroke","params":{"size":3}})"}, "asset");
  directory.write("m", set.manifest);
  directory.write("l", set.log);
  directory.write("a", set.asset);

  struct Case {
    const char* name;
    Course course;
    Stream stdout_to;
    Stream stderr_to;
    int status;
  };
  // A verified run keeps status 0 when only standard error fails, since its report goes to
  // standard output; once that fails too, the same course ends with 101. A load failure gives 101
  // wherever its message goes, and the usage line gives 1 because it never needs standard output.
  const Case cases[] = {
      {"verified, standard error full", Course::Verified, Stream::Captured, Stream::DevFull, 0},
      {"verified, standard error's reader gone", Course::Verified, Stream::Captured, Stream::ReaderGone, 0},
      {"load failure, standard output closed", Course::LoadFailure, Stream::Closed, Stream::Captured, 101},
      {"load failure, standard error closed", Course::LoadFailure, Stream::Captured, Stream::Closed, 101},
      {"load failure, standard error full", Course::LoadFailure, Stream::Captured, Stream::DevFull, 101},
      {"load failure, standard error's reader gone", Course::LoadFailure, Stream::Captured, Stream::ReaderGone, 101},
      {"usage line, standard output full", Course::Usage, Stream::DevFull, Stream::Captured, 1},
      {"usage line, standard output's reader gone", Course::Usage, Stream::ReaderGone, Stream::Captured, 1},
      {"standard output full, standard error's reader gone", Course::Verified, Stream::DevFull, Stream::ReaderGone,
       101},
      {"both readers gone", Course::Verified, Stream::ReaderGone, Stream::ReaderGone, 101},
      {"both full", Course::LoadFailure, Stream::DevFull, Stream::DevFull, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.directory = directory.path();
    options.stdout_to = c.stdout_to;
    options.stderr_to = c.stderr_to;
    if (c.course == Course::Verified) options.arguments = evidence_arguments();
    if (c.course == Course::LoadFailure) options.arguments = {"--manifest", "absent", "--log", "l", "--asset", "a"};
    const RunResult run = run_verifier(options);
    EXPECT_EQ(run.signal, 0) << "a closed pipe must show as a failed write, not kill the run";
    EXPECT_EQ(run.status, c.status);

    if (c.stdout_to == Stream::Captured) {
      if (c.course == Course::Verified) {
        EXPECT_NE(run.out.find(kVerifiedLine), std::string::npos) << run.out;
        // The report's last line is checked as well as the verdict, so a report cut short after
        // the verdict does not pass.
        EXPECT_TRUE(run.out.ends_with("  Tool:      Talvane Studio v2.4.1\n")) << run.out;
      } else {
        // The banner is printed before the manifest is opened, so a load failure still leaves it
        // on standard output, with nothing after it.
        EXPECT_EQ(run.out, c.course == Course::LoadFailure ? kBanner : "");
      }
    }
    if (c.stderr_to == Stream::Captured) {
      if (c.course == Course::Usage) {
        EXPECT_EQ(run.err, kUsage);
      } else if (c.course == Course::LoadFailure) {
        EXPECT_TRUE(is_fatal_stop(run, kMissingManifest));
      }
    }
  }
}

}  // namespace
}  // namespace talvane::testing
