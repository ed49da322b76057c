// Graph's list and search replies, only read, and the paging record that the /sharepoint list
// replies write beside their items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "cloud/sharepoint/model/drive_item.hpp"
#include "cloud/sharepoint/model/sites.hpp"

namespace sharepoint {

// One page of a Graph list; read for drive items and for versions.
template <class T>
struct CollectionResponse {
  std::string context;  // empty when Graph sent none
  std::optional<std::string> next_link;
  std::vector<T> value;

  friend bool operator==(const CollectionResponse&, const CollectionResponse&) = default;
};

struct SitesCollectionResponse {
  std::vector<Site> value;

  friend bool operator==(const SitesCollectionResponse&, const SitesCollectionResponse&) = default;
};

// A /search/query reply as read for its hits.
struct Hit {
  std::optional<DriveItem> resource;

  friend bool operator==(const Hit&, const Hit&) = default;
};
struct HitsContainer {
  std::vector<Hit> hits;

  friend bool operator==(const HitsContainer&, const HitsContainer&) = default;
};
struct SearchResponseItem {
  std::vector<HitsContainer> hits_containers;

  friend bool operator==(const SearchResponseItem&, const SearchResponseItem&) = default;
};
struct SearchEnvelope {
  std::vector<SearchResponseItem> value;

  friend bool operator==(const SearchEnvelope&, const SearchEnvelope&) = default;
};

// The same reply as read for its totals.
struct Container {
  uint64_t total = 0;

  friend bool operator==(const Container&, const Container&) = default;
};
struct Resp {
  std::vector<Container> hits_containers;

  friend bool operator==(const Resp&, const Resp&) = default;
};
struct Envelope {
  std::vector<Resp> value;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// Where a listing continues: the `$top` and `$skiptoken` texts of Graph's next-page link.
struct NextLink {
  std::optional<std::string> top;
  std::optional<std::string> skip_token;

  friend bool operator==(const NextLink&, const NextLink&) = default;
};

// {"context":…,"next_link":…}
struct ODataLinks {
  std::string context;
  std::optional<NextLink> next_link;

  friend bool operator==(const ODataLinks&, const ODataLinks&) = default;
};

const base::json::Record<CollectionResponse<DriveItem>>& record_of(
    const CollectionResponse<DriveItem>*);
const base::json::Record<CollectionResponse<DriveItemVersion>>& record_of(
    const CollectionResponse<DriveItemVersion>*);
const base::json::Record<SitesCollectionResponse>& record_of(const SitesCollectionResponse*);
const base::json::Record<Hit>& record_of(const Hit*);
const base::json::Record<HitsContainer>& record_of(const HitsContainer*);
const base::json::Record<SearchResponseItem>& record_of(const SearchResponseItem*);
const base::json::Record<SearchEnvelope>& record_of(const SearchEnvelope*);
const base::json::Record<Container>& record_of(const Container*);
const base::json::Record<Resp>& record_of(const Resp*);
const base::json::Record<Envelope>& record_of(const Envelope*);
const base::json::Record<NextLink>& record_of(const NextLink*);
const base::json::Record<ODataLinks>& record_of(const ODataLinks*);

}  // namespace sharepoint
