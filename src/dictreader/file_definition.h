// Reading one FILE definition of dictionary text into a FILE node: the FILE line with its
// attributes, then the body with keys and indexes, memos and blobs, a RECORD of fields and
// nested groups, and the closing END, after which keys whose components name no field are
// dropped. Used by the FILES reader and by the reading of definition text.
#pragma once

#include <string>
#include <string_view>

namespace dynfile {

class DictionaryRoot;
class FieldType;
class FileNode;
class SectionReader;

// The deepest nesting the body keeps: RECORD and 31 levels of GROUP below it. Deeper text is
// refused as corrupt.
inline constexpr int kMaxContainerLevels = 32;

// What the driver registry answered for the last driver name met, so that the files of a
// section that all name the same driver look it up once. Valid while the registry stays as it
// is: for the reading of one section.
struct DriverAnswer {
  std::string driver;
  bool known = false;
  int32_t index = -1;
  const char* library = nullptr;
  const char* extension = nullptr;
};

// The current token of reader's lexer is the definition's label. Reads up to the closing END
// (the token after it is then current) into file, which the caller then adds to the root.
// Calls reader.Fail() when the label is not followed by FILE or the text ends too soon.
// drivers, when given, keeps the registry's answer for the next definitions.
void ReadFileDefinition(SectionReader& reader, DictionaryRoot* root, FileNode* file,
                        DriverAnswer* drivers = nullptr);

// Resolves a field's OVER (66) among the file's fields: the name as written, else the text
// after its first colon, after its next one, and so on. 66 becomes the found field's qualified
// name, or empty when none is found.
void ResolveOverName(FileNode* file, FieldType* field);

// The picture that a REPORTCONTROLS comment block hands to the next field: starting at the
// first opening parenthesis when an "@" follows it directly; the empty text otherwise.
std::string PictureFromControls(std::string_view comments);

// The prompt and header texts of an extension line: the quoted text after "),PROMPT('"
// (a single "&" dropped, "&&" kept as one) and after "),HEADER('"; "''" stands for one quote.
// Empty when the search text is absent.
std::string ExtensionPrompt(std::string_view line);
std::string ExtensionHeader(std::string_view line);

}  // namespace dynfile
