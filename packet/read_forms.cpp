/*
 * Reads a named field of a data set's current row in one of four forms and adds the field and the
 * form to conversion errors.
 */
#include "packet/read_forms.h"

#include "core/error.h"

namespace quill::packet {
namespace {

template <typename Read>
auto readAs(const db::MemoryDataSet& table, std::string_view field, const char* form, Read read) {
  // The lookup stays outside the try, so its own not-found error reaches the caller unchanged.
  const Variant& v = table.fieldByName(field);
  try {
    return read(v);
  } catch (const QuillError& e) {
    std::string message = "Field '";
    // Gives, for example, "Field 'Qty' cannot be read as an integer: ..." and keeps the original
    // HRESULT.
    message.append(field).append("' cannot be read as ").append(form).append(": ").append(e.what());
    throw QuillError(message, e.hresult());
  }
}

}  // namespace

bool hasField(const db::MemoryDataSet& table, std::string_view field) {
  return table.findField(field).has_value();
}

int32_t readInteger(const db::MemoryDataSet& table, std::string_view field) {
  return readAs(table, field, "an integer", [](const Variant& v) { return v.toInt32(); });
}

std::string readText(const db::MemoryDataSet& table, std::string_view field) {
  return readAs(table, field, "text", [](const Variant& v) {
    // Byte arrays are taken byte for byte, with no conversion.
    if (v.type() == VarType::ByteArray) {
      const Variant::Bytes& bytes = v.rawBytes();
      return std::string(bytes.begin(), bytes.end());
    }
    return v.toString();
  });
}

double readNumber(const db::MemoryDataSet& table, std::string_view field) {
  return readAs(table, field, "a number", [](const Variant& v) { return v.toDouble(); });
}

bool readBoolean(const db::MemoryDataSet& table, std::string_view field) {
  return readAs(table, field, "a boolean", [](const Variant& v) { return v.toBool(); });
}

}  // namespace quill::packet
