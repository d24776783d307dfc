#pragma once
// A program folder with a device handler and payload files beside a
// simulated unit, and helpers that load and run packages as the worker does.
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "package/program_folder.h"
#include "package/update_package.h"
#include "package/xml/xml.h"
#include "platform/base/error.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::testing {

inline std::string PackageXml(const std::string& body,
                              const std::string& attributes =
                                  R"(target-model="2731" device-handler="zelFWSys.dll")") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelFWUpdate " + attributes + ">\n" + body +
         "\n</zelFWUpdate>\n";
}

// An item that records its phases in a shared journal and fails on request.
class JournalItem : public zelCFWUpdateItem {
 public:
  enum class Failure { None, Standard, NotStandard };
  JournalItem(std::string name, std::shared_ptr<std::vector<std::string>> journal,
              Failure failure = Failure::None, uint32_t contained = 0)
      : name_(std::move(name)), journal_(std::move(journal)), failure_(failure),
        contained_(contained) {}
  ~JournalItem() override { journal_->push_back("~" + name_); }

  void Validate(uint64_t&, uint64_t&, uint64_t&) override { journal_->push_back("V" + name_); }
  void Execute(uint32_t& contained) override {
    journal_->push_back("E" + name_);
    if (contained_) contained = contained_;
    if (failure_ == Failure::Standard) throw Error(name_ + " failed");
    if (failure_ == Failure::NotStandard) {
      errno = 12;
      throw OutOfMemoryError{"test"};
    }
  }
  void Commit() override { journal_->push_back("C" + name_); }
  void Rollback() override { journal_->push_back("R" + name_); }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> journal_;
  Failure failure_;
  uint32_t contained_;
};

class PackageTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    MakeLinkedUnit();
    SetProgramFolder(program_dir().string());
    PutPcFile("zelFWSys.dll", "handler library");
  }
  void TearDown() override {
    SetProgramFolder("");
    SimUnitTest::TearDown();
  }

  XmlDocument Parse(const std::string& xml) {
    std::optional<XmlDocument> doc = XmlDocument::Parse(xml);
    if (!doc) throw std::runtime_error("test package does not parse");
    return *doc;
  }

  // Loads a package; the error text of a failed load, "" on success.
  std::string Load(zelCFWUpdate& package, const std::string& xml) {
    try {
      package.Load(Parse(xml).AsNode());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Free space of a unit volume as the worker measures it.
  uint64_t FreeSpace(const std::string& volume) {
    uint64_t a = 0, b = 0, free = 0;
    if (rapi_->Api().GetDiskFreeSpaceExW(volume, &a, &b, &free) != 1)
      throw Error("free space failed");
    return free;
  }

  // Loads, validates and executes a package like the worker; on failure
  // rolls it back and answers the error text ("" on success).
  std::string Run(const std::string& xml) {
    zelCFWUpdate package;
    return Run(package, xml);
  }
  // The same with the caller's document, kept for inspection afterwards.
  std::string Run(zelCFWUpdate& package, const std::string& xml) {
    try {
      uint64_t volume_free = FreeSpace("\\HDD");
      uint64_t object_store_free = FreeSpace("\\");
      uint64_t total = 0;
      package.Load(Parse(xml).AsNode());
      package.Validate(object_store_free, volume_free, total);
      ResetProgress(total);
      uint32_t contained = 0;
      package.Execute(contained);
    } catch (const std::exception& e) {
      std::string error = e.what();
      try {
        package.Rollback();
      } catch (const std::exception& again) {
        error += std::string(" / roll-back: ") + again.what();
      }
      return error;
    }
    return "";
  }

  // Runs a package; each run leaves its device handler in the unit's root,
  // which StrayRootFiles does not count.
  std::string RunPackage(const std::string& xml) {
    std::string error = Run(xml);
    if (rapi_->HandlerPath()) handlers_.insert(rapi_->HandlerPath()->substr(1));
    return error;
  }
  // Files in the unit's root other than the device handlers.
  std::vector<std::string> StrayRootFiles() const {
    std::vector<std::string> out;
    for (const std::string& name : RootFiles())
      if (!handlers_.count(name)) out.push_back(name);
    return out;
  }

  std::vector<std::string> LogEntries() const { return sink_.LogEntries(); }
  size_t CountLog(const std::string& text) const {
    size_t n = 0;
    for (const std::string& e : sink_.LogEntries()) n += e == text;
    return n;
  }

  std::set<std::string> handlers_;
};

}  // namespace zelfw::testing
