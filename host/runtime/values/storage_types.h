// The conversions between the value stack and the storage of each run-time type: what a value
// wrapper over raw storage pushes, how it assigns, and its value as a number.
//
//   BYTE SHORT USHORT LONG ULONG  little-endian integers; pushed as numbers; assigned from any
//                                 value by truncating toward zero and clamping to the type's range
//   SREAL REAL                    IEEE single and double; pushed as the shortest plain decimal
//                                 text that reads back as the same value (no exponent)
//   BFLOAT4 BFLOAT8               the 4GL's own binary floats (binary_float.h)
//   DECIMAL PDECIMAL              packed decimal, exact (packed_decimal.h); pushed as text
//   DATE TIME                     day and time numbers (day_numbers.h); pushed as numbers
//   STRING                        blank-padded to its size
//   CSTRING                       zero-terminated: at most size - 1 characters, the rest zeros
//   PSTRING                       a length byte, then at most size - 1 (and 255) characters
//   GROUP                         the bytes it covers, assigned as a fixed-length string
// Text that is not a number assigns 0 to every numeric type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The bytes a value of the type takes at the declared size (the fixed size of a simple type,
// the declared size otherwise); 0 for a type that has no storage here.
uint32_t StorageSize(uint8_t type, uint32_t declaredSize);
bool IsKnownStorageType(uint8_t type);

// Pushes the value held at address.
void PushStorage(const char* address, uint8_t type, uint32_t places, uint32_t size);
// Pops the value on top of the stack into the storage.
void AssignStorage(char* address, uint8_t type, uint32_t places, uint32_t size);
// The value as a number; false for strings and groups.
bool StorageNumber(const char* address, uint8_t type, uint32_t places, uint32_t size,
                   double* value);

// Assigns the value held at from to the storage at to as pushing it and assigning it would,
// without the stack on the way, where both are numbers and one of them a packed decimal, or
// the source is a string (STRING, CSTRING, PSTRING) and the target a number; false (nothing
// done) for any other pair, which then goes through the stack.
bool AssignNumberBetween(char* to, uint8_t toType, uint32_t toPlaces, uint32_t toSize,
                         const char* from, uint8_t fromType, uint32_t fromPlaces,
                         uint32_t fromSize);

// The lossless-assignment setting of Vrk$SetLosslessAssign: while it is on, AssignStorage sets
// error 802 for a number outside its type's range or a text cut with more than blanks lost.
void SetLossless(bool on);
bool Lossless();
// How much of text fits in room bytes (all of it, or room); a cut that loses more than blanks
// counts as a changed value under the setting.
uint32_t KeptLength(std::string_view text, uint32_t room);

// The shortest plain decimal text that reads back as the same value; "0" for zero, negative
// zero, infinities and NaN.
std::string SingleToText(float value);
std::string DoubleToText(double value);

}  // namespace host
