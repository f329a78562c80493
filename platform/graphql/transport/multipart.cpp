/*
 * Reads a multipart form body that carries a GraphQL operation and its files. MultipartReader
 * walks the body front to back, shrinking data_ as it goes, and NextPart hands out one Part at a
 * time whose body is a view into the caller's bytes. ReadMultipart drives it in a fixed order: the
 * first part fills the parameters, the second is decoded into names and paths, and each later part
 * is stored as an Upload and described in the variables by Place. Temporary files belong to
 * Uploads, whose destructor unlinks them.
 */
#include "platform/graphql/transport/multipart.h"

#include <unistd.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/encoding/ascii.h"
#include "platform/encoding/shorten.h"

namespace platform::graphql::transport {

namespace {

using platform::encoding::EqualFold;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A line ending at "\n" (an optional "\r" before it dropped); none when there is no line end.
std::optional<std::string_view> Line(std::string_view& s) {
  size_t nl = s.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = s.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  s.remove_prefix(nl + 1);
  return line;
}

// Whether line is the boundary line (trailing spaces allowed); sets final for "--boundary--".
bool IsBoundaryLine(std::string_view line, std::string_view dash_boundary, bool& final) {
  if (line.substr(0, dash_boundary.size()) != dash_boundary) return false;
  // With boundary "X", the line "--X-- " leaves "-- ", so final is set and the remaining space
  // trims to nothing. "--XY" leaves "Y" and is no boundary line.
  std::string_view rest = line.substr(dash_boundary.size());
  final = rest.substr(0, 2) == "--";
  if (final) rest.remove_prefix(2);
  return Trim(rest).empty();
}

}  // namespace

MultipartReader::MultipartReader(std::string_view data, std::string boundary)
    : data_(data), dash_boundary_("--" + boundary) {}

// Once started_ is set, a call that follows kPart finds data_ at the first header line of the next
// part. done_ turns later calls into kEnd. After kError the position is wherever reading stopped,
// so the caller has to give up, as ReadMultipart does.
MultipartReader::Next MultipartReader::NextPart(Part& part) {
  if (done_) return Next::kEnd;
  if (!started_) {
    // Skip the preamble up to the first boundary line.
    for (;;) {
      std::optional<std::string_view> line = Line(data_);
      if (!line) return Next::kError;
      bool final = false;
      if (IsBoundaryLine(*line, dash_boundary_, final)) {
        started_ = true;
        if (final) {
          done_ = true;
          return Next::kEnd;
        }
        break;
      }
    }
  }
  // The caller passes the same Part again, so without this reset a part lacking a header would
  // keep the name or type of the one before.
  part = Part{};
  // Header lines up to an empty line.
  for (;;) {
    std::optional<std::string_view> line = Line(data_);
    if (!line) return Next::kError;
    if (line->empty()) break;
    size_t colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return Next::kError;
    std::string_view name = line->substr(0, colon);
    std::string_view value = Trim(line->substr(colon + 1));
    if (EqualFold(name, "content-disposition")) {
      // "form-data; name=..." parsed with the media type grammar under a dummy main type.
      std::optional<MediaType> disp = ParseMediaType("x/" + std::string(value));
      if (!disp || disp->type != "x/form-data") {
        // Not form data: the part has no form name.
        continue;
      }
      if (const std::string* n = disp->Param("name")) part.name = *n;
      if (const std::string* f = disp->Param("filename")) part.filename = *f;
    } else if (EqualFold(name, "content-type")) {
      part.content_type = std::string(value);
    }
  }
  // The body runs to the next delimiter: line end, "--", boundary.
  std::string delimiter = "\n" + dash_boundary_;
  size_t from = 0;
  for (;;) {
    size_t at = data_.find(delimiter, from);
    if (at == std::string_view::npos) return Next::kError;
    std::string_view after = data_.substr(at + delimiter.size());
    std::string_view probe = after;
    std::optional<std::string_view> rest = Line(probe);
    std::string_view tail = rest ? *rest : after;
    // For boundary "X", a body holding "\n--XY" gives the tail "Y", which is not blank, so the
    // search goes on one byte later. "\n--X--" gives "--", the closing delimiter.
    bool final = tail.substr(0, 2) == "--";
    std::string_view trailing = final ? tail.substr(2) : tail;
    if (!Trim(trailing).empty()) {
      from = at + 1;  // the boundary text inside the body, not a delimiter
      continue;
    }
    // The closing delimiter may be the last bytes of the data, but a plain one needs its line end
    // because another part has to follow.
    if (!rest && !final) return Next::kError;  // the delimiter line never ends
    size_t end = at;
    // The line break before the delimiter is not content: "abc\r\n--X" yields the body "abc".
    if (end > 0 && data_[end - 1] == '\r') --end;
    part.body = data_.substr(0, end);
    data_ = rest ? probe : std::string_view{};
    // The last part is still returned as kPart; the next call reports kEnd.
    if (final) done_ = true;
    return Next::kPart;
  }
}

Uploads::~Uploads() {
  for (const auto& f : files) {
    if (!f->temp_path.empty()) ::unlink(f->temp_path.c_str());
  }
}

namespace {

// map: an object from part names to lists of path texts.
bool DecodeMap(std::string_view text, std::vector<std::pair<std::string, std::vector<std::string>>>& out) {
  JsonParseResult parsed = ParseJsonKeepingNumbers(text);
  if (parsed.error) return false;
  if (parsed.value.IsNull()) return true;
  const JsonObject* o = parsed.value.AsObject();
  if (o == nullptr) return false;
  for (const JsonMember& m : *o) {
    std::vector<std::string> paths;
    // A null list becomes an empty one, which ReadMultipart refuses once the part of that name
    // turns up.
    if (!m.value.IsNull()) {
      const JsonArray* a = m.value.AsArray();
      if (a == nullptr) return false;
      for (const JsonValue& p : *a) {
        const std::string* s = p.AsString();
        if (s == nullptr) return false;
        paths.push_back(*s);
      }
    }
    out.emplace_back(m.key, std::move(paths));
  }
  return true;
}

// Places value at a "variables.a.0.b" path; false when the path leads nowhere.
bool Place(JsonObject& variables, std::string_view path, const JsonValue& value) {
  std::string_view rest = path.substr(std::string_view("variables.").size());
  // Wrapping the variables lets the walk treat the root like a nested value. They are moved back
  // on failure too, and since a path replaces or adds values below the root, the root is still an
  // object then.
  JsonValue root(std::move(variables));
  JsonValue* at = &root;
  bool ok = true;
  while (ok) {
    size_t dot = rest.find('.');
    std::string_view step = rest.substr(0, dot);
    bool last = dot == std::string_view::npos;
    // A step of digits indexes an array and nothing else, so "0" fails on an object. In
    // "variables.files.1", "files" is looked up as a member and 1 has to be an existing element,
    // as arrays are not grown.
    bool numeric = !step.empty();
    size_t index = 0;
    for (char c : step) {
      // The bound is tested before multiplying, so a long run of digits cannot overflow a 64-bit
      // index; such a step is then taken as a member name.
      if (c < '0' || c > '9' || index > (1u << 30)) {
        numeric = false;
        break;
      }
      index = index * 10 + static_cast<size_t>(c - '0');
    }
    JsonValue* next = nullptr;
    if (numeric) {
      JsonArray* a = at->AsArray();
      if (a == nullptr || index >= a->size()) {
        ok = false;
        break;
      }
      next = &(*a)[index];
    } else {
      JsonObject* o = at->AsObject();
      if (o == nullptr) {
        ok = false;
        break;
      }
      for (JsonMember& m : *o) {
        if (m.key == step) next = &m.value;
      }
      if (next == nullptr) {
        // A missing member is created for the last step alone; a gap earlier in the path fails.
        if (!last) {
          ok = false;
          break;
        }
        o->push_back(JsonMember{std::string(step), JsonValue()});
        next = &o->back().value;
      }
    }
    if (last) {
      *next = value;
      break;
    }
    at = next;
    rest = rest.substr(dot + 1);
  }
  variables = std::move(*root.AsObject());
  return ok;
}

}  // namespace

bool DeclaredOverUploadLimit(std::string_view method, std::string_view content_type, std::string_view content_length) {
  if (method != "POST" || content_length.empty()) return false;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(content_length.data(), content_length.data() + content_length.size(), n);
  // A length of 33554432 still passes and 33554433 is over. Text that is not wholly a decimal
  // number gives false, leaving the request to the normal path.
  if (ec != std::errc() || ptr != content_length.data() + content_length.size() || n <= kMaxUploadSize) return false;
  std::optional<MediaType> mt = ParseMediaType(content_type);
  return mt && mt->type == "multipart/form-data";
}

// A failure may come after params is partly filled and some files are stored, so the caller has to
// drop both, not go on with them.
std::optional<MultipartFailure> ReadMultipart(const MultipartInput& in, RawParams& params, Uploads& uploads) {
  if (in.content_length && *in.content_length > kMaxUploadSize) {
    return MultipartFailure{200, "failed to parse multipart form, request body too large"};
  }
  std::optional<MediaType> mt = ParseMediaType(in.content_type);
  const std::string* boundary = mt ? mt->Param("boundary") : nullptr;
  if (!mt || mt->type != "multipart/form-data" || boundary == nullptr || boundary->empty()) {
    return MultipartFailure{422, "failed to parse multipart form"};
  }
  // The body is read through a 32 MiB limit.
  MultipartReader reader(in.body.substr(0, kMaxUploadSize), *boundary);

  Part part;
  if (reader.NextPart(part) != MultipartReader::Next::kPart || part.name != "operations") {
    return MultipartFailure{422, "first part must be operations"};
  }
  if (DecodeParams(part.body, params)) return MultipartFailure{422, "operations form field could not be decoded"};
  if (reader.NextPart(part) != MultipartReader::Next::kPart || part.name != "map") {
    return MultipartFailure{422, "second part must be map"};
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> map;
  if (!DecodeMap(part.body, map)) return MultipartFailure{422, "map form field could not be decoded"};

  // Longer declared bodies were refused above and both limits are 33554432, so files go to disk
  // just when the declared length is exactly that. An undeclared length means memory.
  bool in_memory = !in.content_length || *in.content_length < kMaxMemory;
  for (;;) {
    MultipartReader::Next next = reader.NextPart(part);
    if (next == MultipartReader::Next::kEnd) break;
    if (next == MultipartReader::Next::kError) return MultipartFailure{422, "failed to parse part"};
    std::vector<std::string> paths;
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (it->first == part.name) {
        // The entry is used up here: a second part with the same name finds no paths and fails,
        // and entries left at the end are names without a part.
        paths = std::move(it->second);
        map.erase(it);
        break;
      }
    }
    // The part's failures, naming it.
    auto failed = [&part](std::string_view what) {
      return MultipartFailure{422, std::string(what) + " for key " + encoding::Shorten(part.name)};
    };
    if (paths.empty()) return failed("invalid empty operations paths list");
    auto upload = std::make_shared<Upload>();
    upload->filename = part.filename;
    upload->content_type = part.content_type;
    upload->size = part.body.size();
    if (in_memory) {
      upload->bytes = std::string(part.body);
    } else {
      const char* dir = std::getenv("TMPDIR");
      std::string tmpl = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/graphqlupload-XXXXXX";
      int fd = ::mkstemp(tmpl.data());
      if (fd < 0) return failed("failed to create temp file");
      upload->temp_path = tmpl;
      // Registered before the first write, so that a failed write or close still leaves the file
      // to ~Uploads for removal.
      uploads.files.push_back(upload);
      size_t written = 0;
      while (written < part.body.size()) {
        ssize_t n = ::write(fd, part.body.data() + written, part.body.size() - written);
        if (n <= 0) {
          ::close(fd);
          return failed("failed to copy to temp file");
        }
        written += static_cast<size_t>(n);
      }
      if (::close(fd) != 0) return failed("failed to close temp file");
    }
    if (in_memory) uploads.files.push_back(upload);
    JsonObject file;
    file.push_back(JsonMember{"filename", JsonValue(upload->filename)});
    file.push_back(JsonMember{"contentType", JsonValue(upload->content_type)});
    file.push_back(JsonMember{"size", JsonValue::Number(std::to_string(upload->size))});
    JsonValue value(std::move(file));
    for (const std::string& path : paths) {
      // The prefix is tested first because Place cuts off its 10 characters without looking.
      if (path.rfind("variables.", 0) != 0 || !Place(params.variables, path, value)) {
        return failed("invalid operations paths");
      }
    }
  }
  if (!map.empty()) {
    return MultipartFailure{422, "failed to get key " + encoding::Shorten(map.front().first) + " from form"};
  }
  return std::nullopt;
}

}  // namespace platform::graphql::transport
