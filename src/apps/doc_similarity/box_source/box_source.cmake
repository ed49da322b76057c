# The Box sources of document similarity: token provider, throttle, content fetcher, indexer.
target_sources(doc-similarity PRIVATE
  box_source/waiter.cpp box_source/throttle.cpp box_source/token.cpp box_source/fetcher.cpp
  box_source/plan.cpp box_source/indexer.cpp)
target_link_libraries(doc-similarity PUBLIC box-client Boost::headers PRIVATE sdk chunker parsers)
# g++ 12 pairs Asio's aligned coroutine-frame allocation with its sized delete wrongly.
target_compile_options(doc-similarity PRIVATE -Wno-mismatched-new-delete)

tavu_test(doc_similarity_box_test
  SOURCES box_source/token_test.cpp box_source/throttle_test.cpp box_source/fetcher_test.cpp
          box_source/indexer_test.cpp
  DEPS doc-similarity box-client-testing platform sdk store-core nlohmann_json::nlohmann_json
  LABELS box)
target_compile_options(doc_similarity_box_test PRIVATE -Wno-mismatched-new-delete)
