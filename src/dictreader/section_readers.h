// The nine section readers of a dictionary text, one per section name: LIBRARY, FILES,
// ALIASES, RELATIONS, REPORTVIEWS, DICTIONARY, SOURCES, SEARCHPATHS and EXTERNALS. Each reads
// the lines it knows, builds nodes in the root and skips everything else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "dictreader/section_reader.h"

namespace dynfile {

class FileNode;
class JoinNode;
class ViewItem;
class ViewNode;

// The highest report-library version this reader accepts.
inline constexpr uint32_t kNewestLibraryVersion = 4001;

class LibraryReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "LIBRARY"; }
  int32_t ReadBody(DictionaryRoot* root) override;
};

class FilesReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "FILES"; }
  int32_t ReadBody(DictionaryRoot* root) override;
};

class AliasesReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "ALIASES"; }
  int32_t ReadBody(DictionaryRoot* root) override;
};

class RelationsReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "RELATIONS"; }
  int32_t ReadBody(DictionaryRoot* root) override;

 private:
  void ReadRelation(DictionaryRoot* root);
};

class ReportViewsReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "REPORTVIEWS"; }
  int32_t ReadBody(DictionaryRoot* root) override;

 private:
  void ReadView(DictionaryRoot* root);
  // Reads the joins under parent until a word other than JOIN; keep false reads them only to
  // pass over them.
  void ReadJoins(DictionaryRoot* root, ViewItem* parent, bool keep);
  void ReadJoin(DictionaryRoot* root, ViewItem* parent, bool keep);
  // Gives view a label that no other view of the root has (see ReadView).
  void TakeFreeLabel(ViewNode* view, const std::string& label);

  int joinDepth_ = 0;
  // The labels of the root's views, upper-cased, and per label taken twice the next number to
  // try: a dictionary with many views of one label is read in time linear in its views.
  std::unordered_set<std::string> takenLabels_;
  std::unordered_map<std::string, int> nextNumber_;
};

class DictionaryReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "DICTIONARY"; }
  int32_t ReadBody(DictionaryRoot* root) override;
};

class SourcesReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "SOURCES"; }
  int32_t ReadBody(DictionaryRoot* root) override;
};

class SearchPathsReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "SEARCHPATHS"; }
  int32_t ReadBody(DictionaryRoot* root) override;
};

class ExternalsReader final : public SectionReader {
 public:
  const char* SectionName() const override { return "EXTERNALS"; }
  int32_t ReadBody(DictionaryRoot* root) override;
};

}  // namespace dynfile
