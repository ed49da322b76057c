// Feeds arbitrary bytes to the whole-body readers of the Box records. Every read must end in a
// record or in an error positioned inside the input; a record that reads must write out as text
// that reads back to an equal record, and a model record must read equal from the parsed tree of
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cloud/box_client/box_model.hpp"

namespace {

using namespace cloud::box_client;

template <class T>
void read_as(std::string_view input) {
  auto r = read_body<T>(input);
  if (!r) {
    if (r.error().line == 0 || r.error().column > input.size()) std::abort();
    return;
  }
  std::string out;
  write_record(out, *r);
  auto again = read_body<T>(out);
  if (!again || !(*again == *r)) std::abort();
  if (record_of(static_cast<const T*>(nullptr)).extra == nullptr) return;
  auto tree = base::json::read_json<base::json::Value>(input, base::json::Forms::kDebug);
  if (!tree) std::abort();
  auto taken = base::json::take_json<T>(tree->tree());
  if (!taken || !(*taken == *r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  read_as<BoxItemEntry>(input);
  read_as<BoxFolderItemsPage>(input);
  read_as<BoxSearchItemsPage>(input);
  read_as<BoxFileVersionsPage>(input);
  read_as<BoxUser>(input);
  read_as<BoxApiErrorResponse>(input);
  read_as<FileRepresentationsResponse>(input);
  read_as<RepresentationEntryDto>(input);
  return 0;
}
