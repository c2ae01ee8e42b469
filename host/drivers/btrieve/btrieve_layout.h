// The layout record of a BTRIEVE file: what the file keeps of its own definition, so that it
// describes itself ("IMPORTFILE") and an open can check that a block agrees with it. It is the
// value of the key "layout" in the file's "meta" database, little-endian throughout:
//
//   magic        4 bytes "DFBT"
//   version      u32, kFormatVersion of the writer
//   recordSize   u32
//   fileFlags    u8
//   typeBlock    u32 length, then the record layout's bytes (the type block)
//   keys         u32 count, then per key: u32 flags, text label, text external name,
//                u32 component count, then i32 field numbers (negative for descending)
//   memos        u32 count, then per memo: u8 flags, u32 size, text label, text external name
//
// A text is a u32 length and its bytes. Readers take any version up to their own and refuse a
// later one, since they cannot know what it added.
#pragma once

#include <cstdint>
#include <string>

#include "host/drivers/kit/file_definition.h"

namespace host::btrieve {

// 1: the first format (records, memos, one database per key, the layout record).
inline constexpr uint32_t kFormatVersion = 1;

std::string EncodeLayout(const kit::FileDefinition& definition);

// The definition the bytes hold, its fields read from the type block; "" on success, else
// what is wrong with the bytes. *version is the writer's version.
std::string DecodeLayout(const std::string& bytes, kit::FileDefinition* definition,
                         uint32_t* version);

}  // namespace host::btrieve
