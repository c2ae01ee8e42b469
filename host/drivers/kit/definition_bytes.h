// A file's definition as bytes, for drivers whose files describe themselves: the type block,
// the record size, the file flags, the keys (label, external name, flags, components) and the
// memos (label, external name, flags, size). The fields are not stored: they are read back
// from the type block.
//
// Layout (little-endian): u32 version (1); u32 record size; u8 file flags; bytes layout; u32
// key count, then per key: text label, text name, u32 flags, u32 component count, i32
// components...; u32 memo count, then per memo: text label, text name, u8 flags, u32 size.
// "bytes" and "text" are a u32 length followed by that many bytes.
#pragma once

#include <string>

#include "host/drivers/kit/file_definition.h"

namespace host::kit {

std::string DefinitionToBytes(const FileDefinition& definition);

// Reads bytes made by DefinitionToBytes; false, with the reason in why, for bytes that are
// not such a definition (cut short, counts past the end, a type block that is not sound).
bool DefinitionFromBytes(const std::string& bytes, FileDefinition* definition, std::string* why);

}  // namespace host::kit
