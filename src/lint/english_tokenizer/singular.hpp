// The English singular and plural word-form converter: the singular form of a lower-cased
// word. Any text gets one form back (punctuation and numbers come back unchanged). Pure.
#pragma once

#include <string>
#include <string_view>

namespace english_tokenizer {

std::string singular(std::string_view lower);

}  // namespace english_tokenizer
