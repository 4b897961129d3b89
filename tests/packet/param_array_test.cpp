// Parameter arrays and their conversion to and from procedure parameters.

#include "packet/param_array.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/error.h"

namespace quill::packet {
namespace {

// entry and list build the same array Variant; the two names only mark the level, an entry of
// elements inside a list of entries.
Variant entry(std::initializer_list<Variant> items) { return Variant(Variant::Array(items)); }
Variant list(std::initializer_list<Variant> entries) { return Variant(Variant::Array(entries)); }

// Runs f and returns the hresult of a QuillError it throws, or 0 when it returns normally; other
// exceptions pass through.
int32_t statusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const QuillError& e) {
    return e.hresult();
  }
  return 0;
}

// None of these yields entries: null, an empty Variant, scalars, an empty array, and a flat array
// whose first element is not itself an array. A non-array after a proper entry is an error
// instead.
TEST(ParamArrayTest, ListsThatReadAsEmpty) {
  for (const Variant& v : {Variant::null(), Variant(), Variant(5), Variant("@ID"), Variant(Variant::Array{}),
                           list({Variant("@ID"), Variant(1)})}) {
    EXPECT_TRUE(readParamArray(v).empty()) << v.debugString();
  }
}

// An entry holds name, value, data type and direction in that order. A missing data type or
// direction reads as 0, one-byte codes read as plain ints, and elements past the fourth are
// accepted without changing these fields.
TEST(ParamArrayTest, EntriesOfTwoToSevenElements) {
  std::vector<ParamEntry> entries = readParamArray(list({
      entry({Variant("@A"), Variant(1)}),
      entry({Variant("@B"), Variant::null(), Variant(6)}),
      entry({Variant("@C"), Variant("x"), Variant::integer(VarType::I1, 1), Variant::integer(VarType::I1, 3)}),
      entry({Variant("@D"), Variant(2.5), Variant(8), Variant(2), Variant(10), Variant(18), Variant(4)}),
  }));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "@A");
  EXPECT_EQ(entries[0].value, Variant(1));
  EXPECT_EQ(entries[0].dataType, 0);
  EXPECT_EQ(entries[0].direction, 0);
  EXPECT_TRUE(entries[1].value.isNull());
  EXPECT_EQ(entries[1].dataType, 6);
  EXPECT_EQ(entries[1].direction, 0);
  EXPECT_EQ(entries[2].dataType, 1);
  EXPECT_EQ(entries[2].direction, 3);
  EXPECT_EQ(entries[3].dataType, 8);
  EXPECT_EQ(entries[3].direction, 2);
}

// A single element, or a non-array after a good entry, gives a bad-index status; text where the
// data type belongs gives a type mismatch.
TEST(ParamArrayTest, BrokenEntriesAreIndexErrors) {
  EXPECT_EQ(statusOf([] { readParamArray(list({entry({Variant("@A")})})); }), kDispEBadIndex);
  EXPECT_EQ(statusOf([] { readParamArray(list({entry({Variant("@A"), Variant(1)}), Variant(5)})); }),
            kDispEBadIndex);
  EXPECT_EQ(statusOf([] { readParamArray(list({entry({Variant("@A"), Variant(1), Variant("x")})})); }),
            kDispETypeMismatch);
}

// An empty list writes as null. Each entry is written with four elements, the codes as one-byte I1
// integers, and a null value stays null, so the array reads back to the same entries.
TEST(ParamArrayTest, WritesFourElementEntriesWithOneByteCodes) {
  EXPECT_TRUE(writeParamArray({}).isNull());
  Variant written = writeParamArray({{"@RETURN_VALUE", Variant(0), 3, 4}, {"@total", Variant::null(), 6, 3}});
  ASSERT_TRUE(written.isArray());
  ASSERT_EQ(written.rawArray().size(), 2u);
  EXPECT_EQ(written.rawArray()[0],
            entry({Variant("@RETURN_VALUE"), Variant(0), Variant::integer(VarType::I1, 3),
                   Variant::integer(VarType::I1, 4)}));
  EXPECT_EQ(written.rawArray()[1].rawArray()[1], Variant::null());
  std::vector<ParamEntry> back = readParamArray(written);
  EXPECT_EQ(back[1].name, "@total");
  EXPECT_EQ(back[1].dataType, 6);
  EXPECT_EQ(back[1].direction, 3);
}

// Procedure parameters as a data layer would hold them: an integer
// parameter refuses text that is no number.
class FakeParams : public ProcParams {
 public:
  struct Param {
    std::string name;
    Variant value;
    int dataType;
    int direction;
  };
  explicit FakeParams(std::vector<Param> params) : params(std::move(params)) {}

  size_t count() const override { return params.size(); }
  std::string name(size_t i) const override { return params.at(i).name; }
  Variant value(size_t i) const override { return params.at(i).value; }
  int dataType(size_t i) const override { return params.at(i).dataType; }
  int direction(size_t i) const override { return params.at(i).direction; }
  void setValue(size_t i, const Variant& v) override {
    Param& p = params.at(i);
    p.value = p.dataType == 3 && !v.isNull() ? v.changeType(VarType::I4) : v;
  }
  void setDataType(size_t i, int t) override { params.at(i).dataType = t; }
  void setDirection(size_t i, int d) override { params.at(i).direction = d; }

  std::vector<Param> params;
};

// Parameters as a procedure reports them: the return value first with direction 4, then two inputs
// and one with direction 3, using data types 3, 1 and 8.
FakeParams sampleParams() {
  return FakeParams({{"@RETURN_VALUE", Variant::null(), 3, 4},
                     {"@ID", Variant::null(), 3, 1},
                     {"@Name", Variant::null(), 1, 1},
                     {"@total", Variant::null(), 8, 3}});
}

TEST(ParamArrayTest, ProcParamsToArrayKeepsEveryParameter) {
  FakeParams params = sampleParams();
  // Converting the parameters and reading them back must keep all four, the return value included.
  std::vector<ParamEntry> entries = readParamArray(ProcParamsToArray(params));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "@RETURN_VALUE");
  EXPECT_EQ(entries[0].direction, 4);
  EXPECT_EQ(entries[3].dataType, 8);  // no BCD conversion here
  EXPECT_TRUE(ProcParamsToArray(FakeParams({})).isNull());
}

TEST(ParamArrayTest, ArrayToProcParamsAssignsByPosition) {
  FakeParams params = sampleParams();
  // Entry i goes to parameter i by position, whatever name it carries, and entry 0 is skipped. "5"
  // reaches the integer @ID as 5, and data type 8 on the last entry becomes 6.
  ArrayToProcParams(list({entry({Variant("ignored"), Variant(99), Variant(3), Variant(4)}),
                          entry({Variant("@whatever"), Variant("5"), Variant(3), Variant(3)}),
                          entry({Variant("@ID"), Variant("abc"), Variant(1), Variant(1)}),
                          entry({Variant("@x"), Variant(2.5), Variant(8), Variant(2)})}),
                    params);
  EXPECT_TRUE(params.params[0].value.isNull()) << "element 0 is never used";
  EXPECT_EQ(params.params[1].value, Variant(5));
  EXPECT_EQ(params.params[1].direction, 3);
  EXPECT_EQ(params.params[2].value, Variant("abc"));
  EXPECT_EQ(params.params[3].value, Variant(2.5));
  EXPECT_EQ(params.params[3].dataType, 6) << "BCD becomes float";
  EXPECT_EQ(params.params[3].direction, 2);
}

// Assignment stops at the first value a parameter refuses and throws a fixed message naming that
// parameter. @Count still has data type 3 when "x" is set, although the entry carries 1, so the
// conversion in FakeParams applies.
TEST(ParamArrayTest, ArrayToProcParamsFailsWithTheFixedMessage) {
  FakeParams params({{"@RETURN_VALUE", Variant::null(), 3, 4},
                     {"@ID", Variant::null(), 3, 1},
                     {"@Count", Variant::null(), 3, 1},
                     {"@total", Variant::null(), 8, 3}});
  try {
    ArrayToProcParams(list({entry({Variant("r"), Variant::null(), Variant(3), Variant(4)}),
                            entry({Variant("a"), Variant(7), Variant(3), Variant(1)}),
                            entry({Variant("b"), Variant("x"), Variant(1), Variant(1)}),
                            entry({Variant("c"), Variant(1), Variant(8), Variant(1)})}),
                      params);
    FAIL() << "no error";
  } catch (const QuillError& e) {
    EXPECT_STREQ(e.what(), "执行存储过程失败。\r\r过程参数 '@Count' 的数据类型与传入值的数据类型不一致。");
  }
  // Parameters before the failing one keep their new values; later ones are left alone.
  EXPECT_EQ(params.params[1].value, Variant(7)) << "assigned before the failure";
  EXPECT_TRUE(params.params[3].value.isNull()) << "nothing after it";

  // An entry too short to give its type fails the same way.
  FakeParams shortEntry = sampleParams();
  try {
    ArrayToProcParams(list({entry({Variant("r"), Variant::null()}), entry({Variant("a"), Variant(1)})}),
                      shortEntry);
    FAIL() << "no error";
  } catch (const QuillError& e) {
    EXPECT_NE(std::string(e.what()).find("'@ID'"), std::string::npos);
  }
}

TEST(ParamArrayTest, ArrayToProcParamsEdges) {
  FakeParams params = sampleParams();
  // A null, a scalar or a list of non-arrays leaves every parameter untouched.
  ArrayToProcParams(Variant::null(), params);
  ArrayToProcParams(Variant(5), params);
  ArrayToProcParams(list({Variant(1), Variant("not an entry")}), params);
  for (const auto& p : params.params) EXPECT_TRUE(p.value.isNull()) << p.name;
  // One entry: element 1 is missing, an index error and not the fixed message.
  EXPECT_EQ(statusOf([&] { ArrayToProcParams(list({entry({Variant("a"), Variant(1)})}), params); }),
            kDispEBadIndex);
  // An empty array is a bad index as well, unlike the flat list above.
  EXPECT_EQ(statusOf([&] { ArrayToProcParams(Variant(Variant::Array{}), params); }), kDispEBadIndex);
  // More entries than parameters.
  Variant::Array many(6, entry({Variant("a"), Variant(1), Variant(3), Variant(1)}));
  // Six entries against four parameters run past the last parameter and give a bad index.
  EXPECT_EQ(statusOf([&] { ArrayToProcParams(Variant(many), params); }), kDispEBadIndex);
}

}  // namespace
}  // namespace quill::packet
