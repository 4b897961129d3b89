/*
 * Serializes a TypeLibrary into the one MessagePack map sent for `$typelib`, using the wire.h
 * encoders that append to a single string. Each method becomes a five-key map (name, dispid,
 * vtindex, params, retval). Its parameters are three-key maps, and its retval is the type name or
 * nil. Each enum maps its name to an array of [name, value] pairs.
 */
#include "rpc/type_library.h"

#include "rpc/wire.h"

namespace quill::rpc {

const char* paramDirName(ParamDir dir) {
  switch (dir) {
    case ParamDir::In: return "in";
    case ParamDir::Out: return "out";
    case ParamDir::InOut: return "inout";
    case ParamDir::InRef: return "in_ref";
  }
  // Reached only for a value outside the four enumerators, which falls back to "in".
  return "in";
}

namespace {

void encodeMethod(std::string& out, const MethodDecl& m, uint32_t vtindex) {
  encodeMapHeader(out, 5);
  encodeString(out, "name");
  encodeString(out, m.name);
  encodeString(out, "dispid");
  encodeInt(out, m.dispid);
  encodeString(out, "vtindex");
  encodeUInt(out, vtindex);
  encodeString(out, "params");
  encodeArrayHeader(out, static_cast<uint32_t>(m.params.size()));
  for (const ParamDecl& p : m.params) {
    encodeMapHeader(out, 3);
    encodeString(out, "name");
    encodeString(out, p.name);
    encodeString(out, "type");
    encodeString(out, p.type.name);
    encodeString(out, "dir");
    encodeString(out, paramDirName(p.dir));
  }
  encodeString(out, "retval");
  if (m.retval) {
    encodeString(out, m.retval->name);
  } else {
    encodeNil(out);
  }
}

}  // namespace

std::string encodeTypeLibrary(const TypeLibrary& lib) {
  std::string out;
  // Ten keys: the eight text fields below, then methods and enums. The header count must match the
  // pairs that follow it.
  encodeMapHeader(out, 10);
  const std::pair<const char*, const std::string*> texts[] = {
      {"library", &lib.library}, {"version", &lib.version}, {"libid", &lib.libid},
      {"clsid", &lib.clsid},     {"iid", &lib.iid},         {"progid", &lib.progid},
      {"coclass_help", &lib.coclassHelp}, {"interface_help", &lib.interfaceHelp}};
  for (const auto& [key, value] : texts) {
    encodeString(out, key);
    encodeString(out, *value);
  }
  encodeString(out, "methods");
  encodeArrayHeader(out, static_cast<uint32_t>(lib.methods.size()));
  // vtindex is the method's position in lib.methods, so the vector order is the vtable order.
  for (size_t i = 0; i < lib.methods.size(); ++i) encodeMethod(out, lib.methods[i], static_cast<uint32_t>(i));
  encodeString(out, "enums");
  encodeMapHeader(out, static_cast<uint32_t>(lib.enums.size()));
  for (const EnumDecl& e : lib.enums) {
    encodeString(out, e.name);
    encodeArrayHeader(out, static_cast<uint32_t>(e.members.size()));
    for (const auto& [name, value] : e.members) {
      encodeArrayHeader(out, 2);
      encodeString(out, name);
      encodeInt(out, value);
    }
  }
  return out;
}

}  // namespace quill::rpc
