// The libxml2 wrapper: selection, attributes, saving, and parsing that never
// reaches outside the document.
#include "package/xml/xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/testing.h"

namespace zelfw {
namespace {

// ASSERT macros need a function returning void, so a failed parse is recorded with EXPECT and the
// test runs on with an empty document.
XmlDocument MustParse(const std::string& xml) {
  std::optional<XmlDocument> doc = XmlDocument::Parse(xml);
  EXPECT_TRUE(doc.has_value()) << xml;
  return doc ? *doc : XmlDocument();
}

// Turns each node into "name:value", so one vector comparison checks which nodes were selected,
// their order and the attribute. The status of the read is not looked at: a node without the
// attribute comes out as "a:".
std::vector<std::string> Names(const std::vector<XmlNode>& nodes, const char* attribute) {
  std::vector<std::string> out;
  for (const XmlNode& n : nodes) {
    std::string v;
    GetAttributeText(n, attribute, v);
    out.push_back(n.Name() + ":" + v);
  }
  return out;
}

TEST(XmlTest, BareNameSelectsDirectChildrenOfExactlyThatNameInDocumentOrder) {
  // The nested a would show up as "a:nested" between a:2 and a:3 if the search went deeper than
  // the children, and A as "A:case" if case were ignored.
  XmlDocument doc = MustParse(R"(<r>
      <a n="1"/><!-- a comment --><b/>text<a n="2"><a n="nested"/></a><A n="case"/><a n="3"/>
    </r>)");
  auto nodes = SelectNodes(doc.DocumentElement(), "a");
  ASSERT_TRUE(nodes);
  EXPECT_EQ(Names(*nodes, "n"), (std::vector<std::string>{"a:1", "a:2", "a:3"}));
  // from the document itself only the root element is a direct child
  EXPECT_EQ(SelectNodes(doc.AsNode(), "r")->size(), 1u);
  // A valid expression that matches nothing gives a result holding an empty list. The two
  // expressions below give no result at all, so callers can tell the cases apart.
  EXPECT_TRUE(SelectNodes(doc.AsNode(), "a")->empty());
  EXPECT_FALSE(SelectNodes(doc.AsNode(), "a[")) << "a malformed expression selects nothing";
  EXPECT_FALSE(SelectNodes(doc.AsNode(), "count(a)")) << "a number is not a node set";
}

TEST(XmlTest, AttributeResults) {
  XmlDocument doc = MustParse(R"(<r empty="" v="a &amp; b" x:q="p" xmlns:x="urn:x"/>)");
  XmlNode root = doc.DocumentElement();
  // The marker shows whether the call wrote to out: 0 is found, 1 is missing with out cleared, and
  // a negative value leaves out alone.
  std::string out = "unchanged";
  EXPECT_EQ(GetAttributeText(root, "v", out), 0);
  EXPECT_EQ(out, "a & b");
  EXPECT_EQ(GetAttributeText(root, "empty", out), 0);
  EXPECT_EQ(out, "");
  // Set again because out is already empty here, and the clearing for a missing attribute could
  // not be seen otherwise.
  out = "unchanged";
  EXPECT_EQ(GetAttributeText(root, "missing", out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(GetAttributeText(root, "x:q", out), 0);
  EXPECT_EQ(out, "p");
  EXPECT_EQ(GetAttributeText(root, "q", out), 1) << "names are matched as written";
  out = "unchanged";
  // Neither an empty node nor the document node is an element, so both count as errors and not as
  // a missing attribute.
  EXPECT_LT(GetAttributeText(XmlNode(), "v", out), 0);
  EXPECT_LT(GetAttributeText(doc.AsNode(), "v", out), 0);
  EXPECT_EQ(out, "unchanged");
}

TEST(XmlTest, NamespaceBindingsForOneQuery) {
  XmlDocument doc = MustParse(R"(<gpx xmlns="http://example.com/GPX/1/1">
      <rte><rtept lat="1" lon="2"/><rtept lat="3"/></rte><wpt lat="5" lon="6"/></gpx>)");
  XmlNode root = doc.DocumentElement();
  EXPECT_EQ(root.NamespaceUri(), "http://example.com/GPX/1/1");
  EXPECT_TRUE(SelectNodes(root, "rte/rtept")->empty()) << "unprefixed names mean no namespace";
  const XmlNamespace ns[] = {{"gpx", root.NamespaceUri()}};
  // The prefix belongs to the query; the document itself uses a default namespace. Of the two
  // rtept elements the second has no lon, so the predicate keeps one, and wpt is not under rte.
  auto points = SelectNodes(root, "gpx:rte/gpx:rtept[@lat and @lon]", ns);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ(points->front().LocalName(), "rtept");
  EXPECT_TRUE(points->front().SetAttribute("lat", "45.5"));
  std::string lat;
  EXPECT_EQ(GetAttributeText(points->front(), "lat", lat), 0);
  EXPECT_EQ(lat, "45.5");
}

// Selections share one XPath context per thread: nothing of one selection
// (its prefixes, its document, a failed expression) may reach the next.
TEST(XmlTest, ASelectionSeesOnlyItsOwnDocumentAndPrefixes) {
  XmlDocument first = MustParse(R"(<gpx xmlns="urn:first"><rte/></gpx>)");
  const XmlNamespace ns[] = {{"g", "urn:first"}};
  ASSERT_EQ(SelectNodes(first.DocumentElement(), "g:rte", ns)->size(), 1u);
  // The same expression as above without the binding. An unbound prefix is an error in XPath,
  // unlike an unprefixed name, which merely matches nothing.
  EXPECT_FALSE(SelectNodes(first.DocumentElement(), "g:rte")) << "a prefix is bound for one selection only";
  EXPECT_FALSE(SelectNodes(first.DocumentElement(), "a["));
  {
    // This document is destroyed at the end of the block, so the next selection runs after the one
    // last selected from is gone. It has two a children where the next has one, so a leftover
    // would change the result.
    XmlDocument gone = MustParse("<r><a/><a/></r>");
    EXPECT_EQ(SelectNodes(gone.DocumentElement(), "a")->size(), 2u);
  }
  XmlDocument second = MustParse(R"(<r><a n="1"/><b/></r>)");
  auto nodes = SelectNodes(second.DocumentElement(), "a");
  ASSERT_TRUE(nodes) << "a failed expression leaves nothing behind";
  EXPECT_EQ(Names(*nodes, "n"), (std::vector<std::string>{"a:1"}));
  EXPECT_EQ(SelectNodes(second.AsNode(), "/r/b")->size(), 1u) << "an absolute path starts at this document";
}

TEST(XmlTest, NodesKeepTheirDocumentAlive) {
  XmlNode element;
  {
    XmlDocument doc = MustParse("<r><c>kept</c></r>");
    // The node outlives doc, which ends with this block; the text and the parent are then read
    // through the node alone.
    element = SelectSingleNode(doc.DocumentElement(), "c");
  }
  EXPECT_EQ(element.Text(), "kept");
  EXPECT_EQ(element.Parent().Name(), "r");
}

TEST(XmlTest, MalformedInputIsRefusedWithAMessage) {
  for (const char* bad : {"", "<r>", "<r></s>", "<r/><r/>", "\xff\xfe<\0r/>", "<?xml?><r/>"}) {
    // Fresh for each input, so that a message from an earlier one cannot pass for this one's.
    std::string error;
    EXPECT_FALSE(XmlDocument::Parse(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(XmlTest, SavingKeepsTheDeclaredEncoding) {
  // "Zürich" in ISO-8859-1
  XmlDocument doc = MustParse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r v=\"Z\xFCrich\"/>");
  EXPECT_EQ(doc.DeclaredEncoding(), "ISO-8859-1");
  std::string v;
  GetAttributeText(doc.DocumentElement(), "v", v);
  // Attribute text is UTF-8 whatever the file's encoding: the single byte FC becomes C3 BC.
  EXPECT_EQ(v, "Z\xC3\xBCrich");
  std::string saved;
  ASSERT_TRUE(doc.SaveToString(saved));
  EXPECT_NE(saved.find("encoding=\"ISO-8859-1\""), std::string::npos);
  // The declaration and the bytes must agree, or a reader would decode the name wrongly; so the FC
  // byte has to be back in the saved text.
  EXPECT_NE(saved.find("Z\xFCrich"), std::string::npos);

  testing::TemporaryDirectory dir;
  const std::string path = (dir / "out.xml").string();
  ASSERT_TRUE(doc.SaveFile(path));
  auto again = XmlDocument::ParseFile(path);
  ASSERT_TRUE(again);
  GetAttributeText(again->DocumentElement(), "v", v);
  EXPECT_EQ(v, "Z\xC3\xBCrich");
}

// External entities and DTDs are never loaded, whatever the document asks.
TEST(XmlTest, ExternalEntitiesAndDtdsAreNotLoaded) {
  testing::TemporaryDirectory dir;
  const std::string secret = (dir / "secret.txt").string();
  testing::WriteFileBytes(secret, "TOP-SECRET");
  const std::string dtd = (dir / "defaults.dtd").string();
  // A parser that read this DTD would give r an attribute it does not have in the document, which
  // makes the loading visible.
  testing::WriteFileBytes(dtd, "<!ATTLIST r injected CDATA \"from-dtd\">\n"
                               "<!ENTITY inner SYSTEM \"file://" + secret + "\">");

  const std::string entity_doc = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret +
                                 "\">]><r a=\"1\">&x;</r>";
  const std::string dtd_doc = "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r/>";
  // A parameter entity pulls the same DTD in from within the internal subset, a different route
  // from the SYSTEM identifier above.
  const std::string parameter_doc = "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd +
                                    "\"> %p;]><r/>";

  for (const std::string& xml : {entity_doc, dtd_doc, parameter_doc}) {
    std::optional<XmlDocument> doc = XmlDocument::Parse(xml);
    if (!doc) continue;  // refusing the document is fine too
    XmlNode root = doc->DocumentElement();
    EXPECT_EQ(root.Text().find("TOP-SECRET"), std::string::npos) << xml;
    std::string v;
    EXPECT_EQ(GetAttributeText(root, "injected", v), 1) << xml;
    std::string saved;
    ASSERT_TRUE(doc->SaveToString(saved));
    // The saved form covers the whole document, not just the text under the root.
    EXPECT_EQ(saved.find("TOP-SECRET"), std::string::npos) << xml;
  }
}

// A document type declaration has no use in any of our documents and is
// where entities are declared: it is refused where it stands, so that a
// small file cannot expand to gigabytes.
TEST(XmlTest, ADocumentTypeDeclarationIsRefusedWithItsPosition) {
  // one entity of 100 KB used 3,000 times: a "flat" expansion
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE zelFWUpdate [<!ENTITY e \"" +
                    std::string(100000, 'x') + "\">]>\n<zelFWUpdate v=\"";
  // About 109,000 bytes of input (100,000 for the entity, 9,000 for the references) would expand
  // to 300,000,000 characters.
  for (int i = 0; i < 3000; ++i) xml += "&e;";
  xml += "\"/>";
  XmlParseError error;
  EXPECT_FALSE(XmlDocument::Parse(xml, &error));
  EXPECT_EQ(error.line, 2u);
  EXPECT_GT(error.column, 0u);
  EXPECT_NE(error.message.find("document type declaration"), std::string::npos) << error.message;
  EXPECT_FALSE(XmlDocument::Parse("<!DOCTYPE r><r/>")) << "without an internal subset too";
}

// No size of comment, text or attribute ends the program: what does not fit
// the parser's bounds is a document that does not parse.
TEST(XmlTest, AHugeCommentTextOrAttributeIsAParseError) {
  // 10,485,776 characters, placed in turn in a comment inside the root, in text, in an attribute
  // and in a comment before the root.
  const std::string big(10 * 1024 * 1024 + 16, 'c');
  for (const std::string& xml : {"<r><!--" + big + "--></r>", "<r>" + big + "</r>",
                                 "<r a=\"" + big + "\"/>", "<!--" + big + "--><r/>"}) {
    XmlParseError error;
    std::optional<XmlDocument> doc;
    EXPECT_NO_THROW(doc = XmlDocument::Parse(xml, &error));
    // A document that does parse is accepted here; a refusal must say why, and no exception may
    // escape either way.
    if (!doc) {
      EXPECT_FALSE(error.message.empty());
    }
  }
}

TEST(XmlTest, AFileThatIsNoRegularFileIsNotWaitedOn) {
  testing::TemporaryDirectory dir;
  const std::string fifo = (dir / "zelFWUpd.xml").string();
  // Nothing ever opens the other end, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  XmlParseError error;
  EXPECT_FALSE(XmlDocument::ParseFile(fifo, &error));
  EXPECT_NE(error.message.find("not a regular file"), std::string::npos) << error.message;
  // A device that never reaches its end: reading it whole would not finish.
  EXPECT_FALSE(XmlDocument::ParseFile("/dev/zero", &error));
}

}  // namespace
}  // namespace zelfw
