// The recovery point of a section and the grammar rules shared by every section.
#include "dictreader/section_reader.h"

#include "dictreader/name_table.h"
#include "dictreader/reader_text.h"
#include "errors/error_reporting.h"

namespace dynfile {

// Ties one lexer to one section and turns a failure raised anywhere below ReadBody into a message
// and the result 0. ReadSection attaches the source, loads the first token and passes control to
// the derived reader's ReadBody. That reader calls the shared rules with the lexer on the token
// where the value or comment should start; a rule that finds something else there takes no token.
// After a rule the lexer stands on the token behind what was taken, so rules can be called one
// after another.
SectionReader::SectionReader() : DictNode(kKindSectionReader, nullptr) {}

bool SectionReader::MatchesName(std::string_view text) const {
  return SameTextIgnoringCase(text, SectionName());
}

void SectionReader::Fail() { throw SectionFailure{}; }

int32_t SectionReader::ReadSection(DictionaryRoot* root, LineSource* source) {
  lexer_.SetSource(source);
  lexer_.Next();
  try {
    return ReadBody(root);
  } catch (const SectionFailure&) {
    // Nodes that the root's lists adopted before the failure stay there; nothing is rolled back
    // here.
    ShowMessage(kCorruptFileMessage);
    return 0;
  }
}

void SectionReader::ReadSingleValue(DictNode* node, uint32_t property) {
  DictLexer& lx = lexer_;
  if (lx.kind() != TokenKind::LParen) return;
  lx.Next();
  if (lx.kind() == TokenKind::RParen) {
    lx.Next();
    return;
  }
  if (lx.kind() == TokenKind::String) {
    StoreTokenText(node, property, lx.token());
  } else if (lx.kind() == TokenKind::Word) {
    std::string name = "!";
    name += KeywordText(lx.token().id, true);
    node->SetText(property, name.c_str());
  }
  lx.Next();
  // The closing bracket may be missing; the lexer then stays on the token that stands in its
  // place.
  if (lx.kind() == TokenKind::RParen) lx.Next();
}

void SectionReader::ReadValueList(DictNode* node, uint32_t p1, uint32_t p2, uint32_t p3,
                                  uint32_t p4) {
  DictLexer& lx = lexer_;
  if (lx.kind() != TokenKind::LParen) return;
  const uint32_t slots[4] = {p1, p2, p3, p4};
  uint32_t slot = 0;
  for (;;) {
    lx.Next();
    if (lx.kind() == TokenKind::RParen) {
      lx.Next();
      return;
    }
    uint32_t property = slots[slot];
    switch (lx.kind()) {
      case TokenKind::String:
      case TokenKind::Picture:
        if (property != 0) StoreTokenText(node, property, lx.token());
        lx.Next();
        break;
      case TokenKind::Integer:
        if (property != 0) node->SetNumber(property, lx.token().integer);
        lx.Next();
        break;
      case TokenKind::Word:
        if (property != 0) node->SetTextWithoutZero(property, InternedText(lx.token().id));
        lx.Next();
        break;
      case TokenKind::Comma:
        // The comma stays current, so the test below moves on to the next slot: (a,,c) fills p1
        // and p3 and leaves p2 as it was.
        break;  // an empty argument
      default:
        lx.Next();
        break;
    }
    if (lx.kind() != TokenKind::Comma) break;
    // slot stays within 0 to 3, because the loop goes on only through this test. With one slot,
    // (a,b) stores a, passes over b and then takes the bracket.
    if (++slot < 4 && slots[slot] != 0) continue;
    // More values than slots: one more value, and at most one more token, are passed over.
    lx.Next();
    if (lx.kind() != TokenKind::RParen) lx.Next();
    break;
  }
  if (lx.kind() == TokenKind::RParen) lx.Next();
}

void SectionReader::ReadCommentBlock(std::string* out) {
  DictLexer& lx = lexer_;
  out->clear();
  while (lx.kind() == TokenKind::Comment) {
    const DictToken& t = lx.token();
    if (t.length > 0) {
      out->append(t.view());
      if (t.length != 75) *out += ' ';
    } else {
      *out += "\r\n";
    }
    lx.Next();
    while (lx.kind() == TokenKind::EndOfLine) lx.Next();
  }
}

}  // namespace dynfile
