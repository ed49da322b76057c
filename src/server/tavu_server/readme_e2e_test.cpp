// The README is the client developer's manual: each request it shows is sent to the real server
// (against the fake Box and Graph peers) and must get the answer it shows; every environment
// variable the code reads and every component folder must be named in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/notebook/model_manager.hpp"
#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "server/tavu_server/app.hpp"
#include "server/tavu_server/kirto_state.hpp"
#include "server/tavu_server/routes/doc_similarity.hpp"
#include "server/tavu_server/routes/notebook.hpp"
#include "server/tavu_server/routes/sharepoint_integration.hpp"
#include "server/tavu_server/sharepoint_state.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Root of the source tree, set by the build; the README, the test data and the sources to scan are
// all found from here.
const fs::path kSource = TAVU_SOURCE_DIR;

// A file that cannot be opened gives an empty string, not an error, so callers have to notice the
// missing content themselves. Binary mode keeps the bytes as they are on disk.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty string matches everywhere and the loop would
// not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// One HTTP message of the README: the start line, its headers and its body.
struct Message {
  std::string start;
  std::vector<std::string> headers;
  std::string body;
  size_t line = 0;  // in the README, for the failure messages
};

// The ```http blocks of the README, in order.
std::vector<Message> http_blocks(const std::string& readme) {
  std::vector<Message> out;
  std::istringstream in(readme);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The fence must be the whole line; blocks of another language, or with anything after the
    // word, are passed over.
    if (line != "```http") continue;
    Message m;
    m.line = number;
    bool in_body = false;
    // The closing fence ends this loop before it is counted, which is why the line number is
    // raised once more below.
    while (std::getline(in, line) && line != "```") {
      ++number;
      if (in_body) {
        // Lines are joined without a final newline, so a body compares equal to an answer that
        // does not end in one.
        m.body += (m.body.empty() ? "" : "\n") + line;
      } else if (m.start.empty()) {
        m.start = line;
      } else if (line.empty()) {
        // The first empty line after the start line separates headers from body, as in HTTP
        // itself; it belongs to neither.
        in_body = true;
      } else {
        m.headers.push_back(line);
      }
    }
    ++number;
    out.push_back(std::move(m));
  }
  return out;
}

// Whether the answer holds what the README shows: the members it names (others may stand before,
// between or after them), arrays of the same length, equal values; the string "…" stands for any
// value.
bool holds(const json& shown, const json& got, const std::string& at, std::string& why) {
  // Tested before the types, so the placeholder can stand for an object or an array too. On a
  // mismatch `why` gets the path to the first difference, built up through the recursion, such as
  // "answer.result[0].id is missing".
  if (shown.is_string() && shown.get<std::string>() == "…") return true;
  if (shown.is_object()) {
    // The comma expression sets the reason and returns false in one statement.
    if (!got.is_object()) return why = at + " is no object", false;
    for (const auto& [key, value] : shown.items()) {
      if (!got.contains(key)) return why = at + "." + key + " is missing", false;
      if (!holds(value, got.at(key), at + "." + key, why)) return false;
    }
    return true;
  }
  if (shown.is_array()) {
    // Unlike objects, arrays may hold nothing extra: a shown [1] does not match an answer of [1,
    // 2].
    if (!got.is_array() || got.size() != shown.size()) {
      return why = at + " has another length", false;
    }
    for (size_t i = 0; i < shown.size(); ++i) {
      if (!holds(shown[i], got[i], at + "[" + std::to_string(i) + "]", why)) return false;
    }
    return true;
  }
  // Scalars must be equal, though the JSON library compares numbers by value, so 1 and 1.0 agree.
  if (shown != got) return why = at + " is " + got.dump() + ", not " + shown.dump(), false;
  return true;
}

// The server as the README starts it, beside its kiq_config.json, with every integration on.
class ReadmeServer {
 public:
  // Lays out a folder with the program's shared libraries, configuration and example documents,
  // prepares the fake peers and only then starts the server, because the peers' addresses go into
  // its environment. `more_args` are added after the flags that each test needs.
  explicit ReadmeServer(const std::vector<std::string>& more_args = {})
      : folder_("readme_e2e"), dir_(folder_.dir()) {
    fs::create_directories(dir_ / "docs");
    for (const auto& entry :
         fs::directory_iterator(fs::path(ServerProcess::built_program()).parent_path())) {
      // The shared libraries beside the built program are copied too, since the server is started
      // from this folder and not from the build folder.
      if (entry.path().extension() == ".so")
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
    }
    fs::copy_file(kSource / "testdata/kirto/kiq_config.json", dir_ / "kiq_config.json");

    // The files the examples name under /home/me/docs.
    std::ofstream(docs() / "contract.txt") << "第1条\n本契約は、甲乙間の取引に適用する。\n";
    // 本契約の通知 in Shift_JIS.
    std::ofstream(docs() / "notice-sjis.txt", std::ios::binary)
        << "\x96\x7B\x8C\x5F\x96\xF1\x82\xCC\x92\xCA\x92\x6D\n";
    std::ofstream(docs() / "prh.json")
        << R"({"rules":[{"expected":"ください","pattern":"下さい","message":"ひらがなで書きます"}]})";
    std::ofstream(docs() / "prh.yml")
        << "version: 1\nrules:\n  - expected: ください\n    pattern: 下さい\n";

    box_.start();
    // The id "f1" is the one the examples use, so it must stay in step with them.
    box_.add_file("f1", "契約書.docx", "0", "PK");
    graph_.script(http::testing::Reply::json(
        R"({"id":"s1","displayName":"Legal","webUrl":"https://contoso.sharepoint.com/sites/legal"})"));
    std::vector<std::string> args{"--enable-kirto", "--enable-box-integration",
                                  "--enable-sharepoint-integration"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    server_ = std::make_unique<ServerProcess>(
        std::move(args),
        std::vector<std::string>{"TAVU_BOX_DEFAULT_API_BASE=" + box_.api_base(),
                                 "TAVU_BOX_DEFAULT_UPLOAD_BASE=" + box_.upload_base(),
                                 "SHAREPOINT_CLIENT_ID=readme-client",
                                 "SHAREPOINT_GRAPH_BASE_URL=" + graph_.base_url(),
                                 "SHAREPOINT_AUTHORITY=http://127.0.0.1:1",
                                 "NOTEBOOK_DATA_DIR=" + (dir_ / "notebook").string()},
        true, folder_.program());
  }
  // The server goes first, while the fake peers it talks to and the folder it runs in still exist.
  ~ReadmeServer() { server_.reset(); }
  ServerProcess& server() { return *server_; }
  fs::path docs() const { return dir_ / "docs"; }
  sharepoint::testing::FakeGraph& graph() { return graph_; }
  cloud::box_client::testing::FakeBox& box() { return box_; }

 private:
  // Declared before dir_, which is initialised from it; members are initialised in the order of
  // declaration.
  ProgramFolder folder_;
  fs::path dir_;
  cloud::box_client::testing::FakeBox box_;
  sharepoint::testing::FakeGraph graph_;
  std::unique_ptr<ServerProcess> server_;
};

TEST(Readme, EveryRequestGetsTheAnswerItShows) {
  const std::string readme = read_text(kSource / "README.md");
  const std::vector<Message> blocks = http_blocks(readme);
  // Guards against a README whose blocks are no longer recognised: with none found, the loop below
  // would check nothing.
  ASSERT_GE(blocks.size(), 2u);
  ReadmeServer rig;
  ServerProcess& server = rig.server();
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  // Puts this run's nonces and document folder in place of what the README prints. It is applied
  // to the expected answers as well as the requests, since an answer may repeat a path.
  const auto fill = [&](std::string s) {
    replace_all(s, "<TAVU_SERVER_NONCE>", server.server_nonce());
    replace_all(s, "<DOC_SIMILARITY_NONCE>", server.doc_similarity_nonce());
    replace_all(s, "/home/me/docs", rig.docs().string());
    return s;
  };

  std::set<std::string> families;
  size_t sent = 0;
  // Blocks are taken in pairs, a request and the answer right after it. The increment at the end
  // of the body skips that answer, and the loop's own increment moves on to the next block.
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    const Message& ask = blocks[i];
    // An answer that does not follow a request, such as a second possible answer shown for the
    // same one, is not compared.
    if (ask.start.starts_with("HTTP/")) continue;
    const Message& answer = blocks[i + 1];
    SCOPED_TRACE("README line " + std::to_string(ask.line) + ": " + ask.start);
    ASSERT_TRUE(answer.start.starts_with("HTTP/1.1 ")) << "no answer follows the request";
    const size_t space = ask.start.find(' ');
    ASSERT_NE(space, std::string::npos);
    const std::string method = ask.start.substr(0, space);
    const std::string path = ask.start.substr(space + 1);
    std::vector<std::string> headers;
    for (const std::string& h : ask.headers) headers.push_back(fill(h));

    const HttpReply got = server.request(method, path, fill(ask.body), headers);
    ++sent;
    // The family is the first path segment: "/lint/check" gives "/lint". For "/health" no second
    // slash is found, and the whole path is kept.
    families.insert(path.substr(0, path.find('/', 1)));
    // The status starts behind the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives
    // "200".
    EXPECT_EQ(std::to_string(got.status), answer.start.substr(9, 3)) << got.body;
    const std::string shown = fill(answer.body);
    // A JSON answer is compared by holds(), which allows members the README leaves out; any other
    // body must match exactly.
    if (!shown.empty() && (shown.front() == '{' || shown.front() == '[')) {
      // With exceptions turned off, a parse error gives a discarded value, which the next line
      // reports as a test failure.
      const json want = json::parse(shown, nullptr, false);
      ASSERT_FALSE(want.is_discarded()) << "the README's answer is no JSON";
      const json have = json::parse(got.body, nullptr, false);
      ASSERT_FALSE(have.is_discarded()) << got.body;
      std::string why;
      EXPECT_TRUE(holds(want, have, "answer", why)) << why << "\n" << got.body;
    } else {
      EXPECT_EQ(got.body, shown);
    }
    ++i;
  }
  // One example at least for every route family.
  for (const char* family : {"/health", "/search", "/parse-ooxml", "/chunk", "/find-numberings",
                             "/plan-reference-renumbering", "/lint", "/prh", "/kirto", "/notebook",
                             "/doc-similarity", "/box", "/sharepoint"}) {
    EXPECT_TRUE(families.count(family)) << family << " has no example";
  }
  EXPECT_GE(sent, families.size());
}

// The route reference, read as JSON through the checker beside this test, in its own order.
using ordered = nlohmann::ordered_json;
// Built from kSource and therefore placed after it: globals of one source file are initialised in
// the order they stand.
const fs::path kReference = kSource / "docs/openapi.yaml";
const fs::path kChecker = kSource / "src/server/tavu_server/testing/openapi_check.py";

// Has the checker script turn the YAML into a JSON file in `scratch` and parses that. A failed
// script gives null and bad JSON a discarded value, so callers test is_object() to catch both.
ordered reference(const fs::path& scratch) {
  const fs::path out = scratch / "openapi.json";
  const std::string command = "python3 '" + kChecker.string() + "' json '" + kReference.string() +
                              "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return ordered();
  return ordered::parse(read_text(out), nullptr, false);
}

// "METHOD /pattern" of every operation the reference documents.
std::set<std::string> documented_operations(const ordered& doc) {
  std::set<std::string> out;
  for (const auto& [path, item] : doc.at("paths").items()) {
    for (const auto& [method, op] : item.items()) {
      // In OpenAPI a path item may hold a list of shared parameters beside its methods; that key
      // is no operation.
      if (method == "parameters") continue;
      std::string upper = method;
      // The reference writes methods in lower case and the router lists them in upper case, so
      // "get" under "/health" becomes "GET /health". The cast to unsigned char is needed because
      // toupper is undefined for negative values.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.insert(upper + " " + path);
    }
  }
  return out;
}

// The application as the server assembles it with every start-up flag on; its states are built
// but never used.
std::set<std::string> registered_operations(const fs::path& scratch) {
  // The io_context is never run here; it is only needed to construct the client and the SharePoint
  // state.
  boost::asio::io_context io;
  http::Client client(io);
  AppState state;
  state.kirto_state = *KirtoState::create((kSource / "testdata/kirto/kiq_config.json").string());
  state.box_state = std::make_shared<BoxState>();
  settings::SharePoint sharepoint;
  sharepoint.client_id = "reference-client";
  state.sharepoint_state = build_sharepoint_state(io, sharepoint);
  const auth::ServerNonce nonce = *auth::generate_nonce();
  auto models = ::notebook::ModelManager::for_data_dir(scratch, "", client);
  auto notebook =
      routes::notebook::NotebookState::load_registry(nonce, scratch / "registry.json", models);
  auto doc = doc_similarity::DocSimState::create(nonce, {}, {}, scratch / "config.json",
                                                 scratch / "catalog.sqlite");
  // These two routers are handed to finish_app separately, while the SharePoint routes are merged
  // into the guarded router. A route family assembled outside build_routes has to be added here as
  // well, or its documented routes are reported as not served.
  std::vector<http::Router> merged;
  merged.push_back(routes::notebook::router(notebook));
  merged.push_back(routes::doc_similarity::router(doc, ""));
  http::Router guarded = build_routes(state);
  guarded.merge(routes::sharepoint_integration::router(state.sharepoint_state));
  const http::Router app = finish_app(std::move(guarded), nonce, state, std::move(merged));
  const std::vector<std::string> ops = app.operations();
  // Turning the list into a set sorts it and drops duplicates, ready for the comparison with the
  // documented set.
  return {ops.begin(), ops.end()};
}

TEST(Reference, DocumentsEveryRegisteredRouteAndNoOther) {
  const fs::path scratch = scratch_folder("readme_e2e", "reference");
  const ordered doc = reference(scratch);
  ASSERT_TRUE(doc.is_object()) << kReference << " cannot be read";
  const std::set<std::string> registered = registered_operations(scratch);
  const std::set<std::string> documented = documented_operations(doc);
  // Two sets that are both nearly empty would also agree, so the number of routes is checked
  // first.
  EXPECT_GT(registered.size(), 80u);  // the assembly above has every family on
  // The sets are compared in both directions, so that each difference is named with the side it is
  // missing from.
  for (const std::string& op : registered) {
    EXPECT_TRUE(documented.count(op)) << op << " is served, not documented";
  }
  for (const std::string& op : documented) {
    EXPECT_TRUE(registered.count(op)) << op << " is documented, not served";
  }
}

// Routes whose example is checked against the schemas only: each opens a sign-in in the browser
// and waits for its redirect.
const std::set<std::string> kNotSent = {"POST /box/get-access-token", "POST /sharepoint/login"};

// The request of an operation's examples: its parameters' and its body's.
struct Example {
  // Path and query together, with the placeholders already filled in.
  std::string target;
  std::vector<std::string> headers;
  std::string body;
};

// The examples that act on what an earlier example made: the path prefix, the operation that
// made it and the member of its answer that names it.
struct MadeId {
  std::string prefix;
  std::string maker;
  std::string member;
};
// Examples run in the order of the reference, so a maker has to stand there before the operations
// that use its id. The job id, for instance, is read from "jobId" in the run-now answer and then
// replaces {id} in later paths under the job prefix.
const MadeId kMadeIds[] = {
    {"/notebook/notebooks/{id}", "POST /notebook/notebooks", "id"},
    {"/doc-similarity/index/jobs/{id}", "POST /doc-similarity/index/run-now", "jobId"},
};

// `made` maps a MadeId's prefix to the id its maker's answer gave.
Example example_of(const ordered& doc, const std::string& pattern, const ordered& op,
                   const std::map<std::string, std::string>& made) {
  Example ex;
  ex.target = pattern;
  std::string query;
  // Each parameter is copied, because a reference is replaced below by the parameter it points to.
  for (ordered p : op.value("parameters", ordered::array())) {
    if (p.contains("$ref")) {
      const std::string ref = p["$ref"];
      // The text behind the last slash is the component's name: "#/components/parameters/Id" gives
      // "Id".
      p = doc["components"]["parameters"][ref.substr(ref.rfind('/') + 1)];
    }
    // A path parameter without an example leaves its {name} in the target, which the calling test
    // reports.
    if (!p.contains("example")) continue;
    const std::string name = p["name"];
    std::string value =
        p["example"].is_string() ? p["example"].get<std::string>() : p["example"].dump();
    for (const auto& [prefix, id] : made) {
      // Only a parameter called "id" is replaced. An empty id, from a maker whose answer lacked
      // the member, leaves the documented example in place.
      if (name == "id" && pattern.starts_with(prefix) && !id.empty()) value = id;
    }
    if (p["in"] == "path") replace_all(ex.target, "{" + name + "}", value);
    // The first value is introduced by "?" and later ones by "&", giving "?a=1&b=2". Nothing is
    // percent-encoded, so the reference must write its examples as they go into an address.
    if (p["in"] == "query") query += (query.empty() ? "?" : "&") + name + "=" + value;
    if (p["in"] == "header") ex.headers.push_back(name + ": " + value);
  }
  ex.target += query;
  if (op.contains("requestBody")) {
    // Only the first media type is sent, and at() throws when it has no example.
    const auto first = op["requestBody"]["content"].begin();
    ex.headers.push_back("Content-Type: " + first.key());
    const ordered& body = first.value().at("example");
    // A string example is sent as raw text, and a structured one is serialised in the order the
    // reference gives its members.
    ex.body = body.is_string() ? body.get<std::string>() : body.dump();
  }
  return ex;
}

// A Graph that knows the examples' site "s1", its folder "d1" and file "f1".
void serve_example_site(sharepoint::testing::FakeGraph& graph) {
  using http::testing::RecordedRequest;
  using sharepoint::testing::FakeGraph;
  const std::string site =
      R"({"id":"s1","displayName":"Legal","webUrl":"https://contoso.sharepoint.com/sites/legal"})";
  const std::string file = FakeGraph::item("f1", "契約書.docx");
  const std::string drive = FakeGraph::drive_path("s1", "");
  // Makes a handler that gives the same reply to every request. The body is captured by value, as
  // the handler outlives this function; an empty body is sent as plain text, as the 204 replies
  // need.
  const auto reply = [](std::string body, unsigned status = 200) {
    return [body, status](const RecordedRequest&) {
      return body.empty() ? http::testing::Reply::text("", status)
                          : http::testing::Reply::json(body, status);
    };
  };
  graph.on("GET", "/v1.0/me",
           reply(R"({"id":"u1","displayName":"Ada","userPrincipalName":"ada@example.test"})"));
  graph.on("GET", "/v1.0/sites", reply(FakeGraph::page({site})));
  graph.on("GET", "/v1.0/sites/*", reply(site));
  graph.on("GET", drive + "*", reply(FakeGraph::page({file, FakeGraph::item("d1", "案件", 1)})));
  graph.on("GET", drive + "items/f1/versions",
           reply(R"({"value":[{"id":"1.0","lastModifiedDateTime":"2024-04-01T09:00:00Z",)"
                 R"("lastModifiedBy":{"user":{"displayName":"Ada"}},"size":2}]})"));
  graph.on("PATCH", drive + "*", reply(file));
  graph.on("PUT", drive + "*", reply(file, 201));
  graph.on("POST", drive + "*", reply(FakeGraph::item("d2", "案件A", 0), 201));
  graph.on("POST", drive + "items/f1/*", reply("", 204));
  graph.on("POST", drive + "items/f1/createLink",
           reply(R"({"id":"p1","roles":["read"],"link":{"type":"view","scope":"organization",)"
                 R"("webUrl":"https://contoso.sharepoint.com/:w:/s/legal/p1"}})",
                 201));
  graph.on("DELETE", drive + "*", reply("", 204));
}

// Whether the checker finds every answer documented; its fault lines in `faults`.
bool answers_documented(const json& answers, const fs::path& file, std::string& faults) {
  // Bodies may hold bytes that are not UTF-8, on which dump() throws by default; here they are
  // replaced. The temporary stream is closed at the end of the statement, so the file is complete
  // before the checker opens it.
  std::ofstream(file) << answers.dump(-1, ' ', false, json::error_handler_t::replace);
  // Standard error is merged into the output, so a crash of the script also shows up in `faults`.
  const std::string command = "python3 '" + kChecker.string() + "' answers '" +
                              kReference.string() + "' '" + file.string() + "' 2>&1";
  // Callers reuse one string for several runs, and old fault lines must not satisfy a later
  // search.
  faults.clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return faults = "the checker does not start", false;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) faults.append(buffer, n);
  // The output has been read to its end, so the child cannot be blocked on a full pipe. An exit
  // status of zero is the only success.
  return ::pclose(pipe) == 0;
}

TEST(Reference, EveryExampleGetsADocumentedAnswer) {
  ReadmeServer rig({"--enable-doc-similarity"});
  ServerProcess& server = rig.server();
  // The peer gets its replies before the first example is sent, as the SharePoint examples are
  // answered from them.
  serve_example_site(rig.graph());
  // Beside the README's file f1, the folder the examples change and the items they delete.
  rig.box().add_folder("d1", "案件");
  rig.box().add_folder("d2", "旧案件");
  rig.box().add_file("f2", "旧契約書.docx", "0", "PK");
  const ordered doc = reference(rig.docs());
  ASSERT_TRUE(doc.is_object()) << kReference << " cannot be read";
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  // The document-similarity examples want the (model-free) engine built.
  const std::string doc_auth = "Authorization: Bearer " + server.doc_similarity_nonce();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms for at most 30 s. An answer without the member counts as not ready.
  while (json::parse(server.request("GET", "/doc-similarity/status", "", {doc_auth}).body)
             .value("engineReady", false) == false) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  json answers = json::array();
  // Filled while the loop runs: an id made by one example is used by the later ones.
  std::map<std::string, std::string> made;
  for (const auto& [pattern, item] : doc.at("paths").items()) {
    for (const auto& [method, op] : item.items()) {
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      SCOPED_TRACE(upper + " " + pattern);
      if (op.contains("requestBody")) {
        // Every media type needs an example, although example_of sends only the first.
        for (const auto& [type, media] : op["requestBody"]["content"].items()) {
          EXPECT_TRUE(media.contains("example")) << type << " has no example";
        }
      }
      Example ex = example_of(doc, pattern, op, made);
      EXPECT_EQ(ex.target.find('{'), std::string::npos) << "a path parameter has no example";
      // Skipped only here, after the checks that the examples exist and fill the path.
      if (kNotSent.count(upper + " " + pattern)) continue;
      const ordered security = op.value("security", ordered::array());
      // Operations with no security entry of their own are sent without a nonce. For the others
      // the first entry decides which of the two nonces goes into the header.
      if (!security.empty()) {
        const bool doc_nonce = security[0].contains("docSimilarityNonce");
        ex.headers.push_back("Authorization: Bearer " +
                             (doc_nonce ? server.doc_similarity_nonce() : server.server_nonce()));
      }
      // The reference names the same folder as the README; the server finds the files in this
      // run's folder.
      replace_all(ex.body, "/home/me/docs", rig.docs().string());
      const HttpReply got = server.request(upper, ex.target, ex.body, ex.headers);
      for (const MadeId& m : kMadeIds) {
        if (m.maker != upper + " " + pattern) continue;
        const json answer = json::parse(got.body, nullptr, false);
        // An answer without the member stores an empty id, which example_of ignores.
        if (answer.is_object()) made[m.prefix] = answer.value(m.member, "");
      }
      const auto type = got.headers.find("content-type");
      const auto coding = got.headers.find("transfer-encoding");
      // Records what the checker needs to find the documented response: operation, status, content
      // type, whether it was streamed in chunks, and the raw body.
      answers.push_back({{"method", upper},
                         {"pattern", pattern},
                         {"status", got.status},
                         {"type", type == got.headers.end() ? "" : type->second},
                         {"chunked", coding != got.headers.end() && coding->second == "chunked"},
                         {"body", got.body}});
    }
  }
  std::string faults;
  EXPECT_TRUE(answers_documented(answers, rig.docs() / "answers.json", faults)) << faults;
  // Keeps the test from passing on a reference that has lost most of its operations.
  EXPECT_GT(answers.size(), 70u);

  // The /lint/check example finds a group of interchangeable spellings, so that the oversight
  // schema is held against a filled answer; the same answer with the group's key spelt the
  // usual way is refused.
  json check;
  for (const json& a : answers) {
    // A copy, so the change made to it below leaves the collected answers alone. Were a pattern to
    // occur with several methods, the last would be taken.
    if (a["pattern"] == "/lint/check") check = a;
  }
  ASSERT_TRUE(check.is_object());
  const json result = json::parse(check["body"].get<std::string>())["result"];
  ASSERT_TRUE(result["oversight"].is_object()) << result;
  EXPECT_FALSE(result["oversight"]["inconsisitencies"].empty()) << result;
  std::string body = check["body"];
  // The quotes are part of the search text, so only the key itself is renamed and not the word
  // inside some value.
  replace_all(body, "\"inconsisitencies\"", "\"inconsistencies\"");
  check["body"] = body;
  EXPECT_FALSE(answers_documented(json::array({check}), rig.docs() / "misspelt.json", faults));
  EXPECT_NE(faults.find("at ['result', 'oversight']"), std::string::npos) << faults;

  // A member the schemas do not name is refused wherever it stands; the answers a model download
  // gives are documented.
  const struct {
    // Each row puts one value into a real answer and tells whether the checker must accept or
    // refuse the result.
    std::string pattern;
    std::string pointer;  // where `value` goes in the answer
    json value;
    std::string fault;  // empty: documented
  } altered[] = {
      {"/parse-ooxml", "/result/paragraphs/0/extra", 1, "at ['result', 'paragraphs', 0, 'extra']"},
      {"/parse-ooxml", "/result/note", "x", "at ['result', 'note']"},
      {"/notebook/models",
       "/models/0/download",
       {{"stage", "downloading"}, {"received", 5}, {"total", nullptr}},
       ""},
      {"/notebook/models", "/models/0/download", {{"stage", "failed"}, {"error", "cancelled"}}, ""},
      {"/notebook/models",
       "/models/0/download",
       {{"stage", "downloading"}, {"received", 5}, {"total", 9}, {"eta", 3}},
       "at ['models', 0, 'download', 'eta']"},
      {"/box/users/me", "/user/space_used", 7, ""},  // Box's own members pass through
  };
  for (const auto& c : altered) {
    SCOPED_TRACE(c.pattern + c.pointer);
    json answer;
    for (const json& a : answers) {
      if (a["pattern"] == c.pattern) answer = a;
    }
    ASSERT_TRUE(answer.is_object());
    json body = json::parse(answer["body"].get<std::string>());
    // Indexing by a JSON pointer creates the last member when it is absent, which is how the
    // undocumented ones get in; an existing one is overwritten.
    body[json::json_pointer(c.pointer)] = c.value;
    answer["body"] = body.dump();
    const bool documented =
        answers_documented(json::array({answer}), rig.docs() / "altered.json", faults);
    // One comparison covers both kinds of row: an empty fault means the answer must be accepted,
    // any other that it must be refused.
    EXPECT_EQ(documented, c.fault.empty()) << faults;
    if (!c.fault.empty()) {
      EXPECT_NE(faults.find("undocumented member " + c.fault), std::string::npos) << faults;
    }
  }
}

// The source files of the program itself, without tests, fakes and test tools.
std::vector<fs::path> program_sources() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
    const fs::path& p = entry.path();
    const std::string name = p.filename().string();
    const std::string text = p.string();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".hpp")) continue;
    // File names and the folder are both tested, because helpers in a testing folder need not
    // carry a telling name. Variables read only by tests therefore need no mention in the README.
    if (name.ends_with("_test.cpp") || name.starts_with("test_") || name.starts_with("fake_") ||
        text.find("/testing/") != std::string::npos) {
      continue;
    }
    out.push_back(p);
  }
  return out;
}

TEST(Readme, NamesEveryEnvironmentVariableTheCodeReads) {
  const std::string readme = read_text(kSource / "README.md");
  // Names given to the environment reader, and the upper-case names in the files that read it.
  const std::regex direct(R"re(\benv\("([A-Za-z_][A-Za-z0-9_]*)"\))re");
  // At least one underscore is required, so "TAVU_SERVER_LOG" is found but "TMPDIR" is not. This
  // leaves out ordinary upper-case strings such as "GET"; names without an underscore must be
  // found by the other patterns.
  const std::regex listed(R"re("([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)")re");
  // Finds names that are read in a loop over a braced list. The whole list is captured first, and
  // `quoted` then takes it apart.
  const std::regex loop(R"re(for \(const char\* name : \{([^}]*)\}\))re");
  const std::regex quoted(R"re("([A-Za-z_][A-Za-z0-9_]*)")re");
  std::set<std::string> read;
  for (const fs::path& p : program_sources()) {
    const std::string text = read_text(p);
    if (text.find("getenv(") != std::string::npos) {
      // Environment access has to go through the one reader in platform.cpp; a direct call
      // elsewhere would escape the patterns above.
      EXPECT_EQ(p.filename(), "platform.cpp") << p << " reads the environment itself";
    }
    // Files that never call the reader are left out, so their upper-case strings are not mistaken
    // for variables.
    if (text.find("env(") == std::string::npos) continue;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), direct);
         it != std::sregex_iterator(); ++it) {
      read.insert((*it)[1]);
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), listed);
         it != std::sregex_iterator(); ++it) {
      read.insert((*it)[1]);
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), loop);
         it != std::sregex_iterator(); ++it) {
      const std::string names = (*it)[1];
      for (auto q = std::sregex_iterator(names.begin(), names.end(), quoted);
           q != std::sregex_iterator(); ++q) {
        read.insert((*q)[1]);
      }
    }
  }
  EXPECT_TRUE(read.count("TAVU_SERVER_LOG"));  // the scan finds what it should
  // This name has no underscore, so finding it shows that a pattern other than `listed` works.
  EXPECT_TRUE(read.count("TMPDIR"));
  for (const std::string& name : read) {
    // The backticks make the match exact: a longer name that merely contains this one does not
    // count.
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos)
        << name << " is read by the code and not named in the README";
  }
}

TEST(Readme, LayoutTableNamesEveryComponentFolderAndOnlyFoldersThatExist) {
  const std::string readme = read_text(kSource / "README.md");
  const size_t begin = readme.find("## Layout");
  ASSERT_NE(begin, std::string::npos);
  // Cuts the section off before the next heading of the same level. If it is the last one, the
  // length is larger than what is left, and substr stops at the end of the text.
  const std::string table = readme.substr(begin, readme.find("\n## ", begin + 1) - begin);
  std::set<std::string> named;
  std::istringstream in(table);
  std::string line;
  const std::regex cell(R"re(`([^`]+)`)re");
  while (std::getline(in, line)) {
    if (!line.starts_with("| `")) continue;
    // Takes the first cell without its bars: "| `src/a`, `b` | text" gives "`src/a`, `b`". Folders
    // named in later columns are not read.
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    // Starts empty for each row, so a short name never takes its parent from the row above.
    std::string parent;
    for (auto it = std::sregex_iterator(first.begin(), first.end(), cell);
         it != std::sregex_iterator(); ++it) {
      std::string folder = (*it)[1];
      // Removed before the parent is worked out, since parent_path() of "src/a/" would be "src/a"
      // itself.
      if (folder.ends_with("/")) folder.pop_back();
      // `store_core`, `store_memory` after `src/toolkit/store_core` share its parent.
      if (folder.find('/') == std::string::npos && !parent.empty()) folder = parent + "/" + folder;
      if (folder.find('/') != std::string::npos) parent = fs::path(folder).parent_path().string();
      EXPECT_TRUE(fs::is_directory(kSource / folder))
          << folder << " is in the table, not in the tree";
      named.insert(folder);
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
    if (entry.path().filename() != "CMakeLists.txt") continue;
    const std::string cmake = read_text(entry.path());
    // A CMakeLists.txt that defines no target, for example one that only adds subfolders, marks no
    // component and needs no row.
    const bool builds = cmake.find("tavu_component(") != std::string::npos ||
                        cmake.find("add_library(") != std::string::npos ||
                        cmake.find("add_executable(") != std::string::npos;
    if (!builds) continue;
    // Made relative to the source root, so that it is spelt like the names taken from the table.
    const std::string folder = fs::relative(entry.path().parent_path(), kSource).string();
    EXPECT_TRUE(named.count(folder)) << folder << " is not in the README's layout table";
  }
}

}  // namespace
}  // namespace tavu_server::testing
