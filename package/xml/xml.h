#pragma once
// A small RAII layer over libxml2 for the package file, the unit's model
// file and the GPX route files.
//
// A document owns its tree; nodes and selection results are values that keep
// their document alive, so an item may hold its element as long as it likes.
// Parsing never resolves external entities, never loads a DTD and never
// touches the network; a document type declaration is refused outright. A
// document that does not fit in memory does not parse; running out of
// memory anywhere else inside libxml2 throws zelfw::OutOfMemoryError
// (deliberately not a std::exception).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace zelfw {

// COM-style results of the document operations.
inline constexpr int32_t kXmlOk = 0;
inline constexpr int32_t kXmlFalse = 1;
inline constexpr int32_t kXmlFail = static_cast<int32_t>(0x80004005u);        // E_FAIL
inline constexpr int32_t kXmlPointer = static_cast<int32_t>(0x80004003u);     // E_POINTER
inline constexpr int32_t kXmlInvalidArg = static_cast<int32_t>(0x80070057u);  // E_INVALIDARG

class XmlNode {
 public:
  XmlNode() = default;

  explicit operator bool() const { return node_ != nullptr; }
  bool IsElement() const;

  // The name as written, with its prefix ("gpx:rte"); "" for a document.
  std::string Name() const;
  std::string LocalName() const;
  // The namespace URI of an element, "" when it has none.
  std::string NamespaceUri() const;
  // The text of the node and its descendants.
  std::string Text() const;

  XmlNode Parent() const;
  // The root element of the node's document (null when there is none).
  XmlNode DocumentElement() const;

  // Sets (or adds) an attribute of an element; false when this is no element.
  bool SetAttribute(std::string_view name, std::string_view value) const;

  bool operator==(const XmlNode& other) const { return node_ == other.node_; }

  _xmlNode* raw() const { return node_; }

 private:
  friend class XmlDocument;
  friend XmlNode WrapXmlNode(const XmlNode& owner, _xmlNode* node);
  XmlNode(std::shared_ptr<_xmlDoc> doc, _xmlNode* node) : doc_(std::move(doc)), node_(node) {}

  std::shared_ptr<_xmlDoc> doc_;
  _xmlNode* node_ = nullptr;
};

// A node of the same document as owner (used by the selection code).
XmlNode WrapXmlNode(const XmlNode& owner, _xmlNode* node);

// Where and why a document did not parse: libxml2's message, with the line
// and column it stopped at (0 when it never got to the text, such as a
// file that cannot be read).
struct XmlParseError {
  uint32_t line = 0;
  uint32_t column = 0;
  std::string message;
};

// The largest XML file read (a package of tens of thousands of items is a
// few MiB).
inline constexpr size_t kMaxXmlFileBytes = size_t{64} << 20;

class XmlDocument {
 public:
  XmlDocument() = default;

  // Parses bytes; nullopt when they are not a well-formed document, hold a
  // document type declaration, or do not fit in memory. error, when given,
  // receives libxml2's message.
  static std::optional<XmlDocument> Parse(std::string_view bytes, std::string* error = nullptr);
  // Reads a whole regular file of at most kMaxXmlFileBytes and parses it;
  // nullopt when it cannot be read or parsed.
  static std::optional<XmlDocument> ParseFile(const std::string& path,
                                              std::string* error = nullptr);
  // The same, telling the position of a parse failure as well.
  static std::optional<XmlDocument> Parse(std::string_view bytes, XmlParseError* error);
  static std::optional<XmlDocument> ParseFile(const std::string& path, XmlParseError* error);
  // The same, handing back the bytes it parsed (empty when it read none):
  // the file is read once, and what was parsed is what the caller checks.
  static std::optional<XmlDocument> ParseFile(const std::string& path, XmlParseError* error,
                                              std::string& bytes);

  explicit operator bool() const { return doc_ != nullptr; }
  // The document itself as a node: selections from it see the root element
  // as their only child.
  XmlNode AsNode() const;
  XmlNode DocumentElement() const;
  // The encoding named by the XML declaration, "" when none was declared.
  std::string DeclaredEncoding() const;

  // Serialises in the declared encoding (UTF-8 when none was declared).
  // Throws OutOfMemoryError; returns false when libxml2 cannot encode.
  bool SaveToString(std::string& out) const;
  // Writes the serialised document to path (replacing it).
  bool SaveFile(const std::string& path) const;

 private:
  explicit XmlDocument(std::shared_ptr<_xmlDoc> doc) : doc_(std::move(doc)) {}
  std::shared_ptr<_xmlDoc> doc_;
};

// A prefix bound to a namespace URI for one selection.
struct XmlNamespace {
  std::string prefix;
  std::string uri;
};

// Evaluates an XPath expression from context. The matching nodes in document
// order; nullopt when the expression cannot be evaluated or does not select
// nodes. A bare element name selects the direct child elements of exactly
// that name.
std::optional<std::vector<XmlNode>> SelectNodes(const XmlNode& context, std::string_view xpath,
                                                std::span<const XmlNamespace> namespaces = {});
// The first node the expression selects, or a null node.
XmlNode SelectSingleNode(const XmlNode& context, std::string_view xpath,
                         std::span<const XmlNamespace> namespaces = {});

// Reads an attribute of an element by its name as written. 0: present, out
// holds its value (possibly empty); 1: absent, out is set to ""; negative:
// the node is null or no element, out is left unchanged.
int32_t GetAttributeText(const XmlNode& node, std::string_view name, std::string& out);

// The names of an element's attributes as written, in document order.
std::vector<std::string> AttributeNames(const XmlNode& node);
// The direct child elements of a node, in document order.
std::vector<XmlNode> ChildElements(const XmlNode& node);
// The line of the document an element starts on (0 when unknown).
uint32_t XmlLineOf(const XmlNode& node);

}  // namespace zelfw
