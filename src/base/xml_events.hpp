// A forward-only XML event reader for text extraction: tags, text stretches and references, one
// event at a time, as views into the text it reads (no copies, no tree). Comments, CDATA sections,
// processing instructions and document type declarations are skipped, never expanded; entities
// are never resolved by the reader but handed over as events of their own. At the first fault it
// (the end of input inside an element included) gives an error event and nothing after, so a caller
// keeps what it gathered before. Not thread-safe: one reader per walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::xml {

enum class EventKind : uint8_t { kStart, kEmpty, kEnd, kText, kReference, kEndOfInput, kError };

struct Event {
  EventKind kind = EventKind::kEndOfInput;
  // Tags: the qualified name. References: the raw name between "&" and ";". Errors: the fault.
  std::string_view name;
  // Start and empty-element tags: the raw attribute text after the name. Text: the stretch.
  std::string_view text;
};

// The text without the XML white space (space, tab, carriage return, line feed) at its ends.
std::string_view trim_xml_space(std::string_view s);

// The part of a qualified name after its prefix and colon.
std::string_view local_name(std::string_view qualified);

// The one character an entity or character reference stands for: the five predefined entities,
// and "#" or "#x"/"#X" numbers (one optional "+", at most 32 bits) that are Unicode scalar values.
std::optional<char32_t> resolve_reference(std::string_view name);

// A raw attribute value with its references resolved; those that stand for nothing are dropped.
std::string unescape(std::string_view raw);

struct Attribute {
  std::string_view name;       // qualified
  std::string_view raw_value;  // between the quotes, not unescaped
};

// Goes through the attribute text of a tag in order. A malformed attribute is passed over.
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view text) : rest_(text) {}
  std::optional<Attribute> next();

 private:
  std::string_view rest_;
};

// The value of the first attribute whose local name is `local`.
std::optional<std::string_view> attribute(std::string_view text, std::string_view local);

class EventReader {
 public:
  enum class Text : uint8_t {
    kTrimmed,  // stretches trimmed of XML white space at both ends; blank stretches dropped
    kRaw,      // stretches as written
  };
  // Deeper nesting than this is a fault.
  static constexpr size_t kMaxDepth = 4096;

  explicit EventReader(std::string_view xml, Text text = Text::kTrimmed);
  Event next();

 private:
  Event fail(std::string_view what);
  Event tag();
  bool skip_past(std::string_view terminator);
  bool skip_doctype();

  std::string_view xml_;
  size_t pos_ = 0;
  Text text_;
  bool failed_ = false;
  std::vector<std::string_view> open_;
};

// Reads the events of an Office Open XML part with its markup-compatibility alternatives
// resolved: of each mc:AlternateContent only the first mc:Choice is walked; later choices and the
// fallback are skipped whole, so content written in both forms is read once.
class FirstChoiceReader {
 public:
  explicit FirstChoiceReader(std::string_view xml,
                             EventReader::Text text = EventReader::Text::kTrimmed)
      : reader_(xml, text) {}
  Event next();

 private:
  EventReader reader_;
  std::vector<bool> choice_taken_;  // one per open AlternateContent
};

}  // namespace base::xml
