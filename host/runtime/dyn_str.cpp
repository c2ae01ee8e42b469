// DynStr, the run-time's growable string, and TextToBinary, the decoder of quoted literals
// that DynStr::BinaryToText writes.
//
// Literal escapes: '' is one quote, << is <, {{ is {, <n> (and <n,m,...>) are the bytes with
// those decimal codes, and {n} repeats the character before it n times in all.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/runtime/value_stack.h"
#include "runtime/value_stack.h"

namespace {

// Every DynStr starts with a block of this size. Methods make and drop DynStrs on every call,
// so each thread keeps a few such blocks for the next ones instead of going to malloc.
constexpr uint32_t kFirstBlock = 64;

// The run-time is a shared library, where a thread-local variable is normally reached through
// a call into the dynamic loader on every access; DynStrs are made and dropped on every call of
// a method, so the cache below takes the initial-exec model (a fixed offset from the thread
// pointer; it is small enough for the static TLS that the loader keeps for such libraries).
#if defined(__GNUC__) && !defined(_WIN32)
#define DYNSTR_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define DYNSTR_FAST_TLS
#endif

constexpr uint32_t kKept = 16;

// A thread's spare first blocks. Plain data, so that reaching it needs no guard; the blocks
// are freed by a reaper made the first time the thread keeps one. gone is set once the reaper
// ran, so that a DynStr destroyed after it (a static one, say) frees its block instead.
struct FirstBlockCache {
  char* blocks[kKept];
  uint32_t count;
  bool reaperMade;
  bool gone;
};
thread_local DYNSTR_FAST_TLS FirstBlockCache firstBlocks = {};

struct FirstBlockReaper {
  ~FirstBlockReaper() {
    for (uint32_t i = 0; i < firstBlocks.count; ++i) std::free(firstBlocks.blocks[i]);
    firstBlocks.count = 0;
    firstBlocks.gone = true;
  }
};

void MakeReaper() {
  static thread_local FirstBlockReaper reaper;
  (void)reaper;
  firstBlocks.reaperMade = true;
}

char* TakeFirstBlock() {
  FirstBlockCache& c = firstBlocks;
  if (c.count > 0) return c.blocks[--c.count];
  return static_cast<char*>(std::malloc(kFirstBlock));
}

void GiveFirstBlock(char* block) {
  FirstBlockCache& c = firstBlocks;
  if (c.gone || c.count >= kKept) {
    std::free(block);
    return;
  }
  if (!c.reaperMade) MakeReaper();
  c.blocks[c.count++] = block;
}

[[noreturn]] void OutOfMemory() {
  std::fputs("DynStr: out of memory\n", stderr);
  std::abort();
}

}  // namespace

DynStr::DynStr()
    : text_(TakeFirstBlock()),
      length_(0),
      capacity_(kFirstBlock) {
  if (text_ == nullptr) OutOfMemory();
  text_[0] = '\0';
}

DynStr::~DynStr() {
  if (capacity_ == kFirstBlock) {
    GiveFirstBlock(text_);
  } else {
    std::free(text_);
  }
}

void DynStr::Reserve(uint32_t capacity) {
  if (capacity + 1 <= capacity_) return;
  uint32_t grown = capacity_ == 0 ? kFirstBlock : capacity_;
  while (grown < capacity + 1) grown *= 2;
  char* text = static_cast<char*>(std::realloc(text_, grown));
  if (text == nullptr) OutOfMemory();
  text_ = text;
  capacity_ = grown;
  text_[length_] = '\0';
}

void DynStr::PopString() {
  std::string_view value = host::PopView();
  clear();
  cat(value.data(), static_cast<uint32_t>(value.size()));
}

void DynStr::PushString() const { Vrk$PushString(text_, length_); }

void DynStr::cat(const char* text) {
  if (text != nullptr) cat(text, static_cast<uint32_t>(std::strlen(text)));
}

void DynStr::cat(const char* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0) return;
  Reserve(length_ + length);
  std::memmove(text_ + length_, bytes, length);
  length_ += length;
  text_[length_] = '\0';
}

void DynStr::catc(char c) { cat(&c, 1); }

void DynStr::catn(int32_t number) {
  char buffer[16];
  int n = std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(number));
  cat(buffer, static_cast<uint32_t>(n));
}

void DynStr::clip() {
  while (length_ > 0 && text_[length_ - 1] == ' ') --length_;
  text_[length_] = '\0';
}

void DynStr::trunc(uint32_t length) {
  if (length < length_) {
    length_ = length;
    text_[length_] = '\0';
  }
}

void DynStr::clear() {
  length_ = 0;
  text_[0] = '\0';
}

void DynStr::PadTo(uint32_t column) {
  if (column <= length_) return;
  Reserve(column);
  std::memset(text_ + length_, ' ', column - length_);
  length_ = column;
  text_[length_] = '\0';
}

void DynStr::BinaryToText(const char* bytes, uint32_t length) {
  if (bytes == nullptr) return;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\'') {
      cat("''", 2);
    } else if (c == '<') {
      cat("<<", 2);
    } else if (c == '{') {
      cat("{{", 2);
    } else if (c < 32) {
      char buffer[8];
      int n = std::snprintf(buffer, sizeof buffer, "<%u>", static_cast<unsigned>(c));
      cat(buffer, static_cast<uint32_t>(n));
    } else {
      catc(static_cast<char>(c));
    }
  }
}

namespace {

// Bounded output of TextToBinary: bytes past capacity - 1 are dropped, not written.
struct LiteralOut {
  char* out;
  uint32_t capacity;
  uint32_t length = 0;
  bool hasLast = false;
  char last = 0;
  void Put(char c) {
    if (out != nullptr && capacity > 0 && length + 1 < capacity) out[length] = c;
    ++length;
    hasLast = true;
    last = c;
  }
  uint32_t Stored() const {
    if (capacity == 0) return 0;
    return length < capacity - 1 ? length : capacity - 1;
  }
};

// Reads a decimal number at source[*i] (at most 6 digits); false when there is none.
bool ReadNumber(const char* source, uint32_t sourceLength, uint32_t* i, uint32_t* value) {
  uint32_t start = *i;
  uint32_t v = 0;
  while (*i < sourceLength && source[*i] >= '0' && source[*i] <= '9' && *i - start < 6) {
    v = v * 10 + static_cast<uint32_t>(source[*i] - '0');
    ++*i;
  }
  *value = v;
  return *i > start;
}

}  // namespace

extern "C" int32_t TextToBinary(const char* source, uint32_t sourceLength, char* out,
                                uint32_t capacity, uint32_t* outLength, uint32_t* consumed) {
  LiteralOut result{out, capacity};
  uint32_t i = 0;
  int32_t status = 1;  // not terminated until the closing quote is seen
  while (source != nullptr && i < sourceLength) {
    char c = source[i++];
    if (c == '\'') {
      if (i < sourceLength && source[i] == '\'') {
        ++i;
        result.Put('\'');
        continue;
      }
      status = 0;
      break;
    }
    if (c == '<') {
      if (i < sourceLength && source[i] == '<') {
        ++i;
        result.Put('<');
        continue;
      }
      // <n,m,...>
      bool ok = false;
      for (;;) {
        uint32_t value = 0;
        if (!ReadNumber(source, sourceLength, &i, &value) || value > 255) break;
        result.Put(static_cast<char>(value));
        if (i < sourceLength && source[i] == ',') {
          ++i;
          continue;
        }
        if (i < sourceLength && source[i] == '>') {
          ++i;
          ok = true;
        }
        break;
      }
      if (!ok) {
        status = 2;
        break;
      }
      continue;
    }
    if (c == '{') {
      if (i < sourceLength && source[i] == '{') {
        ++i;
        result.Put('{');
        continue;
      }
      uint32_t count = 0;
      if (!result.hasLast || !ReadNumber(source, sourceLength, &i, &count) || i >= sourceLength ||
          source[i] != '}') {
        status = 2;
        break;
      }
      ++i;
      char repeated = result.last;
      for (uint32_t k = 1; k < count && result.length < capacity; ++k) result.Put(repeated);
      continue;
    }
    result.Put(c);
  }
  uint32_t stored = result.Stored();
  if (out != nullptr && capacity > 0) out[stored] = '\0';
  if (outLength) *outLength = stored;
  if (consumed) *consumed = i;
  return status;
}
