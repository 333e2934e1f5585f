/*
 * Checks how suggested download names become names and paths that can be written, using literal
 * tables and a real temporary folder. The pure name functions are called directly and compared
 * with the exact result they must give. The folder tests share a fixture that makes a unique root
 * but leaves the Downloads folder below it unmade, so a test that puts a file there first must
 * create it or let choose_destination do so. Names beyond ASCII are compared as UTF-8 text,
 * because the native narrow encoding differs between systems.
 */
#include "downloads/download_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "lib/utf8.h"

namespace tolva::downloads {
namespace {

namespace fs = std::filesystem;

// Changes the character type and keeps the bytes, so that fs::path reads them as UTF-8. A path
// built from a plain std::string would read them in the native narrow encoding.
std::u8string as_u8(const std::string& text) {
  return std::u8string(text.begin(), text.end());
}

// The way back: u8string() yields char8_t in C++20, which does not convert to std::string by
// itself.
std::string as_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh, empty folder per test, removed afterwards.
class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // create_directory is false for a name already there: the folder is ours alone.
    std::random_device random;
    // A candidate that is already taken leaves root_ empty, and the loop draws another number.
    for (int tries = 0; root_.empty() && tries < 100; ++tries) {
      const fs::path candidate = fs::temp_directory_path() / ("tolva-downloads-" + std::to_string(random()));
      if (fs::create_directory(candidate)) root_ = candidate;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // root_.
    ASSERT_FALSE(root_.empty()) << "no fresh folder under " << fs::temp_directory_path();
    // This sets the path and creates nothing; CreatesTheFolderAndUsesTheOfferedName needs the
    // folder to be absent at the start.
    folder_ = root_ / "Downloads";
  }
  void TearDown() override { fs::remove_all(root_); }

  // folder_ must exist by now, since a stream does not create folders and a failed open would go
  // unnoticed here. The temporary stream closes at the end of the statement, so the file is in
  // place for the next call.
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "taken"; }

  fs::path root_;
  fs::path folder_;
};

struct NameCase {
  const char* suggested;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup. Without it the parameter would be printed as
// raw bytes, here two pointers that tell a reader nothing.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << '"' << c.suggested << '"';
}

class SafeFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileName, KeepsOnlyAPlainBaseName) {
  EXPECT_EQ(safe_file_name(GetParam().suggested), GetParam().expected) << "offered: \"" << GetParam().suggested << "\"";
}

// Both slash and backslash end a folder part on every system, and what follows the last one is
// kept. If nothing usable remains, as in "dir/" or "..", the name is "download". Control
// characters are dropped without a substitute: "bell\a\nline.png" gives "bellline.png".
INSTANTIATE_TEST_SUITE_P(Table, SafeFileName,
                         ::testing::Values(NameCase{"tolva-chart-20260107.png", "tolva-chart-20260107.png"},
                                           NameCase{"a/b.png", "b.png"}, NameCase{"../../etc/passwd", "passwd"},
                                           NameCase{"..\\..\\boot.ini", "boot.ini"}, NameCase{"dir/", "download"},
                                           NameCase{"", "download"}, NameCase{".", "download"},
                                           NameCase{"..", "download"}, NameCase{".bashrc", "bashrc"},
                                           NameCase{"  spaced name.jpg  ", "spaced name.jpg"},
                                           NameCase{"bell\a\nline.png", "bellline.png"}, NameCase{"README", "README"},
                                           NameCase{"tolva-привет-мир-20260107.png", "tolva-привет-мир-20260107.png"}));

TEST(SafeFileNameLength, CutsLongNamesOnACharacterBoundaryAndKeepsTheExtension) {
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "ж";  // two bytes each
  // The offer is 150 * 2 + 4 = 304 bytes. With ".png" kept, 196 bytes remain for the stem, which
  // is room for 98 whole characters.
  const std::string name = safe_file_name(long_name + ".png");
  EXPECT_LE(name.size(), 200u);
  EXPECT_EQ(name.substr(name.size() - 4), ".png");
  const std::string stem = name.substr(0, name.size() - 4);
  // Each character of the stem takes two bytes, so an odd length means that half of one was left
  // behind.
  EXPECT_EQ(stem.size() % 2, 0u) << "a character was split";
}

// What every name given to the file system must be, numbered or not.
void expect_usable_name(const std::string& name, const std::string& label) {
  EXPECT_FALSE(name.empty()) << label;
  EXPECT_NE(name, ".") << label;
  EXPECT_NE(name, "..") << label;
  EXPECT_EQ(name.find('/'), std::string::npos) << label;
  EXPECT_NE(name.front(), '.') << label << ": hidden name " << name;
  EXPECT_NE(name.front(), ' ') << label;
  EXPECT_NE(name.back(), ' ') << label << ": trailing blank in " << name;
  EXPECT_NE(name.back(), '.') << label << ": trailing dot in " << name;
  // A lossy conversion alters invalid sequences only, so an unchanged result shows that the name
  // was valid.
  EXPECT_EQ(utf8_lossy(name), name) << label << ": not valid UTF-8";
}

TEST(SafeFileNameLength, TheCutComesBeforeTheRulesAndBadBytesBecomeReplacements) {
  // One replacement takes three bytes in UTF-8, so replacing single bad bytes makes a name longer
  // and the limit has to count the result.
  const std::string r = "\uFFFD";
  const auto times = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string label;
    std::string offered;
    std::string expected;
  };
  // The expected lengths follow from the limit of 200 bytes: 66 replacements make 198, and 64 of
  // them plus the 8 bytes of ".desktop" make exactly 200. For the four-byte characters, 49 * 4 + 4
  // is 200 again. The literal after \xC0 is split because the b that follows would otherwise be
  // read as another hex digit.
  const std::vector<Case> cases = {
      // A cut that stepped back over invalid bytes to nothing left "." behind.
      {"200 stray continuation bytes and a dot", std::string(200, '\x8C') + ".", times(r, 66)},
      // ... or a hidden extension.
      {"200 stray bytes before .desktop", std::string(200, '\x80') + ".desktop", times(r, 64) + ".desktop"},
      // The cut itself left a trailing blank.
      {"cut right after a blank", std::string(199, 'a') + " b", std::string(199, 'a')},
      {"cut right after a dot", std::string(199, 'a') + "." + std::string(105, 'b'), std::string(199, 'a')},
      {"trailing dots and blanks", "report. . .", "report"},
      {"only dots and blanks", " . . ", "download"},
      {"invalid bytes in a short name",
       "a\xFF\xC0"
       "b.png",
       "a" + r + r + "b.png"},
      {"truncated sequence at the end", "shot.pn\xE2\x82", "shot.pn" + r},
      {"long name of four-byte characters", times("\xF0\x9F\x98\x80", 60) + ".png",
       times("\xF0\x9F\x98\x80", 49) + ".png"},
      {"dots before a short extension", std::string(300, '.') + "x", "x"},
  };
  for (const auto& c : cases) {
    const std::string name = safe_file_name(c.offered);
    EXPECT_EQ(name, c.expected) << c.label;
    EXPECT_LE(name.size(), 200u) << c.label;
    expect_usable_name(name, c.label);
    // Numbering must not undo the rules, so the same checks run on a short and a long number. The
    // length limit is checked above for the plain name alone.
    for (int n : {1, 9999}) expect_usable_name(numbered_name(name, n), c.label + ", numbered");
  }
}

// Number 0 means the name as it is. The number goes before the last dot, so "archive.tar.gz"
// becomes "archive.tar (2).gz", and a name without a dot gets it at the end.
TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(numbered_name("shot.png", 0), "shot.png");
  EXPECT_EQ(numbered_name("shot.png", 1), "shot (1).png");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
}

TEST_F(DownloadFolder, CreatesTheFolderAndUsesTheOfferedName) {
  const auto chosen = choose_destination(folder_, "shot.png");
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, folder_ / "shot.png");
  EXPECT_TRUE(fs::is_directory(folder_));
}

TEST_F(DownloadFolder, NumbersPastEveryExistingEntry) {
  fs::create_directories(folder_);
  touch("shot.png");
  EXPECT_EQ(*choose_destination(folder_, "shot.png"), folder_ / "shot (1).png");
  touch("shot (1).png");
  EXPECT_EQ(*choose_destination(folder_, "shot.png"), folder_ / "shot (2).png");

  // A folder under the name is taken as well.
  fs::create_directory(folder_ / "notes");
  EXPECT_EQ(*choose_destination(folder_, "notes"), folder_ / "notes (1)");
}

TEST_F(DownloadFolder, TakesADanglingLinkAsAnExistingEntry) {
#ifdef _WIN32
  GTEST_SKIP() << "mingw's libstdc++ has no create_symlink, and links need a privilege on Windows";
#else
  fs::create_directories(folder_);
  // The target is never created, so a check that follows links would call "notes" free. A file
  // saved under that name would then be written through the link, outside the folder.
  fs::create_symlink(root_ / "nowhere", folder_ / "notes");
  EXPECT_EQ(*choose_destination(folder_, "notes"), folder_ / "notes (1)");
#endif
}

TEST_F(DownloadFolder, KeepsANonAsciiNameAsWritten) {
  const std::string offered = "tolva-привет-Téléchargé.png";
  const auto chosen = choose_destination(folder_, offered);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(as_utf8(chosen->filename()), offered);
  std::ofstream(*chosen) << "saved";

  // The file on disk carries the same name, and the next one is numbered past it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(as_utf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{offered});
  // The first file is on disk by now, so the same offer has to move on to number 1.
  const auto next = choose_destination(folder_, offered);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(as_utf8(next->filename()), "tolva-привет-Téléchargé (1).png");
}

TEST_F(DownloadFolder, SkipsNamesReservedByDownloadsUnderWay) {
  // Neither path exists on disk, so the set alone has to block them. The first call gives number
  // 1; once that file exists, number 2 is still reserved and the answer is 3.
  const std::set<fs::path> reserved{folder_ / "shot.png", folder_ / "shot (2).png"};
  EXPECT_EQ(*choose_destination(folder_, "shot.png", reserved), folder_ / "shot (1).png");
  touch("shot (1).png");
  EXPECT_EQ(*choose_destination(folder_, "shot.png", reserved), folder_ / "shot (3).png");
}

TEST_F(DownloadFolder, NeverLeavesTheFolder) {
  for (const char* offered : {"../../etc/passwd", "/etc/passwd", "..", "sub/../../x.png"}) {
    const auto chosen = choose_destination(folder_, offered);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(chosen->parent_path(), folder_) << offered;
    // The plain parent is not enough: folder_ / ".." has folder_ as its parent in text, yet it
    // leads to root_. Normalising first exposes that.
    EXPECT_EQ(chosen->lexically_normal().parent_path(), folder_) << offered;
  }
}

TEST_F(DownloadFolder, ReportsAFolderThatCannotBeMade) {
  fs::create_directories(root_);
  // A regular file stands where a parent folder is needed, so creating the folder must fail
  // whatever rights the user has.
  std::ofstream(root_ / "file") << "x";
  const auto chosen = choose_destination(root_ / "file" / "Downloads", "shot.png");
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().back(), '.');
}

TEST(DownloadsFolder, PrefersTheConfiguredFolderUnlessItIsMissingRelativeOrHome) {
  // An absolute home on this system, with a non-ASCII name in it.
  const std::string home = as_utf8(fs::temp_directory_path() / fs::path(u8"ann-Zoë"));
  const std::string configured = home + "/Téléchargements";
  const std::string fallback = home + "/Downloads";
  struct Case {
    std::optional<std::string> configured;
    std::string expected;
  };
  // The fallback rows are, in order, unset, empty, the home folder itself with a trailing slash,
  // and a relative path.
  const std::vector<Case> cases = {
      {configured, configured}, {std::nullopt, fallback}, {"", fallback},
      {home + "/", fallback},   {"Downloads", fallback},
  };
  for (const auto& c : cases) {
    const fs::path chosen = downloads_folder(c.configured, home);
    // Both sides are normalised, so a difference in separators or a doubled slash does not count
    // as a different folder.
    EXPECT_EQ(as_utf8(chosen.lexically_normal()), as_utf8(fs::path(as_u8(c.expected)).lexically_normal()))
        << "configured: " << c.configured.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tolva::downloads
