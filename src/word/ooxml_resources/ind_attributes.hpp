// The property walk that the numbering and style parts share, and the values it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "word/ooxml_resources/indentation.hpp"
#include "word/ooxml_resources/xml_tree.hpp"

namespace ooxml_resources {

// Indentation of a w:ind: every attribute in the order written, the later of two synonyms
// winning.
std::optional<Indentation> read_ind_attributes(const XmlTree& tree, uint32_t element);

// The w:val attribute, ill-formed UTF-8 replaced.
std::optional<std::string> read_val(const XmlTree& tree, uint32_t element);

// Walks the w: elements in document order as a streaming reader meets them: `start(i, empty)` at
// each opening, `finish(i)` at each end, an element without content getting both. Tracked
// changes of properties hold the older state and are passed over; the current one is read.
template <class Start, class Finish>
void walk_properties(const XmlTree& t, Start&& start, Finish&& finish) {
  auto skip = [&](uint32_t i) {
    return t.is(i, Ns::w, "pPrChange") || t.is(i, Ns::w, "rPrChange");
  };
  for_each_event(t, skip, [&](XmlEvent ev, uint32_t i) {
    if (t.at(i).ns != Ns::w) return;
    if (ev == XmlEvent::End) {
      finish(i);
    } else {
      start(i, ev == XmlEvent::Empty);
      if (ev == XmlEvent::Empty) finish(i);
    }
  });
}

}  // namespace ooxml_resources
