// The tokenizer: each kind of token with its text (quotes undone, a binary
// literal's bytes), the texts surviving a move of the list and a batch with
// more tokens than the list reserved room for, and the errors of an
// unclosed string or identifier.

#include "tsql/parse/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tsql/error.h"

namespace quill::tsql {
namespace {

struct Expected {
  TokenKind kind;
  std::string text;
};

struct Case {
  const char* name;
  std::string batch;
  std::vector<Expected> tokens;  // without the End token
};

std::vector<Expected> seen(const TokenList& list) {
  std::vector<Expected> out;
  for (const Token& t : list.tokens)
    if (t.kind != TokenKind::End) out.push_back({t.kind, std::string(t.text)});
  return out;
}

void expectTokens(const std::vector<Expected>& want, const std::vector<Expected>& got, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << name << " token " << i;
    EXPECT_EQ(got[i].text, want[i].text) << name << " token " << i;
  }
}

TEST(LexerTest, TokensAndTheirTexts) {
  using K = TokenKind;
  const Case cases[] = {
      {"strings as written", "'abc' N'été' ''", {{K::String, "abc"}, {K::UnicodeString, "été"}, {K::String, ""}}},
      {"doubled quotes undone",
       "'it''s' N'''a''' ''''",
       {{K::String, "it's"}, {K::UnicodeString, "'a'"}, {K::String, "'"}}},
      {"quoted identifiers", "[a b] [x]]y] \"c\"\"d\"", {{K::QuotedIdentifier, "a b"}, {K::QuotedIdentifier, "x]y"}, {K::QuotedIdentifier, "c\"d"}}},
      {"variables and words",
       "select @v, @@rowcount from t_1",
       {{K::Identifier, "select"},
        {K::Variable, "@v"},
        {K::Operator, ","},
        {K::SystemVariable, "@@rowcount"},
        {K::Identifier, "from"},
        {K::Identifier, "t_1"}}},
      {"numbers", "12 1.50 .5 2e3 1E-2", {{K::Integer, "12"}, {K::Decimal, "1.50"}, {K::Decimal, ".5"}, {K::Float, "2e3"}, {K::Float, "1E-2"}}},
      {"binary bytes", "0x0A1f 0x123", {{K::Binary, "\x0a\x1f"}, {K::Binary, std::string("\x01\x23", 2)}}},
      {"operators", "a<=b<>c!=d+=1::e", {{K::Identifier, "a"}, {K::Operator, "<="}, {K::Identifier, "b"}, {K::Operator, "<>"}, {K::Identifier, "c"}, {K::Operator, "!="}, {K::Identifier, "d"}, {K::Operator, "+="}, {K::Integer, "1"}, {K::Operator, "::"}, {K::Identifier, "e"}}},
      {"comments skipped", "a -- b\n/* c /* d */ e */ f", {{K::Identifier, "a"}, {K::Identifier, "f"}}},
  };
  for (const Case& c : cases) expectTokens(c.tokens, seen(tokenize(c.batch)), c.name);
}

TEST(LexerTest, TextsSurviveMovingTheListAndGrowingPastItsRoom) {
  // One token a byte or two (more than the room reserved), with short and
  // long undone strings among them.
  std::string batch;
  std::vector<Expected> want;
  for (int i = 0; i < 3000; ++i) {
    batch += "a,";
    want.push_back({TokenKind::Identifier, "a"});
    want.push_back({TokenKind::Operator, ","});
    if (i % 100 == 0) {
      batch += "'x''y','" + std::string(40, 'z') + "''',";
      want.push_back({TokenKind::String, "x'y"});
      want.push_back({TokenKind::Operator, ","});
      want.push_back({TokenKind::String, std::string(40, 'z') + "'"});
      want.push_back({TokenKind::Operator, ","});
    }
  }
  TokenList list = tokenize(batch);
  TokenList moved = std::move(list);
  expectTokens(want, seen(moved), "moved list");
}

TEST(LexerTest, UnclosedTextsFail) {
  const struct {
    const char* batch;
    int number;
    const char* inMessage;
  } cases[] = {
      {"select 'abc", 105, "abc"},
      {"select 'it''s", 105, "it''s"},
      {"select [a]]b", 105, "a]b"},
      {"select 1 /* open", 113, ""},
      {"select $", 102, "$"},
  };
  for (const auto& c : cases) {
    try {
      tokenize(c.batch);
      ADD_FAILURE() << c.batch << ": no error";
    } catch (const SqlException& e) {
      EXPECT_EQ(e.error().number, c.number) << c.batch;
      EXPECT_NE(e.error().message.find(c.inMessage), std::string::npos) << c.batch << ": " << e.error().message;
    }
  }
}

}  // namespace
}  // namespace quill::tsql
