// tavu-dict-build LEXICON MATRIX CHAR_DEF UNK_DEF OUTPUT: writes the binary dictionary.
#include <cstdio>

#include "lint/analyser/analyser.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s LEXICON MATRIX CHAR_DEF UNK_DEF OUTPUT\n", argv[0]);
    return 2;
  }
  if (analyser::dictionary_build(argv[1], argv[2], argv[3], argv[4], argv[5]) != 0) {
    std::fprintf(stderr, "%s\n", analyser::analyser_last_error());
    return 1;
  }
  return 0;
}
