/*
 * Builds a data packet as XML text in a chunked output buffer and returns it as one byte vector.
 * PacketWriter::Impl writes the declaration, DATAPACKET and optional METADATA when it is
 * constructed, then one ROW element per writeRow call. finish() closes ROWDATA and DATAPACKET,
 * after which the writer refuses further rows. Each value is formatted straight into space
 * reserved with room() and claimed with commit(), in the way its field's ValueForm chooses, and a
 * formatting failure is rethrown with the field name. writePacket and writeDataSetPacket drive a
 * writer over a cursor or over an in-memory data set.
 */
#include "packet/packet_writer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/encoding.h"
#include "core/error.h"
#include "core/ole_date.h"
#include "packet/base64.h"
#include "packet/packet_format.h"

namespace quill::packet {
namespace {

// The growing output, in chunks so that growing never copies or clears
// what is written; take() joins them into the one byte vector. Past the
// first few hundred KiB the chunks are mapped from the system and given
// back piece by piece as they are copied, so joining a large packet holds
// about one packet, not two.
class OutBuffer {
 public:
  // Returns a pointer to at least n free bytes. When the current chunk has fewer, a new chunk
  // starts and the old chunk's tail stays unused.
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - next_) < n) grow(n);
    return next_;
  }
  // Claims the bytes up to end. end must lie inside the space returned by the last room() call,
  // with no other append in between.
  void commit(char* end) { next_ = end; }
  void append(std::string_view s) {
    if (s.empty()) return;
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    next_ = p + s.size();
  }
  void append(char c) {
    char* p = room(1);
    *p = c;
    next_ = p + 1;
  }
  // Copies the used bytes of every chunk, in order, into one vector sized up front, releasing each
  // chunk once it is copied. The buffer is then empty, so later appends start again from a 16 KiB
  // chunk.
  std::vector<uint8_t> take() {
    closeChunk();
    size_t total = 0;
    for (const Chunk& c : chunks_) total += c.used;
    std::vector<uint8_t> bytes;
    bytes.reserve(total);
    for (Chunk& c : chunks_) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(c.data);
      for (size_t done = 0; done < c.used;) {
        // Copies in 256 KiB slices so a mapped chunk's pages can be given back while the rest of
        // it is still being copied.
        size_t n = std::min(c.used - done, kGiveBackStep);
        bytes.insert(bytes.end(), p + done, p + done + n);
        done += n;
        c.giveBack(done);
      }
      c.release();
    }
    chunks_.clear();
    next_ = end_ = nullptr;
    return bytes;
  }

 private:
  // Small packets stay small (16 to 128 KiB from the heap); larger ones grow
  // in mapped steps from 1 MiB doubling to 8 MiB, whose pages are taken as
  // they are written.
  static constexpr size_t kFirstChunk = 16 * 1024;
  static constexpr size_t kHeapChunks = 4;
  static constexpr size_t kFirstMapped = 1 << 20;
  static constexpr size_t kLargestMapped = 8 << 20;
  static constexpr size_t kGiveBackStep = 256 << 10;

  // Owns one block of storage, either from new[] or from an anonymous private mapping. It is
  // move-only, so the vector can relocate it without freeing or copying the block.
  class Chunk {
   public:
    Chunk(size_t size, bool mapped) : size_(size), mapped_(mapped) {
      if (mapped_) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mapping is reported the same way as a failed new.
        if (p == MAP_FAILED) throw std::bad_alloc();
        data = static_cast<char*>(p);
      } else {
        data = new char[size_];
      }
    }
    ~Chunk() { release(); }
    // The block pointer moves with the object and the source is emptied, so the source's
    // destructor frees nothing. next_ and end_ stay valid when chunks_ reallocates.
    Chunk(Chunk&& o) noexcept : data(o.data), used(o.used), size_(o.size_), mapped_(o.mapped_), given_(o.given_) {
      o.data = nullptr;
    }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    Chunk& operator=(Chunk&&) = delete;
    // The first `copied` bytes are no longer needed: a mapped chunk gives
    // their whole pages back.
    void giveBack(size_t copied) {
      if (!mapped_) return;
      // Rounds down to whole 4 KiB pages. After 300000 bytes are copied, the first 299008 (73
      // pages) are given back and the partly copied page stays.
      size_t pages = copied & ~(size_t{4096} - 1);
      // given_ remembers what was already advised, so each page range is advised only once.
      if (pages > given_) {
        madvise(data + given_, pages - given_, MADV_DONTNEED);
        given_ = pages;
      }
    }
    // Can be called twice: take() releases each chunk after copying it, and the destructor then
    // finds data null.
    void release() {
      if (!data) return;
      if (mapped_)
        munmap(data, size_);
      else
        delete[] data;
      data = nullptr;
    }

    char* data = nullptr;
    size_t used = 0;

   private:
    size_t size_;
    bool mapped_;
    size_t given_ = 0;
  };

  void closeChunk() {
    // Records how far the current chunk was written. grow() and take() call it before leaving the
    // chunk or reading used.
    if (!chunks_.empty()) chunks_.back().used = static_cast<size_t>(next_ - chunks_.back().data);
  }
  void grow(size_t n) {
    closeChunk();
    // The first four chunks come from the heap at 16, 32, 64 and 128 KiB. The fifth onward are
    // mapped at 1, 2 and 4 MiB, then 8 MiB each.
    bool mapped = chunks_.size() >= kHeapChunks;
    size_t size = mapped ? std::min(kFirstMapped << std::min<size_t>(chunks_.size() - kHeapChunks, 3), kLargestMapped)
                         : kFirstChunk << chunks_.size();
    // A request larger than the step gets a chunk of its own size, so the space room(n) returns
    // always fits n bytes.
    size = std::max(size, n);
    chunks_.emplace_back(size, mapped);
    next_ = chunks_.back().data;
    end_ = next_ + size;
  }

  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// Characters an attribute value writes as character references.
struct EscapeTable {
  bool v[256];
  constexpr EscapeTable() : v() {
    // Control characters 0x00 to 0x1F are escaped. Bytes 0x80 and above pass through, so UTF-8
    // sequences stay whole.
    for (int c = 0; c < 0x20; ++c) v[c] = true;
    for (unsigned char c : {'<', '>', '&', '"', '\''}) v[c] = true;
  }
};
constexpr EscapeTable kEscape;

// Copies each run of plain characters in one append and writes each escaped character as a decimal
// reference. For example, '<' (60) becomes &#60; and a tab (9) becomes &#9;.
void appendEscaped(OutBuffer& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t run = pos;
    while (run < text.size() && !kEscape.v[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.substr(pos, run - pos));
    if (run == text.size()) break;
    // The longest reference, with two digits, is five bytes, so six leaves room.
    char* p = out.room(6);
    unsigned c = static_cast<unsigned char>(text[run]);
    *p++ = '&';
    *p++ = '#';
    if (c >= 10) *p++ = static_cast<char>('0' + c / 10);
    *p++ = static_cast<char>('0' + c % 10);
    *p++ = ';';
    out.commit(p);
    pos = run + 1;
  }
}

void appendAttribute(OutBuffer& out, std::string_view name, std::string_view value) {
  out.append(' ');
  out.append(name);
  out.append("=\"");
  appendEscaped(out, value);
  out.append('"');
}

// Formats in place into room sized for the longest integer text and claims only the characters
// written.
void appendNumber(OutBuffer& out, int64_t value) {
  char* p = out.room(kMaxNumberText);
  out.commit(formatInteger(p, value));
}

[[noreturn]] void notFinite() { throw QuillError("Invalid floating point value"); }

// Reserves the exact Base64 length and encodes straight into the buffer.
void appendBytes(OutBuffer& out, const uint8_t* data, size_t size) {
  char* p = out.room(base64Length(size));
  out.commit(encodeBase64(data, size, p));
}

void appendDateForm(OutBuffer& out, ValueForm form, const Variant& v) {
  // A Date variant is already an OLE date and other types are converted. A date outside the OLE
  // range fails.
  double ole = v.type() == VarType::Date ? v.rawDouble() : v.toDate();
  if (!oleDateInRange(ole)) throw QuillError("Date value out of range");
  DateTime dt = fromOleDate(ole);
  char* p = out.room(kMaxNumberText);
  if (form == ValueForm::Date) {
    p = formatPacketDate(p, dt);
  } else if (form == ValueForm::Time) {
    p = formatPacketTime(p, dt);
  } else {
    p = formatPacketDateTime(p, dt);
  }
  out.commit(p);
}

// Decimal and currency values are formatted exactly from their raw values. R8 and R4 go through
// the plain double format, and NaN or infinity fails. Any other type is converted to decimal
// first.
void appendFixed(OutBuffer& out, const Variant& v) {
  switch (v.type()) {
    case VarType::Decimal: {
      char* p = out.room(kMaxNumberText);
      out.commit(formatDecimal(p, v.rawDecimal()));
      return;
    }
    case VarType::R8: case VarType::R4: {
      double d = v.rawDouble();
      if (!std::isfinite(d)) notFinite();
      char* p = out.room(kMaxPlainDoubleText);
      out.commit(formatPlainDouble(p, d));
      return;
    }
    case VarType::CY: {
      char* p = out.room(kMaxNumberText);
      out.commit(formatCurrency(p, v.rawInt()));
      return;
    }
    default: {
      char* p = out.room(kMaxNumberText);
      out.commit(formatDecimal(p, v.toDecimal()));
    }
  }
}

// The text of a non-null value in the form of its field.
void appendValue(OutBuffer& out, ValueForm form, const Variant& v) {
  switch (form) {
    case ValueForm::Text:
      // A BStr is used as stored; other types go through a converted string.
      appendEscaped(out, v.type() == VarType::BStr ? std::string_view(v.rawString())
                                                   : std::string_view(v.toString()));
      return;
    case ValueForm::Integer:
      // UI8 is formatted as unsigned so values above the int64 range keep their digits. Integral
      // types use their raw value and others are converted.
      if (v.type() == VarType::UI8) {
        char* p = out.room(kMaxNumberText);
        out.commit(formatUnsigned(p, v.rawUInt64()));
      } else {
        appendNumber(out, v.isIntegral() ? v.rawInt() : v.toInt64());
      }
      return;
    case ValueForm::Boolean:
      out.append((v.type() == VarType::Bool ? v.rawBool() : v.toBool()) ? "TRUE" : "FALSE");
      return;
    case ValueForm::Float: case ValueForm::Money: {
      // Money given as CY keeps its exact currency form. Every other Float or Money value goes
      // through double, and NaN or infinity fails.
      if (form == ValueForm::Money && v.type() == VarType::CY) {
        char* p = out.room(kMaxNumberText);
        out.commit(formatCurrency(p, v.rawInt()));
        return;
      }
      double d = v.type() == VarType::R8 ? v.rawDouble() : v.toDouble();
      if (!std::isfinite(d)) notFinite();
      char* p = out.room(kMaxNumberText);
      out.commit(formatDouble(p, d));
      return;
    }
    case ValueForm::Fixed:
      appendFixed(out, v);
      return;
    case ValueForm::Date: case ValueForm::Time: case ValueForm::DateTime:
      appendDateForm(out, form, v);
      return;
    case ValueForm::Binary: case ValueForm::Memo:
      if (v.type() == VarType::BStr) {
        // Memo text is converted from UTF-8 to the narrow code page before encoding, while Binary
        // text is encoded byte for byte.
        std::string text = form == ValueForm::Memo ? utf8ToNarrow(v.rawString()) : v.rawString();
        appendBytes(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      } else {
        const Variant::Bytes& bytes = v.rawBytes();
        appendBytes(out, bytes.data(), bytes.size());
      }
      return;
  }
}

}  // namespace

// Holds the output buffer, the per-column data prepared in advance and the finished flag behind
// PacketWriter.
class PacketWriter::Impl {
 public:
  Impl(const std::vector<db::FieldDef>& fields, bool metadata, bool delta);

  template <typename ValueAt>
  void writeRow(const ValueAt& valueAt, db::RowState state);
  std::vector<uint8_t> finish();

 private:
  // Per-column data prepared once, so each value needs only an append of its prefix. The views
  // point into attrnames_ and fieldNames_.
  struct Column {
    std::string prefix;  // ` attrname="`
    std::string_view attrname;
    std::string_view fieldName;
    ValueForm form;
  };

  void writeMetadata(const std::vector<db::FieldDef>& fields, const std::vector<PacketFieldType>& types);
  template <typename ValueAt>
  void writeNullFields(const ValueAt& valueAt);

  OutBuffer out_;
  // These vectors own the strings that columns_ views, so they must not change after construction.
  std::vector<std::string> attrnames_;
  std::vector<std::string> fieldNames_;
  std::vector<Column> columns_;
  bool delta_;
  bool finished_ = false;
};

PacketWriter::Impl::Impl(const std::vector<db::FieldDef>& fields, bool metadata, bool delta)
    : attrnames_(attributeNames(fields)), delta_(delta) {
  std::vector<PacketFieldType> types;
  types.reserve(fields.size());
  for (const db::FieldDef& def : fields) {
    types.push_back(packetFieldType(def));
    fieldNames_.push_back(def.name);
  }
  // Columns are built only after fieldNames_ is complete, so no later push_back can move the
  // strings the views point at.
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string prefix = " ";
    prefix.append(attrnames_[i]).append("=\"");
    columns_.push_back(Column{std::move(prefix), attrnames_[i], fieldNames_[i], types[i].form});
  }
  out_.append(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><DATAPACKET Version="2.0">)");
  // A delta always carries METADATA, since DATASET_DELTA is written there.
  if (metadata || delta) writeMetadata(fields, types);
  out_.append("<ROWDATA>");
}

void PacketWriter::Impl::writeMetadata(const std::vector<db::FieldDef>& fields,
                                       const std::vector<PacketFieldType>& types) {
  out_.append("<METADATA><FIELDS>");
  std::string primaryKey;
  for (size_t i = 0; i < fields.size(); ++i) {
    const db::FieldDef& def = fields[i];
    const PacketFieldType& t = types[i];
    out_.append("<FIELD");
    appendAttribute(out_, "attrname", attrnames_[i]);
    // fieldname is written only when the attribute name differs from the field name.
    if (attrnames_[i] != def.name) appendAttribute(out_, "fieldname", def.name);
    appendAttribute(out_, "fieldtype", t.fieldType);
    if (t.decimals > 0) appendAttribute(out_, "DECIMALS", std::to_string(t.decimals));
    if (t.width > 0) appendAttribute(out_, "WIDTH", std::to_string(t.width));
    if (t.subtype) appendAttribute(out_, "SUBTYPE", t.subtype);
    if (def.readOnly || t.readOnly) appendAttribute(out_, "readonly", "true");
    if (def.required) appendAttribute(out_, "required", "true");
    // Non-default provider flags turn FIELD into an open element holding a PROVFLAGS PARAM.
    // Default flags close it empty.
    if (def.providerFlags != db::kDefaultProviderFlags) {
      out_.append("><PARAM Name=\"PROVFLAGS\" Value=\"");
      appendNumber(out_, def.providerFlags);
      out_.append("\" Type=\"i4\" Roundtrip=\"True\"/></FIELD>");
    } else {
      out_.append("/>");
    }
    // Key fields are listed by 1-based position, separated by spaces: keys at indexes 0 and 2 give
    // PRIMARY_KEY="1 3".
    if (def.providerFlags & db::pfInKey) {
      if (!primaryKey.empty()) primaryKey.push_back(' ');
      primaryKey.append(std::to_string(i + 1));
    }
  }
  out_.append("</FIELDS><PARAMS");
  if (delta_) appendAttribute(out_, "DATASET_DELTA", "1");
  if (!primaryKey.empty()) appendAttribute(out_, "PRIMARY_KEY", primaryKey);
  appendAttribute(out_, "LCID", std::to_string(kPacketLcid));
  out_.append("/></METADATA>");
}

template <typename ValueAt>
void PacketWriter::Impl::writeNullFields(const ValueAt& valueAt) {
  bool any = false;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!valueAt(i).isNull()) continue;
    // Opens the attribute at the first null and separates later names with a space, so nulls in B
    // and C give NULLFIELDS="B C".
    out_.append(any ? " " : " NULLFIELDS=\"");
    out_.append(columns_[i].attrname);
    any = true;
  }
  if (any) out_.append('"');
}

template <typename ValueAt>
void PacketWriter::Impl::writeRow(const ValueAt& valueAt, db::RowState state) {
  if (finished_) throw QuillError("The data packet is already finished");
  out_.append("<ROW");
  // RowState is written as the enum's integer value.
  if (delta_ || state != db::RowState::rsUnmodified) {
    out_.append(" RowState=\"");
    appendNumber(out_, static_cast<int>(state));
    out_.append('"');
  }
  // Only modified rows list their nulls, and they come before the value attributes.
  if (state == db::RowState::rsModified) writeNullFields(valueAt);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Variant& v = valueAt(i);
    // Empty and Null values get no attribute in any row.
    if (v.isEmptyOrNull()) continue;
    const Column& column = columns_[i];
    out_.append(column.prefix);
    // Formatting errors are rethrown as "Field 'name': message" with the same HRESULT.
    try {
      appendValue(out_, column.form, v);
    } catch (const QuillError& e) {
      std::string message = "Field '";
      message.append(column.fieldName).append("': ").append(e.what());
      throw QuillError(message, e.hresult());
    }
    out_.append('"');
  }
  out_.append("/>");
}

std::vector<uint8_t> PacketWriter::Impl::finish() {
  if (finished_) throw QuillError("The data packet is already finished");
  // Set before closing, so a second finish() or a later writeRow() throws instead of writing into
  // an emptied buffer.
  finished_ = true;
  out_.append("</ROWDATA></DATAPACKET>");
  return out_.take();
}

PacketWriter::PacketWriter(const std::vector<db::FieldDef>& fields, bool metadata, bool delta)
    : impl_(std::make_unique<Impl>(fields, metadata, delta)) {}

PacketWriter::~PacketWriter() = default;

void PacketWriter::writeRow(const db::RowCursor& cursor, db::RowState state) {
  impl_->writeRow([&cursor](size_t i) -> const Variant& { return cursor.value(i); }, state);
}

void PacketWriter::writeRow(const std::vector<Variant>& values, db::RowState state) {
  // Positions past the end of the vector read as Null. A short vector therefore leaves its
  // trailing fields out, or lists them in NULLFIELDS for a modified row.
  static const Variant kNull = Variant::null();
  impl_->writeRow(
      [&values](size_t i) -> const Variant& { return i < values.size() ? values[i] : kNull; },
      state);
}

int64_t PacketWriter::writeRows(db::RowCursor& cursor, int64_t limit) {
  int64_t written = 0;
  // Each pass writes the current row and then advances. A limit of 0 writes nothing and leaves the
  // cursor where it stands.
  for (; !cursor.eof() && (limit < 0 || written < limit); cursor.next()) {
    writeRow(cursor);
    ++written;
  }
  return written;
}

std::vector<uint8_t> PacketWriter::finish() { return impl_->finish(); }

std::vector<uint8_t> writePacket(db::RowCursor& cursor, const WriteOptions& options,
                                 int64_t* rowsWritten) {
  // Never a delta, so rows are written without RowState.
  PacketWriter writer(cursor.fieldDefs(), options.metadata);
  int64_t n = writer.writeRows(cursor, options.rowLimit);
  if (rowsWritten) *rowsWritten = n;
  return writer.finish();
}

std::vector<uint8_t> writeDataSetPacket(const db::MemoryDataSet& set, bool delta) {
  // METADATA is always written, and each row carries its own state.
  PacketWriter writer(set.fieldDefs(), true, delta);
  for (size_t row = 0; row < set.rowCount(); ++row)
    writer.writeRow(set.rowValues(row), set.rowStateAt(row));
  return writer.finish();
}

}  // namespace quill::packet
