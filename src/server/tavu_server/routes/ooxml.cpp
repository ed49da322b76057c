/*
 * Serves two routes that read Word content, one into paragraphs and one into chunks. Each notes
 * the sizes for its log lines, moves the input into a job for the blocking pool, and awaits
 * run_engine. A value goes to on_value, which builds the success reply and the fields of the
 * "completed" line; an engine error goes to on_error, which logs it and answers with the same
 * error envelope that a fault gets.
 */
#include "server/tavu_server/routes/ooxml.hpp"

#include <utility>

#include "base/log.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/ooxml_results.hpp"
#include "server/tavu_server/routes/route.hpp"
#include "word/docx_chunker/docx_chunker.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace tavu_server::routes {

namespace log = base::log;
using api_types::Status;

namespace {

// The file wins when both are given.
// The text is taken, so that the reading holds it once.
base::expected<ooxml_parser::OoxmlDocument, ooxml_parser::OoxmlError> parse_ooxml_input(
    std::optional<std::string>& xml, const std::optional<std::string>& file_path) {
  // Being given is what counts, not having content: an empty file_path still wins over the XML.
  if (file_path) return ooxml_parser::parse_docx(*file_path);
  // The exchange leaves the caller's optional empty and passes the string on as a temporary, so it
  // can be moved instead of copied.
  if (xml) return ooxml_parser::parse_flat_opc_taken(*std::exchange(xml, std::nullopt));
  // Returned as a value, so a request with neither input is logged as "failed" and gets the error
  // envelope.
  return base::unexpected(ooxml_parser::OoxmlError{"xml or file_path is required"});
}

}  // namespace

namespace ooxml {

http::Handler parse_ooxml() {
  return json_frame<api_types::ParseRequest>(
      [](http::Request& req,
         api_types::ParseRequest& request) -> boost::asio::awaitable<http::Response> {
        const RouteCall call(req, "tavu_server::routes::ooxml", "parse-ooxml", "parse_ooxml", {});
        // Filled before the job takes the strings. XML of 5 bytes without a file gives xml_len=5
        // and from_file=false; without XML there is no xml_len at all.
        log::Fields started;
        if (request.xml) started.push_back({"xml_len", std::to_string(request.xml->size())});
        started.push_back({"from_file", request.file_path ? "true" : "false"});
        call.started(started);
        // The lambda is mutable because parse_ooxml_input empties the captured xml.
        auto job = [xml = std::move(request.xml), path = std::move(request.file_path)]() mutable {
          return parse_ooxml_input(xml, path);
        };
        auto error = [](std::string message) {
          return json_ok(api_types::result_response(Status::kError, std::nullopt, message));
        };
        auto on_value = [&](const ooxml_parser::OoxmlDocument& doc, log::Fields& done) {
          // Repeats the fields of "started", so that the "completed" line can be read alone.
          done = started;
          done.push_back({"para_count", std::to_string(doc.paragraphs.size())});
          return json_ok(api_types::parse_ooxml_response(doc));
        };
        auto on_error = [&](const ooxml_parser::OoxmlError& e) {
          return call.fail(error, e.display());
        };
        // The callbacks hold references to locals of this coroutine, which stay alive because it
        // waits here for the answer.
        co_return co_await run_engine(call, job, error, on_value, on_error);
      });
}

}  // namespace ooxml

namespace chunk {

http::Handler chunk() {
  return json_frame<api_types::ChunkRequest>(
      [](http::Request& req,
         api_types::ChunkRequest& request) -> boost::asio::awaitable<http::Response> {
        const std::string xml_len = std::to_string(request.xml.size());
        const RouteCall call(req, "tavu_server::routes::chunk", "chunk", "chunk",
                             {{"xml_len", xml_len}});
        call.started({{"xml_len", xml_len}});
        // Mutable, since the captured text is moved on to the chunker; the job can therefore run
        // only once.
        auto job = [xml = std::move(request.xml), no_tables = request.disable_table_splitting,
                    branches = request.enable_branch_splitting]() mutable {
          return docx_chunker::chunk_docx_xml(std::move(xml), no_tables, branches);
        };
        auto error = [](std::string message) {
          return json_ok(api_types::chunk_response(Status::kError, {}, message));
        };
        // The chunks come by non-const reference so that each text is moved, not copied, into the
        // reply's type.
        auto on_value = [&](std::vector<docx_chunker::DocxChunk>& found, log::Fields& done) {
          std::vector<api_types::WordChunk> chunks;
          chunks.reserve(found.size());
          for (docx_chunker::DocxChunk& c : found) chunks.push_back({c.para_id, std::move(c.text)});
          done = {{"xml_len", xml_len}, {"chunk_count", std::to_string(chunks.size())}};
          return json_ok(api_types::chunk_response(Status::kSuccess, chunks, std::nullopt));
        };
        auto on_error = [&](const auto& e) { return call.fail(error, e.display()); };
        co_return co_await run_engine(call, job, error, on_value, on_error);
      });
}

}  // namespace chunk

}  // namespace tavu_server::routes
