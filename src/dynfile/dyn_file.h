// DynFile: the dynamic file that CREATEDYNFILE hands a 4GL program. It holds one file
// definition (a FileBlock with the layout descriptor over its type block) and offers the
// program 66 operations through its method table, which the program calls by position: the
// slot order below is the library's external interface and never changes. The class's only
// virtual functions are these 66, so the method table is the object's first member.
//
// Calling convention of every method: numeric arguments as ordinary arguments (byte = uint8_t,
// long = int32_t, 32-bit pointers); string arguments are popped from the run-time's value
// stack, all of them first and in parameter order; a method with a string result pushes
// exactly one string on every path (an empty one on failure). Methods marked "needs" check
// that the object is ready (has a definition) after popping: otherwise error 37, an empty
// string for a string result, and 0.
//
// Ownership: the object owns its layout descriptor, its prefix, its view block, its open
// dictionary and any FileBlock that the library built for it. A FileBlock that the program
// handed in stays the program's. The object's own storage is never released by the library.
#pragma once

#include <cstdint>

#include "dynfile/field_wrappers.h"
#include "runtime/class_descriptor.h"
#include "runtime/file_blocks.h"
#include "runtime/platform.h"
#include "runtime/views.h"

// The calling convention of a method table entry: the object first, then the arguments (on
// 32-bit Windows, member functions take the object in a register).
#if defined(_WIN32) && defined(__i386__)
#define DYNFILE_METHOD_CALL __attribute__((thiscall))
#else
#define DYNFILE_METHOD_CALL
#endif

namespace dynfile {

class DictionaryRoot;

class DynFile final {
 public:
  DynFile();

  // ---- The method table, slots 0 to 65 ----
  virtual void OpenDictionary();                                                          // 0
  virtual int32_t DictionaryFileCount();                                                  // 1
  virtual int32_t FindDictionaryFile();                                                   // 2
  virtual void DictionaryFileName(int32_t n);                                             // 3
  virtual void DictionaryFileText(int32_t n);                                             // 4
  virtual void LoadDictionaryFile(int32_t n, uint8_t ignored1, int32_t ignored2);         // 5
  virtual void ImportDefinition(uint8_t ignored);                                         // 6
  virtual void LoadDefinitionText(uint8_t ignored1, uint8_t ignored2, uint8_t ignored3);  // 7
  virtual void SetDefinition(FileBlock* block);                                           // 8
  virtual uint8_t GetFileFlags();                                                         // 9
  virtual void SetFileFlags(uint8_t flags);                                               // 10
  virtual void FileName();                                                                // 11
  virtual void Prefix();                                                                  // 12
  virtual void DefinitionText();                                                          // 13
  virtual void Kill();                                                                    // 14
  virtual void Release();                                                                 // 15
  virtual int32_t FieldCount(int32_t group);                                              // 16
  virtual int32_t FieldNumber();                                                          // 17
  virtual int32_t GetFieldType(int32_t n, int32_t* size, int32_t* places);                // 18
  virtual void FieldName(int32_t n);                                                      // 19
  virtual int32_t FieldDimension(int32_t n, int32_t d);                                   // 20
  virtual void GetField(int32_t n, int32_t element, int32_t* failed);                     // 21
  virtual int32_t SetField(int32_t n, int32_t element);                                   // 22
  virtual void BindField(int32_t n);                                                      // 23
  virtual uint8_t KeyCount();                                                             // 24
  virtual int32_t KeyNumber();                                                            // 25
  virtual void KeyName(uint8_t k);                                                        // 26
  virtual int32_t KeyFlags(uint8_t k);                                                    // 27
  virtual KeyBlock* KeyBlockOf(uint8_t k);                                                // 28
  virtual uint8_t KeyComponentCount(uint8_t k);                                           // 29
  virtual int32_t KeyComponentField(uint8_t k, uint8_t c);                                // 30
  virtual int32_t KeyComponentDescending(uint8_t k, uint8_t c);                           // 31
  virtual uint8_t MemoCount();                                                            // 32
  virtual uint8_t MemoNumber();                                                           // 33
  virtual int32_t MemoIsBinary(uint8_t m);                                                // 34
  virtual int32_t MemoSize(uint8_t m);                                                    // 35
  virtual void MemoName(uint8_t m);                                                       // 36
  virtual void GetMemo(uint8_t m);                                                        // 37
  virtual void SetMemo(uint8_t m);                                                        // 38
  virtual void BindMemo(uint8_t m);                                                       // 39
  virtual uint8_t BlobCount();                                                            // 40
  virtual uint8_t BlobNumber();                                                           // 41
  virtual void BlobName(uint8_t b);                                                       // 42
  virtual void GetBlob(uint8_t b);                                                        // 43
  virtual void SetBlob(uint8_t b);                                                        // 44
  virtual int32_t BlobSize(uint8_t b);                                                    // 45
  virtual void SetBlobProperty7CB9(uint8_t b, int32_t value);                             // 46
  virtual uint32_t GetBlobProperty7C96(uint8_t b);                                        // 47
  virtual void SetBlobProperty7C96(uint8_t b, int32_t value);                             // 48
  virtual int32_t RecordSize();                                                           // 49
  virtual void GetRecord();                                                               // 50
  virtual void SetRecord();                                                               // 51
  virtual void BindFields(int32_t unbind);                                                // 52
  virtual void BindMemos(int32_t unbind);                                                 // 53
  virtual void BuildKey(uint8_t k);                                                       // 54
  virtual void GetByKey(uint8_t k);                                                       // 55
  virtual void KeyPosition(uint8_t k);                                                    // 56
  virtual void RegetByKey(uint8_t k);                                                     // 57
  virtual void ResetByKey(uint8_t k);                                                     // 58
  virtual void SetByKey(uint8_t k);                                                       // 59
  virtual void SetByKeyValue(uint8_t k);                                                  // 60
  virtual void BuildIndex(uint8_t k);                                                     // 61
  virtual void CreateView();                                                              // 62
  virtual void Destroy();                                                                 // 63
  virtual FileBlock* FileBlockOf();                                                       // 64
  virtual ViewBlock* ViewBlockOf();                                                       // 65

  // ---- State, in this order ----
  FileBlock* file;             // the current definition; null when there is none
  ViewBlock* view;             // the view made by CreateView; null when there is none
  ClassDesc* layout;           // the layout descriptor over file's type block; owned
  char* prefix;                // owned copy of the prefix; null when there is no definition
  DictionaryRoot* dictionary;  // the dictionary opened by OpenDictionary; owned
  uint8_t dead;                // 1 after Kill
  // The wrappers GetField and SetField reuse; after the state above, whose layout programs
  // rely on. Cleared with the definition, so that Kill leaves nothing allocated (a program may
  // drop the object's storage without destroying it).
  FieldWrapperCache wrappers;

  // Ready: file and layout are set (and so is prefix).
  bool Ready() const { return file != nullptr && layout != nullptr; }

 private:
  // Calls slot Slot of the object's own method table. A program may replace a slot of the
  // table it was given; the library's own calls of SetDefinition (8) and KeyBlockOf (28) go
  // through the table, so that such a replacement is obeyed.
  template <int Slot, typename R, typename... P>
  R CallSlot(P... args) {
    using Entry = R(DYNFILE_METHOD_CALL*)(DynFile*, P...);
    void* const* table = *reinterpret_cast<void* const* const*>(this);
    return reinterpret_cast<Entry>(table[Slot])(this, args...);
  }
  void SetDefinitionThroughTable(FileBlock* block) { CallSlot<8, void, FileBlock*>(block); }
  KeyBlock* KeyBlockThroughTable(uint8_t k) { return CallSlot<28, KeyBlock*, uint8_t>(k); }

  // Releases the definition: layout, the built block (if it is one), the view block, prefix.
  void ReleaseDefinition();
  // Destroys the open dictionary, if any.
  void CloseDictionary();
  // The needs check after the strings are popped: false (and error 37) when not ready.
  bool Needs();
  // The same for a method with a string result: also pushes the empty string.
  bool NeedsPushing();
};

inline constexpr int kDynFileSlotCount = 66;

}  // namespace dynfile

// The library's export: a new DynFile without a definition, or null when no memory is left.
extern "C" DYNFILE_EXPORT dynfile::DynFile* CREATEDYNFILE();
