// Any bytes are a safe input to the packet reader: a packet or QuillError.
// What it reads must write back into a packet that reads again to the same
// shape (a reader/writer mismatch traps).
//
//   build-fuzz/fuzz/packet/packet_reader_fuzz -max_total_time=60 -max_len=4096 WORK fuzz/packet/corpus
//
// (WORK: an empty folder that collects the inputs found.)

#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "packet/packet_reader.h"
#include "packet/packet_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quill::packet::PacketContents read;
  try {
    read = quill::packet::readPacket(data, size);
  } catch (const quill::QuillError&) {
    return 0;
  }
  std::vector<uint8_t> again = quill::packet::writeDataSetPacket(read.data, read.delta);
  quill::packet::PacketContents back = quill::packet::readPacket(again.data(), again.size());
  if (back.data.rowCount() != read.data.rowCount() || back.data.fieldCount() != read.data.fieldCount() ||
      back.delta != read.delta)
    __builtin_trap();
  for (size_t row = 0; row < read.data.rowCount(); ++row) {
    if (back.data.rowStateAt(row) != read.data.rowStateAt(row)) __builtin_trap();
    for (size_t i = 0; i < read.data.fieldCount(); ++i) {
      if (back.data.valueAt(row, i).isNull() != read.data.valueAt(row, i).isNull()) __builtin_trap();
    }
  }
  return 0;
}
