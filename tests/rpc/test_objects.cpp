/*
 * Defines TestObject's static counters and gate, and builds its type library and method table once
 * each as function-local statics. library lists every method with an id, its parameter forms and
 * its return type. table pairs that library with member pointers to the same methods in the same
 * order, and TestObject::invoke dispatches each request through it.
 */
#include "tests/rpc/test_objects.h"

namespace quill::rpc::testing {

// Never reset between tests; the fixture compares live with a baseline taken in SetUp.
std::atomic<int> TestObject::live{0};
std::atomic<int> TestObject::created{0};
Gate TestObject::gate;

const TypeLibrary& TestObject::library() {
  static const TypeLibrary lib = [] {
    TypeLibrary l;
    l.library = "Test";
    l.version = "1.0";
    l.progid = kSource;
    l.methods = {
        {"Add", 1, {in("a", kLong), in("b", kLong)}, kLong},
        {"Echo", 2, {in("v", kVariantType)}, kVariantType},
        {"Concat", 3, {in("a", kBStr), in("b", kBStr)}, kBStr},
        {"Not", 4, {in("b", kBool)}, kBool},
        {"NextDay", 5, {in("d", kDate)}, kDate},
        {"Fill", 6, {inOut("text", kBStr), inOut("number", kLong), out("any", kVariantType), inRef("index", kLong)}, std::nullopt},
        {"Fail", 7, {}, std::nullopt},
        {"Crash", 8, {}, std::nullopt},
        {"Serial", 9, {}, kLong},
        {"WaitGate", 10, {}, kBool},
        {"OpenGate", 11, {}, std::nullopt},
        {"HoldText", 12, {in("text", kBStr)}, kLong},
    };
    l.enums = {{"enColour", {{"red", 0}, {"green", 1}}}};
    return l;
  }();
  return lib;
}

const MethodTable<TestObject>& TestObject::table() {
  static const MethodTable<TestObject> t(
      library(), {method<&TestObject::Add>(), method<&TestObject::Echo>(), method<&TestObject::Concat>(),
                  method<&TestObject::Not>(), method<&TestObject::NextDay>(), method<&TestObject::Fill>(),
                  method<&TestObject::Fail>(), method<&TestObject::Crash>(), method<&TestObject::Serial>(),
                  method<&TestObject::WaitGate>(), method<&TestObject::OpenGate>(),
                  method<&TestObject::HoldText>()});
  return t;
}

}  // namespace quill::rpc::testing
