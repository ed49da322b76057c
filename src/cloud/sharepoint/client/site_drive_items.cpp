// Folder creation, renaming, moving and deletion, check-out and check-in, sharing links.
#include "base/json.hpp"
#include "base/log.hpp"
#include "cloud/sharepoint/client/site_drive.hpp"
#include "cloud/sharepoint/client/site_drive_internal.hpp"

namespace sharepoint::client {

namespace asio = boost::asio;
namespace log = base::log;
using detail::Answer;
using detail::in_span;
using site_drive::kTarget;

namespace {

// Pushed onto a call only where that call carries a body, so a POST without one gets no content
// type from here.
const http::Header kJson{"Content-Type", "application/json"};

using base::json::member;
using base::json::Member;
using base::json::member_or_absent;
using base::json::Record;
using P = base::json::Presence;

// The request bodies, each member left out when it has nothing.
struct IdRef {
  // Nested inside the update body to name a new parent: the id "p9" is written as
  // {"parentReference":{"id":"p9"}}.
  std::string id;
};
// A PATCH changes what it names and leaves the rest of the item alone, so a member that was not
// asked for has to be missing from the text and not sent empty.
struct UpdateBody {
  std::optional<std::string> name;
  std::optional<IdRef> parent_reference;
};
// Filled only when the caller gave a kind or a comment; otherwise checkin_file sends no body at
// all.
struct CheckinBody {
  std::optional<std::string> check_in_as;
  std::optional<std::string> comment;
};
// Scope and type are plain strings because create_sharing_link resolves both, defaults included,
// before it fills this. They therefore appear in every request, while the other two depend on the
// caller.
struct SharingLinkBody {
  std::optional<std::string> expiration_date_time;
  std::optional<std::string> password;
  std::string scope;
  std::string type;
};

// The unnamed pointer only selects the overload by its type and is not read. The table and the
// record are static, so the returned reference outlives the call; the same holds for the overloads
// below.
const Record<IdRef>& record_of(const IdRef*) {
  static constexpr Member<IdRef> kMembers[] = {member<&IdRef::id>("id", P::kRequired)};
  static constexpr Record<IdRef> r{"IdRef", kMembers};
  return r;
}

// member_or_absent drops the key when the optional is empty, while a present but empty text is
// still written: name "" with parent "p9" gives {"name":"","parentReference":{"id":"p9"}}.
const Record<UpdateBody>& record_of(const UpdateBody*) {
  static constexpr Member<UpdateBody> kMembers[] = {
      member_or_absent<&UpdateBody::name>("name", P::kOptional),
      member_or_absent<&UpdateBody::parent_reference>("parentReference", P::kOptional),
  };
  static constexpr Record<UpdateBody> r{"UpdateBody", kMembers};
  return r;
}

const Record<CheckinBody>& record_of(const CheckinBody*) {
  static constexpr Member<CheckinBody> kMembers[] = {
      member_or_absent<&CheckinBody::check_in_as>("checkInAs", P::kOptional),
      member_or_absent<&CheckinBody::comment>("comment", P::kOptional),
  };
  static constexpr Record<CheckinBody> r{"CheckinBody", kMembers};
  return r;
}

// The two optional members vanish when unset, and scope and type are required. The password passes
// through here into the request body, so this text must not be logged.
const Record<SharingLinkBody>& record_of(const SharingLinkBody*) {
  static constexpr Member<SharingLinkBody> kMembers[] = {
      member_or_absent<&SharingLinkBody::expiration_date_time>("expirationDateTime", P::kOptional),
      member_or_absent<&SharingLinkBody::password>("password", P::kOptional),
      member<&SharingLinkBody::scope>("scope", P::kRequired),
      member<&SharingLinkBody::type>("type", P::kRequired),
  };
  static constexpr Record<SharingLinkBody> r{"SharingLinkBody", kMembers};
  return r;
}

// Serves files and folders alike. The callers check beforehand that at least one value is present,
// since two empty optionals would leave nothing to change. Presence decides here too: an empty
// parent_id still produces a parentReference.
std::string update_body(const std::optional<std::string>& name,
                        const std::optional<std::string>& parent_id) {
  UpdateBody body{name, std::nullopt};
  if (parent_id) body.parent_reference = IdRef{*parent_id};
  return base::json::json_text(body);
}

// The enumerator's value is the index, so the texts must stay in the order of SharingLinkScope:
// Users is 2 and gives "users". A new scope needs its text added at the same position.
std::string_view scope_text(SharingLinkScope scope) {
  static constexpr std::string_view kTexts[] = {"anonymous", "organization", "users"};
  return kTexts[static_cast<int>(scope)];
}

// An empty optional compares unequal to Edit, so a missing type falls to "view" without a check of
// its own.
std::string_view type_text(std::optional<SharingLinkType> type) {
  return type == SharingLinkType::Edit ? "edit" : "view";
}

}  // namespace

namespace site_drive {

// Returns as soon as an answer is there, whatever its status, because the callers read it
// differently: check-out and check-in only need success, while a sharing link needs the Permission
// in the body.
asio::awaitable<Result<Answer>> post_drive_item_action(const SiteDrive& drive,
                                                       std::string_view item_id,
                                                       std::string_view action,
                                                       const std::optional<std::string>& body,
                                                       const log::Span& span) {
  // Id and action are encoded separately, so a "/" inside the id becomes "%2F" and cannot add a
  // path level. An id that cannot stand as a segment, such as "..", ends the operation before
  // anything is sent.
  auto id = detail::segment(item_id);
  if (!id) co_return base::unexpected(std::move(id).error());
  auto verb = detail::segment(action);
  if (!verb) co_return base::unexpected(std::move(verb).error());
  auto url = drive.drive_url("items/" + *id + "/" + *verb);
  if (!url) co_return base::unexpected(std::move(url).error());
  detail::Call call;
  call.method = "POST";
  call.url = std::move(*url);
  if (body) {
    call.body = *body;
    call.headers.push_back(kJson);
  }
  auto answer = co_await detail::send(drive.connection(), detail::Profile::kPlain, call);
  // Only a request that got no answer ends up here. An error status from Graph is an answer, and
  // the caller's reader turns it into an error.
  if (!answer) {
    // The span is entered just for this synchronous lambda and not held across a co_await, so the
    // failure record lands in the span of the public operation that called.
    co_return base::unexpected(in_span(span, [&] {
      return request_failed("post_drive_item_action request failed", answer.error(),
                            {{"item_id", std::string(item_id)}, {"action", std::string(action)}});
    }));
  }
  co_return std::move(*answer);
}

// The shared end of both rename_or_move operations, which have already checked and serialised
// their update. The PATCH body is sent as given.
asio::awaitable<Result<DriveItem>> patch_drive_item(const SiteDrive& drive,
                                                    std::string_view item_id,
                                                    const std::string& body,
                                                    const log::Span& span) {
  // The last argument turns off the special meaning of "root", which applies only to a parent
  // folder.
  auto path = item_path(item_id, "", false);
  if (!path) co_return base::unexpected(std::move(path).error());
  auto url = drive.drive_url(*path);
  if (!url) co_return base::unexpected(std::move(url).error());
  detail::Call call;
  call.method = "PATCH";
  call.url = std::move(*url);
  call.headers.push_back(kJson);
  call.body = body;
  auto answer = co_await detail::send(drive.connection(), detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return request_failed("patch_drive_item request failed", answer.error(),
                            {{"item_id", std::string(item_id)}});
    }));
  }
  // The reader takes the answer by reference, so it is awaited here, while this frame still holds
  // the answer.
  co_return co_await read_drive_item_response(*answer, span);
}

// Without if_match the DELETE applies to the item in whatever state it is. With an eTag Graph
// carries it out only while the item still has that tag, and otherwise its 412 comes back as an
// error through check_empty_response.
asio::awaitable<Result<void>> delete_drive_item(const SiteDrive& drive, std::string_view item_id,
                                                std::optional<std::string_view> if_match,
                                                const log::Span& span) {
  auto path = item_path(item_id, "", false);
  if (!path) co_return base::unexpected(std::move(path).error());
  auto url = drive.drive_url(*path);
  if (!url) co_return base::unexpected(std::move(url).error());
  detail::Call call;
  call.method = "DELETE";
  call.url = std::move(*url);
  // The eTag goes out exactly as Graph gave it, surrounding quotes included, because the quotes
  // are part of the tag.
  if (if_match) call.headers.push_back({"If-Match", std::string(*if_match)});
  auto answer = co_await detail::send(drive.connection(), detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return request_failed("delete_drive_item request failed", answer.error(),
                            {{"item_id", std::string(item_id)}});
    }));
  }
  co_return co_await check_empty_response(*answer, span);
}

}  // namespace site_drive

// Parent, URL and body are settled first, so a parent id that is refused costs no request. The new
// folder comes back as the DriveItem in Graph's answer.
SiteDrive::Op<DriveItem> SiteDrive::create_folder(std::string_view parent_id, std::string_view name,
                                                  ConflictBehavior conflict_behavior) const {
  // The span carries just the conflict behaviour; parent id and name are added to the failure
  // event below.
  const auto span =
      log::Span::open(log::Level::Info, kTarget, "create_folder",
                      {{"conflict_behavior", std::string(log_name(conflict_behavior))}});
  // Here "root" is allowed and leads to root/children. The match is exact: "root " with a trailing
  // space is an item id and gives items/root%20/children.
  auto path = site_drive::item_path(parent_id, "/children", true);
  if (!path) co_return base::unexpected(std::move(path).error());
  auto url = drive_url(*path);
  if (!url) co_return base::unexpected(std::move(url).error());
  // The empty "folder" object is what makes the new item a folder. Both variable texts go through
  // json_string, so the name Q&A "2024" is written as "Q&A \"2024\"" and cannot break out of its
  // string.
  const std::string body = "{\"@microsoft.graph.conflictBehavior\":" +
                           detail::json_string(wire_text(conflict_behavior)) +
                           ",\"folder\":{},\"name\":" + detail::json_string(name) + "}";
  detail::Call call;
  call.method = "POST";
  call.url = std::move(*url);
  call.headers.push_back(kJson);
  call.body = body;
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return site_drive::request_failed(
          "create_folder request failed", answer.error(),
          {{"parent_id", std::string(parent_id)}, {"name", std::string(name)}});
    }));
  }
  co_return co_await site_drive::read_drive_item_response(*answer, span);
}

SiteDrive::Op<DriveItem> SiteDrive::rename_or_move_file(std::string_view item_id,
                                                        const FileUpdate& update) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "rename_or_move_file");
  // Tests presence and not content: an update with just the name "" passes and is sent as
  // {"name":""}, while one with neither member is refused without a request.
  if (!update.name && !update.parent_id) {
    co_return base::unexpected(
        SharePointError::http("empty FileUpdate: name or parent_id is required"));
  }
  const std::string body = update_body(update.name, update.parent_id);
  co_return co_await site_drive::patch_drive_item(*this, item_id, body, span);
}

// Takes the same path as the file variant; the separate update type shows up in the span name and
// in the error text.
SiteDrive::Op<DriveItem> SiteDrive::rename_or_move_folder(std::string_view item_id,
                                                          const FolderUpdate& update) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "rename_or_move_folder");
  if (!update.name && !update.parent_id) {
    co_return base::unexpected(
        SharePointError::http("empty FolderUpdate: name or parent_id is required"));
  }
  const std::string body = update_body(update.name, update.parent_id);
  co_return co_await site_drive::patch_drive_item(*this, item_id, body, span);
}

// Sends no If-Match, so the file goes whatever its current eTag is.
SiteDrive::Op<void> SiteDrive::delete_file(std::string_view item_id) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "delete_file");
  in_span(span, [&] {
    log::debug(kTarget, "Deleting DriveItem (file)", {{"item_id", std::string(item_id)}});
  });
  co_return co_await site_drive::delete_drive_item(*this, item_id, std::nullopt, span);
}

// The recursive case is a single DELETE. The other is a GET, a check of the child count and then a
// DELETE tied to the eTag that the GET returned.
SiteDrive::Op<void> SiteDrive::delete_folder(std::string_view item_id, bool recursive) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "delete_folder",
                                    {{"recursive", recursive ? "true" : "false"}});
  in_span(span, [&] {
    log::debug(kTarget, "Deleting DriveItem (folder)", {{"item_id", std::string(item_id)}});
  });
  // Graph removes a folder together with its contents, so there are no children to walk through
  // and nothing to look at first.
  if (recursive)
    co_return co_await site_drive::delete_drive_item(*this, item_id, std::nullopt, span);

  // Look first: a folder that holds items stays, and the DELETE removes only the folder that
  // was looked at (Graph answers 412 when it changed in between).
  auto path = site_drive::item_path(item_id, "", false);
  if (!path) co_return base::unexpected(std::move(path).error());
  auto url = drive_url(*path);
  if (!url) co_return base::unexpected(std::move(url).error());
  // The method is left at its default, which makes this request a GET.
  detail::Call call;
  call.url = std::move(*url);
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return site_drive::request_failed("delete_drive_item request failed", answer.error(),
                                        {{"item_id", std::string(item_id)}});
    }));
  }
  // An error status ends the operation here, so a folder that is not found leads to no DELETE.
  auto item = co_await site_drive::read_drive_item_response(*answer, span);
  if (!item) co_return base::unexpected(std::move(item).error());
  // The folder part is present only for folders, so the id of a file passes this check and is
  // deleted. A count of 4 stops here with FolderNotEmpty, and a count of 0 goes on.
  if (item->folder && item->folder->child_count > 0) {
    co_return base::unexpected(SharePointError::folder_not_empty(item->folder->child_count));
  }
  // if_match only borrows the tag's text. That holds because item stays in this frame until the
  // awaited DELETE has finished.
  std::optional<std::string_view> if_match;
  if (!item->e_tag.empty()) if_match = item->e_tag;
  co_return co_await site_drive::delete_drive_item(*this, item_id, if_match, span);
}

SiteDrive::Op<void> SiteDrive::checkout_file(std::string_view item_id) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "checkout_file");
  in_span(span, [&] {
    log::debug(kTarget, "Checking out DriveItem", {{"item_id", std::string(item_id)}});
  });
  // An empty optional makes the shared POST leave out both the body and the content type.
  const std::optional<std::string> no_body;
  auto answer =
      co_await site_drive::post_drive_item_action(*this, item_id, "checkout", no_body, span);
  if (!answer) co_return base::unexpected(std::move(answer).error());
  co_return co_await site_drive::check_empty_response(*answer, span);
}

// An absent kind and an absent comment are each left out of the request, so Graph's own defaults
// apply to them.
SiteDrive::Op<void> SiteDrive::checkin_file(std::string_view item_id,
                                            std::optional<std::string_view> comment,
                                            std::optional<CheckInAs> check_in_as) const {
  // The span shows the kind as "None", "Some(Minor)" or "Some(Published)", and of the comment only
  // whether there is one, so its text stays out of the log.
  std::string kind = "None";
  if (check_in_as) kind = *check_in_as == CheckInAs::Minor ? "Some(Minor)" : "Some(Published)";
  const auto span =
      log::Span::open(log::Level::Info, kTarget, "checkin_file",
                      {{"check_in_as", kind}, {"has_comment", comment ? "true" : "false"}});
  in_span(span, [&] {
    log::debug(kTarget, "Checking in DriveItem", {{"item_id", std::string(item_id)}});
  });
  // Stays empty when neither argument is given, and the POST then has no body. Minor without a
  // comment gives {"checkInAs":"minor"}; a present but empty comment is still sent.
  std::optional<std::string> body;
  if (check_in_as || comment) {
    CheckinBody fields;
    if (check_in_as) fields.check_in_as = *check_in_as == CheckInAs::Minor ? "minor" : "published";
    if (comment) fields.comment = std::string(*comment);
    body = base::json::json_text(fields);
  }
  auto answer = co_await site_drive::post_drive_item_action(*this, item_id, "checkin", body, span);
  if (!answer) co_return base::unexpected(std::move(answer).error());
  co_return co_await site_drive::check_empty_response(*answer, span);
}

// With default options the body is {"scope":"anonymous","type":"view"}, a view link for anybody
// who holds it.
SiteDrive::Op<Permission> SiteDrive::create_sharing_link(std::string_view item_id,
                                                         const SharingLinkOptions& options) const {
  const auto span = log::Span::open(log::Level::Info, kTarget, "create_sharing_link");
  in_span(span, [&] {
    // Only the item id is logged, since the options may hold a password.
    log::debug(kTarget, "Creating sharing link", {{"item_id", std::string(item_id)}});
  });
  const std::optional<std::string> body = base::json::json_text(SharingLinkBody{
      options.expiration_date_time, options.password, std::string(scope_text(options.scope)),
      std::string(type_text(options.link_type))});
  auto answer =
      co_await site_drive::post_drive_item_action(*this, item_id, "createLink", body, span);
  if (!answer) co_return base::unexpected(std::move(answer).error());
  // A success status is not enough here: the body must also read as a Permission, or the call
  // fails with a parse error.
  co_return co_await site_drive::read_record_response<Permission>(*answer, span,
                                                                  "Failed to parse Permission: ");
}

SiteDrive::Op<void> SiteDrive::delete_sharing_link(std::string_view item_id,
                                                   std::string_view permission_id) const {
  // Copied once because the same fields serve the debug record now and the failure record after
  // the request.
  const log::Fields ids{{"item_id", std::string(item_id)},
                        {"permission_id", std::string(permission_id)}};
  const auto span = log::Span::open(log::Level::Info, kTarget, "delete_sharing_link");
  in_span(span, [&] { log::debug(kTarget, "Deleting sharing link permission", ids); });
  // Both ids are encoded and checked before the request is built, so if either is refused nothing
  // is sent. The path goes below the item, which is why delete_drive_item cannot be used.
  auto item = detail::segment(item_id);
  if (!item) co_return base::unexpected(std::move(item).error());
  auto permission = detail::segment(permission_id);
  if (!permission) co_return base::unexpected(std::move(permission).error());
  auto url = drive_url("items/" + *item + "/permissions/" + *permission);
  if (!url) co_return base::unexpected(std::move(url).error());
  detail::Call call;
  call.method = "DELETE";
  call.url = std::move(*url);
  auto answer = co_await detail::send(connection_, detail::Profile::kPlain, call);
  if (!answer) {
    co_return base::unexpected(in_span(span, [&] {
      return site_drive::request_failed("delete_sharing_link request failed", answer.error(), ids);
    }));
  }
  co_return co_await site_drive::check_empty_response(*answer, span);
}

}  // namespace sharepoint::client
