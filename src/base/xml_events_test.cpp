/*
 * Runs both readers over small XML strings and compares the whole event sequence, written out as
 * one string by events(), so order and omissions are checked along with content. A fault shows as
 * a bare "!", so its message is not checked. References, attributes and the nesting cap have tests
 * of their own that call the functions directly.
 */
#include "base/xml_events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base::xml {
namespace {

// The events of a walk written out: <a attrs> start, <a/> empty, </a> end, [text], &name; and
// !fault, up to the end of input or the first fault.
template <typename Reader>
std::string events(std::string_view xml, EventReader::Text text = EventReader::Text::kTrimmed) {
  Reader reader(xml, text);
  std::string out;
  // The bound turns a reader that never ends into a failed comparison with "(no end)" instead of a
  // hang.
  for (int guard = 0; guard < 1000; ++guard) {
    const Event e = reader.next();
    switch (e.kind) {
      case EventKind::kStart:
        out += "<" + std::string(e.name) + std::string(e.text) + ">";
        break;
      case EventKind::kEmpty:
        out += "<" + std::string(e.name) + std::string(e.text) + "/>";
        break;
      case EventKind::kEnd:
        out += "</" + std::string(e.name) + ">";
        break;
      case EventKind::kText:
        out += "[" + std::string(e.text) + "]";
        break;
      case EventKind::kReference:
        out += "&" + std::string(e.name) + ";";
        break;
      case EventKind::kError:
        // What came before the fault stays in the result: `<a><b>cut` gives `<a><b>[cut]!`.
        return out + "!";
      case EventKind::kEndOfInput:
        return out;
    }
  }
  return out + "(no end)";
}

TEST(XmlEvents, ReadsTagsTextAndReferences) {
  struct Case {
    const char* xml;
    const char* events;
  };
  // The bytes E3 80 80 are the ideographic space U+3000, which is not XML white space and so
  // survives trimming. In `<a><b` the fault is the cut-off tag itself, so only `<a>` is seen
  // before it.
  const Case cases[] = {
      {"<w:p><w:r><w:t> A &amp; B </w:t></w:r></w:p>",
       "<w:p><w:r><w:t>[A]&amp;[B]</w:t></w:r></w:p>"},
      {"<a>\n  <b/>\t</a>", "<a><b/></a>"},
      {"<a x=\"1 > 0\" y='&lt;'/>", "<a x=\"1 > 0\" y='&lt;'/>"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a><!-- <b> --><![CDATA[<c>]]>\xE3\x80\x80x</a>",
       "<a>[\xE3\x80\x80x]</a>"},
      {"<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</a>", "<a>&e;</a>"},
      {"<a>&#x41;&#66;</a>", "<a>&#x41;&#66;</a>"},
      {"<a><b></a>", "<a><b>!"},
      {"</a>", "!"},
      {"<a>x & y</a>", "<a>[x]!"},
      {"<a><b>cut", "<a><b>[cut]!"},
      {"<a><b", "<a>!"},
      {"<a><!-- open", "<a>!"},
      {"< a>", "!"},
  };
  for (const Case& c : cases) EXPECT_EQ(events<EventReader>(c.xml), c.events) << c.xml;
  EXPECT_EQ(events<EventReader>("<t> a &amp; b </t>", EventReader::Text::kRaw),
            "<t>[ a ]&amp;[ b ]</t>");
}

TEST(XmlEvents, NestingDeeperThanTheCapIsAFault) {
  std::string deep;
  // One more than the cap: with `<=`, 4097 start tags are written, of which 4096 come out as
  // events and the last gives the error.
  for (size_t i = 0; i <= EventReader::kMaxDepth; ++i) deep += "<a>";
  EventReader reader(deep);
  size_t starts = 0;
  Event e;
  while ((e = reader.next()).kind == EventKind::kStart) ++starts;
  EXPECT_EQ(starts, EventReader::kMaxDepth);
  EXPECT_EQ(e.kind, EventKind::kError);
  // The fault is lasting: a second call gives an error again, not the end of input.
  EXPECT_EQ(reader.next().kind, EventKind::kError);
}

TEST(XmlEvents, ResolvesReferences) {
  struct Case {
    const char* name;
    std::optional<char32_t> cp;
  };
  // 4294967296 is 2 to the power 32, and 0x100000041 would be "A" if its high bits were dropped;
  // both must give nothing. Names are case-sensitive, so "AMP" is unknown, while "x" and "X" both
  // mark hexadecimal.
  const Case cases[] = {
      {"lt", U'<'},        {"gt", U'>'},
      {"amp", U'&'},       {"quot", U'"'},
      {"apos", U'\''},     {"#x41", U'A'},
      {"#X41", U'A'},      {"#66", U'B'},
      {"#+66", U'B'},      {"#x+3000", U'\u3000'},
      {"#0", U'\0'},       {"#x10FFFF", U'\U0010FFFF'},
      {"nbsp", {}},        {"#xD800", {}},
      {"#x110000", {}},    {"#x", {}},
      {"#", {}},           {"#+", {}},
      {"#-1", {}},         {"#x4G", {}},
      {"#4294967296", {}}, {"#x100000041", {}},
      {"AMP", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_reference(c.name), c.cp) << c.name;
  EXPECT_EQ(unescape("Q&amp;A &nbsp;&#x41;&"), "Q&A A&");
}

TEST(XmlEvents, ReadsAttributesAndPassesOverMalformedOnes) {
  // `bad` and `lone` are passed over for want of a quoted value, and the name after each is read
  // afresh. The unclosed quote of the last attribute ends the reading without a result.
  AttributeReader reader(" bad = novalue =\"x\" p:type=\"dt\" lone\ttype = 'ftr' x=\"open");
  std::string seen;
  while (auto a = reader.next()) {
    seen += std::string(a->name) + "=" + std::string(a->raw_value) + ";";
  }
  EXPECT_EQ(seen, "novalue=x;p:type=dt;type=ftr;");
  EXPECT_EQ(attribute(" r=\"A1\" t=\"s\"", "t"), "s");
  EXPECT_EQ(attribute(" r:id=\"rId1\"", "id"), "rId1");
  EXPECT_EQ(attribute(" r=\"A1\"", "t"), std::nullopt);
}

TEST(XmlEvents, WalksOnlyTheFirstChoiceOfAnAlternative) {
  struct Case {
    const char* xml;
    const char* events;
  };
  // In the nested case the inner alternative has its own flag, and the outer flag is still set
  // when the inner one ends, so the outer fallback is dropped too. The last two cases show a fault
  // inside a skipped branch reaching the caller.
  const Case cases[] = {
      {"<mc:AlternateContent><mc:Choice Requires=\"wps\"><t>A</t></mc:Choice>"
       "<mc:Fallback><t>A</t></mc:Fallback></mc:AlternateContent><t>B</t>",
       "<mc:AlternateContent><mc:Choice Requires=\"wps\"><t>[A]</t></mc:Choice>"
       "</mc:AlternateContent><t>[B]</t>"},
      {"<mc:AlternateContent><mc:Choice/><mc:Choice><t>2</t></mc:Choice>"
       "<mc:Fallback/></mc:AlternateContent>",
       "<mc:AlternateContent><mc:Choice/></mc:AlternateContent>"},
      {"<mc:AlternateContent><mc:Fallback><t>F</t></mc:Fallback></mc:AlternateContent>",
       "<mc:AlternateContent></mc:AlternateContent>"},
      {"<mc:AlternateContent><mc:Choice><mc:AlternateContent><mc:Choice><t>in</t></mc:Choice>"
       "<mc:Fallback><t>x</t></mc:Fallback></mc:AlternateContent></mc:Choice>"
       "<mc:Fallback><t>y</t></mc:Fallback></mc:AlternateContent>",
       "<mc:AlternateContent><mc:Choice><mc:AlternateContent><mc:Choice><t>[in]</t></mc:Choice>"
       "</mc:AlternateContent></mc:Choice></mc:AlternateContent>"},
      {"<Choice><t>free</t></Choice>", "<Choice><t>[free]</t></Choice>"},
      {"<mc:AlternateContent><mc:Choice/><mc:Fallback><t>cut",
       "<mc:AlternateContent><mc:Choice/>!"},
      {"<mc:AlternateContent><mc:Choice/><mc:Fallback><t></x>",
       "<mc:AlternateContent><mc:Choice/>!"},
  };
  for (const Case& c : cases) EXPECT_EQ(events<FirstChoiceReader>(c.xml), c.events) << c.xml;
}

}  // namespace
}  // namespace base::xml
