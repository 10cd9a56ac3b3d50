#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace marlune::testing {

// Local time is fixed to UTC+05:30 (no daylight saving) so that local and UTC date-times differ.
inline void useFixedLocalZone() {
  setenv("TZ", "XST-05:30", 1);
  tzset();
}

// `message` decoded from its bytes with a varint field `field` = `value` appended, the way
// a newer server's enum number arrives.
template <typename M>
M withVarint(const M& message, int field, std::uint64_t value) {
  std::string data = message.SerializeAsString();
  {
    google::protobuf::io::StringOutputStream raw(&data);
    google::protobuf::io::CodedOutputStream out(&raw);
    out.WriteTag(static_cast<std::uint32_t>(field) << 3);
    out.WriteVarint64(value);
  }
  M decoded;
  decoded.ParseFromString(data);
  return decoded;
}

}  // namespace marlune::testing
