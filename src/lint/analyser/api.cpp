/*
 * Puts the plain function interface on top of Dictionary and Lattice. Every load call ends in
 * finish_load, which turns a result into a heap handle or into nullptr with an error text. A
 * worker holds a lattice set up from such a handle; an analysis leaves its tokens in the lattice,
 * and the accessors read them from there. Failures are written to a buffer of the calling thread
 * and signalled by nullptr, -1 or kAllOnes. Success does not clear that buffer, so callers must
 * look at the return value first.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lint/analyser/analyser.hpp"
#include "lint/analyser/binary_format.hpp"
#include "lint/analyser/compiler.hpp"
#include "lint/analyser/lattice.hpp"
#include "lint/analyser/text_dictionary.hpp"
#include "platform/platform.hpp"

namespace analyser {

struct DictionaryHandle {
  Dictionary dictionary;
  GroupLimit group_limit;  // every load leaves it off
};

// Its lattice is set up from the handle's dictionary, so the handle has to outlive the worker.
struct Worker {
  explicit Worker(const DictionaryHandle& h) : lattice(h.dictionary, h.group_limit) {}
  Lattice lattice;
};

namespace {

// Being thread-local, it needs no lock, and it starts zeroed, so a thread without a failure reads
// an empty string.
thread_local char last_error[256];

// Joins both parts and cuts them to 255 bytes, so a terminating zero remains. After "tokenize
// failed: ", 17 bytes, up to 238 bytes of the name fit. Neither part may point into last_error,
// which is zeroed before the copy.
void set_error(std::string_view prefix, std::string_view name = {}) {
  const size_t a = std::min(prefix.size(), sizeof last_error - 1);
  const size_t b = std::min(name.size(), sizeof last_error - 1 - a);
  std::memset(last_error, 0, sizeof last_error);
  // An empty view may hold a null pointer, as the default name does, and memcpy must not be given
  // one.
  if (a > 0) std::memcpy(last_error, prefix.data(), a);
  if (b > 0) std::memcpy(last_error + a, name.data(), b);
}

// Frees the lexicon texts, word records and unknown entries of a large dictionary, keeping what
// counting needs. A small dictionary finds its words through its entries and is left whole.
void dictionary_drop_text(Dictionary& d) {
  // The early return also skips text_dropped, so a small dictionary loaded lean is not refused by
  // tokenize.
  if (d.walk.pair_table.empty()) return;
  d.entries = {};
  d.entry_refs = {};
  d.entry_text = {};
  d.trie.candidates = {};
  d.unknown_entries = {};
  d.text_pool = {};
  // tokenize checks this flag before a full analysis; the counting calls do not.
  d.text_dropped = true;
}

// Takes the result by value: if the handle cannot be allocated, the dictionary is freed with r on
// return. The caller owns the handle and gives it back through dictionary_free.
DictionaryHandle* finish_load(Result<Dictionary> r, std::string_view prefix, bool lean = false) {
  if (!r) {
    set_error(prefix, error_name(r.error()));
    return nullptr;
  }
  auto* h = new (std::nothrow) DictionaryHandle{std::move(*r), {}};
  if (h == nullptr) {
    set_error("out of memory");
    return nullptr;
  }
  if (lean) dictionary_drop_text(h->dictionary);
  release_walked_trie(h->dictionary);
  return h;
}

Result<Dictionary> load_file(const char* path) {
  auto bytes = read_file_alloc(path);
  if (!bytes) return base::unexpected(bytes.error());
  // The file's bytes are freed when this function returns, so the dictionary must not keep views
  // into them; hence the same first flag as in dictionary_load_bytes.
  return decode_binary_dictionary(*bytes, true, true);
}

constexpr std::string_view kFilePrefix = "failed to load binary dictionary: ";
constexpr std::string_view kRawPrefix = "failed to load raw dictionary: ";

// Turns an allocation failure during compilation into an ordinary error, so that the loaders and
// dictionary_build report it like any other. Other exceptions pass through.
Result<Dictionary> load_raw(const char* lexicon, const char* matrix, const char* char_def,
                            const char* unk_def) {
  try {
    return load_raw_dictionary(lexicon, matrix, char_def, unk_def);
  } catch (const std::bad_alloc&) {
    return base::unexpected(Error::OutOfMemory);
  }
}

// Shared by the single and batch counts. The worker must not be null; callers that accept null
// check it beforehand.
uint64_t count_one(Worker* w, const char* data, size_t len) {
  auto r = w->lattice.count({data, len});
  if (r) return *r;
  if (r.error() == Error::OutOfMemory) {
    set_error("out of memory");
  } else {
    set_error("tokenize failed: ", error_name(r.error()));
  }
  return kAllOnes;
}

}  // namespace

DictionaryHandle* dictionary_load_bytes(const char* data, size_t len) {
  return finish_load(decode_binary_dictionary({data, len}, true, true),
                     "failed to load binary dictionary bytes: ");
}

DictionaryHandle* dictionary_load_borrowed(const char* data, size_t len) {
  // The false flag is what differs from dictionary_load_bytes: the dictionary keeps views into
  // data, so the caller must hold those bytes until after dictionary_free.
  return finish_load(decode_binary_dictionary({data, len}, false, true),
                     "failed to load borrowed binary dictionary bytes: ");
}

DictionaryHandle* dictionary_load_file(const char* path) {
  return finish_load(load_file(path), kFilePrefix);
}

DictionaryHandle* dictionary_load_file_lean(const char* path) {
  // The dictionary is loaded whole and only then stripped, so the lean form saves memory
  // afterwards, not during the load.
  return finish_load(load_file(path), kFilePrefix, true);
}

DictionaryHandle* dictionary_load_raw(const char* lexicon, const char* matrix, const char* char_def,
                                      const char* unk_def) {
  return finish_load(load_raw(lexicon, matrix, char_def, unk_def), kRawPrefix);
}

DictionaryHandle* dictionary_load_raw_lean(const char* lexicon, const char* matrix,
                                           const char* char_def, const char* unk_def) {
  return finish_load(load_raw(lexicon, matrix, char_def, unk_def), kRawPrefix, true);
}

DictionaryHandle* dictionary_load_text(const char* path) {
  return finish_load(load_text_dictionary(path), "failed to load dictionary: ");
}

void dictionary_free(DictionaryHandle* dict) { delete dict; }

// Compiles, encodes, then writes, each stage with its own error prefix. The output is touched only
// in the last stage, so a failure in the sources or the encoding leaves an existing file as it
// was. The dictionary does not go through finish_load, which would drop parts of it.
int32_t dictionary_build(const char* lexicon, const char* matrix, const char* char_def,
                         const char* unk_def, const char* output) {
  auto dict = load_raw(lexicon, matrix, char_def, unk_def);
  if (!dict) {
    set_error(kRawPrefix, error_name(dict.error()));
    return -1;
  }
  auto image = encode_binary_dictionary(*dict);
  if (!image) {
    set_error("failed to encode binary dictionary: ", error_name(image.error()));
    return -1;
  }
  if (auto w = platform::replace_file(output, *image); !w) {
    set_error("failed to write binary dictionary: ", w.error());
    return -1;
  }
  return 0;
}

Worker* worker_new(const DictionaryHandle* dict) {
  if (dict == nullptr) {
    set_error("tokenizer is null");
    return nullptr;
  }
  auto* w = new (std::nothrow) Worker(*dict);
  if (w == nullptr) set_error("out of memory");
  return w;
}

void worker_free(Worker* worker) { delete worker; }

namespace {

int32_t tokenize(Worker* worker, const char* data, size_t len, void (*each)(void*), void* context) {
  if (worker == nullptr) {
    set_error("worker is null");
    return -1;
  }
  // Starting from the error lets an input of 4294967296 bytes or more skip the analysis and still
  // reach the common failure path below.
  Result<void> r = base::unexpected(Error::InputTooLarge);
  if (len < (uint64_t{1} << 32)) {
    // Features and word records are gone from a dictionary loaded lean.
    if (worker->lattice.dictionary().text_dropped) {
      r = base::unexpected(Error::InvalidDictionary);
    } else if (each == nullptr) {
      r = worker->lattice.analyse({data, len});
    } else {
      // The function pointer and its context are bound into one callable; context is passed on
      // without being looked at.
      r = worker->lattice.analyse({data, len}, [each, context] { each(context); });
    }
  }
  if (!r) {
    set_error("tokenize failed: ", error_name(r.error()));
    return -1;
  }
  return 0;
}

}  // namespace

int32_t worker_tokenize(Worker* worker, const char* data, size_t len) {
  return tokenize(worker, data, len, nullptr, nullptr);
}

// With a null each this is the same as worker_tokenize, and the tokens then stay readable
// afterwards.
int32_t worker_tokenize_each(Worker* worker, const char* data, size_t len, void (*each)(void*),
                             void* context) {
  return tokenize(worker, data, len, each, context);
}

int32_t worker_tokenize_cstr(Worker* worker, const char* text) {
  // A null text is analysed as length 0 because strlen must not see null. Text with zero bytes
  // inside needs worker_tokenize, since strlen stops at the first one.
  return worker_tokenize(worker, text, text == nullptr ? 0 : std::strlen(text));
}

uint64_t worker_token_count(const Worker* worker) {
  return worker == nullptr ? 0 : worker->lattice.tokens().size();
}

uint64_t worker_token_start(const Worker* worker, uint64_t i) {
  // The index is not checked, and the 0 for a null worker looks like a real offset, so callers
  // should rely on worker_token_count.
  return worker == nullptr ? 0 : worker->lattice.tokens()[i].start;
}

uint64_t worker_token_end(const Worker* worker, uint64_t i) {
  return worker == nullptr ? 0 : worker->lattice.tokens()[i].end;
}

uint32_t worker_token_id(const Worker* worker, uint64_t i) {
  return worker == nullptr ? kNone : worker->lattice.tokens()[i].id;
}

// Features are looked up when asked for: most callers read them for few of the tokens.
const char* worker_token_feature(const Worker* worker, uint64_t i) {
  if (worker == nullptr) return "UNK";
  const Lattice& l = worker->lattice;
  // Nothing here adds a terminating zero, so the length has to come from worker_token_feature_len.
  return l.dictionary().feature_of(l.tokens()[i].id).data();
}

uint64_t worker_token_feature_len(const Worker* worker, uint64_t i) {
  // The length of "UNK", which worker_token_feature returns for a null worker; the two must change
  // together.
  if (worker == nullptr) return 3;
  const Lattice& l = worker->lattice;
  return l.dictionary().feature_of(l.tokens()[i].id).size();
}

uint64_t worker_token_spans(const Worker* worker, uint64_t* starts, uint64_t* ends, uint32_t* ids,
                            uint64_t capacity) {
  if (worker == nullptr) {
    set_error("worker is null");
    return kAllOnes;
  }
  const auto& tokens = worker->lattice.tokens();
  // Checked before the first write, so a refused call leaves the arrays untouched: with 5 tokens
  // and a capacity of 4 nothing is copied.
  if (capacity < tokens.size()) {
    set_error("token span output capacity is too small");
    return kAllOnes;
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    starts[i] = tokens[i].start;
    ends[i] = tokens[i].end;
    ids[i] = tokens[i].id;
  }
  return tokens.size();
}

// Output slots count from 0 whatever first is: first 10 and count 3 put tokens 10 to 12 into slots
// 0 to 2. Neither the worker nor the range is checked.
void worker_token_spans_from(const Worker* worker, uint64_t first, uint64_t count, uint64_t* starts,
                             uint64_t* ends, uint32_t* ids) {
  const TokenRecord* t = worker->lattice.tokens().data() + first;
  for (uint64_t i = 0; i < count; ++i) {
    starts[i] = t[i].start;
    ends[i] = t[i].end;
    ids[i] = t[i].id;
  }
}

void worker_release(Worker* worker) {
  if (worker != nullptr) worker->lattice.release();
}

uint64_t worker_count_tokens(Worker* worker, const char* data, size_t len) {
  if (worker == nullptr) {
    set_error("worker is null");
    return kAllOnes;
  }
  return count_one(worker, data, len);
}

uint64_t worker_count_tokens_batch(Worker* worker, const char* const* texts, const size_t* lens,
                                   size_t count) {
  if (worker == nullptr) {
    set_error("worker is null");
    return kAllOnes;
  }
  return worker_count_tokens_batch_unchecked(worker, texts, lens, count);
}

uint64_t worker_count_tokens_unchecked(Worker* worker, const char* data, size_t len) {
  return count_one(worker, data, len);
}

uint64_t worker_count_tokens_batch_unchecked(Worker* worker, const char* const* texts,
                                             const size_t* lens, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t n = count_one(worker, texts[i], lens[i]);
    // The failure value must be caught before the addition, or it would wrap the sum: 5 plus
    // kAllOnes is 4. The first failing text ends the batch, and the counts so far are discarded.
    // An empty batch gives 0.
    if (n == kAllOnes) return kAllOnes;
    sum += n;
  }
  return sum;
}

// The pointer stays the same for a thread while its text is replaced by that thread's next
// failure, so copy the text to keep it.
const char* analyser_last_error() { return last_error; }

}  // namespace analyser
