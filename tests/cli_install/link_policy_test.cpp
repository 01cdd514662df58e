/*
 * Tests the link_policy functions that decide what a link or Windows .cmd shim looks like and what
 * counts as Pellix's own. They cover shim text and reading it back, symlink destinations in a
 * pellix/bin version folder, other installations, PATH membership, folders named in commands,
 * agent program locations, and the note sentence for each link state. Each call is given its
 * OsFlavor explicitly, so the Windows and macOS rules are checked whatever the host is.
 */
#include "cli_install/link_policy.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

constexpr OsFlavor kWindows = OsFlavor::Windows;
constexpr OsFlavor kLinux = OsFlavor::Linux;

// The leading '@' keeps cmd from echoing the line, the quoted target runs the copy, %* forwards
// all arguments, and the line ends in CRLF.
TEST(ShimText, IsTheQuotedTargetThenPercentStarAndCrLf) {
  EXPECT_EQ(shim_text(R"(C:\Users\Ada\AppData\Local\pellix\bin\2.1.5\pellix.exe)"),
            "@\"C:\\Users\\Ada\\AppData\\Local\\pellix\\bin\\2.1.5\\pellix.exe\" %*\r\n");
  // Only Windows adds the .cmd extension.
  EXPECT_EQ(link_file_name("kesto", kWindows), "kesto.cmd");
  EXPECT_EQ(link_file_name("kesto", kLinux), "kesto");
}

TEST(ShimText, OwnShimsAreRecognisedWhateverTheVersion) {
  // A shim is its own for any folder or version, with the file name in any case and either slash,
  // as long as the tool name matches. The text must have the exact shape: a non-empty target with
  // no quote or line break, a CRLF ending, and no byte-order mark or earlier line. The
  // %~dp0-relative form counts too.
  struct Case {
    std::string text;
    const char* name;
    bool own;
  } cases[] = {
      {shim_text(R"(C:\Users\Ada\AppData\Local\pellix\bin\2.1.5\pellix.exe)"), "pellix", true},
      {shim_text(R"(D:\old\place\2.0.0\pellix.exe)"), "pellix", true},
      {shim_text(R"(C:\Users\Ada\pellix\bin\2.1.5\PELLIX.EXE)"), "pellix", true},
      {shim_text("C:/Users/Ada/pellix/bin/2.1.5/kesto.exe"), "kesto", true},
      {shim_text(R"(C:\x\pellix.exe)"), "kesto", false},
      {shim_text(R"(C:\x\pellix.exe.bak)"), "pellix", false},
      {shim_text(R"(C:\a"b\pellix.exe)"), "pellix", false},
      {shim_text("C:\\a\r\nb\\pellix.exe"), "pellix", false},
      {"@\"C:\\x\\pellix.exe\" %*\n", "pellix", false},
      {"\xEF\xBB\xBF" + shim_text(R"(C:\x\pellix.exe)"), "pellix", false},
      {"@echo off\r\n" + shim_text(R"(C:\x\pellix.exe)"), "pellix", false},
      {"@\"\" %*\r\n", "pellix", false},
      {"", "pellix", false},
      {"@\"%~dp02.1.5\\pellix.exe\" %*\r\n", "pellix", true},
      {"@\"%~dp02.1.5\\pellix.exe\" %*\r\n", "kesto", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_shim(c.text, c.name), c.own) << c.text;
}

// cmd reads a batch file in the console's code page and expands %...% in it: a target outside
// printable ASCII, or with a '%', is named from the shim's own folder.
TEST(ShimText, NamesTheCopyAsCmdReadsItWhateverTheUserName) {
  struct Case {
    const char* local_data;
    const char* shim;
  } cases[] = {
      {R"(C:\Users\plain\AppData\Local)",
       "@\"C:\\Users\\plain\\AppData\\Local\\pellix\\bin\\2.1.5\\pellix.exe\" %*\r\n"},
      {R"(C:\Users\O'Brien\AppData\Local)",
       "@\"C:\\Users\\O'Brien\\AppData\\Local\\pellix\\bin\\2.1.5\\pellix.exe\" %*\r\n"},
      {R"(C:\Users\Jo Smith & Co\AppData\Local)",
       "@\"C:\\Users\\Jo Smith & Co\\AppData\\Local\\pellix\\bin\\2.1.5\\pellix.exe\" %*\r\n"},
      {"C:\\Users\\Zo\xC3\xAB\\AppData\\Local", "@\"%~dp02.1.5\\pellix.exe\" %*\r\n"},
      {"C:\\Users\\\xE5\xBC\xA0\xE4\xBC\x9F\\AppData\\Local", "@\"%~dp02.1.5\\pellix.exe\" %*\r\n"},
      {R"(C:\Users\100%sure\AppData\Local)", "@\"%~dp02.1.5\\pellix.exe\" %*\r\n"},
  };
  for (const Case& c : cases) {
    const std::string local = c.local_data;
    // The folder's spelling differs from the target's, and the relative form is still produced, so
    // the folder match ignores case.
    const std::string folder = local + "\\Pellix\\bin";  // the copies' folder, in another case
    const std::string target = local + "\\pellix\\bin\\2.1.5\\pellix.exe";
    // A target that is printable ASCII without '%' is quoted as it is; spaces, '&' and apostrophes
    // are safe inside the quotes. Otherwise the shim uses %~dp0, which cmd expands to the shim's
    // own folder with a trailing backslash. For example "%~dp02.1.5\pellix.exe" becomes
    // "<folder>\2.1.5\pellix.exe".
    Result<std::string> shim = shim_text_for(target, folder);
    ASSERT_TRUE(shim) << shim.error();
    EXPECT_EQ(*shim, c.shim) << local;
    EXPECT_TRUE(is_own_shim(*shim, "pellix")) << local;
    // Read back, the shim names the copy, so its folder counts as in use.
    const bool relative = std::string_view(c.shim).starts_with("@\"%~dp0");
    // A relative shim reads back against folder, so the result uses folder's spelling rather than
    // the target's.
    EXPECT_EQ(shim_target(*shim, folder), relative ? folder + "\\2.1.5\\pellix.exe" : target)
        << local;
  }

  // A non-ASCII target outside folder cannot be made relative, so the call fails with an error
  // naming the target.
  Result<std::string> elsewhere = shim_text_for(
      "D:\\Zo\xC3\xAB\\pellix.exe", "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\Pellix\\bin");
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().find("D:\\Zo\xC3\xAB\\pellix.exe"), std::string::npos);
  EXPECT_FALSE(shim_text_for("C:\\x\\100%\\pellix.exe", "C:\\x"));  // the rest holds a '%'
  // Text that is not a shim has no target.
  EXPECT_EQ(shim_target("@echo off\r\n", "C:\\x"), std::nullopt);
}

// Own links are absolute and end in pellix/bin/<version>/<name>. The pellix component must be
// lower case, the version must not be "..", and the name must match exactly.
TEST(OwnLink, PointsAtAToolInAVersionFolderOfPellixBin) {
  struct Case {
    const char* destination;
    const char* name;
    bool own;
  } cases[] = {
      {"/home/ada/.local/share/pellix/bin/2.1.5/pellix", "pellix", true},
      {"/data/pellix/bin/2.0.0/kesto", "kesto", true},
      {"/data/pellix/bin/2.0.0/kesto", "pellix", false},
      {"/data/Pellix/bin/2.0.0/pellix", "pellix", false},
      {"/data/pellix/bin/pellix", "pellix", false},
      {"/data/pellix/lib/2.0.0/pellix", "pellix", false},
      {"/data/pellix/bin/../pellix", "pellix", false},
      {"/usr/bin/pellix", "pellix", false},
      {"pellix", "pellix", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_link(c.destination, c.name), c.own) << c.destination;
}

// Other installations count only directly inside Program Files or Program Files (x86)\Pellix,
// matched in any case, on Windows. On Linux they are under /tmp/.mount_ followed by pellix in any
// case, and on macOS in Pellix.app/Contents/MacOS.
TEST(OtherInstallation, AppImageAppBundleAndProgramFilesFolders) {
  struct Case {
    const char* path;
    OsFlavor os;
    bool other;
  } cases[] = {
      {R"(C:\Program Files\Pellix\pellix.exe)", kWindows, true},
      {R"(c:\PROGRAM FILES (X86)\PELLIX\kesto.exe)", kWindows, true},
      {R"(C:\Program Files\Tools\Pellix\pellix.exe)", kWindows, false},
      {R"(C:\Program Files\Pellix2\pellix.exe)", kWindows, false},
      {R"(C:\ProgramData\chocolatey\bin\pellix.exe)", kWindows, false},
      {"/tmp/.mount_pellixAbC12/usr/bin/pellix", kLinux, true},
      {"/tmp/.mount_PellixAbC12/usr/bin/pellix", kLinux, true},
      {"/tmp/.mount_other/usr/bin/pellix", kLinux, false},
      {"/Applications/Pellix.app/Contents/MacOS/pellix", OsFlavor::MacOS, true},
      {"/Applications/Pellix.app/Contents/Resources/pellix", OsFlavor::MacOS, false},
      {"/usr/local/bin/pellix", kLinux, false},
      // Backslashes separate folders only on Windows.
      {R"(C:\Program Files\Pellix\pellix.exe)", kLinux, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_other_installation(c.path, c.os), c.other) << c.path;
}

// The list is split on ';' on Windows and ':' elsewhere. A trailing separator, "." and doubled
// slashes are ignored everywhere. Windows also strips quotes, accepts '/' and ignores case.
// Relative entries never match.
TEST(PathContains, ComparesComponentsExactlyAndCaseSensitivelyWhereTheSystemIs) {
  const char* folder = R"(C:\Users\Ada\AppData\Local\Pellix\bin)";
  struct Case {
    const char* list;
    OsFlavor os;
    const char* folder;
    bool contains;
  } cases[] = {
      {R"(C:\Windows;C:\Users\Ada\AppData\Local\Pellix\bin)", kWindows, folder, true},
      {R"(C:\Windows;C:\Users\Ada\AppData\Local\Pellix\bin\;D:\x)", kWindows, folder, true},
      {R"(C:\Users\Ada\.\AppData\Local\Pellix\bin)", kWindows, folder, true},
      {R"("C:\Users\Ada\AppData\Local\Pellix\bin")", kWindows, folder, true},
      {R"(C:/Users/Ada/AppData/Local/Pellix/bin)", kWindows, folder, true},
      // Windows file names ignore case
      {R"(c:\users\ada\appdata\local\PELLIX\BIN)", kWindows, folder, true},
      {R"(C:\Users\Ada\AppData\Local\Pellix\bin2)", kWindows, folder, false},
      {R"(C:\Users\Ada\AppData\Local\Pellix)", kWindows, folder, false},
      {"", kWindows, folder, false},
      {"/usr/bin:/home/ada/.local/bin/", kLinux, "/home/ada/.local/bin", true},
      {"/usr/bin:/home/ada/./.local//bin", kLinux, "/home/ada/.local/bin", true},
      {"/usr/bin;/home/ada/.local/bin", kLinux, "/home/ada/.local/bin", false},
      {"/usr/bin:/home/Ada/.local/bin", kLinux, "/home/ada/.local/bin", false},
      {"home/ada/.local/bin", kLinux, "/home/ada/.local/bin", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_contains(c.list, c.folder, c.os), c.contains) << c.list;
  }
}

// The folder must end at a separator, a space or the end of the text. A later exact match still
// counts after a longer one. Backslash separates only on Windows, where case is ignored, and an
// empty folder is never named.
TEST(NamesFolder, AFolderIsNamedOnlyWhenItsNameEndsThere) {
  const char* folder = "/d/pellix/bin/2.1.5";
  EXPECT_TRUE(names_folder("\"/d/pellix/bin/2.1.5/pellix\" hook", folder, kLinux));
  EXPECT_TRUE(names_folder("KESTO_BIN_DIR=/d/pellix/bin/2.1.5 pellix", folder, kLinux));
  EXPECT_TRUE(names_folder("/d/pellix/bin/2.1.5", folder, kLinux));
  EXPECT_FALSE(names_folder("/d/pellix/bin/2.1.50/pellix hook", folder, kLinux));
  EXPECT_TRUE(names_folder("/d/pellix/bin/2.1.50/x /d/pellix/bin/2.1.5/x", folder, kLinux));
  EXPECT_TRUE(names_folder(R"(C:\d\2.1.5\pellix.exe)", R"(C:\d\2.1.5)", kWindows));
  EXPECT_FALSE(names_folder(R"(C:\d\2.1.5\pellix.exe)", R"(C:\d\2.1.5)", kLinux));
  EXPECT_TRUE(names_folder(R"(C:\D\Pellix\2.1.5\pellix.exe)", R"(c:\d\pellix\2.1.5)", kWindows));
  EXPECT_FALSE(names_folder("/d/Pellix/bin/2.1.5/pellix", folder, kLinux));
  EXPECT_FALSE(names_folder("anything", "", kLinux));
}

// A trailing slash is ignored and equal paths count as inside. A prefix counts only when it ends
// at a component boundary.
TEST(PathIsInside, ComparesWholeComponents) {
  EXPECT_TRUE(path_is_inside("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_is_inside("/a/b", "/a/b/"));
  EXPECT_TRUE(path_is_inside("/a/b", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a", "/a/b"));
}

// For Linked, a profile gives the profile sentence even when path_updated is set. path_updated
// alone gives the user-PATH sentence, and neither gives the "could not be added" sentence.
TEST(LinkNote, OneSentencePerOutcome) {
  InstallReport report;
  report.dir = "/h/.local/bin";
  EXPECT_EQ(link_note(LinkState::Already, report),
            "pellix and kesto are on PATH from /h/.local/bin.");
  EXPECT_EQ(link_note(LinkState::Skipped, report),
            "Existing binaries were left alone; see skipped for details.");
  EXPECT_EQ(link_note(LinkState::OptedOut, report),
            "Automatic linking is turned off; use \"Link into /h/.local/bin\" to link manually.")
      << "the button as it is labelled";
  EXPECT_EQ(no_agent_found_note(report),
            "No AI agent program was found on this machine, so the tools were not linked on "
            "launch; use \"Link into /h/.local/bin\" to link them.");
  EXPECT_EQ(link_note(LinkState::Linked, report),
            "Linked into /h/.local/bin, but it could not be added to your user PATH; see skipped.");
  report.path_updated = true;
  EXPECT_EQ(link_note(LinkState::Linked, report),
            "Linked into your user PATH; open a new terminal.");
  report.profile = "/h/.bashrc";
  EXPECT_EQ(link_note(LinkState::Linked, report),
            "Linked into /h/.local/bin; added to /h/.bashrc for new terminals.");
}

// On Windows the first two folders come from the roaming and local app data folders when they are
// given, and otherwise from the home's AppData. Linux ignores both. Windows lists an .exe and a
// .cmd name for each agent program.
TEST(AgentPrograms, WindowsFoldersFollowAppDataAndLocalAppData) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(agent_program_folders(kWindows, "/u", std::nullopt, std::nullopt),
            (Paths{"/u/AppData/Roaming/npm", "/u/AppData/Local/Programs/claude", "/u/.local/bin",
                   "/u/.codex/bin", "/u/.cargo/bin"}));
  EXPECT_EQ(agent_program_folders(kWindows, "/u", "/roam", "/loc")[0], "/roam/npm");
  EXPECT_EQ(agent_program_folders(kWindows, "/u", "/roam", "/loc")[1], "/loc/Programs/claude");
  EXPECT_EQ(agent_program_folders(kLinux, "/u", "/roam", "/loc"),
            (Paths{"/u/.local/bin", "/u/.codex/bin", "/u/.cargo/bin", "/u/.npm-global/bin",
                   "/usr/local/bin"}));
  EXPECT_EQ(agent_program_files(kWindows),
            (std::vector<std::string>{"claude.exe", "claude.cmd", "codex.exe", "codex.cmd",
                                      "cursor-agent.exe", "cursor-agent.cmd", "stella.exe",
                                      "stella.cmd"}));
  EXPECT_EQ(agent_program_files(kLinux)[2], "cursor-agent");
}

}  // namespace
}  // namespace pellix
