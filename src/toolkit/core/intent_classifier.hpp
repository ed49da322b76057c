// The intent of a question, which decides how the answer gathers its sources: a summary of the
// sources (or of one part of them), a pinpoint lookup, a comparison of named sources, or small
// talk. Implementations are shared between tasks; any number of classifications may run at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/llm.hpp"

namespace toolkit::core {

namespace intent {

struct Summary {
  std::optional<std::string> topic;  // absent: the sources as a whole
  friend bool operator==(const Summary&, const Summary&) = default;
};
struct Lookup {
  friend bool operator==(const Lookup&, const Lookup&) = default;
};
struct Compare {
  std::vector<std::string> sources;
  friend bool operator==(const Compare&, const Compare&) = default;
};
struct Smalltalk {
  friend bool operator==(const Smalltalk&, const Smalltalk&) = default;
};

}  // namespace intent

using QueryIntent =
    std::variant<intent::Summary, intent::Lookup, intent::Compare, intent::Smalltalk>;

// The form log lines show: Lookup, Smalltalk, Summary { topic: None },
// Summary { topic: Some("…") }, Compare { sources: ["…", "…"] }.
std::string debug_form(const QueryIntent& intent);

class IntentClassifier {
 public:
  virtual ~IntentClassifier() = default;
  // The question and the flag are borrowed until the awaitable completes; `cancel`, when set,
  // stops a generation behind the classification.
  virtual boost::asio::awaitable<base::expected<QueryIntent, Error>> classify(
      const std::string& question, const base::CancelFlag& cancel = base::kNoCancel) = 0;
};

}  // namespace toolkit::core
