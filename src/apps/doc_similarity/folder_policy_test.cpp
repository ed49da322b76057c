/*
 * Checks the folder policy through its one public function, in two ways. A table of literal paths
 * covers the text rules and the normalizing of Windows forms, mostly without regard to what exists
 * on disk. A small tree of real directories and links under the temporary folder then covers what
 * only the file system can answer.
 */
#include "apps/doc_similarity/folder_policy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace doc_similarity {
namespace {

namespace fs = std::filesystem;
using Kind = FolderPolicyVerdict::Kind;

const FolderPolicyVerdict kAllowed{Kind::Allowed, {}};
const FolderPolicyVerdict kRelative{Kind::Reject, kRelativePath};
const FolderPolicyVerdict kSystem{Kind::Reject, kSystemDirectory};
const FolderPolicyVerdict kDrive{Kind::Reject, kDriveRoot};
const FolderPolicyVerdict kShare{Kind::Warn, kNetworkShare};

TEST(FolderPolicyTest, TheRulesOnText) {
  // Counts bytes, not characters: the message has 55 characters, and its dash takes three bytes in
  // UTF-8.
  EXPECT_EQ(kNetworkShare.size(), 57u);
  // "C:" and "C:data" count as relative because a drive needs a separator as its third character;
  // "C:\Users\.." is refused as a drive root because normalizing leaves "C:\".
  const std::pair<const char*, FolderPolicyVerdict> rows[] = {
      {"", kRelative},
      {"docs\\reports", kRelative},
      {"\\data", kRelative},
      {"C:data", kRelative},
      {"C:", kRelative},
      {"\\\\server\\share\\docs", kShare},
      {"//server/share", kShare},
      {"\\\\?\\UNC\\server\\share\\docs", kShare},
      {"C:\\", kDrive},
      {"d:/", kDrive},
      {"C:\\Windows\\System32", kSystem},
      {"C:\\WindowsApps", kSystem},
      {"c:/program files (x86)/app", kSystem},
      {"C:\\ProgramData", kSystem},
      {"D:\\Windows", kAllowed},
      {"C:\\Users\\me\\Documents", kAllowed},
      {"/", kAllowed},
      {"/etc", kSystem},
      {"/etc/ssl", kSystem},
      {"/etcetera", kAllowed},
      {"/ETC", kAllowed},
      {"/var", kAllowed},
      {"/var/spool", kSystem},
      {"/private/etc", kAllowed},
      {"/private/etc/hosts", kSystem},
      {"/System/Library/Fonts", kSystem},
      {"/Users/me/Documents", kAllowed},
      {"/home/me/contracts", kAllowed},
      // Judged on the canonical form as well: extended-length forms and ".." resolved.
      {"\\\\?\\C:\\Windows", kSystem},
      {"C:\\Users\\me\\..\\..\\Windows", kSystem},
      {"C:\\Users\\..", kDrive},
      {"C:\\Users\\.\\me\\..\\me\\Documents", kAllowed},
      {"/home/me/../../etc", kSystem},
      {"/no-such-folder/../usr/share/doc", kSystem},
  };
  for (const auto& [path, want] : rows) {
    const FolderPolicyVerdict got = check_folder_policy(path);
    EXPECT_EQ(got.kind, want.kind) << path;
    EXPECT_EQ(got.text, want.text) << path;
  }
}

TEST(FolderPolicyTest, LinksAreFollowedToTheRealFolder) {
  const fs::path dir = fs::temp_directory_path() / ("folder_policy_" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, since creating a link over an
  // existing one would throw.
  fs::remove_all(dir);
  fs::create_directories(dir / "real" / "contracts");
  fs::create_directory_symlink("/etc", dir / "to_etc");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  // None of these texts names a system folder at its start, so the refusals come from the second
  // judgement. A missing tail neither hides a link before it nor is itself a reason to refuse.
  const std::pair<fs::path, FolderPolicyVerdict> rows[] = {
      {dir / "to_etc", kSystem},
      {dir / "to_etc" / "missing" / "deeper", kSystem},
      {dir / "alias" / "contracts", kAllowed},
      {dir / "real" / ".." / "to_etc", kSystem},
      {dir / "alias" / "not-yet", kAllowed},
  };
  for (const auto& [path, want] : rows) EXPECT_EQ(check_folder_policy(path), want) << path;
  // Removes the links themselves without following them, so "/etc" is untouched.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doc_similarity
