// The lexer's tokens, the name table's ids and written forms, and hostile input.
#include "dictreader/dict_lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dictreader/keywords.h"
#include "dictreader/name_table.h"
#include "tests/dictreader/reader_test_support.h"

namespace {

using namespace dynfile;
using readertest::Lex;
using readertest::TempFile;
using readertest::Tok;
using K = TokenKind;

// Reduces tokens to their kinds, so that one comparison checks the whole sequence, including its
// length and the closing EndOfFile.
std::vector<K> Kinds(const std::vector<Tok>& tokens) {
  std::vector<K> kinds;
  for (const Tok& t : tokens) kinds.push_back(t.kind);
  return kinds;
}

// Several spellings share a kind: ~> means "not greater" and so gives LessEqual, just as <= and =<
// do. The longest match wins, so three dots are DotDot and then Dot. A blank after the minus keeps
// it apart from the 5, where "-5" would be a single Integer. In the last case a lone CR yields an
// EndOfLine, but the word after it is a Word and not a Label, unlike after CR LF or LF.
TEST(Lexer, OperatorsAndPunctuation) {
  struct Case {
    const char* text;
    std::vector<K> kinds;
  } cases[] = {
      {"+ - * / % ^ & | # ( ) [ ] ,",
       {K::Plus, K::Minus, K::Star, K::Slash, K::Percent, K::Caret, K::Amp, K::Bar, K::Hash,
        K::LParen, K::RParen, K::LBracket, K::RBracket, K::Comma}},
      {"<> ~= < > =", {K::NotEqual, K::NotEqual, K::Less, K::Greater, K::Equal}},
      {"<= =< ~>", {K::LessEqual, K::LessEqual, K::LessEqual}},
      {">= => ~<", {K::GreaterEqual, K::GreaterEqual, K::GreaterEqual}},
      {"~ ~a", {K::Tilde, K::Tilde, K::Word}},
      {"...", {K::DotDot, K::Dot}},
      {". ..", {K::Dot, K::DotDot}},
      {"- 5", {K::Minus, K::Integer}},
      {"a\r\nb\rc\nd",
       {K::Label, K::EndOfLine, K::Label, K::EndOfLine, K::Word, K::EndOfLine, K::Label}},
  };
  for (const Case& c : cases) {
    std::vector<K> want = c.kinds;
    want.push_back(K::EndOfFile);
    EXPECT_EQ(Kinds(Lex(c.text)), want) << c.text;
  }
}

// The last letter picks the base: 0FFh is 15 * 16 + 15 = 255 and 17o is 8 + 7 = 15. A digit
// outside the base, as in 2B or 8o, makes the token Invalid, and so does an exponent without a
// decimal point, as in 1E5. Token text comes back in capitals. 4294967295 is 2^32 - 1 and wraps to
// -1.
TEST(Lexer, Numbers) {
  struct Case {
    const char* text;
    K kind;
    int32_t value;
    const char* tokenText;
  } cases[] = {
      {"0FFh", K::Integer, 255, "0FFH"},
      {"1B", K::Integer, 1, "1B"},
      {"17o", K::Integer, 15, "17O"},
      {"-5", K::Integer, -5, "-5"},
      {"+5", K::Integer, 5, "+5"},
      {"0", K::Integer, 0, "0"},
      {"2147483647", K::Integer, 2147483647, "2147483647"},
      {"4294967295", K::Integer, -1, "4294967295"},  // 32-bit arithmetic
      {"2B", K::Invalid, 0, "2B"},
      {"12A", K::Invalid, 0, "12A"},
      {"1E5", K::Invalid, 0, "1E5"},
      {"8o", K::Invalid, 0, "8O"},
      {"0GH", K::Invalid, 0, "0GH"},
  };
  for (const Case& c : cases) {
    std::vector<Tok> t = Lex(c.text);
    // One token and the EndOfFile: a malformed number must be taken whole and not fall apart into
    // a shorter number and a word.
    ASSERT_EQ(t.size(), 2u) << c.text;
    EXPECT_EQ(t[0].kind, c.kind) << c.text;
    EXPECT_EQ(t[0].text, c.tokenText) << c.text;
    // The value column means nothing for the Invalid rows, so it is compared for integers only.
    if (c.kind == K::Integer) {
      EXPECT_EQ(t[0].integer, c.value) << c.text;
    }
  }
}

// 1.5E-3 does not become a real: the token stops before the sign as the Invalid "1.5E", and -3
// follows as an Integer of its own. 1.2.3 is one Invalid token, not two numbers.
TEST(Lexer, RealsAndTheirEnds) {
  std::vector<Tok> t = Lex("1.5E3 .25 -.5 1.5E-3 1.2.3");
  ASSERT_EQ(Kinds(t), (std::vector<K>{K::Real, K::Real, K::Real, K::Invalid, K::Integer, K::Invalid,
                                      K::EndOfFile}));
  EXPECT_DOUBLE_EQ(t[0].real, 1500.0);
  EXPECT_DOUBLE_EQ(t[1].real, 0.25);
  EXPECT_DOUBLE_EQ(t[2].real, -0.5);
  EXPECT_EQ(t[3].text, "1.5E");  // a sign inside a number ends it
  EXPECT_EQ(t[4].integer, -3);
}

// A word is a Label only in the first column of a line; the same name further in is a Word with
// the same id, as t[0] and t[3] show. A colon is part of a word, which is how MANY:ONE can be a
// single keyword.
TEST(Lexer, WordsLabelsAndSuffixes) {
  std::vector<Tok> t = Lex("Cust:Name  indented\n  Cust:Name X# Y$ Z\" ?q _u !!x MANY:ONE a$b");
  ASSERT_EQ(Kinds(t),
            (std::vector<K>{K::Label, K::Word, K::EndOfLine, K::Word, K::Word, K::Word, K::Word,
                            K::Word, K::Word, K::Word, K::Word, K::Word, K::Word, K::EndOfFile}));
  EXPECT_EQ(t[0].text, "Cust:Name");
  EXPECT_EQ(t[3].id, t[0].id);
  EXPECT_EQ(t[4].text, "X#");
  EXPECT_EQ(t[5].text, "Y$");
  EXPECT_EQ(t[6].text, "Z\"");
  EXPECT_EQ(t[7].text, "?q");
  EXPECT_EQ(t[8].text, "_u");
  EXPECT_EQ(t[9].text, "!!x");
  EXPECT_EQ(t[10].id, kKwManyOne);
  EXPECT_EQ(t[11].text, "a$");  // one suffix, then the word ends
  EXPECT_EQ(t[12].text, "b");
}

// The written forms live in a name table that outlasts each Lex call, so the calls build on one
// another and their order matters. With true, KeywordText gives the form last met that was not all
// capitals; with false, it gives the keyword's own capitals.
TEST(Lexer, KeywordsWrittenInOtherCasesLendTheirFormAsNames) {
  std::vector<Tok> t = Lex("File\n  Date");
  EXPECT_EQ(t[0].id, kKwFile);
  EXPECT_STREQ(KeywordText(kKwFile, true), "File");
  EXPECT_STREQ(KeywordText(kKwFile, false), "FILE");
  Lex("FILE");  // all capitals leave the interned form alone
  EXPECT_STREQ(KeywordText(kKwFile, true), "File");
  EXPECT_EQ(t[2].id, kKwDate);
  EXPECT_STREQ(KeywordText(kKwDate, true), "Date");
  Lex("fILE");
  EXPECT_STREQ(KeywordText(kKwFile, true), "fILE");  // the last such form wins
}

// Unlike a keyword, an ordinary name keeps its first spelling, and both forms of KeywordText
// return it. The name must be one that no earlier test has lexed in another case, because the
// table would then hold that spelling.
TEST(Lexer, OrdinaryNamesKeepTheFormMetFirst) {
  std::vector<Tok> t = Lex("Zorblat ZORBLAT zorblat");
  EXPECT_EQ(t[0].id, t[1].id);
  EXPECT_EQ(t[1].id, t[2].id);
  EXPECT_GT(t[0].id, kKeywordCount);
  EXPECT_STREQ(KeywordText(t[0].id, true), "Zorblat");
  EXPECT_STREQ(KeywordText(t[0].id, false), "Zorblat");
}

// The text of a comment starts right after the exclamation mark, with its blank kept, and may be
// empty. A line that starts with !!> gives an ExtensionLine instead, whose text leaves out those
// three characters.
TEST(Lexer, CommentsAndExtensionLines) {
  std::vector<Tok> t = Lex("a !\n! hello there\r\n!!> IDENT(1),PROMPT('x')\n!plain");
  ASSERT_EQ(Kinds(t), (std::vector<K>{K::Label, K::Comment, K::EndOfLine, K::Comment, K::EndOfLine,
                                      K::ExtensionLine, K::EndOfLine, K::Comment, K::EndOfFile}));
  EXPECT_EQ(t[1].text, "");
  EXPECT_EQ(t[3].text, " hello there");
  EXPECT_EQ(t[5].text, " IDENT(1),PROMPT('x')");
  EXPECT_EQ(t[7].text, "plain");
}

// A doubled quote stands for one quote, and numbers in angle brackets are character codes: <65,66>
// gives AB. Code 0 is allowed inside a literal, so the expected text needs its explicit length of
// 3; without it the string would stop after the a.
TEST(Lexer, StringLiterals) {
  std::vector<Tok> t = Lex("'It''s' '<65,66>' '' 'a<0>b' 'open\n'x<' y");
  ASSERT_EQ(Kinds(t), (std::vector<K>{K::String, K::String, K::String, K::String, K::Invalid,
                                      K::EndOfLine, K::Invalid, K::Invalid, K::EndOfFile}));
  EXPECT_EQ(t[0].text, "It's");
  EXPECT_EQ(t[1].text, "AB");
  EXPECT_EQ(t[2].text, "");
  EXPECT_EQ(t[3].text, std::string("a\0b", 3));
  EXPECT_EQ(t[4].text, "open");  // an unterminated literal stops at its line end
}

// Where a picture ends depends on what it has opened. A closing parenthesis ends @n10.2 but
// belongs to @n(10.2), so only the second one in that row is an RParen. Blanks are kept inside
// P...P, k...k and a pair of tildes, but end a plain picture such as @d2. A lone @ is still a
// Picture.
TEST(Lexer, Pictures) {
  struct Case {
    const char* text;
    const char* picture;
    K after;
  } cases[] = {
      {"@s30,", "@s30", K::Comma},
      {"@n10.2)", "@n10.2", K::RParen},
      {"@n(10.2))", "@n(10.2)", K::RParen},
      {"@d2 x", "@d2", K::Word},
      {"@t2B,", "@t2B", K::Comma},
      {"@P(###) ###-####P,", "@P(###) ###-####P", K::Comma},
      {"@k<# p>kb)", "@k<# p>kb", K::RParen},
      {"@n~ $ ~10.2,", "@n~ $ ~10.2", K::Comma},
      {"@N~P~8 ", "@N~P~8", K::EndOfFile},
      {"@", "@", K::EndOfFile},
  };
  for (const Case& c : cases) {
    std::vector<Tok> t = Lex(c.text);
    ASSERT_GE(t.size(), 2u) << c.text;
    EXPECT_EQ(t[0].kind, K::Picture) << c.text;
    EXPECT_EQ(t[0].text, c.picture) << c.text;
    EXPECT_EQ(t[1].kind, c.after) << c.text;
  }
}

// Only the stored text is cut. The remaining characters must be read past, or the 2000 letters
// would come back as several words instead of one followed by "next". The leading blank makes the
// first token a Word and not a Label.
TEST(Lexer, OverlongTokensKeep1023CharactersAndConsumeTheRest) {
  std::string word(2000, 'w');
  std::vector<Tok> t = Lex(" " + word + " next");
  ASSERT_EQ(Kinds(t), (std::vector<K>{K::Word, K::Word, K::EndOfFile}));
  EXPECT_EQ(t[0].text, std::string(1023, 'w'));
  EXPECT_EQ(t[1].text, "next");

  std::string digits(2000, '7');
  t = Lex(digits + ",'" + std::string(3000, 'q') + "' !" + std::string(1500, 'c'));
  ASSERT_EQ(Kinds(t), (std::vector<K>{K::Integer, K::Comma, K::String, K::Comment, K::EndOfFile}));
  EXPECT_EQ(t[0].text, std::string(1023, '7'));
  EXPECT_EQ(t[2].text.size(), 1023u);
  EXPECT_EQ(t[3].text.size(), 1023u);
}

// The first literal is split after \x1a because c and d are hex digits and would be read as part
// of the escape. Texts with a 0 byte are given their length, since the constructor would otherwise
// stop at that byte.
TEST(Lexer, EndOfTextAnd8BitCharacters) {
  // Ctrl-Z and 0 bytes end the text wherever they stand; so does every later read.
  for (std::string text :
       {std::string("ab\x1a"
                    "cd"),
        std::string("ab\0cd", 5), std::string("\x1a"), std::string("\0", 1), std::string()}) {
    std::vector<Tok> t = Lex(text, 4);
    ASSERT_FALSE(t.empty());
    bool sawEnd = false;
    for (const Tok& tok : t) sawEnd = sawEnd || tok.kind == K::EndOfFile;
    EXPECT_TRUE(sawEnd);
  }
  // 0x80 and 0xBF are BadChar tokens, while 0xC0, 0xE9 and 0xD7 can start a word or stand inside
  // one.
  std::vector<Tok> t = Lex("\x80 \xbf \xc0x \xe9t\xe9 \xd7");
  ASSERT_EQ(Kinds(t),
            (std::vector<K>{K::BadChar, K::BadChar, K::Word, K::Word, K::Word, K::EndOfFile}));
  EXPECT_EQ(t[3].text, "\xe9t\xe9");
}

TEST(Lexer, SkipLineAndAtLineEnd) {
  std::string text = "FILE junk junk ! note\nSECOND\n\nTHIRD";
  TextLineSource source(text.data(), uint32_t(text.size()));
  DictLexer lexer(&source);
  // The first Next on a new lexer gives an EndOfLine before anything of the first line; FILE comes
  // with the second call.
  lexer.Next();
  EXPECT_EQ(lexer.kind(), K::EndOfLine);
  EXPECT_TRUE(lexer.AtLineEnd());
  lexer.Next();
  EXPECT_TRUE(lexer.Is(kKwFile));
  // SkipLine leaves the lexer on the first token of the following line, so SECOND is current
  // without another Next.
  lexer.SkipLine();
  EXPECT_EQ(std::string(lexer.token().c_str()), "SECOND");
  lexer.Next();
  EXPECT_EQ(lexer.kind(), K::EndOfLine);
  lexer.SkipLine();  // an end of line is not skipped again: the next token is the empty line's
  EXPECT_EQ(lexer.kind(), K::EndOfLine);
  lexer.SkipLine();
  EXPECT_EQ(std::string(lexer.token().c_str()), "THIRD");
  EXPECT_EQ(lexer.kind(), K::Label);
  // Skipping the last line gives EndOfFile, and skipping again stays there.
  lexer.SkipLine();
  EXPECT_EQ(lexer.kind(), K::EndOfFile);
  lexer.SkipLine();
  EXPECT_EQ(lexer.kind(), K::EndOfFile);
}

// The tokens of a text, read as the loader reads it: SKIP drops the rest of its line.
std::vector<Tok> LexSkipping(LineSource& source) {
  DictLexer lexer(&source);
  std::vector<Tok> out;
  do {
    lexer.Next();
    const DictToken& t = lexer.token();
    // The token is copied before SkipLine runs, because t refers to the lexer's current token and
    // SkipLine replaces it.
    out.push_back(Tok{t.kind, std::string(t.view()), t.integer, t.real, t.id});
    if (lexer.Is(kKwSkip)) lexer.SkipLine();
  } while (lexer.kind() != K::EndOfFile && out.size() < 100000);
  return out;
}

// The lexer over memory serves as the reference for the lexer over the file. Comparing the two
// would miss a mistake made by both, so the checks after the loop also test some tokens against
// fixed values.
TEST(Lexer, AFileLexesAsTheSameTextHeldInMemory) {
  // Short lines (read in place, a run at a time), labels, blanks and tabs, CR LF and a lone CR,
  // a long line whose pieces are copied, a word across two of the file's buffers, a line
  // without its line end at the end of the file.
  std::string text;
  // The filler stops at the first length of 16370 or more, and that length decides where the lines
  // after it fall in the file's buffers. Changing the text of these lines moves the word that is
  // meant to cross from one buffer to the next.
  for (int i = 0; text.size() < 16370; ++i) {
    text += "Name" + std::to_string(i % 50) + "\tKEY(P:F" + std::to_string(i) +
            "),Dup SKIP these ,words\r\n  'lit''s',@n-10.2,12,-3 ! note\n";
    if (i % 9 == 0) text += "\r\nlone\rcr MANY:ONE\n\n";
  }
  text += "AcrossTheBufferEnd x\n" + std::string(8100, 'w') + " tail\n";
  // Literals plain and with escapes; one whose closing quote ends a piece of a long line.
  text += "NAME('plain'),'<65>{{x{3}','','open\n" + std::string(7990, ' ') + "'abcdefg'tail\n";
  // Both long lines aim at the same spot: 7990 blanks and the 9 characters of 'abcdefg' with its
  // quotes make 7999, and so do 7998 blanks and the digit 1.
  text += std::string(7998, ' ') + "12 345\n";  // a number whose first digit ends a piece
  for (int i = 0; i < 300; ++i) text += "F" + std::to_string(i) + " STRING(20)\n";
  text += "last line";
  TempFile file("lexed.txd", text);
  StreamLineSource fromFile;
  ASSERT_TRUE(fromFile.stream().Open(file.runtimePath().c_str(), nullptr));
  TextLineSource fromMemory(text.data(), uint32_t(text.size()));
  std::vector<Tok> a = LexSkipping(fromFile);
  std::vector<Tok> b = LexSkipping(fromMemory);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].kind, b[i].kind) << i << " " << a[i].text;
    ASSERT_EQ(a[i].text, b[i].text) << i;
    ASSERT_EQ(a[i].id, b[i].id) << i << " " << a[i].text;
    ASSERT_EQ(a[i].integer, b[i].integer) << i;
  }
  // Makes sure that the generated text really held many labels, so that the comparison above was
  // not passed on a nearly empty token list.
  size_t labels = 0;
  for (const Tok& t : a) labels += t.kind == K::Label;
  EXPECT_GT(labels, 500u);
  // The token before EndOfFile, from the last line, which has no line end.
  EXPECT_EQ(a[a.size() - 2].text, "line");
  // The offsets count the punctuation as well: after plain come a parenthesis and a comma, so the
  // next literal is at +3, the empty one at +5 and the unterminated one at +7. In the literal at
  // +3, <65> is A, {{ is one brace and x{3} repeats the x three times, which gives A{xxx.
  size_t at = 0;
  while (at < a.size() && a[at].text != "plain") ++at;
  ASSERT_LT(at + 8, a.size());
  EXPECT_EQ(a[at + 3].text, "A{xxx");
  EXPECT_EQ(a[at + 5].kind, K::String);
  EXPECT_EQ(a[at + 7].kind, K::Invalid);
  while (at < a.size() && a[at].text != "abcdefg") ++at;
  ASSERT_LT(at + 1, a.size());
  EXPECT_EQ(a[at + 1].text, "tail");
  // From abcdefg, +1 is tail, +2 the line end and +3 the number of the next line, which must come
  // out as 12 and not as 1 and 2.
  ASSERT_LT(at + 6, a.size());
  EXPECT_EQ(a[at + 3].text, "12");
  EXPECT_EQ(a[at + 3].integer, 12);
  EXPECT_EQ(a[at + 4].text, "345");
}

// The fixed seed gives the same texts in each run, so a failing round can be repeated.
TEST(Lexer, RandomBytesAlwaysEndWithWellFormedTokens) {
  std::mt19937 rng(11);
  const char alphabet[] = "aZ09.+-'<>{}!@~()=,\r\n \t\x1a\xc8\x90\0";
  for (int round = 0; round < 300; ++round) {
    // Random words would fill the process's name table: every few rounds start a new one.
    if (round % 20 == 0) StartNameTable();
    std::string text(rng() % 12000, ' ');
    for (char& c : text) {
      // A quarter of the characters are arbitrary bytes and the others come from the alphabet,
      // which favours quotes, brackets and number parts. The - 1 leaves out the terminator the
      // compiler adds, not the \0 written in the literal.
      c = rng() % 4 == 0 ? char(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
    }
    // Replace end markers so the whole text is lexed; the lexer must reach the end.
    for (char& c : text) {
      if (c == 0 || c == 26) c = 'q';
    }
    std::vector<Tok> t = Lex(text, text.size() + 10);
    ASSERT_EQ(t.back().kind, K::EndOfFile) << "round " << round;
    for (const Tok& tok : t) ASSERT_LT(tok.text.size(), kTokenTextCapacity);
  }
}

// ---- The name table ----

TEST(NameTableTest, StartsWithTheKeywordsInOrder) {
  // Ids start at 1 and the 151 keywords take 1 to 151, so 152 is the next free one. Id 0 means
  // "not found", and both 0 and an id not yet given out have an empty written form.
  NameTable table;
  EXPECT_EQ(table.NextId(), 152u);
  for (uint32_t id = 1; id <= kKeywordCount; ++id) {
    EXPECT_EQ(table.Lookup(KeywordWrittenForm(id)), id);
    EXPECT_STREQ(table.WrittenFormOf(id), KeywordWrittenForm(id));
  }
  EXPECT_EQ(table.Lookup("file_to_related_key"), kKwFileToRelatedKey);
  EXPECT_EQ(table.Lookup("Many:One"), kKwManyOne);
  EXPECT_EQ(table.Lookup("FILEX"), 0u);
  EXPECT_STREQ(table.WrittenFormOf(0), "");
  EXPECT_STREQ(table.WrittenFormOf(152), "");
}

// The slot count grows to twice its size plus one up to 2047 and by 1024 after that. The table
// ends with 3151 names: three quarters of 4095 is about 3071, which is too few, so the last step
// to 5119 is needed.
TEST(NameTableTest, GrowsItsSlotsAtThreeQuartersAndKeepsEveryName) {
  NameTable table;
  EXPECT_EQ(table.SlotCount(), 255u);  // 15, 31, 63, 127, 255 for 151 keywords
  std::vector<uint32_t> seen = {table.SlotCount()};
  for (int i = 0; i < 3000; ++i) {
    uint16_t id = table.Add("name" + std::to_string(i));
    ASSERT_EQ(id, 152u + i);
    if (table.SlotCount() != seen.back()) seen.push_back(table.SlotCount());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{255, 511, 1023, 2047, 3071, 4095, 5119}));
  // Looks the names up in capitals after all the growth: ids must not have moved, and Intern must
  // return the existing id instead of adding the name again.
  for (int i = 0; i < 3000; ++i) {
    std::string name = "NAME" + std::to_string(i);
    ASSERT_EQ(table.Lookup(name), 152u + i) << name;
    ASSERT_EQ(table.Intern(name), 152u + i);
  }
  // Letters fold with the run-time's 8-bit upper case.
  uint16_t e = table.Add("caf\xe9");
  EXPECT_EQ(table.Lookup("CAF\xc9"), e);
  EXPECT_EQ(table.Lookup("caf\xc9x"), 0u);
}

// The loop uses up the ids to 15999, and the extra Add would need 16000. The program then exits
// with code 99, so the fill runs inside EXPECT_EXIT, which puts it in a child process.
TEST(NameTableDeathTest, TheSixteenThousandAndFirstIdStopsTheProgram) {
  auto fill = [] {
    NameTable table;
    for (uint32_t id = table.NextId(); id < 16000; ++id) table.Add("n" + std::to_string(id));
    table.Add("one too many");
  };
  EXPECT_EXIT(fill(), testing::ExitedWithCode(99), "System Error #10");
}

// The other side of the limit: the same fill without the extra name must succeed, and the last id
// must still give back its name.
TEST(NameTableTest, HoldsIdsUpTo15999) {
  NameTable table;
  uint16_t last = 0;
  for (uint32_t id = table.NextId(); id < 16000; ++id) last = table.Add("n" + std::to_string(id));
  EXPECT_EQ(last, 15999u);
  EXPECT_STREQ(table.WrittenFormOf(15999), "n15999");
}

}  // namespace
