// english2velorin-read held against the lookup tool and the translator on
// generated dictionaries of every shape, with prefixes, subgroups, hints,
// shadowed terms and units that begin other units mixed in:
//   - the units and glosses it reads are those that fresh lookups by the
//     real lookup tool give, token by token;
//   - terms typed into the translator's compose mode, read back from the
//     composed file, come back among the parses of each word;
//   - every parse it lists, typed back into compose mode by its glosses
//     with the commands its placement needs, composes exactly that word.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictionary_generator.h"
#include "e2e.h"
#include "sandbox_test.h"

namespace {

// ---- the reader's JSON Lines, read back ---------------------------------------

// One unit of a parse as the reader wrote it.
struct ReadUnit {
  std::string unit;
  std::vector<std::pair<std::string, std::string>> glosses;  // (term, category)
};

// One word's object.
struct ReadWord {
  std::string word;
  std::vector<std::vector<ReadUnit>> parses;
  std::string more;
};

// Reads JSON text from s at pos.
struct JsonReader {
  std::string_view s;
  std::size_t pos = 0;
  bool ok = true;

  // Skips the expected text, noting a mismatch.
  void expect(std::string_view text) {
    if (s.substr(pos, text.size()) != text) ok = false;
    pos += text.size();
  }
  // Reads a string, turning \udcXX back into its byte; returns its bytes.
  std::string readString() {
    std::string out;
    expect("\"");
    while (ok && pos < s.size() && s[pos] != '"') {
      if (s[pos] != '\\') {
        out += s[pos++];
        continue;
      }
      const char e = s[++pos];
      ++pos;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const unsigned code = std::stoul(std::string(s.substr(pos, 4)), nullptr, 16);
          pos += 4;
          if (code >= 0xdc80 && code <= 0xdcff) {
            out += static_cast<char>(code - 0xdc00);
          } else if (code < 0x80) {
            out += static_cast<char>(code);
          } else {
            ok = false;  // the reader writes no other escape
          }
          break;
        }
        default: ok = false;
      }
    }
    expect("\"");
    return out;
  }
  // Reads a number; returns its digits.
  std::string readNumber() {
    const std::size_t from = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == from) ok = false;
    return std::string(s.substr(from, pos - from));
  }
};

// Reads the reader's JSON Lines; returns the words, or none and a failure
// when the text is not what the reader writes.
std::vector<ReadWord> readJsonLines(std::string_view out, bool& ok) {
  std::vector<ReadWord> words;
  JsonReader r{out};
  while (r.ok && r.pos < out.size()) {
    ReadWord w;
    r.expect("{\"line\": ");
    r.readNumber();
    r.expect(", \"word\": ");
    w.word = r.readString();
    r.expect(", \"parses\": [");
    while (r.ok && out[r.pos] == '[') {
      if (!w.parses.empty()) ok = false;
      r.expect("[");
      std::vector<ReadUnit> parse;
      while (r.ok && out[r.pos] == '{') {
        ReadUnit u;
        r.expect("{\"unit\": ");
        u.unit = r.readString();
        r.expect(", \"glosses\": [");
        while (r.ok && out[r.pos] == '{') {
          r.expect("{\"term\": ");
          std::string term = r.readString();
          r.expect(", \"category\": ");
          u.glosses.emplace_back(term, r.readString());
          r.expect("}");
          if (out[r.pos] == ',') r.expect(", ");
        }
        r.expect("]}");
        parse.push_back(std::move(u));
        if (out[r.pos] == ',') r.expect(", ");
      }
      r.expect("]");
      w.parses.push_back(std::move(parse));
      if (out[r.pos] == ',') r.expect(", ");
    }
    r.expect("]");
    if (w.parses.empty()) {
      r.expect(", \"longest\": ");
      r.readNumber();
    }
    r.expect(", \"more\": ");
    w.more = r.readNumber();
    r.expect("}\n");
    words.push_back(std::move(w));
  }
  ok = r.ok;
  return words;
}

// ---- the lookup tool, one fresh run per token ----------------------------------

// What a fresh lookup of one token gave.
struct Outcome {
  std::string result;
  std::string category;
};

// Looks tokens up one by one in fresh runs of the lookup tool (the word on
// its standard input, for bytes no argument can hold), caching each.
struct FreshLookups {
  const Sandbox& box;
  std::map<std::string, Outcome> cache = {};
  bool failed = false;

  const Outcome& of(const std::string& token) {
    auto at = cache.find(token);
    if (at != cache.end()) return at->second;
    RunResult run = runCommand(box.dir, E2V_LOOKUP_PROGRAM, {}, token);
    Outcome o;
    const std::size_t tab1 = run.out.find('\t');
    const std::size_t tab2 = run.out.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos || run.out.back() != '\n') {
      failed = true;
    } else {
      o.result = run.out.substr(tab1 + 1, tab2 - tab1 - 1);
      o.category = run.out.substr(tab2 + 1, run.out.size() - tab2 - 2);
    }
    return cache.emplace(token, o).first->second;
  }
};

// Tells whether an outcome makes a gloss: a result in a category that places it.
bool placesUnit(const Outcome& o) {
  return !o.result.empty() && o.category != "#end" && o.category != "disambiguation_of_entries";
}

// ---- the dictionaries ----------------------------------------------------------

// A dictionary to hold the reader against, and its name in failures.
struct Fixture {
  std::string name;
  std::string bytes;
};

// Appends sections that give prefixes, a subgroup, hints, a shadowed term
// and units that begin other units, made from the dictionary's own tokens.
std::string mixIn(SeededRandom& random, const std::string& bytes) {
  std::vector<std::string_view> tokens = splitTokens(bytes);
  auto some = [&]() -> std::string {
    if (!tokens.empty() && chance(random, 50)) {
      std::string_view t = tokens[pickBelow(random, tokens.size())];
      if (t.size() <= 12 && t != "#") return std::string(t);
    }
    std::string w = makeWord(random);
    return w == "#" ? "u" : w;
  };
  std::string mix = bytes + "\n# subgroup\nzzs0 " + some() + "\n# disambiguation_of_entries\nzzh0 " + some() +
                    "\nzzh1 " + some() + "\n# mixed\n";
  std::vector<std::string> units;
  for (int i = 0; i < 5; ++i) {
    std::string u = some();
    units.push_back(u);
    mix += "zzo" + std::to_string(i) + " " + u + "\n";
    // A unit that begins the one before, and one that the one before begins.
    if (u.size() > 1) mix += "zzb" + std::to_string(i) + " " + u.substr(0, u.size() / 2) + "\n";
    mix += "zzc" + std::to_string(i) + " " + u + "x\n";
  }
  // Prefixes, one of them two units of the section before joined: where it
  // stands past a word's start it is no parse.
  mix += "# prefix\nzzp0 " + some() + "\nzzp1 " + some() + "\nzzp2 " + units[0] + units[1] + "\n# other\n";
  // Shadowed: the first of these terms wins.
  mix += "zzo0 shadowed\n";
  if (!tokens.empty()) mix += std::string(tokens.front()) + " shadowedtoo\n";
  return mix + "# #end\n";
}

// Makes the fixtures: every generator's shape, mixed.
std::vector<Fixture> makeFixtures() {
  std::vector<Fixture> fixtures;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SeededRandom random{mixSeed(seed, 19)};
    fixtures.push_back({"small_" + std::to_string(seed), mixIn(random, generateSmallDictionary(random, 4, 6).bytes)});
  }
  {
    SeededRandom random{mixSeed(7, 19)};
    fixtures.push_back({"long_tokens", mixIn(random, generateLongTokenDictionary(random).bytes)});
  }
  {
    SeededRandom random{mixSeed(8, 19)};
    fixtures.push_back({"block_edges", mixIn(random, generateBlockEdgeDictionary(random, 1).bytes)});
  }
  {
    SeededRandom random{mixSeed(9, 19)};
    Sandbox box = makeSandbox();
    GeneratedDictionary info;
    std::string bytes;
    if (generateDictionaryFile(pathIn(box, "g.dat").c_str(), 32 * 1024, 9, info) == 0)
      readWholeFile(pathIn(box, "g.dat").c_str(), bytes);
    removeSandbox(box);
    fixtures.push_back({"real_format", mixIn(random, bytes)});
  }
  return fixtures;
}

const std::vector<Fixture> fixtures = makeFixtures();

void PrintTo(const Fixture& f, std::ostream* stream) { *stream << f.name; }

class ReadRoundTrip : public SandboxTestWithParam<Fixture> {
 protected:
  // Runs the reader with -j and args on the file name; returns its words.
  std::vector<ReadWord> readBack(const std::vector<std::string>& args) {
    RunResult run = runCommand(box.dir, E2V_READ_PROGRAM, args);
    EXPECT_EQ(describeAbnormalEnd(run), "");
    EXPECT_EQ(run.err, "");
    bool ok = false;
    std::vector<ReadWord> words = readJsonLines(run.out, ok);
    EXPECT_TRUE(ok) << "not the reader's JSON Lines: " << escapeBytes(run.out, 400);
    return words;
  }
  // Types words into a compose session writing out.txt; returns the
  // file's tokens.
  std::vector<std::string> compose(const std::vector<std::string>& typed) {
    RunPlan plan;
    plan.input = "y\nout.txt\n";
    for (const std::string& w : typed) plan.input += w + "\n";
    plan.input += "#g\n#q\n";
    plan.outputLimit = std::size_t{64} << 20;
    RunResult run = runProgram(box.dir, plan);
    EXPECT_EQ(describeAbnormalEnd(run), "");
    std::string file = readFileBytes(pathIn(box, "out.txt"));
    std::vector<std::string> tokens;
    for (std::string_view t : splitTokens(file)) tokens.emplace_back(t);
    return tokens;
  }
};

bool isCommand(const std::string& w) { return w == "#q" || w == "#h" || w == "#w" || w == "#g"; }

// The units and glosses are those of fresh lookups, token by token, in
// both directions: every token whose lookup places a result is a gloss of
// that unit, and every gloss shown is what the lookup of its term gives.
TEST_P(ReadRoundTrip, UnitsAreWhatFreshLookupsGive) {
  const Fixture& f = GetParam();
  ASSERT_TRUE(putDictionary(f.bytes));
  std::set<std::string> distinct;
  for (std::string_view t : splitTokens(f.bytes)) distinct.emplace(t);
  std::string text;
  for (const std::string& t : distinct) text += t + "\n";
  ASSERT_TRUE(putFile("tokens.txt", text));
  std::vector<ReadWord> words = readBack({"-j", "tokens.txt"});
  ASSERT_EQ(words.size(), distinct.size());
  // A word that is a unit has itself, alone, as its first parse, with all its glosses.
  std::map<std::string, std::set<std::pair<std::string, std::string>>> glossesOf;
  for (const ReadWord& w : words) {
    if (!w.parses.empty() && w.parses.front().size() == 1) {
      const ReadUnit& u = w.parses.front().front();
      EXPECT_EQ(u.unit, w.word);
      glossesOf[w.word] = {u.glosses.begin(), u.glosses.end()};
    }
  }
  SeededRandom random{mixSeed(distinct.size(), 3)};
  std::vector<std::string> sample(distinct.begin(), distinct.end());
  // Long dictionaries: a sample of the tokens, the mixed-in terms always.
  std::vector<std::string> checked;
  for (const std::string& t : sample)
    if (sample.size() <= 150 || t.starts_with("zz") || chance(random, 150 * 100 / static_cast<int>(sample.size())))
      checked.push_back(t);
  FreshLookups lookups{box};
  for (const std::string& t : checked) {
    const Outcome& o = lookups.of(t);
    if (!placesUnit(o)) continue;
    auto unit = glossesOf.find(o.result);
    ASSERT_NE(unit, glossesOf.end()) << escapeBytes(t, 60) << " gives " << escapeBytes(o.result, 60)
                                     << ", which the reader has as no unit";
    EXPECT_TRUE(unit->second.count({t, o.category})) << escapeBytes(t, 60) << " is no gloss of "
                                                     << escapeBytes(o.result, 60);
  }
  for (const std::string& t : checked) {
    auto unit = glossesOf.find(t);
    if (unit == glossesOf.end()) continue;
    for (const auto& [term, category] : unit->second) {
      const Outcome& o = lookups.of(term);
      EXPECT_EQ(o.result, t) << "the gloss " << escapeBytes(term, 60) << " of " << escapeBytes(t, 60);
      EXPECT_EQ(o.category, category) << "the gloss " << escapeBytes(term, 60) << " of " << escapeBytes(t, 60);
    }
  }
  EXPECT_FALSE(lookups.failed);
}

// Terms typed into compose mode come back among the parses of their word,
// and every parse listed composes back into its word.
TEST_P(ReadRoundTrip, ComposeModeAndReaderAgree) {
  const Fixture& f = GetParam();
  ASSERT_TRUE(putDictionary(f.bytes));
  // The terms compose mode can be given, by the category each places in.
  // A term met before any header takes the category of the lookup before
  // it in a session, which a fresh lookup does not show: left out.
  FreshLookups lookups{box};
  std::map<std::string, std::vector<std::string>> termsBy;  // "prefix", "subgroup", "hint", "other"
  std::set<std::string> distinct;
  for (std::string_view t : splitTokens(f.bytes))
    if (t.size() <= 256) distinct.emplace(t);
  std::vector<std::string> sample(distinct.begin(), distinct.end());
  SeededRandom random{mixSeed(sample.size(), 5)};
  for (const std::string& t : sample) {
    if (isCommand(t) || (sample.size() > 150 && !t.starts_with("zz") && !chance(random, 20))) continue;
    const Outcome& o = lookups.of(t);
    if (o.category.empty() || o.category == "#end" || o.result.empty() || o.result.size() > 256) continue;
    if (o.category == "disambiguation_of_entries") {
      termsBy["hint"].push_back(t);
    } else if (o.category == "prefix" || o.category == "subgroup") {
      termsBy[o.category].push_back(t);
    } else {
      termsBy["other"].push_back(t);
    }
  }
  ASSERT_FALSE(termsBy["other"].empty());
  auto pick = [&](const char* kind) { return termsBy[kind][pickBelow(random, termsBy[kind].size())]; };

  // Forward: words of a prefix (at times), ordinary results and a subgroup
  // result last (at times), hints among them.
  std::vector<std::string> typed;
  std::vector<std::vector<std::string>> unitsTyped;
  std::vector<std::string> composed;
  auto isOther = [&](const char* term) {
    return std::find(termsBy["other"].begin(), termsBy["other"].end(), term) != termsBy["other"].end();
  };
  for (int w = 0; w < 16; ++w) {
    std::vector<std::string> terms;
    if (!termsBy["prefix"].empty() && chance(random, 35)) terms.push_back(pick("prefix"));
    const std::uint64_t ordinary = 1 + pickBelow(random, 3);
    for (std::uint64_t i = 0; i < ordinary; ++i) terms.push_back(pick("other"));
    // Once, the two units that the prefix zzp2 joins, past the word's start.
    if (w == 0 && isOther("zzo0") && isOther("zzo1")) terms.insert(terms.end(), {"zzo0", "zzo1"});
    const bool sub = !termsBy["subgroup"].empty() && chance(random, 25);
    if (sub) terms.push_back(pick("subgroup"));
    std::vector<std::string> units;
    std::string word;
    for (const std::string& t : terms) {
      if (!termsBy["hint"].empty() && chance(random, 15)) typed.push_back(pick("hint"));
      typed.push_back(t);
      units.push_back(lookups.of(t).result);
      word += units.back();
    }
    if (sub) typed.push_back("#g");
    typed.push_back("#w");
    unitsTyped.push_back(units);
    composed.push_back(word);
  }
  ASSERT_EQ(compose(typed), composed) << "compose mode did not make the words this test meant";
  std::vector<ReadWord> words = readBack({"-j", "-a", "out.txt"});
  ASSERT_EQ(words.size(), composed.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].word, composed[i]);
    if (words[i].more != "0") continue;  // the typed parse may be past the listing
    bool found = false;
    for (const std::vector<ReadUnit>& parse : words[i].parses) {
      std::vector<std::string> units;
      for (const ReadUnit& u : parse) units.push_back(u.unit);
      found = found || units == unitsTyped[i];
    }
    EXPECT_TRUE(found) << "the units typed for " << escapeBytes(composed[i], 80) << " are not among its parses";
  }

  // Backward: each parse typed by its first glosses (a prefix placed last,
  // to gather nothing; "#g" after a subgroup result, to close the subgroup
  // it opens), each word alone on a line.
  typed.clear();
  std::vector<std::string> expected;
  std::size_t parses = 0;
  for (const ReadWord& w : words) {
    for (const std::vector<ReadUnit>& parse : w.parses) {
      std::vector<std::pair<std::string, std::string>> chosen;
      for (const ReadUnit& u : parse) {
        EXPECT_FALSE(u.glosses.empty()) << "a unit of " << escapeBytes(w.word, 80) << " stands with no gloss";
        auto g = std::find_if(u.glosses.begin(), u.glosses.end(),
                              [](const auto& gl) { return !gl.second.empty() && !isCommand(gl.first); });
        if (g == u.glosses.end()) break;
        chosen.push_back(*g);
      }
      if (chosen.size() != parse.size()) continue;  // no gloss a session can type alike
      std::vector<std::size_t> order;
      for (std::size_t i = 1; i < chosen.size(); ++i) order.push_back(i);
      if (chosen[0].second == "prefix") {
        order.push_back(0);
      } else {
        order.insert(order.begin(), 0);
      }
      for (std::size_t i : order) {
        typed.push_back(chosen[i].first);
        if (chosen[i].second == "subgroup") typed.push_back("#g");
      }
      typed.push_back("#w");
      typed.push_back("#g");
      expected.push_back(w.word);
      ++parses;
    }
  }
  EXPECT_GT(parses, words.size() / 2);
  EXPECT_EQ(compose(typed), expected);
}

INSTANTIATE_TEST_SUITE_P(Generated, ReadRoundTrip, ::testing::ValuesIn(fixtures), NameOfCase());

}  // namespace
