// The characters of kanji numerals as headings and list labels write them.
#pragma once

namespace base {

// The value of the kanji digits 一 to 九; 0 for any other character.
constexpr int kanji_digit_value(char32_t c) {
  switch (c) {
    case U'一':
      return 1;
    case U'二':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    default:
      return 0;
  }
}

// The value of the kanji units 十, 百 and 千; 0 for any other character.
constexpr int kanji_unit_value(char32_t c) {
  switch (c) {
    case U'十':
      return 10;
    case U'百':
      return 100;
    case U'千':
      return 1000;
    default:
      return 0;
  }
}

}  // namespace base
