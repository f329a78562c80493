// The object store's XML answers: the pull reader on its own, then the error and list readers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/s3/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  namespace d = platform::s3::detail;
  d::XmlReader reader(in);
  size_t events = 0, depth = 0;
  while (true) {
    d::XmlReader::Event e = reader.Next();
    // Each event consumes input, so a document ends within as many events as it has bytes
    // (plus the end of a self-closing element and the final one).
    if (++events > size + 2) std::abort();
    if (e.kind == d::XmlReader::Event::Kind::kStart) {
      if (++depth > d::XmlReader::kMaxDepth) std::abort();
    } else if (e.kind == d::XmlReader::Event::Kind::kEnd) {
      if (depth-- == 0) std::abort();
    } else if (e.kind == d::XmlReader::Event::Kind::kDone) {
      if (depth != 0) std::abort();
      break;
    } else if (e.kind == d::XmlReader::Event::Kind::kError) {
      break;
    }
  }
  (void)d::ParseErrorBody(in);
  (void)d::ParseListBody(in);
  return 0;
}
