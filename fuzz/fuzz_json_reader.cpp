// Feeds arbitrary bytes to the JSON reader, alone, under the typed payload readers and an untagged
// choice, and to the query decoder. Every read must end in a value or in a fault, and a fault of
// the reader must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_reader.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/query.hpp"
#include "server/api_types/reader.hpp"

namespace {

void check_position(const base::json::Error& e, std::string_view input) {
  if (e.line == 0 || e.column > input.size()) std::abort();
}

template <class T>
void read_as(std::string_view input) {
  auto r = api_types::read_json<T>(input);
  if (!r) {
    check_position(r.error().error, input);
    (void)api_types::reject_fault(r.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  base::json::Reader reader(input);
  auto skipped = reader.skip();
  if (skipped) skipped = reader.end();
  if (!skipped) check_position(skipped.error(), input);
  read_as<api_types::LintCheckRequest>(input);
  read_as<api_types::NotationUnifyCheckRequest>(input);
  read_as<api_types::NotationUnifyRulesRequest>(input);
  read_as<api_types::search::SearchRequest>(input);
  read_as<api_types::FindNumberingsRequest>(input);
  read_as<api_types::PlanReferenceRenumberingRequest>(input);
  auto choice =
      api_types::read_untagged<api_types::search::SearchRequest, api_types::LintCheckRequest>(
          "Choice", input);
  if (!choice && choice.error().error.category != base::json::Category::kData) {
    check_position(choice.error().error, input);
  }
  (void)api_types::parse_form_pairs(input);
  return 0;
}
