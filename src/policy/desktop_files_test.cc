/*
 * Checks the text formats of the shell's small files: the last update check, the window geometry
 * and the autostart entry. Tables of literal input cover the limits of each reader, and what the
 * writers produce is compared with fixed text and read back. Autostart entries are read back
 * twice, by autostart_enabled and by GLib itself through a Python script. The GLib tests work in a
 * temporary folder of their own, made before each test and removed after it, and are skipped where
 * the bindings are missing.
 */
#include "policy/desktop_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::policy {
namespace {

// ---- last-update-check -------------------------------------------------------------------------

struct NumberCase {
  // A view, so that a case can give its length explicitly and carry a NUL, as the "12\0" case does
  // with length 3. The views point at string literals, which outlive the table.
  std::string_view text;
  std::optional<std::uint64_t> expected;
};

// One "+" is removed first and the rest must be ASCII digits, so "+-1" and "++1" fail at their
// second sign. Length is no limit in itself: leading zeros may make the text longer than 20
// digits, and only a value above 2^64 - 1 is refused as out of range.
TEST(ParseLastUpdateCheck, AcceptsOnlyAWholeUnsignedDecimalNumber) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const NumberCase cases[] = {
      {"0", 0},
      {"1700000000", 1'700'000'000},
      {"+1700000000", 1'700'000'000},
      {"+0", 0},
      {"0007", 7},
      {"18446744073709551615", kMax},
      {"+18446744073709551615", kMax},
      {"0000000000000000000000018446744073709551615", kMax},  // leading zeros are digits too
      // Out of range.
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"184467440737095516150", std::nullopt},
      // Empty, or a sign alone or twice.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+-1", std::nullopt},
      {"1+", std::nullopt},
      // White space anywhere, a final line end included.
      {"123\n", std::nullopt},
      {"123\r\n", std::nullopt},
      {" 123", std::nullopt},
      {"123 ", std::nullopt},
      {"+ 123", std::nullopt},
      {"\t123", std::nullopt},
      // Anything that is not an ASCII digit.
      {std::string_view("12\0", 3), std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"12.0", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},          // Arabic-Indic digits
      {"\xef\xbc\x91\xef\xbc\x92", std::nullopt},  // full-width digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_last_update_check(c.text), c.expected) << '"' << c.text << '"';
  }
}

// ---- window state ------------------------------------------------------------------------------

struct WindowCase {
  // Names the case in a failure message, since the texts themselves span several lines.
  std::string_view label;
  std::string_view text;
  std::optional<WindowState> expected;
};

WindowState state(int width, int height, std::optional<int> x, std::optional<int> y,
                  bool maximized) {
  return WindowState{.width = width, .height = height, .x = x, .y = y, .maximized = maximized};
}

// A key that is not known is passed over whatever its value, so "zoom=", "=x" (an empty key) and
// "Width=x" do no harm. Each side is raised to its minimum separately: 640 x 860 becomes 800 x
// 860. A last line without a line end is read like the others.
TEST(ReadWindowState, ReadsWellFormedFiles) {
  const WindowCase cases[] = {
      {"everything", "width=1280\nheight=860\nx=10\ny=20\nmaximized=0\n",
       state(1280, 860, 10, 20, false)},
      {"maximized", "width=1400\nheight=900\nx=0\ny=0\nmaximized=1\n",
       state(1400, 900, 0, 0, true)},
      {"any order, no final line end", "maximized=1\ny=5\nheight=700\nx=-1200\nwidth=900",
       state(900, 700, -1200, 5, true)},
      {"no position", "width=1280\nheight=860\nmaximized=0\n",
       state(1280, 860, std::nullopt, std::nullopt, false)},
      {"maximized left out", "width=1280\nheight=860\n",
       state(1280, 860, std::nullopt, std::nullopt, false)},
      {"unknown keys and empty lines", "\nwidth=1280\nmonitor=HDMI-1\n\nheight=860\nzoom=\n=x\n",
       state(1280, 860, std::nullopt, std::nullopt, false)},
      {"keys are case-sensitive: Width is some other key", "Width=x\nwidth=1000\nheight=800\n",
       state(1000, 800, std::nullopt, std::nullopt, false)},
      {"extreme positions", "width=800\nheight=600\nx=-32768\ny=32767\n",
       state(800, 600, -32768, 32767, false)},
      {"largest size", "width=32767\nheight=32767\n",
       state(32767, 32767, std::nullopt, std::nullopt, false)},
      // Below the window's minimum: raised to it, side by side.
      {"small width", "width=640\nheight=860\n",
       state(800, 860, std::nullopt, std::nullopt, false)},
      {"small height", "width=1280\nheight=599\n",
       state(1280, 600, std::nullopt, std::nullopt, false)},
      {"zero size", "width=0\nheight=0\n", state(800, 600, std::nullopt, std::nullopt, false)},
      {"leading zeros", "width=0900\nheight=00700\n",
       state(900, 700, std::nullopt, std::nullopt, false)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_window_state(c.text), c.expected) << c.label;
  }
}

// Some cases are refused for a less direct reason than their label suggests. "width =1280" has the
// key "width ", which is unknown and passed over, so the file fails for want of a width. 32768
// fits an int and is refused by the range check, while 2147483648 already overflows the int. A
// repeated key is refused even when both values agree. The NUL case gives its length, 23, because
// a plain literal would end at the NUL.
TEST(ReadWindowState, RefusesMalformedFiles) {
  const WindowCase cases[] = {
      {"empty", "", std::nullopt},
      {"only line ends", "\n\n", std::nullopt},
      {"no width", "height=860\n", std::nullopt},
      {"no height", "width=1280\n", std::nullopt},
      {"x without y", "width=1280\nheight=860\nx=10\n", std::nullopt},
      {"y without x", "width=1280\nheight=860\ny=10\n", std::nullopt},
      {"width twice", "width=1280\nwidth=1000\nheight=860\n", std::nullopt},
      {"maximized twice", "width=1280\nheight=860\nmaximized=0\nmaximized=0\n", std::nullopt},
      {"line without =", "width=1280\nheight=860\ngarbage\n", std::nullopt},
      {"empty width", "width=\nheight=860\n", std::nullopt},
      {"plus sign", "width=+1280\nheight=860\n", std::nullopt},
      {"negative size", "width=-1280\nheight=860\n", std::nullopt},
      {"minus alone", "width=1280\nheight=860\nx=-\ny=0\n", std::nullopt},
      {"space before value", "width= 1280\nheight=860\n", std::nullopt},
      {"space after key", "width =1280\nheight=860\n", std::nullopt},
      {"trailing letters", "width=1280px\nheight=860\n", std::nullopt},
      {"carriage return", "width=1280\r\nheight=860\r\n", std::nullopt},
      {"fraction", "width=1280.5\nheight=860\n", std::nullopt},
      {"size too large", "width=32768\nheight=860\n", std::nullopt},
      {"int overflow", "width=2147483648\nheight=860\n", std::nullopt},
      {"long overflow", "width=99999999999999999999\nheight=860\n", std::nullopt},
      {"position too far", "width=1280\nheight=860\nx=-32769\ny=0\n", std::nullopt},
      {"maximized true", "width=1280\nheight=860\nmaximized=true\n", std::nullopt},
      {"maximized 2", "width=1280\nheight=860\nmaximized=2\n", std::nullopt},
      {"maximized empty", "width=1280\nheight=860\nmaximized=\n", std::nullopt},
      {"NUL in a value", std::string_view("width=1280\0\nheight=860\n", 23), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_window_state(c.text), c.expected) << c.label;
  }
}

// Fixed texts pin the order of the lines and the final line end, which reading back alone would
// not notice because the reader takes keys in any order.
TEST(WriteWindowState, WritesWhatReadingGivesBack) {
  EXPECT_EQ(write_window_state(state(1280, 860, 10, -20, false)),
            "width=1280\nheight=860\nx=10\ny=-20\nmaximized=0\n");
  EXPECT_EQ(write_window_state(state(1000, 700, std::nullopt, std::nullopt, true)),
            "width=1000\nheight=700\nmaximized=1\n");
  // Half a position is no position.
  EXPECT_EQ(write_window_state(state(1000, 700, 5, std::nullopt, false)),
            "width=1000\nheight=700\nmaximized=0\n");

  // These sizes are all at least 800 x 600 and the positions within 16 bits. A smaller size would
  // be raised on reading and would not come back equal.
  const WindowState states[] = {
      WindowState{},
      state(800, 600, -32768, 32767, true),
      state(32767, 32767, 0, 0, false),
      state(1920, 1080, std::nullopt, std::nullopt, true),
  };
  for (const auto& s : states) {
    const std::string text = write_window_state(s);
    // A refused text gives nothing, which is not equal to any state, so this also fails when the
    // reader rejects what the writer wrote.
    EXPECT_EQ(read_window_state(text), s) << text;
  }
}

// ---- autostart entry ---------------------------------------------------------------------------

TEST(AutostartEntry, WritesAnApplicationEntryForThePath) {
  // The whole text is compared, so a key that is added, dropped or moved makes this fail. The path
  // is quoted even though it has no character that needs it.
  EXPECT_EQ(autostart_entry("/opt/kestrin/bin/kestrin", "Kestrin", "test.kestrin.Kestrin"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.5\n"
            "Name=Kestrin\n"
            "Exec=\"/opt/kestrin/bin/kestrin\"\n"
            "Icon=test.kestrin.Kestrin\n"
            "Terminal=false\n"
            "NoDisplay=false\n"
            "Hidden=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// The Exec line as it must stand in the file, after both layers of escaping and without its line
// end.
struct ExecCase {
  std::string_view path;
  std::string_view exec_line;
};

// Two layers apply in turn, which is why backslashes multiply. In /x/a\b the argument quoting
// turns the one backslash into two, and the string escapes turn those into four. A double quote
// gains one backslash, which is then doubled, so two stand before it. Tab, line feed and carriage
// return are left alone by the quoting and become \t, \n and \r in the second layer.
TEST(AutostartEntry, QuotesThePathForTheExecKey) {
  const ExecCase cases[] = {
      {"/usr/bin/kestrin", R"(Exec="/usr/bin/kestrin")"},
      {"/home/a b/kestrin", R"(Exec="/home/a b/kestrin")"},
      // Inside quotes ", `, $ and \ take a backslash; the string escapes then double every
      // backslash of the value.
      {R"(/x/a"b)", R"(Exec="/x/a\\"b")"},
      {"/x/a`b$c", R"(Exec="/x/a\\`b\\$c")"},
      {R"(/x/a\b)", R"(Exec="/x/a\\\\b")"},
      // Other reserved characters are safe inside the quotes as they are.
      {"/x/'<>~|&;*?#()", R"x(Exec="/x/'<>~|&;*?#()")x"},
      // Control characters that a string value can carry as escapes.
      {"/x/a\tb\nc\rd", R"(Exec="/x/a\tb\nc\rd")"},
      {"/x/\xc3\x9c"
       "berall",
       "Exec=\"/x/\xc3\x9c"
       "berall\""},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart_entry(c.path, "Kestrin", "test.kestrin.Kestrin");
    // Appended rather than joined with "+": GCC 12 warns wrongly (-Wrestrict, GCC bug 105329)
    // about a string literal joined to a temporary string in optimised builds.
    std::string line = "\n";
    // The line ends on both sides make the search match a whole line only, so extra text after the
    // closing quote would be noticed.
    line.append(c.exec_line).append("\n");
    EXPECT_NE(entry.find(line), std::string::npos) << c.path << "\n" << entry;
    EXPECT_NE(entry.find("\nHidden=false\n"), std::string::npos) << c.path;
    // The entry must also read as on, which ties the writer to the reader that reports the
    // setting.
    EXPECT_TRUE(autostart_enabled(entry)) << c.path;
  }
}

// The path is refused as a whole and never repaired or shortened, since a changed path could name
// another program. The NUL case gives its length, 11, so that the text after the NUL is part of
// the path.
TEST(AutostartEntry, HidesTheEntryWhenNoExecLineCanNameThePath) {
  const std::string_view paths[] = {
      "",
      "kestrin",
      "bin/kestrin",
      "/x/a=b",
      "/x/100%/kestrin",  // GLib would look for ".../100%%/kestrin" and give up
      "/x/kestrin %u",
      "/x/\x01kestrin",
      "/x/\x7f",
      std::string_view("/x/\0kestrin", 11),
      "/x/\xff\xfe",
      "/x/\xc3",  // cut-off UTF-8 sequence
  };
  for (const auto path : paths) {
    const std::string entry = autostart_entry(path, "Kestrin", "test.kestrin.Kestrin");
    EXPECT_NE(entry.find("\nHidden=true\n"), std::string::npos) << path;
    // The Exec key is still written, with "false" as a harmless program, so that even a session
    // that overlooked Hidden would not start something else.
    EXPECT_NE(entry.find("\nExec=false\n"), std::string::npos) << path;
    EXPECT_FALSE(autostart_enabled(entry)) << path;
  }
}

// The name tries to break out with line feeds, a Hidden key and a second group header. As each
// line feed is written as the two characters \n, the reader sees one long Name line.
TEST(AutostartEntry, KeepsNamesOnTheirOwnLine) {
  // A name cannot add keys or groups to the entry.
  const std::string entry =
      autostart_entry("/usr/bin/kestrin", "Kes\ntrin\nHidden=true\n[Desktop Entry]\r\\", "a\nb");
  EXPECT_NE(entry.find("\nName=Kes\\ntrin\\nHidden=true\\n[Desktop Entry]\\r\\\\\n"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nIcon=a\\nb\n"), std::string::npos) << entry;
  // Would be false if the Hidden=true inside the name had become a line of its own.
  EXPECT_TRUE(autostart_enabled(entry));
  // A leading space is kept with \s; control characters a value cannot hold are left out.
  EXPECT_NE(autostart_entry("/k", " Kes\x01trin", "id").find("\nName=\\sKestrin\n"),
            std::string::npos);
}

// Reads entries back with GLib, as the session's autostart does: the key file, the desktop
// application info (which also checks that the program exists) and the Exec line split into
// arguments with field codes expanded. Skipped where the system python lacks GLib's bindings.
class AutostartEntryWithGlib : public ::testing::Test {
 protected:
  // Skipping or failing here keeps the test body from running, but TearDown still runs. For that
  // reason dir_ is set last, once the folder exists.
  void SetUp() override {
    // Tries the same imports as the script used later, with output discarded; any exit status
    // other than 0 means that the bindings cannot be used.
    if (std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gio\", \"2.0\"); "
                    "from gi.repository import Gio' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "/usr/bin/python3 with GLib's bindings (python3-gi) is not installed";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-autostart-XXXXXX");
    // Replaces the X's in the pattern in place, so afterwards the string holds the name of the
    // folder that was made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Empty when SetUp skipped or failed, in which case there is nothing to remove.
    if (!dir_.empty()) {
      // Taking the error code keeps a failed removal from throwing, so leftovers in the temporary
      // folder do not fail a test.
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // For each entry, one line: "hidden" or "shown", then the hex of each argument, or "invalid".
  std::vector<std::string> read_with_glib(const std::vector<std::string>& entries) {
    // Prints one line per file, in the order of its arguments. The hex of the Name value comes
    // before that of the arguments, and hex keeps spaces and line feeds in names and paths from
    // breaking the line format. The command line is split the way a shell would do it, then "%%"
    // is turned back into "%". An entry that GLib cannot load gives "invalid", so the later
    // entries still keep their places.
    static constexpr std::string_view kScript = R"PY(
import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import GLib, Gio
for path in sys.argv[1:]:
    kf = GLib.KeyFile()
    try:
        kf.load_from_file(path, GLib.KeyFileFlags.NONE)
        name = kf.get_string("Desktop Entry", "Name")
        info = Gio.DesktopAppInfo.new_from_keyfile(kf)
    except (GLib.Error, TypeError):  # TypeError: the constructor gave NULL
        info = None
    if info is None:
        print("invalid")
        continue
    ok, argv = GLib.shell_parse_argv(info.get_commandline())
    args = [a.replace("%%", "%").encode("utf-8", "surrogateescape").hex() for a in argv]
    print(" ".join(["hidden" if info.get_is_hidden() else "shown",
                    name.encode().hex()] + args))
)PY";
    const auto script = dir_ / "read_entries.py";
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before Python opens it. The same holds for the entry files below.
    std::ofstream(script) << kScript;
    // Appended rather than joined with "+" (GCC bug 105329, see above).
    std::string command = "/usr/bin/python3 ";
    command.append(script.string());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto file = dir_ / std::string("entry").append(std::to_string(i)).append(".desktop");
      std::ofstream(file, std::ios::binary) << entries[i];
      command.append(" ").append(file.string());
    }
    std::vector<std::string> lines;
    FILE* out = popen(command.c_str(), "r");
    // The empty result makes the callers' check on the number of lines fail, so a command that did
    // not start is not taken for a pass.
    if (out == nullptr) {
      return lines;
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    // Reads to the end of the output before closing, since a script still writing to a closed pipe
    // would fail. fread may return less than a full buffer, so only n bytes are appended.
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
      text.append(buffer, n);
    }
    // A status other than 0 means that the script stopped early. EXPECT is used because ASSERT
    // cannot return from a function that gives a value.
    EXPECT_EQ(pclose(out), 0);
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Must match Python's bytes.hex(), which gives two lower-case digits a byte and no separators,
  // as the two texts are compared directly.
  static std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
      // A plain char may be signed; a byte such as 0xc3 would then be negative and index outside
      // the digits. As unsigned it gives 12 and 3, so "c3".
      const auto b = static_cast<unsigned char>(c);
      out += kDigits[b >> 4];
      out += kDigits[b & 0xf];
    }
    return out;
  }

  // Makes an executable file at `relative` below the test folder and gives its full path.
  std::string make_program(std::string_view relative) {
    // The argument must be relative: joining an absolute path would replace dir_ and put the file
    // outside the test folder.
    const auto path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    // GLib checks that the program of an entry can be found and run, so without the execute
    // permission the entry would load as "invalid".
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path dir_;
};

// Compares the name and the single argument that GLib arrives at with the original bytes, so an
// error in either layer of escaping shows up, as does a path split at a space.
TEST_F(AutostartEntryWithGlib, RunsExactlyThePathWithTheGivenName) {
  // The "escapes" program has backslashes followed by letters in its real file name. They must
  // come back as those characters and not as a space, line feed or tab.
  const std::vector<std::string> programs = {
      make_program("plain/kestrin"),
      make_program("with space/Kestrin App"),
      make_program("q/a'b\"c`d$e\\f<g>h~i|j&k;l*m?n#o(p)q"),
      make_program("escapes/a\\s\\n\\t\\\\b"),
      make_program("control/a\tb\nc\rd"),
      make_program("utf-8/\xc3\x9c"
                   "berall/k\xc3\xa9strin"),
  };
  // Holds a backslash followed by "t" as well as a real tab. The first is written as \\t and the
  // second as \t, so the reader can tell them apart.
  const std::string name = "Kes\\trin \n\t\"Desk\" \xe2\x9c\x93";
  std::vector<std::string> entries;
  for (const auto& p : programs) {
    entries.push_back(autostart_entry(p, name, "test.kestrin.Kestrin"));
  }
  const auto lines = read_with_glib(entries);
  // Stops the test here if lines are missing, because the loop indexes both lists with the same
  // number.
  ASSERT_EQ(lines.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(lines[i], "shown " + hex(name) + " " + hex(programs[i])) << programs[i] << "\n"
                                                                       << entries[i];
  }
}

TEST_F(AutostartEntryWithGlib, HiddenEntriesAreHiddenForGlibToo) {
  // The first two programs exist and can be run, so it is the "=" and the "%" in their paths that
  // get the entries hidden. The third path is relative.
  const std::vector<std::string> entries = {
      autostart_entry(make_program("a=b/kestrin"), "Kestrin", "test.kestrin.Kestrin"),
      autostart_entry(make_program("100%/kestrin %u"), "Kestrin", "test.kestrin.Kestrin"),
      autostart_entry("kestrin", "Kestrin", "test.kestrin.Kestrin"),
  };
  const auto lines = read_with_glib(entries);
  ASSERT_EQ(lines.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // "hidden" and not "invalid": GLib must accept the entry, with its Exec of "false", and see it
    // as switched off.
    EXPECT_TRUE(lines[i].starts_with("hidden ")) << lines[i] << "\n" << entries[i];
  }
}

// ---- autostart state ---------------------------------------------------------------------------

struct EnabledCase {
  std::string_view label;
  // Nothing means that there is no file and reads as off, while an empty text is a file without a
  // Hidden key and reads as on.
  std::optional<std::string_view> text;
  bool expected;
};

// Only "true" or "1", after trimming, hides the entry, and the key must stand under a header that
// is exactly [Desktop Entry]. Another value such as "True" is not skipped but counts as false, so
// it would also undo an earlier Hidden=true. The CRLF case works because trimming takes the "\r"
// off the header as well as the value. Going back to [Desktop Entry] after another group continues
// it, so a Hidden there still counts.
TEST(AutostartEnabled, IsOnWhenTheEntryExistsAndIsNotHidden) {
  const EnabledCase cases[] = {
      {"no file", std::nullopt, false},
      {"empty file", "", true},
      {"plain entry", "[Desktop Entry]\nType=Application\nExec=/usr/bin/kestrin\n", true},
      {"Hidden=false", "[Desktop Entry]\nHidden=false\n", true},
      {"Hidden=true", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"Hidden=1", "[Desktop Entry]\nHidden=1\n", false},
      {"space around =", "[Desktop Entry]\nHidden = true\n", false},
      {"indented, trailing space", "[Desktop Entry]\n  Hidden=true \n", false},
      {"CRLF lines", "[Desktop Entry]\r\nHidden=true\r\n", false},
      {"no final line end", "[Desktop Entry]\nHidden=true", false},
      {"the last Hidden counts", "[Desktop Entry]\nHidden=true\nHidden=false\n", true},
      {"the last Hidden counts, hidden", "[Desktop Entry]\nHidden=false\nHidden=true\n", false},
      {"group given again", "[Desktop Entry]\nName=K\n[X]\nA=b\n[Desktop Entry]\nHidden=true\n",
       false},
      {"around junk lines", "garbage\n[Desktop Entry]\n???\nHidden=true\n", false},
      // Not the Hidden key of the [Desktop Entry] group.
      {"other group", "[Desktop Entry]\nName=K\n[Desktop Action x]\nHidden=true\n", true},
      {"before any group", "Hidden=true\n[Desktop Entry]\nName=K\n", true},
      {"group name differs", "[desktop entry]\nHidden=true\n", true},
      {"group name with inner space", "[ Desktop Entry ]\nHidden=true\n", true},
      {"comment", "[Desktop Entry]\n# Hidden=true\n#Hidden=true\n", true},
      {"localized key", "[Desktop Entry]\nHidden[de]=true\n", true},
      {"other key", "[Desktop Entry]\nX-Hidden=true\nNoDisplay=true\n", true},
      {"key case", "[Desktop Entry]\nhidden=true\n", true},
      {"not a boolean", "[Desktop Entry]\nHidden=True\n", true},
      {"not a boolean either", "[Desktop Entry]\nHidden=truex\n", true},
      {"empty value", "[Desktop Entry]\nHidden=\n", true},
      // GNOME's own switch is not the login-item state.
      {"GNOME switch", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autostart_enabled(c.text), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace kestrin::policy
