#pragma once
// The static file sender: one file as the answer to a GET or HEAD, with its content type,
// modification time, conditional requests and byte ranges. The body is never read into memory:
// it goes out as file ranges that the server streams.
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/file.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

// Whether a slash- or backslash-separated path has an element that is exactly "..".
bool ContainsDotDot(std::string_view path);

// Opens a path for reading without blocking on special files (a FIFO, say): the file, or the errno.
OpenedFile OpenForSending(const std::string& path);

// The checks on the request's URL that come before any file is touched: 400 "invalid URL path"
// for a ".." element, 301 to "./" for a path ending in "/index.html". True when they answered.
bool RefuseOrRedirect(ResponseWriter& w, const Request& r);

// Whether an open file is a regular file (not a folder, device, FIFO or socket).
bool IsRegularFile(const File& file);

// Answers r with the file at path:
// - 400 "invalid URL path" when r's decoded URL path has a ".." element (whatever path is);
// - 301 to "./" (plus "?" and the query) when r's URL path ends in "/index.html";
// - 404 / 403 / 500 plain-text answers when the file cannot be opened (missing, denied, other);
// - a directory: 301 to the last element of r's URL path plus "/" when that path does not end in
//   "/", else its index.html when there is one, else 404; other non-regular files: 403;
// - otherwise the content as ServeContent sends it.
void ServeFile(ResponseWriter& w, const Request& r, const std::string& path);

// As ServeFile, for a file that the caller has already opened at path with OpenForSending.
void ServeFile(ResponseWriter& w, const Request& r, const std::string& path, std::shared_ptr<File> file);

// Answers r with an open regular file: Content-Type (kept when the handler set one, else from
// the extension of name, else sniffed from the first 512 bytes), Last-Modified, Accept-Ranges,
// the preconditions (304, 412), and ranges (206 single or multipart/byteranges, 416 when no
// range overlaps or the header is malformed). A HEAD answer gets the same head; the server
// sends no body for HEAD.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, const std::shared_ptr<File>& file);

}  // namespace platform::http
