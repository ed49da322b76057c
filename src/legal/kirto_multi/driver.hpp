// The citation driver: cuts a request text into paragraphs and runs the citation parser over a
// batch of documents, returning the requested documents' paragraphs with their links. Reads the
// configuration only; per-call state is dropped on return. Callers serialise calls that share a
// configuration (the server holds its citation lock across split_paragraphs and parse).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/records.hpp"

namespace kirto_multi {

struct ParseError {
  std::string text;
  const std::string& message() const { return text; }
};

using Document = std::vector<kirto_core::Paragraph>;

// One text paragraph per non-empty line of "parseText"; an error when it is absent.
base::expected<Document, ParseError> split_paragraphs(const std::optional<std::string>& parse_text);

// The documents of `batch` named by `indexes`, in that order, with their citation links. Fails
// when "jkgStyle" is absent, when a seven-character "naiyoGzYmd" is not a decimal number, when the
// parser cannot be set up for the configuration, or on an index outside the batch.
base::expected<std::vector<Document>, ParseError> parse(const kirto_core::Config& config,
                                                        std::vector<Document> batch,
                                                        std::optional<std::string> jkg_style,
                                                        std::optional<std::string> hou_cd,
                                                        std::optional<std::string> naiyo_gz_ymd,
                                                        std::vector<uint64_t> indexes);

// The as-of date: a seven-character "naiyoGzYmd" read as a number, else today's era date.
base::expected<uint64_t, ParseError> as_of_date(const std::optional<std::string>& naiyo_gz_ymd);

}  // namespace kirto_multi
