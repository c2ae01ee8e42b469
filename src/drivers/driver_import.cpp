// The import conversation with a driver, and the FILE node made from its description.
#include "drivers/driver_import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/driver_library_cache.h"
#include "drivers/import_layout.h"
#include "drivers/node_labels.h"
#include "dynfile/definition_model.h"
#include "dynfile/file_block_builder.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "runtime/driver_interface.h"
#include "runtime/error_code.h"
#include "runtime/file_statements.h"
#include "runtime/os_files.h"
#include "runtime/value_stack.h"

namespace dynfile {

namespace {

// The block the conversation runs on; all zero between imports.
FileBlock scratchBlock;

// The deepest nesting of groups a description may have.
constexpr size_t kMaxOpenGroups = 31;

DriverFieldInfo* FieldAt(DriverFileInfo* info, const DriverRecord& record, uint32_t i) {
  return reinterpret_cast<DriverFieldInfo*>(info->fields +
                                            static_cast<size_t>(i) * record.fieldInfoSize);
}
DriverKeyInfo* KeyAtInfo(DriverFileInfo* info, const DriverRecord& record, uint32_t i) {
  return reinterpret_cast<DriverKeyInfo*>(info->keys + static_cast<size_t>(i) * record.keyInfoSize);
}
DriverMemoInfo* MemoAtInfo(DriverFileInfo* info, const DriverRecord& record, uint32_t i) {
  return reinterpret_cast<DriverMemoInfo*>(info->memos +
                                           static_cast<size_t>(i) * record.memoInfoSize);
}

// Hands a copy of block to the driver's DESTROY with the import flag, keeping the error code.
void ReleaseDescription(FileBlock copy, const DriverRecord& record) {
  int32_t kept = Vrk$ERRORCODE();
  copy.driver = record.entry;
  copy.importFlags |= kImportAsking;
  VRK$FILE_DESTROY(&copy, 0);
  Vrk$seterror(kept);
}

// The error code of the last statement, as far as the conversation tests it.
int32_t ConversationError() { return Vrk$ERRORCODE() & 0x7FFF; }

// The names of the first description travel to the second. The records are packed, so their
// text members are read and written as values, never through pointers to them. A text taken
// over leaves null behind and the text it replaces is freed.
void CarryNames(DriverFileInfo* first, DriverFileInfo* second, const DriverRecord& record) {
  std::free(second->label);
  second->label = RenameReservedWord(first->label, kReservedFile);
  first->label = nullptr;
  uint32_t fields = first->fieldCount < second->fieldCount ? first->fieldCount : second->fieldCount;
  for (uint32_t i = 0; i < fields; ++i) {
    DriverFieldInfo* from = FieldAt(first, record, i);
    DriverFieldInfo* to = FieldAt(second, record, i);
    if (from->label == nullptr) {
      // The external name becomes the label. When the second description has none, its label
      // already is the name the field was laid out under (the first one's external name).
      char* external = to->externalName;
      if (external != nullptr) {
        std::free(to->label);
        to->label = external;
        to->externalName = nullptr;
      }
    } else {
      std::free(to->label);
      to->label = from->label;
      from->label = nullptr;
      if (from->externalName != nullptr) {
        std::free(to->externalName);
        to->externalName = from->externalName;
        from->externalName = nullptr;
      }
    }
    to->label = RenameReservedWord(to->label, kReservedField);
    // The attributes that keep an equal external name are the first description's when the
    // second one (made from the laid-out block) carries none.
    const char* attributes = to->attributes != nullptr ? to->attributes : from->attributes;
    bool keepsEqualName = attributes != nullptr && attributes[0] == 1;
    char* external = to->externalName;
    if (to->label != nullptr && external != nullptr && !keepsEqualName &&
        EqualsIgnoreCase(to->label, external)) {
      std::free(external);
      to->externalName = nullptr;
    }
    if (to->overlay != 0) to->overlay = from->overlay;
  }
  for (uint32_t i = 0; second->keys && i < second->keyCount; ++i) {
    DriverKeyInfo* key = KeyAtInfo(second, record, i);
    key->label = RenameReservedWord(key->label, kReservedKey);
  }
}

// The conversation on the scratch block. Answers 0 with *result the second description, or
// the error code that ended it.
int32_t Converse(const DriverRecord& record, const char* source, const char* owner,
                 const char* driverString, DriverFileInfo** result) {
  *result = nullptr;
  FileBlockBuilder first(1);
  first.SetName(source);
  first.SetOwner(owner);
  first.SetDriverString(driverString);
  first.StartGroup(nullptr, nullptr);
  first.EndGroup();
  first.EndDeclaration();
  std::memcpy(&scratchBlock, first.Block(), sizeof(FileBlock));
  scratchBlock.driver = record.entry;
  scratchBlock.importFlags |= kImportAsking;

  int32_t error = 0;
  bool rebuilt = false;
  Vrk$seterror(0);
  Vrk$PushCString("IMPORTFILE");
  Vrk$FILE_SEND(&scratchBlock);
  Vrk$STACKpop();
  error = ConversationError();
  if (error != 0) {
    int32_t kept = Vrk$ERRORCODE();
    VRK$FILE_DESTROY(&scratchBlock, 0);
    Vrk$seterror(kept);
  } else {
    DriverFileInfo* described = static_cast<DriverFileInfo*>(scratchBlock.importInfo);
    if (described == nullptr) {
      error = kErrInvalidRecordDeclaration;
      Vrk$seterror(error);
    } else {
      described->block = &scratchBlock;
      RebuildBlockFromDescription(described, record);
      rebuilt = true;
      FileBlock withFirst = scratchBlock;  // carries the first description
      scratchBlock.importInfo = nullptr;
      scratchBlock.driverWord = 0;
      Vrk$FILE_NAME(&scratchBlock);
      Vrk$STACKpop();
      error = ConversationError();
      DriverFileInfo* fresh = static_cast<DriverFileInfo*>(scratchBlock.importInfo);
      if (error == 0 && fresh == nullptr) {
        error = kErrInvalidRecordDeclaration;
        Vrk$seterror(error);
      }
      if (error == 0) CarryNames(described, fresh, record);
      ReleaseDescription(withFirst, record);  // the first description is done with
      if (error == 0) *result = fresh;
    }
  }

  Vrk$deactivate_drv(&scratchBlock);
  scratchBlock.importFlags &= static_cast<uint8_t>(~kImportAsking);
  if (error != 0) {
    // What the rebuild hung on the scratch block is the import's own; before it, the block
    // only shares the first builder's storage, which the builder frees.
    if (rebuilt) {
      if (scratchBlock.importInfo != nullptr) ReleaseDescription(scratchBlock, record);
      ClearFileBlock(&scratchBlock);
    }
    std::memset(&scratchBlock, 0, sizeof scratchBlock);
  }
  return error;
}

const char* Text(const char* s) { return s ? s : ""; }

// The FILE node from the second description. false when its groups nest too deep.
bool BuildNodes(FileNode* file, DriverFileInfo* info, const DriverRecord& record) {
  const char* fileName = Text(info->fileName);
  file->SetText(kPropName, fileName);
  file->SetPrefixLength(0);
  file->SetText(kPropPrefix, "");
  if (info->label != nullptr) {
    file->SetText(kPropLabel, info->label);
  } else {
    char base[kMaxFile];
    fnsplit(fileName, nullptr, nullptr, base, nullptr);
    file->SetText(kPropLabel, base[0] == '!' ? base + 1 : base);
  }
  file->SetText(kPropOwner, Text(info->owner));
  file->SetText(kPropDriverOptions, Text(info->options));
  if (info->flags & kInfoEncrypt) file->SetNumber(kPropEncrypt, 1);
  if (info->flags & kInfoCreate) file->SetNumber(kPropCreate, 1);
  if (info->flags & kInfoReclaim) file->SetNumber(kPropReclaim, 1);
  if (info->flags & kInfoOem) file->SetNumber(kPropOem, 1);

  struct OpenGroup {
    GroupField* node;
    uint32_t index;
    uint32_t endOffset;
  };
  std::vector<OpenGroup> open;
  uint32_t count = info->fields ? info->fieldCount : 0;
  std::vector<FieldType*> nodes(count, nullptr);
  for (uint32_t j = 0; j < count; ++j) {
    DriverFieldInfo* f = FieldAt(info, record, j);
    uint32_t offset = f->offset, overNumber = f->overNumber;
    while (!open.empty()) {
      const OpenGroup& g = open.back();
      uint32_t members = FieldAt(info, record, g.index)->memberCount;
      bool closes = offset >= g.endOffset || (overNumber != 0 && overNumber - 1 <= g.index) ||
                    members + g.index < j;
      if (!closes) break;
      open.pop_back();
    }
    if (f->type == 0) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    int32_t kind = FieldKindOfType(f->type);
    if (kind == 0) continue;
    FieldType* node = static_cast<FieldType*>(file->CreateNode(kind));
    node->SetParent(file);
    // A label that would not read back is made safe; the name as given stays in NAME.
    const char* given = f->label ? f->label : Text(f->externalName);
    std::string label = SafeLabel(given);
    node->SetText(kPropLabel, label.c_str());
    const char* external = Text(f->externalName);
    node->SetText(kPropName, *external == '\0' && label != given ? given : external);
    uint32_t elements = f->count;
    if (elements > 1) node->SetNumber(kPropDim, static_cast<int32_t>(elements));
    if (kind == kKindString || kind == kKindCString || kind == kKindPString) {
      if (f->picture != nullptr && f->picture[0] != '\0') {
        node->SetPicture(f->picture);
      } else {
        node->SetNumber(kPropSize, static_cast<int32_t>(f->size / (elements ? elements : 1)));
      }
    } else if (kind == kKindDecimal || kind == kKindPDecimal) {
      node->SetNumber(kPropSize, 2 * f->u.decimal.byteSize - 1);
      node->SetNumber(kPropPlaces, f->u.decimal.places);
    }
    if (overNumber != 0 && overNumber - 1 < j && nodes[overNumber - 1] != nullptr) {
      DynStr qualified;
      nodes[overNumber - 1]->WriteQualifiedName(qualified, 0);
      node->SetText(kPropOver, qualified.str());
    }
    node->SetNumber(kPropItemNumber, static_cast<int32_t>(j + 1));
    nodes[j] = node;
    if (open.empty()) {
      file->AddField(node);
    } else {
      open.back().node->AddMember(node);
    }
    if (kind == kKindGroup) {
      if (open.size() == kMaxOpenGroups) return false;
      uint32_t size = elements > 1 ? f->size / elements : f->size;
      open.push_back({static_cast<GroupField*>(node), j, offset + size});
    }
  }

  for (uint32_t i = 0; info->memos && i < info->memoCount; ++i) {
    DriverMemoInfo* m = MemoAtInfo(info, record, i);
    uint32_t flags = m->flags;
    AddMemoNode(file, (flags & kMemoBlob) != 0, Text(m->externalName), SafeLabel(m->label).c_str(),
                (flags & kMemoBinary) != 0, m->size, static_cast<int32_t>(10001 + i));
  }

  // A key on a field that is missing from the node is left out; the keys kept are numbered
  // without a gap, so that every one of them is built and written.
  int32_t keyNumber = 20001;
  for (uint32_t i = 0; info->keys && i < info->keyCount; ++i) {
    DriverKeyInfo* k = KeyAtInfo(info, record, i);
    std::vector<KeyPart> parts;
    std::vector<std::string> partNames;  // the names the parts give, alive until the key is made
    partNames.reserve(k->componentCount);
    for (uint32_t c = 0; k->components && c < k->componentCount; ++c) {
      const DriverKeyComponent& part = k->components[c];
      if (part.field == nullptr) continue;
      std::string name =
          SafeLabel(part.field->label ? part.field->label : Text(part.field->externalName));
      parts.push_back({file->FindField(name), part.descending != 0, nullptr});
      partNames.push_back(std::move(name));
    }
    uint8_t infoFlags = k->flags;
    uint32_t flags = ((infoFlags & kInfoKeyDup) ? kKeyDup : 0u) |
                     ((infoFlags & kInfoKeyOpt) ? kKeyOpt : 0u) |
                     ((infoFlags & kInfoKeyPrimary) ? kKeyPrimary : 0u) |
                     ((infoFlags & kInfoKeyNocase) ? kKeyNocase : 0u);
    for (size_t p = 0; p < parts.size(); ++p) parts[p].name = partNames[p].c_str();
    AddKeyNode(file, (infoFlags & (kInfoKeyIndex | kInfoKeyIndexNode)) != 0, Text(k->externalName),
               SafeLabel(k->label).c_str(), flags, parts, &keyNumber);
  }

  TakeOutLabelPrefix(file, PrefixScope::kRecord);
  return true;
}

}  // namespace

char* RenameReservedWord(char* text, ReservedKind kind) {
  if (text == nullptr || !drv_IsReservedWord(text)) return text;
  static const char* const kKindWords[] = {"FILE", "FLD", "KEY"};
  size_t room = std::strlen(text) + 6;
  char* renamed = static_cast<char*>(std::malloc(room));
  if (renamed == nullptr) return text;
  std::snprintf(renamed, room, "%s_%s", kKindWords[kind], text);
  std::free(text);
  return renamed;
}

int32_t ImportThroughDriver(FileNode* file, const char* driverLibrary, const char* source,
                            const char* owner, const char* driverString) {
  if (file == nullptr || driverLibrary == nullptr || driverLibrary[0] == '\0') return 0;
  DriverRecord* record = LoadDriverRecord(driverLibrary);
  if (record == nullptr) return 0;

  // A driver's import may change the current directory: it is put back afterwards.
  char directory[kMaxPath + 1];
  bool haveDirectory = Vrk$getcwd(directory, kMaxPath) != nullptr;
  if (haveDirectory) {
    size_t n = std::strlen(directory);
    if (n == 0 || directory[n - 1] != '\\') std::strcat(directory, "\\");
  }
  DriverFileInfo* description = nullptr;
  int32_t error = Converse(*record, source, owner, driverString, &description);
  if (haveDirectory) Vrk$chdir(directory);
  if (error != 0) return 0;

  bool built = BuildNodes(file, description, *record);
  // The driver releases the description; the scratch block's storage is the import's.
  FileBlock withDescription = scratchBlock;
  ReleaseDescription(withDescription, *record);
  ClearFileBlock(&scratchBlock);
  std::memset(&scratchBlock, 0, sizeof scratchBlock);
  if (!built) {
    Vrk$seterror(kErrInvalidRecordDeclaration);
    return 0;
  }
  return 1;
}

}  // namespace dynfile
