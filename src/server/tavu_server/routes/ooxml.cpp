#include "server/tavu_server/routes/ooxml.hpp"

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/ooxml_results.hpp"
#include "server/tavu_server/routes/json_body.hpp"
#include "word/docx_chunker/docx_chunker.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace tavu_server::routes {

namespace log = base::log;
using api_types::Status;

namespace {

// The file wins when both are given.
base::expected<ooxml_parser::OoxmlDocument, ooxml_parser::OoxmlError> parse_ooxml_input(
    const std::optional<std::string>& xml, const std::optional<std::string>& file_path) {
  if (file_path) return ooxml_parser::parse_docx(*file_path);
  if (xml) return ooxml_parser::parse_flat_opc(*xml);
  return base::unexpected(ooxml_parser::OoxmlError{"xml or file_path is required"});
}

// Enters the request's span for one synchronous step.
log::Span open_span(const http::Request& req, std::string_view target, std::string_view name,
                    log::Fields fields) {
  log::SpanScope scope(req.span);
  return log::Span::open(log::Level::Info, target, name, std::move(fields));
}

}  // namespace

namespace ooxml {

http::Handler parse_ooxml() {
  return [](http::Request& req) -> boost::asio::awaitable<http::Response> {
    constexpr auto kTarget = "tavu_server::routes::ooxml";
    auto payload = read_json_body<api_types::ParseRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    auto& request = std::get<api_types::ParseRequest>(payload);

    log::Span span = open_span(req, kTarget, "parse_ooxml", {});
    log::Fields started;
    if (request.xml) started.push_back({"xml_len", std::to_string(request.xml->size())});
    started.push_back({"from_file", request.file_path ? "true" : "false"});
    {
      log::SpanScope scope(span.ref());
      log::info(kTarget, "parse-ooxml started", started);
    }
    auto job = [xml = std::move(request.xml), path = std::move(request.file_path)]() {
      return parse_ooxml_input(xml, path);
    };
    auto task = base::run_blocking(std::move(job), span.ref());
    auto outcome = co_await std::move(task);

    log::SpanScope scope(span.ref());
    if (!outcome) {
      log::error(kTarget, "parse-ooxml task panicked", {{"error", outcome.error().text}});
      co_return json_ok(api_types::result_response(Status::kError, std::nullopt,
                                                   "task panicked: " + outcome.error().text));
    }
    if (!*outcome) {
      const std::string message = outcome->error().display();
      log::error(kTarget, "parse-ooxml failed", {{"error", message}});
      co_return json_ok(api_types::result_response(Status::kError, std::nullopt, message));
    }
    log::Fields done = started;
    done.push_back({"para_count", std::to_string((*outcome)->paragraphs.size())});
    log::info(kTarget, "parse-ooxml completed", done);
    co_return json_ok(api_types::parse_ooxml_response(**outcome));
  };
}

}  // namespace ooxml

namespace chunk {

http::Handler chunk() {
  return [](http::Request& req) -> boost::asio::awaitable<http::Response> {
    constexpr auto kTarget = "tavu_server::routes::chunk";
    auto payload = read_json_body<api_types::ChunkRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    auto& request = std::get<api_types::ChunkRequest>(payload);

    const std::string xml_len = std::to_string(request.xml.size());
    log::Span span = open_span(req, kTarget, "chunk", {{"xml_len", xml_len}});
    {
      log::SpanScope scope(span.ref());
      log::info(kTarget, "chunk started", {{"xml_len", xml_len}});
    }
    auto job = [xml = std::move(request.xml), no_tables = request.disable_table_splitting,
                branches = request.enable_branch_splitting]() {
      return docx_chunker::chunk_docx_xml(xml, no_tables, branches);
    };
    auto task = base::run_blocking(std::move(job), span.ref());
    auto outcome = co_await std::move(task);

    log::SpanScope scope(span.ref());
    if (!outcome) {
      log::error(kTarget, "chunk task panicked", {{"error", outcome.error().text}});
      co_return json_ok(
          api_types::chunk_response(Status::kError, {}, "task panicked: " + outcome.error().text));
    }
    if (!*outcome) {
      const std::string message = outcome->error().display();
      log::error(kTarget, "chunk failed", {{"error", message}});
      co_return json_ok(api_types::chunk_response(Status::kError, {}, message));
    }
    std::vector<api_types::WordChunk> chunks;
    chunks.reserve((*outcome)->size());
    for (docx_chunker::DocxChunk& c : **outcome) chunks.push_back({c.para_id, std::move(c.text)});
    log::info(kTarget, "chunk completed",
              {{"xml_len", xml_len}, {"chunk_count", std::to_string(chunks.size())}});
    co_return json_ok(api_types::chunk_response(Status::kSuccess, chunks, std::nullopt));
  };
}

}  // namespace chunk

}  // namespace tavu_server::routes
