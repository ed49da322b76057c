/*
 * Opens the archive from memory, vets what its directory says about entry 0, and inflates that
 * entry only once every check has passed. Encrypted, oversized or otherwise compressed entries are
 * therefore refused before any content is read. After reading, the delivered length is held
 * against the declared one. Each refusal leaves through one lambda that puts "zip: " before the
 * cause.
 */
#include "legal/kirto_core/zip_util.hpp"

#include <zip.h>

#include <string_view>

#include "base/zip.hpp"

namespace kirto_core::zip_util {

base::expected<ZipEntry, std::string> read_zip(std::span<const uint8_t> archive) {
  using Kind = base::zip::Error::Kind;
  auto fail = [](std::string why) { return base::unexpected("zip: " + std::move(why)); };
  if (archive.empty()) return fail("the archive is empty");

  const std::string_view bytes(reinterpret_cast<const char*>(archive.data()), archive.size());
  // Only entry 0 is ever read, so the cap for the total can equal the cap for one entry.
  auto za = base::zip::Archive::open(
      bytes, {.max_entry_bytes = kMaxEntryBytes, .max_total_bytes = kMaxEntryBytes});
  if (!za) {
    if (za.error().kind == Kind::kTooManyEntries)
      return fail("the archive has " + za.error().message);
    return fail("not a readable archive: " + za.error().message);
  }
  if (za->size() == 0) return fail("the archive has no entry");
  auto st = za->info(0);
  if (!st) return fail("the first entry is damaged: " + st.error().message);
  if (st->encrypted) return fail("the first entry is encrypted");
  // An entry whose method is not given is refused like one with a foreign method.
  if (!st->method || (*st->method != ZIP_CM_STORE && *st->method != ZIP_CM_DEFLATE)) {
    return fail("the first entry uses a compression method other than stored and deflate");
  }
  // A missing size is refused here as well, which is what makes the later dereferences of
  // declared_size valid.
  if (!st->declared_size || *st->declared_size > kMaxEntryBytes) {
    return fail("the first entry is larger than " + std::to_string(kMaxEntryBytes) + " bytes");
  }
  if (!st->name) return fail("the first entry has no readable name");

  auto content = za->read(0);
  if (!content) {
    switch (content.error().kind) {
      case Kind::kOpenEntry:
        return fail("cannot open the first entry: " + content.error().message);
      case Kind::kEntryTooLarge:  // beyond the cap, which the declared size is within
      case Kind::kTotalTooLarge:
        return fail("the first entry is longer than its declared size");
      default:
        return fail("reading the first entry failed: " + content.error().message);
    }
  }
  // Content that comes back without an error can still differ in length, so both directions are
  // compared.
  if (content->size() < *st->declared_size)
    return fail("the first entry ends before its declared size");
  if (content->size() > *st->declared_size)
    return fail("the first entry is longer than its declared size");
  return ZipEntry{std::move(*st->name), std::move(*content)};
}

}  // namespace kirto_core::zip_util
