// Definitions from a dictionary, from definition text and through a driver's import, and the
// definition written back as text. All three sources first give a FILE node of the dictionary
// model, which is then built into a FileBlock (block_from_node.h) and installed with
// SetDefinition through the method table; a failed load installs none. The definition text of
// the installed block is written from the block itself (definition_text.h); a dictionary's
// files are written by their nodes.
#include <cstring>
#include <memory>
#include <string>

#include "dictreader/dict_loader.h"
#include "drivers/driver_import.h"
#include "drivers/driver_registry.h"
#include "dynfile/block_from_node.h"
#include "dynfile/definition_text.h"
#include "dynfile/dyn_file.h"
#include "model/dictionary_root.h"
#include "model/file_node.h"
#include "runtime/error_code.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {

// Writer flags of a definition text: run-time form, two columns per level, labels, children.
constexpr uint32_t kDefinitionTextFlags = 0x4700;
// Texts handed back to the program pass through buffers of these sizes (terminator included).
constexpr uint32_t kTextBuffer = 64000;
constexpr uint32_t kNameBuffer = 255;

// Pops a string argument, clipped.
std::string PopClipped() {
  DynStr s;
  s.PopString();
  s.clip();
  return std::string(s.str(), s.len());
}

void PushCut(std::string_view text, uint32_t buffer) {
  uint32_t n = static_cast<uint32_t>(text.size());
  if (n > buffer - 1) n = buffer - 1;
  Vrk$PushString(text.data(), n);
}

std::string WriteDefinition(DictNode* node) {
  DynStr text;
  node->WriteText(text, kDefinitionTextFlags);
  return std::string(text.str(), text.len());
}

// Steps 4 to 6 of loading a dictionary file: the driver's library, the NAME given by the
// program, the block. Null (with error 53 where the driver is unknown) on failure.
FileBlock* BuildFromNode(FileNode* node, const std::string& fileName) {
  char library[kDriverLibraryNameCapacity];
  ResolveDriverLibrary(node->GetText(kPropDriver), library);
  if (library[0] == '\0') {
    Vrk$seterror(kErrDefinitionCannotBeMade);
    return nullptr;
  }
  if (!fileName.empty()) node->SetText(kPropName, fileName.c_str());
  return BuildBlockFromNode(node, library);
}

FileNode* FileAt(DictionaryRoot* root, int32_t n) {
  if (root == nullptr || n < 1 || static_cast<uint32_t>(n) > root->files().Count()) {
    return nullptr;
  }
  return static_cast<FileNode*>(root->files().At(static_cast<uint32_t>(n - 1)));
}

}  // namespace

void DynFile::CloseDictionary() {
  delete dictionary;
  dictionary = nullptr;
}

void DynFile::OpenDictionary() {
  std::string name = PopClipped();
  std::string password = PopClipped();
  CloseDictionary();
  Vrk$clearerror();
  auto root = std::make_unique<DictionaryRoot>();
  if (LoadFile(root.get(), name.c_str(), password.c_str())) dictionary = root.release();
}

int32_t DynFile::DictionaryFileCount() {
  return dictionary ? static_cast<int32_t>(dictionary->files().Count()) : 0;
}

int32_t DynFile::FindDictionaryFile() {
  std::string name = PopClipped();
  if (dictionary == nullptr || name.empty()) return 0;
  FileNode* file = dictionary->FindFile(name);
  return file ? dictionary->files().IndexOf(file) + 1 : 0;
}

void DynFile::DictionaryFileName(int32_t n) {
  FileNode* file = FileAt(dictionary, n);
  PushCut(file ? file->Label() : "", kNameBuffer);
}

void DynFile::DictionaryFileText(int32_t n) {
  FileNode* file = FileAt(dictionary, n);
  PushCut(file ? WriteDefinition(file) : std::string(), kTextBuffer);
}

void DynFile::LoadDictionaryFile(int32_t n, uint8_t, int32_t) {
  std::string fileName = PopClipped();
  PopClipped();
  PopClipped();
  FileBlock* block = nullptr;
  if (dictionary == nullptr || n < 1) {
    Vrk$seterror(kErrDefinitionCannotBeMade);
  } else {
    Vrk$clearerror();
    if (FileNode* node = FileAt(dictionary, n)) block = BuildFromNode(node, fileName);
  }
  SetDefinitionThroughTable(block);
}

void DynFile::LoadDefinitionText(uint8_t, uint8_t, uint8_t) {
  std::string text = PopClipped();
  std::string fileName = PopClipped();
  PopClipped();
  PopClipped();
  Vrk$clearerror();
  FileBlock* block = nullptr;
  {
    DictionaryRoot scratch;
    ReadFileText(&scratch, text.data(), static_cast<uint32_t>(text.size()));
    if (FileNode* node = FileAt(&scratch, 1)) block = BuildFromNode(node, fileName);
  }
  SetDefinitionThroughTable(block);
}

void DynFile::ImportDefinition(uint8_t) {
  std::string source = PopClipped();
  std::string driverName = PopClipped();
  std::string owner = PopClipped();
  std::string driverString = PopClipped();
  Vrk$clearerror();
  FileBlock* block = nullptr;
  {
    char library[kDriverLibraryNameCapacity];
    ResolveDriverLibrary(driverName.c_str(), library);
    DictionaryRoot scratch;
    FileNode* node = scratch.NewFile();
    std::unique_ptr<FileNode> owned(node);
    if (ImportThroughDriver(node, library, source.c_str(), owner.c_str(), driverString.c_str())) {
      block = BuildBlockFromNode(node, library);
    }
  }
  SetDefinitionThroughTable(block);
}

void DynFile::DefinitionText() {
  if (!NeedsPushing()) return;
  GrowingText text;
  WriteDefinitionText(file, *layout, &text);
  PushCut(text.view(), kTextBuffer);
}

}  // namespace dynfile
