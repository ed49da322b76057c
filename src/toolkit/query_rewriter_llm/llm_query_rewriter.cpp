#include "toolkit/query_rewriter_llm/llm_query_rewriter.hpp"

#include <mutex>
#include <optional>

#include "base/unicode.hpp"

namespace toolkit::query_rewriter_llm {

namespace {

constexpr std::string_view kSystemLines[] = {
    "あなたは検索クエリを書き換えるアシスタントです。",
    "以下の制約を厳守してください:",
    "- 与えられた質問の意味を保ったまま、検索しやすい言い換えを最大 N 個生成する",
    "- 同義語・類語・上位/下位概念・別表記 (漢字↔かな↔カナ) を使い、語順や表現を変える",
    "- 外来語のカタカナ表記 (例: リクワイアド) は、元の英語表記 (例: Required) や代替訳 (例: "
    "必須) を含む別案を必ず 1 件以上生やす",
    "- 「○○とは」「○○について」など説明を求める質問は、説明対象の語そのもの (例: "
    "「IDリクワイアド」) を残した短いキーワード列も 1 件含める",
    "- 質問に答えてはならない。検索クエリのみを出力する",
    "- 出力は \"1. クエリ\\n2. クエリ\" 形式のみ。前置きや解説は書かない",
};

constexpr std::string_view kCaptionRule =
    "- 資料中の見出し (caption) と語彙が重なる言い換えを優先する。caption "
    "と全く語彙が重ならない言い換えは出さない";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// What follows the list mark of `line`, or nothing when the line is not a list item.
std::optional<std::string_view> item_rest(std::string_view line) {
  if (starts_with(line, "- ") || starts_with(line, "* ")) return line.substr(2);
  if (starts_with(line, "・")) return line.substr(std::string_view("・").size());
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits == line.size()) return std::nullopt;
  const std::string_view after = line.substr(digits);
  for (std::string_view sep : {")", ".", ":", "、", "：", "．"})
    if (starts_with(after, sep)) return after.substr(sep.size());
  return std::nullopt;
}

std::string_view strip_quotes(std::string_view s) {
  static constexpr std::string_view kMarks[] = {"\"", "「", "」", "『", "』"};
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::string_view m : kMarks) {
      if (starts_with(s, m)) {
        s.remove_prefix(m.size());
        again = true;
      }
      if (s.size() >= m.size() && s.substr(s.size() - m.size()) == m) {
        s.remove_suffix(m.size());
        again = true;
      }
    }
  }
  return s;
}

// The item text of one answer line (without its line feed); none when the line is not an item.
std::optional<std::string_view> parse_rewrite_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = base::unicode::trim_white_space(line);
  if (line.empty()) return std::nullopt;
  const auto rest = item_rest(line);
  if (!rest) return std::nullopt;
  const std::string_view text = strip_quotes(base::unicode::trim_white_space(*rest));
  if (text.empty()) return std::nullopt;
  return text;
}

// An answer as it grows, piece by piece, with the count of list items on its ended lines.
class ItemCount {
 public:
  explicit ItemCount(size_t wanted) : wanted_(wanted) {}
  // Appends `piece`; true once `wanted` items stand on lines ended by a line feed.
  bool add(std::string_view piece);
  const std::string& text() const { return text_; }

 private:
  size_t wanted_;
  std::string text_;
  size_t scanned_ = 0;  // where the first line not yet counted begins
  size_t items_ = 0;
};

bool ItemCount::add(std::string_view piece) {
  text_ += piece;
  for (size_t nl; items_ < wanted_ && (nl = text_.find('\n', scanned_)) != std::string::npos;) {
    const std::string_view line = std::string_view(text_).substr(scanned_, nl - scanned_);
    if (parse_rewrite_line(line)) ++items_;
    scanned_ = nl + 1;
  }
  return items_ >= wanted_;
}

}  // namespace

Prompts build_prompts(std::string_view question, size_t max_variants,
                      const std::vector<std::string>& captions) {
  const std::string n = std::to_string(max_variants);
  Prompts p;
  for (std::string_view line : kSystemLines) {
    if (!p.system.empty()) p.system += '\n';
    const size_t at = line.find('N');
    if (at == std::string_view::npos) {
      p.system += line;
    } else {
      p.system.append(line.substr(0, at)).append(n).append(line.substr(at + 1));
    }
  }
  p.user = "質問: " + std::string(question) + "\n\n上記を最大 " + n +
           " 個の検索クエリに書き換えてください。\n出力例:\n1. ...\n2. ...";
  if (!captions.empty()) {
    p.system.append("\n").append(kCaptionRule);
    std::string block;
    for (const auto& c : captions) {
      if (!block.empty()) block += '\n';
      block += "- " + c;
    }
    p.user = "資料中の主な見出し:\n" + block + "\n\n" + p.user;
  }
  return p;
}

std::vector<std::string> parse_rewrites(std::string_view answer) {
  std::vector<std::string> out;
  while (!answer.empty()) {
    const size_t nl = answer.find('\n');
    if (auto item = parse_rewrite_line(answer.substr(0, nl))) out.emplace_back(*item);
    answer = nl == std::string_view::npos ? std::string_view() : answer.substr(nl + 1);
  }
  return out;
}

boost::asio::awaitable<base::expected<core::RewrittenQuery, core::Error>> LlmQueryRewriter::rewrite(
    const std::string& question, size_t max_variants, const base::CancelFlag& cancel) const {
  core::RewrittenQuery result{question, {}};
  if (max_variants == 0 || base::unicode::trim_white_space(question).empty()) co_return result;

  Prompts prompts = build_prompts(question, max_variants, captions_);
  // Once `max_variants` items stand on ended lines, later text cannot change the result: the
  // callback stops the generation there through a flag of its own under the caller's.
  struct Buffer {
    explicit Buffer(size_t wanted, const base::CancelFlag& cancel)
        : answer(wanted), stop(base::CancelFlag::child_of(cancel)) {}
    std::mutex mu;
    ItemCount answer;
    bool complete = false;
    base::CancelFlag stop;
  };
  auto buffer = std::make_shared<Buffer>(max_variants, cancel);
  core::TokenCallback on_token = [buffer](std::string piece) {
    std::lock_guard lock(buffer->mu);
    if (buffer->complete) return;
    if (buffer->answer.add(piece)) {
      buffer->complete = true;
      buffer->stop.cancel();
    }
  };
  core::GenerateRequest request;
  request.system = std::move(prompts.system);
  request.prompt = std::move(prompts.user);
  request.max_tokens = max_tokens_;
  request.temperature = temperature_;
  request.cancel = buffer->stop;
  auto task = llm_->generate(std::move(request), std::move(on_token));
  auto done = co_await std::move(task);

  std::string answer;
  bool complete = false;
  {
    std::lock_guard lock(buffer->mu);
    answer = buffer->answer.text();
    complete = buffer->complete;
  }
  // A generation stopped because the answer was complete ends with an error; its text holds.
  if (!done && !complete) co_return result;
  result.variants = parse_rewrites(answer);
  if (result.variants.size() > max_variants) result.variants.resize(max_variants);
  co_return result;
}

}  // namespace toolkit::query_rewriter_llm
