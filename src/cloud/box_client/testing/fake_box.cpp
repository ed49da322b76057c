/*
 * Acts as a small in-memory Box account behind two HTTP peers, so that a client can be run against
 * real requests and answers. The API peer hands a request to dispatch, which tries the rejected
 * tokens, then the scripted handlers, then the account itself. The content peer goes to
 * content_port, which serves bytes that the API peer redirected to and refuses a bearer header.
 * Both work on the items held in Impl under one mutex, and the FakeBox methods seed and inspect
 * that same state, so a change made by a request is visible to the test and the other way round.
 */
#include "cloud/box_client/testing/fake_box.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace cloud::box_client::testing {

using nlohmann::json;

namespace {

// One fixed time stands in for creation and modification times, so answers repeat exactly from run
// to run. It is also the lock expiry when a request gives none.
constexpr std::string_view kStamp = "2024-04-01T09:00:00-07:00";

// Returns -1 for a character that is not a hex digit, which percent_decode uses to leave a broken
// escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one piece of an address that has already been split. Plus means a space in a query but
// is an ordinary character in a path, hence the flag.
std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be hex, otherwise the percent sign is copied literally: "%2F"
    // becomes "/", while "%2" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else if (plus_as_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The decoded segments of a raw path: "/2.0/folders/a%2Fb" → {"2.0", "folders", "a/b"}.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  // The leading slash is skipped so that it does not yield an empty first segment.
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  // The bound is inclusive so that a trailing slash yields an empty last segment: "/a/" gives
  // {"a", ""}. The routes compare segment counts, so "/2.0/folders/" has three segments, not two.
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string_view raw =
        path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // Decoding comes after the split; done earlier, an encoded slash inside an id would break that
    // id into two segments.
    out.push_back(percent_decode(raw, false));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

json user_mini() {
  return {
      {"type", "user"}, {"id", "11446498"}, {"name", "Aaron Levie"}, {"login", "ceo@example.com"}};
}

}  // namespace

// Splits on "&" and the first "=" before decoding, so encoded separators stay inside their value.
// Order and duplicates are kept, and a name without "=" gets an empty value: "?a=1&b" gives
// {"a","1"}, {"b",""}.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// The first pair with the name wins. An absent name gives nullopt while "name=" gives an empty
// string, a difference that matters to callers using value_or: their default covers only the
// absent case.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  for (auto& [k, v] : query_pairs(target)) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The account's state and its request handling. The helpers below dispatch and content_port expect
// the mutex to be held already and do not take it themselves.
struct FakeBox::Impl {
  struct Item {
    std::string id;
    std::string type;  // "file" or "folder"
    std::string name;
    std::string parent_id;
    std::string content;
    std::vector<FakeRepresentation> reps;
    // Creation rank used for sorting. The map is ordered by id as text, where "10" comes before
    // "9", so it cannot give listing order.
    uint64_t order = 0;
    // A version's id is its position here plus one, so uploading new content shifts them: what was
    // "7-v1" becomes "7-v2".
    std::vector<std::string> versions;  // earlier contents, newest first
    json lock;                          // null when unlocked
    json shared_link;
  };

  http::testing::FakePeer api;
  http::testing::FakePeer content;
  // Guards the items, counters, tokens, scripts, delivery settings and uploads. It is not
  // recursive, so code reached from account or content_port must not lock it again.
  mutable std::mutex mutex;
  std::map<std::string, Item> items;
  uint64_t next_order = 0;
  // Source of ids for folders and files created by requests: "1000", then "1001". Ids seeded
  // through add_folder and add_file do not advance it.
  uint64_t next_id = 1000;
  std::vector<std::string> rejected_tokens;
  struct Script {
    std::string method;
    std::string path;
    PeerHandler handler;
  };
  std::vector<Script> scripts;
  // Delivery settings read by deliver and file_content; a piece of 0 means the body goes out
  // whole.
  uint64_t content_piece = 0;
  bool content_redirect = false;
  std::vector<FakeUpload> uploads;

  // The root folder must exist from the start, because creating an item looks its parent up and
  // answers 404 when it is missing.
  Impl() { items["0"] = make("0", "folder", "All Files", "", ""); }

  // Takes the next creation rank, so an item seeded again under the same id moves to the end of
  // its folder's listing.
  Item make(std::string id, std::string type, std::string name, std::string parent,
            std::string content) {
    Item it;
    it.id = std::move(id);
    it.type = std::move(type);
    it.name = std::move(name);
    it.parent_id = std::move(parent);
    it.content = std::move(content);
    it.order = next_order++;
    return it;
  }

  // ---- items as JSON ----

  json mini(const Item& it) const {
    json j = {
        {"type", it.type}, {"id", it.id}, {"sequence_id", "0"}, {"etag", "0"}, {"name", it.name}};
    if (it.type == "file") {
      j["sha1"] = sha1_of(it);
      j["file_version"] = {{"type", "file_version"}, {"id", "v" + it.id}, {"sha1", sha1_of(it)}};
    }
    return j;
  }

  static std::string sha1_of(const Item& it) {
    // not a real digest: a stable stand-in that changes with the content
    return std::to_string(std::hash<std::string>{}(it.content));
  }

  // The complete form answered for a single item, built on top of mini. Members that are not set,
  // such as a lock or shared link, are left out rather than sent as null.
  json full(const Item& it) const {
    json j = mini(it);
    j["created_at"] = kStamp;
    j["modified_at"] = kStamp;
    j["created_by"] = user_mini();
    j["modified_by"] = user_mini();
    j["owned_by"] = user_mini();
    j["item_status"] = "active";
    j["description"] = "";
    j["size"] = it.type == "file" ? it.content.size() : 0;
    // The root has an explicit null parent, whereas an item whose parent is not in the map gets no
    // "parent" member at all.
    if (it.id == "0") {
      j["parent"] = nullptr;
    } else if (auto p = items.find(it.parent_id); p != items.end()) {
      j["parent"] = mini(p->second);
    }
    if (it.type == "file") {
      // The current content counts as one more than the earlier ones: with two earlier versions it
      // is "3", and version_json numbers those "2" and "1".
      j["version_number"] = std::to_string(it.versions.size() + 1);
      // Text after the last dot, so "a.tar.gz" gives "gz". Without a dot the substring starts at
      // the end of the name and is empty.
      j["extension"] = it.name.substr(
          it.name.rfind('.') == std::string::npos ? it.name.size() : it.name.rfind('.') + 1);
      if (!it.lock.is_null()) j["lock"] = it.lock;
      if (!it.shared_link.is_null()) j["shared_link"] = it.shared_link;
    }
    return j;
  }

  // Direct children, oldest first. The pointers lead into the map's nodes, which stay put when
  // other items are added or erased, so each is good until its own item is erased.
  std::vector<const Item*> children(const std::string& folder) const {
    std::vector<const Item*> out;
    for (auto& [id, it] : items) {
      if (it.parent_id == folder && id != "0") out.push_back(&it);
    }
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->order < b->order; });
    return out;
  }

  // ---- dispatch ----

  Reply dispatch(const RecordedRequest& r, const std::string& api_origin) {
    PeerHandler scripted;
    {
      std::lock_guard lock(mutex);
      for (const std::string& t : rejected_tokens) {
        if (r.header("Authorization") == "Bearer " + t) {
          return error_reply(401, "unauthorized", "Unauthorized")
              .with_header("WWW-Authenticate", "Bearer realm=\"Service\", error=\"invalid_token\"");
        }
      }
      // Searched from the newest script back, so a later one overrides an earlier one that also
      // matches.
      for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        const bool wild = it->path.size() >= 2 && it->path.ends_with("/*");
        const bool hit =
            wild ? r.path.starts_with(it->path.substr(0, it->path.size() - 1)) : r.path == it->path;
        if (it->method == r.method && hit) {
          scripted = it->handler;
          break;
        }
      }
    }
    // The handler was copied out and runs after the lock is released, so it may call FakeBox
    // methods that lock the mutex. An exception it throws is not turned into a 400 here.
    if (scripted) return scripted(r);
    std::lock_guard lock(mutex);
    // The account code relies on this catch instead of checking every member and number:
    // std::stoull on "abc" or get<std::string>() on a null throws and ends up as a 400.
    try {
      return account(r, api_origin);
    } catch (const std::exception& e) {
      // a request the account cannot read (a number that is not one, a member of another type)
      return error_reply(400, "bad_request", e.what());
    }
  }

  Reply not_found() const { return error_reply(404, "not_found", "Not Found"); }

  // Routes by decoded segments and method. Upload paths begin with "api" and are matched first,
  // since anything not under "2.0" is turned away further down.
  Reply account(const RecordedRequest& r, const std::string& origin) {
    const auto seg = segments(r.path);
    if (seg.size() >= 3 && seg[0] == "api" && seg[1] == "2.0" && r.method == "POST") {
      return upload(r, seg);
    }
    // Representation bytes live on the other peer. The raw target is passed on unchanged, so its
    // encoding and query survive the redirect.
    if (seg.size() >= 1 && seg[0] == "reps") return Reply::redirect(content.url(r.target));
    if (seg.size() < 2 || seg[0] != "2.0") return not_found();
    if (seg[1] == "users" && seg.size() == 3 && seg[2] == "me" && r.method == "GET") {
      json u = {{"type", "user"},
                {"id", "11446498"},
                {"name", "Aaron Levie"},
                {"login", "ceo@example.com"},
                {"avatar_url", origin + "/avatar"},
                {"space_used", 1237009912}};
      return Reply::json(u.dump());
    }
    if (seg[1] == "folders") return folders(r, seg);
    if (seg[1] == "files" && seg.size() == 3 && r.method == "GET") {
      return file_get(r, seg[2], origin);
    }
    if (seg[1] == "files" && seg.size() == 3 && r.method == "PUT") return file_put(r, seg[2]);
    if (seg[1] == "files" && seg.size() == 3 && r.method == "DELETE") {
      // file() is null for a folder too, so a folder cannot be deleted through the files route.
      if (file(seg[2]) == nullptr) return not_found();
      items.erase(seg[2]);
      return Reply::text("", 204);
    }
    if (seg[1] == "files" && seg.size() == 4 && seg[3] == "content" && r.method == "GET") {
      return file_content(r, seg[2]);
    }
    if (seg[1] == "files" && seg.size() == 4 && seg[3] == "versions" && r.method == "GET") {
      return versions(r, seg[2]);
    }
    // Covers both upload checks; preflight tells a new file from a new version by the number of
    // segments.
    if (seg[1] == "files" && r.method == "OPTIONS") return preflight(r, seg);
    if (seg[1] == "search" && seg.size() == 2 && r.method == "GET") return search(r);
    if (seg[1] == "internal_files" && seg.size() == 4 && r.method == "GET") {
      return rep_info(seg[2], seg[3], origin);
    }
    return not_found();
  }

  Reply folders(const RecordedRequest& r, const std::vector<std::string>& seg) {
    if (seg.size() == 2 && r.method == "POST") {
      // With exceptions switched off, parse returns a discarded value for bad JSON. That is not an
      // object, so the check below also catches malformed text.
      json body = json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
          !body.contains("parent") || !body["parent"].contains("id")) {
        return error_reply(400, "bad_request", "Bad Request");
      }
      const std::string parent = body["parent"]["id"].get<std::string>();
      if (!items.count(parent)) return not_found();
      const std::string name = body["name"].get<std::string>();
      // Files and folders share one set of names within a parent, and the comparison is exact,
      // including case.
      for (const Item* c : children(parent)) {
        if (c->name == name) return conflict(*c);
      }
      const std::string id = std::to_string(next_id++);
      items[id] = make(id, "folder", name, parent, "");
      return Reply::json(full(items[id]).dump(), 201);
    }
    if (seg.size() < 3) return not_found();
    auto found = items.find(seg[2]);
    // The id of a file is treated as unknown on the folders route.
    if (found == items.end() || found->second.type != "folder") return not_found();
    Item& folder = found->second;
    if (seg.size() == 3 && r.method == "GET") return Reply::json(full(folder).dump());
    if (seg.size() == 3 && r.method == "PUT") {
      json body = json::parse(r.body, nullptr, false);
      if (!body.is_object()) return error_reply(400, "bad_request", "Bad Request");
      // A partial update: members absent from the body keep their value.
      if (body.contains("name")) folder.name = body["name"].get<std::string>();
      if (body.contains("parent")) folder.parent_id = body["parent"]["id"].get<std::string>();
      return Reply::json(full(folder).dump());
    }
    if (seg.size() == 3 && r.method == "DELETE") {
      // Nothing but the exact text "true" counts; without the parameter, a folder with children
      // answers 400 and is left untouched.
      const bool recursive = query_value(r.target, "recursive") == "true";
      if (!children(folder.id).empty() && !recursive) {
        return error_reply(400, "folder_not_empty", "Cannot delete – folder not empty");
      }
      remove_tree(folder.id);
      return Reply::text("", 204);
    }
    if (seg.size() == 4 && seg[3] == "items" && r.method == "GET") return list(r, folder);
    return not_found();
  }

  // Deletes depth first, the children before the folder. The list of children is taken up front,
  // so erasing one does not disturb the loop over the rest.
  void remove_tree(const std::string& id) {
    for (const Item* c : children(id)) remove_tree(std::string(c->id));
    items.erase(id);
  }

  // Includes the short form of the item holding the name, so the caller can learn its id from the
  // 409 without another request.
  Reply conflict(const Item& existing) const {
    json j = {{"type", "error"},
              {"status", 409},
              {"code", "item_name_in_use"},
              {"message", "Item with the same name already exists"},
              {"context_info", {{"conflicts", json::array({mini(existing)})}}}};
    return Reply::json(j.dump(), 409);
  }

  // Pages through a folder with markers that encode a position. With 250 children and limit 100
  // the pages carry "mk-100", then "mk-200", then no marker. Adding or removing children between
  // pages therefore shifts what the next page starts with.
  Reply list(const RecordedRequest& r, const Item& folder) const {
    uint64_t limit = 100;
    if (auto l = query_value(r.target, "limit"); l && !l->empty()) {
      limit = std::stoull(*l);
      // Zero falls back to the default; a page of no entries would hand out the same marker
      // forever.
      if (limit == 0) limit = 100;
      if (limit > 1000) return error_reply(400, "bad_request", "limit above 1000");
    }
    uint64_t offset = 0;
    if (auto m = query_value(r.target, "marker"); m && !m->empty()) {
      if (!m->starts_with("mk-")) return error_reply(400, "invalid_marker", "Invalid marker");
      offset = std::stoull(m->substr(3));
    }
    const auto all = children(folder.id);
    json entries = json::array();
    // A marker at or past the end gives an empty page rather than an error.
    for (uint64_t i = offset; i < all.size() && i < offset + limit; ++i) {
      json e = mini(*all[i]);
      // With "fields", an entry holds type, id, etag and name plus the requested members that full
      // has; unknown names are skipped silently. Without it the entry is the plain short form.
      if (auto f = query_value(r.target, "fields")) {
        json full_item = full(*all[i]);
        json picked = {
            {"type", e["type"]}, {"id", e["id"]}, {"etag", e["etag"]}, {"name", e["name"]}};
        size_t start = 0;
        while (start <= f->size()) {
          const size_t comma = f->find(',', start);
          const std::string key =
              f->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
          if (full_item.contains(key)) picked[key] = full_item[key];
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        e = picked;
      }
      entries.push_back(e);
    }
    json page = {{"entries", entries}, {"limit", limit}};
    // Present only when entries remain, so its absence is what tells the client that the walk is
    // over.
    if (offset + limit < all.size()) page["next_marker"] = "mk-" + std::to_string(offset + limit);
    return Reply::json(page.dump());
  }

  // ---- files and representations ----

  Reply file_get(const RecordedRequest& r, const std::string& id, const std::string& origin) {
    auto found = items.find(id);
    if (found == items.end() || found->second.type != "file") return not_found();
    const Item& file = found->second;
    // Must be this single field. A longer list that includes it gets the full item, without
    // representations.
    if (query_value(r.target, "fields") == "representations") {
      std::vector<std::string> wanted;
      if (auto hints = r.header("x-rep-hints")) {
        std::string h(*hints);
        // Collects the name from each bracketed hint, dropping its parameters:
        // "[jpg?dimensions=320x320][pdf]" gives "jpg" and "pdf". An unclosed bracket ends the
        // scan.
        for (size_t open = h.find('['); open != std::string::npos; open = h.find('[', open + 1)) {
          const size_t close = h.find(']', open);
          if (close == std::string::npos) break;
          std::string name = h.substr(open + 1, close - open - 1);
          wanted.push_back(name.substr(0, name.find('?')));
        }
      }
      json entries = json::array();
      for (const FakeRepresentation& rep : file.reps) {
        // Without hints, no filter applies and the file's whole set of representations is listed.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), rep.name) == wanted.end()) {
          continue;
        }
        entries.push_back(rep_entry(file, rep, origin));
      }
      json j = {{"type", "file"},
                {"id", file.id},
                {"etag", "0"},
                {"representations", {{"entries", entries}}}};
      return Reply::json(j.dump());
    }
    return Reply::json(full(file).dump());
  }

  // Both addresses lead back to the API peer: the info one is answered by rep_info, the content
  // one is redirected to the content peer. The "{+asset_path}" part is sent literally, as a URI
  // template for the client to fill in.
  json rep_entry(const Item& file, const FakeRepresentation& rep, const std::string& origin) const {
    json e = {
        {"representation", rep.name},
        {"properties", json::object()},
        {"info", {{"url", origin + "/2.0/internal_files/" + file.id + "/" + rep.name}}},
        {"content",
         {{"url_template", origin + "/reps/" + file.id + "/" + rep.name + "/{+asset_path}"}}}};
    // An empty state leaves the "status" member out, which lets a test cover an entry without one.
    if (!rep.state.empty()) e["status"] = {{"state", rep.state}};
    return e;
  }

  Reply rep_info(const std::string& file_id, const std::string& name, const std::string& origin) {
    auto found = items.find(file_id);
    if (found == items.end()) return not_found();
    for (const FakeRepresentation& rep : found->second.reps) {
      if (rep.name == name) return Reply::json(rep_entry(found->second, rep, origin).dump());
    }
    return not_found();
  }

  // ---- file operations ----

  Item* file(const std::string& id) {
    auto found = items.find(id);
    return found == items.end() || found->second.type != "file" ? nullptr : &found->second;
  }

  Reply file_put(const RecordedRequest& r, const std::string& id) {
    Item* f = file(id);
    if (f == nullptr) return not_found();
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "bad_request", "Bad Request");
    if (body.contains("name")) f->name = body["name"].get<std::string>();
    if (body.contains("parent")) f->parent_id = body["parent"]["id"].get<std::string>();
    // An absent "lock" leaves the lock alone, null removes it, and an object replaces it. The
    // shared link below follows the same three cases.
    if (body.contains("lock")) {
      if (body["lock"].is_null()) {
        f->lock = nullptr;
      } else {
        f->lock = {{"type", "lock"},
                   {"id", "lk-" + id},
                   {"created_by", user_mini()},
                   {"created_at", kStamp},
                   {"expired_at", body["lock"].value("expires_at", std::string(kStamp))},
                   {"is_download_prevented", body["lock"].value("is_download_prevented", false)},
                   {"app_type", "gsuite"}};
      }
    }
    if (body.contains("shared_link")) {
      if (body["shared_link"].is_null()) {
        f->shared_link = nullptr;
      } else {
        const json& s = body["shared_link"];
        // An empty object is enough to create a link, with "open" access.
        const std::string access = s.value("access", std::string("open"));
        f->shared_link = {
            {"url", "https://app.box.com/s/" + id},
            {"effective_access", access},
            {"effective_permission", "can_download"},
            {"is_password_enabled", s.contains("password")},
            {"download_count", 0},
            {"preview_count", 0},
            {"access", access},
            {"permissions",
             {{"can_download",
               s.contains("permissions") ? s["permissions"].value("can_download", true) : true},
              {"can_preview", true},
              {"can_edit", false}}}};
        if (s.contains("unshared_at")) f->shared_link["unshared_at"] = s["unshared_at"];
      }
    }
    return Reply::json(full(*f).dump());
  }

  // Shared by both peers for file bytes. A configured piece size switches the reply to chunked and
  // is passed on as slow_piece; otherwise the body goes out as a plain reply.
  Reply deliver(std::string body) const {
    Reply r = Reply::text(std::move(body));
    // Replaces the whole header list, so the headers set by Reply::text do not remain beside the
    // binary type.
    r.headers = {{"Content-Type", "application/octet-stream"}};
    if (content_piece > 0) {
      r.chunked = true;
      r.slow_piece = content_piece;
    }
    return r;
  }

  // Serves the current content or, with "version", an earlier one: for file "7", "7-v2" is
  // versions[1].
  Reply file_content(const RecordedRequest& r, const std::string& id) {
    Item* f = file(id);
    if (f == nullptr) return not_found();
    std::string body = f->content;
    if (auto v = query_value(r.target, "version")) {
      bool found = false;
      for (size_t i = 0; i < f->versions.size(); ++i) {
        if (*v == id + "-v" + std::to_string(i + 1)) {
          body = f->versions[i];
          found = true;
        }
      }
      // An unknown version is refused before the redirect, so the content peer is not asked for it
      // by way of this route.
      if (!found) return not_found();
    }
    if (content_redirect) {
      const size_t q = r.target.find('?');
      // The query travels along because content_port needs its "version" to pick the same bytes.
      return Reply::redirect(
          content.url("/content/" + id + (q == std::string::npos ? "" : r.target.substr(q))));
    }
    return deliver(std::move(body));
  }

  // Describes the earlier content at index i. The digest uses the same hash as sha1_of, so content
  // keeps its value when an upload turns it into an earlier version.
  json version_json(const Item& f, size_t i) const {
    return {{"type", "file_version"},
            {"id", f.id + "-v" + std::to_string(i + 1)},
            {"sha1", std::to_string(std::hash<std::string>{}(f.versions[i]))},
            {"name", f.name},
            {"size", f.versions[i].size()},
            {"created_at", kStamp},
            {"modified_at", kStamp},
            {"modified_by", user_mini()},
            {"version_number", std::to_string(f.versions.size() - i)}};
  }

  // Lists earlier contents only, newest first; the current one is in neither the entries nor
  // total_count. With three of them, offset=1 and limit=2 give "-v2" and "-v3".
  Reply versions(const RecordedRequest& r, const std::string& id) {
    Item* f = file(id);
    if (f == nullptr) return not_found();
    const uint64_t limit = std::stoull(query_value(r.target, "limit").value_or("1000"));
    const uint64_t offset = std::stoull(query_value(r.target, "offset").value_or("0"));
    json entries = json::array();
    for (uint64_t i = offset; i < f->versions.size() && i < offset + limit; ++i) {
      entries.push_back(version_json(*f, i));
    }
    json page = {{"total_count", f->versions.size()},
                 {"entries", entries},
                 {"limit", limit},
                 {"offset", offset}};
    page["order"] = {{"by", "created_at"}, {"direction", "DESC"}};
    return Reply::json(page.dump());
  }

  // Runs the checks an upload would meet without storing anything: parent and name for a new file,
  // existence for a new version.
  Reply preflight(const RecordedRequest& r, const std::vector<std::string>& seg) {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "bad_request", "Bad Request");
    if (seg.size() == 3 && seg[2] == "content") {
      // A missing parent or id reads as null here, and converting that to a string throws, which
      // dispatch answers as 400.
      const std::string parent = body["parent"]["id"].get<std::string>();
      if (!items.count(parent)) return not_found();
      for (const Item* c : children(parent)) {
        if (c->name == body["name"].get<std::string>()) return conflict(*c);
      }
      // The address is fixed text, not built from upload_base(), so following it would leave this
      // fake.
      return Reply::json(
          R"({"upload_url":"https://upload.box.com/api/2.0/files/content","upload_token":"t"})");
    }
    if (seg.size() == 4 && seg[3] == "content") {
      if (file(seg[2]) == nullptr) return not_found();
      return Reply::json(R"({"upload_url":"https://upload.box.com/api/2.0/files/content"})");
    }
    return not_found();
  }

  // Reads one quoted parameter, or "" when it is absent. The leading "; " in the needle keeps
  // "name" from matching inside "filename".
  static std::string param(std::string_view disposition, std::string_view key) {
    const std::string needle = "; " + std::string(key) + "=\"";
    const size_t at = disposition.find(needle);
    if (at == std::string_view::npos) return "";
    const size_t start = at + needle.size();
    return std::string(disposition.substr(start, disposition.find('"', start) - start));
  }

  // Takes a multipart body apart strictly. An early return leaves well_formed unset and keeps the
  // parts read so far, so a test can see how far the form was readable.
  static FakeUpload parse_form(const RecordedRequest& r) {
    FakeUpload u;
    u.target = r.target;
    u.content_type = std::string(r.header("Content-Type").value_or(""));
    const std::string prefix = "multipart/form-data; boundary=";
    if (!u.content_type.starts_with(prefix)) return u;
    const std::string mark = "--" + u.content_type.substr(prefix.size());
    std::string_view body = r.body;
    // The body must open with the first delimiter and end with the closing one, with no text
    // before or after them.
    if (!body.starts_with(mark + "\r\n") || !body.ends_with("\r\n" + mark + "--\r\n")) return u;
    body.remove_prefix(mark.size() + 2);
    // Closing delimiter: CRLF, the mark, two dashes, CRLF, six characters besides the mark. For
    // boundary "b" the mark is "--b", so 5 characters go from the front and 9 from the back.
    body.remove_suffix(mark.size() + 6);
    // The CRLF before a delimiter belongs to the delimiter, so part bodies keep their exact bytes,
    // including a final newline of their own.
    const std::string separator = "\r\n" + mark + "\r\n";
    for (;;) {
      const size_t end = body.find(separator);
      std::string_view part = body.substr(0, end);
      // The first blank line separates headers from content; later ones belong to the content. A
      // part without one makes the form malformed.
      const size_t blank = part.find("\r\n\r\n");
      if (blank == std::string_view::npos) return u;
      FormPart p;
      std::string_view head = part.substr(0, blank);
      while (!head.empty()) {
        const size_t eol = head.find("\r\n");
        std::string line(head.substr(0, eol));
        // 21 is the length of "Content-Disposition: ". Header names are matched with exact case.
        if (line.starts_with("Content-Disposition: ")) p.disposition = line.substr(21);
        if (line.starts_with("Content-Type")) p.has_content_type = true;
        p.header_lines.push_back(std::move(line));
        if (eol == std::string_view::npos) break;
        head.remove_prefix(eol + 2);
      }
      p.name = param(p.disposition, "name");
      // param gives "" for both an absent and an empty value, so presence is tested separately and
      // filename stays unset when the parameter is missing.
      if (p.disposition.find("; filename=\"") != std::string::npos) {
        p.filename = param(p.disposition, "filename");
      }
      p.body = std::string(part.substr(blank + 4));
      u.parts.push_back(std::move(p));
      if (end == std::string_view::npos) break;
      body.remove_prefix(end + separator.size());
    }
    // Reached only after the last part has been read without a problem.
    u.well_formed = true;
    return u;
  }

  Reply upload(const RecordedRequest& r, const std::vector<std::string>& seg) {
    FakeUpload u = parse_form(r);
    // Recorded before any check, so uploads() also shows forms that were refused.
    uploads.push_back(u);
    // The parts are taken by position: the first holds the JSON attributes, the second the file's
    // bytes.
    if (!u.well_formed || u.parts.size() != 2) return error_reply(400, "bad_request", "Bad form");
    json attributes = json::parse(u.parts[0].body, nullptr, false);
    if (!attributes.is_object()) return error_reply(400, "bad_request", "Bad attributes");
    const std::string name = attributes.value("name", std::string());
    if (seg.size() == 4 && seg[2] == "files" && seg[3] == "content") {
      const std::string parent = attributes["parent"]["id"].get<std::string>();
      if (!items.count(parent)) return not_found();
      for (const Item* c : children(parent)) {
        if (c->name == name) return conflict(*c);
      }
      const std::string id = std::to_string(next_id++);
      items[id] = make(id, "file", name, parent, u.parts[1].body);
      json answer = {{"total_count", 1}, {"entries", json::array({full(items[id])})}};
      return Reply::json(answer.dump(), 201);
    }
    if (seg.size() == 5 && seg[2] == "files" && seg[4] == "content") {
      Item* f = file(seg[3]);
      if (f == nullptr) return not_found();
      // The old content goes to the front of the versions before it is overwritten, which keeps
      // them newest first.
      f->versions.insert(f->versions.begin(), f->content);
      f->content = u.parts[1].body;
      // A new version may rename the file; an empty or absent name keeps the old one.
      if (!name.empty()) f->name = name;
      json answer = {{"total_count", 1}, {"entries", json::array({full(*f)})}};
      return Reply::json(answer.dump(), 201);
    }
    return not_found();
  }

  // Finds files and folders whose name contains the query, matching case, in creation order. An
  // empty query matches everything but the root. total_count covers the hits before paging, so it
  // can exceed the number of entries.
  Reply search(const RecordedRequest& r) {
    const std::string query = query_value(r.target, "query").value_or("");
    const uint64_t limit = std::stoull(query_value(r.target, "limit").value_or("30"));
    const uint64_t offset = std::stoull(query_value(r.target, "offset").value_or("0"));
    std::vector<const Item*> hits;
    for (auto& [id, it] : items) {
      if (id != "0" && it.name.find(query) != std::string::npos) hits.push_back(&it);
    }
    std::sort(hits.begin(), hits.end(), [](auto* a, auto* b) { return a->order < b->order; });
    json entries = json::array();
    for (uint64_t i = offset; i < hits.size() && i < offset + limit; ++i)
      entries.push_back(mini(*hits[i]));
    json page = {{"total_count", hits.size()},
                 {"entries", entries},
                 {"limit", limit},
                 {"offset", offset},
                 {"type", "search_results_items"}};
    return Reply::json(page.dump());
  }

  // Entry point of the content peer. It bypasses dispatch, so it takes the mutex itself, and
  // tokens and scripts play no part here.
  Reply content_port(const RecordedRequest& r) {
    // Makes a client that carries its bearer token across the redirect fail visibly.
    if (r.header("Authorization")) {
      return error_reply(400, "bad_request", "Authorization is not accepted on content hosts");
    }
    std::lock_guard lock(mutex);
    const auto seg = segments(r.path);
    if (seg.size() == 2 && seg[0] == "content") {
      Item* f = file(seg[1]);
      if (f == nullptr) return not_found();
      std::string body = f->content;
      if (auto v = query_value(r.target, "version")) {
        for (size_t i = 0; i < f->versions.size(); ++i) {
          if (*v == f->id + "-v" + std::to_string(i + 1)) body = f->versions[i];
        }
      }
      return deliver(std::move(body));
    }
    // Segments after the representation's name are ignored, so whatever asset path the client
    // filled in gets the same content.
    if (seg.size() >= 3 && seg[0] == "reps") {
      auto found = items.find(seg[1]);
      if (found == items.end()) return not_found();
      for (const FakeRepresentation& rep : found->second.reps) {
        if (rep.name == seg[2]) return Reply::text(rep.content);
      }
    }
    return not_found();
  }
};

// The API origin is captured before start(), so the peer must know its address by then. The
// handlers hold this and reach the state through impl_, which ties them to this object.
FakeBox::FakeBox() : impl_(std::make_unique<Impl>()) {
  const std::string origin = impl_->api.url("");
  impl_->api.otherwise(
      [this, origin](const RecordedRequest& r) { return impl_->dispatch(r, origin); });
  impl_->content.otherwise([this](const RecordedRequest& r) { return impl_->content_port(r); });
}

// Defaulted here because unique_ptr needs the complete Impl to destroy it.
FakeBox::~FakeBox() = default;

void FakeBox::start() {
  impl_->api.start();
  impl_->content.start();
}

std::string FakeBox::api_base() const { return impl_->api.url("/2.0"); }
std::string FakeBox::upload_base() const { return impl_->api.url("/api/2.0"); }
std::string FakeBox::api_url(std::string_view target) const { return impl_->api.url(target); }
std::string FakeBox::content_url(std::string_view target) const {
  return impl_->content.url(target);
}

// Everything points at the API peer; the content peer is met through redirects. The account has no
// route for the two OAuth paths, so they answer 404 until a test scripts them.
Endpoints FakeBox::endpoints() const {
  Endpoints e;
  e.api_base = api_base();
  e.upload_base = upload_base();
  e.auth_url = api_url("/api/oauth2/authorize");
  e.token_url = api_url("/oauth2/token");
  return e;
}

http::testing::FakePeer& FakeBox::api_peer() { return impl_->api; }
http::testing::FakePeer& FakeBox::content_peer() { return impl_->content; }

// An item already under this id is replaced, and the parent is not checked. The id is copied
// rather than moved because it is also the map key, evaluated after the right-hand side.
void FakeBox::add_folder(std::string id, std::string name, std::string parent_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->items[id] = impl_->make(id, "folder", std::move(name), std::move(parent_id), "");
}

void FakeBox::add_file(std::string id, std::string name, std::string parent_id,
                       std::string content) {
  std::lock_guard lock(impl_->mutex);
  impl_->items[id] =
      impl_->make(id, "file", std::move(name), std::move(parent_id), std::move(content));
}

// The file must have been added before, otherwise at() throws. Of two representations with one
// name, the first added is served.
void FakeBox::add_representation(std::string_view file_id, FakeRepresentation rep) {
  std::lock_guard lock(impl_->mutex);
  impl_->items.at(std::string(file_id)).reps.push_back(std::move(rep));
}

// A copy taken under the lock. An empty file gives "", while an unknown id or a folder gives
// nullopt.
std::optional<std::string> FakeBox::file_content(std::string_view file_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->items.find(std::string(file_id));
  if (it == impl_->items.end() || it->second.type != "file") return std::nullopt;
  return it->second.content;
}

bool FakeBox::has_item(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->items.count(std::string(id)) > 0;
}

std::optional<std::string> FakeBox::item_name(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->items.find(std::string(id));
  if (it == impl_->items.end()) return std::nullopt;
  return it->second.name;
}

std::optional<std::string> FakeBox::item_parent(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->items.find(std::string(id));
  if (it == impl_->items.end()) return std::nullopt;
  return it->second.parent_id;
}

// Appends at the old end of the list. On a file without versions, a count of 2 makes "version 1"
// the newest, under id "-v1", and "version 2" the oldest. Throws for an unknown id.
void FakeBox::add_versions(std::string_view file_id, size_t count) {
  std::lock_guard lock(impl_->mutex);
  auto& versions = impl_->items.at(std::string(file_id)).versions;
  for (size_t i = 0; i < count; ++i) versions.push_back("version " + std::to_string(i + 1));
}

// Affects file contents on both peers; representations are sent whole regardless.
void FakeBox::set_content_delivery(uint64_t piece, bool redirect) {
  std::lock_guard lock(impl_->mutex);
  impl_->content_piece = piece;
  impl_->content_redirect = redirect;
}

// The stored JSON of the lock for key "lock", and of the shared link for any other key. Unknown
// ids and unset members both give "".
std::string FakeBox::file_member(std::string_view file_id, std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->items.find(std::string(file_id));
  if (it == impl_->items.end()) return "";
  const json& v = key == "lock" ? it->second.lock : it->second.shared_link;
  return v.is_null() ? "" : v.dump();
}

std::vector<FakeUpload> FakeBox::uploads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->uploads;
}

// Compared with the complete header, "Bearer " and the token. Rejection lasts for the life of this
// object.
void FakeBox::reject_token(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->rejected_tokens.push_back(std::move(token));
}

// Scripting the same method and path again replaces the handler and makes it the newest, which
// dispatch prefers. So a wildcard scripted after an exact path hides that path.
void FakeBox::script(std::string method, std::string path, PeerHandler handler) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->scripts,
                [&](const Impl::Script& s) { return s.method == method && s.path == path; });
  impl_->scripts.push_back({std::move(method), std::move(path), std::move(handler)});
}

std::vector<RecordedRequest> FakeBox::requests() const { return impl_->api.requests(); }
std::vector<RecordedRequest> FakeBox::content_requests() const { return impl_->content.requests(); }

// The error body used across the fake, with the status both in the JSON and on the reply itself.
Reply FakeBox::error_reply(unsigned status, std::string code, std::string message) {
  json j = {{"type", "error"},
            {"status", status},
            {"code", std::move(code)},
            {"message", std::move(message)},
            {"request_id", "fake-request"}};
  return Reply::json(j.dump(), status);
}

// The header text goes out as given and need not be a number, so a test can send a value the
// client cannot parse.
Reply FakeBox::rate_limited(std::string retry_after) {
  return error_reply(429, "rate_limit_exceeded", "Request rate limit exceeded")
      .with_header("Retry-After", std::move(retry_after));
}

// The same JSON that a plain GET of the item answers, or "" for an unknown id.
std::string FakeBox::item_json(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->items.find(std::string(id));
  if (it == impl_->items.end()) return "";
  return impl_->full(it->second).dump();
}

}  // namespace cloud::box_client::testing
