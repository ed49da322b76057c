// Builders of small WordprocessingML documents for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "word/ooxml_parser/ooxml_parser.hpp"

namespace ooxml_parser::testing {

// Declares the prefixes w, w14, r, mc, v and o, so body may use them without declarations of its
// own.
inline std::string document(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
         R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")"
         R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
         R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
         R"( xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office">)"
         "<w:body>" +
         body + "</w:body></w:document>";
}

// A failed assembly records a test failure without stopping the test, which then goes on with an
// empty document.
inline OoxmlDocument read(const std::string& body) {
  auto doc = assemble_document(document(body), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().display());
  return doc ? std::move(doc).value() : OoxmlDocument{};
}

// xml:space keeps spaces at the ends of text, which the walker would otherwise strip. The text is
// not escaped, so & and < must come as entities.
inline std::string run(const std::string& text) {
  return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
inline std::string para(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }

}  // namespace ooxml_parser::testing
