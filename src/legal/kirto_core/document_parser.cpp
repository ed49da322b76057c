/*
 * Collects paragraphs with their law-name links, then finishes copies of them on request.
 * add_paragraph files the key, links law names through link_law_names and make_link, and chains
 * headings; parse_paragraph builds the abbreviation mapping from what was gathered and sends each
 * chosen paragraph through RyakuParser and finish_paragraph. Paragraphs that hold a definition or
 * a cited position therefore have to be added before the citing one is asked for.
 * reset_for_document empties only the paragraph and position-key lists: definitions, the checker's
 * keys and the last heading index stay.
 */
#include "legal/kirto_core/document_parser.hpp"

#include "base/log.hpp"
#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/futekikaku_parser.hpp"
#include "legal/kirto_core/hou_nm_match.hpp"
#include "legal/kirto_core/hou_nm_parser.hpp"
#include "legal/kirto_core/jbn_text_tokenizer.hpp"
#include "legal/kirto_core/parser_util.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/ryaku_nm_mapping_list.hpp"
#include "legal/kirto_core/ryaku_parser.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_hou_cd.hpp"

namespace kirto_core {

namespace {

constexpr std::string_view kLogTarget = "kirto_core::parser";

using tamsu::BexoPosKey;

void log_record(const ParagraphInfo& info) {
  // Testing the level first spares building the multi-line text of a whole record when debug
  // output is off.
  if (!base::log::enabled(base::log::Level::Debug, kLogTarget)) return;
  base::log::debug(kLogTarget, "p_info = " + debug_text(info, true));
}

// Calls f once for a text paragraph, or once per cell in row order. The link list is passed by
// reference, so f can change it in place.
template <class F>
void for_each_text(Paragraph& paragraph, F&& f) {
  if (auto* text = std::get_if<TextParagraph>(&paragraph)) {
    f(text->text, text->link_info_list);
    return;
  }
  for (auto& row : std::get<CellGroup>(paragraph).tr_list) {
    for (auto& cell : row.cell_list) f(cell.text, cell.link_info_list);
  }
}

}  // namespace

base::expected<Parser, std::string> Parser::create(const Config& config) {
  // The token parser refuses a configuration it cannot work with; find out now, not per call.
  const uint8_t style = 0;
  // This token parser is dropped again; parse_paragraph makes its own with the document's style.
  auto tokens = JbnTextParser::create(config, style);
  if (!tokens) return base::unexpected(tokens.error());
  return Parser(config);
}

Parser::Parser(const Config& config)
    : config_(&config), hou_nm_parser_(std::make_unique<HouNmParser>(config)) {
  for (const Jititai& j : config.jititai_list) {
    auto& kinds = law_kinds_[j.jtt_cd];
    // A sbt_code listed twice keeps its last sbt_string.
    for (const HouSbt& s : j.hou_sbt_list) kinds[s.sbt_code] = s.sbt_string;
  }
}

// The move operations and destructor are defined here because the unique_ptr member needs
// HouNmParser to be a complete type, and the header only declares it.
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

void Parser::reset_for_document(std::optional<std::string> own_hou_cd, uint64_t as_of,
                                uint8_t jkg_style) {
  paragraphs_.clear();
  poskey_list_.clear();
  own_hou_cd_ = std::move(own_hou_cd);
  as_of_ = as_of;
  jkg_style_ = jkg_style;
}

// A match with a registered law takes its code, kind name and title from the configuration; one
// with a code but no law takes just that code. The error and delete marks are set in either case.
Link Parser::make_link(const HouNmMatch& match, const std::string& text,
                       const std::vector<uint64_t>& offsets) const {
  Link link;
  link.link_type = match.link_type;
  link.offset = match.offset;
  link.length = match.length;
  if (match.law) {
    link.jtt_cd = match.jtt_cd;
    const Jititai* j = config_->find_jititai(match.jtt_cd);
    const auto* laws = j != nullptr && j->hourei_list ? &*j->hourei_list : nullptr;
    // match.law holds two places, the law and its title version. Each is tested against its list,
    // and one outside leaves the fields it would fill unset.
    const Hourei* law =
        laws != nullptr && match.law->first < laws->size() ? &(*laws)[match.law->first] : nullptr;
    // The code is copied from the law record, but the kind is the third piece of the match's own
    // code. A kind not found in law_kinds_ leaves hou_sbt_name unset without failing the link.
    if (match.hou_cd && law != nullptr) {
      link.hou_cd = law->hou_cd;
      std::vector<std::string> pieces = tamsu::BexoHouCd::split(*match.hou_cd);
      auto kinds = law_kinds_.find(match.jtt_cd);
      if (pieces.size() >= 3 && kinds != law_kinds_.end()) {
        auto name = kinds->second.find(pieces[2]);
        if (name != kinds->second.end()) link.hou_sbt_name = name->second;
      }
    }
    if (law != nullptr && law->hou_name_list && match.law->second < law->hou_name_list->size()) {
      link.hou_name = (*law->hou_name_list)[match.law->second].hou_nm;
    }
  } else if (match.hou_cd) {
    // A number alone cites the law it designates, not the own law: without its code the link
    // would be taken for an own-law position and dropped, and its check result never delivered.
    link.jtt_cd = match.jtt_cd;
    link.hou_cd = *match.hou_cd;
  }
  // The link starts out pointing at the law as a whole; relink_paragraph can later replace this
  // with a cited position.
  link.poskey_from = whole_law_key().to_poskey_string();
  link.error_info = match.error_info;
  link.delete_flg = link_starts_deleted(match);
  // The check is given the link itself, so it comes after the other fields are filled. Its result
  // can only add the delete flag, never clear one set on the line before.
  link.futekikaku = futekikaku_check(*config_, text, offsets, link);
  if (link.futekikaku != FutekikakuKind::None) link.delete_flg = true;
  return link;
}

std::vector<HouNmMatch> Parser::link_law_names(const std::string& text, std::vector<Link>& links,
                                               const std::optional<BexoPosKey>& key,
                                               uint64_t index) {
  std::vector<HouNmMatch> matches = hou_nm_parser_->parse(text, false, key);
  const std::vector<uint64_t> offsets = char_byte_offsets(text);
  for (const HouNmMatch& m : matches) {
    Link link = make_link(m, text, offsets);
    // The definition is made from the link, which is moved away at the end of this loop body, so
    // it has to come first. Matches of kind 0 are recorded too, without the name and scope set
    // below.
    RyakuNmDef def = make_ryaku_nm_def(index, m.jtt_cd, m, link);
    if (m.ryaku_def_kind != 0) {
      def.ryaku_nm = m.ryaku_nm;
      def.scope_info = m.scope_info;
    }
    ryaku_defs_.push_back(std::move(def));
    links.push_back(std::move(link));
  }
  return matches;
}

void Parser::add_paragraph(Paragraph paragraph) {
  ParagraphInfo info;
  // This is the place the record will take in paragraphs_, so the definitions made below can refer
  // to it before it is stored.
  info.index = paragraphs_.size();
  info.paragraph = std::move(paragraph);
  const std::string key_text = paragraph_key_text(info);
  std::optional<BexoPosKey> key;
  // A paragraph without a key still has its law names linked, but it is not filed with the checker
  // and takes no part in the heading chain.
  if (!key_text.empty()) {
    key = BexoPosKey::from_str(key_text);
    checker_.add(*key);
  }
  hou_nm_parser_->prepare(own_hou_cd_, as_of_);
  if (auto* text = std::get_if<TextParagraph>(&info.paragraph)) {
    // A deleted paragraph gets no links or definitions, yet its record is stored so that later
    // indexes stay in step.
    if (parser_util::is_deleted_marker(text->text)) {
      info.deleted_shell = true;
    } else {
      auto matches = link_law_names(text->text, text->link_info_list, key, info.index);
      info.ryaku_define1 = has_definition_kind(matches, 1);
      info.ryaku_define2 = has_definition_kind(matches, 2);
      info.ryaku_define3 = has_definition_kind(matches, 3);
    }
  } else {
    for (auto& row : std::get<CellGroup>(info.paragraph).tr_list) {
      for (auto& cell : row.cell_list) {
        link_law_names(cell.text, cell.link_info_list, key, info.index);
      }
    }
  }
  if (key) {
    // Kind "1" is a heading, tied both ways to the heading before it; other keyed paragraphs point
    // to the latest heading. With headings at 0 and 2, record 0 gets next_hss_index 2, record 2
    // gets prev_hss_index 0, and an article at 3 gets hss_index 2.
    if (key->kind == "1") {
      if (last_hss_index_) {
        // A heading added before reset_for_document is no longer in the list.
        if (*last_hss_index_ < paragraphs_.size()) {
          paragraphs_[*last_hss_index_].next_hss_index = info.index;
        }
        info.prev_hss_index = last_hss_index_;
      }
      last_hss_index_ = info.index;
    } else {
      info.hss_index = last_hss_index_;
    }
  }
  // Free-text positions of text paragraphs (kind "3") are kept for the free-text keys.
  if (key && key->kind == "3" && std::holds_alternative<TextParagraph>(info.paragraph)) {
    poskey_list_.push_back(*key);
  }
  paragraphs_.push_back(std::move(info));
}

void Parser::finish_paragraph(ParagraphInfo& info, JbnTextParser& tokens,
                              const ParagraphList& paragraphs) const {
  for_each_text(info.paragraph, [](const std::string&, std::vector<Link>& links) {
    parser_util::remove_other_word_links(links);
  });
  // Under a supplementary key the position pass is skipped, and the links stay as the earlier
  // passes left them.
  if (!parser_util::is_supplementary_key(paragraph_key_text(info))) {
    relink_paragraph(tokens, info, paragraphs);
  }
  log_record(info);
  static const std::vector<LinkType> kOther = {LinkType::HouNmOther};
  // This runs after relinking because that can change a link's length and position.
  for_each_text(info.paragraph, [&](const std::string& text, std::vector<Link>& links) {
    futekikaku_apply(*config_, text, links, &kOther);
  });
  log_record(info);
  parser_util::remove_superseded_links(info, own_hou_cd_, config_->jtt_cd);
  // Coming after the pruning, this marks only links that are still there. A jurisdiction without
  // inyou_sys_kbn leaves the link's value as it was.
  for_each_text(info.paragraph, [&](const std::string&, std::vector<Link>& links) {
    for (Link& link : links) {
      const Jititai* j = config_->find_jititai(link.jtt_cd);
      if (j != nullptr && j->inyou_sys_kbn) link.inyou_sys_kbn = *j->inyou_sys_kbn;
    }
  });
}

base::expected<std::vector<Paragraph>, std::string> Parser::parse_paragraph(
    const std::vector<uint64_t>& indexes) {
  // The indexes are checked before any work starts, so a bad one fails the whole call with no
  // partial result.
  for (uint64_t i : indexes) {
    if (i >= paragraphs_.size()) {
      return base::unexpected("paragraph index " + std::to_string(i) + " is outside the " +
                              std::to_string(paragraphs_.size()) + " paragraphs added");
    }
  }
  const ParagraphList paragraphs(paragraphs_);
  RyakuNmMappingList mapping(*config_, ryaku_defs_, paragraphs, poskey_list_);
  RyakuParser ryaku(*config_, own_hou_cd_, law_kinds_);
  // Made anew for each call, since reset_for_document can change the style in between.
  auto created = JbnTextParser::create(*config_, jkg_style_);
  if (!created) return base::unexpected(created.error());
  JbnTextParser& tokens = *created;
  tokens.attach_document(own_hou_cd_, poskey_list_, checker_);

  std::vector<Paragraph> out;
  out.reserve(indexes.size());
  std::optional<Link> carried;
  for (uint64_t i : indexes) {
    // Working on a copy lets an index be asked for again, even within one call, and start from the
    // same stored links.
    ParagraphInfo info = paragraphs_[i];
    log_record(info);
    const bool table = std::holds_alternative<CellGroup>(info.paragraph);
    // The carry comes from the nearest text paragraph before the table in the order of the
    // indexes. Tables leave it in place, so two tables in a row receive the same link.
    if (carried && table) info.hyo_keisyo_link = carried;
    log_record(info);
    ryaku.parse_paragraph(mapping, info, as_of_);
    finish_paragraph(info, tokens, paragraphs);
    if (!table) {
      // Each text paragraph replaces the carry, either with its first hyo_keisyo link or with
      // nothing. This is done after finish_paragraph, so a link pruned there is not carried.
      carried.reset();
      if (parser_util::has_hyo_keisyo_link(info)) {
        for (const Link& link : std::get<TextParagraph>(info.paragraph).link_info_list) {
          if (link.hyo_keisyo) {
            carried = link;
            break;
          }
        }
      }
    }
    out.push_back(std::move(info.paragraph));
  }
  return out;
}

}  // namespace kirto_core
