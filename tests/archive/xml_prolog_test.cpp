// What a document declares before its root: plain prologs pass, markup declarations and
// prologs that cannot be read to their end do not.
#include <gtest/gtest.h>

#include <string>

#include "reader/container/xml_prolog.hpp"

namespace kl {
namespace {

// Widens each ASCII character to two bytes by placing a zero before it (big-endian) or after it
// (little-endian). The mark is optional for two reasons: the scan has to recognise encodings
// without one, and pieces joined in the middle of a text must not carry one.
std::string utf16(std::string_view ascii, bool big, bool bom) {
  std::string out;
  if (bom) out += big ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (char c : ascii) {
    if (big) out.push_back('\0');
    out.push_back(c);
    if (!big) out.push_back('\0');
  }
  return out;
}

// Writes four bytes per character with the value in the last or first of them and no byte order
// mark, so the encoding has to be recognised from its zero bytes.
std::string utf32(std::string_view ascii, bool big) {
  std::string out;
  for (char c : ascii) {
    std::string unit(4, '\0');
    unit[big ? 3 : 0] = c;
    out += unit;
  }
  return out;
}

// The entity bomb of a few hundred bytes that the web view's parser expands to gigabytes.
std::string laughs() {
  std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY l0 \"lol\">\n";
  // Nine rounds define l1 to l9, each as ten references to the entity before. l9 therefore stands
  // for 10^9 copies of "lol", about 3 GB of text.
  for (int i = 1; i < 10; ++i) {
    s += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
    s += "\">\n";
  }
  return s + "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&l9;</text></svg>\n";
}

TEST(XmlProlog, VerdictTable) {
  // An external identifier with no bracketed subset declares nothing in the document itself, so
  // this common XHTML prolog must stay Plain.
  const std::string xhtml_doctype =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
      "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\"/>";
  // The cases fix where the scan stops and which way it errs. The root element or any text ends
  // it, so a later doctype is ignored. An opening bracket in a doctype counts as a declaration
  // even when the subset is empty or the bracket sits in a quoted identifier, and an unrecognised
  // encoding is Undecided instead of Plain.
  struct Case {
    const char* what;
    // Held as std::string because the UTF-16 and UTF-32 inputs contain zero bytes, which would cut
    // a C string short.
    std::string bytes;
    XmlProlog verdict;
  } cases[] = {
      {"empty", "", XmlProlog::Plain},
      {"bare root", "<svg/>", XmlProlog::Plain},
      {"declaration, comment, PI", "<?xml version='1.0'?><!-- <!ENTITY x 'y'> --><?pi [ ?>\n<svg/>",
       XmlProlog::Plain},
      {"external doctype", xhtml_doctype, XmlProlog::Plain},
      {"lowercase html doctype", "<!doctype html><html/>", XmlProlog::Plain},
      {"'>' and quotes in identifiers", "<!DOCTYPE a PUBLIC 'x>y' \"z'\"><a/>", XmlProlog::Plain},
      {"root then a doctype in text", "<a>&lt;!DOCTYPE a [ ]&gt;</a><!DOCTYPE a [<!ENTITY b 'c'>]>",
       XmlProlog::Plain},
      {"text before root", "hello <!DOCTYPE a [ ]>", XmlProlog::Plain},
      {"billion laughs", laughs(), XmlProlog::Declarations},
      {"empty internal subset", "<!DOCTYPE a []><a/>", XmlProlog::Declarations},
      {"subset after external id", "<!DOCTYPE a SYSTEM \"a.dtd\" [<!ENTITY b 'c'>]><a>&b;</a>",
       XmlProlog::Declarations},
      {"bracket inside a quoted id", "<!DOCTYPE a PUBLIC \"[\" \"b\"><a/>", XmlProlog::Declarations},
      {"BOM then subset", "\xEF\xBB\xBF<!DOCTYPE a [<!ENTITY b 'c'>]><a/>", XmlProlog::Declarations},
      {"entity outside a doctype", "<?xml version='1.0'?><!ENTITY b 'c'><a/>", XmlProlog::Declarations},
      {"second doctype with subset", "<!DOCTYPE a><!DOCTYPE a [ ]><a/>", XmlProlog::Declarations},
      {"UTF-16LE with BOM", utf16("<!DOCTYPE a [<!ENTITY b 'c'>]><a/>", false, true), XmlProlog::Declarations},
      {"UTF-16BE without BOM", utf16("<!DOCTYPE a [<!ENTITY b 'c'>]><a/>", true, false), XmlProlog::Declarations},
      {"UTF-16LE plain", utf16("<?xml version='1.0'?><a/>", false, false), XmlProlog::Plain},
      {"UTF-32BE", utf32("<!DOCTYPE a [ ]><a/>", true), XmlProlog::Declarations},
      {"UTF-32LE", utf32("<!DOCTYPE a [ ]><a/>", false), XmlProlog::Declarations},
      {"UTF-16 with a wide character in the name",
       utf16("<!DOCTYPE a", false, true) + std::string("\x01\x4e", 2) + utf16(" [ ]><a/>", false, false),
       XmlProlog::Declarations},
      {"EBCDIC", "\x4C\x6F\xA7\x94\x93\x40", XmlProlog::Undecided},
      {"unclosed comment to the end", "<!-- never closed", XmlProlog::Plain},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_xml_prolog(c.bytes), c.verdict) << c.what;
}

TEST(XmlProlog, PrologsPastTheWindowAreUndecided) {
  const std::string long_comment = "<!--" + std::string(200, 'x') + "--><!DOCTYPE a [ ]><a/>";
  // The second argument limits how many bytes are examined. The comment takes 207 bytes, so a
  // window of 100 ends inside it and the doctype behind it stays unseen. The unclosed comment in
  // the table is Plain because there the input itself ends.
  EXPECT_EQ(scan_xml_prolog(long_comment, 100), XmlProlog::Undecided);
  EXPECT_EQ(scan_xml_prolog(long_comment, 1000), XmlProlog::Declarations);
  const std::string spaces = std::string(300, ' ') + "<a/>";
  // Leading white space uses up the window as well: the root comes after 300 spaces, out of reach
  // of 100 bytes.
  EXPECT_EQ(scan_xml_prolog(spaces, 100), XmlProlog::Undecided);
  EXPECT_EQ(scan_xml_prolog(spaces, 1000), XmlProlog::Plain);
  // Linear: a megabyte of processing instructions is read to its end.
  std::string many;
  while (many.size() < (1u << 20) - 16) many += "<?p ?>";
  // The window is raised to 2 MiB so that it covers about 175,000 instructions and the doctype
  // after them. Time is not measured here; a scan of quadratic cost would show as a very slow
  // test.
  EXPECT_EQ(scan_xml_prolog(many + "<!DOCTYPE a [ ]><a/>", std::size_t(2) << 20), XmlProlog::Declarations);
}

TEST(XmlProlog, MimeTypesTheWebViewParsesAsXml) {
  // Besides the plain XML types, any of the listed "+xml" types counts, whatever its letter case
  // or parameters.
  for (const char* m : {"image/svg+xml", "application/xhtml+xml", "text/xml; charset=utf-8",
                        "application/xml", "Application/XHTML+XML", "application/rss+xml"})
    EXPECT_TRUE(xml_mime(m)) << m;
  // HTML is not XML for this purpose, and an empty type is answered with false instead of being
  // treated as unknown XML.
  for (const char* m : {"text/html", "text/css", "image/png", "application/octet-stream", ""})
    EXPECT_FALSE(xml_mime(m)) << m;
}

}  // namespace
}  // namespace kl
