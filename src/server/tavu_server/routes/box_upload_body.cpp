/*
 * Splits a JSON upload body while it arrives. spool_upload writes each piece to the raw file and
 * feeds it to a Scanner, which follows strings and nesting depth, hands the characters of the
 * top-level "content" string to a Decoder and keeps the rest in outside. Decoded bytes gather in
 * the Decoder and go to the second file in batches. A doubt on the way turns decoding off for
 * good, while the raw file is still filled, so the caller can read the body from there.
 */
#include "server/tavu_server/routes/box_upload_body.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>

namespace tavu_server::routes::box_integration {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPiece = 256 * 1024;
constexpr size_t kFlush = 1 << 20;
constexpr size_t kOutsideLimit = 1 << 20;

struct Closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, Closer>;

fs::path fresh_path(const char* what) {
  // The process id keeps processes apart and the counter keeps uploads within one apart: in
  // process 4242 the first two calls give "tavu-box-upload-4242-0-raw" and
  // "tavu-box-upload-4242-1-content". The name reserves nothing; create() fails if the file
  // exists.
  static std::atomic<uint64_t> counter{0};
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / ("tavu-box-upload-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)) + "-" + what);
}

// A new file of its own ("x": never one that exists), closed on exec.
File create(const fs::path& path) { return File(std::fopen(path.c_str(), "wbxe")); }

// Maps a byte to its base64 value, 'A' to 0, 'a' to 26, '0' to 52 and '/' to 63, and the rest to
// -1. '=' is among the rest, so feed must treat it before the lookup.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

// Strict base64 taken a byte at a time; any doubt is a fault, for the whole reader to report.
class Decoder {
 public:
  // Gathers four symbols of 6 bits in acc_ and emits up to three bytes. "TWE=" has the values 19,
  // 22, 4 and a padding zero, which make 0x4D6100; the one '=' drops the last byte and leaves
  // "Ma".
  void feed(unsigned char c) {
    if (bad_) return;
    if (done_) {
      bad_ = true;
      return;
    }
    if (c == '=') {
      // Padding can only be the third or fourth symbol of a group, as a single symbol carries 6
      // bits and no whole byte.
      if (n_ < 2) {
        bad_ = true;
        return;
      }
      ++pad_;
      ++n_;
      acc_ <<= 6;
    } else {
      const int8_t v = kTable[c];
      if (v < 0 || pad_ > 0) {
        bad_ = true;
        return;
      }
      acc_ = (acc_ << 6) | static_cast<uint32_t>(v);
      ++n_;
    }
    if (n_ < 4) return;
    const unsigned char b[3] = {static_cast<unsigned char>(acc_ >> 16),
                                static_cast<unsigned char>(acc_ >> 8),
                                static_cast<unsigned char>(acc_)};
    if (pad_ == 0) {
      out.append(reinterpret_cast<const char*>(b), 3);
    } else {
      // The unused bits of the last symbol are zero.
      if ((pad_ == 1 && (acc_ & 0x3ff) >> 6 & 0x3) || (pad_ == 2 && (acc_ >> 12 & 0xf))) {
        bad_ = true;
        return;
      }
      out.append(reinterpret_cast<const char*>(b), 3 - pad_);
      done_ = true;
    }
    acc_ = 0;
    n_ = 0;
  }
  bool finished_well() const { return !bad_ && n_ == 0; }
  bool bad() const { return bad_; }

  std::string out;

 private:
  uint32_t acc_ = 0;
  int n_ = 0;
  int pad_ = 0;
  bool bad_ = false;
  bool done_ = false;
};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Follows the JSON text byte by byte at the top level of an object.
class Scanner {
 public:
  explicit Scanner(FILE* decoded) : decoded_(decoded) {}

  // Progress lives in members, so a piece may end inside an escape, a key or a base64 group.
  void feed(std::string_view bytes) {
    for (char ch : bytes) step(static_cast<unsigned char>(ch));
  }
  // True when the content was decoded whole and nothing else asks for the whole reader.
  bool finish() {
    if (state_ == State::Content || !content_seen_ || !decoding_) return false;
    return flush();
  }

  std::string outside;

 private:
  enum class State { Plain, String, Content, AfterKeyColon };

  void keep(unsigned char c) {
    if (!decoding_) return;
    if (outside.size() >= kOutsideLimit) {
      decoding_ = false;
      return;
    }
    outside.push_back(static_cast<char>(c));
  }
  bool flush() {
    if (!decoding_) return false;
    if (!decoder_.out.empty() &&
        std::fwrite(decoder_.out.data(), 1, decoder_.out.size(), decoded_) != decoder_.out.size()) {
      decoding_ = false;
      return false;
    }
    decoder_.out.clear();
    return true;
  }

  void step(unsigned char c) {
    switch (state_) {
      case State::Content:
        // A quote in this state ends the string, since an escape would have left the state
        // already. Both quotes are kept: {"a":1,"content":"TWE="} leaves {"a":1,"content":""} in
        // outside and "Ma" in the file.
        if (c == '"') {
          if (!decoder_.finished_well()) decoding_ = false;
          flush();
          state_ = State::Plain;
          keep(c);
          return;
        }
        if (c == '\\' || c >= 0x80) {
          // Not the plain case: the whole reader unescapes it.
          decoding_ = false;
          // The rest is followed as an ordinary string, so that its end is still found; escaped_
          // keeps a \" from being taken for that end.
          state_ = State::String;
          escaped_ = c == '\\';
          key_ = false;
          return;
        }
        decoder_.feed(c);
        if (decoder_.bad()) decoding_ = false;
        if (decoder_.out.size() >= kFlush) flush();
        return;
      case State::String:
        keep(c);
        if (key_ && !escaped_ && c != '"') key_text_.push_back(static_cast<char>(c));
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
          key_text_ += "\\";  // an escaped key is never taken for "content"
        } else if (c == '"') {
          state_ = State::Plain;
          if (key_) {
            last_key_ = std::move(key_text_);
            key_text_.clear();
            key_ = false;
            after_key_ = true;
          }
        }
        return;
      case State::AfterKeyColon:
        keep(c);
        if (is_space(c)) return;
        state_ = State::Plain;
        if (c == '"' && last_key_ == "content") {
          if (content_seen_) {
            decoding_ = false;
            state_ = State::String;
            return;
          }
          content_seen_ = true;
          state_ = State::Content;
          return;
        }
        step_plain_value(c);
        return;
      case State::Plain:
        keep(c);
        step_plain_value(c);
        return;
    }
  }

  void step_plain_value(unsigned char c) {
    if (c == '"') {
      state_ = State::String;
      // A string is a key only at depth 1 and where one is expected. In {"a":{"content":"x"}} the
      // inner name is at depth 2, so it is kept in outside and not decoded.
      key_ = depth_ == 1 && expect_key_;
      expect_key_ = false;
      return;
    }
    if (c == '{' || c == '[') {
      ++depth_;
      expect_key_ = c == '{' && depth_ == 1;
      return;
    }
    if (c == '}' || c == ']') {
      --depth_;
      return;
    }
    if (depth_ == 1 && c == ',') {
      expect_key_ = true;
      return;
    }
    if (depth_ == 1 && c == ':' && after_key_) {
      after_key_ = false;
      state_ = State::AfterKeyColon;
    }
  }

  FILE* decoded_;
  Decoder decoder_;
  State state_ = State::Plain;
  int depth_ = 0;
  bool expect_key_ = false;
  bool key_ = false;
  bool after_key_ = false;
  bool escaped_ = false;
  bool content_seen_ = false;
  bool decoding_ = true;
  std::string key_text_;
  std::string last_key_;
};

}  // namespace

SpooledUpload::~SpooledUpload() {
  std::error_code ec;
  // The error_code form keeps remove from throwing out of a destructor.
  if (!decoded.empty()) fs::remove(decoded, ec);
  if (!raw.empty()) fs::remove(raw, ec);
}

std::optional<std::string> SpooledUpload::read_raw() const {
  std::ifstream in(raw, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(raw, ec);
  if (ec) return std::nullopt;
  std::string all(size, '\0');
  in.read(all.data(), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size) return std::nullopt;
  return all;
}

boost::asio::awaitable<std::optional<http::Response>> spool_upload(http::BodyStream& body,
                                                                   SpooledUpload& spooled) {
  // Named before the first step that can fail, so that the destructor of spooled removes the raw
  // file on an early return.
  spooled.raw = fresh_path("raw");
  File raw = create(spooled.raw);
  const fs::path decoded_path = fresh_path("content");
  File decoded = create(decoded_path);
  if (!raw || !decoded) {
    if (decoded) {
      std::error_code ec;
      fs::remove(decoded_path, ec);
    }
    // create() also fails when the name is taken, and then the file is not this upload's to
    // remove.
    if (!raw) spooled.raw.clear();
    co_return http::Response::text(500, "cannot spool the upload body");
  }
  Scanner scanner(decoded.get());
  std::string piece;
  piece.reserve(kPiece);
  while (!body.ended()) {
    piece.clear();
    if (auto failed = co_await body.read(piece, kPiece)) co_return std::move(*failed);
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), raw.get()) != piece.size()) {
      std::error_code ec;
      fs::remove(decoded_path, ec);
      co_return http::Response::text(500, "cannot spool the upload body");
    }
    scanner.feed(piece);
  }
  // finish() writes the last decoded bytes, so it comes before fflush, which brings late write
  // errors to light; Closer drops the result of fclose. Both files are closed before the caller
  // opens them by path.
  const bool whole = scanner.finish();
  const bool written = std::fflush(decoded.get()) == 0 && std::fflush(raw.get()) == 0;
  decoded.reset();
  raw.reset();
  if (whole && written) {
    // From here the destructor of spooled removes this file too. A set path also tells the caller
    // that outside can be used.
    spooled.decoded = decoded_path;
    spooled.outside = std::move(scanner.outside);
  } else {
    std::error_code ec;
    fs::remove(decoded_path, ec);
  }
  co_return std::nullopt;
}

}  // namespace tavu_server::routes::box_integration
