// SearchPathNode: one entry of a dictionary's search paths, a file name pattern (mask) and the
// directory where files matching it lie. The root's search paths list holds them; the writer
// prints them as PATH('mask','directory').
#pragma once

#include <cstdint>
#include <string_view>

#include "model/dict_node.h"

namespace dynfile {

class SearchPathNode final : public DictNode {
 public:
  // The texts are copied into arena when it is open (the node then lies in it too), else to
  // the heap.
  SearchPathNode(std::string_view mask, std::string_view directory, ModelArena* arena = nullptr);
  ~SearchPathNode() override;

  uint32_t KeywordId() const override;
  void WriteText(DynStr& out, uint32_t flags) override;

  const char* mask() const { return mask_ ? mask_ : ""; }
  const char* directory() const { return directory_ ? directory_ : ""; }

 private:
  char* mask_;
  char* directory_;
};

}  // namespace dynfile
