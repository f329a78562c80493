/*
 * Stateless lookup and string checks; the pointers handed out point into a constant table and stay
 * valid for the program's life.
 */
#include "pkg/photostore/layout.h"

namespace pkg::photostore {

const PhotoType* FindPhotoType(std::string_view name) {
  for (const PhotoType& t : kPhotoTypes) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

bool PlainName(std::string_view segment) {
  if (segment.empty() || segment.size() > 255 || segment == "." || segment == "..") return false;
  for (char ch : segment) {
    // Where char is signed, UTF-8 bytes from 0x80 up would otherwise compare below 0x20 and be
    // refused.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string ObjectKey(const PhotoType& type, std::string_view subfolder, std::string_view name) {
  std::string key;
  key.reserve(type.prefix.size() + subfolder.size() + 1 + name.size());
  // Each prefix in the table already ends in "/": "cuti/", "05" and "a.jpg" give "cuti/05/a.jpg".
  key.append(type.prefix).append(subfolder).append("/").append(name);
  return key;
}

}  // namespace pkg::photostore
