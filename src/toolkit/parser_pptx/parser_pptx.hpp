// The PowerPoint text extractor for retrieval: one block per slide and one per notes page, headed
// "Slide N" and "Slide N" / "Notes", page N, in the order of the slides' numbers. It finds its
// parts by their names alone and reads no other part. Stateless, thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/xml_events.hpp"
#include "base/zip.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::parser_pptx {

// Slides past this many are left out.
inline constexpr size_t kMaxSlides = 10'000;

// Io when the file cannot be read or a slide part is damaged or not UTF-8; Parse with "zip: " for
// a file that is no readable archive and "pptx slide read: " for a slide entry that cannot be
// opened. A notes part that cannot be read only drops its block.
base::expected<std::vector<core::ParsedBlock>, core::Error> parse(
    const std::filesystem::path& path);

// The names of the entries that can be opened, begin with "ppt/slides/slide" and end with ".xml",
// in central-directory order.
std::vector<std::string> slide_entry_names(const base::zip::Archive& archive);

// The number a slide entry's name carries: "ppt/slides/slide" 12 ".xml" gives 12.
std::optional<uint32_t> slide_number(std::string_view name);

// The text of a slide part, paragraphs ended by line feeds, trimmed. Malformed XML ends it.
std::string slide_text(std::string_view xml);
// The same for a notes part, without the date, footer and slide-number placeholders.
std::string notes_text(std::string_view xml);

// Whether the text of the shape that holds this placeholder (a p:ph start or empty-element tag)
// is left out of the notes.
bool is_skipped_placeholder(const base::xml::Event& placeholder);

}  // namespace toolkit::parser_pptx
