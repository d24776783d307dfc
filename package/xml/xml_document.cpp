// Parsing and saving. Outside XML (the package, the unit's model file, GPX
// route files) is parsed with the network off, no DTD loading and no entity
// substitution, and a loader that refuses every external resource in case
// libxml2 asks anyway.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>

#include "package/xml/xml.h"
#include "platform/base/error.h"
#include "platform/io/regular_file.h"

namespace zelfw {
namespace {

xmlParserInputPtr RefuseExternalResource(const char* /*url*/, const char* /*id*/,
                                         xmlParserCtxtPtr /*ctxt*/) {
  return nullptr;
}

void PrepareLibxml2() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalResource);
  });
}

// Only safe options: never NOENT, DTDLOAD, DTDATTR, DTDVALID, XINCLUDE or HUGE.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

using ParserContext = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;
using SaveContext = std::unique_ptr<xmlSaveCtxt, decltype(&xmlSaveClose)>;
using Buffer = std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)>;

std::shared_ptr<xmlDoc> OwnDocument(xmlDocPtr doc) { return {doc, xmlFreeDoc}; }

std::string TrimmedMessage(const xmlError* error) {
  if (!error || !error->message) return "not a well-formed XML document";
  std::string text = error->message;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

XmlParseError PositionOf(const xmlError* error) {
  return {error ? static_cast<uint32_t>(std::max(error->line, 0)) : 0,
          error ? static_cast<uint32_t>(std::max(error->int2, 0)) : 0, TrimmedMessage(error)};
}

// The parser goes on past its first error and reports what followed from it
// last ("Premature end of data"); the first one says where the document
// went wrong. Kept through the context's own structured handler, which also
// keeps libxml2 from printing anything.
struct FirstError {
  bool kept = false;
  XmlParseError error;
};

// Keeps an error of our own as the document's first, where the parser stands.
void KeepOwnError(xmlParserCtxtPtr ctxt, const char* message) {
  auto* first = static_cast<FirstError*>(ctxt->_private);
  if (!first || first->kept) return;
  try {
    const uint32_t line = ctxt->input ? static_cast<uint32_t>(std::max(ctxt->input->line, 0)) : 0;
    const uint32_t column = ctxt->input ? static_cast<uint32_t>(std::max(ctxt->input->col, 0)) : 0;
    first->error = {line, column, message};
    first->kept = true;
  } catch (...) {
    // no exception may cross libxml2; the parser's own stop is told instead
  }
}

// None of our documents (the package, the unit's model file, route files)
// has a use for a document type declaration, and its internal subset is
// where entities are declared: a few kilobytes of them can expand to
// gigabytes. The parse stops at the declaration's name, before any of it
// is read.
void RefuseDocumentType(void* user_data, const xmlChar* /*name*/, const xmlChar* /*external_id*/,
                        const xmlChar* /*system_id*/) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(user_data);
  if (!ctxt) return;
  KeepOwnError(ctxt, "a document type declaration (<!DOCTYPE>) is not allowed");
  // a stop is no error to libxml2: the document is marked as not well formed
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

void KeepFirstError(void* user_data, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(user_data);
  if (!ctxt || !error || error->level < XML_ERR_ERROR) return;
  auto* first = static_cast<FirstError*>(ctxt->_private);
  if (!first || first->kept) return;
  try {
    first->error = PositionOf(error);
    first->kept = true;
  } catch (...) {
    // no exception may cross libxml2; the last error is told instead
  }
}

}  // namespace

std::optional<XmlDocument> XmlDocument::Parse(std::string_view bytes, std::string* error) {
  XmlParseError parse_error;
  std::optional<XmlDocument> doc = Parse(bytes, &parse_error);
  if (!doc && error) *error = std::move(parse_error.message);
  return doc;
}

std::optional<XmlDocument> XmlDocument::Parse(std::string_view bytes, XmlParseError* error) {
  PrepareLibxml2();
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    if (error) *error = {0, 0, "document too large"};
    return std::nullopt;
  }
  ParserContext ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) throw OutOfMemoryError{"xmlNewParserCtxt"};
  FirstError first;
  ctxt->_private = &first;
  ctxt->sax->serror = KeepFirstError;
  ctxt->sax->internalSubset = RefuseDocumentType;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, nullptr, kParseOptions);
  const xmlError* last = xmlCtxtGetLastError(ctxt.get());
  // a document too large for memory (a huge comment, text or attribute) is
  // a document that does not parse, told with the place it stopped at: the
  // program goes on
  if (!doc || !ctxt->wellFormed || (last && last->code == XML_ERR_NO_MEMORY)) {
    if (doc) xmlFreeDoc(doc);
    // the parser context's own errors: the process-wide last error may
    // belong to another thread's document
    if (error) *error = first.kept ? first.error : PositionOf(last);
    return std::nullopt;
  }
  return XmlDocument(OwnDocument(doc));
}

std::optional<XmlDocument> XmlDocument::ParseFile(const std::string& path, std::string* error) {
  XmlParseError parse_error;
  std::optional<XmlDocument> doc = ParseFile(path, &parse_error);
  if (!doc && error) *error = std::move(parse_error.message);
  return doc;
}

std::optional<XmlDocument> XmlDocument::ParseFile(const std::string& path, XmlParseError* error) {
  std::string bytes;
  return ParseFile(path, error, bytes);
}

std::optional<XmlDocument> XmlDocument::ParseFile(const std::string& path, XmlParseError* error,
                                                  std::string& bytes) {
  // Read by us rather than libxml2, whose file layer would also follow URLs
  // and unpack compressed files; a FIFO or device is never waited on.
  switch (ReadRegularFile(path, kMaxXmlFileBytes, bytes)) {
    case ReadFileResult::kRead: return Parse(bytes, error);
    case ReadFileResult::kNotRegular:
      if (error) *error = {0, 0, path + " is not a regular file"};
      return std::nullopt;
    case ReadFileResult::kTooLarge:
      if (error) *error = {0, 0, path + " is too large (over 64 MiB)"};
      return std::nullopt;
    case ReadFileResult::kFailed: break;
  }
  if (error) *error = {0, 0, "cannot read " + path};
  return std::nullopt;
}

XmlNode XmlDocument::AsNode() const {
  if (!doc_) return {};
  return XmlNode(doc_, reinterpret_cast<xmlNodePtr>(doc_.get()));
}

XmlNode XmlDocument::DocumentElement() const {
  if (!doc_) return {};
  return XmlNode(doc_, xmlDocGetRootElement(doc_.get()));
}

std::string XmlDocument::DeclaredEncoding() const {
  if (!doc_ || !doc_->encoding) return {};
  return reinterpret_cast<const char*>(doc_->encoding);
}

bool XmlDocument::SaveToString(std::string& out) const {
  if (!doc_) return false;
  Buffer buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer) throw OutOfMemoryError{"xmlBufferCreate"};
  const char* encoding = doc_->encoding ? reinterpret_cast<const char*>(doc_->encoding) : nullptr;
  SaveContext save(xmlSaveToBuffer(buffer.get(), encoding, 0), xmlSaveClose);
  if (!save) return false;  // an encoding libxml2 cannot write
  if (xmlSaveDoc(save.get(), doc_.get()) < 0) return false;
  if (xmlSaveClose(save.release()) < 0) return false;
  out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
             static_cast<size_t>(xmlBufferLength(buffer.get())));
  return true;
}

bool XmlDocument::SaveFile(const std::string& path) const {
  std::string bytes;
  if (!SaveToString(bytes)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace zelfw
