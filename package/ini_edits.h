#pragma once
// The edits of an INI file item: "zelFWINIAdd" sets a value, "zelFWINIDelete"
// removes a key or a whole section. Both work on their parent's working copy
// on the PC and keep its encoding and line ends.
#include "package/update_item.h"

namespace zelfw {

// Reads "section", "key", "value" (all required) and writes the value,
// creating section and key when absent. "section not specified.", "key not
// specified.", "value not specified.", "fail update ini value.".
class zelCFWIniAdd : public zelCFWUpdateItem {
 public:
  void Validate(uint64_t&, uint64_t&, uint64_t&) override {}
  // The most the edit can add to the file: a new section line and key line
  // in UTF-16 with CR LF (0 when an attribute is missing: Execute fails).
  uint64_t MostBytesAdded() const;
  void Execute(uint32_t& contained) override;
  void Commit() override {}
  void Rollback() override {}
};

// Reads "section" (required) and "key" (optional): removes that key, or the
// whole section when there is no "key". "section not specified.", "fail
// delete ini key.", "fail delete ini section.".
class zelCFWIniDelete : public zelCFWUpdateItem {
 public:
  void Validate(uint64_t&, uint64_t&, uint64_t&) override {}
  void Execute(uint32_t& contained) override;
  void Commit() override {}
  void Rollback() override {}
};

}  // namespace zelfw
