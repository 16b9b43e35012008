// The README's sample sessions and its worked composition, replayed on the
// shipped data/units.dat.  Everything is read out of README.md itself, so
// that the text a newcomer follows cannot drift from what the program does.
//
// A session block is a terminal transcript: what the program wrote, with
// each typed word echoed after its prompt and ended by the user's Enter.
// Taking the echoes out gives the input to type and the exact output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

const std::string readme = readFileBytes(std::string(E2V_SOURCE_DIR) + "/README.md");
const std::string shippedUnits = readFileBytes(std::string(E2V_SOURCE_DIR) + "/data/units.dat");

// Tells the part of text from the first line that starts with heading up to
// the next heading of level two; returns it ("" if there is none).
std::string partFrom(const std::string& text, const std::string& heading) {
  std::size_t start = text.find("\n" + heading);
  if (start == std::string::npos) return "";
  std::size_t end = text.find("\n## ", start + 1);
  return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

// One fenced block of Markdown and the prose in front of it.
struct Block {
  std::string before;  // the text since the previous block
  std::string body;    // every line of the block, each with its line end
};

// Splits text into its fenced blocks; returns them in order.
std::vector<Block> blocksOf(const std::string& text) {
  std::vector<Block> blocks;
  std::size_t at = 0;
  for (;;) {
    std::size_t open = text.find("```", at);
    if (open == std::string::npos) return blocks;
    std::size_t bodyStart = text.find('\n', open) + 1;
    std::size_t close = text.find("\n```", bodyStart - 1);
    if (bodyStart == 0 || close == std::string::npos) return blocks;
    blocks.push_back({text.substr(at, open - at), text.substr(bodyStart, close + 1 - bodyStart)});
    at = text.find('\n', close + 1) + 1;
  }
}

// Tells the block of part that follows the prose holding cue; returns its
// body, or "" with a test failure.
std::string blockAfter(const std::string& part, const std::string& cue) {
  for (const Block& block : blocksOf(part))
    if (block.before.find(cue) != std::string::npos) return block.body;
  ADD_FAILURE() << "README.md has no block after \"" << cue << "\"";
  return "";
}

// Tells how long the prompt at the start of line is (the questions, the
// plain prompt, a compose prompt with its marks); returns 0 for none.
std::size_t promptLength(const std::string& line) {
  for (const std::string& prompt : {modeQuestion, fileQuestion, plainPrompt})
    if (line.rfind(prompt, 0) == 0) return prompt.size();
  if (line.rfind(composeMarker, 0) == 0 && line.find('>') != std::string::npos)
    return line.find('>') + 1;
  return 0;
}

// A transcript taken apart.
struct Replay {
  std::string input;
  std::string out;
  std::map<std::string, std::string> answers;  // the answer typed after each question
};

// Takes the echoed words out of a transcript; returns the input and the
// output.  The block ends its last line, the program's farewell does not.
Replay replayOf(const std::string& transcript) {
  Replay replay;
  std::size_t at = 0;
  while (at < transcript.size()) {
    std::size_t end = transcript.find('\n', at);
    std::string line = transcript.substr(at, end - at);
    at = end + 1;
    if (std::size_t prompt = promptLength(line)) {
      replay.out += line.substr(0, prompt);
      replay.input += line.substr(prompt) + "\n";
      replay.answers[line.substr(0, prompt)] = line.substr(prompt);
    } else {
      replay.out += line + "\n";
    }
  }
  if (!replay.out.empty()) replay.out.pop_back();
  return replay;
}

// Tells the code spans of a piece of Markdown, with "\|" read as "|";
// returns them in order.
std::vector<std::string> codeSpans(const std::string& markdown) {
  std::vector<std::string> spans;
  for (std::size_t at = markdown.find('`'); at != std::string::npos;) {
    std::size_t end = markdown.find('`', at + 1);
    if (end == std::string::npos) break;
    std::string span = markdown.substr(at + 1, end - at - 1);
    for (std::size_t bar; (bar = span.find("\\|")) != std::string::npos;) span.erase(bar, 1);
    spans.push_back(span);
    at = markdown.find('`', end + 1);
  }
  return spans;
}

// Tells the lines of the program's output with the prompts in front of
// them taken off; returns them.
std::vector<std::string> shownLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= out.size()) {
    std::size_t end = std::min(out.find('\n', at), out.size());
    std::string line = out.substr(at, end - at);
    while (std::size_t prompt = promptLength(line)) line.erase(0, prompt);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The sessions: the transcript gives the input and the whole output, and
// the file the session names must then hold the block the README shows.
struct SessionText {
  const char* name;
  const char* heading;   // the README's section
  const char* fileCue;   // the prose in front of the file's block, or null
};

const std::vector<SessionText> sessions = {
    {"plain_mode_session", "## A plain-mode session", nullptr},
    {"compose_mode_session", "## A compose-mode session", "then holds"},
};

// Prints a session as its name in test reports.
void PrintTo(const SessionText& text, std::ostream* stream) { *stream << text.name; }

class ReadmeSessions : public ::testing::TestWithParam<SessionText> {};

TEST_P(ReadmeSessions, ReplayByteForByte) {
  const SessionText& text = GetParam();
  std::string part = partFrom(readme, text.heading);
  ASSERT_NE(part, "") << "README.md has no section " << text.heading;
  std::vector<Block> blocks = blocksOf(part);
  ASSERT_FALSE(blocks.empty());
  Replay replay = replayOf(blocks[0].body);
  ASSERT_NE(replay.input, "");
  // Only the first session shows the banner; the program writes it always.
  if (replay.out.rfind(banner(), 0) != 0) replay.out = banner() + replay.out;

  SessionCase session{.name = text.name, .dictionary = dictionaryOf(shippedUnits),
                      .input = replay.input, .out = replay.out};
  if (text.fileCue) {
    ASSERT_EQ(replay.answers.count(fileQuestion), 1u);
    std::string file = replay.answers[fileQuestion];
    session.files[file] = blockAfter(part, "`" + file + "` " + text.fileCue);
  }
  checkSession(session);
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeSessions, ::testing::ValuesIn(sessions), NameOfCase());

// The reader's worked example: each command of the block that is the
// reader alone, or fed by echo, or filtered by grep, run on the file the
// compose-mode session wrote, prints exactly the lines under it.
TEST(ReadmeReader, ExampleReplaysOnTheComposedFile) {
  const std::string part = partFrom(readme, "## Reading Velorin back");
  ASSERT_NE(part, "");
  const std::vector<Block> blocks = blocksOf(part);
  ASSERT_FALSE(blocks.empty());
  const std::string story = blockAfter(partFrom(readme, "## A compose-mode session"), "`story.txt` then holds");
  ASSERT_NE(story, "");
  ScopedSandbox scoped;
  ASSERT_EQ(writeFileIn(scoped.box, "units.dat", shippedUnits), 0);
  ASSERT_EQ(writeFileIn(scoped.box, "story.txt", story), 0);
  // The commands and the lines each prints.
  std::vector<std::pair<std::string, std::string>> commands;
  const std::string& body = blocks.front().body;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find('\n', at);
    const std::string line = body.substr(at, end - at);
    at = end + 1;
    if (line.rfind("$ ", 0) == 0) {
      commands.emplace_back(line.substr(2), "");
    } else {
      ASSERT_FALSE(commands.empty());
      commands.back().second += line + "\n";
    }
  }
  int replayed = 0;
  for (const auto& [command, out] : commands) {
    std::string rest = command, input, filter;
    if (rest.rfind("echo ", 0) == 0) {
      const std::size_t bar = rest.find(" | ");
      input = rest.substr(5, bar - 5) + "\n";
      rest = rest.substr(bar + 3);
    }
    if (const std::size_t bar = rest.find(" | grep "); bar != std::string::npos) {
      filter = rest.substr(bar + 8);
      rest = rest.substr(0, bar);
    }
    if (rest.rfind("english2velorin-read", 0) != 0 || rest.find('|') != std::string::npos) continue;
    std::vector<std::string> args;
    for (std::size_t at = rest.find(' '); at != std::string::npos;) {
      const std::size_t next = rest.find(' ', at + 1);
      args.push_back(rest.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
      at = next;
    }
    RunResult run = runCommand(scoped.box.dir, E2V_READ_PROGRAM, args, input);
    std::string shown;
    for (std::size_t at = 0; at < run.out.size();) {
      const std::size_t end = run.out.find('\n', at);
      const std::string line = run.out.substr(at, end + 1 - at);
      if (filter.empty() || line.find(filter) != std::string::npos) shown += line;
      at = end + 1;
    }
    EXPECT_EQ(shown, out) << command;
    EXPECT_EQ(run.err, "") << command;
    ++replayed;
  }
  EXPECT_GE(replayed, 3);
}

// The worked composition: the typed line, the table of what each entry does
// and shows, the file it writes, and the file had it quit one "#g" early.
TEST(ReadmeWorkedComposition, ReplaysAsTheTableAndTheFileSay) {
  std::size_t start = readme.find("\n**A worked composition**");
  ASSERT_NE(start, std::string::npos);
  std::string part = readme.substr(start, readme.find("\n## ", start) - start);
  std::string flat = part;  // the prose with its line breaks as blanks
  for (char& c : flat) c = c == '\n' ? ' ' : c;
  std::smatch how;
  ASSERT_TRUE(std::regex_search(flat, how, std::regex("answer `([^`]+)`, name the file `([^`]+)`")));
  std::string answer = how[1], file = how[2];
  std::vector<Block> blocks = blocksOf(part);
  ASSERT_GE(blocks.size(), 2u);
  std::string typed = blocks[0].body.substr(0, blocks[0].body.size() - 1);
  std::string written = blockAfter(part, "`" + file + "` then holds");

  // The table's entries, in order, are the typed line.
  // Its rows are the lines that begin "| `": Entry | Category | What
  // happens | Shown, where "\|" is a bar inside a cell.
  std::vector<std::vector<std::string>> shown;
  std::string entries;
  const std::string& table = blocks[1].before;
  for (std::size_t at = table.find("\n| `"); at != std::string::npos; at = table.find("\n| `", at + 1)) {
    std::string line = table.substr(at + 1, table.find('\n', at + 1) - at - 1);
    std::vector<std::string> cells{""};
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '|' && line[i - 1] != '\\') cells.emplace_back();
      else cells.back() += line[i];
    }
    ASSERT_EQ(cells.size(), 5u) << line;
    for (const std::string& entry : codeSpans(cells[0])) entries += (entries.empty() ? "" : " ") + entry;
    shown.push_back(codeSpans(cells[3]));
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(entries, typed);

  auto run = [&](const std::string& line) {
    ScopedSandbox scoped;
    const Sandbox& box = scoped.box;
    EXPECT_FALSE(box.dir.empty());
    EXPECT_EQ(writeFileIn(box, "units.dat", shippedUnits), 0);
    RunResult result = runProgram(box.dir, answer + "\n" + file + "\n" + line + "\n");
    std::map<std::string, std::string> files = readFilesIn(box);
    EXPECT_EQ(describeAbnormalEnd(result), "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.ends_with(farewell)) << result.out;
    return std::make_pair(result.out, files[file]);
  };
  auto [out, bytes] = run(typed);
  EXPECT_EQ(bytes, written);

  // What the table shows comes as whole lines, in the order of its rows.
  std::vector<std::string> lines = shownLines(out);
  std::size_t next = 0;
  for (const std::vector<std::string>& spans : shown) {
    for (const std::string& span : spans) {
      std::size_t found = next;
      while (found < lines.size() && lines[found] != span) ++found;
      EXPECT_LT(found, lines.size()) << "\"" << span << "\" is not shown after line " << next
                                     << " of:\n" << out;
      if (found < lines.size()) next = found + 1;
    }
  }

  // "Had #q come before the last #g": the unfinished line alone.
  std::smatch early;
  ASSERT_TRUE(std::regex_search(
      flat, early, std::regex("Had `#q` come before the last `#g`, the file would hold only the "
                              "unfinished line `([^`]+)` \\(no line end\\)")));
  std::size_t lastGroupEnd = typed.rfind(" #g");
  ASSERT_NE(lastGroupEnd, std::string::npos);
  std::string earlyLine = typed.substr(0, lastGroupEnd) + typed.substr(lastGroupEnd + 3);
  EXPECT_EQ(run(earlyLine).second, std::string(early[1]));
}

}  // namespace

namespace {

// The README's layout names every folder of src/, in its list and in its
// drawing of the layers, and names no folder that is not there; the tests
// stand in folders named like those of src/, beside their support and the
// processor matrix.
TEST(ReadmeLayout, NamesEveryFolderThereIs) {
  const std::string layout = partFrom(readme, "## Layout");
  ASSERT_FALSE(layout.empty());
  const std::vector<Block> blocks = blocksOf(layout);
  ASSERT_FALSE(blocks.empty());
  const std::string drawing = blocks.front().body;
  auto foldersOf = [](const std::string& tree) {
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(E2V_SOURCE_DIR) + "/" + tree))
      if (entry.is_directory()) folders.push_back(entry.path().filename().string());
    return folders;
  };
  const std::vector<std::string> parts = foldersOf("src");
  ASSERT_FALSE(parts.empty());
  for (const std::string& part : parts) {
    EXPECT_NE(layout.find("`src/" + part + "/`"), std::string::npos) << "the layout does not list src/" << part << "/";
    EXPECT_NE(drawing.find(part + "/"), std::string::npos) << "the drawing has no " << part << "/";
  }
  std::regex named("`src/([a-z_]+)/`");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), named); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(std::filesystem::is_directory(std::string(E2V_SOURCE_DIR) + "/src/" + (*it)[1].str()))
        << "the layout lists src/" << (*it)[1] << "/, which is not there";
  }
  for (const std::string& folder : foldersOf("tests")) {
    const bool named = folder == "support" || folder == "matrix" ||
                       std::find(parts.begin(), parts.end(), folder) != parts.end();
    EXPECT_TRUE(named) << "tests/" << folder << "/ is named like no part of src/";
  }
}

}  // namespace
