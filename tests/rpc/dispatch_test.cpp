/*
 * Drives TestObject's method table through invoke with hand-built requests and reads the
 * responses. The tests cover lookup by name and by dispid, conversion of each argument to its
 * declared type, out values, error statuses and descriptions, the built-in $ping and $typelib
 * calls, and MethodTable's refusal of a binding that contradicts its declaration.
 */
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "core/error.h"
#include "rpc/method_table.h"
#include "tests/rpc/test_objects.h"

namespace quill::rpc {
namespace {

using testing::TestObject;

// Wraps the arguments in a by-name request with msgid 1. invoke fills the response in place, and a
// failure is reported in the response rather than thrown.
Response call(TestObject& object, const std::string& name, std::vector<Variant> params) {
  Request req;
  req.msgid = 1;
  req.methodName = name;
  req.params = std::move(params);
  Response resp;
  object.invoke(req, resp);
  return resp;
}

TEST(DispatchTest, FindsMethodsByNameInAnyCaseAndByDispid) {
  TestObject obj;
  // Each spelling of the name reaches the same method, 2 + 3 = 5.
  for (const char* name : {"Add", "add", "ADD"}) {
    Response r = call(obj, name, {Variant(int32_t{2}), Variant(int32_t{3})});
    ASSERT_TRUE(r.ok) << name << ": " << r.description;
    EXPECT_EQ(r.values, std::vector<Variant>{Variant(int32_t{5})});
  }
  Request byId;
  // Clearing byName makes invoke use the dispid instead, here the method at 3, which joins its two
  // strings.
  byId.byName = false;
  byId.dispid = 3;
  byId.params = {Variant("a"), Variant("b")};
  Response r;
  obj.invoke(byId, r);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values[0], Variant("ab"));
}

TEST(DispatchTest, ArgumentsAreConvertedToTheirDeclaredTypes) {
  TestObject obj;
  struct Case {
    const char* method;
    std::vector<Variant> args;
    Variant expected;
  } cases[] = {
      {"Add", {Variant(" 12 "), Variant(2.5)}, Variant(int32_t{14})},  // 2.5 rounds half to even
      {"Add", {Variant(true), Variant::null()}, Variant(int32_t{-1})},   // Null is 0
      {"Add", {Variant(int32_t{1})}, Variant(int32_t{1})},               // missing: Empty, 0
      {"Concat", {Variant(int32_t{7}), Variant::null()}, Variant("7")},
      {"Not", {Variant("false")}, Variant(true)},
      {"NextDay", {Variant("2024-01-31")}, Variant::date(45322 + 1)},
      {"Echo", {Variant::integer(VarType::UI2, 9)}, Variant::integer(VarType::UI2, 9)},  // VARIANT: as is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Response r = call(obj, c.method, c.args);
    ASSERT_TRUE(r.ok) << r.description;
    EXPECT_EQ(r.values[0], c.expected);
  }
}

TEST(DispatchTest, OutValuesComeBackInDeclaredOrderAndInRefDoesNot) {
  TestObject obj;
  // Fill's four parameters are, in order, inout text, a number, an out VARIANT and an in_ref
  // value. The "ignored" string sits in the out slot.
  Response r = call(obj, "Fill", {Variant("in"), Variant(int32_t{41}), Variant("ignored"), Variant("7")});
  ASSERT_TRUE(r.ok) << r.description;
  // The retval is Null because Fill declares no return value. The number comes back as 42 and the
  // out slot holds an array. The in_ref "7" is not returned.
  ASSERT_EQ(r.values.size(), 4u);  // retval, text, number, any
  EXPECT_TRUE(r.values[0].isNull());
  EXPECT_EQ(r.values[1], Variant("filled7"));
  EXPECT_EQ(r.values[2], Variant(int32_t{42}));
  EXPECT_EQ(r.values[3], Variant(Variant::Array{Variant(int32_t{7})}));
}

TEST(DispatchTest, DispatchErrors) {
  TestObject obj;
  struct Case {
    const char* what;
    std::string method;
    std::vector<Variant> args;
    uint32_t status;
    const char* inText;
  } cases[] = {
      {"unknown name", "Nope", {}, 0x80020006u, "Nope"},
      {"too many arguments", "Add", {Variant(int32_t{1}), Variant(int32_t{2}), Variant(int32_t{3})}, 0x8002000Eu, "Add"},
      {"text that is no number", "Add", {Variant("abc")}, 0x80020005u, "(a)"},
      {"overflow counts as a mismatch", "Add", {Variant(int64_t{1} << 40)}, 0x80020005u, "(a)"},
      {"array for a long", "Add", {Variant(Variant::Array{})}, 0x80020005u, "(a)"},
      {"error raised by the method", "Fail", {}, 0x80004005u, "Failed on purpose"},
      {"other exception", "Crash", {}, 0x8000FFFFu, "plain exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Response r = call(obj, c.method, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(static_cast<uint32_t>(r.hresult), c.status);
    EXPECT_NE(r.description.find(c.inText), std::string::npos) << r.description;
    EXPECT_EQ(r.source, TestObject::kSource);
  }
  Request byId;
  byId.byName = false;
  // An unknown dispid gets the same status as an unknown name.
  byId.dispid = 999;
  Response r;
  obj.invoke(byId, r);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), 0x80020006u);
}

TEST(DispatchTest, MapArgumentIsAMismatchUnlessItsSlotIsPureOut) {
  TestObject obj;
  Request req;
  req.methodName = "Echo";
  req.params = {Variant()};
  // badParam marks a parameter the request could not decode, such as a map. For Echo's slot 0 this
  // is a type mismatch.
  req.badParam = 0;
  req.badParamReason = "a map is no VARIANT";
  Response r;
  obj.invoke(req, r);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), 0x80020005u);

  req.methodName = "Fill";
  req.params = {Variant("x"), Variant(int32_t{1}), Variant(), Variant(int32_t{2})};
  // For Fill, slot 2 is out only, so the undecodable value is ignored and the call succeeds.
  req.badParam = 2;  // "any" is out: what came is ignored
  Response ok;
  obj.invoke(req, ok);
  EXPECT_TRUE(ok.ok) << ok.description;
}

TEST(DispatchTest, PingAndTypelib) {
  TestObject obj;
  Response ping = call(obj, "$ping", {});
  ASSERT_TRUE(ping.ok);
  // $ping answers with a single Null.
  EXPECT_EQ(ping.values, std::vector<Variant>{Variant::null()});

  Response tl = call(obj, "$typelib", {});
  ASSERT_TRUE(tl.ok);
  // $typelib returns its answer as raw packed bytes: a map holding progid, methods and enums.
  auto h = msgpack::unpack(tl.rawRetval.data(), tl.rawRetval.size());
  auto map = h.get().as<std::map<std::string, msgpack::object>>();
  EXPECT_EQ(map.at("progid").as<std::string>(), TestObject::kSource);
  auto methods = map.at("methods").as<std::vector<std::map<std::string, msgpack::object>>>();
  ASSERT_EQ(methods.size(), 12u);
  EXPECT_EQ(methods[5].at("name").as<std::string>(), "Fill");
  // Fill is the sixth entry and its vtindex is 5. Its params record the direction of each slot,
  // and its retval is nil because it has no return value.
  EXPECT_EQ(methods[5].at("vtindex").as<int>(), 5);
  auto params = methods[5].at("params").as<std::vector<std::map<std::string, std::string>>>();
  EXPECT_EQ(params[3].at("dir"), "in_ref");
  EXPECT_EQ(params[0].at("dir"), "inout");
  EXPECT_EQ(params[2].at("type"), "VARIANT");
  EXPECT_TRUE(methods[5].at("retval").is_nil());
  EXPECT_EQ(methods[0].at("retval").as<std::string>(), "long");
  auto enums = map.at("enums").as<std::map<std::string, std::vector<std::pair<std::string, int>>>>();
  // Enum members are ordered name and value pairs, so index 1 is the second member.
  EXPECT_EQ(enums.at("enColour")[1], std::make_pair(std::string("green"), 1));
}

TEST(DispatchTest, BindingThatContradictsItsDeclarationIsRefused) {
  TypeLibrary lib;
  // In turn, the declaration gives Add an out second parameter, a string second parameter, and no
  // return value. Each mismatch with the bound member makes the MethodTable constructor throw
  // logic_error. Only the matching declaration builds.
  lib.methods = {{"Add", 1, {in("a", kLong), out("b", kLong)}, kLong}};
  EXPECT_THROW(MethodTable<TestObject>(lib, {method<&TestObject::Add>()}), std::logic_error);
  lib.methods = {{"Add", 1, {in("a", kLong), in("b", kBStr)}, kLong}};
  EXPECT_THROW(MethodTable<TestObject>(lib, {method<&TestObject::Add>()}), std::logic_error);
  lib.methods = {{"Add", 1, {in("a", kLong), in("b", kLong)}, std::nullopt}};
  EXPECT_THROW(MethodTable<TestObject>(lib, {method<&TestObject::Add>()}), std::logic_error);
  lib.methods = {{"Add", 1, {in("a", kLong), in("b", kLong)}, kLong}};
  EXPECT_NO_THROW(MethodTable<TestObject>(lib, {method<&TestObject::Add>()}));
}

}  // namespace
}  // namespace quill::rpc
