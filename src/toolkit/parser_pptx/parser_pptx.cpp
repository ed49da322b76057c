/*
 * Reads a presentation from its zip archive and returns its text as blocks, each slide followed by
 * its notes. parse() collects the slide entries, sorts them by the number in their names, caps the
 * list and sends each slide's XML through walk(); the same number then leads to the notes entry. A
 * slide that cannot be read ends the whole parse with an error, while notes that are absent or
 * unreadable are passed over.
 */
#include "toolkit/parser_pptx/parser_pptx.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace toolkit::parser_pptx {

namespace {

using base::xml::EventKind;

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kXml = ".xml";

// A piece of text that is not valid UTF-8 is dropped whole, and a reference that does not resolve
// adds nothing, so `out` stays valid UTF-8.
void append_text(const base::xml::Event& e, std::string& out) {
  if (e.kind == EventKind::kText) {
    if (base::utf::valid(e.text)) out += e.text;
  } else if (auto c = base::xml::resolve_reference(e.name)) {
    base::utf::append(out, *c);
  }
}

// One walk serves slides and notes: `notes` adds the placeholder rules.
std::string walk(std::string_view xml, bool notes) {
  enum class Shape : uint8_t { kOutside, kKept, kSkipped };
  base::xml::FirstChoiceReader reader(xml);
  bool in_text = false;
  // Set by the placeholder and read when the text body opens. This works because a shape's
  // properties, with the placeholder in them, come before its txBody.
  Shape shape = Shape::kOutside;
  std::vector<bool> body_skipped;  // one flag per open text body
  std::string out;
  while (true) {
    const base::xml::Event e = reader.next();
    const std::string_view local = base::xml::local_name(e.name);
    switch (e.kind) {
      case EventKind::kStart:
        if (local == "t") in_text = true;
        if (!notes) break;
        if (local == "sp") shape = Shape::kKept;
        if (local == "ph" && is_skipped_placeholder(e)) shape = Shape::kSkipped;
        // The decision is fixed as the body opens. On slides nothing is pushed, so the empty stack
        // lets all text through.
        if (local == "txBody") body_skipped.push_back(shape == Shape::kSkipped);
        break;
      case EventKind::kEmpty:
        // A placeholder is often written as a self-closing element, which arrives as this single
        // event with no end to follow.
        if (notes && local == "ph" && is_skipped_placeholder(e)) shape = Shape::kSkipped;
        break;
      case EventKind::kEnd:
        // Each paragraph end breaks the line, in skipped bodies too. Two paragraphs "A" and "B"
        // give "A\nB\n", and the trim at the end removes the last break.
        if (local == "p") out += '\n';
        if (local == "t") in_text = false;
        if (!notes) break;
        if (local == "txBody" && !body_skipped.empty()) body_skipped.pop_back();
        if (local == "sp") shape = Shape::kOutside;
        break;
      case EventKind::kText:
      case EventKind::kReference:
        if (in_text && (body_skipped.empty() || !body_skipped.back())) append_text(e, out);
        break;
      case EventKind::kEndOfInput:
      // Broken XML is treated like the end of the input: the text gathered so far is returned and
      // no error is raised.
      case EventKind::kError:
        return std::string(base::unicode::trim_white_space(out));
    }
  }
}

core::Error zip_error(const base::zip::Error& e) {
  if (e.kind == base::zip::Error::Kind::kFile) return core::Error::io(e.message);
  return core::Error::parse("zip: " + e.message);
}

}  // namespace

std::vector<std::string> slide_entry_names(const base::zip::Archive& archive) {
  std::vector<std::string> names;
  for (size_t i = 0; i < archive.size(); ++i) {
    auto info = archive.info(i);
    if (!info || !info->name) continue;
    std::string& name = *info->name;
    // The middle part is not checked here, so a name without a number passes and is sorted last by
    // parse().
    if (!name.starts_with(kSlidePrefix) || !name.ends_with(kXml)) continue;
    // Only the names that match are worth an opening.
    if (archive.openable(i)) names.push_back(std::move(name));
  }
  return names;
}

// The number in an entry name: "ppt/slides/slide12.xml" is cut to "12" and gives 12. What remains
// must be digits throughout and fit 32 bits, so "12a", an empty rest or an overflow gives nothing.
std::optional<uint32_t> slide_number(std::string_view name) {
  while (name.starts_with(kSlidePrefix)) name.remove_prefix(kSlidePrefix.size());
  while (name.ends_with(kXml)) name.remove_suffix(kXml.size());
  // std::from_chars accepts no plus sign, so one is removed first and "+7" reads as 7.
  if (name.starts_with('+')) name.remove_prefix(1);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (name.empty() || ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

std::string slide_text(std::string_view xml) { return walk(xml, false); }

std::string notes_text(std::string_view xml) { return walk(xml, true); }

// True for date, footer and slide-number placeholders, whose text is not part of the notes proper.
// The raw value is compared, with no references resolved, and a placeholder without a type is
// kept.
bool is_skipped_placeholder(const base::xml::Event& placeholder) {
  base::xml::AttributeReader reader(placeholder.text);
  std::unordered_set<std::string_view> seen;  // a repeated attribute is passed over
  while (auto a = reader.next()) {
    if (base::xml::local_name(a->name) != "type" || !seen.insert(a->name).second) continue;
    const std::string_view v = a->raw_value;
    if (v == "dt" || v == "ftr" || v == "sldNum") return true;
  }
  return false;
}

base::expected<std::vector<core::ParsedBlock>, core::Error> parse(
    const std::filesystem::path& path) {
  auto archive = base::zip::Archive::open_file(path);
  if (!archive) return base::unexpected(zip_error(archive.error()));
  std::vector<std::string> names = slide_entry_names(*archive);
  // Compares numbers, not text, so slide2 comes before slide10. Names without a number sort as
  // UINT32_MAX, and the stable sort leaves equal ones in archive order.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return slide_number(a).value_or(UINT32_MAX) < slide_number(b).value_or(UINT32_MAX);
  });
  // Cut after sorting, so the slides with the lowest numbers are the ones kept.
  if (names.size() > kMaxSlides) names.resize(kMaxSlides);
  std::vector<core::ParsedBlock> out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The position in the sorted list, not the number in the name: with only slide3 and slide7
    // present, the headings are "Slide 1" and "Slide 2". A slide without text still uses up its
    // position.
    const uint32_t position = static_cast<uint32_t>(i + 1);
    const std::string heading = "Slide " + std::to_string(position);
    auto index = archive->locate(names[i]);
    if (!index)
      return base::unexpected(core::Error::parse("pptx slide read: " + index.error().message));
    auto xml = archive->read_text(*index);
    if (!xml) {
      const base::zip::Error& e = xml.error();
      // An entry that cannot be opened is a parse error; other read failures are reported as I/O
      // errors with the entry's name.
      if (e.kind == base::zip::Error::Kind::kOpenEntry) {
        return base::unexpected(core::Error::parse("pptx slide read: " + e.message));
      }
      return base::unexpected(core::Error::io(names[i] + ": " + e.message));
    }
    std::string text = slide_text(*xml);
    if (!text.empty()) out.push_back({std::move(text), {heading}, position, std::nullopt});
    // Notes are looked up by the file's own number, so slide3.xml takes notesSlide3.xml even under
    // the heading "Slide 1". This happens for a slide without text as well, which may then yield a
    // notes block alone.
    const std::optional<uint32_t> number = slide_number(names[i]);
    if (!number) continue;
    auto notes_index =
        archive->locate("ppt/notesSlides/notesSlide" + std::to_string(*number) + ".xml");
    if (!notes_index) continue;
    auto notes = archive->read_text(*notes_index);
    if (!notes) continue;
    text = notes_text(*notes);
    if (!text.empty()) out.push_back({std::move(text), {heading, "Notes"}, position, std::nullopt});
  }
  return out;
}

}  // namespace toolkit::parser_pptx
