/*
 * Checks what SdkBuilder puts together: the order of its errors, the defaults, the replacement of
 * parts and the stores and caches opened from files. The tests read the finished Sdk through its
 * getters and use dynamic_cast to see which implementation stands behind an interface. The
 * file-based test also writes and searches through the built store, since its tokenizer cannot be
 * seen from outside. The last test covers the rule for visible folder entries, which does not
 * depend on the builder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "toolkit/core/testing/scripted_llm.hpp"
#include "toolkit/jp_law_thesaurus/jp_law_thesaurus.hpp"
#include "toolkit/rag/intent_classifier.hpp"
#include "toolkit/sdk/test_support.hpp"
#include "toolkit/store_memory/memory_store.hpp"
#include "toolkit/store_sqlite/sqlite_store.hpp"

namespace toolkit::sdk {
namespace {

using namespace testing;

TEST(SdkBuilderTest, FailsOnTheEmbedderFirstThenTheStore) {
  auto none = SdkBuilder().build();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), Error::other("embedder is required"));
  auto no_store = SdkBuilder().with_dummy_embedder(8).build();
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error().message(), "store is required");
  // With a store present the embedder's error must still come, so this shows that the check is not
  // tied to an empty builder.
  auto no_embedder = SdkBuilder().with_memory_store().build();
  EXPECT_EQ(no_embedder.error().message(), "embedder is required");
}

TEST(SdkBuilderTest, DefaultsOfTheFacadeAndItsPipeline) {
  auto sdk = SdkBuilder().with_dummy_embedder(8).with_memory_store().build();
  ASSERT_TRUE(sdk);
  const Sdk& s = **sdk;
  EXPECT_TRUE(s.notebook_id().is_nil());
  EXPECT_EQ(s.llm(), nullptr);
  EXPECT_EQ(s.intent_classifier(), nullptr);
  EXPECT_NE(s.index_cache(), nullptr);  // kept in memory without a file
  const IngestPipeline& p = s.pipeline();
  EXPECT_EQ(p.chunker_config.target_chars, 350u);
  EXPECT_EQ(p.chunker_config.max_chars, 600u);
  EXPECT_EQ(p.chunker_config.overlap_chars, 60u);
  EXPECT_EQ(p.chunker_config.min_chars, 80u);
  EXPECT_FALSE(p.chunker_config.heading_prefix);
  EXPECT_EQ(p.embed_batch, 16u);
  // The pipeline and the facade must share one embedder and one store, or ingested chunks would
  // not be found by questions.
  EXPECT_EQ(p.embedder, s.embedder());
  EXPECT_EQ(p.store, s.store());
  // Parts that were not set stay null, and build adds no default for them.
  EXPECT_EQ(p.chunker, nullptr);
  EXPECT_EQ(p.caption_enricher, nullptr);
  EXPECT_FALSE(p.ocr_cache_dir);
}

TEST(SdkBuilderTest, SettersReplaceAndAGeneratorBringsTheClassifier) {
  // Different dimensions make the two embedders distinct parts, of which only the second may
  // survive.
  const auto first = std::make_shared<ScriptedEmbedder>(4);
  const auto second = std::make_shared<ScriptedEmbedder>(6);
  const auto llm = std::make_shared<core::testing::ScriptedLlm>();
  const base::Uuid id = *base::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  auto sdk = SdkBuilder()
                 .with_embedder(first)
                 .with_embedder(second)
                 .with_memory_store()
                 .with_llm(llm)
                 .with_notebook_id(id)
                 .with_jp_law_thesaurus()
                 .with_ocr_cache_dir("/tmp/ocr-root")
                 .build();
  ASSERT_TRUE(sdk);
  EXPECT_EQ((*sdk)->embedder(), second);
  // Only the local pointer is left: neither the builder nor the Sdk still holds the first
  // embedder.
  EXPECT_EQ(first.use_count(), 1);  // the replaced one was released
  EXPECT_EQ((*sdk)->notebook_id(), id);
  EXPECT_EQ((*sdk)->llm(), llm);
  // The classifier was never set by hand; build made it from the model.
  EXPECT_NE(dynamic_cast<rag::LlmIntentClassifier*>((*sdk)->intent_classifier().get()), nullptr);
  EXPECT_NE(
      dynamic_cast<jp_law_thesaurus::ThesaurusEnricher*>((*sdk)->pipeline().caption_enricher.get()),
      nullptr);
  EXPECT_EQ((*sdk)->pipeline().ocr_cache_dir, fs::path("/tmp/ocr-root"));

  // Both embedder setters write the same field, so the later call wins whichever kind it is.
  auto dummy = SdkBuilder().with_embedder(first).with_dummy_embedder(3).with_memory_store().build();
  EXPECT_NE(dynamic_cast<embed_dummy::DummyEmbedder*>((*dummy)->embedder().get()), nullptr);
  EXPECT_EQ((*dummy)->embedder()->dim(), 3u);
}

TEST(SdkBuilderTest, SqliteStoreAndIndexCacheFromFiles) {
  const fs::path dir = scratch_dir("builder");
  auto built = SdkBuilder().with_dummy_embedder(8).with_sqlite_store(dir / "store.db", 8);
  ASSERT_TRUE(built) << built.error().message();
  // The setters work only on an rvalue, so the builder inside the expected has to be moved out for
  // the next call.
  auto cached = std::move(*built).with_index_cache(dir / "cache.json");
  ASSERT_TRUE(cached);
  auto sdk = std::move(*cached).build();
  ASSERT_TRUE(sdk);
  EXPECT_NE(dynamic_cast<store_sqlite::SqliteStore*>((*sdk)->store().get()), nullptr);
  EXPECT_NE(dynamic_cast<JsonIndexCache*>((*sdk)->index_cache().get()), nullptr);
  // Loading a missing cache gives an empty one and creates no file.
  EXPECT_FALSE(fs::exists(dir / "cache.json"));

  // Queries reach the keyword index in NFKC form: full-width letters find the ASCII text.
  core::Chunk c;
  c.id = *base::Uuid::parse("00000000-0000-4000-8000-000000000001");
  c.source_id = c.id;
  c.text = "Indemnity clause";
  const std::vector<core::Chunk> chunks{c};
  // Eight values, to match the dimension the store was opened with.
  const std::vector<Embedding> vectors{Embedding(8, 0.5f)};
  ASSERT_TRUE(run((*sdk)->store()->upsert_chunks(base::Uuid::nil(), chunks, vectors)));
  // The query is in full-width capitals and the text in ASCII, so a hit needs both NFKC folding
  // and a match that ignores case.
  auto found = run((*sdk)->store()->search_keyword(base::Uuid::nil(), "ＩＮＤＥＭＮＩＴＹ", 5));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);

  // A store that cannot be opened and a cache that cannot be read consume the builder.
  auto bad_store = SdkBuilder().with_sqlite_store(dir / "missing" / "x" / "store.db", 8);
  ASSERT_FALSE(bad_store);
  EXPECT_EQ(bad_store.error().kind(), Error::Kind::Store);
  auto bad_cache = SdkBuilder().with_index_cache(dir);  // a folder
  ASSERT_FALSE(bad_cache);
  EXPECT_TRUE(bad_cache.error().message().starts_with("read index cache: "))
      << bad_cache.error().message();
  fs::remove_all(dir);
}

TEST(IsVisibleEntryTest, Table) {
  struct Case {
    std::string name;
    size_t depth;
    bool visible;
  };
  // Depth 0 is the root the caller chose, so it is kept even with a leading dot. Below it dot
  // names are hidden, except ".", ".." and names that are not valid UTF-8; the empty name is kept
  // too.
  const Case cases[] = {
      {".git", 0, true},  {".git", 1, false},     {".hidden.txt", 3, false},
      {".", 1, true},     {"..", 1, true},        {"", 1, true},
      {"a.txt", 1, true}, {"契約.docx", 2, true}, {".\xff\xfe", 1, true},  // not UTF-8: kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_visible_entry(c.name, c.depth), c.visible) << c.name << " @" << c.depth;
  }
}

}  // namespace
}  // namespace toolkit::sdk
