/*
 * Pins the catalog's order, sizes and lookup, and the reading and writing of the active-model
 * record. The reading cases sit in one table in which a null file name marks an expected failure,
 * and one loop runs them all. The last test also feeds written text back to the reader.
 */
#include "apps/notebook/model_catalog.hpp"

#include <gtest/gtest.h>

namespace notebook {
namespace {

TEST(ModelCatalog, FourEntriesInOrderAndExactLookup) {
  const auto catalog = model_catalog();
  ASSERT_EQ(catalog.size(), 4u);
  const char* files[] = {"gemma-4-E2B-it-IQ4_XS.gguf", "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf",
                         "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf",
                         "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf"};
  const uint32_t sizes[] = {2100, 2499, 4020, 6405};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(catalog[i].file, files[i]);
    EXPECT_EQ(catalog[i].size_mb, sizes[i]);
    EXPECT_EQ(catalog[i].family, toolkit::llm_llamacpp::ChatFamily::Gemma);
  }
  EXPECT_EQ(catalog[1].repo, "unsloth/gemma-4-E2B-it-qat-GGUF");
  EXPECT_EQ(catalog[3].label, "Gemma 4 12B QAT (Q4_K_XL)");
  EXPECT_EQ(find_catalog_entry("gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf")->id, "gemma-4-E4B-qat");
  // Differs from a real entry only in letter case, and the next one only in a trailing space; both
  // must miss, as the lookup compares bytes.
  EXPECT_FALSE(find_catalog_entry("GEMMA-4-E2B-IT-IQ4_XS.GGUF"));
  EXPECT_FALSE(find_catalog_entry("gemma-4-E2B-it-IQ4_XS.gguf "));
}

TEST(ActiveModelFile, StoredFileReading) {
  struct Case {
    const char* text;
    const char* file;   // nullptr: no active model
    const char* error;  // part of the reader's text, when it fails
  };
  // The accepted texts cover extra members, trailing whitespace and the array form; the refused
  // ones cover trailing data, a repeated or missing key, wrong types and bad bytes.
  const Case cases[] = {
      {R"({"file": "a.gguf"})", "a.gguf", nullptr},
      {"{\n  \"file\": \"a.gguf\"\n}\n\t ", "a.gguf", nullptr},
      {R"({"other": [1, {"x": 2}], "file": "a.gguf", "z": null})", "a.gguf", nullptr},
      {R"(["a.gguf"])", "a.gguf", nullptr},
      {R"({"file": "a.gguf"} x)", nullptr, "trailing characters"},
      {R"({"file": "a.gguf"}{})", nullptr, "trailing characters"},
      {R"({"file": "a.gguf", "file": "b.gguf"})", nullptr, "duplicate field `file`"},
      {R"({"file": null})", nullptr, "a string"},
      {R"({"name": "a.gguf"})", nullptr, "missing field `file`"},
      {R"([])", nullptr, "invalid length 0, expected struct ActiveModelFile with 1 element"},
      {R"("a.gguf")", nullptr, "struct ActiveModelFile"},
      {"", nullptr, "EOF"},
      {"{\"file\": \"\xff\"}", nullptr, "UTF-8"},
  };
  for (const Case& c : cases) {
    // Prints the input with a failure, since the cases share the same assertions.
    SCOPED_TRACE(c.text);
    const auto r = read_active_model_file(c.text);
    if (c.file != nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->file, c.file);
    } else {
      ASSERT_FALSE(r);
      // Only a part of the text is compared, so the reader may add details such as a position.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
}

TEST(ActiveModelFile, WrittenIndentedWithoutFinalLineBreak) {
  EXPECT_EQ(active_model_file_text({"gemma-4-E2B-it-IQ4_XS.gguf"}),
            "{\n  \"file\": \"gemma-4-E2B-it-IQ4_XS.gguf\"\n}");
  // The quote and the backslash must be escaped on writing and restored on reading.
  EXPECT_EQ(read_active_model_file(active_model_file_text({"q\"\\.gguf"}))->file, "q\"\\.gguf");
}

}  // namespace
}  // namespace notebook
