// Shared rules of a file definition held in a FileBlock: the texts hung on the block, the
// prefix of a definition and the two name forms, and the lookups of keys, memos and blobs by
// number and by name that the methods of DynFile share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"

namespace dynfile {

// ---- Texts ----

// Case-insensitive equality of two texts (ASCII letters), as stricmp compares.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view start);

// A malloc'd NUL-terminated copy (an empty string for null); null only when memory ran out.
char* CopyText(const char* text);
// The counted string's bytes, and the same clipped of trailing blanks.
std::string_view TextOf(const CountedString& s);
std::string ClippedText(const CountedString& s);
// Frees the old text and stores a malloc'd copy of the new one (null: empty).
void SetCountedString(CountedString* s, const char* text);
void FreeCountedString(CountedString* s);

// ---- Prefix and name forms ----

// The qualifier of a label: its text up to and including the last colon that has at least one
// more character after it ("A:B:C" -> "A:B:"; "Name" and "Name:" -> "").
std::string_view Qualifier(std::string_view label);

// How much of the qualifier common (at most commonLength characters) the label shares, counted
// segment by segment (each up to and including its colon, compared without case) while the
// label still goes on after the segment.
uint32_t SharedQualifierLength(std::string_view common, uint32_t commonLength,
                               std::string_view label);

// The prefix of a definition: the qualifier that the labels of its fields, keys and memos
// share (without its closing colon), or else the base name of the file's name.
std::string ComputePrefix(const FileBlock& block, class_descriptor& layout);

// "PRE:Name" -> "Name" when the label starts with the prefix and a colon; else the label.
std::string WithoutPrefix(std::string_view label, std::string_view prefix);
// "Name" -> "PRE:Name" (the name alone when the prefix is empty; empty stays empty).
std::string WithPrefix(std::string_view name, std::string_view prefix);

// ---- Lookups (numbers are 1-based; 0 or a number above the count finds nothing) ----

KeyBlock* KeyAt(const FileBlock& block, uint32_t k);
// The m-th memo (entries without the blob flag) and the b-th blob.
MemoBlock* MemoAt(const FileBlock& block, uint32_t m);
MemoBlock* BlobAt(const FileBlock& block, uint32_t b);
// The 1-based position of blob b in the whole memo array; 0 when there is none.
uint32_t BlobPosition(const FileBlock& block, uint32_t b);
uint32_t MemoCountOf(const FileBlock& block);
uint32_t BlobCountOf(const FileBlock& block);

// By name: label first, then external name, each clipped and compared without case; the
// first entry in array order wins. 0 when none matches.
uint32_t KeyNumberByName(const FileBlock& block, std::string_view name);
uint32_t MemoNumberByName(const FileBlock& block, std::string_view name);
uint32_t BlobNumberByName(const FileBlock& block, std::string_view name);

}  // namespace dynfile
