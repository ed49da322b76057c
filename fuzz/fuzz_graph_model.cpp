// Feeds arbitrary bytes to every whole-body reader of the Graph records. Every read must end in a
// value or in a fault inside the input, and a value that the routes write back must read again to
// itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sharepoint/model/collections.hpp"
#include "cloud/sharepoint/model/drive_item.hpp"
#include "cloud/sharepoint/model/errors.hpp"
#include "cloud/sharepoint/model/permissions.hpp"
#include "cloud/sharepoint/model/sites.hpp"

namespace {

template <class T>
bool read_as(std::string_view input, T* out = nullptr) {
  auto r = base::json::read_json<T>(input);
  if (!r) {
    const base::json::Error& e = r.error().error;
    if (e.line == 0 || e.column > input.size()) std::abort();
    return false;
  }
  if (out != nullptr) *out = std::move(*r);
  return true;
}

template <class T>
void round_trip(std::string_view input) {
  T value;
  if (!read_as<T>(input, &value)) return;
  std::string written;
  base::json::write_json(written, value);
  T again;
  if (!read_as<T>(written, &again) || !(again == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sharepoint;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip<DriveItem>(input);
  round_trip<Site>(input);
  round_trip<SharePointUser>(input);
  round_trip<DriveItemVersion>(input);
  round_trip<Permission>(input);
  read_as<std::vector<DriveItem>>(input);
  read_as<CollectionResponse<DriveItem>>(input);
  read_as<CollectionResponse<DriveItemVersion>>(input);
  read_as<SitesCollectionResponse>(input);
  read_as<SearchEnvelope>(input);
  read_as<Envelope>(input);
  read_as<UploadSession>(input);
  read_as<InProgressBody>(input);
  read_as<GraphApiErrorResponse>(input);
  return 0;
}
