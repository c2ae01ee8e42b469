// What the VARNAK and BTRIEVE tests share: a scratch folder, and the "shop" file as a 4GL
// program declares it:
//   C:Id LONG, C:Name STRING(20), C:Price SREAL; MEMO C:Note (200), BLOB C:Pic
//   keys 1 C:ById (unique, Id), 2 C:ByName (DUP NOCASE, Name), 3 C:ByNameIdDown (DUP, Name
//   then Id descending).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dynfile/file_block_builder.h"
#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace keyedtest {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string HostPath(const std::string& name) const { return path_ + "/" + name; }
  std::string RuntimePath(const std::string& name) const;

 private:
  std::string path_;
};

struct ShopOptions {
  uint8_t fileFlags = 0;  // FileFlag bits (RECLAIM, ENCRYPT, OWNER)
  std::string owner;
  bool memos = true;
};

class ShopFile {
 public:
  ShopFile(const std::string& library, const std::string& runtimeName,
           const ShopOptions& options = ShopOptions());
  ~ShopFile();
  ShopFile(const ShopFile&) = delete;
  ShopFile& operator=(const ShopFile&) = delete;

  FileBlock* block() { return builder_->Block(); }
  KeyBlock* key(uint32_t k) { return block()->keys[k - 1]; }

  // Fills the record (and the memo buffer) for ADD or GET.
  void Fill(int32_t id, const std::string& name, float price = 0, const std::string& note = "");
  int32_t Id() const;
  std::string Name() const;  // without the padding
  float Price() const;
  std::string Note() const;  // without the padding

  // The statements with their error code (0 success).
  int32_t Add(int32_t id, const std::string& name, const std::string& note = "");
  int32_t GetById(int32_t id);

 private:
  std::unique_ptr<dynfile::FileBlockBuilder> builder_;
  char* noteBuffer_ = nullptr;
};

// The driver's last message (Vrk$FILEERRORMSG).
std::string FileErrorMessage();

// The bytes of a file, and a file written with bytes.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace keyedtest
