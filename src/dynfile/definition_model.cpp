// Prefix, name forms and lookups of a file definition.
#include "dynfile/definition_model.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/os_files.h"

namespace dynfile {

namespace {

// Answers questions about a file definition from its block and layout: which key, memo or blob a
// number or name means, and which prefix its labels share. Memos and blobs sit mixed in one array,
// so their lookups filter by the blob flag and count only entries of the wanted kind. Text
// comparisons go through EqualsIgnoreCase, and stored names are clipped first. ComputePrefix takes
// a qualifier from the first labelled field and shortens it label by label. The text helpers hand
// out malloc'd memory, which must be released with free.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsBlob(const MemoBlock* m) { return m != nullptr && (m->flags & kMemoBlob) != 0; }

// Walks the memo array and answers the index of the n-th entry of the wanted kind, or -1.
int32_t NthOfKind(const FileBlock& block, uint32_t n, bool blobs) {
  if (n == 0 || block.memos == nullptr) return -1;
  uint32_t seen = 0;
  for (uint32_t i = 0; i < block.memoCount; ++i) {
    const MemoBlock* m = block.memos[i];
    if (m == nullptr || IsBlob(m) != blobs) continue;
    // Null entries and the other kind are skipped without being counted: in an array of memo,
    // blob, memo, the second memo has index 2.
    if (++seen == n) return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t CountOfKind(const FileBlock& block, bool blobs) {
  uint32_t count = 0;
  if (block.memos == nullptr) return 0;
  for (uint32_t i = 0; i < block.memoCount; ++i) {
    if (block.memos[i] != nullptr && IsBlob(block.memos[i]) == blobs) ++count;
  }
  return count;
}

bool NameMatches(const CountedString& label, const CountedString& external, std::string_view name) {
  // Only the stored texts are clipped, so a name passed with trailing blanks does not match.
  return EqualsIgnoreCase(ClippedText(label), name) ||
         EqualsIgnoreCase(ClippedText(external), name);
}

uint32_t MemoOrBlobByName(const FileBlock& block, std::string_view name, bool blobs) {
  if (block.memos == nullptr) return 0;
  uint32_t number = 0;
  for (uint32_t i = 0; i < block.memoCount; ++i) {
    const MemoBlock* m = block.memos[i];
    if (m == nullptr || IsBlob(m) != blobs) continue;
    // Counts within the kind, so the result can be handed to MemoAt or BlobAt; it is not an array
    // position.
    ++number;
    if (NameMatches(m->label, m->externalName, name)) return number;
  }
  return 0;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && EqualsIgnoreCase(text.substr(0, start.size()), start);
}

char* CopyText(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

std::string_view TextOf(const CountedString& s) {
  if (s.text == nullptr) return std::string_view();
  return std::string_view(s.text, s.length);
}

std::string ClippedText(const CountedString& s) {
  std::string_view text = TextOf(s);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

void SetCountedString(CountedString* s, const char* text) {
  // The old text goes before the new one is read, so text must not point into the string being
  // replaced.
  std::free(s->text);
  size_t n = text ? std::strlen(text) : 0;
  s->text = static_cast<char*>(std::malloc(n + 1));
  // Without memory the string ends up null with length 0, which TextOf reads as empty; the old
  // text is lost.
  if (s->text == nullptr) {
    s->length = 0;
    return;
  }
  if (n) std::memcpy(s->text, text, n);
  s->text[n] = '\0';
  s->length = static_cast<uint32_t>(n);
}

void FreeCountedString(CountedString* s) {
  std::free(s->text);
  s->text = nullptr;
  s->length = 0;
}

// Since total and at advance together, both texts are compared at the same offset. For common
// "A:B:" with length 4 and label "a:C:x", "A:" matches and gives 2, then "B:" differs from "C:",
// so the answer is 2.
uint32_t SharedQualifierLength(std::string_view common, uint32_t commonLength,
                               std::string_view label) {
  uint32_t total = 0;
  size_t at = 0;
  while (at < common.size()) {
    size_t colon = common.find(':', at);
    if (colon == std::string_view::npos) break;
    size_t segmentLength = colon + 1 - at;
    // Segments beyond what earlier labels agreed on are not counted again; the sum is taken in 64
    // bits so that it cannot wrap.
    if (static_cast<uint64_t>(total) + segmentLength > commonLength) break;
    if (label.size() <= total + segmentLength) break;  // the label must go on after it
    if (!EqualsIgnoreCase(label.substr(total, segmentLength), common.substr(at, segmentLength))) {
      break;
    }
    total += static_cast<uint32_t>(segmentLength);
    at = colon + 1;
  }
  return total;
}

std::string_view Qualifier(std::string_view label) {
  if (label.size() < 2) return std::string_view();
  // The search starts at the last character but one, so a closing colon is never taken as the end
  // of a qualifier.
  for (size_t i = label.size() - 1; i-- > 0;) {
    if (label[i] == ':') return label.substr(0, i + 1);
  }
  return std::string_view();
}

// The length only shrinks as fields, then keys, then memos and blobs are compared, and each loop
// stops once it reaches 0. Labels "CUS:Name" and "cus:Id" keep all 4 characters of "CUS:" and give
// "CUS", in the case of the first label.
std::string ComputePrefix(const FileBlock& block, class_descriptor& layout) {
  std::string common;
  uint32_t commonLength = UINT32_MAX;
  uint32_t fields = layout.NFields();
  uint32_t first = 0;
  for (uint32_t n = 1; n <= fields; ++n) {
    const field_descriptor* f = layout.FieldDesc(n);
    if (f != nullptr && f->label[0] != '\0') {
      first = n;
      break;
    }
  }
  bool decided = false;
  if (first != 0) {
    common = std::string(Qualifier(layout.FieldDesc(first)->label));
    commonLength = static_cast<uint32_t>(common.size());
    // A first labelled field without a qualifier settles the matter: keys and memos are not
    // consulted and the file's base name is used.
    if (common.empty()) decided = true;
    for (uint32_t n = first + 1; !decided && n <= fields && commonLength != 0; ++n) {
      const field_descriptor* f = layout.FieldDesc(n);
      if (f == nullptr || f->label[0] == '\0') continue;
      commonLength = SharedQualifierLength(common, commonLength, f->label);
    }
  }
  if (!decided) {
    for (uint32_t k = 0; k < block.keyCount && block.keys && commonLength != 0; ++k) {
      if (block.keys[k] == nullptr) continue;
      std::string label = ClippedText(block.keys[k]->label);
      if (!label.empty()) commonLength = SharedQualifierLength(common, commonLength, label);
    }
    for (uint32_t m = 0; m < block.memoCount && block.memos && commonLength != 0; ++m) {
      if (block.memos[m] == nullptr) continue;
      std::string label = ClippedText(block.memos[m]->label);
      if (!label.empty()) commonLength = SharedQualifierLength(common, commonLength, label);
    }
  }
  // The length includes the closing colon, so 4 yields three characters. A length of 1 is a lone
  // colon with no name before it and falls through to the base name.
  if (!decided && commonLength > 1) {
    return common.substr(0, std::min<size_t>(common.size(), commonLength - 1));
  }
  // The base name of the file: without drive, directory and extension.
  std::string name(TextOf(block.name));
  char base[kMaxFile];
  Vrk$fnsplit(name.c_str(), nullptr, nullptr, base, nullptr);
  return base;
}

std::string WithoutPrefix(std::string_view label, std::string_view prefix) {
  // The size test keeps the colon lookup within the label. The colon must follow directly: prefix
  // "CUS" leaves "CUSTOMER:Id" whole.
  if (!prefix.empty() && label.size() > prefix.size() && StartsWithIgnoreCase(label, prefix) &&
      label[prefix.size()] == ':') {
    return std::string(label.substr(prefix.size() + 1));
  }
  return std::string(label);
}

std::string WithPrefix(std::string_view name, std::string_view prefix) {
  if (name.empty()) return std::string();
  if (prefix.empty()) return std::string(name);
  std::string result(prefix);
  result += ':';
  result += name;
  return result;
}

KeyBlock* KeyAt(const FileBlock& block, uint32_t k) {
  // Keys are numbered by array slot, unlike memos: a null slot keeps its number and is answered as
  // null.
  if (k == 0 || k > block.keyCount || block.keys == nullptr) return nullptr;
  return block.keys[k - 1];
}

MemoBlock* MemoAt(const FileBlock& block, uint32_t m) {
  int32_t i = NthOfKind(block, m, false);
  return i < 0 ? nullptr : block.memos[i];
}

MemoBlock* BlobAt(const FileBlock& block, uint32_t b) {
  int32_t i = NthOfKind(block, b, true);
  return i < 0 ? nullptr : block.memos[i];
}

uint32_t BlobPosition(const FileBlock& block, uint32_t b) {
  // In an array of memo, blob, memo, blob, the second blob has index 3 and so position 4.
  int32_t i = NthOfKind(block, b, true);
  return i < 0 ? 0 : static_cast<uint32_t>(i) + 1;
}

uint32_t MemoCountOf(const FileBlock& block) { return CountOfKind(block, false); }
uint32_t BlobCountOf(const FileBlock& block) { return CountOfKind(block, true); }

uint32_t KeyNumberByName(const FileBlock& block, std::string_view name) {
  if (block.keys == nullptr) return 0;
  for (uint32_t k = 0; k < block.keyCount; ++k) {
    const KeyBlock* key = block.keys[k];
    // Both names of one key are tried before the next key, so an earlier key's external name wins
    // over a later key's label.
    if (key != nullptr && NameMatches(key->label, key->externalName, name)) return k + 1;
  }
  return 0;
}

uint32_t MemoNumberByName(const FileBlock& block, std::string_view name) {
  return MemoOrBlobByName(block, name, false);
}

uint32_t BlobNumberByName(const FileBlock& block, std::string_view name) {
  return MemoOrBlobByName(block, name, true);
}

}  // namespace dynfile
