// Locales whose encodings are not one-to-one or hold a letter back: every
// child still gets the very bytes of its words, the report shows the words
// whole, and a letter held back at the end of input still begins a line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace e2e {
namespace {

// A locale this test builds with localedef from the system's sources.
struct BuiltLocale {
  const char* name;     // what LC_ALL names
  const char* source;   // under /usr/share/i18n/locales
  const char* charmap;  // under /usr/share/i18n/charmaps, and what the locale's CODESET says
};

// Two byte pairs for U+5341.
constexpr BuiltLocale big5{"zh_TW.BIG5", "zh_TW", "BIG5"};
// One code for U+00CA and another for U+00CA U+0304: encoding holds U+00CA back.
constexpr BuiltLocale big5Hkscs{"zh_HK.BIG5-HKSCS", "zh_HK", "BIG5-HKSCS"};
// Combining marks: decoding holds a letter back until it sees what follows.
constexpr BuiltLocale cp1255{"yi_US.CP1255", "yi_US", "CP1255"};
constexpr BuiltLocale tcvn{"vi_VN.TCVN", "vi_VN", "TCVN5712-1"};

const char* const i18nSources = "/usr/share/i18n/locales";

// Why no locale can be built on this machine, if so.
std::optional<std::string> localedefMissing() {
  if (::access("/usr/bin/localedef", X_OK) != 0) return "localedef is not installed";
  if (::access("/usr/bin/locale", X_OK) != 0) return "locale is not installed";
  if (!std::filesystem::is_directory(i18nSources)) return std::string(i18nSources) + " is missing";
  return std::nullopt;
}

// The LOCPATH of every locale built in this run of the test binary; removed
// with them when the run ends.
const std::string& localeFolder() {
  static const TemporaryFolder folder("locales");
  return folder.path();
}

struct ShellRun {
  int status;          // as pclose gives it
  std::string output;  // standard output and standard error together
};

ShellRun runShell(const std::string& command) {
  FILE* run = ::popen((command + " 2>&1").c_str(), "r");
  if (run == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, run)) > 0;) output.append(buffer, n);
  return {::pclose(run), output};
}

std::string build(const BuiltLocale& locale) {
  const std::string target = localeFolder() + "/" + locale.name;
  const std::string command =
      std::string("/usr/bin/localedef -i ") + locale.source + " -f " + locale.charmap + " " + target;
  const ShellRun built = runShell(command);
  // Status 1 means warnings: the locale is written all the same.
  if (built.status == -1 || !WIFEXITED(built.status) || WEXITSTATUS(built.status) > 1) {
    return "\"" + command + "\" failed (status " + std::to_string(built.status) + "): " + built.output;
  }
  // A locale that did not load would leave tandrelix in the C locale, where
  // every case here would pass for the wrong reason.
  const ShellRun loaded = runShell("LOCPATH=" + localeFolder() + " LC_ALL=" + locale.name + " /usr/bin/locale charmap");
  if (loaded.output != std::string(locale.charmap) + "\n") {
    return std::string(locale.name) + " was built but does not load with codeset " + locale.charmap + ": " +
           loaded.output;
  }
  return "";
}

// Builds the locale the first time a test of this run asks for it. Returns
// "" when it is ready in localeFolder(), otherwise what went wrong.
std::string prepare(const BuiltLocale& locale) {
  static std::map<std::string, std::string> outcomes;
  const auto [entry, fresh] = outcomes.try_emplace(locale.name);
  if (fresh) entry->second = build(locale);
  return entry->second;
}

Options inLocale(const BuiltLocale& locale) {
  Options options;
  options.locale = locale.name;
  options.environment = {"LOCPATH=" + localeFolder()};
  return options;
}

// The words as show_arg_bytes tells them.
std::vector<std::string> inHex(const std::vector<std::string>& words) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<std::string> hex;
  for (const std::string& word : words) {
    std::string text = ":";
    for (const char byte : word) {
      const auto value = static_cast<unsigned char>(byte);
      text += digits[value >> 4];
      text += digits[value & 0xF];
    }
    hex.push_back(text);
  }
  return hex;
}

TEST(LocaleWords, EveryWordReachesTheChildAsTheVeryBytesGivenForIt) {
  if (const auto missing = localedefMissing()) GTEST_SKIP() << *missing;
  const std::string command = helperPath("show_arg_bytes");
  const struct {
    const char* name;
    BuiltLocale locale;
    std::vector<std::string> words;  // after the command
  } cases[] = {
      {"either Big5 spelling of U+5341", big5, {"\xA2\xCC", "\xA4\x51"}},
      {"U+00CA, held back by its encoder, before another word", big5Hkscs, {"\x88\x66", "next"}},
      {"a Hebrew letter at the end of a word", cp1255, {"a\xE0", "\xE0"}},
      // The command itself ends in a letter too.
      {"plain ASCII words that end in a letter", tcvn, {"sleep", "1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(prepare(c.locale), "");
    std::vector<std::string> words{command};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Tandrelix run(words, inLocale(c.locale));
    const Marker args = run.readMarker();
    EXPECT_EQ(args.event, "argbytes") << args;
    EXPECT_EQ(args.rest, inHex(words)) << args;
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    run.killGroup();
    EXPECT_EQ(run.readStdoutToEnd(), "");
    EXPECT_EQ(run.readStderrToEnd(), "");
  }
}

TEST(LocaleWords, TheFailureReportShowsEachWordWhole) {
  if (const auto missing = localedefMissing()) GTEST_SKIP() << *missing;
  const struct {
    BuiltLocale locale;
    std::vector<std::string> words;
    std::string report;  // in the locale's encoding
  } cases[] = {
      {tcvn, {"sleep", "1000"}, "Process [sleep 1000] failed with exit-status [127]"},
      {cp1255, {"a\xE0", "\xE0"}, "Process [a\xE0 \xE0] failed with exit-status [127]"},
      {big5Hkscs, {"\x88\x66", "next"}, "Process [\x88\x66 next] failed with exit-status [127]"},
      // The report shows text, and Big5 writes U+5341 as A4 51.
      {big5, {"\xA2\xCC"}, "Process [\xA4\x51] failed with exit-status [127]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name);
    ASSERT_EQ(prepare(c.locale), "");
    Options options = inLocale(c.locale);
    // Nothing can be found along this PATH, so the command fails to execute.
    options.environment.push_back("PATH=/nonexistent-e2e-directory");
    Tandrelix run(c.words, options);
    EXPECT_EQ(run.readStdoutLine(), c.report);
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    run.killGroup();
    EXPECT_EQ(run.readStderrToEnd(), "");
  }
}

TEST(LocaleInput, ALetterHeldBackAtTheEndOfInputStillBeginsALine) {
  if (const auto missing = localedefMissing()) GTEST_SKIP() << *missing;
  const struct {
    BuiltLocale locale;
    std::string letter;  // one the decoder holds back until it sees what follows
  } cases[] = {
      {cp1255, "\xE0"},
      {tcvn, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name);
    ASSERT_EQ(prepare(c.locale), "");
    Options options = inLocale(c.locale);
    options.blockedSignals = {SIGTERM};  // so that every restart shows (see announce)
    Tandrelix run({helperPath("announce")}, options);
    const pid_t first = expectStarted(run);
    run.writeStdin("1\n" + c.letter);
    const pid_t second = expectRestart(run, first);
    run.closeStdin();
    EXPECT_EQ(run.waitForExit(), ExitStatus::exited(0));
    // Every restart has been sent by now. A SIGTERM of the test's own comes
    // second if tandrelix sent one for the held letter's line, and is the
    // one the child tells of otherwise; it finds no child if it already died.
    ::kill(second, SIGTERM);
    expectStoppedByTandrelix(run, second);
    run.killGroup();
    for (const Marker& marker : run.remainingMarkers()) {
      EXPECT_FALSE(marker.event == "stopped" && marker.rest == std::vector<std::string>{std::to_string(run.pid())})
          << "a third restart: " << marker;
    }
    EXPECT_EQ(run.readStdoutToEnd(), "");
    EXPECT_EQ(run.readStderrToEnd(), "");
  }
}

}  // namespace
}  // namespace e2e
