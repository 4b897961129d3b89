#pragma once
// Binds typed C++ member functions to dispatch slots. A method of the table
// is written as an ordinary member function; its parameter types say how
// each argument travels:
//
//   const std::string&  BSTR in          std::string&   BSTR out or in/out
//   int32_t             long in (also    int32_t&       long out or in/out
//                       enums, long *)
//   bool                VARIANT_BOOL in  bool&          VARIANT_BOOL out/in-out
//   const Variant&      VARIANT in       Variant&       VARIANT out or in/out
//   OleDate             DATE in          OleDate&       DATE out
//
// and its return type is the retval (void for none). method<&T::f>()
// yields the slot and the shape that MethodTable checks against the declared
// parameters, so a table entry and its function cannot drift apart.

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/variant.h"

namespace quill::rpc {

struct OleDate {
  double value = 0;
};

// What a bound function expects at one position.
struct ArgShape {
  VarType varType;  // Empty: VARIANT
  bool byReference;  // written back (out, in/out)
  bool operator==(const ArgShape&) const = default;
};

template <class T>
struct BoundMethod {
  // args: converted to the declared types; out slots are written back.
  void (*invoke)(T& object, std::vector<Variant>& args, Variant& retval);
  std::vector<ArgShape> shape;
  bool hasRetval;
  VarType retvalType;
};

namespace detail {

template <class P>
struct Arg;

template <>
struct Arg<const std::string&> {
  static constexpr ArgShape kShape{VarType::BStr, false};
  const std::string& value;
  explicit Arg(Variant& v) : value(v.rawString()) {}
  const std::string& get() { return value; }
  void store(Variant&) {}
};
template <>
struct Arg<std::string&> {
  static constexpr ArgShape kShape{VarType::BStr, true};
  std::string value;
  explicit Arg(Variant& v) : value(v.toString()) {}
  std::string& get() { return value; }
  void store(Variant& v) { v = Variant(std::move(value)); }
};
template <>
struct Arg<int32_t> {
  static constexpr ArgShape kShape{VarType::I4, false};
  int32_t value;
  explicit Arg(Variant& v) : value(v.toInt32()) {}
  int32_t get() { return value; }
  void store(Variant&) {}
};
template <>
struct Arg<int32_t&> {
  static constexpr ArgShape kShape{VarType::I4, true};
  int32_t value;
  explicit Arg(Variant& v) : value(v.toInt32()) {}
  int32_t& get() { return value; }
  void store(Variant& v) { v = Variant(value); }
};
template <>
struct Arg<bool> {
  static constexpr ArgShape kShape{VarType::Bool, false};
  bool value;
  explicit Arg(Variant& v) : value(v.toBool()) {}
  bool get() { return value; }
  void store(Variant&) {}
};
template <>
struct Arg<bool&> {
  static constexpr ArgShape kShape{VarType::Bool, true};
  bool value;
  explicit Arg(Variant& v) : value(v.toBool()) {}
  bool& get() { return value; }
  void store(Variant& v) { v = Variant(value); }
};
template <>
struct Arg<const Variant&> {
  static constexpr ArgShape kShape{VarType::Empty, false};
  const Variant& value;
  explicit Arg(Variant& v) : value(v) {}
  const Variant& get() { return value; }
  void store(Variant&) {}
};
template <>
struct Arg<Variant&> {
  static constexpr ArgShape kShape{VarType::Empty, true};
  Variant& value;
  explicit Arg(Variant& v) : value(v) {}
  Variant& get() { return value; }
  void store(Variant&) {}
};
template <>
struct Arg<OleDate> {
  static constexpr ArgShape kShape{VarType::Date, false};
  OleDate value;
  explicit Arg(Variant& v) : value{v.toDate()} {}
  OleDate get() { return value; }
  void store(Variant&) {}
};
template <>
struct Arg<OleDate&> {
  static constexpr ArgShape kShape{VarType::Date, true};
  OleDate value;
  explicit Arg(Variant& v) : value{v.toDate()} {}
  OleDate& get() { return value; }
  void store(Variant& v) { v = Variant::date(value.value); }
};

template <class R>
struct Ret;
template <>
struct Ret<void> {
  static constexpr VarType kType = VarType::Empty;
};
template <>
struct Ret<bool> {
  static constexpr VarType kType = VarType::Bool;
  static Variant make(bool v) { return Variant(v); }
};
template <>
struct Ret<int32_t> {
  static constexpr VarType kType = VarType::I4;
  static Variant make(int32_t v) { return Variant(v); }
};
template <>
struct Ret<std::string> {
  static constexpr VarType kType = VarType::BStr;
  static Variant make(std::string v) { return Variant(std::move(v)); }
};
template <>
struct Ret<OleDate> {
  static constexpr VarType kType = VarType::Date;
  static Variant make(OleDate v) { return Variant::date(v.value); }
};
template <>
struct Ret<Variant> {
  static constexpr VarType kType = VarType::Empty;
  static Variant make(Variant v) { return v; }
};

template <class T, class R, class... P>
struct Binder {
  template <R (T::*Fn)(P...), size_t... I>
  static void call(T& object, std::vector<Variant>& args, Variant& retval, std::index_sequence<I...>) {
    std::tuple<Arg<P>...> holders(args[I]...);
    if constexpr (std::is_void_v<R>) {
      (object.*Fn)(std::get<I>(holders).get()...);
    } else {
      retval = Ret<R>::make((object.*Fn)(std::get<I>(holders).get()...));
    }
    (std::get<I>(holders).store(args[I]), ...);
  }
};

}  // namespace detail

template <auto Fn, class T, class R, class... P>
BoundMethod<T> bindWith(R (T::*)(P...)) {
  BoundMethod<T> b;
  b.invoke = [](T& object, std::vector<Variant>& args, Variant& retval) {
    detail::Binder<T, R, P...>::template call<Fn>(object, args, retval, std::index_sequence_for<P...>{});
  };
  b.shape = {detail::Arg<P>::kShape...};
  b.hasRetval = !std::is_void_v<R>;
  b.retvalType = detail::Ret<R>::kType;
  return b;
}

// The slot of a member function: method<&TQuillFzServer::GetServerVersion>().
template <auto Fn>
auto method() {
  return bindWith<Fn>(Fn);
}

}  // namespace quill::rpc
