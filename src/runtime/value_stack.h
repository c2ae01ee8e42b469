// The run-time's value stack and its dynamic string. String arguments reach the library's
// methods on this stack and string results leave on it (one push per string method, on every
// path). The stack holds byte strings of explicit length (any byte values), longs and reals;
// popping converts between them as the 4GL does (numbers as decimal text, text as a number).
//
// Implemented by the run-time (the host on this machine); declarations only.
#pragma once

#include <cstdint>

#include "runtime/file_blocks.h"

// A growable byte string of the run-time. Not copyable; the text is always NUL-terminated after
// its length, but may hold 0 bytes inside.
class DynStr {
 public:
  DynStr();
  ~DynStr();
  DynStr(const DynStr&) = delete;
  DynStr& operator=(const DynStr&) = delete;

  // Replaces the contents with the string on top of the value stack, which is popped.
  void PopString();
  // Pushes the contents as one string.
  void PushString() const;

  void cat(const char* text);                    // appends a NUL-terminated text (null: nothing)
  void cat(const char* bytes, uint32_t length);  // appends bytes
  void catc(char c);                             // appends one character
  void catn(int32_t number);                     // appends a number in decimal
  void clip();                                   // removes trailing blanks
  void trunc(uint32_t length);                   // cuts to at most length bytes
  void clear();                                  // makes it empty
  void PadTo(uint32_t column);                   // appends blanks up to the given length
  // Appends bytes escaped as the inside of a quoted literal (the quotes are not added):
  // ' becomes '', < becomes <<, { becomes {{, and bytes below 32 become <n>.
  void BinaryToText(const char* bytes, uint32_t length);

  const char* str() const { return text_; }
  uint32_t len() const { return length_; }

 private:
  void Reserve(uint32_t capacity);
  char* text_;
  uint32_t length_;
  uint32_t capacity_;
};

extern "C" {

// Pushes.
void Vrk$PushCString(const char* text);                   // a NUL-terminated text (null: empty)
void Vrk$PushString(const char* bytes, uint32_t length);  // bytes of explicit length
void Vrk$PushLong(int32_t value);
void Vrk$PushReal(double value);

// Pops. An empty stack pops as the empty string (or 0).
// Pops into a fixed-length area: the string is cut to length or filled with blanks.
void Vrk$PopString(char* destination, uint32_t length);
// Pops into a new counted string (text allocated with malloc; null when empty).
void Vrk$PopTemp(CountedString* out);
int32_t Vrk$PopLong();
double Vrk$PopReal();
// Drops the top value.
void Vrk$STACKpop();
// The TYPE statement: pops a string and writes it to the console.
void Vrk$StackTYPE();

// Decodes the inside of a quoted literal, as written by DynStr::BinaryToText, starting just
// after the opening quote. Stops after the closing quote. Writes at most capacity - 1 bytes and
// a terminating 0 into out (longer material is consumed and dropped). Returns 0 on success with
// *outLength the decoded length and *consumed the bytes read including the closing quote, or
// non-zero when the literal is not terminated or malformed (*consumed then covers what was read).
int32_t TextToBinary(const char* source, uint32_t sourceLength, char* out, uint32_t capacity,
                     uint32_t* outLength, uint32_t* consumed);

}  // extern "C"
