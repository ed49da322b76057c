// The analyser's plain function interface: opaque dictionary handles and workers, byte strings
// as address and length, integer or handle results, and the reason of a failure in a 256-byte
// buffer that belongs to the calling thread (analyser_last_error).
//
// Thread-safety: a dictionary handle is read-only once loaded and may serve any number of
// workers on any threads; a worker is used by one thread at a time. Free workers before the
// dictionary they read, and a borrowed dictionary before the bytes it borrows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace analyser {

struct DictionaryHandle;
struct Worker;

inline constexpr uint64_t kAllOnes = ~uint64_t{0};

// Load calls; none (nullptr) on failure. The failure text is the call's prefix and the error
// name, or "out of memory".
DictionaryHandle* dictionary_load_bytes(const char* data, size_t len);     // copies what it needs
DictionaryHandle* dictionary_load_borrowed(const char* data, size_t len);  // keeps views into data
DictionaryHandle* dictionary_load_file(const char* path);
DictionaryHandle* dictionary_load_file_lean(const char* path);
DictionaryHandle* dictionary_load_raw(const char* lexicon, const char* matrix, const char* char_def,
                                      const char* unk_def);
DictionaryHandle* dictionary_load_raw_lean(const char* lexicon, const char* matrix,
                                           const char* char_def, const char* unk_def);
// One text file of "entry" and "matrix" lines with a fixed minimal character model.
DictionaryHandle* dictionary_load_text(const char* path);
void dictionary_free(DictionaryHandle* dict);

// Compiles the four MeCab-format sources and writes the binary dictionary to `output` (through
// a temporary file that then takes its place). 0 on success, -1 on failure.
int32_t dictionary_build(const char* lexicon, const char* matrix, const char* char_def,
                         const char* unk_def, const char* output);

Worker* worker_new(const DictionaryHandle* dict);
void worker_free(Worker* worker);

// Full analysis: 0 on success, -1 on failure. The tokens stay valid until the next analysis.
int32_t worker_tokenize(Worker* worker, const char* data, size_t len);
int32_t worker_tokenize_cstr(Worker* worker, const char* text);
// The same, with the tokens handed over in turn: `each(context)` is called whenever the next
// tokens of the best path are settled, and while it runs the token count and accessors below
// read those tokens (the first of them is token 0). No token is left afterwards.
int32_t worker_tokenize_each(Worker* worker, const char* data, size_t len, void (*each)(void*),
                             void* context);
uint64_t worker_token_count(const Worker* worker);
// Token accessors; `i` must be below the token count.
uint64_t worker_token_start(const Worker* worker, uint64_t i);
uint64_t worker_token_end(const Worker* worker, uint64_t i);
uint32_t worker_token_id(const Worker* worker, uint64_t i);
const char* worker_token_feature(const Worker* worker, uint64_t i);
uint64_t worker_token_feature_len(const Worker* worker, uint64_t i);
// Copies start, end and id of every token; kAllOnes when the capacity is too small.
uint64_t worker_token_spans(const Worker* worker, uint64_t* starts, uint64_t* ends, uint32_t* ids,
                            uint64_t capacity);
// The same for the `count` tokens from the `first`-th on, which must exist.
void worker_token_spans_from(const Worker* worker, uint64_t first, uint64_t count, uint64_t* starts,
                             uint64_t* ends, uint32_t* ids);
// Gives back the storage of a long input's tokens and lattice; the tokens are gone.
void worker_release(Worker* worker);

// Count-only analysis: the number of tokens on a best path, kAllOnes on failure.
uint64_t worker_count_tokens(Worker* worker, const char* data, size_t len);
uint64_t worker_count_tokens_batch(Worker* worker, const char* const* texts, const size_t* lens,
                                   size_t count);
// The same for a worker known not to be none.
uint64_t worker_count_tokens_unchecked(Worker* worker, const char* data, size_t len);
uint64_t worker_count_tokens_batch_unchecked(Worker* worker, const char* const* texts,
                                             const size_t* lens, size_t count);

// The calling thread's 256-byte last-error buffer; never none.
const char* analyser_last_error();

}  // namespace analyser
