/*
 * Parses a data packet with pugixml into a MemoryDataSet. readPacket checks the root element, then
 * builds one Column per FIELD while adding the matching field definition, or, without METADATA,
 * builds them from caller-given definitions. Column i and field i share an index throughout.
 * Primary-key marking must follow the last field. RowReader then walks ROWDATA, turning each ROW's
 * attributes into values of its columns and appending the row with its RowState. Every format
 * violation ends in invalid, which throws QuillError with the "Invalid data packet: " prefix.
 */
#include "packet/packet_reader.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

#include "core/encoding.h"
#include "core/error.h"
#include "core/ini_file.h"
#include "packet/base64.h"
#include "packet/packet_format.h"

namespace quill::packet {
namespace {

using db::FieldType;
using db::RowState;

// Because it is noreturn, callers can end a value-returning path with it, as readPacket(const
// Variant&) does.
[[noreturn]] void invalid(std::string_view detail) {
  std::string message = "Invalid data packet: ";
  message.append(detail);
  throw QuillError(message);
}

[[noreturn]] void invalidField(std::string_view detail, std::string_view field) {
  std::string message(detail);
  message.append(" (field '").append(field).append("')");
  invalid(message);
}

// This accepts 0..INT32_MAX; a leading "+" passes, since parseInteger strips it.
bool readNonNegative(std::string_view text, int& out) {
  int64_t v = 0;
  if (!parseInteger(text, v) || v < 0 || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// A field of the packet and how its values read.
struct Column {
  std::string attrname;
  ReadFieldType type;
  // The VARIANT type that integer values are stored as, set from the field type by integerType.
  VarType intType = VarType::I4;
};

// i1 and i2 land in I2, i8 and ui4 in I8, and i4, Autoinc, ui1 and ui2 in I4.
VarType integerType(FieldType type) {
  switch (type) {
    case FieldType::ftSmallint: return VarType::I2;
    case FieldType::ftLargeint: return VarType::I8;
    default: return VarType::I4;
  }
}

// The first PARAM named exactly PROVFLAGS decides. A field without one gets
// db::kDefaultProviderFlags.
unsigned readProviderFlags(const pugi::xml_node& field, std::string_view name) {
  for (pugi::xml_node param : field.children("PARAM")) {
    if (std::strcmp(param.attribute("Name").value(), "PROVFLAGS") != 0) continue;
    int flags = 0;
    if (!readNonNegative(param.attribute("Value").value(), flags))
      invalidField("PROVFLAGS is not a number", name);
    return static_cast<unsigned>(flags);
  }
  return db::kDefaultProviderFlags;
}

// A missing fieldname falls back to attrname. A missing WIDTH or DECIMALS counts as 0.
db::FieldDef readFieldDef(const pugi::xml_node& field, Column& column) {
  pugi::xml_attribute attrname = field.attribute("attrname");
  if (!attrname) invalid("FIELD without attrname");
  db::FieldDef def;
  column.attrname = attrname.value();
  pugi::xml_attribute fieldname = field.attribute("fieldname");
  def.name = fieldname ? fieldname.value() : column.attrname;
  auto type = readFieldType(field.attribute("fieldtype").value(), field.attribute("SUBTYPE").value());
  if (!type) invalidField("unknown fieldtype", def.name);
  column.type = *type;
  column.intType = integerType(type->type);
  def.type = type->type;
  int width = 0, decimals = 0;
  if (pugi::xml_attribute a = field.attribute("WIDTH"); a && !readNonNegative(a.value(), width))
    invalidField("WIDTH is not a number", def.name);
  if (pugi::xml_attribute a = field.attribute("DECIMALS"); a && !readNonNegative(a.value(), decimals))
    invalidField("DECIMALS is not a number", def.name);
  if (type->form == ValueForm::Fixed) {
    def.precision = width;
    def.scale = decimals;
  } else if (type->form == ValueForm::Text || def.type == FieldType::ftVarBytes) {
    def.size = width / type->sizeDivisor;
  }
  // Only a value that equalsNoCase matches to "true" sets the flag; "1" does not.
  def.readOnly = equalsNoCase(field.attribute("readonly").value(), "true");
  def.required = equalsNoCase(field.attribute("required").value(), "true");
  def.providerFlags = readProviderFlags(field, def.name);
  return def;
}

// The list holds blank-separated, 1-based field numbers, so "1 3" marks the first and third
// fields. Repeated blanks give empty items, which are skipped. A repeated number is harmless
// because the flag is ORed in.
void markPrimaryKey(std::string_view list, db::MemoryDataSet& data) {
  while (!list.empty()) {
    size_t blank = list.find(' ');
    std::string_view item = list.substr(0, blank);
    list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
    if (item.empty()) continue;
    int number = 0;
    // 0, or a number past the fields added so far, is refused. This is why it runs after every
    // FIELD is read.
    if (!readNonNegative(item, number) || number < 1 || static_cast<size_t>(number) > data.fieldCount())
      invalid("PRIMARY_KEY names no field");
    data.mutableFieldDef(static_cast<size_t>(number - 1)).providerFlags |= db::pfInKey;
  }
}

Variant integerValue(std::string_view text, const Column& c, bool& ok) {
  int64_t v = 0;
  // The range comes from the FIELD spelling, not the storage type. An i1 of "200" fails although
  // I2 could hold it, and a ui4 of "-1" fails.
  ok = parseInteger(text, v) && v >= c.type.minValue && v <= c.type.maxValue;
  return ok ? Variant::integer(c.intType, v) : Variant();
}

Variant moneyValue(std::string_view text, bool& ok) {
  auto d = Decimal::parse(text);
  ok = false;
  if (!d) return Variant();
  // The value is brought to 4 decimal places, and the scaled mantissa must fit int64 to become
  // currency.
  auto scaled = d->rescale(4);
  if (!scaled || scaled->mantissa > INT64_MAX || scaled->mantissa < INT64_MIN) return Variant();
  ok = true;
  return Variant::currencyScaled(static_cast<int64_t>(scaled->mantissa));
}

// The value an attribute text stands for; ok is false when the text does
// not fit the field's form.
Variant parseValue(std::string_view text, const Column& c, bool& ok) {
  // Text is kept as pugixml gives it, with escapes already resolved, and never fails.
  ok = true;
  switch (c.type.form) {
    case ValueForm::Text: return Variant(text);
    case ValueForm::Integer: return integerValue(text, c, ok);
    case ValueForm::Boolean: {
      bool b = false;
      ok = parseBoolean(text, b);
      return Variant(b);
    }
    case ValueForm::Float: {
      double d = 0;
      ok = parseDouble(text, d);
      return Variant(d);
    }
    case ValueForm::Money: return moneyValue(text, ok);
    case ValueForm::Fixed: {
      auto d = Decimal::parse(text);
      ok = d.has_value();
      return ok ? Variant::decimal(*d) : Variant();
    }
    case ValueForm::Date: case ValueForm::Time: case ValueForm::DateTime: {
      double ole = 0;
      ok = c.type.form == ValueForm::Date   ? parsePacketDate(text, ole)
           : c.type.form == ValueForm::Time ? parsePacketTime(text, ole)
                                            : parsePacketDateTime(text, ole);
      // This is returned even when parsing failed; the caller throws on ok being false before the
      // value is used.
      return Variant::date(ole);
    }
    case ValueForm::Binary: case ValueForm::Memo: {
      Variant::Bytes bytes;
      ok = decodeBase64(text, bytes);
      if (!ok) return Variant();
      if (c.type.form == ValueForm::Binary) return Variant(std::move(bytes));
      // Memo bytes are converted from the narrow code page to UTF-8 text.
      return Variant(narrowToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
  }
  ok = false;
  return Variant();
}

// Used only in error messages. Text never fails, so the default covers Binary and Memo.
const char* formName(const Column& c) {
  switch (c.type.form) {
    case ValueForm::Integer: return "integer";
    case ValueForm::Boolean: return "boolean";
    case ValueForm::Float: case ValueForm::Money: return "r8";
    case ValueForm::Fixed: return "fixed";
    case ValueForm::Date: return "date";
    case ValueForm::Time: return "time";
    case ValueForm::DateTime: return "dateTime";
    default: return "bin.hex";
  }
}

// Reads the ROW elements into the data set.
class RowReader {
 public:
  // byName_ holds views into the attrname strings of the member columns_, which this class never
  // changes after this point. A duplicate attrname keeps its first index.
  RowReader(std::vector<Column> columns, db::MemoryDataSet& data)
      : columns_(std::move(columns)), data_(data) {
    for (size_t i = 0; i < columns_.size(); ++i) byName_.emplace(columns_[i].attrname, i);
  }

  void read(const pugi::xml_node& rowdata) {
    // Text, comments and elements other than ROW are skipped. A missing ROWDATA is an empty node,
    // so no rows are read.
    for (pugi::xml_node row = rowdata.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element || std::strcmp(row.name(), "ROW") != 0) continue;
      readRow(row);
    }
  }

 private:
  std::optional<size_t> columnOf(std::string_view attr, size_t hint) const {
    // Attributes usually come in field order.
    if (hint < columns_.size() && columns_[hint].attrname == attr) return hint;
    auto it = byName_.find(attr);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
  }

  void readRow(const pugi::xml_node& row) {
    // Every value starts Empty; what a still-Empty value means depends on the row state below.
    std::vector<Variant> values(columns_.size());
    RowState state = RowState::rsUnmodified;
    std::string_view nullFields;
    size_t hint = 0;
    for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
      std::string_view name = a.name();
      if (name == "RowState") {
        int n = 0;
        if (!readNonNegative(a.value(), n)) invalid("RowState is not a number");
        // The number is cast to RowState as it stands.
        state = static_cast<RowState>(n);
        continue;
      }
      if (name == "NULLFIELDS") {
        nullFields = a.value();
        continue;
      }
      auto column = columnOf(name, hint);
      // An attribute matching no column is ignored. If a field's attribute repeats, the last one
      // wins.
      if (!column) continue;  // not a field of this packet
      hint = *column + 1;
      const Column& c = columns_[*column];
      bool ok = false;
      values[*column] = parseValue(a.value(), c, ok);
      if (!ok) {
        std::string detail = "invalid ";
        detail.append(formName(c)).append(" value");
        invalidField(detail, data_.fieldDefs()[*column].name);
      }
    }
    // previous_ is the state of the ROW just before, so a modified row must come directly after an
    // original one. In it, missing fields stay Empty, meaning unchanged, and only NULLFIELDS sets
    // Null. Rows in every other state turn missing fields into Null and ignore NULLFIELDS.
    if (state == RowState::rsModified) {
      if (previous_ != RowState::rsOriginal)
        invalid("a modified row (RowState 8) does not follow its original (RowState 1)");
      markNulls(nullFields, values);
    } else {
      for (Variant& v : values)
        if (v.isEmpty()) v = Variant::null();
    }
    previous_ = state;
    data_.append(std::move(values), state);
  }

  // Items are attribute names separated by blanks; empty items from repeated blanks are skipped,
  // and an unknown name throws.
  void markNulls(std::string_view list, std::vector<Variant>& values) const {
    while (!list.empty()) {
      size_t blank = list.find(' ');
      std::string_view item = list.substr(0, blank);
      list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
      if (item.empty()) continue;
      auto column = columnOf(item, 0);
      if (!column) invalid("NULLFIELDS names no field");
      values[*column] = Variant::null();
    }
  }

  std::vector<Column> columns_;
  db::MemoryDataSet& data_;
  std::unordered_map<std::string_view, size_t> byName_;
  // Because this starts as rsUnmodified, a packet whose first row is a modified row fails.
  RowState previous_ = RowState::rsUnmodified;
};

// "1", or "TRUE" as equalsNoCase matches it; a missing attribute reads as empty text and gives
// false.
bool isDeltaFlag(std::string_view v) { return v == "1" || equalsNoCase(v, "TRUE"); }

}  // namespace

PacketContents readPacket(const uint8_t* data, size_t size, const std::vector<db::FieldDef>* fields) {
  pugi::xml_document doc;
  // Only parse_escapes is added to the minimal set, so references are expanded but attribute
  // whitespace is not normalized. Base64 line breaks stay in the text, and decodeBase64 skips
  // them.
  pugi::xml_parse_result parsed =
      doc.load_buffer(data, size, pugi::parse_minimal | pugi::parse_escapes, pugi::encoding_utf8);
  if (!parsed) {
    std::string detail = parsed.description();
    detail.append(" at offset ").append(std::to_string(parsed.offset));
    invalid(detail);
  }
  pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "DATAPACKET") != 0) invalid("the root element is not DATAPACKET");

  PacketContents contents;
  std::vector<Column> columns;
  pugi::xml_node metadata = root.child("METADATA");
  // METADATA takes precedence over any fields passed in. A missing PARAMS has empty attribute
  // values, which gives no delta flag and no key.
  if (metadata) {
    pugi::xml_node fieldList = metadata.child("FIELDS");
    if (!fieldList) invalid("METADATA without FIELDS");
    for (pugi::xml_node field : fieldList.children("FIELD")) {
      Column column;
      contents.data.addField(readFieldDef(field, column));
      columns.push_back(std::move(column));
    }
    pugi::xml_node params = metadata.child("PARAMS");
    contents.delta = isDeltaFlag(params.attribute("DATASET_DELTA").value());
    markPrimaryKey(params.attribute("PRIMARY_KEY").value(), contents.data);
  } else if (fields) {
    std::vector<std::string> names = attributeNames(*fields);
    for (size_t i = 0; i < fields->size(); ++i) {
      const db::FieldDef& def = (*fields)[i];
      PacketFieldType written = packetFieldType(def);
      auto type = readFieldType(written.fieldType, written.subtype ? written.subtype : "");
      contents.data.addField(def);
      columns.push_back(Column{names[i], *type, integerType(type->type)});
    }
  } else {
    invalid("no METADATA");
  }
  RowReader(std::move(columns), contents.data).read(root.child("ROWDATA"));
  // The data set is left on its first row, as PacketContents promises.
  contents.data.first();
  return contents;
}

PacketContents readPacket(const Variant& packet) {
  if (packet.type() == VarType::ByteArray) {
    const Variant::Bytes& bytes = packet.rawBytes();
    return readPacket(bytes.data(), bytes.size());
  }
  if (packet.type() == VarType::BStr) {
    const std::string& text = packet.rawString();
    // The string's bytes are handed to the parser as UTF-8 without conversion.
    return readPacket(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  invalid("not a byte array");
}

}  // namespace quill::packet
