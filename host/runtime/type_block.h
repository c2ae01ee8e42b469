// The host's type block: the byte format of a record layout, written only by
// class_descriptor and read only by ClassDesc.
//
// Layout of a type block (all numbers little-endian, no alignment):
//
//   offset  width  content
//   0       2      magic "VT"
//   2       1      format version (1)
//   3       1      0
//   4       4      total length of the block in bytes, header included
//   8       4      number of fields (field 0, the record, not counted)
//   12      ...    one entry per field: field 0 (the record) first, then every field in
//                  declaration order, a group before its members
//
// An entry:
//   1   type code (22 for a group and for the record)
//   1   number of dimensions d (0 to 21)
//   4*d size of each dimension, first dimension first
//   4   offset in the record buffer
//   4   size in bytes of one element (a group: of one element of the group)
//   4   decimal places
//   4   member count (a group: every field inside it, nested ones included)
//   1   label length L (at most 199), then L bytes of label
//   1   picture length P (at most 99, without the leading @), then P bytes of picture
//   2   attribute length A, then A bytes of driver attributes
//
// Groups are written with size and member count 0 and patched when they end; the header's
// length and count are patched by EndDeclaration. A block whose magic, version or lengths do
// not agree is read as a layout without fields (and reported through the type-control notice).
#pragma once

#include <cstdint>

namespace host {

constexpr uint8_t kTypeBlockMagic0 = 'V';
constexpr uint8_t kTypeBlockMagic1 = 'T';
constexpr uint8_t kTypeBlockVersion = 1;
constexpr uint32_t kTypeBlockHeaderSize = 12;
constexpr uint32_t kMaxDimensions = 21;
constexpr uint32_t kMaxLabelLength = 199;
constexpr uint32_t kMaxPictureLength = 99;

// The total length a type block declares in its header, or 0 when the header is not sound.
uint32_t TypeBlockLength(const uint8_t* block);

}  // namespace host
