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
    std::string_view line = answer.substr(0, nl);
    answer = nl == std::string_view::npos ? std::string_view() : answer.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::unicode::trim_white_space(line);
    if (line.empty()) continue;
    const auto rest = item_rest(line);
    if (!rest) continue;
    const std::string_view text = strip_quotes(base::unicode::trim_white_space(*rest));
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

boost::asio::awaitable<base::expected<core::RewrittenQuery, core::Error>> LlmQueryRewriter::rewrite(
    const std::string& question, size_t max_variants, const base::CancelFlag& cancel) const {
  core::RewrittenQuery result{question, {}};
  if (max_variants == 0 || base::unicode::trim_white_space(question).empty()) co_return result;

  Prompts prompts = build_prompts(question, max_variants, captions_);
  struct Buffer {
    std::mutex mu;
    std::string text;
  };
  auto buffer = std::make_shared<Buffer>();
  core::TokenCallback on_token = [buffer](std::string piece) {
    std::lock_guard lock(buffer->mu);
    buffer->text += piece;
  };
  core::GenerateRequest request;
  request.system = std::move(prompts.system);
  request.prompt = std::move(prompts.user);
  request.max_tokens = max_tokens_;
  request.temperature = temperature_;
  request.cancel = cancel;
  auto task = llm_->generate(std::move(request), std::move(on_token));
  auto done = co_await std::move(task);
  if (!done) co_return result;

  std::string answer;
  {
    std::lock_guard lock(buffer->mu);
    answer = buffer->text;
  }
  result.variants = parse_rewrites(answer);
  if (result.variants.size() > max_variants) result.variants.resize(max_variants);
  co_return result;
}

}  // namespace toolkit::query_rewriter_llm
