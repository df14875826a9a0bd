/*
 * Maps type codes to printable names and builds field descriptions whose size comes from the
 * type's fixed size.
 */
#include "runtime/types.h"

#include <utility>

namespace sums {

namespace {

// Indexed by type code, so the order must follow the codes.
constexpr const char* kTypeNames[kLastTypeCode + 1] = {
    "END",     "BYTE",  "SHORT",   "USHORT",   "DATE",     "TIME",    "LONG",    "ULONG",
    "SREAL",   "REAL",  "DECIMAL", "PDECIMAL", "DUM1",     "BFLOAT4", "BFLOAT8", "ANY",
    "TEMPUFO", "(17)",  "STRING",  "CSTRING",  "PSTRING",  "MEMO",    "GROUP",   "CLASS",
    "ARRAY",   "FIELD", "QUEUE",   "BLOB",     "STACKSTR", "PICTURE", "STDNUM",
};

}  // namespace

const char* TypeName(int code) {
  // Codes outside the known range give "UNKNOWN" instead of reading past the table.
  if (!IsKnownTypeCode(code)) return "UNKNOWN";
  return kTypeNames[code];
}

FieldDescription DescribeField(std::string label, TypeCode type, uint32_t size, uint8_t places) {
  FieldDescription field;
  field.label = std::move(label);
  field.type = type;
  uint32_t fixed = FixedTypeSize(type);
  // A FixedTypeSize of 0 keeps the caller's size.
  field.size = fixed != 0 ? fixed : size;
  field.places = places;
  return field;
}

}  // namespace sums
