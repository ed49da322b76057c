/*
 * Sends content to Box as a two-part multipart form and asks beforehand whether such an upload
 * would be accepted. The upload overloads for bytes in memory and for a file on disk meet in the
 * `_in` methods, which open a span, build the attributes JSON and the URL, and hand over to
 * upload(). That frames the form, sends it and turns the first element of the answer's `entries`
 * into the result. The preflight methods go through the same detail::send but carry plain JSON to
 * the API base. Failures travel back as values in the Task, and a failed step ends the coroutine
 * before the next one starts.
 */
#include "cloud/box_client/box_upload.hpp"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/utf.hpp"
#include "cloud/box_client/request.hpp"
#include "platform/platform.hpp"

namespace cloud::box_client {

namespace log = base::log;

namespace {

constexpr std::string_view kBoxUploadTarget = "box_client::client::box_upload";

// Sixteen random bytes become 32 hex digits after the ten-character prefix, 42 characters in all
// and within the 70 that multipart allows. Letters, digits and hyphens also need no quoting in the
// Content-Type header.
std::string boundary() {
  std::array<uint8_t, 16> bytes{};
  if (!platform::random_bytes(bytes)) {
    // The boundary only has to be absent from the content; a fixed prefix plus the time serves.
    return "tavu-form-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::string out = "tavu-form-";
  for (uint8_t b : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    // High half first, so the byte 0x3f is written as "3f".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A quoted header parameter cannot hold '"', CR or LF: they are written as browsers encode
// form uploads, so no name can end the parameter or the part header.
std::string quoted_param(std::string_view value) {
  // Works byte by byte: the bytes of a multi-byte UTF-8 character match none of the three cases
  // and pass unchanged. '%' is not encoded either, so `a"b` and `a%22b` both come out as `a%22b`,
  // and the name cannot be recovered from this form.
  std::string out;
  for (char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// The two parts, "attributes" and then "file", neither with a content type of its own: the text
// before the content and the text after it, so the content is sent from where it lies.
struct FormFrame {
  std::string head;
  std::string tail;
};

// `mark` must be the boundary that the Content-Type header announces. The head ends with the blank
// line that closes the second part's header, so the first content byte follows it directly, and
// empty content is simply head plus tail.
FormFrame form_frame(const std::string& mark, const std::string& attributes,
                     std::string_view file_name) {
  FormFrame f;
  f.head += "--" + mark + "\r\n";
  f.head += "Content-Disposition: form-data; name=\"attributes\"\r\n\r\n";
  // Goes in as it is. The callers' text comes from detail::json_text, where line breaks inside
  // strings are escaped, so no delimiter line can arise in it.
  f.head += attributes;
  f.head += "\r\n--" + mark + "\r\n";
  f.head += "Content-Disposition: form-data; name=\"file\"; filename=\"" + quoted_param(file_name) +
            "\"\r\n\r\n";
  // The leading CRLF belongs to the delimiter and not to the content, so the receiver gets the
  // file without an added line break. The two hyphens after the mark close the form.
  f.tail = "\r\n--" + mark + "--\r\n";
  return f;
}

// The result points into `v` and is valid only while `v` lives unchanged. A key whose value is
// JSON null gives a non-null pointer, so callers still have to check the type.
const nlohmann::json* member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

// The pointers below lead into the tree owned by `parsed`; the texts are copied out before it goes
// away.
std::optional<PreflightConflict> conflict_of(std::string_view body) {
  auto parsed = base::json::read_json<base::json::Value>(body);
  if (!parsed) return std::nullopt;
  const nlohmann::json* info = member(parsed->tree(), "context_info");
  const nlohmann::json* conflicts = info ? member(*info, "conflicts") : nullptr;
  if (conflicts == nullptr) return std::nullopt;
  const nlohmann::json* conflict = conflicts;
  if (conflicts->is_array()) {
    // Must come before the element access, which is undefined for an empty array. With ids "3" and
    // "4" in the array, the result is "3".
    if (conflicts->empty()) return std::nullopt;
    conflict = &(*conflicts)[0];
  }
  const nlohmann::json* id = member(*conflict, "id");
  // Also ends the cases where the conflict is no object, since member() then gives null. A numeric
  // id such as 3 is not converted.
  if (id == nullptr || !id->is_string()) return std::nullopt;
  PreflightConflict found{id->get<std::string>(), std::nullopt};
  // An absent, null or numeric `sha1` leaves the field empty but keeps the conflict, as the id
  // alone identifies the item.
  if (const nlohmann::json* sha1 = member(*conflict, "sha1"); sha1 && sha1->is_string()) {
    found.sha1 = sha1->get<std::string>();
  }
  return found;
}

// The reference and view parameters are used across the suspension in send, so what they refer to
// must live until the task ends. The callers here await it within the same expression, which keeps
// even their temporaries alive.
Task<BoxItemEntry> BoxUpload::upload(std::string url, const std::string& attributes,
                                     std::string_view file_name, const SharedBytes& content,
                                     const std::filesystem::path* content_file,
                                     const log::SpanRef& span) const {
  // The overloads that take a path pass a null `content`, which must not be dereferenced.
  const std::string_view bytes = content ? std::string_view(*content) : std::string_view();
  const std::string mark = boundary();
  const FormFrame frame = form_frame(mark, attributes, file_name);
  detail::Call call;
  call.method = "POST";
  call.url = std::move(url);
  // The path wins over `content`. Head and tail travel as prefix and suffix of the file, so the
  // receiver sees the same form as with the three pieces from memory.
  if (content_file) {
    call.body_file = *content_file;
    call.body_file_prefix = frame.head;
    call.body_file_suffix = frame.tail;
  } else {
    call.body_pieces = {frame.head, bytes, frame.tail};
  }
  // The mark stands here without the two leading hyphens that the delimiter lines add.
  call.content_type = "multipart/form-data; boundary=" + mark;
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  // Tested before parsing, or an error body without `entries` would be reported as an invalid
  // response and lose its status.
  if (!answer->success()) co_return base::unexpected(detail::api_failure(*answer, span));
  auto parsed = base::json::read_json<base::json::Value>(answer->body);
  if (!parsed) co_return base::unexpected(BoxError::json(std::move(parsed.error().error)));
  nlohmann::json& tree = parsed->tree();
  // The check with contains() keeps the non-const operator[] from inserting a null under a missing
  // key, and is_object() keeps it from throwing on an array or a text.
  nlohmann::json* entries =
      tree.is_object() && tree.contains("entries") ? &tree["entries"] : nullptr;
  if (entries == nullptr || !entries->is_array() || entries->empty()) {
    co_return base::unexpected(BoxError::invalid_response("upload response missing entries",
                                                          base::utf::sanitize(answer->body)));
  }
  // Moves the element out of the tree, which is not read again. Further entries are ignored.
  auto entry = BoxItemEntry::from_json_value(std::move((*entries)[0]));
  if (!entry) co_return base::unexpected(BoxError::json(std::move(entry.error())));
  co_return std::move(*entry);
}

Task<BoxItemEntry> BoxUpload::upload_file(std::string_view folder_id, std::string_view file_name,
                                          const SharedBytes& content) const {
  co_return co_await upload_file_in(folder_id, file_name, content, nullptr);
}

Task<BoxItemEntry> BoxUpload::upload_file(std::string_view folder_id, std::string_view file_name,
                                          const std::filesystem::path& content) const {
  // Passes the address of the caller's path, so that path must outlive the task.
  co_return co_await upload_file_in(folder_id, file_name, nullptr, &content);
}

Task<BoxItemEntry> BoxUpload::upload_file_version(std::string_view file_id,
                                                  std::string_view file_name,
                                                  const SharedBytes& content) const {
  co_return co_await upload_file_version_in(file_id, file_name, content, nullptr);
}

Task<BoxItemEntry> BoxUpload::upload_file_version(std::string_view file_id,
                                                  std::string_view file_name,
                                                  const std::filesystem::path& content) const {
  co_return co_await upload_file_version_in(file_id, file_name, nullptr, &content);
}

namespace {

// Serves the span's `content_size` field and nothing else. A file whose size cannot be read counts
// as 0 and does not stop the upload here.
uint64_t size_of(const SharedBytes& content, const std::filesystem::path* file) {
  if (file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*file, ec);
    return ec ? 0 : size;
  }
  return content ? content->size() : 0;
}

}  // namespace

Task<BoxItemEntry> BoxUpload::upload_file_in(std::string_view folder_id, std::string_view file_name,
                                             const SharedBytes& content,
                                             const std::filesystem::path* content_file) const {
  const uint64_t size = size_of(content, content_file);
  log::Span span = detail::open_span(kBoxUploadTarget, "upload_file",
                                     {{"folder_id", std::string(folder_id)},
                                      {"file_name", std::string(file_name)},
                                      {"content_size", std::to_string(size)}},
                                     log::current_span());
  // A name that is not valid UTF-8 fails in json_text, before a request is made.
  auto attributes = detail::json_text({{"name", file_name}, {"parent", {{"id", folder_id}}}});
  if (!attributes) co_return base::unexpected(std::move(attributes.error()));
  co_return co_await upload(client_.upload_base() + "/files/content", *attributes, file_name,
                            content, content_file, span.ref());
}

Task<BoxItemEntry> BoxUpload::upload_file_version_in(
    std::string_view file_id, std::string_view file_name, const SharedBytes& content,
    const std::filesystem::path* content_file) const {
  const uint64_t size = size_of(content, content_file);
  log::Span span = detail::open_span(kBoxUploadTarget, "upload_file_version",
                                     {{"file_id", std::string(file_id)},
                                      {"file_name", std::string(file_name)},
                                      {"content_size", std::to_string(size)}},
                                     log::current_span());
  // The id becomes part of the URL path and so must pass as one segment. In upload_file_in the
  // folder id travels inside the JSON and needs no such step.
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  auto attributes = detail::json_text({{"name", file_name}});
  if (!attributes) co_return base::unexpected(std::move(attributes.error()));
  co_return co_await upload(client_.upload_base() + "/files/" + *id + "/content", *attributes,
                            file_name, content, content_file, span.ref());
}

// Has three outcomes: an empty optional for success, a filled one for a 409 whose conflict can be
// read, and an error for the rest. A caller must look at both levels, because a result that tests
// true may still hold a conflict.
Task<std::optional<PreflightConflict>> BoxUpload::preflight_check(std::string_view folder_id,
                                                                  std::string_view file_name,
                                                                  uint64_t file_size) const {
  log::Span span = detail::open_span(kBoxUploadTarget, "preflight_check",
                                     {{"folder_id", std::string(folder_id)},
                                      {"file_name", std::string(file_name)},
                                      {"file_size", std::to_string(file_size)}},
                                     log::current_span());
  auto body = detail::json_text(
      {{"name", file_name}, {"parent", {{"id", folder_id}}}, {"size", file_size}});
  if (!body) co_return base::unexpected(std::move(body.error()));
  const detail::Call call =
      detail::json_call("OPTIONS", client_.api_base() + "/files/content", *body);
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  if (answer->success()) co_return std::optional<PreflightConflict>();
  if (answer->status == 409) {
    // A 409 that conflict_of cannot read falls through to the Api error, so it is not mistaken for
    // a free name.
    if (auto conflict = conflict_of(answer->body)) co_return conflict;
  }
  co_return base::unexpected(detail::api_failure(*answer, span.ref()));
}

// There is no conflict to return here: a 409 becomes an Api error like other unsuccessful
// statuses.
Task<void> BoxUpload::preflight_check_file_version(std::string_view file_id,
                                                   uint64_t file_size) const {
  log::Span span = detail::open_span(
      kBoxUploadTarget, "preflight_check_file_version",
      {{"file_id", std::string(file_id)}, {"file_size", std::to_string(file_size)}},
      log::current_span());
  auto id = detail::segment(file_id);
  if (!id) co_return base::unexpected(std::move(id.error()));
  auto body = detail::json_text({{"size", file_size}});
  if (!body) co_return base::unexpected(std::move(body.error()));
  const detail::Call call =
      detail::json_call("OPTIONS", client_.api_base() + "/files/" + *id + "/content", *body);
  auto answer = co_await detail::send(client_, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  if (answer->success()) co_return base::expected<void, BoxError>{};
  co_return base::unexpected(detail::api_failure(*answer, span.ref()));
}

}  // namespace cloud::box_client
