/*
 * Runs a batch of documents through the citation parser as one paragraph sequence and cuts the
 * requested documents out again. After the argument checks the batch is flattened, with each
 * document's end recorded, and the paragraphs are registered with a first parser. Its paragraphs,
 * keys, abbreviations and checker then move to a second parser, which resolves the requested
 * positions. Each stage consumes what the one before it filled, so their order is fixed.
 */
#include "legal/kirto_multi/driver.hpp"

#include <utility>

#include "legal/kirto_core/document_parser.hpp"
#include "legal/kirto_core/paragraph_parser.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_multi {

namespace {

using namespace kirto_core;

base::unexpected<ParseError> failure(std::string text) {
  return base::unexpected(ParseError{std::move(text)});
}

}  // namespace

base::expected<std::vector<Document>, ParseError> parse(const Config& config,
                                                        std::vector<Document> batch,
                                                        std::optional<std::string> jkg_style,
                                                        std::optional<std::string> hou_cd,
                                                        std::optional<std::string> naiyo_gz_ymd,
                                                        std::vector<uint64_t> indexes) {
  if (!jkg_style) return failure("jkgStyle is missing");
  const uint8_t style = JkgStyle::parse(*jkg_style);
  auto as_of = as_of_date(naiyo_gz_ymd);
  if (!as_of) return base::unexpected(std::move(as_of.error()));

  // ends[k] is one past the last joined paragraph of document k, so sizes 2, 0, 3 give 2, 2, 5 and
  // document 1 gets no positions.
  std::vector<uint64_t> ends;
  size_t total = 0;
  for (const Document& d : batch) total += d.size();
  Document joined;
  joined.reserve(total);
  for (Document& d : batch) {
    for (Paragraph& p : d) joined.push_back(std::move(p));
    ends.push_back(joined.size());
    // The swap frees the emptied document's storage at once. The batch keeps its own size, which
    // the index check below compares against.
    Document().swap(d);
  }
  // Checked before any parser is built, because ends[d] is later read without a bounds test.
  for (uint64_t d : indexes) {
    if (d >= batch.size()) {
      return failure("document index " + std::to_string(d) + " is outside the batch of " +
                     std::to_string(batch.size()));
    }
  }

  // Without an own law code the paragraphs keep the position keys they came in with.
  if (hou_cd && !hou_cd->empty()) {
    auto classifier = ParagraphParser::create(config, style);
    if (!classifier) return failure(classifier.error());
    classifier->parse_paragraphs(joined);
  }

  auto first = Parser::create(config);
  if (!first) return failure(first.error());
  first->reset_for_document(hou_cd, *as_of, style);
  first->paragraphs().reserve(joined.size());
  for (Paragraph& p : joined) first->add_paragraph(std::move(p));
  Document().swap(joined);

  auto second = Parser::create(config);
  if (!second) return failure(second.error());
  second->reset_for_document(hou_cd, *as_of, style);
  // The second parser takes over the registered state instead of adding the paragraphs again; the
  // first is not used after this.
  second->paragraphs() = std::move(first->paragraphs());
  second->poskey_list() = std::move(first->poskey_list());
  second->ryaku_defs() = std::move(first->ryaku_defs());
  // Adding the paragraphs registered every key with the first parser's checker.
  second->destination_checker() = std::move(first->destination_checker());

  std::vector<Document> result;
  // Results follow the order of the indexes, and one failing document fails the whole call.
  for (uint64_t d : indexes) {
    std::vector<uint64_t> positions;
    for (uint64_t i = d == 0 ? 0 : ends[d - 1]; i < ends[d]; ++i) positions.push_back(i);
    auto paragraphs = second->parse_paragraph(positions);
    if (!paragraphs) return failure(paragraphs.error());
    result.push_back(std::move(*paragraphs));
  }
  return result;
}

}  // namespace kirto_multi
