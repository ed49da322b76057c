/*
 * Describes each payload of the notebook routes to the JSON layer as a table of members, and turns
 * registry entries into reply text. A request body is read through its table. A reply goes the
 * other way: a registry entry becomes a DTO through its of(), and to_json writes that DTO through
 * the table of its type. The tables are function-local statics, built on the first call and shared
 * by the later ones.
 */
#include "server/tavu_server/routes/notebook_types.hpp"

#include "base/json.hpp"
#include "server/tavu_server/routes/notebook_sources.hpp"

namespace tavu_server::routes::notebook {

namespace json = base::json;
using json::member;
using json::Presence;

// The pointer is only a tag that picks the overload by type; its value is not read, so null will
// do. The same holds for the other record_of functions. Both the member array and the record are
// static because the returned reference must stay valid after the call.
const api_types::Record<CreateNotebookRequest>& record_of(const CreateNotebookRequest*) {
  static const json::Member<CreateNotebookRequest> members[] = {
      member<&CreateNotebookRequest::name>("name", Presence::kRequired),
  };
  static const json::Record<CreateNotebookRequest> record{"CreateNotebookRequest", members};
  return record;
}

const api_types::Record<AddSourcesRequest>& record_of(const AddSourcesRequest*) {
  static const json::Member<AddSourcesRequest> members[] = {
      member<&AddSourcesRequest::paths>("paths", Presence::kRequired),
  };
  static const json::Record<AddSourcesRequest> record{"AddSourcesRequest", members};
  return record;
}

const api_types::Record<AskRequest>& record_of(const AskRequest*) {
  static const json::Member<AskRequest> members[] = {
      json::member<&AskRequest::question>("question", json::Presence::kRequired),
  };
  static const json::Record<AskRequest> record{"AskRequest", members};
  return record;
}

const api_types::Record<ModelFileRequest>& record_of(const ModelFileRequest*) {
  static const json::Member<ModelFileRequest> members[] = {
      member<&ModelFileRequest::file>("file", Presence::kRequired),
  };
  static const json::Record<ModelFileRequest> record{"ModelFileRequest", members};
  return record;
}

// The strings are the names on the wire and stand apart from the C++ names: model_dir is sent as
// "modelDir". Renaming a field changes nothing for clients as long as its string stays, and the
// order of the rows is the order in the reply.
const json::Record<NotebookEngineStatus>& record_of(const NotebookEngineStatus*) {
  static const json::Member<NotebookEngineStatus> members[] = {
      member<&NotebookEngineStatus::kind>("kind", Presence::kRequired),
      member<&NotebookEngineStatus::model_dir>("modelDir", Presence::kOptional),
      member<&NotebookEngineStatus::dim>("dim", Presence::kRequired),
      member<&NotebookEngineStatus::persistent>("persistent", Presence::kRequired),
      member<&NotebookEngineStatus::note>("note", Presence::kOptional),
  };
  static const json::Record<NotebookEngineStatus> record{"NotebookEngineStatus", members};
  return record;
}

// The kind starts as "none" in the struct, so this required member has a value even when no model
// is set; the other three may be empty.
const json::Record<NotebookLlmStatus>& record_of(const NotebookLlmStatus*) {
  static const json::Member<NotebookLlmStatus> members[] = {
      member<&NotebookLlmStatus::kind>("kind", Presence::kRequired),
      member<&NotebookLlmStatus::path>("path", Presence::kOptional),
      member<&NotebookLlmStatus::family>("family", Presence::kOptional),
      member<&NotebookLlmStatus::note>("note", Presence::kOptional),
  };
  static const json::Record<NotebookLlmStatus> record{"NotebookLlmStatus", members};
  return record;
}

const json::Record<NotebookStartupStatus>& record_of(const NotebookStartupStatus*) {
  static const json::Member<NotebookStartupStatus> members[] = {
      member<&NotebookStartupStatus::attempts>("attempts", Presence::kRequired),
      member<&NotebookStartupStatus::last_error>("lastError", Presence::kOptional),
      member<&NotebookStartupStatus::next_attempt_at>("nextAttemptAt", Presence::kOptional),
  };
  static const json::Record<NotebookStartupStatus> record{"NotebookStartupStatus", members};
  return record;
}

// The engine, llm and startup members are records themselves, described by the overloads above. An
// engine that is not installed is still written, as null, because its row uses member and not
// member_or_absent.
const json::Record<NotebookStatusResponse>& record_of(const NotebookStatusResponse*) {
  static const json::Member<NotebookStatusResponse> members[] = {
      member<&NotebookStatusResponse::engine_ready>("engineReady", Presence::kRequired),
      member<&NotebookStatusResponse::llm_ready>("llmReady", Presence::kRequired),
      member<&NotebookStatusResponse::engine>("engine", Presence::kOptional),
      member<&NotebookStatusResponse::llm>("llm", Presence::kRequired),
      member<&NotebookStatusResponse::startup>("startup", Presence::kRequired),
  };
  static const json::Record<NotebookStatusResponse> record{"NotebookStatusResponse", members};
  return record;
}

const json::Record<NotebookSummaryDto>& record_of(const NotebookSummaryDto*) {
  static const json::Member<NotebookSummaryDto> members[] = {
      member<&NotebookSummaryDto::id>("id", Presence::kRequired),
      member<&NotebookSummaryDto::name>("name", Presence::kRequired),
      member<&NotebookSummaryDto::source_count>("sourceCount", Presence::kRequired),
  };
  static const json::Record<NotebookSummaryDto> record{"NotebookSummaryDto", members};
  return record;
}

// The note uses member_or_absent, so an empty one leaves the key out of the item altogether
// instead of sending null.
const json::Record<SourceListItemDto>& record_of(const SourceListItemDto*) {
  static const json::Member<SourceListItemDto> members[] = {
      member<&SourceListItemDto::path>("path", Presence::kRequired),
      member<&SourceListItemDto::title>("title", Presence::kRequired),
      member<&SourceListItemDto::chunks>("chunks", Presence::kRequired),
      json::member_or_absent<&SourceListItemDto::note>("note", Presence::kOptional),
  };
  static const json::Record<SourceListItemDto> record{"SourceListItemDto", members};
  return record;
}

// The values fill the struct by position and must follow its field order. The count takes in
// sources that still wait to be ingested: three sources with one waiting give 3.
NotebookSummaryDto NotebookSummaryDto::of(const ::notebook::NotebookMeta& nb) {
  return {nb.id.text(), nb.name, nb.sources.size()};
}

// Copies the entry, then fills in a note for a waiting source that has none. A note already there
// wins, so the reason of a failed turn reaches the client unchanged.
SourceListItemDto SourceListItemDto::of(const ::notebook::SourceMeta& source) {
  SourceListItemDto out{source.path, source.title, source.chunks, source.note};
  // A source still waiting carries no note of its own; one whose turn failed carries why.
  if (not_ingested(source) && !source.note) {
    // Set on the reply only; the registry entry is const here and keeps its empty note.
    out.note =
        "not ingested yet: the notebook's store was damaged and set aside; the source waits to "
        "be ingested again from its path";
  }
  return out;
}

namespace {

// One body serves single records and vectors alike; the overloads below fix which types can be
// written from outside.
template <class T>
std::string written(const T& value) {
  std::string out;
  json::write_json(out, value);
  return out;
}

}  // namespace

std::string to_json(const NotebookStatusResponse& status) { return written(status); }
std::string to_json(const NotebookSummaryDto& summary) { return written(summary); }
std::string to_json(const std::vector<NotebookSummaryDto>& summaries) { return written(summaries); }
std::string to_json(const std::vector<SourceListItemDto>& sources) { return written(sources); }

}  // namespace tavu_server::routes::notebook
