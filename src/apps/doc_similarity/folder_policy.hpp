// Whether a folder may serve as a source: relative paths, system folders and whole drives are
// refused, network shares pass with a warning, everything else passes. The folder is judged on
// the text given and on its real location (links and ".." resolved). Thread-safe; never fails.
#pragma once

#include <filesystem>
#include <string_view>

namespace doc_similarity {

struct FolderPolicyVerdict {
  enum class Kind { Allowed, Warn, Reject };
  Kind kind = Kind::Allowed;
  std::string_view text;  // Warn's message or Reject's reason; empty for Allowed

  friend bool operator==(const FolderPolicyVerdict&, const FolderPolicyVerdict&) = default;
};

inline constexpr std::string_view kRelativePath = "relative paths are not allowed";
inline constexpr std::string_view kSystemDirectory = "system directory is not indexable";
inline constexpr std::string_view kDriveRoot = "drive root is too broad";
inline constexpr std::string_view kNetworkShare =
    "network share (UNC) \u2014 operations may be slow or blocked";

FolderPolicyVerdict check_folder_policy(const std::filesystem::path& folder);

}  // namespace doc_similarity
