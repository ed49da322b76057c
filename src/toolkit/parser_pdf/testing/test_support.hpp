// Shared pieces of the PDF parser's tests: a scratch folder, the process environment the search
// reads, the stand-in PDFium's counters, and its document format.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dynamic_library.hpp"
#include "toolkit/parser_pdf/parser_pdf.hpp"
#include "toolkit/parser_pdf/provision.hpp"

namespace toolkit::parser_pdf::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> next{0};
    path_ = fs::temp_directory_path() /
            ("parser_pdf_" + std::to_string(::getpid()) + "_" + std::to_string(next++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A document of the stand-in's format with these lines after its header.
inline std::string fake_document(const std::vector<std::string>& lines) {
  std::string out = "FAKEPDF\n";
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The library the parser is given, as PDFIUM_LIB_PATH gives it; none, the default places.
inline void set_library(std::optional<std::string> path) {
  PdfiumPlaces p = places();
  p.library = std::move(path);
  set_places(std::move(p));
}

struct FakeCounts {
  int initialisations = 0;
  int documents_opened = 0;
  int overlaps = 0;
};

// The counters of the stand-in at FAKE_PDFIUM, the same loaded copy that the parser binds.
class FakePdfium {
 public:
  FakePdfium() : library_(*platform::DynamicLibrary::open(FAKE_PDFIUM)) {}
  FakeCounts counts() const {
    FakeCounts c;
    reinterpret_cast<void (*)(int*, int*, int*)> (*library_.symbol("fake_pdfium_counts"))(
        &c.initialisations, &c.documents_opened, &c.overlaps);
    return c;
  }
  void reset() const { reinterpret_cast<void (*)()> (*library_.symbol("fake_pdfium_reset"))(); }

 private:
  platform::DynamicLibrary library_;
};

// Each test starts with nothing bound, the stand-in named as the library, its own cache
// folder and no provisioning.
class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_pdfium();
    set_places({FAKE_PDFIUM, (dir_.path() / "cache").string()});
    set_provisioning({});
    fake_.reset();
  }
  void TearDown() override {
    release_pdfium();
    set_places({});
    set_provisioning({});
  }
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_.path() / name;
    write_file(path, bytes);
    return path;
  }

  TempDir dir_;
  FakePdfium fake_;
};

}  // namespace toolkit::parser_pdf::testing
