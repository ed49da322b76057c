// The check of an answer's citation markers [N] against the numbered sources it was given
// (source 1 is the first hit): how many markers there are, and how many cite no source or a
// source that shares no content token with the marker's sentence. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::rag {

struct CitationCheck {
  size_t markers = 0;
  size_t unsupported = 0;  // out of range or not supported; never above `markers`
  friend bool operator==(const CitationCheck&, const CitationCheck&) = default;
};

// Markers with one or two ASCII digits count; every one is tested on its own.
CitationCheck check_citations(std::string_view answer,
                              const std::vector<store_core::ScoredChunk>& hits);

// The trimmed text between the terminators (line feed ! . ? 。) around byte offset `offset`.
std::string sentence_around(std::string_view text, size_t offset);

// At least one in twenty of the sentence's content tokens occurs in the source; a sentence
// without tokens is always supported.
bool sentence_supported(std::string_view sentence, std::string_view source);

// The lower-cased runs of two or more Han characters or ASCII letters and digits, sorted by
// UTF-8 code units, without duplicates.
std::vector<std::string> content_tokens(std::string_view text);

}  // namespace toolkit::rag
