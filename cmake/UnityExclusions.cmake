# Sources that cannot share a unity translation unit with their neighbours (file-local names
# that clash, macros that leak), as paths below the source root.
set(TAVU_NO_UNITY_SOURCES
  src/apps/doc_similarity/engine_test.cpp
  src/apps/notebook/engine_test.cpp
  src/cloud/box_client/box_file_version.cpp
  src/http/client.cpp
  src/legal/kirto_multi/driver.cpp
  src/legal/kirto_multi/request_input.cpp
  src/legal/numbering_matcher/en/references.cpp
  src/legal/numbering_matcher/ja/references.cpp
  src/legal/numbering_matcher/resolver_test.cpp
  src/legal/tamsu/bexo_hiduke_matcher.cpp
  src/lint/analyser/decoder.cpp
  src/lint/analyser/lattice.cpp
  src/lint/analyser/walk.cpp
  src/lint/word_lint/unamiously_test.cpp
  src/lint/youjiyougo_parser/predicates.cpp
  src/server/api_types/numbering_results.cpp
  src/server/api_types/ooxml_results_test.cpp
  src/server/tavu_server/routes/notebook_ask.cpp
  src/server/tavu_server/sharepoint_upload_e2e_test.cpp
  src/toolkit/embed_static_jp/pre_tokenizers.cpp
  src/toolkit/embed_static_jp/safetensors.cpp
  src/word/ooxml_resources/styles_test.cpp
)

# tavu_no_unity(<sources>...): keeps the listed ones of <sources> out of the unity batches.
# Called from the folder that owns the sources, so the property lands in that folder's scope.
# TAVU_SOURCE_ROOT names the tree's root where it is not the project's (the fuzz project).
function(tavu_no_unity)
  set(root ${PROJECT_SOURCE_DIR})
  if(DEFINED TAVU_SOURCE_ROOT)
    set(root ${TAVU_SOURCE_ROOT})
  endif()
  file(RELATIVE_PATH here ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(source IN LISTS ARGN)
    if(IS_ABSOLUTE "${source}")
      file(RELATIVE_PATH path ${root} ${source})
    else()
      set(path "${here}/${source}")
    endif()
    if(path IN_LIST TAVU_NO_UNITY_SOURCES)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
