// The nine section readers. Lines that start with a section's own keyword are recognised
// whether the keyword stands in the first column (a Label token) or is indented (a Word).
#include "dictreader/section_readers.h"

#include <string>

#include "dictreader/file_definition.h"
#include "dictreader/keywords.h"
#include "dictreader/name_table.h"
#include "dictreader/reader_text.h"
#include "errors/error_reporting.h"
#include "model/dictionary_root.h"
#include "model/field_types.h"
#include "model/file_node.h"
#include "model/library_settings.h"
#include "model/model_text.h"
#include "model/property_ids.h"
#include "model/relations.h"
#include "model/search_paths.h"
#include "model/views.h"

namespace dynfile {

namespace {

// The keyword as a word. A block's own END and RELATION are words; a Label with the same text
// is an entry's label (a file labelled End), not the end of the block.
bool IsWord(const DictLexer& lx, uint16_t id) { return lx.kind() == TokenKind::Word && lx.Is(id); }

// The common tail of the sections read a line per entry: a line they do not know is skipped;
// an opening bracket or the end of the file ends the section.
bool LineSectionEnds(DictLexer& lx) {
  // false is returned only after the lexer was told to move on, which the callers' endless loops
  // rely on.
  switch (lx.kind()) {
    case TokenKind::Word:
    case TokenKind::Label:
      lx.SkipLine();
      return false;
    case TokenKind::LBracket:
    case TokenKind::EndOfFile:
      return true;
    default:
      lx.Next();
      return false;
  }
}

}  // namespace
namespace {

// Joins nest at most this deep below a view; deeper text is refused as corrupt.
constexpr int kMaxJoinDepth = 64;
// Search path texts keep at most this many characters.
constexpr size_t kMaxPathText = 259;

// The cast is unchecked, so Node must be the class that the root creates for kind; a wrong pair
// compiles all the same. The unique_ptr owns the node until a list adopts it, so an early return
// or a Fail destroys it.
template <typename Node>
std::unique_ptr<Node> Make(DictionaryRoot* root, int32_t kind) {
  return std::unique_ptr<Node>(static_cast<Node*>(root->CreateNode(kind)));
}

// The sub-headers that FILES and ALIASES read as part of their section.
bool IsFilesSubHeader(uint16_t id) {
  // RELATIONS tests its headers against this set as well.
  return id == kKwLongdesc || id == kKwQuickcode || id == kKwUseroption;
}

// After an LBracket: true when the section goes on (a sub-header, or no word at all), false
// when a word that is not one of subHeader's ends it. The sub-header's line is skipped.
template <typename IsSubHeader>
bool PassSubHeader(DictLexer& lx, IsSubHeader isSubHeader) {
  // The bracket is taken first, so on false the lexer stands on the name word of the next header
  // and not on its bracket.
  lx.Next();
  // Without a word this is no header. The token stays current and the caller's loop deals with it
  // on its next turn.
  if (lx.kind() != TokenKind::Word) return true;
  if (!isSubHeader(lx.token().id)) return false;
  lx.SkipLine();
  return true;
}

// The common rest of FILES and ALIASES: their sub-headers are passed, any other header or the
// end of the file ends the section, any other token is skipped.
bool FilesSectionEnds(DictLexer& lx) {
  switch (lx.kind()) {
    case TokenKind::LBracket:
      // PassSubHeader answers whether the section goes on and this function whether it ends, hence
      // the negation.
      return !PassSubHeader(lx, IsFilesSubHeader);
    case TokenKind::EndOfFile:
      return true;
    default:
      lx.Next();
      return false;
  }
}

}  // namespace

// ---- LIBRARY ----

int32_t LibraryReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  ReportLibrarySettings& settings = LibrarySettings();
  // Cleared before reading, so a library without an ENDUSER line does not keep the mode and
  // password of an earlier one. The option flags and the version are not reset: they hold their
  // former values until their own line is met.
  settings.endUserMode = false;
  settings.developerPassword.clear();
  for (;;) {
    TokenKind kind = lx.kind();
    // The bracket of the next header stays current here, since this section has no sub-headers to
    // look for behind it.
    if (kind == TokenKind::LBracket || kind == TokenKind::EndOfFile) return 1;
    if (!lx.IsWord()) {
      lx.Next();
      continue;
    }
    uint16_t id = lx.token().id;
    lx.Next();
    switch (id) {
      case kKwDescription:
        if (lx.kind() == TokenKind::LParen) {
          lx.Next();
          if (lx.kind() == TokenKind::String) root->SetText(kPropDescription, lx.token().c_str());
        }
        lx.SkipLine();
        break;
      case kKwEnduser:
        // A repeated ENDUSER starts from nothing: a bare ENDUSER after one with "on" and a
        // password turns the mode off and clears the password again.
        settings.endUserMode = false;
        settings.developerPassword.clear();
        if (lx.kind() == TokenKind::LParen) {
          lx.Next();
          if (lx.kind() == TokenKind::String) {
            settings.endUserMode = SameTextIgnoringCase(lx.token().c_str(), "on");
            lx.Next();
          }
          // The comma is tested whether or not a first literal was there, so an ENDUSER with an
          // empty first argument leaves the mode off and still takes the password.
          if (lx.kind() == TokenKind::Comma) {
            lx.Next();
            if (lx.kind() == TokenKind::String) {
              settings.developerPassword = lx.token().c_str();
              lx.Next();
            }
          }
          if (lx.kind() == TokenKind::RParen) lx.Next();
        }
        break;
      case kKwOption: {
        int32_t n = 0;
        if (lx.kind() == TokenKind::LParen) {
          lx.Next();
          if (lx.kind() == TokenKind::Integer) {
            n = lx.token().integer;
            lx.Next();
          }
          if (lx.kind() == TokenKind::RParen) lx.Next();
        }
        // The number is a sum of bits: OPTION(5) sets option1 and option4 and clears option2. n
        // starts at 0, so an OPTION without a number clears all three.
        settings.option1 = (n & 1) != 0;
        settings.option2 = (n & 2) != 0;
        settings.option4 = (n & 4) != 0;
        break;
      }
      case kKwVersion:
        if (lx.kind() == TokenKind::LParen) {
          lx.Next();
          if (lx.kind() == TokenKind::Integer) {
            int32_t v = lx.token().integer;
            settings.version = v;
            // The unsigned compare refuses a negative version too: -1 becomes 4294967295, which is
            // above any limit that fits in an int32_t.
            if (uint32_t(v) > kNewestLibraryVersion) {
              std::string text = "Newer Version (" + std::to_string(v) +
                                 ") of V60RW or V60PRNT required to load this TXR";
              ShowMessage(text.c_str());
              // The user sees two messages, this one and the general one that ReadSection shows
              // when it catches the failure. The refused number stays in settings.version.
              Fail();
            }
          }
        }
        lx.SkipLine();
        break;
      default:
        lx.SkipLine();
        break;
    }
  }
}

// ---- FILES ----

int32_t FilesReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  DriverAnswer drivers;  // the files of a dictionary mostly name one driver
  for (;;) {
    switch (lx.kind()) {
      case TokenKind::Label: {
        std::unique_ptr<FileNode> file = Make<FileNode>(root, kKindFile);
        ReadFileDefinition(*this, root, file.get(), &drivers);
        // The plain pointer is taken before release() empties file. From the adoption on the list
        // owns the node, and NoteFileLocation is called with the file already in the list.
        FileNode* added = file.get();
        root->files().AdoptAndAppend(file.release());
        root->NoteFileLocation(*added);
        break;
      }
      default:
        if (FilesSectionEnds(lx)) return 1;
        break;
    }
  }
}

// ---- ALIASES ----

namespace {

// Goes through the fields in order and into groups at any depth, handing each field with an over
// name to ResolveOverName together with the given file. Children that are not fields are passed
// over before the cast to FieldType, which would be wrong for them.
void RequalifyOverlays(FileNode* file, ChildList& fields) {
  for (uint32_t i = 0; i < fields.Count(); ++i) {
    if (!IsFieldKind(fields.At(i)->kind())) continue;
    auto* field = static_cast<FieldType*>(fields.At(i));
    if (field->GetText(kPropOver)[0] != '\0') ResolveOverName(file, field);
    if (field->kind() == kKindGroup) {
      RequalifyOverlays(file, static_cast<GroupField*>(field)->members());
    }
  }
}

}  // namespace

int32_t AliasesReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  for (;;) {
    switch (lx.kind()) {
      case TokenKind::Label: {
        // The id is kept because the next token replaces this one; the label's text is looked up
        // from it once the source file is known.
        uint16_t labelId = lx.token().id;
        lx.Next();
        // This break leaves the switch and not the loop: a label that is not followed by ALIAS and
        // a bracket is dropped, and reading resumes at the current token.
        if (!lx.Is(kKwAlias)) break;
        lx.Next();
        if (lx.kind() != TokenKind::LParen) break;
        lx.Next();
        std::unique_ptr<FileNode> alias = Make<FileNode>(root, kKindFile);
        FileNode* source = nullptr;
        if (lx.kind() == TokenKind::Word) {
          // The root is asked as it stands at this moment, so a file has to be read before its
          // alias. An alias without a source is read to the end of its line and then dropped.
          source = root->FindFile(KeywordText(lx.token().id, true));
        }
        if (source != nullptr) {
          // The copy comes before the label and the attributes of the line are set; the other way
          // round it could overwrite them with the source's values.
          alias->CopyFileDefinition(*source);
          alias->SetText(kPropLabel, KeywordText(labelId, true));
          if (alias->GetText(kPropName)[0] == '\0') {
            // Without a name, the first 8 characters of the source's label serve as one: CUSTOMERS
            // gives CUSTOMER.
            std::string name = std::string(source->Label()).substr(0, 8);
            alias->SetText(kPropName, name.c_str());
          }
        }
        // The rest of the line is read even without a source, to keep the lexer in step with the
        // text. The node then takes the values and is destroyed at the end of this case.
        while (lx.kind() != TokenKind::EndOfLine && lx.kind() != TokenKind::EndOfFile) {
          if (lx.Is(kKwPre) && lx.kind() == TokenKind::Word) {
            lx.Next();
            ReadValueList(alias.get(), kPropPrefix);
            size_t length = std::string_view(alias->GetText(kPropPrefix)).size();
            // The stored length is one more than the prefix has characters: PRE(CUS) gives 4. An
            // empty prefix gives 0 and not 1.
            alias->SetPrefixLength(length > 0 ? int32_t(length + 1) : 0);
          } else if (lx.kind() == TokenKind::Comment) {
            alias->SetText(kPropDescription, lx.token().c_str());
            lx.Next();
          } else {
            lx.Next();
          }
        }
        if (source != nullptr) {
          // The copied overlays name fields of the source; they are the alias's own now.
          RequalifyOverlays(alias.get(), alias->record());
          FileNode* added = alias.get();
          root->files().AdoptAndAppend(alias.release());
          root->RecordFileLocation(*added);
        }
        break;
      }
      default:
        if (FilesSectionEnds(lx)) return 1;
        break;
    }
  }
}

// ---- RELATIONS ----

namespace {

// What one side of a relation names. Either pointer may stay null, and neither is owned here.
struct RelationSide {
  FileNode* file = nullptr;
  KeyNode* key = nullptr;
};

// FILE(key) or RELATED_FILE(key) after the label of the side's file.
RelationSide ReadRelationSide(DictLexer& lx, DictionaryRoot* root, const std::string& label) {
  RelationSide side;
  side.file = root->FindFile(label);
  if (lx.kind() == TokenKind::LParen) {
    lx.Next();
    if (lx.kind() == TokenKind::Word) {
      // With a known file the word is looked up among that file's keys. Without one it is looked
      // up in the whole root, and the key that is found supplies the file below.
      side.key = side.file ? side.file->FindKey(lx.token().c_str())
                           : root->FindQualifiedKey(lx.token().c_str());
      lx.Next();
    }
    if (lx.kind() == TokenKind::RParen) lx.Next();
  }
  if (side.file == nullptr && side.key != nullptr) side.file = side.key->file();
  return side;
}

// FIELD(first,second) lines up to END; NOLINK leaves a side empty.
void ReadFieldPairs(DictLexer& lx, DictionaryRoot* root, RelationNode* relation, ChildList& list) {
  // Takes one side of a pair. A word is consumed even when no field is found for it, so NOLINK and
  // an unknown field both give an empty side; a token that is not a word is left to the caller.
  auto field = [&]() -> FieldType* {
    if (lx.kind() != TokenKind::Word) return nullptr;
    FieldType* f = lx.Is(kKwNolink) ? nullptr : root->FindQualifiedField(lx.token().c_str());
    lx.Next();
    return f;
  };
  for (;;) {
    TokenKind kind = lx.kind();
    if (kind == TokenKind::EndOfFile) return;
    if (IsWord(lx, kKwEnd)) {
      lx.Next();
      return;
    }
    if (!lx.Is(kKwField)) {
      lx.Next();
      continue;
    }
    lx.Next();
    std::unique_ptr<FieldPairNode> pair = Make<FieldPairNode>(root, kKindFieldPair);
    if (lx.kind() == TokenKind::LParen) {
      lx.Next();
      pair->SetFirst(field());
      if (lx.kind() == TokenKind::Comma) {
        lx.Next();
        pair->SetSecond(field());
      }
      if (lx.kind() == TokenKind::RParen) lx.Next();
    }
    // The pair goes into the list even when both sides are empty, as after a FIELD without
    // brackets. list is one of the relation's own two pair lists, chosen by the caller.
    relation->AddPair(list, pair.release());
  }
}

}  // namespace

void RelationsReader::ReadRelation(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  std::unique_ptr<RelationNode> relation = Make<RelationNode>(root, kKindRelation);
  relation->BindRelation(root);
  lx.Next();
  while (lx.kind() != TokenKind::EndOfLine && lx.kind() != TokenKind::EndOfFile) {
    if (lx.Is(kKwManyOne)) {
      relation->SetType(RelationNode::kManyToOne);
    } else if (lx.Is(kKwOneMany)) {
      relation->SetType(RelationNode::kOneToMany);
    } else if (lx.kind() == TokenKind::Comment) {
      relation->SetText(kPropDescription, lx.token().c_str());
    }
    lx.Next();
  }
  // Kept across the turns of the loop, because the label token comes before the FILE or
  // RELATED_FILE that needs it. A line without a label uses the last one seen.
  std::string label;
  for (;;) {
    if (lx.kind() == TokenKind::EndOfFile) break;
    if (IsWord(lx, kKwEnd)) {
      lx.Next();
      break;
    }
    if (lx.kind() == TokenKind::Label) {
      label.assign(lx.token().view());
      lx.Next();
    } else if (lx.Is(kKwFile)) {
      lx.Next();
      RelationSide side = ReadRelationSide(lx, root, label);
      relation->SetFile(side.file);
      relation->SetFileKey(side.key);
    } else if (lx.Is(kKwRelatedFile)) {
      lx.Next();
      RelationSide side = ReadRelationSide(lx, root, label);
      relation->SetRelatedFile(side.file);
      relation->SetRelatedKey(side.key);
    } else if (lx.Is(kKwFileToRelatedKey)) {
      lx.Next();
      // ReadFieldPairs takes the END of its own block, so an END that this loop meets belongs to
      // the relation.
      ReadFieldPairs(lx, root, relation.get(), relation->fileToRelatedPairs());
    } else if (lx.Is(kKwRelatedFileToKey)) {
      lx.Next();
      ReadFieldPairs(lx, root, relation.get(), relation->relatedToKeyPairs());
    } else {
      lx.Next();
    }
  }
  // Both files are required, the keys are not. A relation that lacks a file is destroyed when its
  // unique_ptr goes out of scope.
  if (relation->file() != nullptr && relation->relatedFile() != nullptr) {
    root->relations().AdoptAndAppend(relation.release());
  }
}

int32_t RelationsReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  for (;;) {
    // ReadRelation has to start on the RELATION word and takes the relation's END itself, so the
    // loop begins afresh on the token after it.
    if (IsWord(lx, kKwRelation)) {
      ReadRelation(root);
      continue;
    }
    switch (lx.kind()) {
      case TokenKind::LBracket: {
        lx.Next();
        if (lx.kind() != TokenKind::Word) break;
        uint16_t id = lx.token().id;
        // The bracket is already taken, so the lexer is left on the name word of the header that
        // ends this section.
        if (!IsFilesSubHeader(id)) return 1;
        lx.SkipLine();
        if (id == kKwLongdesc) {
          std::string dropped;
          ReadCommentBlock(&dropped);
        }
        break;
      }
      case TokenKind::EndOfFile:
        return 1;
      default:
        lx.Next();
        break;
    }
  }
}

// ---- REPORTVIEWS ----

namespace {
// The key under which labels are compared: Orders and ORDERS both give ORDERS. Only ASCII letters
// are folded.
std::string UpperLabel(std::string_view label) {
  std::string upper(label);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}
}  // namespace

int32_t ReportViewsReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  // The views this root already has (an earlier section, an earlier load into it).
  takenLabels_.clear();
  // The numbering starts over with each section. That is only a matter of speed, since
  // TakeFreeLabel still tests every number against the labels taken.
  nextNumber_.clear();
  for (uint32_t i = 0; i < root->views().Count(); ++i) {
    takenLabels_.insert(UpperLabel(TextView(root->views().At(i)->Label())));
  }
  for (;;) {
    switch (lx.kind()) {
      case TokenKind::Label:
        ReadView(root);
        break;
      case TokenKind::LBracket:
      case TokenKind::EndOfFile:
        return 1;
      default:
        lx.Next();
        break;
    }
  }
}

void ReportViewsReader::ReadView(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  std::unique_ptr<ViewNode> view = Make<ViewNode>(root, kKindView);
  // Copied because the token changes with the next step, while the label as written is needed
  // again at the end, when TakeFreeLabel settles the final one.
  std::string label(lx.token().view());
  view->SetText(kPropLabel, label.c_str());
  lx.Next();
  // A label line without VIEW abandons the whole section and not just this view. The views adopted
  // earlier stay in the root.
  if (!lx.Is(kKwView)) Fail();
  lx.Next();
  ReadValueList(view.get(), kPropArguments);
  // The first argument of VIEW is the label of its file.
  view->SetFile(root->FindFile(view->GetText(kPropArguments)));
  // Each turn starts on a comma. A comma directly after another is an empty attribute: continue
  // brings the loop back to its test with the second comma current.
  while (lx.kind() == TokenKind::Comma) {
    lx.Next();
    if (lx.kind() != TokenKind::Word) continue;
    uint16_t id = lx.token().id;
    lx.Next();
    switch (id) {
      case kKwFilter:
        ReadValueList(view.get(), kPropFilter);
        break;
      case kKwKey:
        ReadValueList(view.get(), kPropKey);
        break;
      case kKwOrder:
        ReadValueList(view.get(), kPropOrder);
        break;
      case kKwRange:
        ReadValueList(view.get(), kPropRange);
        if (std::string_view(view->GetText(kPropRange)) == "()") view->SetText(kPropRange, "");
        break;
      case kKwOpt:
        view->SetNumber(kPropOpt, 1);
        break;
      // An unknown word that stands alone is passed over. One with arguments leaves the lexer on
      // its bracket, which ends the loop, and the line-end check below then abandons the section.
      default:
        break;
    }
  }
  if (!lx.AtLineEnd()) Fail();
  lx.Next();
  // Called only after the whole line was read, because the attributes may stand in any order and
  // the filter may come last.
  view->UpdateViewFilter();
  for (;;) {
    if (lx.kind() == TokenKind::EndOfFile) break;
    if (IsWord(lx, kKwEnd)) {
      lx.Next();
      break;
    }
    if (lx.Is(kKwJoin)) {
      ReadJoin(root, view.get(), true);
    } else {
      lx.Next();
    }
  }
  TakeFreeLabel(view.get(), label);
  root->views().AdoptAndAppend(view.release());
}

// Views are found by label: a label already taken gets ":2", ":3", ... until it is free. The
// taken labels are hashed, and the numbering of a label goes on where it stopped, instead of
// searching the views for every candidate.
void ReportViewsReader::TakeFreeLabel(ViewNode* view, const std::string& label) {
  std::string key = UpperLabel(label);
  if (takenLabels_.count(key) != 0) {
    // Three views labelled Orders become Orders, Orders:2 and Orders:3. The map gives 0 for a
    // label not numbered before, which is raised to 2. n refers into the map, so the number stays
    // there for the next view, and changing key below does not disturb it.
    int& n = nextNumber_[key];
    if (n < 2) n = 2;
    for (;; ++n) {
      std::string candidate = label + ":" + std::to_string(n);
      std::string candidateKey = UpperLabel(candidate);
      if (takenLabels_.count(candidateKey) == 0) {
        view->SetText(kPropLabel, candidate.c_str());
        key = std::move(candidateKey);
        // Steps past the number just used, which the break would otherwise leave as the next one
        // to try.
        ++n;
        break;
      }
    }
  }
  // The label actually given is recorded, numbered or not. A later view whose own label is
  // Orders:2 therefore finds it taken and becomes Orders:2:2.
  takenLabels_.insert(std::move(key));
}

// Reads the joins of one level up to the word that closes it. ReadJoin calls this for each join it
// reads to the end, so such a JOIN needs an END of its own even when nothing is nested in it. keep
// is handed on unchanged to the joins of this level.
void ReportViewsReader::ReadJoins(DictionaryRoot* root, ViewItem* parent, bool keep) {
  DictLexer& lx = lexer_;
  for (;;) {
    if (lx.kind() == TokenKind::EndOfFile) return;
    if (lx.kind() == TokenKind::Word && !lx.Is(kKwJoin)) {
      lx.Next();  // normally END
      return;
    }
    if (lx.Is(kKwJoin)) {
      ReadJoin(root, parent, keep);
    } else {
      lx.Next();
    }
  }
}

void ReportViewsReader::ReadJoin(DictionaryRoot* root, ViewItem* parent, bool keep) {
  DictLexer& lx = lexer_;
  if (++joinDepth_ > kMaxJoinDepth) Fail();
  // ReadJoin and ReadJoins call each other as deep as the text nests, and the count bounds that
  // recursion. The guard lowers it again on each later way out: the early returns, the normal end
  // and a failure thrown from a nested join.
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{joinDepth_};
  lx.Next();  // past JOIN
  if (lx.kind() != TokenKind::LParen) return;
  lx.Next();
  if (lx.kind() != TokenKind::Word) return;
  std::unique_ptr<JoinNode> join = Make<JoinNode>(root, kKindJoin);
  // Copied because the kind of the next argument decides what the name means: before a word it is
  // a key, before a literal a file.
  std::string name(lx.token().view());
  lx.Next();
  if (lx.kind() != TokenKind::Comma) return;
  lx.Next();
  // Marks a key join that cannot be linked. Reading goes on regardless, so that the rest of the
  // line and the nested joins are taken in step with the text.
  bool failed = false;
  if (lx.kind() == TokenKind::Word) {
    // A key join: the key, then the fields of the parent's file that feed its components.
    KeyNode* key = root->FindQualifiedKey(name);
    if (key != nullptr) {
      join->LinkKeyJoin(key);
      join->SetFile(key->file());
    } else {
      failed = true;
    }
    while (lx.kind() == TokenKind::Word) {
      FileNode* parentFile = parent->file();
      if (parentFile == nullptr) {
        failed = true;
      } else if (!failed) {
        // The reference is adopted only when it resolves in the parent's file. Otherwise the
        // unique_ptr destroys it and the join as a whole is given up; the fields after it are
        // still taken but no longer looked up.
        std::unique_ptr<FieldRefNode> ref(new FieldRefNode(parentFile, lx.token().c_str()));
        if (ref->Resolves()) {
          join->linkFields().AdoptAndAppend(ref.release());
        } else {
          failed = true;
        }
      }
      lx.Next();
      if (lx.kind() != TokenKind::Comma) break;
      lx.Next();
    }
    // Own fields beyond the number of link fields read have no counterpart and are removed from
    // the end: with three own fields and one link field, the first stays. RemoveAt takes the node
    // out of the list, and it is deleted here.
    ChildList& own = join->ownFields();
    while (own.Count() > join->linkFields().Count()) delete own.RemoveAt(own.Count() - 1);
  } else if (lx.kind() == TokenKind::String) {
    // In this form the first argument is a file label, and the literal is the join expression,
    // parsed with the parent view item at hand.
    join->SetFile(root->FindFile(name));
    join->ParseJoinExpression(lx.token().c_str(), parent);
    lx.Next();
  } else {
    return;  // the join is not kept
  }
  if (lx.kind() == TokenKind::RParen) lx.Next();
  while (lx.kind() == TokenKind::Comma) {
    lx.Next();
    if (lx.kind() != TokenKind::Word) continue;
    // The side is stored as 1 for RIGHT and 2 for LEFT; when neither word is given the property is
    // not set here.
    if (lx.Is(kKwRight)) {
      join->SetNumber(kPropJoinSide, 1);
    } else if (lx.Is(kKwLeft)) {
      join->SetNumber(kPropJoinSide, 2);
    } else if (lx.Is(kKwChild)) {
      join->SetNumber(kPropChild, 1);
    }
    lx.Next();
  }
  bool kept = keep && !failed;
  // Taken before release() and valid in both cases: the parent's list owns a join that is kept,
  // and the unique_ptr holds the other one until this function returns, after its nested joins
  // were read.
  JoinNode* item = join.get();
  if (kept) parent->children().AdoptAndAppend(join.release());
  // The nested joins are read also under a join that is not kept; they are not kept either.
  ReadJoins(root, item, kept);
}

// ---- DICTIONARY ----

int32_t DictionaryReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  std::unique_ptr<DictionaryInfoNode> info;
  // A flag ends the loop, because a break inside the switch leaves only the switch.
  for (bool more = true; more;) {
    if (lx.Is(kKwVersion)) {
      lx.Next();
      // A further VERSION destroys the node made for the one before, with all it had taken, so at
      // most one node per section reaches the root.
      info = Make<DictionaryInfoNode>(root, kKindDictionaryInfo);
      if (lx.kind() == TokenKind::String) {
        info->SetText(kPropVersion, lx.token().c_str());
        lx.Next();
      }
      continue;
    }
    if (lx.Is(kKwPassword)) {
      // Only the fact that there is a password is kept, as "on"; the rest of the line is skipped.
      // Before the first VERSION there is no node to mark.
      if (info) info->SetText(kPropPassword, "on");
      lx.SkipLine();
      continue;
    }
    switch (lx.kind()) {
      case TokenKind::Word:
      case TokenKind::Label:
        lx.SkipLine();
        break;
      case TokenKind::LBracket:
        lx.Next();
        if (lx.kind() != TokenKind::Word) break;
        // DESCRIPTION is the one header that belongs to this section. At another one the lexer
        // stays on its name word.
        if (!lx.Is(kKwDescription)) {
          more = false;
          break;
        }
        lx.SkipLine();
        {
          std::string dropped;
          // Read only to bring the lexer past the comment lines; no node takes the text.
          ReadCommentBlock(&dropped);
        }
        break;
      case TokenKind::EndOfFile:
        more = false;
        break;
      default:
        lx.Next();
        break;
    }
  }
  if (info) root->dictionaries().AdoptAndAppend(info.release());
  return 1;
}

// ---- SOURCES ----

int32_t SourcesReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  // Takes a bracketed integer into a property. With something else in the bracket the property
  // stays as it is, and the loop over the line passes the remaining tokens.
  auto number = [&](DictNode* node, uint32_t property) {
    if (lx.kind() != TokenKind::LParen) return;
    lx.Next();
    if (lx.kind() == TokenKind::Integer) {
      node->SetNumber(property, lx.token().integer);
      lx.Next();
    }
    if (lx.kind() == TokenKind::RParen) lx.Next();
  };
  for (;;) {
    if (lx.Is(kKwDictionary)) {
      lx.Next();
      std::unique_ptr<DictionaryInfoNode> info =
          Make<DictionaryInfoNode>(root, kKindDictionaryInfo);
      while (lx.kind() != TokenKind::EndOfLine && lx.kind() != TokenKind::EndOfFile) {
        if (lx.kind() != TokenKind::Word) {
          lx.Next();
          continue;
        }
        uint16_t id = lx.token().id;
        lx.Next();
        switch (id) {
          case kKwDate:
            number(info.get(), kPropDate);
            break;
          case kKwTime:
            number(info.get(), kPropTime);
            break;
          case kKwName:
            ReadValueList(info.get(), kPropName);
            break;
          case kKwPassword:
            ReadValueList(info.get(), kPropPassword);
            break;
          case kKwVersion:
            ReadValueList(info.get(), kPropVersion);
            break;
          default:
            break;
        }
      }
      // Each DICTIONARY line gives one node, even when it names no attribute.
      root->dictionaries().AdoptAndAppend(info.release());
      continue;
    }
    if (LineSectionEnds(lx)) return 1;
  }
}

// ---- SEARCHPATHS ----

int32_t SearchPathsReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  // The cut is made before the search for a known path, so two texts that differ only after
  // character 259 count as the same.
  auto text = [&]() { return std::string(lx.token().view()).substr(0, kMaxPathText); };
  for (;;) {
    if (lx.Is(kKwPath)) {
      lx.Next();
      // One PATH line may hold several bracketed pairs. Each turn takes at least one token, so the
      // loop reaches the line's end.
      while (lx.kind() != TokenKind::EndOfLine && lx.kind() != TokenKind::EndOfFile) {
        if (lx.kind() != TokenKind::LParen) {
          lx.Next();
          continue;
        }
        lx.Next();
        std::string pattern, directory;
        bool havePattern = false, haveDirectory = false;
        if (lx.kind() == TokenKind::String) {
          pattern = text();
          havePattern = true;
          lx.Next();
        }
        if (lx.kind() == TokenKind::Comma) lx.Next();
        if (lx.kind() == TokenKind::String) {
          directory = text();
          haveDirectory = true;
          lx.Next();
        }
        if (lx.kind() == TokenKind::RParen) lx.Next();
        // A pair with only one of its literals is dropped; its tokens are already taken, and the
        // next pair on the line is still read.
        if (!havePattern || !haveDirectory) continue;
        ChildList& paths = root->searchPaths();
        bool known = false;
        // Pattern and directory must both match, without regard to case: *.txr with C:\LIB and
        // *.TXR with c:\lib are one entry, while the same pattern with another directory is a
        // second one. The entry met first keeps its place and its spelling.
        for (uint32_t i = 0; i < paths.Count() && !known; ++i) {
          auto* entry = static_cast<SearchPathNode*>(paths.At(i));
          known = SameTextIgnoringCase(entry->mask(), pattern) &&
                  SameTextIgnoringCase(entry->directory(), directory);
        }
        if (!known) paths.AdoptAndAppend(new SearchPathNode(pattern, directory));
      }
      continue;
    }
    if (LineSectionEnds(lx)) return 1;
  }
}

// ---- EXTERNALS ----

int32_t ExternalsReader::ReadBody(DictionaryRoot* root) {
  DictLexer& lx = lexer_;
  // The entry started last. A size, a comment or a DLL name goes to it even from a later line;
  // before the first label it is null, and such text is read and dropped.
  DictNode* current = nullptr;  // owned by the root's externals list
  for (;;) {
    switch (lx.kind()) {
      case TokenKind::Label: {
        std::unique_ptr<ExternalNode> entry = Make<ExternalNode>(root, kKindExternal);
        entry->SetText(kPropLabel, std::string(lx.token().view()).c_str());
        // Stands until an integer in brackets follows, so an entry without a size can be told from
        // one of size 0.
        entry->SetNumber(kPropSize, -1);
        current = entry.get();
        root->externals().AdoptAndAppend(entry.release());
        lx.Next();
        break;
      }
      case TokenKind::LParen:
        lx.Next();
        if (lx.kind() == TokenKind::Integer) {
          if (current) current->SetNumber(kPropSize, lx.token().integer);
          lx.Next();
        }
        if (lx.kind() == TokenKind::RParen) lx.Next();
        break;
      case TokenKind::Comment:
        if (current) current->SetText(kPropDescription, lx.token().c_str());
        lx.Next();
        break;
      case TokenKind::LBracket:
      case TokenKind::EndOfFile:
        return 1;
      default:
        // The bracket after DLL is taken in this branch, because the LParen case above would treat
        // it as a size and lose the library name.
        if (lx.Is(kKwDll)) {
          lx.Next();
          if (lx.kind() == TokenKind::LParen) {
            lx.Next();
            if (lx.kind() == TokenKind::String) {
              if (current) current->SetText(kPropDll, lx.token().c_str());
              lx.Next();
            }
            if (lx.kind() == TokenKind::RParen) lx.Next();
          }
        } else {
          lx.Next();
        }
        break;
    }
  }
}

}  // namespace dynfile
