/*
 * Judges a folder path twice by the same text rules, first as given and then in its canonical
 * form, so that links and ".." count by where they lead. A refusal of the given text ends the
 * check; a pass or a warning goes on, and the second verdict is the answer. Windows drive and
 * share forms are normalized purely as text, while other paths are resolved through the platform.
 */
#include "apps/doc_similarity/folder_policy.hpp"

#include <string>
#include <vector>

#include "base/utf.hpp"
#include "platform/file_info.hpp"

namespace doc_similarity {
namespace {

using Kind = FolderPolicyVerdict::Kind;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_sep(char c) { return c == '/' || c == '\\'; }
bool has_drive(std::string_view s) { return s.size() >= 2 && is_letter(s[0]) && s[1] == ':'; }

// The policy's rules on one text.
FolderPolicyVerdict judge(std::string_view s) {
  const bool unc = s.starts_with("\\\\") || s.starts_with("//");
  const bool absolute =
      s.starts_with('/') || unc || (s.size() >= 3 && has_drive(s) && is_sep(s[2]));
  if (!absolute) return {Kind::Reject, kRelativePath};
  // Shares leave before the system rules run. "\\?\C:\Windows" also starts with two backslashes
  // and gets this warning at first; its canonical form "C:\Windows" is what gets refused.
  if (unc) return {Kind::Warn, kNetworkShare};
  std::string w(s);
  for (char& c : w) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  const std::string_view wv(w);
  // Bare prefixes, with no separator required after them, so "C:\WindowsApps" and "C:\Program
  // Files (x86)" are refused too.
  if (wv.starts_with("c:\\windows") || wv.starts_with("c:\\program files") ||
      wv.starts_with("c:\\programdata")) {
    return {Kind::Reject, kSystemDirectory};
  }
  if (s.size() >= 2 && s.size() <= 4 && wv.ends_with(":\\")) return {Kind::Reject, kDriveRoot};
  for (std::string_view dir : {"/etc", "/bin", "/sbin", "/usr", "/sys", "/proc", "/var/log",
                               "/var/lib", "/var/spool", "/var/db", "/System", "/Library"}) {
    // Compared on s, not on the lowercased w, so "/ETC" passes. The name must be followed by a
    // slash or the end of the text: "/etcetera" has an 'e' at index 4 and passes.
    if (s == dir || (s.starts_with(dir) && s.size() > dir.size() && s[dir.size()] == '/')) {
      return {Kind::Reject, kSystemDirectory};
    }
  }
  for (std::string_view dir :
       {"/private/etc/", "/private/var/log/", "/private/var/lib/", "/private/var/db/"}) {
    if (s.starts_with(dir)) return {Kind::Reject, kSystemDirectory};
  }
  return {Kind::Allowed, {}};
}

// "\\?\C:\x" as "C:\x" and "\\?\UNC\srv\share\x" as "\\srv\share\x".
std::string plain_form(std::string s) {
  if (s.starts_with("\\\\?\\UNC\\")) return "\\\\" + s.substr(8);
  if (s.starts_with("\\\\?\\") && has_drive(std::string_view(s).substr(4))) return s.substr(4);
  return s;
}

// A drive or share path with "." and ".." resolved on its text; the root is never left.
std::string windows_normal(std::string_view s) {
  std::string root;
  std::vector<std::string_view> parts;
  std::string_view rest = s;
  if (has_drive(s)) {
    root = std::string(s.substr(0, 2)) + "\\";
    rest = s.substr(2);
  } else {
    root = "\\\\";
    rest = s.substr(2);
  }
  std::vector<std::string_view> share;  // server and share of a UNC path
  for (size_t i = 0; i <= rest.size();) {
    size_t end = i;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    const std::string_view part = rest.substr(i, end - i);
    i = end + 1;
    // The first two names of a share stay out of parts, where ".." cannot remove them:
    // "\\srv\share\..\x" becomes "\\srv\share\x".
    if (!has_drive(s) && share.size() < 2) {
      if (!part.empty()) share.push_back(part);
      continue;
    }
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // For "C:\Users\me\..\..\Windows" parts grows to Users and me, is emptied by two pops and
      // ends as Windows, giving "C:\Windows".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = root;
  for (size_t k = 0; k < share.size(); ++k) {
    if (k > 0) out += '\\';
    out += share[k];
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 || !share.empty()) out += '\\';
    out += parts[k];
  }
  return out;
}

// Where the folder really is: through the platform for a path of this system, on the text for
// the Windows drive and share forms.
std::string canonical_form(const std::filesystem::path& folder, std::string_view text) {
  const std::string plain = plain_form(std::string(text));
  if (has_drive(plain) || plain.starts_with("\\\\") || plain.starts_with("//")) {
    return windows_normal(plain);
  }
  auto strict = platform::canonical_path(folder);
  const std::filesystem::path real = strict ? *strict : platform::canonical_path_lenient(folder);
  return plain_form(base::utf::sanitize(real.string()));
}

}  // namespace

FolderPolicyVerdict check_folder_policy(const std::filesystem::path& folder) {
  const std::string text = base::utf::sanitize(folder.string());
  const FolderPolicyVerdict given = judge(text);
  if (given.kind == Kind::Reject) return given;
  // The verdict's text views one of the header's constants, so it outlives the temporary string
  // judged here.
  return judge(canonical_form(folder, text));
}

}  // namespace doc_similarity
