/*
 * Handles the parts of a run that are plain arithmetic and text work. Prompt tokens are cut in two
 * steps, a plan and its application, and the plan fits only a vector of the length it was made
 * for. A sequence is picked by comparing the prompt with the tokens the idle ones hold. For
 * output, bytes become whole characters, and the end offset found by the stop scan is the kind of
 * value the release rule compares with what is already out. Only the assembler keeps state between
 * calls.
 */
#include "toolkit/llm_llamacpp/session_plan.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace toolkit::llm_llamacpp {
namespace {

// The length of the UTF-8 sequence that `lead` starts; 0 when it starts none.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would pass U+10FFFF, so they
  // fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may stand at `position` (1 to 3) of the sequence that `lead` starts.
bool continues(unsigned char lead, size_t position, unsigned char byte) {
  unsigned char low = 0x80, high = 0xBF;
  // Only the second byte has narrower limits: they shut out overlong forms after E0 and F0,
  // surrogates after ED and values past U+10FFFF after F4.
  if (position == 1) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return byte >= low && byte <= high;
}

bool is_char_boundary(std::string_view s, size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

bool same_kind(size_t common, size_t prompt, size_t held) {
  // Without the first test an empty sequence would match every prompt, as 2 * 0 >= 0. Sharing 2
  // tokens with a held 3 is enough, since 4 >= 3.
  return common > 0 && (common >= kSharedHead || 2 * common >= prompt || 2 * common >= held);
}

std::optional<size_t> choose_sequence(std::span<const SequenceView> sequences,
                                      std::span<const Token> prompt) {
  std::optional<size_t> best, empty, oldest;
  size_t best_common = 0;
  for (size_t i = 0; i < sequences.size(); ++i) {
    const SequenceView& s = sequences[i];
    if (s.busy) continue;
    const size_t common = common_prefix(s.tokens, prompt);
    if (same_kind(common, prompt.size(), s.tokens.size()) && common > best_common) {
      best = i;
      best_common = common;
    }
    if (s.tokens.empty() && !empty) empty = i;
    if (!oldest || s.last_use < sequences[*oldest].last_use) oldest = i;
  }
  // When every sequence is busy all three are unset, so the result is nullopt.
  if (best) return best;
  return empty ? empty : oldest;
}

Truncation plan_truncation(size_t n, uint32_t n_ctx, uint32_t max_tokens) {
  Truncation plan;
  plan.reserve = uint64_t{max_tokens} + 64;
  // Comparing first keeps the unsigned subtraction from wrapping: n_ctx 100 with a reserve above
  // it gives 0, raised to 64.
  plan.budget = std::max<uint64_t>(64, plan.reserve <= n_ctx ? n_ctx - plan.reserve : 0);
  size_t length = n;
  if (n > plan.budget) {
    plan.head = std::min<size_t>(n / 4, 96);
    plan.tail = std::min<size_t>(n / 2, 256);
    // With n 5000 and budget 3520, 96 + 256 fits, so 1480 tokens go after the first 96. With n 500
    // and budget 64 it does not, and 436 go from the start.
    if (plan.head + plan.tail < plan.budget) {
      plan.middle_drop = static_cast<size_t>(n - plan.budget);
      length -= plan.middle_drop;
    }
  }
  if (length > plan.budget) plan.head_drop = static_cast<size_t>(length - plan.budget);
  return plan;
}

void apply_truncation(std::vector<Token>& tokens, const Truncation& plan) {
  if (plan.middle_drop > 0) {
    auto first = tokens.begin() + static_cast<std::ptrdiff_t>(plan.head);
    tokens.erase(first, first + static_cast<std::ptrdiff_t>(plan.middle_drop));
  }
  if (plan.head_drop > 0) {
    tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(plan.head_drop));
  }
}

size_t common_prefix(std::span<const Token> a, std::span<const Token> b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

void Utf8Assembler::push(std::string_view bytes, std::string& out) {
  pending_.append(bytes);
  size_t i = 0;
  while (i < pending_.size()) {
    auto lead = static_cast<unsigned char>(pending_[i]);
    size_t length = sequence_length(lead);
    size_t good = length == 0 ? 0 : 1;  // bytes of the sequence that are well-formed so far
    while (good > 0 && good < length && i + good < pending_.size() &&
           continues(lead, good, static_cast<unsigned char>(pending_[i + good]))) {
      ++good;
    }
    if (length > 0 && good == length) {
      out.append(pending_, i, length);
      i += length;
    } else if (good > 0 && i + good == pending_.size()) {
      break;  // the rest may come with the next token
    } else {
      base::utf::append(out, U'\uFFFD');
      // For E6 9D 'b' the two good bytes become one U+FFFD and 'b' is read again as a lead; a bad
      // lead skips one byte.
      i += std::max<size_t>(good, 1);
    }
  }
  pending_.erase(0, i);
}

void Utf8Assembler::finish(std::string& out) {
  if (!pending_.empty()) base::utf::append(out, U'\uFFFD');
  pending_.clear();
}

StopScan scan_stops(std::string_view output, std::span<const std::string> stops) {
  size_t cut = std::string_view::npos;
  for (const auto& stop : stops) {
    if (stop.empty()) continue;
    // npos is the largest size_t, so a stop that is not found never lowers the cut.
    cut = std::min(cut, output.find(stop));
  }
  if (cut != std::string_view::npos) return {cut, true};
  size_t held = 0;
  for (const auto& stop : stops) {
    // Only tails longer than the one already held are tried, longest first.
    for (size_t k = std::min(stop.size(), output.size()); k > held; --k) {
      if (output.ends_with(std::string_view(stop).substr(0, k)) &&
          is_char_boundary(output, output.size() - k)) {
        held = k;
        break;
      }
    }
  }
  return {output.size() - held, false};
}

bool release_due(size_t released, size_t end, bool stop_found,
                 std::chrono::steady_clock::duration since_release) {
  // This also guards the unsigned subtraction below.
  if (end <= released) return false;
  if (end - released >= 24 || stop_found) return true;
  return since_release >= std::chrono::milliseconds(25);
}

}  // namespace toolkit::llm_llamacpp
