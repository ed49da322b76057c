/*
 * Exercises the slot and the stub model as coroutines on an io_context that each test drives by
 * hand, so the interleaving is deterministic. A helper spawns a generation, collects its pieces in
 * a vector and returns a future, which is read only after the context has been polled or run. A
 * timer serves as a gate that holds one generation half-way while the slot's model is replaced.
 */
#include "apps/notebook/llm_swap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <string>
#include <vector>

#include "apps/notebook/stub.hpp"
#include "base/utf.hpp"

namespace notebook {
namespace {

namespace asio = boost::asio;
namespace core = toolkit::core;
using Pieces = std::vector<std::string>;
using Outcome = base::expected<void, core::Error>;

// Says "<name>:start", then waits at the gate (when it has one) before "<name>:end".
class GatedLlm final : public core::Llm {
 public:
  GatedLlm(std::string name, asio::steady_timer* gate) : name_(std::move(name)), gate_(gate) {}
  asio::awaitable<Outcome> generate(core::GenerateRequest&& request,
                                    core::TokenCallback&& on_token) override {
    core::GenerateRequest req = std::move(request);
    core::TokenCallback cb = std::move(on_token);
    cb(name_ + ":start");
    if (gate_ != nullptr) {
      // Cancelling the timer is what opens the gate; redirect_error puts the resulting
      // operation_aborted into ec, where it would otherwise be thrown out of the generation.
      boost::system::error_code ec;
      co_await gate_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    cb(name_ + ":end");
    co_return Outcome{};
  }

 private:
  std::string name_;
  asio::steady_timer* gate_;
};

// Nothing executes until the caller polls or runs io. Since llm and out are captured by reference,
// both must outlive the generation, while the request lives in the closure handed to co_spawn.
std::future<Outcome> start(asio::io_context& io, core::Llm& llm, Pieces& out,
                           std::string prompt = {}, std::string system = {}) {
  core::GenerateRequest req;
  req.prompt = std::move(prompt);
  req.system = std::move(system);
  // The request and callback must outlive the generation's first resumption.
  auto run = [&llm, &out, req = std::move(req)]() mutable -> asio::awaitable<Outcome> {
    core::TokenCallback cb = [&out](std::string piece) { out.push_back(std::move(piece)); };
    co_return co_await llm.generate(std::move(req), std::move(cb));
  };
  return asio::co_spawn(io, std::move(run), asio::use_future);
}

TEST(SwappableLlm, ReplacementDuringAGeneration) {
  asio::io_context io;
  // With the latest possible expiry the gate does not open by itself, only through cancel.
  asio::steady_timer gate(io, asio::steady_timer::time_point::max());
  auto old_model = std::make_shared<GatedLlm>("old", &gate);
  std::weak_ptr<GatedLlm> old_weak = old_model;
  // Moving the pointer in leaves the slot as sole owner, so old_weak later shows whether the
  // generation alone keeps the model alive.
  SwappableLlm slot(std::move(old_model));
  EXPECT_TRUE(slot.is_set());

  Pieces first;
  auto running = start(io, slot, first);
  // poll returns once no handler is ready, here with the generation parked at the gate; run would
  // block on the timer.
  io.poll();
  ASSERT_EQ(first, Pieces{"old:start"});

  const uint64_t epoch = slot.model_epoch();
  slot.set(std::make_shared<GatedLlm>("new", nullptr));
  EXPECT_FALSE(old_weak.expired()) << "the running generation still holds the old model";
  EXPECT_GT(slot.model_epoch(), epoch) << "what the old model taught no longer holds";

  Pieces second;
  auto next = start(io, slot, second);
  // The new model has no gate, so this poll finishes the second generation while the first still
  // waits. That pending wait also keeps io from stopping, so the later run needs no restart.
  io.poll();
  EXPECT_EQ(second, (Pieces{"new:start", "new:end"}));
  EXPECT_TRUE(next.get());

  gate.cancel();
  io.run();
  EXPECT_TRUE(running.get());
  EXPECT_EQ(first, (Pieces{"old:start", "old:end"}));
  // The finished generation has dropped the last reference to the old model.
  EXPECT_TRUE(old_weak.expired());
}

TEST(SwappableLlm, EmptySlotFailsWithoutCallingBack) {
  asio::io_context io;
  SwappableLlm slot;
  EXPECT_FALSE(slot.is_set());
  Pieces pieces;
  auto outcome = start(io, slot, pieces, "<source id=1>");
  io.run();
  // The failure arrives as a value inside the expected, so get does not throw.
  auto r = outcome.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::Error::Kind::Llm);
  EXPECT_EQ(r.error().message(), "llm: ローカル LLM が未設定です (モデルを選択してください)");
  EXPECT_TRUE(pieces.empty());
  slot.set(std::make_shared<StubLlm>());
  EXPECT_TRUE(slot.is_set());
}

// Builds a prompt with n source blocks numbered from 1; blocks(2) holds ids 1 and 2.
std::string blocks(int n) {
  std::string prompt = "質問\n";
  for (int i = 0; i < n; ++i) prompt += "<source id=" + std::to_string(i + 1) + ">本文</source>\n";
  return prompt;
}

TEST(StubLlm, AnswersInPiecesOfSixCharacters) {
  asio::io_context io;
  StubLlm stub;
  Pieces pieces;
  // The four blocks go into the system text, not the prompt, and the answer still reports no
  // sources found. Pieces are measured in characters, not bytes: seven of six, then a remainder of
  // three.
  auto outcome = start(io, stub, pieces, "質問だけ", blocks(4));
  io.run();
  ASSERT_TRUE(outcome.get());
  EXPECT_EQ(pieces, (Pieces{"(開発スタブ", "応答) 参考", "資料が見つか", "りませんでし",
                            "た。ソースを", "追加してから", "質問してくだ", "さい。"}));
}

TEST(StubLlm, ASetCancellationFlagStopsItBetweenPieces) {
  asio::io_context io;
  StubLlm stub;
  auto flag = base::CancelFlag::make();
  Pieces pieces;
  core::GenerateRequest req;
  req.prompt = "質問だけ";
  req.cancel = flag;
  auto run = [&]() -> asio::awaitable<Outcome> {
    core::TokenCallback cb = [&](std::string piece) {
      pieces.push_back(std::move(piece));
      // Cancelling inside the second callback lets that piece through and stops the third; the
      // generation still ends as a success, not an error.
      if (pieces.size() == 2) flag.cancel();
    };
    co_return co_await stub.generate(std::move(req), std::move(cb));
  };
  auto outcome = asio::co_spawn(io, std::move(run), asio::use_future);
  io.run();
  EXPECT_TRUE(outcome.get());
  EXPECT_EQ(pieces, (Pieces{"(開発スタブ", "応答) 参考"}));
}

TEST(StubLlm, CountsOnlyThePromptsSourceBlocks) {
  const std::string head = "(開発スタブ応答) 参考資料 ";
  const std::string middle =
      " 件から関連箇所を取得しました。実際の回答を生成するにはローカル LLM (GGUF) "
      "の設定が必要です。取得した箇所は ";
  const std::string tail = " を参照してください。";
  struct Case {
    int count;
    const char* markers;
  };
  // The count is reported in full but the markers stop at three: five blocks give "5" with
  // [1][2][3].
  for (const Case& c : {Case{1, "[1]"}, Case{2, "[1][2]"}, Case{5, "[1][2][3]"}}) {
    EXPECT_EQ(StubLlm::answer_for(blocks(c.count)),
              head + std::to_string(c.count) + middle + c.markers + tail);
  }
  // "<source id=" overlapping itself is counted once per match.
  EXPECT_EQ(StubLlm::answer_for("<source id=<source id="), head + "2" + middle + "[1][2]" + tail);

  asio::io_context io;
  StubLlm stub;
  Pieces pieces;
  auto outcome = start(io, stub, pieces, blocks(5));
  io.run();
  ASSERT_TRUE(outcome.get());
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, StubLlm::answer_for(blocks(5)));
  // The last piece may be shorter than six code points, since the answer's length need not divide
  // evenly.
  EXPECT_EQ(base::utf::count_code_points(pieces.back()) <= 6, true);
}

}  // namespace
}  // namespace notebook
