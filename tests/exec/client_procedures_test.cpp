// The parts of a procedure call that need no database: the logged call
// text, values copied in by name, the output list, the return value, and
// the owner data and parameters of marker requests.

#include "exec/client_procedures.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "exec/marker_requests.h"

namespace quill::exec {
namespace {

using db::FieldType;
using db::ParamDirection;

db::Parameters refreshed() {
  db::Parameters p;
  p.add(db::Parameter("@RETURN_VALUE", FieldType::ftInteger, ParamDirection::pdReturnValue));
  p.add(db::Parameter("@ID", FieldType::ftInteger, ParamDirection::pdInput));
  p.add(db::Parameter("@AMOUNT", FieldType::ftBCD, ParamDirection::pdInputOutput, 0, 18, 4));
  p.add(db::Parameter("@NAME", FieldType::ftString, ParamDirection::pdOutput, 20));
  return p;
}

TEST(CallTextTest, NumbersBareOtherValuesQuoted) {
  EXPECT_EQ(callText("p_x;1", {{"@ID", Variant(int32_t{5})}, {"@Name", Variant("abc")}}),
            "exec p_x;1 @ID=5,@NAME='abc',");
  EXPECT_EQ(callText("p_y;1", {}), "exec p_y;1 ");
  EXPECT_EQ(callText("p;1", {{"@a", Variant(1.25)},
                             {"@b", Variant(true)},
                             {"@c", Variant::null()},
                             {"@d", Variant::currencyScaled(123400)},
                             {"@e", Variant::integer(VarType::I1, -3)},
                             {"@f", Variant("12")},
                             {"@名", Variant("值")}}),
            "exec p;1 @A=1.25,@B=True,@C='',@D=12.34,@E=-3,@F='12',@名='值',");
}

TEST(ProcedureParamsTest, ValuesGoInByNameToInputsOnly) {
  db::Parameters p = refreshed();
  copyValuesIn({{"@id", Variant(int32_t{9})}, {"@name", Variant("ignored")}, {"@RETURN_VALUE", Variant(int32_t{1})},
                {"@other", Variant(int32_t{3})}},
               p, false);
  EXPECT_EQ(p[0].value(), Variant()) << "the return value is never assigned";
  EXPECT_EQ(p[1].value(), Variant(int32_t{9}));
  EXPECT_EQ(p[2].value(), Variant()) << "not named: left as refreshed";
  EXPECT_EQ(p[3].value(), Variant()) << "output only";

  // OpenProcNew's rule: a BCD input becomes a float holding a double.
  copyValuesIn({{"@AMOUNT", Variant("2.5")}}, p, true);
  EXPECT_EQ(p[2].dataType(), FieldType::ftFloat);
  EXPECT_EQ(p[2].value(), Variant(2.5));
  db::Parameters q = refreshed();
  copyValuesIn({{"@AMOUNT", Variant::null()}}, q, true);
  EXPECT_EQ(q[2].value(), Variant(0.0));
  EXPECT_THROW(copyValuesIn({{"@ID", Variant("nine")}}, q, false), QuillError);
}

TEST(ProcedureParamsTest, OutputListAndReturnValue) {
  db::Parameters p = refreshed();
  p[0].storeResult(Variant(int32_t{42}));
  p[2].storeResult(Variant::decimal(*Decimal::parse("7.125")));
  p[3].storeResult(Variant("n"));
  std::vector<packet::ParamEntry> out = packet::readParamArray(outputParams(p));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "@AMOUNT");
  EXPECT_EQ(out[0].value, Variant(7.125));
  EXPECT_EQ(out[0].dataType, 6) << "BCD goes as float";
  EXPECT_EQ(out[0].direction, 3);
  EXPECT_EQ(out[1].value, Variant("n"));
  EXPECT_EQ(returnValue(p), 42);

  p[2].storeResult(Variant::null());
  EXPECT_EQ(packet::readParamArray(outputParams(p))[0].value, Variant(0.0)) << "a Null decimal as 0";

  db::Parameters none;
  none.add(db::Parameter("@RETURN_VALUE", FieldType::ftInteger, ParamDirection::pdReturnValue));
  EXPECT_EQ(outputParams(none), Variant::null());
  none[0].storeResult(Variant::null());
  EXPECT_EQ(returnValue(none), 0) << "a Null return value is 0";
  none[0].storeResult(Variant("x"));
  EXPECT_THROW(returnValue(none), QuillError) << "a return value that is no number";
  EXPECT_EQ(returnValue(db::Parameters()), 0);
}

TEST(MarkerTest, OwnerDataAndBlankStrings) {
  Variant::Array marker{Variant("TQueryDataSet"), Variant("p;1")};
  EXPECT_TRUE(isMarkerRequest(Variant(marker)));
  for (const Variant& other : {Variant("TQueryDataSet"), Variant(Variant::Array{Variant("tquerydataset")}),
                               Variant(Variant::Array{Variant(int32_t{1}), Variant("p")}), Variant::null(),
                               Variant(Variant::Array{})})
    EXPECT_FALSE(isMarkerRequest(other)) << other.debugString();

  auto e = [](Variant value, int32_t type) {
    return Variant(Variant::Array{Variant("@p"), std::move(value), Variant(type), Variant(int32_t{1})});
  };
  Variant params(Variant::Array{e(Variant(""), 1), e(Variant(" \t\r\n"), 1), e(Variant::null(), 1),
                                e(Variant(""), 24), e(Variant(" a "), 1), Variant("not an entry")});
  Variant changed = blankStringsAsSpace(params);
  const Variant::Array& items = changed.rawArray();
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].rawArray()[1], Variant(" ")) << i;
  EXPECT_EQ(items[3], params.rawArray()[3]) << "a wide string stays";
  EXPECT_EQ(items[4], params.rawArray()[4]);
  EXPECT_EQ(items[5], Variant("not an entry"));
  EXPECT_EQ(blankStringsAsSpace(Variant::null()), Variant::null());
}

}  // namespace
}  // namespace quill::exec
