/*
 * Counts the source marks in a prompt, builds a fixed answer from that number and passes it to the
 * token callback in pieces. The answer is complete before the first piece goes out, so
 * cancellation shortens the stream but does not alter its text. A cancelled run still ends in
 * success.
 */
#include "apps/notebook/stub.hpp"

#include <algorithm>
#include <string>

#include "base/utf.hpp"

namespace notebook {

namespace core = toolkit::core;

namespace {

constexpr size_t kPieceChars = 6;

size_t count_sources(std::string_view prompt) {
  constexpr std::string_view kMark = "<source id=";
  size_t count = 0;
  for (size_t at = prompt.find(kMark); at != std::string_view::npos;
       at = prompt.find(kMark, at + kMark.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::string StubLlm::answer_for(std::string_view prompt) {
  const size_t count = count_sources(prompt);
  if (count == 0) {
    return "(開発スタブ応答) "
           "参考資料が見つかりませんでした。ソースを追加してから質問してください。";
  }
  // At most three markers are written: five sources are reported as 5, but followed by "[1][2][3]"
  // only.
  std::string markers;
  for (size_t i = 1; i <= std::min<size_t>(count, 3); ++i) markers += "[" + std::to_string(i) + "]";
  return "(開発スタブ応答) 参考資料 " + std::to_string(count) +
         " 件から関連箇所を取得しました。実際の回答を生成するにはローカル LLM (GGUF) "
         "の設定が必要です。取得した箇所は " +
         markers + " を参照してください。";
}

boost::asio::awaitable<base::expected<void, core::Error>> StubLlm::generate(
    core::GenerateRequest&& request, core::TokenCallback&& on_token) {
  const core::GenerateRequest req = std::move(request);
  core::TokenCallback callback = std::move(on_token);
  const std::string answer = answer_for(req.prompt);
  size_t start = 0;
  while (start < answer.size()) {
    if (req.cancel.cancelled()) break;
    size_t end = start;
    // `end` advances by whole characters, not bytes, so no piece splits a multi-byte Japanese
    // character. The last piece may be shorter.
    for (size_t n = 0; n < kPieceChars && end < answer.size(); ++n) base::utf::next(answer, end);
    callback(answer.substr(start, end - start));
    start = end;
  }
  co_return base::expected<void, core::Error>{};
}

}  // namespace notebook
