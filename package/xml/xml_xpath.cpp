// XPath selection with optional namespace bindings.
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "package/xml/xml.h"
#include "platform/base/error.h"

namespace zelfw {
namespace {

using XPathContext = std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)>;
using XPathObject = std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)>;

// XPath errors are answered by a null result; nothing goes to stderr.
void IgnoreXPathError(void* /*ctx*/, xmlErrorPtr /*error*/) {}

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// A new XPath context registers all of XPath's functions in a table of its
// own: a tenth of a package load's time when one was made per selection. Each
// thread keeps one, pointed at the document and node of every selection.
xmlXPathContext* ReusedContext(xmlDoc* doc) {
  thread_local XPathContext kept(nullptr, xmlXPathFreeContext);
  if (!kept) {
    kept.reset(xmlXPathNewContext(doc));
    if (!kept) throw OutOfMemoryError{"xmlXPathNewContext"};
    kept->error = IgnoreXPathError;
  }
  kept->doc = doc;
  xmlResetError(&kept->lastError);
  return kept.get();
}

// The prefixes bound for one selection are dropped when it ends.
struct BoundPrefixes {
  xmlXPathContext* ctx;
  ~BoundPrefixes() { xmlXPathRegisteredNsCleanup(ctx); }
};

}  // namespace

std::optional<std::vector<XmlNode>> SelectNodes(const XmlNode& context, std::string_view xpath,
                                                std::span<const XmlNamespace> namespaces) {
  if (!context || !context.raw()->doc) return std::nullopt;
  xmlXPathContext* ctx = ReusedContext(context.raw()->doc);
  ctx->node = context.raw();
  BoundPrefixes bound{ctx};
  for (const XmlNamespace& ns : namespaces) {
    if (xmlXPathRegisterNs(ctx, X(ns.prefix), X(ns.uri)) != 0) return std::nullopt;
  }

  const std::string expr(xpath);
  XPathObject result(xmlXPathEvalExpression(X(expr), ctx), xmlXPathFreeObject);
  if (!result) {
    if (ctx->lastError.code == XML_ERR_NO_MEMORY) throw OutOfMemoryError{"xmlXPathEval"};
    return std::nullopt;
  }
  if (result->type != XPATH_NODESET) return std::nullopt;

  std::vector<XmlNode> nodes;
  if (const xmlNodeSet* set = result->nodesetval) {
    nodes.reserve(static_cast<size_t>(set->nodeNr));
    for (int i = 0; i < set->nodeNr; ++i) {
      // namespace nodes are copies owned by the result, gone when it is freed
      if (set->nodeTab[i]->type == XML_NAMESPACE_DECL) continue;
      nodes.push_back(WrapXmlNode(context, set->nodeTab[i]));
    }
  }
  return nodes;
}

XmlNode SelectSingleNode(const XmlNode& context, std::string_view xpath,
                         std::span<const XmlNamespace> namespaces) {
  auto nodes = SelectNodes(context, xpath, namespaces);
  if (!nodes || nodes->empty()) return {};
  return nodes->front();
}

}  // namespace zelfw
