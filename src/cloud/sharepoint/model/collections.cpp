/*
 * Holds the tables that tie the JSON names of Graph's collection and search answers to C++ fields.
 * Each record_of() overload returns one table, built at compile time and shared by all callers.
 * All of them go through codec::object_record, so the array form of a record is refused.
 */
#include "cloud/sharepoint/model/collections.hpp"

#include "cloud/sharepoint/model/codec.hpp"

namespace sharepoint {

using base::json::member;
using base::json::Member;
using base::json::Record;
using P = base::json::Presence;

namespace {

// One template serves both item types, and each type gets a table of its own.
template <class T>
const Record<CollectionResponse<T>>& collection_record() {
  using C = CollectionResponse<T>;
  // The record keeps a span over this array, not a copy, so the array must be static; a local one
  // would leave the span dangling after the return. Only "value" is marked required, so an answer
  // without it is not taken for an empty page.
  static constexpr Member<C> kMembers[] = {
      member<&C::context>("@odata.context", P::kDefaulted),
      member<&C::next_link>("@odata.nextLink", P::kOptional),
      member<&C::value>("value", P::kRequired),
  };
  static constexpr auto r = codec::object_record("CollectionResponse", kMembers);
  return r;
}

}  // namespace

// The pointer serves only to choose the overload by type. It is unnamed and never read, so its
// value doesn't matter.
const Record<CollectionResponse<DriveItem>>& record_of(const CollectionResponse<DriveItem>*) {
  return collection_record<DriveItem>();
}

const Record<CollectionResponse<DriveItemVersion>>& record_of(
    const CollectionResponse<DriveItemVersion>*) {
  return collection_record<DriveItemVersion>();
}

// Unlike the collections above, "value" has a default here, and no next link is read.
const Record<SitesCollectionResponse>& record_of(const SitesCollectionResponse*) {
  static constexpr Member<SitesCollectionResponse> kMembers[] = {
      member<&SitesCollectionResponse::value>("value", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("SitesCollectionResponse", kMembers);
  return r;
}

const Record<Hit>& record_of(const Hit*) {
  static constexpr Member<Hit> kMembers[] = {
      member<&Hit::resource>("resource", P::kOptional),
  };
  static constexpr auto r = codec::object_record("Hit", kMembers);
  return r;
}

// Reads the hits alone; the total is listed in the table for Container.
const Record<HitsContainer>& record_of(const HitsContainer*) {
  static constexpr Member<HitsContainer> kMembers[] = {
      member<&HitsContainer::hits>("hits", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("HitsContainer", kMembers);
  return r;
}

const Record<SearchResponseItem>& record_of(const SearchResponseItem*) {
  static constexpr Member<SearchResponseItem> kMembers[] = {
      member<&SearchResponseItem::hits_containers>("hitsContainers", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("SearchResponseItem", kMembers);
  return r;
}

const Record<SearchEnvelope>& record_of(const SearchEnvelope*) {
  static constexpr Member<SearchEnvelope> kMembers[] = {
      member<&SearchEnvelope::value>("value", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("SearchEnvelope", kMembers);
  return r;
}

const Record<Container>& record_of(const Container*) {
  static constexpr Member<Container> kMembers[] = {
      member<&Container::total>("total", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("Container", kMembers);
  return r;
}

// Uses the same JSON name as SearchResponseItem, but fills a separate type.
const Record<Resp>& record_of(const Resp*) {
  static constexpr Member<Resp> kMembers[] = {
      member<&Resp::hits_containers>("hitsContainers", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("Resp", kMembers);
  return r;
}

const Record<Envelope>& record_of(const Envelope*) {
  static constexpr Member<Envelope> kMembers[] = {
      member<&Envelope::value>("value", P::kDefaulted),
  };
  static constexpr auto r = codec::object_record("Envelope", kMembers);
  return r;
}

// Both members are optional, so either can be absent without a fault.
const Record<NextLink>& record_of(const NextLink*) {
  static constexpr Member<NextLink> kMembers[] = {
      member<&NextLink::top>("top", P::kOptional),
      member<&NextLink::skip_token>("skip_token", P::kOptional),
  };
  static constexpr auto r = codec::object_record("NextLink", kMembers);
  return r;
}

// The names here are plain "context" and "next_link", not the "@odata." names that
// collection_record() uses, so this table does not match a raw Graph page.
const Record<ODataLinks>& record_of(const ODataLinks*) {
  static constexpr Member<ODataLinks> kMembers[] = {
      member<&ODataLinks::context>("context", P::kDefaulted),
      member<&ODataLinks::next_link>("next_link", P::kOptional),
  };
  static constexpr auto r = codec::object_record("ODataLinks", kMembers);
  return r;
}

}  // namespace sharepoint
