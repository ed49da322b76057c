// /find-numberings over 10,000 contract paragraphs and the writing of its answer, the English
// references of 10,000 paragraphs of about 250 bytes on one thread, and resolution of 5,000
// anchors against 5,000 paragraphs. Run with --benchmark_min_time=1x for a quick figure.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "legal/numbering_matcher/lib.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/numbering_results.hpp"

namespace {

using namespace numbering_matcher;

// Builds fixed inputs from seeded generators before each timed loop, so that generation stays out
// of the figures and one build measures the same data each time. The contract builder feeds two
// benchmarks: one times the matching call, the other makes that call once and times only the
// writing of its result. The English and the resolver benchmarks make their own inputs. An
// iteration covers a whole input set, so a reported time is for thousands of paragraphs or
// anchors, and where a rate is set it counts paragraphs.
std::string article_text(int32_t n) { return "第" + std::to_string(n) + "条"; }

// Every five paragraphs share an article: indices 10 to 14 belong to article 3, and 10,000
// paragraphs end at article 2,000.
FindNumberingsRequest contract(size_t count) {
  std::mt19937 random(1);
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  const auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % n); };
  const std::string bodies[] = {
      "甲は、乙に対し、本契約に定める条件に従い、業務を委託し、乙はこれを受託する。",
      "乙は、前項の規定により通知を受けたときは、速やかに甲に報告しなければならない。",
      "本契約の有効期間は、締結の日から一年間とし、期間満了の一箇月前までに申出がないときは更新する"
      "。",
      "甲及び乙は、相手方の書面による承諾なく、本契約上の地位を第三者に譲渡してはならない。",
  };
  FindNumberingsRequest request;
  request.locale = Locale::kAuto;
  request.resolution_policy = ResolutionPolicy::kStrict;
  request.include_classifications = true;
  for (size_t i = 0; i < count; ++i) {
    const int32_t article = static_cast<int32_t>(i / 5) + 1;
    ParagraphRequest p;
    p.id = "p" + std::to_string(i);
    p.parse_branch = true;
    // Each paragraph carries its own article as context, even the four in five whose text does not
    // open with the article number.
    p.context = Numbering{NumberingBranch{{article_text(article), article}, std::nullopt, true},
                          NumberingBranch{{"第1項", 1}, std::nullopt, false}, std::nullopt};
    // Only the first paragraph of an article shows its number: index 10 opens with 第3条（目的）, index
    // 11 with the body at once.
    p.text = (i % 5 == 0 ? article_text(article) + "（目的）　" : "");
    p.text += bodies[pick(4)];
    // About half of the paragraphs get a tail that mixes an article with an item, a list of
    // sub-items, a relative reference (前条) and one into an annex (別紙), so that several forms are
    // matched in one sentence.
    if (pick(2) == 0) {
      p.text += "第" + std::to_string(1 + pick(50)) + "条第" + std::to_string(1 + pick(3)) +
                "項第一号、第二号及び第三号、前条並びに別紙第2条の定めによる。";
    }
    request.paragraphs.push_back(std::move(p));
  }
  return request;
}

void BM_FindNumberings(benchmark::State& state) {
  // Built once outside the loop; the iterations only read it.
  const FindNumberingsRequest request = contract(10'000);
  for (auto _ : state) benchmark::DoNotOptimize(find_numberings(request));
  state.SetItemsProcessed(state.iterations() * 10'000);
}
// Wall time is what counts here: by default the library goes by the processor time of the calling
// thread, which misses work done on other threads.
BENCHMARK(BM_FindNumberings)->Unit(benchmark::kMillisecond)->UseRealTime();

// The route's answer of the same 10,000 paragraphs, envelope included.
void BM_FindNumberingsAnswer(benchmark::State& state) {
  // Matching runs once, before timing starts, so the loop measures only how the answer is written.
  const auto result = find_numberings(contract(10'000));
  // Keeps the length of the last answer. Each iteration writes the same result, so iterations
  // times this length gives the bytes for the rate.
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer = api_types::find_numberings_response(result);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FindNumberingsAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 250 bytes each; half hold references, some to other documents.
std::vector<std::string> english_paragraphs(size_t count) {
  std::mt19937 random(3);
  const std::string bodies[] = {
      "The Seller shall deliver to the Buyer, on or before the Closing Date, all documents, "
      "certificates and instruments reasonably requested by the Buyer in order to complete the "
      "transfer of the Shares, and shall take all further actions that may be necessary. ",
      "Each Party shall keep confidential all information received from the other Party in "
      "connection with this Agreement and shall not disclose it to any third party without the "
      "prior written consent of the disclosing Party, except as required by law. ",
  };
  const std::string references[] = {
      "Subject to Sections 4.2(a), 5 and 7 through 9, and to Article IV, as provided herein.",
      "Except as set out in Section 3 of the Purchase Agreement or in Schedule 2.1 hereto.",
      "Notwithstanding Section 12 of the Securities Act and the preceding Section hereof.",
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    const std::string& body = bodies[random() % 2];
    if (i % 2) {
      const std::string& reference = references[random() % 3];
      // The body gives way to the reference so that the sum stays at 250 bytes: the 85-byte first
      // reference leaves 165 bytes of body, cut even inside a word. A reference must be no longer
      // than 250 bytes, or the unsigned subtraction wraps round.
      out.push_back(body.substr(0, 250 - reference.size()) + reference);
    } else {
      out.push_back(body.substr(0, 250));
    }
  }
  return out;
}

void BM_FindEnglishReferences(benchmark::State& state) {
  const std::vector<std::string> paragraphs = english_paragraphs(10'000);
  // The same own numbering and document name serve for every paragraph.
  const Numbering own{NumberingBranch{{"Section 6", 6}, std::nullopt, true}, std::nullopt,
                      std::nullopt};
  const DocumentContext document{{"Credit Agreement"}};
  for (auto _ : state) {
    for (const std::string& text : paragraphs) {
      benchmark::DoNotOptimize(
          find_references(text, Locale::kAuto, own, ResolutionPolicy::kStrict, document));
    }
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_FindEnglishReferences)->Unit(benchmark::kMillisecond);

void BM_ResolveReferences(benchmark::State& state) {
  std::mt19937 random(2);
  std::vector<ResolverParagraph> paragraphs;
  // Five paragraphs to an article give articles 1 to 1,000. The first of each has the article
  // alone, the next four add 第1項 to 第4項: index 7 is article 2 with 第2項.
  for (int32_t i = 0; i < 5'000; ++i) {
    const int32_t article = i / 5 + 1;
    Numbering n{NumberingBranch{{article_text(article), article}, std::nullopt, true}, std::nullopt,
                std::nullopt};
    if (i % 5 != 0)
      n.kou = NumberingBranch{{"第" + std::to_string(i % 5) + "項", i % 5}, {}, false};
    // Spans are 90 long and start 100 apart, so they never overlap and stay in ascending order:
    // index 7 covers 700 to 790.
    paragraphs.push_back({"p" + std::to_string(i), i * 100, i * 100 + 90, std::move(n)});
  }
  std::vector<ReferenceAnchor> anchors;
  for (int32_t i = 0; i < 5'000; ++i) {
    // The range matches the articles built above, so each anchor names an article that exists; odd
    // anchors add 第2項, which each article has too.
    const int32_t article = static_cast<int32_t>(random() % 1'000) + 1;
    Numbering n{NumberingBranch{{article_text(article), article}, std::nullopt, false},
                std::nullopt, std::nullopt};
    if (i % 2) n.kou = NumberingBranch{{"第2項", 2}, std::nullopt, false};
    // Positions fall anywhere from 0 to 499,999 in no order, so some land in the gaps between
    // paragraphs.
    anchors.push_back({"a" + std::to_string(i), static_cast<int32_t>(random() % 500'000),
                       std::move(n), std::nullopt});
  }
  for (auto _ : state) benchmark::DoNotOptimize(resolve_references(paragraphs, anchors));
}
BENCHMARK(BM_ResolveReferences)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
