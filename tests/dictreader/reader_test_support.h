// Helpers of the reader's tests: temporary files in run-time path form, and lexing a text into
// a list of tokens.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dictreader/dict_lexer.h"
#include "host/runtime/os_paths.h"

namespace readertest {

// A file under the test's temporary directory, removed at scope end.
class TempFile {
 public:
  TempFile(const std::string& name, std::string_view bytes) : hostPath_(testing::TempDir() + name) {
    std::FILE* f = std::fopen(hostPath_.c_str(), "wb");
    EXPECT_NE(f, nullptr) << hostPath_;
    if (f != nullptr) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
  }
  explicit TempFile(const std::string& name) : hostPath_(testing::TempDir() + name) {}
  ~TempFile() { std::remove(hostPath_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& hostPath() const { return hostPath_; }
  std::string runtimePath() const { return host::ToRuntimePath(hostPath_); }

 private:
  std::string hostPath_;
};

struct Tok {
  dynfile::TokenKind kind;
  std::string text;
  int32_t integer = 0;
  double real = 0;
  uint16_t id = 0;
};

// Every token of text up to and including the first EndOfFile (at most limit tokens), without
// the end of line that a new source starts with.
inline std::vector<Tok> Lex(std::string_view text, size_t limit = 100000) {
  dynfile::TextLineSource source(text.data(), uint32_t(text.size()));
  dynfile::DictLexer lexer(&source);
  lexer.Next();  // the source's initial line feed
  std::vector<Tok> out;
  while (out.size() < limit) {
    lexer.Next();
    const dynfile::DictToken& t = lexer.token();
    out.push_back(Tok{t.kind, std::string(t.view()), t.integer, t.real, t.id});
    if (t.kind == dynfile::TokenKind::EndOfFile) break;
  }
  return out;
}

}  // namespace readertest
