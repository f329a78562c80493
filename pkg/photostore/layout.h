#pragma once
// Where attendance photos are kept: the photo types the route serves, each with its folder
// setting (the folders back end) and its key prefix (the bucket back end), and the names that may
// be part of a photo's path.
#include <string>
#include <string_view>

namespace pkg::photostore {

struct PhotoType {
  std::string_view name;        // typeAbsensi as the route names it: "clockin"
  std::string_view folder_key;  // the setting that names its folder: "clockInFolder"
  std::string_view prefix;      // its keys in a bucket: "selfie_attachment/"
};

// Clock-in and clock-out selfies share their folder, as they do below the document folder.
inline constexpr std::string_view kSelfiePrefix = "selfie_attachment/";
inline constexpr PhotoType kPhotoTypes[] = {
    {"clockin", "clockInFolder", kSelfiePrefix},
    {"clockout", "clockOutFolder", kSelfiePrefix},
    {"cuti", "cutiFolder", "cuti/"},
    {"ijin", "ijinFolder", "ijin/"},
};

// The type of that exact name (case-sensitive); null for any other text.
const PhotoType* FindPhotoType(std::string_view name);

// Whether a path segment (a month folder, a file name) can name part of a stored photo: 1 to 255
// bytes, neither "." nor "..", without "/", "\", control characters or DEL. A segment that fails
// names no photo, so nothing is asked of a store for it.
bool PlainName(std::string_view segment);

// The key of a photo in a bucket: the type's prefix, the sub-folder, "/" and the name.
std::string ObjectKey(const PhotoType& type, std::string_view subfolder, std::string_view name);

}  // namespace pkg::photostore
