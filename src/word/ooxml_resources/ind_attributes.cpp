/*
 * Turns the attributes of one element into an Indentation, or its w:val into a clean string.
 * Attributes are taken in document order and stored by name, so a later synonym overwrites an
 * earlier one; nullopt means that no attribute could be used.
 */
#include "word/ooxml_resources/ind_attributes.hpp"

#include "base/utf.hpp"

namespace ooxml_resources {

namespace {

// First-line and hanging exclude each other, so a change of kind discards what was stored:
// firstLine 200 followed by hanging 300 leaves Hanging with value 300. The plain and the chars
// form of one kind share an entry.
void store_special(std::optional<SpecialIndent>& special, SpecialIndentKind kind, bool chars,
                   int32_t v) {
  if (!special || special->kind != kind) special = SpecialIndent{kind, std::nullopt, std::nullopt};
  (chars ? special->chars : special->value) = v;
}

}  // namespace

std::optional<Indentation> read_ind_attributes(const XmlTree& tree, uint32_t element) {
  Indentation ind;
  bool taken = false;
  for (const XmlTree::Attribute& a : tree.attributes(element)) {
    if (a.ns != Ns::w && a.ns != Ns::other) continue;
    if (!base::utf::valid(a.value)) continue;
    auto v = parse_i32_trimmed(a.value);
    // An unreadable number is skipped, so it does not erase a value from an earlier synonym.
    if (!v) continue;
    const std::string_view n = a.local;
    if (n == "start" || n == "left") {
      ind.start = v;
    } else if (n == "end" || n == "right") {
      ind.end = v;
    } else if (n == "startChars" || n == "leftChars" || n == "indentChars") {
      ind.start_chars = v;
    } else if (n == "endChars" || n == "rightChars") {
      ind.end_chars = v;
    } else if (n == "firstLine") {
      store_special(ind.special, SpecialIndentKind::FirstLine, false, *v);
    } else if (n == "firstLineChars") {
      store_special(ind.special, SpecialIndentKind::FirstLine, true, *v);
    } else if (n == "hanging") {
      store_special(ind.special, SpecialIndentKind::Hanging, false, *v);
    } else if (n == "hangingChars") {
      store_special(ind.special, SpecialIndentKind::Hanging, true, *v);
    } else {
      continue;
    }
    taken = true;
  }
  if (!taken) return std::nullopt;
  return ind;
}

std::optional<std::string> read_val(const XmlTree& tree, uint32_t element) {
  auto v = tree.attr(element, Ns::w, "val");
  if (!v) return std::nullopt;
  return base::utf::sanitize(*v);
}

}  // namespace ooxml_resources
