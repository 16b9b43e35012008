// The transcripts of the checker and the lookup tool in the README and in
// their manual pages, replayed: every "$ " line (with the lines that go on
// a command ending in "|") runs in one shell, with the built tools on PATH,
// in a directory holding the shipped dictionary, and what they print must
// be the transcript's other lines byte for byte.  A transcript that starts
// with "$ cat units.dat" shows its own dictionary: the lines it shows are
// the file.  A line ending in "..." stands for every line that begins with
// the text before it (the manual pages cut long findings short).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

// A transcript: the commands as one shell script, and the lines they print.
struct Transcript {
  std::string script;
  std::vector<std::string> expected;
  std::string dictionary;  // the file "$ cat units.dat" shows, or "" for the shipped one
};

// Splits text into its lines, without their line ends; returns them.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Reads a transcript out of the lines of a block; returns it.
Transcript transcriptOf(const std::vector<std::string>& lines) {
  Transcript t;
  bool continues = false;  // the last command line ended in "|"
  bool inCat = false;      // the lines shown are those of "$ cat units.dat"
  for (const std::string& line : lines) {
    if (continues || line.rfind("$ ", 0) == 0) {
      const std::string command = continues ? line : line.substr(2);
      if (!continues) inCat = command == "cat units.dat";
      t.script += command + "\n";
      continues = !command.empty() && command.back() == '|';
      continue;
    }
    t.expected.push_back(line);
    if (inCat) t.dictionary += line + "\n";
  }
  return t;
}

// Returns the lines of the fenced block that follows cue in the README.
std::vector<std::string> readmeBlock(const std::string& cue) {
  const std::string readme = readFileBytes(std::string(E2V_SOURCE_DIR) + "/README.md");
  std::size_t at = readme.find(cue);
  if (at == std::string::npos) return {};
  std::size_t open = readme.find("```\n", at);
  std::size_t close = open == std::string::npos ? open : readme.find("\n```", open + 4);
  if (close == std::string::npos) return {};
  return linesOf(readme.substr(open + 4, close + 1 - (open + 4)));
}

// Returns the lines between .EX and .EE of a manual page's EXAMPLES section,
// with the page's escapes for "-" and "\" undone.
std::vector<std::string> manualExamples(const std::string& page) {
  const std::string text = readFileBytes(std::string(E2V_SOURCE_DIR) + "/man/" + page);
  std::size_t section = text.find(".SH EXAMPLES\n");
  std::size_t open = section == std::string::npos ? section : text.find(".EX\n", section);
  std::size_t close = open == std::string::npos ? open : text.find(".EE\n", open);
  if (close == std::string::npos) return {};
  std::string body = text.substr(open + 4, close - (open + 4));
  std::string plain;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && (body[i + 1] == '-' || body[i + 1] == 'e')) {
      plain += body[i + 1] == '-' ? '-' : '\\';
      ++i;
    } else {
      plain += body[i];
    }
  }
  return linesOf(plain);
}

// Tells whether an actual line is what an expected one shows.
bool shows(const std::string& expected, const std::string& actual) {
  if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
    return actual.rfind(expected.substr(0, expected.size() - 3), 0) == 0;
  return expected == actual;
}

class ToolExamples : public SandboxTestWithParam<const char*> {};

// Each case names where the transcript is: "README:" and the prose that
// leads to its block, or "man:" and the page.
TEST_P(ToolExamples, ReplayByteForByte) {
  const std::string where = GetParam();
  const std::vector<std::string> lines = where.rfind("man:", 0) == 0 ? manualExamples(where.substr(4))
                                                                      : readmeBlock(where.substr(7));
  ASSERT_FALSE(lines.empty()) << "no transcript at " << where;
  const Transcript t = transcriptOf(lines);
  ASSERT_TRUE(putDictionary(t.dictionary.empty() ? readFileBytes(std::string(E2V_SOURCE_DIR) + "/data/units.dat")
                                                 : t.dictionary));
  // The tools by their names, as a user who installed them types them.
  ASSERT_EQ(makeDirectoryIn(box, "bin"), 0);
  ASSERT_EQ(symlink(E2V_LOOKUP_PROGRAM, pathIn(box, "bin/english2velorin-lookup").c_str()), 0);
  ASSERT_EQ(symlink(E2V_CHECK_PROGRAM, pathIn(box, "bin/english2velorin-check").c_str()), 0);
  const char* path = std::getenv("PATH");
  RunPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"-c", t.script};
  plan.environment = {"PATH=" + pathIn(box, "bin") + ":" + (path ? path : "/usr/bin:/bin"), "LC_ALL=C"};
  RunResult run = runProgram(box.dir, plan);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> actual = linesOf(run.out);
  ASSERT_EQ(actual.size(), t.expected.size()) << "printed:\n" << run.out;
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_TRUE(shows(t.expected[i], actual[i])) << "line " << i + 1 << ": printed\n"
                                                 << actual[i] << "\nshown\n"
                                                 << t.expected[i];
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolExamples,
                         testing::Values("README:`english2velorin-check [FILE...]`",
                                         "README:`english2velorin-lookup [-d FILE] [-r] [-s] [WORD...]`",
                                         "man:english2velorin-check.1", "man:english2velorin-lookup.1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p && *p != ' '; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name + "_" + std::to_string(info.index);
                         });

}  // namespace
