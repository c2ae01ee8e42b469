// Search path entries and their PATH statement.
#include "model/search_paths.h"

#include "dictreader/keywords.h"
#include "model/model_text.h"
#include "model/text_writer.h"

namespace dynfile {

SearchPathNode::SearchPathNode(std::string_view mask, std::string_view directory, ModelArena* arena)
    : DictNode(kKindSearchPath, nullptr),
      mask_(CopyModelText(mask, arena)),
      directory_(CopyModelText(directory, arena)) {}

SearchPathNode::~SearchPathNode() {
  FreeModelText(mask_);
  FreeModelText(directory_);
}

uint32_t SearchPathNode::KeywordId() const { return kKwPath; }

void SearchPathNode::WriteText(DynStr& out, uint32_t flags) {
  PadLine(out, 0, flags);
  WriteKeyword(out, kKwPath);
  out.catc('(');
  // QuoteText writes nothing for an empty text, but the parentheses and the comma stay, so each
  // argument keeps its place: an empty mask with directory "data" gives PATH(,'data'). The
  // accessors turn a null text into an empty one.
  QuoteText(out, mask());
  out.catc(',');
  QuoteText(out, directory());
  out.catc(')');
}

}  // namespace dynfile
