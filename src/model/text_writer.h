// The statement writer's flags and helpers. Every node appends itself to a DynStr as a
// statement of the dictionary language (DictNode::WriteText); lines are separated by CR LF,
// and the caller starts a statement's first line.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value_stack.h"

namespace dynfile {

enum WriterFlag : uint32_t {
  kWriteDepthMask = 0x7F,         // nesting level of the statement
  kWriteChildren = 0x100,         // structure after the statement line
  kWriteLabels = 0x200,           // label first, keyword at column 8 or later
  kWriteIndent2 = 0x400,          // two columns per level
  kWriteIndent4 = 0x800,          // four columns per level
  kWriteMemoPass = 0x1000,        // a FILE's own passes over its children: memos and blobs,
  kWriteRecordPass = 0x2000,      // then the record
  kWriteRunTimeForm = 0x4000,     // describes a run-time file block
  kWriteAttributesOnly = 0x8000,  // no label, keyword or arguments
  kWriteDefinitionText = 0x4700,  // a file's definition text, at depth 0
};

inline uint32_t WriterDepth(uint32_t flags) { return flags & kWriteDepthMask; }
// The flags with another depth.
inline uint32_t WithDepth(uint32_t flags, uint32_t depth) {
  return (flags & ~kWriteDepthMask) | (depth & kWriteDepthMask);
}

// Pads with blanks to the statement column of a line that started at lineStart.
void PadLine(DynStr& out, uint32_t lineStart, uint32_t flags);
// "'" text "'" with the run-time's literal escapes; nothing for the empty text.
void QuoteText(DynStr& out, std::string_view text);
// CR LF, the padding of the new line, and END.
void EndLine(DynStr& out, uint32_t flags);
// Appends a keyword's written form.
void WriteKeyword(DynStr& out, uint32_t keywordId);

class DictNode;
// The common statement: label, keyword and arguments (unless kWriteAttributesOnly), the
// attributes in id order, the description as a trailing comment, then the children when
// kWriteChildren is set. DictNode::WriteText is this.
void WriteStatement(DictNode& node, DynStr& out, uint32_t flags);

}  // namespace dynfile
