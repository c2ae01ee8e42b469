// FILE definitions: the FILE line, the body, fields, keys, and the key check at the end.
#include "dictreader/file_definition.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "dictreader/keywords.h"
#include "dictreader/name_table.h"
#include "dictreader/password_blocks.h"
#include "dictreader/section_reader.h"
#include "drivers/driver_registry.h"
#include "errors/error_reporting.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/property_ids.h"
#include "runtime/value_stack.h"

namespace dynfile {
namespace {

// Fields, memos and keys are numbered in ranges of their own. MEMO and BLOB fields draw from the
// second counter, so a STRING, a MEMO and a LONG in that order get 1, 10001 and 2. Keys and
// indexes share the third.
constexpr int32_t kFirstFieldNumber = 1;
constexpr int32_t kFirstMemoNumber = 10001;
constexpr int32_t kFirstKeyNumber = 20001;

bool IsMemoOrBlob(int32_t kind) { return kind == kKindMemo || kind == kKindBlob; }

// Fills in the driver's library and default extension when the registry knows the driver.
// answer holds what the registry said for the previous file, and is brought up to date.
void ApplyDriverRegistry(FileNode* file, DriverAnswer* answer) {
  const char* driver = file->GetText(kPropDriver);
  // The registry is asked again only when the driver name differs from the last one, so a run of
  // files with one driver costs one lookup. An unknown driver is remembered too, with its negative
  // index.
  if (!answer->known || answer->driver != driver) {
    answer->driver = driver;
    answer->index = FindDriver(driver);
    answer->library = answer->index >= 0 ? DriverLibraryName(answer->index) : nullptr;
    answer->extension = answer->index >= 0 ? DriverExtension(answer->index) : nullptr;
    answer->known = true;
  }
  // For a driver the registry does not know, the file keeps the library and extension it was read
  // with.
  if (answer->index < 0) return;
  if (answer->library != nullptr) file->SetText(kPropDriverLibrary, answer->library);
  // An extension already stored on the file wins over the driver's. "!" is stored when neither
  // gives one.
  if (file->GetText(kPropFileExtension)[0] == '\0') {
    file->SetText(kPropFileExtension, answer->extension ? answer->extension : "!");
  }
}

// A 96-character OWNER is the sealed form of the password, keyed with the file's label.
void OpenSealedOwner(FileNode* file) {
  std::string owner = file->GetText(kPropOwner);
  // An owner of another length is plain text and stays as read. So does one of this length that
  // UnsealText cannot open.
  if (owner.size() != kSealedTextLength) return;
  std::string opened;
  if (UnsealText(owner, file->Label(), &opened)) file->SetText(kPropOwner, opened.c_str());
}

// A FILE with PRE is marked as prefixed, an empty PRE() included: the mark is the prefix's
// length plus one for the colon.
void SetPrefix(FileNode* file) {
  // PRE(CUS) gives 3 + 1 = 4 and PRE() gives 0 + 1 = 1, so a file with an empty prefix still has a
  // mark above 0.
  size_t length = std::string_view(file->GetText(kPropPrefix)).size();
  file->SetPrefixLength(static_cast<int32_t>(length + 1));
}

// The quoted text that follows marker in line, with doubled quotes (and, for a prompt,
// ampersands) undone.
std::string QuotedAfter(std::string_view line, std::string_view marker, bool ampersands) {
  size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::string();
  std::string out;
  // The marker ends with the opening quote, so the scan starts on the first character of the text.
  // It ends at the first quote that is not doubled, or at the end of the line when there is none.
  for (size_t i = at + marker.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '\'') {
      if (i + 1 < line.size() && line[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      break;
    }
    // A single ampersand is dropped and a doubled one becomes one: "&Save && Exit" gives "Save &
    // Exit".
    if (ampersands && c == '&') {
      if (i + 1 < line.size() && line[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += c;
  }
  return out;
}

// Reads one FILE definition in a single pass, with the current token always the next one to decide
// on. Read takes the label and the FILE line, then ReadBody dispatches each label and word up to
// the END that closes the file. A label or a sub-header's picture is kept in a member until the
// field or key that uses it comes up, and level_ with containers_ tells where a field belongs.
// Keys are tied to their fields only at that last END.
class DefinitionReader {
 public:
  DefinitionReader(SectionReader& reader, DictionaryRoot* root, FileNode* file,
                   DriverAnswer* drivers)
      : reader_(reader),
        lx_(reader.lexer()),
        root_(root),
        file_(file),
        drivers_(drivers != nullptr ? drivers : &ownDrivers_) {}

  void Read();

 private:
  void ReadFileLine();
  void ReadBody();
  void ReadField(int32_t kind);
  void ReadFieldAttributes(FieldType* field, int32_t kind);
  void ReadDimensions(FieldType* field);
  void ReadKeyDefinition(bool index);
  void ReadKey(KeyNode* key);
  void ReadSubHeader();
  void CheckKeys(ChildList& keys);
  void NumberKeys();
  void RefuseQuoteInsideLabel();

  SectionReader& reader_;
  DictLexer& lx_;
  DictionaryRoot* root_;
  FileNode* file_;
  DriverAnswer ownDrivers_;  // when the caller keeps none
  DriverAnswer* drivers_;
  // Number of RECORDs and GROUPs open at this point; 0 is the file itself, where END closes the
  // definition.
  int level_ = 0;
  // Indexed by level_. A null entry, as for the file and for a RECORD, sends fields to the file;
  // any other entry is the open GROUP that takes them as members.
  std::array<GroupField*, kMaxContainerLevels> containers_{};
  // The label of the line being read: a view of its interned form, which stays as it is for a
  // name; a keyword's form may change with the next token, so a keyword's is copied.
  std::string_view label_;
  std::string labelCopy_;
  // The picture found in a REPORTCONTROLS block, held for the next field that is not a GROUP.
  std::string pendingPicture_;
  int32_t fieldNumber_ = kFirstFieldNumber;
  int32_t memoNumber_ = kFirstMemoNumber;
  int32_t keyNumber_ = kFirstKeyNumber;
};

// A quote may end a label, but a quote followed by more of the word would end the label there
// and leave the rest as a word of its own: the label would be cut short without a word. Such a
// label is refused with a message that shows it whole, and the definition is abandoned.
void DefinitionReader::RefuseQuoteInsideLabel() {
  // Must run while the label is still the current token: the source position then stands just
  // behind it, and the character there shows whether the word goes on.
  const DictToken& t = lx_.token();
  if (t.length == 0 || t.view().back() != '"') return;
  auto wordChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':';
  };
  const char* rest = lx_.source() ? lx_.source()->position() : nullptr;
  if (rest == nullptr || !wordChar(*rest)) return;
  std::string label(t.view());
  // The limit keeps the message short; the rest of the word is added only while the label shown is
  // under 120 characters.
  for (const char* p = rest; wordChar(*p) && label.size() < 120; ++p) label += *p;
  std::string text = "The label " + label + " holds a quote; a quote may only end a label";
  ShowMessage(text.c_str());
  reader_.Fail();
}

void DefinitionReader::Read() {
  RefuseQuoteInsideLabel();
  // The label is stored before the FILE line is read, because OpenSealedOwner uses it as the key
  // for OWNER.
  file_->SetTextWithoutZero(kPropLabel, InternedText(lx_.token().id));
  lx_.Next();
  if (!lx_.Is(kKwFile)) reader_.Fail();
  lx_.Next();
  ReadFileLine();
  // ReadFileLine stops with the line's end still current; this steps to the first token of the
  // body.
  lx_.Next();
  ReadBody();
}

void DefinitionReader::ReadFileLine() {
  for (;;) {
    TokenKind kind = lx_.kind();
    if (kind == TokenKind::EndOfLine || kind == TokenKind::EndOfFile) return;
    if (kind == TokenKind::Comment) {
      StoreTokenText(file_, kPropDescription, lx_.token());
      lx_.Next();
      continue;
    }
    if (kind != TokenKind::Word) {
      lx_.Next();
      continue;
    }
    uint16_t id = lx_.token().id;
    // The word is consumed before the switch, so the value readers start at the token that follows
    // it. Its id was saved first, since Next replaces the token.
    lx_.Next();
    switch (id) {
      case kKwCreate:
        file_->SetNumber(kPropCreate, 1);
        break;
      case kKwReclaim:
        file_->SetNumber(kPropReclaim, 1);
        break;
      case kKwEncrypt:
        file_->SetNumber(kPropEncrypt, 1);
        break;
      case kKwOem:
        file_->SetNumber(kPropOem, 1);
        break;
      case kKwHide:
        file_->SetNumber(kPropHide, 1);
        break;
      case kKwName:
        reader_.ReadSingleValue(file_, kPropName);
        break;
      case kKwDriver:
        reader_.ReadValueList(file_, kPropDriver, kPropDriverOptions, kPropDriverLibrary,
                              kPropFileExtension);
        // Asked after the value list is read: the lookup needs the driver name just stored, and
        // must see whether an extension came with it.
        ApplyDriverRegistry(file_, drivers_);
        break;
      case kKwOwner:
        reader_.ReadSingleValue(file_, kPropOwner);
        OpenSealedOwner(file_);
        break;
      case kKwPre:
        reader_.ReadValueList(file_, kPropPrefix);
        SetPrefix(file_);
        break;
      default:
        break;  // BINDABLE, THREAD and the rest
    }
  }
}

void DefinitionReader::ReadSubHeader() {
  lx_.Next();
  if (lx_.kind() != TokenKind::Word) return;
  uint16_t id = lx_.token().id;
  // Passes over the rest of the header line. For a name other than REPORTCONTROLS nothing more is
  // skipped, and ReadBody goes on with the lines below it.
  lx_.SkipLine();
  if (id != kKwReportcontrols) return;
  std::string comments;
  reader_.ReadCommentBlock(&comments);
  pendingPicture_ = PictureFromControls(comments);
}

void DefinitionReader::ReadBody() {
  for (;;) {
    switch (lx_.kind()) {
      case TokenKind::EndOfFile:
        // There is no break here: the switch counts on Fail not returning, as do the level checks
        // that guard containers_.
        reader_.Fail();  // the definition is incomplete
      case TokenKind::LBracket:
        ReadSubHeader();
        break;
      case TokenKind::Label:
        RefuseQuoteInsideLabel();
        if (uint16_t id = lx_.token().id; id > kKeywordCount) {
          label_ = InternedText(id);
        } else {
          labelCopy_ = InternedText(id);
          label_ = labelCopy_;
        }
        lx_.Next();
        break;
      case TokenKind::Word: {
        uint16_t id = lx_.token().id;
        lx_.Next();
        if (id == kKwEnd) {
          if (level_ == 0) {
            // Keys are checked only now, when every field has been read, so a key may stand before
            // the fields it names. Numbering comes last because CheckKeys can remove keys and
            // leave gaps.
            CheckKeys(file_->keys());
            CheckKeys(file_->indexes());
            NumberKeys();
            return;
          }
          --level_;
        } else if (id == kKwRecord) {
          // Tested before the level is raised, so the index used next stays below
          // kMaxContainerLevels.
          if (level_ + 1 >= kMaxContainerLevels) reader_.Fail();
          // A RECORD gets no node of its own; it only takes a level, so that its END is not
          // mistaken for the file's.
          containers_[++level_] = nullptr;
          lx_.SkipLine();
        } else if (id == kKwKey || id == kKwIndex) {
          ReadKeyDefinition(id == kKwIndex);
        } else if (int32_t kind = FieldKindForKeyword(id)) {
          ReadField(kind);
        }
        break;
      }
      default:
        lx_.Next();
        break;
    }
  }
}

void DefinitionReader::ReadField(int32_t kind) {
  // The pointer owns the field until release hands it to its group or to the file.
  std::unique_ptr<FieldType> field(static_cast<FieldType*>(file_->CreateNode(kind)));
  field->SetParent(file_);
  field->SetTextWithoutZero(kPropLabel, label_);
  // The number goes in before the picture and the attributes: a bag keeps its entries in id
  // order, and those all have higher ids, so each is appended rather than inserted.
  field->SetNumber(kPropItemNumber, IsMemoOrBlob(kind) ? memoNumber_++ : fieldNumber_++);
  bool group = kind == kKindGroup;
  // A fresh field's PICTURE is empty: only a pending picture needs storing.
  if (!group && !pendingPicture_.empty()) {
    field->SetText(kPropDictionaryPicture, pendingPicture_.c_str());
    pendingPicture_.clear();
  }
  // Checked before the group is added anywhere, since the push at the end of this method needs a
  // free level.
  if (group && level_ + 1 >= kMaxContainerLevels) reader_.Fail();
  ReadFieldAttributes(field.get(), kind);
  // The plain pointer is kept because release empties the owning one, and a group is still needed
  // for containers_.
  FieldType* added = field.get();
  if (GroupField* container = containers_[level_]) {
    container->AddMember(field.release());
  } else {
    file_->AddField(field.release());
  }
  // Raised only after the group was added, so the group itself becomes a member of the container
  // around it and only later fields go inside it.
  if (group) containers_[++level_] = static_cast<GroupField*>(added);
}

void DefinitionReader::ReadFieldAttributes(FieldType* field, int32_t kind) {
  if (lx_.kind() == TokenKind::LParen) {
    lx_.Next();
    // What the parentheses hold depends on the type: DECIMAL(7,2) sets size 7 and places 2,
    // STRING(20) sets the size and STRING(@s20) the picture. For other types the content is passed
    // over.
    switch (kind) {
      case kKindDecimal:
      case kKindPDecimal:
        if (lx_.kind() == TokenKind::Integer) {
          field->SetNumber(kPropSize, lx_.token().integer);
          lx_.Next();
        }
        if (lx_.kind() == TokenKind::Comma) {
          lx_.Next();
          if (lx_.kind() == TokenKind::Integer) {
            field->SetNumber(kPropPlaces, lx_.token().integer);
            lx_.Next();
          }
        }
        break;
      case kKindString:
      case kKindCString:
      case kKindPString:
        if (lx_.kind() == TokenKind::Picture) {
          field->SetPicture(lx_.token().c_str());
        } else if (lx_.kind() == TokenKind::Integer) {
          field->SetNumber(kPropSize, lx_.token().integer);
        }
        lx_.Next();
        break;
      case kKindMemo:
      case kKindBlob:
        if (lx_.kind() == TokenKind::Integer) field->SetNumber(kPropSize, lx_.token().integer);
        break;
      default:
        break;
    }
    while (lx_.kind() != TokenKind::RParen && !lx_.AtLineEnd()) lx_.Next();
  }
  // Attributes come in any order up to the line's end. A closing parenthesis left by the part
  // above, commas and unknown words are passed over.
  for (bool more = true; more;) {
    switch (lx_.kind()) {
      case TokenKind::EndOfLine:
        // Moves on to the next line before leaving the loop, because an extension line belonging
        // to this field would stand there.
        lx_.Next();
        more = false;
        break;
      case TokenKind::EndOfFile:
        // The end stays current, so ReadBody meets it and fails the incomplete definition.
        return;
      case TokenKind::Comment:
        StoreTokenText(field, kPropDescription, lx_.token());
        lx_.Next();
        break;
      case TokenKind::Word: {
        uint16_t id = lx_.token().id;
        lx_.Next();
        switch (id) {
          case kKwBinary:
            field->SetNumber(kPropBinary, 1);
            break;
          case kKwHide:
            field->SetNumber(kPropHide, 1);
            break;
          case kKwName:
            reader_.ReadValueList(field, kPropName);
            break;
          case kKwPre:
            reader_.ReadValueList(field, kPropPrefix);
            break;
          case kKwPicture:
            reader_.ReadValueList(field, kPropDictionaryPicture);
            break;
          case kKwPrompt:
            reader_.ReadValueList(field, kPropPrompt);
            break;
          case kKwHeader:
            reader_.ReadValueList(field, kPropHeader);
            break;
          case kKwLink:
            reader_.ReadValueList(field, kPropLink);
            break;
          case kKwDim:
            ReadDimensions(field);
            break;
          case kKwOver:
            reader_.ReadValueList(field, kPropOver);
            // The field is not yet added to the file, so OVER can only resolve to a field read
            // before it.
            ResolveOverName(file_, field);
            break;
          default:
            break;
        }
        break;
      }
      default:
        lx_.Next();
        break;
    }
  }
  if (lx_.kind() == TokenKind::ExtensionLine) {
    // The view is valid only until the lexer moves, so both texts are taken from it first. The
    // token stays current and ReadBody passes over it.
    std::string_view line = lx_.token().view();
    field->SetText(kPropPrompt, ExtensionPrompt(line).c_str());
    field->SetText(kPropHeader, ExtensionHeader(line).c_str());
  }
}

void DefinitionReader::ReadDimensions(FieldType* field) {
  if (lx_.kind() != TokenKind::LParen) return;
  static constexpr uint32_t kDims[4] = {kPropDim, kPropDim2, kPropDim3, kPropDim4};
  // DIM(10,5) stores 10 and 5 in the first two properties. An omitted number leaves its property
  // unset but still counts as a position: DIM(,5) sets only the second.
  for (uint32_t i = 0; i < 4; ++i) {
    lx_.Next();
    if (lx_.kind() == TokenKind::Integer) {
      field->SetNumber(kDims[i], lx_.token().integer);
      lx_.Next();
    }
    if (lx_.kind() != TokenKind::Comma) break;
  }
  if (lx_.kind() == TokenKind::RParen) lx_.Next();
}

void DefinitionReader::ReadKeyDefinition(bool index) {
  std::unique_ptr<KeyNode> key(
      static_cast<KeyNode*>(file_->CreateNode(index ? kKindIndex : kKindKey)));
  key->SetFile(file_);
  key->SetTextWithoutZero(kPropLabel, label_);
  // Provisional: NumberKeys gives the final numbers, but sorts by this one to keep keys and
  // indexes in the order of definition.
  key->SetNumber(kPropItemNumber, keyNumber_++);  // before the attributes, as for a field
  ReadKey(key.get());
  file_->AddKey(key.release());
}

void DefinitionReader::ReadKey(KeyNode* key) {
  if (lx_.kind() == TokenKind::LParen) {
    // Set by a minus and used up by the next name: in (-CUS:Date,CUS:Id) the first component is
    // descending and the second is not.
    bool descending = false;
    for (bool more = true; more;) {
      lx_.Next();
      switch (lx_.kind()) {
        case TokenKind::Word: {
          std::unique_ptr<KeyComponentNode> component(
              static_cast<KeyComponentNode*>(file_->CreateNode(kKindKeyComponent)));
          // Only the name is kept here; CheckKeys looks up the field.
          component->SetTextWithoutZero(kPropName, lx_.token().view());
          if (descending) component->SetNumber(kPropDescending, 1);
          descending = false;
          key->AddComponent(component.release());
          break;
        }
        case TokenKind::Plus:
        case TokenKind::Comma:
          break;
        case TokenKind::Minus:
          descending = true;
          break;
        case TokenKind::RParen:
          lx_.Next();
          more = false;
          break;
        default:
          // An unexpected token ends the component list without being consumed, and the attribute
          // loop below takes it from there.
          more = false;  // stays current
          break;
      }
    }
  }
  for (;;) {
    switch (lx_.kind()) {
      case TokenKind::Word: {
        uint16_t id = lx_.token().id;
        lx_.Next();
        switch (id) {
          case kKwDup:
            key->SetNumber(kPropDup, 1);
            break;
          case kKwHide:
            key->SetNumber(kPropHide, 1);
            break;
          case kKwName:
            reader_.ReadValueList(key, kPropName);
            break;
          case kKwNocase:
            key->SetNumber(kPropNocase, 1);
            break;
          case kKwOpt:
            key->SetNumber(kPropOpt, 1);
            break;
          case kKwPrimary:
            key->SetNumber(kPropPrimary, 1);
            break;
          default:
            break;
        }
        break;
      }
      case TokenKind::Comment:
        StoreTokenText(key, kPropDescription, lx_.token());
        lx_.Next();
        return;
      case TokenKind::EndOfLine:
      case TokenKind::EndOfFile:
        return;
      default:
        lx_.Next();
        break;
    }
  }
}

void DefinitionReader::CheckKeys(ChildList& keys) {
  // Runs from the end, so that removing a key does not shift the ones still to be visited.
  for (uint32_t i = keys.Count(); i-- > 0;) {
    KeyNode* key = static_cast<KeyNode*>(keys.At(i));
    ChildList& components = key->components();
    bool complete = true;
    for (uint32_t c = 0; c < components.Count(); ++c) {
      auto* component = static_cast<KeyComponentNode*>(components.At(c));
      FieldType* field = file_->FindField(component->GetTextView(kPropName));
      component->SetField(field);
      // One component without a field condemns the whole key. A key with no components passes the
      // check and is kept.
      if (field == nullptr) {
        complete = false;
        break;
      }
    }
    // The list gives up the key on removal, so it is deleted here.
    if (!complete) delete keys.RemoveAt(i);
  }
}

// Keys and indexes are found by number from 20001 on, and a walk by number stops at the first
// number missing: the ones kept are numbered again without gaps, in the order they were
// defined (the numbers given while reading), keys and indexes on one counter.
void DefinitionReader::NumberKeys() {
  std::vector<DictNode*> kept;
  for (ChildList* list : {&file_->keys(), &file_->indexes()}) {
    for (uint32_t i = 0; i < list->Count(); ++i) kept.push_back(list->At(i));
  }
  // If a key numbered 20002 was dropped, a key with 20001 and an index with 20003 end up as 20001
  // and 20002.
  std::stable_sort(kept.begin(), kept.end(), [](DictNode* a, DictNode* b) {
    return a->GetNumber(kPropItemNumber) < b->GetNumber(kPropItemNumber);
  });
  int32_t number = kFirstKeyNumber;
  for (DictNode* key : kept) key->SetNumber(kPropItemNumber, number++);
}

}  // namespace

// The reader must stand on the file's label when this is called. Passing the same drivers object
// for file after file lets them share a registry lookup; with null the answer lasts for this
// definition only.
void ReadFileDefinition(SectionReader& reader, DictionaryRoot* root, FileNode* file,
                        DriverAnswer* drivers) {
  DefinitionReader(reader, root, file, drivers).Read();
}

std::string PictureFromControls(std::string_view comments) {
  size_t open = comments.find('(');
  // The picture must follow the first parenthesis directly: "STRING(@s20)" gives "@s20", while
  // "STRING(20)" gives an empty text.
  if (open == std::string_view::npos || open + 1 >= comments.size() || comments[open + 1] != '@') {
    return std::string();
  }
  std::string picture = "@";
  size_t i = open + 2;
  if (i >= comments.size()) return picture;
  char type = comments[i];
  // A pattern picture may hold blanks and commas, which end other pictures. It runs to the next
  // letter equal to its type letter, in the same case.
  bool pattern = type == 'P' || type == 'p';
  bool numeric = type == 'N' || type == 'n';
  bool literal = false;
  int depth = 0;
  picture += type;
  for (++i; i < comments.size(); ++i) {
    char c = comments[i];
    if (c == 0) break;
    if ((c == ' ' || c == '\t' || c == ',') && !pattern) break;
    // Tildes enclose literal text in a numeric picture, and parentheses inside it are not counted.
    if (c == '~' && numeric) literal = !literal;
    if (!literal) {
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // At depth 0 this parenthesis closes the control, not the picture: "(@n(10.2))" gives
        // "@n(10.2)".
        if (depth == 0) break;
        --depth;
      }
    }
    picture += c;
    if (pattern && c == type) {
      ++i;
      break;
    }
  }
  // Matters for a pattern, whose loop ends just behind its closing letter: "@p##pB" keeps the B.
  // In other pictures the loop has already copied it.
  if (i < comments.size() && (comments[i] == 'B' || comments[i] == 'b')) picture += comments[i];
  return picture;
}

// The marker takes in the end of the attribute before it, so PROMPT is found only behind a closing
// parenthesis and a comma.
std::string ExtensionPrompt(std::string_view line) { return QuotedAfter(line, "),PROMPT('", true); }

std::string ExtensionHeader(std::string_view line) {
  return QuotedAfter(line, "),HEADER('", false);
}

void ResolveOverName(FileNode* file, FieldType* field) {
  std::string_view name = field->GetText(kPropOver);
  std::string over(name);
  FieldType* target = nullptr;
  // Tries the whole name, then drops one prefix at a time: for CUS:ADR:City the lookups are
  // CUS:ADR:City, ADR:City and City, and the first match wins.
  for (std::string_view rest = over; !rest.empty();) {
    target = file->FindField(rest);
    if (target != nullptr) break;
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (target == nullptr) {
    // An OVER that names no known field, or is empty, is cleared, so the text left is either empty
    // or a resolved name.
    field->SetText(kPropOver, "");
    return;
  }
  DynStr qualified;
  // The target's own qualified name replaces the text as written, so different spellings of one
  // field end up the same.
  target->WriteQualifiedName(qualified, 0);
  field->SetText(kPropOver, qualified.str());
}

}  // namespace dynfile
