// A FileDriver for tests that answers SEND with a reply of the test's choosing and refuses
// everything else with "not supported". Tests that need only a driver's answer to a command
// ("REGISTER", "IMPORTFILE") use it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/runtime/file_driver.h"
#include "runtime/error_code.h"

namespace testsupport {

// Stands in for a real driver where a test only cares about the SEND exchange. Send logs each
// command, lets the replaceable reply function produce the answer and reports success. Destroy
// also succeeds and Deactivate does nothing, while the remaining operations return
// kErrNotSupported without touching their arguments.
class AnsweringDriver : public host::FileDriver {
 public:
  // reply(command) gives the driver's answer; sent collects the commands.
  std::function<std::string(const std::string&)> reply = [](const std::string&) {
    // The default gives an empty answer, so Send works before a test sets reply; calling an empty
    // std::function would throw.
    return std::string();
  };
  std::vector<std::string> sent;

  const char* Name() const override { return "ANSWERING"; }
  int32_t Send(FileBlock*, const std::string& command, std::string* answer) override {
    // Logged before reply runs, so a reply function that looks at sent finds the current command
    // last.
    sent.push_back(command);
    *answer = reply(command);
    // Success whatever the answer says: a test can vary the text through reply, but not this
    // result.
    return 0;
  }
  // Returns 0, unlike the refusals below, so letting go of a block reports no error.
  int32_t Destroy(FileBlock*, int32_t) override { return 0; }
  void Deactivate(FileBlock*) override {}

  int32_t Open(FileBlock*, uint32_t) override { return kErrNotSupported; }
  int32_t Create(FileBlock*) override { return kErrNotSupported; }
  int32_t Close(FileBlock*) override { return kErrNotSupported; }
  int32_t SetFileOrder(FileBlock*) override { return kErrNotSupported; }
  int32_t SetKeyOrder(FileBlock*, KeyBlock*, bool) override { return kErrNotSupported; }
  int32_t Next(FileBlock*) override { return kErrNotSupported; }
  int32_t Previous(FileBlock*) override { return kErrNotSupported; }
  int32_t Get(FileBlock*, KeyBlock*) override { return kErrNotSupported; }
  int32_t Add(FileBlock*) override { return kErrNotSupported; }
  int32_t Append(FileBlock*) override { return kErrNotSupported; }
  int32_t Put(FileBlock*) override { return kErrNotSupported; }
  int32_t Delete(FileBlock*) override { return kErrNotSupported; }
  int32_t Build(FileBlock*, KeyBlock*, const std::string*, const std::string*) override {
    return kErrNotSupported;
  }
  // The output string is left as it was, as in Records, BlobSize, BlobYield and BlobGetProperty,
  // so a caller must check the result before reading it.
  int32_t Position(FileBlock*, KeyBlock*, std::string*) override { return kErrNotSupported; }
  int32_t Reget(FileBlock*, KeyBlock*, const std::string&) override { return kErrNotSupported; }
  int32_t Reset(FileBlock*, KeyBlock*, const std::string&) override { return kErrNotSupported; }
  int32_t Records(FileBlock*, int32_t*) override { return kErrNotSupported; }
  int32_t Rename(FileBlock*, const std::string&) override { return kErrNotSupported; }
  int32_t Remove(FileBlock*) override { return kErrNotSupported; }
  int32_t Describe(FileBlock*) override { return kErrNotSupported; }
  int32_t BlobSize(FileBlock*, uint32_t, int32_t*) override { return kErrNotSupported; }
  int32_t BlobYield(FileBlock*, uint32_t, std::string*) override { return kErrNotSupported; }
  int32_t BlobTake(FileBlock*, uint32_t, const std::string&) override { return kErrNotSupported; }
  int32_t BlobGetProperty(FileBlock*, uint32_t, int32_t, std::string*) override {
    return kErrNotSupported;
  }
  int32_t BlobSetProperty(FileBlock*, uint32_t, int32_t, int32_t) override {
    return kErrNotSupported;
  }
};

}  // namespace testsupport
