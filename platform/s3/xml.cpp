#include "platform/s3/xml.h"

#include <charconv>

namespace platform::s3::detail {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Starts(std::string_view s, size_t pos, std::string_view prefix) { return s.substr(pos, prefix.size()) == prefix; }

std::string_view Local(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

XmlReader::Event XmlReader::Fail() {
  failed_ = true;
  Event e;
  e.kind = Event::Kind::kError;
  return e;
}

bool XmlReader::DecodeText(std::string_view raw, std::string& out) {
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    size_t end = raw.find(';', i);
    if (end == std::string_view::npos || end - i > 12) return false;
    std::string_view ref = raw.substr(i + 1, end - i - 1);
    i = end;
    if (ref == "amp")
      out.push_back('&');
    else if (ref == "lt")
      out.push_back('<');
    else if (ref == "gt")
      out.push_back('>');
    else if (ref == "quot")
      out.push_back('"');
    else if (ref == "apos")
      out.push_back('\'');
    else if (ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) return false;
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      AppendUtf8(cp, out);
    } else {
      return false;
    }
  }
  return true;
}

XmlReader::Event XmlReader::Next() {
  if (failed_) return Fail();
  Event e;
  if (pending_end_) {
    pending_end_ = false;
    e.kind = Event::Kind::kEnd;
    e.name = Local(open_.back());
    open_.pop_back();
    return e;
  }
  while (true) {
    if (pos_ >= in_.size()) {
      if (!open_.empty() || !rooted_) return Fail();
      e.kind = Event::Kind::kDone;
      return e;
    }
    if (in_[pos_] != '<') {
      size_t end = in_.find('<', pos_);
      if (end == std::string_view::npos) end = in_.size();
      std::string_view raw = in_.substr(pos_, end - pos_);
      pos_ = end;
      if (open_.empty()) {
        for (char c : raw) {
          if (!Blank(c)) return Fail();
        }
        continue;
      }
      if (!DecodeText(raw, e.text)) return Fail();
      e.kind = Event::Kind::kText;
      return e;
    }
    if (Starts(in_, pos_, "<?")) {
      size_t end = in_.find("?>", pos_ + 2);
      if (end == std::string_view::npos) return Fail();
      pos_ = end + 2;
      continue;
    }
    if (Starts(in_, pos_, "<!--")) {
      size_t end = in_.find("-->", pos_ + 4);
      if (end == std::string_view::npos) return Fail();
      pos_ = end + 3;
      continue;
    }
    if (Starts(in_, pos_, "<![CDATA[")) {
      size_t end = in_.find("]]>", pos_ + 9);
      if (end == std::string_view::npos || open_.empty()) return Fail();
      e.text.assign(in_.substr(pos_ + 9, end - pos_ - 9));
      pos_ = end + 3;
      e.kind = Event::Kind::kText;
      return e;
    }
    if (Starts(in_, pos_, "<!")) return Fail();  // document types: never in the store's answers
    bool closing = Starts(in_, pos_, "</");
    size_t i = pos_ + (closing ? 2 : 1);
    size_t name_start = i;
    while (i < in_.size() && !Blank(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '<' && in_[i] != '=') ++i;
    std::string_view name = in_.substr(name_start, i - name_start);
    if (name.empty()) return Fail();
    if (closing) {
      while (i < in_.size() && Blank(in_[i])) ++i;
      if (i >= in_.size() || in_[i] != '>' || open_.empty() || open_.back() != name) return Fail();
      pos_ = i + 1;
      open_.pop_back();
      e.kind = Event::Kind::kEnd;
      e.name = Local(name);
      return e;
    }
    // Attributes are skipped; quoted values may hold '>' and '/'.
    char quote = 0;
    bool self_closing = false;
    for (;; ++i) {
      if (i >= in_.size()) return Fail();
      char c = in_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'')
        quote = c;
      else if (c == '<')
        return Fail();
      else if (c == '>')
        break;
    }
    self_closing = in_[i - 1] == '/';
    pos_ = i + 1;
    if (open_.size() >= kMaxDepth || (open_.empty() && rooted_)) return Fail();
    rooted_ = true;
    open_.push_back(name);
    pending_end_ = self_closing;
    e.kind = Event::Kind::kStart;
    e.name = Local(name);
    return e;
  }
}

namespace {

// Walks the document, calling on_end(depth, name, text) as each element closes, with depth 1 for
// the root and the text directly inside it. False when the document is not well formed or its
// root is not named `root`.
template <class OnEnd>
bool Walk(std::string_view xml, std::string_view root, OnEnd&& on_end) {
  XmlReader reader(xml);
  size_t depth = 0;
  std::vector<std::string> texts;
  while (true) {
    XmlReader::Event e = reader.Next();
    switch (e.kind) {
      case XmlReader::Event::Kind::kError: return false;
      case XmlReader::Event::Kind::kDone: return true;
      case XmlReader::Event::Kind::kStart:
        if (depth == 0 && e.name != root) return false;
        ++depth;
        if (texts.size() < depth) texts.resize(depth);
        texts[depth - 1].clear();
        on_end(depth, e.name, nullptr);
        break;
      case XmlReader::Event::Kind::kText: texts[depth - 1].append(e.text); break;
      case XmlReader::Event::Kind::kEnd:
        if (!on_end(depth, e.name, &texts[depth - 1])) return false;
        --depth;
        break;
    }
  }
}

}  // namespace

std::optional<ErrorBody> ParseErrorBody(std::string_view xml) {
  ErrorBody body;
  bool ok = Walk(xml, "Error", [&](size_t depth, std::string_view name, std::string* text) {
    if (text == nullptr || depth != 2) return true;
    if (name == "Code")
      body.code = std::move(*text);
    else if (name == "Message")
      body.message = std::move(*text);
    else if (name == "RequestId")
      body.request_id = std::move(*text);
    return true;
  });
  if (!ok) return std::nullopt;
  return body;
}

std::optional<ListPage> ParseListBody(std::string_view xml) {
  ListPage page;
  bool in_contents = false;
  bool ok = Walk(xml, "ListBucketResult", [&](size_t depth, std::string_view name, std::string* text) {
    if (text == nullptr) {
      // An element opens: a Contents starts the next entry.
      if (depth == 2) {
        in_contents = name == "Contents";
        if (in_contents) page.objects.emplace_back();
      }
      return true;
    }
    if (depth == 2) {
      if (name == "IsTruncated")
        page.truncated = *text == "true";
      else if (name == "NextContinuationToken")
        page.next = std::move(*text);
      return true;
    }
    if (depth != 3 || !in_contents) return true;
    ListEntry& entry = page.objects.back();
    if (name == "Key")
      entry.key = std::move(*text);
    else if (name == "ETag")
      entry.etag = std::move(*text);
    else if (name == "LastModified")
      entry.last_modified = std::move(*text);
    else if (name == "Size") {
      auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), entry.size);
      if (text->empty() || ec != std::errc() || p != text->data() + text->size()) return false;
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return page;
}

}  // namespace platform::s3::detail
