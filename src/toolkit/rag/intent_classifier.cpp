/*
 * Sorts a question into summary, lookup, compare or smalltalk. classify looks in the memo, then
 * tries classify_by_rules, and asks the model when both come back empty; ask_model collects the
 * reply and parse_intent_answer reads it. The generator's epoch is read once at the start and
 * handed to both recall and remember, so an answer is filed under the model in charge when the
 * call began. The memo's map, queue and epoch change together under one mutex.
 */
#include "toolkit/rag/intent_classifier.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace toolkit::rag {

namespace {

// Adjacent literals without a comma between them form one element, as in the two TOPIC rules split
// for width; a comma put there would add a line break to the prompt. parse_intent_answer compares
// the labels asked for here, so both must change together.
constexpr std::string_view kSystemLines[] = {
    "あなたはユーザの質問の意図を分類するアシスタントです。",
    "入力された日本語または英語のクエリに対し、以下のフォーマットで **3 行だけ** 出力します。",
    "",
    "INTENT: <summary | lookup | compare | smalltalk のいずれか 1 つ>",
    "TOPIC: <主題の名詞句 / 全体なら all / 該当なしなら n/a>",
    "SOURCES: <比較対象 source 名のカンマ区切り / 該当なしなら n/a>",
    "",
    "判定ルール:",
    "- summary: 文書全体や特定の章 / 編 / 主題を **要約 / 概要 / 全体像 / 主要点** で求めるクエリ",
    "- lookup: 条文番号 / 用語の定義 / 特定事実など、**ピンポイント** な検索クエリ",
    "- compare: 複数の文書 / 章 / 条項の **違い・対比** を求めるクエリ",
    "- smalltalk: 挨拶 / 相槌 / 雑談で RAG 不要のもの",
    "",
    "TOPIC の指定方針:",
    "- TOPIC は文書 **内部** の章節 / 主題 / 観点を指す名詞句のみ。",
    "- 文書全体が対象なら \"all\" (= 文書名 / 略称 / \"これ\" \"この本\" \"全体\" "
    "等で文書を指しているだけの場合を含む)。",
    "- lookup や smalltalk のように topic 概念が無い意図では \"n/a\"。",
    "判定の型 (汎用):",
    "- 「<文書> の <Y> を要約 / <Y> について教えて」のように **文書内の Y を切り出す** 形 → TOPIC "
    "= "
    "Y",
    "- 「<文書> を要約 / 全体を要約 / まとめて」のように **絞り込みが無い** 形 → TOPIC = all",
    "SOURCES の例: \"契約書AとBの違いは\" → 契約書A, 契約書B、 それ以外 → n/a",
    "",
    "前置きや説明を一切含めず、上記 3 行だけを出力すること。",
};

const std::string& system_text() {
  static const std::string text = [] {
    std::string s(kSystemLines[0]);
    // Starting from element 0 puts a newline between lines and none after the last.
    for (size_t i = 1; i < std::size(kSystemLines); ++i) s.append("\n").append(kSystemLines[i]);
    return s;
  }();
  return text;
}

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool any_digit(char32_t c) { return ascii_digit(c) || (c >= 0xFF10 && c <= 0xFF19); }

// Bytes of a multi-byte UTF-8 character are all 0x80 or above, so Japanese text passes through
// intact and byte offsets stay the same.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// 第, one or more ASCII or full-width digits, then 条.
bool has_numbered_article(std::u32string_view s) {
  // A failed attempt resumes right after this 第, so 第第12条 is still found from the second one.
  for (size_t at = s.find(U'第'); at != std::u32string_view::npos; at = s.find(U'第', at + 1)) {
    size_t end = at + 1;
    while (end < s.size() && any_digit(s[end])) ++end;
    // The first test demands at least one digit, so 第条 does not match; the second keeps s[end] in
    // range when the text stops after its digits.
    if (end > at + 1 && end < s.size() && s[end] == U'条') return true;
  }
  return false;
}

bool quote_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'`' || base::unicode::is_white_space(c);
}

}  // namespace

std::optional<core::QueryIntent> classify_by_rules(std::string_view question) {
  const std::string_view t = base::unicode::trim_white_space(question);
  if (t.empty()) return core::intent::Smalltalk{};
  const std::u32string chars = base::utf::to_u32(t);
  const bool dense = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || any_digit(c);
  });
  // The length counts code points: こんにちは has 5 and is small talk, ありがとうございます has 10 and goes on,
  // and 契約 goes on despite its 2 because it is kanji.
  if (!dense && chars.size() <= 8) return core::intent::Smalltalk{};
  if (has_numbered_article(chars)) return core::intent::Lookup{};
  const std::string lower = ascii_lower(t);
  // Just the first occurrence is examined, so "article x, article 5" is left to the model. The 8
  // below is the length of the search text with its space.
  const size_t at = lower.find("article ");
  if (at != std::string::npos && at + 8 < lower.size() && ascii_digit(lower[at + 8])) {
    return core::intent::Lookup{};
  }
  return std::nullopt;
}

std::optional<std::string> normalize_intent_field(std::string_view value) {
  std::u32string s = base::utf::to_u32(base::unicode::trim_white_space(value));
  const auto first = std::find_if_not(s.begin(), s.end(), quote_mark);
  // base() gives the forward position just past the last kept character. For a value of quote
  // marks alone, first is the end and last the beginning, so the comparison below avoids building
  // a reversed range.
  const auto last = std::find_if_not(s.rbegin(), s.rend(), quote_mark).base();
  const std::string out = first < last ? base::utf::from_u32({first, last}) : std::string();
  const std::string lower = ascii_lower(out);
  // The stripped text is compared as a whole: "all of it" stays a topic, and so does full-width
  // Ａｌｌ, which ascii_lower does not fold.
  if (out.empty() || lower == "na" || lower == "n/a" || lower == "all" || lower == "none" ||
      lower == "なし") {
    return std::nullopt;
  }
  return out;
}

core::QueryIntent parse_intent_answer(std::string_view answer) {
  std::optional<std::string> intent, topic, sources;
  // With <= an empty answer takes one turn, finds no colon and ends, because begin is then 1.
  for (size_t begin = 0; begin <= answer.size();) {
    size_t end = answer.find('\n', begin);
    if (end == std::string_view::npos) end = answer.size();
    const std::string_view line =
        base::unicode::trim_white_space(answer.substr(begin, end - begin));
    begin = end + 1;
    // Splitting at the first colon keeps "a:b" whole as the value of "TOPIC: a:b". Lines without
    // an ASCII colon are passed over, and a repeated label overwrites the earlier value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = ascii_lower(base::unicode::trim_white_space(line.substr(0, colon)));
    std::string value(base::unicode::trim_white_space(line.substr(colon + 1)));
    if (key == "intent") {
      intent = std::move(value);
    } else if (key == "topic") {
      topic = std::move(value);
    } else if (key == "sources") {
      sources = std::move(value);
    }
  }
  if (!intent) return core::intent::Lookup{};
  // The kind must match exactly: "summary." or a quoted "summary" ends in the final Lookup, since
  // normalize_intent_field is applied to topic and sources alone.
  const std::string kind = ascii_lower(*intent);
  if (kind == "summary") {
    return core::intent::Summary{topic ? normalize_intent_field(*topic) : std::nullopt};
  }
  if (kind == "compare") {
    core::intent::Compare compare;
    const auto list = sources ? normalize_intent_field(*sources) : std::nullopt;
    // Only the ASCII comma separates: "契約書A, 契約書B,," gives two sources, its empty pieces dropped,
    // while "A、B，C" stays one.
    for (size_t begin = 0; list && begin <= list->size();) {
      size_t end = list->find(',', begin);
      if (end == std::string::npos) end = list->size();
      const std::string_view piece =
          base::unicode::trim_white_space(std::string_view(*list).substr(begin, end - begin));
      if (!piece.empty()) compare.sources.emplace_back(piece);
      begin = end + 1;
    }
    return compare;
  }
  if (kind == "smalltalk") return core::intent::Smalltalk{};
  return core::intent::Lookup{};
}

namespace {

core::GenerateRequest intent_request(const std::string& question, const base::CancelFlag& cancel) {
  core::GenerateRequest request;
  request.system = system_text();
  // The question goes in untrimmed, and the memo is keyed by the same text, so questions that
  // differ in outer spaces have separate entries.
  request.prompt = "質問: " + question;
  request.max_tokens = 80;
  request.temperature = 0.0f;
  request.cancel = cancel;
  return request;
}

}  // namespace

boost::asio::awaitable<base::expected<core::QueryIntent, core::Error>>
LlmIntentClassifier::classify(const std::string& question, const base::CancelFlag& cancel) {
  // Read before the model is asked: a model that takes over meanwhile makes the answer stale,
  // never the other way round.
  const uint64_t epoch = llm_->model_epoch();
  if (auto known = recall(question, epoch)) co_return std::move(*known);
  std::optional<core::QueryIntent> intent = classify_by_rules(question);
  if (!intent) {
    const std::optional<std::string> answer = co_await ask_model(question, cancel);
    // Leaving before remember keeps this fallback out of the memo, so the same question asks the
    // model again next time.
    if (!answer) co_return core::QueryIntent{core::intent::Lookup{}};
    intent = parse_intent_answer(*answer);
  }
  // Results of the rules are stored too and take up places in the memo.
  remember(question, *intent, epoch);
  co_return std::move(*intent);
}

bool LlmIntentClassifier::follow(uint64_t epoch) {
  // An older epoch must not clear anything: a call begun under model 1 that ends under model 2 is
  // turned away and model 2's entries stay.
  if (epoch < memo_epoch_) return false;
  if (epoch > memo_epoch_) {
    memo_.clear();
    memo_order_.clear();
    memo_epoch_ = epoch;
  }
  return true;
}

std::optional<core::QueryIntent> LlmIntentClassifier::recall(const std::string& question,
                                                             uint64_t epoch) {
  std::lock_guard lock(memo_mutex_);
  if (!follow(epoch)) return std::nullopt;
  const auto it = memo_.find(question);
  if (it == memo_.end()) return std::nullopt;
  // The copy is made before the lock is released, because another thread may erase the entry right
  // afterwards.
  return it->second;
}

void LlmIntentClassifier::remember(const std::string& question, const core::QueryIntent& intent,
                                   uint64_t epoch) {
  std::lock_guard lock(memo_mutex_);
  if (!follow(epoch)) return;            // another model answers by now
  // Pushing the question again would leave two queue entries for one map entry, and the older one
  // would evict it early.
  if (memo_.contains(question)) return;  // a concurrent call came first
  // Room is made before the insertion, so the map stays within its capacity. recall leaves the
  // queue alone, so a hit does not prolong an entry's life.
  while (memo_.size() >= kMemoCapacity && !memo_order_.empty()) {
    memo_.erase(memo_order_.front());
    memo_order_.pop_front();
  }
  memo_order_.push_back(question);
  memo_.emplace(question, intent);
}

// The model's whole answer, or nothing when the generation failed or was cancelled (a cancelled
// generation ends early but successfully, with a partial answer).
boost::asio::awaitable<std::optional<std::string>> LlmIntentClassifier::ask_model(
    const std::string& question, const base::CancelFlag& cancel) {
  // Shared with the callback, so the text lives as long as any copy of the callback does, and
  // locked so that pieces may come from another thread.
  struct Buffer {
    std::mutex mutex;
    std::string text;
  };
  auto buffer = std::make_shared<Buffer>();
  core::GenerateRequest request = intent_request(question, cancel);
  core::TokenCallback on_token = [buffer](std::string piece) {
    std::lock_guard lock(buffer->mutex);
    buffer->text += piece;
  };
  const auto done = co_await llm_->generate(std::move(request), std::move(on_token));
  if (!done || cancel.cancelled()) co_return std::nullopt;
  std::string text;
  {
    std::lock_guard lock(buffer->mutex);
    text = buffer->text;
  }
  co_return text;
}

}  // namespace toolkit::rag
