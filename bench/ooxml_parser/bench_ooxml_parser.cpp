// Reads a Word document part and chunks it, printing one line per figure. With no argument it
// builds a 10 MB document.xml of numbered contract articles, tables, fields and hyperlinks;
// with a path it reads that file (a .docx package, or a document.xml or Flat-OPC text). The
// figures are of a warm process: a small document is read first.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "word/docx_chunker/docx_chunker.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace {

// Times two stages one after the other, reading and then chunking, each by wall clock and by
// processor time, with the memory peak sampled around the reading only. The input is either
// generated text or a file given by path, and its kind decides which of three reading calls is
// made; all three yield the document that the chunker takes. The numbering part below goes only
// with generated text, whose paragraphs refer to its list 1: level 0 gives 第%1条 and level 1 a
// decimal number.
constexpr const char* kNumbering =
    R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="japaneseCounting"/>)"
    R"(<w:lvlText w:val="第%1条"/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="decimal"/>)"
    R"(<w:lvlText w:val="%2."/><w:pPr><w:ind w:left="420" w:hanging="420"/></w:pPr></w:lvl>)"
    R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";

// Appends whole articles until the body reaches the target, so the result runs over it by up to
// one article plus the wrapper. A target of 1 gives exactly one article, which is what the warm-up
// reads.
std::string synthetic_document(size_t target_bytes) {
  std::string body;
  for (size_t article = 1; body.size() < target_bytes; ++article) {
    // Starting from 10000000 keeps the id at eight digits, the length of a paraId: article 1
    // becomes 10000001.
    const std::string id = std::to_string(10000000 + article);
    // The text holds only the caption; the article number has to come from the numbering part
    // through numId 1.
    body += "<w:p w14:paraId=\"" + id +
            "\"><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/>"
            "</w:numPr></w:pPr><w:r><w:t>（目的）</w:t></w:r></w:p>";
    // Each item puts a complex field, a hyperlink and a deleted run beside plain text, so that the
    // reader meets them in nearly every paragraph. The begin, separate and end marks must stay in
    // this order for the field to be well formed.
    for (int item = 0; item < 3; ++item) {
      body +=
          "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
          "<w:r><w:rPr><w:rFonts w:hint=\"eastAsia\"/></w:rPr><w:t>甲は、乙に対し、本契約に定める"
          "条件に従い業務を委託し、乙はこれを受託する。</w:t></w:r><w:r><w:fldChar "
          "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> REF _Ref1 \\h "
          "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>第2条"
          "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:hyperlink w:anchor=\"a\">"
          "<w:r><w:t>参照</w:t></w:r></w:hyperlink><w:del w:id=\"1\" w:author=\"x\"><w:r>"
          "<w:delText>旧条項</w:delText></w:r></w:del></w:p>";
    }
    // Articles 10, 20, 30 and so on are followed by a table of one row, so the one-article warm-up
    // document has none.
    if (article % 10 == 0) {
      body +=
          "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>項目</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
          "<w:t>内容</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    }
  }
  return R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
         R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"><w:body>)" +
         body + "</w:body></w:document>";
}

// The peak only ever rises, so a difference of two readings shows growth beyond the earlier peak
// and is zero when the work fits in memory already touched. Linux reports it in kilobytes.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Processor time of this process, which a busy machine disturbs less than wall time.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000 + t.tv_usec / 1000.0;
  };
  // User and system time together, over all threads of the process, so it can exceed the wall time
  // of the same span. 1 s and 500,000 µs make 1,500 ms.
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  bool package = false;
  // The kind of file is told from its first bytes, not its extension: a zip archive, and so a
  // .docx package, starts with PK.
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    input = s.str();
    package = input.starts_with("PK");
  } else {
    // 10u << 20 is 10,485,760 bytes.
    input = synthetic_document(10u << 20);
  }
  // One small reading first, so that the figures leave out the one-time set-up of the heading
  // patterns, as a running server does.
  if (!ooxml_parser::assemble_document(synthetic_document(1), std::string_view(kNumbering),
                                       std::nullopt, std::nullopt)) {
    return 1;
  }
  // Taken after the input is in memory and the warm-up is done, so neither counts as growth.
  const long rss_before = peak_rss_kb();
  auto start = std::chrono::steady_clock::now();
  double cpu_start = cpu_ms();
  auto doc = package    ? ooxml_parser::parse_docx_bytes(input)
             : argc > 1 ? ooxml_parser::parse_flat_opc(input)
                        : ooxml_parser::assemble_document(input, std::string_view(kNumbering),
                                                          std::nullopt, std::nullopt);
  // Both clocks are read before the result is checked, so that error handling and printing stay
  // out of the times.
  const double read_ms = ms_since(start);
  const double read_cpu_ms = cpu_ms() - cpu_start;
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().display().c_str());
    return 1;
  }
  // Sampled before chunking, so the memory figure belongs to reading alone.
  const long rss_after = peak_rss_kb();
  start = std::chrono::steady_clock::now();
  cpu_start = cpu_ms();
  const auto chunks = docx_chunker::chunk_document(*doc, false, false);
  const double chunk_ms = ms_since(start);
  const double chunk_cpu_ms = cpu_ms() - cpu_start;
  // For a .docx package this is the compressed size, so the throughput and the memory ratio relate
  // to the archive, not to the XML inside it.
  const double mb = static_cast<double>(input.size()) / (1 << 20);
  std::printf("input: %.1f MB\n", mb);
  std::printf("paragraphs: %zu count\n", doc->paragraphs.size());
  std::printf("read: %.0f ms\n", read_ms);
  std::printf("read cpu: %.0f ms\n", read_cpu_ms);
  std::printf("throughput: %.1f MB/s\n", mb / (read_ms / 1000));
  // Kilobytes become bytes before the division: 51,200 KB of growth over an input of 10,485,760
  // bytes prints 5.0.
  std::printf("peak memory over input: %.1f x\n", static_cast<double>(rss_after - rss_before) *
                                                      1024 / static_cast<double>(input.size()));
  std::printf("chunks: %zu count\n", chunks.size());
  std::printf("chunk: %.0f ms\n", chunk_ms);
  std::printf("chunk cpu: %.0f ms\n", chunk_cpu_ms);
  return 0;
}
