# The two commands of the README: `make run` and `make test`. Each does its own set-up.
PORT ?= 50051
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ASAN_TARGETS ?= base_test platform_test http_test http_client_test tavu_server_test tavu_server_e2e_test tavu-server \
                analyser_test ooxml_resources_test ooxml_parser_test docx_chunker_test \
                youjiyougo_parser_test youjiyougo_dsl_test youjiyougo_test youjiyougo_shipped_rules_test \
                kirto_core_test kirto_multi_test \
                core_test store_core_test store_memory_test store_sqlite_test llm_llamacpp_plan_test \
                jp_law_thesaurus_test parsers_test chunker_test ingest_test rag_test \
                embed_static_jp_test sharepoint_model_test sharepoint_client_test box_client_test box_client_api_test \
                box_client_oauth_test box_routes_test box_e2e_test sharepoint_oauth_test sharepoint_routes_test \
                sharepoint_e2e_test \
                doc_similarity_box_test \
                doc_similarity_jobs_e2e_test \
                parser_docx_test parser_pptx_test parser_pdf_test sdk_test \
                notebook_test notebook_e2e_test notebook_routes_test notebook_sources_e2e_test \
                model_hub_test notebook_models_e2e_test \
                doc_similarity_test doc_similarity_server_test doc_similarity_e2e_test \
                doc_similarity_query_test doc_similarity_query_routes_test doc_similarity_query_e2e_test

.PHONY: deps configure build run test test-asan bench

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tavu_server
	@$(BUILD)/src/server/tavu_server/tavu_server $(PORT) $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# AddressSanitizer + UndefinedBehaviorSanitizer build of the foundation's tests and of the
# analyser's (damaged dictionaries included), of the term-usage rule engine, of the citation
# parser, of the retrieval toolkit's captions, tokenizers, chunk stores, thesaurus and scoring
# rules, of the document parsers, the chunker and the OCR cache reader, and of the generator's
# prompt and stop-string logic.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DTAVU_SANITIZE=ON -DTAVU_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target $(ASAN_TARGETS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -L 'base|http|server|analyser|word|rules|citation|toolkit|llm|parsers|tokenizer|cloud|box|notebook|docsim' --timeout 600
