// Node access and attribute reading.
#include <libxml/tree.h>

#include "package/xml/xml.h"
#include "platform/base/error.h"

namespace zelfw {
namespace {

// Reads and edits libxml2 nodes through XmlNode handles and hands names, text and attribute values
// out as std::string copies. WrapXmlNode makes the handles for parents, children and the root, so
// each carries the doc_ of the node it was reached from. Strings that libxml2 allocates are held
// in XmlString, which frees them even if the copy throws. An empty handle mostly gives an empty
// result, while GetAttributeText answers with a status code.
struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

std::string ToString(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
  std::string out;
  if (ns && ns->prefix) {
    out = ToString(ns->prefix);
    out += ':';
  }
  out += ToString(name);
  return out;
}

// The content of a node that always has some (possibly empty); libxml2
// answers null only when it could not allocate.
std::string ContentOf(xmlNodePtr node, const char* where) {
  XmlString content(xmlNodeGetContent(node));
  if (!content) throw OutOfMemoryError{where};
  return ToString(content.get());
}

}  // namespace

XmlNode WrapXmlNode(const XmlNode& owner, _xmlNode* node) {
  // A null link, such as the parent of a detached node, becomes an empty handle, so callers can
  // pass libxml2 pointers on untested.
  if (!node) return {};
  return XmlNode(owner.doc_, node);
}

bool XmlNode::IsElement() const { return node_ && node_->type == XML_ELEMENT_NODE; }

std::string XmlNode::Name() const {
  // Attribute nodes are accepted too: xmlAttr starts with the same fields as xmlNode up to and
  // including ns, so both reads work on either.
  if (!IsElement() && !(node_ && node_->type == XML_ATTRIBUTE_NODE)) return {};
  return QualifiedName(node_->ns, node_->name);
}

std::string XmlNode::LocalName() const {
  if (!IsElement() && !(node_ && node_->type == XML_ATTRIBUTE_NODE)) return {};
  return ToString(node_->name);
}

std::string XmlNode::NamespaceUri() const {
  if (!node_ || node_->type != XML_ELEMENT_NODE || !node_->ns) return {};
  return ToString(node_->ns->href);
}

std::string XmlNode::Text() const {
  if (!node_) return {};
  switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_DOCUMENT_NODE:
      return ContentOf(node_, "xmlNodeGetContent");
    // For other node types null can be an ordinary answer, so it becomes empty text here instead
    // of an OutOfMemoryError.
    default: {
      XmlString content(xmlNodeGetContent(node_));
      return ToString(content.get());
    }
  }
}

XmlNode XmlNode::Parent() const {
  // The parent of the root element is the document node, and the walk upwards ends there.
  if (!node_ || node_->type == XML_DOCUMENT_NODE) return {};
  return WrapXmlNode(*this, node_->parent);
}

XmlNode XmlNode::DocumentElement() const {
  if (!node_ || !node_->doc) return {};
  return WrapXmlNode(*this, xmlDocGetRootElement(node_->doc));
}

bool XmlNode::SetAttribute(std::string_view name, std::string_view value) const {
  if (!IsElement()) return false;
  // libxml2 needs zero-terminated strings, which a string_view does not promise, hence the copies.
  const std::string n(name), v(value);
  if (!xmlSetProp(node_, reinterpret_cast<const xmlChar*>(n.c_str()),
                  reinterpret_cast<const xmlChar*>(v.c_str())))
    throw OutOfMemoryError{"xmlSetProp"};
  return true;
}

int32_t GetAttributeText(const XmlNode& node, std::string_view name, std::string& out) {
  if (!node) return kXmlPointer;
  if (!node.IsElement()) return kXmlFail;
  // The name is compared as written, prefix included, so "lang" does not find "xml:lang". When
  // nothing matches, out is cleared; on kXmlPointer and kXmlFail it keeps its old value.
  for (xmlAttrPtr a = node.raw()->properties; a; a = a->next) {
    if (QualifiedName(a->ns, a->name) != name) continue;
    // An attribute value may be split over several child nodes, and xmlNodeGetContent joins them.
    out = ContentOf(reinterpret_cast<xmlNodePtr>(a), "attribute value");
    return kXmlOk;
  }
  out.clear();
  return kXmlFalse;
}

std::vector<std::string> AttributeNames(const XmlNode& node) {
  std::vector<std::string> names;
  if (!node || !node.IsElement()) return names;
  // Namespace declarations are kept by libxml2 in nsDef, not in properties, so xmlns entries do
  // not show up here.
  for (xmlAttrPtr a = node.raw()->properties; a; a = a->next)
    names.push_back(QualifiedName(a->ns, a->name));
  return names;
}

std::vector<XmlNode> ChildElements(const XmlNode& node) {
  std::vector<XmlNode> children;
  if (!node) return children;
  for (xmlNodePtr child = node.raw()->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) children.push_back(WrapXmlNode(node, child));
  return children;
}

uint32_t XmlLineOf(const XmlNode& node) {
  if (!node) return 0;
  // An unknown line comes back as zero or negative; both are reported as 0.
  const long line = xmlGetLineNo(node.raw());
  return line > 0 ? static_cast<uint32_t>(line) : 0;
}

}  // namespace zelfw
