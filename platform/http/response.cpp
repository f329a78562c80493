/*
 * Collects a handler's response: a status, headers and a list of body segments that are owned
 * text, borrowed bytes, file ranges or streams. The add calls keep body_size_ in step with the
 * segments; text and kept bytes also count in text_size_ and must first pass Reserve. Settle
 * charges the budget by difference, and ReserveMore drops the body when that is refused. Helpers
 * around the writer run its deferred work, write plain-text errors and pick content types and
 * status phrases.
 */
#include "platform/http/response.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <stdexcept>

#if __has_include("platform/http/sniff.h")
#include "platform/http/sniff.h"
#define PLATFORM_HTTP_HAVE_SNIFF 1
#endif

namespace platform::http {
namespace bhttp = boost::beast::http;

void ResponseWriter::WriteHeader(unsigned status) {
  if (status < 100 || status > 999) throw std::invalid_argument("invalid status code " + std::to_string(status));
  // The first status wins: a later valid one is ignored, though an invalid one still throws.
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  // Even an empty Write fixes the status at 200, so WriteHeader must come first.
  if (status_ == 0) status_ = 200;
  // Reserve is given the total text after this call, not the added bytes: with 100 held and 20 new
  // it is asked for 120.
  if (bytes.empty() || !Reserve(text_size_ + bytes.size())) return;
  // Appended to the last text; after a file range, a stream or fixed bytes in a segment of its own.
  if (segments_.empty() || !segments_.back().text_only() || !segments_.back().fixed.empty()) {
    segments_.emplace_back();
  }
  segments_.back().text.append(bytes);
  body_size_ += bytes.size();
  text_size_ += bytes.size();
}

void ResponseWriter::AddText(std::string bytes) {
  if (bytes.empty() || !Reserve(text_size_ + bytes.size())) return;
  body_size_ += bytes.size();
  text_size_ += bytes.size();
  Segment s;
  s.text = std::move(bytes);
  segments_.push_back(std::move(s));
}

// Stores only the view, so the caller must keep the bytes alive while the segment is in use. They
// count in body_size_ but not against the budget.
void ResponseWriter::AddFixed(std::string_view bytes) {
  if (bytes.empty()) return;
  body_size_ += bytes.size();
  Segment s;
  s.fixed = bytes;
  segments_.push_back(std::move(s));
}

void ResponseWriter::AddKept(std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->empty() || !Reserve(text_size_ + bytes->size())) return;
  body_size_ += bytes->size();
  text_size_ += bytes->size();
  Segment s;
  // The view is set before the pointer moves, since bytes is null afterwards; kept then holds the
  // string the view points into.
  s.fixed = *bytes;
  s.kept = std::move(bytes);
  segments_.push_back(std::move(s));
}

void ResponseWriter::AddFileRange(std::shared_ptr<File> file, uint64_t offset, uint64_t length) {
  if (!file || length == 0) return;
  // Only the body's size grows; the file is not read here and the budget is not charged.
  body_size_ += length;
  Segment s;
  s.file = std::move(file);
  s.offset = offset;
  s.length = length;
  segments_.push_back(std::move(s));
}

void ResponseWriter::AddStream(std::shared_ptr<BodyStream> stream, uint64_t length, uint64_t held) {
  if (!stream || length == 0) return;
  body_size_ += length;
  Segment s;
  s.stream = std::move(stream);
  s.length = length;
  s.held = held;
  segments_.push_back(std::move(s));
}

bool ResponseWriter::ReserveMore(uint64_t bytes) {
  if (Settle(bytes)) return true;
  // Given up: its memory goes back now.
  segments_.clear();
  // Status, headers and charged_ stay as they are; ReleaseBudget gives the charge back.
  body_size_ = text_size_ = 0;
  return false;
}

// The argument is the new total, not a change. With charged_ at 100, a total of 60 gives back 40,
// and 150 tries to take 50. A refusal leaves charged_ alone but sets over_budget_, so later calls
// fail too until ReleaseBudget. Without a budget there is nothing to charge.
bool ResponseWriter::Settle(uint64_t bytes) {
  if (over_budget_) return false;
  if (budget_ == nullptr) return true;
  if (bytes <= charged_) {
    budget_->Give(charged_ - bytes);
  } else if (!budget_->TryTake(bytes - charged_)) {
    over_budget_ = true;
    return false;
  }
  charged_ = bytes;
  return true;
}

void ResponseWriter::ReleaseBudget() {
  if (budget_ != nullptr && charged_ > 0) budget_->Give(charged_);
  charged_ = 0;
  over_budget_ = false;
}

void ResponseWriter::Hijack(HijackCallback callback) { hijack_ = std::move(callback); }

// Leaves charged_ and over_budget_ alone, so a writer that went over its budget stays refused
// until ReleaseBudget.
void ResponseWriter::Reset() {
  header_.clear();
  status_ = 0;
  segments_.clear();
  body_size_ = 0;
  text_size_ = 0;
  hijack_ = nullptr;
  aborted_ = false;
  deferred_.reset();
}

// Needs deferred_ to be set. This is an ordinary function, not a coroutine, so deferred_ is
// emptied at the call, before the returned work runs.
boost::asio::awaitable<void> ResponseWriter::TakeDeferred() {
  boost::asio::awaitable<void> rest = std::move(*deferred_);
  deferred_.reset();
  return rest;
}

void CompleteBlocking(ResponseWriter& w) {
  if (!w.deferred()) return;
  boost::asio::io_context io(1);
  std::exception_ptr fault;
  // The completion handler stores the coroutine's exception, which would be lost without the
  // rethrow below. Capturing fault by reference holds because run() executes the handler on this
  // thread, before fault goes out of scope.
  boost::asio::co_spawn(io, w.TakeDeferred(), [&fault](std::exception_ptr e) { fault = e; });
  io.run();
  if (fault) std::rethrow_exception(fault);
}

void Error(ResponseWriter& w, std::string_view text, unsigned status) {
  auto& h = w.Header();
  // A length set earlier for the intended body would not fit this text.
  h.erase(bhttp::field::content_length);
  h.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  // An earlier status stays in force, and the text below is added after any body already written.
  w.WriteHeader(status);
  std::string body;
  body.reserve(text.size() + 1);
  body.append(text);
  body.push_back('\n');
  w.Write(body);
}

#ifndef PLATFORM_HTTP_HAVE_SNIFF
namespace {
// Stand-in until the full sniffing table is in: HTML, plain text, or binary.
std::string FallbackContentType(std::string_view head) {
  size_t i = 0;
  while (i < head.size() &&
         (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r' || head[i] == '\f')) {
    ++i;
  }
  auto starts = [&](std::string_view tag) {
    if (head.size() - i < tag.size()) return false;
    for (size_t k = 0; k < tag.size(); ++k) {
      char c = head[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != tag[k]) return false;
    }
    return true;
  };
  for (std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<BODY", "<P", "<DIV", "<SCRIPT"}) {
    if (starts(tag)) return "text/html; charset=utf-8";
  }
  for (unsigned char c : head) {
    // Tab, line feed, form feed, carriage return and 0x1B pass as text, as do bytes from 0x80 up,
    // so UTF-8 is not taken for binary. An empty head ends as plain text.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}
}  // namespace
#endif

std::string ContentTypeOf(std::string_view head) {
  // Bytes after the first 512 have no effect on the type.
  if (head.size() > 512) head = head.substr(0, 512);
#ifdef PLATFORM_HTTP_HAVE_SNIFF
  return std::string(DetectContentType(head));
#else
  return FallbackContentType(head);
#endif
}

std::string_view StatusText(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // WriteHeader accepts 100 to 999, so codes such as 306 or 599 can end here; a caller must be
    // ready for an empty phrase.
    default: return {};
  }
}

}  // namespace platform::http
