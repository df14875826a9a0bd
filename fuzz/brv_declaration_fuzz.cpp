// Stored table declarations come from data files, so decoding them must
// reject anything inconsistent without reading out of bounds, and whatever
// decodes must dump cleanly.
#include <cstddef>
#include <cstdint>

#include "data/dictionary.h"
#include "data/trace_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sums::data;
  std::vector<FieldDesc> fields;
  uint32_t record_length = 0;
  if (DecodeFieldList(data, size, &fields, &record_length) && record_length <= (1u << 20)) {
    DriverState state;
    state.fields = fields;
    std::vector<uint8_t> record(record_length, 0xA5);
    (void)RecordDumpText(state, record.data());
  }
  TableDescription description;
  if (DecodeDescription(data, size, &description) && description.record_length <= (1u << 20)) {
    auto declared = DeclaredFile::FromDescription(nullptr, description);
    if (declared) {
      DriverState state;
      state.fields = declared->fields();
      for (size_t i = 0; i < declared->key_count(); ++i) state.keys.push_back(&declared->key(i));
      (void)DeclarationDumpText(declared->file(), state, "BREVANE");
      (void)RecordDumpText(state, declared->record());
      for (size_t i = 0; i < declared->key_count(); ++i)
        (void)KeyDumpText(state, declared->key(i), declared->record());
    }
  }
  return 0;
}
