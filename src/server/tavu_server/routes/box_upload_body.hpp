// The body of an upload route read as it arrives, so that a large file is never held whole:
// every byte goes to a spool file, the members beside "content" are kept, and the base64 text of
// the top-level "content" is decoded into a second file while it arrives. Only the plain case is
// decoded so: a text with escapes or non-ASCII bytes, a fault of the base64, a second "content"
// or much text beside it leaves the decoded file unset, and the caller reads the body whole from
// the spool with the usual reader, which answers it as before. Include only from .cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "http/message.hpp"

namespace tavu_server::routes::box_integration {

class SpooledUpload {
 public:
  SpooledUpload() = default;
  SpooledUpload(const SpooledUpload&) = delete;
  SpooledUpload& operator=(const SpooledUpload&) = delete;
  ~SpooledUpload();  // removes both files

  // The body with the content's text left out (its quotes kept), when it was decoded.
  std::string outside;
  // The decoded content; empty when the body must be read whole.
  std::filesystem::path decoded;
  // The whole body as it came.
  std::filesystem::path raw;

  // The whole body from the spool.
  std::optional<std::string> read_raw() const;
};

// Reads the whole body into `into`; a failure to read it (or to spool it) is the response to
// send.
boost::asio::awaitable<std::optional<http::Response>> spool_upload(http::BodyStream& body,
                                                                   SpooledUpload& into);

}  // namespace tavu_server::routes::box_integration
