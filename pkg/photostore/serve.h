#pragma once
// A photo from the bucket as the answer to a GET, as the file sender answers with a file: the
// same content type (by extension, else sniffed from the first 512 bytes), Last-Modified, the
// object's ETag, Accept-Ranges, the preconditions (304, 412) and ranges (206, multipart, 416),
// evaluated here from the object's size, date and tag, never by the store. The body is streamed
// chunk by chunk as the client takes it, never held whole.
//
// A request without Range or preconditions costs one GET, whose answer's head gives the
// validators and whose body becomes the answer's. Any other first asks with a HEAD, so a 304 or
// 412 moves no bytes, then each range is fetched as it is sent, with If-Match on the tag seen, so
// a photo replaced meanwhile cuts the answer instead of mixing two.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/s3/client.h"

namespace pkg::photostore {

// Answers r with the object at `key`, on the caller's event loop. The store's error, with nothing
// written to w, when the object cannot be read (missing: status 404; refused, the store failing
// or not answering within its time-out): the caller answers as for a file that cannot be read.
// Run after the URL checks of the file sender (platform::http::RefuseOrRedirect).
boost::asio::awaitable<std::optional<platform::s3::Error>> ServeObject(platform::http::ResponseWriter& w,
                                                                       const platform::http::Request& r,
                                                                       platform::s3::Client& bucket, std::string key);

}  // namespace pkg::photostore
