// SectionReader: the base of the readers of the bracketed sections of a dictionary text, and
// the grammar rules that every section shares. A reader walks its section's tokens with its
// own DictLexer and builds nodes of the dictionary model in the root.
//
// A reader that meets text it cannot continue with calls Fail. Fail throws a SectionFailure,
// which only ReadSection catches: the stack unwinds to it, so every node that a reader holds
// while it is being built (always in a std::unique_ptr until a list adopts it) is destroyed on
// the way. ReadSection then shows "Invalid or corrupt TXR or TXD file" and reports the section
// as abandoned. No exception leaves the reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dictreader/dict_lexer.h"
#include "model/dict_node.h"

namespace dynfile {

class DictionaryRoot;

inline constexpr const char* kCorruptFileMessage = "Invalid or corrupt TXR or TXD file";

// What Fail throws; caught by ReadSection alone.
struct SectionFailure {};

// Stores the token's text (a literal, picture, comment or word) into a text property, without
// the scan for a 0 byte where the token cannot hold one.
inline void StoreTokenText(DictNode* node, uint32_t property, const DictToken& token) {
  if (token.MayHoldZero()) {
    node->SetText(property, token.view());
  } else {
    node->SetTextWithoutZero(property, token.view());
  }
}

class SectionReader : public DictNode {
 public:
  ~SectionReader() override = default;

  // Virtual operations following the base's, in slot order.
  // Reads one section from source: 0 when it was abandoned, else ReadBody's result.
  virtual int32_t ReadSection(DictionaryRoot* root, LineSource* source);
  // Whether text names this section (without regard to case).
  virtual bool MatchesName(std::string_view text) const;
  // The section's header name, in capitals.
  virtual const char* SectionName() const = 0;
  // Reads the section's body; 1 when it ended normally.
  virtual int32_t ReadBody(DictionaryRoot* root) = 0;

  // Abandons the section in progress: control returns to ReadSection.
  [[noreturn]] void Fail();

  // (value) into a text property: a literal as it stands, a word as "!" and the word (a name
  // to be taken from a variable at run time); () sets nothing.
  void ReadSingleValue(DictNode* node, uint32_t property);
  // (v1, v2, ...) into the properties p1 to p4 (0: no further slot); an empty argument leaves
  // its property as it is; reals are skipped.
  void ReadValueList(DictNode* node, uint32_t p1, uint32_t p2 = 0, uint32_t p3 = 0,
                     uint32_t p4 = 0);
  // The comment lines from the current token on, joined: a blank between lines (none after a
  // line of exactly 75 characters, which goes on in the next), CR LF for an empty comment.
  void ReadCommentBlock(std::string* out);

  DictLexer& lexer() { return lexer_; }

 protected:
  SectionReader();

  DictLexer lexer_;
};

}  // namespace dynfile
